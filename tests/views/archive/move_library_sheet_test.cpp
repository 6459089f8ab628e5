// The "Move the Library to Another Disk" sheet offscreen: the destination it proposes per
// disk, a chosen folder and the disk that follows it, the room message, the time notice, the
// Final Cut Pro warning, Return and Escape, and its previews.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "model/Localization.h"
#include "platform/Paths.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "support/Volumes.h"
#include "views/archive/MoveLibrarySheet.h"
#include "views/common/Appearance.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/StyleTestSupport.h"
#include "views/shell/SheetRegistry.h"

namespace moravela {
namespace {

// The tests start from one film on Studio and a second disk, Shuttle, that has no Jobs folder yet.
// Members are destroyed in reverse order of declaration, so the installed guard goes before the
// fake it points to, and the store goes before the temporary folder and the fixture it was made
// from. Keep that order when adding members.
class MoveLibrarySheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests compare English wording, so the language is set before a sheet builds its
        // texts.
        Lang::shared().setLanguage(AppLanguage::en);
        shuttleVolume =
            test::mountedVolume(QStringLiteral("SHUTTLE-ID"), QStringLiteral("Shuttle"),
                                shuttle.path(), false, 2'000'000'000'000, 1'000'000'000'000);
        // The disk joins the fixture's list before refreshMounted runs, so the store knows it when
        // a sheet opens. Tests that append a disk later have to call refreshMounted again.
        fixture.disks->append(shuttleVolume);
        store = fixture.makeStore();
        store->refreshMounted();
        film.volumeID = fixture.studioVolume().id;
        film.relativePath = QStringLiteral("Jobs/Film.fcpbundle");
        film.name = QStringLiteral("Film");
        // The record and the package written below share this path, so there are real files to
        // measure and move. Its parent folder, Jobs, is the layout the sheet looks for on the
        // other disks.
        film.lastKnownPath = fixture.studio.path() + QStringLiteral("/Jobs/Film.fcpbundle");
        film.lastScanned = QDateTime::currentDateTimeUtc();
        test::fcp::LibraryFixture package(film.lastKnownPath);
        package.storedMedia(QStringLiteral("Day"), QStringLiteral("a.mov"), 5000,
                            test::fcp::Fill::data, 1);
        test::ShellFixture::catalog(*store, {film});
    }

    std::unique_ptr<MoveLibrarySheet> open(MoveLibrarySheet::Seams seams = {}) {
        // The sheet has no parent, so the unique_ptr is its sole owner. The seams replace parts
        // such as the folder dialog; the default leaves them unset.
        auto sheet = std::make_unique<MoveLibrarySheet>(
            *store, MoveLibraryRequest{QUuid::createUuid(), film.id()}, nullptr, seams);
        sheet->show();
        return sheet;
    }
    static bool measured(MoveLibrarySheet& sheet) {
        // The size arrives after the sheet opens, so this runs the event loop while it waits. A
        // timeout gives false rather than a failure, which is why callers wrap the call in
        // ASSERT_TRUE.
        return QTest::qWaitFor([&] { return sheet.size().has_value(); }, 20000);
    }
    static MoveLibrarySheet::Seams choosing(const QString& folder) {
        MoveLibrarySheet::Seams seams;
        // Answers at once in place of a folder dialog, whatever parent and text it is given. The
        // folder is captured by value because the seam is used after this function has returned.
        seams.chooseFolder = [folder](QWidget*, const QString&) {
            return std::optional<QString>(folder);
        };
        return seams;
    }
    // Waits until the check of the destination came back and the sheet redrew.
    static void settle() { QTest::qWait(300); }
    // Waits until the store's look at the disk's layout proposed that folder.
    static bool proposed(MoveLibrarySheet& sheet, const QString& folder) {
        // The comparison is on the exact text of the path, so a caller has to spell the folder as
        // the sheet does, with QDir::cleanPath where the sheet cleans it.
        return QTest::qWaitFor([&] { return sheet.folder() == folder; }, 5000);
    }

    test::ShellFixture fixture;
    QTemporaryDir shuttle;
    MountedVolume shuttleVolume;
    std::unique_ptr<CatalogStore> store;
    LibraryRecord film;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installed{&running};
};

TEST_F(MoveLibrarySheetTest, OpensOnTheLibrarysOwnFolderWithMoveDisabled) {
    auto sheet = open();
    EXPECT_EQ(sheet->volumeID(), fixture.studioVolume().id);
    EXPECT_EQ(sheet->diskPicker()->currentData().toString(), fixture.studioVolume().id);
    // The proposal comes from the store after the sheet has opened, so the two checks that depend
    // on the folder come after this wait. The folder is the parent of the film's path, and moving
    // a library to where it already is leaves Move disabled.
    ASSERT_TRUE(proposed(*sheet, fixture.studio.path() + QStringLiteral("/Jobs")));
    EXPECT_TRUE(sheet->isCurrentFolder());
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    ASSERT_TRUE(measured(*sheet));
    // The text after the dot is left out of the comparison, as it depends on the package's
    // measured size.
    EXPECT_TRUE(sheet->subtitle()->text().startsWith(QStringLiteral("Film · ")))
        << sheet->subtitle()->text().toStdString();
    // The disks by name, with their free space.
    ASSERT_EQ(sheet->diskPicker()->count(), 2);
    // Shuttle was appended to the fixture's list with 1,000,000,000,000 bytes free, which reads as
    // 1 TB. It comes first here because the picker goes by name.
    EXPECT_EQ(sheet->diskPicker()->itemText(0), QStringLiteral("Shuttle · 1 TB free"));
    EXPECT_EQ(sheet->diskPicker()->itemText(1), QStringLiteral("Studio · 1.5 TB free"));
}

TEST_F(MoveLibrarySheetTest, PickingADiskProposesTheSameLayoutOrItsRoot) {
    auto sheet = open();
    // Goes through the combo box itself, as a person would, while pickDisk further down takes the
    // direct way. Both have to end in a proposal.
    sheet->diskPicker()->setCurrentIndex(sheet->diskPicker()->findData(shuttleVolume.id));
    // Shuttle has no Jobs folder at this point, so the proposal falls back to the root of the
    // disk.
    ASSERT_TRUE(proposed(*sheet, QDir::cleanPath(shuttle.path())));
    EXPECT_FALSE(sheet->isCurrentFolder());
    ASSERT_TRUE(QDir().mkpath(shuttle.path() + QStringLiteral("/Jobs")));
    // Picking the same disk again makes the store look again, so the Jobs folder created a moment
    // ago is found and an earlier answer is not reused.
    sheet->pickDisk(shuttleVolume.id);
    ASSERT_TRUE(proposed(*sheet, shuttle.path() + QStringLiteral("/Jobs")));

    // The start-up disk without that layout: "Movies" in the home folder.
    fixture.disks->append(test::mountedVolume(QStringLiteral("ROOT"), QStringLiteral("System"),
                                              QStringLiteral("/"), true));
    store->refreshMounted();
    // The choice holds two candidates: the library's own layout on that disk, then the folder to
    // use if the first does not exist. With the mount point "/" the first is "/Jobs", with a
    // single slash.
    EXPECT_EQ(sheet->folderChoice(QStringLiteral("ROOT")),
              (MoveLibrarySheet::FolderChoice{QStringLiteral("/Jobs"),
                                              QDir::cleanPath(Paths::moviesFolder())}));
    sheet->pickDisk(QStringLiteral("ROOT"));
    // This holds as long as the machine running the test has no /Jobs folder, since that one would
    // be proposed first.
    ASSERT_TRUE(proposed(*sheet, QDir::cleanPath(Paths::moviesFolder())));
    // An id that is not among the mounted disks gives no choice at all, rather than an empty
    // folder.
    EXPECT_EQ(sheet->folderChoice(QStringLiteral("not mounted")), std::nullopt);
}

// A folder chosen while the look at a disk's layout is out stays the destination.
TEST_F(MoveLibrarySheetTest, AFolderChosenBeforeTheLayoutIsKnownWins) {
    const QString other = shuttle.path() + QStringLiteral("/Elsewhere");
    ASSERT_TRUE(QDir().mkpath(other));
    // Jobs has to exist for this test to prove anything: the late answer would then propose
    // Shuttle's Jobs, which differs from the chosen folder.
    ASSERT_TRUE(QDir().mkpath(shuttle.path() + QStringLiteral("/Jobs")));
    auto sheet = open(choosing(other));
    sheet->pickDisk(shuttleVolume.id);
    // Nothing waits between the pick and this click, so the choice is made while the layout's
    // answer is still to come.
    sheet->chooseButton()->click();
    EXPECT_EQ(sheet->folder(), other);
    // Gives the late answer time to arrive. Without the pause the second check would merely repeat
    // the first.
    settle();
    EXPECT_EQ(sheet->folder(), other);
}

TEST_F(MoveLibrarySheetTest, AnotherFolderOnItsOwnDiskIsARenameWithoutNoticeOrRoomCheck) {
    // This test does not create the folder, and Move is still expected to be enabled for it.
    const QString other = fixture.studio.path() + QStringLiteral("/Done");
    auto sheet = open(choosing(other));
    ASSERT_TRUE(measured(*sheet));
    sheet->chooseButton()->click();
    settle();
    EXPECT_EQ(sheet->folder(), other);
    EXPECT_EQ(sheet->volumeID(), fixture.studioVolume().id);
    // Source and destination share the Studio disk, so nothing has to be copied and free space
    // does not matter. The size is already known here, so the missing problem is not just a
    // measurement still under way.
    EXPECT_FALSE(sheet->spaceProblem().has_value());
    EXPECT_TRUE(sheet->roomWarning()->isHidden());
    EXPECT_FALSE(sheet->notice()->isShowingWarning());
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
}

TEST_F(MoveLibrarySheetTest, AFolderOnASmallDiskFollowsItsDiskAndShowsTheRoomMessage) {
    MORAVELA_REQUIRE_LOOP_VOLUME(small, test::LoopFs::ext4, 32,
                                 test::uniqueLabel(QStringLiteral("small")));
    const MountedVolume smallVolume = test::listedVolume(*small);
    // The small disk must be in the store's list, or the chosen folder could not be traced to it
    // and the picker would go back to the disk it showed before.
    fixture.disks->append(smallVolume);
    store->refreshMounted();
    const QString chosen = small->path(QStringLiteral("Projects"));
    auto sheet = open(choosing(chosen));
    ASSERT_TRUE(measured(*sheet));
    sheet->chooseButton()->click();
    // The store tells which disk holds the folder from a worker.
    EXPECT_EQ(sheet->diskPicker()->currentIndex(), -1);
    // A combo box shows its placeholder while no entry is current, so the index of -1 and this
    // text belong together.
    EXPECT_EQ(sheet->diskPicker()->placeholderText(), QStringLiteral("Checking…"));
    // The room check and the look for the disk are waited for separately, because the test does
    // not assume that they finish together.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->spaceProblem().has_value(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->volumeID() == smallVolume.id; }, 5000));
    EXPECT_EQ(sheet->folder(), chosen);
    EXPECT_EQ(sheet->volumeID(), smallVolume.id);
    // The picker and the sheet's own idea of the disk have to agree once the answer is in.
    EXPECT_EQ(sheet->diskPicker()->currentData().toString(), smallVolume.id);
    EXPECT_FALSE(sheet->roomWarning()->isHidden());
    EXPECT_TRUE(sheet->roomWarning()->text().startsWith(QStringLiteral("⚠ Not enough room on ")))
        << sheet->roomWarning()->text().toStdString();
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
}

// A folder on a disk the store does not list keeps the disk the picker showed once the
// store's look came back.
TEST_F(MoveLibrarySheetTest, AFolderOnNoListedDiskLeavesThePickerWhereItWas) {
    MORAVELA_REQUIRE_LOOP_VOLUME(unlisted, test::LoopFs::ext4, 32,
                                 test::uniqueLabel(QStringLiteral("unlisted")));
    const QString chosen = unlisted->path(QStringLiteral("Projects"));
    auto sheet = open(choosing(chosen));
    // Picks Shuttle first so that going back to the previous disk can be told from going back to
    // Studio, where the sheet opened.
    sheet->pickDisk(shuttleVolume.id);
    sheet->chooseButton()->click();
    EXPECT_EQ(sheet->diskPicker()->currentIndex(), -1);
    // Leaving -1 is the sign that the store's look has ended. The wait accepts any entry, and the
    // next checks say which one it must be.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->diskPicker()->currentIndex() != -1; }, 5000));
    EXPECT_EQ(sheet->diskPicker()->currentData().toString(), shuttleVolume.id);
    EXPECT_EQ(sheet->volumeID(), shuttleVolume.id);
    EXPECT_EQ(sheet->folder(), chosen) << "the folder chosen stays the destination";
}

TEST_F(MoveLibrarySheetTest, FinalCutProOpenWarnsAndDisablesMove) {
    auto sheet = open();
    // Move is disabled for the library's own folder, so another disk is picked first. Otherwise
    // the warning's effect on the button could not be seen.
    sheet->pickDisk(shuttleVolume.id);
    ASSERT_TRUE(measured(*sheet));
    settle();
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    EXPECT_TRUE(sheet->finalCutWarning()->isHidden());
    // Only the fake changes here. The sheet is not told, so the warning can come from nothing but
    // the store's repeated look.
    running.setFinalCutRunning(true);
    // The store looks again by itself while the sheet shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->finalCutWarning()->isHidden(); }, 5000));
    EXPECT_EQ(sheet->finalCutWarning()->text(),
              QStringLiteral("⚠ Final Cut Pro is open. Quit it before relinking."));
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    running.setFinalCutRunning(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->finalCutWarning()->isHidden(); }, 5000));
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    // A busy library disables it too.
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Other"), {film.id()}, BackgroundJob::Unit::items);
    // Checked without a wait: a job on this library has to disable the button as soon as it is
    // registered, and ending it has to enable the button again just as directly.
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    store->endJob(job.id, QString());
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    // The fake counts questions asked on the main thread. Zero after both changes means that the
    // looks ran on another thread, so a slow answer cannot hold up the window.
    EXPECT_EQ(running.mainThreadQueries(), 0) << "the sheet never asks the system itself";
}

TEST_F(MoveLibrarySheetTest, EscapeCancelsAndReturnStartsTheMove) {
    auto cancelled = open();
    cancelled->pickDisk(shuttleVolume.id);
    QTest::keyClick(cancelled.get(), Qt::Key_Escape);
    EXPECT_EQ(cancelled->result(), QDialog::Rejected);
    // The store's own upkeep (the disk's file index) may run a job meanwhile: only the move's
    // job counts.
    const auto moving = [&] {
        int count = 0;
        // Counts by title because the store may list unrelated jobs. The title has to match what
        // the move gives its job, here "Moving · Film".
        for (const BackgroundJob& job : store->jobs()) {
            count += job.title == QStringLiteral("Moving · Film") ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(moving(), 0);

    auto sheet = open();
    sheet->pickDisk(shuttleVolume.id);
    sheet->archiveBox()->setChecked(false);
    // Return acts on the destination of that moment, so the test waits for Shuttle's root to be
    // proposed before it presses the key.
    ASSERT_TRUE(proposed(*sheet, QDir::cleanPath(shuttle.path())));
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    // The move starts once the store's fresh look found Final Cut Pro closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->result() == QDialog::Accepted; }, 5000));
    // The job is already listed when the sheet is accepted, so no further wait comes between the
    // two.
    EXPECT_EQ(moving(), 1);
    // The filter keeps summaries that contain the text, and the line break marks the end of the
    // title, so a library called "Film 2" would not match. One match means that the move has
    // ended.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return store->jobSummaries().filter(QStringLiteral("Moving · Film\n")).size() == 1; },
        60000));
    // With the archive box unchecked, the package is expected directly in the folder proposed. A
    // failure prints the summaries, which tell how the job ended.
    EXPECT_TRUE(QDir(QDir::cleanPath(shuttle.path()) + QStringLiteral("/Film.fcpbundle")).exists())
        << store->jobSummaries().join(QLatin1Char('|')).toStdString();
}

TEST_F(MoveLibrarySheetTest, TheRouterOpensItForTheMoveRequest) {
    const SheetFactory factory = SheetRegistry::shared().factory(ActiveSheet::Kind::moveLibrary);
    // A kind that was never registered ends the test here instead of at the call below.
    ASSERT_TRUE(factory);
    // The factory hands back a bare pointer and gets no parent, so the test takes ownership.
    std::unique_ptr<QDialog> dialog(
        factory(*store, ActiveSheet(MoveLibraryRequest{QUuid::createUuid(), film.id()}), nullptr));
    // qobject_cast gives null for a dialog of another class, so this proves which sheet the
    // registry built.
    EXPECT_NE(qobject_cast<MoveLibrarySheet*>(dialog.get()), nullptr);
}

TEST_F(MoveLibrarySheetTest, Previews) {
    test::useBuildResources();
    for (const Appearance::Mode mode : {Appearance::Mode::light, Appearance::Mode::dark}) {
        // The appearance is set before the sheet opens, so its widgets are created under the mode
        // being pictured.
        Appearance::apply(mode);
        const QString suffix =
            mode == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto sheet = open();
        sheet->pickDisk(shuttleVolume.id);
        ASSERT_TRUE(measured(*sheet));
        settle();
        const QImage image = test::renderOpaque(*sheet);
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QStringLiteral("/sheet-move-library-") + suffix +
                               QStringLiteral(".png")));
        // Samples the background near the left edge at half the height. Lightness runs from 0 to
        // 255, so below 128 counts as dark; this catches a picture saved under the wrong mode.
        const QColor corner = image.pixelColor(2, image.height() / 2);
        EXPECT_EQ(corner.lightness() < 128, mode == Appearance::Mode::dark);
    }
    // The appearance belongs to the whole process, so it goes back to the system's for the tests
    // that follow.
    Appearance::apply(Appearance::Mode::system);
}

}  // namespace
}  // namespace moravela
