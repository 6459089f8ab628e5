#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "model/Models.h"
#include "platform/Volumes.h"

namespace moravela {

// Removes the hidden partial items (".moravela-partial-" and a UUID) that runs killed before
// they finished left behind: unverified copies, libraries and archive folders half filled. Such
// an item is removed only when its name is exactly a partial name and no live run holds its lock
// (see PartialItems), so an item being written, verified or filled is never touched, in this
// process or in another one. The originals of every leftover are intact: nothing is lost.
//
// Steps of one folder's sweep:
//   1. list the folder once, keeping only the partial names (nothing is opened or followed);
//   2. for each, take its lock, or leave it to the live run that holds it;
//   3. remove it while the lock is held: a file or a link as it is (a link's target untouched),
//      a folder whole, never leaving its file system.
namespace PartialSweep {

struct Report {
    int removed = 0;  // items removed
    int inUse = 0;    // items a live run holds, left alone
    int failed = 0;   // items that could not be removed (they stay for a later sweep)

    Report& operator+=(const Report& other);
    bool operator==(const Report&) const = default;
};

// Sweeps one folder. A folder that cannot be listed (missing, unreadable) is nothing to sweep.
Report sweepFolder(const QString& folder);

// The copy engine's sweep of a destination folder, before its first copy is written there:
// sweepFolder once per folder for the life of the process. A leftover can only come from a run
// that is gone, and every run of this process removes what it leaves unless the disk refuses
// (see forget); a folder made again, or a disk plugged in again, counts as a new folder.
void beforeWriting(const QString& folder);
// A run could not remove its own partial item in folder: the next copy there sweeps it again.
void forget(const QString& folder);

// What the store knows at start of the places where a killed run may have left partial items.
struct StartPlaces {
    QList<MountedVolume> mounted;  // the disks connected now
    QStringList libraryPaths;      // catalogued libraries on those disks
    QStringList archiveFolders;    // folders the archives index records
    QStringList archiveParents;    // parents the user chose for archive folders
    QString moviesFolder;          // the start-up disk's parent of "Moravela Archive"
};

// The folders a start sweeps, each once, only those on connected disks: the archive folders
// and the folders holding them, the folders holding catalogued libraries (a library move's
// partial copy is a sibling of its destination), each disk's root and its "Moravela Archive"
// folder, the start-up disk's and every chosen parent's "Moravela Archive".
QStringList startFolders(const StartPlaces& places);

// Sweeps each folder in turn; stops between two folders once the token is cancelled.
Report sweepFolders(const QStringList& folders, const CancelToken& token);

}  // namespace PartialSweep
}  // namespace moravela
