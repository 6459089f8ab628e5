#include "engines/archive/ArchiveDiskInfo.h"

#include "engines/archive/ArchivePlaces.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela {

ArchiveDiskInfo ArchiveDiskInfo::of(const QString& libraryID, const QString& libraryPath,
                                    const QMap<QString, QString>& index) {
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
    info.disk = DiskPaths::diskName(info.folder).value_or(QString());
    return info;
}

}  // namespace moravela
