// What is at the paths a view plans to change or has listed, and which disk holds them. The
// views never look at the disk themselves: a sheet asks here, from the background work it runs
// on the store's pools or through the calls that answer on the main thread, and updates its
// rows when the answer is back.

#include <QDir>

#include "engines/archive/ArchivePlaces.h"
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

QHash<QString, CatalogStore::FileAttributes> CatalogStore::readFileAttributes(
    const QStringList& paths) {
    QHash<QString, FileAttributes> facts;
    for (const QString& path : paths) {
        if (const std::optional<SafeFs::Attributes> read = SafeFs::attributes(path)) {
            facts.insert(path,
                         FileAttributes{read->size, QDateTime::fromSecsSinceEpoch(read->modified)});
        }
    }
    return facts;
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

bool CatalogStore::findDiskHolding(const QString& path,
                                   std::function<void(std::optional<QString>)> done) {
    QList<std::pair<QString, QString>> roots;
    for (const MountedVolume& disk : mounted_) {
        roots.append({disk.id, disk.isRoot ? QStringLiteral("/") : QDir::cleanPath(disk.url)});
    }
    return runInBackground(
        Priority::userInitiated,
        [path, roots]() -> std::optional<QString> {
            const QString at = ArchivePlaces::existing(path);
            for (const auto& [id, root] : roots) {
                if (ArchivePlaces::sameVolume(ArchivePlaces::existing(root), at)) {
                    return id;
                }
            }
            return std::nullopt;
        },
        [done = std::move(done)](std::optional<QString> volumeID) {
            if (done) {
                done(std::move(volumeID));
            }
        });
}

bool CatalogStore::readDiskNames(const QStringList& paths,
                                 std::function<void(QHash<QString, QString>)> done) {
    return runInBackground(
        Priority::userInitiated,
        [paths] {
            QHash<QString, QString> names;
            for (const QString& path : paths) {
                names.insert(path, ArchivePlaces::volumeName(path));
            }
            return names;
        },
        [done = std::move(done)](QHash<QString, QString> names) {
            if (done) {
                done(std::move(names));
            }
        });
}

}  // namespace moravela
