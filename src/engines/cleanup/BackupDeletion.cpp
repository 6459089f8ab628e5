#include "engines/cleanup/BackupDeletion.h"

#include <QDir>

#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "platform/MountedVolumes.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela::BackupDeletion {

namespace {

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Whether the folder holding the package lies on the disk the store knows under that id.
bool isOnDisk(const QString& path, const Disk& disk) {
    if (disk.isRoot) {
        return true;  // the start-up disk cannot be unplugged
    }
    const QString root = QDir::cleanPath(disk.root);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(prefix)) {
        return false;
    }
    // Unplugged: the folder is gone or an empty folder of the disk below it.
    const QString resolvedRoot = VolumeOps::resolvedPath(root);
    if (!VolumeOps::isMountPoint(root) ||
        VolumeOps::volumeURL(parentOf(path)) != std::optional<QString>(resolvedRoot)) {
        return false;
    }
    // Another disk answering at the same folder is not this one.
    for (const MountedVolume& volume : VolumeScanner::mountedVolumes()) {
        if (VolumeOps::resolvedPath(volume.url) == resolvedRoot && volume.id != disk.id) {
            return false;
        }
    }
    return true;
}

}  // namespace

Outcome moveToTrash(const BackupItem& item, const QString& path, const Disk& disk,
                    const QString& reason) {
    if (!isOnDisk(path, disk)) {
        return {Outcome::Kind::notConnected,
                item.name + QStringLiteral(": ") + trf("Disk %@ not connected", disk.name)};
    }
    if (!SafeFs::lexists(path)) {
        return {Outcome::Kind::gone, QString()};
    }
    const Result<TrashItem> moved = MoraTrash::move(path, reason);
    if (!moved) {
        return {Outcome::Kind::failed,
                item.name + QStringLiteral(": ") + moved.failure().message()};
    }
    return {Outcome::Kind::moved, QString()};
}

QString progressText(int index, int count, const BackupItem& item) {
    const QString separator = QStringLiteral(" · ");
    return QString::number(index) + QLatin1Char('/') + QString::number(count) + separator +
           item.owner + separator + item.name;
}

}  // namespace moravela::BackupDeletion
