// The catalog's automatic backups: their inventory, and the job that moves the chosen ones to
// the application's trash. The job's steps:
//   1. register the job (the backups busy) and detach it, so its summary reaches the "Done"
//      alert;
//   2. for each backup in order, on the main thread: stop when asked; show "i/n · owner · name";
//      a backup whose disk is not mounted now stays, with a line; else on the utility pool the
//      disk is checked once more and the package moved (BackupDeletion::moveToTrash);
//   3. at the end, stopped or not: the moved backups and those already gone leave the catalog,
//      the trash index is read again and the summary queued.

#include <QFileInfo>
#include <memory>

#include "engines/cleanup/BackupDeletion.h"
#include "engines/cleanup/BackupPlanner.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/LibraryVersion.h"
#include "store/CatalogStore.h"
#include "store/StepRun.h"

namespace moravela {

namespace {

// The summary shows at most this many failed backups.
constexpr int kSummaryLines = 3;

struct BackupRun {
    BackgroundJob job;
    int count = 0;
    int index = 0;
    QSet<QString> moved;
    QSet<QString> gone;
    qint64 freed = 0;
    QStringList errors;
};

// Where a backup is now: its disk as mounted and the package's place on it; none when the
// disk is not mounted.
struct Place {
    QString path;
    BackupDeletion::Disk disk;
};

std::optional<Place> placeOf(const CatalogStore& store, const BackupItem& item) {
    const QString volumeID = item.libraryID.section(QLatin1Char('|'), 0, 0);
    const QString relative = item.libraryID.section(QLatin1Char('|'), 1);
    const auto mounted = store.mounted().constFind(volumeID);
    if (mounted == store.mounted().constEnd() || relative.isEmpty()) {
        return std::nullopt;
    }
    Place place;
    place.disk = {volumeID, mounted->name, mounted->url, mounted->isRoot};
    QString root = mounted->isRoot ? QString() : mounted->url;
    while (root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    place.path = root + QLatin1Char('/') + relative;
    return place;
}

QString summaryOf(const BackupRun& run, bool completed) {
    QString summary = trf("%d backups moved to the Moravela trash (%@).",
                          static_cast<int>(run.moved.size()), byteCountText(run.freed));
    if (!completed) {
        // A partial run must not read as a complete one.
        summary = moravela::tr("Stopped.") + QLatin1Char('\n') + summary;
    }
    if (!run.errors.isEmpty()) {
        summary += QLatin1Char('\n') + run.errors.mid(0, kSummaryLines).join(QLatin1Char('\n'));
    }
    return summary;
}

}  // namespace

BackupInventory CatalogStore::backupInventory() const {
    BackupInventory out;
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        // Only backups inside a backup folder have an owner; one recognised by its name alone
        // belongs to nobody.
        if (!record.inBackupFolder()) {
            continue;
        }
        BackupItem item;
        item.libraryID = record.id();
        item.name = record.name;
        item.path = path(record);
        item.owner = BackupInventoryRules::owner(record.relativePath);
        item.date = BackupInventoryRules::date(record.name, record.modified, record.lastScanned);
        item.size = record.totalSize;
        item.disk = diskName(record.volumeID);
        out.all.push_back(item);
    }
    for (const LibraryRecord& record : mainLibraries()) {
        out.owners.insert(record.displayName());
        if (!isOnline(record.volumeID)) {
            continue;  // its settings cannot be read, and its last path may be another disk's
        }
        const std::optional<QString> folder = LibraryVersion::stringValue(
            path(record) + QStringLiteral("/Settings.plist"), "backupFolderName");
        if (folder) {
            out.owners.insert(*folder);
        }
    }
    return out;
}

void CatalogStore::deleteBackups(const QList<BackupItem>& items) {
    auto run = std::make_shared<BackupRun>();
    QSet<QString> ids;
    for (const BackupItem& item : items) {
        ids.insert(item.libraryID);
    }
    run->count = static_cast<int>(items.size());
    run->job = registerJob(moravela::tr("Deleting backups"), ids, BackgroundJob::Unit::items);
    run->job.progress->setTotal(std::max(run->count, 1));
    detachJob(run->job.id);

    StepRun::Steps<BackupItem, BackupDeletion::Outcome> steps;
    steps.work = [this, run](const BackupItem& item) -> std::function<BackupDeletion::Outcome()> {
        run->index += 1;
        run->job.progress->setCurrent(BackupDeletion::progressText(run->index, run->count, item));
        const std::optional<Place> place = placeOf(*this, item);
        if (!place) {
            // Its last known path may now be another disk's folder: nothing is touched.
            run->errors.push_back(item.name + QStringLiteral(": ") +
                                  trf("Disk %@ not connected",
                                      diskName(item.libraryID.section(QLatin1Char('|'), 0, 0))));
            run->job.progress->advance(1);
            return {};
        }
        // Translated now, so the trash keeps the reason in the language of the moment.
        const QString reason = trf("Final Cut backup of “%@”", item.owner);
        return [item, place = *place, reason] {
            return BackupDeletion::moveToTrash(item, place.path, place.disk, reason);
        };
    };
    steps.apply = [run](const BackupItem& item, const BackupDeletion::Outcome& outcome) {
        run->job.progress->advance(1);
        switch (outcome.kind) {
            case BackupDeletion::Outcome::Kind::moved:
                run->moved.insert(item.libraryID);
                run->freed += item.size;
                break;
            case BackupDeletion::Outcome::Kind::gone:
                // Nothing was freed: the record goes, but the backup is not counted.
                run->gone.insert(item.libraryID);
                break;
            case BackupDeletion::Outcome::Kind::notConnected:
            case BackupDeletion::Outcome::Kind::failed:
                run->errors.push_back(outcome.line);
                break;
        }
    };
    steps.finished = [this, run](bool completed) {
        removeFromCatalog(run->moved + run->gone);
        reloadTrashItems();
        endJob(run->job.id, summaryOf(*run, completed));
    };
    // The loop starts after the call returned, as a task of the main thread: the job can be
    // stopped before its first backup.
    QMetaObject::invokeMethod(
        this,
        [this, items, steps = std::move(steps), token = run->job.token]() mutable {
            StepRun::start(*this, Priority::utility, items, std::move(steps), token);
        },
        Qt::QueuedConnection);
}

}  // namespace moravela
