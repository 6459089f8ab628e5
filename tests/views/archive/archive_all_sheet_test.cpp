// The "Archive Everything" sheet offscreen: the plan it shows, a new plan at each switch of the
// choice (only the newest one counts), the states that disable its start button, the time
// notice, the Final Cut Pro warning, Return and Escape, and its previews.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <memory>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/archive/ArchiveAllSheet.h"
#include "views/common/Appearance.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/StyleTestSupport.h"
#include "views/shell/SheetRegistry.h"

namespace moravela {
namespace {

// Decimal, as the sheet's texts count: 2 * GB reads "2 GB" and 1500 * GB reads "1.5 TB".
constexpr qint64 GB = 1'000'000'000;

// Builds a plan entry by hand; nothing is measured on disk. Cloned and moved bytes default to 0,
// so a call without them describes a pure copy.
ArchiveAllEntry entry(const LibraryRecord& record, const QString& path, qint64 copy, bool fits,
                      qint64 clone = 0, qint64 move = 0) {
    ArchiveAllEntry e;
    e.libraryID = record.id();
    e.name = record.name;
    e.path = path;
    // The archive folder sits beside the library: one at /disk/A with the name A gets
    // /disk/Moravela Archive/A.
    e.folder = QFileInfo(path).path() + QStringLiteral("/Moravela Archive/") + record.name;
    e.disk = QStringLiteral("Studio");
    e.copyBytes = copy;
    e.cloneBytes = clone;
    e.moveBytes = move;
    e.files = 3;
    e.fits = fits;
    // A library that does not fit starts unticked, which is why Trip stays out of the counts in
    // the tests below.
    e.checked = fits;
    return e;
}

// Opens the sheet over two online libraries and an offline one, with a made-up plan and a fake
// answer to whether Final Cut Pro is running. The plan callback runs apart from the test's thread,
// so what it records is read after loaded() has returned.
class ArchiveAllSheetTest : public ::testing::Test {
  protected:
    // English is set because the tests compare whole texts. The notice is un-silenced because one
    // test expects its warning, which an earlier silencing could hide.
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        setHeavyTaskSilenced(HeavyTaskKind::archiveAll, false);
        store = fixture.makeStore();
        wedding = fixture.library(QStringLiteral("Wedding"));
        trip = fixture.library(QStringLiteral("Trip"));
        test::ShellFixture::catalog(
            *store, {wedding, trip, test::ShellFixture::offlineLibrary(QStringLiteral("Old"))});
    }

    // A plan for whatever is asked: Wedding fits, Trip does not; take-out moves instead.
    ArchiveAllPlan planFor(bool takeOut) const {
        // Without take-out Wedding copies 2 GB and moves 0; with it, it copies 0 and moves 2 GB,
        // so moveBytes tells a test which plan the sheet shows. Trip's fits flag is given by hand,
        // not worked out from the 1500 GB free.
        ArchiveAllPlan plan;
        plan.entries = {entry(wedding, store->path(wedding), takeOut ? 0 : 2 * GB, true, 0,
                              takeOut ? 2 * GB : 0),
                        entry(trip, store->path(trip), 900 * GB, false)};
        plan.disks = {{QStringLiteral("Studio"), takeOut ? 0 : 2 * GB, 1500 * GB}};
        return plan;
    }

    std::unique_ptr<ArchiveAllSheet> open(ArchiveAllSheet::Seams seams = {}) {
        // A test's own plan callback wins; the default one also records what it was asked.
        if (!seams.plan) {
            seams.plan = [this](const QList<ArchiveAllLibrary>& libraries, bool takeOut) {
                asked.append(libraries);
                choices.append(takeOut);
                return planFor(takeOut);
            };
        }
        // Without a parent the unique_ptr is the sole owner, so the sheet goes at the end of the
        // test, before the fixture's store it was given.
        auto sheet = std::make_unique<ArchiveAllSheet>(*store, nullptr, seams);
        sheet->show();
        return sheet;
    }
    static bool loaded(ArchiveAllSheet& sheet) {
        // Keeps the event loop running for up to 20 seconds and gives false on a timeout. Tests
        // assert the result because they go on to index the first entry. Right after a switch of
        // the choice it relies on click() having set the loading state already; otherwise it would
        // return at once with the old plan.
        return QTest::qWaitFor([&] { return !sheet.isLoading(); }, 20000);
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    LibraryRecord wedding;
    LibraryRecord trip;
    // One inner list for each call of the default plan callback, in call order.
    QList<QList<ArchiveAllLibrary>> asked;
    QList<bool> choices;
    test::FakeRunningApplications running;
    // Takes the address of running, so running is declared first and outlives it. Both are in
    // place before SetUp() makes the store.
    test::Installed<RunningApplications> installed{&running};
};

TEST_F(ArchiveAllSheetTest, ShowsThePlanOfTheOnlineCandidates) {
    auto sheet = open();
    ASSERT_TRUE(loaded(*sheet));
    // One opening asks for one plan, and for two libraries: the offline one is left out before
    // planning, not by it.
    ASSERT_EQ(asked.size(), 1);
    ASSERT_EQ(asked.first().size(), 2);
    EXPECT_EQ(asked.first().first(),
              (ArchiveAllLibrary{wedding.id(), QStringLiteral("Wedding"), store->path(wedding)}));
    EXPECT_EQ(sheet->subtitle()->text(),
              QStringLiteral("2 libraries to archive · 1 offline (skipped) · Final Cut backups "
                             "left out"));
    ASSERT_EQ(sheet->checkBoxes().size(), 2);
    EXPECT_TRUE(sheet->checkBoxes()[0]->isChecked());
    EXPECT_FALSE(sheet->checkBoxes()[1]->isChecked());
    EXPECT_FALSE(sheet->checkBoxes()[1]->isEnabled());
    const QList<QLabel*> noRoom = sheet->findChildren<QLabel*>(QStringLiteral("noRoom"));
    ASSERT_EQ(noRoom.size(), 1);
    EXPECT_EQ(noRoom.first()->text(), QStringLiteral("Not enough room on Studio: skipped."));
    // The size comes first, then how the bytes are handled; clone and move are 0 here and leave no
    // words.
    EXPECT_EQ(ArchiveAllSheet::parts(sheet->entries()[0]),
              QStringLiteral("3 files · 2 GB · copied 2 GB"));
    const QList<QLabel*> room = sheet->findChildren<QLabel*>(QStringLiteral("diskRoom"));
    // One row for the plan's one disk. The 2 GB needed is Wedding's share, without the 900 GB of
    // Trip.
    ASSERT_EQ(room.size(), 1);
    EXPECT_EQ(room.first()->text(), QStringLiteral("needed 2 GB · free 1.5 TB"));
    EXPECT_EQ(sheet->startButton()->text(), QStringLiteral("Archive 1 Library"));
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_TRUE(sheet->spinner()->isHidden());
}

TEST_F(ArchiveAllSheetTest, EachSwitchPlansAgainAndOnlyTheNewestPlanIsShown) {
    // The plan callback refers to these locals, so they are declared before the sheet and outlive
    // it. The counter and flag are atomic because the first plan is still held while the next one
    // runs.
    QSemaphore releaseFirst;
    std::atomic<int> calls{0};
    ArchiveAllSheet::Seams seams;
    std::atomic<bool> held{false};
    seams.plan = [&](const QList<ArchiveAllLibrary>&, bool takeOut) {
        calls.fetch_add(1);
        // exchange() hands back false just once, so the first copy-only plan waits and the later
        // copy-only one passes. The time limit lets a failing run end instead of hanging.
        if (!takeOut && !held.exchange(true)) {
            releaseFirst.tryAcquire(1, 20000);  // the first copy-only plan ends last
        }
        return planFor(takeOut);
    };
    auto sheet = open(seams);
    EXPECT_TRUE(sheet->isLoading());
    sheet->takeOutChoice()->click();
    // The take-out plan must arrive while the first is still held, so a newer plan may not queue
    // behind an older one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isLoading(); }, 20000));
    EXPECT_EQ(sheet->entries()[0].moveBytes, 2 * GB);
    releaseFirst.release();
    // Gives the late plan time to arrive; had it been taken, moveBytes would fall from 2 GB to 0.
    QTest::qWait(200);
    EXPECT_EQ(sheet->entries()[0].moveBytes, 2 * GB) << "the older copy-only plan is dropped";
    EXPECT_EQ(ArchiveAllSheet::parts(sheet->entries()[0]),
              QStringLiteral("3 files · 2 GB · moved 2 GB"));

    // Switching back replans and loses the unticking.
    sheet->checkBoxes()[0]->click();
    EXPECT_EQ(sheet->startButton()->text(), QStringLiteral("Archive 0 Libraries"));
    sheet->copyOnlyChoice()->click();
    ASSERT_TRUE(loaded(*sheet));
    // Copy-only at opening, take-out, then copy-only again: unticking a library asks for no plan.
    // The new entries bring their own checked flag, so Wedding is ticked once more.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_TRUE(sheet->checkBoxes()[0]->isChecked());
    EXPECT_EQ(sheet->entries()[0].copyBytes, 2 * GB);
}

TEST_F(ArchiveAllSheetTest, TheStartButtonIsDisabledWhileAnythingStandsInTheWay) {
    // Each plan in this test uses up one release, so every load needs its own. The semaphore keeps
    // count, so a release may come before the plan starts waiting.
    QSemaphore release;
    ArchiveAllSheet::Seams seams;
    seams.plan = [&](const QList<ArchiveAllLibrary>&, bool takeOut) {
        release.tryAcquire(1, 20000);
        return planFor(takeOut);
    };
    auto sheet = open(seams);
    // Loading: no start, no notice.
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    EXPECT_TRUE(sheet->notice()->isHidden());
    EXPECT_FALSE(sheet->spinner()->isHidden());
    release.release();
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_TRUE(sheet->startButton()->isEnabled());

    // Nothing chosen.
    sheet->checkBoxes()[0]->click();
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    sheet->checkBoxes()[0]->click();
    EXPECT_TRUE(sheet->startButton()->isEnabled());

    // A chosen library another job works on.
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Other"), {wedding.id()}, BackgroundJob::Unit::items);
    // Nothing waits after registerJob() or endJob(), so the button must follow the store's jobs
    // within the call itself.
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    store->endJob(job.id, QString());
    EXPECT_TRUE(sheet->startButton()->isEnabled());

    // Final Cut Pro blocks only the take-out.
    running.setFinalCutRunning(true);
    // Waits for the store's answer, not just the fake's switch. Checked at once, the hidden
    // warning would prove nothing, since the news might not have arrived yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->finalCutRunning() == true; }, 5000));
    EXPECT_TRUE(sheet->finalCutWarning()->isHidden());
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    // The editor is still running; the changed choice alone turns its state into a block.
    sheet->takeOutChoice()->click();
    release.release();
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_FALSE(sheet->finalCutWarning()->isHidden());
    EXPECT_EQ(sheet->finalCutWarning()->text(),
              QStringLiteral("⚠ Final Cut Pro is open. Quit it before relinking."));
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    sheet->copyOnlyChoice()->click();
    release.release();
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_TRUE(sheet->finalCutWarning()->isHidden());
    EXPECT_TRUE(sheet->startButton()->isEnabled());

    // Quitting the editor lifts the take-out's block by itself.
    sheet->takeOutChoice()->click();
    release.release();
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    running.setFinalCutRunning(false);
    // There is no click and no release here: a new plan would stay held and keep the button
    // disabled, so the block has to lift on the store's answer alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->finalCutWarning()->isHidden(); }, 5000));
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_EQ(running.mainThreadQueries(), 0) << "the sheet never asks the system itself";
}

TEST_F(ArchiveAllSheetTest, TheTimeNoticeCountsTheChosenCopies) {
    auto sheet = open();
    ASSERT_TRUE(loaded(*sheet));
    // 2 GB of copies: at least several seconds, shown with its files and bytes.
    EXPECT_EQ(sheet->notice()->files(), 3);
    // Wedding's share alone; Trip also has 3 files but is unticked and adds nothing.
    EXPECT_EQ(sheet->notice()->bytes(), 2 * GB);
    EXPECT_GT(sheet->notice()->seconds(), 0);
    sheet->checkBoxes()[0]->click();
    // With nothing ticked the notice falls back to zero instead of keeping the last estimate.
    EXPECT_EQ(sheet->notice()->files(), 0);
    EXPECT_EQ(sheet->notice()->seconds(), 0);

    ArchiveAllSheet::Seams heavy;
    heavy.plan = [this](const QList<ArchiveAllLibrary>&, bool) {
        ArchiveAllPlan plan;
        // One library of 800 GB, against 2 GB above, makes the estimate long enough for the
        // warning.
        plan.entries = {entry(wedding, store->path(wedding), 800 * GB, true)};
        // Another disk than the library's, so no clone can make the copy instant.
        plan.entries[0].folder = QStringLiteral("/dev/shm/moravela-none/Moravela Archive/Wedding");
        return plan;
    };
    auto big = open(heavy);
    ASSERT_TRUE(loaded(*big));
    EXPECT_TRUE(big->notice()->isShowingWarning());
}

// The editor opened after the sheet's last answer: the store's look before the start sees it,
// and nothing is taken out.
TEST_F(ArchiveAllSheetTest, AStartRightAfterFinalCutProOpenedIsRefused) {
    auto sheet = open();
    sheet->takeOutChoice()->click();
    ASSERT_TRUE(loaded(*sheet));
    // The start must first be allowed on a "closed" answer; a click on a disabled button does
    // nothing, and the refusal would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->finalCutRunning() == false; }, 5000));
    ASSERT_TRUE(sheet->startButton()->isEnabled());
    // No wait before the click, so the sheet still goes by the earlier answer when the start is
    // pressed.
    running.setFinalCutRunning(true);
    sheet->startButton()->click();
    // The click begins a fresh look whose answer comes later; the button is off in between.
    EXPECT_FALSE(sheet->startButton()->isEnabled()) << "no second start while it looks";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->finalCutWarning()->isHidden(); }, 5000));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    for (const BackgroundJob& job : store->jobs()) {
        EXPECT_NE(job.title, QStringLiteral("Archiving"));
    }
    EXPECT_EQ(running.mainThreadQueries(), 0);
}

TEST_F(ArchiveAllSheetTest, ReturnStartsTheRunAndEscapeCancels) {
    auto cancelled = open();
    ASSERT_TRUE(loaded(*cancelled));
    QTest::keyClick(cancelled.get(), Qt::Key_Escape);
    EXPECT_EQ(cancelled->result(), QDialog::Rejected);
    // The store's own upkeep (the disk's file index) may run a job meanwhile: only the
    // archiving job counts.
    const auto archiving = [&]() -> const BackgroundJob* {
        for (const BackgroundJob& job : store->jobs()) {
            if (job.title == QStringLiteral("Archiving")) {
                return &job;
            }
        }
        // Null means no archiving job, so the same helper serves the cancelled sheet and the
        // started one.
        return nullptr;
    };
    EXPECT_EQ(archiving(), nullptr);

    auto sheet = open();
    ASSERT_TRUE(loaded(*sheet));
    // The key goes to the sheet, not to the button, so this checks that Return reaches the start
    // by itself.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    // The run starts once the store's fresh look found Final Cut Pro closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->result() == QDialog::Accepted; }, 5000));
    const BackgroundJob* job = archiving();
    ASSERT_NE(job, nullptr);
    // Trip is unticked because it does not fit, so the job covers Wedding alone.
    EXPECT_EQ(job->libraryIDs, QSet<QString>{wedding.id()});
    EXPECT_TRUE(job->detached);
    // Waits for the run's summary, so the background work has ended before the fixture takes the
    // store down.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return store->jobSummaries().filter(QStringLiteral("Archiving\n")).size() == 1; },
        60000));
}

TEST_F(ArchiveAllSheetTest, TheRouterOpensItForTheArchiveEverythingSheet) {
    const SheetFactory factory = SheetRegistry::shared().factory(ActiveSheet::Kind::archiveAll);
    // Checked before the call below, since a kind without a registered factory would leave nothing
    // to call.
    ASSERT_TRUE(factory);
    std::unique_ptr<QDialog> dialog(
        factory(*store, ActiveSheet::plain(ActiveSheet::Kind::archiveAll), nullptr));
    // The cast gives null for another kind of dialog and for no dialog at all, so one check covers
    // both.
    EXPECT_NE(qobject_cast<ArchiveAllSheet*>(dialog.get()), nullptr);
}

TEST_F(ArchiveAllSheetTest, Previews) {
    test::useBuildResources();
    for (const Appearance::Mode mode : {Appearance::Mode::light, Appearance::Mode::dark}) {
        // Applied before the sheet is built, so it takes its colours from this mode from the
        // start.
        Appearance::apply(mode);
        const QString suffix =
            mode == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto sheet = open();
        ASSERT_TRUE(loaded(*sheet));
        const QImage image = test::renderOpaque(*sheet);
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        // QImage::save() creates no folders, so the path is made first; a folder that already
        // exists is fine.
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QStringLiteral("/sheet-archive-all-") + suffix +
                               QStringLiteral(".png")));
        // A pixel near the left edge at half height stands for the background. Lightness runs from
        // 0 to 255, so below 128 counts as dark, and a sheet drawn in the wrong mode fails either
        // way.
        const QColor corner = image.pixelColor(2, image.height() / 2);
        EXPECT_EQ(corner.lightness() < 128, mode == Appearance::Mode::dark);
    }
    // The appearance holds for the whole application, so it is put back for the tests that follow.
    Appearance::apply(Appearance::Mode::system);
}

}  // namespace
}  // namespace moravela
