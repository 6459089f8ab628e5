// The catalog read in the background, as the application starts: nothing may write the
// catalog file before it is applied (a save of the still empty catalog would wipe it), and
// nothing asked for meanwhile may be lost.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "model/CatalogFile.h"
#include "store/CatalogStore.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::mountedVolume;
using test::readFile;
using test::writeFile;

const QString kDiskA = QStringLiteral("6F0C2A4E-1B7D-4C33-9A4E-2F1D8B7C5E01");
// A library's id is its volume's id, a bar and the path relative to that volume.
const QString kWedding = kDiskA + QStringLiteral("|Projects/Wedding.fcpbundle");

// The folder is taken from this source file's own path, so the working directory does not matter
// but the source tree must be present when the test runs.
QByteArray fixture() {
    return readFile(QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                    QStringLiteral("/fixtures/catalog.json"));
}

// The provider shares the list and copies it at each call. A disk added to the list after the
// store was made is therefore seen the next time the store asks.
struct FakeDisks {
    std::shared_ptr<QList<MountedVolume>> list = std::make_shared<QList<MountedVolume>>();
    CatalogStore::MountedVolumesProvider provider() const {
        auto l = list;
        return [l] { return *l; };
    }
};

// Holds the catalog's read on its worker until the test lets it go.
struct HeldRead {
    // Counts permits: one release lets one read through, even if it is given before the read
    // begins. The hook holds its own reference, so assigning a new HeldRead to the fixture does
    // not affect a store that already has the old one.
    std::shared_ptr<QSemaphore> go = std::make_shared<QSemaphore>();
    std::function<Result<Catalog>(const QString&)> hook() const {
        auto g = go;
        return [g](const QString& path) {
            g->acquire();
            return CatalogFile::read(path);
        };
    }
    void release() const { go->release(); }
};

// Volume records without the date the refresh stamps them with.
QList<VolumeRecord> unstamped(QList<VolumeRecord> volumes) {
    // The list was passed by value, so the caller's records keep their dates.
    for (VolumeRecord& v : volumes) {
        v.lastSeen.reset();
    }
    return volumes;
}

QStringList idsOf(const QList<LibraryRecord>& records) {
    QStringList out;
    for (const LibraryRecord& r : records) {
        out << r.id();
    }
    return out;
}

class CatalogStoreLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        original = fixture();
        ASSERT_FALSE(original.isEmpty());
        // The file has to be in place before a test makes its store, because the catalog is read
        // at the start.
        ASSERT_TRUE(writeFile(CatalogStore::catalogPath(), original));
        // A catalogued disk is connected: the start-up refresh stamps it and saves.
        *disks.list = {mountedVolume(kDiskA, QStringLiteral("Rushes A"), home.path())};
    }

    // Hooks that count the index refreshes, find one library on every disk scanned and
    // analyse it without touching a disk.
    CatalogStore::Hooks hooks() {
        CatalogStore::Hooks h;
        // Notes how many libraries are there and not just that a call came, so a refresh made
        // before the catalog was applied would show up as 0.
        h.refreshVolumeIndexes = [this](CatalogStore& store, const QSet<QString>&) {
            indexRefreshes.push_back(store.libraries().size());
        };
        h.detectMovedArchives = [](CatalogStore&) {};
        h.findBundles = [](const MountedVolume& volume, const CancelToken&,
                           const std::function<void(const QString&)>&) {
            VolumeScanner::FoundBundles found;
            found.libraries = {volume.url + QStringLiteral("/Found.fcpbundle")};
            return found;
        };
        h.analyzeLibrary = [](const QString& path, const MountedVolume& volume,
                              const std::optional<QString>&) -> Result<LibraryRecord> {
            LibraryRecord r;
            r.volumeID = volume.id;
            r.relativePath = QStringLiteral("Found.fcpbundle");
            r.name = QStringLiteral("Found");
            r.lastKnownPath = path;
            // A fixed date makes the record the same on every run. It has no fraction of a second,
            // so it compares equal after a trip through the file.
            r.lastScanned = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
            return r;
        };
        // Takes the semaphore that held has at this moment, so a fresh HeldRead must be assigned
        // before hooks() is called.
        h.readCatalog = held.hook();
        return h;
    }

    static bool waitUntilLoaded(const CatalogStore& store) {
        return QTest::qWaitFor([&store] { return !store.isLoading(); }, 10000);
    }
    // The order matters: scans can ask for saves, so those are awaited second, and events are
    // processed last to deliver what the saving thread has posted. The result is false if loading
    // or scanning did not end within 10 seconds.
    static bool waitUntilQuiet(const CatalogStore& store) {
        const bool idle =
            QTest::qWaitFor([&store] { return !store.isLoading() && !store.isScanning(); }, 10000);
        CatalogStore::waitForSaves();
        QCoreApplication::processEvents();
        return idle;
    }

    // Declared first, so the temporary home outlives the other members.
    test::TempHome home;
    FakeDisks disks;
    HeldRead held;
    QByteArray original;
    QList<qsizetype> indexRefreshes;  // the catalog's size at each index refresh
};

TEST_F(CatalogStoreLoadTest, TheBackgroundStartEndsAsTheStartAtOnce) {
    // The permit is given beforehand, because a start that reads inside the constructor leaves no
    // later moment to give it.
    held.release();
    QList<LibraryRecord> libraries;
    QList<VolumeRecord> volumes;
    std::optional<QDateTime> lastScan;
    QByteArray savedAtOnce;
    {
        CatalogStore atOnce(disks.provider(), hooks());
        libraries = atOnce.libraries();
        volumes = atOnce.volumes();
        lastScan = atOnce.lastScanDate();
        savedAtOnce = readFile(CatalogStore::catalogPath());
    }
    ASSERT_EQ(libraries.size(), 4);
    // The first store has saved its own version, so the original goes back for both starts to read
    // the same bytes.
    ASSERT_TRUE(writeFile(CatalogStore::catalogPath(), original));
    indexRefreshes.clear();

    // A new semaphore begins without permits, so nothing left over from the first store can let
    // the second read through early.
    HeldRead again;
    held = again;
    CatalogStore store(disks.provider(), hooks(), CatalogStore::Start::inBackground);
    // If an ASSERT leaves the test early, the worker would stay blocked in the read. The guard is
    // declared after the store and so runs before the store is destroyed; a spare permit does no
    // harm.
    const auto letGo = qScopeGuard([&] { held.release(); });
    QSignalSpy loadedSpy(&store, &CatalogStore::loadingChanged);
    EXPECT_TRUE(store.isLoading());
    EXPECT_TRUE(store.libraries().isEmpty());
    EXPECT_TRUE(store.mounted().isEmpty());
    held.release();
    ASSERT_TRUE(waitUntilLoaded(store));
    CatalogStore::waitForSaves();

    EXPECT_EQ(store.libraries(), libraries);
    // The two starts stamp the connected disk at different moments, so the dates are left out here
    // and checked for presence below.
    EXPECT_EQ(unstamped(store.volumes()), unstamped(volumes));
    EXPECT_TRUE(store.volumes()[0].lastSeen.has_value());
    EXPECT_EQ(store.lastScanDate(), lastScan);
    EXPECT_EQ(store.mounted().keys(), QStringList({kDiskA}));
    EXPECT_EQ(loadedSpy.count(), 1);
    // The first index refresh came with the catalog, not before it.
    EXPECT_EQ(indexRefreshes, QList<qsizetype>({4}));
    // The stamped dates differ between the two files but take the same number of characters, so
    // the sizes are compared and not the contents.
    EXPECT_EQ(readFile(CatalogStore::catalogPath()).size(), savedAtOnce.size());
}

TEST_F(CatalogStoreLoadTest, NothingIsWrittenWhileLoadingAndNothingAskedMeanwhileIsLost) {
    CatalogStore store(disks.provider(), hooks(), CatalogStore::Start::inBackground);
    const auto letGo = qScopeGuard([&] { held.release(); });

    // Everything that writes the catalog, asked while it is read.
    int answered = 0;
    store.saveInBackground([&answered] { ++answered; });
    // The immediate save cannot be put off, so it reports failure while the catalog is being read.
    EXPECT_FALSE(store.save());
    const MountedVolume plugged =
        mountedVolume(QStringLiteral("PLUGGED-UUID"), QStringLiteral("Plugged"),
                      home.path() + QStringLiteral("/plugged"));
    // The disk joins the list before the store is told, so the provider and the notice agree.
    disks.list->push_back(plugged);
    store.volumeMounted(plugged);
    const MountedVolume asked = mountedVolume(QStringLiteral("ASKED-UUID"), QStringLiteral("Asked"),
                                              home.path() + QStringLiteral("/asked"));
    disks.list->push_back(asked);
    store.scan(QList<MountedVolume>{asked});
    store.removeFromCatalog({kWedding});
    store.volumeRenamed();
    store.volumeUnmounted(QStringLiteral("/media/gone"));

    // Leaves time, with the event loop running, for an unwanted write to happen before the file is
    // compared.
    QTest::qWait(200);
    CatalogStore::waitForSaves();
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.isLoading());
    EXPECT_EQ(readFile(CatalogStore::catalogPath()), original);
    // The whole folder is listed, so a temporary or set-aside file would be noticed too.
    EXPECT_EQ(QDir(CatalogStore::supportFolder()).entryList(QDir::Files),
              QStringList({QStringLiteral("catalog.json")}));
    EXPECT_TRUE(indexRefreshes.isEmpty());
    // The callback of the early save is kept waiting and not answered with a failure; it comes
    // once, after the catalog is applied.
    EXPECT_EQ(answered, 0);

    held.release();
    ASSERT_TRUE(waitUntilQuiet(store));
    EXPECT_EQ(answered, 1);
    const QStringList ids = idsOf(store.libraries());
    // The removal was asked before the library was known to the store, so it must be applied to
    // the loaded catalog.
    EXPECT_FALSE(ids.contains(kWedding));
    EXPECT_TRUE(ids.contains(QStringLiteral("PLUGGED-UUID|Found.fcpbundle")));
    EXPECT_TRUE(ids.contains(QStringLiteral("ASKED-UUID|Found.fcpbundle")));
    EXPECT_EQ(ids.size(), 5);  // three of the file's four, and the two found
    const Result<Catalog> onDisk = CatalogFile::read(CatalogStore::catalogPath());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->libraries, store.libraries());
    // Dates go to the file without their fraction of a second.
    ASSERT_EQ(onDisk->volumes.size(), store.volumes().size());
    for (qsizetype i = 0; i < store.volumes().size(); ++i) {
        EXPECT_EQ(onDisk->volumes[i].id, store.volumes()[i].id);
        EXPECT_EQ(onDisk->volumes[i].lastSeen.has_value(), store.volumes()[i].lastSeen.has_value());
    }
    EXPECT_EQ(store.volumes().size(), 5);
}

TEST_F(CatalogStoreLoadTest, AQuitWhileLoadingLeavesTheFileByteForByte) {
    struct Case {
        const char* name;
        bool readEnded;  // the read ended, its result not yet applied
    };
    for (const Case c : {Case{"while reading", false}, Case{"before applying", true}}) {
        SCOPED_TRACE(c.name);
        // The round before can leave a spare permit, as the guard releases once more after the
        // read was let go. A new semaphore keeps it from opening this round's read.
        HeldRead fresh;
        held = fresh;
        {
            CatalogStore store(disks.provider(), hooks(), CatalogStore::Start::inBackground);
            const auto letGo = qScopeGuard([&] { held.release(); });
            // These three requests are still pending at the quit, and none of them may lead to a
            // write.
            store.saveInBackground();
            store.volumeMounted(disks.list->first());
            store.scanAll();
            if (c.readEnded) {
                held.release();
                // Waits for the worker without running the event loop. The read has ended, but its
                // result has not been applied, so the store still counts as loading.
                ASSERT_TRUE(store.pool(CatalogStore::Priority::userInitiated).waitForDone(10000));
                EXPECT_TRUE(store.isLoading());
                store.shutdown(CatalogStore::kQuitWait);
            } else {
                // The read is still held, so the wait of 50 ms runs out and the shutdown reports
                // false. The read then ends after the quit.
                EXPECT_FALSE(store.shutdown(std::chrono::milliseconds(50)));
                held.release();
                ASSERT_TRUE(store.pool(CatalogStore::Priority::userInitiated).waitForDone(10000));
            }
            // Runs the event loop so that a result posted by the worker would arrive now; the
            // checks below show that it is not applied.
            QTest::qWait(50);
            EXPECT_TRUE(store.isLoading());
            EXPECT_TRUE(store.libraries().isEmpty());
        }
        // Placed after the block, so a save started by the store's destruction would be caught as
        // well.
        CatalogStore::waitForSaves();
        EXPECT_EQ(readFile(CatalogStore::catalogPath()), original);
        EXPECT_TRUE(indexRefreshes.isEmpty());
    }
}

TEST_F(CatalogStoreLoadTest, AnUndecodableCatalogIsSetAsideAndTheStoreSavesAfter) {
    // Half of the file is no longer complete JSON, so it cannot be decoded.
    const QByteArray cut = original.left(original.size() / 2);
    ASSERT_TRUE(writeFile(CatalogStore::catalogPath(), cut));
    held.release();
    CatalogStore store(disks.provider(), hooks(), CatalogStore::Start::inBackground);
    ASSERT_TRUE(waitUntilLoaded(store));
    EXPECT_TRUE(store.libraries().isEmpty());
    EXPECT_TRUE(store.volumes().isEmpty());
    const QStringList aside = QDir(CatalogStore::supportFolder())
                                  .entryList({QStringLiteral("catalog.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);

    // The scan gives the store something to save, which shows that writing is allowed again once
    // the damaged file has been moved away.
    store.scan(QList<MountedVolume>{disks.list->first()});
    ASSERT_TRUE(waitUntilQuiet(store));
    const Result<Catalog> onDisk = CatalogFile::read(CatalogStore::catalogPath());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(idsOf(onDisk->libraries), QStringList({kDiskA + QStringLiteral("|Found.fcpbundle")}));
    // The file set aside must keep the damaged bytes exactly, even after the new catalog has been
    // written.
    EXPECT_EQ(readFile(CatalogStore::supportFolder() + QLatin1Char('/') + aside[0]), cut);
}

// The moved library and the old start-up records are written by the saver's thread: the main
// thread hears of the write's outcome only later, from its event loop.
TEST_F(CatalogStoreLoadTest, AMovedLibraryIsSavedWithoutTheMainThreadWaiting) {
    held.release();
    CatalogStore store(disks.provider(), hooks());
    ASSERT_EQ(store.libraries().size(), 4);
    // The catalog can no longer be written: a folder stands in its place.
    ASSERT_TRUE(QFile::remove(CatalogStore::catalogPath()));
    // The folder is given a child because an empty one could be removed or replaced more easily;
    // with x inside, the write has to fail.
    ASSERT_TRUE(QDir().mkpath(CatalogStore::catalogPath() + QStringLiteral("/x")));
    QSignalSpy failed(&store, &CatalogStore::saveFailed);

    const std::optional<QString> id =
        store.adoptMovedLibrary(kWedding, QStringLiteral("/old/Wedding.fcpbundle"),
                                home.path() + QStringLiteral("/Found.fcpbundle"));
    ASSERT_TRUE(id);
    EXPECT_TRUE(idsOf(store.libraries()).contains(*id));
    // The event loop has not run since the call, so the failure cannot have been reported yet. A
    // count of 1 here would mean that the write was done on this thread.
    EXPECT_EQ(failed.count(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&failed] { return failed.count() == 1; }, 10000));
}

}  // namespace
}  // namespace moravela
