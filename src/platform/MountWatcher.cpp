/*
 * Turns the kernel's bare signal that some mount changed into mounted, unmounted and renamed
 * signals. The notifier calls check, which takes a fresh snapshot with currentMounts, compares it
 * with the stored one through diffMounts and emits one signal per change. mounts_ holds the last
 * snapshot and is the baseline for the next comparison, so the constructor fills it without
 * reporting anything.
 */
#include "platform/MountWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <algorithm>

#include "platform/MountedVolumes.h"
#include "platform/Volumes.h"

namespace moravela {

namespace {

// Capacity and free space are left out on purpose: they change with ordinary use and would
// otherwise show up as an unmount and a mount.
bool sameVolumeAsBefore(const MountedVolume& a, const MountedVolume& b) {
    return a.id == b.id && a.name == b.name && a.url == b.url && a.isInternal == b.isInternal &&
           a.isRoot == b.isRoot;
}

// makeVolume builds an id starting with "name:" when the file system reports no UUID; the two
// places must agree on this prefix.
bool hasUuid(const MountedVolume& volume) {
    return !volume.id.startsWith(QLatin1String("name:"));
}

// The same file system under a new name or mount point. Its UUID tells; only file systems
// without one are recognised by their device, since a device node is handed to the next disk
// plugged in.
bool isRename(const WatchedMount& gone, const WatchedMount& added) {
    // If either side has a UUID the ids must match, so a volume with one never pairs with a volume
    // without. Device 0 means unknown and matches nothing.
    const bool same = hasUuid(gone.volume) || hasUuid(added.volume)
                          ? gone.volume.id == added.volume.id
                          : gone.device != 0 && gone.device == added.device;
    // The same disk mounted again under the same name and place is no rename; it is reported as an
    // unmount and a mount.
    const bool moved = gone.volume.name != added.volume.name || gone.volume.url != added.volume.url;
    return same && moved;
}

// The device node named as the source is asked first, and the numbers in the mount table serve
// only as a fallback. Major 0 there marks a file system without a block device of its own. Device
// 8:17 becomes 8 << 32 | 17.
quint64 deviceOf(const MountEntry& entry) {
    if (entry.source.startsWith(QLatin1String("/dev/"))) {
        struct stat st {};
        if (::stat(QFile::encodeName(entry.source).constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
            return (quint64(major(st.st_rdev)) << 32) | minor(st.st_rdev);
        }
    }
    if (entry.major != 0) {
        return (quint64(entry.major) << 32) | entry.minor;
    }
    return 0;
}

}  // namespace

QList<MountChange> diffMounts(const QList<WatchedMount>& before, const QList<WatchedMount>& after) {
    QList<WatchedMount> gone;
    QList<WatchedMount> added;
    for (const WatchedMount& old : before) {
        const bool stays = std::any_of(after.cbegin(), after.cend(), [&](const WatchedMount& now) {
            return now.mountId == old.mountId && sameVolumeAsBefore(now.volume, old.volume);
        });
        if (!stays) {
            gone << old;
        }
    }
    for (const WatchedMount& now : after) {
        const bool stayed =
            std::any_of(before.cbegin(), before.cend(), [&](const WatchedMount& old) {
                return now.mountId == old.mountId && sameVolumeAsBefore(now.volume, old.volume);
            });
        if (!stayed) {
            added << now;
        }
    }

    QList<MountChange> ordered;
    for (const WatchedMount& now : added) {
        const auto match = std::find_if(
            gone.begin(), gone.end(), [&](const WatchedMount& old) { return isRename(old, now); });
        if (match != gone.end()) {
            ordered << MountChange{MountChange::Kind::renamed, match->volume, now.volume};
            // Each old mount can pair with one new mount only; whatever remains in gone is a real
            // unmount.
            gone.erase(match);
        } else {
            ordered << MountChange{MountChange::Kind::mounted, {}, now.volume};
        }
    }
    // If disk B replaces disk A at one mount point, listeners must hear of the unmount first: that
    // signal carries only the path, and coming second it would seem to remove B.
    QList<MountChange> changes;
    for (const WatchedMount& old : gone) {
        changes << MountChange{MountChange::Kind::unmounted, old.volume, {}};
    }
    changes << ordered;
    return changes;
}

MountWatcher::MountWatcher(QObject* parent) : QObject(parent) {
    // Opened before the first snapshot, so that a change falling between the two is still
    // signalled. Nothing is read through this descriptor; it only wakes the notifier.
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
        connect(notifier_, &QSocketNotifier::activated, this, &MountWatcher::check);
    }
    mounts_ = currentMounts();
}

MountWatcher::~MountWatcher() {
    // The notifier goes before its descriptor is closed, so the event loop never watches a closed
    // or reused number.
    delete notifier_;
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

QList<MountedVolume> MountWatcher::volumes() const {
    QList<MountedVolume> list;
    for (const WatchedMount& mount : mounts_) {
        list << mount.volume;
    }
    return list;
}

QList<WatchedMount> MountWatcher::currentMounts() {
    const QList<MountEntry> table = MountTable::read();
    // The visible entry of every mount point.
    QHash<QString, const MountEntry*> entries;
    for (const MountEntry& entry : table) {
        // A later row replaces an earlier one with the same mount point. The pointers lead into
        // table, which must stay unchanged while they are used.
        entries.insert(entry.mountPoint, &entry);
    }
    QList<WatchedMount> mounts;
    const QList<MountedVolume> volumes =
        VolumeScanner::mountedVolumes(table, &MountTable::readFacts, MountTable::startupFolder());
    for (const MountedVolume& volume : volumes) {
        WatchedMount mount;
        mount.volume = volume;
        if (const MountEntry* entry = entries.value(volume.url)) {
            mount.mountId = entry->mountId;
            mount.device = deviceOf(*entry);
        }
        mounts << mount;
    }
    return mounts;
}

void MountWatcher::check() {
    QList<WatchedMount> now = currentMounts();
    const QList<MountChange> changes = diffMounts(mounts_, now);
    // Stored before any signal goes out, so a slot that calls volumes or check already works with
    // the new state.
    mounts_ = std::move(now);
    for (const MountChange& change : changes) {
        switch (change.kind) {
            case MountChange::Kind::mounted:
                Q_EMIT mounted(change.after);
                break;
            case MountChange::Kind::unmounted:
                Q_EMIT unmounted(change.before.url);
                break;
            case MountChange::Kind::renamed:
                Q_EMIT renamed(change.before, change.after);
                break;
        }
    }
}

}  // namespace moravela
