#include "platform/FileClone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace moravela {

namespace {

std::atomic<FileCloneOps*> installed{nullptr};

// Errors by which a file system says it does not know a request at all, as opposed to a
// refusal for this particular target.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY;
}

}  // namespace

int LinuxFileCloneOps::cloneFile(int srcFd, int dstFd) {
    return ::ioctl(dstFd, FICLONE, srcFd) == 0 ? 0 : errno;
}

int LinuxFileCloneOps::renameNoReplace(const QByteArray& from, const QByteArray& to) {
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

int LinuxFileCloneOps::hardLink(const QByteArray& from, const QByteArray& to) {
    return ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
}

FileCloneOps& FileCloneOps::current() {
    static LinuxFileCloneOps standard;
    FileCloneOps* implementation = installed.load();
    return implementation ? *implementation : standard;
}

void FileCloneOps::install(FileCloneOps* implementation) {
    installed.store(implementation);
}

namespace FileClone {

int clone(int srcFd, int dstFd) {
    return FileCloneOps::current().cloneFile(srcFd, dstFd);
}

int moveNoReplace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    int rc = FileCloneOps::current().renameNoReplace(f, t);
    if (!unsupported(rc)) {
        return rc;
    }
    // A second name for the same file fails with EEXIST like the flag would; the temporary
    // name is dropped afterwards. Interrupted in between, both names hold the whole copy.
    rc = FileCloneOps::current().hardLink(f, t);
    if (rc == 0) {
        ::unlink(f.constData());
        return 0;
    }
    if (!unsupported(rc) && rc != EPERM) {
        return rc;
    }
    // No hard links here (FAT-like volumes): claim the name with an exclusive create, which
    // fails when anything is there, then let the rename replace our own empty placeholder.
    const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    if (::rename(f.constData(), t.constData()) != 0) {
        const int error = errno;
        ::unlink(t.constData());
        return error;
    }
    return 0;
}

int flushAndEvict(int fd) {
    if (::fdatasync(fd) != 0) {
        return errno;
    }
    evict(fd);
    return 0;
}

void evict(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

int syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

QString nearestExisting(const QString& path) {
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    while (::stat(QFile::encodeName(current).constData(), &st) != 0 && current != "/") {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
    return current;
}

std::optional<dev_t> deviceOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(nearestExisting(path)).constData(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}

bool sameDevice(const QString& a, const QString& b) {
    const std::optional<dev_t> da = deviceOf(a);
    const std::optional<dev_t> db = deviceOf(b);
    return da && db && *da == *db;
}

}  // namespace FileClone

}  // namespace moravela
