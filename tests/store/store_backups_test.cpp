/*
 * Tests how the store inventories Final Cut backups found in its catalog and how its background
 * job moves chosen ones to the Moravela trash. The fixture supplies the connected disks through a
 * list it owns, so a test first sets the disks, then fills the catalog, then takes items from the
 * inventory and hands them to the deletion job. Deletion tests use loop volumes, so unmounting,
 * read-only remounts and full disks are real. Outcomes are checked in several places that must
 * agree: the job's summary text, the catalog, the files on disk and the trash index.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <memory>

#include "engines/cleanup/BackupPlanner.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "store/CatalogStore.h"
#include "support/DiskFaults.h"
#include "support/FakePlatform.h"
#include "support/FileOpsFixtures.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::mountedVolume;

// The fixed scan date matters: a backup whose name holds no date is expected to take it as its own
// date. The size is what the catalog claims and need not match the files on disk.
LibraryRecord recordOf(const MountedVolume& disk, const QString& package, qint64 size = 1000) {
    LibraryRecord r;
    r.volumeID = disk.id;
    // The path is stored relative to the disk. On the root disk dropping the leading slash is
    // enough; elsewhere the mount folder is removed, so "/x/a/Broken.fcpbundle" on a disk at
    // "/x/a" becomes "Broken.fcpbundle".
    r.relativePath = disk.isRoot ? package.mid(1) : QDir(disk.url).relativeFilePath(package);
    r.name = QFileInfo(package).completeBaseName();
    r.lastKnownPath = package;
    r.totalSize = size;
    r.lastScanned = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    return r;
}

VolumeRecord volumeOf(const MountedVolume& disk) {
    VolumeRecord v;
    v.id = disk.id;
    v.name = disk.name;
    v.lastMountPath = disk.url;
    return v;
}

// Holds a store whose view of the connected disks is the list in this fixture. The provider
// captures the fixture and reads that list when asked, so a change to it reaches the store through
// a refresh, not by itself.
class StoreBackupsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store = std::make_unique<CatalogStore>([this] { return disks; });
    }
    void TearDown() override {
        // Shutting down first gives running jobs a bounded time to end while the fixture and its
        // temporary home still exist, since the store's provider points back into the fixture.
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
    }

    // The list is replaced before the refresh because the provider reads it during that call. This
    // method also hides the system call of the same name, which is why tests write ::mount for the
    // real one.
    void mount(const QList<MountedVolume>& now) {
        disks = now;
        store->refreshMounted();
    }
    // Replaces the whole catalog instead of adding to it. The volumes passed here may include
    // disks that are not mounted, which is how a test gets an offline library.
    void catalog(const QList<LibraryRecord>& records, const QList<MountedVolume>& volumes) {
        QList<VolumeRecord> known;
        for (const MountedVolume& v : volumes) {
            known << volumeOf(v);
        }
        store->setVolumes(known);
        store->setLibraries(records);
    }
    // Runs the deletion job and returns its summary from the "Done" queue.
    QString deleteBackups(const QList<BackupItem>& items, bool stopAtOnce = false) {
        // The number of summaries queued so far is also the index at which this job's summary will
        // appear, so older summaries are never mistaken for it.
        const qsizetype queued = store->jobSummaries().size();
        store->deleteBackups(items);
        EXPECT_FALSE(store->jobs().isEmpty()) << "the job is registered at once";
        if (!store->jobs().isEmpty()) {
            const BackgroundJob& job = store->jobs().last();
            EXPECT_TRUE(job.detached);
            EXPECT_EQ(job.title, QStringLiteral("Deleting backups"));
            EXPECT_EQ(job.unit, BackgroundJob::Unit::items);
            // The cancel comes right after the call that registers the job, before this thread
            // runs its event loop again.
            if (stopAtOnce) {
                job.token->cancel();
            }
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return store->jobSummaries().size() > queued; }, 60000));
        // Other jobs (a disk's file index) may run beside it.
        for (const BackgroundJob& job : store->jobs()) {
            EXPECT_NE(job.title, QStringLiteral("Deleting backups"));
        }
        // The first line of the queued text is dropped, and the rest is returned: "title\n3
        // backups moved" gives "3 backups moved". If the wait timed out, value() yields an empty
        // string instead of reading past the end.
        return store->jobSummaries().value(queued).section(QLatin1Char('\n'), 1);
    }
    // Names come back in catalog order, so callers can compare whole lists and not just counts.
    QStringList catalogued() const {
        QStringList out;
        for (const LibraryRecord& r : store->libraries()) {
            out << r.name;
        }
        return out;
    }

    test::TempHome home;
    QList<MountedVolume> disks;
    // Declared last so that it is destroyed before the disk list its provider reads and before the
    // temporary home.
    std::unique_ptr<CatalogStore> store;
};

// ---- Inventory ----------------------------------------------------------------------------

TEST_F(StoreBackupsTest, InventoryOfTheCatalogsBackupsAndOwners) {
    // The real library Final Cut Pro wrote names its backup folder "Test Library 4".
    const QString testdata = test::testDataDir() + QStringLiteral("/fcp-library");
    const MountedVolume real = mountedVolume(QStringLiteral("T"), QStringLiteral("Data"), testdata);
    const MountedVolume a = mountedVolume(QStringLiteral("A"), QStringLiteral("Studio"),
                                          home.path() + QStringLiteral("/a"));
    const MountedVolume b = mountedVolume(QStringLiteral("B"), QStringLiteral("Shelf"),
                                          home.path() + QStringLiteral("/b"));
    // This disk is left out of the mounted list below but is in the catalog, so its library checks
    // that owners are still known while their disk is away.
    const MountedVolume off = mountedVolume(QStringLiteral("OFF"), QStringLiteral("Gone Disk"),
                                            QStringLiteral("/media/nowhere/Gone Disk"));
    mount({real, a, b});

    // The settings file is cut off in the middle of a tag, so no backup folder name can be read
    // from it. The library must still count as an owner under its file name.
    test::fcp::LibraryFixture broken(a.url + QStringLiteral("/Broken.fcpbundle"));
    test::writeFile(broken.path() + QStringLiteral("/Settings.plist"), "<plist><dict><key>");
    // This library's settings name a backup folder that differs from its file name, so it must
    // contribute two owner names, "Numbered" and "Numbered 2".
    test::fcp::LibraryFixture numbered(a.url + QStringLiteral("/Numbered.fcpbundle"));
    test::writeTextPlist(numbered.path() + QStringLiteral("/Settings.plist"),
                         QStringLiteral("backupFolderName"), QStringLiteral("Numbered 2"));

    // The order matters: the checks below refer to entries 3 and 5 by index, and the inventory is
    // expected to list the backups in this same order.
    const QList<LibraryRecord> records{
        recordOf(real, testdata + QStringLiteral("/Test Library.fcpbundle")),
        recordOf(a, broken.path()),
        recordOf(a, numbered.path()),
        recordOf(a,
                 a.url + QStringLiteral("/Final Cut Backups/Wedding/20260301_1230_GMT+1.fcpbundle"),
                 700),
        recordOf(b,
                 b.url + QStringLiteral("/Final Cut Backups/Wedding/20260302_0800_GMT+1.fcpbundle"),
                 800),
        recordOf(a, a.url + QStringLiteral("/Final Cut Backups/Loose.fcpbundle")),
        // A backup by its name alone: neither an item nor an owner.
        recordOf(a, a.url + QStringLiteral("/Edits/Wedding (2026-03-01).fcpbundle")),
        recordOf(off, off.url + QStringLiteral("/Offline Main.fcpbundle")),
    };
    catalog(records, {real, a, b, off});

    const BackupInventory inventory = store->backupInventory();
    // Four libraries give six names: two have a separate backup folder name as well as their own.
    // "Wedding" is absent because it is known here just from its backups, with no main library in
    // the catalog.
    EXPECT_EQ(inventory.owners,
              (QSet<QString>{QStringLiteral("Test Library"), QStringLiteral("Test Library 4"),
                             QStringLiteral("Broken"), QStringLiteral("Numbered"),
                             QStringLiteral("Numbered 2"), QStringLiteral("Offline Main")}));
    ASSERT_EQ(inventory.all.size(), 3);
    const BackupItem& first = inventory.all[0];
    EXPECT_EQ(first.libraryID, records[3].id());
    EXPECT_EQ(first.name, QStringLiteral("20260301_1230_GMT+1"));
    EXPECT_EQ(first.path, records[3].lastKnownPath);
    EXPECT_EQ(first.owner, QStringLiteral("Wedding"));
    // The date is read from the digits of the name, 20260301_1230. The expected value is built
    // without a time zone, so it means 12:30 local time.
    EXPECT_EQ(first.date, QDateTime(QDate(2026, 3, 1), QTime(12, 30)));
    EXPECT_EQ(first.size, 700);
    EXPECT_EQ(first.disk, QStringLiteral("Studio"));
    EXPECT_FALSE(first.keep);
    EXPECT_TRUE(first.reason.isEmpty());
    EXPECT_EQ(inventory.all[1].owner, QStringLiteral("Wedding"));
    EXPECT_EQ(inventory.all[1].disk, QStringLiteral("Shelf"));
    // A package lying directly in the backups folder has no library folder above it, so that
    // folder's own name becomes the owner. Its name holds no date either, so the scan date is
    // used.
    EXPECT_EQ(inventory.all[2].owner, QStringLiteral("Final Cut Backups"));
    EXPECT_EQ(inventory.all[2].date, records[5].lastScanned);

    // The disks stay mounted with their packages in place, so an empty result shows that the
    // inventory comes from the catalog and not from a search of the disks.
    catalog({}, {});
    const BackupInventory empty = store->backupInventory();
    EXPECT_TRUE(empty.all.isEmpty());
    EXPECT_TRUE(empty.owners.isEmpty());
}

// ---- Deletion job -------------------------------------------------------------------------

// Backups of one library on a real disk, in the catalog.
class BackupDeletionTest : public StoreBackupsTest {
  protected:
    // Creates backups on consecutive days of March 2026 and adds them to what the catalog already
    // holds, so calls for several disks or libraries add up. Backup i is catalogued with size 1000
    // + i, which makes each sum in a summary tell which ones were counted. firstDay + count - 1
    // must stay within 31 for the dates to be valid.
    QList<BackupItem> makeBackups(const test::LoopVolume& volume, const QString& library, int count,
                                  int firstDay = 1) {
        const MountedVolume disk = test::listedVolume(volume);
        QList<LibraryRecord> records = store->libraries();
        QList<VolumeRecord> volumes = store->volumes();
        // A second call for the same disk must not list its volume twice.
        if (std::none_of(volumes.begin(), volumes.end(),
                         [&](const VolumeRecord& v) { return v.id == disk.id; })) {
            volumes << volumeOf(disk);
        }
        for (int i = 0; i < count; ++i) {
            const test::fcp::LibraryFixture backup =
                test::fcp::makeBackup(disk.url + QStringLiteral("/Final Cut Backups"), library,
                                      QDateTime(QDate(2026, 3, firstDay + i), QTime(10, 0)));
            // The data file alone is 2000 bytes, more than the catalogued size, so the expected
            // totals can match just when the summary adds up catalog sizes.
            test::writeFile(backup.path() + QStringLiteral("/Event/data.bin"),
                            QByteArray(2000, 'b'));
            records << recordOf(disk, backup.path(), 1000 + i);
        }
        store->setVolumes(volumes);
        store->setLibraries(records);
        QList<BackupItem> out;
        // Items are taken from the store's inventory instead of being built by hand, so they carry
        // the same fields as in real use. The filter goes by owner: a repeated call for one
        // library would also return its earlier backups.
        for (const BackupItem& item : store->backupInventory().all) {
            if (item.owner == library) {
                out << item;
            }
        }
        return out;
    }
    // Reads the trash index afresh, not through the store's list. An entry counts when its
    // original path and reason match and the trashed package really exists, so an index entry
    // without its files is not enough.
    static bool inTrash(const BackupItem& item) {
        const QList<TrashItem> trash = MoraTrash::read();
        return std::any_of(trash.begin(), trash.end(), [&](const TrashItem& t) {
            return t.originalPath == item.path && QFileInfo::exists(t.trashedPath) &&
                   t.reason ==
                       QStringLiteral("Final Cut backup of “") + item.owner + QStringLiteral("”");
        });
    }
};

// Even with nothing to do, a job is registered and a summary is queued; the helper would time out
// waiting for it otherwise.
TEST_F(BackupDeletionTest, AnEmptyListEndsAtOnceWithNothingMoved) {
    EXPECT_EQ(deleteBackups({}), QStringLiteral("0 backups moved to the Moravela trash (") +
                                     byteCountText(0) + QStringLiteral(")."));
}

TEST_F(BackupDeletionTest, MovesEachBackupIntoItsOwnDisksTrashAndLeavesTheCatalog) {
    MORAVELA_REQUIRE_LOOP_VOLUME(one, test::LoopFs::ext4, 24, test::uniqueLabel("BkOne"));
    MORAVELA_REQUIRE_LOOP_VOLUME(two, test::LoopFs::ext4, 24, test::uniqueLabel("BkTwo"));
    mount({test::listedVolume(*one), test::listedVolume(*two)});
    const QList<BackupItem> wedding = makeBackups(*one, QStringLiteral("Wedding"), 2);
    const QList<BackupItem> trip = makeBackups(*two, QStringLiteral("Trip"), 1);
    QList<BackupItem> chosen = wedding + trip;

    const QString summary = deleteBackups(chosen);

    // The catalogued sizes restart at 1000 for each makeBackups call, so the total is 1000 + 1001
    // for the first disk plus 1000 for the second, 3001.
    EXPECT_EQ(summary, QStringLiteral("3 backups moved to the Moravela trash (") +
                           byteCountText(1000 + 1001 + 1000) + QStringLiteral(")."));
    EXPECT_TRUE(catalogued().isEmpty());
    for (const BackupItem& item : chosen) {
        EXPECT_FALSE(QFileInfo::exists(item.path)) << item.path.toStdString();
        EXPECT_TRUE(inTrash(item)) << item.path.toStdString();
    }
    EXPECT_EQ(store->trashItems().size(), 3);
    // A trash folder on both disks shows that each package stayed on its own file system instead
    // of being copied to a common place.
    EXPECT_TRUE(QFileInfo::exists(one->mountPoint() + QStringLiteral("/.Moravela Trash")));
    EXPECT_TRUE(QFileInfo::exists(two->mountPoint() + QStringLiteral("/.Moravela Trash")));
}

TEST_F(BackupDeletionTest, StoppingLeavesWhatWasNotReachedAndSaysSo) {
    MORAVELA_REQUIRE_LOOP_VOLUME(one, test::LoopFs::ext4, 24, test::uniqueLabel("BkStop"));
    mount({test::listedVolume(*one)});
    const QList<BackupItem> items = makeBackups(*one, QStringLiteral("Wedding"), 3);

    const QString summary = deleteBackups(items, true);

    EXPECT_EQ(summary, QStringLiteral("Stopped.\n0 backups moved to the Moravela trash (") +
                           byteCountText(0) + QStringLiteral(")."));
    EXPECT_EQ(catalogued().size(), 3);
    for (const BackupItem& item : items) {
        EXPECT_TRUE(QFileInfo::exists(item.path + QStringLiteral("/Event/data.bin")));
    }

    // Stopped midway: what was moved is in the trash and out of the catalog, the rest where
    // it was, and the summary says the run stopped.
    const QList<BackupItem> many = makeBackups(*one, QStringLiteral("Trip"), 20);
    // The store is called directly because the helper would wait for the end of the job, and this
    // part has to cancel it midway.
    store->deleteBackups(many);
    // A copy is kept because the job leaves the store's list when it ends, while its token,
    // progress and id are still needed afterwards.
    const BackgroundJob job = store->jobs().last();
    EXPECT_TRUE(QTest::qWaitFor([&] { return job.progress->done() >= 1; }, 60000));
    job.token->cancel();
    // Waits for this job's id to disappear, not for an empty list, since other jobs may be
    // running.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::none_of(store->jobs().begin(), store->jobs().end(),
                                [&](const BackgroundJob& j) { return j.id == job.id; });
        },
        60000));
    const QString stopped = store->jobSummaries().last().section(QLatin1Char('\n'), 1);
    EXPECT_TRUE(stopped.startsWith(QStringLiteral("Stopped.\n"))) << stopped.toStdString();
    // The catalog held 3 + 20 libraries before the run, so what is missing now is what was moved:
    // 18 left would mean 5 moved.
    const int moved = static_cast<int>(3 + 20 - store->libraries().size());
    EXPECT_GE(moved, 1);
    EXPECT_LT(moved, 20) << "the stop came before the last backup";
    int trashed = 0;
    for (const BackupItem& item : many) {
        const bool inIt = inTrash(item);
        trashed += inIt ? 1 : 0;
        // Two booleans that differ mean exactly one is true: the backup is either in the trash or
        // at its old path, never both and never lost.
        EXPECT_NE(inIt, QFileInfo::exists(item.path)) << "each backup in one place";
    }
    EXPECT_EQ(trashed, moved);
    EXPECT_TRUE(stopped.contains(QString::number(moved) + QStringLiteral(" backups moved")));
    // Backups are handled in list order and the progress text stays on the last one reached. With
    // 5 moved it reads "5/20 · Trip · " followed by the name of many[4].
    EXPECT_EQ(job.progress->current(),
              QString::number(moved) + QStringLiteral("/20 · Trip · ") + many[moved - 1].name);
}

// Five backups, the second already gone: it leaves the catalog but is not counted.
TEST_F(BackupDeletionTest, ABackupAlreadyGoneLeavesTheCatalogWithoutCounting) {
    MORAVELA_REQUIRE_LOOP_VOLUME(one, test::LoopFs::ext4, 24, test::uniqueLabel("BkGone"));
    mount({test::listedVolume(*one)});
    const QList<BackupItem> items = makeBackups(*one, QStringLiteral("Wedding"), 5);
    // Removed from the disk alone; the catalog and the item list still hold it when the job
    // starts.
    ASSERT_TRUE(QDir(items[1].path).removeRecursively());

    const QString summary = deleteBackups(items);

    // The missing backup's 1001 is left out of both the count and the total, which is 4009.
    EXPECT_EQ(summary, QStringLiteral("4 backups moved to the Moravela trash (") +
                           byteCountText(1000 + 1002 + 1003 + 1004) + QStringLiteral(")."));
    EXPECT_TRUE(catalogued().isEmpty());
    EXPECT_EQ(store->trashItems().size(), 4);
}

// The disk is read-only: every backup stays, in place and in the catalog, and the first three
// reasons reach the summary.
TEST_F(BackupDeletionTest, EveryMoveFailingKeepsEverythingAndTellsTheFirstThree) {
    MORAVELA_REQUIRE_LOOP_VOLUME(one, test::LoopFs::ext4, 24, test::uniqueLabel("BkRO"));
    mount({test::listedVolume(*one)});
    const QList<BackupItem> items = makeBackups(*one, QStringLiteral("Wedding"), 4);
    // Remounts the volume read-only after the backups were written. It must become writable again
    // before the checks, whatever the summary says, so the second remount follows the job
    // directly.
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(one->mountPoint()).constData(), nullptr,
                      MS_REMOUNT | MS_RDONLY, nullptr),
              0);

    const QString summary = deleteBackups(items);
    ::mount(nullptr, QFile::encodeName(one->mountPoint()).constData(), nullptr, MS_REMOUNT,
            nullptr);

    const QStringList lines = summary.split(QLatin1Char('\n'));
    // Four moves fail but the text has four lines in all: the count, then three reasons in list
    // order. The fourth failure is not listed.
    ASSERT_EQ(lines.size(), 4) << summary.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("0 backups moved to the Moravela trash (") +
                            byteCountText(0) + QStringLiteral(")."));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i + 1].startsWith(items[i].name + QStringLiteral(": ")))
            << lines[i + 1].toStdString();
    }
    EXPECT_EQ(catalogued().size(), 4);
    for (const BackupItem& item : items) {
        EXPECT_TRUE(QFileInfo::exists(item.path + QStringLiteral("/Event/data.bin")));
    }
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

// A full disk and an index that cannot be written: each backup stays where it was, listed in
// the catalog, and the person reads why.
TEST_F(BackupDeletionTest, AFullDiskOrAnUnwritableIndexLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(one, test::LoopFs::ext4, 24, test::uniqueLabel("BkFull"));
    mount({test::listedVolume(*one)});
    const QList<BackupItem> items = makeBackups(*one, QStringLiteral("Wedding"), 2);
    {
        // The filler lives in its own block so that it is gone before the second half, which must
        // fail because of the index and not for lack of space.
        test::DiskFiller filler(one->path(QStringLiteral("filler")));
        ASSERT_TRUE(filler.ok());
        const QString summary = deleteBackups(items);
        EXPECT_TRUE(summary.contains(items[0].name + QStringLiteral(": ")))
            << summary.toStdString();
        EXPECT_EQ(catalogued().size(), 2);
        for (const BackupItem& item : items) {
            EXPECT_TRUE(QFileInfo::exists(item.path + QStringLiteral("/Event/data.bin")));
        }
    }
    // The trash index cannot be written: each move is undone.
    test::ImmutableFolder frozen(CatalogStore::supportFolder());
    // Freezing the folder needs rights the test run may not have. The full disk half has already
    // been checked by then, so just the rest is skipped.
    if (!frozen.ok()) {
        GTEST_SKIP() << "cannot make a folder immutable here (needs root and chattr)";
    }
    const QString summary = deleteBackups(items);
    EXPECT_TRUE(summary.startsWith(QStringLiteral("0 backups moved"))) << summary.toStdString();
    // Finding the second item's reason shows that the failure of the first did not end the run.
    EXPECT_TRUE(summary.contains(items[1].name + QStringLiteral(": "))) << summary.toStdString();
    EXPECT_EQ(catalogued().size(), 2);
    for (const BackupItem& item : items) {
        EXPECT_TRUE(QFileInfo::exists(item.path + QStringLiteral("/Event/data.bin")));
    }
}

// Unplugged, or replaced at its folder by another disk with the same label: nothing on the
// disk at that folder is touched, and the backups stay catalogued.
TEST_F(BackupDeletionTest, ABackupIsMovedOnlyFromItsOwnConnectedDisk) {
    const QString label = test::uniqueLabel("BkSame");
    MORAVELA_REQUIRE_LOOP_VOLUME(mine, test::LoopFs::ext4, 24, label);
    MORAVELA_REQUIRE_LOOP_VOLUME(other, test::LoopFs::ext4, 24, label);
    MORAVELA_REQUIRE_LOOP_VOLUME(second, test::LoopFs::ext4, 24, test::uniqueLabel("BkSecond"));
    // Taken while the disk is still mounted, because its id is needed later to show that the store
    // no longer sees this disk.
    const MountedVolume mineListed = test::listedVolume(*mine);
    mount({mineListed, test::listedVolume(*second)});
    const QList<BackupItem> items = makeBackups(*mine, QStringLiteral("Wedding"), 2);
    const QList<BackupItem> elsewhere = makeBackups(*second, QStringLiteral("Trip"), 1);
    // The other disk holds a package at the same place.
    const QString relative = QDir(mine->mountPoint()).relativeFilePath(items[0].path) +
                             QStringLiteral("/Event/data.bin");
    // The other disk gets a file at the same relative path, so once it is mounted at this disk's
    // folder the backup's path leads to an existing package. A check of the path alone would then
    // move the wrong one.
    ASSERT_TRUE(test::writeFile(other->mountPoint() + QLatin1Char('/') + relative, "twin"));
    const QString twin = mine->mountPoint() + QLatin1Char('/') + relative;

    ASSERT_TRUE(mine->unmount());
    ASSERT_TRUE(other->unmount());
    ASSERT_TRUE(QDir().mkpath(mine->mountPoint()));
    ASSERT_EQ(::mount(QFile::encodeName(other->device()).constData(),
                      QFile::encodeName(mine->mountPoint()).constData(), "ext4", 0, nullptr),
              0);
    // The destructor also runs when an ASSERT leaves the test early, so the hand-made mount does
    // not stay behind. MNT_DETACH works even while the mount is busy, and rmdir removes the folder
    // only if it is empty.
    struct Unmount {
        QString folder;
        ~Unmount() {
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
            QDir().rmdir(folder);
        }
    } unmountLater{mine->mountPoint()};
    const QString diskLine = QStringLiteral(": Disk ") + label + QStringLiteral(" not connected");

    // The store has not heard of the change yet: the disk at the folder is checked itself.
    QString summary = deleteBackups(items);
    EXPECT_TRUE(summary.startsWith(QStringLiteral("0 backups moved"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(items[0].name + diskLine)) << summary.toStdString();
    EXPECT_EQ(test::readFile(twin), "twin");
    EXPECT_EQ(catalogued().size(), 3);

    // Once it has, the backups of the disk that is not mounted are not even tried; the other
    // disk's backup goes.
    const std::optional<MountedVolume> atFolder = test::listedAt(mine->mountPoint());
    ASSERT_TRUE(atFolder.has_value());
    mount({*atFolder, test::listedVolume(*second)});
    // Both disks share a label and a folder, so this confirms that they still have different ids;
    // without that the next checks would prove nothing.
    ASSERT_FALSE(store->mounted().contains(mineListed.id));
    summary = deleteBackups(items + elsewhere);
    // Of the three items only the one on the second disk can go, hence the singular wording and
    // its size of 1000. The first line is compared alone because the reasons for the other two
    // follow it.
    EXPECT_EQ(summary.section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("1 backup moved to the Moravela trash (") + byteCountText(1000) +
                  QStringLiteral(")."));
    EXPECT_TRUE(summary.contains(items[0].name + diskLine)) << summary.toStdString();
    EXPECT_TRUE(summary.contains(items[1].name + diskLine)) << summary.toStdString();
    EXPECT_EQ(test::readFile(twin), "twin");
    EXPECT_EQ(catalogued(), (QStringList{items[0].name, items[1].name}));

    // Unplugged with nothing at its folder.
    ::umount2(QFile::encodeName(mine->mountPoint()).constData(), 0);
    summary = deleteBackups(items);
    EXPECT_TRUE(summary.contains(items[1].name + diskLine)) << summary.toStdString();
    EXPECT_EQ(catalogued().size(), 2);
}

}  // namespace
}  // namespace moravela
