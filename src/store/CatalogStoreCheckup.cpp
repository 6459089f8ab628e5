#include "engines/checkup/Checkup.h"
#include "store/CatalogStore.h"

namespace moravela {

QList<LibraryCheckup> CatalogStore::checkups(const QSet<GeneratedKind>& kinds) const {
    const QHash<QString, QList<LibraryRecord>> owners = Checkup::backupsByOwner(backupLibraries());
    QList<LibraryCheckup> items;
    for (const LibraryRecord& lib : mainLibraries()) {
        items.append(checkup(lib, kinds, owners));
    }
    return items;
}

LibraryCheckup CatalogStore::checkup(
    const LibraryRecord& lib, const QSet<GeneratedKind>& kinds,
    const QHash<QString, QList<LibraryRecord>>& backupsByOwner) const {
    const auto report = duplicates().constFind(lib.id());
    const std::optional<DuplicateFigures> figures =
        report == duplicates().constEnd() ? std::nullopt : Checkup::figuresOf(*report);
    return Checkup::checkup(lib, status(lib) == LibraryStatus::online, kinds, backupsByOwner,
                            figures);
}

}  // namespace moravela
