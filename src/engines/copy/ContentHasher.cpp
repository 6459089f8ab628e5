/*
 * Hashes a list of files with SHA-256 as a pipeline: the calling thread opens and reads them, and
 * a thread pool hashes what was read. Each file has a job with its own queue, which takes data
 * pieces as they are read and then one closing piece that either produces the result or drops it.
 * Buffers circulate between the two sides, so a reader that runs ahead of the hashers waits until
 * one comes back. The answers are collected by index once the pool is idle, which keeps them in
 * step with the given paths.
 */
#include "engines/copy/ContentHasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "platform/FileDescriptor.h"

namespace moravela::ContentHasher {

namespace {

constexpr qint64 pieceSize = 8 * 1024 * 1024;
// Files opened ahead of the one being read, and how much of each is asked of the disk early.
constexpr size_t readAhead = 16;
constexpr off_t aheadBytes = 2 * 1024 * 1024;

// Pieces of memory lent to the reader and given back by the hashers.
class Pieces {
  public:
    // The buffers start uninitialised, since a read fills them first and only the bytes it
    // delivered are hashed. owned_ keeps them alive, while free_ holds bare pointers to those not
    // lent out.
    explicit Pieces(int count) {
        for (int i = 0; i < count; ++i) {
            owned_.push_back(std::make_unique_for_overwrite<char[]>(pieceSize));
            free_.push_back(owned_.back().get());
        }
    }
    // Blocks while every piece is lent out, which is what bounds the memory. The condition is
    // tested again after each wake-up, as a wait may return with nothing free.
    char* take() {
        QMutexLocker l(&lock_);
        while (free_.empty()) {
            returned_.wait(&lock_);
        }
        char* p = free_.back();
        free_.pop_back();
        return p;
    }
    void giveBack(char* p) {
        QMutexLocker l(&lock_);
        free_.push_back(p);
        returned_.wakeOne();
    }

  private:
    std::vector<std::unique_ptr<char[]>> owned_;
    std::vector<char*> free_;
    QMutex lock_;
    QWaitCondition returned_;
};

// One file's hashing: its pieces are hashed in order by one task at a time.
struct FileJob {
    // A data piece carries a buffer that the hashing task must give back; end and abandoned carry
    // none and close the job, with or without a result.
    enum class Kind { data, end, abandoned };
    struct Piece {
        Kind kind;
        char* data = nullptr;
        qint64 size = 0;
    };

    QMutex lock;
    std::deque<Piece> queue;
    bool scheduled = false;
    EVP_MD_CTX* digest = nullptr;
    qint64 bytes = 0;
    std::optional<FileHash> result;

    ~FileJob() { EVP_MD_CTX_free(digest); }
};

class Pipeline {
  public:
    explicit Pipeline(int threads) : pieces_(threads + 2) { pool_.setMaxThreadCount(threads); }
    ~Pipeline() { pool_.waitForDone(); }

    char* take() { return pieces_.take(); }
    void giveBack(char* piece) { pieces_.giveBack(piece); }

    // Starts a task only when the job has none. Because drain clears scheduled under the lock that
    // also guards the queue, a new piece is either seen by the running task or starts another, so
    // it cannot be stranded. With one task per job at a time, drain can use digest, bytes and
    // result without holding the lock.
    void submit(FileJob& job, FileJob::Piece piece) {
        QMutexLocker l(&job.lock);
        job.queue.push_back(piece);
        if (!job.scheduled) {
            job.scheduled = true;
            pool_.start([this, &job] { drain(job); });
        }
    }

    void finish() { pool_.waitForDone(); }

  private:
    void drain(FileJob& job) {
        for (;;) {
            FileJob::Piece piece;
            {
                QMutexLocker l(&job.lock);
                if (job.queue.empty()) {
                    job.scheduled = false;
                    return;
                }
                piece = job.queue.front();
                job.queue.pop_front();
            }
            switch (piece.kind) {
                case FileJob::Kind::data:
                    if (job.digest == nullptr) {
                        job.digest = EVP_MD_CTX_new();
                        EVP_DigestInit_ex(job.digest, EVP_sha256(), nullptr);
                    }
                    EVP_DigestUpdate(job.digest, piece.data, static_cast<size_t>(piece.size));
                    job.bytes += piece.size;
                    pieces_.giveBack(piece.data);
                    break;
                case FileJob::Kind::end: {
                    // An empty file gets here with no data piece before it, so its context is made
                    // now and its result is the hash of zero bytes.
                    if (job.digest == nullptr) {
                        job.digest = EVP_MD_CTX_new();
                        EVP_DigestInit_ex(job.digest, EVP_sha256(), nullptr);
                    }
                    unsigned char digest[EVP_MAX_MD_SIZE];
                    unsigned int length = 0;
                    EVP_DigestFinal_ex(job.digest, digest, &length);
                    job.result = FileHash{
                        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest),
                                                       static_cast<int>(length))
                                                .toHex()),
                        job.bytes};
                    EVP_MD_CTX_free(job.digest);
                    job.digest = nullptr;
                    break;
                }
                case FileJob::Kind::abandoned:
                    // The digest is still null when the very first read failed, which
                    // EVP_MD_CTX_free accepts.
                    EVP_MD_CTX_free(job.digest);
                    job.digest = nullptr;
                    break;
            }
        }
    }

    Pieces pieces_;
    QThreadPool pool_;
};

}  // namespace

std::optional<QList<std::optional<FileHash>>> hashAll(const QStringList& paths,
                                                      const CancelToken& token) {
    // Declared outside the pipeline's scope because pool tasks hold references to the jobs. Each
    // job is allocated on its own, so its address stays the same whatever the vector does.
    std::vector<std::unique_ptr<FileJob>> jobs;
    jobs.reserve(static_cast<size_t>(paths.size()));
    bool stopped = false;
    {
        // With 16 cores this gives 8 threads and so 10 pieces, 80 MiB of buffers at most.
        const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
        Pipeline pipeline(threads);
        // The next files are opened ahead and their first pieces asked of the disk, so small
        // files are read many at a time; the pieces are still consumed one file after the other.
        std::deque<FileDescriptor> window;
        qsizetype next = 0;
        const auto openAhead = [&] {
            while (next < paths.size() && window.size() < readAhead) {
                // A file that cannot be opened still takes its place in the window: it gets a job
                // without a result, and the answers after it do not shift.
                FileDescriptor fd = FileDescriptor::open(paths[next++], O_RDONLY);
                if (fd.valid()) {
                    ::posix_fadvise(fd.get(), 0, aheadBytes, POSIX_FADV_WILLNEED);
                }
                window.push_back(std::move(fd));
            }
        };
        for (openAhead(); !window.empty(); openAhead()) {
            const FileDescriptor fd = std::move(window.front());
            window.pop_front();
            if (token.isCancelled()) {
                stopped = true;
                break;
            }
            jobs.push_back(std::make_unique<FileJob>());
            FileJob& job = *jobs.back();
            if (!fd.valid()) {
                continue;
            }
            ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            // A 20 MiB file read in full pieces submits 8, 8 and 4 MiB of data, then a read of 0
            // bytes submits the end.
            for (;;) {
                char* piece = pipeline.take();
                const ssize_t n = fd.readFull(piece, static_cast<size_t>(pieceSize));
                if (n <= 0) {
                    // The end of the file, or a read error that leaves it unhashed.
                    pipeline.giveBack(piece);
                    pipeline.submit(job, {n == 0 ? FileJob::Kind::end : FileJob::Kind::abandoned});
                    break;
                }
                pipeline.submit(job, {FileJob::Kind::data, piece, n});
                if (token.isCancelled()) {
                    // The piece just queued is still hashed and its buffer returned, but the file
                    // gets no result, even if that piece was its last. The next file, if there is
                    // one, then finds the flag set and the whole answer becomes none.
                    pipeline.submit(job, {FileJob::Kind::abandoned});
                    break;
                }
            }
        }
        window.clear();
        pipeline.finish();
    }
    if (stopped) {
        return std::nullopt;
    }
    // Sized first and filled in place: appending copies each answer through a temporary,
    // which GCC's optimiser cannot follow and reports as maybe read uninitialised.
    QList<std::optional<FileHash>> result(static_cast<qsizetype>(jobs.size()));
    for (size_t i = 0; i < jobs.size(); ++i) {
        result[static_cast<qsizetype>(i)] = std::move(jobs[i]->result);
    }
    return result;
}

}  // namespace moravela::ContentHasher
