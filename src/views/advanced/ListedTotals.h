#pragma once

#include <QList>
#include <QObject>

#include "views/inspector/SummaryTotals.h"

namespace moravela {

class LibraryFilterProxy;
class LibraryTableModel;

// The sums of the libraries a filter proxy lists, kept as its rows come, go and change: a
// replaced record moves them by its old and new share, a refilter by the rows it lists or
// drops. Only a reset or a new catalog order of the table adds up every listed row again.
class ListedTotals final : public QObject {
    Q_OBJECT
  public:
    // The proxy's source is the table model; both outlive this.
    explicit ListedTotals(LibraryFilterProxy& proxy, QObject* parent = nullptr);

    const SummaryTotals& totals() const { return totals_; }
    // The sums added up from every listed row now (tests compare the kept sums with them).
    SummaryTotals recount() const;
    // Rows whose share was read since the start (tests and benchmarks).
    qint64 rowsVisited() const { return visited_; }

  private:
    void countAll();
    void take(int proxyRow);
    void put(int proxyRow);
    const LibraryTableModel* model() const;

    LibraryFilterProxy& proxy_;
    SummaryTotals totals_;
    // By source row: the share counted for it, while it is listed.
    QList<SummaryTotals::Share> shares_;
    QList<bool> counted_;
    qint64 visited_ = 0;
};

}  // namespace moravela
