#include "engines/scanning/LinkTargets.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>

#include <fcntl.h>
#include <poll.h>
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
        QMutexLocker locker(&lock_);
        if (mountsChanged() || !age_.isValid() || age_.elapsed() > kLongestKeptMs) {
            roots.clear();
            offline.clear();
            stored.clear();
            age_.start();
        }
        return f(*this);
    }

    QHash<QString, std::optional<QString>> roots;  // "/Volumes/<name>" -> local root
    QHash<QString, bool> offline;                  // folder -> its missing files are offline
    QHash<QString, QString> stored;                // folder -> its stored form

  private:
    // The kernel flags the mount table's file when a mount comes or goes.
    bool mountsChanged() {
        if (fd_ < 0) {
            fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            return true;
        }
        pollfd p{fd_, POLLPRI, 0};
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
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

const QString kVolumes = QStringLiteral("/Volumes/");

}  // namespace

std::optional<QString> localPath(const QString& target) {
    if (!target.startsWith(kVolumes)) {
        return DiskPaths::toLocal(target);
    }
    const qsizetype slash = target.indexOf(QLatin1Char('/'), kVolumes.size());
    const QString disk = slash < 0 ? target : target.left(slash);
    const QString rest = slash < 0 ? QString() : target.mid(slash);
    const std::optional<QString> root = memo().with([&](Memo& m) {
        auto it = m.roots.constFind(disk);
        if (it != m.roots.constEnd()) {
            return *it;
        }
        return *m.roots.insert(disk, DiskPaths::toLocal(disk));
    });
    if (!root) {
        return std::nullopt;
    }
    if (*root == QLatin1String("/")) {
        return rest.isEmpty() ? QStringLiteral("/") : rest;
    }
    return *root + rest;
}

bool isOnOfflineDisk(const QString& missingTarget) {
    if (missingTarget.startsWith(kVolumes)) {
        return !localPath(missingTarget).has_value();
    }
    const QString folder = parentOf(missingTarget);
    return memo().with([&](Memo& m) {
        auto it = m.offline.constFind(folder);
        if (it != m.offline.constEnd()) {
            return *it;
        }
        return *m.offline.insert(folder, DiskPaths::isOnOfflineDisk(missingTarget));
    });
}

QString storedPath(const QString& target) {
    if (target.startsWith(kVolumes)) {
        return target;
    }
    const QString folder = parentOf(target);
    const QString storedFolder = memo().with([&](Memo& m) {
        auto it = m.stored.constFind(folder);
        if (it != m.stored.constEnd()) {
            return *it;
        }
        return *m.stored.insert(folder, parentOf(DiskPaths::toStored(target)));
    });
    const QString name = target.mid(folder.size());
    return storedFolder == QLatin1String("/") && name.startsWith(QLatin1Char('/'))
               ? name
               : storedFolder + name;
}

}  // namespace moravela::LinkTargets
