#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

#include "model/Settings.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

LibraryRecord library(const QString& name) {
    LibraryRecord r;
    r.volumeID = QStringLiteral("name:Disk");
    r.relativePath = name + QStringLiteral(".fcpbundle");
    r.name = name;
    r.lastKnownPath = QStringLiteral("/old/") + r.relativePath;
    r.lastScanned = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    return r;
}

class LibraryUpdatesTest : public ::testing::Test {
  protected:
    LibraryUpdatesTest() {
        store = std::make_unique<CatalogStore>([] { return QList<MountedVolume>{}; });
        store->setLibraries({a, b, c});
    }
    test::TempHome home;
    LibraryRecord a = library(QStringLiteral("Alpha"));
    LibraryRecord b = library(QStringLiteral("Beta"));
    LibraryRecord c = library(QStringLiteral("Gamma"));
    std::unique_ptr<CatalogStore> store;
};

TEST_F(LibraryUpdatesTest, RecordsReplacedInPlaceAreToldByIDAndANewSetIsNot) {
    QSignalSpy changes(store.get(), &CatalogStore::librariesChanged);
    LibraryRecord bigger = b;
    bigger.totalSize = 5'000'000'000;
    LibraryRecord gone = library(QStringLiteral("Never catalogued"));

    // By id, in place, one announcement; an unknown id is skipped.
    EXPECT_EQ(store->replaceLibraries({{b.id(), bigger}, {gone.id(), gone}}), 1);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(store->libraries().size(), 3);
    EXPECT_EQ(store->libraries()[1], bigger);
    EXPECT_EQ(store->changedLibraryIDs(), std::optional<QSet<QString>>({b.id()}));
    EXPECT_EQ(store->libraryIndex(b.id()), 1);
    EXPECT_EQ(store->libraryIndex(gone.id()), -1);

    // The same record again changes nothing and says nothing.
    EXPECT_EQ(store->replaceLibraries({{b.id(), bigger}}), 1);
    EXPECT_EQ(changes.count(), 1);

    // A whole list with the same libraries in the same order tells the records that differ.
    LibraryRecord stamped = c;
    stamped.verifiedAt = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    store->setLibraries({a, bigger, stamped});
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(store->changedLibraryIDs(), std::optional<QSet<QString>>({c.id()}));
    store->setLibraries({a, bigger, stamped});
    EXPECT_EQ(changes.count(), 2) << "an equal list is no change";

    // Another set or another order is a new catalog: no ids, and the index follows it.
    store->setLibraries({stamped, a, bigger});
    EXPECT_EQ(changes.count(), 3);
    EXPECT_FALSE(store->changedLibraryIDs().has_value());
    EXPECT_EQ(store->libraryIndex(c.id()), 0);
    store->setLibraries({a, bigger});
    EXPECT_FALSE(store->changedLibraryIDs().has_value());
    EXPECT_EQ(store->libraryIndex(c.id()), -1);

    // A record replaced under another id (a library re-registered) makes a new set too.
    LibraryRecord moved = a;
    moved.relativePath = QStringLiteral("Moved/Alpha.fcpbundle");
    EXPECT_EQ(store->replaceLibraries({{a.id(), moved}}), 1);
    EXPECT_FALSE(store->changedLibraryIDs().has_value());
    EXPECT_EQ(store->libraryIndex(moved.id()), 0);
    EXPECT_EQ(store->libraryIndex(a.id()), -1);
}

// The fake Photos library, counting the reads of its access and those on the main thread.
struct WatchedPhotos {
    test::FakePhotosLibrary fake;
    std::shared_ptr<std::atomic<int>> readCount = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> mainCount = std::make_shared<std::atomic<int>>(0);
    WatchedPhotos() {
        fake.setOnStatus([reads = readCount, onMain = mainCount] {
            ++*reads;
            if (QThread::currentThread() == qApp->thread()) {
                ++*onMain;
            }
        });
    }
    int reads() const { return *readCount; }
    int readsOnMain() const { return *mainCount; }
};

class PhotosAccessTest : public ::testing::Test {
  protected:
    PhotosAccessTest() {
        photos.fake.setStatus(int(PhotosAuthorization::denied));
        CatalogStore::Hooks hooks;
        hooks.computeRushPlaces = [this](const QString&, const QString&, qint64 signature) {
            ++computed;
            RushPlaces places;
            places.signature = signature;
            if (grantsAccess(photos.fake.authorizationStatus())) {
                places.inPhotos = 4;
            }
            return places;
        };
        store = std::make_unique<CatalogStore>([] { return QList<MountedVolume>{}; }, hooks);
        store->setLibraries({lib});
    }
    bool settled() {
        return QTest::qWaitFor(
            [&] {
                store->pool(CatalogStore::Priority::utility).waitForDone();
                QCoreApplication::processEvents();
                store->pool(CatalogStore::Priority::utility).waitForDone();
                QCoreApplication::processEvents();
                return store->computingPlaces().isEmpty() &&
                       store->pool(CatalogStore::Priority::utility).activeThreadCount() == 0;
            },
            10000);
    }

    test::TempHome home;
    WatchedPhotos photos;
    test::Installed<PhotosLibrary> installed{&photos.fake};
    std::atomic<int> computed{0};
    LibraryRecord lib = library(QStringLiteral("Wedding"));
    std::unique_ptr<CatalogStore> store;
};

TEST_F(PhotosAccessTest, TheAccessIsReadInTheBackgroundOnceThenAgainWhenThePhotosLibraryChanges) {
    QSignalSpy told(store.get(), &CatalogStore::photosAccessChanged);
    EXPECT_FALSE(store->photosAccess().has_value()) << "nothing is read before it is asked for";
    store->askPhotosAccess();
    EXPECT_FALSE(store->photosAccess().has_value()) << "the answer comes back later";
    ASSERT_TRUE(settled());
    EXPECT_EQ(store->photosAccess(), int(PhotosAuthorization::denied));
    EXPECT_EQ(told.count(), 1);
    const quint64 generation = store->photosGeneration();

    // Known: asking again reads nothing.
    const int reads = photos.reads();
    store->askPhotosAccess();
    ASSERT_TRUE(settled());
    EXPECT_EQ(photos.reads(), reads);

    // Another Photos library chosen in the settings: read again, and a new generation.
    photos.fake.setStatus(int(PhotosAuthorization::authorized));
    Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey),
                       home.path() + QStringLiteral("/Other.photoslibrary"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(store->photosAccess(), int(PhotosAuthorization::authorized));
    EXPECT_EQ(told.count(), 2);
    EXPECT_EQ(store->photosGeneration(), generation + 1);

    // A read that finds the same answer says nothing.
    bool then = false;
    store->refreshPhotosAccess([&] { then = true; });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(then);
    EXPECT_EQ(told.count(), 2);
    EXPECT_EQ(store->photosGeneration(), generation + 1);
    EXPECT_EQ(photos.readsOnMain(), 0) << "Photos is never read on the main thread";
}

TEST_F(PhotosAccessTest, RushPlacesCountedWithoutPhotosAreCountedAgainOnceItMayBeRead) {
    store->refreshRushPlaces(lib, false);
    ASSERT_TRUE(settled());
    ASSERT_EQ(computed, 1);
    EXPECT_FALSE(store->rushPlaces().value(lib.id()).inPhotos.has_value());

    // No answer known yet: the summary waits for one, and Photos cannot be read: kept.
    store->refreshRushPlaces(lib, false);
    EXPECT_TRUE(store->computingPlaces().isEmpty());
    ASSERT_TRUE(settled());
    EXPECT_EQ(computed, 1);
    EXPECT_EQ(store->photosAccess(), int(PhotosAuthorization::denied));

    // Access granted: once the store has read it, the next ask counts with Photos; a summary
    // made under an earlier Photos library is counted again too.
    photos.fake.setStatus(int(PhotosAuthorization::authorized));
    store->refreshPhotosAccess();
    ASSERT_TRUE(settled());
    store->refreshRushPlaces(lib, false);
    ASSERT_TRUE(settled());
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(store->rushPlaces().value(lib.id()).inPhotos, 4);
    store->refreshRushPlaces(lib, false);
    ASSERT_TRUE(settled());
    EXPECT_EQ(computed, 2) << "counted with this Photos library: kept";
    EXPECT_EQ(photos.readsOnMain(), 0);
}

TEST_F(PhotosAccessTest, ASummaryWaitingForTheFirstAnswerIsFilledInWhenItGrants) {
    photos.fake.setStatus(int(PhotosAuthorization::authorized));
    store->refreshRushPlaces(lib, true);  // counted before any answer: the test's hook reads
    ASSERT_TRUE(settled());
    ASSERT_EQ(computed, 1);
    // A summary without Photos (as counted while it could not be read), then an ask without
    // force: the store asks for the access and counts again when it grants.
    RushPlaces places = store->rushPlaces().value(lib.id());
    places.inPhotos.reset();
    store->setRushPlaces({{lib.id(), places}});
    store->refreshRushPlaces(lib, false);
    EXPECT_EQ(computed, 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(store->rushPlaces().value(lib.id()).inPhotos, 4);
    EXPECT_EQ(photos.readsOnMain(), 0);
}

}  // namespace
}  // namespace moravela
