#include "views/advanced/ListedTotals.h"

#include "views/advanced/LibraryTableModel.h"

namespace moravela {

namespace {
SummaryTotals::Share shareOf(const LibraryRow& row) {
    return SummaryTotals::share(row.record, row.reclaimable);
}
}  // namespace

ListedTotals::ListedTotals(LibraryFilterProxy& proxy, QObject* parent)
    : QObject(parent), proxy_(proxy) {
    QAbstractItemModel* source = proxy_.sourceModel();
    // The source's rows shift the shares kept by source row. Rows come in before the proxy
    // lists them (so their place is ready), and leave after the proxy took them away.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) {
                shares_.insert(first, last - first + 1, SummaryTotals::Share{});
                counted_.insert(first, last - first + 1, false);
            });
    connect(source, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                shares_.remove(first, last - first + 1);
                counted_.remove(first, last - first + 1);
            });
    // Rows in a new catalog order (rare): the shares are placed again from scratch.
    connect(source, &QAbstractItemModel::layoutChanged, this, &ListedTotals::countAll);
    connect(source, &QAbstractItemModel::modelReset, this, &ListedTotals::countAll);
    connect(&proxy_, &QAbstractItemModel::modelReset, this, &ListedTotals::countAll);
    // A new sort order or a row moved by its new values lists the same rows; a layout that
    // lists another number of them (a filter made anew in one go) is counted again.
    connect(&proxy_, &QAbstractItemModel::layoutChanged, this, [this] {
        if (totals_.libraries != proxy_.rowCount()) {
            countAll();
        }
    });

    connect(&proxy_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int r = first; r <= last; ++r) {
                    take(r);
                }
            });
    connect(&proxy_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int r = first; r <= last; ++r) {
                    put(r);
                }
            });
    connect(&proxy_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles) {
                if (roles == QList<int>{Qt::CheckStateRole}) {
                    return;
                }
                for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
                    put(r);
                }
            });
    countAll();
}

const LibraryTableModel* ListedTotals::model() const {
    return qobject_cast<const LibraryTableModel*>(proxy_.sourceModel());
}

void ListedTotals::take(int proxyRow) {
    const int source = proxy_.mapToSource(proxy_.index(proxyRow, 0)).row();
    if (source < 0 || source >= counted_.size() || !counted_[source]) {
        return;
    }
    totals_.remove(shares_[source]);
    counted_[source] = false;
}

void ListedTotals::put(int proxyRow) {
    const LibraryTableModel* table = model();
    const int source = proxy_.mapToSource(proxy_.index(proxyRow, 0)).row();
    if (!table || source < 0 || source >= counted_.size() || source >= table->rowCount()) {
        return;
    }
    if (counted_[source]) {
        totals_.remove(shares_[source]);
    }
    ++visited_;
    shares_[source] = shareOf(table->rowAt(source));
    counted_[source] = true;
    totals_.add(shares_[source]);
}

void ListedTotals::countAll() {
    const LibraryTableModel* table = model();
    const int rows = table ? table->rowCount() : 0;
    totals_ = {};
    shares_ = QList<SummaryTotals::Share>(rows);
    counted_ = QList<bool>(rows, false);
    for (int r = 0; r < proxy_.rowCount(); ++r) {
        put(r);
    }
}

SummaryTotals ListedTotals::recount() const {
    SummaryTotals totals;
    for (const LibraryRow* row : proxy_.listed()) {
        totals.add(shareOf(*row));
    }
    return totals;
}

}  // namespace moravela
