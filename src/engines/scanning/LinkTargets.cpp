/*
 * Answers where a link's target lies on this computer, whether its disk is offline and what that
 * disk is called. The answers come from DiskPaths; those that many links share are kept in one
 * process-wide memo, by disk or by folder, and dropped when the mounts change or after a second.
 */
#include "engines/scanning/LinkTargets.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Volumes.h"

namespace moravela::LinkTargets {

namespace {

constexpr qint64 kLongestKeptMs = 1000;

class Memo final {
  public:
    // Runs f on the remembered answers, forgotten first when the mounts may have changed.
    template <class F>
    auto with(F&& f) {
        // The lock is held while f runs, lookups in DiskPaths included. f must not call with()
        // again: the mutex is not recursive and the thread would wait for itself.
        QMutexLocker locker(&lock_);
        if (mountsChanged() || !age_.isValid() || age_.elapsed() > kLongestKeptMs) {
            roots.clear();
            offline.clear();
            disks.clear();
            age_.start();
        }
        return f(*this);
    }

    QHash<QString, QStringList> roots;             // "/Volumes/<name>" -> local roots
    QHash<QString, bool> offline;                  // folder -> its missing files are offline
    QHash<QString, std::optional<QString>> disks;  // folder -> the disk name of its files

  private:
    // The kernel flags the mount table's file when a mount comes or goes.
    bool mountsChanged() {
        // The first call has nothing to compare with and reports a change. If the file cannot be
        // opened, each call does so and no answer outlives its call.
        if (fd_ < 0) {
            fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            return true;
        }
        pollfd p{fd_, POLLPRI, 0};
        // A timeout of 0 only looks and never waits.
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
    }

    QMutex lock_;
    int fd_ = -1;
    QElapsedTimer age_;
};

Memo& memo() {
    static Memo m;
    return m;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/A.mov" and a name without a slash both give "/".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

const QString kVolumes = QStringLiteral("/Volumes/");

}  // namespace

std::optional<QString> localPath(const QString& target) {
    if (!target.startsWith(kVolumes)) {
        return DiskPaths::toLocal(target);
    }
    // "/Volumes/Disk/Film/A.mov" splits into the disk "/Volumes/Disk" and the rest "/Film/A.mov".
    const qsizetype slash = target.indexOf(QLatin1Char('/'), kVolumes.size());
    const QString disk = slash < 0 ? target : target.left(slash);
    const QString rest = slash < 0 ? QString() : target.mid(slash);
    // The roots are copied out, since another thread may clear the memo once the lock is released.
    const QStringList roots = memo().with([&](Memo& m) {
        auto it = m.roots.constFind(disk);
        if (it != m.roots.constEnd()) {
            return *it;
        }
        return *m.roots.insert(disk, DiskPaths::localRoots(disk));
    });
    if (roots.isEmpty()) {
        return std::nullopt;
    }
    const auto below = [&rest](const QString& root) {
        // Joining here would double the slash, as the rest begins with one.
        if (root == QLatin1String("/")) {
            return rest.isEmpty() ? QStringLiteral("/") : rest;
        }
        return root + rest;
    };
    if (roots.size() > 1) {
        // Two disks of one name: the target lies on the one that holds it.
        for (const QString& root : roots) {
            const QString path = below(root);
            struct stat st;
            // lstat accepts a link whose own target is missing. If no root holds the path, the
            // first root is used below.
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
                return path;
            }
        }
    }
    return below(roots.front());
}

bool isOnOfflineDisk(const QString& missingTarget) {
    if (missingTarget.startsWith(kVolumes)) {
        // Under "/Volumes/" a path has no local form just when its disk has no root here.
        return !localPath(missingTarget).has_value();
    }
    // Files of one folder share one answer, so a folder with 1000 missing files asks DiskPaths
    // once while the memo lasts.
    const QString folder = parentOf(missingTarget);
    return memo().with([&](Memo& m) {
        auto it = m.offline.constFind(folder);
        if (it != m.offline.constEnd()) {
            return *it;
        }
        return *m.offline.insert(folder, DiskPaths::isOnOfflineDisk(missingTarget));
    });
}

std::optional<QString> diskName(const QString& target) {
    if (target.startsWith(kVolumes)) {
        return DiskPaths::diskName(target);
    }
    const QString folder = parentOf(target);
    return memo().with([&](Memo& m) {
        auto it = m.disks.constFind(folder);
        if (it != m.disks.constEnd()) {
            return *it;
        }
        // An answer without a name is remembered too, so it is not asked for again.
        return *m.disks.insert(folder, DiskPaths::diskName(target));
    });
}

}  // namespace moravela::LinkTargets
