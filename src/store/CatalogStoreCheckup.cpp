#include "engines/checkup/Checkup.h"
#include "store/CatalogStore.h"

namespace moravela {

QList<LibraryCheckup> CatalogStore::checkups(const QSet<GeneratedKind>& kinds) const {
    // The backup rule tested once per library, and the main libraries not copied: the
    // check-up page is built again at every change of a catalog of thousands of libraries.
    QList<LibraryRecord> backups;
    QList<const LibraryRecord*> mains;
    mains.reserve(libraries_.size());
    for (const LibraryRecord& record : libraries_) {
        if (isBackup(record)) {
            backups.append(record);
        } else {
            mains.append(&record);
        }
    }
    const QHash<QString, QList<LibraryRecord>> owners = Checkup::backupsByOwner(backups);
    QList<LibraryCheckup> items;
    items.reserve(mains.size());
    for (const LibraryRecord* lib : std::as_const(mains)) {
        items.append(checkup(*lib, kinds, owners));
    }
    return items;
}

LibraryCheckup CatalogStore::checkup(
    const LibraryRecord& lib, const QSet<GeneratedKind>& kinds,
    const QHash<QString, QList<LibraryRecord>>& backupsByOwner) const {
    // No id is built while no search has finished, the usual case at start-up.
    std::optional<DuplicateFigures> figures;
    if (!duplicates().isEmpty()) {
        const auto report = duplicates().constFind(lib.id());
        if (report != duplicates().constEnd()) {
            figures = Checkup::figuresOf(*report);
        }
    }
    return Checkup::checkup(lib, status(lib) == LibraryStatus::online, kinds, backupsByOwner,
                            figures);
}

}  // namespace moravela
