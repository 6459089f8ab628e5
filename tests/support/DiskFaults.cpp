/*
 * Provokes disk trouble for tests on real file systems. breakFolder() asks debugfs for a folder's
 * block and zeroes it on the device, physicalOffset() asks the kernel where a file's byte lies,
 * and DiskFiller uses up the free space until empty() or its destructor removes the files.
 */
#include "support/DiskFaults.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "support/LoopVolume.h"

namespace moravela::test {

bool canBreakFolders() {
    return !QStandardPaths::findExecutable(QStringLiteral("debugfs")).isEmpty();
}

bool breakFolder(const LoopVolume& disk, const QString& relative, qint64 blockSize) {
    // debugfs tells which block of the device holds the folder's first block.
    QProcess debugfs;
    debugfs.start(
        QStringLiteral("debugfs"),
        {QStringLiteral("-R"), QStringLiteral("bmap \"/%1\" 0").arg(relative), disk.device()});
    if (!debugfs.waitForFinished(30000)) {
        return false;
    }
    // Accepts only a line made of digits alone, so any other output counts as failure.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)\\s*$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(debugfs.readAllStandardOutput()));
    if (!m.hasMatch()) {
        return false;
    }
    QFile device(disk.device());
    if (!device.open(QIODevice::ReadWrite) ||
        !device.seek(m.captured(1).toLongLong() * blockSize)) {
        return false;
    }
    // write() may only fill QFile's buffer, so flush() is needed to learn whether the device took
    // the block.
    return device.write(QByteArray(blockSize, '\0')) == blockSize && device.flush();
}

std::optional<qint64> physicalOffset(const QString& file, qint64 logical) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // The kernel writes the extent right behind the header, so the buffer needs room for both.
    alignas(fiemap) char storage[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(storage);
    map->fm_start = static_cast<__u64>(logical);
    map->fm_length = 1;
    // Writes pending data out first, so that fresh data has a place on the device to report.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    // A hole or an offset past the end has no extent and gives none.
    if (rc != 0 || map->fm_mapped_extents < 1) {
        return std::nullopt;
    }
    const fiemap_extent& e = map->fm_extents[0];
    if ((e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_ENCODED)) != 0) {
        return std::nullopt;
    }
    // The extent may begin before the byte: logical 5000 in an extent at 4096 with physical
    // 1048576 gives 1048576 + 904 = 1049480.
    return static_cast<qint64>(e.fe_physical + (static_cast<__u64>(logical) - e.fe_logical));
}

DiskFiller::DiskFiller(const QString& path) {
    {
        QFile filler(path);
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return;
        }
        files_.append(path);
        ok_ = true;
        const QByteArray chunk(1 << 20, 'f');
        // Unbuffered, so a full disk shows at once as a short or failed write.
        while (filler.write(chunk) == chunk.size()) {
        }
    }
    // The last blocks: what a large write leaves over, and what the file system frees while
    // it settles the large file's allocation.
    int crumbs = 0;
    // The counter runs on across rounds: reusing a name would truncate that file and free its
    // block.
    for (int round = 0; round < 3; ++round) {
        ::sync();
        for (;; ++crumbs) {
            const QString name = path + QStringLiteral(".%1").arg(crumbs);
            QFile crumb(name);
            if (!crumb.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                break;
            }
            files_.append(name);
            // The file system may accept the byte and report a full disk only at fsync. The name
            // is listed beforehand, so a failed file is removed too.
            if (crumb.write("c", 1) != 1 || ::fsync(crumb.handle()) != 0) {
                break;
            }
        }
    }
}

void DiskFiller::empty() {
    for (const QString& file : std::as_const(files_)) {
        QFile::remove(file);
    }
    files_.clear();
}

}  // namespace moravela::test
