/*
 * Draws and runs the two-segment mode switch, with the stored setting as the single source of
 * truth. A click writes the mode to the settings, and the settings' change signal then checks the
 * matching segment; a change made elsewhere takes the same way back. Checking a segment from code
 * does not emit the click signal, so this cannot loop.
 */
#include "views/shell/ModePicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>

#include "model/Localization.h"
#include "views/common/Brand.h"

namespace moravela {

namespace {

// One segment of the picker. It draws itself with the colours of the palette in force at
// each paint: the chosen segment in the accent colour, so it stands out in light and dark
// alike (the style's pressed look is hardly visible on the dark palette).
class Segment final : public QPushButton {
  public:
    Segment(bool leading, QWidget* parent) : QPushButton(parent), leading_(leading) {}

    // The height never falls below 26 pixels. A text of 60 by 20 gives 88 by 30, while one 14 high
    // gives 24, raised to 26.
    QSize sizeHint() const override {
        const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
        return {text.width() + 2 * kPadding, std::max(text.height() + 10, 26)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& p = palette();
        // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps its
        // straight edges sharp.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Rounded on the outer side only, so the two segments read as one control.
        QPainterPath shape;
        shape.addRoundedRect(box, kRadius, kRadius);
        QPainterPath inner;
        // Uniting the rounded box with a plain rectangle over its inner half squares the corners
        // there. For a leading segment 100 wide, the box runs from 0.5 to 99.5 and the rectangle
        // from 50 to 99.5, so the left corners alone stay round.
        inner.addRect(leading_ ? box.adjusted(box.width() / 2, 0, 0, 0)
                               : box.adjusted(0, 0, -box.width() / 2, 0));
        shape = shape.united(inner);
        const bool chosen = isChecked();
        painter.setPen(QPen(Brand::line().resolve(p), 1));
        painter.setBrush(chosen ? p.color(QPalette::Highlight) : p.color(QPalette::Button));
        painter.drawPath(shape);
        if (hasFocus()) {
            painter.setPen(QPen(p.color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape);
        }
        // Unchosen text uses the Active colours even in an inactive window, and the Disabled ones
        // just when the segment is disabled.
        painter.setPen(chosen ? p.color(QPalette::HighlightedText)
                              : p.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                        QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }

  private:
    static constexpr int kPadding = 14;
    static constexpr qreal kRadius = 6;
    bool leading_;
};

}  // namespace

ModePicker::ModePicker(QWidget* parent)
    : QWidget(parent),
      group_(new QButtonGroup(this)),
      checkup_(new Segment(true, this)),
      advanced_(new Segment(false, this)) {
    setObjectName(QStringLiteral("modePicker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // With Tab focus alone, a mouse click chooses a segment without taking the keyboard focus from
    // another view.
    for (QPushButton* button : {checkup_, advanced_}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
        row->addWidget(button);
    }
    group_->setExclusive(true);
    // The group's ids are the AppMode values, which the click handler casts back.
    group_->addButton(checkup_, static_cast<int>(AppMode::checkup));
    group_->addButton(advanced_, static_cast<int>(AppMode::advanced));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicking the segment already chosen writes nothing, with one exception: while no mode is
    // stored, the click stores the default, making it an explicit choice.
    connect(group_, &QButtonGroup::idClicked, this, [](int id) {
        const auto mode = static_cast<AppMode>(id);
        if (storedAppMode() != mode || !Settings::contains(QStringLiteral("appMode"))) {
            storeAppMode(mode);
        }
    });
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("appMode")) {
            showStored();
        }
    });
    connect(&Lang::shared(), &Lang::languageChanged, this, &ModePicker::retranslate);
    retranslate();
    showStored();
}

// A mode other than advanced gives the check-up segment, so the result is never null.
QPushButton* ModePicker::button(AppMode mode) const {
    return mode == AppMode::advanced ? advanced_ : checkup_;
}

// The group is exclusive, so checking one segment unchecks the other.
void ModePicker::showStored() {
    button(storedAppMode())->setChecked(true);
}

void ModePicker::retranslate() {
    checkup_->setText(moravela::tr("Check-up"));
    advanced_->setText(moravela::tr("Advanced"));
    setToolTip(
        moravela::tr("Check-up guides you one library at a time. Advanced shows the full "
                     "list with every tool."));
    setAccessibleName(moravela::tr("Mode"));
}

}  // namespace moravela
