/*
 * Paints the custom looks of the shared widgets: a logo mark, a gradient button style, a media
 * badge, a colour dot and a proportional bar. The widgets follow one pattern: a setter stores the
 * value and asks for a repaint, and paintEvent draws from the stored value, the current palette
 * and the layout direction. Where a widget's size depends on its content, the size hint and the
 * painting do the same arithmetic and must change together. The button style does the same across
 * its methods, where one pair of padding constants links measuring, hit area and drawing.
 */
#include "views/common/Styles.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <cmath>

#include "model/Localization.h"

namespace moravela {

// ---- VelunarMark -----------------------------------------------------------------------

VelunarMark::VelunarMark(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
    // Fixed in both directions, so a layout gives the mark its size hint and never stretches it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Rounds a fractional size up, so the mark isn't cut: 20.5 asks for 21 by 21 pixels.
QSize VelunarMark::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

// The painter's state is saved and restored around the drawing, so the caller gets back its own
// clip, pen and hints. A logo that is absent and one that is present but null both end in the
// disc.
void VelunarMark::paint(QPainter& painter, const QRectF& square,
                        const std::optional<QImage>& logo) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (logo && !logo->isNull()) {
        // Fill a frame 1.6 times the square, keeping the image's proportions, then keep what
        // falls inside the square: the centre of the logo, enlarged.
        const qreal frame = square.width() * 1.6;
        // The larger of the two ratios makes the image cover the frame on both axes. For a square
        // of 40 and a logo of 200 by 100, the frame is 64, the ratios are 0.32 and 0.64, and the
        // logo is drawn at 128 by 64.
        const qreal scale =
            std::max(frame / logo->width(), frame / static_cast<qreal>(logo->height()));
        const QSizeF drawn(logo->width() * scale, logo->height() * scale);
        const QRectF target(square.center().x() - drawn.width() / 2,
                            square.center().y() - drawn.height() / 2, drawn.width(),
                            drawn.height());
        // Scale once with a good filter rather than sampling a large image at draw time.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The target size is in device pixels: 128 by 64 on a screen of ratio 2 gives an image of
        // 256 by 128. At least one pixel is kept per side, since scaling to an empty size gives a
        // null image. The aspect ratio can be ignored here because drawn already has the logo's
        // proportions.
        const QImage scaled = logo->scaled(
            QSize(qMax(1, qRound(drawn.width() * ratio)), qMax(1, qRound(drawn.height() * ratio))),
            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Intersecting keeps a clip the caller may have set, instead of replacing it.
        painter.setClipRect(square, Qt::IntersectClip);
        painter.drawImage(target, scaled);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Brand::gradient());
        painter.drawEllipse(square);
    }
    painter.restore();
}

void VelunarMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF square(
        QPointF(rect().center()) - QPointF(size_ / 2, size_ / 2) + QPointF(0.5, 0.5),
        QSizeF(size_, size_));
    paint(painter, square, Brand::logo());
}

// ---- MoraButtonStyle -------------------------------------------------------------------

MoraButtonStyle::MoraButtonStyle(bool fullWidth)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), fullWidth_(fullWidth) {}

// The font is set on the button as well as used in the drawing, because QPushButton measures its
// text with its own font before sizeFromContents adds the padding.
MoraButtonStyle* MoraButtonStyle::apply(QPushButton* button, bool fullWidth) {
    auto* style = new MoraButtonStyle(fullWidth);
    style->setParent(button);  // a widget does not own the style it is given
    button->setStyle(style);
    QFont font = Brand::bodyFont();
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    button->setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                          QSizePolicy::Fixed);
    return style;
}

// Disabled wins over pressed: a disabled button is at 0.45 whatever its pressed state.
qreal MoraButtonStyle::opacity(bool enabled, bool pressed) {
    if (!enabled) {
        return 0.45;
    }
    return pressed ? 0.8 : 1.0;
}

// Draws the whole push button, background and label, in one step, so the base style's separate
// bevel and label drawing is not reached for it. Other elements, and an option that isn't a
// button's, go to Fusion before the painter is touched.
void MoraButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool enabled = option->state & State_Enabled;
    // State_On makes a checked button look pressed for as long as it stays checked.
    const bool pressed = option->state & (State_Sunken | State_On);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(opacity(enabled, pressed));

    const QRectF shape = QRectF(option->rect);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter->fillPath(path, Brand::soft(option->direction));
    // The ring appears only when focus came from the keyboard, not after a click. It is inset by
    // 1.5 with its radius reduced by the same amount, 8 to 6.5, so its corners run parallel to the
    // button's.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        QPainterPath ring;
        ring.addRoundedRect(shape.adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius - 1.5,
                            cornerRadius - 1.5);
        painter->setPen(QPen(QColor(255, 255, 255, 180), 1.5));
        painter->drawPath(ring);
    }

    QRect content = option->rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                          -verticalPadding);
    if (widget) {
        painter->setFont(widget->font());
    }
    const QFontMetrics metrics = painter->fontMetrics();
    // The icon and its 4 pixel gap are taken off before the text is cut: a content width of 100
    // with an icon of 16 leaves 80 for the text.
    const QString text = metrics.elidedText(
        button->text, Qt::ElideRight,
        content.width() - (button->icon.isNull() ? 0 : button->iconSize.width() + 4));
    int textWidth = metrics.horizontalAdvance(text);
    if (!button->icon.isNull()) {
        // Icon and text centred together, the icon on the leading side.
        const QSize iconSize = button->iconSize;
        // Positions are worked out left to right, then mirrored by visualRect for a right-to-left
        // button. With an icon of 16 and a text of 50 the total is 70, so the pair starts 35 left
        // of the centre and the text 20 after that.
        const int total = iconSize.width() + 4 + textWidth;
        int x = content.center().x() - total / 2;
        const QRect iconRect =
            visualRect(option->direction, content,
                       QRect(QPoint(x, content.center().y() - iconSize.height() / 2), iconSize));
        button->icon.paint(painter, iconRect);
        const QRect textRect(x + iconSize.width() + 4, content.top(), textWidth, content.height());
        content = visualRect(option->direction, content, textRect);
    }
    painter->setPen(Qt::white);
    painter->drawText(content, Qt::AlignCenter | Qt::TextShowMnemonic, text);
    painter->restore();
}

// Adds the padding to the bare label size and nothing for a frame: a label of 60 by 16 gives a
// button of 88 by 30. drawControl takes the same padding off again, so changing one side alone
// would cut the text or leave a gap.
QSize MoraButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                        const QSize& size, const QWidget* widget) const {
    if (type == CT_PushButton) {
        return size + QSize(2 * horizontalPadding, 2 * verticalPadding);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect MoraButtonStyle::subElementRect(SubElement element, const QStyleOption* option,
                                      const QWidget* widget) const {
    switch (element) {
        case SE_PushButtonBevel:  // also the area that takes clicks
        case SE_PushButtonFocusRect:
        case SE_PushButtonLayoutItem:  // no shadow margin: layouts space the shapes themselves
            return option->rect;
        case SE_PushButtonContents:
            return option->rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                         -verticalPadding);
        default:
            return QProxyStyle::subElementRect(element, option, widget);
    }
}

// ---- MediaBadge ------------------------------------------------------------------------

namespace {
// Shared by sizeHint and paintEvent, which must agree on it for the text to fit.
constexpr int kSymbolGap = 4;
}

MediaBadge::MediaBadge(const MediaSummary& media, QWidget* parent)
    : QWidget(parent), media_(media) {
    setFont(Brand::calloutFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Items are built again whenever they are measured or painted, so a new language needs no
    // stored text updated. The counts may be written with other digits, hence the new geometry as
    // well as the repaint.
    connect(&Lang::shared(), &Lang::languageChanged, this, [this] {
        updateGeometry();
        update();
    });
}

void MediaBadge::setMedia(const MediaSummary& media) {
    media_ = media;
    updateGeometry();
    update();
}

// Problems come first, missing before offline, and replace the good state: 2 missing and 1 offline
// give a red "2" and an orange "1", without "OK". With neither, one file of any other kind gives
// "OK" and none at all gives the dash.
QList<MediaBadge::Item> MediaBadge::items(const MediaSummary& media, const QLocale& locale) {
    QList<Item> out;
    if (media.missingCount >= 1) {
        out.push_back(
            {Symbol::questionmarkCircleFill, locale.toString(media.missingCount), Tone::red});
    }
    if (media.offlineCount >= 1) {
        out.push_back(
            {Symbol::boltHorizontalCircleFill, locale.toString(media.offlineCount), Tone::orange});
    }
    if (media.missingCount + media.offlineCount == 0) {
        const int all =
            media.internalCount + media.externalCount + media.offlineCount + media.missingCount;
        if (all > 0) {
            out.push_back({Symbol::checkmarkCircleFill, QStringLiteral("OK"), Tone::green});
        } else {
            out.push_back({Symbol::checkmarkCircleFill, QStringLiteral("\u2014"), Tone::secondary});
        }
    }
    return out;
}

QList<MediaBadge::Item> MediaBadge::currentItems() const {
    return items(media_, Lang::shared().locale());
}

// The symbol follows the font: a line height of 17 gives 15.3, rounded to 15.
qreal MediaBadge::symbolSize() const {
    return std::round(fontMetrics().height() * 0.9);
}

// Two items with texts of 10 and 8 and a symbol of 15 need 29 + 27 + 6 = 62 pixels. The spacing
// goes between items only, and the max keeps an empty list from making it negative.
QSize MediaBadge::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const qreal symbol = symbolSize();
    qreal width = 0;
    const QList<Item> list = currentItems();
    for (const Item& item : list) {
        width += symbol + kSymbolGap + metrics.horizontalAdvance(item.text);
    }
    width += spacing * std::max<qsizetype>(0, list.size() - 1);
    return {static_cast<int>(std::ceil(width)),
            static_cast<int>(std::ceil(std::max<qreal>(metrics.height(), symbol)))};
}

void MediaBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const qreal symbol = symbolSize();
    const qreal centreY = rect().height() / 2.0;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    qreal x = 0;
    for (const Item& item : currentItems()) {
        const QColor tone = SheetParts::toneColor(palette(), item.tone);
        const int textWidth = metrics.horizontalAdvance(item.text);
        const qreal itemWidth = symbol + kSymbolGap + textWidth;
        // x counts from the leading edge in both directions. In right-to-left it is turned into a
        // left edge: in a width of 62, an item of 29 at x = 0 starts at 33, with its symbol at its
        // right end.
        const qreal left = rtl ? width() - x - itemWidth : x;
        const QRectF symbolRect(rtl ? left + itemWidth - symbol : left, centreY - symbol / 2,
                                symbol, symbol);
        paintSymbol(painter, item.symbol, symbolRect, tone);
        const QRectF textRect(rtl ? left : left + symbol + kSymbolGap, 0, textWidth, height());
        painter.setPen(tone);
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, item.text);
        x += itemWidth + spacing;
    }
}

void MediaBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// ---- StatusDot -------------------------------------------------------------------------

StatusDot::StatusDot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The dot's size is a constant, so a repaint is enough.
void StatusDot::setColor(const QColor& color) {
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // The centre is taken in floating point: 3.5 for a width of 7, where QRect::center would give
    // 3 and shift the circle.
    const QPointF centre = QRectF(rect()).center();
    painter.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
}

// ---- StorageBar ------------------------------------------------------------------------

StorageBar::StorageBar(QWidget* parent) : StorageBar({}, 0, parent) {}

StorageBar::StorageBar(const QList<Segment>& segments, qint64 total, QWidget* parent)
    : QWidget(parent), segments_(segments), total_(total) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
}

// No new geometry is needed: the height is fixed and the size hints don't depend on the segments.
void StorageBar::setSegments(const QList<Segment>& segments, qint64 total) {
    segments_ = segments;
    total_ = total;
    update();
}

QList<std::pair<QString, QRectF>> StorageBar::segmentRects(const QList<Segment>& segments,
                                                           qint64 total, qreal width) {
    QList<std::pair<QString, QRectF>> out;
    // Proportional to total, not to the sum of the values; a total below 1 counts as 1.
    const double whole = static_cast<double>(std::max<qint64>(total, 1));
    qreal x = 0;
    for (const Segment& segment : segments) {
        if (segment.value <= 0) {
            continue;
        }
        // In a bar of 200 with a total of 400, values 50, 0 and 1 give a width of 25 at 0,
        // nothing, then 0.5 raised to 2 at 26. Gaps and raised widths come on top of the shares,
        // so the last rectangle can end past the width; paintEvent's clip cuts it there.
        const qreal w =
            std::max<qreal>(static_cast<double>(segment.value) / whole * width, minimumWidth);
        out.push_back({segment.id, QRectF(x, 0, w, barHeight)});
        x += w + gap;
    }
    return out;
}

void StorageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(rect());
    QPainterPath clip;
    clip.addRoundedRect(bar, cornerRadius, cornerRadius);
    // Set before any fill, so that the background and the end segments share the rounded corners.
    painter.setClipPath(clip);
    QColor back = SystemColors::secondary(palette());
    back.setAlphaF(back.alphaF() * 0.15f);
    painter.fillRect(bar, back);

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const auto rects = segmentRects(segments_, total_, bar.width());
    qsizetype next = 0;  // rects hold the segments above 0, in order
    for (const Segment& segment : segments_) {
        // Must skip the same segments as segmentRects, or next would pair a segment with another
        // one's rectangle.
        if (segment.value <= 0) {
            continue;
        }
        const QRectF r = rects[next++].second;
        QRectF target(r.x(), 0, r.width(), bar.height());
        if (rtl) {
            // Mirrors the rectangle: in a bar of 200, one at 26 of width 2 moves to 172.
            target.moveLeft(bar.width() - r.x() - r.width());
        }
        painter.fillRect(target,
                         segment.fill ? *segment.fill : QBrush(Brand::shading(segment.color)));
    }
}

}  // namespace moravela
