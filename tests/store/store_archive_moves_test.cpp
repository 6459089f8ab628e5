// The store's side of archive folders that follow their disks: a disk plugged in makes the
// detection find a moved archive, a relink forgets it, and an archive move runs as a job that
// refuses what it must before anything starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/ArchiveRelocation.h"
#include "engines/scanning/VolumeScanner.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/MountWatcher.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::uniqueLabel;

class StoreArchiveMoves : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::setValue(QStringLiteral("autoScanOnMount"), false);
        Lang::shared().setLanguage(AppLanguage::en);
    }
    void TearDown() override {
        if (store) {
            store->shutdown(CatalogStore::kQuitWait);
        }
    }

    void makeStore(CatalogStore::MountedVolumesProvider provider) {
        CatalogStore::Hooks hooks;
        hooks.rescan = [this](CatalogStore& s, const QSet<QString>& ids,
                              std::function<void()> done) {
            rescans.push_back(ids);
            QMetaObject::invokeMethod(&s, std::move(done), Qt::QueuedConnection);
        };
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        store = std::make_unique<CatalogStore>(std::move(provider), hooks);
    }

    // A library on the disk with one link per archived file, its archive folder at folder.
    LibraryRecord catalogue(const MountedVolume& disk, const QString& folder, int files) {
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = QStringLiteral("Film.fcpbundle");
        record.name = QStringLiteral("Film");
        record.lastKnownPath = disk.url + QStringLiteral("/Film.fcpbundle");
        record.lastScanned = QDateTime::currentDateTimeUtc();
        record.archiveCopyCount = 0;
        record.archiveMediaCount = 0;
        record.archivedLinkCount = 0;
        QDir().mkpath(folder);
        ArchiveManifest manifest;
        manifest.libraryID = record.id();
        manifest.libraryName = record.name;
        manifest.libraryPath = record.lastKnownPath;
        manifest.date = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("c%1.mov").arg(i);
            const QByteArray data = test::randomBytes(1000, i + 1);
            EXPECT_TRUE(test::writeFile(folder + QLatin1Char('/') + name, data));
            const QString link = record.lastKnownPath + QStringLiteral("/E/Original Media/") + name;
            EXPECT_TRUE(test::symlinkTo(folder + QLatin1Char('/') + name, link));
            manifest.entries.append({link, QStringLiteral("/f/") + name,
                                     folder + QLatin1Char('/') + name, test::sha256Of(data), 1000,
                                     true, std::nullopt});
        }
        manifest.write(folder);
        QList<LibraryRecord> libraries = store->libraries();
        libraries.append(record);
        store->setLibraries(libraries);
        return record;
    }

    // A store over one folder standing for the disk "D", which holds one library whose archive
    // folder (not registered) would be folder.
    LibraryRecord onOneDisk(const QString& root, const QString& folder) {
        const MountedVolume disk =
            test::mountedVolume(QStringLiteral("D"), QStringLiteral("D"), root);
        makeStore([disk] { return QList<MountedVolume>{disk}; });
        store->refreshMounted();
        return catalogue(disk, folder, 1);
    }

    ArchiveRelocation::Report wait(
        const std::function<void(std::function<void(const ArchiveRelocation::Report&)>)>& start) {
        std::optional<ArchiveRelocation::Report> report;
        start([&](const ArchiveRelocation::Report& r) { report = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 60000));
        return report.value_or(ArchiveRelocation::Report{});
    }

    test::TempHome home;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installed{&running};
    std::unique_ptr<CatalogStore> store;
    QList<QSet<QString>> rescans;
};

TEST_F(StoreArchiveMoves, PluggingADiskInFindsTheMovedArchiveAndARelinkFollowsIt) {
    MORAVELA_REQUIRE_LOOP_VOLUME(home_disk, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("lib")));
    MORAVELA_REQUIRE_LOOP_VOLUME(shuttle, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("shut")));
    makeStore([] { return VolumeScanner::mountedVolumes(); });
    const MountedVolume library = test::listedVolume(*home_disk);
    const QString gone = home_disk->path(QStringLiteral("Moravela Archive/Film"));
    const LibraryRecord record = catalogue(library, gone, 3);
    ArchiveIndex::set(gone, record.id());
    // The archive was copied to the shuttle disk, then its first folder removed.
    const QString copy = shuttle->path(QStringLiteral("Moravela Archive/Film"));
    ASSERT_TRUE(QDir().mkpath(copy));
    for (const QString& name : test::entries(gone)) {
        ASSERT_TRUE(QFile::copy(gone + QLatin1Char('/') + name, copy + QLatin1Char('/') + name));
    }
    ASSERT_TRUE(QDir(gone).removeRecursively());
    ASSERT_TRUE(shuttle->unmount());
    MountWatcher watcher;
    QObject::connect(&watcher, &MountWatcher::mounted, store.get(), &CatalogStore::volumeMounted);
    store->refreshMounted();
    QTest::qWait(300);
    EXPECT_TRUE(store->movedArchives().isEmpty());

    ASSERT_TRUE(shuttle->remount());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->movedArchives().isEmpty(); }, 30000));
    EXPECT_EQ(store->movedArchives(), (QHash<QString, QString>{{record.id(), copy}}));

    const ArchiveRelocation::Report report =
        wait([&](auto done) { store->relinkMovedArchive(record.id(), done); });
    EXPECT_EQ(report, (ArchiveRelocation::Report{3, 0, {}, copy, {}}));
    EXPECT_TRUE(store->movedArchives().isEmpty());
    EXPECT_EQ(rescans.last(), QSet<QString>{record.id()});
    EXPECT_EQ(ArchiveIndex::entries().value(record.id()), copy);

    // Not in movedArchives any more: an empty report and no rescan.
    const qsizetype rescansBefore = rescans.size();
    EXPECT_EQ(wait([&](auto done) { store->relinkMovedArchive(record.id(), done); }),
              ArchiveRelocation::Report{});
    EXPECT_EQ(rescans.size(), rescansBefore);
}

TEST_F(StoreArchiveMoves, AnUnregisteredFolderIsRegisteredAndRecountedSilently) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("reg")));
    const MountedVolume volume = test::listedVolume(*disk);
    makeStore([volume] { return QList<MountedVolume>{volume}; });
    const QString folder = disk->path(QStringLiteral("Moravela Archive/Film"));
    const LibraryRecord record = catalogue(volume, folder, 2);
    ASSERT_TRUE(QDir().mkpath(record.lastKnownPath));
    store->refreshMounted();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ArchiveIndex::entries().value(record.id()) == folder; }, 30000));
    EXPECT_TRUE(store->movedArchives().isEmpty());
    // Recounted although it had counts: both copies are linked now.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return store->libraries().first().archivedLinkCount.value_or(0) == 2; }, 30000));
}

// An export, a gathering or an intake registers an archive folder from its worker, with no
// signal of its own: when its job ends, what shows archive folders (the inspector's rows, the
// table's disk cell) is told, and only when the index really changed.
TEST_F(StoreArchiveMoves, AJobThatRegisteredAnArchiveFolderIsToldWhenItEnds) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Moravela Archive/Film");
    const LibraryRecord record = onOneDisk(dir.path(), folder);
    const auto endAJob = [&](bool registers) {
        const BackgroundJob job =
            store->registerJob(QStringLiteral("Export"), {record.id()}, BackgroundJob::Unit::items);
        if (registers) {
            ArchiveIndex::set(folder, record.id());
        }
        store->endJob(job.id, QString());
    };
    endAJob(false);  // the first end only learns how the index looks
    QSignalSpy told(store.get(), &CatalogStore::archivesChanged);
    endAJob(false);
    EXPECT_EQ(told.count(), 0) << "nothing changed";
    endAJob(true);
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(ArchiveIndex::entries().value(record.id()), folder);
    endAJob(false);
    EXPECT_EQ(told.count(), 1);
}

TEST_F(StoreArchiveMoves, AMoveRefusesBeforeAnyJobStarts) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Moravela Archive/Film");
    const LibraryRecord record = onOneDisk(dir.path(), folder);
    const QString target = dir.path() + QStringLiteral("/Elsewhere");
    const auto move = [&](const QString& id) {
        return wait([&](auto done) { store->moveArchive(id, target, done); });
    };
    const QString noFolder = QStringLiteral("This library has no archive folder yet.");
    EXPECT_EQ(move(QStringLiteral("D|Unknown.fcpbundle")).errors, QStringList{noFolder});
    EXPECT_EQ(move(record.id()).errors, QStringList{noFolder});  // not registered
    ArchiveIndex::set(folder, record.id());
    const BackgroundJob busy =
        store->registerJob(QStringLiteral("Other"), {record.id()}, BackgroundJob::Unit::items);
    EXPECT_EQ(move(record.id()).errors,
              QStringList{QStringLiteral("Another operation is running on this library: wait "
                                         "until it ends (see the bottom of the main window).")});
    store->endJob(busy.id, QString());
    running.setFinalCutRunning(true);
    EXPECT_EQ(move(record.id()).errors,
              QStringList{QStringLiteral("Final Cut Pro is open. Quit it before relinking so no "
                                         "open library is modified.")});
    running.setFinalCutRunning(false);
    EXPECT_TRUE(store->jobs().isEmpty());
    EXPECT_TRUE(SafeFs::exists(folder));
    EXPECT_FALSE(SafeFs::exists(target));

    // Then it runs: a job while it works, the place remembered once it fully succeeded.
    QSignalSpy jobs(store.get(), &CatalogStore::jobsChanged);
    const ArchiveRelocation::Report report = move(record.id());
    EXPECT_EQ(report, (ArchiveRelocation::Report{
                          1, 0, {}, target + QStringLiteral("/Moravela Archive/Film"), {}}));
    EXPECT_GE(jobs.count(), 2);
    EXPECT_TRUE(store->jobs().isEmpty());
    EXPECT_EQ(ArchivePlaces::overrides().value(record.id()), target);
    EXPECT_EQ(rescans.last(), QSet<QString>{record.id()});
}

// A duplicate of the library on another disk, its links into the same archive folder: while
// that disk is unplugged the move is refused naming it, before any job and before anything is
// created; plugged back in, the move takes both libraries along, and both are rescanned.
TEST_F(StoreArchiveMoves, AUserOfTheFolderOnAnUnpluggedDiskRefusesTheMoveNamingIt) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archiveDisk, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("arc")));
    MORAVELA_REQUIRE_LOOP_VOLUME(userDisk, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("usr")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::btrfs, 640, uniqueLabel(QStringLiteral("dst")));
    makeStore([] { return VolumeScanner::mountedVolumes(); });
    store->refreshMounted();
    const MountedVolume a = test::listedVolume(*archiveDisk);
    const MountedVolume u = test::listedVolume(*userDisk);
    const QString folder = archiveDisk->path(QStringLiteral("Moravela Archive/Film"));
    const LibraryRecord record = catalogue(a, folder, 3);
    ArchiveIndex::set(folder, record.id());
    LibraryRecord copy = record;
    copy.volumeID = u.id;
    copy.relativePath = QStringLiteral("Film copy.fcpbundle");
    copy.name = QStringLiteral("Film copy");
    copy.lastKnownPath = u.url + QStringLiteral("/Film copy.fcpbundle");
    copy.media.externalCount = 3;
    copy.media.externalDisks = {DiskPaths::diskName(folder).value_or(QString())};
    QStringList copyLinks;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("c%1.mov").arg(i);
        copyLinks.append(copy.lastKnownPath + QStringLiteral("/E/Original Media/") + name);
        ASSERT_TRUE(test::symlinkTo(*DiskPaths::toStored(folder + QLatin1Char('/') + name),
                                    copyLinks.last()));
    }
    store->setLibraries(store->libraries() + QList<LibraryRecord>{copy});
    VolumeRecord userRecord;
    userRecord.id = u.id;
    userRecord.name = u.name;
    userRecord.lastMountPath = u.url;
    store->setVolumes(store->volumes() + QList<VolumeRecord>{userRecord});
    ASSERT_TRUE(userDisk->unmount());
    store->refreshMounted();
    ASSERT_FALSE(store->mounted().contains(u.id));
    const auto move = [&] {
        return wait(
            [&](auto done) { store->moveArchive(record.id(), target->mountPoint(), done); });
    };

    ArchiveRelocation::Report report = move();
    EXPECT_EQ(report.errors,
              QStringList{QStringLiteral("“Film copy” on the disk “%1” may have links into this "
                                         "archive folder, and that disk is not connected. Connect "
                                         "it, then move the archive again.")
                              .arg(u.name)});
    EXPECT_TRUE(store->jobs().isEmpty());
    EXPECT_FALSE(SafeFs::lexists(target->path(QStringLiteral("Moravela Archive"))));
    EXPECT_EQ(test::entries(folder).size(), 4);
    EXPECT_EQ(ArchiveIndex::entries().value(record.id()), folder);

    ASSERT_TRUE(userDisk->remount());
    store->refreshMounted();
    ASSERT_TRUE(store->mounted().contains(u.id));
    report = move();
    const QString newFolder = target->path(QStringLiteral("Moravela Archive/Film"));
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report,
              (ArchiveRelocation::Report{6, 0, {}, newFolder, {QStringLiteral("Film copy")}}));
    for (const QString& link : copyLinks) {
        EXPECT_EQ(DiskPaths::toLocal(QFile::decodeName(SafeFs::readLink(link).value_or(""))),
                  newFolder + QLatin1Char('/') + QFileInfo(link).fileName());
    }
    EXPECT_EQ(rescans.last(), (QSet<QString>{record.id(), copy.id()}));
}

// A detection that ends after a newer one looked at the disks as they were: its answer is
// dropped, so a folder that has gone since is never offered again.
TEST_F(StoreArchiveMoves, AnOlderDetectionThatEndsLastIsDropped) {
    QTemporaryDir dir;
    const MountedVolume disk =
        test::mountedVolume(QStringLiteral("D"), QStringLiteral("D"), dir.path());
    makeStore([disk] { return QList<MountedVolume>{disk}; });
    const QString root = dir.path() + QStringLiteral("/Moravela Archive");
    const LibraryRecord record = catalogue(disk, root + QStringLiteral("/Film"), 1);
    ArchiveIndex::set(dir.path() + QStringLiteral("/Gone"), record.id());
    // The older detection finds "Film", then is held before it decides anything.
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> detections{0};
    ArchiveRelocation::testing::setAfterSearch([&] {
        if (detections++ == 0) {
            std::unique_lock held(lock);
            released.wait(held, [&] { return release; });
        }
    });
    const auto letGo = [&] {
        {
            const std::lock_guard held(lock);
            release = true;
        }
        released.notify_all();
    };
    // Whatever happens below, the held detection is let go and the hook removed.
    const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
        letGo();
        ArchiveRelocation::testing::setAfterSearch({});
    });
    store->detectMovedArchives();
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections.load() >= 1; }, 30000));

    // Meanwhile "Film" goes away and the archive shows up as "Other": the newer detection.
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/Film"), root + QStringLiteral("/Other")));
    store->detectMovedArchives();
    const QHash<QString, QString> newer{{record.id(), root + QStringLiteral("/Other")}};
    const bool newerShown = QTest::qWaitFor([&] { return store->movedArchives() == newer; }, 30000);
    // The older one ends now, with "Film" in its answer.
    letGo();
    ASSERT_TRUE(newerShown);
    QTest::qWait(500);
    EXPECT_EQ(store->movedArchives(), newer);
}

// Final Cut Pro opened after the call was accepted: the move stops before the folder leaves
// its place, and the library's links still lead into it.
TEST_F(StoreArchiveMoves, FinalCutOpenedMeanwhileStopsTheMoveBeforeTheLibraryChanges) {
    QTemporaryDir dir;
    const MountedVolume disk =
        test::mountedVolume(QStringLiteral("D"), QStringLiteral("D"), dir.path());
    makeStore([disk] { return QList<MountedVolume>{disk}; });
    store->refreshMounted();
    const QString folder = dir.path() + QStringLiteral("/Moravela Archive/Film");
    const LibraryRecord record = catalogue(disk, folder, 2);
    ArchiveIndex::set(folder, record.id());
    const QString link = record.lastKnownPath + QStringLiteral("/E/Original Media/c0.mov");
    const QByteArray before = SafeFs::readLink(link).value_or("");
    running.startFinalCutAtQuery(2);  // the call's own look still finds it closed

    const ArchiveRelocation::Report report = wait([&](auto done) {
        store->moveArchive(record.id(), dir.path() + QStringLiteral("/Elsewhere"), done);
    });
    EXPECT_EQ(report.errors,
              QStringList{QStringLiteral("Final Cut Pro is open. Quit it before relinking so no "
                                         "open library is modified.")});
    EXPECT_EQ(report.relinked, 0);
    EXPECT_TRUE(SafeFs::exists(folder + QStringLiteral("/c0.mov")));
    EXPECT_EQ(SafeFs::readLink(link).value_or(""), before);
    EXPECT_EQ(ArchiveIndex::entries().value(record.id()), folder);
    EXPECT_FALSE(ArchivePlaces::overrides().contains(record.id()));
}

}  // namespace
}  // namespace moravela
