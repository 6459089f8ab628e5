#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/Models.h"

namespace moravela {

// One generated item of a library or cache package to move to the Trash.
struct CleanTarget {
    QString url;  // absolute path of the item
    GeneratedKind kind = GeneratedKind::render;
    bool isDirectory = false;  // a real folder; false for a file and for a link to a folder

    bool operator==(const CleanTarget&) const = default;
};

// Finds the generated files of a package that belong to chosen kinds and moves them to the
// system Trash, re-creating each trashed folder empty so the package keeps its layout.
namespace Cleaner {

// The top-most items of the chosen kinds in the package, in walk order. Hidden items are
// visited; a folder that has a category (original media included) is never entered, nor is
// anything more than five components below the root. An unreadable root gives nothing.
QList<CleanTarget> targets(const QString& root, const QSet<GeneratedKind>& kinds);

// Moves each target to the system Trash, in order. Returns one line per target that stayed:
// its path, ": " and the reason. A trashed folder is re-created empty (failures ignored).
QStringList moveToTrash(const QList<CleanTarget>& targets);

// The generated kind an item is cleaned as, from its components below the package root;
// none for original media and for items that are not generated. decided tells whether the
// layout gave the item a category at all (the walk does not enter such a folder).
std::optional<GeneratedKind> kindOf(const QStringList& components, bool* decided);

}  // namespace Cleaner
}  // namespace moravela
