#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "engines/copy/RushExporter.h"
#include "model/Result.h"
#include "platform/SafeFs.h"

namespace moravela::RushExporter {

// The copies of a group, flushed together, are at most this many bytes and files; a file of
// kGroupBytes or more is copied alone, read back part by part while it is written.
inline constexpr qint64 kGroupBytes = 64 * 1024 * 1024;
inline constexpr int kGroupFiles = 64;
// Sources of small files are asked of the disk this many files ahead of the one copied.
inline constexpr qsizetype kPrefetchFiles = 16;

// Whether the group being written must be sent off before a file of `size` bytes joins it.
bool isFull(const VerifiedCopyGroup& group, qint64 size);

// A group of copies checked on a worker while the caller writes the next group: the worker
// flushes the group, reads each copy back from the disk and names those that agree (see
// VerifiedCopyGroup::verify). The folders whose names changed are left in named() for the
// caller to make durable. Where no thread can be started, the check runs at once on the
// calling thread. The test hooks of the calling thread apply on the worker too.
class CopyGroupCheck final {
  public:
    // `token` is honoured by the read-back and must outlive the check.
    CopyGroupCheck(std::unique_ptr<VerifiedCopyGroup> group, const CancelToken& token);
    // Waits for the worker; the group then removes whatever copy it did not name.
    ~CopyGroupCheck();
    CopyGroupCheck(const CopyGroupCheck&) = delete;
    CopyGroupCheck& operator=(const CopyGroupCheck&) = delete;

    // Waits for the check: one outcome per copy in the order written, its content hash or
    // why it failed (nothing of it left).
    const QList<Result<QString>>& outcomes();
    // The folders the check's renames touched, not yet synchronised.
    SafeFs::FolderSyncs& named() { return named_; }

  private:
    std::unique_ptr<VerifiedCopyGroup> group_;
    SafeFs::FolderSyncs named_;
    std::optional<QList<Result<QString>>> outcomes_;
    // Last, so that it is destroyed first: its destructor waits for the worker.
    std::future<QList<Result<QString>>> checked_;
};

// Many files copied to another disk in groups: a group's copies are written under temporary
// names on the calling thread, then flushed once, read back from the disk and named on a
// worker while the next group is written; at most two groups are under way. One small file at
// a time would cost a journal commit and a wait for the disk each. The first failure ends the
// copy; copies not yet named are removed when their group goes. The folders that got names
// are left in `syncs`, for the caller to make durable before it records them.
class GroupedCopies final {
  public:
    struct Failed {
        QString name;  // as the caller gave it for the copy that failed
        Failure failure;
    };
    // `named`, when given, is called on the calling thread for each copy named, in order.
    GroupedCopies(RushProgress& progress, const CancelToken& token, SafeFs::FolderSyncs& syncs,
                  std::function<void()> named = {});
    GroupedCopies(const GroupedCopies&) = delete;
    GroupedCopies& operator=(const GroupedCopies&) = delete;

    // Writes the copy of a file of `size` bytes into the group, sending the group off when it
    // is full; the first failure of this copy or of a group landed meanwhile.
    std::optional<Failed> add(const QString& name, const QString& from, const QString& to,
                              qint64 size);
    // Checks what is still written and waits for every group: the first failure, if any.
    std::optional<Failed> finish();
    // Bytes of the copies named.
    qint64 copied() const { return copied_; }

  private:
    struct Flight {
        std::unique_ptr<CopyGroupCheck> check;
        QStringList names;
        QList<qint64> sizes;
    };
    std::optional<Failed> land();
    std::optional<Failed> launch();

    RushProgress& progress_;
    const CancelToken& token_;
    SafeFs::FolderSyncs& syncs_;
    std::function<void()> named_;
    std::unique_ptr<VerifiedCopyGroup> group_;
    QStringList names_;
    QList<qint64> sizes_;
    // Destroyed before group_: an abandoned flight waits for its worker, then removes its
    // unnamed copies.
    std::optional<Flight> flight_;
    qint64 copied_ = 0;
};

}  // namespace moravela::RushExporter
