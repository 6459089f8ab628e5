/*
 * Builds the small pieces that sheets share: symbols, plain-text labels, warning rows, headers,
 * buttons and path labels. Colours are handed over as functions of a palette instead of fixed
 * values: SymbolIcon calls its function at each paint, and setTone and markDestructive give theirs
 * to Tint::paint. Widgets are made as children of the parent passed in, which owns them; the
 * caller puts them in a layout.
 */
#include "views/SheetParts.h"
#include "views/Tint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravela::SheetParts {

SymbolIcon::SymbolIcon(Symbol symbol, int size, std::function<QColor(const QPalette&)> color,
                       QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, symbol_, QRectF(rect()), color_(palette()));
}

QLabel* plainLabel(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // A default font means that none was asked for: the label then keeps the font it inherits.
    if (font != QFont()) {
        label->setFont(font);
    }
    return label;
}

// Returns the row, to be laid out or hidden as a whole, and its label, which the caller fills with
// the text.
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
            break;
    }
    return SystemColors::secondary(palette);
}

// Sets three roles because widgets read different ones: labels WindowText, buttons ButtonText,
// text fields Text.
void setTone(QWidget* widget, Tone tone) {
    Tint::paint(widget, [tone](QPalette& palette) {
        const QColor color = toneColor(palette, tone);
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::ButtonText, color);
        palette.setColor(QPalette::Text, color);
    });
}

// The Disabled group is left as it is, so a disabled button does not look red and ready to press.
void markDestructive(QAbstractButton* button) {
    Tint::paint(button, [](QPalette& palette) {
        const QColor red = SystemColors::red(palette);
        palette.setColor(QPalette::Active, QPalette::ButtonText, red);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, red);
    });
}

// subtitle must not be null: it receives the second label, still empty, for the caller to fill.
// The returned layout has no parent until the caller adds it to one.
QHBoxLayout* header(QWidget* parent, Symbol symbol, const QString& title, QLabel** subtitle,
                    int symbolSize, std::function<QColor(const QPalette&)> symbolColor,
                    Qt::Alignment symbolAlignment) {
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
    // QPushButton turns autoDefault on by itself inside a dialog, where Return could then press
    // the button.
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
    // The full path is not allowed to ask for its own width; resizeEvent cuts it to the width the
    // layout gives.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(path);
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Elides from path_, so growing wider restores what an earlier cut removed.
    setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, width()));
}

}  // namespace moravela::SheetParts
