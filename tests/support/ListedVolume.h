#pragma once

#include "model/Models.h"
#include "platform/Volumes.h"

namespace moravela::test {

class LoopVolume;

// The loop volume as the system's list of mounted disks gives it (name from its label, id
// from its UUID). Adds a test failure, and returns a value made from the label, when the list
// lacks it.
MountedVolume listedVolume(const LoopVolume& volume);

}  // namespace moravela::test
