/*
 * Keeps the list of library check-ups sorted, with running totals, and filters and paints it. The
 * model holds the rows in one strict order: work to do first, by space to free, then those in
 * order. A full load sorts everything, while a single update takes the old row out of the totals,
 * adds the new one and moves it by binary search, which relies on that order. The proxy filters by
 * name and by state, and the delegate looks through the proxy to read the model's rows directly.
 * Painting and clicks share one button rectangle.
 */
#include "views/checkup/CheckupListModel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>

#include "model/Localization.h"
#include "views/common/Brand.h"

namespace moravela {

namespace {

constexpr int kPaddingX = 14;
constexpr int kDot = 9;
// Together with kDot this sets the pitch of the dots: 9 + 4, so one starts every 13 pixels.
constexpr int kDotSpacing = 4;

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

// ---- Totals ------------------------------------------------------------------------------

void CheckupTotals::count(const CheckupRow& row, int sign) {
    // The sign is 1 to add a row and -1 to take it out. A row must be taken out with the same
    // contents it was added with, or the sums drift; updateRow() therefore counts the old row
    // before replacing it.
    const LibraryCheckup& item = row.item;
    rows += sign;
    done += row.inOrder ? sign : 0;
    if (item.lib.verifiedAt) {
        // Counts how many rows share a date. With two rows on one date, removing the first leaves
        // 1 and the date stays; removing the second erases it, so that oldestVerified() never
        // returns a date no row has.
        auto at = verified_.try_emplace(*item.lib.verifiedAt, 0).first;
        at->second += sign;
        if (at->second <= 0) {
            verified_.erase(at);
        }
    }
    // A strict comparison: a library exactly at the threshold adds neither bytes nor count.
    if (item.reclaimable > kCleanThreshold) {
        cleanBytes += sign * item.reclaimable;
        cleanCount += sign;
    }
    missing += sign * item.missing;
    elsewhere += sign * item.elsewhere.value_or(0);
    insideBytes += sign * item.insideBytes;
    oldBackups += sign * item.extraBackupCount();
    // A search that found nothing still counts as searched; only a library without any result is
    // left out.
    if (item.duplicates) {
        searched += sign;
        extraCopies += sign * item.duplicates->extraCount;
    }
}

std::optional<QDateTime> CheckupTotals::oldestVerified() const {
    if (verified_.empty()) {
        return std::nullopt;
    }
    // The map is sorted by date, so its first key is the oldest. No walk over the rows is needed
    // after an update.
    return verified_.begin()->first;
}

// ---- Model -------------------------------------------------------------------------------

CheckupListModel::CheckupListModel(QObject* parent) : QAbstractListModel(parent) {}

// Replaces the whole list. Libraries that are offline are left out, and the order, totals and rows
// are prepared first, so that the reset shown to the views is short.
void CheckupListModel::setItems(QList<LibraryCheckup> items,
                                const std::optional<QString>& recommendedID,
                                const QHash<QString, QString>& diskNames) {
    // Built at every change of the set of libraries of a catalog of thousands, on the main
    // thread: each check-up is moved, never copied, and no id is built.
    QList<CheckupRow> toWorkOn;
    QList<CheckupRow> inOrder;
    for (qsizetype i = 0; i < items.size(); ++i) {
        LibraryCheckup& item = items[i];
        if (!item.online) {
            continue;
        }
        // This and the three values below are read before the item is moved into its row;
        // afterwards it must not be used.
        const bool isInOrder = !item.nextStep();
        const bool advised = recommendedID && sameID(item.lib, *recommendedID);
        QString disk = diskNames.value(item.lib.volumeID);
        QString name = CheckupRow::folded(item.lib);
        (isInOrder ? inOrder : toWorkOn)
            .append({std::move(item), std::move(disk), isInOrder, advised, static_cast<int>(i),
                     std::move(name)});
    }
    // Decreasing space to free; equal space keeps the catalog order (as the check-up's own
    // to-work-on order does).
    std::stable_sort(toWorkOn.begin(), toWorkOn.end(), &CheckupListModel::before);
    // The rows in order were collected in catalog order, so appending them gives a list sorted by
    // before() as a whole. updateRow() depends on that for its binary searches.
    QList<CheckupRow> rows = std::move(toWorkOn);
    rows.reserve(rows.size() + inOrder.size());
    for (CheckupRow& row : inOrder) {
        rows.append(std::move(row));
    }
    CheckupTotals totals;
    for (const CheckupRow& row : std::as_const(rows)) {
        totals.count(row, 1);
    }
    beginResetModel();
    rows_ = std::move(rows);
    totals_ = std::move(totals);
    // The ids now stand at other rows; rowOf() rebuilds its table the next time it is asked.
    rowIndexValid_ = false;
    endResetModel();
}

// Work to do comes before in order, then more space before less, then the place in the catalog.
// Space is ignored among rows in order. Rows with work freeing 10 and 40 and one in order sort as
// 40, 10, in order. Positions differ within a list, so two different rows never tie and the result
// does not depend on the starting order.
bool CheckupListModel::before(const CheckupRow& a, const CheckupRow& b) {
    if (a.inOrder != b.inOrder) {
        return !a.inOrder;
    }
    if (!a.inOrder) {
        const qint64 spaceA = a.item.spaceToFree();
        const qint64 spaceB = b.item.spaceToFree();
        if (spaceA != spaceB) {
            return spaceA > spaceB;
        }
    }
    return a.position < b.position;
}

// Replaces one library's row and moves it where it now belongs. Returns false, with nothing
// changed, when the item is offline or its id is not listed.
bool CheckupListModel::updateRow(LibraryCheckup item, QString diskName) {
    if (!item.online) {
        return false;
    }
    const int from = rowOf(item.lib.id());
    if (from < 0) {
        return false;
    }
    QString name = CheckupRow::folded(item.lib);
    // The old position is kept, so that ties still follow the catalog order of the last full load.
    CheckupRow row{std::move(item), std::move(diskName),  false,
                   false,           rows_[from].position, std::move(name)};
    row.inOrder = !row.item.nextStep();
    row.recommended = rows_[from].recommended;
    // The old row leaves the totals while it is still intact in rows_; below it is overwritten.
    totals_.count(rows_[from], -1);
    totals_.count(row, 1);
    // Where the row belongs among the others: the rows before it that sort after it, or
    // those after it that sort before it, tell which way it moves.
    const auto begin = rows_.cbegin();
    // Take rows freeing 50, 40, 30, 20. If the last becomes 45, upper_bound over the three before
    // it gives row 1. If instead the first becomes 25, lower_bound over 40, 30, 20 gives 3, and
    // one is taken off because the row leaves its own place above: row 2, between 30 and 20. The
    // row itself is outside both searched ranges, as its old value no longer fits.
    int to = from;
    if (from > 0 && before(row, rows_[from - 1])) {
        to = static_cast<int>(
            std::upper_bound(begin, begin + from, row, &CheckupListModel::before) - begin);
    } else if (from + 1 < rows_.size() && before(rows_[from + 1], row)) {
        to = static_cast<int>(
                 std::lower_bound(begin + from + 1, rows_.cend(), row, &CheckupListModel::before) -
                 begin) -
             1;
    }
    if (to != from) {
        // The destination of a move counts in the list before the move.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        rows_.move(from, to);
        rows_[to] = std::move(row);
        // Only rows between the two places have shifted, so only their entries are rewritten. A
        // table that is not valid is left for rowOf() to rebuild.
        if (rowIndexValid_) {
            for (int i = std::min(from, to); i <= std::max(from, to); ++i) {
                rowIndex_.insert(rows_[i].item.lib.id(), i);
            }
        }
        endMoveRows();
    } else {
        // The id and the row are the same as before, so the id table stays right.
        rows_[from] = std::move(row);
    }
    // Sent after the move has ended, with the new row number: a move alone does not tell views
    // that the contents changed.
    Q_EMIT dataChanged(index(to, 0), index(to, 0));
    markAdvised({0, 1, to});
    return true;
}

void CheckupListModel::markAdvised(std::initializer_list<int> rows) {
    // The advised row was the first one before the move: after it, it is the first, the
    // second, or the row that moved.
    const int advised = !rows_.isEmpty() && !rows_.first().inOrder ? 0 : -1;
    // Only the given rows are looked at, and numbers outside the list are skipped: a list of one
    // row is asked about row 1 as well. Views hear only of rows whose flag changes.
    for (const int i : rows) {
        if (i < 0 || i >= rows_.size()) {
            continue;
        }
        CheckupRow& row = rows_[i];
        const bool should = i == advised;
        if (row.recommended != should) {
            row.recommended = should;
            Q_EMIT dataChanged(index(i, 0), index(i, 0));
        }
    }
}

bool CheckupListModel::sameID(const LibraryRecord& lib, const QString& id) {
    // The id is "volume|relative path"; compared in place rather than built for every row.
    const qsizetype volume = lib.volumeID.size();
    // The length is compared first, which keeps first(), the index and sliced() within the id. For
    // volume "V1" and path "a/b" the id has 2 + 1 + 3 = 6 characters, with the bar at index 2.
    return id.size() == volume + 1 + lib.relativePath.size() &&
           QStringView(id).first(volume) == lib.volumeID && id[volume] == QLatin1Char('|') &&
           QStringView(id).sliced(volume + 1) == lib.relativePath;
}

// Gives -1 for an unknown id. The table is built on the first question after a full load and then
// kept up to date by updateRow().
int CheckupListModel::rowOf(const QString& id) const {
    // Asked for each row a change of the catalog replaced: a walk over a hundred thousand
    // rows each time would cost more than the update itself.
    if (!rowIndexValid_) {
        rowIndex_.clear();
        rowIndex_.reserve(rows_.size());
        for (qsizetype i = 0; i < rows_.size(); ++i) {
            rowIndex_.insert(rows_[i].item.lib.id(), static_cast<int>(i));
        }
        rowIndexValid_ = true;
    }
    return rowIndex_.value(id, -1);
}

int CheckupListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant CheckupListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const CheckupRow& row = rows_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return row.item.lib.displayName();
        case idRole:
            return row.item.lib.id();
        case inOrderRole:
            return row.inOrder;
        case recommendedRole:
            return row.recommended;
        case subtitleRole:
            return subtitle(row.item);
        case buttonRole:
            return buttonTitle(row.item);
        default:
            return {};
    }
}

QString CheckupListModel::subtitle(const LibraryCheckup& item) {
    const std::optional<CheckupStep> next = item.nextStep();
    if (!next) {
        return moravela::tr("In order");
    }
    return trf("Step %d · %@", static_cast<int>(*next), item.detail(*next));
}

QString CheckupListModel::buttonTitle(const LibraryCheckup& item) {
    if (!item.nextStep()) {
        return moravela::tr("Open");
    }
    // Reached only when a step is left, so zero steps done means that nothing was begun.
    return item.doneCount() == 0 ? moravela::tr("Start") : moravela::tr("Continue");
}

// ---- Proxy -------------------------------------------------------------------------------

CheckupFilterProxy::CheckupFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

// Takes off spaces and tabs only; other white space, such as a line break, stays. "  ab " gives
// start 2 and end 4, hence "ab"; a text of blanks alone ends with start equal to end and gives an
// empty string.
QString CheckupFilterProxy::trimmed(const QString& text) {
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) {
        ++start;
    }
    while (end > start && isBlank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

void CheckupFilterProxy::setQuery(const QString& text) {
    const QString query = trimmed(text);
    // Compared after trimming, so a space typed at the end of a word does not filter the list
    // again.
    if (query == query_) {
        return;
    }
    query_ = query;
    // Folded once here rather than for every row; it must change together with query_, since the
    // filter uses one or the other depending on the source.
    foldedQuery_ = query.toCaseFolded();
    refilter();
}

void CheckupFilterProxy::setShowInOrder(bool show) {
    if (show == showInOrder_) {
        return;
    }
    showInOrder_ = show;
    refilter();
}

void CheckupFilterProxy::refilter() {
    // The list told once that its rows changed, not range by range: a letter typed over a
    // hundred thousand rows leaves thousands of scattered runs, and announcing each one to the
    // view cost more than filtering them all. The current row and the selection are kept when
    // they stay listed.
    invalidate();
}

bool CheckupFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    // Read from the rows themselves when the source is the home list: the filter runs over
    // every row at each drawing, and going through data() costs a variant per row.
    if (const auto* list = qobject_cast<const CheckupListModel*>(sourceModel());
        list && !sourceParent.isValid() && sourceRow >= 0 && sourceRow < list->rowCount()) {
        const CheckupRow& row = list->row(sourceRow);
        if (!showInOrder_ && row.inOrder) {
            return false;
        }
        // Both sides are already folded, so a plain search is enough. An empty query accepts every
        // name.
        return foldedQuery_.isEmpty() || row.foldedName.contains(foldedQuery_);
    }
    // Any other source model is read through its roles, with a case-insensitive search on the
    // display text.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!showInOrder_ && index.data(CheckupListModel::inOrderRole).toBool()) {
        return false;
    }
    return query_.isEmpty() ||
           index.data(Qt::DisplayRole).toString().contains(query_, Qt::CaseInsensitive);
}

// ---- Delegate ----------------------------------------------------------------------------

void paintStepDots(QPainter& painter, const QPointF& leftCentre, const LibraryCheckup& item,
                   const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    qreal x = leftCentre.x();
    // leftCentre is the middle of the first dot's left edge. From x = 100 the dots start at 100,
    // 113, 126 and so on.
    for (CheckupStep step : allCheckupSteps()) {
        const StepState state = item.state(step);
        // Any state other than to do or unknown is drawn green.
        painter.setBrush(state == StepState::todo      ? SystemColors::orange(palette)
                         : state == StepState::unknown ? Brand::line().resolve(palette)
                                                       : SystemColors::green(palette));
        painter.drawEllipse(QRectF(x, leftCentre.y() - kDot / 2.0, kDot, kDot));
        x += kDot + kDotSpacing;
    }
    painter.restore();
}

CheckupRowDelegate::CheckupRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize CheckupRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight};
}

// Used by both paint() and editorEvent(), so the area that answers a click is the one drawn. Both
// must pass the same title and font. A title 40 pixels wide gives a button of 68; in a row whose
// right() is 500 it starts at 500 - 14 - 68 = 418.
QRect CheckupRowDelegate::buttonRect(const QRect& row, const QString& title, const QFont& font) {
    const int width = QFontMetrics(font).horizontalAdvance(title) + 28;
    const int height = 26;
    return {row.right() - kPaddingX - width, row.center().y() - height / 2, width, height};
}

void CheckupRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The view may show the model directly or through a proxy. The index is mapped to the source
    // as well, because row numbers differ once rows are filtered out.
    const auto* model = qobject_cast<const CheckupListModel*>(
        qobject_cast<const QSortFilterProxyModel*>(index.model())
            ? qobject_cast<const QSortFilterProxyModel*>(index.model())->sourceModel()
            : index.model());
    const QModelIndex source =
        qobject_cast<const QSortFilterProxyModel*>(index.model())
            ? qobject_cast<const QSortFilterProxyModel*>(index.model())->mapToSource(index)
            : index;
    if (!model || !source.isValid()) {
        return;
    }
    const CheckupRow& row = model->row(source.row());
    const QPalette& palette = option.palette;
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Drawn first, so that everything else lies on top of the tint.
    if (row.recommended) {
        painter->fillRect(rect, withAlpha(Brand::cyan(), 0.05));
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(withAlpha(Brand::blue(), 0.6), 1));
        painter->setBrush(Qt::NoBrush);
        // An outline reaches one pixel past the width and height of its rectangle, so -2 on the
        // far sides leaves the same margin as 1 on the near ones.
        painter->drawRect(rect.adjusted(1, 1, -2, -2));
    }
    // Divider under every row; the list's frame hides the last one.
    painter->setPen(QPen(Brand::line().resolve(palette), 1));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    // Right side, from the trailing edge: button, dots, disk name.
    const QFont buttonFont = Brand::bodyFont();
    const QString title = CheckupListModel::buttonTitle(row.item);
    const QRect button = buttonRect(rect, title, buttonFont);
    // The filled style needs both: an advised row with no step left gets the ordinary button.
    const bool prominent = row.recommended && row.item.nextStep();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(button), 8, 8);
    if (prominent) {
        painter->fillPath(shape, Brand::soft());
        painter->setPen(Qt::white);
    } else {
        painter->fillPath(shape, palette.button());
        painter->setPen(QPen(Brand::line().resolve(palette), 1));
        painter->drawPath(shape);
        painter->setPen(palette.buttonText().color());
    }
    painter->setFont(prominent ? Brand::bodyFont() : buttonFont);
    painter->drawText(button, Qt::AlignCenter, title);

    // Room for four dots and three gaps, 4 * 9 + 3 * 4 = 48 pixels. It has to match the number of
    // steps paintStepDots() draws, or the dots would run into the button or leave a gap.
    const int dotsWidth = 4 * kDot + 3 * kDotSpacing;
    // Each part is placed from the left edge of the one before. With the button at 418 the dots
    // start at 418 - 12 - 48 = 358, and the disk name ends near 346.
    const int dotsLeft = button.left() - 12 - dotsWidth;
    paintStepDots(*painter, QPointF(dotsLeft, rect.center().y()), row.item, palette);

    const QFont callout = Brand::calloutFont();
    const QFontMetrics calloutMetrics(callout);
    // The disk name gets its full width; the name and the step line on the left are what is
    // shortened.
    const int diskWidth = calloutMetrics.horizontalAdvance(row.diskName);
    const QRect disk(dotsLeft - 12 - diskWidth, rect.top(), diskWidth, rect.height());
    painter->setFont(callout);
    painter->setPen(Brand::muted().resolve(palette));
    painter->drawText(disk, Qt::AlignVCenter | Qt::AlignLeft, row.diskName);

    // Leading side: name, badge, step line.
    const int textLeft = rect.left() + kPaddingX;
    const int textRight = disk.left() - 12;
    QFont nameFont = Brand::bodyFont();
    nameFont.setWeight(QFont::DemiBold);
    const QFontMetrics nameMetrics(nameFont);
    // An advised row gives up 80 pixels for its badge. In a narrow row the difference can go below
    // zero, hence the lower limit of 0.
    const QString name =
        nameMetrics.elidedText(row.item.lib.displayName(), Qt::ElideRight,
                               std::max(0, textRight - textLeft - (row.recommended ? 80 : 0)));
    const int nameTop = rect.top() + 10;
    painter->setFont(nameFont);
    painter->setPen(palette.text().color());
    // Drawing text at a point places its baseline there, so the ascent is added to get from the
    // top of the line to the baseline.
    painter->drawText(QPoint(textLeft, nameTop + nameMetrics.ascent()), name);
    if (row.recommended) {
        const QFont badgeFont = Brand::captionFont(QFont::DemiBold);
        const QFontMetrics badgeMetrics(badgeFont);
        const QString badge = moravela::tr("Advised");
        // Measured from the name as elided, so the badge follows the text that is really drawn.
        const QRectF capsule(textLeft + nameMetrics.horizontalAdvance(name) + 8, nameTop,
                             badgeMetrics.horizontalAdvance(badge) + 14, badgeMetrics.height() + 4);
        QPainterPath pill;
        pill.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter->fillPath(pill, withAlpha(Brand::cyan(), 0.15));
        painter->setFont(badgeFont);
        painter->setPen(Brand::cyan());
        painter->drawText(capsule, Qt::AlignCenter, badge);
    }
    painter->setFont(callout);
    painter->setPen(Brand::muted().resolve(palette));
    painter->drawText(
        QPoint(textLeft, nameTop + nameMetrics.height() + 2 + calloutMetrics.ascent()),
        calloutMetrics.elidedText(CheckupListModel::subtitle(row.item), Qt::ElideRight,
                                  std::max(0, textRight - textLeft)));
    painter->restore();
}

bool CheckupRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The title decides the button's width, so the same text that paint() shows is fetched
        // again to find its rectangle.
        const QString title = index.data(CheckupListModel::buttonRole).toString();
        if (mouse->button() == Qt::LeftButton && buttonRect(option.rect, title, Brand::bodyFont())
                                                     .contains(mouse->position().toPoint())) {
            Q_EMIT openRequested(index.data(CheckupListModel::idRole).toString());
            // The release is used up here. Anything else, including a click elsewhere in the row,
            // goes to the base class.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace moravela
