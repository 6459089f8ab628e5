/*
 * Checks when the store computes a library's rush places anew and when it keeps the summary it
 * has. A hook replaces the computation: it signals that it has begun, then blocks until it gets a
 * permit, so a test can act at a known moment while one is running. Results return through the
 * event loop, so the tests wait with qWaitFor instead of blocking. A computation uses up one
 * permit, and tests that do not care about overlap hand out many in advance.
 */
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <memory>

#include "store/CatalogStore.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

LibraryRecord library(const QString& relativePath) {
    LibraryRecord r;
    r.volumeID = QStringLiteral("name:Disk");
    r.relativePath = relativePath;
    r.name = relativePath;
    r.lastKnownPath = QStringLiteral("/old/") + relativePath;
    r.lastScanned = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    return r;
}

// Counts the computations and holds each one until the test lets it go.
struct Computations {
    // The counters and semaphores are shared pointers because the hook is copied into the store
    // and runs on its workers, while the test reads the same objects.
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<QSemaphore> entered = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<bool>> withPhotos = std::make_shared<std::atomic<bool>>(false);

    std::function<RushPlaces(const QString&, const QString&, qint64)> hook() const {
        return [started = started, entered = entered, release = release, withPhotos = withPhotos](
                   const QString&, const QString&, qint64 signature) {
            ++*started;
            entered->release();
            release->acquire();
            RushPlaces places;
            // The signature is handed back unchanged, which lets the store recognise the summary
            // as current at the next request.
            places.signature = signature;
            if (*withPhotos) {
                places.inPhotos = 2;
            }
            return places;
        };
    }
    // Tries again and again while the event loop runs. A blocking acquire would stop the loop, and
    // a follow-up computation may need it to begin.
    bool waitEntered() const {
        return QTest::qWaitFor([&] { return entered->tryAcquire(); }, 30000);
    }
};

class RushPlacesRefreshTest : public ::testing::Test {
  protected:
    // The hook has to be set before the store is made, since the store receives the hooks in its
    // constructor.
    RushPlacesRefreshTest() {
        hooks_.computeRushPlaces = computations_.hook();
        store_ = std::make_unique<CatalogStore>([] { return QList<MountedVolume>{}; }, hooks_);
        store_->setLibraries({record_});
    }
    // Runs before the members are destroyed, so a worker still held after a failed check is let go
    // before the store goes away.
    ~RushPlacesRefreshTest() override { computations_.release->release(1000); }
    bool waitIdle() {
        return QTest::qWaitFor([&] { return store_->computingPlaces().isEmpty(); }, 30000);
    }

    test::TempHome home_;
    test::FakePhotosLibrary photos_;
    // Declared before the store, so the fake photo library is installed when the store is made and
    // stays until it is gone.
    test::Installed<PhotosLibrary> installed_{&photos_};
    Computations computations_;
    CatalogStore::Hooks hooks_;
    LibraryRecord record_ = library(QStringLiteral("Film.fcpbundle"));
    std::unique_ptr<CatalogStore> store_;
};

TEST_F(RushPlacesRefreshTest, AsksDuringAComputationCollapseIntoOneMore) {
    store_->refreshRushPlaces(record_, false);
    ASSERT_TRUE(computations_.waitEntered());
    EXPECT_TRUE(store_->computingPlaces().contains(record_.id()));
    // Of the three requests the middle one is forced. They all arrive during the first computation
    // and together lead to one more, so the count ends at 1 + 1 = 2.
    for (int i = 0; i < 3; ++i) {
        store_->refreshRushPlaces(record_, i == 1);
    }
    computations_.release->release();
    ASSERT_TRUE(computations_.waitEntered()) << "one forced computation follows";
    computations_.release->release();
    ASSERT_TRUE(waitIdle());
    // Leaves time for an unwanted third computation to show itself before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(*computations_.started, 2);
    EXPECT_TRUE(store_->rushPlaces().contains(record_.id()));
}

TEST_F(RushPlacesRefreshTest, AnUnchangedSummaryIsKeptUntilPhotosAccessIsGranted) {
    // Permits given in advance let the computations pass without stopping.
    computations_.release->release(100);
    photos_.setStatus(2);
    store_->refreshRushPlaces(record_, false);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store_->rushPlaces().contains(record_.id()); }));
    store_->refreshRushPlaces(record_, false);
    EXPECT_TRUE(store_->computingPlaces().isEmpty()) << "same signature, no access: kept";
    EXPECT_EQ(*computations_.started, 1);

    // The store learns of the new answer by reading it in the background, never on the way
    // (the summary still waiting for an answer may be filled in by that read already).
    *computations_.withPhotos = true;
    photos_.setStatus(3);
    store_->refreshPhotosAccess();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store_->photosAccess() == 3; }));
    ASSERT_TRUE(waitIdle());
    // Whether the store has already filled in the count by itself or does so now, the total is 2.
    store_->refreshRushPlaces(record_, false);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(*computations_.started, 2) << "access granted: the Photos count is filled in";
    EXPECT_EQ(store_->rushPlaces().value(record_.id()).inPhotos, 2);
    // The summary now has its Photos count, so an ordinary request keeps it; the forced one below
    // computes again regardless.
    store_->refreshRushPlaces(record_, false);
    EXPECT_EQ(*computations_.started, 2);

    store_->refreshRushPlaces(record_, true);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(*computations_.started, 3);
}

TEST_F(RushPlacesRefreshTest, ALibraryRescannedMeanwhileIsComputedAgain) {
    store_->refreshRushPlaces(record_, false);
    ASSERT_TRUE(computations_.waitEntered());
    LibraryRecord rescanned = record_;
    // The later scan date makes the running computation's result out of date. The second
    // computation follows without another request from the test.
    rescanned.lastScanned = rescanned.lastScanned.addDays(1);
    store_->setLibraries({rescanned});
    computations_.release->release();
    ASSERT_TRUE(computations_.waitEntered());
    computations_.release->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(*computations_.started, 2);
}

}  // namespace
}  // namespace moravela
