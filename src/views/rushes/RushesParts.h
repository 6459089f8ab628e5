#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QString>
#include <functional>

class QHBoxLayout;

namespace moravela::RushesParts {

// A colour picked from the palette the widget is drawn with, so light and dark both work.
using Paint = std::function<QColor(const QPalette&)>;
Paint green();
Paint orange();
Paint yellow();
Paint secondary();
Paint cyan();
Paint blue();

// The font with digits of equal width, so amounts line up as they change.
QFont monospacedDigits(QFont font);
// A plain-text label in a font, coloured by paint when given.
QLabel* label(QWidget* parent, const QString& text, const QFont& font = {}, Paint paint = {});
// A symbol (by its name; a blank of the same size when it has no glyph) and a wrapping text,
// both in the colour; the text label carries objectName "lineText".
QWidget* iconLine(QWidget* parent, const QString& symbolName, const QString& text, Paint paint,
                  const QFont& font);
// The symbol alone, size points square.
QWidget* symbolIcon(QWidget* parent, const QString& symbolName, int size, Paint paint);

// A scroll area as high as its content, up to a limit: what it cannot show scrolls.
class CappedScrollArea final : public QScrollArea {
  public:
    CappedScrollArea(int maxHeight, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int maxHeight_;
};

// A whole-card button of the mode choice: the selection mark, a title with its symbol and a
// description; drawn as a tinted rounded card, outlined in blue when selected.
class ModeCard final : public QAbstractButton {
    Q_OBJECT
  public:
    ModeCard(const QString& title, const QString& symbolName, const QString& description,
             bool selected, QWidget* parent);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool selected_;
    QHBoxLayout* row_;
};

// A rounded box with a faint fill of the secondary colour, holding rows.
class TintedBox final : public QWidget {
  public:
    TintedBox(double opacity, double radius, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double opacity_;
    double radius_;
};

// Text on one line, shortened where asked, whole in its tooltip.
class ElidedLabel final : public QLabel {
  public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();
    Qt::TextElideMode mode_;
    QString full_;
};

}  // namespace moravela::RushesParts
