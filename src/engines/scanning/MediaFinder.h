#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "model/RushProgress.h"
#include "platform/Volumes.h"

namespace moravela::MediaFinder {

// Names go to the system's file search this many at a time, one child process per group.
constexpr int kGroupSize = 40;

// Paths inside library and cache packages and inside trash folders are never returned.
bool isExcluded(const QString& path);

// One query of the system's file search (FileLocator) for the files named like one of names,
// ignoring case: the paths in the order given, less the excluded ones. Blocking.
QStringList mdfind(const QStringList& names);

// Every file of that name (any case) on the connected disks: the system's file search first,
// then what only the per-disk file indexes know. Blocking; callers run it in the background
// at user-initiated priority.
QStringList search(const QString& fileName);

// The same for many names at once, by folded name (NameForm::folded: composed accents, lower
// case); a name with nothing found has no key. A path from the file search is filed under its
// own folded name, one from an index under the searched name's. Blocking; callers run it in the
// background at user-initiated priority.
QHash<QString, QStringList> search(const QStringList& names);

// What a search of the disks looked at on one disk, for the names it had not found elsewhere.
struct DiskSearched {
    QString volumeID;
    QString name;         // the disk's name
    QDateTime searched;   // when the disk was looked at: its index's build, or the walk's start
    bool walked = false;  // looked at now, folder by folder

    bool operator==(const DiskSearched&) const = default;
};

struct DiskSearch {
    QHash<QString, QStringList> found;  // by folded name, as search(names) gives them
    // The connected disks, in the order given, looked at for the names not found by the
    // file search; empty when every name was found there.
    QList<DiskSearched> disks;
};

// search(names), then, for the names it did not find, a look at each disk of disks (one
// after the other) whose index cannot answer for it: a disk without a loaded index, the
// start-up disk's home folders included, or one changed since its index was built
// (VolumeIndexes::changedSinceBuilt) is walked as searchFolder walks a folder, without
// leaving that disk. The walks name the folder they are in through progress (may be null) and
// end at once when token is cancelled; what they found so far stands. Blocking; callers run it
// in the background at user-initiated priority.
DiskSearch searchDisks(const QStringList& names, const QList<MountedVolume>& disks,
                       RushProgress* progress, const CancelToken& token);

// The regular files below folder whose folded name (NameForm::folded) is in names, which must
// be folded too, by that name, in walk order. Hidden items and the contents of packages are
// passed over. Blocking.
QHash<QString, QStringList> searchFolder(const QString& folder, const QSet<QString>& names);

}  // namespace moravela::MediaFinder
