#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPalette>
#include <optional>

class QPainter;

namespace moravela {

// A colour that follows the appearance it is drawn in: a fixed value in dark appearance,
// one of the palette's standard colours otherwise. It is resolved at every drawing, so a
// switch between light and dark takes effect without rebuilding anything.
class AdaptiveColor final {
  public:
    AdaptiveColor(QColor dark, QPalette::ColorRole lightRole)
        : dark_(dark), lightRole_(lightRole) {}

    QColor resolve(const QPalette& palette) const;
    QColor dark() const { return dark_; }
    QPalette::ColorRole lightRole() const { return lightRole_; }

  private:
    QColor dark_;
    QPalette::ColorRole lightRole_;
};

// The look every window shares: brand colours, gradients, fonts and the logo. Each value is
// made once, on first use, and kept for the life of the process.
namespace Brand {

const QColor& cyan();    // #00D4FF
const QColor& blue();    // #0A6CFF, the accent of every window
const QColor& violet();  // #5B2CFF

// Both gradients use the bounds of whatever they fill, so one brush serves any shape.
// Cyan, blue, violet from top to bottom.
const QLinearGradient& gradient();
// sRGB (0, 0.55, 1), blue, violet from the top-leading to the bottom-trailing corner.
QLinearGradient soft(Qt::LayoutDirection direction = Qt::LeftToRight);
// The gentle top-to-bottom shading of a single colour, for fills that name only a colour.
QLinearGradient shading(const QColor& color);

const AdaptiveColor& background();  // content areas: #000000 / the text background
const AdaptiveColor& surface();     // panels: #070A17 / the window background
const AdaptiveColor& line();        // borders and separators: #1A2140 / the separator colour
const AdaptiveColor& fg();          // default foreground: #EEF2FF / the label colour
const AdaptiveColor& muted();       // secondary texts: #939BBD / the secondary label colour

// Whether the shipped typefaces could be found (they are registered at start-up); decided
// once, on first use.
bool hasFredoka();
bool hasFigtree();
// The family under which each typeface is registered; empty when it is missing.
const QString& fredokaFamily();
const QString& figtreeFamily();
// Whether a font of this family can be created at 12 points.
bool fontAvailable(const QString& family);
// The registered family that stands for name: name itself, else a family named after it
// with a style word ("Fredoka Light"); empty when there is none.
QString registeredFamily(const QString& name);

// Title font of the given size (in device-independent pixels, as the layouts measure) and
// weight: Fredoka, else the first rounded face installed, else the desktop's general font.
QFont titleFont(int size, QFont::Weight weight = QFont::DemiBold);
QFont titleFont(int size, QFont::Weight weight, bool fredoka);
// Body font: Figtree at the desktop's standard size, else the desktop's general font.
QFont bodyFont();
QFont bodyFont(bool figtree);
// Smaller companions of the body font, in the proportions of the usual text styles.
QFont calloutFont(QFont::Weight weight = QFont::Normal);
QFont captionFont(QFont::Weight weight = QFont::Normal);

// The logo ("velunar.png" of the resource folder), read once; none when missing or unreadable.
const std::optional<QImage>& logo();
std::optional<QImage> loadLogo(const QString& resourceFolder);
// The logo artwork itself, drawn into rect: a brand-gradient moon with a crescent and a spark,
// in the central 60 % of rect so that the mark's enlarged crop keeps it whole.
void paintLogoArtwork(QPainter& painter, const QRectF& rect);

}  // namespace Brand

// The standard colours the views use beside the brand colours. They follow the appearance of
// the palette they are asked with.
namespace SystemColors {

// Whether a palette is a dark appearance (its window background is dark).
bool isDark(const QPalette& palette);
QColor red(const QPalette& palette);
QColor orange(const QPalette& palette);
QColor green(const QPalette& palette);
// Secondary texts and marks.
QColor secondary(const QPalette& palette);

}  // namespace SystemColors

// Small symbols drawn in code (no icon theme is needed). Filled circle symbols cut their
// glyph out of the disc, so whatever lies below shows through.
enum class Symbol {
    questionmarkCircleFill,
    boltHorizontalCircleFill,
    checkmarkCircleFill,
    hourglass,
    filmStack,
    minusCircle,
    questionmarkCircle,
    circleDashed,
    archivebox,
    archiveboxFill,
    internaldrive,
    externaldrive,
    trash,
    sparkles,
    squareStack,
    exclamationmarkTriangle,
    clockArrowCirclepath,
    checklist,
    folder,
    externaldriveBadgePlus,
    checkmark,
    chevronLeft,
    arrowClockwise,
    questionmarkFolderFill,
    trashCircleFill,
    exclamationmarkTriangleFill,
    magnifyingglassCircleFill,
    checkmarkSeal,
    booksVertical,
    link,
    docOnDoc,
    photoOnRectangle,
    chevronRight,
    arrowTriangleSwap,
    checkmarkShieldFill,
    infoCircle,
    circle,
    largecircleFillCircle,
    exclamationmarkCircleFill,
    equalCircle,
    equalCircleFill,
    linkCircleFill,
    boltFill,
    arrowRightDocOnClipboard,
    arrowUpForwardSquare,
    arrowDownBackwardSquare,
    starFill,
    lockCircle,
    arrowUturnBackward,
    arrowUturnBackwardCircle,
    arrowRightCircleFill,
    waveform,
    film,
    photo,
    doc,
    squareStack3dUpFill,
    squareOnSquare,
};

// Every symbol name the interface uses, each drawn by paintSymbol: views name symbols by these
// names only, and a name outside the list has no drawing (symbolNamed gives none).
const QStringList& symbolNames();

// The symbol drawn for a symbol name ("archivebox.fill"); none for a name without a glyph.
std::optional<Symbol> symbolNamed(const QString& name);

void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& color);

}  // namespace moravela
