// Bring-in of one candidate, in this order:
//   1. the item must still be a link that leads to the item's source;
//   2. a verified copy of the source is written next to it under ".moravela-in-…";
//   3. the copy and the link swap names in one step (the link path is never empty);
//   4. the entry is logged, then the link, now under the staging name, goes.
// Any failure before step 3 removes the staged copy and leaves the link as it was.

#include "engines/fileops/RushBringIn.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <cerrno>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/fileops/ArchiveLinker.h"
#include "engines/fileops/RushExporter.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela {

namespace {

using ArchiveLinker::linkText;
using ArchiveLinker::localTarget;

QString folderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isChosen(const RushItem& item, const QSet<RushKind>& kinds) {
    return kinds.contains(item.kind);
}

enum class Outcome { broughtIn, failed, cancelled };

struct Step {
    Outcome outcome = Outcome::failed;
    QString why;
    std::optional<ArchiveLinkEntry> entry;
    QString staging;  // where the replaced link went
};

// Removes a staged copy; never anything else.
void dropStaged(const QString& staging) {
    if (SafeFs::lexists(staging) && !SafeFs::isSymlink(staging)) {
        SafeFs::removeTree(staging);
    }
}

// What an interrupted run left next to the links of these libraries: staged copies, and links
// already swapped out of their place. Each folder is listed once.
void dropLeftovers(const QList<LibraryRushes>& libraries) {
    const QString prefix = QStringLiteral(".moravela-in-");
    QHash<QString, QSet<QString>> namesByFolder;
    for (const LibraryRushes& library : libraries) {
        for (const RushItem& item : library.items) {
            namesByFolder[folderOf(item.linkPath)].insert(nameOf(item.linkPath));
        }
    }
    for (auto it = namesByFolder.cbegin(); it != namesByFolder.cend(); ++it) {
        const QStringList found = QDir(it.key()).entryList(
            {prefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
        for (const QString& name : found) {
            // ".moravela-in-" + 8 characters + "-" + the name of one of the items.
            const QString itemName = name.mid(prefix.size() + 9);
            if (name.size() > prefix.size() + 9 && name.at(prefix.size() + 8) == QLatin1Char('-') &&
                it.value().contains(itemName)) {
                SafeFs::removeTree(it.key() + QLatin1Char('/') + name);
            }
        }
    }
}

Step bringIn(const RushItem& item, RushProgress& progress, const CancelToken& token) {
    Step step;
    const QString& linkPath = item.linkPath;
    const std::optional<QString> text = linkText(linkPath);
    if (!text || localTarget(linkPath, *text) != QDir::cleanPath(item.sourcePath)) {
        step.why = message(ArchiveLinkError::notLink);
        return step;
    }
    const QString staging = RushBringIn::stagingPath(linkPath);
    const Result<QString> copied =
        RushExporter::copyVerified(item.sourcePath, staging, &progress, token);
    if (!copied) {
        dropStaged(staging);
        if (copied.failure() == RushExportError::cancelled) {
            step.outcome = Outcome::cancelled;
        } else {
            step.why = copied.failure().message();
        }
        return step;
    }
    CrashPoint::reach("bringin.staged");
    // The link may have changed while the copy ran.
    if (linkText(linkPath) != text) {
        dropStaged(staging);
        step.why = message(ArchiveLinkError::notLink);
        return step;
    }
    int error = SafeFs::exchange(staging, linkPath);
    if (error == EINVAL || error == EOPNOTSUPP) {
        // A file system that cannot swap: the link goes, then the copy takes its name.
        error = SafeFs::removeTree(linkPath);
        if (error == 0) {
            error = SafeFs::renameNoReplace(staging, linkPath);
            if (error != 0 && SafeFs::makeSymlink(linkPath, QFile::encodeName(*text)) != 0) {
                // Neither the link nor the copy at the link path: the verified copy stays
                // under its staging name rather than being lost too.
                step.why = systemErrorText(error);
                return step;
            }
        }
        if (error != 0) {
            dropStaged(staging);
            step.why = systemErrorText(error);
            return step;
        }
    } else if (error != 0) {
        dropStaged(staging);
        step.why = systemErrorText(error);
        return step;
    }
    CrashPoint::reach("bringin.swapped");
    ArchiveLinkEntry entry;
    entry.library = item.libraryID;
    entry.linkPath = linkPath;
    entry.previousTarget = *text;
    entry.newTarget = QString();
    entry.broughtIn = true;
    step.entry = entry;
    step.staging = staging;
    step.outcome = Outcome::broughtIn;
    return step;
}

}  // namespace

namespace RushBringIn {

QList<RushItem> candidates(const QList<LibraryRushes>& libraries, const QSet<RushKind>& kinds) {
    QList<RushItem> out;
    for (const LibraryRushes& library : libraries) {
        for (const RushItem& item : library.items) {
            if (!item.inside && item.available && isChosen(item, kinds)) {
                out.append(item);
            }
        }
    }
    return out;
}

QString stagingPath(const QString& linkPath) {
    return folderOf(linkPath) + QStringLiteral("/.moravela-in-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QLatin1Char('-') +
           nameOf(linkPath);
}

bool isLink(const QString& path) {
    return SafeFs::isSymlink(path);
}

BringInReport run(const QList<LibraryRushes>& libraries, const QSet<RushKind>& kinds,
                  RushProgress& progress, const CancelToken& token) {
    BringInReport report;
    const QList<RushItem> chosen = candidates(libraries, kinds);
    qint64 bytes = 0;
    for (const LibraryRushes& library : libraries) {
        for (const RushItem& item : library.items) {
            if (!isChosen(item, kinds)) {
                continue;
            }
            report.alreadyInside += item.inside ? 1 : 0;
            report.skipped += item.available ? 0 : 1;
        }
    }
    for (const RushItem& item : chosen) {
        bytes += item.size;
    }
    progress.reset(std::max<qint64>(1, 2 * bytes));
    dropLeftovers(libraries);

    Result<std::shared_ptr<ArchiveLinkLog::Writer>> begun = ArchiveLinkLog::Writer::begin();
    if (!begun) {
        report.errors.append(ArchiveLinkLog::failureLine(begun.failure()));
        return report;
    }
    const std::shared_ptr<ArchiveLinkLog::Writer> writer = *begun;
    for (const RushItem& item : chosen) {
        if (token.isCancelled()) {
            report.cancelled = true;
            break;
        }
        progress.setCurrent(item.fileName);
        const Step step = bringIn(item, progress, token);
        if (step.outcome == Outcome::cancelled) {
            report.cancelled = true;
            break;
        }
        if (step.outcome == Outcome::failed) {
            report.errors.append(item.fileName + QStringLiteral(": ") + step.why);
            continue;
        }
        report.broughtIn += 1;
        report.bytes += item.size;
        const Result<Done> saved = writer->record(*step.entry);
        // The link, swapped to the staging name, is no longer needed: the log holds its text.
        if (SafeFs::isSymlink(step.staging)) {
            SafeFs::removeTree(step.staging);
        }
        if (!saved) {
            report.errors.append(ArchiveLinkLog::failureLine(saved.failure()));
            break;
        }
    }
    writer->finish();
    return report;
}

}  // namespace RushBringIn
}  // namespace moravela
