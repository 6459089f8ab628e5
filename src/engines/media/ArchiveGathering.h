#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchiveMover.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/Relinker.h"
#include "model/Models.h"
#include "model/RushProgress.h"
#include "platform/PartialItems.h"

namespace moravela {

// Gathers media found for missing links (on a disk or in Photos) into each library's archive
// folder, so that a library ends up depending only on its own archive. The relink itself and
// the sending of same-disk originals to the trash are separate steps, because the store runs
// the relink with its own checks and rescans.
namespace ArchiveGathering {

// What the review of a found file saw, checked again right before the file is taken: a file
// written since is left out with the reason.
struct Reviewed {
    std::optional<qint64> size;
    std::optional<QString> fingerprint;  // the quick fingerprint
    // When the file was taken as proven: the other files found for the same missing file with
    // its size and fingerprint. Its whole content is compared with each of theirs first, and a
    // difference leaves it out (the person has to choose).
    QStringList twins;

    bool operator==(const Reviewed&) const = default;
};

// The key of a fix in Request::reviewed: its library, "|" and its link.
QString reviewKey(const MediaFix& fix);

// What one gathering works on.
struct Request {
    QList<MediaFix> fixes;
    QList<PhotoFix> photos;
    // What was reviewed of each fix's file, by reviewKey; a fix without an entry is taken as it
    // is now.
    QHash<QString, Reviewed> reviewed;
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
    // The run's journal of moves (a folder in the support folder), held locked while this
    // value lives; empty when nothing was moved or taken over from a killed run.
    QString journal;
    std::shared_ptr<PartialLock> journalLock;
    bool journalKept = false;  // it lists files moved into a folder whose disk went away
};

// The moves of a gathering are journalled before each rename: the link, the file's place
// before and after, and its library. A run killed between a move and the relink that points the
// link at the moved file leaves the journal behind; the next gathering (and resume, at the
// application's start) takes it over from what is on disk: a file found at its new place is
// recorded in its folder's manifest and its link relinked there, a file still at its old place
// was never moved, and a move whose disk is not connected waits in the journal for its disk.
// The journals live in the support folder's "Gathering".
QString journalFolder();

// One message per destination disk without room for what the request copies there, sorted.
// A file cloned on its own disk costs nothing; Photos exports cost their recorded size.
QStringList spaceProblems(const Request& request);

// The files of the fixes, then the Photos items, one after the other: a found file moved into
// the folder (with moveSameDisk, when no other library uses it), or copied in (cloned, or
// reused when identical content is there); a Photos item exported and fingerprinted. Right
// before a found file is taken, its size and quick fingerprint are compared with what was
// reviewed (and its content with its twins'): a file that changed is left out with a line. A
// symbolic link chosen as the found file is never moved or copied itself: the file it leads to
// is copied (never moved, nor sent to the trash), and a link to no regular file is refused. Each
// gathered file is recorded in its folder's manifest before this returns; nothing is
// relinked; a move goes into the journal first (see journalFolder). Each archive folder is pinned
// to its volume at the start; a folder whose disk is not connected, or goes away during the
// run, gets one line naming the disk, and none of its files is recorded or relinked from then on
// (a file moved before is taken over by the next run). progress counts each file's size once,
// whatever way it went in; progressText gets the step being taken (it is called on this thread).
// The stop flag is read before each file: the files not reached are left where they are. Blocks.
Gathered gather(const Request& request, RushProgress* progress, const CancelToken& token,
                const std::function<void(const QString&)>& progressText = {});

// After the relink: with moveSameDisk, and only when errors (the gathering's and the relink's)
// is empty, the same-disk originals that no other library uses go to the application's trash
// of their disk. None when nothing was to be done.
// What killed gatherings left, taken over without gathering anything new: a gathering of no
// files. The caller relinks `relinks` and then calls closeJournal, as after a gathering.
Gathered resume();

// After the relink of a gathering: its journal goes once the relink had no error; otherwise it
// stays for the next run to finish (what is done already is then passed over).
void closeJournal(const Gathered& gathered, const QStringList& relinkErrors);

std::optional<ArchiveMover::Result> trashOriginals(const Request& request, const Gathered& gathered,
                                                   const QStringList& errors);

}  // namespace ArchiveGathering

}  // namespace moravela
