/*
 * Drives a CatalogStore through disk scans, stops, rescans, archive recounts and presence looks,
 * then checks its records, disk list, status texts and saved catalog. A test first fills a
 * FakeDisks list and the store's hooks, builds the store from both, starts some work and serves
 * events until that work is over. The hooks run the real folder walk or analyser, record what was
 * searched, or hold a worker at a Gate, so a stop can arrive at a known point. Values shared with
 * hooks that run on a worker sit behind shared pointers, and plain ones are read only once the run
 * has ended. Many tests finish by building a second store, which must read back the same records
 * from the catalog file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

#include "engines/archive/ArchiveManifest.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "platform/MountedVolumes.h"
#include "store/CatalogStore.h"
#include "support/DiskFaults.h"
#include "support/FakeArchiveCounter.h"
#include "support/FakePlatform.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/ScanRecorder.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::LoopVolume;
using test::fcp::LibraryFixture;

using FindHook = decltype(CatalogStore::Hooks::findBundles);
using AnalyzeHook = decltype(CatalogStore::Hooks::analyzeLibrary);

// Builds a disk entry with a fixed capacity of 1'000'000'000. Free space comes before the root
// flag here, the reverse of the helper it calls, so disk("ROOT", "System", "/", 1, true) means one
// byte free on the start-up disk.
MountedVolume disk(const QString& id, const QString& name, const QString& url,
                   std::optional<qint64> available = std::nullopt, bool isRoot = false) {
    return test::mountedVolume(id, name, url, isRoot, 1'000'000'000, available);
}

// The disks "mounted" for a store; tests change them between refreshes.
struct FakeDisks {
    // Held by pointer so that the test and the provider share one list: assigning to *list changes
    // what the store gets at its next call, without building a new store.
    std::shared_ptr<QList<MountedVolume>> list = std::make_shared<QList<MountedVolume>>();
    CatalogStore::MountedVolumesProvider provider() const {
        // The lambda captures this local pointer and not the struct, so a provider stays usable
        // even if its FakeDisks goes away first. Each call returns a copy of the list, which later
        // edits by the test cannot alter.
        auto l = list;
        return [l] { return *l; };
    }
};

// The real walk, rooted at the folder that stands for a disk (a temporary folder is no mount
// point, which the search of a real disk insists on).
FindHook folderSearch() {
    return [](const MountedVolume& volume, const CancelToken& token,
              const std::function<void(const QString&)>& progress) {
        // The token and the progress callback are passed on unchanged, so a stop request still
        // reaches the walk and the paths it reports still reach the store.
        return VolumeScanner::findBundlesIn(volume.url, false, token, progress);
    };
}

// A library package with one event and one stored clip.
QString makeLibrary(const QString& path, int clips = 1) {
    // Clips are named from zero, so two clips give "clip 0.mov" and "clip 1.mov"; the archive
    // tests write files of those names to stand for archived copies. Calling this again on the
    // same path with a higher count makes a later analysis see the higher number, which is how
    // tests tell a fresh analysis from a kept record.
    LibraryFixture library(path);
    library.event(QStringLiteral("Day"));
    for (int i = 0; i < clips; ++i) {
        library.storedMedia(QStringLiteral("Day"), QStringLiteral("clip %1.mov").arg(i), 1000);
    }
    return library.path();
}

// Gives a record with values that a plain analysis leaves unset: verifiedAt, photosCount and
// otherDiskCopies. If they are still there after a scan the old record was kept, and if they are
// gone it was replaced. For "Jobs/Alpha.fcpbundle" the name becomes "Alpha".
LibraryRecord oldRecord(const QString& volumeID, const QString& relativePath) {
    LibraryRecord r;
    r.volumeID = volumeID;
    r.relativePath = relativePath;
    r.name = QFileInfo(relativePath).completeBaseName();
    r.lastKnownPath = QStringLiteral("/old/") + relativePath;
    // A fixed date with no milliseconds compares equal after a save and a reload, without being
    // trimmed first.
    r.lastScanned = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    r.verifiedAt = r.lastScanned;
    r.photosCount = 3;
    r.otherDiskCopies = 2;
    return r;
}

// Capacity and last-seen date are left at their defaults, so a scan that updates this entry has to
// fill them in.
VolumeRecord oldVolume(const QString& id, const QString& name) {
    VolumeRecord v;
    v.id = id;
    v.name = name;
    v.lastMountPath = QStringLiteral("/old/") + name;
    v.lastScanned = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    return v;
}

// Keeps the list's order, so comparing the result also checks the order of the records. An id is
// the volume id, a bar and the relative path, such as "A|Beta.fcpbundle".
QStringList ids(const QList<LibraryRecord>& records) {
    QStringList out;
    for (const LibraryRecord& r : records) {
        out << r.id();
    }
    return out;
}

QStringList names(const QList<MountedVolume>& volumes) {
    QStringList out;
    for (const MountedVolume& v : volumes) {
        out << v.name;
    }
    return out;
}

// The records as the catalog file gives them back: dates without their fraction of a second.
QList<LibraryRecord> asSaved(QList<LibraryRecord> records) {
    // Subtracts the date's own milliseconds: 12:00:05.250 becomes 12:00:05.000. An unset date
    // stays unset, so a missing verifiedAt is not turned into a value.
    const auto whole = [](std::optional<QDateTime>& date) {
        if (date) {
            date = date->addMSecs(-date->time().msec());
        }
    };
    for (LibraryRecord& r : records) {
        // lastScanned is a plain date and not an optional one, so the helper above cannot take it
        // and the same subtraction is written out.
        r.lastScanned = r.lastScanned.addMSecs(-r.lastScanned.time().msec());
        whole(r.modified);
        whole(r.verifiedAt);
    }
    return records;
}

// qWaitFor serves the event loop while it waits, which lets results posted by a worker arrive;
// blocking the thread would hold them back. It gives false after 30 seconds, so callers assert on
// it. It is also true for a store that never started, so call it after scan(), which sets
// isScanning before it returns.
bool waitIdle(const CatalogStore& store) {
    return QTest::qWaitFor([&] { return !store.isScanning(); }, 30000);
}

// Holds a worker of the store at one point until the test lets it go. The state outlives
// the gate: whatever a failing test leaves blocked is let go when the gate goes away.
class Gate final {
  public:
    // Releases far more permits than one test uses, so a worker already waiting, or one that
    // arrives later, gets through even if the test returned early on a failed assertion and never
    // called open().
    ~Gate() { state_->release.release(1000); }
    // In the worker: tells the test it arrived, then waits.
    std::function<void()> pass() const {
        // The returned function owns a share of the state, so a worker may still signal and wait
        // on the semaphores after the Gate object is destroyed.
        auto state = state_;
        return [state] {
            state->entered.release();
            state->release.acquire();
        };
    }
    // In the test: waits (serving events) until a worker arrived.
    bool waitEntered() const {
        // Each successful tryAcquire uses up one arrival, so a second call waits for a second
        // worker to arrive. It polls rather than blocks, because the store may need the test's
        // event loop to get its worker as far as the gate.
        return QTest::qWaitFor([&] { return state_->entered.tryAcquire(); }, 30000);
    }
    // Lets exactly one waiting worker pass. A permit released before the worker starts waiting is
    // kept by the semaphore, so it does not matter which of the two comes first.
    void open() const { state_->release.release(); }

  private:
    struct State {
        // Both semaphores start at zero: the first carries the worker's arrival to the test, the
        // second carries the permission to go on back to the worker.
        QSemaphore entered;
        QSemaphore release;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Common ground for the scan tests. Hooks have to be set before the store is constructed, because
// it receives them in its constructor.
class ScanQueueTest : public ::testing::Test {
  protected:
    ScanQueueTest() {
        // The archive recount after each run is tested on its own.
        hooks.detectMovedArchives = [this](CatalogStore&) { ++detections; };
    }

    // Declared first, so the temporary home is in place before the other members are built and is
    // removed after them. The stores a test builds one after another share it, which is why the
    // second one finds the first one's catalog.
    test::TempHome home;
    FakeDisks disks;
    CatalogStore::Hooks hooks;
    // Counts every call of the detection hook, including the one at start-up, so a store that has
    // finished one run stands at 2.
    int detections = 0;
    QTemporaryDir diskA;
};

// ---- One disk ----------------------------------------------------------------------------

TEST_F(ScanQueueTest, ADiskScanReplacesThatDisksEntriesWithFreshRecordsInFoundOrder) {
    const QString a = makeLibrary(diskA.filePath("Jobs/Alpha.fcpbundle"));
    const QString b = makeLibrary(diskA.filePath("Beta.fcpbundle"));
    // The cache package lies in another folder than its library and shares only the base name
    // "Alpha", so the scan must pair the two by name across the disk.
    QDir().mkpath(diskA.filePath("Caches/Alpha.fcpcache"));
    const MountedVolume volume = disk("A", "Disk A", diskA.path());
    *disks.list = {volume};

    auto found = std::make_shared<QStringList>();
    hooks.findBundles = [found](const MountedVolume& v, const CancelToken& token,
                                const std::function<void(const QString&)>& progress) {
        // Reports a made-up path first, so the test can look for one exact progress text whatever
        // folders the real walk visits.
        progress(QStringLiteral("/somewhere/deep"));
        auto result = VolumeScanner::findBundlesIn(v.url, false, token, progress);
        *found = result.libraries;  // read by the test only after the run ended
        return result;
    };
    CatalogStore store(disks.provider(), hooks);
    const LibraryRecord other = oldRecord("B", "Other.fcpbundle");
    // This old record has the same id as the real Beta library, so the scan must replace it, old
    // counts included. The next one names a package that is not on the disk and must disappear.
    const LibraryRecord stale = oldRecord("A", "Beta.fcpbundle");
    const LibraryRecord gone = oldRecord("A", "Gone.fcpbundle");
    // Disk B's record stands between two of disk A's. The scan takes A's records out and appends
    // the fresh ones, which is why B's comes first in the expected list.
    store.setLibraries({stale, other, gone});
    store.setVolumes({oldVolume("A", "Old name"), oldVolume("B", "Disk B")});
    QStringList messages;
    QObject::connect(&store, &CatalogStore::scanMessageChanged,
                     [&] { messages << store.scanMessage(); });

    store.scan(QList<MountedVolume>{volume});
    // The store counts as scanning as soon as scan() returns; otherwise the wait that follows
    // could end before the run had begun.
    EXPECT_TRUE(store.isScanning());
    ASSERT_TRUE(waitIdle(store));

    // The other disk's library first, then this disk's in the order the search found them.
    QStringList expected{other.id()};
    for (const QString& path : *found) {
        // Cuts the disk's folder and the slash after it: with the root "/tmp/x", six characters
        // long, mid(7) turns "/tmp/x/Jobs/Alpha.fcpbundle" into "Jobs/Alpha.fcpbundle".
        expected << QStringLiteral("A|") + path.mid(diskA.path().size() + 1);
    }
    ASSERT_EQ(found->size(), 2);
    EXPECT_EQ(ids(store.libraries()), expected);
    // mid(1) leaves out disk B's record, which stands first and was not analysed in this run.
    for (const LibraryRecord& r : store.libraries().mid(1)) {
        EXPECT_FALSE(r.verifiedAt || r.photosCount || r.otherDiskCopies) << r.id().toStdString();
        EXPECT_EQ(r.lastKnownPath, r.name == "Alpha" ? a : b);
    }
    // value(0) gives an empty record when the id is missing, so the checks below fail with a
    // message instead of reading past the end of the list.
    const LibraryRecord alpha = store.records({QStringLiteral("A|Jobs/Alpha.fcpbundle")}).value(0);
    EXPECT_EQ(alpha.cachePath, diskA.filePath("Caches/Alpha.fcpcache"));
    EXPECT_EQ(alpha.media.internalCount, 1);

    ASSERT_EQ(store.volumes().size(), 2);
    // The disk's entry is updated in place: A stays at index 0 with its new name and mount path,
    // and B's entry behind it does not change at all.
    const VolumeRecord& rescanned = store.volumes()[0];
    EXPECT_EQ(rescanned.name, QStringLiteral("Disk A"));
    EXPECT_EQ(rescanned.lastMountPath, diskA.path());
    EXPECT_EQ(rescanned.capacity, volume.capacity);
    ASSERT_TRUE(rescanned.lastScanned && rescanned.lastSeen);
    EXPECT_GT(*rescanned.lastScanned, oldVolume("A", "x").lastScanned);
    EXPECT_EQ(store.volumes()[1], oldVolume("B", "Disk B"));

    // The status line went through the search, its progress and each library, then emptied.
    ASSERT_GE(messages.size(), 4);
    EXPECT_EQ(messages.first(), QStringLiteral("Searching Disk A…"));
    EXPECT_TRUE(messages.contains(QStringLiteral("Searching Disk A… /somewhere/deep")));
    // The number in the text is the library's 1-based place in search order, which the file system
    // decides. If Beta was found first, Alpha must read "(2 of 2)", hence the lookup in the found
    // list.
    EXPECT_TRUE(
        messages.contains(QStringLiteral("Analyzing Alpha (%1 of 2)").arg(found->indexOf(a) + 1)));
    EXPECT_TRUE(
        messages.contains(QStringLiteral("Analyzing Beta (%1 of 2)").arg(found->indexOf(b) + 1)));
    EXPECT_EQ(messages.last(), QString());
    EXPECT_TRUE(store.lastScanDate().has_value());
    EXPECT_EQ(detections, 2) << "once at start-up, once at the end of the run";

    // Saved: a store started afresh reads the same catalog.
    CatalogStore reread(disks.provider(), hooks);
    // The second store was built with the same counting hook, so the number of detections is
    // checked before that store exists.
    EXPECT_EQ(reread.libraries(), asSaved(store.libraries()));
}

// ---- Queueing ----------------------------------------------------------------------------

struct QueueCase {
    const char* name;
    QList<QList<MountedVolume>> calls;  // one scan(volumes:) per entry, back to back
    QStringList searched;               // "name:free space", in the order searched
};
// GoogleTest finds this function by the argument's type and uses it to print the parameter in
// failure messages. Without it the raw bytes of the struct would be shown.
void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

class QueueTest : public ScanQueueTest, public ::testing::WithParamInterface<QueueCase> {};

// The calls are made without serving events in between, so the first disk is still being scanned
// when the later calls come in. The mounted list stays empty throughout: disks handed to scan() by
// value are not looked up in it.
TEST_P(QueueTest, DisksAreQueuedUnlessAnEqualValueIsWaiting) {
    test::ScanRecorder recorder;
    hooks.findBundles = recorder.hook();
    CatalogStore store(disks.provider(), hooks);
    for (const QList<MountedVolume>& call : GetParam().calls) {
        store.scan(call);
    }
    ASSERT_TRUE(waitIdle(store));
    QStringList searched;
    for (const MountedVolume& v : recorder.searched()) {
        // A disk with unknown free space would be written with -1, so it cannot be mistaken for a
        // disk with 0 bytes free.
        searched << v.name + ':' + QString::number(v.available.value_or(-1));
    }
    EXPECT_EQ(searched, GetParam().searched);
    EXPECT_TRUE(store.pending().isEmpty());
}

// The paths need not exist, because the tests using these disks replace the folder walk with a
// recorder.
const MountedVolume kA = disk("A", "A", "/nowhere/a", 500);
const MountedVolume kB = disk("B", "B", "/nowhere/b", 500);
// Takes the disk by value, so the shared constant keeps its free space and only the copy differs.
MountedVolume withSpace(MountedVolume v, qint64 available) {
    v.available = available;
    return v;
}

// A disk leaves the waiting list when its scan starts. With the calls {A, B} and {B, A}, A is
// running and B is waiting when the second call comes: B is dropped as a duplicate, A is no longer
// waiting and is queued, which gives A, B, A. Equality covers the whole value, so B with 400 free
// differs from B with 500 and both are searched.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueTest,
    ::testing::Values(
        QueueCase{"EqualValueWaitingIsNotQueuedAgain", {{kA, kB, kB}}, {"A:500", "B:500"}},
        QueueCase{
            "EqualValueQueuedInALaterCall", {{kA, kB}, {kB, kA}}, {"A:500", "B:500", "A:500"}},
        QueueCase{"SameDiskWithOtherFreeSpaceIsQueuedAgain",
                  {{kA, kB}, {withSpace(kB, 400)}},
                  {"A:500", "B:500", "B:400"}},
        QueueCase{"DiskBeingScannedIsQueuedAgain", {{kA}, {kA}}, {"A:500", "A:500"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Code point order puts capitals before small letters and accented letters after both: Z is 0x5A,
// a is 0x61 and É is 0xC9. So "Zeta" comes before "alpha" and "Éclair" comes last, unlike in a
// dictionary sort.
TEST_F(ScanQueueTest, ScanAllPutsTheStartUpDiskFirstThenOrdersByCodePoints) {
    test::ScanRecorder recorder;
    hooks.findBundles = recorder.hook();
    *disks.list = {disk("1", "alpha", "/m/1"),  disk("2", "Zeta", "/m/2"),
                   disk("3", "Éclair", "/m/3"), disk("ROOT", "System", "/", 1, true),
                   disk("4", "beta", "/m/4"),   disk("5", "Zeta", "/m/5")};
    CatalogStore store(disks.provider(), hooks);
    store.scanAll();
    ASSERT_TRUE(waitIdle(store));
    // Equal names keep the mounted table's order (by id).
    EXPECT_EQ(names(recorder.searched()),
              (QStringList{"System", "Zeta", "Zeta", "alpha", "beta", "Éclair"}));
    // The two disks named "Zeta" look alike in the list of names, so the id shows that the one
    // listed first was also searched first.
    EXPECT_EQ(recorder.searched()[1].id, QStringLiteral("2"));
}

TEST_F(ScanQueueTest, ScanOfOneDiskOnlyWhenItIsMounted) {
    test::ScanRecorder recorder;
    hooks.findBundles = recorder.hook();
    CatalogStore store(disks.provider(), hooks);
    store.scan(QStringLiteral("A"));
    // Checked without waiting, because scan() decides within the call whether there is anything to
    // start.
    EXPECT_FALSE(store.isScanning());
    // Plugged in since the last refresh: the scan refreshes the disks first.
    *disks.list = {kA, kB};
    store.scan(QStringLiteral("A"));
    EXPECT_TRUE(store.isScanning());
    ASSERT_TRUE(waitIdle(store));
    EXPECT_EQ(recorder.searched(), QList<MountedVolume>{kA});
}

// ---- Stopping ----------------------------------------------------------------------------

TEST_F(ScanQueueTest, StopDuringTheSearchChangesNoRecordAndEndsTheRun) {
    makeLibrary(diskA.filePath("New.fcpbundle"));
    const MountedVolume volume = disk("A", "Disk A", diskA.path());
    const MountedVolume later = disk("L", "Later", "/nowhere/later");
    const MountedVolume last = disk("Z", "Last", "/nowhere/last");
    Gate gate;
    test::ScanRecorder recorder;
    const FindHook search = folderSearch();
    const FindHook record = recorder.hook();
    // Each searched disk is recorded before anything else. The other disks return an empty result
    // at once, so only Disk A reaches the gate and a single open() is enough. The lambda holds
    // copies of what it uses, since it runs on a worker.
    hooks.findBundles = [=, pass = gate.pass()](const MountedVolume& v, const CancelToken& t,
                                                const std::function<void(const QString&)>& p) {
        record(v, t, p);
        if (v.id != volume.id) {
            return VolumeScanner::FoundBundles{};
        }
        // The walk ended before the stop came: only the store's own check can see it.
        auto found = search(v, t, p);
        pass();
        return found;
    };
    *disks.list = {volume};
    CatalogStore store(disks.provider(), hooks);
    const QList<LibraryRecord> before{oldRecord("A", "Old.fcpbundle")};
    store.setLibraries(before);
    store.setVolumes({oldVolume("A", "Disk A")});
    const QList<VolumeRecord> volumesBefore = store.volumes();

    // The second disk waits behind Disk A. The stop must drop it, so its name is missing from the
    // searched disks at the end.
    store.scan(QList<MountedVolume>{volume, disk("Q", "Queued", "/nowhere/q")});
    ASSERT_TRUE(gate.waitEntered());
    // One second is taken off so that a run date stored without its fraction of a second still
    // passes the comparison below.
    const QDateTime stopped = QDateTime::currentDateTimeUtc().addSecs(-1);
    store.cancelScan();
    EXPECT_TRUE(store.pending().isEmpty());
    // Queued while the stopped run still finishes its disk: kept for the next run.
    store.scan(QList<MountedVolume>{later});
    gate.open();
    ASSERT_TRUE(waitIdle(store));

    // The walk had already found New.fcpbundle, yet neither the library nor a new scan date for
    // the disk is taken over: a stop seen after the search discards the result.
    EXPECT_EQ(store.libraries(), before);
    EXPECT_EQ(store.volumes(), volumesBefore);
    EXPECT_EQ(store.scanMessage(), QString());
    // A stopped run still ends like a finished one: it sets the date of the last scan and runs the
    // detection hook, which gives 2 with the one at start-up.
    ASSERT_TRUE(store.lastScanDate().has_value());
    EXPECT_GE(*store.lastScanDate(), stopped);
    EXPECT_EQ(detections, 2);
    // The store is idle and still has a disk waiting. The stopped run does not pick up what was
    // queued after the stop; that waits until the next scan() call.
    EXPECT_EQ(store.pending(), QList<MountedVolume>{later});

    // Adds a third disk and starts a new run, which works through the queue in order: "Later",
    // left over from before, and then "Last".
    store.scan(QList<MountedVolume>{last});
    ASSERT_TRUE(waitIdle(store));
    EXPECT_EQ(names(recorder.searched()), (QStringList{"Disk A", "Later", "Last"}));
}

struct StopCase {
    const char* name;
    int stopDuringAnalysis;  // 1-based, of the disk's two libraries
    bool applied;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopDuringAnalysisTest : public ScanQueueTest,
                               public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringAnalysisTest, OnlyAStopBeforeTheLastAnalysisKeepsTheDiskAsItWas) {
    makeLibrary(diskA.filePath("One.fcpbundle"));
    makeLibrary(diskA.filePath("Two.fcpbundle"));
    const MountedVolume volume = disk("A", "Disk A", diskA.path());
    Gate gate;
    // The counter is raised on a worker and read by the test, so it is atomic, and it is shared so
    // that the hook's copy counts into the same number.
    auto calls = std::make_shared<std::atomic<int>>(0);
    hooks.findBundles = folderSearch();
    hooks.analyzeLibrary = [calls, at = GetParam().stopDuringAnalysis, pass = gate.pass()](
                               const QString& path, const MountedVolume& v,
                               const std::optional<QString>& cache) {
        LibraryRecord record = LibraryAnalyzer::analyze(path, v, cache).value();
        // The gate comes after the analysis and not before it, so the stop arrives once library
        // number `at` is complete. With 1, the second library is still to do and the finished
        // first result is thrown away. With 2, nothing is left to stop and both results are
        // applied.
        if (++*calls == at) {
            pass();
        }
        return record;
    };
    *disks.list = {volume};
    CatalogStore store(disks.provider(), hooks);
    const QList<LibraryRecord> before{oldRecord("A", "Old.fcpbundle")};
    store.setLibraries(before);

    store.scan(QList<MountedVolume>{volume, disk("Q", "Queued", "/nowhere/q")});
    ASSERT_TRUE(gate.waitEntered());
    store.cancelScan();
    gate.open();
    ASSERT_TRUE(waitIdle(store));

    if (GetParam().applied) {
        EXPECT_EQ(store.libraries().size(), 2);
        EXPECT_FALSE(store.libraries().contains(before[0]));
        // No disk entry was set beforehand, so this one was added by the scan itself.
        EXPECT_EQ(store.volumes().size(), 1);
    } else {
        EXPECT_EQ(store.libraries(), before);
        EXPECT_TRUE(store.volumes().isEmpty());
    }
    // In the first case the count stays at 1: the second library is not even started once the stop
    // has been seen.
    EXPECT_EQ(*calls, GetParam().stopDuringAnalysis);
    EXPECT_TRUE(store.pending().isEmpty());
    EXPECT_EQ(store.scanMessage(), QString());
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringAnalysisTest,
                         ::testing::Values(StopCase{"FirstOfTwo", 1, false},
                                           StopCase{"LastOfTwo", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Real disks: forgetting and keeping ---------------------------------------------------

enum class Change { deleteAll, deleteOne, unplug, breakRoot, breakJobs };

struct DiskCase {
    const char* name;
    Change change;
    QStringList remaining;  // relative paths of the disk's libraries after the second scan
    bool diskKept;
    bool otherUpdated;  // Other/B was analysed again (it got a second clip)
};
void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskChangeTest : public ScanQueueTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskChangeTest, ADiskIsForgottenOnlyWhenItWasReadAndHoldsNoLibrary) {
    const DiskCase& c = GetParam();
    // The two cases that damage a folder need an extra tool, so they are skipped where it is
    // missing while the others still run.
    const bool breaks = c.change == Change::breakRoot || c.change == Change::breakJobs;
    if (breaks && !test::canBreakFolders()) {
        GTEST_SKIP() << "debugfs (e2fsprogs) is not installed";
    }
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("Scan Disk"));
    // The two libraries lie in separate folders, so making Jobs unreadable hides A and leaves B
    // within reach of the scan.
    makeLibrary(volume->path("Jobs/A.fcpbundle"));
    makeLibrary(volume->path("Other/B.fcpbundle"));
    const MountedVolume mounted = test::listedVolume(*volume);
    *disks.list = {mounted};
    CatalogStore store(disks.provider(), hooks);
    store.scan(QList<MountedVolume>{mounted});
    ASSERT_TRUE(waitIdle(store));
    ASSERT_EQ(store.libraries().size(), 2);
    const QList<LibraryRecord> first = store.libraries();
    const QList<VolumeRecord> firstVolumes = store.volumes();

    // The second clip changes B's record whenever B is analysed again.
    makeLibrary(volume->path("Other/B.fcpbundle"), 2);
    struct statvfs vfs {};
    // Asked while the disk is still mounted, because breakFolder needs the block size after the
    // unmount, when this path no longer leads to that file system.
    ASSERT_EQ(::statvfs(QFile::encodeName(volume->mountPoint()).constData(), &vfs), 0);
    switch (c.change) {
        case Change::deleteAll:
            ASSERT_TRUE(QDir(volume->path("Jobs/A.fcpbundle")).removeRecursively());
            ASSERT_TRUE(QDir(volume->path("Other/B.fcpbundle")).removeRecursively());
            break;
        case Change::deleteOne:
            ASSERT_TRUE(QDir(volume->path("Jobs/A.fcpbundle")).removeRecursively());
            break;
        case Change::unplug:
            ASSERT_TRUE(volume->unmount());
            break;
        case Change::breakRoot:
        case Change::breakJobs:
            // The folder is damaged while the file system is unmounted and is mounted again
            // afterwards, so the scan reads the damaged blocks from the disk and not a cached good
            // copy.
            ASSERT_TRUE(volume->unmount());
            ASSERT_TRUE(test::breakFolder(
                *volume, c.change == Change::breakRoot ? QString() : QStringLiteral("Jobs"),
                qint64(vfs.f_bsize)));
            ASSERT_TRUE(volume->remount());
            break;
    }
    // The disk as it was listed before (an unplugged disk is still in the list the user saw).
    store.scan(QList<MountedVolume>{mounted});
    ASSERT_TRUE(waitIdle(store));

    QStringList remaining;
    for (const LibraryRecord& r : store.libraries()) {
        remaining << r.relativePath;
    }
    // The order of the records follows the search, which the file system decides, so both sides
    // are compared in sorted form.
    remaining.sort();
    EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(!store.volumes().isEmpty(), c.diskKept);
    const QList<LibraryRecord> b = store.records({mounted.id + "|Other/B.fcpbundle"});
    if (!b.isEmpty()) {
        // B held one clip at the first scan and holds two now. A count of 2 shows a new analysis,
        // and 1 shows that the earlier record was kept.
        EXPECT_EQ(b[0].media.internalCount, c.otherUpdated ? 2 : 1);
    }
    // A library the scan could not see keeps its record as it was.
    const QList<LibraryRecord> a = store.records({mounted.id + "|Jobs/A.fcpbundle"});
    if (!a.isEmpty()) {
        // The first scan may have found the two libraries in either order, so A's earlier record
        // is picked by its path.
        EXPECT_EQ(a[0], first[0].relativePath == "Jobs/A.fcpbundle" ? first[0] : first[1]);
    }
    // When the disk could not be read its entry must not change either, its scan date included.
    // Where B was analysed again the entry may have been refreshed, so it is not compared.
    if (c.diskKept && !c.otherUpdated) {
        EXPECT_EQ(store.volumes(), firstVolumes);
    }
    // Saved either way: a store started afresh reads the same.
    CatalogStore reread(disks.provider(), hooks);
    EXPECT_EQ(reread.libraries(), asSaved(store.libraries()));
}

// Only the first case forgets the disk: its root was read and no library was left. An unplugged
// disk or an unreadable root says nothing about its libraries, so both records stay as they were.
// With only Jobs unreadable, A is kept because it could not be seen, while B is analysed again and
// shows its second clip.
INSTANTIATE_TEST_SUITE_P(
    Ext4, DiskChangeTest,
    ::testing::Values(
        DiskCase{"AllLibrariesDeleted", Change::deleteAll, {}, false, false},
        DiskCase{"OneLibraryDeleted", Change::deleteOne, {"Other/B.fcpbundle"}, true, true},
        DiskCase{
            "Unplugged", Change::unplug, {"Jobs/A.fcpbundle", "Other/B.fcpbundle"}, true, false},
        DiskCase{"RootUnreadable",
                 Change::breakRoot,
                 {"Jobs/A.fcpbundle", "Other/B.fcpbundle"},
                 true,
                 false},
        DiskCase{"FolderUnreadable",
                 Change::breakJobs,
                 {"Jobs/A.fcpbundle", "Other/B.fcpbundle"},
                 true,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// The saved catalog's library records as their JSON text, by library id.
QHash<QString, QByteArray> savedRecords() {
    // Reads the file itself instead of asking a store, so a comparison sees precisely what was
    // written. A file that cannot be opened gives an empty map, which the callers' size checks
    // catch.
    QFile file(CatalogStore::catalogPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QHash<QString, QByteArray> out;
    const QJsonArray libraries = QJsonDocument::fromJson(file.readAll())["libraries"].toArray();
    for (const QJsonValue& value : libraries) {
        const QJsonObject o = value.toObject();
        // The key is built like a record's id, so it can be compared with the ids the analysis
        // hook collects. QJsonObject keeps its keys sorted, so equal records give equal text.
        out.insert(o["volumeID"].toString() + '|' + o["relativePath"].toString(),
                   QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return out;
}

TEST_F(ScanQueueTest, ADiskUnpluggedBetweenTwoAnalysesKeepsTheRecordsNotAnalysed) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("Pulled Mid Scan"));
    for (int i = 0; i < 6; ++i) {
        makeLibrary(volume->path(QStringLiteral("Jobs/L%1.fcpbundle").arg(i)), 2);
    }
    const MountedVolume mounted = test::listedVolume(*volume);
    *disks.list = {mounted};
    {
        // The first store lives only in this block, so it is gone before the second one opens the
        // same catalog.
        CatalogStore store(disks.provider(), hooks);
        store.scan(QList<MountedVolume>{mounted});
        ASSERT_TRUE(waitIdle(store));
        ASSERT_EQ(store.libraries().size(), 6);
    }
    const QHash<QString, QByteArray> before = savedRecords();
    ASSERT_EQ(before.size(), 6);

    // The disk goes away between the second and the third analysis of the next scan.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto analysed = std::make_shared<QStringList>();
    // The hook gets a plain pointer, so the volume has to outlive the run. It is declared before
    // the second store and therefore destroyed after it.
    LoopVolume* disk = volume.get();
    hooks.analyzeLibrary = [calls, analysed, disk](const QString& path, const MountedVolume& v,
                                                   const std::optional<QString>& cache) {
        // The third call unmounts the disk before analysing, so calls one and two succeed and the
        // third finds no package. EXPECT is used because ASSERT returns without a value, which a
        // lambda returning a result does not allow.
        if (++*calls == 3) {
            EXPECT_TRUE(disk->unmount());
        }
        Result<LibraryRecord> record = LibraryAnalyzer::analyze(path, v, cache);
        if (record) {
            analysed->append(record->id());  // read by the test only after the run ended
        }
        return record;
    };
    CatalogStore store(disks.provider(), hooks);
    store.scan(QList<MountedVolume>{mounted});
    ASSERT_TRUE(waitIdle(store));
    // Libraries four to six are not tried: the failed third analysis is enough for the store to
    // stop working on this disk.
    EXPECT_EQ(*calls, 3) << "no analysis after the disk was found gone";
    ASSERT_EQ(analysed->size(), 2);

    const QHash<QString, QByteArray> after = savedRecords();
    ASSERT_EQ(after.size(), 6);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // The two libraries analysed again may carry a new scan date, so only the other four must
        // match their earlier text byte for byte.
        if (!analysed->contains(it.key())) {
            EXPECT_EQ(after.value(it.key()), it.value());
        }
    }
    // Checks all six in memory as well: none may have lost its event or its clips, whether it was
    // analysed again or kept.
    for (const LibraryRecord& r : store.libraries()) {
        EXPECT_EQ(r.eventCount, 1) << r.id().toStdString();
        EXPECT_EQ(r.media.internalCount, 2) << r.id().toStdString();
    }
}

TEST_F(ScanQueueTest, ALibraryWhoseNameIsNotTextIsNamedOnTheStatusLine) {
    // The byte 0xE9 followed by a full stop is not valid UTF-8, so the folder is made with mkdir
    // from raw bytes; a QString could not carry that name to the disk unchanged.
    ASSERT_EQ(::mkdir((QFile::encodeName(diskA.path()) + "/Caf\xe9.fcpbundle").constData(), 0755),
              0);
    makeLibrary(diskA.filePath("Good.fcpbundle"));
    const MountedVolume volume = disk("A", "Disk A", diskA.path());
    *disks.list = {volume};
    hooks.findBundles = folderSearch();
    CatalogStore store(disks.provider(), hooks);
    store.scan(QList<MountedVolume>{volume});
    ASSERT_TRUE(waitIdle(store));
    EXPECT_EQ(ids(store.libraries()), QStringList{QStringLiteral("A|Good.fcpbundle")});
    // The invalid byte shows as the replacement character U+FFFD in the notice. Such a library is
    // reported to the user and left out of the catalog, while the good one beside it is still
    // recorded.
    EXPECT_TRUE(store.scanNotice().contains(diskA.path() + QStringLiteral("/Caf\uFFFD.fcpbundle")))
        << store.scanNotice().toStdString();

    // The next run starts without it.
    store.scan(QList<MountedVolume>{disk("A", "Disk A", diskA.path(), 5)});
    // Checked before waiting, because the notice is cleared when the run starts and the odd folder
    // is still on the disk for the new search to meet.
    EXPECT_TRUE(store.scanNotice().isEmpty());
    ASSERT_TRUE(waitIdle(store));
}

TEST_F(ScanQueueTest, RemoveVolumeForgetsTheDiskAndItsLibraries) {
    CatalogStore store(disks.provider(), hooks);
    store.setLibraries({oldRecord("A", "One.fcpbundle"), oldRecord("B", "Two.fcpbundle"),
                        oldRecord("A", "Three.fcpbundle")});
    store.setVolumes({oldVolume("A", "A"), oldVolume("B", "B")});
    // Works on the catalog alone: no disk is mounted here and no scan runs. The change is complete
    // when the call returns, and it is saved without a separate request.
    store.removeVolume(QStringLiteral("A"));
    EXPECT_EQ(ids(store.libraries()), QStringList{"B|Two.fcpbundle"});
    EXPECT_EQ(store.volumes(), QList<VolumeRecord>{oldVolume("B", "B")});
    CatalogStore reread(disks.provider(), hooks);
    EXPECT_EQ(reread.libraries(), asSaved(store.libraries()));
}

// ---- Rescan ------------------------------------------------------------------------------

enum class Reach { reachable, unplugged, packageGone };

// The last two fields are the expected outcome: whether the record was replaced, and whether its
// rush places were then asked for again.
struct RescanCase {
    const char* name;
    Reach reach;
    bool hasPlaces;
    bool replaced;
    bool placesRefreshed;
};
void PrintTo(const RescanCase& c, std::ostream* os) {
    *os << c.name;
}

class RescanTest : public ScanQueueTest, public ::testing::WithParamInterface<RescanCase> {};

TEST_P(RescanTest, ReplacesReachableLibrariesAndAlwaysSaves) {
    const RescanCase& c = GetParam();
    const QString package = makeLibrary(diskA.filePath("Jobs/Film.fcpbundle"));
    const QString cache = diskA.filePath("Caches/Film.fcpcache");
    QDir().mkpath(cache);
    const MountedVolume volume = disk("A", "Disk A", diskA.path());
    QList<std::pair<QString, bool>> refreshed;
    // Only records the calls. The list it writes to is declared before the store, so it is still
    // there for as long as the store can call the hook.
    hooks.refreshRushPlaces = [&](CatalogStore&, const LibraryRecord& r, bool force) {
        refreshed.push_back({r.id(), force});
    };
    *disks.list = {volume};
    CatalogStore store(disks.provider(), hooks);
    // Starts from a real analysis and then adds a verification date and a photo count, so the
    // unreachable cases can compare the whole record and the others can see these values cleared.
    LibraryRecord before = LibraryAnalyzer::analyze(package, volume, cache).value();
    before.verifiedAt = QDateTime(QDate(2025, 2, 2), QTime(0, 0), Qt::UTC);
    before.photosCount = 4;
    // Lies on the same disk but is not named in the rescan, so it must keep its old values and its
    // place at index 0.
    const LibraryRecord neighbour = oldRecord("A", "Neighbour.fcpbundle");
    store.setLibraries({neighbour, before});
    if (c.hasPlaces) {
        // An empty entry under the library's id is enough: what counts is that the store holds
        // rush places for it, not what they contain.
        store.setRushPlaces({{before.id(), RushPlaces{}}});
    }
    // What a rescan must pick up.
    makeLibrary(package, 3);
    if (c.reach == Reach::unplugged) {
        // The store works from its last reading of the mounted disks, so emptying the list has no
        // effect until refreshMounted() reads it again.
        disks.list->clear();
        store.refreshMounted();
    } else if (c.reach == Reach::packageGone) {
        ASSERT_TRUE(QDir(package).removeRecursively());
    }
    // With the file removed, finding it again at the end proves that the rescan saved, even in the
    // cases where no record was replaced.
    QFile::remove(CatalogStore::catalogPath());

    bool done = false;
    // The second id belongs to no record. It must be passed over without adding one, so the
    // catalog still has two entries afterwards, and the callback still comes.
    store.rescan({before.id(), QStringLiteral("A|Not catalogued.fcpbundle")}, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));

    ASSERT_EQ(store.libraries().size(), 2);
    EXPECT_EQ(store.libraries()[0], neighbour);
    const LibraryRecord& after = store.libraries()[1];
    if (c.replaced) {
        EXPECT_EQ(after.id(), before.id());
        // One clip was there at first and three are there now, so 3 can only come from a fresh
        // analysis.
        EXPECT_EQ(after.media.internalCount, 3);
        EXPECT_FALSE(after.verifiedAt || after.photosCount || after.otherDiskCopies);
        EXPECT_EQ(after.cachePath, cache);
    } else {
        EXPECT_EQ(after, before);
    }
    const QList<std::pair<QString, bool>> expected =
        c.placesRefreshed ? QList<std::pair<QString, bool>>{{before.id(), true}}
                          : QList<std::pair<QString, bool>>{};
    EXPECT_EQ(refreshed, expected);
    EXPECT_TRUE(QFileInfo::exists(CatalogStore::catalogPath()));
}

// Rush places are asked for again, with the force flag set, only where the record was replaced and
// places were already held. Holding them is not enough when the disk or the package is gone, as
// the last two cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, RescanTest,
    ::testing::Values(RescanCase{"Reachable", Reach::reachable, false, true, false},
                      RescanCase{"ReachableWithRushPlaces", Reach::reachable, true, true, true},
                      RescanCase{"DiskUnplugged", Reach::unplugged, true, false, false},
                      RescanCase{"PackageGone", Reach::packageGone, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanQueueTest, RescanForgetsACachePackageThatIsGone) {
    const QString package = makeLibrary(diskA.filePath("Film.fcpbundle"));
    const MountedVolume volume = disk("A", "Disk A", diskA.path());
    *disks.list = {volume};
    CatalogStore store(disks.provider(), hooks);
    LibraryRecord before = LibraryAnalyzer::analyze(package, volume, std::nullopt).value();
    // Points to a package that does not exist. The rescan checks the remembered path and clears it
    // when nothing is there.
    before.cachePath = diskA.filePath("Gone.fcpcache");
    // A cache package of the same name appeared: a rescan does not look for one.
    QDir().mkpath(diskA.filePath("Film.fcpcache"));
    store.setLibraries({before});
    bool done = false;
    store.rescan({before.id()}, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    EXPECT_FALSE(store.libraries()[0].cachePath.has_value());
}

// ---- Archive recount ---------------------------------------------------------------------

class RecountTest : public ::testing::Test {
  protected:
    // An online library with two clips, one of which its registered archive folder holds.
    LibraryRecord archivedLibrary(const QString& name) {
        const QString package = makeLibrary(diskA.filePath(name + ".fcpbundle"), 2);
        LibraryRecord r = LibraryAnalyzer::analyze(package, volume, std::nullopt).value();
        const QString archive = diskA.filePath("Moravela Archive/" + name);
        test::fcp::writeFile(archive + "/clip 0.mov", 1000);
        // Registers the folder under this library's id. The archive holds "clip 0.mov" but not
        // "clip 1.mov", so a count gives one copy for two media files.
        ArchiveIndex::set(archive, r.id());
        return r;
    }
    // The store's own detection at start-up asks for a recount of its own once it is back,
    // which would race with the recounts these tests start.
    static CatalogStore::Hooks withoutDetection() {
        CatalogStore::Hooks hooks;
        hooks.detectMovedArchives = [](CatalogStore&) {};
        return hooks;
    }
    // Also true when no recount has started, so the caller has to start one first or wait for its
    // first effect.
    bool waitRecount(CatalogStore& store) {
        return QTest::qWaitFor([&] { return !store.tidinessRunning(); }, 30000);
    }

    test::TempHome home;
    FakeDisks disks;
    QTemporaryDir diskA;
    // Built from diskA's path, so it has to be declared after diskA: members are initialised in
    // the order they are declared.
    const MountedVolume volume = disk("A", "Disk A", diskA.path());
    // The analyser gives no archive counts, so that its libraries are left to the recount.
    test::FakeArchiveCounter noCounts;
    // Puts the fake counter in place of the analyser's own for the length of a test. It keeps a
    // pointer to noCounts, which is declared above it and so is destroyed later.
    test::Installed<LibraryAnalyzer::ArchiveCounter> analyserWithoutCounts{&noCounts};
};

TEST_F(RecountTest, TheEndOfAScanCountsTheLibrariesNeverCounted) {
    makeLibrary(diskA.filePath("Film.fcpbundle"), 2);
    test::fcp::writeFile(diskA.filePath("Moravela Archive/Film/clip 1.mov"), 1000);
    ArchiveIndex::set(diskA.filePath("Moravela Archive/Film"), "A|Film.fcpbundle");
    *disks.list = {volume};
    CatalogStore::Hooks hooks;
    hooks.findBundles = folderSearch();
    CatalogStore store(disks.provider(), hooks);
    store.scan(QList<MountedVolume>{volume});
    ASSERT_TRUE(waitIdle(store));
    // The analyser was given no archive counts here: the recount, which follows the
    // moved-archive detection in the background, fills them in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return store.records({QStringLiteral("A|Film.fcpbundle")})
                .value(0)
                .archiveCopyCount.has_value();
        },
        30000));
    // The count can show up in the record while the recount is still at work. Waiting for its end
    // keeps the records still for the comparison with the saved file.
    ASSERT_TRUE(waitRecount(store));
    const LibraryRecord film = store.records({QStringLiteral("A|Film.fcpbundle")}).value(0);
    EXPECT_EQ(film.archiveMediaCount, 2);
    EXPECT_EQ(film.archiveCopyCount, 1);
    EXPECT_EQ(film.archivedLinkCount, 0);
    CatalogStore reread(disks.provider(), hooks);
    EXPECT_EQ(reread.libraries(), asSaved(store.libraries()));
}

TEST_F(RecountTest, OnlyOnlineLibrariesWithoutCountsOrForcedAreCounted) {
    *disks.list = {volume};
    CatalogStore store(disks.provider(), withoutDetection());
    const LibraryRecord never = archivedLibrary("Never");
    LibraryRecord counted = archivedLibrary("Counted");
    // A real count of two clips cannot give 9, so this value shows whether the record was left
    // alone or counted again.
    counted.archivedLinkCount = 9;
    counted.archiveCopyCount = 9;
    counted.archiveMediaCount = 9;
    // Has the same complete counts as the one before and differs only in its path. Only its id in
    // the forced list gets it counted.
    LibraryRecord forced = counted;
    forced.relativePath = QStringLiteral("Forced.fcpbundle");
    makeLibrary(diskA.filePath("Forced.fcpbundle"), 2);
    const LibraryRecord offline = oldRecord("OFF", "Offline.fcpbundle");
    // Its disk is mounted but no such package exists, so it is not online, unlike the offline
    // record whose disk is missing altogether.
    LibraryRecord missing = oldRecord("A", "Missing.fcpbundle");
    missing.verifiedAt.reset();
    store.setLibraries({never, counted, forced, offline, missing});
    // What is online is what the store's look at the disks found.
    QSignalSpy looked(&store, &CatalogStore::presenceChanged);
    // Starts a look in the background. The spy was set up before the call, so the signal cannot be
    // missed.
    store.refreshPresence();
    ASSERT_TRUE(looked.wait(10000));

    store.refreshTidiness({forced.id()});
    ASSERT_TRUE(store.tidinessRunning());
    // Asked again while it runs: dropped, forced ids and all.
    store.refreshTidiness({counted.id()});
    // Still one recount to wait for: the second request neither joined it nor was kept for
    // afterwards, which the unchanged 9s of the counted library show.
    ASSERT_TRUE(waitRecount(store));

    const QList<LibraryRecord>& after = store.libraries();
    EXPECT_EQ(after[0].archiveCopyCount, 1);
    EXPECT_EQ(after[0].archiveMediaCount, 2);
    EXPECT_EQ(after[1], counted);
    EXPECT_EQ(after[2].archiveCopyCount, 0) << "the forced library has no archive of its own";
    EXPECT_EQ(after[2].archiveMediaCount, 2);
    EXPECT_EQ(after[3], offline);
    EXPECT_EQ(after[4], missing);

    // Nothing left to count: no recount starts.
    store.refreshTidiness({});
    // The offline and missing libraries still have no counts, but they are not online, so they do
    // not cause a new recount.
    EXPECT_FALSE(store.tidinessRunning());
}

// The store's last look found the package, which went away since: nothing is counted for it.
TEST_F(RecountTest, APackageGoneSinceTheLastLookIsNotCounted) {
    *disks.list = {volume};
    CatalogStore store(disks.provider(), withoutDetection());
    const LibraryRecord gone = archivedLibrary("Gone");
    store.setLibraries({gone});
    QSignalSpy looked(&store, &CatalogStore::presenceChanged);
    store.refreshPresence();
    ASSERT_TRUE(looked.wait(10000));
    ASSERT_EQ(store.status(gone), LibraryStatus::online);

    // No new look follows the deletion, so the store still takes the library for online and the
    // recount itself has to notice that the package is gone.
    ASSERT_TRUE(QDir(store.path(gone)).removeRecursively());
    store.refreshTidiness({});
    ASSERT_TRUE(waitRecount(store));
    // The record stays as it was, without counts: a package that cannot be read must not be
    // recorded as having zero copies.
    EXPECT_EQ(store.libraries(), QList<LibraryRecord>{gone});
}

// ---- Libraries present -------------------------------------------------------------------

// The status comes from the store's last look at the disks, taken on a worker after a disk
// notification, after each disk scanned and after each rescan. Asking for it (as the library
// list does for every row at every change) never touches a disk.
TEST(LibraryPresence, StatusFollowsNotificationsScansAndRescansWithoutAskingTheDisk) {
    test::TempHome home;
    test::FakePathProbe probe;
    // The probe replaces the real one until the end of the test. It is declared before the store
    // and destroyed after it, so a late look by a worker still finds it.
    test::Installed<PathProbe> installed(&probe);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString wedding =
        makeLibrary(root.path() + QStringLiteral("/Projects/Wedding.fcpbundle"));
    const QString trip = makeLibrary(root.path() + QStringLiteral("/Trip.fcpbundle"));
    FakeDisks disks;
    *disks.list = {disk(QStringLiteral("A"), QStringLiteral("Rushes"), root.path())};
    CatalogStore::Hooks hooks;
    hooks.findBundles = folderSearch();
    CatalogStore store(disks.provider(), hooks);
    QSignalSpy looks(&store, &CatalogStore::presenceChanged);

    // Each step waits for the look its trigger started to come back.
    const auto after = [&](const std::function<void()>& trigger) {
        // The count is read before the trigger, so a look that comes back at once is noticed too.
        // With 2 looks so far, the wait ends at the third.
        const qsizetype before = looks.count();
        trigger();
        return QTest::qWaitFor([&] { return looks.count() > before; }, 30000);
    };
    const auto statuses = [&] {
        // Counting starts afresh here, so the check for zero calls covers only the status
        // questions below and not the looks before them.
        probe.resetCounts();
        QStringList out;
        for (const LibraryRecord& record : store.libraries()) {
            out << record.name + QLatin1Char(' ') + QString::number(int(store.status(record)));
        }
        out.sort();
        EXPECT_EQ(probe.calls(), 0) << "the status asked the disk";
        return out;
    };
    const QString online = QString::number(int(LibraryStatus::online));
    const QString notFound = QString::number(int(LibraryStatus::notFound));

    ASSERT_TRUE(after([&] { store.scan(QStringLiteral("A")); }));
    // The look after a disk can come back before the run itself is over, so the end of the scan is
    // awaited separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, 30000));
    EXPECT_EQ(statuses(), (QStringList{"Trip " + online, "Wedding " + online}));

    // A package deleted behind the store's back shows at the next disk notification.
    ASSERT_TRUE(QDir(trip).removeRecursively());
    ASSERT_TRUE(after([&] { store.volumeRenamed(); }));
    EXPECT_EQ(statuses(), (QStringList{"Trip " + notFound, "Wedding " + online}));

    // A rescan that finds its package gone leaves the record, shown as not found.
    ASSERT_TRUE(QDir(wedding).removeRecursively());
    const QString weddingID = QStringLiteral("A|Projects/Wedding.fcpbundle");
    bool rescanned = false;
    probe.resetCounts();
    ASSERT_TRUE(after([&] { store.rescan({weddingID}, [&] { rescanned = true; }); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rescanned; }, 30000));
    // The rescan's look asks for its own library alone, not the whole catalog's.
    EXPECT_EQ(probe.calls(), 1);
    // Trip was not asked about in this look, yet it keeps the status from the earlier one: a look
    // at one library leaves the others as they were.
    EXPECT_EQ(statuses(), (QStringList{"Trip " + notFound, "Wedding " + notFound}));

    // The package put back is found by the next scan, which shows it present again.
    makeLibrary(trip);
    ASSERT_TRUE(after([&] { store.scan(QStringLiteral("A")); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, 30000));
    // Wedding is gone from the list altogether. A rescan leaves the record of a missing package,
    // while a scan that has read the disk removes it.
    EXPECT_EQ(statuses(), (QStringList{"Trip " + online}));

    // The looks ran on workers, so a slow disk cannot hold up the thread that serves the user
    // interface.
    EXPECT_EQ(probe.mainThreadCalls(), 0);
    // Shuts the store down while the probe, the temporary folder and the temporary home still
    // exist, since they are destroyed only when the test returns.
    store.shutdown(CatalogStore::kQuitWait);
}

}  // namespace
}  // namespace moravela
