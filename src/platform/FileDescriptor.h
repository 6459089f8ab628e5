#pragma once

#include <sys/types.h>
#include <QString>

namespace moravela {

// An open file descriptor, closed on every way out. Reads, writes and opens go on where a
// signal interrupted them (EINTR), so a short read means the end of the file and a failure is
// a real one.
class FileDescriptor final {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // open(2) of path with O_CLOEXEC added; invalid with errno set when it fails.
    static FileDescriptor open(const QString& path, int flags, mode_t mode = 0);

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes now, ignoring what close says (nothing was written, or a failure is known).
    void reset();
    // Closes now: 0, or the errno of a close that failed (a delayed write error). An
    // interrupted close is not repeated: on Linux the descriptor is gone either way, and a
    // second close could hit a descriptor another thread just opened.
    int close();

    // Reads until size bytes or the end of the file: the count, or -1 with errno set.
    ssize_t readFull(char* buffer, size_t size) const;
    // Writes every byte: 0, or the errno of the write that failed.
    int writeAll(const char* data, size_t size) const;

  private:
    int fd_;
};

}  // namespace moravela
