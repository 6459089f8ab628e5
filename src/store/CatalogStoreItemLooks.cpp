// What is at the paths a view plans to change or has listed. The views never look at the disk
// themselves: a sheet asks here, from the background work it runs on the store's pools or
// through lookAtItemsInBackground, and updates its rows when the answer is back.

#include "platform/SafeFs.h"
#include "store/CatalogStore.h"

namespace moravela {

QHash<QString, CatalogStore::ItemLook> CatalogStore::lookAtItems(const QStringList& paths) {
    QHash<QString, ItemLook> looks;
    looks.reserve(paths.size());
    for (const QString& path : paths) {
        ItemLook look;
        look.present = SafeFs::lexists(path);
        look.folder = look.present && SafeFs::isDirectory(path);
        looks.insert(path, look);
    }
    return looks;
}

bool CatalogStore::lookAtItemsInBackground(const QStringList& paths,
                                           std::function<void(QHash<QString, ItemLook>)> done) {
    return runInBackground(
        Priority::userInitiated, [paths] { return lookAtItems(paths); },
        [done = std::move(done)](QHash<QString, ItemLook> looks) {
            if (done) {
                done(std::move(looks));
            }
        });
}

}  // namespace moravela
