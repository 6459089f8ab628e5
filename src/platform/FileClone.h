#pragma once

#include <QByteArray>

namespace moravela {

// The file-system primitives a verified copy needs beyond plain reads and writes. Each returns
// 0 on success or the errno value of the failure. Tests install a fake that refuses some of
// them, to walk the fallbacks on real file systems.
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

    static FileCloneOps& current();
    // Installs an implementation for the whole process (tests); null restores the Linux one.
    static void install(FileCloneOps* implementation);
};

// The system calls themselves.
class LinuxFileCloneOps final : public FileCloneOps {
  public:
    int cloneFile(int srcFd, int dstFd) override;
    int renameNoReplace(const QByteArray& from, const QByteArray& to) override;
    int hardLink(const QByteArray& from, const QByteArray& to) override;
};

namespace FileClone {

// Clones srcFd into dstFd through the operations in use; 0 or the errno value.
int clone(int srcFd, int dstFd);

// Writes the file's data to the disk (fdatasync) and drops its pages from the cache, so the
// next read of the file comes from the disk.
int flushAndEvict(int fd);
// Drops the file's cached pages (they must be clean to go).
void evict(int fd);
// Writes the file's data to the disk and waits until it is there, without the journal commit
// and the flush of the disk's own cache that fdatasync adds: for many files made durable
// together by one syncFileSystem afterwards.
int writeOut(int fd);
// Makes everything written on the file system holding fd durable (syncfs): one journal commit
// and one flush of the disk's cache for every file written there before it.
int syncFileSystem(int fd);

}  // namespace FileClone

}  // namespace moravela
