// The mounted disks listed on a worker when a disk comes or goes, and the place signals that
// tell the views which disks' libraries changed.
//
// Steps of one listing after a disk notification:
//   1. on the main thread, a new round counted (the disks before the first mount kept);
//   2. on a worker, the provider lists the disks (the mount table and each disk's facts);
//   3. on the main thread, the list applied as refreshMounted applies it, unless a listing
//      started later; once no listing runs, the disks a mount brought are scanned.

#include "store/CatalogStore.h"

#include <utility>

namespace moravela {

void CatalogStore::refreshMountedInBackground() {
    const quint64 round = ++listingRound_;
    ++listingsRunning_;
    const bool started = runInBackground(
        Priority::userInitiated,
        [list = mountedVolumes_] { return list ? list() : QList<MountedVolume>(); },
        [this, round](const QList<MountedVolume>& listed) {
            --listingsRunning_;
            if (shuttingDown_) {
                return;
            }
            if (round == listingRound_) {
                applyMounted(listed);
            } else if (listingsRunning_ > 0) {
                return;  // a newer listing runs: it applies its list and scans what came
            }
            // This list, or the newer one a refreshMounted applied meanwhile, is the newest.
            if (std::optional<QMap<QString, MountedVolume>> before =
                    std::exchange(mountedBeforeMount_, std::nullopt)) {
                scanMountedSince(*before);
            }
        });
    if (!started) {
        --listingsRunning_;
    }
}

void CatalogStore::scanMountedSince(const QMap<QString, MountedVolume>& before) {
    if (!autoScanOnMount()) {
        return;
    }
    QList<MountedVolume> fresh;
    for (const MountedVolume& volume : std::as_const(mounted_)) {
        if (!before.contains(volume.id) && !volume.isRoot) {
            fresh.push_back(volume);
        }
    }
    if (!fresh.isEmpty()) {
        scan(fresh);
    }
}

void CatalogStore::emitPlaces(void (CatalogStore::*signal)(),
                              std::optional<QSet<QString>> volumeIDs) {
    // Told only while the signal is sent (a signal sent from one of its slots tells its own
    // disks, then gives the outer one back); any other sending of it means any disk.
    std::optional<QSet<QString>> outer = std::exchange(changedPlaceVolumes_, std::move(volumeIDs));
    Q_EMIT(this->*signal)();
    changedPlaceVolumes_ = std::move(outer);
}

}  // namespace moravela
