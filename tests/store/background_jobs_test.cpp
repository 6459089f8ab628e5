/*
 * Checks how the store keeps track of running jobs, runs work on its pools and stops when the
 * application quits, along with progress estimates and sheet identifiers. A job is registered, may
 * be detached from view, and is ended; a detached one leaves a summary, and the libraries named by
 * running jobs count as busy. Work goes to the pool of its priority, and the result of
 * runInBackground comes back on the store's thread, so a test has to let the event loop run.
 * Shutdown cancels the tokens and waits for workers up to a limit. The tests use semaphores to be
 * sure that a worker is running before they quit.
 */
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cmath>

#include "platform/ThreadPriority.h"
#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

// Serves as the store's source of mounted volumes, so the disks of the machine running the test
// play no part.
QList<MountedVolume> noDisks() {
    return {};
}

class BackgroundJobsTest : public ::testing::Test {
  protected:
    // Declared before the store, so the temporary home is in place when the store is constructed
    // and is removed after the store is gone.
    test::TempHome home;
    CatalogStore store{noDisks};
};

TEST_F(BackgroundJobsTest, RegisteringBuildsAFreshRunningJob) {
    auto progress = std::make_shared<RushProgress>();
    QSignalSpy changed(&store, &CatalogStore::jobsChanged);
    // Taken before the registration, so the job's start time can be compared without knowing the
    // exact moment.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const BackgroundJob a = store.registerJob(QStringLiteral("Copy"), {QStringLiteral("d|a")},
                                              BackgroundJob::Unit::bytes, progress);
    const BackgroundJob b =
        store.registerJob(QStringLiteral("Verify"), {}, BackgroundJob::Unit::items);

    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(store.jobs().size(), 2);
    EXPECT_EQ(store.jobs()[0].id, a.id);
    EXPECT_EQ(store.jobs()[1].id, b.id);
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    // The starter's progress is the one the jobs bar reads; otherwise a fresh one is made.
    EXPECT_EQ(store.jobs()[0].progress, progress);
    ASSERT_TRUE(b.progress && b.token);
    // Separate tokens let one job be cancelled while the other goes on.
    EXPECT_NE(a.token, b.token);
    EXPECT_FALSE(b.token->isCancelled());
    EXPECT_FALSE(a.detached);
    EXPECT_GE(a.started, before);
    EXPECT_EQ(a.unit, BackgroundJob::Unit::bytes);
}

TEST_F(BackgroundJobsTest, EndingAnUnknownIdChangesNothing) {
    const BackgroundJob job = store.registerJob(QStringLiteral("Copy"), {QStringLiteral("d|a")},
                                                BackgroundJob::Unit::items);
    // Detaching comes before the spies are made, so its own signal is not counted. A detached job
    // would also leave a summary if the unknown id were taken for it.
    store.detachJob(job.id);
    QSignalSpy jobs(&store, &CatalogStore::jobsChanged);
    QSignalSpy summaries(&store, &CatalogStore::jobSummariesChanged);
    store.endJob(QUuid::createUuid(), QStringLiteral("done"));
    store.detachJob(QUuid::createUuid());
    EXPECT_EQ(store.jobs().size(), 1);
    EXPECT_TRUE(store.jobSummaries().isEmpty());
    EXPECT_EQ(jobs.count(), 0);
    EXPECT_EQ(summaries.count(), 0);
}

// The job is never detached, so its closing text is dropped instead of being queued.
TEST_F(BackgroundJobsTest, AJobThatStayedInViewEndsWithoutNotice) {
    const BackgroundJob job =
        store.registerJob(QStringLiteral("Relink"), {}, BackgroundJob::Unit::items);
    QSignalSpy summaries(&store, &CatalogStore::jobSummariesChanged);
    store.endJob(job.id, QStringLiteral("3 files relinked"));
    EXPECT_TRUE(store.jobs().isEmpty());
    EXPECT_TRUE(store.jobSummaries().isEmpty());
    EXPECT_EQ(summaries.count(), 0);
}

TEST_F(BackgroundJobsTest, DetachedJobsQueueTheirSummariesInTheOrderTheyEnd) {
    const BackgroundJob first =
        store.registerJob(QStringLiteral("Archive Everything"), {}, BackgroundJob::Unit::bytes);
    const BackgroundJob second =
        store.registerJob(QStringLiteral("Delete Backups"), {}, BackgroundJob::Unit::items);
    const BackgroundJob third =
        store.registerJob(QStringLiteral("Verify"), {}, BackgroundJob::Unit::items);
    store.detachJob(first.id);
    store.detachJob(second.id);
    store.detachJob(second.id);  // a second detach changes nothing more
    store.detachJob(third.id);

    // The second job ends before the first, so the queue follows the order of ending and not of
    // registering. An entry is the title, a line break and the closing text; the empty text of the
    // third job therefore gives "Verify\n".
    store.endJob(second.id, QStringLiteral("4 backups deleted\n1 error"));
    store.endJob(first.id, QStringLiteral("12 libraries archived"));
    store.endJob(third.id, QString());
    // The third job has already left the list, so ending or detaching it again finds nothing.
    // Otherwise a fourth summary would appear below.
    store.endJob(third.id, QStringLiteral("ended twice"));
    store.detachJob(third.id);

    EXPECT_TRUE(store.jobs().isEmpty());
    EXPECT_EQ(store.jobSummaries(),
              (QStringList{QStringLiteral("Delete Backups\n4 backups deleted\n1 error"),
                           QStringLiteral("Archive Everything\n12 libraries archived"),
                           QStringLiteral("Verify\n")}));

    // Takes the summary at the front, which moves "Archive Everything" up to first place.
    store.dismissJobSummary();
    EXPECT_EQ(store.jobSummaries().first(),
              QStringLiteral("Archive Everything\n12 libraries archived"));
}

TEST_F(BackgroundJobsTest, ALibraryStaysBusyUntilEveryJobOnItHasEnded) {
    const QString shared = QStringLiteral("disk|Shared.fcpbundle");
    const QString other = QStringLiteral("disk|Other.fcpbundle");
    const BackgroundJob a =
        store.registerJob(QStringLiteral("Rushes"), {shared}, BackgroundJob::Unit::bytes);
    const BackgroundJob b =
        store.registerJob(QStringLiteral("Move"), {shared, other}, BackgroundJob::Unit::bytes);
    const BackgroundJob none =
        store.registerJob(QStringLiteral("Index"), {}, BackgroundJob::Unit::items);

    // The shared library is named by two jobs but appears once in the set. Ending the second job
    // frees just the other library, because the first job still holds the shared one.
    EXPECT_EQ(store.busyLibraries(), (QSet<QString>{shared, other}));
    store.endJob(b.id, QString());
    EXPECT_EQ(store.busyLibraries(), QSet<QString>{shared});
    store.endJob(a.id, QString());
    // The job without libraries is still running and makes nothing busy.
    EXPECT_EQ(store.jobs().size(), 1);
    EXPECT_TRUE(store.busyLibraries().isEmpty());
    store.endJob(none.id, QString());
}

TEST(Pace, EstimatesOnlyAfterTheFirstSecondAndTheFirstUnit) {
    // The start and the current time are both passed in, so the results do not depend on the
    // clock.
    const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    struct Row {
        const char* name;
        qint64 elapsedMs;
        qint64 done;
        qint64 total;
        double speed;
        // Empty means that no estimate is possible, which differs from an estimate of zero
        // seconds.
        std::optional<double> remaining;
    };
    // Speed is units done divided by seconds, and the time left is the remaining units divided by
    // that speed. For 100 of 300 after 4 seconds this is 25 per second, and 200 / 25 = 8 seconds.
    // Exactly 1000 ms still gives no estimate. With 150 done of 100 the time left stays at 0
    // instead of going negative, and 5000000000 bytes checks counts beyond 32 bits.
    const Row rows[] = {
        {"first half second", 500, 10, 100, 0, std::nullopt},
        {"exactly one second", 1000, 10, 100, 0, std::nullopt},
        {"nothing done yet", 60000, 0, Q_INT64_C(9000000000000), 0, std::nullopt},
        {"a quarter done", 4000, 100, 300, 25, 8.0},
        {"all done", 2000, 100, 100, 50, 0.0},
        {"beyond an estimated total", 3000, 150, 100, 50, 0.0},
        {"large byte counts", 10000, Q_INT64_C(5000000000), Q_INT64_C(15000000000), 5e8, 20.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RushProgress progress;
        progress.setTotal(row.total);
        progress.setDone(row.done);
        const RushProgress::Pace pace = progress.pace(start, start.addMSecs(row.elapsedMs));
        EXPECT_DOUBLE_EQ(pace.speed, row.speed);
        // Both sides must agree on having a value before the check below reads it, since reading
        // an empty optional is undefined.
        ASSERT_EQ(pace.remaining.has_value(), row.remaining.has_value());
        if (row.remaining) {
            EXPECT_NEAR(*pace.remaining, *row.remaining, 1e-9);
        }
    }
}

// ---- Workers and quitting -----------------------------------------------------------------

TEST_F(BackgroundJobsTest, ResultsAreAppliedOnTheMainThread) {
    // Starts as true, so the false expected below can only have been written by the worker. It is
    // atomic because two threads use it.
    std::atomic<bool> workerOnMain{true};
    QThread* appliedOn = nullptr;
    int applied = 0;
    ASSERT_TRUE(store.runInBackground(
        CatalogStore::Priority::utility,
        [&] {
            workerOnMain = QThread::currentThread() == store.thread();
            return 41;
        },
        [&](int value) {
            appliedOn = QThread::currentThread();
            applied = value + 1;
        }));
    // Waiting this way keeps the event loop running, which is what lets the result function run on
    // this thread. A blocking wait would hold it back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied != 0; }, 60000));
    EXPECT_FALSE(workerOnMain);
    EXPECT_EQ(appliedOn, store.thread());
    EXPECT_EQ(applied, 42);
}

TEST_F(BackgroundJobsTest, UtilityWorkYieldsTheProcessorsAndUserWorkDoesNot) {
    // The process may itself have been started with a changed nice value, so the expectations are
    // built from this one instead of from zero.
    const int own = ThreadPriority::currentNice();
    // -100 lies outside the range of nice values, so a worker that never ran cannot pass for one
    // that did.
    std::atomic<int> utility{-100};
    std::atomic<int> user{-100};
    ASSERT_TRUE(store.run(CatalogStore::Priority::utility,
                          [&] { utility = ThreadPriority::currentNice(); }));
    ASSERT_TRUE(store.run(CatalogStore::Priority::userInitiated,
                          [&] { user = ThreadPriority::currentNice(); }));
    ASSERT_TRUE(store.pool(CatalogStore::Priority::utility).waitForDone(60000));
    ASSERT_TRUE(store.pool(CatalogStore::Priority::userInitiated).waitForDone(60000));
    // A process that is already nicer than the background value keeps its own, hence the larger of
    // the two.
    EXPECT_EQ(utility, std::max(own, ThreadPriority::kBackgroundNice));
    EXPECT_EQ(user, own);
    EXPECT_EQ(ThreadPriority::currentNice(), own);  // the main thread keeps its share
}

TEST_F(BackgroundJobsTest, QuittingCancelsEveryJobAndWaitsForItsWorker) {
    const BackgroundJob job = store.registerJob(QStringLiteral("Copy"), {QStringLiteral("d|a")},
                                                BackgroundJob::Unit::bytes);
    const BackgroundJob idle =
        store.registerJob(QStringLiteral("Verify"), {}, BackgroundJob::Unit::items);
    // With a single thread the second piece of work has to wait in the queue while the first one
    // runs.
    store.pool(CatalogStore::Priority::userInitiated).setMaxThreadCount(1);
    QSemaphore started;
    std::atomic<bool> finished{false};
    std::atomic<bool> queuedRan{false};
    const CancelTokenPtr token = job.token;
    // The token is captured by value and the worker loops until it is cancelled. Nothing in the
    // test cancels it directly, so the worker can finish only if the shutdown does so.
    ASSERT_TRUE(store.run(CatalogStore::Priority::userInitiated, [&, token] {
        started.release();
        while (!token->isCancelled()) {
            QThread::msleep(1);
        }
        finished = true;
    }));
    // Queued behind the running worker: it never starts once the application quits.
    ASSERT_TRUE(store.run(CatalogStore::Priority::userInitiated, [&] { queuedRan = true; }));
    // Waits until the worker is really running. Without this the shutdown could find it still
    // queued, and finished would stay false.
    started.acquire();

    EXPECT_TRUE(store.shutdown(CatalogStore::kQuitWait));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(job.token->isCancelled());
    // This job has no worker at all, yet its token is cancelled with the rest.
    EXPECT_TRUE(idle.token->isCancelled());
    EXPECT_TRUE(store.isShuttingDown());
    // Work offered after the shutdown is refused, and the caller learns of it through the return
    // value.
    EXPECT_FALSE(store.run(CatalogStore::Priority::utility, [] {}));
}

TEST_F(BackgroundJobsTest, QuittingGivesUpOnAWorkerThatIgnoresItsFlag) {
    QSemaphore started;
    QSemaphore release;
    ASSERT_TRUE(store.run(CatalogStore::Priority::utility, [&] {
        started.release();
        release.acquire();
    }));
    started.acquire();
    // The worker can only end once released below, so returning at all shows the bound.
    EXPECT_FALSE(store.shutdown(std::chrono::milliseconds(50)));
    // The store's own token is cancelled even though the wait ran out.
    EXPECT_TRUE(store.token()->isCancelled());
    // The worker refers to semaphores on this stack, so it has to be let go and waited for before
    // they are destroyed.
    release.release();
    EXPECT_TRUE(store.pool(CatalogStore::Priority::utility).waitForDone());
}

TEST_F(BackgroundJobsTest, QuittingStopsTheScanQueue) {
    // The volume is put into the queue directly, without asking for a scan, so the shutdown finds
    // it still waiting.
    store.pending().push_back(MountedVolume{});
    const CancelTokenPtr scanToken = store.token();
    EXPECT_TRUE(store.shutdown(CatalogStore::kQuitWait));
    EXPECT_TRUE(scanToken->isCancelled());
    EXPECT_TRUE(store.pending().isEmpty());
}

TEST(ActiveSheetIds, RequestsGetFreshIdsAndPlainSheetsFixedOnes) {
    const ActiveSheet a = ActiveSheet::request(ActiveSheet::Kind::clean);
    const ActiveSheet b = ActiveSheet::request(ActiveSheet::Kind::clean);
    EXPECT_TRUE(a.id().startsWith(QStringLiteral("clean-")));
    EXPECT_NE(a.id(), b.id());
    // Skips the six characters of "clean-"; what remains is the request's own id in upper case
    // without braces.
    EXPECT_EQ(a.id().mid(6), a.as<CleanRequest>()->id.toString(QUuid::WithoutBraces).toUpper());
    // A find sheet builds its id from its two arguments, so asking for the same file again gives
    // the same id.
    EXPECT_EQ(ActiveSheet::find(QStringLiteral("v|L.fcpbundle"), QStringLiteral("/l/a.mov")).id(),
              QStringLiteral("find-v|L.fcpbundle|/l/a.mov"));
    EXPECT_EQ(ActiveSheet::plain(ActiveSheet::Kind::trash).id(), QStringLiteral("trash"));
    EXPECT_EQ(ActiveSheet::plain(ActiveSheet::Kind::orphans).id(), QStringLiteral("orphans"));
    EXPECT_EQ(ActiveSheet::plain(ActiveSheet::Kind::archiveAll).id(),
              QStringLiteral("archive-all"));
    EXPECT_TRUE(ActiveSheet::request(ActiveSheet::Kind::deleteInFinalCut)
                    .id()
                    .startsWith(QStringLiteral("delete-in-fcp-")));
}

}  // namespace
}  // namespace moravela
