/*
 * Creates real file systems on loop devices under one shared folder and takes them down again.
 * make() checks the machine, sweeps leftovers once per process, then creates the image, formats,
 * attaches and mounts it; a failure on the way destroys the half-built volume, and the destructor
 * undoes what was reached. Names begin with the owner's process id and start time, by which
 * removeStale() tells dead owners from running ones. Whether a folder is free is judged from the
 * mount table, not from what umount returned.
 */
#include "support/LoopVolume.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <mutex>

#include "platform/Volumes.h"

namespace moravela::test {

namespace {

const QStringList kToolFolders = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};

// The fixed folders come first because PATH often lacks the sbin ones. An empty result means the
// tool is not installed, which make() reports before it creates anything.
QString tool(const QString& name) {
    QString found = QStandardPaths::findExecutable(name, kToolFolders);
    if (found.isEmpty()) {
        found = QStandardPaths::findExecutable(name);
    }
    return found;
}

// Runs a tool to its end; on failure *error holds its command line and what it said.
bool run(const QString& program, const QStringList& arguments, QString* error = nullptr,
         QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    // A tool that outlasts the five minutes is killed when the QProcess is destroyed at return.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(300000);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    if (output) {
        *output = out;
    }
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return true;
    }
    // errorString() is added when the tool did not finish, since one that never started has
    // written nothing to standard error.
    if (error) {
        *error = QStringLiteral("%1 %2: %3")
                     .arg(program, arguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAllStandardError()).trimmed() +
                              (finished ? QString() : process.errorString()));
    }
    return false;
}

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat);
// with the process id it names one process even when ids are reused.
QString startTimeOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray stat = file.readAll();
    // The second field is the command name in brackets and may hold spaces and brackets itself, as
    // in "42 (a) b) S 1", so only the last bracket ends it.
    const int close = stat.lastIndexOf(')');
    if (close < 0) {
        return QString();
    }
    // After ") " come the fields from the third on; the start time is the 22nd.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Index 0 is field 3, so field 22 is index 19 and at least 20 entries are needed.
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

QString processTag() {
    // Read once, as neither the id nor the start time changes while the process runs.
    static const QString tag = LoopVolume::ownerTag(::getpid());
    return tag;
}

bool isMountedAt(const QString& folder) {
    for (const MountEntry& entry : MountTable::read()) {
        if (entry.mountPoint == folder) {
            return true;
        }
    }
    return false;
}

bool unmountFolder(const QString& folder, QString* error = nullptr) {
    const QString umount = tool(QStringLiteral("umount"));
    // Mounts can be stacked on one folder and each umount takes off only the top one, hence the
    // repeats. A folder with nothing mounted counts as success, and *error may hold an earlier
    // attempt's message even when the result is true.
    for (int attempt = 0; attempt < 8 && isMountedAt(folder); ++attempt) {
        // A mount still busy is detached lazily, so the loop device can go.
        if (!run(umount, {folder}, error)) {
            run(umount, {QStringLiteral("-l"), folder}, error);
        }
    }
    return !isMountedAt(folder);
}

// Loop devices whose backing file is the image (also after the image was deleted).
QStringList loopDevicesOf(const QString& image) {
    QStringList devices;
    const QStringList loops =
        QDir(QStringLiteral("/sys/block"))
            .entryList({QStringLiteral("loop*")}, QDir::AllEntries | QDir::System);
    for (const QString& loop : loops) {
        QFile file(QStringLiteral("/sys/block/%1/loop/backing_file").arg(loop));
        // A loop device with no image attached has no backing_file, so failing to open it just
        // means it is free.
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QString backing = QString::fromLocal8Bit(file.readAll()).trimmed();
        backing.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        if (backing == image) {
            devices << QStringLiteral("/dev/") + loop;
        }
    }
    return devices;
}

// Searches by image path instead of a remembered device, so it also finds a device whose name was
// never stored.
void detachLoops(const QString& image) {
    const QString losetup = tool(QStringLiteral("losetup"));
    for (const QString& device : loopDevicesOf(image)) {
        run(losetup, {QStringLiteral("-d"), device});
    }
}

QAtomicInt gCounter;
std::once_flag gStaleOnce;

}  // namespace

// The result serves both as the ending of the mkfs tool's name and as the type given to mount.
QString fsName(LoopFs fs) {
    switch (fs) {
        case LoopFs::ext4:
            return QStringLiteral("ext4");
        case LoopFs::btrfs:
            return QStringLiteral("btrfs");
        case LoopFs::xfs:
            return QStringLiteral("xfs");
    }
    return QString();
}

// For a process that is gone the start time is empty, giving "4242-".
QString LoopVolume::ownerTag(qint64 pid) {
    return QStringLiteral("%1-%2").arg(pid).arg(startTimeOf(pid));
}

QString LoopVolume::rootFolder() {
    return QStringLiteral("/media/moravela-tests");
}

void LoopVolume::removeStale() {
    const QDir root(rootFolder());
    if (!root.exists()) {
        return;
    }
    // Every name begins with the process id and start time of the test process that made it.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)-(\\d+)-\\d+(\\..*)?$"));
    QStringList folders;
    QStringList images;
    const QStringList names =
        root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        // "4242-98100-0.img" is kept while process 4242 has start time 98100. A reused id has
        // another start time and a dead one gives an empty string, which cannot equal the digits
        // the pattern demands.
        if (!match.hasMatch() || startTimeOf(match.captured(1).toLongLong()) == match.captured(2)) {
            continue;  // not ours, or its test is still running
        }
        (name.endsWith(QLatin1String(".img")) ? images : folders) << root.filePath(name);
    }
    for (const QString& folder : folders) {
        unmountFolder(folder);
        // rmdir() removes only empty folders, so if the unmount failed the files inside stay
        // untouched.
        QDir().rmdir(folder);
    }
    for (const QString& image : images) {
        // Dropping ".img" gives the mount folder. It is unmounted before the loop device is
        // detached, because a mounted device is still in use.
        unmountFolder(image.chopped(4));
        detachLoops(image);
        QFile::remove(image);
        QDir().rmdir(image.chopped(4));
    }
}

LoopVolumeResult LoopVolume::make(LoopFs fs, int sizeMiB, const QString& label) {
    LoopVolumeResult result;
    // Unset, zero or text that is not a number all count as off.
    const bool strict = qEnvironmentVariableIntValue("MORAVELA_REQUIRE_REAL_DISKS") != 0;
    // For what the machine may lack: the test is skipped unless the variable is set. The result
    // owns a unique_ptr and cannot be copied, so it is moved out.
    const auto unavailable = [&](const QString& reason) {
        result.reason = reason;
        result.failed = strict;
        return std::move(result);
    };
    // For steps that should work once the checks have passed; these count as failures whatever the
    // variable says.
    const auto broken = [&](const QString& reason) {
        result.reason = reason;
        result.failed = true;
        return std::move(result);
    };

    if (::geteuid() != 0) {
        return unavailable(QStringLiteral("loop volumes need root"));
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
        return unavailable(QStringLiteral("/dev/loop-control is missing"));
    }
    const QString mkfs = tool(QStringLiteral("mkfs.") + fsName(fs));
    if (mkfs.isEmpty()) {
        return unavailable(QStringLiteral("mkfs.%1 is not installed").arg(fsName(fs)));
    }
    for (const char* needed : {"losetup", "mount", "umount"}) {
        if (tool(QLatin1String(needed)).isEmpty()) {
            return unavailable(QStringLiteral("%1 is not installed").arg(QLatin1String(needed)));
        }
    }

    std::call_once(gStaleOnce, &LoopVolume::removeStale);
    if (!QDir().mkpath(rootFolder())) {
        return broken(QStringLiteral("cannot create ") + rootFolder());
    }

    // The private constructor rules out make_unique. From here an early return runs the
    // destructor, which skips the steps whose fields are still empty.
    std::unique_ptr<LoopVolume> volume(new LoopVolume);
    volume->fs_ = fs;
    volume->label_ = label;
    // The first volume of process 4242 is "4242-98100-0", the next ends in "-1". The image lies
    // beside the folder, not in it, so the mount does not hide it.
    const QString unique =
        QStringLiteral("%1-%2").arg(processTag()).arg(gCounter.fetchAndAddRelaxed(1));
    volume->mountPoint_ = rootFolder() + QLatin1Char('/') + unique;
    volume->image_ = volume->mountPoint_ + QStringLiteral(".img");

    QFile image(volume->image_);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(sizeMiB) * 1024 * 1024)) {
        return broken(QStringLiteral("cannot create the image ") + volume->image_);
    }
    image.close();

    QStringList arguments = {QStringLiteral("-q")};
    // Both mean "force", but mkfs.ext4 spells it with a capital and gives the small letter another
    // meaning.
    arguments << (fs == LoopFs::ext4 ? QStringLiteral("-F") : QStringLiteral("-f"));
    if (!label.isEmpty()) {
        arguments << QStringLiteral("-L") << label;
    }
    arguments << volume->image_;
    QString error;
    if (!run(mkfs, arguments, &error)) {
        return broken(error);
    }

    if (!run(tool(QStringLiteral("losetup")),
             {QStringLiteral("--find"), QStringLiteral("--show"), volume->image_}, &error,
             &volume->device_) ||
        !volume->device_.startsWith(QLatin1String("/dev/"))) {
        // Whatever was printed is no device path, so it is cleared to keep the destructor from
        // detaching it; detachLoops() still finds a device by its image.
        volume->device_.clear();
        return unavailable(QStringLiteral("cannot attach a loop device: ") + error);
    }
    // Treated as a limit of the machine, for instance a kernel without this file system.
    if (!volume->mountNow(&error)) {
        return unavailable(QStringLiteral("cannot mount %1: %2").arg(volume->device_, error));
    }
    result.volume = std::move(volume);
    return result;
}

LoopVolume::~LoopVolume() {
    if (!mountPoint_.isEmpty()) {
        unmountFolder(mountPoint_);
    }
    if (!device_.isEmpty()) {
        run(tool(QStringLiteral("losetup")), {QStringLiteral("-d"), device_});
    }
    if (!image_.isEmpty()) {
        // Catches devices still tied to the image after the call above, including one that make()
        // never recorded.
        detachLoops(image_);
        QFile::remove(image_);
    }
    if (!mountPoint_.isEmpty()) {
        QDir().rmdir(mountPoint_);
    }
}

QString LoopVolume::path(const QString& relative) const {
    return mountPoint_ + QLatin1Char('/') + relative;
}

bool LoopVolume::unmount() {
    if (!mounted_) {
        return true;
    }
    if (!unmountFolder(mountPoint_)) {
        // mounted_ stays true, so a later call tries again.
        return false;
    }
    mounted_ = false;
    // Without this an empty folder would remain where the disk was; mountNow() creates it anew.
    QDir().rmdir(mountPoint_);
    return true;
}

bool LoopVolume::remount() {
    return mountNow(nullptr);
}

bool LoopVolume::flipDeviceByte(qint64 offset) const {
    const int fd = ::open(QFile::encodeName(image_).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char byte = 0;
    // At or past the end of the image pread() returns 0, so nothing is written and the result is
    // false.
    bool ok = ::pread(fd, &byte, 1, offset) == 1;
    // Inverting all bits always changes the byte, 0x41 to 0xbe, and a second call at the same
    // offset restores it.
    byte ^= 0xff;
    ok = ok && ::pwrite(fd, &byte, 1, offset) == 1 && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

bool LoopVolume::cutDeviceAt(qint64 bytes) const {
    // Shortening the file is not enough: the loop device keeps its old size until losetup -c makes
    // it read the new one. The bytes cut off are lost for good.
    return ::truncate(QFile::encodeName(image_).constData(), bytes) == 0 &&
           run(tool(QStringLiteral("losetup")), {QStringLiteral("-c"), device_});
}

QString uniqueLabel(const QString& base) {
    // At most five digits and a space are added, so a base of up to 10 characters fits in 16:
    // "Photos" in process 1234567 gives "Photos 34567".
    return QStringLiteral("%1 %2").arg(base).arg(::getpid() % 100000);
}

bool LoopVolume::mountNow(QString* error) {
    if (mounted_) {
        return true;
    }
    // Fails without setting *error, unlike a failed mount.
    if (device_.isEmpty() || !QDir().mkpath(mountPoint_)) {
        return false;
    }
    if (!run(tool(QStringLiteral("mount")),
             {QStringLiteral("-t"), fsName(fs_), device_, mountPoint_}, error)) {
        return false;
    }
    mounted_ = true;
    return true;
}

}  // namespace moravela::test
