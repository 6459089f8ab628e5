#include "engines/archive/ArchiveDiskInfo.h"

#include <QDir>

#include "engines/archive/ArchivePlaces.h"
#include "model/NameForm.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela {

QString ArchiveDiskInfo::recordedDisk(const QString& path, const QList<VolumeRecord>& volumes) {
    const QString inside = NameForm::canonical(QDir::cleanPath(path));
    QString best;
    qsizetype bestLength = 0;
    for (const VolumeRecord& volume : volumes) {
        if (volume.name.isEmpty() || volume.lastMountPath.isEmpty()) {
            continue;
        }
        const QString mount = NameForm::canonical(QDir::cleanPath(volume.lastMountPath));
        if (mount == QLatin1String("/") || mount.size() <= bestLength) {
            continue;
        }
        if (inside == mount || inside.startsWith(mount + QLatin1Char('/'))) {
            best = volume.name;
            bestLength = mount.size();
        }
    }
    return best;
}

ArchiveDiskInfo ArchiveDiskInfo::of(const QString& libraryID, const QString& libraryPath,
                                    const QMap<QString, QString>& index,
                                    const QList<VolumeRecord>& volumes) {
    const auto entry = index.constFind(libraryID);
    if (entry == index.constEnd()) {
        return {};
    }
    ArchiveDiskInfo info;
    info.folder = *entry;
    const std::optional<QString> local = DiskPaths::toLocal(info.folder);
    if (local && local->startsWith(QLatin1Char('/')) && SafeFs::exists(*local)) {
        info.state =
            ArchivePlaces::sameVolume(*local, libraryPath) ? State::sameDisk : State::otherDisk;
        info.disk = ArchivePlaces::volumeName(*local);
        return info;
    }
    info.state = State::disconnected;
    // The catalog's record knows the disk's own name; the path only its mount folder's.
    info.disk = recordedDisk(info.folder, volumes);
    if (info.disk.isEmpty()) {
        info.disk = DiskPaths::diskName(info.folder).value_or(QString());
    }
    return info;
}

}  // namespace moravela
