/*
 * Turns the store's records into the rows of a list: counted catalog filters, then disks with a
 * status line. Store signals either move the kept counts by single records or mark them stale, and
 * then ask for a rebuild on a later turn of the event loop. The rebuild recounts if needed, makes
 * a fresh set of rows and compares it with the shown one, so that unchanged choices are updated in
 * place and others reset the model. Apart from this, ended jobs, a timer and a watched widget
 * coming on screen make the store read free space again.
 */
#include "views/advanced/SidebarModel.h"

#include <utility>

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {
// Bytes of generated files above which a library is worth cleaning.
constexpr qint64 kToCleanAbove = 99'999'999;
}  // namespace

SidebarModel::SidebarModel(CatalogStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store) {
    // countsStale_ starts out true, so this first call counts every record and fills shares_ and
    // kinds_ before a signal can ask to move them.
    rebuild();
    connect(&store_, &CatalogStore::librariesChanged, this, [this] {
        // Records replaced in place move the counts by their own shares; any other change
        // counts the catalog again.
        const std::optional<QSet<QString>>& changed = store_.changedLibraryIDs();
        // With a full count already pending, moving single shares would be wasted work.
        // moveCounts() may itself set countsStale_ when it meets a record it cannot place.
        if (!countsStale_ && changed) {
            moveCounts(*changed);
        } else {
            countsStale_ = true;
        }
        // The counts may have moved already, but the rows show them only after the scheduled
        // rebuild.
        schedule();
    });
    // A disk plugged in or unplugged, or its free space read again, changes the disk rows;
    // the counts come from the catalog's records alone and stay as they are.
    for (auto signal : {&CatalogStore::volumesChanged, &CatalogStore::mountedChanged}) {
        connect(&store_, signal, this, &SidebarModel::schedule);
    }
    // Each kept share was judged with the old kinds, and only countAll() reads the setting into
    // kinds_, so a full count is needed here.
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("defaultCleanKinds")) {
            countsStale_ = true;
            schedule();
        }
    });
    connect(&Lang::shared(), &Lang::languageChanged, this, &SidebarModel::schedule);

    // The jobs present now are noted first; without them, the end of one of these would go
    // unnoticed in the first jobsChanged.
    for (const BackgroundJob& job : store_.jobs()) {
        jobs_.insert(job.id);
    }
    connect(&store_, &CatalogStore::jobsChanged, this, [this] {
        QSet<QUuid> now;
        for (const BackgroundJob& job : store_.jobs()) {
            now.insert(job.id);
        }
        // What was there before and is gone now has ended: {A, B} followed by {B, C} leaves {A}.
        // Jobs that were merely added leave nothing, so they trigger no refresh.
        const bool ended = !(jobs_ - now).isEmpty();
        jobs_ = std::move(now);
        if (ended) {
            store_.refreshFreeSpace();
        }
    });
    freeSpaceTimer_.setInterval(kFreeSpaceEvery);
    connect(&freeSpaceTimer_, &QTimer::timeout, this, [this] { store_.refreshFreeSpace(); });
}

void SidebarModel::refreshFreeSpaceWhileShown(QWidget* shown) {
    if (shown_) {
        shown_->removeEventFilter(this);
    }
    shown_ = shown;
    // Stopped whatever comes next, so a new widget that is still hidden does not inherit a running
    // timer. Its Show event starts it.
    freeSpaceTimer_.stop();
    if (shown) {
        shown->installEventFilter(this);
        // A widget already on screen sends no Show event for this, so the timer is started by
        // hand.
        if (shown->isVisible()) {
            freeSpaceTimer_.start();
        }
    }
}

bool SidebarModel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shown_) {
        if (event->type() == QEvent::Show) {
            // Back on screen after a while: the figures may be old.
            store_.refreshFreeSpace();
            freeSpaceTimer_.start();
        } else if (event->type() == QEvent::Hide) {
            freeSpaceTimer_.stop();
        }
    }
    // The event is only observed; the base class decides the result, so the widget still receives
    // it.
    return QAbstractListModel::eventFilter(watched, event);
}

void SidebarModel::schedule() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    // Several changes in one turn share this single call. If rebuild() is called directly in the
    // meantime, it clears scheduled_ and the timer then finds nothing to do.
    QTimer::singleShot(0, this, [this] {
        if (scheduled_) {
            rebuild();
        }
    });
}

QString SidebarModel::statusLine(const VolumeRecord& volume, bool online, const QDateTime& now) {
    if (online) {
        return volume.available ? trf("%@ free", byteCountText(*volume.available))
                                : moravela::tr("Connected");
    }
    const std::optional<QDateTime> seen = volume.lastSeen ? volume.lastSeen : volume.lastScanned;
    return seen ? trf("Offline · seen %@", formatRelative(*seen, now)) : moravela::tr("Offline");
}

// A backup is counted as a backup and nothing else. The size limit is strict: 99,999,999 bytes is
// not to clean, 100,000,000 is. The answer depends on kinds_, which must be set before.
SidebarModel::Share SidebarModel::shareOf(const LibraryRecord& record) const {
    Share share;
    share.backup = CatalogStore::isBackup(record);
    share.toClean = !share.backup && record.generated.total(kinds_) > kToCleanAbove;
    share.issues = !share.backup && record.media.offlineCount + record.media.missingCount >= 1;
    share.volumeID = record.volumeID;
    return share;
}

// sign is 1 to add a share and -1 to take the same share out again. Backups leave perDisk alone,
// so the disk counts add up to main, not to main plus backups.
void SidebarModel::count(Counts& counts, const Share& share, int sign) {
    if (share.backup) {
        counts.backups += sign;
        return;
    }
    counts.main += sign;
    counts.toClean += share.toClean ? sign : 0;
    counts.issues += share.issues ? sign : 0;
    if (sign > 0) {
        ++counts.perDisk[share.volumeID];
    } else if (const auto it = counts.perDisk.find(share.volumeID);
               it != counts.perDisk.end() && --*it <= 0) {
        // An empty entry would make two equal counts unequal.
        counts.perDisk.erase(it);
    }
}

// Swaps each record's kept share for a new one. A library that grows past the limit takes out 0
// and adds 1 to toClean, while main goes down and up by one.
void SidebarModel::moveCounts(const QSet<QString>& changed) {
    const QList<LibraryRecord>& records = store_.libraries();
    for (const QString& id : changed) {
        const int at = store_.libraryIndex(id);
        const auto kept = shares_.find(id);
        // The record is gone or was never counted. Stopping halfway leaves counts_ partly moved,
        // which does no harm because the stale flag makes countAll() start again from zero.
        if (at < 0 || at >= records.size() || kept == shares_.end()) {
            countsStale_ = true;
            return;
        }
        ++countsVisited_;
        count(counts_, *kept, -1);
        *kept = shareOf(records[at]);
        count(counts_, *kept, 1);
    }
}

void SidebarModel::countAll() {
    counts_ = Counts{};
    shares_.clear();
    // Read before the loop, since shareOf() judges every record by these kinds.
    kinds_ = CleanDefaults::kinds();
    const QList<LibraryRecord>& records = store_.libraries();
    shares_.reserve(records.size());
    for (const LibraryRecord& record : records) {
        ++countsVisited_;
        const Share share = shareOf(record);
        count(counts_, share, 1);
        shares_.insert(record.id(), share);
    }
}

// Uses the kinds of the last full count and leaves counts_ and shares_ untouched.
SidebarModel::Counts SidebarModel::recount() const {
    Counts counts;
    for (const LibraryRecord& record : store_.libraries()) {
        count(counts, shareOf(record), 1);
    }
    return counts;
}

void SidebarModel::rebuild() {
    // Cleared first, so a change reported while the rows are being made can schedule another
    // rebuild.
    scheduled_ = false;
    if (std::exchange(countsStale_, false)) {
        countAll();
    }
    const int toClean = counts_.toClean;
    const int issues = counts_.issues;
    const QHash<QString, int>& perDisk = counts_.perDisk;
    QList<Row> rows;
    const auto heading = [&rows](const char* text) {
        Row row;
        row.heading = true;
        row.text = moravela::tr(text);
        rows.push_back(row);
    };
    heading("Catalog");
    const auto catalogRow = [&rows](const char* text, const char* symbol, int count,
                                    SidebarItem::Kind kind) {
        Row row;
        row.text = moravela::tr(text);
        row.symbol = QString::fromLatin1(symbol);
        row.count = count;
        row.item = SidebarItem{kind, {}};
        rows.push_back(row);
    };
    catalogRow("All Libraries", "square.stack.3d.up", counts_.main, SidebarItem::Kind::all);
    catalogRow("To Clean", "sparkles", toClean, SidebarItem::Kind::toClean);
    catalogRow("Media Issues", "exclamationmark.triangle", issues, SidebarItem::Kind::issues);
    catalogRow("Automatic Backups", "clock.arrow.circlepath", counts_.backups,
               SidebarItem::Kind::backups);
    heading("Disks");
    // One time for all disks, so their "seen" texts are relative to the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const VolumeRecord& volume : store_.sortedVolumes()) {
        Row row;
        row.text = volume.name;
        row.symbol =
            volume.isInternal ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive");
        // A disk without counted libraries has no entry, and value() then gives 0.
        row.count = perDisk.value(volume.id);
        row.item = SidebarItem::volume(volume.id);
        row.volume = volume;
        row.online = store_.isOnline(volume.id);
        row.status = statusLine(volume, row.online, now);
        rows.push_back(row);
    }
    // The same choices in the same order (a count or a disk's status moved): the rows change
    // in place, so the list keeps its current row and nobody needs to choose it again.
    bool sameItems = rows.size() == rows_.size();
    // Only the choice and the heading flag are compared; texts, counts and status may differ and
    // still allow an update in place.
    for (qsizetype i = 0; sameItems && i < rows.size(); ++i) {
        sameItems = rows[i].item == rows_[i].item && rows[i].heading == rows_[i].heading;
    }
    if (sameItems) {
        for (int i = 0; i < rows.size(); ++i) {
            if (!(rows[i] == rows_[i])) {
                rows_[i] = std::move(rows[i]);
                Q_EMIT dataChanged(index(i, 0), index(i, 0));
            }
        }
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    // Sent after the reset has ended, so a receiver can already look up its choice with rowOf().
    Q_EMIT rebuilt();
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.size() || rows_[index.row()].heading) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const Row& row = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return row.text;
        case headingRole:
            return row.heading;
        case countRole:
            return row.count;
        case symbolRole:
            return row.symbol;
        case statusLineRole:
            return row.status;
        case onlineRole:
            return row.online;
        case diskRole:
            return row.volume.has_value();
        case Qt::ToolTipRole:
            return row.volume ? QVariant(row.volume->lastMountPath) : QVariant();
        default:
            return {};
    }
}

std::optional<SidebarItem> SidebarModel::item(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row].item : std::nullopt;
}

// Headings carry no item and therefore never match.
int SidebarModel::rowOf(const SidebarItem& item) const {
    for (int r = 0; r < rows_.size(); ++r) {
        if (rows_[r].item == item) {
            return r;
        }
    }
    return -1;
}

std::optional<VolumeRecord> SidebarModel::volume(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row].volume : std::nullopt;
}

}  // namespace moravela
