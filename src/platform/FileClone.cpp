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

class LinuxFileCloneOps final : public FileCloneOps {
  public:
    int cloneFile(int srcFd, int dstFd) override {
        return ::ioctl(dstFd, FICLONE, srcFd) == 0 ? 0 : errno;
    }
    int renameNoReplace(const QByteArray& from, const QByteArray& to) override {
        return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                           RENAME_NOREPLACE) == 0
                   ? 0
                   : errno;
    }
    int hardLink(const QByteArray& from, const QByteArray& to) override {
        return ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
};

std::atomic<FileCloneOps*> installed{nullptr};

}  // namespace

namespace FileClone {

FileCloneOps& linuxOps() {
    static LinuxFileCloneOps ops;
    return ops;
}

FileCloneOps& ops() {
    FileCloneOps* o = installed.load();
    return o != nullptr ? *o : linuxOps();
}

void setOps(FileCloneOps* ops) {
    installed.store(ops);
}

int clone(int srcFd, int dstFd) {
    return ops().cloneFile(srcFd, dstFd);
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

}  // namespace FileClone

}  // namespace moravela
