#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

#include "model/Models.h"
#include "model/Result.h"
#include "model/RushProgress.h"
#include "model/StoreTypes.h"

namespace moravela {

size_t qHash(const TrashItem& item, size_t seed = 0);

QJsonObject toJson(const TrashItem& item);
// Strict: all six keys required, a UUID id, a date to the second without fractions.
std::optional<TrashItem> trashItemFromJson(const QJsonValue& value);

enum class TrashError { occupied, gone, otherDisk, noDiskTrash };
QString message(TrashError error);

// The application's own trash: one folder per disk, an index "trash.json" in the support
// folder, and one process-wide lock around every change of the index. Nothing that enters
// it ever leaves its disk.
namespace MoraTrash {

// Moves the item into the trash folder of its own disk (a rename, never a copy) and records
// it. Fails with a TrashError or the file system's error; then nothing is recorded and the
// item is where it was.
Result<TrashItem> move(const QString& path, const QString& reason);
// The same for an item that waits beside its place under a temporary name: it is recorded,
// and will be put back, as coming from originalPath (same folder).
Result<TrashItem> move(const QString& path, const QString& reason, const QString& originalPath);

// One item of a batch: the path to trash, its reason and, for an item waiting beside its place
// under a temporary name, the place it is recorded as coming from (empty: path itself).
struct TrashRequest {
    QString path;
    QString reason;
    QString originalPath;
};

// Moves many items as move does, one after the other, and records them all with a single write
// of the index once every rename is durable: the cost grows with the number of items, not with
// their square. One result per request, in order. Should a crash come between the renames and
// that write, the items are found again with their origins the next time the trash is listed
// (adoptUnlisted). Fails as a whole (every item put back where it was) when the index cannot be
// written.
// With a token, a run the user can stop: the token is read before each rename (the items not
// reached fail with ECANCELED and stay where they were), each rename is made durable at once and
// progress advances by one per item tried.
Result<QList<Result<TrashItem>>> moveAll(const QList<TrashRequest>& requests,
                                         const CancelToken* token = nullptr,
                                         RushProgress* progress = nullptr);

// The trash folder of the disk holding path (not created here).
QString folder(const QString& path);

// Logical bytes of the item (a folder: everything below it, links counted as links).
qint64 diskSize(const QString& path);

// Puts the chosen items back where they were; one error line per item that stays (also one
// whose erasure began, and one whose disk is not the one connected at its place). Fails when
// the index cannot be written: then every item is put back into the trash and stays listed
// (one whose way back is barred stays at its original place, still listed).
Result<QStringList> restore(const QSet<QUuid>& ids);

struct Disk {
    QString name;
    bool connected = false;
};
Disk disk(const TrashItem& item);

// Moves one file, folder or link (the link itself) into the system Trash of its own disk,
// through SystemTrash::current(). Fails with TrashError::noDiskTrash off the start-up disk,
// else with the system Trash's reason; the item then stays where it was.
Result<Done> moveToDiskTrash(const QString& path);

// Moves the chosen items (every record when ids is absent) of connected disks into their
// disks' system Trash and drops their records; one error line per item that stays. Fails
// when the index cannot be written: the items already moved stay in the system Trash and
// their records stay listed until the next emptying or erasing drops them.
Result<QStringList> emptyToSystemTrash(const std::optional<QSet<QUuid>>& ids = std::nullopt);

// What emptying did: only what was moved counts; the disks whose items stayed because they are
// not connected are named.
struct EmptyResult {
    int moved = 0;
    qint64 movedBytes = 0;
    QStringList keptDisks;  // in the order first met
    QStringList errors;

    // The result line: what moved and what was kept for later; empty when neither.
    QString summary() const;
};
Result<EmptyResult> emptyToSystemTrashReport(const std::optional<QSet<QUuid>>& ids = std::nullopt);

// True only for a path inside a ".Moravela Trash" folder at the root of a disk or inside the
// support folder's "Trash", with the links of its folders resolved.
bool isInsideTrash(const QString& path);

struct EraseResult {
    int erased = 0;
    QMap<QString, qint64> freedByDisk;
    QStringList errors;

    QString summary() const;
};

// Deletes the chosen items of connected disks that lie inside a trash folder. Before the first
// file goes, the items are marked in the index as being erased: should the erasing stop (a
// crash, a disk pulled out), what is left can only be erased, never put back. Fails when the
// index cannot be written: the items are erased all the same (erasing is what makes room on
// a full disk) and their records stay listed until the next emptying or erasing drops them.
Result<EraseResult> eraseForever(const std::optional<QSet<QUuid>>& ids = std::nullopt);

// The texts of the erase confirmation.
struct EraseConfirmation {
    QString message;
    QString informativeText;
};
EraseConfirmation eraseConfirmation(const QList<TrashItem>& items);

// Records the items found in the trash folders of the given disk roots and of the support
// folder that the index does not list. Returns the number of records added; fails when the
// index cannot be written, and then keeps the origin notes for the next attempt.
Result<int> adoptUnlisted(const QStringList& volumes);

// The index file and its reading rule (empty list when missing or undecodable).
QString indexPath();
QList<TrashItem> read();

namespace detail {
// The name an item gets in a trash folder: the 8-character prefix, "-" and its own name,
// shortened (its extension kept) so that the whole fits the file system's 255 bytes.
QString trashedName(const QString& prefix, const QString& name);
// An internet date-time to the second ("2025-03-14T09:26:53Z"); fractions are refused.
std::optional<QDateTime> strictDate(const QString& text);
}  // namespace detail

}  // namespace MoraTrash
}  // namespace moravela
