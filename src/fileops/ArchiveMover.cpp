/*
 * Decides which originals may go to the trash and moves them there. The candidate paths are first
 * checked against the other libraries, by their listed media issues and by the links inside their
 * packages. What none of them uses is then handed to MoraTrash one path at a time, so a failure
 * becomes an error line and the rest still go. The counts, bytes and errors gathered on the way
 * are finally turned into the text for the user.
 */
#include "fileops/ArchiveMover.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <algorithm>

#include "core/Localization.h"
#include "fileops/DiskQuestions.h"
#include "fileops/MoraTrash.h"
#include "platform/SafeFs.h"

namespace moravela::ArchiveMover {

namespace {

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Every file a library package links to, written as the link names it and as the file it
// reaches, so that either spelling of an original counts as used.
QSet<QString> linkedSources(const QString& packagePath) {
    QSet<QString> sources;
    // System makes the iterator report links whose target is missing too; without it, originals on
    // an absent disk would not count as used. Links to folders are listed but not entered.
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
        if (!target.startsWith(QLatin1Char('/'))) {
            // A relative target counts from the link's own folder: "../x.mov" in /L/media becomes
            // /L/media/../x.mov, cleaned below to /L/x.mov.
            target = QFileInfo(entry).absolutePath() + QLatin1Char('/') + target;
        }
        target = QDir::cleanPath(target);
        sources.insert(target);
        if (const std::optional<QString> local = DiskQuestions::toLocal(target)) {
            sources.insert(*local);
            const QString canonical = QFileInfo(*local).canonicalFilePath();
            // The canonical path is empty when the file does not exist; the spelling taken from
            // the link has been recorded by then.
            if (!canonical.isEmpty()) {
                sources.insert(canonical);
            }
        }
    }
    return sources;
}

}  // namespace

QSet<QString> referencedElsewhere(const QSet<QString>& paths,
                                  const QList<LibraryReference>& libraries,
                                  const QSet<QString>& exclude) {
    QSet<QString> result;
    if (paths.isEmpty()) {
        return result;
    }
    for (const LibraryReference& library : libraries) {
        if (exclude.contains(library.id)) {
            continue;
        }
        // The issues count even when the package is offline, so a library that cannot be walked
        // still protects the media it lists.
        QSet<QString> used(library.issues.cbegin(), library.issues.cend());
        if (library.path && SafeFs::exists(*library.path)) {
            used.unite(linkedSources(*library.path));
        }
        for (const QString& path : paths) {
            if (used.contains(path)) {
                result.insert(path);
            }
        }
        // Once every path is known to be used, walking further packages could add nothing.
        if (result.size() == paths.size()) {
            break;
        }
    }
    return result;
}

Result moveToTrash(const QSet<QString>& paths, const QList<LibraryReference>& libraries,
                   const QSet<QString>& exclude) {
    Result result;
    if (paths.isEmpty()) {
        return result;
    }
    const QSet<QString> used = referencedElsewhere(paths, libraries, exclude);
    result.kept = static_cast<int>(used.size());
    QStringList remaining;
    for (const QString& path : paths) {
        if (!used.contains(path)) {
            remaining.append(path);
        }
    }
    // A set has no fixed order; sorting makes the order of moves, and so of the error lines, the
    // same each time.
    std::sort(remaining.begin(), remaining.end());
    for (const QString& path : std::as_const(remaining)) {
        if (!SafeFs::lexists(path)) {
            continue;
        }
        // Media stored inside a library package belongs to that package, so it stays and counts as
        // kept.
        if (path.contains(QLatin1String(".fcpbundle/")) ||
            path.contains(QLatin1String(".photoslibrary/"))) {
            result.kept += 1;
            continue;
        }
        try {
            const TrashItem item = MoraTrash::move(path, tr("Moved into Moravela Archive"));
            result.moved += 1;
            result.bytes += item.size;
        } catch (const TrashFailure& failure) {
            result.errors.append(lastComponent(path) + QStringLiteral(": ") +
                                 failure.description());
        }
    }
    return result;
}

std::optional<QString> moveSummary(const Result& result) {
    QStringList lines;
    if (result.moved > 0) {
        lines.append(trf("%d originals moved to the Moravela trash (%@, freed when you empty it).",
                         result.moved, MoraTrash::detail::byteCount(result.bytes)));
    }
    if (result.kept > 0) {
        lines.append(
            trf("%d originals kept in place: another library still uses them.", result.kept));
    }
    // At most three errors are shown: with five failures, the last two are left out of the text.
    lines.append(result.errors.mid(0, 3));
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace moravela::ArchiveMover
