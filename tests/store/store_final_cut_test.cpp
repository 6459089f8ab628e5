#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>
#include <optional>

#include "platform/RunningApplications.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

class FinalCutAnswerTest : public ::testing::Test {
  protected:
    FinalCutAnswerTest() {
        store = std::make_unique<CatalogStore>([] { return QList<MountedVolume>{}; });
    }
    ~FinalCutAnswerTest() override { store->shutdown(CatalogStore::kQuitWait); }

    // The answer of a look the store starts now, as the caller gets it.
    std::optional<bool> askedAfresh() {
        std::optional<bool> answer;
        store->refreshFinalCutRunning(store.get(), [&answer](bool running) { answer = running; });
        if (!QTest::qWaitFor([&] { return answer.has_value(); }, 5000)) {
            return std::nullopt;
        }
        return answer;
    }

    test::TempHome home;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installed{&running};
    std::unique_ptr<CatalogStore> store;
};

// The store keeps no answer until its first look came back, and every answer, running or not,
// comes from a look made off the main thread.
TEST_F(FinalCutAnswerTest, TheAnswerArrivesFromAWorkerAndIsAnnouncedWhenItChanges) {
    QSignalSpy changes(store.get(), &CatalogStore::finalCutRunningChanged);
    EXPECT_FALSE(store->finalCutRunning().has_value());
    struct Case {
        const char* name;
        bool running;
        int announcements;  // in all, after this look
    };
    const Case cases[] = {
        {"first look, closed", false, 1},
        {"started", true, 2},
        {"still running", true, 2},
        {"quit", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        running.setFinalCutRunning(c.running);
        EXPECT_EQ(askedAfresh(), c.running);
        EXPECT_EQ(store->finalCutRunning(), c.running);
        EXPECT_EQ(changes.count(), c.announcements);
    }
    EXPECT_GT(running.queries(), 0);
    EXPECT_EQ(running.mainThreadQueries(), 0);
}

// An ask while a look runs is answered by a look started after it: the editor started between
// the two asks is seen.
TEST_F(FinalCutAnswerTest, AnAskDuringALookIsAnsweredByALaterLook) {
    std::optional<bool> first;
    std::optional<bool> second;
    store->refreshFinalCutRunning(store.get(), [&first](bool r) { first = r; });
    running.setFinalCutRunning(true);
    store->refreshFinalCutRunning(store.get(), [&second](bool r) { second = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, 5000));
    EXPECT_TRUE(*second);
    EXPECT_EQ(store->finalCutRunning(), true);
}

// The answer goes to the callers whose context object still lives, on the main thread; one
// whose context went meanwhile (also by the hand of an earlier caller's answer) gets nothing.
TEST_F(FinalCutAnswerTest, AnAnswerReachesOnlyTheCallersWhoseContextStillLives) {
    running.setFinalCutRunning(true);
    auto goneBefore = std::make_unique<QObject>();
    auto goneDuring = std::make_unique<QObject>();
    QObject live;
    bool goneBeforeAnswered = false;
    bool goneDuringAnswered = false;
    std::optional<bool> liveAnswer;
    QThread* liveThread = nullptr;
    store->refreshFinalCutRunning(goneBefore.get(),
                                  [&goneBeforeAnswered](bool) { goneBeforeAnswered = true; });
    store->refreshFinalCutRunning(&live, [&](bool running) {
        liveAnswer = running;
        liveThread = QThread::currentThread();
        goneDuring.reset();  // as an answer that closes another sheet
    });
    store->refreshFinalCutRunning(goneDuring.get(),
                                  [&goneDuringAnswered](bool) { goneDuringAnswered = true; });
    goneBefore.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveAnswer.has_value(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(liveAnswer, true);
    EXPECT_EQ(liveThread, QCoreApplication::instance()->thread());
    EXPECT_FALSE(goneBeforeAnswered);
    EXPECT_FALSE(goneDuringAnswered);
    EXPECT_EQ(running.mainThreadQueries(), 0);
}

// While a watcher lives, the store follows the editor by itself; once the last watcher is
// gone it stops looking.
TEST_F(FinalCutAnswerTest, AWatcherFollowsTheEditorUntilItGoes) {
    running.setFinalCutRunning(true);
    auto watcher = std::make_unique<QObject>();
    QObject second;
    store->watchFinalCutRunning(watcher.get());
    store->watchFinalCutRunning(&second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->finalCutRunning() == true; }, 5000));
    running.setFinalCutRunning(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->finalCutRunning() == false; }, 5000));

    // One watcher destroyed, the other unwatching: no look any more.
    watcher.reset();
    store->unwatchFinalCutRunning(&second);
    // A look the timer started just before may still be on its way.
    QTest::qWait(int(CatalogStore::kFinalCutLookInterval.count()));
    const int queries = running.queries();
    running.setFinalCutRunning(true);
    QTest::qWait(int(CatalogStore::kFinalCutLookInterval.count()) * 2 + 200);
    EXPECT_EQ(running.queries(), queries);
    EXPECT_EQ(store->finalCutRunning(), false);
    EXPECT_EQ(running.mainThreadQueries(), 0);
}

// A store shutting down starts no look, and nobody waits for one.
TEST_F(FinalCutAnswerTest, NoLookOnceTheStoreShutsDown) {
    ASSERT_TRUE(store->shutdown(CatalogStore::kQuitWait));
    bool answered = false;
    store->refreshFinalCutRunning(store.get(), [&answered](bool) { answered = true; });
    QObject watcher;
    store->watchFinalCutRunning(&watcher);
    QTest::qWait(100);
    EXPECT_FALSE(answered);
    EXPECT_EQ(running.queries(), 0);
}

// What is at the paths a sheet lists, on real files: a dangling link counts as present, a link
// to a folder is a folder.
TEST(ItemLooks, TellWhatIsAtEachPath) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(test::writeFile(root + QStringLiteral("/clip.mov"), "clip"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Cards")));
    ASSERT_EQ(::symlink("nowhere.mov", QFile::encodeName(root + "/dangling.mov").constData()), 0);
    ASSERT_EQ(::symlink("Cards", QFile::encodeName(root + "/linked").constData()), 0);
    struct Case {
        const char* name;
        bool present;
        bool folder;
    };
    const Case cases[] = {
        {"clip.mov", true, false}, {"Cards", true, true},      {"dangling.mov", true, false},
        {"linked", true, true},    {"gone.mov", false, false},
    };
    QStringList paths;
    for (const Case& c : cases) {
        paths << root + QLatin1Char('/') + QLatin1String(c.name);
    }
    const QHash<QString, CatalogStore::ItemLook> looks = CatalogStore::lookAtItems(paths);
    ASSERT_EQ(looks.size(), paths.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CatalogStore::ItemLook look = looks.value(root + QLatin1Char('/') + c.name);
        EXPECT_EQ(look.present, c.present);
        EXPECT_EQ(look.folder, c.folder);
    }
}

TEST(ItemLooks, TheBackgroundLookAnswersOnTheMainThread) {
    test::TempHome home;
    CatalogStore store([] { return QList<MountedVolume>{}; });
    QTemporaryDir dir;
    ASSERT_TRUE(test::writeFile(dir.path() + QStringLiteral("/a.mov"), "a"));
    std::optional<QHash<QString, CatalogStore::ItemLook>> answer;
    QThread* thread = nullptr;
    ASSERT_TRUE(store.lookAtItemsInBackground(
        {dir.path() + QStringLiteral("/a.mov"), dir.path() + QStringLiteral("/b.mov")},
        [&](QHash<QString, CatalogStore::ItemLook> looks) {
            answer = std::move(looks);
            thread = QThread::currentThread();
        }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_TRUE(answer->value(dir.path() + QStringLiteral("/a.mov")).present);
    EXPECT_FALSE(answer->value(dir.path() + QStringLiteral("/b.mov")).present);
    store.shutdown(CatalogStore::kQuitWait);
}

}  // namespace
}  // namespace moravela
