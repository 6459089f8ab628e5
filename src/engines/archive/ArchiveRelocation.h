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
    // The other libraries whose links into the folder were re-pointed too, by name.
    QStringList alsoRelinked;

    bool operator==(const Report&) const = default;
};

// Another catalogued library, online, whose links may lead into the archive folder (a duplicate
// of the library, a library relinked to the same archive). Its links there follow the folder in
// the same relink batch as the owner's, so one undo puts every library back.
struct OtherLibrary {
    QString id;
    QString path;  // the package, on this machine
    QString name;  // for the report

    bool operator==(const OtherLibrary&) const = default;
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
// manifest and the archives index then name the new folder. The links of the other libraries
// that lead into one of oldFolders (or into the folder the manifest's entries name) are
// re-pointed to the same file in the new folder in that same batch; one whose file is not there
// counts as missing. When the library's chosen archive parent no longer holds the new folder,
// the parent follows it, so the folder rule names the folder the links use. Without a readable
// manifest, or when refusal answers, nothing changes. A stop makes the remaining content checks
// pass unfinished.
Report relink(const QString& libraryID, const QString& libraryPath, const QString& newFolder,
              const CancelToken& token, const Refusal& refusal = {},
              const QList<OtherLibrary>& others = {}, const QStringList& oldFolders = {});

// ---- Moving a folder ------------------------------------------------------------------

// The bytes of the regular files directly inside the folder, hidden ones included; sub-folders
// count nothing. 0 when the folder cannot be listed.
qint64 folderSize(const QString& folder);

// Moves the archive folder `from` into "Moravela Archive" at the chosen place (a disk's root or
// any folder), under its own name or the first free "<name> (n)"; the library and the others
// are relinked to it in one batch. Nothing is created before the checks pass (room, the place
// outside the archive), and nothing on another volume than the one the place was on when the
// move began. On the same disk it is one rename. On another disk the regular files are copied
// and verified into a hidden partial folder that carries a marker naming `from` and is locked
// while the run works on it; only once every file is in does it get its name. Then the
// libraries are relinked, the archives index and the archive parent recorded, and only when
// every file was found and nothing failed does the old folder go to the application's trash of
// its own disk. A retry after a killed run finishes that run: it fills the partial folder it
// left, takes up its complete copy, or releases the old folder it left behind. After a failure
// or a stop the old folder, the links and the archives index are untouched; the partial folder
// stays for a retry. Error lines say what failed, on which file, and why.
Report move(const QString& libraryID, const QString& libraryPath, const QString& from,
            const QString& toParent, const CancelToken& token, RushProgress& progress,
            const Refusal& refusal = {}, const QList<OtherLibrary>& others = {});

// The name of the marker a move leaves in the folder it fills until the old folder is released.
QString moveMarkerName();

// The one text every caller shows for a report: the counts and the new folder, the other
// libraries relinked, then at most the first three error lines.
QString summary(const Report& report);

}  // namespace ArchiveRelocation

}  // namespace moravela
