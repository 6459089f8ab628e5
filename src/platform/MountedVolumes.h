#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "platform/Volumes.h"

namespace moravela {

// The system's list of the disks connected now.
class MountedVolumes {
  public:
    virtual ~MountedVolumes() = default;

    // The disks connected right now, in mount-table order. Never fails: an unreadable volume
    // is left out, and an unreadable mount table gives an empty list. Safe to call from any
    // thread.
    virtual QList<MountedVolume> list() = 0;

    static MountedVolumes& current();
    // Installs an implementation (tests); null restores the Linux one.
    static void install(MountedVolumes* implementation);
};

// Reads /proc/self/mountinfo and the facts of each mount.
class LinuxMountedVolumes final : public MountedVolumes {
  public:
    QList<MountedVolume> list() override;
};

namespace VolumeScanner {

// The list of the implementation in use (MountedVolumes::current().list()).
QList<MountedVolume> mountedVolumes();

// Reads the facts of one mount; absent when the mount cannot be read (it is then left out).
using FactsReader = std::function<std::optional<VolumeFacts>(const MountEntry&)>;

// The same list built from a parsed mount table: pseudo and system mounts are left out, a mount
// point mounted over keeps only its visible entry, and the volume holding startupFolder is the
// start-up disk.
QList<MountedVolume> mountedVolumes(const QList<MountEntry>& table, const FactsReader& facts,
                                    const QString& startupFolder);

// One volume from a mount and its facts.
MountedVolume makeVolume(const MountEntry& entry, const VolumeFacts& facts, bool isRoot);

}  // namespace VolumeScanner

}  // namespace moravela
