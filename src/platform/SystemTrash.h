#pragma once

#include <QString>

#include "model/Result.h"

namespace moravela {

// The desktop's Trash (the freedesktop trash of the item's own disk). Items moved there can
// still be restored by the user; nothing is deleted.
class SystemTrash {
  public:
    virtual ~SystemTrash() = default;

    // Moves the file, folder or link at path to the Trash. Fails with the reason when it
    // stays where it was.
    virtual Result<Done> moveToTrash(const QString& path) = 0;

    // The implementation in use: the Linux one unless a test installed another.
    static SystemTrash& current();
    // Installs an implementation (tests); null restores the Linux one. The caller keeps it
    // alive while installed and installs it only while no operation runs.
    static void install(SystemTrash* implementation);
};

// Our own writer of the freedesktop.org Trash: "$topdir/.Trash/$uid" or "$topdir/.Trash-$uid" on
// the item's own disk, the home trash for the disk of the home folder; files, folders and links
// (the link itself) alike, any name (shortened in the trash to fit, the full original path kept
// in its ".trashinfo"). It renames and never copies. Slow disks make it slow: call it off the
// main thread.
class LinuxSystemTrash final : public SystemTrash {
  public:
    Result<Done> moveToTrash(const QString& path) override;
};

}  // namespace moravela
