/*
 * Makes MountedVolume values for tests, either straight from given fields or by searching the
 * scanner's list for a mount point. The loop-volume lookup runs that search first and falls back
 * to the made-up builder, so it returns a value either way.
 */
#include "support/Volumes.h"

#include <gtest/gtest.h>

#include "platform/MountedVolumes.h"
#include "support/LoopVolume.h"

namespace moravela::test {

MountedVolume mountedVolume(const QString& id, const QString& name, const QString& url, bool isRoot,
                            std::optional<qint64> capacity, std::optional<qint64> available) {
    MountedVolume v;
    v.id = id;
    v.name = name;
    v.url = url;
    v.isInternal = isRoot;
    v.isRoot = isRoot;
    v.capacity = capacity;
    v.available = available;
    return v;
}

std::optional<MountedVolume> listedAt(const QString& mountPoint) {
    for (const MountedVolume& v : VolumeScanner::mountedVolumes()) {
        if (v.url == mountPoint) {
            return v;
        }
    }
    return std::nullopt;
}

MountedVolume listedVolume(const LoopVolume& volume) {
    if (const std::optional<MountedVolume> listed = listedAt(volume.mountPoint())) {
        return *listed;
    }
    // ADD_FAILURE marks the test failed without leaving the function, so a value still has to
    // follow; it has no capacity or free space.
    ADD_FAILURE() << "the disk list lacks " << volume.mountPoint().toStdString();
    return mountedVolume(QStringLiteral("name:") + volume.label(), volume.label(),
                         volume.mountPoint());
}

}  // namespace moravela::test
