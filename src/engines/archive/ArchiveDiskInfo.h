#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <functional>

#include "platform/Volumes.h"

#include "model/Models.h"

namespace moravela {

// Where a library's archive folder lives, as the library rows and the archive disk column
// show it.
struct ArchiveDiskInfo {
    enum class State {
        none,          // the archives index names no folder for the library
        sameDisk,      // the folder is there, on the library's disk
        otherDisk,     // the folder is there, on another disk
        disconnected,  // the folder is not there: its disk is unplugged, or it is gone
    };

    State state = State::none;
    // The name of the folder's disk; for a folder that is not there, the name of the recorded
    // volume last mounted where it lies, else the name its path gives ("/Volumes/<name>/…",
    // "/media/<user>/<name>/…", "/run/media/<user>/<name>/…", "/mnt/<name>/…"), else empty.
    QString disk;
    // The folder as the archives index records it; empty for none.
    QString folder;

    bool operator==(const ArchiveDiskInfo&) const = default;

    // Looks at the disk: call it when the catalog, the mounted disks or the archives index
    // change, never while painting. For a folder that is not there, the disk is named from the
    // catalog's record of the volume last mounted where the folder lies (volumes), else from
    // the folder's path.
    static ArchiveDiskInfo of(const QString& libraryID, const QString& libraryPath,
                              const QMap<QString, QString>& index,
                              const QList<VolumeRecord>& volumes = {});
    // The name of the recorded volume whose last mount folder holds path, the deepest one
    // first; never the volume mounted at "/", which holds every path. Empty for none.
    static QString recordedDisk(const QString& path, const QList<VolumeRecord>& volumes);

    // The same answer from the disks the store lists as mounted, so that it reads no mount
    // table and can be asked for thousands of libraries at once (on a worker: exists looks at
    // the disk). The folder lies on the listed volume whose mount point holds it, the longest
    // one; a "/Volumes/<name>/…" folder on the first volume of that name below which it
    // exists. Same disk means that volume is the library's (libraryVolumeID). A folder that is
    // not there names the disk its path gives, else the listed disk (not the root) it lies on.
    static ArchiveDiskInfo resolve(const QString& libraryID, const QString& libraryVolumeID,
                                   const QMap<QString, QString>& index,
                                   const QList<MountedVolume>& mounted,
                                   const std::function<bool(const QString& path)>& exists);
};

}  // namespace moravela
