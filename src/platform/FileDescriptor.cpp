/*
 * Owns one descriptor, with -1 standing for none. Both ways of closing go through release, which
 * clears the field first, so no descriptor is closed twice. The read and write loops carry on
 * after partial transfers and leave the file offset where the last one ended.
 */
#include "platform/FileDescriptor.h"
#include "platform/PathBytes.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

namespace moravela {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the new one is taken over; on self-assignment that
        // would close the very descriptor being kept.
        reset();
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor FileDescriptor::open(const QString& path, int flags, mode_t mode) {
    const QByteArray native = PathBytes::encode(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) {
        ::close(release());
    }
}

int FileDescriptor::close() {
    // Also the answer to a second close, as the first leaves -1 behind.
    if (fd_ < 0) {
        return EBADF;
    }
    if (::close(release()) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

ssize_t FileDescriptor::readFull(char* buffer, size_t size) const {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd_, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes read before the error are not reported, though the file offset has moved past
            // them.
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int FileDescriptor::writeAll(const char* data, size_t size) const {
    size_t put = 0;
    while (put < size) {
        // Resumes after a partial write: if 6 of 10 bytes went out, the next call starts at data +
        // 6 with 4 left. On failure the earlier bytes stay in the file.
        const ssize_t n = ::write(fd_, data + put, size - put);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;  // no progress and no error: never loop forever
        }
        put += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace moravela
