#pragma once

#include <QList>
#include <optional>

#include "engines/archive/ArchiveAllPlanner.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/RushExportRun.h"
#include "model/RushProgress.h"

namespace moravela {

// The work of one library in a run that archives every library: planned again against the
// disks as they are at its turn, checked for room, then exported into its archive folder.
namespace ArchiveAllRun {

struct LibraryOutcome {
    bool offline = false;  // nothing at the library's path any more: nothing was done
    bool noRoom = false;   // the folder's disk lacks room for the copies: nothing was written
    std::optional<RushExportResult> result;  // set when the export ran

    bool operator==(const LibraryOutcome&) const = default;
};

// The bytes to copy and the sources to move of one library's plan. Clones need no room; in
// take-out mode a source on the folder's disk (which cannot clone) is moved, unless another
// library uses it: then it is copied, so that library keeps it. Each copy is counted once,
// however many items of the library share its source.
struct Needs {
    qint64 copyBytes = 0;
    QSet<QString> movable;

    bool operator==(const Needs&) const = default;
};
Needs needs(const QList<RushExporter::Planned>& items, const QSet<QString>& archived,
            const QString& folder, bool takeOut, const QString& libraryID,
            const QList<LibraryReference>& catalog);

// Archives one library: nothing when its package is gone or its disk lacks room, else the
// export's result (verified copies, clones and recorded moves, manifest, archives-index
// entry, FCPXML file when fcpxml is given or the standard writer otherwise, inventory). The
// export stops at its next file when the token is set. catalog is every catalogued library,
// so the files other libraries still use are never moved away from them. Blocking.
LibraryOutcome archiveLibrary(const ArchiveAllEntry& entry, bool takeOut,
                              const QList<LibraryReference>& catalog, RushProgress& progress,
                              const CancelToken& token,
                              const RushExporter::FcpxmlWrite& fcpxml = {});

}  // namespace ArchiveAllRun
}  // namespace moravela
