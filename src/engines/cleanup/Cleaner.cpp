/*
 * Picks out a package's generated files by where they lie and moves them to the system Trash.
 * targets() walks the folders and lets kindOf() judge entries by their names below the root;
 * moveToTrash() works through the resulting list. A folder that matches is taken whole and not
 * entered, so no target lies inside another.
 */
#include "engines/cleanup/Cleaner.h"

#include <QDir>
#include <QFileInfo>

#include "engines/scanning/FCPLayout.h"
#include "platform/SystemTrash.h"

namespace moravela::Cleaner {

namespace {

// Items deeper than this below the package root are neither classified nor entered.
constexpr qsizetype kMaxDepth = 5;

void walk(const QString& folder, const QStringList& components, const QSet<GeneratedKind>& kinds,
          QList<CleanTarget>& out) {
    // Hidden and system entries are visited too; links are listed, never followed.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        QStringList below = components;
        below.push_back(entry.fileName());
        if (below.size() > kMaxDepth) {
            continue;
        }
        bool decided = false;
        const std::optional<GeneratedKind> kind = kindOf(below, &decided);
        const bool isLink = entry.isSymLink();
        // isDir() follows links, so a link to a folder has to be ruled out here; otherwise the
        // walk could leave the package through it.
        const bool isFolder = entry.isDir() && !isLink;
        if (!decided) {
            // A folder with four components is entered and its children have five, the limit; one
            // with five is classified but not entered.
            if (isFolder && below.size() < kMaxDepth) {
                walk(entry.filePath(), below, kinds, out);
            }
            continue;
        }
        // An entry with a category but no generated kind, such as original media, is left alone
        // with everything in it.
        if (kind && kinds.contains(*kind)) {
            out.push_back({entry.filePath(), *kind, isFolder});
        }
    }
}

}  // namespace

std::optional<GeneratedKind> kindOf(const QStringList& components, bool* decided) {
    const std::optional<FileCategory> category = FCPLayout::classify(components);
    if (decided) {
        *decided = category.has_value();
    }
    return category ? generatedKind(*category) : std::nullopt;
}

QList<CleanTarget> targets(const QString& root, const QSet<GeneratedKind>& kinds) {
    QList<CleanTarget> out;
    const QFileInfo info(root);
    if (!info.isDir()) {
        return out;
    }
    walk(root, {}, kinds, out);
    return out;
}

QStringList moveToTrash(const QList<CleanTarget>& targets) {
    QStringList lines;
    SystemTrash& trash = SystemTrash::current();
    for (const CleanTarget& target : targets) {
        if (const Result<Done> moved = trash.moveToTrash(target.url); !moved) {
            lines.push_back(target.url + QStringLiteral(": ") + moved.failure().message());
            continue;
        }
        // Reached only after a successful move. A link to a folder has isDirectory false, so no
        // real folder takes its place.
        if (target.isDirectory) {
            // Final Cut Pro expects the folder where it was; it fills it again as needed.
            QDir().mkpath(target.url);
        }
    }
    return lines;
}

}  // namespace moravela::Cleaner
