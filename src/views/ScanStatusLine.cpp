/*
 * Keeps the scan strip in step with the store. Signals about scanning, its message, the last scan
 * date and the language, plus a 30-second timer, lead to update(), which reads the store afresh
 * and sets the widgets from it. The whole message is kept in fullMessage_; the label holds a
 * shortened form cut to its width and cut again on resize, which is why messageText() returns the
 * field and not the label's text.
 */
#include "views/ScanStatusLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "model/Localization.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {
// "5 minutes ago" grows stale: the text is renewed this often while idle.
constexpr int kClockMs = 30'000;
}  // namespace

ScanStatusLine::ScanStatusLine(CatalogStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      busy_(new QProgressBar(this)),
      message_(new QLabel(this)),
      lastScan_(new QLabel(this)),
      stop_(new QPushButton(this)),
      clock_(new QTimer(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(10);
    // A range of 0 to 0 makes QProgressBar show that work goes on without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(16, 16);
    message_->setTextFormat(Qt::PlainText);
    message_->setMinimumWidth(1);
    // With Ignored the length of the text has no say in the strip's width, so a long path cannot
    // widen the window; the stretch given below hands the label the free room.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lastScan_->setTextFormat(Qt::PlainText);
    stop_->setAutoDefault(false);
    row->addWidget(busy_);
    row->addWidget(message_, 1);
    row->addWidget(lastScan_);
    row->addWidget(stop_);

    connect(stop_, &QPushButton::clicked, this, [this] { store_.cancelScan(); });
    connect(&store_, &CatalogStore::scanningChanged, this, &ScanStatusLine::update);
    connect(&store_, &CatalogStore::scanMessageChanged, this, &ScanStatusLine::update);
    connect(&store_, &CatalogStore::lastScanDateChanged, this, &ScanStatusLine::update);
    connect(&Lang::shared(), &Lang::languageChanged, this, &ScanStatusLine::update);
    connect(clock_, &QTimer::timeout, this, &ScanStatusLine::update);
    clock_->start(kClockMs);
    update();
}

QString ScanStatusLine::messageText() const {
    return fullMessage_;
}

QString ScanStatusLine::lastScanText() const {
    return lastScan_->text();
}

// Hides QWidget::update(): within this class the name means this method, not a repaint.
void ScanStatusLine::update() {
    const bool scanning = store_.isScanning();
    busy_->setVisible(scanning);
    stop_->setVisible(scanning);
    stop_->setText(moravela::tr("Stop"));
    // Once a run is over, what it left for the person to do stays in view.
    fullMessage_ = scanning ? store_.scanMessage() : store_.scanNotice();
    elideMessage();
    message_->setVisible(scanning || !fullMessage_.isEmpty());
    const std::optional<QDateTime>& last = store_.lastScanDate();
    lastScan_->setText(!scanning && last ? trf("Last scan %@", formatRelative(*last)) : QString());
    lastScan_->setVisible(!scanning && last.has_value());
}

// Cuts from fullMessage_ and not from the label's own text, so a wider strip brings the lost
// middle back.
void ScanStatusLine::elideMessage() {
    message_->setText(message_->fontMetrics().elidedText(fullMessage_, Qt::ElideMiddle,
                                                         std::max(1, message_->width())));
    message_->setToolTip(fullMessage_);
}

void ScanStatusLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideMessage();
}

}  // namespace moravela
