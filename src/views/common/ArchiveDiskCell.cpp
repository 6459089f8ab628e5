/*
 * Turns the state of an archive's disk into a text, a symbol, a tone and a tooltip, and paints
 * them as one table cell. The mapping is static and needs no widget, so a model can use it alone,
 * with the words looked up once and passed in for many cells. A widget works out its content when
 * it is constructed and keeps it; size hint and painting both read that copy. The tone becomes a
 * real colour only while painting, so a changed palette shows at the next repaint.
 */
#include "views/common/ArchiveDiskCell.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "model/Localization.h"
#include "views/common/Brand.h"

namespace moravela {

namespace {

// In pixels. The size hint and the painting must reserve the same two amounts, or the text gets
// less room than it asked for.
constexpr int kSymbolSize = 14;
constexpr int kGap = 5;

// The body scales with r, while pen width and corner radius stay fixed. An external drive differs
// only by the short bar at the left.
void paintDrive(QPainter& painter, const QRectF& r, const QColor& color, bool external) {
    const QRectF body(r.left() + r.width() * 0.08, r.top() + r.height() * 0.28, r.width() * 0.84,
                      r.height() * 0.44);
    painter.setPen(QPen(color, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal dot = r.width() * 0.1;
    painter.drawEllipse(QPointF(body.right() - dot * 1.8, body.center().y()), dot * 0.6, dot * 0.6);
    if (external) {
        painter.drawRect(
            QRectF(body.left() + dot, body.center().y() - 0.6, body.width() * 0.4, 1.2));
    }
}

// The cross covers the top right 42% of r and so overlaps the drive's body, which begins at 28% of
// the height.
void paintBadgeX(QPainter& painter, const QRectF& r, const QColor& color) {
    const QRectF badge(r.right() - r.width() * 0.42, r.top(), r.width() * 0.42, r.height() * 0.42);
    painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(badge.topLeft(), badge.bottomRight());
    painter.drawLine(badge.topRight(), badge.bottomLeft());
}

void paintBox(QPainter& painter, const QRectF& r, const QColor& color) {
    painter.setPen(QPen(color, 1.3));
    painter.setBrush(Qt::NoBrush);
    const QRectF lid(r.left() + r.width() * 0.06, r.top() + r.height() * 0.18, r.width() * 0.88,
                     r.height() * 0.2);
    const QRectF box(r.left() + r.width() * 0.14, lid.bottom(), r.width() * 0.72,
                     r.height() * 0.58);
    painter.drawRect(lid);
    painter.drawRect(box);
    painter.drawLine(QPointF(box.center().x() - r.width() * 0.12, box.top() + r.height() * 0.16),
                     QPointF(box.center().x() + r.width() * 0.12, box.top() + r.height() * 0.16));
}

}  // namespace

void paintDiskSymbol(QPainter& painter, DiskSymbol symbol, const QRectF& rect,
                     const QColor& color) {
    // The helpers change pen, brush and render hint; the restore at the end gives the caller its
    // painter back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (symbol) {
        case DiskSymbol::none:
            break;
        case DiskSymbol::internalDrive:
            paintDrive(painter, rect, color, false);
            break;
        case DiskSymbol::externalDrive:
            paintDrive(painter, rect, color, true);
            break;
        case DiskSymbol::externalDriveUnplugged:
            paintDrive(painter, rect, color, true);
            paintBadgeX(painter, rect, color);
            break;
        case DiskSymbol::archiveBox:
            paintBox(painter, rect, color);
            break;
    }
    painter.restore();
}

ArchiveDiskCell::Content ArchiveDiskCell::content(const ArchiveDiskInfo& info) {
    return content(info, words());
}

ArchiveDiskCell::Words ArchiveDiskCell::words() {
    return {moravela::tr("Same disk"), moravela::tr("Not connected"),
            moravela::tr("The archive's disk is not connected: %@")};
}

ArchiveDiskCell::Content ArchiveDiskCell::content(const ArchiveDiskInfo& info, const Words& words) {
    using State = ArchiveDiskInfo::State;
    switch (info.state) {
        case State::none:
            return {QStringLiteral("—"), DiskSymbol::none, Tone::secondary, QString()};
        case State::sameDisk:
            return {words.sameDisk, DiskSymbol::none, Tone::secondary, info.folder};
        case State::otherDisk:
            return {info.disk, DiskSymbol::externalDrive, Tone::primary, info.folder};
        case State::disconnected:
            // An unplugged disk may have no known name; the general words then take its place, and
            // the tooltip still names the folder.
            return {info.disk.isEmpty() ? words.notConnected : info.disk,
                    DiskSymbol::externalDriveUnplugged, Tone::warning,
                    detail::formatPlaceholders(words.disconnected, {info.folder})};
    }
    // Reached only by a value outside the enumerators; the cell then stays empty.
    return {};
}

QColor ArchiveDiskCell::color(Tone tone, const QPalette& palette) {
    switch (tone) {
        case Tone::secondary:
            return SystemColors::secondary(palette);
        case Tone::primary:
            return palette.color(QPalette::WindowText);
        case Tone::warning:
            return SystemColors::orange(palette);
    }
    return palette.color(QPalette::WindowText);
}

ArchiveDiskCell::ArchiveDiskCell(const ArchiveDiskInfo& info, QWidget* parent)
    : QWidget(parent), content_(content(info)) {
    setToolTip(content_.toolTip);
}

QSize ArchiveDiskCell::sizeHint() const {
    // A 60 pixel text with a symbol asks for 14 + 5 + 60 + 4 = 83. Painting starts the text at 21
    // and keeps 2 free at the right, which leaves exactly 60, so nothing is cut.
    const int symbol = content_.symbol == DiskSymbol::none ? 0 : kSymbolSize + kGap;
    return {symbol + fontMetrics().horizontalAdvance(content_.text) + 4,
            std::max(kSymbolSize, fontMetrics().height()) + 4};
}

void ArchiveDiskCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor ink = color(content_.tone, palette());
    int x = 2;
    if (content_.symbol != DiskSymbol::none) {
        paintDiskSymbol(painter, content_.symbol,
                        QRectF(x, (height() - kSymbolSize) / 2.0, kSymbolSize, kSymbolSize), ink);
        x += kSymbolSize + kGap;
    }
    // The symbol's painting restored the painter, so the pen for the text has to be set here.
    painter.setPen(ink);
    // One line: a long disk name is cut with an ellipsis rather than wrapped.
    const QString text =
        fontMetrics().elidedText(content_.text, Qt::ElideRight, std::max(0, width() - x - 2));
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace moravela
