#pragma once

#include <QByteArray>

namespace moravela {

// The file-system primitives a verified copy needs beyond plain reads and writes. Each returns
// 0 on success or the errno value of the failure. The Linux implementation is the one in force;
// tests install a fake that refuses some of them, to walk the fallbacks on real file systems.
class FileCloneOps {
  public:
    virtual ~FileCloneOps() = default;
    // Makes the empty file open for writing in dstFd a copy-on-write clone of srcFd (FICLONE).
    virtual int cloneFile(int srcFd, int dstFd) = 0;
    // renameat2 with RENAME_NOREPLACE: fails with EEXIST rather than replace the target
    // (SafeFs::renameNoReplace is what callers use: it has the fallbacks).
    virtual int renameNoReplace(const QByteArray& from, const QByteArray& to) = 0;
    // link(2): fails with EEXIST rather than replace the target.
    virtual int hardLink(const QByteArray& from, const QByteArray& to) = 0;
};

namespace FileClone {

// The operations in force: the Linux ones unless a test installed others.
FileCloneOps& ops();
FileCloneOps& linuxOps();
// Installs other operations for the whole process (nullptr goes back to the Linux ones).
void setOps(FileCloneOps* ops);

// Clones srcFd into dstFd through the operations in force; 0 or the errno value.
int clone(int srcFd, int dstFd);

// Writes the file's data to the disk (fdatasync) and drops its pages from the cache, so the
// next read of the file comes from the disk.
int flushAndEvict(int fd);
// Drops the file's cached pages (they must be clean to go).
void evict(int fd);

}  // namespace FileClone

}  // namespace moravela
