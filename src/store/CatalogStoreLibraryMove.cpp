// Moving a library to another disk. The steps:
//   1. on the main thread: moves a killed run left unfinished are finished first; then the
//      move refused silently without a record, while Final Cut Pro runs or while the library
//      is busy; otherwise a detached job;
//   2. in the background at utility priority: the mover places the package at its new place
//      (rename on the same disk, verified copy otherwise, Final Cut Pro asked again just before
//      the package leaves its place), the old place still holding the library after a copy;
//   3. back here: the move noted in "library-moves.json", then the package catalogued at its
//      new place under its new id, with what the application keeps for the old id copied over
//      (archives-index entry, manifest, archive parent, verified-missing marks), and the
//      catalog saved;
//   4. only then, in the background, the old place released (the package into the Moravela
//      trash of its disk after a copy) and the note dropped; on request the archive folder
//      moved to the new disk as well;
//   5. the trash list read again and the job ended with the summary.
// A failed move changes nothing in the catalog. A run killed after 2 is finished by the next
// move of the library (the mover recognises its own copy) or, after 3, from the note.

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/ArchiveRelocation.h"
#include "engines/archive/LibraryMover.h"
#include "engines/media/VerifiedMissing.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "platform/Paths.h"
#include "platform/RunningApplications.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

// Asked on the worker just before the package leaves its place.
std::optional<QString> finalCutRunningNow() {
    if (RunningApplications::finalCutRunning()) {
        return moravela::tr(
            "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
    }
    return std::nullopt;
}

QString moveSummary(const LibraryMover::Report& report, const QString& name) {
    if (!report.errors.isEmpty()) {
        return report.errors.join(QLatin1Char('\n'));
    }
    if (report.moved) {
        return trf("“%@” moved (same disk, instant).", name);
    }
    return trf(
        "“%@” copied and checked (%@), %d links still valid. The original is in the "
        "Moravela trash.",
        name, byteCountText(report.copiedBytes), report.linksChecked);
}

// The disk that holds path: the one with the longest mount path it lies below.
std::optional<MountedVolume> diskHolding(const QMap<QString, MountedVolume>& mounted,
                                         const QString& path) {
    std::optional<MountedVolume> best;
    for (const MountedVolume& volume : mounted) {
        QString root = volume.url;
        while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) {
            root.chop(1);
        }
        const bool below = root == QLatin1String("/") || path.startsWith(root + QLatin1Char('/'));
        if (below && (!best || root.size() > best->url.size())) {
            best = volume;
            best->url = root;
        }
    }
    return best;
}

// A move between its package standing at the new place and its old place released.
struct PendingMove {
    QString oldID;
    QString oldPath;
    QString newPath;

    bool operator==(const PendingMove&) const = default;
};

QString pendingMovesPath() {
    return Paths::supportFolder() + QStringLiteral("/library-moves.json");
}

QList<PendingMove> pendingMoves() {
    QList<PendingMove> out;
    const RecordFile::ReadResult read = RecordFile::readJson(pendingMovesPath());
    for (const QJsonValue& value : read.document.array()) {
        const QJsonObject o = value.toObject();
        PendingMove move{o.value(QStringLiteral("oldID")).toString(),
                         o.value(QStringLiteral("oldPath")).toString(),
                         o.value(QStringLiteral("newPath")).toString()};
        if (!move.oldID.isEmpty() && !move.oldPath.isEmpty() && !move.newPath.isEmpty()) {
            out.append(move);
        }
    }
    return out;
}

Result<Done> writePendingMoves(const QList<PendingMove>& moves) {
    if (moves.isEmpty()) {
        QFile::remove(pendingMovesPath());
        return Done{};
    }
    QJsonArray array;
    for (const PendingMove& move : moves) {
        QJsonObject o;
        o.insert(QStringLiteral("oldID"), move.oldID);
        o.insert(QStringLiteral("oldPath"), move.oldPath);
        o.insert(QStringLiteral("newPath"), move.newPath);
        array.append(o);
    }
    return RecordFile::writeJson(pendingMovesPath(), QJsonDocument(array),
                                 RecordFile::Layout::Pretty);
}

Result<Done> notePendingMove(const PendingMove& move) {
    QList<PendingMove> moves = pendingMoves();
    if (!moves.contains(move)) {
        moves.append(move);
    }
    return writePendingMoves(moves);
}

void dropPendingMove(const PendingMove& move) {
    QList<PendingMove> moves = pendingMoves();
    if (moves.removeAll(move) > 0) {
        writePendingMoves(moves);
    }
}

// The old places of the moves this process is finishing now (main thread only), so that a
// move and the finishing of interrupted ones never release the same package twice.
QSet<QString>& movesInFlight() {
    static QSet<QString> paths;
    return paths;
}

}  // namespace

void CatalogStore::moveLibrary(const QString& id, const QString& into, bool alsoArchive) {
    finishInterruptedLibraryMoves();
    const QList<LibraryRecord> found = records({id});
    if (found.isEmpty() || RunningApplications::finalCutRunning() || busyLibraries().contains(id)) {
        return;
    }
    const LibraryRecord record = found.first();
    const QString source = path(record);
    if (movesInFlight().contains(source)) {
        return;
    }
    const QString name = record.displayName();
    const BackgroundJob job =
        registerJob(trf("Moving · %@", name), {id}, BackgroundJob::Unit::bytes);
    detachJob(job.id);
    movesInFlight().insert(source);
    const RushProgressPtr progress = job.progress;
    const CancelTokenPtr token = job.token;
    runInBackground(
        Priority::utility,
        [source, into, progress, token] {
            return LibraryMover::place(source, into, *progress, *token, &finalCutRunningNow);
        },
        [this, id, source, name, alsoArchive, jobID = job.id](const LibraryMover::Report& report) {
            auto summary = std::make_shared<QString>(moveSummary(report, name));
            const auto finish = [this, jobID, source, summary] {
                movesInFlight().remove(source);
                reloadTrashItems();
                endJob(jobID, *summary);
            };
            if (!report.errors.isEmpty()) {
                finish();
                return;
            }
            // Noted before the catalog changes, so that a run killed from here on is finished
            // later rather than leaving two libraries or one without its archive.
            const PendingMove pending{id, source, report.newPath};
            if (const Result<Done> noted = notePendingMove(pending); !noted) {
                *summary = trf("“%@” is at its new place, but the original stays at its place: %@",
                               name, noted.failure().message());
                finish();
                return;
            }
            const std::optional<QString> newID = adoptMovedLibrary(id, source, report.newPath);
            if (!newID) {
                // The new place's disk went away: the catalog stays as it is, the original
                // stays at its place, and the note lets a later move finish this one.
                if (!report.moved) {
                    *summary = trf(
                        "“%@” was copied, but its new disk is no longer connected: the original "
                        "stays at its place.",
                        name);
                }
                finish();
                return;
            }
            const QString newPath = report.newPath;
            const auto archiveThenFinish = [this, newID, newPath, alsoArchive, summary, finish] {
                const std::optional<QString> root =
                    alsoArchive ? ArchivePlaces::volumeURL(newPath) : std::nullopt;
                if (!root) {
                    finish();
                    return;
                }
                const QString parent = *root == QLatin1String("/") ? Paths::moviesFolder() : *root;
                moveArchive(*newID, parent,
                            [summary, finish](const ArchiveRelocation::Report& moved) {
                                *summary += QLatin1Char('\n') + relocationSummary(moved);
                                finish();
                            });
            };
            // The old place goes only once the catalog that names the new one is on disk.
            saveInBackground([this, pending, name, summary, finish, archiveThenFinish] {
                if (!lastSaveError().isEmpty()) {
                    *summary =
                        trf("“%@” is at its new place, but the original stays at its place: %@",
                            name, lastSaveError());
                    finish();
                    return;
                }
                CrashPoint::reach("libraryMove.adopted");
                runInBackground(
                    Priority::utility,
                    [pending] {
                        const Result<Done> released =
                            LibraryMover::release(pending.oldPath, pending.newPath);
                        return released ? QString() : released.failure().message();
                    },
                    [pending, name, summary, finish, archiveThenFinish](const QString& error) {
                        if (!error.isEmpty()) {
                            // The library is catalogued at its new place; the note stays, so
                            // the original is let go by a later attempt.
                            *summary =
                                trf("“%@” is at its new place, but the original stays at its "
                                    "place: %@",
                                    name, error);
                            finish();
                            return;
                        }
                        dropPendingMove(pending);
                        archiveThenFinish();
                    });
            });
        });
}

void CatalogStore::finishInterruptedLibraryMoves() {
    if (isLoading()) {
        return;  // what is catalogued is not known yet
    }
    const auto cataloguedAt = [this](const QString& place) {
        for (const LibraryRecord& record : std::as_const(libraries_)) {
            if (path(record) == place) {
                return true;
            }
        }
        return false;
    };
    for (const PendingMove& pending : pendingMoves()) {
        if (movesInFlight().contains(pending.oldPath)) {
            continue;
        }
        if (!SafeFs::lexists(pending.newPath)) {
            // Its disk is not connected, or the package is gone from there: nothing can be
            // finished now; the note is dropped only once the folder can be seen without it.
            const QString folder = QFileInfo(pending.newPath).path();
            if (SafeFs::isDirectory(folder)) {
                dropPendingMove(pending);
            }
            continue;
        }
        if (!records({pending.oldID}).isEmpty() &&
            !adoptMovedLibrary(pending.oldID, pending.oldPath, pending.newPath)) {
            continue;
        }
        // The old place goes only while the catalog names the new one.
        if (!cataloguedAt(pending.newPath)) {
            continue;
        }
        movesInFlight().insert(pending.oldPath);
        saveInBackground([this, pending] {
            if (!lastSaveError().isEmpty()) {
                movesInFlight().remove(pending.oldPath);
                return;
            }
            runInBackground(
                Priority::utility,
                [pending] { return LibraryMover::release(pending.oldPath, pending.newPath).ok(); },
                [this, pending](bool released) {
                    movesInFlight().remove(pending.oldPath);
                    if (released) {
                        dropPendingMove(pending);
                    }
                    reloadTrashItems();
                });
        });
    }
}

std::optional<QString> CatalogStore::adoptMovedLibrary(const QString& oldID, const QString& oldPath,
                                                       const QString& newPath) {
    refreshMounted();
    const std::optional<MountedVolume> disk = diskHolding(mounted_, newPath);
    if (!disk) {
        return std::nullopt;
    }
    const MountedVolume volume = mounted_.value(disk->id);
    const QList<LibraryRecord> old = records({oldID});
    std::optional<QString> cache;
    if (!old.isEmpty()) {
        cache = old.first().cachePath;
    }
    Result<LibraryRecord> analysed = hooks_.analyzeLibrary
                                         ? hooks_.analyzeLibrary(newPath, volume, cache)
                                         : LibraryAnalyzer::analyze(newPath, volume, cache);
    if (!analysed) {
        return std::nullopt;  // left to the next scan, which reads it in its place
    }
    LibraryRecord record = analysed.value();
    if (!old.isEmpty()) {
        record.verifiedAt = old.first().verifiedAt;
        record.photosCount = old.first().photosCount;
    }
    const QString newID = record.id();

    QList<LibraryRecord> libraries;
    for (const LibraryRecord& existing : std::as_const(libraries_)) {
        if (existing.id() != oldID && existing.id() != newID) {
            libraries.append(existing);
        }
    }
    libraries.append(record);
    setLibraries(libraries);
    bool known = false;
    for (const VolumeRecord& v : std::as_const(volumes_)) {
        known = known || v.id == volume.id;
    }
    if (!known) {
        QList<VolumeRecord> volumes = volumes_;
        VolumeRecord added;
        added.id = volume.id;
        added.name = volume.name;
        added.lastMountPath = volume.url;
        added.isInternal = volume.isInternal;
        added.capacity = volume.capacity;
        added.available = volume.available;
        added.lastSeen = QDateTime::currentDateTimeUtc();
        volumes.append(added);
        setVolumes(volumes);
    }

    // The old id's entries stay where they are: nothing reads them any more.
    if (const std::optional<QString> folder = ArchiveIndex::folder(oldID)) {
        ArchiveIndex::set(*folder, newID);
        if (std::optional<ArchiveManifest> manifest = ArchiveManifest::read(*folder)) {
            for (ManifestEntry& entry : manifest->entries) {
                entry.linkPath = ArchiveManifest::rebasedLinkPath(entry.linkPath, oldPath, newPath);
            }
            manifest->libraryID = newID;
            manifest->libraryPath = newPath;
            manifest->write(*folder);
        }
        Q_EMIT archivesChanged();
    }
    const QMap<QString, QString> parents = ArchivePlaces::overrides();
    if (const auto parent = parents.constFind(oldID); parent != parents.constEnd()) {
        ArchivePlaces::setOverride(*parent, {newID});
    }
    QList<VerifiedMissingMark> marks;
    for (VerifiedMissingMark mark : VerifiedMissing::shared().marks(oldID)) {
        mark.linkPath = ArchiveManifest::rebasedLinkPath(mark.linkPath, oldPath, newPath);
        marks.append(mark);
    }
    if (!marks.isEmpty()) {
        VerifiedMissing::shared().mark(marks, newID);
        setMarksVersion(marksVersion_ + 1);
    }
    QHash<QString, RushPlaces> places = rushPlaces_;
    if (places.remove(oldID) > 0) {
        setRushPlaces(places);
    }
    // The window goes on while the catalog is written.
    saveInBackground();
    refreshPresence();
    return newID;
}

}  // namespace moravela
