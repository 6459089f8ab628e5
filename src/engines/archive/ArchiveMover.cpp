/*
 * Takes a set of original files out of their places unless something still needs them, and reports
 * the outcome as text. moveToTrash hands its inventory function to
 * ArchivePlaces::referencedElsewhere, trashes what comes back unused and tallies the outcome in a
 * Result, which moveSummary turns into lines. linkInventory is the default for that function and
 * reads a package's symbolic links straight from disk. Nothing is kept between calls.
 */
#include "engines/archive/ArchiveMover.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <algorithm>

#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela::ArchiveMover {

namespace {

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

QList<RushItem> linkInventory(const QString& packagePath, const QString& libraryID) {
    QList<RushItem> items;
    // Linked folders are listed but not entered, since FollowSymlinks is not set. QDir::System
    // makes the iterator report broken links too, so an original on an absent disk still yields an
    // item.
    QDirIterator it(packagePath,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (!SafeFs::isSymlink(entry)) {
            continue;
        }
        const std::optional<QByteArray> text = SafeFs::readLink(entry);
        if (!text || text->isEmpty()) {
            continue;
        }
        QString target = QFile::decodeName(*text);
        // A relative target counts from the link's own folder: "../a.mov" in "/L/E" becomes
        // "/L/a.mov" once cleaned.
        if (!target.startsWith(QLatin1Char('/'))) {
            target = QFileInfo(entry).absolutePath() + QLatin1Char('/') + target;
        }
        QSet<QString> spellings{QDir::cleanPath(target)};
        if (const std::optional<QString> local = DiskPaths::toLocal(QDir::cleanPath(target))) {
            spellings.insert(*local);
            const QString canonical = QFileInfo(*local).canonicalFilePath();
            if (!canonical.isEmpty()) {
                spellings.insert(canonical);
            }
        }
        // One link gives up to three items that differ in their source path, because
        // referencedElsewhere compares paths as plain text and must match whichever spelling the
        // caller holds. The set drops equal spellings.
        for (const QString& source : std::as_const(spellings)) {
            RushItem item;
            item.libraryID = libraryID;
            item.linkPath = entry;
            item.fileName = lastComponent(source);
            item.sourcePath = source;
            item.kind = rushKindOf(item.fileName);
            item.inside = false;
            item.available = SafeFs::exists(source);
            items.append(item);
        }
    }
    return items;
}

Result moveToTrash(const QSet<QString>& paths, const QList<LibraryReference>& libraries,
                   const QSet<QString>& exclude, const ArchivePlaces::Inventory& inventory) {
    Result result;
    if (paths.isEmpty()) {
        return result;
    }
    const QSet<QString> used =
        ArchivePlaces::referencedElsewhere(paths, libraries, exclude, inventory);
    result.kept = static_cast<int>(used.size());
    QStringList remaining;
    for (const QString& path : paths) {
        if (!used.contains(path)) {
            remaining.append(path);
        }
    }
    std::sort(remaining.begin(), remaining.end());
    for (const QString& path : std::as_const(remaining)) {
        // An original that is already gone is passed over: it counts neither as moved nor as kept,
        // and is no error.
        if (!SafeFs::lexists(path)) {
            continue;
        }
        if (path.contains(QLatin1String(".fcpbundle/")) ||
            path.contains(QLatin1String(".photoslibrary/"))) {
            result.kept += 1;
            continue;
        }
        // The qualified name is needed: inside this namespace plain Result is the tally struct. A
        // failure is noted and the loop goes on, so one bad file does not stop the others.
        const moravela::Result<TrashItem> trashed =
            MoraTrash::move(path, tr("Moved into Moravela Archive"));
        if (!trashed) {
            result.errors.append(lastComponent(path) + QStringLiteral(": ") +
                                 trashed.failure().message());
            continue;
        }
        result.moved += 1;
        result.bytes += trashed->size;
    }
    return result;
}

std::optional<QString> moveSummary(const Result& result) {
    QStringList lines;
    if (result.moved > 0) {
        lines.append(trf("%d originals moved to the Moravela trash (%@, freed when you empty it).",
                         result.moved, byteCountText(result.bytes)));
    }
    if (result.kept > 0) {
        lines.append(
            trf("%d originals kept in place: another library still uses them.", result.kept));
    }
    // At most three errors reach the text; the full list stays in result.errors.
    lines.append(result.errors.mid(0, 3));
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace moravela::ArchiveMover
