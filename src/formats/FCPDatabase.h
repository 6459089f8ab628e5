#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

#include "model/OriginalInfo.h"

namespace moravela {

// Reads the event databases ("CurrentVersion.fcpevent") of a library. The editor's files are
// never opened: each database is copied with its "-wal" and "-shm" files into a temporary
// folder of its own, the copy is read through SQLite read-only, and the folder is removed.
namespace FCPDatabase {

// The recorded facts of every original media file of the library's events, under the
// original's path (event folder joined with the record's "Original Media/..." path) and,
// for the first original met, under the loose key of that path. Blocks; never fails:
// whatever cannot be read contributes nothing.
QHash<QString, OriginalInfo> originals(const QString& library);

// "loose:" and the lower-cased path, with the editor's duplicate-name suffix (" (fcp1)")
// taken off the file's base name; the dot before the extension is always written.
QString looseKey(const QString& path);

}  // namespace FCPDatabase
}  // namespace moravela
