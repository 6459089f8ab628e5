#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/fileops/ArchiveIntakeFiles.h"
#include "engines/fileops/ArchiveMover.h"
#include "engines/fileops/Relinker.h"
#include "model/Models.h"
#include "model/RushProgress.h"

namespace moravela {

// Gathers media found for missing links (on a disk or in Photos) into each library's archive
// folder, so that a library ends up depending only on its own archive. The relink itself and
// the sending of same-disk originals to the trash are separate steps, because the store runs
// the relink with its own checks and rescans.
namespace ArchiveGathering {

// What one gathering works on.
struct Request {
    QList<MediaFix> fixes;
    QList<PhotoFix> photos;
    // Library id to its archive destination; fixes of other libraries are skipped silently.
    QHash<QString, ArchiveTarget> targets;
    // Every catalogued library, to tell which found files another library still uses.
    QList<LibraryReference> libraries;
    // Move found files that lie on the archive's own disk when that disk cannot clone, and
    // send the originals copied on that disk to the trash after a run without an error.
    bool moveSameDisk = false;
};

// What the gathering did, before the relink.
struct Gathered {
    QStringList errors;       // one line per file: the link's name, ": " and why; then a stop line
    QList<MediaFix> relinks;  // each missing link to its gathered file
    QHash<QString, QList<ManifestEntry>> entries;  // recorded, by library id
    QStringList sameDiskOriginals;  // found files byte-copied onto the archive's own disk
    int movedInstantly = 0;         // links pointed at a file moved rather than copied
    bool stopped = false;
};

// One message per destination disk without room for what the request copies there, sorted.
// A file cloned on its own disk costs nothing; Photos exports cost their recorded size.
QStringList spaceProblems(const Request& request);

// The files of the fixes, then the Photos items, one after the other: a found file moved into
// the folder (with moveSameDisk, when no other library uses it), or copied in (cloned, or
// reused when identical content is there); a Photos item exported and fingerprinted. Each
// gathered file is recorded in its folder's manifest before this returns; nothing is
// relinked. progress counts each file's size once, whatever way it went in; progressText gets
// the step being taken (it is called on this thread). The stop flag is read before each file:
// the files not reached are left where they are. Blocks.
Gathered gather(const Request& request, RushProgress* progress, const CancelToken& token,
                const std::function<void(const QString&)>& progressText = {});

// After the relink: with moveSameDisk, and only when errors (the gathering's and the relink's)
// is empty, the same-disk originals that no other library uses go to the application's trash
// of their disk. None when nothing was to be done.
std::optional<ArchiveMover::Result> trashOriginals(const Request& request, const Gathered& gathered,
                                                   const QStringList& errors);

}  // namespace ArchiveGathering

}  // namespace moravela
