/*
 * Wraps Linux calls for cloning, renaming, linking and flushing files, turning their -1 into the
 * errno value. Cloning goes through the replaceable FileCloneOps, while the flushing functions
 * call the kernel directly, so an installed fake does not affect them.
 */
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

// Not owned: whoever installs an implementation keeps it alive until it is replaced.
std::atomic<FileCloneOps*> installed{nullptr};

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
    // Loaded once, so an install on another thread cannot slip in between the test and the use.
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

int flushAndEvict(int fd) {
    // Must come before evict, since the kernel does not drop dirty pages.
    if (::fdatasync(fd) != 0) {
        return errno;
    }
    evict(fd);
    return 0;
}

void evict(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

int writeOut(int fd) {
    constexpr unsigned int kAll =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    // Offset 0 with length 0 covers the file through to its end.
    return ::sync_file_range(fd, 0, 0, kAll) == 0 ? 0 : errno;
}

int syncFileSystem(int fd) {
    return ::syncfs(fd) == 0 ? 0 : errno;
}

}  // namespace FileClone

}  // namespace moravela
