#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "model/Models.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"

namespace moravela::test {

// What the window tests start from: a temporary home (support folder, settings), a fake
// mounted disk "Studio" whose mount folder is a temporary folder holding real library
// packages, and a store that sees only the fixture's disks.
class ShellFixture {
  public:
    ShellFixture();

    TempHome home;
    QTemporaryDir studio;  // the mount folder of the disk "Studio"
    std::shared_ptr<QList<MountedVolume>> disks = std::make_shared<QList<MountedVolume>>();

    MountedVolume studioVolume() const;
    CatalogStore::MountedVolumesProvider provider() const;
    std::unique_ptr<CatalogStore> makeStore(CatalogStore::Hooks hooks = {}) const;

    // A real library package on "Studio" (relative path "<name>.fcpbundle") and its record,
    // with the sizes given; not yet in any catalog.
    LibraryRecord library(const QString& name, qint64 totalSize = 2'000'000'000,
                          qint64 render = 300'000'000, qint64 cache = 50'000'000) const;
    // The record of a library on a disk that is not mounted ("Old Disk").
    static LibraryRecord offlineLibrary(const QString& name, qint64 totalSize = 1'000'000'000);
    // Puts records and the disks they name into the store's catalog.
    static void catalog(CatalogStore& store, const QList<LibraryRecord>& records);
};

}  // namespace moravela::test
