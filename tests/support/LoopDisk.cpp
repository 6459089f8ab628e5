/*
 * Builds a throwaway disk by running system tools: the constructor checks the machine, formats an
 * image file, attaches it and mounts it, and stops at the first step that fails with the cause in
 * reason_. mounted_ is set by remount() and unmount() and steers the destructor and zeroBlock().
 * The device stays attached between an unmount and the next mount, so its blocks can be looked up
 * and overwritten in that gap.
 */
#include "support/LoopDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace moravela::test {

LoopDisk::LoopDisk(const QString& name, const QString& fileSystem, int megabytes)
    : name_(name), fileSystem_(fileSystem) {
    if (::geteuid() != 0) {
        reason_ = QStringLiteral("loop volumes need root");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
        reason_ = QStringLiteral("no loop devices on this machine (/dev/loop-control missing)");
        return;
    }
    const QString mkfs = QStringLiteral("mkfs.") + fileSystem;
    if (QStandardPaths::findExecutable(mkfs).isEmpty() &&
        QStandardPaths::findExecutable(mkfs, {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")})
            .isEmpty()) {
        reason_ = mkfs + QStringLiteral(" is not installed");
        return;
    }
    if (!dir_.isValid()) {
        reason_ = QStringLiteral("no temporary folder");
        return;
    }
    image_ = dir_.filePath(QStringLiteral("disk.img"));
    mountPoint_ = dir_.filePath(name);
    QDir().mkpath(mountPoint_);
    QFile image(image_);
    // Widening before the shift keeps sizes of 2048 and more from overflowing an int; 64 gives
    // 67108864 bytes.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(megabytes) << 20)) {
        reason_ = QStringLiteral("cannot make the image file");
        return;
    }
    image.close();
    QStringList args;
    // The fixed 4096-byte block matches the default block size of zeroBlock(); mkfs could choose
    // smaller blocks for a small image.
    if (fileSystem == QLatin1String("ext4")) {
        args << QStringLiteral("-q") << QStringLiteral("-F") << QStringLiteral("-b") << QStringLiteral("4096")
             << QStringLiteral("-L") << name;
    } else if (fileSystem == QLatin1String("xfs")) {
        // XFS labels hold at most 12 characters, so "holiday-photos" becomes "holiday-phot" on
        // disk while name_ keeps it whole.
        args << QStringLiteral("-q") << QStringLiteral("-f") << QStringLiteral("-L")
             << name.left(12);
    } else {
        args << QStringLiteral("-q") << QStringLiteral("-f") << QStringLiteral("-L") << name;
    }
    args << image_;
    if (!run(mkfs, args)) {
        reason_ = mkfs + QStringLiteral(" failed");
        return;
    }
    // The failing step has already put the tool's message in reason_, which is read here before it
    // is replaced.
    if (!attach() || !remount()) {
        reason_ = QStringLiteral("cannot attach or mount a loop device: ") + reason_;
    }
}

LoopDisk::~LoopDisk() {
    if (mounted_) {
        // The unmount must happen in the body: dir_ is destroyed after it and deletes the folder
        // tree that holds the mount point.
        if (!run(QStringLiteral("umount"), {mountPoint_})) {
            run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint_});
        }
    }
    if (!device_.isEmpty()) {
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), device_});
    }
}

bool LoopDisk::run(const QString& program, const QStringList& arguments, QString* output) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // Also false when the program could not be started; *output is then left untouched.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    // Filled on a non-zero exit too, with error text merged in, so attach() and remount() can
    // report why a tool failed.
    if (output) {
        *output = QString::fromUtf8(p.readAll());
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool LoopDisk::attach() {
    QString out;
    if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image_},
             &out)) {
        reason_ = out.trimmed();
        return false;
    }
    device_ = out.trimmed();
    return true;
}

bool LoopDisk::remount(const QString& options) {
    if (mounted_) {
        // The options are ignored here; to change them, unmount first.
        return true;
    }
    QStringList args;
    if (!options.isEmpty()) {
        args << QStringLiteral("-o") << options;
    }
    args << device_ << mountPoint_;
    QString out;
    mounted_ = run(QStringLiteral("mount"), args, &out);
    if (!mounted_) {
        reason_ = out.trimmed();
    }
    return mounted_;
}

bool LoopDisk::unmount(bool lazy) {
    if (!mounted_) {
        return true;
    }
    QStringList args;
    if (lazy) {
        args << QStringLiteral("-l");
    }
    args << mountPoint_;
    if (run(QStringLiteral("umount"), args)) {
        mounted_ = false;
    }
    // A failed umount leaves mounted_ true, so the destructor tries again.
    return !mounted_;
}

MountedVolume LoopDisk::volume() const {
    MountedVolume v;
    v.id = QStringLiteral("name:") + name_;
    v.name = name_;
    v.url = mountPoint_;
    v.isInternal = false;
    v.isRoot = false;
    return v;
}

qint64 LoopDisk::firstBlockOf(const QString& relativePath) const {
    QString out;
    const QString target = QStringLiteral("/") + relativePath;
    if (!run(QStringLiteral("debugfs"),
             {QStringLiteral("-R"), QStringLiteral("bmap \"%1\" 0").arg(target), device_}, &out)) {
        return -1;
    }
    // debugfs mixes other lines into the merged output, so only a line made of digits alone
    // counts, such as "1537".
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)\\s*$"), QRegularExpression::MultilineOption)
            .match(out);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

bool LoopDisk::zeroBlock(qint64 block, int blockSize) const {
    // Also turns away the -1 that firstBlockOf() gives on failure.
    if (block < 0 || mounted_) {
        return false;
    }
    QFile file(device_);
    // Block 1537 of 4096 bytes starts at byte 6295552.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(block * blockSize)) {
        return false;
    }
    const bool ok = file.write(QByteArray(blockSize, '\0')) == blockSize;
    file.close();
    // close() hands over what QFile still buffers; this then empties the kernel's buffers for the
    // device, so the next mount reads the zeros from it.
    run(QStringLiteral("blockdev"), {QStringLiteral("--flushbufs"), device_});
    return ok;
}

}  // namespace moravela::test
