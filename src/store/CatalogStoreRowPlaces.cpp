// A copy of what the store answers about a library's place, for the workers that make rows.

#include "model/Localization.h"
#include "store/CatalogStore.h"

namespace moravela {

LibraryStatus CatalogStore::RowPlaces::status(const LibraryRecord& record) const {
    return statusAmong(mounted, presence, record);
}

QString CatalogStore::RowPlaces::path(const LibraryRecord& record) const {
    return pathAmong(mounted, record);
}

QString CatalogStore::RowPlaces::diskName(const QString& volumeID) const {
    if (const auto it = mounted.constFind(volumeID); it != mounted.constEnd()) {
        return it->name;
    }
    for (const VolumeRecord& volume : volumes) {
        if (volume.id == volumeID) {
            return volume.name;
        }
    }
    return unknownDisk;
}

std::optional<ArchiveDiskInfo> CatalogStore::RowPlaces::archiveDisk(
    const QString& libraryID) const {
    const auto found = archiveDisks.constFind(libraryID);
    if (found == archiveDisks.cend()) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace moravela
