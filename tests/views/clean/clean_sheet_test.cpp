/*
 * Drives the sheet that moves generated files to the Trash, through its three phases: the choice,
 * the work and the report. The tests catalogue records, open the sheet with their ids, tick kinds
 * of files, press the move button and wait for the done phase. Around that they change what the
 * sheet depends on: whether Final Cut Pro runs, whether a library is connected and whether the
 * Trash accepts files. The faked editor and Trash cover refusals and failed moves, while two tests
 * use a generated library on a mounted volume to see where the files end up.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/DiskFaults.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "support/Volumes.h"
#include "views/clean/CleanSheet.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"

namespace moravela {
namespace {

using Kind = GeneratedKind;
using test::Installed;

class CleanSheetTest : public ::testing::Test {
  protected:
    // The labels are compared with English literals, so the language is set before anything is
    // built.
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
    }
    // The sheets are locals of the test bodies and are destroyed before this runs. The store is
    // shut down and then released while the fixture and the fake editor are still there.
    void TearDown() override {
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
    }
    // Takes ids and not records, so a test can also ask for a library the store doesn't know. The
    // sheet comes back shown, in the choice phase, and belongs to the caller.
    std::unique_ptr<CleanSheet> open(const QSet<QString>& ids) {
        CleanRequest request;
        request.libraryIDs = ids;
        auto sheet = std::make_unique<CleanSheet>(*store, request);
        sheet->show();
        return sheet;
    }
    // Runs the event loop until the report shows, for at most 60 seconds. A sheet sent back to the
    // choice never gets there, so a refused start ends in a timeout and false.
    static bool waitForDone(CleanSheet& sheet) {
        return QTest::qWaitFor([&] { return sheet.phase() == CleanSheet::Phase::done; }, 60000);
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    test::FakeRunningApplications running;
    Installed<RunningApplications> installed{&running};
};

TEST_F(CleanSheetTest, NothingConnectedShowsNoSizesAndCannotStart) {
    const LibraryRecord a = test::ShellFixture::offlineLibrary(QStringLiteral("Trip"));
    const LibraryRecord b = test::ShellFixture::offlineLibrary(QStringLiteral("Tour"));
    test::ShellFixture::catalog(*store, {a, b});
    // The third id is in no catalogue. It counts as not connected, like the two offline libraries,
    // which makes the 3 in the note below.
    auto sheet = open({a.id(), b.id(), QStringLiteral("nowhere|X.fcpbundle")});

    EXPECT_EQ(sheet->subtitle()->text(), QStringLiteral("0 libraries"));
    for (const Kind kind : allGeneratedKinds()) {
        EXPECT_EQ(sheet->sizeLabel(kind)->text(), QStringLiteral("—"));
    }
    EXPECT_EQ(sheet->totalLabel()->text(), byteCountText(0));
    EXPECT_TRUE(sheet->offlineNote()->isVisible());
    EXPECT_EQ(sheet->offlineNote()->text(),
              QStringLiteral("3 selected libraries are not connected and will be skipped."));
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    EXPECT_FALSE(sheet->warningRow()->isVisible());
}

TEST_F(CleanSheetTest, TheTickedKindsMakeTheTotalAndTheButton) {
    // Recorded sizes are 2,000,000,000 in total, 300,000,000 of render files and 50,000,000 of
    // cache. Optimized and proxy media stay at 0.
    const LibraryRecord wedding =
        fixture.library(QStringLiteral("Wedding"), 2'000'000'000, 300'000'000, 50'000'000);
    const LibraryRecord offline = test::ShellFixture::offlineLibrary(QStringLiteral("Trip"));
    test::ShellFixture::catalog(*store, {wedding, offline});
    auto sheet = open({wedding.id(), offline.id()});

    // With a single connected library the subtitle is its name and not a count; the offline one
    // appears only in the note.
    EXPECT_EQ(sheet->subtitle()->text(), QStringLiteral("Wedding"));
    EXPECT_EQ(sheet->offlineNote()->text(),
              QStringLiteral("1 selected library is not connected and will be skipped."));
    // Render and cache are ticked by default.
    EXPECT_TRUE(sheet->kindBox(Kind::render)->isChecked());
    EXPECT_TRUE(sheet->kindBox(Kind::cache)->isChecked());
    EXPECT_FALSE(sheet->kindBox(Kind::optimized)->isChecked());
    EXPECT_EQ(sheet->sizeLabel(Kind::render)->text(), byteCountText(300'000'000));
    // A kind recorded as 0 shows a dash, the same as when nothing is connected.
    EXPECT_EQ(sheet->sizeLabel(Kind::proxy)->text(), QStringLiteral("—"));
    // Render and cache together: 300,000,000 + 50,000,000. The button repeats this sum.
    EXPECT_EQ(sheet->totalLabel()->text(), byteCountText(350'000'000));
    EXPECT_EQ(sheet->moveButton()->text(),
              QStringLiteral("Move ") + byteCountText(350'000'000) + QStringLiteral(" to Trash"));
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    EXPECT_TRUE(sheet->moveButton()->isDefault());

    // The button depends on the size of what is ticked and not on the ticks alone: two ticked
    // kinds that add up to 0 leave it disabled.
    struct Case {
        const char* name;
        QSet<Kind> ticked;
        bool enabled;
    };
    const Case cases[] = {
        {"nothing ticked", {}, false},
        {"only kinds recorded as 0", {Kind::optimized, Kind::proxy}, false},
        {"render alone", {Kind::render}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets every box, on or off, so that a case doesn't inherit the ticks of the one before.
        for (const Kind kind : allGeneratedKinds()) {
            sheet->kindBox(kind)->setChecked(c.ticked.contains(kind));
        }
        EXPECT_EQ(sheet->kinds(), c.ticked);
        EXPECT_EQ(sheet->moveButton()->isEnabled(), c.enabled);
    }
}

// The editor started after the sheet opened: the move shows the warning and does nothing;
// "Check Again" once it quit lets the move start.
TEST_F(CleanSheetTest, FinalCutProStartedAfterOpeningStopsTheMoveUntilCheckedAgain) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {wedding});
    auto sheet = open({wedding.id()});
    ASSERT_TRUE(sheet->moveButton()->isEnabled());

    // The click follows with no event loop in between, so the sheet still has its earlier answer
    // and the button is still enabled. Only the look made for the move can find the editor
    // running.
    running.setFinalCutRunning(true);
    sheet->moveButton()->click();
    // The store's fresh look sends the sheet back to the choice, with the warning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->warningRow()->isVisible(); }, 5000));
    EXPECT_EQ(sheet->phase(), CleanSheet::Phase::confirm);
    EXPECT_FALSE(sheet->moveButton()->isEnabled());

    // The row is expected to go after the press, but the answer comes later, hence the wait.
    running.setFinalCutRunning(false);
    sheet->checkAgainButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->warningRow()->isVisible(); }, 5000));
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
}

// The store answers on its worker and keeps looking while the sheet shows: the warning comes
// and goes with the editor, and the sheet never asks the system itself.
TEST_F(CleanSheetTest, TheWarningFollowsFinalCutProWithoutTheSheetAskingTheSystem) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {wedding});
    // Set before the sheet opens, so the warning has to come from the first answer and not from a
    // change.
    running.setFinalCutRunning(true);
    auto sheet = open({wedding.id()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->warningRow()->isVisible(); }, 5000));
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    running.setFinalCutRunning(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->warningRow()->isVisible(); }, 5000));
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    // Counts only the questions asked on the main thread. One there could hold up the interface,
    // so all of them must come from the store's worker.
    EXPECT_EQ(running.mainThreadQueries(), 0);
    // Closed, the sheet no longer keeps the store looking.
    sheet.reset();
    // A look may already be under way when the sheet goes. One interval lets it finish before the
    // count is taken; after that, two more intervals and 200 ms must pass without a new question.
    QTest::qWait(int(CatalogStore::kFinalCutLookInterval.count()));
    const int queries = running.queries();
    QTest::qWait(int(CatalogStore::kFinalCutLookInterval.count()) * 2 + 200);
    EXPECT_EQ(running.queries(), queries);
}

TEST_F(CleanSheetTest, OneLibraryCleanedWithoutErrorsShowsNoErrorGroup) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {wedding});
    auto sheet = open({wedding.id()});
    sheet->moveButton()->click();
    // The phase changes within the click itself, before any event is processed, so the checks
    // below meet the sheet while it works.
    EXPECT_EQ(sheet->phase(), CleanSheet::Phase::working);
    sheet->reject();  // Escape while the files move does nothing
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitForDone(*sheet));

    EXPECT_EQ(sheet->doneSubtitle()->text(), QStringLiteral("1 library cleaned"));
    EXPECT_TRUE(sheet->doneTitle()->text().endsWith(QStringLiteral(" moved to the Trash")));
    EXPECT_FALSE(sheet->errorsToggle()->isVisible());
    EXPECT_FALSE(sheet->refusalLabel()->isVisible());
    EXPECT_TRUE(sheet->doneButton()->isDefault());
    sheet->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
}

// Every move fails, and the editor starts before the second library: the report lists the
// lines folded, and the refusal shows in orange.
TEST_F(CleanSheetTest, FailedMovesAndARefusalAreShown) {
    const LibraryRecord a = fixture.library(QStringLiteral("A"));
    const LibraryRecord b = fixture.library(QStringLiteral("B"));
    test::ShellFixture::catalog(*store, {a, b});
    test::FakeSystemTrash trash;
    // Replaces the system Trash for the rest of this test. It is declared after the fake it points
    // to, so it goes first.
    Installed<SystemTrash> trashInstalled(&trash);
    trash.failEverything(QStringLiteral("Read-only file system"));
    auto sheet = open({a.id(), b.id()});
    // Checks so far: the sheet's, once its answer is in. Then the move's, the store's, the
    // first library's; the second library is refused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->finalCutRunning().has_value(); }, 5000));
    // With q questions asked so far, q+1 is the move's, q+2 the store's, q+3 the first library's,
    // and at q+4 the editor is running, just as the second library is checked. A check added or
    // removed on that way shifts the count and this number with it.
    running.startFinalCutAtQuery(running.queries() + 4);
    sheet->moveButton()->click();
    ASSERT_TRUE(waitForDone(*sheet));

    // The first library was tried, but none of its files moved, so it isn't counted as cleaned.
    EXPECT_EQ(sheet->doneSubtitle()->text(), QStringLiteral("0 libraries cleaned"));
    EXPECT_TRUE(sheet->refusalLabel()->isVisible());
    EXPECT_EQ(
        sheet->refusalLabel()->text(),
        QStringLiteral(
            "Final Cut Pro is open. Quit it before cleaning so no open library is modified."));
    ASSERT_TRUE(sheet->errorsToggle()->isVisible());
    EXPECT_FALSE(sheet->errorsText()->isVisible());
    // The text is filled in while it is still folded, one line for each failed item, so the number
    // on the toggle must equal the number of lines.
    const QStringList lines = sheet->errorsText()->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(sheet->errorsToggle()->text(),
              QString::number(lines.size()) + QStringLiteral(" items could not be moved"));
    for (const QString& line : lines) {
        EXPECT_TRUE(line.endsWith(QStringLiteral(": Read-only file system"))) << line.toStdString();
        // A line is "path: reason", and the part before the first ": " is the path. The file must
        // still be there, since its move failed.
        EXPECT_TRUE(QFileInfo::exists(line.section(QStringLiteral(": "), 0, 0)));
    }
    sheet->errorsToggle()->click();
    EXPECT_TRUE(sheet->errorsText()->isVisible());
    running.setFinalCutRunning(false);
}

// A generated library on a real disk: its render files end in that disk's Trash.
TEST_F(CleanSheetTest, ARealCleanEndsInTheDisksTrash) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, test::uniqueLabel("CleanS"));
    const MountedVolume volume = test::listedVolume(*disk);
    *fixture.disks = {volume};
    // The fixture's list of disks was just replaced by the real volume; the store has to read it
    // again, or the library would count as not connected.
    store->refreshMounted();
    test::fcp::LibraryShape shape;
    shape.events = 1;
    shape.renderFiles = 3;
    shape.links = 0;
    shape.fill = test::fcp::Fill::allocated;
    const QString package = test::fcp::generateLibrary(disk->path(QStringLiteral("Edit.fcpbundle")),
                                                       shape, disk->path(QStringLiteral("Media")));
    ASSERT_FALSE(package.isEmpty());
    // The record comes from a real analysis of the package, so its sizes are those of files on the
    // disk and not made-up numbers.
    const LibraryRecord record = LibraryAnalyzer::analyze(package, volume, std::nullopt).value();
    ASSERT_GT(record.generated.render, 0);
    test::ShellFixture::catalog(*store, {record});

    auto sheet = open({record.id()});
    // With only render left of the two default ticks, the title can be compared with the recorded
    // render size exactly.
    sheet->kindBox(Kind::cache)->setChecked(false);
    sheet->moveButton()->click();
    ASSERT_TRUE(waitForDone(*sheet));

    EXPECT_EQ(sheet->doneSubtitle()->text(), QStringLiteral("1 library cleaned"));
    EXPECT_EQ(sheet->doneTitle()->text(),
              byteCountText(record.generated.render) + QStringLiteral(" moved to the Trash"));
    // The Trash folder at the top of a volume, named after the user's id as in the freedesktop.org
    // Trash specification; the trashed items themselves are in "files". Finding them here shows
    // that they stayed on their own disk.
    const QString trash = disk->mountPoint() + QStringLiteral("/.Trash-") +
                          QString::number(::getuid()) + QStringLiteral("/files");
    EXPECT_FALSE(QDir(trash).isEmpty());
    // The store's record follows the clean, so a sheet opened now would no longer offer the render
    // files.
    EXPECT_EQ(store->records({record.id()}).first().generated.render, 0);
}

// A full disk: the Trash of the disk cannot take anything, every render file stays in its
// library, and the done view lists each item with the reason.
TEST_F(CleanSheetTest, AFullDiskKeepsEveryFileAndSaysWhy) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 24, test::uniqueLabel("CleanF"));
    const MountedVolume volume = test::listedVolume(*disk);
    *fixture.disks = {volume};
    store->refreshMounted();
    test::fcp::LibraryShape shape;
    shape.events = 1;
    shape.renderFiles = 2;
    shape.links = 0;
    shape.storedMedia = 1;
    shape.mediaSize = 4096;
    shape.fill = test::fcp::Fill::allocated;
    const QString package = test::fcp::generateLibrary(disk->path(QStringLiteral("Edit.fcpbundle")),
                                                       shape, disk->path(QStringLiteral("Media")));
    const LibraryRecord record = LibraryAnalyzer::analyze(package, volume, std::nullopt).value();
    test::ShellFixture::catalog(*store, {record});
    // One of the generated render files, checked now so that its presence at the end means it was
    // kept.
    const QString frame = package + QStringLiteral("/Day 1/Render Files/FFRender 0/Frame 0");
    ASSERT_TRUE(QFileInfo::exists(frame)) << frame.toStdString();
    // Fills the disk only after the library was generated and analysed, because generating writes
    // to the same disk. The filler is a local of the test and so lasts until the clean is over.
    test::DiskFiller filler(disk->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    auto sheet = open({record.id()});
    sheet->moveButton()->click();
    ASSERT_TRUE(waitForDone(*sheet));

    EXPECT_TRUE(sheet->errorsToggle()->isVisible());
    // Only the presence of a reason is checked, since its wording comes from the real failure and
    // not from a fake.
    EXPECT_FALSE(sheet->errorsText()->toPlainText().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(frame));
    EXPECT_EQ(sheet->doneSubtitle()->text(), QStringLiteral("0 libraries cleaned"));
}

TEST_F(CleanSheetTest, Previews) {
    test::useBuildResources();
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    const LibraryRecord trip = fixture.library(QStringLiteral("Trip"), 900'000'000, 120'000'000);
    const LibraryRecord offline = test::ShellFixture::offlineLibrary(QStringLiteral("Tour"));
    for (const Appearance::Mode mode : {Appearance::Mode::light, Appearance::Mode::dark}) {
        // The recorded sizes, as the clean of the last round replaced them.
        test::ShellFixture::catalog(*store, {wedding, trip, offline});
        Appearance::apply(mode);
        const QString suffix =
            mode == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Renders the widget as it is at this moment and saves it under its name and the mode,
        // then checks a pixel near the left edge: lightness below 128 goes with dark mode only.
        const auto save = [&](QWidget& widget, const QString& name) {
            const QImage image = test::renderOpaque(widget);
            const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
            QDir().mkpath(folder);
            EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QLatin1Char('-') + suffix +
                                   QStringLiteral(".png")));
            const QColor corner = image.pixelColor(2, image.height() / 2);
            EXPECT_EQ(corner.lightness() < 128, mode == Appearance::Mode::dark)
                << name.toStdString();
        };
        // The running editor and the offline library put both the warning and the note into the
        // picture of the choice.
        running.setFinalCutRunning(true);
        auto confirm = open({wedding.id(), trip.id(), offline.id()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->warningRow()->isVisible(); }, 5000));
        save(*confirm, QStringLiteral("sheet-clean-confirm"));
        running.setFinalCutRunning(false);
        // Every move fails, so the report has errors to show and the files are still there for the
        // round in the other mode. Both objects live for one round.
        test::FakeSystemTrash trash;
        Installed<SystemTrash> trashInstalled(&trash);
        trash.failEverything(QStringLiteral("Read-only file system"));
        auto done = open({wedding.id(), trip.id()});
        // The store may still hold the answer that the editor runs, which keeps the button
        // disabled. Clicking before the next answer would do nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done->moveButton()->isEnabled(); }, 5000))
            << done->moveButton()->text().toStdString();
        done->moveButton()->click();
        // No event is processed since the click, so the picture catches the work before the report
        // can replace it.
        ASSERT_EQ(done->phase(), CleanSheet::Phase::working);
        save(*done, QStringLiteral("sheet-clean-working"));
        ASSERT_TRUE(waitForDone(*done));
        // Unfolds the errors so that the picture shows the lines and not only their count.
        done->errorsToggle()->click();
        save(*done, QStringLiteral("sheet-clean-done"));
    }
    // Puts the shared appearance back for the tests that follow.
    Appearance::apply(Appearance::Mode::system);
}

}  // namespace
}  // namespace moravela
