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
#include <stdexcept>

#include "model/StoreTypes.h"

namespace moravela {

size_t qHash(const TrashItem& item, size_t seed = 0);

QJsonObject toJson(const TrashItem& item);
// Strict: all six keys required, a UUID id, a date to the second without fractions.
std::optional<TrashItem> trashItemFromJson(const QJsonValue& value);

enum class TrashError { occupied, gone, otherDisk, noDiskTrash };
QString message(TrashError error);

// What move and moveToDiskTrash throw: one of the trash's own errors, or the file system's.
class TrashFailure final : public std::runtime_error {
  public:
    explicit TrashFailure(TrashError error);
    explicit TrashFailure(const QString& fileSystemDescription);

    std::optional<TrashError> error() const { return error_; }
    QString description() const { return description_; }

  private:
    std::optional<TrashError> error_;
    QString description_;
};

// The application's own trash: one folder per disk, an index "trash.json" in the support
// folder, and one process-wide lock around every change of the index. Nothing that enters
// it ever leaves its disk.
namespace MoraTrash {

// Moves the item into the trash folder of its own disk (a rename, never a copy) and records
// it. Throws TrashFailure; on failure nothing is recorded and the item is where it was.
TrashItem move(const QString& path, const QString& reason);

// The trash folder of the disk holding path (not created here).
QString folder(const QString& path);

// Logical bytes of the item (a folder: everything below it, links counted as links).
qint64 diskSize(const QString& path);

// Puts the chosen items back where they were; one error line per item that stays.
QStringList restore(const QSet<QUuid>& ids);

struct Disk {
    QString name;
    bool connected = false;
};
Disk disk(const TrashItem& item);

// Moves one file or folder into the system Trash of its own disk. Throws TrashFailure.
void moveToDiskTrash(const QString& path);

// Moves the chosen items (every record when ids is absent) of connected disks into their
// disks' system Trash and drops their records.
QStringList emptyToSystemTrash(const std::optional<QSet<QUuid>>& ids = std::nullopt);

// True only for a path inside a ".Moravela Trash" folder at the root of a disk or inside the
// support folder's "Trash", with the links of its folders resolved.
bool isInsideTrash(const QString& path);

struct EraseResult {
    int erased = 0;
    QMap<QString, qint64> freedByDisk;
    QStringList errors;

    QString summary() const;
};

// Deletes the chosen items of connected disks that lie inside a trash folder.
EraseResult eraseForever(const std::optional<QSet<QUuid>>& ids = std::nullopt);

// The texts of the erase confirmation.
struct EraseConfirmation {
    QString message;
    QString informativeText;
};
EraseConfirmation eraseConfirmation(const QList<TrashItem>& items);

// Asks the user to confirm erasing the items for good (a modal alert, main thread only; it
// lives with the views). False without asking for an empty list.
bool confirmErase(const QList<TrashItem>& items);

// Records the items found in the trash folders of the given disk roots and of the support
// folder that the index does not list. Returns the number of records added.
int adoptUnlisted(const QStringList& volumes);

// The index file and its reading rule (empty list when missing or undecodable).
QString indexPath();
QList<TrashItem> read();

namespace detail {
// An internet date-time to the second ("2025-03-14T09:26:53Z"); fractions are refused.
std::optional<QDateTime> strictDate(const QString& text);
}  // namespace detail

}  // namespace MoraTrash
}  // namespace moravela
