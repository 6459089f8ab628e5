#include "platform/PartialItems.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QUuid>
#include <utility>

namespace moravela {
namespace {

int openItem(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool lockNow(int fd) {
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

PartialLock PartialLock::hold(const QString& path) {
    PartialLock lock;
    const int fd = openItem(path);
    if (fd < 0) {
        return lock;
    }
    if (!lockNow(fd)) {
        ::close(fd);
        return lock;
    }
    lock.fd_ = fd;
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
        ::close(fd_);  // closing the only descriptor drops the lock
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

bool lockDescriptor(int fd) {
    return fd >= 0 && lockNow(fd);
}

bool isInUse(const QString& path) {
    const int fd = openItem(path);
    if (fd < 0) {
        return false;
    }
    const bool free = lockNow(fd);
    ::close(fd);
    return !free;
}

}  // namespace PartialItems
}  // namespace moravela
