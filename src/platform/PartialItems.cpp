#include "platform/PartialItems.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/SafeFs.h"

namespace moravela {
namespace {

// A name taken by a sweep between its creation and its lock is given up for another this many
// times; a sweep holds a name only while it removes it, so one more try is nearly always enough.
constexpr int kCreateTries = 8;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool isLockable(mode_t mode) {
    // Runs only ever make files and folders; a link, pipe or device is never opened here, so a
    // pipe cannot block and a device cannot be woken.
    return S_ISREG(mode) || S_ISDIR(mode);
}

// Opens an item for its lock only: never following a link, never waiting on a pipe.
int openItemAt(int dirFd, const char* name) {
    int fd = -1;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0 when the lock was taken, else the errno of flock (EWOULDBLOCK: another run holds it).
int lockNow(int fd) {
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

bool sameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open descriptor is still the item named at dirFd/name (a sweep may have removed
// it between its creation and its lock).
bool stillNamed(int fd, int dirFd, const char* name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameItem(opened, named);
}

// Locks a descriptor of path just made or opened: 0 when locked and still at path, EWOULDBLOCK
// when another run (a sweep about to remove it) holds it, ESTALE when it was removed meanwhile,
// else flock's errno.
int lockAt(int fd, const QString& path) {
    if (const int error = lockNow(fd); error != 0) {
        return error;
    }
    return stillNamed(fd, AT_FDCWD, native(path).constData()) ? 0 : ESTALE;
}

// Opens a partial item found in a listing for its removal, checked to be the item listed.
int openListed(int dirFd, const char* name, const struct stat& listed) {
    const int fd = openItemAt(dirFd, name);
    if (fd < 0) {
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !sameItem(opened, listed)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

}  // namespace

PartialLock PartialLock::hold(const QString& path) {
    PartialLock lock;
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0 || !isLockable(st.st_mode)) {
        return lock;
    }
    const int fd = openItemAt(AT_FDCWD, native(path).constData());
    if (fd < 0) {
        return lock;
    }
    if (lockAt(fd, path) != 0) {
        ::close(fd);
        return lock;
    }
    lock.fd_ = fd;
    return lock;
}

PartialLock PartialLock::sharing(int lockedFd) {
    PartialLock lock;
    if (lockedFd >= 0) {
        lock.fd_ = ::fcntl(lockedFd, F_DUPFD_CLOEXEC, 0);
    }
    return lock;
}

PartialLock::~PartialLock() {
    release();
}

PartialLock::PartialLock(PartialLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PartialLock& PartialLock::operator=(PartialLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void PartialLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor of the open file drops the lock
        fd_ = -1;
    }
}

namespace PartialItems {

QString prefix() {
    return QStringLiteral(".moravela-partial-");
}

bool isPartialName(const QString& name) {
    if (!name.startsWith(prefix())) {
        return false;
    }
    const QString rest = name.mid(prefix().size());
    return (rest.size() == 36 || rest.size() == 38) && !QUuid::fromString(rest).isNull();
}

QString freshName() {
    return prefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool lockDescriptor(int fd) {
    return fd >= 0 && lockNow(fd) == 0;
}

bool isInUse(const QString& path) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0 || !isLockable(st.st_mode)) {
        return false;
    }
    const int fd = openItemAt(AT_FDCWD, native(path).constData());
    if (fd < 0) {
        return false;
    }
    const bool free = lockNow(fd) == 0;
    ::close(fd);
    return !free;
}

Result<CreatedFile> createFile(const QString& folder) {
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        CreatedFile created;
        created.path = folder + QLatin1Char('/') + freshName();
        created.fd =
            FileDescriptor::open(created.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (!created.fd.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return Failure::system(errno);
        }
        const int locked = lockAt(created.fd.get(), created.path);
        if (locked == EWOULDBLOCK || locked == ESTALE) {
            // A sweep saw the name before the lock and removes it: another name, then.
            continue;
        }
        if (locked == 0) {
            created.lock = PartialLock::sharing(created.fd.get());
            if (!created.lock.held()) {
                const int error = errno;
                created.fd.reset();
                ::unlink(native(created.path).constData());
                return Failure::system(error);
            }
        }
        // Where the file system cannot lock at all, no sweep can take the lock either, so the
        // file stays safe from it, unlocked.
        return Result<CreatedFile>(std::move(created));
    }
    return Failure::system(EAGAIN);
}

Result<CreatedFolder> createFolder(const QString& parent) {
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        CreatedFolder created;
        created.path = parent + QLatin1Char('/') + freshName();
        if (::mkdir(native(created.path).constData(), 0777) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return Failure::system(errno);
        }
        int fd = -1;
        do {
            fd = ::open(native(created.path).constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT) {
                continue;  // a sweep removed it already
            }
            ::rmdir(native(created.path).constData());
            return Failure::system(error);
        }
        const int locked = lockAt(fd, created.path);
        if (locked == EWOULDBLOCK || locked == ESTALE) {
            ::close(fd);
            continue;
        }
        if (locked == 0) {
            created.lock = PartialLock::sharing(fd);
        }
        ::close(fd);
        if (locked == 0 && !created.lock.held()) {
            ::rmdir(native(created.path).constData());
            return Failure::system(EMFILE);
        }
        return Result<CreatedFolder>(std::move(created));
    }
    return Failure::system(EAGAIN);
}

Result<QStringList> namesIn(const QString& folder) {
    int fd = -1;
    do {
        fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return Failure::system(errno);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return Failure::system(error);
    }
    const QByteArray start = native(prefix());
    QStringList names;
    int error = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        // Nearly every name fails here, before any text is made of it.
        if (std::strncmp(entry->d_name, start.constData(), static_cast<size_t>(start.size())) !=
            0) {
            continue;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (isPartialName(name)) {
            names.append(name);
        }
    }
    ::closedir(dir);
    if (error != 0) {
        return Failure::system(error);
    }
    return names;
}

int removeLeftover(const QString& folder, const QString& name) {
    if (!isPartialName(name) || name.contains(QLatin1Char('/'))) {
        return EINVAL;
    }
    int dirFd = -1;
    do {
        dirFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dirFd < 0 && errno == EINTR);
    if (dirFd < 0) {
        return errno;
    }
    const QByteArray item = native(name);
    int error = 0;
    struct stat listed {};
    if (::fstatat(dirFd, item.constData(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
    } else if (!isLockable(listed.st_mode)) {
        // A link is removed as a link, its target untouched.
        error = ::unlinkat(dirFd, item.constData(), 0) == 0 ? 0 : errno;
    } else {
        const int fd = openListed(dirFd, item.constData(), listed);
        if (fd < 0) {
            error = errno;
        } else {
            if (lockNow(fd) != 0) {
                error = EBUSY;  // a live run holds it, or no lock can tell
            } else if (!stillNamed(fd, dirFd, item.constData())) {
                error = ESTALE;
            } else if (S_ISDIR(listed.st_mode)) {
                // Removed while this lock is held, so no run can take the folder up meanwhile.
                error = SafeFs::removeTree(folder + QLatin1Char('/') + name);
            } else {
                error = ::unlinkat(dirFd, item.constData(), 0) == 0 ? 0 : errno;
            }
            ::close(fd);
        }
    }
    ::close(dirFd);
    return error;
}

QByteArray folderIdentity(const QString& folder) {
    struct statx st {};
    if (::statx(AT_FDCWD, native(folder).constData(), 0,
                STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MNT_ID, &st) != 0 ||
        !S_ISDIR(st.stx_mode)) {
        return {};
    }
    QByteArray key;
    key += QByteArray::number(quint64((st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0));
    key += ':' + QByteArray::number(st.stx_dev_major) + ':' + QByteArray::number(st.stx_dev_minor);
    key += ':' + QByteArray::number(quint64(st.stx_ino));
    if ((st.stx_mask & STATX_BTIME) != 0) {
        key += ':' + QByteArray::number(qint64(st.stx_btime.tv_sec)) + '.' +
               QByteArray::number(st.stx_btime.tv_nsec);
    }
    return key;
}

}  // namespace PartialItems
}  // namespace moravela
