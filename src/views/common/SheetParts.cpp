/*
 * Builds the pieces sheets are put together from: symbols, labels, warning rows, headers and
 * buttons. Colours are given as functions of a palette, not as fixed values, so they can be worked
 * out again for another palette. The builder functions parent their widgets to the widget passed
 * in, which then owns them. PathLabel and WrapButton deal with text too long for its place, the
 * first by eliding it, the second by breaking it into lines, for which it reports its own sizes to
 * the layout and draws its own label.
 */
#include "views/common/SheetParts.h"
#include "views/common/Tint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace moravela::SheetParts {

SymbolIcon::SymbolIcon(Symbol symbol, int size, std::function<QColor(const QPalette&)> color,
                       QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is asked for at each paint with the palette of that moment, so a change of
    // palette shows at the next repaint with nothing stored to update.
    paintSymbol(painter, symbol_, QRectF(rect()), color_(palette()));
}

QLabel* plainLabel(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    // A QLabel left to guess would take text that looks like HTML as markup; plain format shows a
    // name with angle brackets as it is written.
    label->setTextFormat(Qt::PlainText);
    // A default QFont stands for no font given: the label then goes on inheriting its parent's
    // font.
    if (font != QFont()) {
        label->setFont(font);
    }
    return label;
}

WarningLine warningLine(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolIcon(
        Symbol::exclamationmarkTriangleFill, 16,
        [](const QPalette& p) { return SystemColors::orange(p); }, row));
    QLabel* text = plainLabel(row, Brand::calloutFont());
    text->setWordWrap(true);
    setTone(text, Tone::orange);
    layout->addWidget(text, 1);
    // The text is still empty and is filled in by the caller. Both parts are children of the row,
    // so hiding or deleting the row takes them along.
    return {row, text};
}

QColor toneColor(const QPalette& palette, Tone tone) {
    switch (tone) {
        case Tone::orange:
            return SystemColors::orange(palette);
        case Tone::green:
            return SystemColors::green(palette);
        case Tone::red:
            return SystemColors::red(palette);
        case Tone::secondary:
            // Secondary leaves the switch for the return below, which also gives a value outside
            // the enum a colour.
            break;
    }
    return SystemColors::secondary(palette);
}

void setTone(QWidget* widget, Tone tone) {
    Tint::paint(widget, [tone](QPalette& palette) {
        const QColor color = toneColor(palette, tone);
        // Labels draw with WindowText, buttons with ButtonText and entry fields with Text, so
        // setting the three lets one function serve these kinds of widget. No colour group is
        // named, so the disabled state takes the tone as well.
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::ButtonText, color);
        palette.setColor(QPalette::Text, color);
    });
}

void markDestructive(QAbstractButton* button) {
    Tint::paint(button, [](QPalette& palette) {
        const QColor red = SystemColors::red(palette);
        // The Disabled group is left out on purpose: a disabled button keeps its usual greyed text
        // instead of a red that looks clickable.
        palette.setColor(QPalette::Active, QPalette::ButtonText, red);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, red);
    });
}

QHBoxLayout* header(QWidget* parent, Symbol symbol, const QString& title, QLabel** subtitle,
                    int symbolSize, std::function<QColor(const QPalette&)> symbolColor,
                    Qt::Alignment symbolAlignment) {
    // An empty function would throw when the icon is painted, so brand blue takes its place. The
    // subtitle pointer has no such fallback and must point to a variable, as it is written
    // unconditionally. The returned row has no parent until the caller adds it to a layout.
    if (!symbolColor) {
        symbolColor = [](const QPalette&) { return Brand::blue(); };
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new SymbolIcon(symbol, symbolSize, std::move(symbolColor), parent), 0,
                   symbolAlignment);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    QLabel* titleLabel = plainLabel(parent, Brand::titleFont(19, QFont::DemiBold));
    titleLabel->setText(title);
    *subtitle = plainLabel(parent);
    setTone(*subtitle, Tone::secondary);
    column->addWidget(titleLabel);
    column->addWidget(*subtitle);
    row->addLayout(column, 1);
    return row;
}

QPushButton* button(QWidget* parent, const QString& text) {
    auto* b = new QPushButton(text, parent);
    // Inside a dialog Qt makes push buttons auto-default, and Return could then press one that
    // nobody chose. A caller that wants a default button sets it afterwards.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

PathLabel::PathLabel(const QString& path, QWidget* parent, int minimumWidth)
    : QLabel(parent), path_(path) {
    setTextFormat(Qt::PlainText);
    setToolTip(path);
    if (minimumWidth > 0) {
        setMinimumWidth(minimumWidth);
    }
    // With Ignored the layout pays no heed to the text's width, so a long path can't widen the
    // sheet, and changing the text during a resize doesn't ask for another width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(path);
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Elided from the full path and not from the text shown, so letters cut at a narrow width come
    // back when the label widens.
    setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, width()));
}

namespace {

// QPushButton's own gap between its icon and its text.
constexpr int kIconGap = 4;
// Contents large enough that no minimum width of the style applies to them.
const QSize kProbe(1000, 100);

}  // namespace

WrapButton::WrapButton(QWidget* parent) : WrapButton(QString(), parent) {}

WrapButton::WrapButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // It may be narrower than its one-line label (it wraps instead) and grows by lines.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth, and a wrapped label would be cut to
    // one line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrapButton::frameRoom() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // Asks the style how large a button around the probe is and takes the probe off again, which
    // leaves the frame and padding. If the style answers 1016 by 108 for 1000 by 100, the room is
    // 16 by 8.
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, kProbe, this) - kProbe;
}

int WrapButton::iconRoom() const {
    return icon().isNull() ? 0 : iconSize().width() + kIconGap;
}

int WrapButton::textFlags() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    int flags = Qt::TextShowMnemonic;
    // Both flags take the ampersand out of the label; the second one also leaves out the underline
    // where the style doesn't want it.
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this)) {
        flags |= Qt::TextHideMnemonic;
    }
    return flags;
}

QSize WrapButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    int widest = 0;
    for (const QString& word :
         text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Lines break between words, so the widest word sets the least width. With words of 50, 12
        // and 70 pixels, a frame of 16 and no icon, that is 86. The minimum below keeps it from
        // exceeding the one-line hint.
        widest = std::max(widest, fontMetrics().size(Qt::TextShowMnemonic, word).width());
    }
    const int width = frameRoom().width() + iconRoom() + widest;
    return {std::min(hint.width(), width), hint.height()};
}

int WrapButton::heightForWidth(int width) const {
    const QSize hint = sizeHint();
    if (width >= hint.width() || text().isEmpty()) {
        return hint.height();
    }
    const QSize room = frameRoom();
    // At width 120 with a frame of 16 and an icon taking 16 + 4, the text gets 84 pixels. At least
    // 1 is kept so that a very narrow width still gives a valid rectangle to wrap in.
    const int textWidth = std::max(1, width - room.width() - iconRoom());
    const QRect wrapped = fontMetrics().boundingRect(
        QRect(0, 0, textWidth, QWIDGETSIZE_MAX), Qt::TextWordWrap | Qt::TextShowMnemonic, text());
    const int contents = std::max(wrapped.height(), icon().isNull() ? 0 : iconSize().height());
    QStyleOptionButton option;
    initStyleOption(&option);
    const int height = style()
                           ->sizeFromContents(QStyle::CT_PushButton, &option,
                                              QSize(textWidth + iconRoom(), contents), this)
                           .height();
    // The one-line height is the floor, so a wrapped button is not lower than its hint.
    return std::max(height, hint.height());
}

void WrapButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Label and icon are copied before the option is emptied, as the drawing below still needs
    // them.
    const QString label = option.text;
    const QIcon symbol = option.icon;
    // The style draws the bevel and the focus as for any button; the label is drawn here,
    // wrapped to the width there is.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // A pressed or checked button shifts its contents by the style's offset; label and icon are
    // placed from this rectangle, so they move together.
    if (option.state & (QStyle::State_On | QStyle::State_Sunken)) {
        contents.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    const int gap = symbol.isNull() ? 0 : iconRoom();
    const int room = std::max(1, contents.width() - gap);
    const int flags = textFlags() | Qt::TextWordWrap;
    const QRect needed =
        fontMetrics().boundingRect(QRect(0, 0, room, QWIDGETSIZE_MAX), flags, label);
    // A single word wider than the room can't wrap and would measure wider than the room; the
    // bound keeps the text rectangle inside the contents.
    const int textWidth = std::min(room, needed.width());
    const int groupWidth = gap + textWidth;
    // Icon and text are centred as one group. In contents 200 wide starting at 8, with a gap of 20
    // and text of 100, the group is 120, so the icon starts at 48 and the text at 68.
    const int left = contents.left() + std::max(0, (contents.width() - groupWidth) / 2);
    const bool enabled = option.state & QStyle::State_Enabled;
    if (!symbol.isNull()) {
        const QSize size = iconSize();
        // Disabled is tested first, so it wins over focus.
        const QIcon::Mode mode = !enabled                                  ? QIcon::Disabled
                                 : (option.state & QStyle::State_HasFocus) ? QIcon::Active
                                                                           : QIcon::Normal;
        const QRect iconRect(left, contents.top() + (contents.height() - size.height()) / 2,
                             size.width(), size.height());
        painter.drawPixmap(iconRect, symbol.pixmap(size, devicePixelRatioF(), mode,
                                                   isChecked() ? QIcon::On : QIcon::Off));
    }
    const QRect textRect(left + gap, contents.top(), textWidth, contents.height());
    style()->drawItemText(&painter, textRect, flags | Qt::AlignHCenter | Qt::AlignVCenter,
                          palette(), enabled, label, QPalette::ButtonText);
}

}  // namespace moravela::SheetParts
