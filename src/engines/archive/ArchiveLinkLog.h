#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "model/Result.h"

namespace moravela {

// One change made to one item of a library by a take-out or a bring-in. What kind of change
// it was follows from which fields are set (see ArchiveLinkLog::Kind).
struct ArchiveLinkEntry {
    QString library;
    QString linkPath;
    // The exact text the link at linkPath held before the change.
    std::optional<QString> previousTarget;
    // The application trash's record that holds the replaced file.
    std::optional<QUuid> trashID;
    // The exact text the link holds after a take-out; empty for a bring-in.
    QString newTarget;
    std::optional<bool> broughtIn;
    std::optional<QString> movedFrom;

    bool operator==(const ArchiveLinkEntry&) const = default;
};

// One run of a take-out or a bring-in.
struct ArchiveLinkBatch {
    QDateTime date;
    bool undone = false;
    QList<ArchiveLinkEntry> entries;
    // Tells the runs apart when several write the log at once; logs of older versions have
    // none.
    std::optional<QUuid> id;

    bool operator==(const ArchiveLinkBatch&) const = default;
};

// One change a take-out or bring-in is about to make, written down before it is made, so that
// a run killed (or whose disk went away) before the change was recorded can be finished or
// put back from what is on disk.
struct ArchiveLinkIntent {
    QString library;
    QString linkPath;
    // The text of the link at linkPath when the intent was written; none for a file.
    std::optional<QString> before;
    // Take-out: the text of the new link and the archive copy it leads to.
    QString newTarget;
    QString archivePath;
    // Take-out of a file recorded as to be moved: where it is moved from.
    std::optional<QString> movedFrom;
    // Where the item waits beside its place during the change.
    QString aside;

    bool operator==(const ArchiveLinkIntent&) const = default;
};

enum class ArchiveLinkRun { takeOut, bringIn };

// The intents of the changes a run has not recorded yet, with the batch they belong to.
struct ArchiveLinkJournal {
    QUuid batch;
    ArchiveLinkRun run = ArchiveLinkRun::takeOut;
    QList<ArchiveLinkIntent> intents;
    QString path;  // the file it was read from

    bool operator==(const ArchiveLinkJournal&) const = default;
};

enum class ArchiveLinkLogError { busy, unwritable };
QString message(ArchiveLinkLogError error);

// "archive-link-log.json" in the support folder: the undo record of take-outs and bring-ins.
// One process-wide lock is held around every read-modify-write of the file, and each run
// re-reads the log under it and replaces only its own batch, so runs that overlap lose
// nothing. An unreadable log is set aside, never replaced.
namespace ArchiveLinkLog {

enum class Kind { bringIn, move, replace, repoint };
Kind kindOf(const ArchiveLinkEntry& entry);

QJsonValue toJson(const ArchiveLinkBatch& batch);
// Strict: date, entries and undone are required; unknown keys are ignored.
std::optional<ArchiveLinkBatch> batchFromJson(const QJsonValue& value);

QString path();
// The whole log, oldest batch first; empty when missing or unreadable (an unreadable file is
// set aside first).
QList<ArchiveLinkBatch> load();
// Writes the whole log atomically, pretty-printed with sorted keys. On failure the file on
// disk is as it was.
Result<Done> save(const QList<ArchiveLinkBatch>& batches);
// True when the last batch can be undone and no take-out or bring-in is running. A plain read
// that never blocks and never changes the disk.
bool canUndo();

// The one error line of a run the log stopped: the log's name, ": ", what happened and why.
QString failureLine(const Failure& failure);

// How many take-outs and bring-ins of this process are running now.
int runningWriters();

// The batch of one take-out or bring-in run, from its start to its end. While a writer
// lives the undo refuses to run.
class Writer final {
  public:
    // Appends the run's empty batch and saves; an unwritable log refuses the run.
    static Result<std::shared_ptr<Writer>> begin();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Records a change that fully succeeded. On failure the change is not recorded and the
    // run must make no further change.
    Result<Done> record(const ArchiveLinkEntry& entry);
    // For runs of many small changes: holds a change that fully succeeded until saveDue()
    // asks for a save, which it does after each change while the batch is short, then for
    // groups of at most 64 changes or one second, so that a long run rewrites the log a
    // bounded number of times. Until then a crash leaves the change made and unrecorded, which
    // the run's intents (see intend) let the next start, undo or run record.
    void hold(const ArchiveLinkEntry& entry);
    bool saveDue() const;
    // Saves the held changes. On failure they stay held (finish() tries once more) and the run
    // must make no further change.
    Result<Done> saveHeld();
    // Forgets the held changes: they were not made durable, so they must not be recorded.
    // Their intents stay written, so that what reached the disk is recorded once it is back.
    void dropHeld();
    // Writes down the changes about to be made (with those held, not yet saved) before any of
    // them is made; on failure nothing may be changed.
    Result<Done> intend(ArchiveLinkRun run, const QList<ArchiveLinkIntent>& intents);
    // Ends the run: a batch without entries is removed (kept after dropHeld). Saves in every
    // case. The intents are removed once every change made is recorded.
    Result<Done> finish();
    const QList<ArchiveLinkEntry>& entries() const { return batch_.entries; }
    // The id of the run's batch in the log.
    std::optional<QUuid> id() const { return batch_.id; }

  private:
    Writer() = default;
    Result<Done> store(bool dropWhenEmpty);

    ArchiveLinkBatch batch_;
    bool finished_ = false;
    bool keepIntents_ = false;
    int held_ = 0;
    QElapsedTimer sinceSave_;
    // The log as this run last wrote it, and how the file stood then: while the file is
    // unchanged nobody else wrote it, and it need not be read and decoded again.
    QList<ArchiveLinkBatch> written_;
    QList<QByteArray> writtenTexts_;  // each batch's text in the file
    std::optional<QByteArray> writtenStamp_;
};

// The intents of runs that did not end (one file per batch, "archive-link-journal-<batch>.json"
// in the support folder), unreadable files left out.
QList<ArchiveLinkJournal> journals();
Result<Done> writeJournal(const ArchiveLinkJournal& journal);
void removeJournal(const QString& path);

// Runs work with the log locked for its whole length, so that no run starts its batch
// meanwhile; refuses with busy while a take-out or bring-in runs. work gets the log and
// returns it as it must be saved, or none to leave the file untouched.
Result<Done> withUndoLock(
    const std::function<std::optional<QList<ArchiveLinkBatch>>(QList<ArchiveLinkBatch>)>& work);

}  // namespace ArchiveLinkLog
}  // namespace moravela
