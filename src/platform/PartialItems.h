#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "model/Result.h"
#include "platform/FileDescriptor.h"

namespace moravela {

// While a run writes a hidden partial item (".moravela-partial-" and a UUID: a copy not verified
// yet, a library or archive folder being filled), it holds an exclusive lock on an open descriptor
// of that item. The kernel drops the lock when the process ends, however it ends, so an item whose
// lock can be taken belongs to no live run and may be removed by the next one.
class PartialLock final {
  public:
    PartialLock() = default;
    // Opens path (a file or a folder, a link not followed) and locks it. held() is false when it
    // cannot be opened, another run holds it, or it was removed while it was being locked.
    static PartialLock hold(const QString& path);
    // Keeps the lock of an already locked descriptor through a second descriptor of the same
    // open file, so that the lock outlives the first one when that is closed early (a copy
    // closes its write descriptor before it reads the copy back). held() is false when the
    // descriptor cannot be duplicated.
    static PartialLock sharing(int lockedFd);
    ~PartialLock();
    PartialLock(PartialLock&& other) noexcept;
    PartialLock& operator=(PartialLock&& other) noexcept;
    PartialLock(const PartialLock&) = delete;
    PartialLock& operator=(const PartialLock&) = delete;

    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
};

namespace PartialItems {

// ".moravela-partial-"
QString prefix();
// The prefix followed by a UUID (with or without braces) and nothing else.
bool isPartialName(const QString& name);
// A fresh partial name: the prefix and an upper-case UUID without braces.
QString freshName();
// Locks an already open descriptor of a partial item for as long as it stays open (a copy's own
// write descriptor). False when another run holds it.
bool lockDescriptor(int fd);
// True while a live run holds the item's lock; false for an item that cannot be opened.
bool isInUse(const QString& path);

// A partial file made for writing, locked before a byte of it is written. The lock lives in its
// own descriptor of the same open file, so it stays in force after `fd` is closed, for as long
// as the run keeps `lock`.
struct CreatedFile {
    FileDescriptor fd;  // open for writing
    QString path;
    PartialLock lock;
};
// Creates a partial file in folder, exclusively (never over anything) and locked at once. A name
// that a sweep took in the instant between creating and locking it is given up for another.
// Fails with the system's error.
Result<CreatedFile> createFile(const QString& folder);

// A partial folder made to be filled, locked at once, as createFile does for a file.
struct CreatedFolder {
    QString path;
    PartialLock lock;
};
Result<CreatedFolder> createFolder(const QString& parent);

// The partial names in folder, from one listing of it: nothing is opened, followed or looked
// at more closely. Fails with the system's error when the folder cannot be listed.
Result<QStringList> namesIn(const QString& folder);

// Removes folder/name when it is a partial item no live run holds: a file while its lock is
// held by this call, so no run can take it up meanwhile; a folder whole the same way (never
// leaving its file system, links inside removed as links); a symbolic link (never followed)
// or anything else no run could have locked, as it is. 0 when removed, EBUSY while a live run
// holds it (or its lock cannot be asked), EINVAL for a name that is not a partial name, else
// the system's error (ENOENT when nothing is there any more).
int removeLeftover(const QString& folder, const QString& name);

// The identity of a folder on its current mount: mount, device, inode and birth. A folder removed
// and made again, or a disk plugged in again, gets a new one. Empty when the folder cannot be
// read.
QByteArray folderIdentity(const QString& folder);

}  // namespace PartialItems
}  // namespace moravela
