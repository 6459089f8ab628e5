#include "platform/Volumes.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include "platform/MountedVolumes.h"

namespace moravela {

namespace {

const QString kVolumesPrefix = QStringLiteral("/Volumes/");

bool isUnder(const QString& path, const QString& mountPoint) {
    if (mountPoint == QLatin1String("/")) {
        return path.startsWith(QLatin1Char('/'));
    }
    return path == mountPoint ||
           (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

// The part of path below mountPoint, beginning with "/", or empty for the mount point itself.
QString restBelow(const QString& path, const QString& mountPoint) {
    if (mountPoint == QLatin1String("/")) {
        return path == QLatin1String("/") ? QString() : path;
    }
    return path.mid(mountPoint.size());
}

QString readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The block device behind a mount, when there is one. btrfs reports an anonymous device number
// in the mount table, so its source node is asked as well.
std::optional<dev_t> blockDevice(const MountEntry& entry) {
    if (entry.major != 0) {
        const QString sys =
            QStringLiteral("/sys/dev/block/%1:%2").arg(entry.major).arg(entry.minor);
        if (QFileInfo::exists(sys)) {
            return makedev(entry.major, entry.minor);
        }
    }
    if (entry.source.startsWith(QLatin1String("/dev/"))) {
        struct stat st {};
        if (::stat(QFile::encodeName(entry.source).constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
            return st.st_rdev;
        }
    }
    return std::nullopt;
}

// The whole disk a (partition) device belongs to, as its /sys/block name.
QString wholeDiskName(dev_t device) {
    char name[256] = {};
    dev_t disk = 0;
    if (blkid_devno_to_wholedisk(device, name, sizeof name, &disk) != 0 || name[0] == '\0') {
        return QString();
    }
    return QString::fromLocal8Bit(name);
}

// A disk counts as external when the system says it is removable, when it hangs on a bus for
// plugged disks, or when it is a disk image (loop device). Device-mapper and RAID devices take
// the answer of the disks they are made of.
bool isExternalDisk(const QString& disk, int depth = 0) {
    if (disk.isEmpty() || depth > 4) {
        return false;
    }
    const QString sys = QStringLiteral("/sys/block/") + disk;
    if (readSmallFile(sys + QStringLiteral("/removable")) == QLatin1String("1")) {
        return true;
    }
    if (disk.startsWith(QLatin1String("loop"))) {
        return true;
    }
    const QString devicePath = QFileInfo(sys).canonicalFilePath();
    for (const char* bus : {"/usb", "/firewire", "/ieee1394", "/thunderbolt"}) {
        if (devicePath.contains(QLatin1String(bus))) {
            return true;
        }
    }
    const QStringList slaves =
        QDir(sys + QStringLiteral("/slaves")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& slave : slaves) {
        dev_t slaveDevice = 0;
        const QStringList parts =
            readSmallFile(QStringLiteral("/sys/class/block/%1/dev").arg(slave))
                .split(QLatin1Char(':'));
        if (parts.size() == 2) {
            slaveDevice = makedev(parts[0].toUInt(), parts[1].toUInt());
        }
        const QString slaveDisk = slaveDevice ? wholeDiskName(slaveDevice) : slave;
        if (isExternalDisk(slaveDisk, depth + 1)) {
            return true;
        }
    }
    return false;
}

// udev's encoding of names in /dev/disk/by-label ("\x20" for a blank).
QString decodeUdevName(const QString& name) {
    QByteArray out;
    const QByteArray in = QFile::encodeName(name);
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// The entry of a /dev/disk/by-* folder whose link leads to the device.
std::optional<QString> udevLinkName(const QString& folder, dev_t device) {
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        struct stat st {};
        if (::stat(QFile::encodeName(it.filePath()).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == device) {
            return decodeUdevName(it.fileName());
        }
    }
    return std::nullopt;
}

struct Identity {
    std::optional<QString> uuid;
    std::optional<QString> label;
};

// Reads the superblock. Needs the right to read the device; root may read loop devices.
std::optional<Identity> probeDevice(const QByteArray& node) {
    blkid_probe probe = blkid_new_probe_from_filename(node.constData());
    if (!probe) {
        return std::nullopt;
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    std::optional<Identity> identity;
    if (blkid_do_safeprobe(probe) == 0) {
        identity = Identity{};
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value && *value) {
            identity->uuid = QString::fromUtf8(value);
        }
        if (blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value && *value) {
            identity->label = QString::fromUtf8(value);
        }
    }
    blkid_free_probe(probe);
    return identity;
}

// What libblkid's cache remembers of the device, without probing it (the cache is not written).
Identity cachedIdentity(const QByteArray& node) {
    Identity identity;
    blkid_cache cache = nullptr;
    if (blkid_get_cache(&cache, nullptr) != 0 || !cache) {
        return identity;
    }
    if (blkid_dev dev = blkid_get_dev(cache, node.constData(), BLKID_DEV_FIND)) {
        blkid_tag_iterate iter = blkid_tag_iterate_begin(dev);
        const char* type = nullptr;
        const char* value = nullptr;
        while (iter && blkid_tag_next(iter, &type, &value) == 0) {
            if (qstrcmp(type, "UUID") == 0 && value && *value) {
                identity.uuid = QString::fromUtf8(value);
            } else if (qstrcmp(type, "LABEL") == 0 && value && *value) {
                identity.label = QString::fromUtf8(value);
            }
        }
        blkid_tag_iterate_end(iter);
    }
    blkid_put_cache(cache);
    return identity;
}

// UUID and label of a device: udev's links where udev keeps them; otherwise a probe of the
// device, which is always current (a loop device reused for a new image is not mistaken for
// the old one); otherwise libblkid's cache, for devices we may not read.
Identity readIdentity(dev_t device) {
    Identity identity;
    identity.uuid = udevLinkName(QStringLiteral("/dev/disk/by-uuid"), device);
    identity.label = udevLinkName(QStringLiteral("/dev/disk/by-label"), device);
    if (identity.uuid) {
        return identity;
    }
    char* name = blkid_devno_to_devname(device);
    if (!name) {
        return identity;
    }
    const QByteArray node(name);
    free(name);
    if (const auto probed = probeDevice(node)) {
        return *probed;
    }
    return cachedIdentity(node);
}

// What is known of a mounted device that does not change while it stays mounted.
struct DeviceFacts {
    Identity identity;
    QString disk;  // the whole disk's /sys/block name
    std::optional<bool> isInternal;
};

// The kernel's sequence number of a disk; it changes whenever a loop device is attached anew or
// a disk's media changes, so a cached answer never outlives the disk it was read from.
QString diskSequence(dev_t device) {
    const QString base =
        QStringLiteral("/sys/dev/block/%1:%2").arg(major(device)).arg(minor(device));
    QString sequence = readSmallFile(base + QStringLiteral("/diskseq"));
    if (sequence.isEmpty()) {
        sequence = readSmallFile(base + QStringLiteral("/../diskseq"));  // a partition
    }
    return sequence;
}

DeviceFacts readDeviceFacts(dev_t device) {
    DeviceFacts facts;
    facts.identity = readIdentity(device);
    facts.disk = wholeDiskName(device);
    if (!facts.disk.isEmpty()) {
        facts.isInternal = !isExternalDisk(facts.disk);
    }
    return facts;
}

struct CachedDevice {
    QString mount;  // the part of the key that names the mount
    DeviceFacts facts;
};

QMutex gDeviceLock;
QHash<QString, CachedDevice> gDeviceFacts;

QString mountKey(const MountEntry& entry) {
    return QStringLiteral("%1|%2|%3").arg(entry.mountId).arg(entry.mountPoint, entry.source);
}

// The volume list is asked for every link a library holds, so devices are read once per mount.
// The key holds the mount, the device and the disk's sequence number; without a sequence number
// (older kernels) nothing is kept. Every read of the mount table forgets the mounts that are
// gone, so a disk relabelled while unplugged is read again even if its mount id is reused.
DeviceFacts deviceFactsOf(const MountEntry& entry, dev_t device) {
    const QString sequence = diskSequence(device);
    if (sequence.isEmpty()) {
        return readDeviceFacts(device);
    }
    const QString mount = mountKey(entry);
    const QString key = QStringLiteral("%1|%2:%3|%4")
                            .arg(mount)
                            .arg(major(device))
                            .arg(minor(device))
                            .arg(sequence);
    {
        QMutexLocker locker(&gDeviceLock);
        const auto found = gDeviceFacts.constFind(key);
        if (found != gDeviceFacts.constEnd()) {
            return found->facts;
        }
    }
    const DeviceFacts facts = readDeviceFacts(device);
    QMutexLocker locker(&gDeviceLock);
    if (gDeviceFacts.size() > 256) {
        gDeviceFacts.clear();
    }
    gDeviceFacts.insert(key, CachedDevice{mount, facts});
    return facts;
}

void forgetUnmounted(const QList<MountEntry>& table) {
    QSet<QString> mounts;
    for (const MountEntry& entry : table) {
        mounts.insert(mountKey(entry));
    }
    QMutexLocker locker(&gDeviceLock);
    gDeviceFacts.removeIf([&](const QHash<QString, CachedDevice>::iterator& it) {
        return !mounts.contains(it->mount);
    });
}

QString absoluteClean(const QString& path) {
    if (path.isEmpty()) {
        return QString();
    }
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString lastComponent(const QString& path) {
    if (path == QLatin1String("/")) {
        return path;
    }
    return path.section(QLatin1Char('/'), -1);
}

// The mount entry of the volume that holds path, from the full table (pseudo mounts included:
// a file on a tmpfs is not on the disk below it).
std::optional<MountEntry> mountOfResolved(const QString& resolved) {
    if (resolved.isEmpty()) {
        return std::nullopt;
    }
    const QList<MountEntry> table = MountTable::read();
    const MountEntry* entry = MountTable::entryHolding(table, resolved);
    if (!entry) {
        return std::nullopt;
    }
    return *entry;
}

std::optional<MountEntry> mountOf(const QString& path) {
    return mountOfResolved(VolumeOps::resolvedPath(path));
}

// The listed volume that holds an already resolved path.
std::optional<MountedVolume> listedVolumeHolding(const QString& resolved) {
    if (resolved.isEmpty()) {
        return std::nullopt;
    }
    const QList<MountedVolume> volumes = VolumeScanner::mountedVolumes();
    const MountedVolume* best = nullptr;
    for (const MountedVolume& volume : volumes) {
        if (isUnder(resolved, volume.url) && (!best || volume.url.size() > best->url.size())) {
            best = &volume;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    // A pseudo mount (a tmpfs, say) below the volume holds the path, not the volume.
    const auto physical = mountOfResolved(resolved);
    if (physical && physical->mountPoint.size() > best->url.size() &&
        isUnder(physical->mountPoint, best->url)) {
        return std::nullopt;
    }
    return *best;
}

}  // namespace

namespace MountTable {

QString unescape(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool octal = digits.size() == 3;
            for (const char d : digits) {
                octal = octal && d >= '0' && d <= '7';
            }
            if (octal) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

QList<MountEntry> parse(const QByteArray& mountinfo) {
    QList<MountEntry> table;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mountpoint options [optional fields...] - type source super
        const int separator = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 10 || separator < 6 || separator + 2 >= fields.size()) {
            continue;
        }
        MountEntry entry;
        bool okId = false;
        bool okParent = false;
        entry.mountId = fields[0].toInt(&okId);
        entry.parentId = fields[1].toInt(&okParent);
        const QList<QByteArray> numbers = fields[2].split(':');
        bool okMajor = false;
        bool okMinor = false;
        if (numbers.size() == 2) {
            entry.major = numbers[0].toUInt(&okMajor);
            entry.minor = numbers[1].toUInt(&okMinor);
        }
        if (!okId || !okParent || !okMajor || !okMinor) {
            continue;
        }
        entry.root = unescape(fields[3]);
        entry.mountPoint = unescape(fields[4]);
        entry.fsType = unescape(fields[separator + 1]);
        entry.source = unescape(fields[separator + 2]);
        if (!entry.mountPoint.startsWith(QLatin1Char('/'))) {
            continue;
        }
        table.append(entry);
    }
    return table;
}

QList<MountEntry> read() {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A proc file reports no size; readAll reads until the end.
    QList<MountEntry> table = parse(file.readAll());
    forgetUnmounted(table);
    return table;
}

bool isUserVolume(const MountEntry& entry) {
    static const QStringList pseudoTypes = {
        QStringLiteral("proc"),     QStringLiteral("sysfs"),    QStringLiteral("tmpfs"),
        QStringLiteral("devtmpfs"), QStringLiteral("cgroup"),   QStringLiteral("cgroup2"),
        QStringLiteral("overlay"),  QStringLiteral("squashfs"),
    };
    if (pseudoTypes.contains(entry.fsType)) {
        return false;
    }
    const QString& point = entry.mountPoint;
    for (const char* system : {"/proc", "/sys", "/dev", "/boot", "/snap"}) {
        if (isUnder(point, QLatin1String(system))) {
            return false;
        }
    }
    if (isUnder(point, QStringLiteral("/run")) && !isUnder(point, QStringLiteral("/run/media"))) {
        return false;
    }
    if (point == QLatin1String("/run/media")) {
        return false;
    }
    return true;
}

const MountEntry* entryHolding(const QList<MountEntry>& table, const QString& resolvedPath) {
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : table) {
        if (!isUnder(resolvedPath, entry.mountPoint)) {
            continue;
        }
        if (!best || entry.mountPoint.size() >= best->mountPoint.size()) {
            best = &entry;
        }
    }
    return best;
}

std::optional<VolumeFacts> readFacts(const MountEntry& entry) {
    const QByteArray point = QFile::encodeName(entry.mountPoint);
    struct stat st {};
    if (::stat(point.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;  // a file bind-mounted over a file is no disk
    }
    struct statvfs vfs {};
    if (::statvfs(point.constData(), &vfs) != 0) {
        return std::nullopt;
    }
    VolumeFacts facts;
    const qint64 unit = vfs.f_frsize ? qint64(vfs.f_frsize) : qint64(vfs.f_bsize);
    facts.capacity = qint64(vfs.f_blocks) * unit;
    facts.available = qint64(vfs.f_bavail) * unit;
    if (const auto device = blockDevice(entry)) {
        const DeviceFacts known = deviceFactsOf(entry, *device);
        facts.uuid = known.identity.uuid;
        facts.label = known.identity.label;
        facts.isInternal = known.isInternal;
    }
    return facts;
}

QString startupFolder() {
    return QDir::homePath();
}

}  // namespace MountTable

namespace VolumeOps {

QString existingAncestor(const QString& path) {
    QString current = absoluteClean(path);
    if (current.isEmpty()) {
        return QStringLiteral("/");
    }
    while (true) {
        if (QFileInfo::exists(current) || current == QLatin1String("/")) {
            return current;
        }
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
}

QString resolvedPath(const QString& path) {
    const QString clean = absoluteClean(path);
    if (clean.isEmpty()) {
        return QString();
    }
    const QString ancestor = existingAncestor(clean);
    QString canonical = QFileInfo(ancestor).canonicalFilePath();
    if (canonical.isEmpty()) {
        canonical = ancestor;
    }
    const QString tail = clean.mid(ancestor == QLatin1String("/") ? 0 : ancestor.size());
    return QDir::cleanPath(canonical + QLatin1Char('/') + tail);
}

std::optional<QString> volumeURL(const QString& path) {
    const auto entry = mountOf(path);
    if (!entry) {
        return std::nullopt;
    }
    return entry->mountPoint;
}

QString volumeName(const QString& path) {
    const auto entry = mountOf(path);
    if (!entry) {
        return path;
    }
    if (const auto device = blockDevice(*entry)) {
        const Identity identity = deviceFactsOf(*entry, *device).identity;
        if (identity.label && !identity.label->isEmpty()) {
            return *identity.label;
        }
    }
    return lastComponent(entry->mountPoint);
}

bool sameVolume(const QString& a, const QString& b) {
    // One volume is one mount: the same file system mounted twice still refuses renames
    // between its two mount points.
    const auto mountA = mountOf(a);
    const auto mountB = mountOf(b);
    if (!mountA || !mountB || mountA->mountPoint != mountB->mountPoint) {
        return false;
    }
    struct stat stA {};
    struct stat stB {};
    if (::stat(QFile::encodeName(existingAncestor(a)).constData(), &stA) != 0 ||
        ::stat(QFile::encodeName(existingAncestor(b)).constData(), &stB) != 0) {
        return false;
    }
    return stA.st_dev == stB.st_dev;
}

namespace {

QMutex gCloneLock;
QHash<QString, bool> gCloneSupport;

// Clones one block between two unlinked temporary files in folder; nothing stays behind.
std::optional<bool> probeClone(const QString& folder) {
    const QByteArray pattern =
        QFile::encodeName(folder + QStringLiteral("/.moravela-clone-XXXXXX"));
    QByteArray sourceName = pattern;
    QByteArray targetName = pattern;
    const int source = ::mkstemp(sourceName.data());
    if (source < 0) {
        return std::nullopt;
    }
    ::unlink(sourceName.constData());
    const int target = ::mkstemp(targetName.data());
    if (target < 0) {
        ::close(source);
        return std::nullopt;
    }
    ::unlink(targetName.constData());
    const QByteArray block(4096, 'm');
    bool cloned = false;
    if (::write(source, block.constData(), block.size()) == block.size() && ::fsync(source) == 0) {
        cloned = ::ioctl(target, FICLONE, source) == 0;
    }
    ::close(source);
    ::close(target);
    return cloned;
}

}  // namespace

bool supportsCloning(const QString& path) {
    const auto entry = mountOf(path);
    if (!entry) {
        return false;
    }
    // Mount ids and devices are reused, so the file system's UUID belongs to the key.
    const auto device = blockDevice(*entry);
    const QString key =
        QStringLiteral("%1|%2:%3|%4|%5")
            .arg(entry->mountId)
            .arg(entry->major)
            .arg(entry->minor)
            .arg(entry->mountPoint,
                 device ? deviceFactsOf(*entry, *device).identity.uuid.value_or(QString())
                        : QString());
    {
        QMutexLocker locker(&gCloneLock);
        const auto found = gCloneSupport.constFind(key);
        if (found != gCloneSupport.constEnd()) {
            return found.value();
        }
    }
    // Probe where the caller is about to write, else at the volume's root.
    QString folder = resolvedPath(existingAncestor(path));
    if (!QFileInfo(folder).isDir()) {
        folder = QFileInfo(folder).path();
    }
    std::optional<bool> answer = probeClone(folder);
    if (!answer && folder != entry->mountPoint) {
        answer = probeClone(entry->mountPoint);
    }
    if (!answer) {
        return false;  // nowhere to write: unknown, so asked again next time
    }
    QMutexLocker locker(&gCloneLock);
    gCloneSupport.insert(key, *answer);
    return *answer;
}

std::optional<qint64> availableSpace(const QString& path) {
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(existingAncestor(path)).constData(), &vfs) != 0) {
        return std::nullopt;
    }
    const qint64 unit = vfs.f_frsize ? qint64(vfs.f_frsize) : qint64(vfs.f_bsize);
    return qint64(vfs.f_bavail) * unit;
}

bool isReadOnly(const QString& path) {
    struct statvfs vfs {};
    return ::statvfs(QFile::encodeName(existingAncestor(path)).constData(), &vfs) == 0 &&
           (vfs.f_flag & ST_RDONLY) != 0;
}

bool isSolidState(const QString& path) {
    const auto entry = mountOf(path);
    if (!entry) {
        return true;
    }
    const auto device = blockDevice(*entry);
    if (!device) {
        return true;
    }
    const QString disk = deviceFactsOf(*entry, *device).disk;
    if (disk.isEmpty()) {
        return true;
    }
    const QString rotational =
        readSmallFile(QStringLiteral("/sys/block/%1/queue/rotational").arg(disk));
    return rotational != QLatin1String("1");
}

std::optional<MountedVolume> volumeContaining(const QString& path) {
    return listedVolumeHolding(resolvedPath(path));
}

bool isOnStartupDisk(const QString& path) {
    const auto volume = volumeContaining(path);
    return volume && volume->isRoot;
}

QString startupRoot() {
    return volumeURL(MountTable::startupFolder()).value_or(QStringLiteral("/"));
}

bool isMountPoint(const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        return false;
    }
    const std::optional<QString> root = volumeURL(folder);
    return root && *root == resolvedPath(folder);
}

}  // namespace VolumeOps

namespace DiskPaths {

namespace {

// The volume name and the rest of a "/Volumes/<name>/<rest>" path.
std::optional<std::pair<QString, QString>> splitStored(const QString& storedPath) {
    if (!storedPath.startsWith(kVolumesPrefix)) {
        return std::nullopt;
    }
    const QString after = storedPath.mid(kVolumesPrefix.size());
    const int slash = after.indexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? after : after.left(slash);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return std::make_pair(name, slash < 0 ? QString() : after.mid(slash));
}

// The folder of its file system each visible mount shows ("/" for a whole disk).
QHash<QString, QString> visibleRoots() {
    QHash<QString, QString> roots;
    for (const MountEntry& entry : MountTable::read()) {
        roots.insert(entry.mountPoint, entry.root);
    }
    return roots;
}

}  // namespace

std::optional<QString> toLocal(const QString& storedPath) {
    const auto parts = splitStored(storedPath);
    if (!parts) {
        return storedPath;
    }
    const QString& name = parts->first;
    const QString& rest = parts->second;
    const QList<MountedVolume> volumes = VolumeScanner::mountedVolumes();
    // A volume really mounted at "/Volumes/<name>" keeps its path as it is.
    for (const MountedVolume& volume : volumes) {
        if (volume.url == kVolumesPrefix + name) {
            return storedPath;
        }
    }
    const auto joined = [](const QString& url, const QString& below) {
        if (url == QLatin1String("/")) {
            return below.isEmpty() ? url : below;
        }
        return url + below;
    };
    // A bind mount shows only a folder of its disk: the whole disk is preferred, then a mount of
    // a folder that holds the path, then the first volume of that name.
    const QHash<QString, QString> roots = visibleRoots();
    std::optional<QString> folderMount;
    std::optional<QString> first;
    for (const MountedVolume& volume : volumes) {
        if (volume.name != name) {
            continue;
        }
        if (!first) {
            first = joined(volume.url, rest);
        }
        const QString root = roots.value(volume.url, QStringLiteral("/"));
        if (root == QLatin1String("/")) {
            return joined(volume.url, rest);
        }
        if (!folderMount && isUnder(rest, root)) {
            folderMount = joined(volume.url, rest.mid(root.size()));
        }
    }
    return folderMount ? folderMount : first;
}

bool isOnOfflineDisk(const QString& storedPath) {
    if (splitStored(storedPath)) {
        return !toLocal(storedPath).has_value();
    }
    // Plugged disks are mounted in a folder of their own below these; when the disk is gone the
    // file is gone with it.
    const QString path = absoluteClean(storedPath);
    if (path.isEmpty()) {
        return false;
    }
    bool belowMountFolder = false;
    for (const char* root : {"/media/", "/run/media/", "/mnt/"}) {
        const QString prefix = QLatin1String(root);
        if (path.startsWith(prefix) && path.mid(prefix.size()).contains(QLatin1Char('/'))) {
            belowMountFolder = true;
        }
    }
    if (!belowMountFolder || QFileInfo::exists(path)) {
        return false;
    }
    const auto volume = VolumeOps::volumeContaining(path);
    return !volume || volume->isRoot || volume->url == QLatin1String("/");
}

QString toStored(const QString& localPath) {
    const QString clean = absoluteClean(localPath);
    if (clean.isEmpty() || clean.startsWith(kVolumesPrefix)) {
        return localPath;
    }
    // The folders leading to the file are resolved; the file itself, maybe a link, is kept.
    QString resolved = clean;
    if (clean != QLatin1String("/")) {
        const QFileInfo info(clean);
        resolved = QDir::cleanPath(VolumeOps::resolvedPath(info.path()) + QLatin1Char('/') +
                                   info.fileName());
    }
    const auto volume = listedVolumeHolding(resolved);
    if (!volume || volume->isRoot) {
        return localPath;
    }
    // A bind mount of a folder of the disk: the path on the disk runs through that folder.
    const QString root = visibleRoots().value(volume->url, QStringLiteral("/"));
    const QString rest = restBelow(resolved, volume->url);
    return kVolumesPrefix + volume->name + (root == QLatin1String("/") ? rest : root + rest);
}

}  // namespace DiskPaths

}  // namespace moravela
