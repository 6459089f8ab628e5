#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "model/Models.h"
#include "platform/Volumes.h"

class QSocketNotifier;

namespace moravela {

// One listed volume as the watcher remembers it between two looks at the mount table.
struct WatchedMount {
    MountedVolume volume;
    int mountId = 0;
    quint64 device = 0;  // the block device (major << 32 | minor); 0 when there is none

    bool operator==(const WatchedMount&) const = default;
};

struct MountChange {
    enum class Kind { mounted, unmounted, renamed };
    Kind kind = Kind::mounted;
    MountedVolume before;  // unmounted and renamed
    MountedVolume after;   // mounted and renamed

    bool operator==(const MountChange&) const = default;
};

// The changes between two looks: unmounts first, then renames and mounts in the order of the
// new table. A rename is the same UUID (for file systems without one, the same device) under a
// new name or mount point; changes of free space are no change.
QList<MountChange> diffMounts(const QList<WatchedMount>& before, const QList<WatchedMount>& after);

// Watches the mount table of this process and reports the disks that come and go. The kernel
// marks /proc/self/mountinfo with an exceptional condition whenever a mount changes; the
// watcher then reads the table again and reports the difference. Lives on a thread with an
// event loop (the main thread).
class MountWatcher final : public QObject {
    Q_OBJECT

  public:
    explicit MountWatcher(QObject* parent = nullptr);
    ~MountWatcher() override;

    // False when the mount table cannot be watched (no notifications then).
    bool isWatching() const { return notifier_ != nullptr; }
    // The listed volumes as last seen.
    QList<MountedVolume> volumes() const;

    // Reads the mount table now and reports what changed since the last look.
    void check();

    // The current listed volumes with what the watcher compares them by.
    static QList<WatchedMount> currentMounts();

  Q_SIGNALS:
    void mounted(const moravela::MountedVolume& volume);
    void unmounted(const QString& mountPoint);
    void renamed(const moravela::MountedVolume& before, const moravela::MountedVolume& after);

  private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QList<WatchedMount> mounts_;
};

}  // namespace moravela
