#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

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

// The same for many names at once, by lower-cased name; a name with nothing found has no key.
// A path from the file search is filed under its own lower-cased name, one from an index under
// the searched name. Blocking; callers run it in the background at user-initiated priority.
QHash<QString, QStringList> search(const QStringList& names);

// The regular files below folder whose lower-cased name is in names (which must be lower
// case), by name, in walk order. Hidden items and the contents of packages are passed over.
// Blocking.
QHash<QString, QStringList> searchFolder(const QString& folder, const QSet<QString>& names);

}  // namespace moravela::MediaFinder
