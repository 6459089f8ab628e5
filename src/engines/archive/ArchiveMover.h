#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "engines/archive/ArchivePlaces.h"
#include "model/RushModel.h"

namespace moravela {

// Sends originals that now have their copy in an archive folder to the application's trash
// of their own disk, leaving in place what another library still uses.
namespace ArchiveMover {

struct Result {
    int moved = 0;
    qint64 bytes = 0;
    int kept = 0;
    QStringList errors;

    bool operator==(const Result&) const = default;
};

// Until the rush inventory is wired in, the links of a package stand for its rushes linked
// from outside: one item per link, under each spelling of the file it reaches (as written,
// on this machine, with its folders' links resolved).
QList<RushItem> linkInventory(const QString& packagePath, const QString& libraryID);

// Moves the originals to the application's trash of their own disk, in ascending path
// order, except those another library (not in exclude) still uses and those inside a
// library or Photos package, which are kept.
Result moveToTrash(const QSet<QString>& paths, const QList<LibraryReference>& libraries,
                   const QSet<QString>& exclude,
                   const ArchivePlaces::Inventory& inventory = &linkInventory);

// The text shown for a result; nullopt when there is nothing to say.
std::optional<QString> moveSummary(const Result& result);

}  // namespace ArchiveMover
}  // namespace moravela
