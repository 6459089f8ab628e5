#pragma once

#include <QString>
#include <optional>

namespace moravela::LinkTargets {

// The translations of paths written on the editor's machine ("/Volumes/<disk>/<rest>") for the
// library reading: every place of it that follows a link, tests that a linked file exists or
// names the disk of a target goes through these. They answer as DiskPaths does; since each of
// its answers asks the system for the mounted volumes (and reads the disks' labels), and the
// analysis of a catalog meets many thousands of links, answers are kept per disk name and per
// folder until the mount table changes, and for a second at most (a label may change in place).

// Where a link target lies on this machine; none when its disk is not mounted.
std::optional<QString> localPath(const QString& target);

// Whether a target that does not exist lies on a disk that is not mounted.
bool isOnOfflineDisk(const QString& missingTarget);

// The name of the disk a target lies on for the editor's machine (DiskPaths::diskName); none on
// a system disk of this computer.
std::optional<QString> diskName(const QString& target);

}  // namespace moravela::LinkTargets
