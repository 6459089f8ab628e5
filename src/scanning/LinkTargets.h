#pragma once

#include <QString>
#include <optional>

namespace moravela::LinkTargets {

// Every place of the library reading that follows a link, tests that a linked file exists or
// names the disk of a path goes through these three, so that paths written on the editor's
// machine ("/Volumes/<disk>/<rest>") find the disk wherever it is mounted here.

// The local path of a stored path: "/Volumes/<name>/<rest>" becomes <rest> on the mounted
// volume named <name>; none when no such volume is mounted. Other paths stand as they are.
std::optional<QString> localPathForLinkTarget(const QString& storedPath);

// True for a "/Volumes/<name>/..." path whose volume is not mounted.
bool isOnOfflineDisk(const QString& path);

// The form a path takes in a library: a path on a mounted volume other than the start-up disk
// becomes "/Volumes/<name>/<rest>"; any other path stands as it is.
QString storedPath(const QString& localPath);

}  // namespace moravela::LinkTargets
