/*
 * Tells where a library's archive folder lies and whether its disk is there now. of asks the disk
 * itself, while resolve works from a given list of mounted volumes and looks at the disk only
 * through exists; both return a default value when the archives index has no entry for the
 * library. A folder that is not found still gets a disk name where one can be had: of tries the
 * catalog's records before the path, resolve the path before the mounted volumes.
 */
#include "engines/archive/ArchiveDiskInfo.h"

#include <QDir>
#include <algorithm>

#include "engines/archive/ArchivePlaces.h"
#include "model/NameForm.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela {

// Keeps the longest mount folder matched so far, so that of two nested ones the inner disk wins;
// of two records with the same mount folder the first in the list stays.
QString ArchiveDiskInfo::recordedDisk(const QString& path, const QList<VolumeRecord>& volumes) {
    // The path and the mount folders get the same cleaning and canonical form, since they are
    // compared character by character below.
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
        // The added slash keeps "/Volumes/Work 2/Archive" from matching the mount folder
        // "/Volumes/Work".
        if (inside == mount || inside.startsWith(mount + QLatin1Char('/'))) {
            best = volume.name;
            bestLength = mount.size();
        }
    }
    return best;
}

namespace {

// path.at stays in range: a path that starts with root and is not root itself is longer. "/" needs
// its own case because the slash is already its last character: in "/Archive" the character after
// it is "A".
bool isBelow(const QString& path, const QString& root) {
    if (root == QLatin1String("/")) {
        return path.startsWith(QLatin1Char('/'));
    }
    return path == root || (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/'));
}

// The listed volume whose mount point holds path, the longest; null when none does.
const MountedVolume* holding(const QList<MountedVolume>& mounted, const QString& path) {
    const MountedVolume* best = nullptr;
    for (const MountedVolume& volume : mounted) {
        if (!volume.url.isEmpty() && isBelow(path, volume.url) &&
            (!best || volume.url.size() > best->url.size())) {
            best = &volume;
        }
    }
    return best;
}

// The disk a path names by its mount folder: "/Volumes/<name>/…", "/media/<user>/<name>/…",
// "/run/media/<user>/<name>/…" or "/mnt/<name>/…".
std::optional<QString> namedDisk(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Gives an empty string past the end, so the comparisons below also hold for short paths.
    const auto at = [&](int i) { return i < parts.size() ? parts[i] : QString(); };
    if (at(0) == QLatin1String("Volumes") || at(0) == QLatin1String("mnt")) {
        return parts.size() >= 2 ? std::optional<QString>(at(1)) : std::nullopt;
    }
    // "/media/u/Work/Archive" gives "Work", the third part; "/media/Work" has two parts and names
    // no disk.
    if (at(0) == QLatin1String("media") && parts.size() >= 3) {
        return at(2);
    }
    if (at(0) == QLatin1String("run") && at(1) == QLatin1String("media") && parts.size() >= 4) {
        return at(3);
    }
    return std::nullopt;
}

}  // namespace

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
    // A folder with no absolute local path here, or one that is not found, goes on to the
    // disconnected answer.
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

ArchiveDiskInfo ArchiveDiskInfo::resolve(const QString& libraryID, const QString& libraryVolumeID,
                                         const QMap<QString, QString>& index,
                                         const QList<MountedVolume>& mounted,
                                         const std::function<bool(const QString& path)>& exists) {
    const auto entry = index.constFind(libraryID);
    if (entry == index.constEnd()) {
        return {};
    }
    ArchiveDiskInfo info;
    info.folder = *entry;
    static const QString kVolumes = QStringLiteral("/Volumes/");
    const MountedVolume* volume = nullptr;
    // The search by name is only for a folder that no listed volume under "/Volumes/" holds. The
    // root volume holds the path too, so it must not count here, or the search would never run
    // where "/" is listed.
    if (info.folder.startsWith(kVolumes) &&
        !std::any_of(mounted.cbegin(), mounted.cend(), [&](const MountedVolume& v) {
            return isBelow(info.folder, v.url) && v.url.startsWith(kVolumes);
        })) {
        // Written for the editor's machine: the disk of that name mounted here, if any.
        const QString after = info.folder.mid(kVolumes.size());
        const int slash = after.indexOf(QLatin1Char('/'));
        const QString name = slash < 0 ? after : after.left(slash);
        const QString rest = slash < 0 ? QString() : after.mid(slash);
        for (const MountedVolume& v : mounted) {
            if (name.isEmpty() || v.name != name) {
                continue;
            }
            // "/Volumes/Work/Archive" with the disk Work mounted at "/media/u/Work" becomes
            // "/media/u/Work/Archive". For a volume mounted at "/" the rest is already the whole
            // path; joining them would double the slash.
            const QString candidate =
                v.url == QLatin1String("/") ? (rest.isEmpty() ? v.url : rest) : v.url + rest;
            if (exists(candidate)) {
                volume = &v;
                break;
            }
        }
    } else if (info.folder.startsWith(QLatin1Char('/'))) {
        volume = holding(mounted, info.folder);
        // A mounted volume is not enough: without the folder on it the answer is disconnected,
        // though the disk can still be named below.
        if (volume && !exists(info.folder)) {
            volume = nullptr;
        }
    }
    if (volume) {
        info.state = volume->id == libraryVolumeID ? State::sameDisk : State::otherDisk;
        info.disk = volume->name;
        return info;
    }
    info.state = State::disconnected;
    if (const std::optional<QString> named = namedDisk(info.folder)) {
        info.disk = *named;
    } else if (const MountedVolume* on = holding(mounted, info.folder); on && !on->isRoot) {
        info.disk = on->name;
    }
    return info;
}

}  // namespace moravela
