#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStyledItemDelegate>
#include <initializer_list>
#include <map>
#include <optional>

#include "engines/checkup/Checkup.h"

namespace moravela {

// One row of the home list: a connected library and what the row shows of it.
struct CheckupRow {
    LibraryCheckup item;
    QString diskName;
    bool inOrder = false;      // no step to do
    bool recommended = false;  // the advised library
    int position = 0;          // the library's place among the main libraries, catalog order
    // The shown name case-folded once, when the row is made: the search compares every row at
    // each letter typed, and folding a hundred thousand names per letter froze the window.
    QString foldedName{};

    static QString folded(const LibraryRecord& lib) { return lib.displayName().toCaseFolded(); }
};

// The sums the home page shows over its rows, moved by each row's share as rows change, so
// that a change of one library in a catalog of a hundred thousand costs that library.
struct CheckupTotals {
    // A library counts in the clean total once it would free more than this.
    static constexpr qint64 kCleanThreshold = 99'999'999;

    int rows = 0;
    int done = 0;  // rows in order
    qint64 cleanBytes = 0;
    int cleanCount = 0;
    int missing = 0;
    int elsewhere = 0;
    qint64 insideBytes = 0;
    int oldBackups = 0;
    int searched = 0;  // rows whose copies elsewhere were searched
    int extraCopies = 0;

    // Adds the row's share (sign 1) or takes it away (sign -1).
    void count(const CheckupRow& row, int sign);
    // The earliest verification among the rows, none when no row was verified.
    std::optional<QDateTime> oldestVerified() const;
    bool operator==(const CheckupTotals&) const = default;

  private:
    // Verification dates with the number of rows of each, earliest first.
    std::map<QDateTime, int> verified_;
};

// The connected libraries of the home page: those to work on in the to-work-on order, then
// those in order in catalog order. The model never reads the store; the page hands it the
// check-up of each drawing.
class CheckupListModel final : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        idRole = Qt::UserRole + 1,
        inOrderRole,
        recommendedRole,
        subtitleRole,  // "In order" or "Step %d · %@"
        buttonRole,    // "Open", "Start" or "Continue"
    };

    explicit CheckupListModel(QObject* parent = nullptr);

    // items: every main library in catalog order; diskNames: volume id to disk name. Items
    // handed over (moved in) become the rows without a copy.
    void setItems(QList<LibraryCheckup> items, const std::optional<QString>& recommendedID,
                  const QHash<QString, QString>& diskNames);
    // One library's check-up changed in place: its row takes it, moving to where the order
    // puts it now (a move, never a reset), and the advised library is chosen again. False, and
    // nothing changed, when no row shows that library or the check-up leaves the list (its
    // disk went): the caller builds the list again.
    bool updateRow(LibraryCheckup item, QString diskName);
    const CheckupRow& row(int index) const { return rows_.at(index); }
    const QList<CheckupRow>& rows() const { return rows_; }
    // The sums over every row, as a recount of the rows would give them.
    const CheckupTotals& totals() const { return totals_; }
    // The row of the library with this id, -1 when none.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static QString subtitle(const LibraryCheckup& item);
    static QString buttonTitle(const LibraryCheckup& item);
    // Whether the record's id() is this id, without building it.
    static bool sameID(const LibraryRecord& lib, const QString& id);

  private:
    // Whether a sorts before b: the libraries to work on by decreasing space to free, then
    // those in order; catalog order within each.
    static bool before(const CheckupRow& a, const CheckupRow& b);
    // The advised library is the first one to work on; the flags of those rows are set again.
    void markAdvised(std::initializer_list<int> rows);

    QList<CheckupRow> rows_;
    CheckupTotals totals_;
    // Library id to row, built at the first ask after a reset and kept through the moves.
    mutable QHash<QString, int> rowIndex_;
    mutable bool rowIndexValid_ = false;
};

// The search over the home list (the query trimmed of blanks and tabs only, matched without
// regard to case in the library's display name) and the switch that also lists the
// libraries in order.
class CheckupFilterProxy final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit CheckupFilterProxy(QObject* parent = nullptr);

    void setQuery(const QString& text);
    const QString& query() const { return query_; }
    void setShowInOrder(bool show);
    bool showInOrder() const { return showInOrder_; }

    // Line breaks count as part of the query.
    static QString trimmed(const QString& text);

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    void refilter();

    QString query_;
    QString foldedQuery_;
    bool showInOrder_ = false;
};

// Paints a home row: name with the "Advised" badge, the step line, the disk, the step dots
// and the row's button. A click on the button asks to open the row's library.
class CheckupRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int rowHeight = 58;

    explicit CheckupRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the row's button is drawn within the row's rectangle.
    static QRect buttonRect(const QRect& row, const QString& title, const QFont& font);

  Q_SIGNALS:
    void openRequested(const QString& libraryID);
};

// The four dots of a library's steps: orange to do, grey unknown, green done.
void paintStepDots(QPainter& painter, const QPointF& leftCentre, const LibraryCheckup& item,
                   const QPalette& palette);

}  // namespace moravela
