/*
 * Exercises how a catalog store builds, loads, rebuilds and drops the file-name indexes of mounted
 * disks. A test puts disks in a shared list, constructs a store that reads that list, and pumps
 * the Qt event loop until the store stops indexing. It then compares the recorded job titles, the
 * questions put to the file search, the process-wide VolumeIndexes and the index files on disk.
 * Entries named old.mov come from a saved index and clipN.mov from a real scan, so a lookup shows
 * which of the two is in effect. Because VolumeIndexes is shared by the whole process, the fixture
 * empties it around each test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "platform/MountedVolumes.h"
#include "store/CatalogStore.h"
#include "store/VolumeIndexTask.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {
using test::listedAt;
using test::LoopFs;
using test::readFile;
using test::writeFile;

// Polls the predicate while running the event loop, and returns false once 30 seconds have passed.
// The predicate is checked before the first wait, so a condition that already holds returns
// without processing any events.
template <typename Pred>
bool waitFor(Pred pred) {
    QDeadlineTimer deadline(30000);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Work handed back to this thread through queued signals arrives only while events are
        // processed; a plain sleep here would let the wait run into its deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A disk the store sees as mounted: a temporary folder with a few files.
struct FolderDisk {
    // The folder is deleted with the struct, so a disk is declared before the store that scans it
    // and outlives that store.
    QTemporaryDir folder;
    MountedVolume volume;

    FolderDisk(const char* id, const char* name, int files, bool isRoot = false) {
        volume.id = QString::fromUtf8(id);
        volume.name = QString::fromUtf8(name);
        volume.url = folder.path();
        volume.isRoot = isRoot;
        for (int i = 0; i < files; ++i) {
            // Names count from zero: a disk with 3 files holds clip0.mov to clip2.mov. Disks share
            // these names, so a test that tells them apart looks up a number only one disk
            // reaches.
            writeFile(folder.filePath(QStringLiteral("Card/clip%1.mov").arg(i)), "clip");
        }
    }
};

// An index file of a disk as an earlier run left it.
VolumeIndex oldIndex(const MountedVolume& disk, const QDateTime& built) {
    // The single entry old.mov names a file that is never created, so it can be found only while
    // this index is in use and disappears with a real scan.
    VolumeIndex index;
    index.volumeID = disk.id;
    index.volumePath = disk.url;
    // Drops the milliseconds, leaving a build time in whole seconds.
    index.built = QDateTime::fromSecsSinceEpoch(built.toSecsSinceEpoch(), Qt::UTC);
    index.files = 1;
    index.byName.insert(QStringLiteral("old.mov"), {{disk.url + QStringLiteral("/old.mov"), 3}});
    return index;
}

// Gives each test a temporary home, a fake file search and an empty set of loaded indexes. Stores
// made here share one list of mounted disks with the test.
class VolumeIndexTaskTest : public ::testing::Test {
  protected:
    void SetUp() override { VolumeIndexes::shared().clear(); }
    void TearDown() override { VolumeIndexes::shared().clear(); }

    std::unique_ptr<CatalogStore> makeStore() {
        // The lambda holds its own reference to the shared list, not a copy of the disks.
        // Assigning to *mounted later therefore changes what the store sees at its next listing.
        auto list = mounted;
        return std::make_unique<CatalogStore>([list] { return *list; });
    }

    // Detaches every job the moment it is registered, so its summary is queued for the
    // "Done" alert and can be read; records each job's title.
    void watchJobs(CatalogStore& store, bool cancel = false) {
        // Using the store as context ends the connection with the store, so the captured reference
        // cannot be used after it is gone.
        QObject::connect(&store, &CatalogStore::jobsChanged, &store, [this, &store, cancel] {
            // Iterates over a local copy of the list, because detachJob() below changes the
            // store's jobs during the loop.
            const QList<BackgroundJob> jobs = store.jobs();
            for (const BackgroundJob& job : jobs) {
                // Jobs already detached are skipped, so a later signal about the same job does not
                // record its title twice.
                if (!job.detached) {
                    titles << job.title;
                    EXPECT_EQ(job.unit, BackgroundJob::Unit::items);
                    EXPECT_TRUE(job.libraryIDs.isEmpty());
                    if (cancel) {
                        // Cancelled as soon as the job is announced and before it is detached, so
                        // the build stops without having indexed anything.
                        job.token->cancel();
                    }
                    store.detachJob(job.id);
                }
            }
        });
    }

    bool idle(CatalogStore& store) {
        return waitFor([&] { return !store.indexingVolumes(); });
    }

    test::TempHome home;
    test::FakeFileLocator fake;
    test::FakeFileLocator* locator = &fake;
    // Declared after the fake, so it is destroyed first and the installed pointer does not outlive
    // its target.
    test::Installed<FileLocator> installed{&fake};
    std::shared_ptr<QList<MountedVolume>> mounted = std::make_shared<QList<MountedVolume>>();
    QStringList titles;
};

TEST_F(VolumeIndexTaskTest, DiskTheFileSearchDoesNotCoverIsIndexedUnderAJob) {
    FolderDisk disk("UUID-A", "Rushes", 3);
    *mounted = {disk.volume};
    auto store = makeStore();
    watchJobs(*store);
    // No refresh was requested: the wait relies on the constructor having marked the store as
    // indexing, since idle() would otherwise return at once.
    ASSERT_TRUE(idle(*store));

    EXPECT_EQ(locator->coversAsked(), QStringList{disk.volume.url});
    EXPECT_EQ(titles, QStringList{QStringLiteral("Indexing · Rushes")});
    EXPECT_TRUE(store->jobs().isEmpty());
    EXPECT_EQ(store->jobSummaries(),
              QStringList{QStringLiteral("Indexing · Rushes\n3 files indexed on Rushes")});
    // The file on disk is clip1.mov, so this also checks that lookup ignores case.
    EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("CLIP1.MOV")).size(), 1);
    const std::optional<VolumeIndex> saved = VolumeIndex::load(QStringLiteral("UUID-A"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->files, 3);

    // Fresh now: another refresh neither asks nor builds.
    store->refreshVolumeIndexes({});
    // Checked without waiting, so a task started by the refresh would show here.
    EXPECT_FALSE(store->indexingVolumes());
    EXPECT_EQ(locator->coversAsked().size(), 1);
}

TEST_F(VolumeIndexTaskTest, TheStartupDiskIsNeverLoadedProbedOrBuilt) {
    FolderDisk root("UUID-ROOT", "System", 2, /*isRoot=*/true);
    // A fresh saved index exists, so the failing lookup of old.mov at the end shows that the file
    // was not loaded, rather than that there was nothing to load.
    ASSERT_TRUE(oldIndex(root.volume, QDateTime::currentDateTimeUtc()).save());
    *mounted = {root.volume};
    auto store = makeStore();
    watchJobs(*store);
    // Even an explicit request to reindex the startup disk has to be ignored.
    store->refreshVolumeIndexes({root.volume.id});
    ASSERT_TRUE(idle(*store));

    EXPECT_TRUE(locator->coversAsked().isEmpty());
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_TRUE(VolumeIndexes::shared().volumeIDs().isEmpty());
    EXPECT_TRUE(VolumeIndexes::shared().lookup(QStringLiteral("old.mov")).isEmpty());
}

TEST_F(VolumeIndexTaskTest, CoveredDiskGetsNoIndexUnlessReindexedEvenWithAnHourOldIndex) {
    FolderDisk disk("UUID-B", "Backup", 4);
    locator->setCovered({disk.volume.url});
    *mounted = {disk.volume};
    auto store = makeStore();
    watchJobs(*store);
    ASSERT_TRUE(idle(*store));
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_FALSE(QFile::exists(VolumeIndex::filePath(disk.volume.id)));
    EXPECT_TRUE(VolumeIndexes::shared().lookup(QStringLiteral("clip0.mov")).isEmpty());

    // Asked again at every refresh, since it still has no index.
    store->refreshVolumeIndexes({});
    ASSERT_TRUE(idle(*store));
    // One question came from the store's start and one from the refresh.
    EXPECT_EQ(locator->coversAsked().size(), 2);

    // An hour-old index is kept as it is ...
    VolumeIndexes::shared().clear();
    ASSERT_TRUE(oldIndex(disk.volume, QDateTime::currentDateTimeUtc().addSecs(-3600)).save());
    store->refreshVolumeIndexes({});
    ASSERT_TRUE(idle(*store));
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("old.mov")).size(), 1);

    // ... until "Reindex This Disk" rebuilds it without asking the file search.
    const qsizetype asked = locator->coversAsked().size();
    store->refreshVolumeIndexes({disk.volume.id});
    ASSERT_TRUE(idle(*store));
    EXPECT_EQ(locator->coversAsked().size(), asked);
    EXPECT_EQ(titles, QStringList{QStringLiteral("Indexing · Backup")});
    EXPECT_TRUE(VolumeIndexes::shared().lookup(QStringLiteral("old.mov")).isEmpty());
    EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("clip3.mov")).size(), 1);
    // The saved index counted 1 file, so 4 proves that the file was rewritten by the scan.
    EXPECT_EQ(VolumeIndex::load(disk.volume.id)->files, 4);
}

TEST_F(VolumeIndexTaskTest, SavedIndexesAreRebuiltOnlyOnceOlderThanSevenDays) {
    struct Case {
        const char* label;
        qint64 ageSeconds;
        bool rebuilt;
    };
    // The limit is 7 × 86400 = 604800 seconds. The third case lies 60 seconds past it, so the time
    // the test itself takes cannot change the outcome.
    const Case cases[] = {
        {"one hour", 3600, false},
        {"six days", 6 * 86400, false},
        {"seven days and a minute", 604800 + 60, true},
        {"a month", 30 * 86400, true},
    };
    for (const Case& c : cases) {
        // The rounds use the same disk id, so the loaded index and titles of the previous round
        // would otherwise be counted in this one.
        VolumeIndexes::shared().clear();
        titles.clear();
        FolderDisk disk("UUID-C", "Cards", 2);
        ASSERT_TRUE(
            oldIndex(disk.volume, QDateTime::currentDateTimeUtc().addSecs(-c.ageSeconds)).save());
        *mounted = {disk.volume};
        auto store = makeStore();
        watchJobs(*store);
        ASSERT_TRUE(idle(*store));
        EXPECT_EQ(!titles.isEmpty(), c.rebuilt) << c.label;
        EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("old.mov")).isEmpty(), c.rebuilt)
            << c.label;
        // A rebuild counts the 2 clips of the folder; a kept index still says 1, as oldIndex()
        // wrote it.
        EXPECT_EQ(VolumeIndex::load(disk.volume.id)->files, c.rebuilt ? 2 : 1) << c.label;
    }
}

TEST_F(VolumeIndexTaskTest, StoppedBuildLeavesTheFileAndTheLoadedIndexAsTheyWere) {
    FolderDisk disk("UUID-D", "Drone", 5);
    // Eight days is past the seven-day limit, so a rebuild starts and there is something to stop.
    ASSERT_TRUE(oldIndex(disk.volume, QDateTime::currentDateTimeUtc().addSecs(-8 * 86400)).save());
    const QByteArray before = readFile(VolumeIndex::filePath(disk.volume.id));
    *mounted = {disk.volume};
    auto store = makeStore();
    watchJobs(*store, /*cancel=*/true);
    ASSERT_TRUE(idle(*store));

    EXPECT_EQ(titles, QStringList{QStringLiteral("Indexing · Drone")});
    EXPECT_EQ(store->jobSummaries(),
              QStringList{QStringLiteral("Indexing · Drone\n0 files indexed on Drone")});
    // Compared byte for byte: a cancelled build must not write a partial or empty index over the
    // old one.
    EXPECT_EQ(readFile(VolumeIndex::filePath(disk.volume.id)), before);
    EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("old.mov")).size(), 1);
    EXPECT_TRUE(VolumeIndexes::shared().lookup(QStringLiteral("clip0.mov")).isEmpty());
}

TEST_F(VolumeIndexTaskTest, RefreshWhileATaskRunsLoadsNewDisksButStartsNoBuild) {
    FolderDisk first("UUID-E", "First", 1);
    FolderDisk loaded("UUID-F", "Loaded", 1);
    FolderDisk later("UUID-G", "Later", 2);
    ASSERT_TRUE(oldIndex(loaded.volume, QDateTime::currentDateTimeUtc()).save());
    // The probe of the first disk waits until the test lets it go.
    QSemaphore entered;
    // Locals are destroyed in reverse order: the guard below frees the worker first, then the
    // store ends, and only then do the semaphores the worker uses go away.
    QSemaphore release;
    locator->setBeforeCovers([&](const QString& path) {
        if (path == first.volume.url) {
            entered.release();
            release.acquire();
        }
    });
    *mounted = {first.volume};
    auto store = makeStore();
    // Never leaves a worker waiting behind a failed assertion: the store waits for it.
    const auto letGo = qScopeGuard([&] { release.release(100); });
    watchJobs(*store);
    // Only looks at the count without acquiring. Once it is above zero, the task is known to be
    // held inside the probe, so the following calls really meet a running task.
    ASSERT_TRUE(waitFor([&] { return entered.available() > 0; }));
    ASSERT_TRUE(store->indexingVolumes());

    *mounted = {first.volume, loaded.volume, later.volume};
    store->refreshMounted();
    store->refreshVolumeIndexes({first.volume.id});  // "Reindex This Disk" is not queued either
    // The index file is read in the background.
    EXPECT_TRUE(waitFor([&] { return VolumeIndexes::shared().contains(loaded.volume.id); }));
    // The disk named Later has not been probed, although it is mounted by now.
    EXPECT_EQ(locator->coversAsked(), QStringList{first.volume.url});

    // One permit is enough, as a single probe is waiting.
    release.release();
    ASSERT_TRUE(idle(*store));
    EXPECT_EQ(titles, QStringList{QStringLiteral("Indexing · First")});
    EXPECT_FALSE(VolumeIndexes::shared().contains(later.volume.id));

    // The next refresh picks up the disk connected meanwhile.
    store->refreshVolumeIndexes({});
    ASSERT_TRUE(idle(*store));
    EXPECT_EQ(titles.last(), QStringLiteral("Indexing · Later"));
    // Only the disk named Later has two files, so clip1.mov can come from no other disk.
    EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("clip1.mov")).size(), 1);
}

TEST_F(VolumeIndexTaskTest, DisksThatGoAwayAreDroppedFromMemoryButTheirFilesStay) {
    FolderDisk disk("UUID-H", "Gone", 1);
    *mounted = {disk.volume};
    auto store = makeStore();
    ASSERT_TRUE(idle(*store));
    ASSERT_TRUE(VolumeIndexes::shared().contains(disk.volume.id));

    // The list is emptied before the store is told, so the listing that follows no longer contains
    // the disk.
    mounted->clear();
    store->volumeUnmounted(disk.volume.url);
    ASSERT_TRUE(waitFor([&] { return !store->isListingMounted(); }));
    EXPECT_TRUE(VolumeIndexes::shared().volumeIDs().isEmpty());
    EXPECT_TRUE(QFile::exists(VolumeIndex::filePath(disk.volume.id)));
}

// The pids a fake locate program wrote, once it runs.
struct HangingLocator {
    QTemporaryDir folder;
    QString program;

    HangingLocator() {
        program = folder.filePath(QStringLiteral("locate"));
        // The script records its own pid, starts a long sleep, records that pid too and waits.
        // This gives a process with a child, both of which have to be killed.
        writeFile(program,
                  "#!/bin/sh\n"
                  "echo $$ > \"$(dirname \"$0\")/pid\"\n"
                  "sleep 600 &\n"
                  "echo $! > \"$(dirname \"$0\")/child\"\n"
                  "wait\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Gives 0 if the content is not a number, which callers must rule out before using the result.
    qint64 pid(const char* name) const {
        return readFile(folder.filePath(QLatin1String(name))).trimmed().toLongLong();
    }
};

bool isGone(qint64 pid) {
    // A killed child reparented to an init that does not reap stays a zombie: gone as well.
    return waitFor([pid] {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process name stands in parentheses and may itself contain some, so the last one is
        // searched. In "4711 (sleep) Z" it is at index 11 and the state letter at 13, hence the
        // offset of 2.
        const qsizetype close = stat.lastIndexOf(')');
        return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
    });
}

TEST_F(VolumeIndexTaskTest, HangingFileSearchIsKilledAtItsTimeLimitAndTheDiskIsIndexed) {
    HangingLocator hanging;
    // The limit of 1.5 seconds is far below the 30 seconds of waitFor(), while the script's sleep
    // lasts 600, so the test passes in time only if the limit is enforced.
    LocateFileLocator slow({hanging.program, {}, std::chrono::milliseconds(1500)});
    const test::Installed<FileLocator> slowInstalled(&slow);
    FolderDisk disk("UUID-I", "Slow", 2);
    *mounted = {disk.volume};
    auto store = makeStore();
    watchJobs(*store);
    ASSERT_TRUE(idle(*store)) << "the index task stayed stuck";

    EXPECT_EQ(titles, QStringList{QStringLiteral("Indexing · Slow")});
    EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("clip1.mov")).size(), 1);
    // A pid of 0 has no entry under /proc, so isGone() would report success for a script that
    // never ran.
    ASSERT_GT(hanging.pid("pid"), 0);
    ASSERT_GT(hanging.pid("child"), 0);
    EXPECT_TRUE(isGone(hanging.pid("pid")));
    EXPECT_TRUE(isGone(hanging.pid("child")));

    // The next refresh can start a task again.
    store->refreshVolumeIndexes({disk.volume.id});
    EXPECT_TRUE(store->indexingVolumes());
    ASSERT_TRUE(idle(*store));
}

// A second mount of a disk's device, removed when the test ends.
struct Elsewhere {
    QString folder;
    bool mounted = false;
    Elsewhere(const test::LoopVolume& disk)
        : folder(disk.mountPoint() + QStringLiteral(".elsewhere")) {
        // The mount point has to exist before the mount call.
        QDir().mkpath(folder);
        mounted = ::mount(QFile::encodeName(disk.device()).constData(),
                          QFile::encodeName(folder).constData(),
                          test::fsName(disk.fs()).toLatin1().constData(), 0, nullptr) == 0;
    }
    ~Elsewhere() {
        // MNT_DETACH takes the mount out of the tree even while files on it are in use. It has to
        // come before rmdir, which removes only an empty folder that is not a mount point.
        if (mounted) {
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        }
        QDir().rmdir(folder);
    }
};

TEST_F(VolumeIndexTaskTest, LookupFindsFilesAfterTheDiskIsRemountedElsewhere) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, test::uniqueLabel("Remount"));
    ASSERT_TRUE(writeFile(disk->path(QStringLiteral("Day 1/A001C003.MOV")), "take"));
    const MountedVolume first = listedAt(disk->mountPoint()).value_or(MountedVolume{});
    // A disk missing from the mount list became a default value above, whose empty id is caught
    // here.
    ASSERT_FALSE(first.id.isEmpty());
    *mounted = {first};
    auto store = makeStore();
    watchJobs(*store);
    ASSERT_TRUE(idle(*store));
    ASSERT_EQ(titles.size(), 1);
    // The size of 4 is the length of "take", and the lower-case query must return the path in its
    // original case.
    EXPECT_EQ(VolumeIndexes::shared().lookup(QStringLiteral("a001c003.mov")),
              (QList<VolumeIndex::Entry>{{disk->path(QStringLiteral("Day 1/A001C003.MOV")), 4}}));

    ASSERT_TRUE(disk->unmount());
    mounted->clear();
    store->volumeUnmounted(first.url);
    ASSERT_TRUE(waitFor([&] { return !store->isListingMounted(); }));
    EXPECT_TRUE(VolumeIndexes::shared().lookup(QStringLiteral("a001c003.mov")).isEmpty());

    Elsewhere elsewhere(*disk);
    ASSERT_TRUE(elsewhere.mounted) << "cannot mount " << disk->device().toStdString();
    const MountedVolume second = listedAt(elsewhere.folder).value_or(MountedVolume{});
    // The id has to stay the same at another mount point, since the saved index is found by it.
    ASSERT_EQ(second.id, first.id);
    *mounted = {second};
    store->refreshMounted();
    ASSERT_TRUE(idle(*store));

    // Loaded from its file, fresh, so not rebuilt: the paths move to the new mount point.
    EXPECT_EQ(titles.size(), 1);
    const QList<VolumeIndex::Entry> found =
        VolumeIndexes::shared().lookup(QStringLiteral("A001C003.mov"));
    ASSERT_EQ(found.size(), 1);
    // Only the leading mount point is replaced; "/Day 1/A001C003.MOV" below it stays as it was
    // scanned.
    EXPECT_EQ(found[0].path, elsewhere.folder + QStringLiteral("/Day 1/A001C003.MOV"));
    EXPECT_TRUE(QFile::exists(found[0].path));
}

}  // namespace
}  // namespace moravela
