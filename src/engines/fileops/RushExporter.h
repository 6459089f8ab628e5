#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "model/Models.h"
#include "model/RushModel.h"
#include "model/RushProgress.h"

namespace moravela {

// Why a copy or a hash failed: one of the engine's own errors, or a system error (errno)
// with the system's text. The message is what the user sees after the file name and ": ".
class ExportFailure {
  public:
    ExportFailure(RushExportError error) : error_(error) {}  // NOLINT: an error is a failure
    static ExportFailure system(int code);

    std::optional<RushExportError> error() const { return error_; }
    // The errno value of a system error, 0 for the engine's own errors.
    int systemError() const { return code_; }
    QString message() const;

    bool operator==(RushExportError error) const { return error_ == error; }

  private:
    ExportFailure() = default;
    std::optional<RushExportError> error_;
    int code_ = 0;
    QString text_;
};

// The value of an operation that succeeded, or its failure.
template <typename T>
class ExportResult {
  public:
    ExportResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    ExportResult(ExportFailure failure)                                          // NOLINT
        : state_(std::in_place_index<1>, std::move(failure)) {}
    ExportResult(RushExportError error)  // NOLINT
        : state_(std::in_place_index<1>, ExportFailure(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(state_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const ExportFailure& failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, ExportFailure> state_;
};

namespace RushExporter {

// Files are read and written in pieces of this size; a stop is honoured between two pieces.
inline constexpr qint64 chunkSize = 8 * 1024 * 1024;
// A copy needs its size plus this margin free on the destination disk.
inline constexpr qint64 spaceMargin = 500'000'000;
// Copies are written under this prefix and a fresh upper-case UUID in the destination folder.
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
// flag tested before each; every byte read is added to the progress when one is given.
ExportResult<QString> fingerprint(const QString& file, RushProgress* progress,
                                  const CancelToken& token);

// Copies source to destination under a temporary name in the destination's folder, hashing the
// source as it is read (once), flushes the copy, reads it back from the disk, compares, copies
// the dates and only then gives it its name, never replacing a file already there. Returns the
// content hash. After any failure nothing is left at the destination nor under the temporary
// name. Progress advances by the size twice (written, then read back).
ExportResult<QString> copyVerified(const QString& source, const QString& destination,
                                   RushProgress* progress, const CancelToken& token);

// A copy-on-write clone, verified by hashing both files, where source and destination share a
// disk that clones; the verified copy otherwise, or when the clone is refused. `cloneable`
// carries the caller's knowledge of the volumes: false never tries a clone, true always does,
// none tries when both lie on the same device. Progress advances by the size twice either way.
ExportResult<CopyOutcome> copyOrClone(const QString& source, const QString& destination,
                                      RushProgress* progress, const CancelToken& token,
                                      std::optional<bool> cloneable = std::nullopt);

// Whether `existing` already holds the content of `source`: the source's hash when it does,
// none when it differs. The source's bytes count in the progress, the existing file's do not,
// so a copy found in place counts its size once.
ExportResult<std::optional<QString>> identicalCopy(const QString& source, const QString& existing,
                                                   RushProgress* progress,
                                                   const CancelToken& token);

// Free bytes of the disk holding `place`, or its nearest existing ancestor; none when the
// disk's capacities cannot be read.
std::optional<qint64> availableSpace(const QString& place);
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
    // After the copy was flushed to the disk and closed, before it is read back.
    std::function<void(const QString& temporary)> beforeReadBack;
    // After the verification, before the final name is given.
    std::function<void(const QString& temporary)> beforeRename;
};
// Installs hooks for the calling thread while the object lives.
class ScopedHooks {
  public:
    explicit ScopedHooks(Hooks hooks);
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
