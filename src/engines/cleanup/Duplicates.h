#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "engines/archive/ArchiveMover.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/Models.h"
#include "model/RushModel.h"
#include "model/RushProgress.h"
#include "model/StoreTypes.h"

namespace moravela {

// The copies of one library's rushes elsewhere on the disks. Nothing here searches the disks
// or keeps state: the caller gives the files found by name. Every function blocks (it reads the
// file system) and may run on any thread.
namespace DuplicateFinder {

// The rushes a library keeps itself (stored inside, or linked into its archive), the first of
// each source only, and its registered archive folder (none without an entry).
struct KeptRushes {
    QList<RushItem> rushes;
    std::optional<QString> archiveFolder;
};
KeptRushes keptRushes(const QString& libraryPath, const QString& libraryID);

// One catalogued library as the use index sees it.
struct LibraryTarget {
    QString id;
    QString name;                 // its display name
    std::optional<QString> path;  // the package, while the library is online
    QStringList issues;           // expected paths of its offline and missing media

    bool operator==(const LibraryTarget&) const = default;
};

// Path to the sorted display names of the libraries other than exclude that use it: the
// targets of their links (online libraries) and where they expect their offline or missing
// media.
QHash<QString, QStringList> otherTargets(const QList<LibraryTarget>& targets,
                                         const QString& exclude);

// For each kept rush, the files of its name (any case; found maps lower-cased names to paths),
// size, quick fingerprint and whole content elsewhere, less the library's own places, protected
// places and the rush's own file under another path (same device and inode: a hard link, a bind
// mount, a disk mounted twice). A file whose content could not be read to its end (nor the
// rush's own) is listed with toCheck set. Groups by name (numbers by value, letter case
// ignored); copies by path. Reads the whole of every file that passes the quick tests.
QList<DuplicateGroup> groups(const QList<RushItem>& rushes, const QString& libraryPath,
                             const std::optional<QString>& archiveFolder,
                             const QHash<QString, QStringList>& found,
                             const QHash<QString, QStringList>& others);

// The name of the archive folder that holds path ("" when nothing follows "Moravela Archive/"),
// none outside an archive.
std::optional<QString> archiveFolderOf(const QString& path);

}  // namespace DuplicateFinder

namespace DuplicateTrasher {

// The line of a selected copy that was left in place because its content is not the kept file's.
QString notIdenticalLine(const QString& copyPath);

// Moves the selected copies that no other library uses and that lie in no protected place to
// the application's trash ("Extra copy of <name>"), group by group, skipping whole a group whose
// kept file is gone. Before a copy moves, its whole content is compared with the kept file's
// and it is checked again not to be the kept file itself: a copy that differs, or that cannot
// be read, stays where it is with one line. kept is always 0; one error line per copy left.
// Reads whole files: callers run it in the background.
ArchiveMover::Result trash(const QSet<QString>& selected, const DuplicateReport& report);

// The same, counting the copies it will look at in progress (total) and each one handled
// (done, with its name as current). The files are hashed a batch of groups at a time. The stop
// flag is read before each batch, while files are hashed and before each move: once set, the
// copies not moved yet stay where they are without a line, and what moved so far is returned.
// Each move is one rename into the trash of the copy's own disk, recorded in the trash index
// before the next starts, so a stop, a crash or a full disk leaves every file either in place
// or in the trash, never lost.
ArchiveMover::Result trash(const QSet<QString>& selected, const DuplicateReport& report,
                           RushProgress& progress, const CancelToken& token);

}  // namespace DuplicateTrasher

}  // namespace moravela
