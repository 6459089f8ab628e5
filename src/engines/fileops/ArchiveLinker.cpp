// Take-out, for each trusted manifest entry, in this order of tests:
//   move branch (the export left the file to be moved and the copy does not exist yet):
//     the recorded place must be the item itself (inside) or the link's target (outside),
//     then source on the archive's disk with the manifest size; move it in, link it;
//   link branch: the archive copy (exists, manifest size), then the library item:
//     a link already leading to the copy is left alone, any other link is re-pointed;
//     a real file needs the manifest size, then equal quick fingerprints, goes to the trash
//     and a link takes its place.
// Each change is logged once it is complete, in small groups (the folders touched are
// synchronised once per group, before the group is logged); a change that fails halfway is
// put back first. A new link is made beside the item under a fixed ".moravela-out-" name and
// swapped with it in one step, so the link path never stands empty; the item then leaves
// from that name for the trash or the archive. A re-run finishes what a crash left there.

#include "engines/fileops/ArchiveLinker.h"

#include <sys/stat.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "engines/archive/ArchivePlaces.h"
#include "engines/fileops/MoraTrash.h"
#include "engines/fileops/RushAnalyzer.h"
#include "model/Localization.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela {

namespace ArchiveLinker::testing {
namespace {
thread_local const Hooks* currentHooks = nullptr;
}
ScopedHooks::ScopedHooks(Hooks hooks) : hooks_(std::move(hooks)), previous_(currentHooks) {
    currentHooks = &hooks_;
}
ScopedHooks::~ScopedHooks() {
    currentHooks = previous_;
}
}  // namespace ArchiveLinker::testing

namespace {

using ArchiveLinker::linkText;
using ArchiveLinker::localTarget;
using ArchiveLinker::testing::currentHooks;

QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString line(const QString& path, const QString& why) {
    return nameOf(path) + QStringLiteral(": ") + why;
}

QString line(const QString& path, ArchiveLinkError error) {
    return line(path, message(error));
}

QString logLine(const Failure& failure) {
    return ArchiveLinkLog::failureLine(failure);
}

// The application trash, reached in one place only.
Result<TrashItem> moveToTrash(const QString& path, const QString& reason) {
    return MoraTrash::move(path, reason);
}

// One line per item that stays in the trash; an index that cannot be written keeps the item
// there too.
QStringList restoreFromTrash(const QUuid& id, const QString& linkPath) {
    const Result<QStringList> restored = MoraTrash::restore({id});
    if (!restored) {
        return {line(linkPath, restored.failure().message())};
    }
    return *restored;
}

// The test seam at the step that completes a change: a nonzero errno fails it.
int linkHook(const QString& linkPath) {
    if (currentHooks && currentHooks->beforeLink) {
        return currentHooks->beforeLink(linkPath);
    }
    return 0;
}

int makeLink(const QString& linkPath, const QString& text, SafeFs::FolderSyncs* later = nullptr) {
    if (const int error = linkHook(linkPath); error != 0) {
        return error;
    }
    return SafeFs::makeSymlink(linkPath, QFile::encodeName(text), later);
}

// Where a new link waits beside the item before the swap, and the item after it until it
// leaves for the trash or the archive. The name is fixed for each item, so that a re-run
// finds what a crash left there; the hash keeps long names that share a beginning apart.
QString asideName(const QString& linkPath) {
    const QString name = nameOf(linkPath);
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha1).toHex().left(8);
    QString kept = name;
    while (QFile::encodeName(kept).size() > 200) {
        kept.chop(1);
    }
    return folderOf(linkPath) + QStringLiteral("/.moravela-out-") + QString::fromLatin1(hash) +
           QLatin1Char('-') + kept;
}

bool cannotSwap(int error) {
    return error == EINVAL || error == EOPNOTSUPP;
}

// The size of what the path leads to, a regular file only.
std::optional<qint64> fileSize(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.st_size);
}

struct TakeOut {
    std::shared_ptr<ArchiveLinkLog::Writer> writer;
    ArchiveLinkReport report;
    QString library;  // of the manifest being applied
    bool stopped = false;
    // The folders whose renames and links wait for their fsync until the group is logged.
    SafeFs::FolderSyncs syncs;

    void record(ArchiveLinkEntry entry) {
        entry.library = library;
        report.linked += 1;
        writer->hold(entry);
        if (writer->saveDue()) {
            saveGroup();
        }
    }

    // The group's renames and links are made durable, then logged.
    void saveGroup() {
        syncs.syncAll();
        const Result<Done> saved = writer->saveHeld();
        if (!saved) {
            report.errors.append(logLine(saved.failure()));
            stopped = true;
        }
    }

    // Puts a new link at linkPath in one step: made beside the item and swapped with it, the
    // item then waiting under the aside name. EINVAL or EOPNOTSUPP where the file system cannot
    // swap; after any failure nothing changed.
    int swapInLink(const QString& linkPath, const QString& stored) {
        const QString aside = asideName(linkPath);
        if (SafeFs::isSymlink(aside)) {
            SafeFs::removeTree(aside);  // made by a run that crashed before its swap
        }
        if (const int error = SafeFs::makeSymlink(aside, QFile::encodeName(stored), &syncs);
            error != 0) {
            return error;
        }
        const int error = SafeFs::exchange(aside, linkPath, &syncs);
        if (error != 0) {
            SafeFs::removeTree(aside);
            return error;
        }
        CrashPoint::reach("takeout.swapped");
        return 0;
    }
    // Undoes swapInLink: the item back at linkPath, the new link gone.
    void swapBack(const QString& linkPath) {
        const QString aside = asideName(linkPath);
        if (SafeFs::exchange(aside, linkPath, &syncs) == 0 && SafeFs::isSymlink(aside)) {
            SafeFs::removeTree(aside);
        }
    }

    // The links that a batch still in force took out, by link path; read once per run.
    std::optional<QSet<QString>> loggedOut;
    bool isLoggedOut(const QString& linkPath);

    // The text of the link to the entry's archive copy, as written into a library; none, with
    // the error line, for a disk whose name cannot be written.
    std::optional<QString> storedText(const ManifestEntry& e) {
        const Result<QString> stored = DiskPaths::toStored(e.archivePath);
        if (!stored) {
            report.errors.append(line(e.linkPath, stored.failure().message()));
            return std::nullopt;
        }
        return *stored;
    }

    void countOut(const ManifestEntry& e) {
        report.takenOut += 1;
        report.freed += e.size;
    }

    // Items a run that crashed sent to the trash for this reason without logging them, by
    // original path; read once per run.
    std::optional<QHash<QString, TrashItem>> unlogged;
    const TrashItem* unloggedReplacement(const QString& linkPath, qint64 size);

    void takeOut(const ArchiveManifest& manifest, const QString& base, const ManifestEntry& e);
    bool finishAside(const ManifestEntry& e);
    void moveIn(const ManifestEntry& e, const std::optional<QString>& recordedPlace);
    void linkIn(const ManifestEntry& e, const std::optional<QString>& recordedPlace);
    bool replaceBySwap(const ManifestEntry& e, const QString& stored);
};

bool TakeOut::isLoggedOut(const QString& linkPath) {
    if (!loggedOut) {
        QHash<QString, bool> latest;
        for (const ArchiveLinkBatch& batch : ArchiveLinkLog::load()) {
            if (batch.undone) {
                continue;
            }
            for (const ArchiveLinkEntry& entry : batch.entries) {
                latest.insert(entry.linkPath,
                              ArchiveLinkLog::kindOf(entry) != ArchiveLinkLog::Kind::bringIn);
            }
        }
        loggedOut.emplace();
        for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
            if (it.value()) {
                loggedOut->insert(it.key());
            }
        }
    }
    return loggedOut->contains(linkPath);
}

const TrashItem* TakeOut::unloggedReplacement(const QString& linkPath, qint64 size) {
    if (!unlogged) {
        QSet<QUuid> logged;
        for (const ArchiveLinkBatch& batch : ArchiveLinkLog::load()) {
            for (const ArchiveLinkEntry& entry : batch.entries) {
                if (entry.trashID) {
                    logged.insert(*entry.trashID);
                }
            }
        }
        const QString reason = tr("Replaced by a link to the archive");
        unlogged.emplace();
        for (const TrashItem& item : MoraTrash::read()) {
            if (item.reason == reason && !logged.contains(item.id)) {
                unlogged->insert(item.originalPath, item);  // the newest stays
            }
        }
    }
    const auto it = unlogged->constFind(linkPath);
    if (it == unlogged->constEnd() || it->size != size || !SafeFs::lexists(it->trashedPath)) {
        return nullptr;
    }
    return &*it;
}

// The recorded place of a file to be moved, on this machine: a path inside the package as
// re-based onto its current place.
std::optional<QString> recordedPlace(const ArchiveManifest& manifest, const QString& base,
                                     const ManifestEntry& e) {
    if (!e.moveFrom) {
        return std::nullopt;
    }
    const std::optional<QString> local = DiskPaths::toLocal(
        ArchiveManifest::rebasedLinkPath(*e.moveFrom, manifest.libraryPath, base));
    if (!local) {
        return QString();
    }
    return QDir::cleanPath(*local);
}

void TakeOut::takeOut(const ArchiveManifest& manifest, const QString& base,
                      const ManifestEntry& e) {
    if (finishAside(e)) {
        return;
    }
    const std::optional<QString> place = recordedPlace(manifest, base, e);
    if (e.moveFrom && !SafeFs::exists(e.archivePath)) {
        moveIn(e, place);
    } else {
        linkIn(e, place);
    }
}

// An item a crash left under its aside name, its link already in place: it goes on to the
// archive (a file to be moved whose copy is not there yet) or to the trash, and is logged.
// False when there is nothing aside (a link that never got swapped in is dropped).
bool TakeOut::finishAside(const ManifestEntry& e) {
    const QString& linkPath = e.linkPath;
    const QString aside = asideName(linkPath);
    if (!SafeFs::lexists(aside)) {
        return false;
    }
    if (SafeFs::isSymlink(aside)) {
        SafeFs::removeTree(aside);
        return false;
    }
    const std::optional<QString> text = linkText(linkPath);
    const std::optional<QString> storedPath = storedText(e);
    if (!storedPath) {
        return true;
    }
    if (!text || *text != *storedPath || fileSize(aside) != e.size) {
        report.errors.append(line(linkPath, ArchiveLinkError::changed));
        return true;
    }
    ArchiveLinkEntry entry;
    entry.linkPath = linkPath;
    entry.newTarget = *text;
    if (e.moveFrom && e.inside && !SafeFs::lexists(e.archivePath)) {
        if (const int error = SafeFs::renameNoReplace(aside, e.archivePath, &syncs); error != 0) {
            report.errors.append(line(linkPath, systemErrorText(error)));
            return true;
        }
        entry.movedFrom = linkPath;
        report.moved += 1;
    } else {
        const std::optional<QString> item = RushAnalyzer::quickFingerprint(aside);
        const std::optional<QString> copy = RushAnalyzer::quickFingerprint(e.archivePath);
        if (fileSize(e.archivePath) != e.size || !item || !copy || *item != *copy) {
            report.errors.append(line(linkPath, ArchiveLinkError::changed));
            return true;
        }
        const Result<TrashItem> trashed =
            MoraTrash::move(aside, tr("Replaced by a link to the archive"), linkPath);
        if (!trashed) {
            report.errors.append(line(linkPath, trashed.failure().message()));
            return true;
        }
        entry.trashID = trashed->id;
    }
    countOut(e);
    record(entry);
    return true;
}

void TakeOut::moveIn(const ManifestEntry& e, const std::optional<QString>& place) {
    const QString& linkPath = e.linkPath;
    const std::optional<QString> target = linkText(linkPath);
    // The file moved is the one the manifest recorded: the item itself, or what its link
    // leads to now.
    const QString source = e.inside ? linkPath : place.value_or(QString());
    const bool recorded =
        e.inside ? place == QDir::cleanPath(linkPath)
                 : (target && !source.isEmpty() && localTarget(linkPath, *target) == source);
    if (!recorded) {
        report.errors.append(line(linkPath, ArchiveLinkError::changed));
        return;
    }
    const QString archiveFolder = folderOf(e.archivePath);
    if (!SafeFs::exists(source) || SafeFs::isSymlink(source) || fileSize(source) != e.size ||
        !ArchivePlaces::sameVolume(source, archiveFolder)) {
        report.errors.append(line(linkPath, ArchiveLinkError::archiveMissing));
        return;
    }
    // The link's text is settled before anything moves: a disk whose name cannot be written
    // into a library leaves the item where it is.
    const std::optional<QString> storedPath = storedText(e);
    if (!storedPath) {
        return;
    }
    const QString& stored = *storedPath;
    if (const int error = SafeFs::makePath(archiveFolder); error != 0) {
        report.errors.append(line(linkPath, systemErrorText(error)));
        return;
    }
    // An inside item: the link takes its place first, then the file leaves from beside it.
    const int swapped = e.inside ? swapInLink(linkPath, stored) : EINVAL;
    if (swapped != 0 && !cannotSwap(swapped)) {
        report.errors.append(line(linkPath, systemErrorText(swapped)));
        return;
    }
    const bool aside = swapped == 0;
    const QString from = aside ? asideName(linkPath) : source;
    if (const int error = SafeFs::renameNoReplace(from, e.archivePath, &syncs); error != 0) {
        if (aside) {
            swapBack(linkPath);
        }
        report.errors.append(line(linkPath, systemErrorText(error)));
        return;
    }
    CrashPoint::reach("takeout.moved");
    int error = 0;
    if (aside) {
        error = linkHook(linkPath);
    } else {
        error = e.inside ? makeLink(linkPath, stored, &syncs)
                         : SafeFs::replaceSymlink(linkPath, QFile::encodeName(stored), &syncs);
    }
    if (error != 0) {
        // Nothing removed anything at the link path: the file goes back, and an outside item's
        // link still leads to it.
        SafeFs::renameNoReplace(e.archivePath, from, &syncs);
        if (aside) {
            swapBack(linkPath);
        }
        report.errors.append(line(linkPath, systemErrorText(error)));
        return;
    }
    CrashPoint::reach("takeout.linked");
    ArchiveLinkEntry entry;
    entry.linkPath = linkPath;
    entry.previousTarget = target;
    entry.newTarget = stored;
    entry.movedFrom = source;
    report.moved += 1;
    if (e.inside) {
        countOut(e);
    } else {
        report.repointed += 1;
    }
    record(entry);
}

void TakeOut::linkIn(const ManifestEntry& e, const std::optional<QString>& place) {
    const QString& linkPath = e.linkPath;
    if (!SafeFs::exists(e.archivePath) || fileSize(e.archivePath) != e.size) {
        report.errors.append(line(linkPath, ArchiveLinkError::archiveMissing));
        return;
    }
    const std::optional<QString> storedPath = storedText(e);
    if (!storedPath) {
        return;
    }
    const QString& stored = *storedPath;
    const QString archive = QDir::cleanPath(e.archivePath);
    // A move interrupted after the file went into the archive and before its link was made:
    // the link is all that is missing.
    if (e.moveFrom && e.inside && place == QDir::cleanPath(linkPath) &&
        !SafeFs::lexists(linkPath)) {
        if (const int error = makeLink(linkPath, stored, &syncs); error != 0) {
            report.errors.append(line(linkPath, systemErrorText(error)));
            return;
        }
        ArchiveLinkEntry entry;
        entry.linkPath = linkPath;
        entry.newTarget = stored;
        entry.movedFrom = linkPath;
        report.moved += 1;
        countOut(e);
        record(entry);
        return;
    }
    // A replacement interrupted after the item went to the trash: finished now, and logged
    // so that the undo brings the item back.
    if (!SafeFs::lexists(linkPath)) {
        if (const TrashItem* trashed = unloggedReplacement(linkPath, e.size)) {
            if (const int error = makeLink(linkPath, stored, &syncs); error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            ArchiveLinkEntry entry;
            entry.linkPath = linkPath;
            entry.trashID = trashed->id;
            entry.newTarget = stored;
            unlogged->remove(linkPath);
            countOut(e);
            record(entry);
            return;
        }
    }
    if (SafeFs::isSymlink(linkPath)) {
        const QString former = linkText(linkPath).value_or(QString());
        if (localTarget(linkPath, former) == archive) {
            const TrashItem* trashed = unloggedReplacement(linkPath, e.size);
            if (!trashed && e.moveFrom && former == stored && !isLoggedOut(linkPath)) {
                // Moved in and linked by a run that stopped before logging it: logged now, so
                // that the undo moves it back.
                const bool inside = e.inside && place == QDir::cleanPath(linkPath);
                const bool outside =
                    !e.inside && place && !place->isEmpty() && !SafeFs::lexists(*place);
                if (inside || outside) {
                    ArchiveLinkEntry entry;
                    entry.linkPath = linkPath;
                    entry.newTarget = stored;
                    entry.movedFrom = inside ? linkPath : *place;
                    if (outside) {
                        const Result<QString> previous = DiskPaths::toStored(*place);
                        entry.previousTarget = previous ? *previous : *place;
                        report.repointed += 1;
                    } else {
                        countOut(e);
                    }
                    report.moved += 1;
                    record(entry);
                    return;
                }
            }
            if (!trashed || former != stored) {
                report.alreadyLinked += 1;
                return;
            }
            // Interrupted after the link was made and before it was logged.
            ArchiveLinkEntry entry;
            entry.linkPath = linkPath;
            entry.trashID = trashed->id;
            entry.newTarget = stored;
            unlogged->remove(linkPath);
            countOut(e);
            record(entry);
            return;
        }
        if (const int error = SafeFs::replaceSymlink(linkPath, QFile::encodeName(stored), &syncs);
            error != 0) {
            report.errors.append(line(linkPath, systemErrorText(error)));
            return;
        }
        CrashPoint::reach("takeout.linked");
        ArchiveLinkEntry entry;
        entry.linkPath = linkPath;
        entry.previousTarget = former;
        entry.newTarget = stored;
        // An outside file moved in by a run that stopped before re-pointing its link: the
        // undo must move it back, so it is logged as the move it was.
        const std::optional<QString> formerPlace = localTarget(linkPath, former);
        if (e.moveFrom && !e.inside && place && formerPlace == place && !SafeFs::lexists(*place)) {
            entry.movedFrom = *place;
            report.moved += 1;
        }
        report.repointed += 1;
        record(entry);
        return;
    }
    const std::optional<qint64> size = ArchiveLinker::size(linkPath);
    if (!size || *size != e.size) {
        report.errors.append(line(linkPath, ArchiveLinkError::changed));
        return;
    }
    // Without content evidence on both sides nothing is replaced.
    const std::optional<QString> item = RushAnalyzer::quickFingerprint(linkPath);
    const std::optional<QString> copy = RushAnalyzer::quickFingerprint(e.archivePath);
    if (!item || !copy || *item != *copy) {
        report.errors.append(line(linkPath, ArchiveLinkError::changed));
        return;
    }
    if (replaceBySwap(e, stored)) {
        return;
    }
    // A file system that cannot swap: the item goes to the trash, then the link is made.
    const Result<TrashItem> trashed =
        moveToTrash(linkPath, tr("Replaced by a link to the archive"));
    if (!trashed) {
        report.errors.append(line(linkPath, trashed.failure().message()));
        return;
    }
    CrashPoint::reach("takeout.trashed");
    if (const int error = makeLink(linkPath, stored, &syncs); error != 0) {
        restoreFromTrash(trashed->id, linkPath);
        report.errors.append(line(linkPath, systemErrorText(error)));
        return;
    }
    CrashPoint::reach("takeout.linked");
    ArchiveLinkEntry entry;
    entry.linkPath = linkPath;
    entry.trashID = trashed->id;
    entry.newTarget = stored;
    countOut(e);
    record(entry);
}

// The replacement of an inside item: the link is swapped in, the item goes from beside it to
// the trash, recorded as coming from the link path. False, with nothing changed, where the
// file system cannot swap.
bool TakeOut::replaceBySwap(const ManifestEntry& e, const QString& stored) {
    const QString& linkPath = e.linkPath;
    const int swapped = swapInLink(linkPath, stored);
    if (cannotSwap(swapped)) {
        return false;
    }
    if (swapped != 0) {
        report.errors.append(line(linkPath, systemErrorText(swapped)));
        return true;
    }
    const Result<TrashItem> trashed =
        MoraTrash::move(asideName(linkPath), tr("Replaced by a link to the archive"), linkPath);
    if (!trashed) {
        swapBack(linkPath);
        report.errors.append(line(linkPath, trashed.failure().message()));
        return true;
    }
    CrashPoint::reach("takeout.trashed");
    if (const int error = linkHook(linkPath); error != 0) {
        // The link leaves the item's place, and the item comes back to it.
        if (SafeFs::isSymlink(linkPath) && SafeFs::removeTree(linkPath) == 0) {
            restoreFromTrash(trashed->id, linkPath);
        }
        report.errors.append(line(linkPath, systemErrorText(error)));
        return true;
    }
    CrashPoint::reach("takeout.linked");
    ArchiveLinkEntry entry;
    entry.linkPath = linkPath;
    entry.trashID = trashed->id;
    entry.newTarget = stored;
    countOut(e);
    record(entry);
    return true;
}

// ---- Undo --------------------------------------------------------------------------------

// The folders' fsyncs are left to syncs, made once before the batch is marked undone.
void undoOne(const ArchiveLinkEntry& e, ArchiveLinkReport& report, SafeFs::FolderSyncs& syncs) {
    const QString& linkPath = e.linkPath;
    if (ArchiveLinkLog::kindOf(e) == ArchiveLinkLog::Kind::bringIn) {
        if (!e.previousTarget || SafeFs::isSymlink(linkPath) || !SafeFs::exists(linkPath)) {
            report.errors.append(line(linkPath, ArchiveLinkError::notLink));
            return;
        }
        const Result<TrashItem> trashed = moveToTrash(linkPath, tr("Bring-in undone"));
        if (!trashed) {
            report.errors.append(line(linkPath, trashed.failure().message()));
            return;
        }
        if (const int error = makeLink(linkPath, *e.previousTarget, &syncs); error != 0) {
            restoreFromTrash(trashed->id, linkPath);
            report.errors.append(line(linkPath, systemErrorText(error)));
            return;
        }
        report.linked += 1;
        return;
    }
    if (linkText(linkPath) != e.newTarget) {
        report.errors.append(line(linkPath, ArchiveLinkError::notLink));
        return;
    }
    switch (ArchiveLinkLog::kindOf(e)) {
        case ArchiveLinkLog::Kind::replace: {
            if (const int error = SafeFs::removeTree(linkPath); error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            const QStringList failures = restoreFromTrash(*e.trashID, linkPath);
            if (failures.isEmpty() && SafeFs::lexists(linkPath)) {
                report.linked += 1;
                return;
            }
            makeLink(linkPath, e.newTarget, &syncs);
            // No line from the trash means its record is gone (the trash was emptied).
            report.errors.append(failures.isEmpty() ? line(linkPath, message(TrashError::gone))
                                                    : failures.join(QLatin1Char('\n')));
            return;
        }
        case ArchiveLinkLog::Kind::repoint: {
            const QByteArray former = QFile::encodeName(e.previousTarget.value_or(QString()));
            if (const int error = SafeFs::replaceSymlink(linkPath, former, &syncs); error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            report.linked += 1;
            return;
        }
        case ArchiveLinkLog::Kind::move: {
            const QString movedFrom = *e.movedFrom;
            const std::optional<QString> archive = DiskPaths::toLocal(e.newTarget);
            const bool inside = QDir::cleanPath(movedFrom) == QDir::cleanPath(linkPath);
            if (!archive || !SafeFs::exists(*archive) || (!inside && SafeFs::lexists(movedFrom))) {
                report.errors.append(line(linkPath, ArchiveLinkError::archiveMissing));
                return;
            }
            if (inside) {
                // The file takes the link's place in one step; the link, now in the archive
                // folder, goes.
                int error = SafeFs::exchange(*archive, linkPath, &syncs);
                if (error == 0) {
                    if (SafeFs::isSymlink(*archive)) {
                        SafeFs::removeTree(*archive);
                    }
                    report.linked += 1;
                    return;
                }
                if (error == EINVAL || error == EOPNOTSUPP) {
                    error = SafeFs::removeTree(linkPath);
                    if (error == 0) {
                        error = SafeFs::renameNoReplace(*archive, linkPath, &syncs);
                        if (error == 0) {
                            report.linked += 1;
                            return;
                        }
                        makeLink(linkPath, e.newTarget, &syncs);
                    }
                }
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            if (const int error = SafeFs::renameNoReplace(*archive, movedFrom, &syncs);
                error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            const QByteArray former = QFile::encodeName(e.previousTarget.value_or(movedFrom));
            if (const int error = SafeFs::replaceSymlink(linkPath, former, &syncs); error != 0) {
                SafeFs::renameNoReplace(movedFrom, *archive, &syncs);
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            report.linked += 1;
            return;
        }
        case ArchiveLinkLog::Kind::bringIn:
            return;
    }
}

}  // namespace

QString message(ArchiveLinkError error) {
    switch (error) {
        case ArchiveLinkError::archiveMissing:
            return tr("The copy in the archive is missing or connected to no disk.");
        case ArchiveLinkError::changed:
            return tr("The file differs from the copy in the archive, so it was left untouched.");
        case ArchiveLinkError::notLink:
            return tr("The item in the library was changed since, so it was left untouched.");
    }
    return QString();
}

namespace ArchiveLinker {

ArchiveLinkReport link(const QList<ArchiveLinkSource>& sources,
                       const QHash<QString, QString>& libraryPaths,
                       const std::optional<QSet<QString>>& linkPaths) {
    TakeOut run;
    Result<std::shared_ptr<ArchiveLinkLog::Writer>> writer = ArchiveLinkLog::Writer::begin();
    if (!writer) {
        run.report.errors.append(logLine(writer.failure()));
        return run.report;
    }
    run.writer = *writer;
    for (const ArchiveLinkSource& source : sources) {
        const ArchiveManifest& manifest = source.manifest;
        const QString base = libraryPaths.value(manifest.libraryID, manifest.libraryPath);
        run.library = manifest.libraryID;
        // Manifests lie on disks others may write: only entries that stay inside the library
        // and inside the archive folder are acted upon.
        const QList<ManifestEntry> entries = manifest.trustedEntries(base, source.folder);
        for (const ManifestEntry& e : entries) {
            if (run.stopped) {
                break;
            }
            if (linkPaths && !linkPaths->contains(QDir::cleanPath(e.linkPath))) {
                continue;
            }
            run.takeOut(manifest, base, e);
        }
    }
    run.syncs.syncAll();
    if (const Result<Done> finished = run.writer->finish(); !finished && !run.stopped) {
        run.report.errors.append(logLine(finished.failure()));
    }
    if (!run.writer->entries().isEmpty()) {
        run.report.batch = run.writer->id();
    }
    return run.report;
}

UndoResult undoLast(const std::optional<QUuid>& onlyBatch) {
    UndoResult result;
    const Result<Done> done = ArchiveLinkLog::withUndoLock(
        [&result,
         &onlyBatch](QList<ArchiveLinkBatch> log) -> std::optional<QList<ArchiveLinkBatch>> {
            if (!log.isEmpty() && onlyBatch && log.last().id != *onlyBatch) {
                result.otherBatchLast = true;
                return std::nullopt;
            }
            if (log.isEmpty() || log.last().undone) {
                return std::nullopt;
            }
            const QList<ArchiveLinkEntry> entries = log.last().entries;
            SafeFs::FolderSyncs syncs;
            for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
                result.libraries.insert(it->library);
                undoOne(*it, result.report, syncs);
                CrashPoint::reach("undo.entryDone");
            }
            // The renames and links are durable before the batch is marked undone.
            syncs.syncAll();
            log.last().undone = true;
            return log;
        });
    if (!done) {
        if (done.failure() == ArchiveLinkLogError::busy) {
            result.report.errors.append(done.failure().message());
        } else {
            result.report.errors.append(logLine(done.failure()));
        }
    }
    return result;
}

QList<ArchiveLinkBatch> loadLog() {
    return ArchiveLinkLog::load();
}

Result<Done> saveLog(const QList<ArchiveLinkBatch>& batches) {
    return ArchiveLinkLog::save(batches);
}

bool canUndo() {
    return ArchiveLinkLog::canUndo();
}

std::optional<QString> linkText(const QString& linkPath) {
    if (!SafeFs::isSymlink(linkPath)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> text = SafeFs::readLink(linkPath);
    if (!text) {
        return std::nullopt;
    }
    return QFile::decodeName(*text);
}

// Where a link's text leads on this machine: other disks' "/Volumes/…" form translated, a
// relative text taken from the link's folder. None for an offline disk.
std::optional<QString> localTarget(const QString& linkPath, const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (!text.startsWith(QLatin1Char('/'))) {
        return QDir::cleanPath(folderOf(linkPath) + QLatin1Char('/') + text);
    }
    const std::optional<QString> local = DiskPaths::toLocal(text);
    if (!local) {
        return std::nullopt;
    }
    return QDir::cleanPath(*local);
}

bool isLink(const QString& path) {
    return SafeFs::isSymlink(path);
}

std::optional<qint64> size(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.st_size);
}

}  // namespace ArchiveLinker
}  // namespace moravela
