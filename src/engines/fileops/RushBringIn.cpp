// Bring-in of one candidate, in this order:
//   1. the item must still be a link that leads to the item's source;
//   2. a verified copy of the source is written next to it under ".moravela-in-…";
//   3. the copy and the link swap names in one step (the link path is never empty);
//   4. the entry is logged, in small groups (the folders swapped in are synchronised once per
//      group first), then the links, now under their staging names, go.
// Any failure before step 3 removes the staged copy and leaves the link as it was. A swapped
// link a crash left under its staging name is logged by the next run, which removes it then.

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

// A link swapped out of its place by a run that stopped before logging it: the item now
// holds the verified copy.
struct Unlogged {
    ArchiveLinkEntry entry;
    QString staging;
};

// What an interrupted run left next to the links of these libraries: staged copies are
// removed; links already swapped out of their place are returned, to be logged and removed.
// Each folder is listed once.
QList<Unlogged> dropLeftovers(const QList<LibraryRushes>& libraries) {
    const QString prefix = QStringLiteral(".moravela-in-");
    QHash<QString, QSet<QString>> namesByFolder;
    QHash<QString, QString> libraryOf;
    for (const LibraryRushes& library : libraries) {
        for (const RushItem& item : library.items) {
            namesByFolder[folderOf(item.linkPath)].insert(nameOf(item.linkPath));
            libraryOf.insert(QDir::cleanPath(item.linkPath), item.libraryID);
        }
    }
    QSet<QString> logged;
    for (const ArchiveLinkBatch& batch : ArchiveLinkLog::load()) {
        for (const ArchiveLinkEntry& entry : batch.entries) {
            if (!batch.undone && ArchiveLinkLog::kindOf(entry) == ArchiveLinkLog::Kind::bringIn) {
                logged.insert(entry.linkPath);
            } else {
                logged.remove(entry.linkPath);
            }
        }
    }
    QList<Unlogged> unlogged;
    for (auto it = namesByFolder.cbegin(); it != namesByFolder.cend(); ++it) {
        const QStringList found = QDir(it.key()).entryList(
            {prefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
        for (const QString& name : found) {
            // ".moravela-in-" + 8 characters + "-" + the name of one of the items.
            const QString itemName = name.mid(prefix.size() + 9);
            if (name.size() > prefix.size() + 9 && name.at(prefix.size() + 8) == QLatin1Char('-') &&
                it.value().contains(itemName)) {
                const QString staging = it.key() + QLatin1Char('/') + name;
                const QString linkPath = QDir::cleanPath(it.key() + QLatin1Char('/') + itemName);
                const std::optional<QString> text = linkText(staging);
                if (text && !logged.contains(linkPath) && SafeFs::lexists(linkPath) &&
                    !SafeFs::isSymlink(linkPath)) {
                    Unlogged u;
                    u.entry.library = libraryOf.value(linkPath);
                    u.entry.linkPath = linkPath;
                    u.entry.previousTarget = *text;
                    u.entry.broughtIn = true;
                    u.staging = staging;
                    unlogged.append(u);
                    continue;
                }
                SafeFs::removeTree(staging);
            }
        }
    }
    return unlogged;
}

Step bringIn(const RushItem& item, RushProgress& progress, const CancelToken& token,
             SafeFs::FolderSyncs& syncs) {
    Step step;
    const QString& linkPath = item.linkPath;
    const std::optional<QString> text = linkText(linkPath);
    if (!text || localTarget(linkPath, *text) != QDir::cleanPath(item.sourcePath)) {
        step.why = message(ArchiveLinkError::notLink);
        return step;
    }
    const QString staging = RushBringIn::stagingPath(linkPath);
    const Result<QString> copied =
        RushExporter::copyVerified(item.sourcePath, staging, &progress, token, &syncs);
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
    int error = SafeFs::exchange(staging, linkPath, &syncs);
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
    const QList<Unlogged> unlogged = dropLeftovers(libraries);

    Result<std::shared_ptr<ArchiveLinkLog::Writer>> begun = ArchiveLinkLog::Writer::begin();
    if (!begun) {
        report.errors.append(ArchiveLinkLog::failureLine(begun.failure()));
        return report;
    }
    const std::shared_ptr<ArchiveLinkLog::Writer> writer = *begun;
    SafeFs::FolderSyncs syncs;
    // The old links of the changes held for the next save, under their staging names.
    QStringList swappedOut;
    bool stopped = false;
    const auto saveGroup = [&] {
        syncs.syncAll();
        const Result<Done> saved = writer->saveHeld();
        if (!saved) {
            report.errors.append(ArchiveLinkLog::failureLine(saved.failure()));
            stopped = true;
            return;
        }
        // The log holds their texts now.
        for (const QString& staging : std::as_const(swappedOut)) {
            if (SafeFs::isSymlink(staging)) {
                SafeFs::removeTree(staging);
            }
        }
        swappedOut.clear();
    };
    for (const Unlogged& u : unlogged) {
        writer->hold(u.entry);
        swappedOut.append(u.staging);
    }
    if (!unlogged.isEmpty()) {
        saveGroup();
    }
    for (const RushItem& item : chosen) {
        if (stopped) {
            break;
        }
        if (token.isCancelled()) {
            report.cancelled = true;
            break;
        }
        progress.setCurrent(item.fileName);
        const Step step = bringIn(item, progress, token, syncs);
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
        writer->hold(*step.entry);
        swappedOut.append(step.staging);
        if (writer->saveDue()) {
            saveGroup();
        }
    }
    if (!stopped) {
        saveGroup();
    }
    writer->finish();
    if (!writer->entries().isEmpty()) {
        report.batch = writer->id();
    }
    return report;
}

}  // namespace RushBringIn
}  // namespace moravela
