/*
 * Builds windows, sheets and panels from made-up catalog data and saves a picture of each, once
 * per appearance. A test fills the store, brings the widget into the wanted state, lets pending
 * events and background work finish, then calls save(). Slow or interactive steps are replaced
 * through seams, hooks and fakes, so a passing state such as a running search can be held still
 * while it is drawn. Settings, marks and the appearance outlive a single widget, so they are put
 * back after use.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <memory>

#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/media/VerifiedMissing.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/FileOpsFixtures.h"
#include "support/Files.h"
#include "support/ShellFixture.h"
#include "views/common/Appearance.h"
#include "views/common/Brand.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/ArchiveLinkButtons.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/MediaSection.h"
#include "views/inspector/MissingChecks.h"
#include "views/inspector/RushPlacesRows.h"
#include "views/relink/DeleteInFinalCutSheet.h"
#include "views/relink/FindMediaSheet.h"
#include "views/shell/MainWindow.h"
#include "views/shell/QuitPrompt.h"
#include "views/shell/RootView.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/SheetRouter.h"
#include "views/trash/OrphansSheet.h"
#include "views/trash/TrashSheet.h"

namespace moravela {
namespace {

// Writes each window in each state to build/ui-previews/<window>-<state>-<light|dark>.png, for
// review by eye; the assertions only check that every picture was drawn in its appearance.
class UiPreviews : public ::testing::TestWithParam<Appearance::Mode> {
  protected:
    // The language and the appearance are set before any widget exists, so the widgets are built
    // with them from the start.
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        Appearance::apply(GetParam());
        store = fixture.makeStore();
    }
    // The appearance applies to the whole application, so it is handed back to the system setting
    // for tests that run later in the same process.
    void TearDown() override { Appearance::apply(Appearance::Mode::system); }

    QString suffix() const {
        return GetParam() == Appearance::Mode::dark ? QStringLiteral("dark")
                                                    : QStringLiteral("light");
    }

    // Pending events run first so that layout and queued updates reach the picture. A failed
    // ASSERT returns from this method only: the calling test carries on with its next picture.
    void save(QWidget& widget, const QString& name) {
        QCoreApplication::processEvents();
        const QImage image = test::renderOpaque(widget);
        ASSERT_FALSE(image.isNull());
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path =
            folder + QLatin1Char('/') + name + QLatin1Char('-') + suffix() + QStringLiteral(".png");
        ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
        // A corner of the window shows its background: dark in the dark appearance.
        const QColor corner = image.pixelColor(2, image.height() / 2);
        // Lightness runs from 0 to 255, so 128 splits it in half. The sample is taken 2 pixels
        // from the left edge at mid height; a widget that draws content there could fail this
        // check although its appearance is right.
        EXPECT_EQ(corner.lightness() < 128, GetParam() == Appearance::Mode::dark)
            << name.toStdString() << " " << test::describe(corner);
    }

    // The seams answer at once in place of real dialogs: the quit question gets "keep", the export
    // panel returns no file and quitting does nothing. The window works on *store, so it has to be
    // destroyed before the store is replaced or goes away.
    std::unique_ptr<MainWindow> window() {
        MainWindow::Seams seams;
        seams.quitPrompt.ask = [](const QuitPrompt::Plan&) { return QuitPrompt::Choice::keep; };
        seams.exportPanel.chooseFile = [](ExportFormat, const QString&) {
            return std::optional<QString>();
        };
        seams.quit = [] {};
        auto w = std::make_unique<MainWindow>(*store, seams);
        w->resize(1180, 640);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }

    // Declared before the store, so the fixture is destroyed after the store made from it.
    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
};

TEST_P(UiPreviews, MainWindowStates) {
    {
        auto w = window();
        save(*w, QStringLiteral("main-empty-catalog"));
        // Scanning is switched on while the window is already open, so the picture also depends on
        // the window following the store. It is switched off again before the next window is made.
        store->setScanning(true);
        store->setScanMessage(QStringLiteral("Searching Studio… /Projects/2026/Clients"));
        save(*w, QStringLiteral("main-scanning"));
        store->setScanning(false);
    }
    test::ShellFixture::catalog(
        *store, {fixture.library(QStringLiteral("Wedding")),
                 fixture.library(QStringLiteral("Corporate Film"), 800'000'000, 20'000'000, 0),
                 test::ShellFixture::offlineLibrary(QStringLiteral("Trip to Lisbon"))});
    store->setLastScanDate(QDateTime::currentDateTimeUtc().addSecs(-300));
    BackgroundJob copy =
        BackgroundJob::make(QStringLiteral("Copying rushes"), {}, BackgroundJob::Unit::bytes);
    // The start time and the progress together give plausible figures: 4 of 12 billion bytes in 40
    // seconds is a third done at 100 million bytes a second, with 80 seconds left at that rate.
    copy.started = QDateTime::currentDateTimeUtc().addSecs(-40);
    copy.progress->setTotal(12'000'000'000);
    copy.progress->setDone(4'000'000'000);
    copy.progress->setPrefix(QStringLiteral("Wedding · "));
    copy.progress->setCurrent(QStringLiteral("A001_C002_0614XY.mov"));
    store->addJob(copy);
    BackgroundJob verify =
        BackgroundJob::make(moravela::tr("Verification"), {}, BackgroundJob::Unit::items);
    // This job counts items instead of bytes: 12 of 40 after 90 seconds, which is 30 percent.
    verify.started = QDateTime::currentDateTimeUtc().addSecs(-90);
    verify.progress->setTotal(40);
    verify.progress->setDone(12);
    store->addJob(verify);
    auto w = window();
    save(*w, QStringLiteral("main-bars"));
    // The mode is a stored setting, changed while the window is open. The short wait runs the
    // event loop so that the window can react, and the key is removed afterwards so that later
    // tests start without it.
    Settings::setValue(QStringLiteral("appMode"), QStringLiteral("advanced"));
    QTest::qWait(20);
    save(*w, QStringLiteral("main-advanced"));
    Settings::remove(QStringLiteral("appMode"));
    // Loops over a copy of the list, because ending a job may change the store's own list during
    // the loop. The empty text leaves no summary to announce.
    for (const BackgroundJob& job : QList<BackgroundJob>(store->jobs())) {
        store->endJob(job.id, QString());
    }
}

TEST_P(UiPreviews, SheetsAndAlerts) {
    auto w = window();
    // The sheet is requested through the store and the router opens the dialog, so the event loop
    // has to run before openDialog() is asked for it.
    store->setSheet(ActiveSheet::plain(ActiveSheet::Kind::archiveAll));
    QTest::qWait(20);
    QDialog* placeholder = w->rootView()->router()->openDialog();
    ASSERT_NE(placeholder, nullptr);
    save(*placeholder, QStringLiteral("sheet-placeholder"));
    store->setSheet(std::nullopt);

    // The alert needs this order: the job is registered, detached, then ended with a summary text.
    // The window shows it from the event loop, hence the wait before doneAlert() is read.
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Archive Everything"), {}, BackgroundJob::Unit::items);
    store->detachJob(job.id);
    store->endJob(job.id, QStringLiteral("12 libraries archived · 340 GB in 2,415 rushes"));
    QTest::qWait(20);
    QMessageBox* done = w->rootView()->doneAlert();
    ASSERT_NE(done, nullptr);
    save(*done, QStringLiteral("done-alert"));
    done->accept();

    QTemporaryDir place;
    // Fills the trash with two folders of one 300,000-byte file each, so that the quit plan below
    // has a value; the test stops if it has none.
    for (const char* name : {"Old Edit.fcpbundle", "B-roll"}) {
        test::writeFile(place.filePath(QString::fromUtf8(name)) + QStringLiteral("/data"),
                        QByteArray(300'000, 'x'));
        ASSERT_TRUE(
            MoraTrash::move(place.filePath(QString::fromUtf8(name)), QStringLiteral("Deleted")));
    }
    const std::optional<QuitPrompt::Plan> plan = QuitPrompt::plan(MoraTrash::read());
    ASSERT_TRUE(plan.has_value());
    // The pointer owns the alert although the window is its parent. It is declared after the
    // window and so is deleted first, which also takes it off the parent's list of children.
    // show() is used because exec() would block before the picture.
    std::unique_ptr<QMessageBox> prompt(QuitPrompt::makeAlert(*plan, w.get()));
    prompt->show();
    save(*prompt, QStringLiteral("quit-prompt"));
}

TEST_P(UiPreviews, SettingsWindow) {
    SettingsWindow settings;
    settings.show();
    save(settings, QStringLiteral("settings-default"));
}

TEST_P(UiPreviews, InspectorStates) {
    LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    wedding.linkedMediaSize = 6'400'000'000;
    wedding.originalMediaSize = 700'000'000;
    wedding.generated.optimized = 120'000'000;
    wedding.modified = QDateTime(QDate(2026, 3, 12), QTime(17, 40), Qt::UTC);
    wedding.media.missingCount = 2;
    wedding.media.offlineCount = 1;
    const LibraryRecord corporate =
        fixture.library(QStringLiteral("Corporate Film"), 800'000'000, 20'000'000, 0);
    const LibraryRecord lisbon =
        test::ShellFixture::offlineLibrary(QStringLiteral("Trip to Lisbon"));
    LibraryRecord interview = fixture.library(QStringLiteral("Interview"));
    // Each fifth issue is offline (i = 4, 9, 14, 19, 24, 29), which gives 6 offline and 25
    // missing. The name carries a group of ten and a padded index: i = 10 gives
    // A2_C010_0614XY.mov.
    for (int i = 0; i < 31; ++i) {
        MediaIssue issue;
        issue.kind = i % 5 == 4 ? MediaIssue::Kind::offline : MediaIssue::Kind::missing;
        issue.fileName =
            QStringLiteral("A%1_C%2_0614XY.mov").arg(i / 10 + 1).arg(i, 3, 10, QLatin1Char('0'));
        issue.linkPath = QStringLiteral("/links/") + issue.fileName;
        issue.expectedPath = (issue.kind == MediaIssue::Kind::offline
                                  ? QStringLiteral("/Volumes/Rushes 2/Day 1/")
                                  : QStringLiteral("/home/editor/Footage/Day 1/")) +
                             issue.fileName;
        // The counters are raised together with the list, so the totals agree with the 31 issues
        // stored.
        interview.media.issues.push_back(issue);
        (issue.kind == MediaIssue::Kind::offline ? interview.media.offlineCount
                                                 : interview.media.missingCount)++;
    }
    test::ShellFixture::catalog(*store, {wedding, corporate, lisbon, interview});
    InspectorView inspector(*store, {});
    inspector.setCallbacks([](const QSet<QString>&) {}, [](const QSet<QString>&) {});
    inspector.resize(330, 900);
    inspector.show();
    const struct {
        const char* name;
        QSet<QString> selection;
    } states[] = {
        {"inspector-overview", {}},
        {"inspector-two-selected", {wedding.id(), lisbon.id()}},
        {"inspector-detail-online", {wedding.id()}},
        {"inspector-detail-offline", {lisbon.id()}},
        {"inspector-media-31-issues", {interview.id()}},
    };
    // One inspector goes through all the states in turn, so each picture also depends on
    // setState() clearing what the previous selection showed.
    for (const auto& state : states) {
        inspector.setState(state.selection, store->libraries());
        QCoreApplication::processEvents();
        save(inspector, QString::fromUtf8(state.name));
    }

    // The checks of the missing files: two marked, one ticked, scrolled into view.
    VerifiedMissing::shared().reload();
    QList<VerifiedMissingMark> marks;
    // Issues 0 and 2 are both of the missing kind, since the loop above makes only indexes with a
    // remainder of 4 offline. The link path saved in the mark is also what unmark() is given at
    // the end.
    for (int i : {0, 2}) {
        const MediaIssue& issue = interview.media.issues[i];
        marks.push_back({issue.linkPath, issue.fileName, issue.expectedPath, std::nullopt,
                         std::nullopt, QDateTime(QDate(2026, 3, 14), QTime(10, 5), Qt::UTC)});
    }
    VerifiedMissing::shared().mark(marks, interview.id());
    inspector.setState({interview.id()}, store->libraries());
    // The selection is the same as in the last picture, so the rebuild is asked for explicitly
    // after the marks have changed. The checks are fetched only afterwards, because a rebuild may
    // replace the widgets.
    inspector.rebuild();
    MissingChecks* checks = inspector.detail()->media()->missingChecks();
    checks->checkBox(1)->setChecked(true);
    // The position is measured in the scrolled content, not in the visible part, and 40 pixels are
    // left above it: checks at y = 600 scroll to 560. A negative value would be clamped to the
    // scroll bar's minimum.
    inspector.verticalScrollBar()->setValue(checks->mapTo(inspector.widget(), QPoint(0, 0)).y() -
                                            40);
    QCoreApplication::processEvents();
    save(inspector, QStringLiteral("inspector-media-checks"));
    // The marks live in a shared object that outlasts this test, so they are taken back here.
    VerifiedMissing::shared().unmark({marks[0].linkPath, marks[1].linkPath}, interview.id());
}

TEST_P(UiPreviews, TrashAndOrphansSheets) {
    {
        // Drawn before the index below is written, while the store has no trash items to show.
        TrashSheet sheet(*store);
        save(sheet, QStringLiteral("sheet-trash-empty"));
    }
    // Two disks: one connected (the start-up disk's trash), one unplugged.
    const QString kept =
        CatalogStore::supportFolder() + QStringLiteral("/Trash/0A1B2C3D-Interview.mov");
    ASSERT_TRUE(test::writeFile(kept, QByteArray(4096, 'x')));
    const QDateTime when(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone::utc());
    // Only the first item has a file on disk, and a small one: the sizes shown come from these
    // records, not from the files. The second item's path lies on a volume that is not there,
    // which makes it the unplugged one.
    const QList<TrashItem> items = {
        {QUuid::createUuid(), QStringLiteral("/home/editor/Movies/Interview.mov"), kept,
         1'840'000'000, when, QStringLiteral("Orphan rush")},
        {QUuid::createUuid(), QStringLiteral("/Volumes/Beta Disk/Shoot/A001C003.mov"),
         QStringLiteral("/Volumes/Beta Disk/.Moravela Trash/4E5F6A7B-A001C003.mov"), 12'400'000'000,
         when.addSecs(-3600), QStringLiteral("Orphan rush")}};
    QJsonArray array;
    for (const TrashItem& item : items) {
        array.append(toJson(item));
    }
    // The store reads the trash from this index, so the file has to be complete before
    // reloadTrashItems() is called.
    ASSERT_TRUE(test::writeFile(MoraTrash::indexPath(), QJsonDocument(array).toJson()));
    store->reloadTrashItems();
    {
        TrashSheet sheet(*store);
        sheet.select({items[0].id});
        save(sheet, QStringLiteral("sheet-trash-items"));
    }

    for (int i = 0; i < 4; ++i) {
        // Makes A000C001.mov to A003C001.mov with sizes from 2,000,000 to 5,000,000 bytes, so the
        // rows differ in size. resize() sets the length without writing any content.
        QFile file(fixture.studio.path() + QStringLiteral("/Shoot/A00%1C001.mov").arg(i));
        ASSERT_TRUE(QDir().mkpath(fixture.studio.path() + QStringLiteral("/Shoot")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(1'000'000LL * (i + 2)));
    }
    test::ShellFixture::catalog(*store, {test::ShellFixture::offlineLibrary("Away")});
    // Holds the search in its running state. The collector blocks on the semaphore, so it has to
    // run off the main thread, or the picture would never be reached. The shared pointer keeps the
    // semaphore alive for as long as a collector still holds it.
    auto release = std::make_shared<QSemaphore>();
    OrphansSheet::Seams seams;
    seams.collect = [release](const QString&) {
        release->acquire();
        return QList<RushItem>();
    };
    {
        OrphansSheet searching(*store, nullptr, seams);
        save(searching, QStringLiteral("sheet-orphans-searching"));
        // Releases far more permits than one call takes, so repeated collector calls don't block
        // either. The wait then lets the search end before the sheet is destroyed.
        release->release(100);
        QTRY_VERIFY_WITH_TIMEOUT(!searching.isScanning(), 30000);
    }
    // This sheet gets no seams and searches the real files made above. The list has to be
    // non-empty before its first entry is selected.
    OrphansSheet sheet(*store);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isScanning(), 30000);
    ASSERT_FALSE(sheet.files().isEmpty());
    sheet.select({sheet.files().first().path});
    save(sheet, QStringLiteral("sheet-orphans-list"));
}

TEST_P(UiPreviews, DeleteInFinalCutSheet) {
    LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    // Gives the library three missing files with the same event name and different extensions, one
    // of them in capitals. The catalog is set after this loop, so the store receives the record
    // with its issues.
    for (const char* name : {"A001_C002_0614XY.mov", "B002_C001.mp4", "IMG_4021.MOV"}) {
        wedding.media.issues.append({MediaIssue::Kind::missing, QString::fromLatin1(name),
                                     QStringLiteral("/l/") + QString::fromLatin1(name),
                                     QStringLiteral("/Volumes/Card/") + QString::fromLatin1(name),
                                     QStringLiteral("Ceremony")});
    }
    test::ShellFixture::catalog(*store, {wedding});
    DeleteInFinalCutRequest request;
    request.libraryID = wedding.id();
    DeleteInFinalCutSheet sheet(*store, request);
    sheet.show();
    save(sheet, QStringLiteral("sheet-delete-in-final-cut"));
}

TEST_P(UiPreviews, FindMediaSheet) {
    LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {wedding});
    FindMediaRequest request;
    request.libraryID = wedding.id();
    request.issue = MediaIssue{MediaIssue::Kind::missing, QStringLiteral("A001_C002_0614XY.mov"),
                               store->path(wedding) + QStringLiteral("/Day 1/A001_C002_0614XY.mov"),
                               QStringLiteral("/Volumes/Card 1/DCIM/A001_C002_0614XY.mov"),
                               QStringLiteral("Day 1")};
    // The first search result is a real file, while the "-copy" path returned with it is not
    // created, so the list has two rows without a second file.
    const QString found = fixture.studio.path() + QStringLiteral("/Cards/A001_C002_0614XY.mov");
    ASSERT_TRUE(test::writeFile(found, QByteArray(4096, 'v')));
    FindMediaSheet::Seams seams;
    seams.search = [found](const QString&) { return QStringList{found, found + "-copy"}; };
    FindMediaSheet sheet(*store, request, nullptr, seams);
    sheet.show();
    // The results are optional: having a value means that the search has ended, even if it found
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.results().has_value(); }, 10000));
    save(sheet, QStringLiteral("sheet-find-media"));
}

// The archive actions of a library's detail: the link block, where the rushes are with each
// Photos state, the moved-archive banner and the warning before a long archive move.
TEST_P(UiPreviews, InspectorArchiveActions) {
    // The new store is built before the assignment destroys the old one, so the old one's
    // background work is stopped first and the two don't run side by side.
    store->shutdown(CatalogStore::kQuitWait);
    CatalogStore::Hooks hooks;
    // The pictures show the counts set here, never one computed meanwhile.
    hooks.refreshRushPlaces = [](CatalogStore&, const LibraryRecord&, bool) {};
    hooks.refreshDuplicates = [](CatalogStore&, const LibraryRecord&, bool) {};
    store = fixture.makeStore(hooks);
    LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    wedding.media.internalCount = 1234;
    test::ShellFixture::catalog(*store, {wedding});
    const QString archive = fixture.studio.path() + QStringLiteral("/Moravela Archive/Wedding");
    ASSERT_TRUE(test::writeFile(archive + QStringLiteral("/A001.mov"), QByteArray(4096, 'a')));
    // The index ties the folder to the library's id. It is set before the refresh below, whose
    // answer is looked up by that same id.
    ArchiveIndex::set(archive, wedding.id());
    // The link block shows its take-out button from the store's answer, read on a worker.
    store->refreshArchiveDisks();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store->archiveDisk(wedding.id()).has_value(); }, 30000));
    // Each fake is declared before the object that installs it, so it is removed from use before
    // it is destroyed.
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installedRunning(&running);
    test::FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installedPhotos(&photos);

    // The link block: ready, working, done.
    {
        ArchiveLinkButtons::Done held;
        ArchiveLinkButtons::Runs runs;
        // Keeps the callback instead of calling it, so the block stays in its working state until
        // the test finishes the run itself.
        runs.takeOut = [&held](CatalogStore&, const QString&, ArchiveLinkButtons::Done done) {
            held = std::move(done);
        };
        runs.undo = [](CatalogStore&, const std::optional<QUuid>&, ArchiveLinkButtons::UndoDone) {};
        ArchiveLinkButtons links(*store, wedding, true, {}, nullptr, runs);
        links.resize(330, links.sizeHint().height());
        links.show();
        save(links, QStringLiteral("inspector-links-ready"));
        links.run(false);
        save(links, QStringLiteral("inspector-links-working"));
        // run() doesn't have to reach takeOut before it returns, so the test waits for the
        // callback to arrive; calling it while still empty would throw.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(held); }, 5000));
        ArchiveLinkReport report;
        report.linked = 12;
        report.freed = 3'400'000'000;
        held(report);
        save(links, QStringLiteral("inspector-links-done"));
        running.setFinalCutRunning(true);
        links.run(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !links.working(); }, 5000));
        save(links, QStringLiteral("inspector-links-refused"));
        running.setFinalCutRunning(false);
    }

    // Where the rushes are: one file elsewhere, copies elsewhere, each Photos state.
    RushPlaces places;
    places.inArchive = 12;
    places.elsewhere = 1;
    places.firstElsewhere = QStringLiteral("/home/editor/Footage/A002.mov");
    places.archiveFolder = archive;
    DuplicateReport copies;
    DuplicateGroup group;
    group.copies.push_back(DuplicateCopy{QStringLiteral("/media/editor/Backup/A001.mov"),
                                         1'500'000,
                                         std::nullopt,
                                         QStringLiteral("Backup"),
                                         {},
                                         std::nullopt});
    copies.groups.push_back(group);
    // Duplicates and places are stored per library id, so they are set on the store before the
    // rows are built from it.
    store->setDuplicates({{wedding.id(), copies}});
    const struct {
        const char* name;
        PhotosAuthorization status;
        std::optional<int> inPhotos;
    } states[] = {
        {"inspector-places-photos-not-asked", PhotosAuthorization::notDetermined, std::nullopt},
        {"inspector-places-photos-denied", PhotosAuthorization::denied, std::nullopt},
        {"inspector-places-photos-allowed", PhotosAuthorization::authorized, 7},
    };
    for (const auto& state : states) {
        photos.setStatus(int(state.status));
        // Each state starts from a copy of the shared counts, so the 7 of the allowed state stays
        // out of the base. Without a count the exact number falls back to 0, while inPhotos stays
        // empty to mean unknown.
        RushPlaces shown = places;
        shown.inPhotos = state.inPhotos;
        shown.inPhotosExact = state.inPhotos.value_or(0);
        store->setRushPlaces({{wedding.id(), shown}});
        RushPlacesRows rows(*store, wedding, true);
        rows.resize(330, rows.sizeHint().height());
        rows.show();
        // The Photos access is read in the background as the rows appear.
        for (int i = 0; i < 3; ++i) {
            store->pool(CatalogStore::Priority::utility).waitForDone();
            QCoreApplication::processEvents();
        }
        save(rows, QString::fromUtf8(state.name));
    }

    // The banner of an archive found on another disk, and the warning of a long move.
    photos.setStatus(int(PhotosAuthorization::denied));
    store->setRushPlaces({{wedding.id(), places}});
    store->setMovedArchives(
        {{wedding.id(), QStringLiteral("/media/editor/Media 2/Moravela Archive/Wedding")}});
    RushPlacesRows::Seams seams;
    seams.chooseFolder = [](const QString&) {
        return std::optional<QString>(QStringLiteral("/media/editor/Media 2"));
    };
    // The fixed estimate of 5400 seconds, an hour and a half, makes the move count as long
    // whatever the size of the small test archive.
    seams.seconds = [](qint64, const QString&, const QString&) { return 5400.0; };
    RushPlacesRows rows(*store, wedding, true, nullptr, seams);
    rows.resize(330, rows.sizeHint().height());
    rows.show();
    ASSERT_NE(rows.banner(), nullptr);
    save(rows, QStringLiteral("inspector-places-moved-banner"));
    // A silenced warning would not appear, so the stored choice is cleared before the move is
    // started.
    setHeavyTaskSilenced(HeavyTaskKind::moveArchive, false);
    bool warned = false;
    QObject guard;
    // Looks for the warning every 10 milliseconds, up to 300 more times or about 3 seconds, then
    // draws and rejects it. It is queued before moveArchive() because a modal box may block that
    // call. The guard is the timers' context, so a timer still pending when it is destroyed is
    // dropped and can't run with dead references.
    std::function<void(int)> poll = [&](int tries) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warned = true;
            save(*box, QStringLiteral("inspector-move-archive-warning"));
            box->reject();
        } else if (tries > 0) {
            QTimer::singleShot(10, &guard, [&poll, tries] { poll(tries - 1); });
        }
    };
    QTimer::singleShot(0, &guard, [&poll] { poll(300); });
    rows.moveArchive();
    // Covers a warning that opens only after moveArchive() has returned; if polling gave up first,
    // this fails after 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return warned; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(rows.movingArchive()) << "the warning was cancelled";
    store->setMovedArchives({});
}

// Runs each test once in light and once in dark, with the appearance as the end of its name, such
// as Appearances/UiPreviews.InspectorStates/dark. The names have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Appearances, UiPreviews,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark),
                         [](const auto& info) {
                             return info.param == Appearance::Mode::dark ? "dark" : "light";
                         });

}  // namespace
}  // namespace moravela
