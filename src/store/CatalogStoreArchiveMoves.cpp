// The store's side of archive folders that follow their disks:
//   - the detection, after every refresh of the mounted disks and at the end of every scan:
//     archive roots and catalog ids taken on the main thread, the search and the silent
//     registration in the background, movedArchives set (only by the newest detection) and
//     the recount asked for the libraries registered;
//   - relinking a library to the folder the detection found;
//   - moving an archive folder to another place as a background job.
// The two operations that change a library refuse while Final Cut Pro runs, when called and
// again just before the relinker touches the library.

#include <QDir>
#include <QSet>
#include <algorithm>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/ArchiveRelocation.h"
#include "model/Localization.h"
#include "model/Translations.h"
#include "platform/RunningApplications.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

QString finalCutRefusal() {
    return moravela::tr(
        "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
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

// Whether a library whose disk is not connected may have links into the folder, from what its
// record keeps: the disks its linked media lay on, its missing media, its own archive folder.
bool mayUse(const LibraryRecord& record, const QString& folder,
            const QMap<QString, QString>& index) {
    const QString plain = QDir::cleanPath(folder);
    if (QDir::cleanPath(index.value(record.id())) == plain) {
        return true;
    }
    for (const MediaIssue& issue : record.media.issues) {
        const QString expected = QDir::cleanPath(issue.expectedPath);
        const QString local = DiskPaths::toLocal(expected).value_or(expected);
        if (expected.startsWith(plain + QLatin1Char('/')) ||
            local.startsWith(plain + QLatin1Char('/'))) {
            return true;
        }
    }
    // The disks are known by the name the analysis gave them; the start-up disk by a text of
    // the language the library was analysed in.
    QStringList names;
    if (const std::optional<QString> disk = DiskPaths::diskName(plain)) {
        names.append(*disk);
    } else {
        const QString startup = QStringLiteral("Startup disk");
        names.append(startup);
        names.append(Translations::table().value(startup).values());
    }
    return std::any_of(record.media.externalDisks.begin(), record.media.externalDisks.end(),
                       [&names](const QString& disk) { return names.contains(disk); });
}

// The other catalogued libraries whose links may lead into the folder: those online, whose
// links the engine looks at, and the refusal naming the first one that may use it while its
// disk is not connected (its links could not follow, and would break once the folder left).
struct FolderUsers {
    QList<ArchiveRelocation::OtherLibrary> online;
    std::optional<QString> refusal;
};

FolderUsers folderUsers(const CatalogStore& store, const QString& ownerID, const QString& folder) {
    FolderUsers users;
    const QMap<QString, QString> index = ArchiveIndex::entries();
    for (const LibraryRecord& record : store.libraries()) {
        const LibraryStatus status = store.status(record);
        if (status == LibraryStatus::online) {
            if (record.id() != ownerID) {
                users.online.append({record.id(), store.path(record), record.displayName()});
            }
            continue;
        }
        if (status == LibraryStatus::diskOffline && !users.refusal &&
            (record.id() == ownerID || mayUse(record, folder, index))) {
            users.refusal =
                trf("“%@” on the disk “%@” may have links into this archive folder, "
                    "and that disk is not connected. Connect it, then move the "
                    "archive again.",
                    record.displayName(), store.diskName(record.volumeID));
        }
    }
    return users;
}

// The other libraries a report says were relinked too, by the names it gives.
QSet<QString> relinkedOthers(const QList<ArchiveRelocation::OtherLibrary>& others,
                             const ArchiveRelocation::Report& report) {
    QSet<QString> ids;
    for (const ArchiveRelocation::OtherLibrary& other : others) {
        if (report.alsoRelinked.contains(other.name)) {
            ids.insert(other.id);
        }
    }
    return ids;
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
    // Other libraries' links into the folder the archive left follow it too.
    const QList<ArchiveRelocation::OtherLibrary> others = folderUsers(*this, id, newFolder).online;
    QStringList oldFolders;
    if (const std::optional<QString> registered = ArchiveIndex::folder(id)) {
        oldFolders.append(*registered);
    }
    struct Outcome {
        bool refused = false;
        ArchiveRelocation::Report report;
    };
    runInBackground(
        Priority::userInitiated,
        [id, libraryPath, newFolder, others, oldFolders] {
            // Nothing ever stops this relink: every content check runs to its end.
            const CancelToken token;
            Outcome out;
            out.report = ArchiveRelocation::relink(
                id, libraryPath, newFolder, token,
                [&out] {
                    std::optional<QString> refused = finalCutRunningNow();
                    out.refused = refused.has_value();
                    return refused;
                },
                others, oldFolders);
            return out;
        },
        [this, id, others, done = std::move(done)](const Outcome& out) {
            if (out.refused) {
                // Nothing changed: the library stays offered for relinking.
                done(out.report);
                return;
            }
            QHash<QString, QString> moved = movedArchives_;
            moved.remove(id);
            setMovedArchives(moved);
            const QSet<QString> touched = relinkedOthers(others, out.report) + QSet<QString>{id};
            forgetRushPlaces(touched);
            Q_EMIT archivesChanged();
            rescan(touched, [done, report = out.report] { done(report); });
        });
}

void CatalogStore::moveArchive(const QString& id, const QString& toParent,
                               std::function<void(const ArchiveRelocation::Report&)> done) {
    if (RunningApplications::finalCutRunning()) {
        later(this, std::move(done), refusedWith(finalCutRefusal()));
        return;
    }
    const QList<LibraryRecord> found = records({id});
    const QString noFolder = moravela::tr("This library has no archive folder yet.");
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
    // Every library with links into the folder follows it; one that cannot (its disk is not
    // connected) refuses the move before anything is created.
    const FolderUsers users = folderUsers(*this, id, from);
    if (users.refusal) {
        later(this, std::move(done), refusedWith(*users.refusal));
        return;
    }
    const QList<ArchiveRelocation::OtherLibrary> others = users.online;
    const BackgroundJob job = registerJob(moravela::tr("Move the Archive to Another Disk…") +
                                              QStringLiteral(" · ") + record.displayName(),
                                          {id}, BackgroundJob::Unit::bytes);
    const RushProgressPtr progress = job.progress;
    const CancelTokenPtr token = job.token;
    runInBackground(
        Priority::userInitiated,
        [id, libraryPath, from, toParent, progress, token, others] {
            return ArchiveRelocation::move(id, libraryPath, from, toParent, *token, *progress,
                                           &finalCutRunningNow, others);
        },
        [this, id, toParent, others, jobID = job.id,
         done = std::move(done)](const ArchiveRelocation::Report& report) {
            endJob(jobID, relocationSummary(report));
            if (report.errors.isEmpty() && report.missing == 0) {
                ArchivePlaces::setOverride(toParent, {id});
            }
            const QSet<QString> touched = relinkedOthers(others, report) + QSet<QString>{id};
            forgetRushPlaces(touched);
            reloadTrashItems();
            Q_EMIT archivesChanged();
            rescan(touched, [done, report] { done(report); });
        });
}

void CatalogStore::forgetRushPlaces(const QSet<QString>& ids) {
    QHash<QString, RushPlaces> places = rushPlaces_;
    qsizetype removed = 0;
    for (const QString& id : ids) {
        removed += places.remove(id);
    }
    if (removed > 0) {
        setRushPlaces(places);
    }
}

QString CatalogStore::relocationSummary(const ArchiveRelocation::Report& report) {
    return ArchiveRelocation::summary(report);
}

}  // namespace moravela
