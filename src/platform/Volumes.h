#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "model/Models.h"

namespace moravela {

// A disk mounted right now.
struct MountedVolume {
    QString id;
    QString name;
    QString url;  // the mount point, as a local path
    bool isInternal = false;
    bool isRoot = false;
    std::optional<qint64> capacity;
    std::optional<qint64> available;

    bool operator==(const MountedVolume&) const = default;
};

// One line of the kernel's mount table (/proc/self/mountinfo), escapes undone.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    quint32 major = 0;  // st_dev of the mounted file system
    quint32 minor = 0;
    QString root;        // the folder of the file system that is mounted here
    QString mountPoint;  // where it is mounted
    QString fsType;
    QString source;  // the device node, server or pseudo name

    bool operator==(const MountEntry&) const = default;
};

// What the system reports of one mounted volume; an absent value was not reported.
struct VolumeFacts {
    std::optional<QString> uuid;
    std::optional<QString> label;
    std::optional<bool> isInternal;
    std::optional<qint64> capacity;
    std::optional<qint64> available;

    bool operator==(const VolumeFacts&) const = default;
};

namespace MountTable {

// Undoes the octal escapes of a mountinfo field ("\040" is a blank, "\134" a backslash).
QString unescape(const QByteArray& field);
// Parses the text of /proc/self/mountinfo; malformed lines are passed over.
QList<MountEntry> parse(const QByteArray& mountinfo);
// The current mount table of this process; empty when it cannot be read.
QList<MountEntry> read();
// False for pseudo and system mounts, which are never shown as disks.
bool isUserVolume(const MountEntry& entry);
// The entry (the last one, for a mount point mounted over) whose mount point is the longest
// prefix of the already resolved absolute path; null when none is.
const MountEntry* entryHolding(const QList<MountEntry>& table, const QString& resolvedPath);
// statvfs, UUID, label and internal flag of a mount; absent when the mount cannot be read.
std::optional<VolumeFacts> readFacts(const MountEntry& entry);
// The folder whose volume is the start-up disk: the user's home folder.
QString startupFolder();

}  // namespace MountTable

namespace VolumeOps {
// All work on the nearest existing ancestor of path, so they answer for destinations that do
// not exist yet.

// Mount point of the volume that holds path (symlinks resolved).
std::optional<QString> volumeURL(const QString& path);
// That volume's name (its label, else its mount folder's name); the path itself when no volume.
QString volumeName(const QString& path);
// One mount of one file system; false on any failure.
bool sameVolume(const QString& a, const QString& b);
// A probe FICLONE on that volume succeeds; cached per volume.
bool supportsCloning(const QString& path);
// The bytes an ordinary user may still fill (root's reserve is no room for the user's files).
std::optional<qint64> availableSpace(const QString& path);
// Whether the volume is mounted read-only; false when that cannot be read.
bool isReadOnly(const QString& path);
// /sys/block/<disk>/queue/rotational == 0; true when unknown.
bool isSolidState(const QString& path);
// From VolumeScanner::mountedVolumes(); none when a pseudo mount or no listed volume holds it.
std::optional<MountedVolume> volumeContaining(const QString& path);

// The nearest existing ancestor of path (path itself when it exists; "/" at worst).
QString existingAncestor(const QString& path);
// path with every symbolic link of its nearest existing ancestor resolved.
QString resolvedPath(const QString& path);
// True when path lies on the start-up disk (the volume of the user's home folder).
bool isOnStartupDisk(const QString& path);
// The mount point of the start-up disk ("/" when it cannot be read).
QString startupRoot();
// Whether a volume is mounted at exactly this folder right now.
bool isMountPoint(const QString& folder);
}  // namespace VolumeOps

namespace DiskPaths {
// "/Volumes/<name>/<rest>" -> "<rest>" on the mounted volume named <name>; nullopt when no such
// volume is mounted (offline disk); any other path unchanged.
std::optional<QString> toLocal(const QString& storedPath);
// True for a "/Volumes/<name>/..." path whose disk is not mounted, and for a missing file below
// /media, /run/media or /mnt whose disk is not mounted.
bool isOnOfflineDisk(const QString& storedPath);
// A path on a mounted volume other than the start-up disk -> "/Volumes/<name>/<rest>"; on the
// start-up disk unchanged.
QString toStored(const QString& localPath);
}  // namespace DiskPaths

}  // namespace moravela
