#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveManifest.h"
#include "platform/SafeFs.h"

namespace moravela {

// What a take-out (or its undo) did.
struct ArchiveLinkReport {
    int linked = 0;     // changes made and logged: takenOut + repointed
    int takenOut = 0;   // items that left the package (to the trash, or moved into the archive)
    int repointed = 0;  // links now leading to the archive copy
    qint64 freed = 0;   // manifest sizes of the items taken out
    int alreadyLinked = 0;
    int moved = 0;       // files moved into the archive folder (also counted above)
    QStringList errors;  // one line per item left untouched or failed: its name, ": ", why
    // The link-log batch the run wrote; none when it changed nothing (or for an undo).
    std::optional<QUuid> batch;
    // Of takenOut: the items now in the application's trash, and their manifest sizes (the
    // others were moved into the archive folder, on the same disk).
    int trashed = 0;
    qint64 trashedBytes = 0;

    bool operator==(const ArchiveLinkReport&) const = default;
};

enum class ArchiveLinkError { archiveMissing, changed, notLink };
QString message(ArchiveLinkError error);

// One library's archive folder and the manifest read from it.
struct ArchiveLinkSource {
    QString folder;
    ArchiveManifest manifest;
};

// Takes library items out into their archive folder (each becomes a link to its verified copy,
// the item itself going to the application's trash of its disk), and undoes the last run.
// Changes are logged in small groups once they are complete and the disk confirmed them; each
// group is announced in a journal before its first change, so a crash, or a disk pulled out,
// before the group is saved leaves changes that finishInterruptedRuns records (at start-up,
// before an undo, before the next run); only files are moved (a rename,
// never a copy); a new link is swapped in before the item leaves and links are re-pointed in
// one step, so after any failure or crash each item is in its place (or beside it, under the
// aside name the next run finishes from), in the trash with its record, or in the archive
// folder, and every link path holds a file or a link.
namespace ArchiveLinker {

// Acts only on the manifests' trusted entries, each library at its current path (the
// manifest's recorded path when libraryPaths has none), and, when linkPaths is given, only on
// the entries of those link paths. Never fails as a whole.
ArchiveLinkReport link(const QList<ArchiveLinkSource>& sources,
                       const QHash<QString, QString>& libraryPaths,
                       const std::optional<QSet<QString>>& linkPaths = std::nullopt);

struct UndoResult {
    ArchiveLinkReport report;
    QSet<QString> libraries;  // every library with an entry in the undone batch
    // Set when only a given batch was to be undone and another one is last: nothing changed.
    bool otherBatchLast = false;
};
// Reverses the last batch of the log, newest entry first, and marks it undone. Refused with
// one error line while a take-out or bring-in runs. With onlyBatch, the last batch is undone
// only when it is that one (a null id matches no batch). An interrupted run is recorded from
// what is on disk first, and an entry whose item is already as it was before the batch (put
// back by an undo that was cut short) counts as undone without a line. Unless every change is
// made durable, the batch is not marked undone, so that the undo can be asked again.
UndoResult undoLast(const std::optional<QUuid>& onlyBatch = std::nullopt);

// Records in their batches the changes of take-outs and bring-ins that were cut short (killed,
// or their disk gone before the changes were made durable), from their journals and what is on
// disk: a change found complete is recorded, one found halfway is finished or put back, and a
// journal whose items cannot be reached now (their disk is not connected) is kept for later.
// Nothing happens while a run of this process writes the log. Returns the changes recorded.
int finishInterruptedRuns();

// Makes the renames and links of a group durable; the first failure's errno, or 0.
int syncChanges(SafeFs::FolderSyncs& syncs);
// The error line of a group whose changes the disk did not confirm.
QString flushFailure(const QString& disk, int error);
// name, shortened when its UTF-8 form exceeds maxBytes: its beginning and a hash of the whole
// name, so that two long names stay apart and the same name always gives the same result.
QString fittedName(const QString& name, qsizetype maxBytes);

QList<ArchiveLinkBatch> loadLog();
Result<Done> saveLog(const QList<ArchiveLinkBatch>& batches);
bool canUndo();

// The text of the link at linkPath; none when it is not a link or cannot be read.
std::optional<QString> linkText(const QString& linkPath);
// Where a link's text leads on this machine: other disks' "/Volumes/…" form translated, a
// relative text taken from the link's folder. None for an offline disk.
std::optional<QString> localTarget(const QString& linkPath, const QString& text);

// The item itself, not followed.
bool isLink(const QString& path);
std::optional<qint64> size(const QString& path);

// Seams for fault tests, per thread, so that runs on other threads are never touched.
namespace testing {
struct Hooks {
    // At the step that completes a new link at linkPath, after the item left (for the trash or
    // the archive): a nonzero errno fails the change, which is put back.
    std::function<int(const QString& linkPath)> beforeLink;
    // At the flush that makes a group of changes durable, before it is made: a nonzero errno
    // fails it, as a disk pulled out at that moment would.
    std::function<int()> beforeSync;
};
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

}  // namespace ArchiveLinker
}  // namespace moravela
