#pragma once

// A store with fake Final Cut Pro, Photos and file search, libraries catalogued on folders or
// loop disks, and relink sheets opened on it. Rescans only call back and are recorded: the
// tests look at the disks and the matches, not at the catalog.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "store/relink/RelinkSheet.h"
#include "support/FakeFileLocator.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela::test::relink {

inline MediaIssue issue(const QString& package, const QString& name,
                        MediaIssue::Kind kind = MediaIssue::Kind::missing,
                        const QString& event = QStringLiteral("Day 1")) {
    MediaIssue made;
    made.kind = kind;
    made.fileName = name;
    made.linkPath = package + QLatin1Char('/') + event + QStringLiteral("/Original Media/") + name;
    made.expectedPath = QStringLiteral("/media/user/Old Card/") + name;
    made.eventName = event;
    return made;
}

class Harness {
  public:
    Harness() {
        VolumeIndexes::shared().clear();
        Settings::setValue(QStringLiteral("autoScanOnMount"), false);
        Lang::shared().setLanguage(AppLanguage::en);
        CatalogStore::Hooks hooks;
        hooks.rescan = [this](CatalogStore& s, const QSet<QString>& ids,
                              std::function<void()> done) {
            rescans.push_back(ids);
            QMetaObject::invokeMethod(&s, std::move(done), Qt::QueuedConnection);
        };
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        hooks.refreshRushPlaces = [](CatalogStore&, const LibraryRecord&, bool) {};
        hooks.refreshDuplicates = [](CatalogStore&, const LibraryRecord&, bool) {};
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
    }
    ~Harness() {
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
        VolumeIndexes::shared().clear();
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    MountedVolume mount(const MountedVolume& disk) {
        disks.push_back(disk);
        store->refreshMounted();
        return disk;
    }
    MountedVolume mount(const LoopVolume& disk) { return mount(listedVolume(disk)); }
    // A folder of the temporary home standing for a disk named name.
    MountedVolume folderDisk(const QString& name) {
        const QString root = home.path() + QStringLiteral("/disks/") + name;
        EXPECT_TRUE(QDir().mkpath(root));
        return mount(mountedVolume(QStringLiteral("ID-") + name, name, root));
    }
    void unmount(const QString& id) {
        disks.removeIf([&](const MountedVolume& d) { return d.id == id; });
        store->refreshMounted();
    }

    // Catalogues "<name>.fcpbundle" at the disk's root (its package folder made) with the
    // issues that make(package) gives.
    QString catalogue(const MountedVolume& disk, const QString& name,
                      const std::function<QList<MediaIssue>(const QString& package)>& make = {}) {
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = name + QStringLiteral(".fcpbundle");
        record.name = name;
        record.lastKnownPath = disk.url + QLatin1Char('/') + record.relativePath;
        record.lastScanned = QDateTime::currentDateTimeUtc();
        EXPECT_TRUE(QDir().mkpath(record.lastKnownPath));
        if (make) {
            record.media.issues = make(record.lastKnownPath);
        }
        for (const MediaIssue& i : std::as_const(record.media.issues)) {
            (i.kind == MediaIssue::Kind::missing ? record.media.missingCount
                                                 : record.media.offlineCount) += 1;
        }
        QList<LibraryRecord> libraries = store->libraries();
        libraries.push_back(record);
        store->setLibraries(libraries);
        return record.id();
    }
    QString packageOf(const QString& id) const { return store->path(store->records({id}).first()); }

    // Stores matches for a library as a finished search would.
    void setMatches(const QString& id, const QHash<QString, MediaMatch>& table) {
        QHash<QString, QHash<QString, MediaMatch>> all = store->matches();
        all.insert(id, table);
        store->setMatches(all);
    }

    std::unique_ptr<RelinkSheet> open(const QSet<QString>& ids, bool photos = false) {
        RelinkRequest request;
        request.libraryIDs = ids;
        request.searchPhotos = photos;
        return std::make_unique<RelinkSheet>(*store, request);
    }
    // Starts the sheet and waits until its start and every search it began have ended.
    static bool started(RelinkSheet& sheet) {
        bool done = false;
        sheet.start([&] { done = true; });
        return QTest::qWaitFor([&] { return done && !sheet.searching(); }, 120000);
    }
    static bool idle(RelinkSheet& sheet) {
        return QTest::qWaitFor([&] { return !sheet.searching(); }, 120000);
    }
    // Waits for the done screen of a relink or an undo.
    static bool ended(RelinkSheet& sheet) {
        return QTest::qWaitFor([&] { return sheet.state().phase == RelinkSheet::Phase::done; },
                               120000);
    }

    TempHome home;
    FakeRunningApplications running;
    Installed<RunningApplications> runningInstalled{&running};
    FakePhotosLibrary photos;
    Installed<PhotosLibrary> photosInstalled{&photos};
    FakeFileLocator locator;
    Installed<FileLocator> locatorInstalled{&locator};
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    QList<QSet<QString>> rescans;
};

}  // namespace moravela::test::relink
