#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "model/RushProgress.h"
#include "platform/Volumes.h"

namespace moravela {

// A large video or audio file that no catalogued library uses.
struct OrphanFile {
    QString path;  // as the walk gave it; also the file's identity
    qint64 size = 0;
    std::optional<QDateTime> modified;

    bool operator==(const OrphanFile&) const = default;
};

// Finds the orphan rushes of the connected disks. It only reads: nothing is moved, renamed or
// deleted, and no file is ever opened (only regular files are looked at, by name and size).
namespace OrphanFinder {

// The smallest file listed, in bytes.
inline constexpr qint64 kSmallestSize = 1'000'000;

// Folders never entered, wherever they lie.
const QStringList& neverEntered();

// Walks each volume in the given order (the start-up disk from usersFolder, empty meaning the
// folder that holds this machine's home folders; any other disk from its mount folder), each
// on its own file system only, and lists the regular files of at least kSmallestSize bytes
// whose name says video or audio and whose path, plain or with its links resolved, is not in
// referenced. Hidden entries, packages, the folders of neverEntered, the system folders at a
// walk's root and the users' own "Library" folders are passed over, and so is whatever cannot
// be read. Largest first, equal sizes in the order found; after a stop (the token is read
// before every entry) the files found so far, in the order found. Only progress's current
// text is written: the path of the latest candidate.
QList<OrphanFile> scan(const QList<MountedVolume>& volumes, const QSet<QString>& referenced,
                       const CancelToken& token, RushProgress& progress,
                       const QString& usersFolder = {});

namespace detail {
// Called on the scanning thread after each orphan found, with its path; tests stop a walk at a
// known point through it. Per thread; empty to remove.
void setFoundHook(std::function<void(const QString& path)> hook);
}  // namespace detail

}  // namespace OrphanFinder
}  // namespace moravela
