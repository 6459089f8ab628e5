#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "engines/copy/RushExporter.h"
#include "model/RushModel.h"

namespace moravela {

// One library of an archive-everything plan: what would go into its archive folder, and
// whether its disk has room for it after the libraries admitted there before it.
struct ArchiveAllEntry {
    QString libraryID;
    QString name;
    QString path;           // the library package
    QString folder;         // its archive folder, by the archive folder rule; need not exist yet
    QString disk;           // the name of the disk that holds (or will hold) the folder
    qint64 cloneBytes = 0;  // sources on the folder's disk, which clones
    qint64 moveBytes = 0;   // take-out only: sources on the folder's disk, which cannot clone
    qint64 copyBytes = 0;   // every other file: the only bytes that need room
    int files = 0;
    bool fits = true;
    bool checked = true;  // the user's choice; starts equal to fits

    qint64 totalBytes() const { return cloneBytes + moveBytes + copyBytes; }
    bool operator==(const ArchiveAllEntry&) const = default;
};

// One destination disk of a plan, with the copy bytes of the libraries admitted on it.
struct ArchiveAllDisk {
    QString name;
    qint64 needed = 0;
    std::optional<qint64> free;  // none when it cannot be read

    bool operator==(const ArchiveAllDisk&) const = default;
};

// A library to plan: its id, the name shown for it and its package path.
struct ArchiveAllLibrary {
    QString id;
    QString name;
    QString path;

    bool operator==(const ArchiveAllLibrary&) const = default;
};

struct ArchiveAllPlan {
    QList<ArchiveAllEntry>
        entries;                  // in input order; libraries with nothing to archive are left out
    QList<ArchiveAllDisk> disks;  // by name, plain text order; only disks that admitted a library

    bool operator==(const ArchiveAllPlan&) const = default;
};

// Works out, before anything is copied, what archiving every library would copy, clone and
// move, and which libraries each destination disk has room for. Reads the disks, writes
// nothing, never fails: whatever cannot be read makes the plan smaller.
namespace ArchiveAllPlanner {

// Every rush kind: archiving everything leaves none out.
const QSet<RushKind>& allKinds();

// The library's rushes and its planned copies into folder: every available rush, each under
// its own source and name (no grouping across libraries).
struct LibraryPlan {
    LibraryRushes rushes;
    RushExporter::Plan plan;
    QList<RushExporter::Planned> items;  // this library's planned copies, in inventory order
};
LibraryPlan planLibrary(const ArchiveAllLibrary& library, const QString& folder);

// Admission is first come, first served in the given order: a library that does not fit
// leaves the room to the ones after it. Two items of one library that share a source count
// once; items whose copy is already in the folder count nothing; only copy bytes need room.
// Blocking: call it off the main thread.
ArchiveAllPlan plan(const QList<ArchiveAllLibrary>& libraries, bool takeOut);

}  // namespace ArchiveAllPlanner
}  // namespace moravela
