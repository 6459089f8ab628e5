#pragma once

// A small real volume for file-operation tests: a sparse image formatted with ext4 (no
// clones), btrfs or xfs (clones), attached to a loop device and mounted under
// /media/moravela-tests-E/. Everything is unmounted, detached and deleted when the object goes,
// and what a crashed test process left behind is cleared by the next one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace moravela::test::copies {

class LoopDisk final {
  public:
    enum class Fs { ext4, btrfs, xfs };

    static QString fsName(Fs fs) {
        switch (fs) {
            case Fs::ext4:
                return QStringLiteral("ext4");
            case Fs::btrfs:
                return QStringLiteral("btrfs");
            case Fs::xfs:
                return QStringLiteral("xfs");
        }
        return {};
    }

    // A mounted volume, or null with the reason this machine cannot make one.
    static std::unique_ptr<LoopDisk> make(Fs fs, qint64 bytes, QString* whyNot) {
        const auto refuse = [&](const QString& reason) {
            *whyNot = reason;
            return nullptr;
        };
        if (::geteuid() != 0) {
            return refuse(QStringLiteral("loop volumes need root"));
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
            return refuse(QStringLiteral("this machine has no loop devices (/dev/loop-control)"));
        }
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.") + fsName(fs),
                                                            {"/usr/sbin", "/sbin", "/usr/bin"});
        if (mkfs.isEmpty()) {
            return refuse(QStringLiteral("mkfs.") + fsName(fs) + QStringLiteral(" is missing"));
        }
        clearLeftovers();
        static std::atomic<int> counter{0};
        const QString tag = QString::number(::getpid()) + QLatin1Char('-') +
                            QString::number(counter.fetch_add(1)) + QLatin1Char('-') + fsName(fs);
        std::unique_ptr<LoopDisk> disk(new LoopDisk);
        disk->image_ = imageFolder() + QLatin1Char('/') + tag + QStringLiteral(".img");
        disk->root_ = mountFolder() + QLatin1Char('/') + tag;
        QDir().mkpath(imageFolder());
        {
            QFile image(disk->image_);
            if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
                return refuse(QStringLiteral("cannot create the image ") + disk->image_);
            }
        }
        QString output;
        QStringList mkfsArgs;
        if (fs == Fs::xfs || fs == Fs::btrfs) {
            mkfsArgs << QStringLiteral("-f");
        }
        mkfsArgs << QStringLiteral("-q") << disk->image_;
        if (run(mkfs, mkfsArgs, &output) != 0) {
            return refuse(QStringLiteral("mkfs failed: ") + output);
        }
        if (run(QStringLiteral("losetup"), {"--find", "--show", disk->image_}, &output) != 0) {
            return refuse(QStringLiteral("losetup failed: ") + output);
        }
        disk->device_ = output.trimmed();
        QDir().mkpath(disk->root_);
        if (run(QStringLiteral("mount"), {disk->device_, disk->root_}, &output) != 0) {
            return refuse(QStringLiteral("mount failed: ") + output);
        }
        disk->mounted_ = true;
        return disk;
    }

    ~LoopDisk() {
        if (mounted_) {
            ::sync();
            if (run(QStringLiteral("umount"), {root_}) != 0) {
                run(QStringLiteral("umount"), {"-l", root_});
            }
        }
        if (!device_.isEmpty()) {
            run(QStringLiteral("losetup"), {"-d", device_});
        }
        QDir().rmdir(root_);
        QFile::remove(image_);
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    QString root() const { return root_; }
    QString path(const QString& name) const { return root_ + QLatin1Char('/') + name; }
    QString device() const { return device_; }

    // Where the byte at `logical` of a file lies on the device; none when the file system
    // cannot tell.
    static std::optional<qint64> physicalOffset(const QString& file, qint64 logical) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        alignas(fiemap) char storage[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
        auto* map = reinterpret_cast<fiemap*>(storage);
        map->fm_start = static_cast<__u64>(logical);
        map->fm_length = 1;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = 1;
        const int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
        ::close(fd);
        if (rc != 0 || map->fm_mapped_extents < 1) {
            return std::nullopt;
        }
        const fiemap_extent& e = map->fm_extents[0];
        if ((e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_ENCODED)) != 0) {
            return std::nullopt;
        }
        return static_cast<qint64>(e.fe_physical + (static_cast<__u64>(logical) - e.fe_logical));
    }

    // Flips one byte on the disk itself, under the file system and its cache. The kernel
    // refuses writes to a mounted block device, so the byte is changed in the image the loop
    // device reads from.
    bool flipDeviceByte(qint64 offset) const {
        const int fd = ::open(QFile::encodeName(image_).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        unsigned char byte = 0;
        bool ok = ::pread(fd, &byte, 1, offset) == 1;
        byte ^= 0xff;
        ok = ok && ::pwrite(fd, &byte, 1, offset) == 1 && ::fdatasync(fd) == 0;
        ::close(fd);
        return ok;
    }

    // Shrinks the device under the mounted file system: every read beyond `bytes` fails with
    // an I/O error, as on a disk with bad sectors.
    bool cutDeviceAt(qint64 bytes) const {
        return ::truncate(QFile::encodeName(image_).constData(), bytes) == 0 &&
               run(QStringLiteral("losetup"), {"-c", device_}) == 0;
    }

    static int run(const QString& program, const QStringList& args, QString* output = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (output != nullptr) {
            *output = QString::fromLocal8Bit(p.readAll());
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

  private:
    LoopDisk() = default;

    static QString mountFolder() { return QStringLiteral("/media/moravela-tests-E"); }
    static QString imageFolder() { return QStringLiteral("/tmp/moravela-tests-E"); }

    // Volumes of test processes that died before their clean-up.
    static void clearLeftovers() {
        const QStringList names = QDir(mountFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QString pid = name.section(QLatin1Char('-'), 0, 0);
            if (pid.toInt() <= 0 || QFileInfo::exists(QStringLiteral("/proc/") + pid)) {
                continue;
            }
            const QString root = mountFolder() + QLatin1Char('/') + name;
            const QString image = imageFolder() + QLatin1Char('/') + name + QStringLiteral(".img");
            run(QStringLiteral("umount"), {"-l", root});
            QString devices;
            run(QStringLiteral("losetup"), {"-j", image}, &devices);
            for (const QString& line : devices.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                run(QStringLiteral("losetup"), {"-d", line.section(QLatin1Char(':'), 0, 0)});
            }
            QDir().rmdir(root);
            QFile::remove(image);
        }
    }

    QString image_;
    QString root_;
    QString device_;
    bool mounted_ = false;
};

}  // namespace moravela::test::copies

// Declares `var`, a mounted LoopDisk, or skips the test with the reason.
#define MORAVELA_LOOP_DISK(var, fs, bytes)                                                    \
    QString var##WhyNot;                                                                      \
    const std::unique_ptr<::moravela::test::copies::LoopDisk> var =                           \
        ::moravela::test::copies::LoopDisk::make(::moravela::test::copies::LoopDisk::Fs::fs,  \
                                                 bytes, &var##WhyNot);                        \
    if (!var) {                                                                               \
        GTEST_SKIP() << "Needs a loop-mounted " #fs " volume: " << var##WhyNot.toStdString(); \
    }
