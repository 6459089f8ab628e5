// Bring-in of one candidate, in this order:
//   1. the item must still be a link that leads to the item's source;
//   2. a copy of the source is written next to it under a temporary name, with the copies of
//      the next candidates, up to a group of 64 MiB or 64 files (a larger file is a group of
//      its own);
//   3. the group is flushed to the disk once, then each copy is read back from the disk,
//      compared with its source and only then named ".moravela-in-…";
//   4. the group's swaps are announced in the run's journal, then the copy and the link swap
//      names in one step (the link path is never empty);
//   5. the entry is logged, in small groups (the folders swapped in are synchronised once per
//      group first; a flush that fails logs nothing of the group and stops the run), then the
//      links, now under their staging names, go.
// Any failure before step 4 removes the copy and leaves the link as it was. A crash leaves
// temporary and staged copies, which the next run removes, and perhaps links swapped out under
// their staging names, which it logs and removes.

#include "engines/archive/RushBringIn.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinker.h"
#include "engines/copy/GroupedCopies.h"
#include "engines/copy/RushExporter.h"
#include "model/Localization.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "platform/VolumePin.h"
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

// The link's name as it ends a staging name: ".moravela-in-", 8 characters and "-" leave 233
// bytes of the 255 a name may have.
QString stagedName(const QString& name) {
    return ArchiveLinker::fittedName(name, 255 - 22);
}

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
    const QString partial = RushExporter::temporaryPrefix();
    // The name each staging name ends with, as stagingPath fits it, to the item's own name.
    QHash<QString, QHash<QString, QString>> namesByFolder;
    QHash<QString, QString> libraryOf;
    for (const LibraryRushes& library : libraries) {
        for (const RushItem& item : library.items) {
            const QString name = nameOf(item.linkPath);
            namesByFolder[folderOf(item.linkPath)].insert(stagedName(name), name);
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
        // Copies a crash cut short or left unverified: a library's folders get such copies
        // only from a bring-in, and no other runs on the library meanwhile.
        const QStringList partials = QDir(it.key()).entryList(
            {partial + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& name : partials) {
            const QString path = it.key() + QLatin1Char('/') + name;
            // A copy a live run still writes is locked by it.
            if (!QUuid::fromString(name.mid(partial.size())).isNull() &&
                !PartialItems::isInUse(path)) {
                SafeFs::removeTree(path);
            }
        }
        // ".moravela-in-" + 8 characters + "-" + the name of one of the items.
        const QStringList found = QDir(it.key()).entryList(
            {prefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
        for (const QString& name : found) {
            const QString stagedAs = name.mid(prefix.size() + 9);
            if (name.size() > prefix.size() + 9 && name.at(prefix.size() + 8) == QLatin1Char('-') &&
                it.value().contains(stagedAs)) {
                const QString itemName = it.value().value(stagedAs);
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

using RushExporter::kGroupBytes;

// The link text of an item that is still the link to its source; none otherwise.
std::optional<QString> checkedLink(const RushItem& item) {
    const std::optional<QString> text = linkText(item.linkPath);
    if (!text || localTarget(item.linkPath, *text) != QDir::cleanPath(item.sourcePath)) {
        return std::nullopt;
    }
    return text;
}

// Why an item is not the link to its source: changed by the user, or a disk that cannot be read.
QString linkFailure(const QString& linkPath) {
    struct stat st;
    if (::lstat(QFile::encodeName(linkPath).constData(), &st) == 0 || errno == ENOENT ||
        errno == ENOTDIR) {
        if (S_ISLNK(st.st_mode) && !SafeFs::readLink(linkPath)) {
            return trf("The link “%@” could not be read (%@), so it was left untouched.", linkPath,
                       systemErrorText(errno));
        }
        return message(ArchiveLinkError::notLink);
    }
    return trf("The link “%@” could not be read (%@), so it was left untouched.", linkPath,
               systemErrorText(errno));
}

// Puts the verified copy, now at staging, in the link's place.
Step swapIn(const RushItem& item, const QString& text, const QString& staging,
            SafeFs::FolderSyncs& syncs) {
    Step step;
    const QString& linkPath = item.linkPath;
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
            if (error != 0 && SafeFs::makeSymlink(linkPath, QFile::encodeName(text)) != 0) {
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
    entry.previousTarget = text;
    entry.newTarget = QString();
    entry.broughtIn = true;
    step.entry = entry;
    step.staging = staging;
    step.outcome = Outcome::broughtIn;
    return step;
}

// A candidate of the group being written: its copy is in the group, or it already failed.
struct Waiting {
    RushItem item;
    QString text;
    QString staging;
    bool written = false;
    QString why;  // of a candidate that failed before its copy was complete
};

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
           stagedName(nameOf(linkPath));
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
    // A run that was cut short is recorded from what it left on disk first, so that its batch
    // stays whole.
    ArchiveLinker::finishInterruptedRuns();
    const QList<Unlogged> unlogged = dropLeftovers(libraries);
    // Each library's disk, so that a group is swapped in only while it is the one planned.
    QHash<QString, PinnedPath> pins;
    for (const LibraryRushes& library : libraries) {
        const QString folder = library.libraryPath.isEmpty() && !library.items.isEmpty()
                                   ? folderOf(library.items.first().linkPath)
                                   : library.libraryPath;
        if (const Result<PinnedPath> pin = VolumePin::pin(folder); pin && !folder.isEmpty()) {
            pins.insert(library.libraryID, *pin);
        }
    }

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
    // The counts of what the log holds so far: a group the disk does not confirm is taken
    // back out of the report.
    int committedIn = 0;
    qint64 committedBytes = 0;
    QString groupLibrary;
    const auto saveGroup = [&] {
        if (const int error = ArchiveLinker::syncChanges(syncs); error != 0) {
            // Nothing of the group is recorded; the old links stay under their staging names
            // and the journal names them, so that what reached the disk is recorded once it is
            // back.
            writer->dropHeld();
            report.broughtIn = committedIn;
            report.bytes = committedBytes;
            const auto pin = pins.constFind(groupLibrary);
            report.errors.append(ArchiveLinker::flushFailure(
                pin != pins.constEnd() ? pin->volumeName : groupLibrary, error));
            swappedOut.clear();
            stopped = true;
            return;
        }
        const Result<Done> saved = writer->saveHeld();
        if (!saved) {
            report.errors.append(ArchiveLinkLog::failureLine(saved.failure()));
            stopped = true;
            return;
        }
        committedIn = report.broughtIn;
        committedBytes = report.bytes;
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
    // Copies are written a group at a time while the group before is flushed and read back
    // on a worker: the disks read the next sources while the copies before are checked. At
    // most two groups are under way; the links change on this thread only.
    auto group = std::make_unique<RushExporter::VerifiedCopyGroup>(&progress);
    QList<Waiting> waiting;
    struct Flight {
        std::unique_ptr<RushExporter::CopyGroupCheck> check;
        QList<Waiting> waiting;
    };
    std::optional<Flight> flight;
    // Small copies written before a stop are still verified and brought in (less than two
    // groups of 64 MiB); a large file's read-back stops within a piece.
    const CancelToken neverStopped;
    // Swaps each verified copy of the group in the air into its link's place, in the
    // candidates' order, and logs the changes.
    const auto land = [&] {
        if (!flight) {
            return;
        }
        const QList<Result<QString>>& verified = flight->check->outcomes();
        syncs.take(flight->check->named());
        // The swaps are announced before the first of them, on the disks planned.
        QList<ArchiveLinkIntent> intents;
        for (const Waiting& w : std::as_const(flight->waiting)) {
            if (!w.written || stopped) {
                continue;
            }
            if (const auto pin = pins.constFind(w.item.libraryID); pin != pins.constEnd()) {
                if (const Result<Done> checked = VolumePin::check(*pin); !checked) {
                    report.errors.append(checked.failure().message());
                    stopped = true;
                    break;
                }
            }
            groupLibrary = w.item.libraryID;
            ArchiveLinkIntent intent;
            intent.library = w.item.libraryID;
            intent.linkPath = w.item.linkPath;
            intent.before = w.text;
            intent.aside = w.staging;
            intents.append(intent);
        }
        if (!stopped && !intents.isEmpty()) {
            if (const Result<Done> written = writer->intend(ArchiveLinkRun::bringIn, intents);
                !written) {
                report.errors.append(ArchiveLinkLog::failureLine(written.failure()));
                stopped = true;
            }
        }
        qsizetype next = 0;
        for (const Waiting& w : std::as_const(flight->waiting)) {
            const Result<QString>* copied = w.written ? &verified.at(next++) : nullptr;
            if (stopped) {
                // The log can no longer be written: no further change; the verified copies
                // go and the links stay.
                dropStaged(w.staging);
                continue;
            }
            Step step;
            if (copied == nullptr) {
                step.why = w.why;
            } else if (!*copied) {
                if (copied->failure() == RushExportError::cancelled) {
                    report.cancelled = true;
                    continue;
                }
                step.why = copied->failure().message();
            } else {
                step = swapIn(w.item, w.text, w.staging, syncs);
            }
            if (step.outcome == Outcome::failed) {
                report.errors.append(w.item.fileName + QStringLiteral(": ") + step.why);
                continue;
            }
            report.broughtIn += 1;
            report.bytes += w.item.size;
            writer->hold(*step.entry);
            swappedOut.append(step.staging);
        }
        // One save per group: a crash before it leaves swapped links the next run logs.
        if (!stopped) {
            saveGroup();
        }
        flight.reset();
    };
    // Lands the group in the air, then sends the one written off to be verified.
    const auto launch = [&] {
        land();
        if (stopped || (group->size() == 0 && waiting.isEmpty())) {
            return;
        }
        flight.emplace();
        // A group of small files is read back whole even after a stop: it is small.
        const CancelToken* stop = group->bytes() >= kGroupBytes ? &token : &neverStopped;
        flight->check = std::make_unique<RushExporter::CopyGroupCheck>(std::move(group), *stop);
        flight->waiting = std::move(waiting);
        group = std::make_unique<RushExporter::VerifiedCopyGroup>(&progress);
        waiting.clear();
    };
    qsizetype asked = 0;  // candidates whose small source the disk was asked for
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const RushItem& item = chosen.at(i);
        if (stopped || report.cancelled) {
            break;
        }
        if (token.isCancelled()) {
            report.cancelled = true;
            break;
        }
        if (RushExporter::isFull(*group, item.size)) {
            launch();
            if (stopped || report.cancelled) {
                break;
            }
        }
        // Small files cost a wait for the disk each: their reads are asked for a few files
        // ahead, so they overlap.
        for (asked = std::max(asked, i);
             asked < chosen.size() && asked < i + RushExporter::kPrefetchFiles; ++asked) {
            if (chosen.at(asked).size < RushExporter::chunkSize) {
                RushExporter::prefetch(chosen.at(asked).sourcePath);
            }
        }
        progress.setCurrent(item.fileName);
        Waiting w;
        w.item = item;
        const std::optional<QString> text = checkedLink(item);
        if (!text) {
            w.why = linkFailure(item.linkPath);
            waiting.append(w);
            continue;
        }
        w.text = *text;
        w.staging = RushBringIn::stagingPath(item.linkPath);
        const Result<Done> written = group->write(item.sourcePath, w.staging, token);
        if (!written) {
            if (written.failure() == RushExportError::cancelled) {
                report.cancelled = true;
                break;
            }
            w.why = written.failure().message();
            waiting.append(w);
            continue;
        }
        w.written = true;
        waiting.append(w);
        CrashPoint::reach("bringin.written");
        // A large file is verified at once, so that a stop never waits for its read-back.
        if (group->bytes() >= kGroupBytes) {
            launch();
        }
    }
    if (stopped) {
        land();
        group->drop();
    } else {
        // What was written before a stop is verified too.
        launch();
        land();
    }
    writer->finish();
    if (!writer->entries().isEmpty()) {
        report.batch = writer->id();
    }
    return report;
}

}  // namespace RushBringIn
}  // namespace moravela
