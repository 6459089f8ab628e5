/*
 * Keeps a strip of widgets in step with the catalog store. Signals from the store, the language,
 * one setting and a timer all lead to update(), which reads the current state afresh and sets the
 * texts and visibility, so a signal needs to carry no data. Scanning and idle are the two looks it
 * switches between. The whole message stays in fullMessage_, because its label may hold a
 * shortened copy that elideMessage() makes again after a resize.
 */
#include "views/shell/StatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"

namespace moravela {

namespace {
// "5 minutes ago" grows stale: the text is renewed this often while idle.
constexpr int kClockMs = 30'000;
const QString kSeparator = QStringLiteral(" \u00B7 ");
}  // namespace

StatusBar::StatusBar(CatalogStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      busy_(new QProgressBar(this)),
      message_(new QLabel(this)),
      summary_(new QLabel(this)),
      lastScan_(new QLabel(this)),
      stop_(new QPushButton(this)),
      clock_(new QTimer(this)) {
    setObjectName(QStringLiteral("statusBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(10);
    // An equal minimum and maximum of 0 make the bar a busy indicator without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(16, 16);
    for (QLabel* label : {message_, summary_, lastScan_}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(Brand::calloutFont());
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    message_->setMinimumWidth(1);
    // Ignored keeps the length of the message out of the layout: a long one is elided rather than
    // widening the window.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stop_->setAutoDefault(false);
    row->addWidget(busy_);
    row->addWidget(message_, 1);
    row->addWidget(summary_);
    // Takes up the free room while message_ is hidden, which keeps the last-scan text at the right
    // edge.
    row->addStretch(1);
    row->addWidget(lastScan_);
    row->addWidget(stop_);

    connect(stop_, &QPushButton::clicked, this, [this] { store_.cancelScan(); });
    connect(&store_, &CatalogStore::scanningChanged, this, &StatusBar::update);
    connect(&store_, &CatalogStore::scanMessageChanged, this, &StatusBar::update);
    connect(&store_, &CatalogStore::lastScanDateChanged, this, &StatusBar::update);
    connect(&store_, &CatalogStore::librariesChanged, this, &StatusBar::update);
    connect(&Lang::shared(), &Lang::languageChanged, this, &StatusBar::update);
    // Other settings do not show in the bar, so their changes are passed over.
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("defaultCleanKinds")) {
            update();
        }
    });
    connect(clock_, &QTimer::timeout, this, &StatusBar::update);
    clock_->start(kClockMs);
    update();
}

QString StatusBar::summary(const CatalogStore& store, const QString& defaultCleanKinds) {
    const QSet<GeneratedKind> kinds = CleanDefaults::parse(defaultCleanKinds);
    // The store keeps the sums with the catalog: with a hundred thousand libraries, a pass over
    // all of them at every change held the window up.
    const CatalogStore::CatalogTotals& totals = store.catalogTotals();
    const qint64 main = totals.mainCount;
    const qint64 backups = totals.backupCount;
    const qint64 size = totals.mainSize;
    const qint64 reclaimable = totals.mainGenerated.total(kinds);
    // With 12 main libraries and 3 backups the text has four parts: the library count, the size,
    // the reclaimable bytes and "3 backups"; with no backups the last part is left out.
    QString text = librariesCount(static_cast<int>(main)) + kSeparator + byteCountText(size) +
                   kSeparator + trf("%@ reclaimable", byteCountText(reclaimable));
    if (backups == 1) {
        text += kSeparator + moravela::tr("1 backup");
    } else if (backups > 1) {
        text += kSeparator + trf("%d backups", backups);
    }
    return text;
}

QString StatusBar::messageText() const {
    return fullMessage_;
}

QString StatusBar::summaryText() const {
    // isHidden() tells whether update() hid the label; isVisible() would also be false while the
    // window itself is not shown yet.
    return summary_->isHidden() ? QString() : summary_->text();
}

QString StatusBar::lastScanText() const {
    return lastScan_->text();
}

// Hides QWidget::update(): a call to update() in this class sets the contents anew and is no plain
// repaint request.
void StatusBar::update() {
    const bool scanning = store_.isScanning();
    busy_->setVisible(scanning);
    stop_->setVisible(scanning);
    stop_->setText(moravela::tr("Stop"));
    // Once a run is over, what it left for the person to do stays in view.
    fullMessage_ = scanning ? store_.scanMessage() : store_.scanNotice();
    elideMessage();
    message_->setVisible(scanning || !fullMessage_.isEmpty());
    summary_->setVisible(!scanning);
    if (!scanning) {
        // An absent setting cleans render and cache files; a stored empty text cleans nothing.
        const QVariant stored = Settings::value(QStringLiteral("defaultCleanKinds"));
        summary_->setText(summary(store_, stored.typeId() == QMetaType::QString
                                              ? stored.toString()
                                              : QStringLiteral("cache,render")));
    }
    const std::optional<QDateTime>& last = store_.lastScanDate();
    lastScan_->setText(!scanning && last ? trf("Last scan %@", formatRelative(*last)) : QString());
    lastScan_->setVisible(!scanning && last.has_value());
}

// Starts from fullMessage_ each time, so a wider bar brings back text that a narrower one cut; the
// tooltip has it whole.
void StatusBar::elideMessage() {
    message_->setText(message_->fontMetrics().elidedText(fullMessage_, Qt::ElideMiddle,
                                                         std::max(1, message_->width())));
    message_->setToolTip(fullMessage_);
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideMessage();
}

void StatusBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // The background comes first, since it would cover the line drawn in the top pixel row.
    painter.fillRect(rect(), Brand::surface().resolve(palette()));
    painter.fillRect(QRect(0, 0, width(), 1), Brand::line().resolve(palette()));
}

}  // namespace moravela
