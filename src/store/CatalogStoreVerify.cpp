// The verification of every library, in order:
//   1. start (main thread): nothing while a run is going; libraries not online count offline,
//      those verified in the last 12 hours are skipped (resume), the others are queued as they
//      are now; the warning when the run looks long; the job, detached at once;
//   2. Photos: one snapshot of the library, built on the utility pool;
//   3. libraries, one at a time, in stretches of up to ten (up to the next save): the main
//      thread takes a stretch from the queue and one worker checks its libraries one after the
//      other (analysis, rushes, Photos count, copies on the indexed disks) without waiting for
//      the main thread between them, so a window busy with its own work does not slow the run
//      down; each result is posted back and its record kept for the next merge. A busy
//      library waits in the deferred list, tried again after a pause once the queue is empty;
//      one whose disk left counts offline at its turn: both are told at the library's turn
//      on the worker by what the main thread last published (the busy libraries, the mounted
//      disks). The catalog is saved after every tenth;
//   4. merge (main thread): the kept records replace theirs in one change of the catalog, a
//      short pause after the first one came, before every save and at the end, so that a
//      catalog of many libraries is announced a few times a second and not once per library;
//   5. finish: merge, save, keep the counters, end the job with its summary ("Stopped." first
//      after a stop).
// What a run reads of the whole catalog or of the archive index is read once at the start,
// never per library: its cost follows the libraries it verifies.
// A stop is seen before each library, so the library being checked is merged first.

#include <QFileInfo>
#include <QMutex>
#include <QTimer>
#include <algorithm>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/checks/PhotosIndex.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "engines/scanning/RushInventory.h"
#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"

namespace moravela {

struct CatalogStore::VerifyAllRun {
    QUuid jobID;
    RushProgressPtr progress = std::make_shared<RushProgress>();
    CancelTokenPtr token = std::make_shared<CancelToken>();
    VerifySummary summary;
    QList<LibraryRecord> queue;
    QList<LibraryRecord> deferred;
    int queuedAtStart = 0;
    int running = 0;  // the running number of the library at hand, offline ones included
    bool photosReadable = false;
    std::shared_ptr<const PhotosIndex> photos;
    // The archive index (library id to its folder), read once with Photos.
    std::shared_ptr<const QMap<QString, QString>> archives;
    // Checked records waiting for the next merge, keyed by the id they were queued under.
    QList<std::pair<QString, LibraryRecord>> merged;
    bool mergeQueued = false;
    bool finished = false;

    // What the worker of a stretch reads at each library's turn, published by the main thread
    // whenever the jobs or the mounted disks change.
    struct Turns {
        mutable QMutex lock;
        QSet<QString> busy;
        QSet<QString> mountedIDs;
        // Why the library cannot be checked now: busy, or its disk left; none when it can.
        enum class Hold { none, busy, offline };
        Hold hold(const QString& id, const QString& volumeID) const {
            const QMutexLocker locker(&lock);
            return busy.contains(id)                ? Hold::busy
                   : !mountedIDs.contains(volumeID) ? Hold::offline
                                                    : Hold::none;
        }
    };
    std::shared_ptr<Turns> turns = std::make_shared<Turns>();
    QList<QMetaObject::Connection> published;
};

namespace {

// What the check of one library found; no record when the library was not there.
struct LibraryCheck {
    std::optional<LibraryRecord> record;
    std::optional<int> photosCount;
    std::optional<int> copiesCount;
};

// A library of a stretch, as the main thread found it when it took it from the queue.
struct StretchItem {
    LibraryRecord library;
    QString path;
    MountedVolume volume;
    std::optional<QString> archiveFolder;
    int number = 0;  // its running number
};

// Seconds the start estimate gives each queued library and the Photos read.
constexpr double kSecondsPerLibrary = 0.2;
constexpr double kSecondsForPhotos = 120;
constexpr qint64 kRecentSeconds = 12 * 3600;
constexpr int kSaveEvery = 10;
constexpr std::chrono::milliseconds kBusyRetryPause{2000};
// How long checked records wait to be merged together.
constexpr std::chrono::milliseconds kMergePause{200};

// What the worker of the start reads: Photos, whether it may be read, the archive index.
struct RunStart {
    std::shared_ptr<const PhotosIndex> photos;
    bool photosReadable = false;
    std::shared_ptr<const QMap<QString, QString>> archives;
};

// The rushes with a file of the same name and size elsewhere on an indexed disk: not the rush's
// own file, not inside the library or its archive folder, not in a protected place. None when
// no disk index is loaded.
std::optional<int> copiesElsewhere(const QList<RushItem>& rushes, const QString& libraryPath,
                                   const std::optional<QString>& archiveFolder) {
    const VolumeIndexes& indexes = VolumeIndexes::shared();
    if (indexes.volumeIDs().isEmpty()) {
        return std::nullopt;
    }
    // An unreadable index only widens what counts as a copy.
    const QString libraryPrefix = libraryPath + QLatin1Char('/');
    const std::optional<QString> archivePrefix =
        archiveFolder ? std::optional<QString>(*archiveFolder + QLatin1Char('/')) : std::nullopt;
    QSet<QString> seen;
    int count = 0;
    for (const RushItem& rush : rushes) {
        if (!rush.available || seen.contains(rush.sourcePath)) {
            continue;
        }
        seen.insert(rush.sourcePath);
        const QList<VolumeIndex::Entry> entries = indexes.lookup(rush.fileName);
        const bool copied = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.size == rush.size && entry.path != rush.sourcePath &&
                   !entry.path.startsWith(libraryPrefix) &&
                   !(archivePrefix && entry.path.startsWith(*archivePrefix)) &&
                   !DuplicateFinder::isProtected(entry.path);
        });
        count += copied ? 1 : 0;
    }
    return count;
}

using Analyze = std::function<Result<LibraryRecord>(
    const QString& libraryPath, const MountedVolume& volume, const std::optional<QString>& cache)>;

LibraryCheck checkLibrary(const Analyze& analyze, const QString& libraryPath,
                          const MountedVolume& volume, const std::optional<QString>& cache,
                          const QString& libraryID, bool photosReadable,
                          const std::shared_ptr<const PhotosIndex>& photos,
                          const std::optional<QString>& archiveFolder) {
    if (!QFileInfo::exists(libraryPath)) {
        return {};
    }
    Result<LibraryRecord> analysed = analyze ? analyze(libraryPath, volume, cache)
                                             : LibraryAnalyzer::analyze(libraryPath, volume, cache);
    if (!analysed) {
        return {};  // gone or unreadable meanwhile: the record keeps its old values
    }
    const QList<RushItem> rushes = RushExporter::collect(libraryPath, libraryID);
    LibraryCheck check;
    check.record = analysed.value();
    if (photosReadable && photos) {
        check.photosCount = photos->count(rushes);
    }
    check.copiesCount = copiesElsewhere(rushes, libraryPath, archiveFolder);
    return check;
}

}  // namespace

QDateTime CatalogStore::now() const {
    return hooks_.now ? hooks_.now() : QDateTime::currentDateTimeUtc();
}

void CatalogStore::startVerifyAll(bool resume) {
    if (!photosAccess_) {
        // The warning's estimate depends on whether Photos may be read, and asking Photos
        // loads the whole Photos library: it is read on a worker and the start goes on when
        // the answer is in.
        refreshPhotosAccess([this, resume] {
            if (photosAccess_ && !isVerifyingAll()) {
                startVerifyAll(resume);
            }
        });
        return;
    }
    auto run = std::make_shared<VerifyAllRun>();
    const QDateTime cutOff = now().addSecs(-kRecentSeconds);
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        if (status(record) != LibraryStatus::online) {
            ++run->summary.offline;
        } else if (resume && record.verifiedAt && *record.verifiedAt > cutOff) {
            ++run->summary.skipped;
        } else {
            run->queue.push_back(record);
        }
    }
    run->queuedAtStart = static_cast<int>(run->queue.size());

    // The store's last answer: reading it loads the Photos library.
    const bool photosReadable = grantsAccess(*photosAccess_);
    const double estimate =
        run->queuedAtStart * kSecondsPerLibrary + (photosReadable ? kSecondsForPhotos : 0);
    if (HeavyTaskEstimate::shouldWarn(HeavyTaskKind::verifyAll, estimate)) {
        const StoreAlert alert{
            moravela::tr("Verify All Libraries"),
            trf("Heavy task: %@.",
                HeavyTaskEstimate::summary(run->queuedAtStart, std::nullopt, estimate)) +
                QStringLiteral("\n\n") +
                moravela::tr("This task can take a while. It runs in the background: you can "
                             "keep using Moravela."),
            {moravela::tr("Start"), moravela::tr("Cancel")}};
        const WarningAnswer answer =
            showWarning(alert, moravela::tr("Don't warn me again for this task"));
        if (answer.button != 0) {
            return;  // nothing is written, not even the checkbox
        }
        if (answer.checked) {
            setHeavyTaskSilenced(HeavyTaskKind::verifyAll, true);
        }
        if (isVerifyingAll()) {
            return;  // a run started while the warning was open
        }
    }

    run->progress->reset(std::max(1, run->queuedAtStart));
    const BackgroundJob job = BackgroundJob::make(
        moravela::tr("Verification"), {}, BackgroundJob::Unit::items, run->progress, run->token);
    run->jobID = job.id;
    verifyJobID_ = job.id;
    addJob(job);
    detachJob(job.id);

    run->progress->setCurrent(moravela::tr("Reading Photos…"));
    const CancelTokenPtr token = run->token;
    const bool started = runInBackground(
        Priority::utility,
        [token] {
            RunStart start;
            start.photos = std::make_shared<const PhotosIndex>(PhotosIndex::build(*token));
            start.photosReadable = grantsAccess(PhotosLibrary::current().authorizationStatus());
            start.archives =
                std::make_shared<const QMap<QString, QString>>(ArchiveIndex::entries());
            return start;
        },
        [this, run](RunStart start) {
            run->photos = std::move(start.photos);
            run->photosReadable = start.photosReadable;
            run->archives = std::move(start.archives);
            // What the worker reads at each library's turn, kept as the jobs and the disks
            // change until the run ends.
            const auto publish = [this, turns = run->turns] {
                QSet<QString> mountedIDs;
                for (auto disk = mounted_.cbegin(); disk != mounted_.cend(); ++disk) {
                    mountedIDs.insert(disk.key());
                }
                QSet<QString> busy = busyLibraries();
                const QMutexLocker locker(&turns->lock);
                turns->busy = std::move(busy);
                turns->mountedIDs = std::move(mountedIDs);
            };
            publish();
            for (auto signal : {&CatalogStore::jobsChanged, &CatalogStore::mountedChanged}) {
                run->published << connect(this, signal, this, publish);
            }
            verifyNext(run);
        });
    if (!started) {
        finishVerifyAll(run);
    }
}

void CatalogStore::verifyNext(const std::shared_ptr<VerifyAllRun>& run) {
    // The stretch: the libraries up to the next save, or to the end of the queue.
    QList<StretchItem> stretch;
    for (;;) {
        if (!stretch.isEmpty() &&
            (run->queue.isEmpty() || stretch.last().number % kSaveEvery == 0)) {
            break;
        }
        if (run->queue.isEmpty() && run->deferred.isEmpty()) {
            finishVerifyAll(run);
            return;
        }
        if (run->token->isCancelled() || shuttingDown_) {
            finishVerifyAll(run);
            return;
        }
        if (run->queue.isEmpty()) {
            // Only busy libraries are left: try them again after a pause, on a timer, so the
            // main thread stays free meanwhile.
            QTimer::singleShot(hooks_.busyRetryPause.value_or(kBusyRetryPause), this, [this, run] {
                run->queue = std::exchange(run->deferred, {});
                verifyNext(run);
            });
            return;
        }
        const LibraryRecord library = run->queue.takeFirst();
        if (busyLibraries().contains(library.id())) {
            run->deferred.push_back(library);
            continue;
        }
        ++run->running;
        const auto disk = mounted_.constFind(library.volumeID);
        if (disk == mounted_.constEnd()) {
            run->progress->setCurrent(QString::number(run->running) + QLatin1Char('/') +
                                      QString::number(run->queuedAtStart) +
                                      QStringLiteral(" \u00B7 ") + library.displayName());
            ++run->summary.offline;  // unplugged since the start: the record stays as it was
            run->progress->advance(1);
            continue;
        }
        std::optional<QString> archiveFolder;
        if (run->archives) {
            if (const auto at = run->archives->constFind(library.id());
                at != run->archives->cend()) {
                archiveFolder = *at;
            }
        }
        stretch.push_back({library, path(library), *disk, archiveFolder, run->running});
    }

    // What a library's result does, on the main thread, in the order the worker checked them.
    const auto take = [this, run](const StretchItem& item, VerifyAllRun::Turns::Hold hold,
                                  LibraryCheck check) {
        if (hold == VerifyAllRun::Turns::Hold::busy) {
            run->deferred.push_back(item.library);
            return;
        }
        run->progress->advance(1);
        // A disk that left before the result came in (the notification may reach the store
        // while the worker is already at the library) counts offline as at its turn.
        if (!check.record || !mounted_.contains(item.library.volumeID)) {
            ++run->summary.offline;
            return;
        }
        LibraryRecord fresh = std::move(*check.record);
        fresh.photosCount = check.photosCount;
        fresh.otherDiskCopies = check.copiesCount;
        fresh.verifiedAt = now();
        run->merged.push_back({item.library.id(), fresh});
        VerifySummary& s = run->summary;
        ++s.verified;
        using Kind = LibraryRecord::ArchiveState::Kind;
        switch (fresh.archiveState().kind) {
            case Kind::archived:
                ++s.archived;
                break;
            case Kind::partial:
                ++s.partial;
                break;
            case Kind::notArchived:
                ++s.notArchived;
                break;
            case Kind::noMedia:
                ++s.noMedia;
                break;
            case Kind::unknown:
                break;
        }
        if (fresh.archivedLinkCount &&
            std::max(0, fresh.media.externalCount - *fresh.archivedLinkCount) +
                    fresh.media.offlineCount >=
                1) {
            ++s.elsewhere;
        }
        if (fresh.media.missingCount >= 1) {
            ++s.missing;
        }
        if (item.number % kSaveEvery == 0) {
            mergeVerified(run);
            saveInBackground();
        } else if (!run->mergeQueued) {
            run->mergeQueued = true;
            QTimer::singleShot(kMergePause, this, [this, run] { mergeVerified(run); });
        }
    };
    const bool started = runInBackground(
        Priority::utility,
        [this, stretch = std::move(stretch), take, analyze = hooks_.analyzeLibrary,
         turns = run->turns, token = run->token, progress = run->progress,
         readable = run->photosReadable, photos = run->photos, total = run->queuedAtStart] {
            using Hold = VerifyAllRun::Turns::Hold;
            for (const StretchItem& item : stretch) {
                // A stop is seen before each library; the results posted so far are merged.
                if (token->isCancelled()) {
                    return;
                }
                const QString id = item.library.id();
                const Hold hold = turns->hold(id, item.library.volumeID);
                if (hold != Hold::busy) {
                    progress->setCurrent(QString::number(item.number) + QLatin1Char('/') +
                                         QString::number(total) + QStringLiteral(" \u00B7 ") +
                                         item.library.displayName());
                }
                LibraryCheck check;  // none when its disk left: it counts offline
                if (hold == Hold::none) {
                    std::optional<QString> cache;
                    if (item.library.cachePath && QFileInfo::exists(*item.library.cachePath)) {
                        cache = item.library.cachePath;
                    }
                    check = checkLibrary(analyze, item.path, item.volume, cache, id, readable,
                                         photos, item.archiveFolder);
                }
                // The store outlives the workers of its pools: the result can be posted to it.
                QMetaObject::invokeMethod(
                    this,
                    [take, item, hold, check = std::move(check)]() mutable {
                        take(item, hold, std::move(check));
                    },
                    Qt::QueuedConnection);
            }
        },
        [this, run] { verifyNext(run); });
    if (!started) {
        finishVerifyAll(run);
    }
}

void CatalogStore::mergeVerified(const std::shared_ptr<VerifyAllRun>& run) {
    run->mergeQueued = false;
    if (run->merged.isEmpty() || shuttingDown_) {
        return;
    }
    replaceLibraries(std::exchange(run->merged, {}));
}

void CatalogStore::finishVerifyAll(const std::shared_ptr<VerifyAllRun>& run) {
    if (std::exchange(run->finished, true)) {
        return;
    }
    for (const QMetaObject::Connection& connection : std::as_const(run->published)) {
        disconnect(connection);
    }
    if (shuttingDown_) {
        return;  // the store is going away: nothing more is saved or announced
    }
    mergeVerified(run);
    saveInBackground();
    setLastVerifySummary(run->summary);
    QString summary = run->summary.text();
    if (run->token->isCancelled()) {
        summary = moravela::tr("Stopped.") + QLatin1Char('\n') + summary;
    }
    endJob(run->jobID, summary);
    if (verifyJobID_ == run->jobID) {
        verifyJobID_.reset();
    }
}

}  // namespace moravela
