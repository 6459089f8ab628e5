#include "engines/fileops/RushExporter.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <memory>

#include "platform/FileClone.h"
#include "platform/FileDescriptor.h"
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
}  // namespace testing

namespace {

const testing::Hooks* hooks() {
    return testing::currentHooks;
}

// One piece of memory per call, released when the call ends.
std::unique_ptr<char[]> pieceBuffer() {
    return std::make_unique<char[]>(chunkSize);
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

QString temporaryIn(const QString& folder) {
    return folder + QLatin1Char('/') + temporaryPrefix() +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void removeFile(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

// Asks the disk for the pieces after `offset` while the current one is hashed and written.
void askAhead(int fd, off_t offset) {
    ::posix_fadvise(fd, offset, 2 * chunkSize, POSIX_FADV_WILLNEED);
}

// Hashes an open file from its current position to its end. With fromDisk, the file's cached
// pages are dropped first, so the bytes come from the disk, not from what was just written.
Result<QString> hashOpenFile(const FileDescriptor& fd, RushProgress* progress,
                             const CancelToken& token, bool fromDisk) {
    if (fromDisk) {
        FileClone::evict(fd.get());
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    const std::unique_ptr<char[]> buffer = pieceBuffer();
    off_t offset = ::lseek(fd.get(), 0, SEEK_CUR);
    for (;;) {
        if (token.isCancelled()) {
            return RushExportError::cancelled;
        }
        const ssize_t n = fd.readFull(buffer.get(), chunkSize);
        if (n < 0) {
            return Failure::system(errno);
        }
        if (n == 0) {
            return digest.hex();
        }
        offset += n;
        askAhead(fd.get(), offset);
        digest.update(buffer.get(), static_cast<size_t>(n));
        if (progress != nullptr) {
            progress->advance(n);
        }
    }
}

Result<QString> hashFile(const QString& file, RushProgress* progress, const CancelToken& token,
                         bool fromDisk) {
    const FileDescriptor fd = openForReading(file);
    if (!fd.valid()) {
        return RushExportError::unreadable;
    }
    return hashOpenFile(fd, progress, token, fromDisk);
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
                              const QString& hash) {
    if (const testing::Hooks* h = hooks(); h != nullptr && h->beforeRename) {
        h->beforeRename(temporary);
    }
    if (const int rc = SafeFs::renameNoReplace(temporary, destination); rc != 0) {
        removeFile(temporary);
        return Failure::system(rc);
    }
    return hash;
}

// The verification pass shared by the copy and the clone: read the temporary file back from
// the disk and compare with the hash of the source.
std::optional<Failure> verify(const QString& temporary, const QString& expected,
                              RushProgress* progress, const CancelToken& token) {
    if (const testing::Hooks* h = hooks(); h != nullptr && h->beforeReadBack) {
        h->beforeReadBack(temporary);
    }
    const Result<QString> readBack = hashFile(temporary, progress, token, true);
    if (!readBack) {
        return readBack.failure();
    }
    if (*readBack != expected) {
        return Failure(RushExportError::mismatch);
    }
    return std::nullopt;
}

}  // namespace

QString temporaryPrefix() {
    return QStringLiteral(".moravela-partial-");
}

Result<QString> fingerprint(const QString& file, RushProgress* progress, const CancelToken& token) {
    return hashFile(file, progress, token, false);
}

Result<QString> copyVerified(const QString& source, const QString& destination,
                             RushProgress* progress, const CancelToken& token) {
    const QString folder = folderOf(destination);
    const QString temporary = temporaryIn(folder);

    const FileDescriptor in = openForReading(source);
    if (!in.valid()) {
        return RushExportError::unreadable;
    }
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    FileDescriptor out = FileDescriptor::open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!out.valid()) {
        return Failure::system(errno);
    }
    const auto fail = [&](Failure failure) -> Result<QString> {
        out.reset();
        removeFile(temporary);
        return failure;
    };

    Sha256 digest;
    {
        const std::unique_ptr<char[]> buffer = pieceBuffer();
        qint64 written = 0;
        for (;;) {
            if (token.isCancelled()) {
                return fail(RushExportError::cancelled);
            }
            const ssize_t n = in.readFull(buffer.get(), chunkSize);
            if (n < 0) {
                return fail(Failure::system(errno));
            }
            if (n == 0) {
                break;
            }
            askAhead(in.get(), written + n);
            digest.update(buffer.get(), static_cast<size_t>(n));
            if (const int rc = out.writeAll(buffer.get(), static_cast<size_t>(n)); rc != 0) {
                return fail(Failure::system(rc));
            }
            // The disk starts writing this piece now rather than when the cache is full, so
            // writing goes on while the next pieces are read and the final flush is short.
            ::sync_file_range(out.get(), written, n, SYNC_FILE_RANGE_WRITE);
            written += n;
            if (progress != nullptr) {
                progress->advance(n);
            }
            if (const testing::Hooks* h = hooks(); h != nullptr && h->afterPiece) {
                h->afterPiece(temporary, written);
            }
        }
    }
    // What is read back must be what the disk holds: the data is flushed and its clean pages
    // dropped before the file is closed.
    if (const int rc = FileClone::flushAndEvict(out.get()); rc != 0) {
        return fail(Failure::system(rc));
    }
    if (const int rc = out.close(); rc != 0) {
        return fail(Failure::system(rc));
    }
    const QString written = digest.hex();

    if (std::optional<Failure> failure = verify(temporary, written, progress, token)) {
        return fail(*failure);
    }
    copyDates(in.get(), temporary);
    return giveFinalName(temporary, destination, written);
}

Result<CopyOutcome> copyOrClone(const QString& source, const QString& destination,
                                RushProgress* progress, const CancelToken& token,
                                std::optional<bool> cloneable) {
    const QString folder = folderOf(destination);
    if (cloneable.value_or(VolumeOps::sameVolume(source, folder))) {
        const QString temporary = temporaryIn(folder);
        const FileDescriptor in = openForReading(source);
        FileDescriptor out =
            in.valid() ? FileDescriptor::open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666)
                       : FileDescriptor();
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
            const auto fail = [&](const Failure& failure) -> Result<CopyOutcome> {
                removeFile(temporary);
                return failure;
            };
            const Result<QString> original = hashOpenFile(in, progress, token, false);
            if (!original) {
                return fail(original.failure());
            }
            if (std::optional<Failure> failure = verify(temporary, *original, progress, token)) {
                return fail(*failure);
            }
            copyDates(in.get(), temporary);
            const Result<QString> named = giveFinalName(temporary, destination, *original);
            if (!named) {
                return named.failure();
            }
            return CopyOutcome{*named, true};
        }
    }
    const Result<QString> copied = copyVerified(source, destination, progress, token);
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
