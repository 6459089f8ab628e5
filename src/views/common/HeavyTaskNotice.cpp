/*
 * Shows a warning with an estimate for a long task, and lets the user silence it for that kind of
 * task. The texts and the switch live in one inner widget, which refresh shows or hides according
 * to isShowingWarning. New estimates, a show event and the switch all lead to refresh, while the
 * texts are filled by retranslate.
 */
#include "views/common/HeavyTaskNotice.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "views/common/Brand.h"

namespace moravela {

namespace {

// The hourglass in front of the headline, in the headline's colour and size.
class HourglassIcon final : public QWidget {
  public:
    explicit HourglassIcon(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The side follows the widget's own font, so the font set on the icon decides its size: a font
    // height of 20 gives a 20 by 20 square.
    QSize sizeHint() const override {
        const int side = fontMetrics().height();
        return {side, side};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The glyph takes 85 % of the shorter side and is centred: a side of 20 gives 17, with 1.5
        // left free at each edge.
        const qreal side = std::min(width(), height()) * 0.85;
        const QRectF box(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        paintSymbol(painter, Symbol::hourglass, box, palette().color(foregroundRole()));
    }
};

}  // namespace

HeavyTaskNotice::HeavyTaskNotice(HeavyTaskKind kind, std::optional<int> files,
                                 std::optional<qint64> bytes, double seconds, QWidget* parent)
    : QWidget(parent), kind_(kind), files_(files), bytes_(bytes), seconds_(seconds) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Only this inner widget is hidden, never the notice itself through refresh, so the notice
    // still receives show events and can bring the warning back.
    content_ = new QWidget(this);
    outer->addWidget(content_);
    outer->addStretch();  // extra height the sheet gives stays below the texts

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    auto* headlineRow = new QHBoxLayout();
    headlineRow->setSpacing(6);
    auto* icon = new HourglassIcon(content_);
    icon->setFont(Brand::calloutFont(QFont::Medium));
    headline_ = new QLabel(content_);
    headline_->setObjectName(QStringLiteral("heavyTaskHeadline"));
    headline_->setFont(Brand::calloutFont(QFont::Medium));
    headline_->setWordWrap(true);
    headlineRow->addWidget(icon, 0, Qt::AlignTop);
    headlineRow->addWidget(headline_, 1);
    column->addLayout(headlineRow);

    detail_ = new QLabel(content_);
    detail_->setObjectName(QStringLiteral("heavyTaskDetail"));
    detail_->setFont(Brand::calloutFont());
    detail_->setForegroundRole(QPalette::PlaceholderText);  // the secondary style
    detail_->setWordWrap(true);
    column->addWidget(detail_);

    silenceSwitch_ = new QCheckBox(content_);
    silenceSwitch_->setObjectName(QStringLiteral("heavyTaskSilence"));
    silenceSwitch_->setFont(Brand::captionFont());
    column->addWidget(silenceSwitch_, 0, Qt::AlignLeft);

    connect(silenceSwitch_, &QCheckBox::toggled, this, &HeavyTaskNotice::setSilenced);
    connect(&Lang::shared(), &Lang::languageChanged, this, &HeavyTaskNotice::retranslate);
    retranslate();
    refresh();
}

// The headline contains the numbers, so the texts are rebuilt too; refresh then decides anew, as
// the new duration may change whether a warning is due.
void HeavyTaskNotice::setEstimate(std::optional<int> files, std::optional<qint64> bytes,
                                  double seconds) {
    files_ = files;
    bytes_ = bytes;
    seconds_ = seconds;
    retranslate();
    refresh();
}

// Silencing here wins over any estimate; otherwise the kind of task and its expected seconds
// decide.
bool HeavyTaskNotice::isShowingWarning() const {
    return !silenced_ && HeavyTaskEstimate::shouldWarn(kind_, seconds_);
}

void HeavyTaskNotice::showEvent(QShowEvent* event) {
    // The setting may have been changed by another sheet since this one was built.
    refresh();
    QWidget::showEvent(event);
}

void HeavyTaskNotice::refresh() {
    const bool show = isShowingWarning();
    // isVisibleTo tells whether the content would show if the notice were shown. Plain isVisible
    // is false while the notice is hidden, so it would misreport the state before the first show.
    if (content_->isVisibleTo(this) != show) {
        content_->setVisible(show);
        // Makes the surrounding layout ask for the notice's size again, now with or without the
        // content.
        updateGeometry();
    }
}

void HeavyTaskNotice::retranslate() {
    headline_->setText(
        trf("Heavy task: %@.", HeavyTaskEstimate::summary(files_, bytes_, seconds_)));
    detail_->setText(moravela::tr(
        "This task can take a while. It runs in the background: you can keep using Moravela."));
    silenceSwitch_->setText(moravela::tr("Don't warn me again for this task"));
}

// Ticking the switch hides the content and the switch with it. The choice is stored for the kind
// of task and the display updated before the signal goes out, so receivers find both already in
// their new state.
void HeavyTaskNotice::setSilenced(bool silenced) {
    silenced_ = silenced;
    setHeavyTaskSilenced(kind_, silenced);
    refresh();
    Q_EMIT silencedChanged(silenced);
}

}  // namespace moravela
