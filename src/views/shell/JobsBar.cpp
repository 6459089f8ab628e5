/*
 * Shows the store's background jobs as rows that are brought up to date by a timer. The store's
 * jobsChanged signal leads to rebuild(), which matches rows to jobs and starts or stops the timer;
 * each tick leads to refresh(), which only updates the existing rows. A JobRow holds a copy of its
 * job but reads the counters through the job's progress pointer, so the numbers move without a
 * rebuild. Pressing Stop leaves the row in place until the store's list changes.
 */
#include "views/shell/JobsBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/shell/JobRow.h"

namespace moravela {

namespace {
// The bar draws values in thousandths, so a huge byte total still fits its integer range.
constexpr int kBarRange = 1000;
}  // namespace

JobRow::JobRow(const BackgroundJob& job, QWidget* parent)
    : QWidget(parent),
      job_(job),
      bar_(new QProgressBar(this)),
      title_(new QLabel(this)),
      current_(new QLabel(this)),
      rate_(new QLabel(this)),
      left_(new QLabel(this)),
      stop_(new QPushButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    bar_->setRange(0, kBarRange);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(120);
    bar_->setMaximumHeight(8);
    title_->setFont(Brand::captionFont(QFont::DemiBold));
    title_->setTextFormat(Qt::PlainText);
    title_->setText(job_.title);
    for (QLabel* label : {current_, rate_, left_}) {
        label->setFont(Brand::captionFont());
        label->setTextFormat(Qt::PlainText);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    current_->setMinimumWidth(1);
    // The Ignored policy and the tiny minimum let this label take whatever width is left.
    // Otherwise a long file name would widen the row, and each new text set by elide() could
    // change the layout again.
    current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stop_->setText(moravela::tr("Stop"));
    stop_->setAutoDefault(false);
    stop_->setFont(Brand::captionFont());
    row->addWidget(bar_);
    row->addWidget(title_);
    row->addWidget(current_, 1);
    row->addWidget(rate_);
    row->addWidget(left_);
    row->addWidget(stop_);
    connect(stop_, &QPushButton::clicked, this, [this] { job_.token->cancel(); });
    refresh();
}

QString JobRow::titleText() const {
    return title_->text();
}

QString JobRow::currentText() const {
    return fullCurrent_;
}

QString JobRow::rateText() const {
    // isHidden() tells whether the label itself was hidden, so the answer is right even before the
    // window is shown; isVisible() would be false until then.
    return rate_->isHidden() ? QString() : rate_->text();
}

QString JobRow::timeLeftText() const {
    return left_->isHidden() ? QString() : left_->text();
}

void JobRow::refresh(const QDateTime& now) {
    const RushProgress& progress = *job_.progress;
    const qint64 done = progress.done();
    const qint64 total = progress.total();
    // Nothing to count, or more done than announced: the bar is full.
    const double fraction =
        total <= 0 ? 1.0
                   : std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    // The cast drops the fraction, so 1999 of 2000 draws 999 and the bar does not look full too
    // early.
    bar_->setValue(static_cast<int>(fraction * kBarRange));
    fullCurrent_ = progress.prefix() + progress.current();
    elide();
    const RushProgress::Pace pace = progress.pace(job_.started, now);
    // A rate is shown only for jobs counted in bytes, and only once the speed is above 0.
    const bool showRate = job_.unit == BackgroundJob::Unit::bytes && pace.speed > 0;
    rate_->setText(showRate ? byteCountText(static_cast<qint64>(pace.speed)) + QStringLiteral("/s")
                            : QString());
    rate_->setVisible(showRate);
    // Past the announced total the time left means nothing: it is left out.
    const bool showLeft = pace.remaining.has_value() && done <= total;
    left_->setText(showLeft ? trf("%@ left", formatDuration(*pace.remaining)) : QString());
    left_->setVisible(showLeft);
}

void JobRow::elide() {
    // Starts from the whole text each time, so a row that grows wider gets its letters back. The
    // width is held to at least 1 because the label may have none before its first layout.
    current_->setText(current_->fontMetrics().elidedText(fullCurrent_, Qt::ElideMiddle,
                                                         std::max(1, current_->width())));
    current_->setToolTip(fullCurrent_);
}

void JobRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

JobsBar::JobsBar(CatalogStore& store, QWidget* parent)
    : QWidget(parent), store_(store), column_(new QVBoxLayout(this)), tick_(new QTimer(this)) {
    setObjectName(QStringLiteral("jobsBar"));
    column_->setContentsMargins(14, 6, 14, 6);
    column_->setSpacing(4);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, &JobsBar::refresh);
    connect(&store_, &CatalogStore::jobsChanged, this, &JobsBar::rebuild);
    // Jobs may already be running when the bar is created, and no signal would announce them.
    rebuild();
}

bool JobsBar::isTicking() const {
    return tick_->isActive();
}

void JobsBar::refresh() {
    // One time is read for all rows, so their rates and times left are worked out for the same
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (JobRow* row : std::as_const(rows_)) {
        row->refresh(now);
    }
}

void JobsBar::rebuild() {
    // Rows are kept by job id, so a row keeps its place and its widgets while other jobs come
    // and go.
    QList<JobRow*> kept;
    for (const BackgroundJob& job : store_.jobs()) {
        auto it = std::find_if(rows_.begin(), rows_.end(),
                               [&](JobRow* row) { return row->jobID() == job.id; });
        if (it != rows_.end()) {
            kept.push_back(*it);
            // Taking each match out of rows_ leaves only the rows of ended jobs there, which are
            // deleted after the loop. With rows A and B and jobs B and C, B is kept, C is created
            // and A is deleted.
            rows_.erase(it);
        } else {
            kept.push_back(new JobRow(job, this));
        }
    }
    qDeleteAll(rows_);
    rows_ = kept;
    for (JobRow* row : std::as_const(rows_)) {
        // Taking each row out and adding it again puts the layout in the order of the store's
        // list, wherever a kept row stood before.
        column_->removeWidget(row);
        column_->addWidget(row);
    }
    setVisible(!rows_.isEmpty());
    if (rows_.isEmpty()) {
        tick_->stop();
    } else if (!tick_->isActive()) {
        tick_->start();
    }
}

void JobsBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // The background goes first, or it would cover the one-pixel line along the top edge. Both
    // colours are resolved at each paint, so they follow a palette change.
    painter.fillRect(rect(), Brand::surface().resolve(palette()));
    painter.fillRect(QRect(0, 0, width(), 1), Brand::line().resolve(palette()));
}

}  // namespace moravela
