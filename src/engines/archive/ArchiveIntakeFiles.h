#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "engines/archive/ArchiveManifest.h"
#include "model/Models.h"
#include "model/PhotoCandidate.h"
#include "model/Result.h"
#include "platform/VolumePin.h"

namespace moravela {

// Where one library's intake goes: the library and its archive folder (which need not exist
// yet).
struct ArchiveTarget {
    QString libraryID;
    QString libraryName;
    QString libraryPath;
    QString folder;

    bool operator==(const ArchiveTarget&) const = default;
};

// One missing file of a library to export from Photos into its archive folder and relink.
struct PhotoFix {
    QString library;
    QString linkPath;
    QString fileName;  // the name the export should carry
    std::optional<qint64> size;
    PhotoCandidate candidate;

    bool operator==(const PhotoFix&) const = default;
};

// Brings single files into a library's archive folder, one at a time, and records them in the
// folder's manifest. The folder's content only grows: nothing in it is ever replaced.
namespace ArchiveIntake {

struct CopiedIn {
    QString path;           // the file in the folder that holds the content now
    QString hash;           // SHA-256 of the whole file, lower-case hexadecimal
    bool realCopy = false;  // false when cloned, or when the content was already there

    bool operator==(const CopiedIn&) const = default;
};

// Every operation makes a missing folder only on the volume it is pinned to (ArchivePlaces::
// pinFolder, VolumePin::makeFolders), and fails with a line naming the disk when the folder is
// not on that volume any more: a disk that went away is never stood in for by folders on the
// start-up disk. The overloads taking a folder's path pin it themselves, at the call.

// Puts the content of source into folder (created when missing) under name, or "stem (2).ext",
// "stem (3).ext"… when a name is taken by another content: a file of that name with size
// bytes and the same SHA-256 is reused as it is; a free name gets a verified clone where the
// disk clones, else a verified copy. A source lying directly in folder is only hashed. Stops
// between pieces when token is set. After a failure nothing new carries a name in the folder:
// the copy engine removes its temporary file. An existing file of the right size that cannot
// be read ends the intake with "The file could not be read.". Blocks.
Result<CopiedIn> copyIn(const QString& source, const QString& name, qint64 size,
                        const QString& folder, const CancelToken& token);
Result<CopiedIn> copyIn(const QString& source, const QString& name, qint64 size,
                        const PinnedPath& folder, const CancelToken& token);

// Moves source into folder (created when missing) under name, in one rename on its own disk;
// none when something already has that name there (nothing was moved). Never copies: another
// disk is an error (EXDEV), as is any failure of the rename, and the source stays in place.
Result<std::optional<QString>> moveIn(const QString& source, const QString& name,
                                      const QString& folder);
// The same with the folder pinned; `beforeRename`, when given, is called with the destination
// once the name is known to be free, just before the rename (a journal of the move is written
// there), and a failure it returns leaves the source where it is.
Result<std::optional<QString>> moveIn(
    const QString& source, const QString& name, const PinnedPath& folder,
    const std::function<Result<Done>(const QString& destination)>& beforeRename = {});

// Records what an intake brought in: an entry of a link already in the folder's manifest is
// replaced by the new one, the others keep their place, and the folder is registered for the
// library in the archives index. An empty list touches nothing. A manifest that cannot be read
// is set aside by the writer, and a new one holds the new entries.
void record(const ArchiveTarget& target, const QList<ManifestEntry>& entries);
// The same into a pinned folder: the folder is checked before the manifest is written and
// again before the index entry, and the failure names the disk; the manifest's own write
// errors are still not reported.
Result<Done> record(const ArchiveTarget& target, const PinnedPath& folder,
                    const QList<ManifestEntry>& entries);

}  // namespace ArchiveIntake

}  // namespace moravela
