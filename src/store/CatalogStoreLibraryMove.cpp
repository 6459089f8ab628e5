// Moving a library to another disk. The steps:
//   1. on the main thread: refused silently without a record, while Final Cut Pro runs or
//      while the library is busy; otherwise a detached job;
//   2. in the background at utility priority: the mover (rename on the same disk, verified
//      copy otherwise, Final Cut Pro asked again just before the package leaves its place);
//   3. back here, after a success: the package catalogued at its new place under its new id,
//      with what the application keeps for the old id copied over (archives-index entry,
//      manifest, archive parent, verified-missing marks); on request the archive folder
//      moved to the new disk as well;
//   4. the trash list read again and the job ended with the summary.
// A failed move changes nothing in the catalog.

#include <QFileInfo>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/fileops/ArchiveRelocation.h"
#include "engines/fileops/LibraryMover.h"
#include "engines/media/VerifiedMissing.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/Paths.h"
#include "platform/RunningApplications.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

// Asked on the worker just before the package leaves its place.
std::optional<QString> finalCutRunningNow() {
    if (RunningApplications::finalCutRunning()) {
        return tr(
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

}  // namespace

void CatalogStore::moveLibrary(const QString& id, const QString& into, bool alsoArchive) {
    const QList<LibraryRecord> found = records({id});
    if (found.isEmpty() || RunningApplications::finalCutRunning() || busyLibraries().contains(id)) {
        return;
    }
    const LibraryRecord record = found.first();
    const QString source = path(record);
    const QString name = record.displayName();
    const BackgroundJob job =
        registerJob(trf("Moving · %@", name), {id}, BackgroundJob::Unit::bytes);
    detachJob(job.id);
    const RushProgressPtr progress = job.progress;
    const CancelTokenPtr token = job.token;
    runInBackground(
        Priority::utility,
        [source, into, progress, token] {
            return LibraryMover::move(source, into, *progress, *token, &finalCutRunningNow);
        },
        [this, id, source, name, alsoArchive, jobID = job.id](const LibraryMover::Report& report) {
            auto summary = std::make_shared<QString>(moveSummary(report, name));
            const auto finish = [this, jobID, summary] {
                reloadTrashItems();
                endJob(jobID, *summary);
            };
            if (!report.errors.isEmpty()) {
                finish();
                return;
            }
            const std::optional<QString> newID = adoptMovedLibrary(id, source, report.newPath);
            if (!newID || !alsoArchive) {
                finish();
                return;
            }
            const std::optional<QString> root = ArchivePlaces::volumeURL(report.newPath);
            if (!root) {
                finish();
                return;
            }
            const QString parent = *root == QLatin1String("/") ? Paths::moviesFolder() : *root;
            moveArchive(*newID, parent, [summary, finish](const ArchiveRelocation::Report& moved) {
                *summary += QLatin1Char('\n') + relocationSummary(moved);
                finish();
            });
        });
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
