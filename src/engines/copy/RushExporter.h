#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "model/Models.h"
#include "model/Result.h"
#include "model/RushModel.h"
#include "model/RushProgress.h"

namespace moravela {

namespace SafeFs {
class FolderSyncs;
}

namespace RushExporter {

// Files are read and written in pieces of this size; a stop is honoured between two pieces.
inline constexpr qint64 chunkSize = 8 * 1024 * 1024;
// A copy needs its size plus this margin free on the destination disk.
inline constexpr qint64 spaceMargin = 500'000'000;
// Copies are written under this prefix and a fresh upper-case UUID in the destination folder
// (PartialItems::prefix()). The partial file is locked from its creation until it is named or
// removed, and before the first copy of the process into a folder, the partial items killed
// runs left there are removed (PartialSweep::beforeWriting).
QString temporaryPrefix();

// One planned copy of one rush: the rush, its library's archive folder, the file whose content
// is copied for it and the name the copy gets there.
struct Planned {
    RushItem item;
    QString folder;
    QString keptSource;
    QString keptName;

    // Records with the same key stand for one copy of one content in one folder.
    QString copyKey() const { return folder + QLatin1Char('|') + keptSource; }
    bool operator==(const Planned&) const = default;
};
// Library id to its planned copies, in the order of the library's inventory.
using Plan = QHash<QString, QList<Planned>>;

struct CopyOutcome {
    QString hash;
    bool cloned = false;
};

// The SHA-256 of a whole file in lower-case hexadecimal, read in 8 MiB pieces with the stop
// flag tested before each; every byte read is added to the progress when one is given. Only a
// regular file is read: a FIFO or a device fails at once, without waiting for a writer.
Result<QString> fingerprint(const QString& file, RushProgress* progress, const CancelToken& token);

// Copies source to destination under a temporary name in the destination's folder, hashing the
// source as it is read (once; one thread reads ahead into a ring of at most four pieces while
// another hashes them and this one writes them), flushes the copy, reads it back from the disk,
// compares, copies the dates and only then gives it its name, never replacing a file already there.
// A copy over 64 MiB is read back in parts of 64 MiB while the rest is written: each part is
// flushed and its cached pages dropped before it is read back and hashed on a thread of its own
// (at most 64 MiB of pieces in memory per copy).
// Returns the content hash. After any failure nothing is left at the destination nor under the
// temporary name; a killed copy leaves its temporary file, unlocked, for the next sweep of the
// folder. Progress advances by the size twice (written, then read back).
// With later, the fsync of the folder that gets the new name is left to the caller's group
// (for a copy that only passes through that name).
Result<QString> copyVerified(const QString& source, const QString& destination,
                             RushProgress* progress, const CancelToken& token,
                             SafeFs::FolderSyncs* later = nullptr);

// Verified copies of many files made durable together. Each copy is written as copyVerified
// writes it (under a temporary name, the source hashed as it is read); verify() then flushes
// the whole group to the disks, reads each copy back from the disk, compares it and only then
// gives it its name. A group of small files costs one journal commit instead of one per file.
// Copies not yet given their name are removed when the group is dropped or destroyed, so a
// failure, a stop or an abandoned group leaves nothing but temporary names a crash may leave.
class VerifiedCopyGroup final {
  public:
    explicit VerifiedCopyGroup(RushProgress* progress);
    ~VerifiedCopyGroup();
    VerifiedCopyGroup(const VerifiedCopyGroup&) = delete;
    VerifiedCopyGroup& operator=(const VerifiedCopyGroup&) = delete;

    // Writes source under a temporary name in destination's folder. A failure concerns this
    // copy alone and leaves nothing of it (cancelled: the stop flag was seen while writing).
    // A label, when given, is what the progress names while the copy is read back.
    Result<Done> write(const QString& source, const QString& destination, const CancelToken& token,
                       const QString& label = {});
    // Flushes every copy written since the last call, drops their pages from the cache, asks
    // the disk for the copies a little ahead of the one read back (up to a piece's worth), so
    // the reads of small files overlap, then hashes each and names it: one result per copy, in
    // the order written, its content hash or why it failed (nothing of it left). The stop flag
    // is tested before anything is flushed and as each copy is asked of the disk: copies
    // already asked that fit in one piece are still read back and named, a larger one stops
    // within a piece; every copy after the stop is removed. With later, the fsyncs of the
    // folders that get the names are left to the caller's group.
    QList<Result<QString>> verify(const CancelToken& token, SafeFs::FolderSyncs* later = nullptr);
    // Removes every copy written and not yet verified.
    void drop();

    int size() const { return static_cast<int>(pending_.size()); }
    qint64 bytes() const { return bytes_; }

  private:
    struct Pending;
    RushProgress* progress_;
    std::vector<std::unique_ptr<Pending>> pending_;
    qint64 bytes_ = 0;
};

// Asks the disk for the whole file without waiting, so that a copy that reads it soon finds it
// in the cache: the reads of many small files then overlap instead of waiting for each other.
void prefetch(const QString& file);

// A copy-on-write clone, verified by hashing both files, where source and destination share a
// disk that clones; the verified copy otherwise, or when the clone is refused. `cloneable`
// carries the caller's knowledge of the volumes: false never tries a clone, true always does,
// none tries when both lie on the same volume. Progress advances by the size twice either way.
// `written`, when given, is called once, on the copying thread, as soon as the copy no longer
// writes: after its data is on the disk, before the rest of it is read back (or when it ends
// sooner). A
// caller copying many files starts the next one's writing then, so one disk reads the source
// while the other reads back the copy before it.
Result<CopyOutcome> copyOrClone(const QString& source, const QString& destination,
                                RushProgress* progress, const CancelToken& token,
                                std::optional<bool> cloneable = std::nullopt,
                                const std::function<void()>& written = {});

// Whether `existing` already holds the content of `source`: the source's hash when it does,
// none when it differs. The source's bytes count in the progress, the existing file's do not,
// so a copy found in place counts its size once.
Result<std::optional<QString>> identicalCopy(const QString& source, const QString& existing,
                                             RushProgress* progress, const CancelToken& token);

// True when `needed` bytes fit at `place` with the margin to spare (and when the free space is
// unknown, so that an unreadable disk does not block work; the copy itself still fails safely).
bool hasRoom(qint64 needed, const QString& place);

// Bytes a plan copies: each distinct pair of folder and kept source counted once.
qint64 bytes(const Plan& plan);

// Seams for fault tests, called on the copying thread at the named moments, with the path of
// the temporary file. They are per thread, so copies on other threads are never touched.
namespace testing {
struct Hooks {
    // After each piece is written, with the bytes written so far.
    std::function<void(const QString& temporary, qint64 written)> afterPiece;
    // After the copy was flushed to the disk and closed, before it is read back; for a copy
    // read back in parts while it is written (over 64 MiB), also before each earlier part, on
    // the thread that reads it back, once that part is on the disk and out of the cache.
    std::function<void(const QString& temporary)> beforeReadBack;
    // After the verification, before the final name is given.
    std::function<void(const QString& temporary)> beforeRename;
    // While a clone is verified, after each piece of the source or of the clone is hashed, on
    // the thread that hashes that file (two at once), with the file's path (the source's, or
    // the clone's temporary one) and the bytes of it hashed so far. Empty by default, so hooks
    // listing only the three above still say all they mean.
    std::function<void(const QString& file, qint64 hashed)> afterHashed = {};
};
// The hooks in force on the calling thread, if any.
const Hooks* installed();
// Installs hooks for the calling thread while the object lives.
class ScopedHooks {
  public:
    explicit ScopedHooks(Hooks hooks);
    // Passes another thread's hooks on to a copy this thread makes for it (none: none).
    explicit ScopedHooks(const Hooks* inherited);
    ~ScopedHooks();
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

  private:
    Hooks hooks_;
    const Hooks* previous_;
};
}  // namespace testing

}  // namespace RushExporter

}  // namespace moravela
