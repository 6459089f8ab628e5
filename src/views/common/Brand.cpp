/*
 * Supplies the application's look: brand colours and gradients, title and body fonts, the logo,
 * and a set of symbols drawn as vector paths. Colours that adapt choose between a fixed dark value
 * and a palette role by the lightness of the window colour. Font families, the logo image and the
 * symbol table are worked out on first use and kept for the rest of the run. Symbols go from a
 * name to an enumerator to a single path in painter coordinates, which is then filled with one
 * colour. Glyphs are described in a unit square, while their stroke widths are applied after
 * mapping to the target rectangle.
 */
#include "views/common/Brand.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/Paths.h"

namespace moravela {

// Only a dark palette gets the brand's own value; a light one answers with its role's colour, so
// the light appearance keeps following the style.
QColor AdaptiveColor::resolve(const QPalette& palette) const {
    return SystemColors::isDark(palette) ? dark_ : palette.color(lightRole_);
}

namespace Brand {

// The colours, like the other shared values here, are function-local statics: built on the first
// call, and the returned reference stays valid afterwards.
const QColor& cyan() {
    static const QColor c(0, 212, 255);
    return c;
}

const QColor& blue() {
    static const QColor c(10, 108, 255);
    return c;
}

const QColor& violet() {
    static const QColor c(91, 44, 255);
    return c;
}

const QLinearGradient& gradient() {
    static const QLinearGradient g = [] {
        QLinearGradient g(0, 0, 0, 1);
        // In object mode the coordinates run from 0 to 1 over the bounding box of whatever is
        // painted, so this one shared gradient fits shapes of any size.
        g.setCoordinateMode(QGradient::ObjectMode);
        g.setColorAt(0, cyan());
        g.setColorAt(0.5, blue());
        g.setColorAt(1, violet());
        return g;
    }();
    return g;
}

QLinearGradient soft(Qt::LayoutDirection direction) {
    // The leading edge is the right one in right-to-left layouts.
    const bool rtl = direction == Qt::RightToLeft;
    // Runs diagonally from the top leading corner to the bottom trailing one: (0, 0) to (1, 1), or
    // mirrored from (1, 0) to (0, 1).
    QLinearGradient g(rtl ? 1 : 0, 0, rtl ? 0 : 1, 1);
    g.setCoordinateMode(QGradient::ObjectMode);
    // The first stop is not cyan() but a deeper blue, about (0, 140, 255), which makes the change
    // towards blue() gentler than in gradient().
    g.setColorAt(0, QColor::fromRgbF(0, 0.55f, 1));
    g.setColorAt(0.5, blue());
    g.setColorAt(1, violet());
    return g;
}

QLinearGradient shading(const QColor& color) {
    QLinearGradient g(0, 0, 0, 1);
    g.setCoordinateMode(QGradient::ObjectMode);
    // The factors are percentages: the top is 12% brighter than the colour and the bottom is its
    // brightness divided by 1.06.
    g.setColorAt(0, color.lighter(112));
    g.setColorAt(1, color.darker(106));
    return g;
}

// For this and the four colours below, the first argument is used with dark palettes and the role
// with light ones. They have to be resolved against the palette of the widget being painted.
const AdaptiveColor& background() {
    static const AdaptiveColor c(QColor(0x00, 0x00, 0x00), QPalette::Base);
    return c;
}

const AdaptiveColor& surface() {
    static const AdaptiveColor c(QColor(0x07, 0x0A, 0x17), QPalette::Window);
    return c;
}

const AdaptiveColor& line() {
    static const AdaptiveColor c(QColor(0x1A, 0x21, 0x40), QPalette::Mid);
    return c;
}

const AdaptiveColor& fg() {
    static const AdaptiveColor c(QColor(0xEE, 0xF2, 0xFF), QPalette::WindowText);
    return c;
}

const AdaptiveColor& muted() {
    static const AdaptiveColor c(QColor(0x93, 0x9B, 0xBD), QPalette::PlaceholderText);
    return c;
}

// Qt quietly substitutes another font for a family it lacks. Comparing the family that was really
// matched with the one asked for tells the two cases apart; the 12 points only serve the query.
bool fontAvailable(const QString& family) {
    // The font database needs the GUI application, so without one every family counts as missing.
    if (!QGuiApplication::instance()) {
        return false;
    }
    QFont font(family, 12);
    return QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0;
}

QString registeredFamily(const QString& name) {
    if (fontAvailable(name)) {
        return name;
    }
    // The static faces of the typefaces' npm packages keep the family of their variable
    // font's first instance ("Fredoka Light", "Figtree Light") for every weight, so a family
    // that begins with the name stands for it; the weights still pick the right face.
    if (!QGuiApplication::instance()) {
        return QString();
    }
    QStringList families = QFontDatabase::families();
    // Sorting makes the choice the same on each run when several families begin with the name.
    families.sort(Qt::CaseInsensitive);
    for (const QString& family : std::as_const(families)) {
        // The added space keeps longer names out: "Fredoka Light" stands for "Fredoka", while a
        // family called "Fredokaish" would not.
        if (family.startsWith(name + QLatin1Char(' '), Qt::CaseInsensitive) &&
            fontAvailable(family)) {
            return family;
        }
    }
    return QString();
}

const QString& fredokaFamily() {
    // Looked up only once, so the application must exist and the fonts must be registered before
    // the first call; an empty result is kept as well. The same holds for figtreeFamily().
    static const QString family = registeredFamily(QStringLiteral("Fredoka"));
    return family;
}

const QString& figtreeFamily() {
    static const QString family = registeredFamily(QStringLiteral("Figtree"));
    return family;
}

bool hasFredoka() {
    return !fredokaFamily().isEmpty();
}

bool hasFigtree() {
    return !figtreeFamily().isEmpty();
}

namespace {

// Without Fredoka the titles keep a rounded face when the desktop has one (Debian packages
// fonts-comfortaa, fonts-quicksand and the like); the standard Linux faces (DejaVu Sans,
// Noto Sans, Cantarell) have no rounded design, so otherwise the desktop's general font,
// fontconfig's sans-serif, stands in.
QString roundedFamily() {
    // The candidates are tried in the order listed and the first one present wins. The answer is
    // kept, so a font installed while the program runs is not noticed.
    static const QString family = [] {
        for (const char* candidate :
             {"Nunito", "Quicksand", "Comfortaa", "M PLUS Rounded 1c", "Varela Round"}) {
            const QString name = QString::fromLatin1(candidate);
            if (fontAvailable(name)) {
                return name;
            }
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont scaled(QFont font, qreal factor, QFont::Weight weight) {
    // A QFont has its size in points or in pixels, and the unit not in use reads as -1. Only the
    // one that is set may be scaled, otherwise the font would change its unit.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else if (font.pixelSize() > 0) {
        // The lower bound of 1 matters because a pixel size must be positive. For example, 13
        // pixels with a factor of 10/13 give 10.
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
    }
    font.setWeight(weight);
    return font;
}

}  // namespace

// The flag picks the face regardless of what is registered. When it is true and the typeface is
// missing, the plain name is still requested and Qt substitutes a font. The size is in pixels, so
// titles do not follow the desktop's font size.
QFont titleFont(int size, QFont::Weight weight, bool fredoka) {
    QFont font(fredoka ? (hasFredoka() ? fredokaFamily() : QStringLiteral("Fredoka"))
                       : roundedFamily());
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QFont titleFont(int size, QFont::Weight weight) {
    return titleFont(size, weight, hasFredoka());
}

QFont bodyFont(bool figtree) {
    // The desktop's general font: on Linux the one the desktop configures (Cantarell on
    // GNOME, Noto Sans on KDE), else fontconfig's sans-serif (DejaVu Sans on Debian).
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The desktop's font is returned whole, with its own weight and style; with Figtree only its
    // size is taken over.
    if (!figtree) {
        return general;
    }
    QFont font(hasFigtree() ? figtreeFamily() : QStringLiteral("Figtree"));
    // The size is copied in the unit the desktop's font uses, since the other unit would read as
    // -1.
    if (general.pointSizeF() > 0) {
        font.setPointSizeF(general.pointSizeF());
    } else {
        font.setPixelSize(general.pixelSize());
    }
    return font;
}

QFont bodyFont() {
    return bodyFont(hasFigtree());
}

// The usual text styles size callouts at 12/13 and captions at 10/13 of the body text.
QFont calloutFont(QFont::Weight weight) {
    return scaled(bodyFont(), 12.0 / 13.0, weight);
}

QFont captionFont(QFont::Weight weight) {
    return scaled(bodyFont(), 10.0 / 13.0, weight);
}

std::optional<QImage> loadLogo(const QString& resourceFolder) {
    // With an empty folder the path below would become "/velunar.png", at the root of the file
    // system.
    if (resourceFolder.isEmpty()) {
        return std::nullopt;
    }
    QImage image(resourceFolder + QStringLiteral("/velunar.png"));
    // QImage gives a null image for a file that is missing or cannot be decoded; both cases become
    // "no logo" for the caller.
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

const std::optional<QImage>& logo() {
    // Read from disk on the first call only. A failure is remembered too and not tried again.
    static const std::optional<QImage> image = loadLogo(Paths::resourceFolder());
    return image;
}

void paintLogoArtwork(QPainter& painter, const QRectF& rect) {
    // Shapes are laid out in a unit square and mapped to rect before they are combined:
    // path operations flatten curves at a fixed tolerance, which would show at large sizes.
    QTransform unit;
    // QTransform applies the step added last first, so points are scaled and then moved. With a
    // rect at (10, 20) of 100 by 100, the point (0.5, 0.5) lands on (60, 70).
    unit.translate(rect.left(), rect.top());
    unit.scale(rect.width(), rect.height());
    auto circle = [&](QPointF centre, qreal radius) {
        QPainterPath path;
        path.addEllipse(centre, radius, radius);
        return unit.map(path);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The moon: a disc in the brand gradient with a soft light from the upper left.
    const QPainterPath disc = circle(QPointF(0.5, 0.5), 0.3);
    // The gradient works in object mode and therefore spans the disc's own box, not the whole of
    // rect.
    painter.fillPath(disc, gradient());
    // Unlike the brand gradient, this one is given in painter coordinates, so its centre has to be
    // mapped and its radius scaled by hand. It fades from a faint white to fully transparent.
    QRadialGradient light(unit.map(QPointF(0.38, 0.32)), 0.45 * rect.width());
    light.setColorAt(0, QColor(255, 255, 255, 70));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillPath(disc, light);

    // A crescent opening to the upper right.
    const QPainterPath crescent =
        circle(QPointF(0.47, 0.53), 0.18).subtracted(circle(QPointF(0.56, 0.45), 0.155));
    // The disc cut away lies 0.12 towards the upper right with a radius of 0.155. It reaches 0.275
    // from the first disc's centre, beyond that disc's radius of 0.18, which opens the crescent on
    // that side.
    painter.fillPath(crescent, QColor(255, 255, 255, 242));

    // A four-pointed spark beside it.
    const QPointF c(0.645, 0.355);
    // r is the distance from the centre to a tip, w the offset of the control points between two
    // tips. A small w pulls the sides inwards and makes the spark slender; a larger one makes it
    // fuller.
    const qreal r = 0.055, w = 0.014;
    QPainterPath spark;
    spark.moveTo(c.x(), c.y() - r);
    spark.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
    spark.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
    spark.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
    spark.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
    painter.fillPath(unit.map(spark), Qt::white);
    painter.restore();
}

}  // namespace Brand

namespace SystemColors {

// Judges the palette itself and not the mode the application asked for, so it also works for a
// palette set by the desktop. The brand's dark surface (7, 10, 23) has a lightness of about 0.06.
// All adaptive and system colours that differ by appearance depend on this threshold.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor red(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor orange(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor green(const QPalette& palette) {
    return isDark(palette) ? QColor(50, 215, 75) : QColor(40, 205, 65);
}

// Uses the same role as the light value of muted(), but in dark palettes too, where muted() has
// its fixed colour.
QColor secondary(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

}  // namespace SystemColors

namespace {

// Turns a line into the area its stroke would cover, so that it can be united with other shapes or
// cut out of them and filled like any of them. The width is in the coordinates of the path passed
// in: map the line first, then give a width multiplied by the symbol's scale.
QPainterPath stroked(const QPainterPath& line, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line);
}

// A line through points of the unit square; an outline closes it back to its first point.
void addLine(QPainterPath& path, std::initializer_list<QPointF> points) {
    // The list must hold at least one point, as the first is read before the end is checked. Each
    // call starts a new subpath, so several separate lines can be gathered in one path.
    const QPointF* point = points.begin();
    path.moveTo(*point);
    while (++point != points.end()) {
        path.lineTo(*point);
    }
}

void addOutline(QPainterPath& path, std::initializer_list<QPointF> points) {
    addLine(path, points);
    path.closeSubpath();
}

// Glyphs are laid out in a unit square and mapped to the symbol's rectangle before they are
// stroked or cut out, so curves stay smooth at any size.
QPainterPath questionMark(const QTransform& unit, qreal scale) {
    QPainterPath hook;
    const QRectF arc(0.36, 0.24, 0.28, 0.28);
    // Angles start at three o'clock and grow counter-clockwise. The hook begins at 165 degrees on
    // the left and sweeps clockwise over the top to -60 degrees at the lower right, from where a
    // line leads in to the stem.
    hook.arcMoveTo(arc, 165);
    hook.arcTo(arc, 165, -225);
    hook.lineTo(0.5, 0.57);
    hook.lineTo(0.5, 0.6);
    QPainterPath dot;
    dot.addEllipse(QPointF(0.5, 0.74), 0.07, 0.07);
    // Only the hook is stroked; the dot is already an area and is just mapped.
    return stroked(unit.map(hook), 0.12 * scale).united(unit.map(dot));
}

QPainterPath horizontalBolt(const QTransform& unit) {
    // An upright bolt, turned a quarter to lie across the disc.
    QPolygonF bolt;
    bolt << QPointF(0.57, 0.17) << QPointF(0.31, 0.55) << QPointF(0.48, 0.55) << QPointF(0.43, 0.83)
         << QPointF(0.69, 0.45) << QPointF(0.52, 0.45) << QPointF(0.57, 0.17);
    QTransform turn;
    // Read from the last step up: move the centre to the origin, turn, move it back. The tip at
    // (0.57, 0.17) becomes (0.83, 0.57).
    turn.translate(0.5, 0.5);
    turn.rotate(90);
    turn.translate(-0.5, -0.5);
    QPainterPath path;
    // In a product of transforms the left one acts first, so the bolt turns inside the unit square
    // before it is mapped. The other way round it would turn about a point in painter coordinates.
    path.addPolygon((turn * unit).map(bolt));
    path.closeSubpath();
    return path;
}

QPainterPath checkMark(const QTransform& unit, qreal scale) {
    QPainterPath tick;
    addLine(tick, {{0.29, 0.52}, {0.44, 0.66}, {0.71, 0.35}});
    return stroked(unit.map(tick), 0.12 * scale);
}

// Two end bars and two curved sides that narrow to a waist between 0.46 and 0.54. Sand fills only
// the lower half, as a solid triangle added after stroking.
QPainterPath hourglass(const QTransform& unit, qreal scale) {
    QPainterPath glass;
    addLine(glass, {{0.22, 0.1}, {0.78, 0.1}});
    addLine(glass, {{0.22, 0.9}, {0.78, 0.9}});
    glass.moveTo(0.3, 0.1);
    glass.cubicTo(0.3, 0.38, 0.46, 0.42, 0.46, 0.5);
    glass.cubicTo(0.46, 0.58, 0.3, 0.62, 0.3, 0.9);
    glass.moveTo(0.7, 0.1);
    glass.cubicTo(0.7, 0.38, 0.54, 0.42, 0.54, 0.5);
    glass.cubicTo(0.54, 0.58, 0.7, 0.62, 0.7, 0.9);
    QPainterPath sand;
    addOutline(sand, {{0.36, 0.84}, {0.64, 0.84}, {0.5, 0.66}});
    return stroked(unit.map(glass), 0.09 * scale).united(unit.map(sand));
}

// Returned as a closed area without a stroke, because paintSymbol cuts a question mark out of it.
QPainterPath folder(const QTransform& unit) {
    QPainterPath body;
    addOutline(body,
               {{0.06, 0.22}, {0.38, 0.22}, {0.46, 0.3}, {0.94, 0.3}, {0.94, 0.84}, {0.06, 0.84}});
    return unit.map(body);
}

QPainterPath trashCan(const QTransform& unit, qreal scale) {
    QPainterPath can;
    addOutline(can, {{0.36, 0.4}, {0.39, 0.72}, {0.61, 0.72}, {0.64, 0.4}});
    QPainterPath lid;
    // The lid's stroke reaches down to 0.36 and the can begins at 0.4. This gap keeps the two
    // apart once they are cut out of a disc.
    addLine(lid, {{0.31, 0.33}, {0.69, 0.33}});
    addLine(lid, {{0.45, 0.28}, {0.55, 0.28}});
    return unit.map(can).united(stroked(unit.map(lid), 0.06 * scale));
}

QPainterPath triangle(const QTransform& unit) {
    QPainterPath outline;
    addOutline(outline, {{0.5, 0.08}, {0.96, 0.9}, {0.04, 0.9}});
    return unit.map(outline);
}

QPainterPath shield(const QTransform& unit) {
    // Straight shoulders curving in from the top centre, the sides curving down to a point.
    QPainterPath outline;
    // The points mirror each other about x = 0.5, so a change on one side needs the same change on
    // the other, such as 0.88 with 0.12.
    outline.moveTo(0.5, 0.05);
    outline.cubicTo(0.62, 0.13, 0.76, 0.17, 0.88, 0.18);
    outline.lineTo(0.88, 0.45);
    outline.cubicTo(0.88, 0.7, 0.7, 0.86, 0.5, 0.96);
    outline.cubicTo(0.3, 0.86, 0.12, 0.7, 0.12, 0.45);
    outline.lineTo(0.12, 0.18);
    outline.cubicTo(0.24, 0.17, 0.38, 0.13, 0.5, 0.05);
    outline.closeSubpath();
    return unit.map(outline);
}

// The mark sits below the middle, where a triangle is wide enough for it; for a disc, paintSymbol
// moves it up.
QPainterPath exclamation(const QTransform& unit, qreal scale) {
    QPainterPath bar;
    addLine(bar, {{0.5, 0.36}, {0.5, 0.62}});
    QPainterPath dot;
    dot.addEllipse(QPointF(0.5, 0.76), 0.055, 0.055);
    return stroked(unit.map(bar), 0.1 * scale).united(unit.map(dot));
}

QPainterPath ring(const QTransform& unit, qreal scale) {
    QPainterPath circle;
    circle.addEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
    return stroked(unit.map(circle), 0.08 * scale);
}

// Builds the symbols that are mainly drawn with lines. Throughout the cases, line holds unit
// coordinates and is mapped and stroked at the end, while solid is filled with shapes already
// mapped by unit. Mixing the two up would map a shape twice or not at all. Cases that need several
// stroke widths or a cut-out return their path themselves.
QPainterPath outlinedGlyph(Symbol symbol, const QTransform& unit, qreal scale) {
    QPainterPath line;
    QPainterPath solid;
    qreal width = 0.08;
    switch (symbol) {
        case Symbol::filmStack:
            line.addRoundedRect(QRectF(0.12, 0.3, 0.76, 0.58), 0.06, 0.06);
            addLine(line, {{0.2, 0.2}, {0.8, 0.2}});
            addLine(line, {{0.28, 0.1}, {0.72, 0.1}});
            addLine(line, {{0.3, 0.3}, {0.3, 0.88}});
            addLine(line, {{0.7, 0.3}, {0.7, 0.88}});
            break;
        case Symbol::minusCircle:
            addLine(line, {{0.32, 0.5}, {0.68, 0.5}});
            return ring(unit, scale).united(stroked(unit.map(line), 0.09 * scale));
        case Symbol::questionmarkCircle:
            // The scale only affects stroke widths, not positions: the mark keeps its size but is
            // drawn with 0.102 instead of 0.12.
            return ring(unit, scale).united(questionMark(unit, scale * 0.85));
        case Symbol::circleDashed:
            // Eight arcs of 25 degrees start 45 degrees apart, leaving gaps of 20. The round caps
            // take about 6 degrees at both ends of a gap, so some 8.5 stay visible.
            for (int i = 0; i < 8; ++i) {
                line.arcMoveTo(QRectF(0.1, 0.1, 0.8, 0.8), i * 45.0);
                line.arcTo(QRectF(0.1, 0.1, 0.8, 0.8), i * 45.0, 25.0);
            }
            break;
        case Symbol::archivebox:
        case Symbol::archiveboxFill:
            line.addRect(QRectF(0.1, 0.16, 0.8, 0.2));
            line.addRect(QRectF(0.16, 0.36, 0.68, 0.5));
            // The filled box covers the lines inside it, so its slot is taken out of the finished
            // shape and lets the background show through. The outlined box draws the same slot as
            // a line.
            if (symbol == Symbol::archiveboxFill) {
                solid.addRect(unit.mapRect(QRectF(0.16, 0.36, 0.68, 0.5)));
                QPainterPath slot;
                addLine(slot, {{0.4, 0.5}, {0.6, 0.5}});
                return stroked(unit.map(line), 0.08 * scale)
                    .united(solid)
                    .subtracted(stroked(unit.map(slot), 0.07 * scale));
            }
            addLine(line, {{0.4, 0.5}, {0.6, 0.5}});
            break;
        case Symbol::internaldrive:
        case Symbol::externaldrive:
            line.addRoundedRect(QRectF(0.08, 0.3, 0.84, 0.4), 0.08, 0.08);
            // The small lamp is filled rather than stroked, and the external drive only adds two
            // feet below the same body.
            solid.addEllipse(unit.mapRect(QRectF(0.7, 0.46, 0.08, 0.08)));
            if (symbol == Symbol::externaldrive) {
                addLine(line, {{0.2, 0.7}, {0.2, 0.8}});
                addLine(line, {{0.8, 0.7}, {0.8, 0.8}});
            }
            return stroked(unit.map(line), width * scale).united(solid);
        case Symbol::trash:
            addLine(line, {{0.14, 0.22}, {0.86, 0.22}});
            addLine(line, {{0.38, 0.22}, {0.42, 0.1}, {0.58, 0.1}, {0.62, 0.22}});
            addLine(line, {{0.22, 0.22}, {0.28, 0.9}, {0.72, 0.9}, {0.78, 0.22}});
            break;
        case Symbol::sparkles: {
            // Builds a four-pointed star of radius r from eight corners: four tips, and between
            // them corners a quarter of r away from the centre on both axes.
            const auto star = [&solid, &unit](QPointF c, qreal r) {
                QPolygonF p;
                p << QPointF(c.x(), c.y() - r) << QPointF(c.x() + r * 0.25, c.y() - r * 0.25)
                  << QPointF(c.x() + r, c.y()) << QPointF(c.x() + r * 0.25, c.y() + r * 0.25)
                  << QPointF(c.x(), c.y() + r) << QPointF(c.x() - r * 0.25, c.y() + r * 0.25)
                  << QPointF(c.x() - r, c.y()) << QPointF(c.x() - r * 0.25, c.y() - r * 0.25);
                QPainterPath path;
                path.addPolygon(unit.map(p));
                path.closeSubpath();
                // Joining by union means that stars moved over each other would merge, where
                // simply adding them would leave a hole under the odd-even fill.
                solid = solid.united(path);
            };
            star(QPointF(0.42, 0.58), 0.34);
            star(QPointF(0.78, 0.22), 0.16);
            star(QPointF(0.8, 0.8), 0.1);
            return solid;
        }
        case Symbol::squareStack:
            line.addRoundedRect(QRectF(0.14, 0.46, 0.72, 0.42), 0.06, 0.06);
            addLine(line, {{0.2, 0.34}, {0.8, 0.34}});
            addLine(line, {{0.26, 0.22}, {0.74, 0.22}});
            addLine(line, {{0.32, 0.1}, {0.68, 0.1}});
            break;
        case Symbol::exclamationmarkTriangle:
            addOutline(line, {{0.5, 0.1}, {0.92, 0.86}, {0.08, 0.86}});
            addLine(line, {{0.5, 0.38}, {0.5, 0.6}});
            solid.addEllipse(unit.mapRect(QRectF(0.46, 0.68, 0.08, 0.08)));
            return stroked(unit.map(line), width * scale).united(solid);
        case Symbol::clockArrowCirclepath:
            // From 200 degrees the arc runs 320 degrees clockwise and leaves a gap of 40. The
            // arrowhead's corner at (0.13, 0.64) sits on the arc's start, so changing the start
            // angle means moving the arrowhead as well.
            line.arcMoveTo(QRectF(0.1, 0.1, 0.8, 0.8), 200);
            line.arcTo(QRectF(0.1, 0.1, 0.8, 0.8), 200, -320);
            addLine(line, {{0.5, 0.3}, {0.5, 0.5}, {0.64, 0.6}});
            addLine(line, {{0.06, 0.52}, {0.13, 0.64}, {0.24, 0.55}});
            break;
        case Symbol::checklist:
            addLine(line, {{0.08, 0.24}, {0.15, 0.31}, {0.27, 0.16}});
            addLine(line, {{0.08, 0.64}, {0.15, 0.71}, {0.27, 0.56}});
            addLine(line, {{0.4, 0.24}, {0.92, 0.24}});
            addLine(line, {{0.4, 0.64}, {0.92, 0.64}});
            break;
        case Symbol::folder:
            addOutline(line, {{0.08, 0.24},
                              {0.38, 0.24},
                              {0.46, 0.32},
                              {0.92, 0.32},
                              {0.92, 0.82},
                              {0.08, 0.82}});
            addLine(line, {{0.08, 0.42}, {0.92, 0.42}});
            break;
        case Symbol::externaldriveBadgePlus:
            line.addRoundedRect(QRectF(0.04, 0.36, 0.66, 0.36), 0.08, 0.08);
            addLine(line, {{0.14, 0.72}, {0.14, 0.82}});
            addLine(line, {{0.6, 0.72}, {0.6, 0.82}});
            addLine(line, {{0.82, 0.1}, {0.82, 0.38}});
            addLine(line, {{0.68, 0.24}, {0.96, 0.24}});
            break;
        case Symbol::checkmark:
            addLine(line, {{0.14, 0.52}, {0.4, 0.78}, {0.86, 0.24}});
            break;
        case Symbol::checkmarkSeal: {
            // A rosette of twelve points around a check.
            QPolygonF rosette;
            for (int i = 0; i < 24; ++i) {
                // Even steps are tips and odd ones notches, 15 degrees apart, which gives twelve
                // of each.
                const qreal radius = i % 2 == 0 ? 0.46 : 0.38;
                const qreal angle = i * 3.14159265358979 / 12;
                rosette << QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
            }
            line.addPolygon(rosette);
            line.closeSubpath();
            addLine(line, {{0.33, 0.51}, {0.45, 0.63}, {0.67, 0.38}});
            // A thinner stroke than the usual 0.08 keeps the notches and the check distinct.
            width = 0.07;
            break;
        }
        case Symbol::chevronLeft:
            addLine(line, {{0.64, 0.12}, {0.3, 0.5}, {0.64, 0.88}});
            break;
        case Symbol::booksVertical:
            line.addRect(QRectF(0.1, 0.16, 0.2, 0.7));
            line.addRect(QRectF(0.34, 0.1, 0.2, 0.76));
            addOutline(line, {{0.62, 0.2}, {0.8, 0.16}, {0.92, 0.82}, {0.74, 0.86}});
            break;
        case Symbol::link:
            // A corner radius of half the height makes the ends fully round. The two links overlap
            // between 0.46 and 0.54, which makes them look joined.
            line.addRoundedRect(QRectF(0.08, 0.36, 0.46, 0.28), 0.14, 0.14);
            line.addRoundedRect(QRectF(0.46, 0.36, 0.46, 0.28), 0.14, 0.14);
            break;
        case Symbol::docOnDoc:
            line.addRoundedRect(QRectF(0.14, 0.08, 0.5, 0.62), 0.06, 0.06);
            line.addRoundedRect(QRectF(0.36, 0.3, 0.5, 0.62), 0.06, 0.06);
            break;
        case Symbol::photoOnRectangle:
            line.addRoundedRect(QRectF(0.08, 0.12, 0.7, 0.56), 0.06, 0.06);
            addLine(line, {{0.22, 0.8}, {0.92, 0.8}, {0.92, 0.26}});
            addLine(line, {{0.14, 0.6}, {0.34, 0.4}, {0.5, 0.54}, {0.6, 0.46}, {0.74, 0.6}});
            break;
        case Symbol::chevronRight:
            addLine(line, {{0.36, 0.12}, {0.7, 0.5}, {0.36, 0.88}});
            break;
        case Symbol::arrowTriangleSwap:
            addLine(line, {{0.12, 0.34}, {0.84, 0.34}});
            addLine(line, {{0.7, 0.2}, {0.86, 0.34}, {0.7, 0.48}});
            addLine(line, {{0.88, 0.66}, {0.16, 0.66}});
            addLine(line, {{0.3, 0.52}, {0.14, 0.66}, {0.3, 0.8}});
            break;
        case Symbol::arrowClockwise:
            // The arc is laid counter-clockwise from 60 degrees and leaves the upper right open.
            // The arrowhead belongs to its start, near (0.74, 0.2), and therefore points
            // clockwise.
            line.arcMoveTo(QRectF(0.12, 0.12, 0.76, 0.76), 60);
            line.arcTo(QRectF(0.12, 0.12, 0.76, 0.76), 60, 300);
            addLine(line, {{0.62, 0.1}, {0.74, 0.2}, {0.64, 0.34}});
            break;
        case Symbol::infoCircle:
            addLine(line, {{0.5, 0.46}, {0.5, 0.7}});
            solid.addEllipse(unit.mapRect(QRectF(0.445, 0.275, 0.11, 0.11)));
            return ring(unit, scale).united(stroked(unit.map(line), 0.09 * scale)).united(solid);
        case Symbol::circle:
            return ring(unit, scale);
        case Symbol::largecircleFillCircle:
            solid.addEllipse(unit.mapRect(QRectF(0.27, 0.27, 0.46, 0.46)));
            return ring(unit, scale).united(solid);
        case Symbol::equalCircle:
            addLine(line, {{0.32, 0.42}, {0.68, 0.42}});
            addLine(line, {{0.32, 0.58}, {0.68, 0.58}});
            return ring(unit, scale).united(stroked(unit.map(line), 0.08 * scale));
        case Symbol::arrowRightDocOnClipboard:
            line.addRoundedRect(QRectF(0.12, 0.14, 0.52, 0.76), 0.06, 0.06);
            addLine(line, {{0.26, 0.14}, {0.26, 0.07}, {0.5, 0.07}, {0.5, 0.14}});
            addLine(line, {{0.44, 0.56}, {0.92, 0.56}});
            addLine(line, {{0.8, 0.44}, {0.92, 0.56}, {0.8, 0.68}});
            break;
        case Symbol::arrowUpForwardSquare:
            line.addRoundedRect(QRectF(0.1, 0.1, 0.8, 0.8), 0.14, 0.14);
            addLine(line, {{0.34, 0.66}, {0.66, 0.34}});
            addLine(line, {{0.42, 0.34}, {0.66, 0.34}, {0.66, 0.58}});
            break;
        case Symbol::arrowDownBackwardSquare:
            line.addRoundedRect(QRectF(0.1, 0.1, 0.8, 0.8), 0.14, 0.14);
            addLine(line, {{0.66, 0.34}, {0.34, 0.66}});
            addLine(line, {{0.34, 0.42}, {0.34, 0.66}, {0.58, 0.66}});
            break;
        case Symbol::lockCircle:
            // The rectangle is mapped before it is added, so its corner radius must be scaled to
            // painter units too; a bare 0.03 would give square corners.
            solid.addRoundedRect(unit.mapRect(QRectF(0.35, 0.46, 0.3, 0.23)), 0.03 * scale,
                                 0.03 * scale);
            // The shackle's ends go down to 0.47, just below the body's top at 0.46, so no gap
            // opens between them.
            line.moveTo(0.42, 0.47);
            line.lineTo(0.42, 0.39);
            line.cubicTo(0.42, 0.28, 0.58, 0.28, 0.58, 0.39);
            line.lineTo(0.58, 0.47);
            return ring(unit, scale).united(stroked(unit.map(line), 0.07 * scale)).united(solid);
        case Symbol::arrowUturnBackward:
        case Symbol::arrowUturnBackwardCircle: {
            QPainterPath turn;
            turn.moveTo(0.8, 0.86);
            turn.lineTo(0.8, 0.52);
            turn.cubicTo(0.8, 0.34, 0.68, 0.26, 0.5, 0.26);
            turn.lineTo(0.2, 0.26);
            addLine(turn, {{0.36, 0.1}, {0.2, 0.26}, {0.36, 0.42}});
            if (symbol == Symbol::arrowUturnBackward) {
                return stroked(unit.map(turn), width * scale);
            }
            // Inside the ring, at a little over half the size.
            QTransform inner;
            // The arrow shrinks to 54% and lands roughly in the ring's middle: 0.23 + 0.27 = 0.5.
            // The stroke width below is given by scale alone and does not shrink with it.
            inner.translate(0.23, 0.22);
            inner.scale(0.54, 0.54);
            return ring(unit, scale).united(stroked((inner * unit).map(turn), 0.08 * scale));
        }
        case Symbol::waveform: {
            // Bar heights as fractions of the square, centred on its middle line. The bars stand
            // 0.12 apart from x = 0.14 to 0.86, and the stroke of 0.07 leaves 0.05 between them.
            // The loop's count has to match the number of heights.
            const qreal heights[] = {0.18, 0.42, 0.7, 0.36, 0.58, 0.3, 0.16};
            for (int i = 0; i < 7; ++i) {
                const qreal x = 0.14 + i * 0.12;
                addLine(line, {{x, 0.5 - heights[i] / 2}, {x, 0.5 + heights[i] / 2}});
            }
            width = 0.07;
            break;
        }
        case Symbol::film:
            line.addRoundedRect(QRectF(0.1, 0.16, 0.8, 0.68), 0.06, 0.06);
            addLine(line, {{0.3, 0.16}, {0.3, 0.84}});
            addLine(line, {{0.7, 0.16}, {0.7, 0.84}});
            // The short lines divide the strips left and right of the picture into three fields
            // each.
            for (const qreal y : {0.38, 0.62}) {
                addLine(line, {{0.1, y}, {0.3, y}});
                addLine(line, {{0.7, y}, {0.9, y}});
            }
            width = 0.07;
            break;
        case Symbol::photo:
            line.addRoundedRect(QRectF(0.08, 0.18, 0.84, 0.64), 0.06, 0.06);
            addLine(line, {{0.16, 0.72}, {0.4, 0.48}, {0.56, 0.62}, {0.68, 0.52}, {0.84, 0.68}});
            solid.addEllipse(unit.mapRect(QRectF(0.62, 0.3, 0.12, 0.12)));
            break;
        case Symbol::doc:
            addOutline(line, {{0.22, 0.08}, {0.6, 0.08}, {0.8, 0.28}, {0.8, 0.92}, {0.22, 0.92}});
            addLine(line, {{0.6, 0.08}, {0.6, 0.28}, {0.8, 0.28}});
            break;
        case Symbol::squareOnSquare:
            line.addRoundedRect(QRectF(0.08, 0.08, 0.56, 0.56), 0.08, 0.08);
            line.addRoundedRect(QRectF(0.36, 0.36, 0.56, 0.56), 0.08, 0.08);
            break;
        case Symbol::squareStack3dUpFill:
            // Has the same three lines as squareStack, but the front sheet is filled instead of
            // outlined.
            solid.addRoundedRect(unit.mapRect(QRectF(0.12, 0.46, 0.76, 0.44)), 0.06 * scale,
                                 0.06 * scale);
            addLine(line, {{0.2, 0.34}, {0.8, 0.34}});
            addLine(line, {{0.26, 0.22}, {0.74, 0.22}});
            addLine(line, {{0.32, 0.1}, {0.68, 0.1}});
            break;
        // A symbol handled neither here nor in paintSymbol ends up with two empty paths and paints
        // nothing, without any error.
        default:
            break;
    }
    return stroked(unit.map(line), width * scale).united(solid);
}

// The only link between names and enumerators. A new symbol needs an entry here to be found by
// name, and a case in paintSymbol or outlinedGlyph to be visible. The two spellings need not
// agree: "square.stack.3d.up" stands for squareStack.
const QHash<QString, Symbol>& symbolTable() {
    static const QHash<QString, Symbol> names{
        {QStringLiteral("questionmark.circle.fill"), Symbol::questionmarkCircleFill},
        {QStringLiteral("bolt.horizontal.circle.fill"), Symbol::boltHorizontalCircleFill},
        {QStringLiteral("checkmark.circle.fill"), Symbol::checkmarkCircleFill},
        {QStringLiteral("hourglass"), Symbol::hourglass},
        {QStringLiteral("film.stack"), Symbol::filmStack},
        {QStringLiteral("minus.circle"), Symbol::minusCircle},
        {QStringLiteral("questionmark.circle"), Symbol::questionmarkCircle},
        {QStringLiteral("circle.dashed"), Symbol::circleDashed},
        {QStringLiteral("archivebox"), Symbol::archivebox},
        {QStringLiteral("archivebox.fill"), Symbol::archiveboxFill},
        {QStringLiteral("internaldrive"), Symbol::internaldrive},
        {QStringLiteral("externaldrive"), Symbol::externaldrive},
        {QStringLiteral("trash"), Symbol::trash},
        {QStringLiteral("sparkles"), Symbol::sparkles},
        {QStringLiteral("square.stack.3d.up"), Symbol::squareStack},
        {QStringLiteral("exclamationmark.triangle"), Symbol::exclamationmarkTriangle},
        {QStringLiteral("clock.arrow.circlepath"), Symbol::clockArrowCirclepath},
        {QStringLiteral("checklist"), Symbol::checklist},
        {QStringLiteral("folder"), Symbol::folder},
        {QStringLiteral("externaldrive.badge.plus"), Symbol::externaldriveBadgePlus},
        {QStringLiteral("checkmark"), Symbol::checkmark},
        {QStringLiteral("chevron.left"), Symbol::chevronLeft},
        {QStringLiteral("arrow.clockwise"), Symbol::arrowClockwise},
        {QStringLiteral("questionmark.folder.fill"), Symbol::questionmarkFolderFill},
        {QStringLiteral("trash.circle.fill"), Symbol::trashCircleFill},
        {QStringLiteral("exclamationmark.triangle.fill"), Symbol::exclamationmarkTriangleFill},
        {QStringLiteral("magnifyingglass.circle.fill"), Symbol::magnifyingglassCircleFill},
        {QStringLiteral("checkmark.seal"), Symbol::checkmarkSeal},
        {QStringLiteral("books.vertical"), Symbol::booksVertical},
        {QStringLiteral("link"), Symbol::link},
        {QStringLiteral("doc.on.doc"), Symbol::docOnDoc},
        {QStringLiteral("photo.on.rectangle"), Symbol::photoOnRectangle},
        {QStringLiteral("chevron.right"), Symbol::chevronRight},
        {QStringLiteral("arrow.triangle.swap"), Symbol::arrowTriangleSwap},
        {QStringLiteral("checkmark.shield.fill"), Symbol::checkmarkShieldFill},
        {QStringLiteral("info.circle"), Symbol::infoCircle},
        {QStringLiteral("circle"), Symbol::circle},
        {QStringLiteral("largecircle.fill.circle"), Symbol::largecircleFillCircle},
        {QStringLiteral("exclamationmark.circle.fill"), Symbol::exclamationmarkCircleFill},
        {QStringLiteral("equal.circle"), Symbol::equalCircle},
        {QStringLiteral("equal.circle.fill"), Symbol::equalCircleFill},
        {QStringLiteral("link.circle.fill"), Symbol::linkCircleFill},
        {QStringLiteral("bolt.fill"), Symbol::boltFill},
        {QStringLiteral("arrow.right.doc.on.clipboard"), Symbol::arrowRightDocOnClipboard},
        {QStringLiteral("arrow.up.forward.square"), Symbol::arrowUpForwardSquare},
        {QStringLiteral("arrow.down.backward.square"), Symbol::arrowDownBackwardSquare},
        {QStringLiteral("star.fill"), Symbol::starFill},
        {QStringLiteral("lock.circle"), Symbol::lockCircle},
        {QStringLiteral("arrow.uturn.backward"), Symbol::arrowUturnBackward},
        {QStringLiteral("arrow.uturn.backward.circle"), Symbol::arrowUturnBackwardCircle},
        {QStringLiteral("arrow.right.circle.fill"), Symbol::arrowRightCircleFill},
        {QStringLiteral("waveform"), Symbol::waveform},
        {QStringLiteral("film"), Symbol::film},
        {QStringLiteral("photo"), Symbol::photo},
        {QStringLiteral("doc"), Symbol::doc},
        {QStringLiteral("square.stack.3d.up.fill"), Symbol::squareStack3dUpFill},
        {QStringLiteral("square.on.square"), Symbol::squareOnSquare},
    };
    return names;
}

}  // namespace

const QStringList& symbolNames() {
    static const QStringList names = [] {
        QStringList all = symbolTable().keys();
        // A QHash returns its keys in no fixed order; sorting gives callers a stable list.
        std::sort(all.begin(), all.end());
        return all;
    }();
    return names;
}

// The name must match exactly, including case. An unknown one gives no value, which leaves the
// choice of a substitute to the caller.
std::optional<Symbol> symbolNamed(const QString& name) {
    const auto it = symbolTable().constFind(name);
    return it == symbolTable().constEnd() ? std::nullopt : std::optional<Symbol>(*it);
}

// Gathers the whole symbol in one path and fills it once. Marks inside discs and other filled
// forms are real holes, so whatever was painted before shows through them, and a translucent
// colour does not double up where parts overlap.
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& color) {
    QTransform unit;
    unit.translate(rect.left(), rect.top());
    unit.scale(rect.width(), rect.height());
    // Strokes follow the shorter side, so they are equally thick in both directions even when the
    // rect is not square. In 20 by 10, a stroke of 0.1 becomes 1.
    const qreal scale = std::min(rect.width(), rect.height());
    QPainterPath disc;
    // The backing disc of the filled circle symbols, 0.04 away from each edge.
    disc.addEllipse(unit.mapRect(QRectF(0.04, 0.04, 0.92, 0.92)));
    QPainterPath shape;
    switch (symbol) {
        case Symbol::questionmarkCircleFill:
            shape = disc.subtracted(questionMark(unit, scale));
            break;
        case Symbol::boltHorizontalCircleFill:
            shape = disc.subtracted(horizontalBolt(unit));
            break;
        case Symbol::checkmarkCircleFill:
            shape = disc.subtracted(checkMark(unit, scale));
            break;
        case Symbol::hourglass:
            shape = hourglass(unit, scale);
            break;
        case Symbol::questionmarkFolderFill: {
            QTransform lower;
            // The tab takes up the folder's top, so the mark moves down by 0.06 towards the middle
            // of the body, which lies between 0.3 and 0.84.
            lower.translate(0, 0.06);
            shape = folder(unit).subtracted(questionMark(lower * unit, scale * 0.8));
            break;
        }
        case Symbol::trashCircleFill:
            shape = disc.subtracted(trashCan(unit, scale));
            break;
        case Symbol::exclamationmarkTriangleFill:
            shape = triangle(unit).subtracted(exclamation(unit, scale));
            break;
        case Symbol::checkmarkShieldFill:
            shape = shield(unit).subtracted(checkMark(unit, scale));
            break;
        case Symbol::exclamationmarkCircleFill: {
            QTransform up;
            // The mark reaches from about 0.31 to 0.815. Moved up by 0.08, it is centred near 0.48
            // and looks balanced in the disc.
            up.translate(0, -0.08);
            shape = disc.subtracted(exclamation(up * unit, scale * 1.1));
            break;
        }
        case Symbol::equalCircleFill: {
            QPainterPath bars;
            addLine(bars, {{0.3, 0.41}, {0.7, 0.41}});
            addLine(bars, {{0.3, 0.59}, {0.7, 0.59}});
            shape = disc.subtracted(stroked(unit.map(bars), 0.1 * scale));
            break;
        }
        case Symbol::linkCircleFill: {
            QTransform inner;
            // Centres the link at 60% of its size, as 0.2 + 0.6 + 0.2 = 1. Its stroke is still
            // based on the full symbol, slightly widened, so it stays readable when cut out.
            inner.translate(0.2, 0.2);
            inner.scale(0.6, 0.6);
            shape = disc.subtracted(outlinedGlyph(Symbol::link, inner * unit, scale * 1.1));
            break;
        }
        case Symbol::boltFill: {
            QTransform larger;
            // Enlarges the bolt about the centre of the square, since it has no disc around it
            // here. Its height grows from 0.17 to 0.83 to about 0.07 to 0.93.
            larger.translate(0.5, 0.5);
            larger.scale(1.45, 1.3);
            larger.translate(-0.5, -0.5);
            QPolygonF bolt;
            bolt << QPointF(0.57, 0.17) << QPointF(0.31, 0.55) << QPointF(0.48, 0.55)
                 << QPointF(0.43, 0.83) << QPointF(0.69, 0.45) << QPointF(0.52, 0.45)
                 << QPointF(0.57, 0.17);
            shape.addPolygon((larger * unit).map(bolt));
            shape.closeSubpath();
            break;
        }
        case Symbol::arrowRightCircleFill: {
            QPainterPath arrow;
            addLine(arrow, {{0.27, 0.5}, {0.71, 0.5}});
            // The arrowhead's corner and the shaft's end share the point (0.71, 0.5), so their
            // strokes merge without a step.
            addLine(arrow, {{0.53, 0.32}, {0.71, 0.5}, {0.53, 0.68}});
            shape = disc.subtracted(stroked(unit.map(arrow), 0.1 * scale));
            break;
        }
        case Symbol::starFill: {
            QPolygonF star;
            for (int i = 0; i < 10; ++i) {
                // Tips and notches alternate every 36 degrees. The first angle is -90 degrees,
                // which is upwards because y grows downwards.
                const qreal radius = i % 2 == 0 ? 0.48 : 0.2;
                const qreal angle = -3.14159265358979 / 2 + i * 3.14159265358979 / 5;
                // The centre lies at 0.54 because a five-pointed star reaches less far down than
                // up: it spans about 0.06 to 0.93 and so looks centred.
                star << QPointF(0.5 + radius * std::cos(angle), 0.54 + radius * std::sin(angle));
            }
            shape.addPolygon(unit.map(star));
            shape.closeSubpath();
            break;
        }
        case Symbol::magnifyingglassCircleFill: {
            QPainterPath glass;
            glass.addEllipse(unit.mapRect(QRectF(0.24, 0.22, 0.38, 0.38)));
            QPainterPath inside;
            inside.addEllipse(unit.mapRect(QRectF(0.31, 0.29, 0.24, 0.24)));
            QPainterPath handle;
            handle.moveTo(unit.map(QPointF(0.57, 0.56)));
            handle.lineTo(unit.map(QPointF(0.74, 0.74)));
            // The smaller circle is taken out of the lens first, leaving only a rim to cut away,
            // so the inside of the lens stays filled. The handle was mapped point by point and is
            // stroked directly; its round end overlaps the rim and joins the two.
            shape = disc.subtracted(glass.subtracted(inside).united(stroked(handle, 0.09 * scale)));
            break;
        }
        default:
            shape = outlinedGlyph(symbol, unit, scale);
            break;
    }
    // Only the render hint changes, but it must not carry over to what the caller paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, color);
    painter.restore();
}

}  // namespace moravela
