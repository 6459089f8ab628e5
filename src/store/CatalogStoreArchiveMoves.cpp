// The store's side of archive folders that follow their disks:
//   - the detection, after every refresh of the mounted disks and at the end of every scan:
//     archive roots and catalog ids taken on the main thread, the search and the silent
//     registration in the background, movedArchives set (only by the newest detection) and
//     the recount asked for the libraries registered;
//   - relinking a library to the folder the detection found;
//   - moving an archive folder to another place as a background job.
// The two operations that change a library refuse while Final Cut Pro runs, when called and
// again just before the relinker touches the library.

#include <QSet>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/fileops/ArchiveRelocation.h"
#include "model/Localization.h"
#include "platform/RunningApplications.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

QString finalCutRefusal() {
    return tr("Final Cut Pro is open. Quit it before relinking so no open library is modified.");
}

// Asked on the worker, just before the links change.
std::optional<QString> finalCutRunningNow() {
    if (RunningApplications::finalCutRunning()) {
        return finalCutRefusal();
    }
    return std::nullopt;
}

ArchiveRelocation::Report refusedWith(const QString& line) {
    ArchiveRelocation::Report report;
    report.errors.append(line);
    return report;
}

// Hands a report over after the call returned, as the operations that run do.
void later(CatalogStore* store, std::function<void(const ArchiveRelocation::Report&)> done,
           ArchiveRelocation::Report report) {
    QMetaObject::invokeMethod(
        store, [done = std::move(done), report = std::move(report)] { done(report); },
        Qt::QueuedConnection);
}

}  // namespace

void CatalogStore::detectMovedArchives() {
    if (hooks_.detectMovedArchives) {
        hooks_.detectMovedArchives(*this);
        return;
    }
    if (shuttingDown_) {
        return;
    }
    const QStringList roots =
        ArchiveRelocation::archiveRoots(mounted_.values(), VolumeOps::startupRoot());
    QSet<QString> ids;
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        ids.insert(record.id());
    }
    const quint64 round = ++detectionRound_;
    runInBackground(
        Priority::utility, [roots, ids] { return ArchiveRelocation::detect(roots, ids); },
        [this, round](const ArchiveRelocation::Detection& detection) {
            // An older detection may have looked at disks that are gone now: only the newest
            // says which archives moved. Its registrations are real, so they are recounted.
            if (round == detectionRound_) {
                setMovedArchives(detection.moved);
            }
            if (!detection.registered.isEmpty()) {
                Q_EMIT archivesChanged();
            }
            refreshTidiness(detection.registered);
        });
}

void CatalogStore::relinkMovedArchive(const QString& id,
                                      std::function<void(const ArchiveRelocation::Report&)> done) {
    if (RunningApplications::finalCutRunning()) {
        later(this, std::move(done), refusedWith(finalCutRefusal()));
        return;
    }
    const QList<LibraryRecord> found = records({id});
    const auto folder = movedArchives_.constFind(id);
    if (found.isEmpty() || folder == movedArchives_.constEnd()) {
        later(this, std::move(done), {});
        return;
    }
    const QString libraryPath = path(found.first());
    const QString newFolder = *folder;
    struct Outcome {
        bool refused = false;
        ArchiveRelocation::Report report;
    };
    runInBackground(
        Priority::userInitiated,
        [id, libraryPath, newFolder] {
            // Nothing ever stops this relink: every content check runs to its end.
            const CancelToken token;
            Outcome out;
            out.report = ArchiveRelocation::relink(id, libraryPath, newFolder, token, [&out] {
                std::optional<QString> refused = finalCutRunningNow();
                out.refused = refused.has_value();
                return refused;
            });
            return out;
        },
        [this, id, done = std::move(done)](const Outcome& out) {
            if (out.refused) {
                // Nothing changed: the library stays offered for relinking.
                done(out.report);
                return;
            }
            QHash<QString, QString> moved = movedArchives_;
            moved.remove(id);
            setMovedArchives(moved);
            QHash<QString, RushPlaces> places = rushPlaces_;
            if (places.remove(id) > 0) {
                setRushPlaces(places);
            }
            Q_EMIT archivesChanged();
            rescan({id}, [done, report = out.report] { done(report); });
        });
}

void CatalogStore::moveArchive(const QString& id, const QString& toParent,
                               std::function<void(const ArchiveRelocation::Report&)> done) {
    if (RunningApplications::finalCutRunning()) {
        later(this, std::move(done), refusedWith(finalCutRefusal()));
        return;
    }
    const QList<LibraryRecord> found = records({id});
    const QString noFolder = tr("This library has no archive folder yet.");
    if (found.isEmpty()) {
        later(this, std::move(done), refusedWith(noFolder));
        return;
    }
    const QMap<QString, QString> index = ArchiveIndex::entries();
    const auto registered = index.constFind(id);
    if (registered == index.constEnd() || !registered->startsWith(QLatin1Char('/')) ||
        !SafeFs::lexists(*registered)) {
        later(this, std::move(done), refusedWith(noFolder));
        return;
    }
    // The busy test and the job's registration happen in one main-thread step, so two moves
    // of one library cannot both start.
    if (busyLibraries().contains(id)) {
        later(this, std::move(done), refusedWith(busyLibraryText()));
        return;
    }
    const LibraryRecord& record = found.first();
    const QString libraryPath = path(record);
    const QString from = *registered;
    const BackgroundJob job = registerJob(
        tr("Move the Archive to Another Disk…") + QStringLiteral(" · ") + record.displayName(),
        {id}, BackgroundJob::Unit::bytes);
    const RushProgressPtr progress = job.progress;
    const CancelTokenPtr token = job.token;
    runInBackground(
        Priority::userInitiated,
        [id, libraryPath, from, toParent, progress, token] {
            return ArchiveRelocation::move(id, libraryPath, from, toParent, *token, *progress,
                                           &finalCutRunningNow);
        },
        [this, id, toParent, jobID = job.id,
         done = std::move(done)](const ArchiveRelocation::Report& report) {
            endJob(jobID, relocationSummary(report));
            if (report.errors.isEmpty() && report.missing == 0) {
                ArchivePlaces::setOverride(toParent, {id});
            }
            QHash<QString, RushPlaces> places = rushPlaces_;
            if (places.remove(id) > 0) {
                setRushPlaces(places);
            }
            reloadTrashItems();
            Q_EMIT archivesChanged();
            rescan({id}, [done, report] { done(report); });
        });
}

QString CatalogStore::relocationSummary(const ArchiveRelocation::Report& report) {
    return ArchiveRelocation::summary(report);
}

}  // namespace moravela
