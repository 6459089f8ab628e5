#include "store/VolumeIndexTask.h"

#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "store/BackgroundJobs.h"
#include "store/StepRun.h"

namespace moravela::VolumeIndexTask {

namespace {

// The disks one index task goes through, one after the other.
struct Task {
    QList<MountedVolume> disks;
    QSet<QString> force;
    qsizetype next = 0;
};
using TaskPtr = std::shared_ptr<Task>;

void nextDisk(CatalogStore& store, const TaskPtr& task);

// Builds, saves and loads one disk's index under a job of its own; then goes on.
void buildDisk(CatalogStore& store, const TaskPtr& task, const MountedVolume& disk) {
    auto progress = std::make_shared<RushProgress>();
    auto token = std::make_shared<CancelToken>();
    const BackgroundJob job = BackgroundJob::make(trf("Indexing · %@", disk.name), {},
                                                  BackgroundJob::Unit::items, progress, token);
    store.addJob(job);

    const bool started = store.runInBackground(
        CatalogStore::Priority::utility,
        [disk, progress, token] {
            VolumeIndex index = VolumeIndex::build(disk.id, disk.url, progress.get(), *token);
            if (!token->isCancelled()) {
                index.save();
            }
            return index;
        },
        [&store, task, disk, token, id = job.id](VolumeIndex index) {
            // A stopped build leaves the previous file and loaded index as they were.
            if (!token->isCancelled()) {
                VolumeIndexes::shared().put(index, disk.url);
            }
            store.endJob(id, trf("%d files indexed on %@", index.files, disk.name));
            nextDisk(store, task);
        });
    if (!started) {
        // The store is shutting down: nothing more runs.
        store.endJob(job.id, trf("%d files indexed on %@", 0, disk.name));
        store.indexingVolumes() = false;
    }
}

void nextDisk(CatalogStore& store, const TaskPtr& task) {
    if (task->next >= task->disks.size()) {
        store.indexingVolumes() = false;
        return;
    }
    const MountedVolume disk = task->disks.at(task->next++);
    if (task->force.contains(disk.id)) {
        buildDisk(store, task, disk);
        return;
    }
    // A disk the system's file search covers keeps whatever index it has, even an old one.
    const QString mountPath = disk.url;
    const bool started = store.runInBackground(
        CatalogStore::Priority::utility,
        [mountPath] { return VolumeIndex::spotlightAnswers(mountPath); },
        [&store, task, disk](bool answers) {
            if (answers) {
                nextDisk(store, task);
            } else {
                buildDisk(store, task, disk);
            }
        });
    if (!started) {
        store.indexingVolumes() = false;
    }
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
    store.indexingVolumes() = true;
    nextDisk(store, std::make_shared<Task>(Task{selected, force, 0}));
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
    store.indexingVolumes() = true;
    StepRun::start<MountedVolume, std::shared_ptr<const PackedIndex>>(
        store, CatalogStore::Priority::utility, toLoad,
        {[](const MountedVolume& disk) -> std::function<std::shared_ptr<const PackedIndex>()> {
             return [id = disk.id]() -> std::shared_ptr<const PackedIndex> {
                 std::optional<PackedIndex> index = PackedIndex::load(id);
                 if (!index) {
                     return nullptr;
                 }
                 return std::make_shared<const PackedIndex>(std::move(*index));
             };
         },
         [&store](const MountedVolume& disk, std::shared_ptr<const PackedIndex> index) {
             loading().remove(disk.id);
             // A disk that went away meanwhile keeps nothing loaded.
             const auto mounted = store.mounted().constFind(disk.id);
             if (index && mounted != store.mounted().constEnd()) {
                 VolumeIndexes::shared().put(std::move(index), mounted->url);
             }
         },
         [&store, force, toLoad, marked](bool) {
             for (const MountedVolume& disk : toLoad) {
                 loading().remove(disk.id);
             }
             if (marked) {
                 store.indexingVolumes() = false;
             }
             rebuild(store, force);
         }});
}

void connect(CatalogStore::Hooks& hooks) {
    hooks.refreshVolumeIndexes = [](CatalogStore& store, const QSet<QString>& force) {
        refresh(store, force);
    };
    hooks.loadedVolumeIndexes = [] { return VolumeIndexes::shared().volumeIDs(); };
    hooks.unloadVolumeIndex = [](const QString& volumeID) {
        VolumeIndexes::shared().remove(volumeID);
    };
}

}  // namespace moravela::VolumeIndexTask
