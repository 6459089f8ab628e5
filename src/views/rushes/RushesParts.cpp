/*
 * Supplies the small drawing and layout pieces that the rushes views are put together from.
 * Colours travel as Paint functions rather than fixed values, and are resolved against a palette
 * when the widget is tinted or drawn. label() and symbolIcon() are the base that iconLine() and
 * ModeCard build on. The custom widgets mainly correct Qt's size hints, so that wrapping, capped
 * or shortened text behaves in a layout.
 */
#include "views/rushes/RushesParts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/common/Tint.h"

namespace moravela::RushesParts {

Paint green() {
    return [](const QPalette& p) { return SystemColors::green(p); };
}
Paint orange() {
    return [](const QPalette& p) { return SystemColors::orange(p); };
}
// Two shades, since yellow needs a different strength on a dark background than on a light one.
Paint yellow() {
    return [](const QPalette& p) {
        return SystemColors::isDark(p) ? QColor(255, 214, 10) : QColor(255, 204, 0);
    };
}
Paint secondary() {
    return [](const QPalette& p) { return SystemColors::secondary(p); };
}
// The two brand colours ignore the palette and are the same in light and dark.
Paint cyan() {
    return [](const QPalette&) { return Brand::cyan(); };
}
Paint blue() {
    return [](const QPalette&) { return Brand::blue(); };
}

namespace {

// An empty paint leaves the label's own palette alone. Otherwise the colour is worked out inside
// the callback, from the palette handed to it, and set for both text roles.
void paintText(QWidget* widget, const Paint& paint) {
    if (!paint) {
        return;
    }
    Tint::paint(widget, [paint](QPalette& palette) {
        palette.setColor(QPalette::WindowText, paint(palette));
        palette.setColor(QPalette::Text, paint(palette));
    });
}

}  // namespace

QFont monospacedDigits(QFont font) {
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QLabel* label(QWidget* parent, const QString& text, const QFont& font, Paint paint) {
    QLabel* result = SheetParts::plainLabel(parent, font);
    result->setText(text);
    paintText(result, paint);
    return result;
}

QWidget* symbolIcon(QWidget* parent, const QString& symbolName, int size, Paint paint) {
    const std::optional<Symbol> symbol = symbolNamed(symbolName);
    if (!symbol) {
        // An unknown name still takes up size by size, so rows with and without a glyph stay
        // aligned; this blank carries no object name.
        auto* blank = new QWidget(parent);
        blank->setFixedSize(size, size);
        return blank;
    }
    // Without a paint the symbol takes the window's text colour, matching an uncoloured label
    // beside it.
    auto* icon = new SheetParts::SymbolIcon(
        *symbol, size,
        paint ? paint : [](const QPalette& p) { return p.color(QPalette::WindowText); }, parent);
    icon->setObjectName(symbolName);
    return icon;
}

QWidget* iconLine(QWidget* parent, const QString& symbolName, const QString& text, Paint paint,
                  const QFont& font) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The symbol follows the font: a line height of 16 gives a symbol of 14. It is aligned to the
    // top, so it stays beside the first line when the text wraps.
    const int size = QFontMetrics(font).height() - 2;
    row->addWidget(symbolIcon(line, symbolName, size, paint), 0, Qt::AlignTop);
    QLabel* words = label(line, text, font, paint);
    words->setObjectName(QStringLiteral("lineText"));
    words->setWordWrap(true);
    row->addWidget(words, 1);
    return line;
}

CappedScrollArea::CappedScrollArea(int maxHeight, QWidget* parent)
    : QScrollArea(parent), maxHeight_(maxHeight) {
    setMaximumHeight(maxHeight);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
}

// Wrapping content has no fixed height, so it is measured at the viewport's width; before a layout
// has given the viewport more than 50 pixels, the hinted width stands in. With a limit of 300,
// content 120 high gives a hint of 120 and content 420 high gives 300, the rest being scrolled.
QSize CappedScrollArea::sizeHint() const {
    QSize hint = QScrollArea::sizeHint();
    if (widget()) {
        const int width = viewport()->width() > 50 ? viewport()->width() : hint.width();
        const int content = widget()->hasHeightForWidth() ? widget()->heightForWidth(width)
                                                          : widget()->sizeHint().height();
        hint.setHeight(std::min(content + 2 * frameWidth(), maxHeight_));
    }
    return hint;
}

// The minimum height equals the hint, so a layout can't squeeze the area below its content while
// that is under the limit. The second cap matters when no widget is set, as sizeHint() then
// returns the base hint unlimited.
QSize CappedScrollArea::minimumSizeHint() const {
    return {QScrollArea::minimumSizeHint().width(), std::min(sizeHint().height(), maxHeight_)};
}

// The selection is fixed at construction, so showing another choice takes a new card. The title is
// also set as the button's text, which paintEvent() does not draw; the visible title is a child
// label.
ModeCard::ModeCard(const QString& title, const QString& symbolName, const QString& description,
                   bool selected, QWidget* parent)
    : QAbstractButton(parent), selected_(selected), row_(new QHBoxLayout(this)) {
    setCheckable(false);
    setFocusPolicy(Qt::TabFocus);
    setText(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row_->setContentsMargins(10, 10, 10, 10);
    row_->setSpacing(10);
    auto* mark = symbolIcon(
        this, selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"), 15,
        selected ? blue() : secondary());
    row_->addWidget(mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    QFont bold = Brand::bodyFont();
    bold.setWeight(QFont::DemiBold);
    titleRow->addWidget(symbolIcon(this, symbolName, QFontMetrics(bold).height() - 2, {}));
    titleRow->addWidget(label(this, title, bold), 1);
    column->addLayout(titleRow);
    QLabel* words = label(this, description, Brand::calloutFont(), secondary());
    words->setWordWrap(true);
    column->addWidget(words);
    row_->addLayout(column, 1);
    // The labels and symbols would otherwise take the mouse events meant for the button. This has
    // to come after the last child is created, as it reaches just those that exist by now.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

QSize ModeCard::sizeHint() const {
    return row_->sizeHint();
}

// The description wraps, so the height comes from the row layout at the given width.
int ModeCard::heightForWidth(int width) const {
    return row_->hasHeightForWidth() ? row_->heightForWidth(width) : row_->sizeHint().height();
}

void ModeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset is half of the 1.5 pen, which keeps the whole outline inside the widget instead of
    // clipping its outer half.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QColor fill = selected_ ? Brand::blue() : SystemColors::secondary(palette());
    fill.setAlphaF(selected_ ? 0.10 : 0.06);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 9, 9);
    if (selected_) {
        QColor border = Brand::blue();
        border.setAlphaF(0.8);
        painter.setPen(QPen(border, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 9, 9);
    }
    if (hasFocus()) {
        QColor focus = Brand::blue();
        focus.setAlphaF(0.5);
        painter.setPen(QPen(focus, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The focus ring lies 2 pixels further in, and its radius drops from 9 to 7 to keep the
        // corners parallel.
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 7, 7);
    }
}

TintedBox::TintedBox(double opacity, double radius, QWidget* parent)
    : QWidget(parent), opacity_(opacity), radius_(radius) {}

void TintedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = SystemColors::secondary(palette());
    fill.setAlphaF(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // The text's own width is ignored by the layout, so a long name can't widen the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {20, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Shortens from full_ and not from the text on show, so widening the label brings letters back. Up
// to a width of 20 the text is set whole, and a later resize shortens it.
void ElidedLabel::elide() {
    setText(width() > 20 ? fontMetrics().elidedText(full_, mode_, width()) : full_);
}

}  // namespace moravela::RushesParts
