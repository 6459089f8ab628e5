#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "model/Localization.h"
#include "views/common/Brand.h"

class QAbstractButton;
class QHBoxLayout;
class QPushButton;

namespace moravela::SheetParts {

// A read-only table over a list of rows, one column per header (translation keys, in column
// order); the sheet's own model says what each cell shows.
template <typename Row>
class RowsTableModel : public QAbstractTableModel {
  public:
    explicit RowsTableModel(QList<const char*> headers, QObject* parent = nullptr)
        : QAbstractTableModel(parent), headers_(std::move(headers)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(headers_.size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= headers_.size()) {
            return {};
        }
        return moravela::tr(headers_.at(section));
    }

  protected:
    // The row an index stands for, or none for an index outside the list.
    const Row* rowAt(const QModelIndex& index) const {
        return index.isValid() && index.row() < rows_.size() ? &rows_.at(index.row()) : nullptr;
    }

    QList<Row> rows_;

  private:
    QList<const char*> headers_;
};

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
// A button whose action deletes or sets aside: its text in red while it can be pressed, and
// greyed like any other button while it cannot.
void markDestructive(QAbstractButton* button);
QColor toneColor(const QPalette& palette, Tone tone);

// An orange line behind a warning triangle, which its sheet shows or hides and fills in.
struct WarningLine {
    QWidget* row;
    QLabel* text;
};
WarningLine warningLine(QWidget* parent);

// The header of a tool sheet: its symbol (in the brand blue at 34 points unless told otherwise),
// the title and a secondary line below it (returned through subtitle).
QHBoxLayout* header(QWidget* parent, Symbol symbol, const QString& title, QLabel** subtitle,
                    int symbolSize = 34, std::function<QColor(const QPalette&)> symbolColor = {},
                    Qt::Alignment symbolAlignment = Qt::AlignVCenter);

// A button that never answers Return on its own.
QPushButton* button(QWidget* parent, const QString& text);

// A path on one line, cut in the middle to fit, the whole of it on hover.
class PathLabel final : public QLabel {
  public:
    PathLabel(const QString& path, QWidget* parent, int minimumWidth = 0);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString path_;
};

// A push button whose label goes onto further lines when its layout gives it less width than
// the label asks for on one line, instead of being cut or pushing its pane wider than it is.
// Given the room, it looks and measures exactly like a QPushButton.
class WrapButton final : public QPushButton {
    Q_OBJECT
  public:
    explicit WrapButton(QWidget* parent = nullptr);
    WrapButton(const QString& text, QWidget* parent = nullptr);

    // As narrow as its widest word with its icon; as high as its label needs at a width.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // What the style puts around the contents (frame, margins, default indicator).
    QSize frameRoom() const;
    // The icon's width with its gap to the label; 0 without an icon.
    int iconRoom() const;
    int textFlags() const;
};

}  // namespace moravela::SheetParts
