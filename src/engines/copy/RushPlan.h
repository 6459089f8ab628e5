#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "engines/copy/RushAnalyzer.h"
#include "engines/copy/RushExporter.h"
#include "model/RushModel.h"

namespace moravela::RushExporter {

// The available items whose kind was chosen, in their order.
QList<RushItem> selected(const QList<RushItem>& items, const QSet<RushKind>& kinds);

// Which rushes are copied into which archive folder, from which file and under which name.
// Every selected rush of a library that has a folder gets a record (none is dropped, so each
// can be linked to its copy later), except those whose source is in `exclude`. Rushes of one
// library that share a content (one group) get one kept source and one kept name, hence one
// copy key: the name the user chose in `keep` (group id to name) when a file of this library
// bears it, else this library's simplest name of the content. Libraries without an entry in
// `folders` (library id to folder path) are not in the plan.
Plan plan(const QList<LibraryRushes>& libraries, const QSet<RushKind>& kinds,
          const QList<RushGroup>& groups, const QHash<QString, QString>& keep,
          const QHash<QString, QString>& folders, const QSet<QString>& exclude);

// The copy keys whose copy seems to be in place already: a regular file under the kept name
// in the folder, with the item's size. A quick test of size only; the export run decides by
// content.
QSet<QString> alreadyArchived(const Plan& plan);

struct CopyCount {
    int count = 0;
    qint64 bytes = 0;
    bool operator==(const CopyCount&) const = default;
};
// The distinct copy keys not in `excluding`, and the sum of their sizes.
CopyCount toCopy(const Plan& plan, const QSet<QString>& excluding);

// The library ids of a plan in a fixed order, so that "the first record of a copy key" does
// not depend on how the map happens to be laid out.
QStringList planOrder(const Plan& plan);

}  // namespace moravela::RushExporter
