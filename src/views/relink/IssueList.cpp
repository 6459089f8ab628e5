/*
 * Keeps a list of row heights and creates widgets just for the rows near the visible part of the
 * viewport. setRows, a resize, a scroll and scrollToRow all end in place(), which builds and
 * measures rows, sets the scroll range and moves the widgets. A row's position is the sum of the
 * heights before it minus the scroll value, and painting uses the same sum, so backgrounds line up
 * with widgets.
 */
#include "views/relink/IssueList.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

namespace moravela {

namespace {

// Rows kept beyond the visible ones, above and below, so a small scroll builds nothing.
constexpr int kMarginPixels = 120;
constexpr int kMinimumHeight = 240;

// Wrapped text makes a row's height depend on its width; a row without such content gives the
// height of its size hint.
int heightOf(QWidget* row, int width) {
    return row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
}

}  // namespace

IssueList::IssueList(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("issueList"));
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
}

QSize IssueList::sizeHint() const {
    return {600, kMinimumHeight * 2};
}

QSize IssueList::minimumSizeHint() const {
    return {200, kMinimumHeight};
}

// Old rows go first, since built_ is keyed by index and place() would otherwise reuse them for the
// new data. Without an estimate function a row counts as 40 pixels until it is measured.
void IssueList::setRows(int count, Builder build, Estimate estimate) {
    dropAll();
    build_ = std::move(build);
    estimate_ = std::move(estimate);
    heights_.fill(0, count);
    measured_.fill(false, count);
    const int width = rowWidth();
    for (int i = 0; i < count; ++i) {
        heights_[i] = estimate_ ? estimate_(i, width) : 40;
    }
    place();
}

// With heights 40, 60 and 50, index 2 scrolls to 100. The scroll bar clamps the value, so an index
// past the end lands at the bottom. An unchanged value triggers no scroll, hence the explicit
// place().
void IssueList::scrollToRow(int index) {
    int top = 0;
    for (int i = 0; i < index && i < heights_.size(); ++i) {
        top += heights_[i];
    }
    verticalScrollBar()->setValue(top);
    place();
}

int IssueList::rowWidth() const {
    return std::max(100, viewport()->width());
}

// deleteLater lets a row be dropped while one of its own signals is still being handled; hiding it
// at once keeps it off the screen until then.
void IssueList::dropAll() {
    for (QWidget* row : std::as_const(built_)) {
        row->hide();
        row->deleteLater();
    }
    built_.clear();
}

void IssueList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Wrapped texts change height with the width: measure again.
    measured_.fill(false);
    place();
}

void IssueList::scrollContentsBy(int, int) {
    place();
}

bool IssueList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Paint) {
        // Alternating backgrounds behind the rows.
        QPainter painter(viewport());
        const int scroll = verticalScrollBar()->value();
        int top = 0;
        const QRect visible = viewport()->rect();
        for (int i = 0; i < heights_.size(); ++i) {
            const int y = top - scroll;
            top += heights_[i];
            if (y + heights_[i] < 0) {
                continue;
            }
            if (y > visible.bottom()) {
                break;
            }
            painter.fillRect(
                QRect(0, y, visible.width(), heights_[i]),
                palette().color(i % 2 == 0 ? QPalette::Base : QPalette::AlternateBase));
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void IssueList::place() {
    if (placing_) {
        return;
    }
    // Changing the scroll range below can move the value and so call scrollContentsBy, which calls
    // place() again; the flag makes that inner call return.
    placing_ = true;
    const int width = rowWidth();
    const int viewHeight = viewport()->height();
    // Build and measure the rows on screen; a measured height may move the rows below it, so
    // go over the visible range until nothing changes (twice is enough in practice).
    for (int pass = 0; pass < 3; ++pass) {
        const int scroll = verticalScrollBar()->value();
        bool changed = false;
        int top = 0;
        for (int i = 0; i < heights_.size(); ++i) {
            const int bottom = top + heights_[i];
            // With scroll 1000, a view of 500 and the margin of 120, rows whose bottom is at least
            // 880 and whose top is at most 1620 count as near.
            const bool near =
                bottom >= scroll - kMarginPixels && top <= scroll + viewHeight + kMarginPixels;
            if (near && build_) {
                QWidget* row = built_.value(i);
                if (row == nullptr) {
                    row = build_(i, viewport());
                    built_.insert(i, row);
                    measured_[i] = false;
                }
                if (!measured_[i]) {
                    const int height = heightOf(row, width);
                    measured_[i] = true;
                    if (height != heights_[i]) {
                        heights_[i] = height;
                        changed = true;
                    }
                }
            }
            top += heights_[i];
        }
        int total = 0;
        for (int h : std::as_const(heights_)) {
            total += h;
        }
        // Rows totalling 900 in a view of 500 give a range of 0 to 400; rows that fit give 0.
        verticalScrollBar()->setRange(0, std::max(0, total - viewHeight));
        verticalScrollBar()->setPageStep(viewHeight);
        if (!changed) {
            break;
        }
    }
    // Put the built rows in place and drop those far from the screen.
    const int scroll = verticalScrollBar()->value();
    int top = 0;
    QList<int> far;
    for (int i = 0; i < heights_.size(); ++i) {
        const int bottom = top + heights_[i];
        const bool near =
            bottom >= scroll - kMarginPixels && top <= scroll + viewHeight + kMarginPixels;
        if (QWidget* row = built_.value(i)) {
            if (near) {
                row->setGeometry(0, top - scroll, width, heights_[i]);
                row->show();
            } else {
                // A dropped row keeps its height in heights_, so the rows below it do not shift.
                far.push_back(i);
            }
        }
        top += heights_[i];
    }
    for (int i : far) {
        QWidget* row = built_.take(i);
        row->hide();
        row->deleteLater();
    }
    viewport()->update();
    placing_ = false;
}

}  // namespace moravela
