/*
 * Finds a loop volume in the scanned disk list by its exact mount path; when it is absent, a
 * hand-made value lets the test run on after the recorded failure.
 */
#include "support/ListedVolume.h"

#include <gtest/gtest.h>

#include "platform/MountedVolumes.h"
#include "support/LoopVolume.h"

namespace moravela::test {

MountedVolume listedVolume(const LoopVolume& volume) {
    for (const MountedVolume& v : VolumeScanner::mountedVolumes()) {
        if (v.url == volume.mountPoint()) {
            return v;
        }
    }
    ADD_FAILURE() << "the disk list lacks " << volume.mountPoint().toStdString();
    MountedVolume v;
    v.id = QStringLiteral("name:") + volume.label();
    v.name = volume.label();
    v.url = volume.mountPoint();
    return v;
}

}  // namespace moravela::test
