/*
 * Answers questions about disks by forwarding to VolumeOps, MountTable and DiskPaths, adding only
 * a check of the input or a fallback where one is needed.
 */
#include "platform/DiskQuestions.h"

#include <QDir>

#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela::DiskQuestions {

std::optional<QString> volumeRoot(const QString& path) {
    // Relative paths have no answer here; they are not resolved against the working directory.
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return VolumeOps::volumeURL(path);
}

bool sameVolume(const QString& a, const QString& b) {
    return VolumeOps::sameVolume(a, b);
}

bool isMountPoint(const QString& folder) {
    if (!SafeFs::isDirectory(folder)) {
        return false;
    }
    const std::optional<QString> root = VolumeOps::volumeURL(folder);
    // Both sides are resolved, so a link to a mount point counts too. For /mnt/disk/photos on a
    // volume mounted at /mnt/disk the two differ, giving false.
    return root && *root == VolumeOps::resolvedPath(folder);
}

QString volumeName(const QString& path) {
    return VolumeOps::volumeName(path);
}

QString startupRoot() {
    return VolumeOps::volumeURL(MountTable::startupFolder()).value_or(QStringLiteral("/"));
}

Result<QString> toStored(const QString& localPath) {
    return DiskPaths::toStored(localPath);
}

std::optional<QString> toLocal(const QString& storedPath) {
    return DiskPaths::toLocal(storedPath);
}

}  // namespace moravela::DiskQuestions
