#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "model/RushModel.h"

namespace moravela::RushExporter {

// The rushes of the library package at libraryPath: the files stored in its "Original Media"
// areas and the links there to files elsewhere, every item carrying libraryID, sorted by file
// name in the Finder's order (numbers inside names compare by value; stable). Generated-file
// areas are not entered; hidden names are never rushes. The walk stays inside the package: a
// link at the package's place gives nothing, links are followed to their one target only, and
// no other mounted volume is entered. A link's source path is where its
// target lies on this machine, or the target as written when its disk is not mounted. Never
// fails: an unreadable package gives an empty list, unreadable entries are left out.
QList<RushItem> collect(const QString& libraryPath, const QString& libraryID);

// A folder name per library id, unique among the given libraries without regard to case: the
// library name with "/" and ":" made "-", trimmed, "Library" when empty or hidden, then
// " (2)", " (3)"… for names already given out.
QHash<QString, QString> folderNames(const QList<LibraryRushes>& libraries);

}  // namespace moravela::RushExporter
