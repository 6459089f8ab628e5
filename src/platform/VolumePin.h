#pragma once

#include <QString>
#include <QStringList>

#include "model/Result.h"

namespace moravela {

// A local path and the volume it must stay on while a run works on it: the file system's device
// number and the volume's id (its UUID, or "name:" and its name) taken when the run planned its
// work. A disk pulled out mid-run (its mount folder left empty on the start-up disk), another disk
// mounted at the same folder, or the same disk plugged back under a new device number no longer
// match, so nothing is written where the user will not find it once the disk comes back.
struct PinnedPath {
    QString path;        // absolute, local
    quint64 device = 0;  // st_dev of the nearest existing folder when pinned
    QString volumeId;    // the id of the listed volume holding it; empty when none is listed
    QString volumeName;  // for messages
    QString mountPoint;  // that volume's mount folder ("/" for an unlisted system folder)

    bool operator==(const PinnedPath&) const = default;
};

namespace VolumePin {

// Pins path to the volume that holds its nearest existing folder. Fails when that folder cannot
// be read.
Result<PinnedPath> pin(const QString& path);

// Succeeds while the nearest existing folder of pinned.path is still on the pinned device and
// volume; otherwise a failure whose text names the disk and says nothing more was written there.
Result<Done> check(const PinnedPath& pinned);

// Creates the missing folders of pinned.path, one at a time, each only inside a folder that is
// checked to be on the pinned volume; never the volume's mount folder or anything above it, so a
// disk that went away is never stood in for by folders on the start-up disk.
Result<Done> makeFolders(const PinnedPath& pinned);

// pinned with path replaced by a path below it (same volume, nothing checked).
PinnedPath below(const PinnedPath& pinned, const QString& relative);

}  // namespace VolumePin
}  // namespace moravela
