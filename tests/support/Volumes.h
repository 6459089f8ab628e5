#pragma once

// Mounted volumes for tests: made up from values, or as the system's list of disks gives them.

#include <optional>

#include "model/Models.h"
#include "platform/Volumes.h"

namespace moravela::test {

class LoopVolume;

// A volume made up for a test; the start-up disk (isRoot) counts as internal.
MountedVolume mountedVolume(const QString& id, const QString& name, const QString& url,
                            bool isRoot = false, std::optional<qint64> capacity = std::nullopt,
                            std::optional<qint64> available = std::nullopt);

// The volume the system's list of mounted disks gives for this mount point; none when the
// list lacks it.
std::optional<MountedVolume> listedAt(const QString& mountPoint);

// The loop volume as the system's list of mounted disks gives it (name from its label, id
// from its UUID). Adds a test failure, and returns a value made from the label, when the list
// lacks it.
MountedVolume listedVolume(const LoopVolume& volume);

}  // namespace moravela::test
