#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <optional>

#include "model/Models.h"
#include "views/advanced/LibraryTableModel.h"

class QWidget;

namespace moravela {

class CatalogStore;

// The sidebar's rows: the "Catalog" heading with its four filters and their counts, then the
// "Disks" heading with one row per catalogued disk (mounted disks first). Headings cannot be
// chosen. Rebuilt at most once per turn of the event loop when the libraries, the disks, the
// mounted disks, "defaultCleanKinds" or the language change.
class SidebarModel final : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        headingRole = Qt::UserRole + 1,  // bool
        countRole,                       // int; 0 shows no badge on the catalog rows
        symbolRole,                      // symbol name
        statusLineRole,                  // disk rows: "Connected", "12 GB free", "Offline…"
        onlineRole,                      // disk rows: bool
        diskRole,                        // bool
    };

    explicit SidebarModel(CatalogStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The choice a row carries; none for the headings.
    std::optional<SidebarItem> item(int row) const;
    // The row that carries a choice; -1 when none does.
    int rowOf(const SidebarItem& item) const;
    // The disk of a disk row.
    std::optional<VolumeRecord> volume(int row) const;

    // A disk's status line as the sidebar words it.
    static QString statusLine(const VolumeRecord& volume, bool online, const QDateTime& now);

    void rebuild();

    // The disks' free space the status lines show is read again by the store, on a worker:
    // after every job that ends (jobs write), and every minute while shown is on screen.
    void refreshFreeSpaceWhileShown(QWidget* shown);
    static constexpr std::chrono::milliseconds kFreeSpaceEvery{60'000};
    bool refreshesFreeSpace() const { return freeSpaceTimer_.isActive(); }

    // The catalog's counts the rows show, kept as records are replaced.
    struct Counts {
        int main = 0;
        int backups = 0;
        int toClean = 0;
        int issues = 0;
        QHash<QString, int> perDisk;
        bool operator==(const Counts&) const = default;
    };
    const Counts& counts() const { return counts_; }
    // The counts read afresh from every record (tests compare the kept ones with them).
    Counts recount() const;
    // Records whose share of the counts was read since the start (tests).
    qint64 countsVisited() const { return countsVisited_; }

  Q_SIGNALS:
    // Sent after the rows were made anew (the choices or their order changed), so a view can
    // choose its row again; rows that only change their values announce it in place.
    void rebuilt();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Row {
        bool heading = false;
        QString text;
        QString symbol;
        int count = 0;
        std::optional<SidebarItem> item;
        std::optional<VolumeRecord> volume;
        bool online = false;
        QString status;
        bool operator==(const Row&) const = default;
    };
    // One record's part of the counts.
    struct Share {
        bool backup = false;
        bool toClean = false;
        bool issues = false;
        QString volumeID;
    };
    void schedule();
    Share shareOf(const LibraryRecord& record) const;
    static void count(Counts& counts, const Share& share, int sign);
    void moveCounts(const QSet<QString>& changed);
    void countAll();

    CatalogStore& store_;
    QList<Row> rows_;
    bool scheduled_ = false;
    // The catalog's counts, moved by the records replaced in place, read again from every
    // record after any other change of the catalog or of the clean kinds.
    Counts counts_;
    bool countsStale_ = true;
    QHash<QString, Share> shares_;  // by library id
    QSet<GeneratedKind> kinds_;
    qint64 countsVisited_ = 0;
    QTimer freeSpaceTimer_;
    QPointer<QWidget> shown_;
    QSet<QUuid> jobs_;
};

}  // namespace moravela
