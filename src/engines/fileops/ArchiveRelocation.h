#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "model/RushProgress.h"
#include "platform/Volumes.h"

namespace moravela {

// Archive folders that follow their disks: finding an archive folder that was moved, copied or
// plugged in on another disk, re-basing a library onto it, and moving an archive folder to
// another disk. Nothing here throws; every problem ends up as a line of the report.
namespace ArchiveRelocation {

// The outcome of a relink and of a move.
struct Report {
    int relinked = 0;  // links re-pointed
    int missing = 0;   // manifest entries absent from the new folder, resized or changed
    QStringList errors;
    QString newFolder;  // the folder the report is about; empty when nothing was done

    bool operator==(const Report&) const = default;
};

// Files up to this size are compared by content when their manifest recorded a hash; larger
// ones are accepted on their size, so relinking an archive of video files takes about as long
// as listing it.
inline constexpr qint64 contentLimit = 200'000'000;

// Asked just before a library's links change: a text refuses the change (Final Cut Pro was
// opened meanwhile) and becomes the report's error line.
using Refusal = std::function<std::optional<QString>()>;

// ---- Finding archive folders ----------------------------------------------------------

// The folders searched, in order: "Moravela Archive" at the root of every mounted disk but the
// system disks (the volume at "/" and the start-up disk), by disk name, then the home folder's
// "Movies/Moravela Archive" and "Moravela Archive". Touches no disk.
QStringList archiveRoots(const QList<MountedVolume>& volumes, const QString& startupRoot);

// Library id (as its manifest names it) to the folders, in search order, whose manifest
// carries it. Only the top level of each root is listed; unreadable roots and entries without
// a readable manifest are passed over.
using FoundFolders = QHash<QString, QStringList>;
FoundFolders manifests(const QStringList& roots);

// The libraries among libraryIDs whose archive counts as moved, with the found folder chosen
// for each: a library whose indexed folder still holds a readable manifest is not moved;
// otherwise the found folder with the most of its manifest's files present wins, the earlier
// one on a tie.
QHash<QString, QString> moved(const QMap<QString, QString>& index, const FoundFolders& found,
                              const QSet<QString>& libraryIDs);

struct Detection {
    QHash<QString, QString> moved;
    QSet<QString> registered;
};
// Searches the roots, registers in the archives index the first folder found for every
// library among libraryIDs that has none, and works out which archives moved.
Detection detect(const QStringList& roots, const QSet<QString>& libraryIDs);

namespace testing {
// Called by every detection once the roots were searched, before anything is registered or
// decided; tests hold a detection there to overtake it with a newer one.
void setAfterSearch(std::function<void()> hook);
}  // namespace testing

// ---- Following a moved folder ---------------------------------------------------------

// Re-bases the library onto the archive folder at newFolder: every file its manifest names is
// checked there (name, size, and content up to contentLimit when a hash was recorded), the
// library's links to the files that passed are re-pointed in one undoable relink batch, and the
// manifest and the archives index then name the new folder. Without a readable manifest, or
// when refusal answers, nothing changes. A stop makes the remaining content checks pass
// unfinished.
Report relink(const QString& libraryID, const QString& libraryPath, const QString& newFolder,
              const CancelToken& token, const Refusal& refusal = {});

// ---- Moving a folder ------------------------------------------------------------------

// The bytes of the regular files directly inside the folder, hidden ones included; sub-folders
// count nothing. 0 when the folder cannot be listed.
qint64 folderSize(const QString& folder);

// Moves the archive folder `from` into "Moravela Archive" at the chosen place (a disk's root or
// any folder), under its own name or the first free "<name> (n)". On the same disk it is one
// rename. On another disk its regular files are copied and verified (the manifest last, so an
// interrupted copy never claims to be the archive), the library is relinked to the copy, and
// only when every file was found and nothing failed does the old folder go to the
// application's trash of its own disk. After a failure or a stop the old folder, the links and
// the archives index are untouched; a partial copy stays where it is, without a manifest.
Report move(const QString& libraryID, const QString& libraryPath, const QString& from,
            const QString& toParent, const CancelToken& token, RushProgress& progress,
            const Refusal& refusal = {});

// The one text every caller shows for a report: the counts and the new folder, then at most
// the first three error lines.
QString summary(const Report& report);

}  // namespace ArchiveRelocation

}  // namespace moravela
