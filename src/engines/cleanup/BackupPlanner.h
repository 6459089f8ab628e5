#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace moravela {

// One automatic backup of a library, as the catalog knows it: a package inside a folder named
// after its library, below a "Final Cut Backups" folder.
struct BackupItem {
    QString libraryID;  // the backup's own library id (volume id, "|", relative path)
    QString name;       // the package name without extension
    QString path;       // the package's absolute path (its last known one while offline)
    QString owner;      // the name of the library it belongs to: the folder that holds it
    QDateTime date;
    qint64 size = 0;
    QString disk;  // the name of its disk
    bool keep = false;
    QString reason;  // why the planner keeps it; empty otherwise

    bool operator==(const BackupItem&) const = default;
};

// The catalog's backups and the names under which a library still in the catalog may own
// backups.
struct BackupInventory {
    QList<BackupItem> all;
    QSet<QString> owners;
};

// What deleting the chosen backups would do.
struct BackupPlan {
    QList<BackupItem> toDelete;  // owners in ascending order, each owner's newest first
    QList<BackupItem> kept;      // the protected newest backup of each owner concerned
    int ignoredNormal = 0;       // chosen libraries that are not backups
    QSet<QString> gone;          // owners no longer in the catalog
    QStringList openInFinalCut;  // names of chosen backups Final Cut Pro holds open

    struct Disk {
        QString disk;
        int count = 0;
        qint64 bytes = 0;
        bool operator==(const Disk&) const = default;
    };
    // How many backups to delete lie on each disk, and their size; disks by name.
    QList<Disk> perDisk() const;
};

namespace BackupInventoryRules {

// The folder directly above the package: what Final Cut Pro names after the library.
QString owner(const QString& relativePath);
// The backup's date from the first 13 characters of its name ("yyyyMMdd_HHmm", local time),
// else the package's modification date, else the date of its last analysis.
QDateTime date(const QString& name, const std::optional<QDateTime>& modified,
               const QDateTime& lastScanned);

}  // namespace BackupInventoryRules

namespace BackupPlanner {

// Decides which chosen backups go. The newest backup of every owner still in the catalog
// stays, and so does that of an owner gone from the catalog when keepNewestOfGone; a chosen
// backup Final Cut Pro holds open (its path in open) stays; what was not chosen stays.
// Backups with the same date keep the inventory's order, the first counting as the newer.
BackupPlan plan(const QSet<QString>& selected, const QList<BackupItem>& all,
                const QSet<QString>& owners, int ignoredNormal, bool keepNewestOfGone,
                const QSet<QString>& open);

// The library packages Final Cut Pro holds open: every file its processes hold open, cut
// after the first ".fcpbundle" of its path. Empty when it does not run or nothing can be
// read. Reads /proc: call it off the main thread.
QSet<QString> openInFinalCut();

// The paths of the items (as they are written) whose package, with the links of its folders
// resolved, is in open: the kernel names open files by their resolved paths. Touches the disk.
QSet<QString> openItems(const QList<BackupItem>& items, const QSet<QString>& open);

}  // namespace BackupPlanner
}  // namespace moravela
