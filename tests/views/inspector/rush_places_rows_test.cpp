/*
 * Exercises the pane that tells where a library's rushes are: in the library, in its archive,
 * elsewhere, in Photos or duplicated. Tests put counts into a real CatalogStore, build the pane
 * through open(), then read its rows or click its buttons. The platform is replaced by fakes, and
 * the store's refresh hooks and the pane's seams record what was asked instead of computing it.
 * ArchiveMoveTest adds real temporary folders and an index on disk, so that moves and relinks can
 * run. Much of the work answers from a worker, so the tests wait for a visible change before they
 * check.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/ArchiveRelocation.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/RushPlacesRows.h"

namespace moravela {
namespace {

// Leaves usedBy empty, which is what makes the copy count as an extra one; DuplicatesRow fills it
// in for the copy that must not count.
DuplicateCopy copy(const QString& path, qint64 size) {
    DuplicateCopy c;
    c.path = path;
    c.size = size;
    c.disk = QStringLiteral("Other");
    return c;
}

// Truncating means the index holds one library at a time, so a second call replaces the first
// entry. The assertion only leaves this helper on failure; the calling test goes on.
void writeIndex(const QString& id, const QString& folder) {
    QFile file(CatalogStore::supportFolder() + QStringLiteral("/archives.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(QJsonObject{{id, folder}}).toJson());
}

// Shared set-up for the pane tests. SetUp() catalogs one online library, tests adjust the store or
// the fakes, and open() builds the pane last, so that it is constructed from the state under test.
class RushPlacesRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        // One test ends by silencing this warning, so it is switched on again here; otherwise the
        // order of the tests would decide whether the warning appears.
        setHeavyTaskSilenced(HeavyTaskKind::moveArchive, false);
        photos.setStatus(int(PhotosAuthorization::authorized));
        CatalogStore::Hooks hooks;
        // The hooks only note the request and bring no result. Counts therefore appear solely when
        // a test puts them into the store, and the number of requests can be checked exactly.
        hooks.refreshRushPlaces = [this](CatalogStore&, const LibraryRecord& r, bool force) {
            placeAsks.push_back({r.id(), force});
        };
        hooks.refreshDuplicates = [this](CatalogStore&, const LibraryRecord&, bool) {
            ++duplicateAsks;
        };
        store = fixture.makeStore(hooks);
        lib = fixture.library(QStringLiteral("Wedding"));
        // Four digits on purpose: a thousands separator would show in the row's text, which a
        // smaller number could not reveal.
        lib.media.internalCount = 1234;
        test::ShellFixture::catalog(*store, {lib});
        seams.chooseFolder = [this](const QString& message) {
            panelMessages.push_back(message);
            return chosen;
        };
        // Stands in for the time estimate: size and source are ignored, the destination is kept so
        // a test can see which folder the pane passed on, and the answer is whatever the test put
        // in estimate.
        seams.seconds = [this](qint64, const QString&, const QString& to) {
            estimatedTo.push_back(to);
            return estimate;
        };
    }

    // The store tells whether a library is reachable: offline means the record of a library
    // on a disk that is not mounted.
    RushPlacesRows& open(bool online = true) {
        if (!online) {
            LibraryRecord away = test::ShellFixture::offlineLibrary(QStringLiteral("Old"));
            away.media.internalCount = 1234;
            test::ShellFixture::catalog(*store, {lib, away});
            // Cached places are keyed by library id, so those stored by cache() for the online
            // library are handed to the offline one. Without this the offline pane would show its
            // placeholder even in tests about cached counts. The value is read while the new map
            // is being built, before the store receives it.
            if (store->rushPlaces().contains(lib.id())) {
                store->setRushPlaces({{away.id(), store->rushPlaces().value(lib.id())}});
            }
            rows = std::make_unique<RushPlacesRows>(*store, away, false, nullptr, seams);
        } else {
            // The new pane is built before the previous one is destroyed by the assignment. A
            // reference returned by an earlier open() is dead from here on, so tests finish with
            // one pane before they open the next.
            rows = std::make_unique<RushPlacesRows>(*store, lib, true, nullptr, seams);
        }
        rows->resize(298, 500);
        rows->show();
        QCoreApplication::processEvents();
        settlePhotosAccess();
        return *rows;
    }
    // The rows ask the store to read the Photos access in the background as they appear; the
    // answer is applied on the next turn of the event loop.
    void settlePhotosAccess() {
        // Waiting for the pool only ends the worker's part; the answer still sits in this thread's
        // event queue until processEvents() runs. The pair is repeated so that work queued while
        // one answer is applied is drained by the next round.
        for (int i = 0; i < 3; ++i) {
            store->pool(CatalogStore::Priority::utility).waitForDone();
            QCoreApplication::processEvents();
        }
    }

    void cache(const RushPlaces& places) { store->setRushPlaces({{lib.id(), places}}); }

    test::ShellFixture fixture;
    test::FakeRunningApplications running;
    // Each Installed is declared after its fake, so it is destroyed first and no fake goes away
    // while its installer still exists. Keep the pairs in this order.
    test::Installed<RunningApplications> installedRunning{&running};
    test::FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installedPhotos{&photos};
    test::FakeFileViewer viewer;
    test::Installed<FileViewer> installedViewer{&viewer};
    test::FakeWorkspace workspace;
    test::Installed<Workspace> installedWorkspace{&workspace};
    // Declared after the platform fakes, and therefore destroyed before them.
    std::unique_ptr<CatalogStore> store;
    LibraryRecord lib;
    RushPlacesRows::Seams seams;
    // What the folder panel answers. Without a value it stands for a panel that was left without
    // choosing.
    std::optional<QString> chosen;
    // Zero lies below the thirty seconds from which a move warns, so tests that don't set it meet
    // no message box.
    double estimate = 0;
    QStringList panelMessages;
    QStringList estimatedTo;
    // One entry per request, in order: the library's id, and whether the recount was forced.
    QList<std::pair<QString, bool>> placeAsks;
    int duplicateAsks = 0;
    // Last member, so it is destroyed first: the pane refers to the store and its seams call back
    // into this fixture.
    std::unique_ptr<RushPlacesRows> rows;
};

// Without cached places the text tells the two cases apart: an ellipsis while an online library is
// being counted, a dash for an offline one. Neither offers an action, since no count backs it.
TEST_F(RushPlacesRowsTest, NothingCachedShowsThePlaceholderOfItsReachability) {
    store->setComputingPlaces({lib.id()});
    RushPlacesRows& online = open(true);
    EXPECT_EQ(online.archiveRow()->value(), QStringLiteral("\u2026"));
    EXPECT_EQ(online.elsewhereRow()->value(), QStringLiteral("\u2026"));
    EXPECT_FALSE(online.archiveRow()->isEnabled());
    EXPECT_FALSE(online.elsewhereRow()->isEnabled());
    EXPECT_TRUE(online.titleSpinner()->isVisibleTo(&online));
    EXPECT_FALSE(online.moveButton()->isVisibleTo(&online));
    EXPECT_FALSE(online.tidyButton()->isVisibleTo(&online));
    EXPECT_EQ(online.libraryRow()->value(), QStringLiteral("1234")) << "no grouping";

    store->setComputingPlaces({});
    RushPlacesRows& offline = open(false);
    EXPECT_EQ(offline.archiveRow()->value(), QStringLiteral("\u2014"));
    EXPECT_EQ(offline.elsewhereRow()->value(), QStringLiteral("\u2014"));
    EXPECT_FALSE(offline.libraryRow()->isEnabled());
}

// Each case caches one set of counts and opens a fresh pane on it. The three sets separate the
// conditions: the move needs files in the archive, while the warning and the tidy button need at
// least one file elsewhere.
TEST_F(RushPlacesRowsTest, CountsDecideRowsAndActions) {
    struct Case {
        const char* name;
        RushPlaces places;
        bool archiveEnabled;
        bool move;
        bool elsewhereWarning;
        bool tidy;
    };
    RushPlaces all;
    all.inArchive = 12;
    all.archiveFolder = QStringLiteral("/archive/Wedding");
    RushPlaces one = all;
    one.elsewhere = 1;
    one.firstElsewhere = QStringLiteral("/elsewhere/A.mov");
    // A folder is known but both counts stay at zero, which shows that the folder alone enables
    // neither the row nor the move.
    RushPlaces empty;
    empty.archiveFolder = QStringLiteral("/archive/Wedding");
    const std::vector<Case> cases = {
        {"all in the archive", all, true, true, false, false},
        {"one elsewhere", one, true, true, true, true},
        {"a folder but nothing in it", empty, false, false, false, false},
    };
    for (const Case& c : cases) {
        cache(c.places);
        RushPlacesRows& r = open();
        EXPECT_EQ(r.archiveRow()->isEnabled(), c.archiveEnabled) << c.name;
        EXPECT_EQ(r.moveButton()->isVisibleTo(&r), c.move) << c.name;
        EXPECT_EQ(r.elsewhereRow()->warning(), c.elsewhereWarning) << c.name;
        EXPECT_EQ(r.elsewhereRow()->isEnabled(), c.elsewhereWarning) << c.name;
        EXPECT_EQ(r.tidyButton()->isVisibleTo(&r), c.tidy) << c.name;
        // A cached zero is shown as "0", unlike the placeholder of a library that was never
        // counted.
        EXPECT_EQ(r.elsewhereRow()->value(), QString::number(c.places.elsewhere)) << c.name;
    }

    // The tidy asks the rushes sheet for the take-out of the files elsewhere only.
    cache(one);
    RushPlacesRows& r = open();
    QTest::mouseClick(r.tidyButton(), Qt::LeftButton);
    ASSERT_TRUE(store->sheet().has_value());
    // get_if gives null when the sheet holds another kind of request, so the pointer is checked
    // before its fields are read.
    const auto* request = std::get_if<RushesRequest>(&store->sheet()->payload);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->libraryIDs, QSet<QString>{lib.id()});
    EXPECT_EQ(request->mode, RushMode::moveOut);
    EXPECT_TRUE(request->onlyElsewhere);
    QTest::mouseClick(r.elsewhereRow(), Qt::LeftButton);
    // Revealing a file ends outside the click, so the viewer's list is read only when no reveal is
    // pending.
    ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
    EXPECT_EQ(viewer.revealed().value(0), QStringList{QStringLiteral("/elsewhere/A.mov")});
    // The offline library receives the same cached places, one file elsewhere included, so its
    // being offline is what disables the button. This opens a new pane, so r must not be used
    // afterwards.
    EXPECT_FALSE(open(false).tidyButton()->isEnabled());
}

// The cached path is tried first as a regular file, then as a folder. Both clicks land on an
// enabled row, as two files are counted, so the refusal has to come from the look at the path
// itself.
TEST_F(RushPlacesRowsTest, TheArchiveRowOpensOnlyAnExistingFolder) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run-me.sh"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    RushPlaces places;
    places.inArchive = 2;
    for (const QString& target : {file, dir.path()}) {
        places.archiveFolder = target;
        cache(places);
        QTest::mouseClick(open().archiveRow(), Qt::LeftButton);
    }
    // The path is looked at on this pool. Waiting here also gives the first click time to show
    // itself, so the single entry below proves that the script was not opened.
    store->pool(CatalogStore::Priority::userInitiated).waitForDone();
    EXPECT_EQ(workspace.fallbackOpened(), QStringList{dir.path() + QLatin1Char('|')});
}

// Walks through what the Photos row shows: a dash when access is denied even though a count is
// cached, the count once access is given, and an ellipsis while a count made without access is
// being redone.
TEST_F(RushPlacesRowsTest, PhotosStates) {
    RushPlaces counted;
    // Five found, three of them identical, which leaves 5 - 3 = 2 probable ones in the tooltip
    // checked below.
    counted.inPhotos = 5;
    counted.inPhotosExact = 3;
    counted.firstPhotosID = QStringLiteral("AAA/L0/001");
    RushPlaces blind;

    photos.setStatus(int(PhotosAuthorization::denied));
    cache(counted);
    RushPlacesRows& denied = open();
    EXPECT_EQ(denied.photosRow()->value(), QStringLiteral("\u2014"));
    EXPECT_FALSE(denied.photosRow()->isEnabled());
    EXPECT_FALSE(denied.photosRow()->toolTip().isEmpty());
    EXPECT_FALSE(denied.photosAskBox()->isVisibleTo(&denied));

    photos.setStatus(int(PhotosAuthorization::authorized));
    RushPlacesRows& allowed = open();
    EXPECT_EQ(allowed.photosRow()->value(), QStringLiteral("5"));
    EXPECT_TRUE(allowed.photosRow()->isEnabled());
    EXPECT_TRUE(allowed.photosRow()->toolTip().startsWith(
        QStringLiteral("3 identical, 2 probable (edited or converted version). Click")));

    // Counted while Photos could not be read: one forced recount, not one per change.
    cache(blind);
    // The panes opened above have made requests of their own; dropping them leaves only those of
    // the next pane.
    placeAsks.clear();
    RushPlacesRows& recount = open();
    EXPECT_EQ(recount.photosRow()->value(), QStringLiteral("\u2026"));
    EXPECT_TRUE(recount.photosRow()->toolTip().isEmpty());
    EXPECT_EQ(placeAsks.count({lib.id(), true}), 1);
    // An unrelated change of the store makes the pane look at its state again. The places still
    // lack a Photos count, so a pane that did not remember its request would force a second
    // recount here.
    store->setDuplicates({});
    EXPECT_EQ(placeAsks.count({lib.id(), true}), 1);
}

TEST_F(RushPlacesRowsTest, PhotosShowsCheckingUntilTheStoreHasReadItsAccess) {
    RushPlaces counted;
    counted.inPhotos = 5;
    counted.inPhotosExact = 5;
    counted.firstPhotosID = QStringLiteral("AAA/L0/001");
    cache(counted);
    // Reading the access loads the whole Photos library: held here until the test lets it go.
    auto gate = std::make_shared<QSemaphore>();
    // The worker blocks inside the status read. The lambda shares ownership of the semaphore, so
    // it stays valid for as long as the hook is installed.
    photos.setOnStatus([gate] { gate->acquire(); });
    // Built by hand because open() waits for the worker pool to finish, and the worker is held by
    // the gate: the two would wait for each other forever.
    rows = std::make_unique<RushPlacesRows>(*store, lib, true, nullptr, seams);
    rows->resize(298, 500);
    rows->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(rows->photosRow()->value(), QStringLiteral("Checking…"))
        << "the window goes on while Photos is read";
    EXPECT_FALSE(rows->photosRow()->isEnabled());
    EXPECT_FALSE(rows->photosAskBox()->isVisibleTo(rows.get()));
    // Far more permits than one read needs, so later reads of the access pass as well instead of
    // blocking the pool.
    gate->release(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->photosRow()->value() == QStringLiteral("5"); }));
    EXPECT_TRUE(rows->photosRow()->isEnabled());
    photos.setOnStatus({});
}

// While access is undecided the box with the button replaces the row. The click disables the
// button at once, so the question can't be put twice, and the answer brings back the row and one
// forced recount.
TEST_F(RushPlacesRowsTest, AllowAccessWaitsForTheAnswerThenRecounts) {
    photos.setStatus(int(PhotosAuthorization::notDetermined));
    photos.setRequestAnswer(int(PhotosAuthorization::authorized));
    photos.setStatus(int(PhotosAuthorization::notDetermined));
    RushPlacesRows& r = open();
    ASSERT_TRUE(r.photosAskBox()->isVisibleTo(&r));
    EXPECT_FALSE(r.photosRow()->isVisibleTo(&r));
    placeAsks.clear();
    QTest::mouseClick(r.allowAccessButton(), Qt::LeftButton);
    EXPECT_FALSE(r.allowAccessButton()->isEnabled());
    // The forced recount follows the answer, so its arrival is the sign that the whole exchange is
    // over and the row can be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return placeAsks.contains({lib.id(), true}); }));
    EXPECT_EQ(photos.requests(), 1);
    EXPECT_TRUE(r.photosRow()->isVisibleTo(&r)) << "access given";
}

// Distinguishes no report (a dash, disabled) from a report without extra copies ("0", enabled, no
// warning) and from one with extras, which gives their number and total size.
TEST_F(RushPlacesRowsTest, DuplicatesRow) {
    DuplicateGroup kept;
    kept.kept = QStringLiteral("/lib/A.mov");
    DuplicateCopy used = copy(QStringLiteral("/other/A.mov"), 500'000);
    // A copy used by a library is not an extra one, so this group adds nothing and the row shows
    // "0" although the report has a group.
    used.usedBy = {QStringLiteral("Trip")};
    kept.copies = {used};
    DuplicateReport none;
    none.groups = {kept};
    DuplicateGroup extra;
    extra.kept = QStringLiteral("/lib/B.mov");
    extra.copies = {copy(QStringLiteral("/x/B1.mov"), 500'000),
                    copy(QStringLiteral("/x/B2.mov"), 500'000),
                    copy(QStringLiteral("/x/B3.mov"), 500'000)};
    DuplicateReport three;
    three.groups = {extra};

    RushPlacesRows& nothing = open();
    EXPECT_EQ(nothing.duplicatesRow()->value(), QStringLiteral("\u2014"));
    EXPECT_FALSE(nothing.duplicatesRow()->isEnabled());

    store->setDuplicates({{lib.id(), none}});
    RushPlacesRows& zero = open();
    EXPECT_EQ(zero.duplicatesRow()->value(), QStringLiteral("0"));
    EXPECT_TRUE(zero.duplicatesRow()->isEnabled());
    EXPECT_FALSE(zero.duplicatesRow()->warning());

    store->setDuplicates({{lib.id(), three}});
    RushPlacesRows& r = open();
    // Three unused copies of 500,000 bytes each: 3 × 500,000 = 1,500,000. The kept file itself is
    // not counted.
    EXPECT_EQ(r.duplicatesRow()->value(), QStringLiteral("3 \u00b7 ") + byteCountText(1'500'000));
    EXPECT_TRUE(r.duplicatesRow()->warning());
}

TEST_F(RushPlacesRowsTest, HoverTintsEnabledRowsOnly) {
    RushPlaces places;
    places.inArchive = 2;
    places.archiveFolder = QStringLiteral("/archive/Wedding");
    cache(places);
    RushPlacesRows& r = open();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // Events are sent straight to the row and handled before sendEvent() returns, so the result
    // can be read on the next line and does not depend on where the real pointer is.
    QApplication::sendEvent(r.libraryRow(), &enter);
    EXPECT_TRUE(r.libraryRow()->hovering());
    EXPECT_EQ(r.libraryRow()->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(r.libraryRow(), &leave);
    EXPECT_FALSE(r.libraryRow()->hovering());
    EXPECT_EQ(r.libraryRow()->cursor().shape(), Qt::ArrowCursor);

    // No file is elsewhere in the cached places, so this row is disabled and has to ignore the
    // same event.
    QApplication::sendEvent(r.elsewhereRow(), &enter);
    EXPECT_FALSE(r.elsewhereRow()->hovering()) << "disabled";

    QApplication::sendEvent(r.archiveRow(), &enter);
    ASSERT_TRUE(r.archiveRow()->hovering());
    // A hidden row receives no Leave event from this test, so hiding it has to clear the tint and
    // the cursor by itself; otherwise it would come back looking hovered.
    r.archiveRow()->hide();
    EXPECT_FALSE(r.archiveRow()->hovering());
    EXPECT_EQ(r.archiveRow()->cursor().shape(), Qt::ArrowCursor);
}

// Requests are tied to a key of the library and its reachability. Store changes that leave the key
// as it was refresh the display but must not ask again, or each answer could set off the next
// request.
TEST_F(RushPlacesRowsTest, AnUnchangedKeyAsksNothingAgain) {
    RushPlacesRows& r = open();
    EXPECT_EQ(placeAsks.count({lib.id(), false}), 1);
    EXPECT_EQ(duplicateAsks, 1);
    store->setDuplicates({});
    store->setComputingPlaces({lib.id()});
    store->setComputingPlaces({});
    EXPECT_EQ(placeAsks.count({lib.id(), false}), 1);
    EXPECT_EQ(duplicateAsks, 1);
    EXPECT_NE(RushPlacesRows::refreshKey(lib, true), RushPlacesRows::refreshKey(lib, false));
    (void)r;
    RushPlacesRows& offline = open(false);
    (void)offline;
    EXPECT_EQ(duplicateAsks, 1) << "offline asks nothing";
}

// ---- Archive move and banner ----

class ArchiveMoveTest : public RushPlacesRowsTest {
  protected:
    // The base set-up comes first because it makes the store and the library used here. The cached
    // count makes the move button visible, the index on disk names the folder to move from, and
    // chosen is the destination the panel will return.
    void SetUp() override {
        RushPlacesRowsTest::SetUp();
        RushPlaces places;
        places.inArchive = 3;
        places.archiveFolder = archive.path();
        cache(places);
        writeIndex(lib.id(), archive.path());
        chosen = target.path();
    }

    // Acts on the warning once it is up; records whether it came.
    void whenWarned(const std::function<void(QMessageBox*)>& act) {
        // Call it before the click: the polling has to be queued already when the box takes over
        // the event loop. It tries 200 times, 10 ms apart, so after about two seconds without a
        // box it gives up and warned stays false.
        warned = false;
        QTimer::singleShot(0, &guard, [this, act] { poll(act, 200); });
    }
    // Looks for the box once, then queues itself again with one try less. Timers are used instead
    // of a loop so that the event loop stays free to show the box.
    void poll(const std::function<void(QMessageBox*)>& act, int tries) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warned = true;
            act(box);
        } else if (tries > 0) {
            QTimer::singleShot(10, &guard, [this, act, tries] { poll(act, tries - 1); });
        }
    }
    // Returns once the click has settled: the look for Final Cut Pro is back, the spinner is
    // hidden, and a short wait lets remaining events through. The move itself may still be
    // running, so tests that need its end also wait for movingArchive().
    void pressMove(RushPlacesRows& r) {
        QTest::mouseClick(r.moveButton(), Qt::LeftButton);
        // The store looks for Final Cut Pro first, on its worker.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !r.checkingFinalCut(); }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.moveSpinner()->isHidden(); }));
        QTest::qWait(50);
    }
    // Finds a button by its visible text, which works because SetUp() sets the language to
    // English. Gives null when no button matches.
    QPushButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == text) {
                return qobject_cast<QPushButton*>(b);
            }
        }
        return nullptr;
    }

    QTemporaryDir archive;
    QTemporaryDir target;
    bool warned = false;
    // Ends the polling for a warning with the test.
    QObject guard;
};

TEST_F(ArchiveMoveTest, WarnsFromThirtySeconds) {
    // Both sides of the limit: 29.9 seconds starts without a question, exactly 30 already warns.
    for (double seconds : {29.9, 30.0}) {
        estimate = seconds;
        RushPlacesRows& r = open();
        whenWarned([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
        pressMove(r);
        EXPECT_EQ(warned, seconds >= 30) << seconds;
    }
    EXPECT_EQ(panelMessages.value(0),
              QStringLiteral("Choose the disk (or folder) that will hold the \u201cMoravela "
                             "Archive\u201d folder."));
}

// The tick counts only together with Start. Cancel with the box ticked stores nothing and starts
// nothing, so the second press warns again; Start with the tick stores the choice for later moves.
TEST_F(ArchiveMoveTest, StartWithTheBoxSilencesCancelStoresNothing) {
    estimate = 600;
    RushPlacesRows& r = open();
    whenWarned([this](QMessageBox* box) {
        EXPECT_EQ(box->defaultButton(), button(box, QStringLiteral("Start")));
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Don't warn me again for this task"));
        box->checkBox()->setChecked(true);
        button(box, QStringLiteral("Cancel"))->click();
    });
    pressMove(r);
    EXPECT_TRUE(warned);
    EXPECT_FALSE(isHeavyTaskSilenced(HeavyTaskKind::moveArchive));
    EXPECT_FALSE(r.movingArchive());

    whenWarned([this](QMessageBox* box) {
        box->checkBox()->setChecked(true);
        button(box, QStringLiteral("Start"))->click();
    });
    pressMove(r);
    EXPECT_TRUE(warned);
    EXPECT_TRUE(isHeavyTaskSilenced(HeavyTaskKind::moveArchive));
    // The started move has to end before another pane is opened and pressed, or that press would
    // meet a library that is still busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.movingArchive(); }));

    // The estimate is still 600 seconds, so only the stored choice can keep the warning away.
    // Should a box come up, it is closed and recorded, so the test fails instead of hanging.
    whenWarned([](QMessageBox* box) { box->reject(); });
    pressMove(open());
    EXPECT_FALSE(warned) << "silenced";
}

// Choosing "<target>/Moravela Archive/Other" has to pass on "<target>". The archive folder is
// created below the destination, so passing the choice as it is would nest one archive root inside
// another.
TEST_F(ArchiveMoveTest, AFolderInsideAnArchiveRootPassesItsParent) {
    const QString root = target.filePath(QStringLiteral("Moravela Archive"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Other")));
    chosen = root + QStringLiteral("/Other");
    RushPlacesRows& r = open();
    pressMove(r);
    EXPECT_EQ(estimatedTo.value(0), target.path());
}

// Three reasons to refuse, each ending up in the pane's message: no entry in the index, another
// job on the library, and Final Cut Pro running. The first two appear after the folder was chosen,
// the last before the panel opens.
TEST_F(ArchiveMoveTest, RefusalsEndTheMessage) {
    QFile::remove(CatalogStore::supportFolder() + QStringLiteral("/archives.json"));
    RushPlacesRows& r = open();
    pressMove(r);
    EXPECT_TRUE(estimatedTo.isEmpty()) << "nothing to measure";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.movingArchive(); }));
    EXPECT_TRUE(
        r.moveMessage()->text().endsWith(QStringLiteral("This library has no archive folder yet.")))
        << r.moveMessage()->text().toStdString();

    writeIndex(lib.id(), archive.path());
    // The job is not ended in this test, so the library is still busy in the last case. That case
    // shows only the Final Cut Pro message, which proves that this check comes first.
    store->registerJob(QStringLiteral("Busy"), {lib.id()}, BackgroundJob::Unit::bytes);
    RushPlacesRows& busy = open();
    pressMove(busy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !busy.movingArchive(); }));
    EXPECT_TRUE(busy.moveMessage()->text().endsWith(
        QStringLiteral("Another operation is running on this library: wait until it ends (see "
                       "the bottom of the main window).")))
        << busy.moveMessage()->text().toStdString();

    running.setFinalCutRunning(true);
    panelMessages.clear();
    RushPlacesRows& refused = open();
    pressMove(refused);
    // The folder panel must not have been shown: nobody should choose a destination for a move
    // that can't start.
    EXPECT_TRUE(panelMessages.isEmpty());
    EXPECT_EQ(refused.moveMessage()->text(),
              QStringLiteral("Final Cut Pro is open. Quit it before relinking."));
}

TEST_F(ArchiveMoveTest, BannerNamesThePlaceAndRefusesWhileFinalCutRuns) {
    const QString trip = target.filePath(QStringLiteral("Moravela Archive/Trip"));
    EXPECT_EQ(MovedArchiveBanner::headline(QStringLiteral("Shuttle"), trip),
              QStringLiteral("Moved archive detected: Shuttle/Moravela Archive/Trip"));
    {
        // The disk's name is read on a worker: "Checking…" until it is back.
        MovedArchiveBanner alone(*store, lib.id(), trip, {});
        EXPECT_EQ(alone.headlineLabel()->text(),
                  MovedArchiveBanner::headline(QStringLiteral("Checking…"), trip));
        // The expected name is read directly from the system here, so the test holds for whatever
        // disk the temporary folder lies on.
        const QString named = MovedArchiveBanner::headline(ArchivePlaces::volumeName(trip), trip);
        EXPECT_TRUE(QTest::qWaitFor([&] { return alone.headlineLabel()->text() == named; }, 5000));
    }
    RushPlacesRows& r = open();
    // Lets the work begun by the opening pane settle before the entry is set by hand below.
    QTest::qWait(200);
    store->setMovedArchives({{lib.id(), target.path()}});
    QCoreApplication::processEvents();
    ASSERT_NE(r.banner(), nullptr);
    running.setFinalCutRunning(true);
    QTest::mouseClick(r.banner()->relinkButton(), Qt::LeftButton);
    EXPECT_TRUE(r.banner()->working()) << "until the store's look is back";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.banner()->working(); }, 5000));
    EXPECT_EQ(r.banner()->messageLabel()->text(),
              QStringLiteral("Final Cut Pro is open. Quit it before relinking."));
    // A refusal keeps the entry, so the banner stays and the same button can be used again once
    // Final Cut Pro has quit.
    EXPECT_EQ(store->movedArchives().size(), 1);

    // The relink forgets the entry: the banner leaves, its summary stays in the block.
    running.setFinalCutRunning(false);
    QTest::mouseClick(r.banner()->relinkButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return r.moveMessage()->text().contains(QStringLiteral("rushes relinked")); }));
    EXPECT_TRUE(store->movedArchives().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(r.banner(), nullptr);
}

// The banner's relink is remembered by the pane, not by the banner: leaving the library and
// coming back while it runs shows it busy and cannot start it a second time.
TEST_F(ArchiveMoveTest, TheBannersRelinkJoinsTheInFlightSet) {
    // The set is shared between panes and outlives each of them. A relink puts the library's id
    // into ids and takes it out when it ends, and ended is called for each finished run.
    auto inFlight = std::make_shared<MediaSection::RelinkRuns>();
    int ended = 0;
    inFlight->ended = [&ended] { ++ended; };
    store->setMovedArchives({{lib.id(), target.path()}});
    rows = std::make_unique<RushPlacesRows>(*store, lib, true, nullptr, seams, inFlight);
    ASSERT_NE(rows->banner(), nullptr);
    QTest::mouseClick(rows->banner()->relinkButton(), Qt::LeftButton);
    EXPECT_TRUE(inFlight->ids.contains(lib.id()));

    // Another library is shown, then this one again, before the relink has answered.
    rows.reset();
    // No turn of the event loop lies between the click and this pane, so the relink's answer can't
    // have been applied yet: the new banner has to take its busy state from the shared set.
    rows = std::make_unique<RushPlacesRows>(*store, lib, true, nullptr, seams, inFlight);
    MovedArchiveBanner* banner = rows->banner();
    ASSERT_NE(banner, nullptr) << "the store lists the folder until the relink answers";
    EXPECT_TRUE(banner->working());
    EXPECT_FALSE(banner->relinkButton()->isEnabled());
    EXPECT_FALSE(banner->spinner()->isHidden());
    // Called directly because the button is disabled. The id is already in the set, so this must
    // start nothing; the single call of ended below confirms it.
    banner->relink();
    ASSERT_TRUE(QTest::qWaitFor([&] { return inFlight->ids.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 1) << "one relink ran";
    EXPECT_TRUE(store->movedArchives().isEmpty());
    EXPECT_EQ(rows->banner(), nullptr);
}

}  // namespace
}  // namespace moravela
