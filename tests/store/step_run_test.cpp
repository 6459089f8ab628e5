/*
 * Runs StepRun over short integer lists and checks the sequence it keeps: work is asked for on the
 * calling thread, runs on another one, and its result is applied before the next item starts. The
 * fixture's squares() builds callbacks that record these stages in a shared trace; tests wrap or
 * replace single callbacks to add a stop, a blocking step or a manual continuation. After starting
 * a run, tests that need to wait process events until the end is recorded, then a little longer so
 * that late events would show too.
 */
#include <gtest/gtest.h>

#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include "store/CatalogStore.h"
#include "store/StepRun.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

// What a run over numbers did: the work asked for on the main thread, the work that ran in
// the background, the results applied and every end.
struct Trace {
    QList<int> asked;
    QList<int> ran;  // written by the workers
    // Held by the work functions around both ran and workOffMainThread, since they execute on
    // another thread.
    QMutex ranLock;
    QList<std::pair<int, int>> applied;
    QList<bool> finished;
    // Starts true and is only ever cleared, so a single work function on the main thread fails the
    // check for the whole run.
    bool workOffMainThread = true;

    QList<int> ranSoFar() {
        QMutexLocker locker(&ranLock);
        return ran;
    }
};

class StepRunTest : public ::testing::Test {
  protected:
    // Work that squares the item unless skip says to leave it out.
    StepRun::Steps<int, int> squares(const std::function<bool(int)>& skip = {}) {
        StepRun::Steps<int, int> steps;
        // An empty function means the item has no work. The item is recorded in asked first, so a
        // skipped one appears there but not in ran or applied.
        steps.work = [this, skip](const int& item) -> std::function<int()> {
            trace.asked << item;
            if (skip && skip(item)) {
                return {};
            }
            // Taken while work is being asked for, so that the function returned below can compare
            // its own thread with this one.
            QThread* main = QThread::currentThread();
            return [this, item, main] {
                QMutexLocker locker(&trace.ranLock);
                if (QThread::currentThread() == main) {
                    trace.workOffMainThread = false;
                }
                trace.ran << item;
                return item * item;
            };
        };
        steps.apply = [this](const int& item, int value) {
            trace.applied.push_back({item, value});
        };
        steps.finished = [this](bool completed) { trace.finished << completed; };
        return steps;
    }

    bool waitFinished() {
        // qWaitFor processes events while it waits, which a plain blocking wait would not; after
        // 30 seconds it gives up and returns false.
        return QTest::qWaitFor([&] { return !trace.finished.isEmpty(); }, 30000);
    }

    test::TempHome home;
    CatalogStore store{[] { return QList<MountedVolume>(); }};
    Trace trace;
};

TEST_F(StepRunTest, ItemsRunOneAtATimeInOrderAndTheEndIsToldOnce) {
    StepRun::start(store, CatalogStore::Priority::utility, QList<int>{1, 2, 3, 4}, squares());
    // Only the first item is asked for before the call returns.
    EXPECT_EQ(trace.asked, QList<int>{1});
    ASSERT_TRUE(waitFinished());
    QTest::qWait(50);  // nothing may come after the end

    EXPECT_EQ(trace.asked, (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(trace.ranSoFar(), (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(trace.workOffMainThread);
    EXPECT_EQ(trace.applied, (QList<std::pair<int, int>>{{1, 1}, {2, 4}, {3, 9}, {4, 16}}));
    EXPECT_EQ(trace.finished, QList<bool>{true});
}

TEST_F(StepRunTest, SkippedItemsGetNoWorkAndNoApply) {
    struct Case {
        const char* name;
        QList<int> items;
        QList<int> skipped;
        QList<int> ran;
        bool endsAtOnce;
    };
    const Case cases[] = {
        {"none skipped", {1, 2, 3}, {}, {1, 2, 3}, false},
        {"first and last skipped", {1, 2, 3}, {1, 3}, {2}, false},
        {"every item skipped", {1, 2, 3}, {1, 2, 3}, {}, true},
        {"no items", {}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace belongs to the fixture and outlives a case, so the records of the previous run
        // are dropped by hand.
        trace.asked.clear();
        trace.ran.clear();
        trace.applied.clear();
        trace.finished.clear();
        const QList<int> skipped = c.skipped;
        StepRun::start(store, CatalogStore::Priority::userInitiated, c.items,
                       squares([skipped](int item) { return skipped.contains(item); }));
        // With nothing to run, the end comes before the call returns.
        EXPECT_EQ(trace.finished.isEmpty(), !c.endsAtOnce);
        ASSERT_TRUE(waitFinished());
        QTest::qWait(20);

        // Skipped items count as asked for. For "first and last skipped", asked is {1, 2, 3} while
        // ran and the applied items are just {2}.
        EXPECT_EQ(trace.asked, c.items);
        EXPECT_EQ(trace.ranSoFar(), c.ran);
        QList<int> applied;
        for (const auto& [item, value] : std::as_const(trace.applied)) {
            applied << item;
        }
        EXPECT_EQ(applied, c.ran);
        EXPECT_EQ(trace.finished, QList<bool>{true});
    }
}

TEST_F(StepRunTest, AStopBeforeAnItemEndsTheRunUncompleted) {
    auto token = std::make_shared<CancelToken>();
    StepRun::Steps<int, int> steps = squares();
    // Copied before steps.apply is replaced, so the wrapper can still record the result before it
    // acts on it.
    const auto apply = steps.apply;
    // A stop set as the first result is applied: the second item never starts.
    steps.apply = [apply, token](const int& item, int value) {
        apply(item, value);
        if (item == 1) {
            token->cancel();
        }
    };
    StepRun::start(store, CatalogStore::Priority::utility, QList<int>{1, 2, 3}, steps, token);
    ASSERT_TRUE(waitFinished());
    QTest::qWait(50);

    EXPECT_EQ(trace.ranSoFar(), QList<int>{1});
    // The result being applied when the stop came is kept; the stop only prevents items 2 and 3
    // and turns the end into false.
    EXPECT_EQ(trace.applied, (QList<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(trace.finished, QList<bool>{false});

    // A run started with its flag already set does nothing at all.
    trace.finished.clear();
    // The token is still cancelled from the first run. The end is reported before start returns,
    // so no wait is needed, and ran keeps only the 1 from before.
    StepRun::start(store, CatalogStore::Priority::utility, QList<int>{7}, squares(), token);
    EXPECT_EQ(trace.finished, QList<bool>{false});
    EXPECT_EQ(trace.ranSoFar(), QList<int>{1});
}

TEST_F(StepRunTest, AfterShutdownTheRunEndsUncompletedWithoutFurtherWork) {
    // started tells the test that a worker is inside the first item; release holds the worker
    // there until the test lets it go.
    QSemaphore started;
    QSemaphore release;
    StepRun::Steps<int, int> steps = squares();
    const auto work = steps.work;
    steps.work = [&, work](const int& item) -> std::function<int()> {
        std::function<int()> inner = work(item);
        return [&, inner] {
            started.release();
            release.acquire();
            return inner();
        };
    };
    StepRun::start(store, CatalogStore::Priority::userInitiated, QList<int>{1, 2, 3}, steps);
    ASSERT_TRUE(started.tryAcquire(1, 30000));
    // Three permits, one per item: a second or third work function started by mistake would run
    // through and show in ran instead of blocking its worker.
    release.release(3);
    ASSERT_TRUE(store.shutdown(CatalogStore::kQuitWait));

    // The first result arrives after the store stopped taking work.
    ASSERT_TRUE(waitFinished());
    QTest::qWait(50);
    EXPECT_EQ(trace.ranSoFar(), QList<int>{1});
    // The item that was already running still has its result applied. The run then ends with false
    // because items 2 and 3 were left.
    EXPECT_EQ(trace.applied, (QList<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(trace.finished, QList<bool>{false});
}

TEST_F(StepRunTest, ApplyThenGoesOnOnlyWhenToldAndOnlyOnce) {
    StepRun::Steps<int, int> steps = squares();
    const auto apply = steps.apply;
    // applyThen takes the place of apply here: the run goes on when next is called, not when the
    // callback returns.
    steps.apply = nullptr;
    QList<std::function<void()>> waiting;
    steps.applyThen = [&](const int& item, int value, std::function<void()> next) {
        apply(item, value);
        waiting << next;
    };
    StepRun::start(store, CatalogStore::Priority::utility, QList<int>{1, 2}, steps);
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 1; }, 30000));
    QTest::qWait(50);
    EXPECT_EQ(trace.ranSoFar(), QList<int>{1}) << "the second item waits for next";

    // A second call of the same next does not start a further item.
    waiting[0]();
    waiting[0]();
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 2; }, 30000));
    QTest::qWait(50);
    EXPECT_EQ(trace.ranSoFar(), (QList<int>{1, 2}));
    EXPECT_TRUE(trace.finished.isEmpty());

    // Nothing is left after item 2, so the first call reports the end before it returns; the
    // second must not report another.
    waiting[1]();
    waiting[1]();
    EXPECT_EQ(trace.finished, QList<bool>{true});
    EXPECT_EQ(trace.applied, (QList<std::pair<int, int>>{{1, 1}, {2, 4}}));
}

}  // namespace
}  // namespace moravela
