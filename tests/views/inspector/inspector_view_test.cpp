/*
 * Checks what the inspector pane shows for a selection, which actions it offers, and how both
 * follow the store, its jobs, the settings and the language. A test fills the store with library
 * records, opens a view on it and hands over the selected ids; the pane then holds either one
 * library's detail or a summary, not both. Changes reach the widgets through the event loop, so
 * the fixture's helpers let it settle before a test reads a label or a button. Presses on Clean
 * and Relink end in lists the fixture keeps, while other actions are read from the store or from
 * fakes. The StorageSection tests need neither store nor fixture, and the last two tests measure
 * the laid-out pane at its fixed width.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveManifest.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/common/FitTestSupport.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/ArchiveLinkButtons.h"
#include "views/inspector/InspectorParts.h"
#include "views/inspector/InspectorView.h"

namespace moravela {
namespace {

// What the pane shows in place of a size that is zero or not known.
const QString kDash = QStringLiteral("\u2014");

// The base of the tests that need a store. open() has to come before show(), detail() and
// summary(), which use the view it makes; the store may be filled before or after it.
class InspectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore(storeHooks());
    }
    // The view refers to the store and to this fixture's lists. Dropping it here, and not in the
    // destructor, also ends it while the members of a derived fixture still exist.
    void TearDown() override { inspector.reset(); }

    // Asked for in SetUp and not in a constructor, so the override of a derived fixture is the one
    // that runs.
    virtual CatalogStore::Hooks storeHooks() { return {}; }

    // Makes a fresh view and drops the one before it, so a test may call it again, as the language
    // loops do to have the texts built in the new language. Without hooks the view gets empty
    // ones; tests that need the parts wired to the store pass InspectorView::storeHooks().
    InspectorView& open(InspectorView::Hooks hooks = {}) {
        inspector = std::make_unique<InspectorView>(*store, std::move(hooks));
        // The first callback is for Clean, the second for Relink. They just note the ids, one
        // entry for each call, so a test can tell one call with two ids from two calls.
        inspector->setCallbacks([this](const QSet<QString>& ids) { cleaned.push_back(ids); },
                                [this](const QSet<QString>& ids) { relinked.push_back(ids); });
        inspector->resize(330, 900);
        inspector->show();
        settle();
        return *inspector;
    }
    // The overview list holds the records the pane sums up when nothing catalogued is selected. It
    // is separate from the store's list, so leaving it out gives an overview of zeros.
    void show(const QSet<QString>& selection, const QList<LibraryRecord>& overview = {}) {
        inspector->setState(selection, overview);
        settle();
    }
    void settle() {
        // Handling one event can post others, such as the layout requests that follow a rebuild,
        // so a single pass might leave the pane half updated.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // For selections that come down to one catalogued library. A function that returns a reference
    // cannot use ASSERT, so a null detail is recorded as a failure just before it is dereferenced;
    // tests that expect no detail ask the inspector itself.
    LibraryDetail& detail() {
        EXPECT_NE(inspector->detail(), nullptr);
        return *inspector->detail();
    }
    // The counterpart for the overview and for two or more catalogued libraries; with a single one
    // the pane has no summary.
    MultiSelectionSummary& summary() {
        EXPECT_NE(inspector->summary(), nullptr);
        return *inspector->summary();
    }

    // The order counts: members are destroyed from the last to the first, so the view goes before
    // the store and the store before the fixture that made it.
    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<InspectorView> inspector;
    QList<QSet<QString>> cleaned;
    QList<QSet<QString>> relinked;
};

// ---- Routing ------------------------------------------------------------------------------

TEST_F(InspectorTest, NothingOrOnlyForgottenIdsShowTheOverviewWithoutButtons) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {wedding});
    open();
    // Unknown ids have to be dropped before the selection is counted: the two ids of the second
    // round would otherwise lead to "2 libraries selected". The libraries fact reads 1 in both
    // rounds because it counts the overview list, not the selection.
    for (const QSet<QString>& selection :
         {QSet<QString>(),
          QSet<QString>{QStringLiteral("gone|A.fcpbundle"), QStringLiteral("gone|B.fcpbundle")}}) {
        show(selection, {wedding});
        ASSERT_EQ(inspector->detail(), nullptr);
        EXPECT_TRUE(summary().isOverview());
        EXPECT_EQ(summary().titleLabel()->text(), QStringLiteral("Overview"));
        EXPECT_EQ(summary().subtitleLabel()->text(),
                  QStringLiteral("Select a library to see its details."));
        EXPECT_TRUE(summary().buttons().isEmpty());
        EXPECT_EQ(summary().fact(QStringLiteral("Libraries"))->value(), QStringLiteral("1"));
    }
}

TEST_F(InspectorTest, TwoIdsOfWhichOneIsCataloguedShowItsDetail) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {wedding});
    open();
    // Two ids are selected but one has no record, which leaves one library, so the pane shows its
    // detail and not a summary of two.
    show({wedding.id(), QStringLiteral("gone|Old.fcpbundle")});
    ASSERT_EQ(inspector->summary(), nullptr);
    EXPECT_EQ(detail().libraryID(), wedding.id());
    EXPECT_EQ(detail().nameLabel()->text(), QStringLiteral("Wedding"));
}

TEST_F(InspectorTest, TwoCataloguedIdsShowTheSelectionSummary) {
    const LibraryRecord a = fixture.library(QStringLiteral("A"));
    const LibraryRecord b = fixture.library(QStringLiteral("B"));
    test::ShellFixture::catalog(*store, {a, b});
    open();
    show({a.id(), b.id()});
    EXPECT_FALSE(summary().isOverview());
    EXPECT_EQ(summary().titleLabel()->text(), QStringLiteral("2 libraries selected"));
    EXPECT_EQ(summary().subtitleLabel()->text(),
              QStringLiteral("Actions apply to every selected library."));
    // One press makes one call that carries both ids, not one call for each library.
    QTest::mouseClick(summary().button(QStringLiteral("Clean\u2026")), Qt::LeftButton);
    ASSERT_EQ(cleaned.size(), 1);
    EXPECT_EQ(cleaned.front(), (QSet<QString>{a.id(), b.id()}));
}

TEST_F(InspectorTest, AnEmptyTableGivesAnOverviewOfZeros) {
    open();
    show({});
    EXPECT_EQ(summary().fact(QStringLiteral("Libraries"))->value(), QStringLiteral("0"));
    EXPECT_EQ(summary().fact(QStringLiteral("Total size"))->value(), byteCountText(0));
    EXPECT_EQ(summary().fact(QStringLiteral("Reclaimable"))->value(), byteCountText(0));
    EXPECT_EQ(summary().fact(QStringLiteral("Media issues"))->value(), QStringLiteral("0"));
    // The row is left out when no disk is offline, unlike the counts above, which stay and read
    // zero.
    EXPECT_EQ(summary().fact(QStringLiteral("Disks offline")), nullptr);
    // The legend has five places whatever the sizes are; a zero shows as a dash there, while the
    // facts above spell out zero bytes.
    EXPECT_EQ(summary().storage()->legendValues(), QStringList(5, kDash));
}

// ---- Summary ------------------------------------------------------------------------------

TEST_F(InspectorTest, SummaryCountsAnOfflineDiskOnceAndShowsRelinkOnlyForMissingFiles) {
    LibraryRecord online = fixture.library(QStringLiteral("Online"));
    // Four files on an offline disk and none missing: enough to count as media issues, not enough
    // to offer Relink.
    online.media.offlineCount = 4;
    QList<LibraryRecord> records{online};
    // Three libraries on one and the same unplugged disk: the summary counts disks, so they add 1
    // and not 3. They add nothing to the media issues either, which stay at the 4 of the online
    // library.
    for (const char* name : {"One", "Two", "Three"}) {
        records.push_back(test::ShellFixture::offlineLibrary(QString::fromUtf8(name)));
    }
    test::ShellFixture::catalog(*store, records);
    open();
    QSet<QString> ids;
    for (const LibraryRecord& r : records) {
        ids.insert(r.id());
    }
    show(ids);
    EXPECT_EQ(summary().fact(QStringLiteral("Disks offline"))->value(), QStringLiteral("1"));
    EXPECT_EQ(summary().fact(QStringLiteral("Media issues"))->value(), QStringLiteral("4"));
    EXPECT_EQ(summary().fact(QStringLiteral("Libraries with media issues"))->value(),
              QStringLiteral("1"));
    EXPECT_EQ(summary().button(QStringLiteral("Relink\u2026")), nullptr)
        << "offline media alone are no reason to relink";

    // Two missing files join the four offline ones, so the media issues go from 4 to 6 and Relink
    // appears.
    LibraryRecord missing = online;
    missing.media.missingCount = 2;
    QList<LibraryRecord> all = store->libraries();
    // Relies on the store keeping the order of the catalogue, where the online library was put
    // first.
    all[0] = missing;
    store->setLibraries(all);
    // The selection is not handed over again: the store's change by itself makes the pane rebuild.
    settle();
    QPushButton* relink = summary().button(QStringLiteral("Relink\u2026"));
    ASSERT_NE(relink, nullptr);
    QTest::mouseClick(relink, Qt::LeftButton);
    ASSERT_EQ(relinked.size(), 1);
    // Relink passes on the whole selection, with the libraries that have nothing missing or whose
    // disk is offline.
    EXPECT_EQ(relinked.front(), ids);
    EXPECT_EQ(summary().fact(QStringLiteral("Media issues"))->value(), QStringLiteral("6"));
}

TEST_F(InspectorTest, ReclaimableFollowsTheDefaultCleanKindsWhileTheBarShowsAllFour) {
    // The last three numbers are the library's size, its render files and its cache files. Over
    // both libraries that makes 400 MB of render files, 50 MB of cache and, with the next line, 7
    // MB of proxies.
    LibraryRecord a = fixture.library(QStringLiteral("A"), 5'000'000'000, 300'000'000, 50'000'000);
    a.generated.proxy = 7'000'000;
    LibraryRecord b = fixture.library(QStringLiteral("B"), 5'000'000'000, 100'000'000, 0);
    test::ShellFixture::catalog(*store, {a, b});
    // With render files as the sole default kind, the reclaimable size is 300 + 100 = 400 MB. The
    // storage legend pays no heed to the setting and still lists the cache and the proxies.
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("render"));
    open();
    show({a.id(), b.id()});
    EXPECT_EQ(summary().fact(QStringLiteral("Reclaimable"))->value(), byteCountText(400'000'000));
    EXPECT_EQ(summary().fact(QStringLiteral("Total size"))->value(), byteCountText(10'000'000'000));
    EXPECT_EQ(summary().storage()->legendValues(),
              (QStringList{byteCountText(400'000'000), byteCountText(50'000'000), kDash,
                           byteCountText(7'000'000), kDash}));
    // Without a stored value the built-in default applies, which takes render files and cache: 400
    // + 50 = 450 MB. The 7 MB of proxies stay out.
    Settings::remove(QStringLiteral("defaultCleanKinds"));
    show({a.id(), b.id()});  // the next rebuild reads the setting again
    EXPECT_EQ(summary().fact(QStringLiteral("Reclaimable"))->value(), byteCountText(450'000'000));
}

// ---- Storage ------------------------------------------------------------------------------

TEST(StorageSection, BarTotalAndSegments) {
    struct Case {
        const char* name;
        GeneratedSizes generated;
        qint64 original;
        qint64 total;
        qint64 barTotal;
        QStringList drawn;
    };
    // The four generated sizes start with render files and cache. In the last case the parts come
    // to 400 + 100 + 500 = 1000, more than the stated 600; measured against 600 they would run
    // past the end of the bar, so their sum becomes the total. In the second case the parts are
    // just 300 of 1000 and the stated total stands.
    const Case cases[] = {
        {"nothing: an empty bar", {}, 0, 0, 0, {}},
        {"render only", {300, 0, 0, 0}, 0, 1000, 1000, {QStringLiteral("render")}},
        {"a total below the parts is replaced by their sum",
         {400, 100, 0, 0},
         500,
         600,
         1000,
         {QStringLiteral("render"), QStringLiteral("cache"), QStringLiteral("original")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 total = StorageSection::barTotal(c.generated, c.original, c.total);
        EXPECT_EQ(total, c.barTotal);
        // 300 is the width of the bar. Parts of size zero get no rectangle, so the ids that come
        // back are those really drawn, from left to right.
        const auto rects = StorageBar::segmentRects(
            StorageSection::segments(c.generated, c.original, QPalette()), total, 300);
        QStringList drawn;
        for (const auto& [id, rect] : rects) {
            drawn << id;
        }
        EXPECT_EQ(drawn, c.drawn);
        // Holds for the case whose total was raised to the sum of its parts. In the render-only
        // case 700 of 1000 belong to no part, and that stretch of the bar stays empty.
        if (c.barTotal > 0 && c.total < c.barTotal) {
            qreal widths = 0;
            for (const auto& [id, rect] : rects) {
                widths += rect.width();
            }
            EXPECT_NEAR(widths, 300, 0.01) << "the parts fill the bar";
        }
    }
}

TEST(StorageSection, ATinyValueKeepsItsTwoPoints) {
    GeneratedSizes generated;
    generated.cache = 1;
    // One byte out of 4,000,000,000 on a bar 298 wide would come to less than a millionth of a
    // point, which nobody could see, so the minimum width has to take over.
    const qint64 total = StorageSection::barTotal(generated, 0, 4'000'000'000);
    const auto rects =
        StorageBar::segmentRects(StorageSection::segments(generated, 0, QPalette()), total, 298);
    ASSERT_EQ(rects.size(), 1);
    EXPECT_EQ(rects.front().first, QStringLiteral("cache"));
    EXPECT_GE(rects.front().second.width(), StorageBar::minimumWidth);
}

TEST(StorageSection, RenderOnlyShowsDashesElsewhere) {
    // No fixture prepares this test, so it loads the resources and sets the language itself before
    // it makes the widget.
    test::useBuildResources();
    Lang::shared().setLanguage(AppLanguage::en);
    StorageSection section;
    GeneratedSizes generated;
    generated.render = 300'000'000;
    // The arguments are the generated sizes, the original media and the library's total. The total
    // scales the bar and has no place of its own in the legend.
    section.setSizes(generated, 0, 2'000'000'000);
    EXPECT_EQ(section.legendValues(),
              (QStringList{byteCountText(300'000'000), kDash, kDash, kDash, kDash}));
}

// ---- Detail -------------------------------------------------------------------------------

struct Enabled {
    // The groups of buttons in the detail, in the order the tests list them. The header stands for
    // open, reveal and rescan together; remove is the delete button.
    bool header, move, clean, exportRushes, remove;
};

Enabled enabledOf(const LibraryDetail& d) {
    // The header counts as enabled when its three buttons are; one disabled button is enough to
    // turn it false.
    return {d.openButton()->isEnabled() && d.revealButton()->isEnabled() &&
                d.rescanButton()->isEnabled(),
            d.moveButton()->isEnabled(), d.cleanButton()->isEnabled(),
            d.exportButton()->isEnabled(), d.deleteButton()->isEnabled()};
}

void expectEnabled(const LibraryDetail& d, Enabled want) {
    const Enabled got = enabledOf(d);
    // Compared field by field, so a failure names the action that differs.
    EXPECT_EQ(got.header, want.header);
    EXPECT_EQ(got.move, want.move);
    EXPECT_EQ(got.clean, want.clean);
    EXPECT_EQ(got.exportRushes, want.exportRushes);
    EXPECT_EQ(got.remove, want.remove);
}

TEST_F(InspectorTest, AnOnlineLibraryShowsItsFactsAndEveryAction) {
    LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
    lib.modified = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    lib.cachePath = QStringLiteral("/elsewhere/Wedding Cache.fcpcache");
    // The total size is the library plus the media it links to: 2 GB + 1 GB = 3 GB. Without this
    // value the total cannot be given, as the next test shows.
    lib.linkedMediaSize = 1'000'000'000;
    test::ShellFixture::catalog(*store, {lib});
    open();
    show({lib.id()});
    EXPECT_EQ(detail().statusLabel()->text(), QStringLiteral("Connected \u00b7 Studio"));
    EXPECT_EQ(detail().statusDot()->color(), SystemColors::green(detail().palette()));
    expectEnabled(detail(), {true, true, true, true, true});
    EXPECT_EQ(detail().fact(QStringLiteral("Library Size"))->value(), byteCountText(2'000'000'000));
    EXPECT_EQ(detail().fact(QStringLiteral("Total Size"))->value(), byteCountText(3'000'000'000));
    EXPECT_EQ(detail().fact(QStringLiteral("Events"))->value(), QStringLiteral("1"));
    ASSERT_NE(detail().fact(QStringLiteral("Modified")), nullptr);
    EXPECT_EQ(detail().fact(QStringLiteral("Modified"))->value(), formatDate(*lib.modified, true));
    ASSERT_NE(detail().fact(QStringLiteral("Cache")), nullptr);
    EXPECT_EQ(detail().fact(QStringLiteral("Cache"))->value(),
              QStringLiteral("Stored outside the library"));

    // Export puts its sheet into the store directly, whereas Clean further down goes through the
    // callback given to the view.
    QTest::mouseClick(detail().exportButton(), Qt::LeftButton);
    ASSERT_TRUE(store->sheet().has_value());
    // Has to stop the test on another kind of sheet, because std::get below throws when the
    // payload holds a different type.
    ASSERT_EQ(store->sheet()->kind, ActiveSheet::Kind::rushes);
    // A reference into the store's sheet, so it may not be used once the sheet is cleared.
    const auto& request = std::get<RushesRequest>(store->sheet()->payload);
    EXPECT_EQ(request.libraryIDs, QSet<QString>{lib.id()});
    EXPECT_FALSE(request.mode.has_value());
    EXPECT_FALSE(request.onlyElsewhere);
    store->setSheet(std::nullopt);

    QTest::mouseClick(detail().cleanButton(), Qt::LeftButton);
    ASSERT_EQ(cleaned.size(), 1);
    EXPECT_EQ(cleaned.front(), QSet<QString>{lib.id()});
}

TEST_F(InspectorTest, WithoutLinkedSizeDateOrCacheTheFactsSayLess) {
    const LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {lib});
    open();
    show({lib.id()});
    // A size that was never computed shows as a dash with a hint to rescan; the library's own size
    // is not passed off as the total. An unknown date or an absent cache path, by contrast,
    // removes its row altogether.
    InfoRow* total = detail().fact(QStringLiteral("Total Size"));
    EXPECT_EQ(total->value(), kDash);
    EXPECT_EQ(total->toolTip(), QStringLiteral("Rescan the library to compute it."));
    EXPECT_EQ(detail().fact(QStringLiteral("Modified")), nullptr);
    EXPECT_EQ(detail().fact(QStringLiteral("Cache")), nullptr);
}

TEST_F(InspectorTest, AnUnpluggedDiskDisablesEveryActionAndKeepsTheLastPath) {
    const LibraryRecord lib = test::ShellFixture::offlineLibrary(QStringLiteral("Lisbon"));
    test::ShellFixture::catalog(*store, {lib});
    open();
    show({lib.id()});
    EXPECT_EQ(detail().statusLabel()->text(), QStringLiteral("Disk offline \u00b7 Old Disk"));
    EXPECT_EQ(detail().statusDot()->color(), detail().palette().color(QPalette::PlaceholderText));
    // The path stays readable though the disk is gone, so the user can still see where the library
    // was.
    EXPECT_EQ(detail().pathLabel()->text(), store->path(lib));
    EXPECT_TRUE(detail().pathLabel()->text().contains(QStringLiteral("Lisbon.fcpbundle")));
    expectEnabled(detail(), {false, false, false, false, false});
}

TEST_F(InspectorTest, APackageGoneFromAConnectedDiskIsNotFound) {
    LibraryRecord lib = fixture.library(QStringLiteral("Gone"));
    // The disk stays connected and only the path within it leads nowhere, which sets this case
    // apart from an unplugged disk.
    lib.relativePath = QStringLiteral("Nowhere/Gone.fcpbundle");
    test::ShellFixture::catalog(*store, {lib});
    store->refreshPresence();
    // The presence check does not have its answer at once. The view is opened when the status is
    // settled, so the label cannot show an earlier one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->status(lib) == LibraryStatus::notFound; }));
    open();
    show({lib.id()});
    EXPECT_EQ(detail().statusLabel()->text(), QStringLiteral("Not found \u00b7 Studio"));
    EXPECT_EQ(detail().statusDot()->color(), SystemColors::red(detail().palette()));
    expectEnabled(detail(), {false, false, false, false, false});
}

TEST_F(InspectorTest, EnablingFollowsTheLibrarysBytesMediaAndJobs) {
    struct Case {
        const char* name;
        // Alters an online library that has every action enabled, before it goes into the
        // catalogue.
        std::function<void(LibraryRecord&)> change;
        bool busy;
        Enabled want;
    };
    // Each case turns off exactly one action. Without generated bytes there is nothing to clean;
    // without media inside or linked there is nothing to export, and missing files do not make up
    // for that; a running job holds back the move but not the others.
    const Case cases[] = {
        {"no generated bytes",
         [](LibraryRecord& r) { r.generated = {}; },
         false,
         {true, true, false, true, true}},
        {"no media inside or linked, though some are missing",
         [](LibraryRecord& r) {
             r.media.internalCount = 0;
             r.media.externalCount = 0;
             r.media.missingCount = 3;
         },
         false,
         {true, true, true, false, true}},
        {"a job works on it: only the move waits",
         [](LibraryRecord&) {},
         true,
         {true, false, true, true, true}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One view serves the whole loop, so the library of the case before is taken out first and
        // its state cannot carry over.
        store->setLibraries({});
        LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
        c.change(lib);
        test::ShellFixture::catalog(*store, {lib});
        std::optional<QUuid> job;
        if (c.busy) {
            BackgroundJob b = BackgroundJob::make(QStringLiteral("Copying"), {lib.id()},
                                                  BackgroundJob::Unit::items);
            // Kept because the job has to be ended by its id further down.
            job = b.id;
            store->addJob(b);
        }
        show({lib.id()});
        expectEnabled(detail(), c.want);
        if (job) {
            // The library record does not change here, so the move button can come back only if
            // the pane also follows the store's jobs.
            store->endJob(*job, QString());
            settle();
            EXPECT_TRUE(detail().moveButton()->isEnabled())
                << "the move comes back with the job's end";
        }
    }
}

TEST_F(InspectorTest, MissingSheetsLeaveTheirButtonsDisabled) {
    const LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {lib});
    InspectorView::Hooks hooks;
    // Of the sheets just the clean one counts as built. The library is online and idle, so move,
    // export and delete are disabled for want of their sheets alone; open, reveal and rescan need
    // none.
    hooks.sheetIsBuilt = [](ActiveSheet::Kind kind) { return kind == ActiveSheet::Kind::clean; };
    open(hooks);
    show({lib.id()});
    expectEnabled(detail(), {true, false, true, false, false});
}

// ---- State across store changes -----------------------------------------------------------

class RescanInspectorTest : public InspectorTest {
  protected:
    CatalogStore::Hooks storeHooks() override {
        CatalogStore::Hooks hooks;
        // Records the request and keeps its completion instead of running it. The rescan therefore
        // lasts until the test calls pending(), which lets it look at the pane in between.
        hooks.rescan = [this](CatalogStore&, const QSet<QString>& ids, std::function<void()> done) {
            rescans.push_back(ids);
            pending = std::move(done);
        };
        return hooks;
    }
    QList<QSet<QString>> rescans;
    std::function<void()> pending;
};

TEST_F(RescanInspectorTest, TheRescanSpinnerSurvivesStoreChangesAndGoesWhenDone) {
    const LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {lib});
    open();
    show({lib.id()});
    // Kept to compare addresses later: a detail built anew would have lost the running rescan and
    // its spinner.
    LibraryDetail* first = &detail();
    detail().rescanButton()->setFocus();
    QTest::keyClick(detail().rescanButton(), Qt::Key_Space);
    ASSERT_EQ(rescans.size(), 1);
    EXPECT_EQ(rescans.front(), QSet<QString>{lib.id()});
    EXPECT_TRUE(detail().rescanning());
    EXPECT_TRUE(detail().rescanSpinner()->isVisible());

    // Sets the same list again: nothing differs, yet the store reports a change and the pane
    // rebuilds.
    store->setLibraries(store->libraries());
    settle();
    EXPECT_EQ(inspector->detail(), first) << "the same library updates in place";
    EXPECT_TRUE(detail().rescanning());
    EXPECT_TRUE(detail().rescanSpinner()->isVisible());

    pending();
    settle();
    EXPECT_FALSE(detail().rescanning());
    EXPECT_FALSE(detail().rescanSpinner()->isVisible());
    EXPECT_TRUE(detail().rescanButton()->isEnabled());
}

TEST_F(RescanInspectorTest, HidingThePaneForgetsTheDetailAndACompletionFindsNothing) {
    const LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {lib});
    open();
    show({lib.id()});
    QTest::mouseClick(detail().rescanButton(), Qt::LeftButton);
    // Hiding the pane drops the detail while its rescan is still under way, so the completion
    // called below outlives the widget that asked for it.
    inspector->hide();
    settle();
    EXPECT_EQ(inspector->detail(), nullptr);
    pending();  // the detail is gone: nothing to update
    // No new selection is handed over: the view kept the old one and builds a fresh detail from
    // it, which knows nothing of the earlier rescan.
    inspector->show();
    settle();
    ASSERT_NE(inspector->detail(), nullptr);
    EXPECT_FALSE(detail().rescanning());
}

TEST_F(InspectorTest, RevealAsksTheFileManagerForTheLibrary) {
    test::FakeFileViewer viewer;
    // Installed before the press, so the request goes to the fake and no window of a real file
    // manager opens.
    test::Installed<FileViewer> installed(&viewer);
    const LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {lib});
    open();
    show({lib.id()});
    EXPECT_EQ(detail().revealButton()->toolTip(), QStringLiteral("Show in File Manager"));
    QTest::mouseClick(detail().revealButton(), Qt::LeftButton);
    // Revealing goes on after the click has returned. The wait ends when no request is pending,
    // and only then is the list of the fake complete.
    ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
    ASSERT_EQ(viewer.revealed().size(), 1);
    EXPECT_EQ(viewer.revealed().front(), store->onlineURLs({lib.id()}));
}

// In every language the inspector's labels, values and buttons have the room their texts ask
// for in its fixed width: a long French or German text wraps or the row grows, nothing is cut.
TEST_F(InspectorTest, NoTextOfTheInspectorIsCutInAnyLanguage) {
    // A long name with spaces and a dash, to put the wrapping of the labels to the test.
    LibraryRecord lib = fixture.library(QStringLiteral("Mariage Dupont – tournage du samedi"));
    lib.modified = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    lib.cachePath = QStringLiteral("/elsewhere/Wedding Cache.fcpcache");
    lib.linkedMediaSize = 1'000'000'000;
    const LibraryRecord other = fixture.library(QStringLiteral("Corporate"));
    const LibraryRecord offline =
        test::ShellFixture::offlineLibrary(QStringLiteral("Archive 2019"));
    test::ShellFixture::catalog(*store, {lib, other, offline});
    const struct {
        const char* name;
        QSet<QString> selection;
    } views[] = {
        {"one library", {lib.id()}},
        {"a library on an unplugged disk", {offline.id()}},
        {"several libraries", {lib.id(), other.id(), offline.id()}},
    };
    for (const AppLanguage language : {AppLanguage::fr, AppLanguage::en}) {
        Lang::shared().setLanguage(language);
        // A new view for each language, so the texts are created in it and not merely carried over
        // from the language before.
        open();
        // As in the window: the pane is that wide, whatever its content asks.
        inspector->setFixedWidth(330);
        for (const auto& v : views) {
            // Names the language and the selection in a failure message, since the same checks run
            // for each pair of them.
            SCOPED_TRACE(rawValue(language).toStdString() + " " + v.name);
            show(v.selection, {lib, other, offline});
            EXPECT_EQ(inspector->width(), 330);
            const QStringList cut = test::cutTexts(*inspector, {"MiddleElidedLabel"});
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        }
    }
    // The language belongs to the whole process, so it is put back for whatever runs next.
    Lang::shared().setLanguage(AppLanguage::en);
}

// "Class “text”: x + width > right" for each visible part of the pane that reaches past the
// right edge of what the pane shows (its viewport, left of a vertical scroll bar).
QStringList pastTheRightEdge(const QScrollArea& pane) {
    const QWidget* viewport = pane.viewport();
    // Both this edge and the parts below are measured in the pane's own coordinates, which makes
    // them comparable however deeply a part is nested. The point lies just past the last visible
    // column.
    const int right = viewport->mapTo(&pane, QPoint(viewport->width(), 0)).x();
    QStringList out;
    QList<QWidget*> parts = pane.widget()->findChildren<QWidget*>();
    // findChildren returns descendants alone, so the content widget is added by hand; it can be
    // too wide even when its children are not.
    parts.prepend(pane.widget());
    for (const QWidget* part : parts) {
        // Hidden parts may keep an old geometry that means nothing. Visibility is asked relative
        // to the pane, so the answer does not depend on whether the window itself is shown.
        if (!part->isVisibleTo(&pane) || part->width() <= 0) {
            continue;
        }
        const int left = part->mapTo(&pane, QPoint(0, 0)).x();
        // Touching the edge is allowed: a part at 10 with a width of 320 ends at 330 and passes
        // for an edge of 330, while a width of 321 is reported.
        if (left + part->width() > right) {
            // Labels and buttons share no base class with a text, so it is read as a property. A
            // widget without one gives an empty string and is named by its object name instead.
            QString text = part->property("text").toString();
            if (text.isEmpty()) {
                text = part->objectName();
            }
            out << QStringLiteral("%1 “%2”: %3 + %4 > %5")
                       .arg(QString::fromLatin1(part->metaObject()->className()), text)
                       .arg(left)
                       .arg(part->width())
                       .arg(right);
        }
    }
    return out;
}

// The pane as the window shows it, with every part wired in: in each language, each kind of
// selection keeps within the pane's fixed width. A button whose label is longer than the pane
// (German, French) goes onto a second line, a long value wraps; nothing is cut and nothing
// lies past the pane's right edge.
TEST_F(InspectorTest, EveryPartKeepsWithinThePaneInEveryLanguage) {
    // Given a date, an outside cache, linked and original media as well as missing and offline
    // files, so that the optional rows and the media part take up their room too.
    LibraryRecord lib = fixture.library(QStringLiteral("Mariage Dupont – tournage du samedi"));
    lib.modified = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    lib.cachePath = QStringLiteral("/elsewhere/Wedding Cache.fcpcache");
    lib.linkedMediaSize = 1'000'000'000;
    lib.originalMediaSize = 734'000'000;
    lib.media.internalCount = 12;
    lib.media.externalCount = 3;
    lib.media.missingCount = 1;
    lib.media.offlineCount = 1;
    LibraryRecord archived = fixture.library(QStringLiteral("Konzert Stadthalle"));
    archived.media.internalCount = 4;
    archived.media.externalCount = 2;
    const LibraryRecord offline =
        test::ShellFixture::offlineLibrary(QStringLiteral("Archive 2019"));
    test::ShellFixture::catalog(*store, {lib, archived, offline});

    // An archive folder on the library's own disk shows the take-out button; the link log's
    // last batch, another library's, the undo button that names it.
    const QString folder = fixture.studio.path() + QStringLiteral("/Moravela Archive/Konzert");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Ties the folder to the second library, which is what makes its detail offer the take-out.
    ArchiveIndex::set(folder, archived.id());
    ArchiveLinkBatch batch;
    batch.date = QDateTime(QDate(2026, 4, 2), QTime(9, 30), Qt::UTC);
    batch.id = QUuid::createUuid();
    ArchiveLinkEntry entry;
    // The link belongs to the first library while its new target lies in the folder of the second.
    entry.library = lib.id();
    entry.linkPath = store->path(lib) + QStringLiteral("/Day 1/Original Media/A001.MOV");
    entry.newTarget = folder + QStringLiteral("/A001.MOV");
    batch.entries = {entry};
    // Saved before the first view is opened, and asserted because without a log there would be no
    // undo button to measure.
    ASSERT_TRUE(ArchiveLinkLog::save({batch}));

    const struct {
        const char* name;
        QSet<QString> selection;
    } views[] = {
        {"one library", {lib.id()}},
        {"a library on an unplugged disk", {offline.id()}},
        {"several libraries", {lib.id(), archived.id(), offline.id()}},
        {"a library with an archive folder and its take-out buttons", {archived.id()}},
        {"the overview", {}},
    };
    for (const AppLanguage language :
         {AppLanguage::fr, AppLanguage::es, AppLanguage::de, AppLanguage::it, AppLanguage::en}) {
        Lang::shared().setLanguage(language);
        // With the store's hooks the pane also holds the parts that the bare hooks of most tests
        // leave unwired, such as the archive buttons.
        open(InspectorView::storeHooks());
        inspector->setFixedWidth(330);
        for (const auto& v : views) {
            SCOPED_TRACE(rawValue(language).toStdString() + " " + v.name);
            show(v.selection, {lib, archived, offline});
            if (v.selection.size() == 1) {
                ASSERT_NE(inspector->detail(), nullptr);
            }
            // The width checks would pass just as well if these buttons were not there, so their
            // presence is made sure of first.
            if (v.selection == QSet<QString>{archived.id()}) {
                ASSERT_TRUE(detail().archiveLinks()->takeOutButton()->isVisibleTo(inspector.get()));
                ASSERT_TRUE(detail().archiveLinks()->undoButton()->isVisibleTo(inspector.get()));
            }
            EXPECT_EQ(inspector->width(), 330);
            EXPECT_FALSE(inspector->horizontalScrollBar()->isVisible());
            // A hidden scroll bar alone proves little, since content that is too wide may simply
            // be clipped; this measures the parts themselves.
            const QStringList past = pastTheRightEdge(*inspector);
            EXPECT_TRUE(past.isEmpty()) << past.join(QLatin1Char('\n')).toStdString();
            const QStringList cut = test::cutTexts(*inspector, {"MiddleElidedLabel"});
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        }
    }
    Lang::shared().setLanguage(AppLanguage::en);
}

}  // namespace
}  // namespace moravela
