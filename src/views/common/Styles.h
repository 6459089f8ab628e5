#pragma once

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QProxyStyle>
#include <QWidget>
#include <optional>

#include "model/Models.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"

class QPushButton;

namespace moravela {

// The logo mark: the logo enlarged so its centre fills a square, or a brand-gradient disc
// when there is no logo.
class VelunarMark final : public QWidget {
    Q_OBJECT
  public:
    explicit VelunarMark(qreal size, QWidget* parent = nullptr);

    qreal markSize() const { return size_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws the mark into a square: the logo scaled to fill a square 1.6 times as large,
    // centred and clipped to the square; without a logo, a disc in the brand gradient.
    static void paint(QPainter& painter, const QRectF& square, const std::optional<QImage>& logo);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal size_;
};

// The look of the primary buttons of sheets, panels and bars: white semibold text on a
// rounded rectangle in the soft brand gradient, at reduced opacity while pressed or disabled.
class MoraButtonStyle final : public QProxyStyle {
    Q_OBJECT
  public:
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 7;
    static constexpr qreal cornerRadius = 8;

    explicit MoraButtonStyle(bool fullWidth = false);

    bool fullWidth() const { return fullWidth_; }
    // Gives button this style (owned by the button), its font and its width rule: the whole
    // width it is offered with fullWidth, else its natural width.
    static MoraButtonStyle* apply(QPushButton* button, bool fullWidth = false);
    static qreal opacity(bool enabled, bool pressed);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;

  private:
    bool fullWidth_;
};

// A library's media state at a glance: missing and offline counts, else "OK" or "—".
class MediaBadge final : public QWidget {
    Q_OBJECT
  public:
    using Tone = SheetParts::Tone;
    struct Item {
        Symbol symbol;
        QString text;
        Tone tone;
        bool operator==(const Item&) const = default;
    };
    static constexpr int spacing = 6;

    explicit MediaBadge(const MediaSummary& media = {}, QWidget* parent = nullptr);

    void setMedia(const MediaSummary& media);
    const MediaSummary& media() const { return media_; }
    // What the badge shows, in order, with its counts written in locale.
    static QList<Item> items(const MediaSummary& media, const QLocale& locale);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QList<Item> currentItems() const;
    qreal symbolSize() const;

    MediaSummary media_;
};

// A small filled circle of one colour.
class StatusDot final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int diameter = 7;

    explicit StatusDot(const QColor& color = QColor(), QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {diameter, diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

// A bar of proportional segments: each segment's width is its share of total (at least two
// pixels), segments one pixel apart from the leading edge, the rest showing the background.
class StorageBar final : public QWidget {
    Q_OBJECT
  public:
    struct Segment {
        QString id;
        qint64 value = 0;
        QColor color;
        std::optional<QBrush> fill;  // replaces the shading of color when present
    };
    static constexpr int barHeight = 10;
    static constexpr qreal cornerRadius = 3;
    static constexpr qreal gap = 1;
    static constexpr qreal minimumWidth = 2;

    explicit StorageBar(QWidget* parent = nullptr);
    StorageBar(const QList<Segment>& segments, qint64 total, QWidget* parent = nullptr);

    void setSegments(const QList<Segment>& segments, qint64 total);
    const QList<Segment>& segments() const { return segments_; }
    qint64 total() const { return total_; }

    // The drawn rectangles of the segments with a value above 0, by segment id, in a bar of
    // the given width, from the left edge.
    static QList<std::pair<QString, QRectF>> segmentRects(const QList<Segment>& segments,
                                                          qint64 total, qreal width);

    QSize sizeHint() const override { return {120, barHeight}; }
    QSize minimumSizeHint() const override { return {0, barHeight}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<Segment> segments_;
    qint64 total_ = 0;
};

}  // namespace moravela
