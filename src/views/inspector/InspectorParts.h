#pragma once

#include <QIcon>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include "model/Models.h"
#include "views/common/Styles.h"

class QVBoxLayout;

namespace moravela {

// The small upper-case heading of every inspector section.
class SectionTitle final : public QLabel {
    Q_OBJECT
  public:
    explicit SectionTitle(const QString& text = QString(), QWidget* parent = nullptr);
    void setTitle(const QString& text);
};

// A label on the left and its value on the right, on one line; the value can be selected.
class InfoRow final : public QWidget {
    Q_OBJECT
  public:
    InfoRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setValue(const QString& value);
    void setHelp(const QString& help);
    QString label() const;
    QString value() const;
    QLabel* labelWidget() const { return label_; }
    QLabel* valueWidget() const { return value_; }

  private:
    QLabel* label_;
    QLabel* value_;
};

// How much of a library (or of a group) is taken by removable generated files and by media
// copied in: a bar of coloured segments and a legend with one row per segment. It only shows
// the three numbers it is given.
class StorageSection final : public QWidget {
    Q_OBJECT
  public:
    explicit StorageSection(QWidget* parent = nullptr);

    void setSizes(const GeneratedSizes& generated, qint64 original, qint64 total);
    void retranslate();

    // The bar's segments in order: render, cache, optimized, proxy, then the media copied in.
    static QList<StorageBar::Segment> segments(const GeneratedSizes& generated, qint64 original,
                                               const QPalette& palette);
    // The bar stands for the larger of total and the sum of its parts, so it never overflows.
    static qint64 barTotal(const GeneratedSizes& generated, qint64 original, qint64 total);
    // "—" for nothing, else the size.
    static QString legendValue(qint64 bytes);
    static QColor kindColor(GeneratedKind kind, const QPalette& palette);

    StorageBar* bar() const { return bar_; }
    // The value texts of the five legend rows, in order.
    QStringList legendValues() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    SectionTitle* title_;
    StorageBar* bar_;
    QList<StatusDot*> dots_;
    QList<QLabel*> labels_;
    QList<QLabel*> values_;
    GeneratedSizes generated_;
    qint64 original_ = 0;
    qint64 total_ = 0;
};

// A button icon drawn from a symbol in the palette's text colour.
QIcon symbolIcon(Symbol symbol, const QColor& color, int size = 16);

}  // namespace moravela
