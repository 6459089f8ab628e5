#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>

#include "views/Brand.h"

class QHBoxLayout;
class QPushButton;

namespace moravela::SheetParts {

// A symbol drawn at a fixed size in a colour given by the palette it is drawn with.
class SymbolIcon final : public QWidget {
    Q_OBJECT
  public:
    SymbolIcon(Symbol symbol, int size, std::function<QColor(const QPalette&)> color,
               QWidget* parent = nullptr);
    Symbol symbol() const { return symbol_; }
    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Symbol symbol_;
    int size_;
    std::function<QColor(const QPalette&)> color_;
};

// A label that shows its text exactly as given (names and paths are never read as markup).
QLabel* plainLabel(QWidget* parent, const QFont& font = {});
// Gives a label one of the standard text colours of its palette.
enum class Tone { secondary, orange, green, red };
void setTone(QWidget* widget, Tone tone);
QColor toneColor(const QPalette& palette, Tone tone);

// The header of a tool sheet: its symbol in the brand blue at 34 points, the title and a
// secondary line below it (returned through subtitle).
QHBoxLayout* header(QWidget* parent, Symbol symbol, const QString& title, QLabel** subtitle);

// A button that never answers Return on its own.
QPushButton* button(QWidget* parent, const QString& text);

}  // namespace moravela::SheetParts
