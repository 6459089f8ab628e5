#include "engines/copy/RushExporter.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/copy/PartialSweep.h"
#include "platform/FileClone.h"
#include "platform/FileDescriptor.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "platform/Sha256.h"
#include "platform/Volumes.h"

namespace moravela {

namespace RushExporter {

namespace testing {
namespace {
thread_local const Hooks* currentHooks = nullptr;
}
ScopedHooks::ScopedHooks(Hooks hooks) : hooks_(std::move(hooks)), previous_(currentHooks) {
    currentHooks = &hooks_;
}
ScopedHooks::~ScopedHooks() {
    currentHooks = previous_;
}
const Hooks* installed() {
    return currentHooks;
}
ScopedHooks::ScopedHooks(const Hooks* inherited) : previous_(currentHooks) {
    currentHooks = inherited;
}
}  // namespace testing

namespace {

const testing::Hooks* hooks() {
    return testing::currentHooks;
}

// One piece of memory per call, released when the call ends. Left uninitialised: only what a
// read filled is ever used, and zeroing 8 MiB per slot made each small file cost as much as a
// large one.
std::unique_ptr<char[]> pieceBuffer(qint64 size = chunkSize) {
    return std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
}

// The pieces a file is read in: 8 MiB, or less for a smaller file, so that copying many small
// files does not take and give back 8 MiB of memory from the system for each.
qint64 pieceSizeFor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= chunkSize) {
        return chunkSize;
    }
    constexpr qint64 kLeast = 64 * 1024;
    // One byte more than the file, so that its whole content comes in one piece.
    return std::max<qint64>(kLeast, static_cast<qint64>(st.st_size) + 1);
}

// Reads until the buffer is full or the file ends on a descriptor owned elsewhere: the byte
// count, or -1 with errno set.
ssize_t readPiece(int fd, char* buffer, size_t size) {
    FileDescriptor borrowed(fd);
    const ssize_t n = borrowed.readFull(buffer, size);
    borrowed.release();
    return n;
}

FileDescriptor openForReading(const QString& path) {
    return FileDescriptor::open(path, O_RDONLY);
}

// The folder the final name goes in; the temporary file lives there too, so the final rename
// never crosses disks.
QString folderOf(const QString& destination) {
    const QString absolute = QFileInfo(destination).absoluteFilePath();
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
}

// A new partial file for a copy into folder, locked before a byte is written and for as long
// as the copy keeps it, so that no sweep takes it from the copy. The folder is swept first,
// once per process, of what killed runs left there.
Result<PartialItems::CreatedFile> temporaryIn(const QString& folder) {
    PartialSweep::beforeWriting(folder);
    return PartialItems::createFile(folder);
}

// Removes a copy's partial file, while its lock is still held. Where the disk refuses, the
// folder is swept again before the next copy into it.
void removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        PartialSweep::forget(folderOf(path));
    }
}

// Asks the disk for the pieces after `offset` while the current one is hashed and written.
void askAhead(int fd, off_t offset) {
    ::posix_fadvise(fd, offset, 2 * chunkSize, POSIX_FADV_WILLNEED);
}

// Hashes an open file from its current position to its end. With fromDisk, the file's cached
// pages are dropped first, so the bytes come from the disk, not from what was just written.
// Hashes an open file from its current position to its end, piece by piece into buffer (of
// one piece), on the calling thread.
Result<QString> hashPieces(int fd, char* buffer, RushProgress* progress, const CancelToken& token) {
    Sha256 digest;
    off_t offset = ::lseek(fd, 0, SEEK_CUR);
    for (;;) {
        if (token.isCancelled()) {
            return RushExportError::cancelled;
        }
        const ssize_t n = readPiece(fd, buffer, chunkSize);
        if (n < 0) {
            return Failure::system(errno);
        }
        if (n == 0) {
            return digest.hex();
        }
        offset += n;
        askAhead(fd, offset);
        digest.update(buffer, static_cast<size_t>(n));
        if (progress != nullptr) {
            progress->advance(n);
        }
    }
}

Result<QString> hashOpenFile(int fd, RushProgress* progress, const CancelToken& token,
                             bool fromDisk) {
    if (fromDisk) {
        FileClone::evict(fd);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<char[]> buffer = pieceBuffer();
    return hashPieces(fd, buffer.get(), progress, token);
}

// Whether a file is small enough to be read, hashed and written on one thread: handing its one
// piece from thread to thread would cost more than the work (on a busy machine each hand-over
// waits for a processor, which made every small file of a large tree cost milliseconds).
bool isSmall(int fd, qint64 below = 1024 * 1024) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < below;
}

// Reads a file from its current position on a thread of its own into a small ring of pieces,
// so the disk keeps reading while the pieces already read are hashed or written. One or two
// consumers take every piece in order; a slot is read again once each of them released it.
// Where no thread can be started, or the file is small, the consumers read the pieces
// themselves.
class ReadAhead {
  public:
    struct Piece {
        const char* data = nullptr;
        ssize_t size = 0;  // 0 at the end of the file, -1 after a read error
        int error = 0;
    };

    // Files below smallBelow bytes are read by the consumers themselves.
    ReadAhead(int fd, int consumers, int slots, qint64 smallBelow = 1024 * 1024)
        : fd_(fd),
          slots_(slots),
          pieceSize_(pieceSizeFor(fd)),
          released_(static_cast<size_t>(consumers), 0) {
        for (int i = 0; i < slots; ++i) {
            buffers_.push_back(pieceBuffer(pieceSize_));
            sizes_.push_back(0);
            errors_.push_back(0);
        }
        offset_ = ::lseek(fd, 0, SEEK_CUR);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (isSmall(fd, smallBelow)) {
            return;
        }
        try {
            thread_ = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            // Stays without a thread.
        }
    }
    ~ReadAhead() {
        stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Piece number `index` for a consumer, once it is read.
    Piece wait(int consumer, qint64 index) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            while (read_ <= index && !ended_) {
                readNext(lock);
            }
        }
        changed_.wait(lock, [&] { return read_ > index || ended_ || stopped_; });
        (void)consumer;
        if (read_ <= index) {
            return stopped_ ? Piece{nullptr, -1, ECANCELED} : Piece{nullptr, 0, 0};
        }
        const size_t slot = static_cast<size_t>(index % slots_);
        return Piece{buffers_[slot].get(), sizes_[slot], errors_[slot]};
    }

    // No more pieces are read; a consumer waiting for one gets a failed read.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    // Whether a thread of its own reads the pieces.
    bool isThreaded() const { return thread_.joinable(); }

    // The consumer is done with piece number `index` (and every one before it).
    void release(int consumer, qint64 index) {
        {
            std::lock_guard lock(mutex_);
            released_[static_cast<size_t>(consumer)] = index + 1;
        }
        changed_.notify_all();
    }

  private:
    qint64 slowest() const {
        qint64 least = released_.front();
        for (const qint64 r : released_) {
            least = std::min(least, r);
        }
        return least;
    }

    // Reads the next piece into its slot, without the lock while reading. Called with the
    // slot free.
    void readNext(std::unique_lock<std::mutex>& lock) {
        const qint64 index = read_;
        const size_t slot = static_cast<size_t>(index % slots_);
        lock.unlock();
        const ssize_t n = readPiece(fd_, buffers_[slot].get(), static_cast<size_t>(pieceSize_));
        const int error = n < 0 ? errno : 0;
        if (n > 0) {
            offset_ += n;
            askAhead(fd_, offset_);
        }
        lock.lock();
        sizes_[slot] = n;
        errors_[slot] = error;
        read_ = index + 1;
        // The end of the file and a failed read are the last piece.
        if (n <= 0) {
            ended_ = true;
        }
        changed_.notify_all();
    }

    void produce() {
        std::unique_lock lock(mutex_);
        while (!ended_) {
            changed_.wait(lock, [&] { return stopped_ || read_ - slowest() < slots_; });
            if (stopped_) {
                return;
            }
            readNext(lock);
        }
    }

    const int fd_;
    const int slots_;
    const qint64 pieceSize_;
    off_t offset_ = 0;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::vector<ssize_t> sizes_;
    std::vector<int> errors_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<qint64> released_;
    qint64 read_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

// Pieces in flight while one file is read: with the pieces being hashed and written, a copy
// holds at most this many times 8 MiB.
constexpr int kSlots = 4;

// Hashes an open file from its current position to its end while the next pieces are read,
// into digest (which may hold what came before that position). With fromDisk, the file's
// cached pages are dropped first, so the bytes come from the disk. Stops before the next piece
// when token or giveUp (another thread's failure) is set; with hooked, the file's path for the
// afterHashed seam.
Result<QString> hashAhead(int fd, Sha256& digest, RushProgress* progress, const CancelToken& token,
                          bool fromDisk, const CancelToken* giveUp = nullptr,
                          const QString* hooked = nullptr) {
    if (fromDisk) {
        FileClone::evict(fd);
    }
    ReadAhead pieces(fd, 1, kSlots);
    qint64 hashed = 0;
    for (qint64 i = 0;; ++i) {
        if (token.isCancelled() || (giveUp != nullptr && giveUp->isCancelled())) {
            return RushExportError::cancelled;
        }
        const ReadAhead::Piece piece = pieces.wait(0, i);
        if (piece.size < 0) {
            return Failure::system(piece.error);
        }
        if (piece.size == 0) {
            return digest.hex();
        }
        digest.update(piece.data, static_cast<size_t>(piece.size));
        pieces.release(0, i);
        hashed += piece.size;
        if (progress != nullptr) {
            progress->advance(piece.size);
        }
        if (const testing::Hooks* h = hooks();
            hooked != nullptr && h != nullptr && h->afterHashed) {
            h->afterHashed(*hooked, hashed);
        }
    }
}

Result<QString> hashAhead(int fd, RushProgress* progress, const CancelToken& token, bool fromDisk) {
    Sha256 digest;
    return hashAhead(fd, digest, progress, token, fromDisk);
}

// Hashes every piece of a ring as consumer 1 on a thread of its own, while the copying thread
// writes them as consumer 0. Where no thread can be started, or the ring reads without one
// (a small file), the copying thread hashes each piece itself before writing it.
class PieceHasher {
  public:
    explicit PieceHasher(ReadAhead& pieces) : pieces_(pieces) {
        if (!pieces.isThreaded()) {
            return;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Stays without a thread.
        }
    }
    ~PieceHasher() {
        stop_.cancel();
        pieces_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    PieceHasher(const PieceHasher&) = delete;
    PieceHasher& operator=(const PieceHasher&) = delete;

    // Called by the copying thread for each piece it is about to write.
    void piece(qint64 index, const ReadAhead::Piece& piece) {
        if (!thread_.joinable()) {
            digest_.update(piece.data, static_cast<size_t>(piece.size));
            pieces_.release(1, index);
        }
    }

    // The hash of the whole file, once every piece was hashed; called after the last piece.
    QString hex() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return digest_.hex();
    }

  private:
    void run() {
        for (qint64 i = 0;; ++i) {
            const ReadAhead::Piece piece = pieces_.wait(1, i);
            if (piece.size <= 0 || stop_.isCancelled()) {
                return;
            }
            digest_.update(piece.data, static_cast<size_t>(piece.size));
            pieces_.release(1, i);
        }
    }

    ReadAhead& pieces_;
    Sha256 digest_;
    CancelToken stop_;
    std::thread thread_;
};

Result<QString> hashFile(const QString& file, RushProgress* progress, const CancelToken& token,
                         bool fromDisk) {
    // The path may come from a file anyone could have written (an inventory, a manifest): a
    // FIFO or a device there must neither hang the open nor be read as a rush, so the open
    // never waits and only a regular file is hashed.
    const FileDescriptor fd = FileDescriptor::open(file, O_RDONLY | O_NONBLOCK);
    if (!fd.valid()) {
        return RushExportError::unreadable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return Failure::system(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return Failure::system(EISDIR);  // what reading it would have said
    }
    if (!S_ISREG(st.st_mode)) {
        return RushExportError::unreadable;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return RushExportError::unreadable;
    }
    return hashOpenFile(fd.get(), progress, token, fromDisk);
}

// Gives the copy the source's access and modification times; failures leave the copy's own.
void copyDates(int sourceFd, const QString& copy) {
    struct stat st {};
    if (::fstat(sourceFd, &st) != 0) {
        return;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0);
}

// The end of both ways: the verified temporary file takes its final name, never replacing
// anything, and the folder is synchronised so the name survives a crash.
Result<QString> giveFinalName(const QString& temporary, const QString& destination,
                              const QString& hash, SafeFs::FolderSyncs* later = nullptr) {
    if (const testing::Hooks* h = hooks(); h != nullptr && h->beforeRename) {
        h->beforeRename(temporary);
    }
    if (const int rc = SafeFs::renameNoReplace(temporary, destination, later); rc != 0) {
        removeFile(temporary);
        return Failure::system(rc);
    }
    return hash;
}

// Called once when a copy no longer writes: after its data is on the disk and before it is read
// back, or when it ends sooner.
class WrittenSignal {
  public:
    explicit WrittenSignal(const std::function<void()>& written) : written_(written) {}
    ~WrittenSignal() { give(); }
    WrittenSignal(const WrittenSignal&) = delete;
    WrittenSignal& operator=(const WrittenSignal&) = delete;
    void give() {
        if (written_ && !given_) {
            given_ = true;
            written_();
        }
    }

  private:
    const std::function<void()>& written_;
    bool given_ = false;
};

// The end of the writing, then the test seam before the read-back.
void writingDone(const QString& temporary, WrittenSignal& signal) {
    signal.give();
    if (const testing::Hooks* h = hooks(); h != nullptr && h->beforeReadBack) {
        h->beforeReadBack(temporary);
    }
}

// A large copy is read back in parts of this size while the rest is still being written; a
// copy up to this size is read back whole once it is written and flushed.
constexpr qint64 kReadBackPart = 64 * 1024 * 1024;

// Reads back the parts of a large copy already written while the writing goes on, so that
// the destination disk reads back what it wrote while the source disk reads the next pieces,
// instead of one after the other. On a thread of its own, each complete part is flushed to the
// disk, its cached pages dropped, then read back from the disk and hashed. What is left when
// the whole copy is flushed is read back by finish(). Where no thread can be started, the whole
// copy is read back by finish(), as a small copy is.
class ReadBackBehind {
  public:
    ReadBackBehind(RushProgress* progress, const CancelToken& token)
        : progress_(progress), token_(token), hooks_(hooks()) {}
    ~ReadBackBehind() { stop(); }
    ReadBackBehind(const ReadBackBehind&) = delete;
    ReadBackBehind& operator=(const ReadBackBehind&) = delete;

    // The copy of a source of size bytes is being written at temporary: its parts can be read
    // back as they come.
    void start(const QString& temporary, qint64 size) {
        temporary_ = temporary;
        fd_ = openForReading(temporary);
        if (!fd_.valid() || size <= kReadBackPart) {
            return;  // finish() reads it back whole, or says why it cannot
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Read back whole by finish().
        }
    }

    // The bytes written so far; a failure of the read-back, which ends the writing.
    std::optional<Failure> written(qint64 bytes) {
        std::lock_guard lock(mutex_);
        if (bytes >= next_ + kReadBackPart) {
            written_ = bytes;
            changed_.notify_all();
        }
        return failure_;
    }

    // Waits for the part being read back and ends the thread; nothing is read after this.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Once the whole copy is on the disk and its pages dropped: waits for the part being read
    // back, reads back what is left and gives the copy's hash.
    Result<QString> finish() {
        {
            std::lock_guard lock(mutex_);
            draining_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        if (failure_) {
            return *failure_;
        }
        if (!fd_.valid()) {
            return RushExportError::unreadable;
        }
        if (::lseek(fd_.get(), next_, SEEK_SET) != next_) {
            return Failure::system(errno);
        }
        return hashAhead(fd_.get(), digest_, progress_, token_, true);
    }

  private:
    void run() {
        const testing::ScopedHooks inherited(hooks_);
        const std::unique_ptr<char[]> buffer = pieceBuffer();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopped_ || draining_ || written_ >= next_ + kReadBackPart;
                });
                if (stopped_ || draining_) {
                    return;
                }
            }
            if (std::optional<Failure> failed = readBack(next_, buffer.get())) {
                std::lock_guard lock(mutex_);
                failure_ = failed;
                return;
            }
            std::lock_guard lock(mutex_);
            next_ += kReadBackPart;
        }
    }

    // One complete part: on the disk, out of the cache, then read from the disk and hashed.
    std::optional<Failure> readBack(qint64 from, char* buffer) {
        const int fd = fd_.get();
        if (::sync_file_range(fd, from, kReadBackPart,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            return Failure::system(errno);
        }
        ::posix_fadvise(fd, from, kReadBackPart, POSIX_FADV_DONTNEED);
        if (const testing::Hooks* h = hooks(); h != nullptr && h->beforeReadBack) {
            h->beforeReadBack(temporary_);
        }
        // The disk is asked for the whole part while the pieces that came are hashed.
        ::posix_fadvise(fd, from, kReadBackPart, POSIX_FADV_WILLNEED);
        for (qint64 at = from; at < from + kReadBackPart;) {
            if (token_.isCancelled() || isStopped()) {
                return Failure(RushExportError::cancelled);
            }
            const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(chunkSize), at);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Failure::system(errno);
            }
            if (n == 0) {
                return Failure(RushExportError::mismatch);  // shorter than what was written
            }
            digest_.update(buffer, static_cast<size_t>(n));
            at += n;
            if (progress_ != nullptr) {
                progress_->advance(n);
            }
        }
        return std::nullopt;
    }

    bool isStopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    RushProgress* progress_;
    const CancelToken& token_;
    const testing::Hooks* hooks_;
    QString temporary_;
    FileDescriptor fd_;
    Sha256 digest_;  // of the parts read back, in order
    std::mutex mutex_;
    std::condition_variable changed_;
    qint64 written_ = 0;
    qint64 next_ = 0;        // where the next part to read back begins
    bool stopped_ = false;   // the copy failed or stopped: nothing more is read
    bool draining_ = false;  // the copy is complete: finish() reads what is left
    std::optional<Failure> failure_;
    std::thread thread_;
};

// A copy written under its temporary name and not yet verified: its data may still be in the
// cache, its descriptor is open for the flush.
struct WrittenCopy {
    QString temporary;
    QString destination;
    QString hash;  // of the source, as it was read
    FileDescriptor out;
    PartialLock lock;  // held until the copy is named or removed
    struct stat sourceStat {};
    bool haveSourceStat = false;
};

// Writes source under a temporary name in destination's folder, hashing it as it is read. After
// a failure or a stop nothing is left under the temporary name.
// With behind, the parts already written are read back while the writing goes on.
// Files below smallBelow bytes are read, hashed and written on this thread alone.
Result<WrittenCopy> writeCopy(const QString& source, const QString& destination,
                              RushProgress* progress, const CancelToken& token,
                              ReadBackBehind* behind = nullptr, qint64 smallBelow = 1024 * 1024) {
    WrittenCopy copy;
    copy.destination = destination;

    const FileDescriptor in = openForReading(source);
    if (!in.valid()) {
        return RushExportError::unreadable;
    }

    Result<PartialItems::CreatedFile> created = temporaryIn(folderOf(destination));
    if (!created) {
        return created.failure();
    }
    copy.temporary = created.value().path;
    copy.out = std::move(created.value().fd);
    copy.lock = std::move(created.value().lock);
    const auto fail = [&](Failure failure) -> Result<WrittenCopy> {
        if (behind != nullptr) {
            behind->stop();
        }
        copy.out.reset();
        removeFile(copy.temporary);
        return failure;
    };
    if (behind != nullptr) {
        struct stat st {};
        behind->start(copy.temporary, ::fstat(in.get(), &st) == 0 ? qint64(st.st_size) : 0);
    }

    // One thread reads the source ahead, another hashes each piece while this one writes it:
    // the source is read once and the three overlap.
    ReadAhead pieces(in.get(), 2, kSlots, smallBelow);
    PieceHasher hasher(pieces);
    qint64 written = 0;
    for (qint64 i = 0;; ++i) {
        if (token.isCancelled()) {
            return fail(RushExportError::cancelled);
        }
        const ReadAhead::Piece piece = pieces.wait(0, i);
        if (piece.size < 0) {
            return fail(Failure::system(piece.error));
        }
        if (piece.size == 0) {
            break;
        }
        const ssize_t n = piece.size;
        hasher.piece(i, piece);
        if (const int rc = copy.out.writeAll(piece.data, static_cast<size_t>(n)); rc != 0) {
            return fail(Failure::system(rc));
        }
        pieces.release(0, i);
        // The disk starts writing this piece now rather than when the cache is full, so
        // writing goes on while the next pieces are read and the final flush is short.
        ::sync_file_range(copy.out.get(), written, n, SYNC_FILE_RANGE_WRITE);
        written += n;
        if (progress != nullptr) {
            progress->advance(n);
        }
        if (const testing::Hooks* h = hooks(); h != nullptr && h->afterPiece) {
            h->afterPiece(copy.temporary, written);
        }
        if (behind != nullptr) {
            if (std::optional<Failure> failed = behind->written(written)) {
                return fail(*failed);
            }
        }
    }
    copy.hash = hasher.hex();
    copy.haveSourceStat = ::fstat(in.get(), &copy.sourceStat) == 0;
    return Result<WrittenCopy>(std::move(copy));
}

// What is read back must be what the disk holds: the data is flushed and its clean pages
// dropped before the file is closed.
std::optional<Failure> flushCopy(WrittenCopy& copy) {
    if (const int rc = FileClone::flushAndEvict(copy.out.get()); rc != 0) {
        return Failure::system(rc);
    }
    if (const int rc = copy.out.close(); rc != 0) {
        return Failure::system(rc);
    }
    return std::nullopt;
}

// Gives a verified copy the source's dates and its name; removes it when that fails.
Result<QString> nameCopy(const WrittenCopy& copy, SafeFs::FolderSyncs* later) {
    if (copy.haveSourceStat) {
        const struct timespec times[2] = {copy.sourceStat.st_atim, copy.sourceStat.st_mtim};
        ::utimensat(AT_FDCWD, QFile::encodeName(copy.temporary).constData(), times, 0);
    }
    return giveFinalName(copy.temporary, copy.destination, copy.hash, later);
}

Result<QString> copyVerifiedWith(const QString& source, const QString& destination,
                                 RushProgress* progress, const CancelToken& token,
                                 const std::function<void()>& written,
                                 SafeFs::FolderSyncs* later = nullptr) {
    WrittenSignal signal(written);
    ReadBackBehind behind(progress, token);
    Result<WrittenCopy> made = writeCopy(source, destination, progress, token, &behind);
    if (!made) {
        return made.failure();
    }
    WrittenCopy& copy = made.value();
    const auto fail = [&](const Failure& failure) -> Result<QString> {
        behind.stop();
        copy.out.reset();
        removeFile(copy.temporary);
        return failure;
    };
    if (std::optional<Failure> failure = flushCopy(copy)) {
        return fail(*failure);
    }
    writingDone(copy.temporary, signal);
    const Result<QString> readBack = behind.finish();
    if (!readBack) {
        return fail(readBack.failure());
    }
    if (*readBack != copy.hash) {
        return fail(Failure(RushExportError::mismatch));
    }
    return nameCopy(copy, later);
}

// Hashes the source and its clone at the same time, the source on a thread of its own, each
// read ahead by a thread of its own while it is hashed, and compares them. The first file that
// fails stops the other before its next piece, so a failure is told, and the clone removed,
// without waiting for the rest of the other file.
std::optional<Failure> verifyClone(int sourceFd, const QString& source, const QString& temporary,
                                   QString* hash, RushProgress* progress, const CancelToken& token,
                                   WrittenSignal& signal) {
    writingDone(temporary, signal);
    const FileDescriptor copy = openForReading(temporary);
    if (!copy.valid()) {
        return Failure(RushExportError::unreadable);
    }
    CancelToken giveUp;
    const auto hashOne = [&](int fd, const QString& file, bool fromDisk) {
        Sha256 digest;
        Result<QString> hashed = hashAhead(fd, digest, progress, token, fromDisk, &giveUp, &file);
        if (!hashed) {
            giveUp.cancel();
        }
        return hashed;
    };
    std::optional<Result<QString>> original;
    const testing::Hooks* inherited = hooks();
    const auto hashSource = [&] {
        const testing::ScopedHooks scoped(inherited);
        original = hashOne(sourceFd, source, false);
    };
    std::thread sourceThread;
    try {
        sourceThread = std::thread(hashSource);
    } catch (const std::system_error&) {
        hashSource();
    }
    const Result<QString> cloned = hashOne(copy.get(), temporary, true);
    if (sourceThread.joinable()) {
        sourceThread.join();
    }
    // A file stopped because the other one failed tells that failure, not a stop.
    const auto failedItself = [](const Result<QString>& side) {
        return !side && !(side.failure() == RushExportError::cancelled);
    };
    if (failedItself(*original)) {
        return original->failure();
    }
    if (failedItself(cloned)) {
        return cloned.failure();
    }
    if (!*original) {
        return original->failure();
    }
    if (!cloned) {
        return cloned.failure();
    }
    if (*cloned != **original) {
        return Failure(RushExportError::mismatch);
    }
    *hash = **original;
    return std::nullopt;
}

}  // namespace

QString temporaryPrefix() {
    return PartialItems::prefix();
}

Result<QString> fingerprint(const QString& file, RushProgress* progress, const CancelToken& token) {
    return hashFile(file, progress, token, false);
}

Result<QString> copyVerified(const QString& source, const QString& destination,
                             RushProgress* progress, const CancelToken& token,
                             SafeFs::FolderSyncs* later) {
    return copyVerifiedWith(source, destination, progress, token, {}, later);
}

struct VerifiedCopyGroup::Pending {
    WrittenCopy copy;
    QString label;
    qint64 size = 0;
};

VerifiedCopyGroup::VerifiedCopyGroup(RushProgress* progress) : progress_(progress) {}

VerifiedCopyGroup::~VerifiedCopyGroup() {
    drop();
}

void VerifiedCopyGroup::drop() {
    for (const std::unique_ptr<Pending>& pending : pending_) {
        pending->copy.out.reset();
        removeFile(pending->copy.temporary);
    }
    pending_.clear();
    bytes_ = 0;
}

Result<Done> VerifiedCopyGroup::write(const QString& source, const QString& destination,
                                      const CancelToken& token, const QString& label) {
    // A copy of one piece gains nothing from threads: its piece is read, then hashed and
    // written, and on a busy machine each hand-over waits for a processor. A group's many
    // small files are copied on this thread alone.
    Result<WrittenCopy> copy = writeCopy(source, destination, progress_, token, nullptr, chunkSize);
    if (!copy) {
        return copy.failure();
    }
    struct stat st {};
    const qint64 size = ::fstat(copy->out.get(), &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
    bytes_ += size;
    pending_.push_back(std::make_unique<Pending>(Pending{std::move(copy.value()), label, size}));
    return Done{};
}

QList<Result<QString>> VerifiedCopyGroup::verify(const CancelToken& token,
                                                 SafeFs::FolderSyncs* later) {
    const size_t count = pending_.size();
    // Stopped before anything was flushed: nothing is worth making durable.
    if (token.isCancelled()) {
        drop();
        return QList<Result<QString>>(static_cast<qsizetype>(count),
                                      Failure(RushExportError::cancelled));
    }
    std::vector<std::optional<Failure>> failed(count);
    // The copies were sent to their disks piece by piece as they were written. Each is waited
    // for, then each file system holding copies is made durable once: an fdatasync per copy
    // cost a journal commit or a flush of the disk's cache each, milliseconds per small file.
    for (size_t i = 0; i < count; ++i) {
        if (const int rc = FileClone::writeOut(pending_[i]->copy.out.get()); rc != 0) {
            failed[i] = Failure::system(rc);
        }
    }
    QHash<dev_t, int> synced;  // file system to the result of its sync
    for (size_t i = 0; i < count; ++i) {
        WrittenCopy& copy = pending_[i]->copy;
        struct stat st {};
        if (failed[i]) {
            continue;
        }
        if (::fstat(copy.out.get(), &st) != 0) {
            failed[i] = Failure::system(errno);
            continue;
        }
        if (!synced.contains(st.st_dev)) {
            synced.insert(st.st_dev, FileClone::syncFileSystem(copy.out.get()));
        }
        if (const int rc = synced.value(st.st_dev); rc != 0) {
            failed[i] = Failure::system(rc);
        }
    }
    // What is read back must be what the disk holds: the clean pages go before the files close.
    for (size_t i = 0; i < count; ++i) {
        WrittenCopy& copy = pending_[i]->copy;
        FileClone::evict(copy.out.get());
        if (const int rc = copy.out.close(); rc != 0 && !failed[i]) {
            failed[i] = Failure::system(rc);
        }
    }
    // The disk is asked for the next copies while one is read back, so the reads of many
    // small files overlap instead of waiting for each other; the pages it brings in come from
    // the disk. At most a piece's worth is asked ahead, so that a stop, tested as each copy is
    // asked, costs at most about a piece of reading: a copy asked before the stop that fits
    // in one piece is still read back whole, a larger one stops within a piece.
    std::vector<FileDescriptor> readers(count);
    std::vector<bool> askedBeforeStop(count, false);
    bool stopped = false;
    size_t asked = 0;
    qint64 askedAhead = 0;  // bytes asked and not yet read back
    const auto ask = [&](size_t i) {
        Pending& pending = *pending_[i];
        if (failed[i]) {
            return;
        }
        if (!stopped) {
            if (progress_ != nullptr && !pending.label.isEmpty()) {
                progress_->setCurrent(pending.label);
            }
            if (const testing::Hooks* h = hooks(); h != nullptr && h->beforeReadBack) {
                h->beforeReadBack(pending.copy.temporary);
            }
            stopped = token.isCancelled();
        }
        if (stopped) {
            failed[i] = Failure(RushExportError::cancelled);
            return;
        }
        askedBeforeStop[i] = true;
        readers[i] = openForReading(pending.copy.temporary);
        if (!readers[i].valid()) {
            failed[i] = Failure(RushExportError::unreadable);
            return;
        }
        ::posix_fadvise(readers[i].get(), 0, 0, POSIX_FADV_WILLNEED);
        askedAhead += pending.size;
    };
    const CancelToken neverStopped;
    const std::unique_ptr<char[]> buffer = pieceBuffer();
    QList<Result<QString>> results;
    results.reserve(static_cast<qsizetype>(count));
    for (size_t i = 0; i < count; ++i) {
        while (asked < count && (asked <= i || askedAhead < chunkSize)) {
            ask(asked++);
        }
        WrittenCopy& copy = pending_[i]->copy;
        copy.out.reset();
        if (!failed[i]) {
            const qint64 size = pending_[i]->size;
            const bool whole = askedBeforeStop[i] && size <= chunkSize;
            const CancelToken& stop = whole ? neverStopped : token;
            // A copy of one piece is read on this thread: no hand-over per small file.
            const Result<QString> readBack =
                size <= chunkSize ? hashPieces(readers[i].get(), buffer.get(), progress_, stop)
                                  : hashAhead(readers[i].get(), progress_, stop, false);
            if (!readBack) {
                failed[i] = readBack.failure();
            } else if (*readBack != copy.hash) {
                failed[i] = Failure(RushExportError::mismatch);
            }
            askedAhead -= size;
        }
        readers[i].reset();
        if (failed[i]) {
            removeFile(copy.temporary);
            results.append(*failed[i]);
            continue;
        }
        results.append(nameCopy(copy, later));
    }
    // Every temporary file was given its name or removed.
    pending_.clear();
    bytes_ = 0;
    return results;
}

void prefetch(const QString& file) {
    const FileDescriptor fd = openForReading(file);
    if (fd.valid()) {
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_WILLNEED);
    }
}

Result<CopyOutcome> copyOrClone(const QString& source, const QString& destination,
                                RushProgress* progress, const CancelToken& token,
                                std::optional<bool> cloneable,
                                const std::function<void()>& written) {
    const QString folder = folderOf(destination);
    if (cloneable.value_or(VolumeOps::sameVolume(source, folder))) {
        const FileDescriptor in = openForReading(source);
        Result<PartialItems::CreatedFile> made =
            in.valid() ? temporaryIn(folder)
                       : Result<PartialItems::CreatedFile>(RushExportError::unreadable);
        // Its lock is held until the clone is named or removed.
        PartialItems::CreatedFile none;
        PartialItems::CreatedFile& partial = made ? made.value() : none;
        const QString temporary = partial.path;
        FileDescriptor& out = partial.fd;
        // A clone that is refused, or that cannot even be tried, leaves the verified copy to
        // do the work (and to report an unreadable source).
        const bool created = out.valid();
        bool cloned = created && FileClone::clone(in.get(), out.get()) == 0;
        // The clone's extents are committed before it is trusted.
        cloned = cloned && FileClone::flushAndEvict(out.get()) == 0;
        cloned = cloned && out.close() == 0;
        out.reset();
        if (!cloned) {
            if (created) {
                removeFile(temporary);
            }
        } else {
            WrittenSignal signal(written);
            QString hash;
            if (std::optional<Failure> failure =
                    verifyClone(in.get(), source, temporary, &hash, progress, token, signal)) {
                removeFile(temporary);
                return *failure;
            }
            copyDates(in.get(), temporary);
            const Result<QString> named = giveFinalName(temporary, destination, hash);
            if (!named) {
                return named.failure();
            }
            return CopyOutcome{*named, true};
        }
    }
    const Result<QString> copied = copyVerifiedWith(source, destination, progress, token, written);
    if (!copied) {
        return copied.failure();
    }
    return CopyOutcome{*copied, false};
}

Result<std::optional<QString>> identicalCopy(const QString& source, const QString& existing,
                                             RushProgress* progress, const CancelToken& token) {
    const Result<QString> original = fingerprint(source, progress, token);
    if (!original) {
        return original.failure();
    }
    const Result<QString> present = fingerprint(existing, nullptr, token);
    if (!present) {
        return present.failure();
    }
    if (*present == *original) {
        return std::optional<QString>(*original);
    }
    return std::optional<QString>();
}

bool hasRoom(qint64 needed, const QString& place) {
    if (needed <= 0) {
        return true;
    }
    const std::optional<qint64> free = VolumeOps::availableSpace(place);
    // Written so that no sum can overflow, whatever is asked.
    return !free || (*free >= needed && *free - needed >= spaceMargin);
}

qint64 bytes(const Plan& plan) {
    QSet<QString> seen;
    qint64 total = 0;
    for (const QList<Planned>& records : plan) {
        for (const Planned& p : records) {
            const QString key = p.copyKey();
            if (!seen.contains(key)) {
                seen.insert(key);
                total += p.item.size;
            }
        }
    }
    return total;
}

}  // namespace RushExporter

}  // namespace moravela
