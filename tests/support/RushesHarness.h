#pragma once

// A store over the fixture's disk, with fake Final Cut Pro and Photos, and the rushes sheets
// opened on it. Rescans only call back: the tests look at the disk, not at the catalog.

#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "store/rushes/RushesSheet.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/RushesFixture.h"
#include "support/TestEnvironment.h"

namespace moravela::test::rushes {

class Harness {
  public:
    Harness() {
        Lang::shared().setLanguage(AppLanguage::en);
        // No automatic Photos check unless a test asks for one.
        photos.setStatus(static_cast<int>(PhotosAuthorization::denied));
        CatalogStore::Hooks hooks;
        hooks.readTrashItems = [] { return MoraTrash::read(); };
        hooks.rescan = [](CatalogStore& s, const QSet<QString>&, std::function<void()> done) {
            QMetaObject::invokeMethod(&s, std::move(done), Qt::QueuedConnection);
        };
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        hooks.refreshRushPlaces = [](CatalogStore&, const LibraryRecord&, bool) {};
        hooks.refreshDuplicates = [](CatalogStore&, const LibraryRecord&, bool) {};
        auto list = disks;
        store = std::make_unique<CatalogStore>([list] { return *list; }, hooks);
    }
    ~Harness() {
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
    }

    // Mounts the disk for the store and catalogues Alpha and Beta on it.
    void catalogue(const Scene& scene, const QString& diskName = QStringLiteral("Rushes")) {
        disk = volumeOf(scene.disk, diskName);
        disks->append(disk);
        store->refreshMounted();
        alpha = rushes::catalogue(*store, disk, scene.alpha);
        beta = rushes::catalogue(*store, disk, scene.beta);
    }

    std::unique_ptr<RushesSheet> open(const QSet<QString>& ids,
                                      std::optional<RushMode> mode = std::nullopt,
                                      bool onlyElsewhere = false) {
        RushesRequest request;
        request.libraryIDs = ids;
        request.mode = mode;
        request.onlyElsewhere = onlyElsewhere;
        return std::make_unique<RushesSheet>(*store, request);
    }

    // Loads the sheet and waits for the setup screen, its Photos check and its assessment.
    static bool loaded(RushesSheet& sheet) {
        sheet.load();
        return settled(sheet);
    }
    static bool settled(RushesSheet& sheet) {
        return QTest::qWaitFor(
            [&] {
                // The Photos check starts once the store has read whether Photos may be read.
                return sheet.state().phase == RushesSheet::Phase::setup && !sheet.isAssessing() &&
                       sheet.state().photosAuth.has_value() &&
                       sheet.state().photosState != RushesSheet::PhotosState::checking;
            },
            60000);
    }
    // Starts the operation and waits for its end (the job gone, the result screen shown).
    bool ran(RushesSheet& sheet) {
        sheet.start();
        return finished(sheet);
    }
    bool finished(RushesSheet& sheet) {
        return QTest::qWaitFor(
            [&] {
                return sheet.state().phase != RushesSheet::Phase::working &&
                       !sheet.state().linking && store->jobs().isEmpty();
            },
            120000);
    }

    TempHome home;
    std::shared_ptr<QList<MountedVolume>> disks = std::make_shared<QList<MountedVolume>>();
    MountedVolume disk;
    LibraryRecord alpha;
    LibraryRecord beta;
    FakeRunningApplications running;
    Installed<RunningApplications> installedRunning{&running};
    FakePhotosLibrary photos;
    Installed<PhotosLibrary> installedPhotos{&photos};
    std::unique_ptr<CatalogStore> store;
};

}  // namespace moravela::test::rushes
