/*
 * Translates between local paths and the stored form "/Volumes/<name>/<rest>" by means of the
 * mounted volumes. One process-wide table holds their mount points and names, and it is checked
 * for changes on each lookup. System mounts and "/" are left out, so a path that lies on no listed
 * volume keeps its local form. A stored path whose disk name is not in the table counts as
 * offline.
 */
#include "scanning/LinkTargets.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moravela::LinkTargets {

namespace {

// A provisional table of the mounted volumes, re-read whenever the kernel says the mount table
// changed: enough to translate paths until the platform layer's volume table takes over.
struct Mount {
    QString path;  // mount point, no trailing "/"
    QString name;  // label, else the mount folder's name
};

// Mountinfo writes blanks and the like as a backslash and three octal digits: "My\040Disk" becomes
// "My Disk". Bytes are gathered first and decoded as UTF-8 once at the end, so a multi-byte
// character is never decoded in pieces.
QString unescapeMountField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out.append(static_cast<char>(field.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QString::fromUtf8(out);
}

bool isSystemMount(const QString& point, const QString& type) {
    static const QStringList pseudo = {
        "proc",     "sysfs",  "tmpfs",     "devtmpfs", "cgroup",  "cgroup2",    "overlay",
        "squashfs", "devpts", "mqueue",    "debugfs",  "tracefs", "securityfs", "pstore",
        "bpf",      "autofs", "hugetlbfs", "configfs", "fusectl", "binfmt_misc"};
    // Leaving "/" out is what keeps paths on the root file system untranslated in storedPath().
    if (pseudo.contains(type) || point == QLatin1String("/")) {
        return true;
    }
    for (const char* root : {"/proc", "/sys", "/dev", "/boot", "/snap"}) {
        const QString r = QString::fromLatin1(root);
        if (point == r || point.startsWith(r + QLatin1Char('/'))) {
            return true;
        }
    }
    // Desktops mount removable disks below /run/media/, so that branch stays in while the rest of
    // /run is dropped.
    if ((point == QLatin1String("/run") || point.startsWith(QLatin1String("/run/"))) &&
        !point.startsWith(QLatin1String("/run/media/"))) {
        return true;
    }
    return false;
}

QHash<QString, QString> labelsByDevice() {
    QHash<QString, QString> labels;
    QDir dir(QStringLiteral("/dev/disk/by-label"));
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // Each label is a link to its device node; resolving it gives the same key that reload()
        // gets from the mount's source.
        const QString device = info.canonicalFilePath();
        if (!device.isEmpty()) {
            // udev escapes blanks and slashes in label links.
            QString label = info.fileName();
            label.replace(QLatin1String("\\x20"), QLatin1String(" "));
            label.replace(QLatin1String("\\x2f"), QLatin1String("/"));
            labels.insert(device, label);
        }
    }
    return labels;
}

class MountTable final {
  public:
    // Returns a copy, so callers can walk it after the lock is released. The lock also covers the
    // shared descriptor, whose read position reload() moves. If opening failed, the list is empty
    // and the next call tries again.
    QList<Mount> current() {
        QMutexLocker locker(&lock_);
        if (fd_ < 0) {
            fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            reload();
        } else {
            // The kernel flags a changed mount table as POLLPRI and POLLERR on this open
            // descriptor, which is why it stays open between calls. The zero timeout makes this a
            // check without waiting.
            pollfd p{fd_, POLLPRI, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) {
                reload();
            }
        }
        return mounts_;
    }

  private:
    void reload() {
        mounts_.clear();
        if (fd_ < 0) {
            return;
        }
        QByteArray text;
        char buffer[16384];
        ::lseek(fd_, 0, SEEK_SET);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, n);
        }
        const QHash<QString, QString> labels = labelsByDevice();
        for (const QByteArray& line : text.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // A varying number of optional fields precedes the lone "-", so the type and source
            // are found by counting from it; the mount point is at the fixed index 4.
            const qsizetype dash = fields.indexOf("-");
            if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size()) {
                continue;
            }
            const QString point = unescapeMountField(fields[4]);
            const QString type = QString::fromUtf8(fields[dash + 1]);
            if (isSystemMount(point, type)) {
                continue;
            }
            const QString source = unescapeMountField(fields[dash + 2]);
            QString name = labels.value(QFileInfo(source).canonicalFilePath());
            if (name.isEmpty()) {
                // Without a label, the last folder names the disk: "/mnt/Footage" gives "Footage".
                name = point.section(QLatin1Char('/'), -1);
            }
            // A later mount on the same point hides the earlier one.
            for (qsizetype i = 0; i < mounts_.size(); ++i) {
                if (mounts_[i].path == point) {
                    mounts_.removeAt(i);
                    break;
                }
            }
            mounts_.push_back({point, name});
        }
    }

    QMutex lock_;
    int fd_ = -1;
    QList<Mount> mounts_;
};

MountTable& mountTable() {
    static MountTable table;
    return table;
}

const QString kVolumes = QStringLiteral("/Volumes/");

// The disk name and the rest of a "/Volumes/<name>/<rest>" path.
std::optional<std::pair<QString, QString>> splitVolumesPath(const QString& path) {
    if (!path.startsWith(kVolumes)) {
        return std::nullopt;
    }
    const QString tail = path.mid(kVolumes.size());
    const qsizetype slash = tail.indexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? tail : tail.left(slash);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    // The rest keeps its leading slash so it can be appended to a mount point:
    // "/Volumes/Media/a/b.mov" gives "Media" and "/a/b.mov". It is empty for the disk's own
    // folder.
    return std::make_pair(name, slash < 0 ? QString() : tail.mid(slash));
}

}  // namespace

std::optional<QString> localPathForLinkTarget(const QString& storedPath) {
    const auto split = splitVolumesPath(storedPath);
    if (!split) {
        return storedPath;
    }
    // With two volumes of the same name, the one earlier in the table wins.
    for (const Mount& m : mountTable().current()) {
        if (m.name == split->first) {
            return m.path + split->second;
        }
    }
    return std::nullopt;
}

// A path outside "/Volumes/" is never offline here, even if the file is missing.
bool isOnOfflineDisk(const QString& path) {
    return splitVolumesPath(path).has_value() && !localPathForLinkTarget(path).has_value();
}

QString storedPath(const QString& localPath) {
    const Mount* best = nullptr;
    // This copy must outlive the loop, as best points into it.
    const QList<Mount> mounts = mountTable().current();
    for (const Mount& m : mounts) {
        // The added slash stops "/mnt/a" from claiming "/mnt/ab/x". The longest mount point wins,
        // so a disk mounted inside another gets its own files.
        if ((localPath == m.path || localPath.startsWith(m.path + QLatin1Char('/'))) &&
            (!best || m.path.size() > best->path.size())) {
            best = &m;
        }
    }
    if (!best) {
        return localPath;
    }
    return kVolumes + best->name + localPath.mid(best->path.size());
}

}  // namespace moravela::LinkTargets
