#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "store/CatalogStore.h"

namespace moravela {

// What the advanced window's sidebar has chosen. An absent choice behaves as all.
struct SidebarItem {
    enum class Kind { all, toClean, issues, backups, volume };
    Kind kind = Kind::all;
    QString volumeID;  // volume only

    static SidebarItem volume(const QString& id) { return {Kind::volume, id}; }
    bool operator==(const SidebarItem&) const = default;
};

// The archive filter above the table, in segment order.
enum class ArchiveFilter { all, notArchived, partial, archived, elsewhere };
QString rawValue(ArchiveFilter filter);
std::optional<ArchiveFilter> archiveFilterFromRaw(const QString& text);
const QList<ArchiveFilter>& allArchiveFilters();
// The segment's label in the interface language.
QString label(ArchiveFilter filter);

// The table's sort keys, one per sortable column.
enum class SortKey {
    name,
    diskName,
    size,
    fullSize,
    reclaimable,
    archiveRank,
    issueCount,
    modified
};
struct SortComparator {
    SortKey key = SortKey::name;
    Qt::SortOrder order = Qt::AscendingOrder;
    bool operator==(const SortComparator&) const = default;
};
using SortOrder = QList<SortComparator>;

// The semantic colours of cells; the delegates turn them into the palette's colours.
enum class Tone { primary, secondary, faint, red, orange, green, blue };

// One catalogued library as the table shows it, computed once per rebuild.
struct LibraryRow {
    LibraryRecord record;
    LibraryStatus status = LibraryStatus::diskOffline;
    QString diskName;
    QString path;
    qint64 reclaimable = 0;
    bool isBackup = false;
    int verifiedMissing = 0;
    // The archive folder's disk; "—" until the archive folder is known.
    QString archiveDisk;
    QString archiveDiskTip;
    Tone archiveDiskTone = Tone::secondary;
    // The row's place under the model's ranked sort order, given when the rows were made on a
    // worker; -1 once its values changed since (it is then compared by its values).
    int sortRank = -1;

    QString id() const { return record.id(); }
    bool online() const { return status == LibraryStatus::online; }
    QString name() const { return record.displayName(); }
    qint64 size() const { return record.totalSize; }
    // -1 while the linked media were never measured.
    qint64 fullSize() const;
    int issueCount() const { return record.media.offlineCount + record.media.missingCount; }
    int archiveRank() const;
    // The distant past when the library was never dated.
    QDateTime modified() const;
    LibraryRecord::ArchiveState archiveState() const {
        return record.archiveState(verifiedMissing);
    }
    // Media linked from outside the library that do not lie in its archive folder, plus the
    // media on disconnected disks; none while the archive links were never counted.
    std::optional<int> elsewhereCount() const;

    bool operator==(const LibraryRow&) const = default;
};

// The archive state at a glance: the look of the "Archive" cell and its tooltip.
namespace ArchiveBadge {
struct Look {
    QString symbol;  // the symbol's name, e.g. "archivebox.fill"
    QString text;
    Tone tone = Tone::secondary;
    qreal opacity = 1.0;
    bool operator==(const Look&) const = default;
};
struct Count {
    QString text;  // without the leading middle dot
    Tone tone = Tone::secondary;
    bool operator==(const Count&) const = default;
};
Look look(const LibraryRow& row);
// The short counts after the look, in order (only while online).
QList<Count> counts(const LibraryRow& row);
QString details(const LibraryRow& row);
}  // namespace ArchiveBadge

// "archives.json": library id to archive folder. Missing, unreadable or not an object of
// strings gives an empty map; nothing is reported or changed on disk.
QMap<QString, QString> readArchivesIndex(const QString& path);

// Every catalogued library (main libraries and automatic backups), in catalog order, one row
// each with its values read from what the store knows (never from the disk: the archive's disk
// too is the store's answer). Changes of the store, of "defaultCleanKinds" and of the language
// arriving within one turn of the event loop give one rebuild, which inserts and removes the
// rows of libraries added and gone and announces only the rows whose values changed.
class LibraryTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        checkColumn,
        libraryColumn,
        diskColumn,
        archiveDiskColumn,
        librarySizeColumn,
        totalSizeColumn,
        reclaimableColumn,
        archiveColumn,
        mediaColumn,
        modifiedColumn,
        columnCount_
    };
    enum Role {
        idRole = Qt::UserRole + 1,
        toneRole,     // Tone of the cell's text
        symbolRole,   // symbol name of the cell, if any
        opacityRole,  // qreal
        statusRole,   // LibraryStatus as int
        countsRole,   // QStringList of the archive badge's counts
        countTonesRole,
        sortKeyRole,  // the column's SortKey as int, or -1
    };

    // When the first rows are made: now, or on a worker while the table lists none (a large
    // catalog then never holds the main thread); the worker also ranks them by rankedBy.
    enum class FirstRows { now, onWorker };
    // Libraries up to which the first rows are quick enough to make at once on the main thread.
    static constexpr qsizetype kRowsMadeAtOnce = 1'000;
    explicit LibraryTableModel(CatalogStore& store, QObject* parent = nullptr,
                               FirstRows first = FirstRows::now, SortOrder rankedBy = {});

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const QList<LibraryRow>& rows() const { return rows_; }
    const LibraryRow& rowAt(int row) const { return rows_[row]; }
    // The row of a library id; -1 when none. The ids are kept with the rows, read again only
    // after rows came, went or moved.
    int rowOf(const QString& id) const;
    const QSet<GeneratedKind>& defaultKinds() const { return kinds_; }
    // How many times the rows were rebuilt (tests and benchmarks).
    int rebuildCount() const { return rebuilds_; }
    // True while the first rows are made on a worker; loaded is sent once they are installed
    // (what changed meanwhile is read again right after).
    bool isLoading() const { return loading_; }
    // The sort order the rows' sortRank follows (none when no rows were ranked).
    const SortOrder& rankedOrder() const { return rankedOrder_; }

    // The ids the checkboxes show ticked.
    void setChecked(const QSet<QString>& ids);
    const QSet<QString>& checked() const { return checked_; }

    // Reads every row again now (the first build, tests).
    void rebuild();
    // Updates the rows once the event loop turns, however often it is asked until then.
    void scheduleRebuild();

    static std::optional<SortKey> sortKey(int column);

  Q_SIGNALS:
    void loaded();

  private:
    void startLoading();
    void install(QList<LibraryRow> rows);
    // Every rank given up: the order of the catalog or a text of every row changed.
    void dropRanks();
    // Inserts and removes the rows of libraries added and gone, follows the catalog's order,
    // then announces the rows of the ids in changed (the kept rows whose values changed).
    void replaceRows(QList<LibraryRow> rows, const QSet<QString>& changed);
    // What the changes since the last update may have touched, read again: in place when the
    // catalog lists the same libraries in the same order, else every row (rebuildAll).
    void update();
    void rebuildAll();
    // Announces the rows of those ids (every row after a change of language).
    void announce(const QSet<QString>& changed);

    CatalogStore& store_;
    QList<LibraryRow> rows_;
    QSet<GeneratedKind> kinds_;
    QSet<QString> checked_;
    mutable QHash<QString, int> rowByID_;
    mutable bool rowByIDStale_ = true;
    int rebuilds_ = 0;
    bool scheduled_ = false;
    bool loading_ = false;
    // A change came while the first rows were made: read again once they are installed.
    bool updateAfterLoad_ = false;
    SortOrder rankedOrder_;
    bool allChanged_ = false;
    // What the changes that came since the last update may have touched.
    bool stalePlaces_ = false;
    QSet<QString> stalePlaceVolumes_;  // the disks whose libraries' places to read again
    bool staleMarks_ = false;
    bool staleKinds_ = false;
    bool staleAllArchiveDisks_ = false;
    QSet<QString> staleArchiveDisks_;
};

// The rows the table lists, in its order: main libraries or backups, the sidebar test, the
// search and the archive filter, all from the rows' own values; sorted by the whole sort
// order, each key with its direction (the proxy itself always sorts ascending, ties keep
// catalog order).
class LibraryFilterProxy final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit LibraryFilterProxy(QObject* parent = nullptr);

    void setSidebar(const SidebarItem& item);
    const SidebarItem& sidebar() const { return sidebar_; }
    void setSearch(const QString& text);
    const QString& search() const { return search_; }
    void setArchiveFilter(ArchiveFilter filter);
    ArchiveFilter archiveFilter() const { return archiveFilter_; }
    void setSortOrder(const SortOrder& order);
    const SortOrder& sortOrder() const { return sortOrder_; }
    // What a click on a sortable column's header does: its key first, reversed when it was
    // first already.
    static SortOrder clicked(const SortOrder& order, SortKey key);

    // The rows listed now, in order.
    QList<const LibraryRow*> listed() const;
    QStringList listedIDs() const;

    // The tests, one row at a time.
    static bool passesSidebar(const LibraryRow& row, const SidebarItem& item);
    static bool passesSearch(const LibraryRow& row, const QString& trimmed);
    static bool passesArchiveFilter(const LibraryRow& row, ArchiveFilter filter);
    // Negative, zero or positive as a sorts before, with or after b under one comparator.
    static int compare(const LibraryRow& a, const LibraryRow& b, const SortComparator& by);

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    const LibraryTableModel* table() const;
    void refilter();

    SidebarItem sidebar_;
    QString search_;
    QString trimmed_;
    ArchiveFilter archiveFilter_ = ArchiveFilter::all;
    SortOrder sortOrder_{{SortKey::name, Qt::AscendingOrder}};
};

}  // namespace moravela
