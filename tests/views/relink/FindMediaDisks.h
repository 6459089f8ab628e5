#pragma once

// Two real disks for the find-media sheet: the library "Trip" on disk a, whose link
// "Day 1/Original Media/A001.MOV" leads to a card that is gone, catalogued in a store that lists
// both disks. The store keeps its upkeep (file indexes, moved archives) to itself, so each test
// puts the indexes it wants into VolumeIndexes::shared(); they are cleared before and after.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela::test {

class FindMediaDisks final {
  public:
    // hooks: what the test needs of the store beyond the upkeep left out.
    FindMediaDisks(LoopVolume& a, LoopVolume& b, CatalogStore::Hooks hooks = {})
        : disks{listedVolume(a), listedVolume(b)} {
        Lang::shared().setLanguage(AppLanguage::en);
        Settings::setValue(QStringLiteral("autoScanOnMount"), false);
        VolumeIndexes::shared().clear();
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        store = std::make_unique<CatalogStore>([list = disks] { return list; }, hooks);

        LibraryRecord record;
        record.volumeID = disks[0].id;
        record.relativePath = QStringLiteral("Trip.fcpbundle");
        record.name = QStringLiteral("Trip");
        record.lastKnownPath = a.path(record.relativePath);
        record.lastScanned = QDateTime::currentDateTimeUtc();
        link = a.path(QStringLiteral("Trip.fcpbundle/Day 1/Original Media/A001.MOV"));
        linkTarget = QByteArrayLiteral("/Volumes/Old Card/DCIM/A001.MOV");
        EXPECT_TRUE(symlinkTo(QString::fromUtf8(linkTarget), link));
        request.libraryID = record.id();
        request.issue = MediaIssue{MediaIssue::Kind::missing, QStringLiteral("A001.MOV"), link,
                                   QString::fromUtf8(linkTarget), QStringLiteral("Day 1")};
        record.media.issues = {request.issue};
        store->setLibraries({record});
    }
    ~FindMediaDisks() {
        store->shutdown(CatalogStore::kQuitWait);
        VolumeIndexes::shared().clear();
    }
    FindMediaDisks(const FindMediaDisks&) = delete;
    FindMediaDisks& operator=(const FindMediaDisks&) = delete;

    // Indexes disk b (disks[1]) as it is now.
    void indexSecondDisk(LoopVolume& b) const {
        CancelToken token;
        VolumeIndexes::shared().put(VolumeIndex::build(disks[1].id, b.mountPoint(), nullptr, token),
                                    b.mountPoint());
    }

    TempHome home;
    FakeRunningApplications running;
    Installed<RunningApplications> installedRunning{&running};
    FakeFileLocator locator;
    Installed<FileLocator> installedLocator{&locator};
    const QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    QString link;
    QByteArray linkTarget;
    FindMediaRequest request;
};

}  // namespace moravela::test
