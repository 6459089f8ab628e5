#pragma once

#include <QMap>
#include <QString>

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
    // The name of the folder's disk; for a folder that is not there, the name its path gives
    // ("/Volumes/<name>/…", "/media/<user>/<name>/…", "/run/media/<user>/<name>/…",
    // "/mnt/<name>/…"), else empty.
    QString disk;
    // The folder as the archives index records it; empty for none.
    QString folder;

    bool operator==(const ArchiveDiskInfo&) const = default;

    // Looks at the disk: call it when the catalog, the mounted disks or the archives index
    // change, never while painting.
    static ArchiveDiskInfo of(const QString& libraryID, const QString& libraryPath,
                              const QMap<QString, QString>& index);
};

}  // namespace moravela
