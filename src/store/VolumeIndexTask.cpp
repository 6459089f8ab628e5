#include "store/VolumeIndexTask.h"

#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "store/BackgroundJobs.h"
#include "store/StepRun.h"

namespace moravela::VolumeIndexTask {

namespace {

// Builds, saves and loads one disk's index under a job of its own; then calls next.
void buildDisk(CatalogStore& store, const MountedVolume& disk, std::function<void()> next) {
    auto progress = std::make_shared<RushProgress>();
    auto token = std::make_shared<CancelToken>();
    const BackgroundJob job = BackgroundJob::make(trf("Indexing · %@", disk.name), {},
                                                  BackgroundJob::Unit::items, progress, token);
    store.addJob(job);

    // A built index of a million files is packed, and its general form freed, on the worker:
    // either takes a good part of a second, which on the main thread would freeze the window.
    struct Built {
        std::shared_ptr<const PackedIndex> index;
        qint64 files = 0;
    };
    const bool started = store.runInBackground(
        CatalogStore::Priority::utility,
        [disk, progress, token] {
            const VolumeIndex index = VolumeIndex::build(disk.id, disk.url, progress.get(), *token);
            Built built{nullptr, index.files};
            if (!token->isCancelled()) {
                index.save();
                built.index = std::make_shared<const PackedIndex>(PackedIndex::pack(index));
            }
            return built;
        },
        [&store, disk, token, id = job.id, next](Built built) {
            // A stopped build leaves the previous file and loaded index as they were.
            if (built.index && !token->isCancelled()) {
                VolumeIndexes::shared().put(std::move(built.index), disk.url);
            }
            store.endJob(id, trf("%d files indexed on %@", built.files, disk.name));
            next();
        });
    if (!started) {
        // The store is shutting down: the task finds nothing more runs and ends.
        store.endJob(job.id, trf("%d files indexed on %@", 0, disk.name));
        next();
    }
}

// The index task over the picked disks, one after the other: the system's file search is
// asked about each (a disk in force is built without asking), and the disks it does not cover
// are built.
void startTask(CatalogStore& store, const QList<MountedVolume>& disks, const QSet<QString>& force) {
    store.setIndexingVolumes(true);
    StepRun::Steps<MountedVolume, bool> steps;
    steps.work = [force](const MountedVolume& disk) -> std::function<bool()> {
        if (force.contains(disk.id)) {
            return [] { return false; };
        }
        return [mountPath = disk.url] { return VolumeIndex::spotlightAnswers(mountPath); };
    };
    steps.applyThen = [&store](const MountedVolume& disk, bool covered,
                               std::function<void()> next) {
        // A disk the system's file search covers keeps whatever index it has, even an old one.
        if (covered) {
            next();
            return;
        }
        buildDisk(store, disk, std::move(next));
    };
    steps.finished = [&store](bool) { store.setIndexingVolumes(false); };
    StepRun::start(store, CatalogStore::Priority::utility, disks, std::move(steps));
}

}  // namespace

bool isFresh(const QDateTime& built, const QDateTime& now) {
    return !(built < now.addSecs(-kMaxAgeSeconds));
}

QList<MountedVolume> selectForRebuild(
    const QList<MountedVolume>& candidates, const QSet<QString>& force,
    const std::function<std::optional<QDateTime>(const QString& volumeID)>& builtOf,
    const QDateTime& now) {
    QList<MountedVolume> selected;
    for (const MountedVolume& disk : candidates) {
        if (disk.isRoot) {
            continue;
        }
        if (force.contains(disk.id)) {
            selected.append(disk);
            continue;
        }
        const std::optional<QDateTime> built = builtOf(disk.id);
        if (!built || !isFresh(*built, now)) {
            selected.append(disk);
        }
    }
    return selected;
}

namespace {

// Disks whose index file is being read; main thread only.
QSet<QString>& loading() {
    static QSet<QString> ids;
    return ids;
}

// Picks the disks to rebuild among those connected and, unless an index task runs already,
// starts one.
void rebuild(CatalogStore& store, const QSet<QString>& force) {
    QList<MountedVolume> candidates;
    for (const MountedVolume& disk : store.mounted()) {
        // A disk whose file is still being read is chosen, or not, once it is read.
        if (!disk.isRoot && !loading().contains(disk.id)) {
            candidates.append(disk);
        }
    }
    VolumeIndexes& registry = VolumeIndexes::shared();
    const QList<MountedVolume> selected = selectForRebuild(
        candidates, force, [&registry](const QString& id) { return registry.built(id); },
        QDateTime::currentDateTimeUtc());
    // One task at a time; a request made meanwhile is not queued, the next refresh sees the
    // disks again.
    if (selected.isEmpty() || store.indexingVolumes()) {
        return;
    }
    startTask(store, selected, force);
}

}  // namespace

void refresh(CatalogStore& store, const QSet<QString>& force) {
    // Index files of disks connected since the last refresh; a disk about to be rebuilt
    // anyway is not read. A large index takes seconds to read and decode, so that happens
    // in the background, one disk after the other: lookups answer from the indexes loaded so
    // far, and the disks to rebuild are chosen once all are read.
    VolumeIndexes& registry = VolumeIndexes::shared();
    QList<MountedVolume> toLoad;
    for (const MountedVolume& disk : store.mounted()) {
        if (disk.isRoot || force.contains(disk.id) || registry.contains(disk.id) ||
            loading().contains(disk.id)) {
            continue;
        }
        toLoad.append(disk);
        loading().insert(disk.id);
    }
    if (toLoad.isEmpty()) {
        rebuild(store, force);
        return;
    }
    // The loading counts as index work, so no build starts before the disks are read.
    const bool marked = !store.indexingVolumes();
    store.setIndexingVolumes(true);
    StepRun::Steps<MountedVolume, std::shared_ptr<const PackedIndex>> steps;
    steps.work =
        [](const MountedVolume& disk) -> std::function<std::shared_ptr<const PackedIndex>()> {
        return [id = disk.id]() -> std::shared_ptr<const PackedIndex> {
            std::optional<PackedIndex> index = PackedIndex::load(id);
            if (!index) {
                return nullptr;
            }
            return std::make_shared<const PackedIndex>(std::move(*index));
        };
    };
    steps.apply = [&store](const MountedVolume& disk, std::shared_ptr<const PackedIndex> index) {
        loading().remove(disk.id);
        // A disk that went away meanwhile keeps nothing loaded.
        const auto mounted = store.mounted().constFind(disk.id);
        if (index && mounted != store.mounted().constEnd()) {
            VolumeIndexes::shared().put(std::move(index), mounted->url);
        }
    };
    steps.finished = [&store, force, toLoad, marked](bool) {
        for (const MountedVolume& disk : toLoad) {
            loading().remove(disk.id);
        }
        if (marked) {
            store.setIndexingVolumes(false);
        }
        rebuild(store, force);
    };
    StepRun::start(store, CatalogStore::Priority::utility, toLoad, std::move(steps));
}

}  // namespace moravela::VolumeIndexTask
