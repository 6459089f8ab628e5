#pragma once

#include <QString>
#include <optional>

#include "model/Result.h"

namespace moravela {

// The one place where the trash, the archive mover and the relinker ask which disk a path
// lies on and how a path is written for the other platform; everything forwards to the
// platform's volume layer.
namespace DiskQuestions {

// Mount point of the volume holding path (its nearest existing ancestor, links resolved).
std::optional<QString> volumeRoot(const QString& path);
// True when both paths lie on the same volume; false on any failure.
bool sameVolume(const QString& a, const QString& b);
// Whether a volume is mounted at exactly this folder right now.
bool isMountPoint(const QString& folder);
// The name of the volume holding path as shown to the user; path itself when unknown.
QString volumeName(const QString& path);
// The mount point of the start-up disk (the volume of the home folder).
QString startupRoot();

// A path as written into a library or a log (macOS form for other disks) and back; writing
// fails for a disk without a name that can be written.
Result<QString> toStored(const QString& localPath);
std::optional<QString> toLocal(const QString& storedPath);

}  // namespace DiskQuestions
}  // namespace moravela
