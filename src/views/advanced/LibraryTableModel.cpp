/*
 * Turns the catalog store's library records into rows of a Qt table and filters and sorts them for
 * the advanced window. The model keeps a copy of the records together with values read around them
 * (status, path, disk names, reclaimable bytes, archive disk). Store, settings and language
 * signals mark what is stale, a zero timer gathers them into one update(), and that update
 * re-reads the marked values and announces the rows that changed. The first rows can instead be
 * made on a worker and installed later; changes that arrive meanwhile wait until then. A proxy on
 * top applies the sidebar, search and archive filters and sorts by a list of keys, using ranks
 * worked out with the rows where they still hold.
 */
#include "views/advanced/LibraryTableModel.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "views/common/ArchiveDiskCell.h"

namespace moravela {

namespace {

// Stands in a cell for a value that is unknown or does not apply, so that such a cell differs from
// one that shows a real zero.
const QString kDash = QStringLiteral("\u2014");

// Bytes of generated files above which a library is worth cleaning.
constexpr qint64 kToCleanAbove = 99'999'999;
// Changed rows above which one signal announces them all.
constexpr qsizetype kOneSignalAbove = 64;
// Reclaimable bytes above which the cell turns orange.
constexpr qint64 kLargeReclaimable = 1'000'000'000;

// Where the library's archive folder lives, as the archive disk cell words it.
void setArchiveDisk(LibraryRow& row, const std::optional<ArchiveDiskInfo>& info,
                    const ArchiveDiskCell::Words& words) {
    // The row may be a copy of an older one, so all three fields are written here too; otherwise a
    // tip or tone from an earlier archive disk would stay behind the dash.
    if (!info) {
        row.archiveDisk = kDash;
        row.archiveDiskTip.clear();
        row.archiveDiskTone = Tone::secondary;
        return;
    }
    const ArchiveDiskCell::Content shown = ArchiveDiskCell::content(*info, words);
    row.archiveDisk = shown.text;
    row.archiveDiskTip = shown.toolTip;
    // The cell has its own tone type, so its values are translated to the table's: warning becomes
    // orange, primary stays primary and everything else falls to secondary.
    row.archiveDiskTone = shown.tone == ArchiveDiskCell::Tone::warning   ? Tone::orange
                          : shown.tone == ArchiveDiskCell::Tone::primary ? Tone::primary
                                                                         : Tone::secondary;
}

// Needs nothing but operator<, so it serves byte counts, plain numbers and dates alike. Unlike a
// subtraction it can't overflow: two qint64 sizes far apart still give just -1 or 1.
template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// ---- Small enumerations -------------------------------------------------------------------

QString rawValue(ArchiveFilter filter) {
    // These texts are identifiers, not labels: they are never translated, and
    // archiveFilterFromRaw() matches against them, so changing one makes text written with the old
    // spelling unreadable.
    switch (filter) {
        case ArchiveFilter::all:
            return QStringLiteral("all");
        case ArchiveFilter::notArchived:
            return QStringLiteral("notArchived");
        case ArchiveFilter::partial:
            return QStringLiteral("partial");
        case ArchiveFilter::archived:
            return QStringLiteral("archived");
        case ArchiveFilter::elsewhere:
            return QStringLiteral("elsewhere");
    }
    return QString();
}

// Inverts rawValue() by trying every listed filter, so the two directions can't drift apart. The
// match is exact and case-sensitive: "partial" gives the partial filter, "Partial" gives nullopt.
std::optional<ArchiveFilter> archiveFilterFromRaw(const QString& text) {
    for (ArchiveFilter filter : allArchiveFilters()) {
        if (rawValue(filter) == text) {
            return filter;
        }
    }
    return std::nullopt;
}

// Built on the first call and kept for the life of the program, so the reference can be held. A
// filter left out of this list can't be read back by archiveFilterFromRaw().
const QList<ArchiveFilter>& allArchiveFilters() {
    static const QList<ArchiveFilter> all{ArchiveFilter::all, ArchiveFilter::notArchived,
                                          ArchiveFilter::partial, ArchiveFilter::archived,
                                          ArchiveFilter::elsewhere};
    return all;
}

// Translated at the moment of the call, so a caller that keeps the text has to ask again after a
// change of language.
QString label(ArchiveFilter filter) {
    switch (filter) {
        case ArchiveFilter::all:
            return moravela::tr("All");
        case ArchiveFilter::notArchived:
            return moravela::tr("Not Archived");
        case ArchiveFilter::partial:
            return moravela::tr("Partial");
        case ArchiveFilter::archived:
            return moravela::tr("Archived");
        case ArchiveFilter::elsewhere:
            return moravela::tr("With Files Elsewhere");
    }
    return QString();
}

// ---- Rows ---------------------------------------------------------------------------------

qint64 LibraryRow::fullSize() const {
    // The linked media's size is optional; without it the total is unknown and -1 is returned, not
    // the package size alone. data() shows a negative value as a dash, and sorting puts it below
    // every real size, zero included.
    return record.linkedMediaSize ? record.totalSize + *record.linkedMediaSize : -1;
}

// An undated library gets the first day of year 1, so it compares like any other and comes first
// in ascending order. The cell itself reads the optional record value and shows a dash, never this
// date.
QDateTime LibraryRow::modified() const {
    static const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return record.modified ? *record.modified : distantPast;
}

// External files minus those that are links into the archive, plus the offline ones. With 10
// external, 7 archived links and 2 offline the result is 3 + 2 = 5. With 3 external and 5 archived
// links the difference is held at 0, so it can't eat into the offline count. Nullopt means the
// links were not counted, which differs from zero.
std::optional<int> LibraryRow::elsewhereCount() const {
    if (!record.archivedLinkCount) {
        return std::nullopt;
    }
    return std::max(0, record.media.externalCount - *record.archivedLinkCount) +
           record.media.offlineCount;
}

// Gives the archive column one number to sort by, in bands a million apart: files still missing
// come first, then not archived, partial, archived, no media, unknown and, last, offline. Room
// inside a band orders the partial ones among themselves.
int LibraryRow::archiveRank() const {
    using Kind = LibraryRecord::ArchiveState::Kind;
    // Tested before anything else, so an offline library lands in the last band even when its
    // record lists missing files.
    if (!online()) {
        return 6'000'000;
    }
    // Missing files already checked by the user are taken off first: 4 missing with 4 checked
    // leaves 0, and the library is ranked by its archive state like any other.
    if (record.media.missingCount - verifiedMissing > 0) {
        return 0;
    }
    const LibraryRecord::ArchiveState state = archiveState();
    switch (state.kind) {
        case Kind::notArchived:
            return 1'000'000;
        case Kind::partial:
            // The share copied becomes an offset of up to 100,000: 3 of 4 copies gives 2,000,000 +
            // 75,000 = 2,075,000, still below the archived band. max(…, 1) keeps a total of zero
            // from dividing by zero.
            return 2'000'000 + static_cast<int>(std::trunc(static_cast<double>(state.copies) /
                                                           std::max(state.total, 1) * 100'000.0));
        case Kind::archived:
            return 3'000'000;
        case Kind::noMedia:
            return 4'000'000;
        case Kind::unknown:
            return 5'000'000;
    }
    return 5'000'000;
}

// ---- Archive badge ------------------------------------------------------------------------

namespace ArchiveBadge {

// Chooses symbol, text and tone from the archive state alone; missing files don't alter the badge
// and are reported beside it by counts(). Offline is decided first, so a state recorded earlier
// isn't shown for a library that can't be reached.
Look look(const LibraryRow& row) {
    using Kind = LibraryRecord::ArchiveState::Kind;
    if (!row.online()) {
        return {QStringLiteral("minus.circle"), kDash, Tone::secondary};
    }
    const LibraryRecord::ArchiveState state = row.archiveState();
    switch (state.kind) {
        case Kind::unknown:
            return {QStringLiteral("questionmark.circle"), kDash, Tone::secondary};
        case Kind::noMedia:
            return {QStringLiteral("circle.dashed"), moravela::tr("No Media"), Tone::secondary,
                    0.6};
        case Kind::notArchived:
            return {QStringLiteral("archivebox"), moravela::tr("Not Archived"), Tone::secondary};
        case Kind::archived:
            return {QStringLiteral("checkmark.circle.fill"), moravela::tr("Archived"), Tone::green};
        case Kind::partial:
            // Carries the two numbers in its text, for instance 3 and 4 for three copies out of
            // four, while archiveRank() turns the same pair into a sort offset.
            return {QStringLiteral("archivebox.fill"),
                    trf("Partial %d/%d", state.copies, state.total), Tone::orange};
    }
    return {};
}

// The small texts beside the badge, in a fixed order: missing, missing but checked, elsewhere. A
// count of zero adds no entry, and an offline library has none at all. With 5 missing, 2 of them
// checked, the list holds "3 missing" in red and "2 missing, checked" in the secondary tone.
QList<Count> counts(const LibraryRow& row) {
    QList<Count> out;
    if (!row.online()) {
        return out;
    }
    const int netMissing = row.record.media.missingCount - row.verifiedMissing;
    if (netMissing >= 1) {
        out.push_back({trf("%d missing", netMissing), Tone::red});
    }
    if (row.verifiedMissing >= 1) {
        out.push_back({trf("%d missing, checked", row.verifiedMissing), Tone::secondary});
    }
    // An uncounted library (nullopt) and one with zero files elsewhere are treated alike here:
    // neither gets an entry.
    if (const std::optional<int> elsewhere = row.elsewhereCount(); elsewhere && *elsewhere >= 1) {
        out.push_back({trf("%d elsewhere", *elsewhere), Tone::orange});
    }
    return out;
}

// The archive cell's tool tip, one fact per line. An offline library, or one whose archive counts
// were never taken, gets a single sentence instead.
QString details(const LibraryRow& row) {
    if (!row.online()) {
        return moravela::tr("The library's disk is not connected.");
    }
    const LibraryRecord& record = row.record;
    // Both counts are optional and are dereferenced just below, so this return has to stay ahead
    // of the lines that build the text.
    if (!record.archiveCopyCount || !record.archiveMediaCount) {
        return moravela::tr("Rescan the library to check it.");
    }
    QStringList lines;
    // The missing line shows the full count, checked files included, and the next line says how
    // many of those were checked. counts() shows the difference instead, so the two texts can
    // carry different numbers for one library.
    lines << trf("In its Moravela Archive folder: %d/%d", *record.archiveCopyCount,
                 *record.archiveMediaCount)
          << trf("In the library: %d", record.media.internalCount)
          << trf("Elsewhere: %d", row.elsewhereCount().value_or(0))
          << trf("Missing: %d", record.media.missingCount);
    if (row.verifiedMissing >= 1) {
        lines << trf("of which checked by you: %d", row.verifiedMissing);
    }
    if (record.otherDiskCopies && *record.otherDiskCopies >= 1) {
        lines << trf("Copies on other disks: %d", *record.otherDiskCopies);
    }
    if (record.photosCount && *record.photosCount >= 1) {
        lines << trf("Also in Photos: %d", *record.photosCount);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace ArchiveBadge

QMap<QString, QString> readArchivesIndex(const QString& path) {
    return CatalogStore::readArchivesIndex(path);
}

// ---- Model --------------------------------------------------------------------------------

LibraryTableModel::LibraryTableModel(CatalogStore& store, QObject* parent, FirstRows first,
                                     SortOrder rankedBy)
    : QAbstractTableModel(parent), store_(store), rankedOrder_(std::move(rankedBy)) {
    // Either way the first rows are requested before the signals are connected. With the worker
    // the table starts out empty, and loaded() tells when the rows are in; otherwise they are
    // complete when the constructor returns.
    if (first == FirstRows::onWorker) {
        startLoading();
    } else {
        rebuild();
    }
    // Each change marks what it may have changed; one update per turn of the event loop then
    // reads only that again.
    connect(&store_, &CatalogStore::librariesChanged, this, &LibraryTableModel::scheduleRebuild);
    // The three signals share one handler. The store says which volumes changed: no value means it
    // could be any, so all places are marked; an empty set means none, so no update is scheduled;
    // otherwise only those volumes are added to the ones already waiting.
    for (auto signal : {&CatalogStore::volumesChanged, &CatalogStore::mountedChanged,
                        &CatalogStore::presenceChanged}) {
        connect(&store_, signal, this, [this] {
            // A disk plugged in or unplugged changes the rows of its own libraries only.
            if (const std::optional<QSet<QString>>& volumes = store_.changedPlaceVolumes()) {
                if (volumes->isEmpty()) {
                    return;
                }
                stalePlaceVolumes_.unite(*volumes);
            } else {
                stalePlaces_ = true;
            }
            scheduleRebuild();
        });
    }
    connect(&store_, &CatalogStore::marksVersionChanged, this, [this] {
        staleMarks_ = true;
        scheduleRebuild();
    });
    // United with what is waiting and not assigned, because several of these signals can arrive
    // before the timer runs and each names its own libraries.
    connect(&store_, &CatalogStore::archiveDisksChanged, this, [this](const QSet<QString>& ids) {
        staleArchiveDisks_.unite(ids);
        scheduleRebuild();
    });
    // The notifier reports every settings key; only the kinds cleaned by default enter into a row,
    // through its reclaimable bytes.
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("defaultCleanKinds")) {
            staleKinds_ = true;
            scheduleRebuild();
        }
    });
    connect(&Lang::shared(), &Lang::languageChanged, this, [this] {
        // Every text of every row is in the new language.
        allChanged_ = true;
        scheduleRebuild();
        // The header's texts are not covered by dataChanged, so a view needs this signal of its
        // own to ask for them again.
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
    });
}

// Gathers any number of changes in one turn of the event loop into a single update(). The flag is
// tested again when the timer fires, because a direct update(), as from rebuild(), clears it and
// has then already done the work. The timer is tied to this object and dies with it.
void LibraryTableModel::scheduleRebuild() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        if (scheduled_) {
            update();
        }
    });
}

// Marks every value around the records as stale and updates at once, without waiting for the
// timer. While a load is under way update() only notes the request, and the marks stay set until
// the rows are in.
void LibraryTableModel::rebuild() {
    stalePlaces_ = staleMarks_ = staleKinds_ = true;
    staleAllArchiveDisks_ = true;
    update();
}

namespace {

// The values a row takes from the store around its record (nothing here looks at the disks).
struct Around {
    // Each flag names a group of values that go stale together, so a change of marks, say, need
    // not look up paths and disk names again.
    bool places = false;  // status, path, disk name
    bool marks = false;
    bool kinds = false;
    bool archiveDisk = false;
};

// What one update reads once for all rows.
struct Reading {
    // The kinds are held by reference and must outlive the reading; the callers pass a member or a
    // parameter that does. diskNames fills as rows are read and is dropped with the reading, so a
    // renamed disk is seen by the next update.
    CatalogStore::RowPlaces places;
    const QSet<GeneratedKind>& kinds;
    ArchiveDiskCell::Words words;
    QHash<QString, QString> diskNames;
};

// Refreshes only the groups flagged in what and leaves the others as they are. It works from
// row.record, so a new record must be put in the row before this is called.
void readAround(LibraryRow& row, Reading& reading, const Around& what, const QString& id) {
    const CatalogStore::RowPlaces& places = reading.places;
    const QSet<GeneratedKind>& kinds = reading.kinds;
    QHash<QString, QString>& diskNames = reading.diskNames;
    if (what.places) {
        row.status = places.status(row.record);
        // Libraries on one volume share its name, so it is asked for once per volume: 500
        // libraries on 3 disks make 3 lookups.
        auto name = diskNames.constFind(row.record.volumeID);
        if (name == diskNames.constEnd()) {
            name = diskNames.insert(row.record.volumeID, places.diskName(row.record.volumeID));
        }
        row.diskName = *name;
        row.path = places.path(row.record);
    }
    if (what.kinds) {
        row.reclaimable = row.record.generated.total(kinds);
    }
    if (what.marks) {
        // With no missing file there is nothing to have been checked, so the count is 0 and the
        // record isn't asked.
        row.verifiedMissing =
            row.record.media.missingCount > 0 ? row.record.verifiedMissingCount() : 0;
    }
    if (what.archiveDisk) {
        setArchiveDisk(row, places.archiveDisk(id), reading.words);
    }
}

// The rows of those records as the places say, ranked by the order when one is given: what
// the worker does, so it reads nothing but its arguments (the words are translated before).
QList<LibraryRow> makeRows(const QList<LibraryRecord>& records,
                           const CatalogStore::RowPlaces& places, const QSet<GeneratedKind>& kinds,
                           const ArchiveDiskCell::Words& words, const SortOrder& rankedBy) {
    QList<LibraryRow> rows;
    rows.reserve(records.size());
    Reading reading{places, kinds, words, {}};
    for (const LibraryRecord& record : records) {
        LibraryRow row;
        row.record = record;
        row.isBackup = CatalogStore::isBackup(record);
        readAround(row, reading, Around{true, true, true, true}, record.id());
        rows.push_back(std::move(row));
    }
    // Without an order no rank is given, and the proxy compares these rows by their values.
    if (rankedBy.isEmpty()) {
        return rows;
    }
    // The order the sorting proxy gives (ties in catalog order), worked out here so that the
    // proxy compares one number per pair on the main thread.
    std::vector<int> order(rows.size());
    for (int i = 0; i < int(order.size()); ++i) {
        order[i] = i;
    }
    // Keys are tried in order and the first that differs decides. It uses the same compare() as
    // the proxy's lessThan(), and the same tie-break by position; the ranks can replace the full
    // comparison only as long as both agree.
    std::stable_sort(order.begin(), order.end(), [&rows, &rankedBy](int a, int b) {
        for (const SortComparator& by : rankedBy) {
            if (const int c = LibraryFilterProxy::compare(rows[a], rows[b], by); c != 0) {
                return c < 0;
            }
        }
        return a < b;
    });
    // Sorting moved row numbers, not rows, so the list stays in catalog order and just the rank is
    // written. If order comes out as 2, 0, 1, then row 2 gets rank 0, row 0 rank 1 and row 1 rank
    // 2.
    for (int rank = 0; rank < int(order.size()); ++rank) {
        rows[order[rank]].sortRank = rank;
    }
    return rows;
}

}  // namespace

// Makes the first rows away from the main thread from copies taken here. loading_ is set first so
// that update() holds back until install(). The kinds are read now and their mark cleared, since
// the worker uses this same set.
void LibraryTableModel::startLoading() {
    loading_ = true;
    staleKinds_ = false;
    kinds_ = CleanDefaults::kinds();
    // Taken together on the main thread: the rows say what the store said at this moment, and
    // every change from now on is marked and read again once they are installed.
    QList<LibraryRecord> records = store_.libraries();
    CatalogStore::RowPlaces places = store_.rowPlaces();
    // The model may be destroyed while the worker runs; the pointer then turns null and the
    // finished rows are dropped.
    QPointer<LibraryTableModel> self(this);
    const bool started = store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [records = std::move(records), places = std::move(places), kinds = kinds_,
         words = ArchiveDiskCell::words(),
         order = rankedOrder_] { return makeRows(records, places, kinds, words, order); },
        [self](QList<LibraryRow> rows) {
            if (self) {
                self->install(std::move(rows));
            }
        });
    if (!started) {
        // The store is shutting down: the rows are made here, as a small catalog's are.
        loading_ = false;
        // loading_ has to be false by now, or update() would just postpone itself for a load that
        // never ends.
        rebuild();
    }
}

// Puts the worker's rows in, then catches up. loading_ is cleared first so that updates work
// again, also for a slot of loaded(). If a change came in during the load, its marks are still set
// and update() reads it now.
void LibraryTableModel::install(QList<LibraryRow> rows) {
    loading_ = false;
    ++rebuilds_;
    replaceRows(std::move(rows), {});
    Q_EMIT loaded();
    if (std::exchange(updateAfterLoad_, false)) {
        update();
    }
}

// A rank of -1 sends lessThan() back to comparing values. Needed whenever the ranks may no longer
// match what a fresh sort would give.
void LibraryTableModel::dropRanks() {
    for (LibraryRow& row : rows_) {
        row.sortRank = -1;
    }
}

// Brings the rows in line with the store. If the libraries and their order are the same, rows are
// edited in place; otherwise rebuildAll() takes over. Clearing scheduled_ turns a timer still
// pending into a no-op.
void LibraryTableModel::update() {
    scheduled_ = false;
    if (loading_) {
        // The rows being made know nothing of this change: it is read once they are in.
        updateAfterLoad_ = true;
        // Returns before any stale mark is taken, so the marks gathered during the load are all
        // there for the update that install() runs.
        return;
    }
    ++rebuilds_;
    if (staleKinds_) {
        const QSet<GeneratedKind> kinds = CleanDefaults::kinds();
        // A notice that leaves the set as it was clears the mark, so no row's reclaimable bytes
        // are added up again for nothing.
        staleKinds_ = kinds != kinds_;
        kinds_ = kinds;
    }
    const QList<LibraryRecord>& records = store_.libraries();
    // The same libraries in the same order (most changes: a rescan, a recount, a disk's
    // presence): the rows are updated where they stand, and only the values the change may
    // have touched are read again.
    bool sameRows = records.size() == rows_.size();
    for (qsizetype i = 0; sameRows && i < records.size(); ++i) {
        sameRows = records[i].volumeID == rows_[i].record.volumeID &&
                   records[i].relativePath == rows_[i].record.relativePath;
    }
    // The marks are copied out and cleared before any signal goes out. A slot that causes a new
    // mark during the announcement thus keeps it for the next update instead of having it wiped
    // here.
    const Around everyRow{stalePlaces_, staleMarks_, staleKinds_, staleAllArchiveDisks_};
    const QSet<QString> archiveDisks = std::exchange(staleArchiveDisks_, {});
    const QSet<QString> placeVolumes = std::exchange(stalePlaceVolumes_, {});
    stalePlaces_ = staleMarks_ = staleKinds_ = staleAllArchiveDisks_ = false;
    if (!sameRows) {
        // Reads everything around every row, so the marks just taken need not be handed on.
        rebuildAll();
        return;
    }
    QSet<QString> changed;
    Reading reading{store_.rowPlaces(), kinds_, ArchiveDiskCell::words(), {}};
    for (qsizetype i = 0; i < records.size(); ++i) {
        LibraryRow& row = rows_[i];
        Around what = everyRow;
        const bool recordChanged = !(row.record == records[i]);
        // The quick way out for a row with an unchanged record when nothing at all is stale; it
        // comes before the id is made, which is needed only to look in the set of archive disks.
        if (!recordChanged && !what.places && !what.marks && !what.kinds && !what.archiveDisk &&
            archiveDisks.isEmpty() && placeVolumes.isEmpty()) {
            continue;
        }
        // Widens the common flags for this one row: its volume may be among those that changed, or
        // its own id among the archive disks.
        what.places = what.places || placeVolumes.contains(records[i].volumeID);
        const QString id = records[i].id();
        what.archiveDisk = what.archiveDisk || archiveDisks.contains(id);
        // A new record can alter any derived value, so all four groups are read again whatever was
        // marked.
        if (recordChanged) {
            row.record = records[i];
            row.isBackup = CatalogStore::isBackup(row.record);
            what = Around{true, true, true, true};
        } else if (!what.places && !what.marks && !what.kinds && !what.archiveDisk) {
            continue;
        }
        // make_tuple copies the values, so before is a true snapshot and stays as it was while
        // readAround() writes to the row. A field that readAround() sets must be listed here too,
        // or a change in it alone would not be announced.
        const auto around = [](const LibraryRow& r) {
            return std::make_tuple(r.status, r.diskName, r.path, r.reclaimable, r.verifiedMissing,
                                   r.archiveDisk, r.archiveDiskTip, r.archiveDiskTone);
        };
        const auto before = around(row);
        readAround(row, reading, what, id);
        // Being marked stale isn't enough: a row read again with the same result sends no signal
        // and keeps its rank. A changed row loses its rank, as it may now belong elsewhere in the
        // order.
        if (recordChanged || before != around(row)) {
            changed.insert(id);
            row.sortRank = -1;
        }
    }
    announce(changed);
}

// Used when libraries came, went or moved. It makes a complete new list beside the shown one and
// leaves it to replaceRows() to turn the one into the other, with the ids of the rows whose values
// changed.
void LibraryTableModel::rebuildAll() {
    // The rows shown now by library id: a library whose record did not change keeps its row,
    // and only what the store may have changed around it is read again.
    QHash<QString, int> before;
    before.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i) {
        before.insert(rows_[i].id(), i);
    }
    QList<LibraryRow> rows;
    QSet<QString> changed;
    const QList<LibraryRecord>& records = store_.libraries();
    rows.reserve(records.size());
    Reading reading{store_.rowPlaces(), kinds_, ArchiveDiskCell::words(), {}};
    for (const LibraryRecord& record : records) {
        const QString id = record.id();
        const auto was = before.constFind(id);
        // Points into rows_, which stays untouched until replaceRows() is called after the loop,
        // so the pointer holds while it is used.
        const LibraryRow* old = was == before.cend() ? nullptr : &rows_[*was];
        LibraryRow row;
        if (old && old->record == record) {
            // Copying the old row also carries its sort rank over, which stays valid if nothing
            // read below differs.
            row = *old;
        } else {
            row.record = record;
            row.isBackup = CatalogStore::isBackup(record);
        }
        readAround(row, reading, Around{true, true, true, true}, id);
        // A library that was not shown before is left out of changed: its insertion already tells
        // the views to read it.
        if (old && !(*old == row)) {
            changed.insert(id);
            row.sortRank = -1;
        }
        rows.push_back(std::move(row));
    }
    replaceRows(std::move(rows), changed);
}

// Goes from the shown rows to the given ones in steps a view can follow. Shown A B C D, wanted B E
// D C: A is removed, leaving B C D; E is inserted after B, giving B E C D; then a layout change
// swaps C and D. Kept rows carry their old values until the whole list is taken over near the end.
void LibraryTableModel::replaceRows(QList<LibraryRow> rows, const QSet<QString>& changed) {
    // From empty there is no current row or selection to keep: a reset lets the sorting proxy
    // sort the whole catalog once, where inserting ten thousand rows costs it far more.
    if (rows_.isEmpty()) {
        beginResetModel();
        rows_ = std::move(rows);
        rowByIDStale_ = true;
        endResetModel();
        return;
    }
    // Row by row, never a reset: a reset would drop the table's current row and selection
    // (the keyboard would start again from the first row after every rescan).
    QSet<QString> next;
    next.reserve(rows.size());
    for (const LibraryRow& row : std::as_const(rows)) {
        next.insert(row.id());
    }
    // 1. Rows of libraries gone, in runs from the bottom up.
    for (int end = int(rows_.size()) - 1; end >= 0;) {
        if (next.contains(rows_[end].id())) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !next.contains(rows_[first - 1].id())) {
            --first;
        }
        beginRemoveRows({}, first, end);
        rows_.remove(first, end - first + 1);
        // Set before the end signal, here and in the steps below, so that a slot calling rowOf()
        // gets a freshly built index.
        rowByIDStale_ = true;
        endRemoveRows();
        end = first - 1;
    }
    // 2. New libraries, each run inserted where the catalog has it among the kept rows.
    QSet<QString> kept;
    // Collected after the removals, so it holds just the libraries that are both shown and wanted.
    kept.reserve(rows_.size());
    for (const LibraryRow& row : std::as_const(rows_)) {
        kept.insert(row.id());
    }
    // at is the place in rows_ matching i in the new list: it moves on by one for a kept row and
    // by the run's length after an insertion.
    int at = 0;
    for (int i = 0; i < rows.size();) {
        if (kept.contains(rows[i].id())) {
            ++i;
            ++at;
            continue;
        }
        int last = i;
        while (last + 1 < rows.size() && !kept.contains(rows[last + 1].id())) {
            ++last;
        }
        // An id listed twice counts twice in at but has one shown row. Shown A, wanted A A B: at
        // reaches 2 with a single row there, so it is held at 1 to keep the insertion in range.
        at = std::min(at, int(rows_.size()));
        // Qt takes the last row inclusively. With at = 2, i = 3 and last = 5, rows 2 to 4 are
        // announced for the three new rows.
        beginInsertRows({}, at, at + last - i);
        for (int j = i; j <= last; ++j) {
            rows_.insert(at + j - i, rows[j]);
            rowByIDStale_ = true;
        }
        endInsertRows();
        at += last - i + 1;
        i = last + 1;
    }
    if (rows_.size() != rows.size()) {
        // Only an id listed twice gets here; a reset is right whatever the rows are.
        beginResetModel();
        rows_ = std::move(rows);
        rowByIDStale_ = true;
        endResetModel();
        return;
    }
    // 3. The catalog's order, should it differ, as a layout change that carries the current
    //    row and the selection along.
    bool sameOrder = true;
    for (int i = 0; i < rows.size() && sameOrder; ++i) {
        sameOrder = rows_[i].id() == rows[i].id();
    }
    if (!sameOrder) {
        Q_EMIT layoutAboutToBeChanged();
        QHash<QString, int> rowOf;
        rowOf.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            rowOf.insert(rows[i].id(), i);
        }
        // Read after layoutAboutToBeChanged(), since views and proxies may take their persistent
        // indexes in answer to that signal, and before rows_ is replaced, since the old row
        // numbers are turned into ids through it.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            // Follows the library, not the position: the old row gives the id, and the id gives
            // the new row. An id not found yields an invalid index, which drops that selection or
            // current row.
            const int row = rowOf.value(rows_[index.row()].id(), -1);
            after.push_back(row < 0 ? QModelIndex() : this->index(row, index.column()));
        }
        rows_ = std::move(rows);
        // The ranks broke their ties by the catalog's old order.
        dropRanks();
        rowByIDStale_ = true;
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged();
    } else {
        // The order already matches, but the kept rows still hold their old values. They are taken
        // over here, before announce() makes the views read them.
        rows_ = std::move(rows);
        rowByIDStale_ = true;
    }
    // 4. The rows whose values changed.
    announce(changed);
}

void LibraryTableModel::announce(const QSet<QString>& changed) {
    // In runs of neighbouring rows; every row after a change of language.
    if (std::exchange(allChanged_, false) && !rows_.isEmpty()) {
        // A disk's name may be in the new language: no row keeps its place for sure.
        dropRanks();
        Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, columnCount_ - 1));
        return;
    }
    if (changed.isEmpty()) {
        return;
    }
    // Many rows at once (a disk plugged in changes the archive cell of thousands): one signal
    // over the rows from the first to the last changed; a view reads again what it shows.
    if (changed.size() > kOneSignalAbove) {
        int first = -1;
        int last = -1;
        for (int i = 0; i < rows_.size(); ++i) {
            if (changed.contains(rows_[i].id())) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        // The ids may name no row in the table; first then stays -1 and no signal is sent.
        if (first >= 0) {
            Q_EMIT dataChanged(index(first, 0), index(last, columnCount_ - 1));
        }
        return;
    }
    // One signal per run: with rows 2, 3 and 7 changed, the first covers 2 to 3 and the second row
    // 7 alone.
    for (int first = 0; first < rows_.size();) {
        if (!changed.contains(rows_[first].id())) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < rows_.size() && changed.contains(rows_[last + 1].id())) {
            ++last;
        }
        Q_EMIT dataChanged(index(first, 0), index(last, columnCount_ - 1));
        first = last + 1;
    }
}

// The index by id is built at the first lookup after the rows changed, so updates nobody asks
// about cost nothing. Whatever adds, removes or reorders rows must set rowByIDStale_, or this
// returns old positions. An unknown id gives -1.
int LibraryTableModel::rowOf(const QString& id) const {
    if (std::exchange(rowByIDStale_, false)) {
        rowByID_.clear();
        rowByID_.reserve(rows_.size());
        for (int i = 0; i < rows_.size(); ++i) {
            rowByID_.insert(rows_[i].id(), i);
        }
    }
    return rowByID_.value(id, -1);
}

// Ids without a row are accepted and simply tick nothing. An equal set returns early, which saves
// the views a repaint; otherwise the whole check column is signalled, limited to the check state
// role.
void LibraryTableModel::setChecked(const QSet<QString>& ids) {
    if (ids == checked_) {
        return;
    }
    checked_ = ids;
    if (!rows_.isEmpty()) {
        Q_EMIT dataChanged(index(0, checkColumn), index(rowCount() - 1, checkColumn),
                           {Qt::CheckStateRole});
    }
}

int LibraryTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children. Qt expects 0 here
    // for such models.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LibraryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

// The check box and archive disk columns fall to the default: they have no key and so can't be
// sorted by. sortKeyRole passes that on as -1.
std::optional<SortKey> LibraryTableModel::sortKey(int column) {
    switch (column) {
        case libraryColumn:
            return SortKey::name;
        case diskColumn:
            return SortKey::diskName;
        case librarySizeColumn:
            return SortKey::size;
        case totalSizeColumn:
            return SortKey::fullSize;
        case reclaimableColumn:
            return SortKey::reclaimable;
        case archiveColumn:
            return SortKey::archiveRank;
        case mediaColumn:
            return SortKey::issueCount;
        case modifiedColumn:
            return SortKey::modified;
        default:
            return std::nullopt;
    }
}

QVariant LibraryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const LibraryRow& row = rows_[index.row()];
    // These three roles come before the switch over columns. The id and the status belong to the
    // row and are the same in every cell; the sort key depends on the column alone.
    if (role == idRole) {
        return row.id();
    }
    if (role == statusRole) {
        return static_cast<int>(row.status);
    }
    if (role == sortKeyRole) {
        const std::optional<SortKey> key = sortKey(index.column());
        return key ? static_cast<int>(*key) : -1;
    }
    const QLocale locale = Lang::shared().locale();
    switch (index.column()) {
        case checkColumn:
            if (role == Qt::CheckStateRole) {
                return checked_.contains(row.id()) ? Qt::Checked : Qt::Unchecked;
            }
            if (role == Qt::ToolTipRole) {
                return moravela::tr("Check to add this library to the selection");
            }
            return {};
        case libraryColumn:
            switch (role) {
                case Qt::DisplayRole:
                    return row.name();
                case Qt::ToolTipRole:
                    return row.path;
                case symbolRole:
                    return QStringLiteral("film.stack");
                case toneRole:
                    return static_cast<int>(row.online() ? Tone::blue : Tone::secondary);
                default:
                    return {};
            }
        case diskColumn:
            switch (role) {
                case Qt::DisplayRole:
                    return row.diskName;
                case Qt::ToolTipRole:
                    return row.status == LibraryStatus::online     ? moravela::tr("Connected")
                           : row.status == LibraryStatus::notFound ? moravela::tr("Not found")
                                                                   : moravela::tr("Disk offline");
                case toneRole:
                    return static_cast<int>(row.status == LibraryStatus::online     ? Tone::green
                                            : row.status == LibraryStatus::notFound ? Tone::red
                                                                                    : Tone::faint);
                default:
                    return {};
            }
        case archiveDiskColumn:
            switch (role) {
                case Qt::DisplayRole:
                    return row.archiveDisk;
                case Qt::ToolTipRole:
                    // Without a tip an invalid value is returned, the usual way for a model to say
                    // it has nothing for a role.
                    return row.archiveDiskTip.isEmpty() ? QVariant() : row.archiveDiskTip;
                case toneRole:
                    return static_cast<int>(row.archiveDiskTone);
                default:
                    return {};
            }
        case librarySizeColumn:
            switch (role) {
                case Qt::DisplayRole:
                    return byteCountText(row.size());
                case Qt::ToolTipRole:
                    return moravela::tr("The .fcpbundle package alone.");
                case toneRole:
                    return static_cast<int>(Tone::primary);
                default:
                    return {};
            }
        case totalSizeColumn:
            switch (role) {
                case Qt::DisplayRole:
                    return row.fullSize() < 0 ? kDash : byteCountText(row.fullSize());
                case Qt::ToolTipRole:
                    return row.fullSize() < 0
                               ? moravela::tr("Rescan the library to compute it.")
                               : moravela::tr(
                                     "The library plus all its linked media that exist "
                                     "(archive included), each file counted once.");
                case toneRole:
                    return static_cast<int>(Tone::primary);
                default:
                    return {};
            }
        case reclaimableColumn:
            switch (role) {
                case Qt::DisplayRole:
                    return row.reclaimable >= 1 ? byteCountText(row.reclaimable) : kDash;
                case toneRole:
                    // The limit itself is not large yet: exactly 1,000,000,000 bytes stays in the
                    // secondary tone, one byte more turns orange.
                    return static_cast<int>(row.reclaimable > kLargeReclaimable ? Tone::orange
                                                                                : Tone::secondary);
                default:
                    return {};
            }
        case archiveColumn: {
            // Answered first because the details don't need the badge's look, which is made just
            // below for the other roles.
            if (role == Qt::ToolTipRole) {
                return ArchiveBadge::details(row);
            }
            const ArchiveBadge::Look look = ArchiveBadge::look(row);
            switch (role) {
                case Qt::DisplayRole:
                    return look.text;
                case symbolRole:
                    return look.symbol;
                case toneRole:
                    return static_cast<int>(look.tone);
                case opacityRole:
                    return look.opacity;
                case countsRole:
                case countTonesRole: {
                    // Both roles run the same loop, so text n and tone n belong to the same count;
                    // whoever draws them pairs the two lists by position.
                    QStringList texts;
                    QVariantList tones;
                    for (const ArchiveBadge::Count& count : ArchiveBadge::counts(row)) {
                        texts << count.text;
                        tones << static_cast<int>(count.tone);
                    }
                    return role == countsRole ? QVariant(texts) : QVariant(tones);
                }
                default:
                    return {};
            }
        }
        case mediaColumn:
            if (role == Qt::DisplayRole) {
                return locale.toString(row.issueCount());
            }
            return {};
        case modifiedColumn:
            switch (role) {
                case Qt::DisplayRole:
                    return row.record.modified ? formatDate(*row.record.modified, false) : kDash;
                case toneRole:
                    return static_cast<int>(Tone::secondary);
                default:
                    return {};
            }
        default:
            return {};
    }
}

QVariant LibraryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // Indexed by column number, so the order must follow the column constants and each new column
    // needs its entry here. The range check below comes before the list is read.
    static const char* const headers[] = {
        "",           "Library",     "Disk",    "Archive Disk", "Library Size",
        "Total Size", "Reclaimable", "Archive", "Media",        "Modified"};
    if (section < 0 || section >= columnCount_) {
        return {};
    }
    return section == checkColumn ? QString() : moravela::tr(headers[section]);
}

// ---- Filter and sort ----------------------------------------------------------------------

LibraryFilterProxy::LibraryFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // The proxy sorts by the whole sort order itself; a reset of the source sorts again.
    setDynamicSortFilter(true);
    // A proxy that was never told to sort keeps the source's order and doesn't ask lessThan().
    // Column 0 is just a formality, as lessThan() ignores it; ascending keeps its answer as given,
    // with each key's direction applied in compare().
    sort(0, Qt::AscendingOrder);
}

const LibraryTableModel* LibraryFilterProxy::table() const {
    return qobject_cast<const LibraryTableModel*>(sourceModel());
}

void LibraryFilterProxy::refilter() {
    // Tests the rows against the filters again without sorting anew, since no filter affects the
    // order.
    invalidateRowsFilter();
}

void LibraryFilterProxy::setSidebar(const SidebarItem& item) {
    if (item == sidebar_) {
        return;
    }
    sidebar_ = item;
    refilter();
}

void LibraryFilterProxy::setSearch(const QString& text) {
    if (text == search_) {
        return;
    }
    search_ = text;
    // Trimmed once here and not for each row tested. Blanks typed around the text therefore don't
    // affect which rows match.
    trimmed_ = text.trimmed();
    refilter();
}

void LibraryFilterProxy::setArchiveFilter(ArchiveFilter filter) {
    if (filter == archiveFilter_) {
        return;
    }
    archiveFilter_ = filter;
    refilter();
}

void LibraryFilterProxy::setSortOrder(const SortOrder& order) {
    if (order == sortOrder_) {
        return;
    }
    sortOrder_ = order;
    // Needed before sort(): column and direction are the same as last time, and with dynamic
    // sorting on Qt then treats the call as nothing to do. invalidate() is what throws away the
    // old order.
    invalidate();
    sort(0, Qt::AscendingOrder);
}

// Works out the order after a click on a header without changing any state. Clicking the leading
// key turns its direction; another key moves to the front, ascending, and the rest stay as
// tie-breakers. From name ascending, size descending, a click on size gives size ascending, name
// ascending; a second click makes size descending. A key can't end up in the list twice that way.
SortOrder LibraryFilterProxy::clicked(const SortOrder& order, SortKey key) {
    SortOrder out = order;
    if (!out.isEmpty() && out.first().key == key) {
        out.first().order =
            out.first().order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        return out;
    }
    out.removeIf([key](const SortComparator& c) { return c.key == key; });
    out.prepend({key, Qt::AscendingOrder});
    return out;
}

// Rows that pass the filters, in the order shown. The pointers lead into the model, so they are
// for use at once and not to be kept across an update.
QList<const LibraryRow*> LibraryFilterProxy::listed() const {
    QList<const LibraryRow*> out;
    const LibraryTableModel* model = table();
    if (!model) {
        return out;
    }
    out.reserve(rowCount());
    for (int r = 0; r < rowCount(); ++r) {
        out.push_back(&model->rowAt(mapToSource(index(r, 0)).row()));
    }
    return out;
}

QStringList LibraryFilterProxy::listedIDs() const {
    QStringList out;
    for (const LibraryRow* row : listed()) {
        out << row->id();
    }
    return out;
}

bool LibraryFilterProxy::passesSidebar(const LibraryRow& row, const SidebarItem& item) {
    // A single test for both directions: backups appear under the backups item only, and that item
    // lists nothing else. A backup on some disk is thus not listed under that disk either.
    if (row.isBackup != (item.kind == SidebarItem::Kind::backups)) {
        return false;
    }
    switch (item.kind) {
        case SidebarItem::Kind::all:
        case SidebarItem::Kind::backups:
            return true;
        case SidebarItem::Kind::toClean:
            // Strictly above the limit, so 100,000,000 bytes is the smallest amount that passes.
            // The bytes counted are those of the kinds cleaned by default, so changing that
            // setting can move libraries in or out.
            return row.reclaimable > kToCleanAbove;
        case SidebarItem::Kind::issues:
            return row.issueCount() >= 1;
        case SidebarItem::Kind::volume:
            return row.record.volumeID == item.volumeID;
    }
    return true;
}

// Expects text already trimmed, as setSearch() stores it. An empty text lets every row through;
// otherwise it may occur anywhere in the name or the relative path, in upper or lower case.
bool LibraryFilterProxy::passesSearch(const LibraryRow& row, const QString& trimmed) {
    return trimmed.isEmpty() || row.name().contains(trimmed, Qt::CaseInsensitive) ||
           row.record.relativePath.contains(trimmed, Qt::CaseInsensitive);
}

bool LibraryFilterProxy::passesArchiveFilter(const LibraryRow& row, ArchiveFilter filter) {
    using Kind = LibraryRecord::ArchiveState::Kind;
    if (filter == ArchiveFilter::all) {
        return true;
    }
    // Past "all", an offline library matches no filter, in line with its badge, which shows a dash
    // and not a state.
    if (!row.online()) {
        return false;
    }
    switch (filter) {
        case ArchiveFilter::all:
            return true;
        case ArchiveFilter::notArchived:
            return row.archiveState().kind == Kind::notArchived;
        case ArchiveFilter::partial:
            return row.archiveState().kind == Kind::partial;
        case ArchiveFilter::archived:
            return row.archiveState().kind == Kind::archived;
        case ArchiveFilter::elsewhere:
            // Files elsewhere that were never counted are taken as none, so such a library doesn't
            // pass.
            return row.elsewhereCount().value_or(0) >= 1;
    }
    return true;
}

// Compares by one key and gives a negative, zero or positive result with the direction already
// applied; equal values give 0 either way. Both makeRows() and lessThan() rely on it, so a new key
// added here reaches the ranks and the proxy together.
int LibraryFilterProxy::compare(const LibraryRow& a, const LibraryRow& b,
                                const SortComparator& by) {
    int result = 0;
    switch (by.key) {
        case SortKey::name:
            // Compared by character codes, not by the rules of a language: "Zoo" comes before
            // "apple", because capital letters have the lower codes.
            result = QString::compare(a.name(), b.name(), Qt::CaseSensitive);
            break;
        case SortKey::diskName:
            result = QString::compare(a.diskName, b.diskName, Qt::CaseSensitive);
            break;
        case SortKey::size:
            result = threeWay(a.size(), b.size());
            break;
        case SortKey::fullSize:
            result = threeWay(a.fullSize(), b.fullSize());
            break;
        case SortKey::reclaimable:
            result = threeWay(a.reclaimable, b.reclaimable);
            break;
        case SortKey::archiveRank:
            result = threeWay(a.archiveRank(), b.archiveRank());
            break;
        case SortKey::issueCount:
            result = threeWay(a.issueCount(), b.issueCount());
            break;
        case SortKey::modified:
            result = threeWay(a.modified(), b.modified());
            break;
    }
    return by.order == Qt::AscendingOrder ? result : -result;
}

bool LibraryFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const LibraryTableModel* model = table();
    // Guards rowAt() against a missing or foreign source model and against a row number past the
    // end.
    if (!model || sourceParent.isValid() || sourceRow >= model->rowCount()) {
        return false;
    }
    const LibraryRow& row = model->rowAt(sourceRow);
    return passesSidebar(row, sidebar_) && passesSearch(row, trimmed_) &&
           passesArchiveFilter(row, archiveFilter_);
}

bool LibraryFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const LibraryTableModel* model = table();
    const LibraryRow& a = model->rowAt(left.row());
    const LibraryRow& b = model->rowAt(right.row());
    // Rows ranked by this very order and unchanged since compare by their ranks: the same
    // answer as their values give, one comparison instead of a string's.
    if (a.sortRank >= 0 && b.sortRank >= 0 && model->rankedOrder() == sortOrder_) {
        return a.sortRank < b.sortRank;
    }
    for (const SortComparator& by : sortOrder_) {
        if (const int c = compare(a, b, by); c != 0) {
            return c < 0;
        }
    }
    // Equal under every key: catalog order.
    return left.row() < right.row();
}

}  // namespace moravela
