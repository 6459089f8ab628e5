/*
 * Checks the shared look of the application: brand colours, fonts and logo, the light and dark
 * appearance, and the small painted widgets. Most tests draw into an image and read single pixels,
 * on a transparent ground where the alpha of a corner or a disabled state matters. The appearance
 * and the language belong to the whole process, so tests that change them use the StyleTest
 * fixture, which puts them back. The last part builds each widget anew in both appearances and
 * saves pictures of them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "support/TestEnvironment.h"
#include "views/common/Appearance.h"
#include "views/common/Brand.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/StyleTestSupport.h"
#include "views/common/Styles.h"

namespace moravela {
namespace {

using test::describe;
using test::near;

// Points the program at the resources of the build once, before the first test runs, so that no
// test has to do it for itself.
class BuildResources : public ::testing::Environment {
  public:
    void SetUp() override { test::useBuildResources(); }
};
// The variable exists only so that the registration runs before main. The test framework takes
// ownership of the object, so it must not be deleted here.
const auto* const kBuildResources = ::testing::AddGlobalTestEnvironment(new BuildResources);

// Every test starts in the light appearance and English.
class StyleTest : public ::testing::Test {
  protected:
    // Several tests compare pixels with the light palette, so the light appearance has to be in
    // force before any widget is made.
    void SetUp() override { Appearance::apply(Appearance::Mode::light); }
    // Runs after failed assertions as well, so a test that stopped in the dark appearance or in
    // another language does not spoil the next one.
    void TearDown() override {
        Appearance::apply(Appearance::Mode::light);
        Lang::shared().setLanguage(AppLanguage::en);
    }
    // Made anew with the fixture for each test, before SetUp, and gone only after TearDown.
    test::TempHome home_;
};

QColor pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// ---- Brand -------------------------------------------------------------------------------

TEST(BrandTest, FixedColoursAndGradients) {
    EXPECT_EQ(Brand::cyan(), QColor(0, 212, 255));
    EXPECT_EQ(Brand::blue(), QColor(10, 108, 255));
    EXPECT_EQ(Brand::violet(), QColor(91, 44, 255));
    // The three channels in hexadecimal: 10 is 0a, 108 is 6c and 255 is ff.
    EXPECT_EQ(Brand::blue().name(), QStringLiteral("#0a6cff"));

    const QLinearGradient& g = Brand::gradient();
    // In this mode the coordinates run from 0 to 1 over the shape being painted, so one gradient
    // fits every size. From (0, 0) to (0, 1) is top to bottom.
    EXPECT_EQ(g.coordinateMode(), QGradient::ObjectMode);
    EXPECT_EQ(g.start(), QPointF(0, 0));
    EXPECT_EQ(g.finalStop(), QPointF(0, 1));
    const QGradientStops expected = {
        {0, Brand::cyan()}, {0.5, Brand::blue()}, {1, Brand::violet()}};
    EXPECT_EQ(g.stops(), expected);

    const QLinearGradient soft = Brand::soft();
    // From (0, 0) to (1, 1): the soft gradient runs from corner to corner, not straight down.
    EXPECT_EQ(soft.start(), QPointF(0, 0));
    EXPECT_EQ(soft.finalStop(), QPointF(1, 1));
    ASSERT_EQ(soft.stops().size(), 3);
    // Built the same way as the expected value on purpose. QColor keeps 16 bits per channel, and
    // 0.55 × 255 = 140.25 lies between two 8-bit steps, so QColor(0, 140, 255) would not compare
    // equal.
    EXPECT_EQ(soft.stops()[0].second, QColor::fromRgbF(0, 0.55f, 1));
    EXPECT_EQ(soft.stops()[1].second, Brand::blue());
    EXPECT_EQ(soft.stops()[2].second, Brand::violet());
    // The leading corner is on the right in right-to-left layouts.
    const QLinearGradient mirrored = Brand::soft(Qt::RightToLeft);
    EXPECT_EQ(mirrored.start(), QPointF(1, 0));
    EXPECT_EQ(mirrored.finalStop(), QPointF(0, 1));
}

// An adaptive colour has a fixed value for the dark appearance and takes a role of the palette in
// the light one. Which of the two applies is read from the palette passed to resolve(), so both
// can be checked without switching the application.
TEST(BrandTest, AdaptiveColoursResolvePerAppearance) {
    const struct {
        const char* name;
        const AdaptiveColor& colour;
        QColor dark;
        QPalette::ColorRole light;
    } cases[] = {
        {"background", Brand::background(), QColor(0, 0, 0), QPalette::Base},
        {"surface", Brand::surface(), QColor(7, 10, 23), QPalette::Window},
        {"line", Brand::line(), QColor(26, 33, 64), QPalette::Mid},
        {"fg", Brand::fg(), QColor(238, 242, 255), QPalette::WindowText},
        {"muted", Brand::muted(), QColor(147, 155, 189), QPalette::PlaceholderText},
    };
    const QPalette light = Appearance::lightPalette();
    const QPalette dark = Appearance::darkPalette();
    for (const auto& c : cases) {
        EXPECT_EQ(c.colour.resolve(dark), c.dark) << c.name;
        EXPECT_EQ(c.colour.resolve(light), light.color(c.light)) << c.name;
        // Makes sure the two appearances really differ; otherwise one fixed colour could satisfy
        // both checks above.
        EXPECT_NE(c.colour.resolve(light), c.dark) << c.name;
    }
    // The dark palette is the brand's own, so plain widgets agree with the brand colours.
    EXPECT_EQ(dark.color(QPalette::Window), QColor(7, 10, 23));
    EXPECT_EQ(dark.color(QPalette::Base), QColor(0, 0, 0));
    EXPECT_EQ(dark.color(QPalette::WindowText), QColor(238, 242, 255));
    EXPECT_EQ(light.color(QPalette::Highlight), Brand::blue());
    EXPECT_EQ(dark.color(QPalette::Highlight), Brand::blue());
    EXPECT_TRUE(SystemColors::isDark(dark));
    EXPECT_FALSE(SystemColors::isDark(light));
}

// A panel painted with the brand's surface colour, as the inspector and cards are.
class SurfacePanel : public QWidget {
  protected:
    // Resolves the colour from the widget's own palette at each painting. A colour kept from an
    // earlier painting would stay the same after a switch.
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Brand::surface().resolve(palette()));
    }
};

TEST_F(StyleTest, SwitchingTheAppearanceRepaintsAnOpenWindowAtOnce) {
    SurfacePanel panel;
    panel.resize(20, 20);
    panel.show();
    // Fusion draws from the palette, so a change of palette is enough to change what is on the
    // screen.
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));

    // The change reaches open windows through the event loop, before their next painting.
    Appearance::apply(Appearance::Mode::dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(Appearance::current(), Appearance::Mode::dark);
    EXPECT_EQ(pixel(test::renderOpaque(panel), 10, 10), QColor(7, 10, 23));

    Appearance::apply(Appearance::Mode::light);
    QCoreApplication::processEvents();
    EXPECT_EQ(pixel(test::renderOpaque(panel), 10, 10),
              Appearance::lightPalette().color(QPalette::Window));
    EXPECT_EQ(panel.palette().color(QPalette::Window),
              Appearance::lightPalette().color(QPalette::Window));
}

TEST(AppearanceTest, ReadsTheDesktopPreferenceFromGtkSettings) {
    // Three outcomes, not two: no value means the text states no preference, which is different
    // from asking for light. The switch counts as set with 1 as well as with true, and blanks
    // around the equals sign do not matter. Without the switch, a theme name ending in -dark
    // decides. A line starting with # is ignored, so the sixth text has no preference although it
    // mentions a dark theme.
    const struct {
        const char* text;
        std::optional<bool> dark;
    } settings[] = {
        {"", std::nullopt},
        {"[Settings]\ngtk-application-prefer-dark-theme=1\n", true},
        {"[Settings]\ngtk-application-prefer-dark-theme = true\ngtk-theme-name=Adwaita\n", true},
        {"[Settings]\ngtk-application-prefer-dark-theme=0\ngtk-theme-name=Adwaita\n", false},
        {"[Settings]\ngtk-theme-name=Yaru-dark\n", true},
        {"[Settings]\n# gtk-theme-name=Yaru-dark\ngtk-font-name=Cantarell 11\n", std::nullopt},
    };
    for (const auto& c : settings) {
        EXPECT_EQ(Appearance::gtkSettingsPreferDark(QString::fromUtf8(c.text)), c.dark) << c.text;
    }
    // A theme name can ask for dark after a colon or by its ending, in either case of letters. Any
    // other name means light, and a name made of blanks counts as none.
    const struct {
        const char* theme;
        std::optional<bool> dark;
    } themes[] = {{"", std::nullopt},
                  {"Adwaita:dark", true},
                  {"Arc-Dark", true},
                  {"Adwaita", false},
                  {"  ", std::nullopt}};
    for (const auto& c : themes) {
        EXPECT_EQ(Appearance::gtkThemePrefersDark(QString::fromUtf8(c.theme)), c.dark) << c.theme;
    }
    // The two fixed modes decide by themselves, so the result holds on any desktop.
    EXPECT_TRUE(Appearance::resolvesToDark(Appearance::Mode::dark));
    EXPECT_FALSE(Appearance::resolvesToDark(Appearance::Mode::light));
}

TEST_F(StyleTest, SystemAppearanceFollowsTheDesktopPreference) {
    // GTK_THEME is the first source after the desktop portal; skip where a portal answers.
    const QByteArray before = qgetenv("GTK_THEME");
    // A light theme is set first as a probe. If the answer is then anything but a clear "not
    // dark", it came from another source and the rest of the test would prove nothing.
    qputenv("GTK_THEME", "Adwaita");
    if (Appearance::desktopPrefersDark() != std::optional<bool>(false)) {
        // Put back here as well, because skipping leaves the test at once and the line at the end
        // is not reached.
        qputenv("GTK_THEME", before);
        GTEST_SKIP() << "the desktop portal answers here, so GTK_THEME cannot decide";
    }
    Appearance::apply(Appearance::Mode::system);
    EXPECT_FALSE(SystemColors::isDark(QApplication::palette()));
    qputenv("GTK_THEME", "Adwaita:dark");
    // Changing the variable alone updates nothing; the preference is looked up again when the
    // system mode is applied.
    Appearance::apply(Appearance::Mode::system);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(7, 10, 23));
    qputenv("GTK_THEME", before);
}

TEST(BrandFontTest, ShippedFontsAndTheirFallbacks) {
    // A build without the fonts skips this part and still runs the fallback checks below.
    if (test::buildHasFonts()) {
        EXPECT_TRUE(Brand::hasFredoka());
        EXPECT_TRUE(Brand::hasFigtree());
        const QFont title = Brand::titleFont(19, QFont::DemiBold);
        // QFont only repeats what was asked for, while QFontInfo tells which face is really used.
        // A font that failed to load shows up only through the latter.
        EXPECT_TRUE(QFontInfo(title).family().startsWith(QStringLiteral("Fredoka")))
            << QFontInfo(title).family().toStdString();
        EXPECT_EQ(title.pixelSize(), 19);
        EXPECT_EQ(title.weight(), QFont::DemiBold);
        EXPECT_TRUE(QFontInfo(Brand::bodyFont()).family().startsWith(QStringLiteral("Figtree")));
        // The semibold title face is a real face of its own, not a thickened regular one.
        EXPECT_EQ(QFontInfo(title).styleName(), QStringLiteral("SemiBold"));
    }
    EXPECT_FALSE(Brand::fontAvailable(QStringLiteral("No Such Typeface Anywhere")));

    // Without the shipped fonts: a rounded face when installed, else the general font.
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The last argument turns the shipped fonts off, so the fallback can be tested on a build that
    // has them.
    const QFont fallbackTitle = Brand::titleFont(26, QFont::Bold, false);
    EXPECT_FALSE(QFontInfo(fallbackTitle).family().startsWith(QStringLiteral("Fredoka")));
    const QString fallbackFamily = QFontInfo(fallbackTitle).family();
    const QStringList rounded = {"Nunito", "Quicksand", "Comfortaa", "M PLUS Rounded 1c",
                                 "Varela Round"};
    // Which rounded face is installed depends on the computer, so any of the list passes, and so
    // does the general font.
    EXPECT_TRUE(rounded.contains(fallbackFamily) || fallbackFamily == QFontInfo(general).family())
        << fallbackFamily.toStdString();
    EXPECT_EQ(fallbackTitle.pixelSize(), 26);
    EXPECT_EQ(fallbackTitle.weight(), QFont::Bold);
    EXPECT_EQ(Brand::bodyFont(false), general);
    const QFont figtree = Brand::bodyFont(true);
    // This looks at the requested family, not the one found, so it also holds on a build without
    // the fonts. The size is taken from the general font of the desktop.
    EXPECT_TRUE(figtree.family().startsWith(QStringLiteral("Figtree")));
    EXPECT_DOUBLE_EQ(figtree.pointSizeF(), general.pointSizeF());

    // The smaller styles keep the body family and shrink.
    EXPECT_LT(Brand::calloutFont().pointSizeF(), Brand::bodyFont().pointSizeF());
    EXPECT_LT(Brand::captionFont().pointSizeF(), Brand::calloutFont().pointSizeF());
    EXPECT_EQ(Brand::calloutFont(QFont::Medium).weight(), QFont::Medium);
    EXPECT_EQ(Brand::calloutFont().family(), Brand::bodyFont().family());
}

TEST(BrandLogoTest, LoadsTheLogoResourceOrNothing) {
    QTemporaryDir folder;
    // Three ways to have no logo: an empty path, a folder without the file, and a file that is not
    // an image. Each gives an empty result.
    EXPECT_FALSE(Brand::loadLogo(QString()));
    EXPECT_FALSE(Brand::loadLogo(folder.path()));
    {
        // The braces close the file before the next line reads it, so its text is on the disk by
        // then.
        QFile broken(folder.filePath(QStringLiteral("velunar.png")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
    }
    EXPECT_FALSE(Brand::loadLogo(folder.path()));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // Writes over the broken file under the same name, so this also shows that the earlier failure
    // was not remembered.
    ASSERT_TRUE(image.save(folder.filePath(QStringLiteral("velunar.png"))));
    const auto logo = Brand::loadLogo(folder.path());
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->size(), QSize(8, 8));
    // The build draws the application's own logo into its resources.
    EXPECT_TRUE(Brand::loadLogo(test::buildFolder() + QStringLiteral("/Resources")));
}

// ---- VelunarMark ------------------------------------------------------------------------

QImage markImage(qreal size, const std::optional<QImage>& logo) {
    // Rounded up so that a fractional size is not cut off: 22.5 needs an image of 23 pixels.
    const int side = static_cast<int>(std::ceil(size));
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Cleared to transparent, a pixel that was not painted
    // can be told by its alpha.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    VelunarMark::paint(painter, QRectF(0, 0, size, size), logo);
    return image;
}

TEST(VelunarMarkTest, WithoutALogoIsAGradientCircle) {
    VelunarMark mark(22);
    EXPECT_EQ(mark.sizeHint(), QSize(22, 22));
    // The stops at 0, 0.5 and 1 fall on heights 0, 11 and 22, so rows 0, 11 and 21 come out close
    // to cyan, blue and violet. The pixels at the rim are allowed more distance than the one in
    // the middle.
    const QImage image = markImage(22, std::nullopt);
    EXPECT_EQ(pixel(image, 0, 0).alpha(), 0) << "corners lie outside the circle";
    EXPECT_EQ(pixel(image, 21, 21).alpha(), 0);
    EXPECT_TRUE(near(pixel(image, 11, 0), Brand::cyan(), 40)) << describe(pixel(image, 11, 0));
    EXPECT_TRUE(near(pixel(image, 11, 11), Brand::blue(), 25)) << describe(pixel(image, 11, 11));
    EXPECT_TRUE(near(pixel(image, 11, 21), Brand::violet(), 40)) << describe(pixel(image, 11, 21));
    EXPECT_EQ(pixel(image, 0, 11).alpha() > 100, true) << "the circle touches the edges";
}

TEST(VelunarMarkTest, ShowsTheLogosCentreEnlarged) {
    // A square logo: green border, red centre covering exactly the central 62 %.
    QImage square(100, 100, QImage::Format_ARGB32);
    // The red part starts at 19 and is 62 wide, which leaves 19 on the far side. Any green in the
    // mark means that more than the centre is shown.
    square.fill(Qt::green);
    QPainter(&square).fillRect(QRect(19, 19, 62, 62), Qt::red);
    const QImage mark = markImage(40, square);
    // The points near the corners also show that a logo is not cut to the circle which is drawn
    // without one.
    for (QPoint p : {QPoint(1, 1), QPoint(38, 38), QPoint(20, 20), QPoint(1, 38)}) {
        EXPECT_TRUE(near(pixel(mark, p.x(), p.y()), Qt::red, 30))
            << p.x() << "," << p.y() << " " << describe(pixel(mark, p.x(), p.y()));
    }
    // A wide logo keeps its proportions: it fills the height and is cut at the sides.
    QImage wide(200, 100, QImage::Format_ARGB32);
    // The mark shows 62 of the logo's 100 rows, and with the same scale also 62 columns, from 69
    // to 131. Red covers 70 to 130, so a thin green strip remains at each side and the outer
    // points stay at 2 and 37. A squeezed logo would show columns 38 to 162 and give green there.
    wide.fill(Qt::green);
    QPainter(&wide).fillRect(QRect(70, 19, 60, 62), Qt::red);
    const QImage wideMark = markImage(40, wide);
    for (QPoint p : {QPoint(2, 20), QPoint(37, 20), QPoint(20, 2), QPoint(20, 37)}) {
        EXPECT_TRUE(near(pixel(wideMark, p.x(), p.y()), Qt::red, 30))
            << p.x() << "," << p.y() << " " << describe(pixel(wideMark, p.x(), p.y()));
    }
}

// ---- MoraButtonStyle --------------------------------------------------------------------

TEST(MoraButtonStyleTest, OpacityRule) {
    EXPECT_DOUBLE_EQ(MoraButtonStyle::opacity(true, false), 1.0);
    EXPECT_DOUBLE_EQ(MoraButtonStyle::opacity(true, true), 0.8);
    // Being disabled outweighs being pressed: the value is 0.45 whether the button is down or not.
    EXPECT_DOUBLE_EQ(MoraButtonStyle::opacity(false, false), 0.45);
    EXPECT_DOUBLE_EQ(MoraButtonStyle::opacity(false, true), 0.45);
}

TEST_F(StyleTest, MoraButtonSizeFontAndLook) {
    QPushButton button(QStringLiteral("Archive Everything"));
    MoraButtonStyle::apply(&button);
    EXPECT_EQ(button.font().weight(), QFont::DemiBold);
    EXPECT_EQ(button.font().family(), Brand::bodyFont().family());
    // Measured with the mnemonic flag, so an ampersand in a label would count as a marker and not
    // as a character. The hint then adds 28 to the width and 14 to the height.
    const QSize text = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    EXPECT_EQ(button.sizeHint(), text + QSize(28, 14));

    button.resize(button.sizeHint());
    // Half the height keeps the sample at x = 3 clear of the rounded corners.
    const int midY = button.height() / 2;
    // Near the leading edge the gradient shows: the soft gradient's first colour, opaque.
    const QImage normal = test::renderTransparent(button);
    EXPECT_EQ(pixel(normal, 3, midY).alpha(), 255);
    // Limits instead of an exact colour, because three pixels in the gradient has already moved on
    // a little from its first stop.
    EXPECT_GT(pixel(normal, 3, midY).blue(), 240);
    EXPECT_LT(pixel(normal, 3, midY).red(), 40);
    EXPECT_EQ(pixel(normal, 0, 0).alpha(), 0) << "rounded corners";
    // Some text pixels are white.
    bool white = false;
    // Searches the middle row between the side paddings and stops at the first white pixel, since
    // the exact place of the letters depends on the font.
    for (int x = 14; x < button.width() - 14 && !white; ++x) {
        white = near(pixel(normal, x, midY), Qt::white, 40);
    }
    EXPECT_TRUE(white);

    // The expected alpha is the opacity times 255: 0.8 gives 204, and 0.45 gives 114.75, rounded
    // to 115. The last state is the normal one, which shows that the button returns to full
    // strength.
    const struct {
        bool enabled, down;
        int alpha;
    } states[] = {{true, true, 204}, {false, false, 115}, {false, true, 115}, {true, false, 255}};
    for (const auto& s : states) {
        button.setEnabled(s.enabled);
        button.setDown(s.down);
        EXPECT_NEAR(pixel(test::renderTransparent(button), 3, midY).alpha(), s.alpha, 2)
            << "enabled " << s.enabled << " down " << s.down;
    }
}

TEST_F(StyleTest, MoraButtonTakesClicksOverItsWholeShapeAndWidthOnRequest) {
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* natural = new QPushButton(QStringLiteral("Scan"), &holder);
    auto* wide = new QPushButton(QStringLiteral("Start"), &holder);
    MoraButtonStyle::apply(natural);
    EXPECT_TRUE(MoraButtonStyle::apply(wide, true)->fullWidth());
    // Aligned to the left, the button keeps the width of its hint. The other one is added without
    // an alignment and fills the 400 pixels.
    layout->addWidget(natural, 0, Qt::AlignLeft);
    layout->addWidget(wide);
    holder.resize(400, 120);
    holder.show();
    // The layout has done its work once the window is exposed; widths read earlier could be those
    // from before it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_EQ(wide->width(), 400);
    EXPECT_EQ(natural->width(), natural->sizeHint().width());

    QSignalSpy clicked(natural, &QPushButton::clicked);
    // Both clicks land in the padding, away from the text: one at the left edge, one close to the
    // top right corner.
    QTest::mouseClick(natural, Qt::LeftButton, {}, QPoint(2, natural->height() / 2));
    QTest::mouseClick(natural, Qt::LeftButton, {}, QPoint(natural->width() - 3, 3));
    EXPECT_EQ(clicked.count(), 2);
}

// ---- MediaBadge -------------------------------------------------------------------------

MediaSummary media(int internal, int external, int offline, int missing) {
    MediaSummary m;
    m.internalCount = internal;
    m.externalCount = external;
    m.offlineCount = offline;
    m.missingCount = missing;
    return m;
}

TEST(MediaBadgeTest, ItemsForEachState) {
    using Item = MediaBadge::Item;
    using Tone = MediaBadge::Tone;
    // A fixed locale, so the separators in large numbers do not depend on the computer.
    const QLocale en(QStringLiteral("en"));
    // Missing media come first and offline media second, each with its own count. Only when both
    // are 0 does the badge say OK, or show a dash if there is no media at all. In the first case,
    // 4 internal, 1 offline and 2 missing give "2" and "1"; the 4 appear nowhere.
    const struct {
        const char* what;
        MediaSummary media;
        QList<Item> items;
    } cases[] = {
        {"missing and offline",
         media(4, 0, 1, 2),
         {{Symbol::questionmarkCircleFill, "2", Tone::red},
          {Symbol::boltHorizontalCircleFill, "1", Tone::orange}}},
        {"only missing", media(0, 0, 0, 1), {{Symbol::questionmarkCircleFill, "1", Tone::red}}},
        {"only offline",
         media(0, 3, 7, 0),
         {{Symbol::boltHorizontalCircleFill, "7", Tone::orange}}},
        {"all in place", media(3, 0, 0, 0), {{Symbol::checkmarkCircleFill, "OK", Tone::green}}},
        {"only linked media",
         media(0, 1, 0, 0),
         {{Symbol::checkmarkCircleFill, "OK", Tone::green}}},
        {"no media", media(0, 0, 0, 0), {{Symbol::checkmarkCircleFill, "\u2014", Tone::secondary}}},
        {"large count",
         media(0, 0, 0, 1234),
         {{Symbol::questionmarkCircleFill, "1,234", Tone::red}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaBadge::items(c.media, en), c.items) << c.what;
    }
    // The same count with German separators, so the text must be made with the locale passed in.
    EXPECT_EQ(MediaBadge::items(media(0, 0, 0, 1234), QLocale(QStringLiteral("de")))[0].text,
              QStringLiteral("1.234"));
}

// Counts the pixels of image close to colour.
int countNear(const QImage& image, const QColor& colour, int tolerance = 12) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return n;
}

TEST_F(StyleTest, MediaBadgeDrawsItsSymbolsInTheirColours) {
    const QPalette light = Appearance::lightPalette();
    MediaBadge problems(media(4, 0, 1, 2));
    // The picture is cut in half to prove the order: red only on the left, orange on the right.
    const QImage image = test::renderTransparent(problems);
    const QImage left = image.copy(0, 0, image.width() / 2, image.height());
    const QImage right = image.copy(image.width() / 2, 0, image.width() / 2, image.height());
    // More than 20 pixels, so a few blended ones at an edge do not pass for a symbol.
    EXPECT_GT(countNear(left, SystemColors::red(light)), 20);
    EXPECT_EQ(countNear(left, SystemColors::orange(light)), 0);
    EXPECT_GT(countNear(right, SystemColors::orange(light)), 20);
    EXPECT_EQ(countNear(image, SystemColors::green(light)), 0) << "no check mark";

    MediaBadge ok(media(3, 0, 0, 0));
    EXPECT_GT(countNear(test::renderTransparent(ok), SystemColors::green(light)), 20);

    // "—" with a grey check mark: half-strength black in the light appearance.
    MediaBadge empty(media(0, 0, 0, 0));
    const QImage grey = test::renderTransparent(empty);
    EXPECT_GT(countNear(grey, SystemColors::secondary(light), 10), 20);
    EXPECT_EQ(countNear(grey, SystemColors::green(light)), 0);
    // One item takes less room than two, so the hint has to follow the content.
    EXPECT_LT(empty.sizeHint().width(), problems.sizeHint().width());
}

TEST(SymbolTest, CheckmarkShieldIsAFilledShieldWithTheCheckCutOut) {
    ASSERT_EQ(symbolNamed(QStringLiteral("checkmark.shield.fill")), Symbol::checkmarkShieldFill);
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read below.
        QPainter painter(&image);
        paintSymbol(painter, Symbol::checkmarkShieldFill, QRectF(0, 0, 100, 100), Qt::blue);
    }
    // The square is 100 pixels wide, so the coordinates read as per cent of the symbol.
    const struct {
        const char* where;
        int x, y;
        bool filled;
    } points[] = {
        {"top centre", 50, 10, true},
        {"left shoulder", 16, 22, true},
        {"right side", 84, 45, true},
        {"the point", 50, 90, true},
        {"the check's corner", 44, 66, false},
        {"the check's long stroke", 60, 48, false},
        {"above the shoulders", 14, 8, false},
        {"beside the point", 14, 90, false},
        {"beside the point, right", 86, 90, false},
    };
    for (const auto& point : points) {
        // Two limits with a gap between them. An alpha of 120 is neither above 200 nor below 50,
        // so it fails at a filled point and at an empty one alike.
        EXPECT_EQ(pixel(image, point.x, point.y).alpha() > 200, point.filled) << point.where;
        EXPECT_EQ(pixel(image, point.x, point.y).alpha() < 50, !point.filled) << point.where;
    }
}

// ---- StatusDot --------------------------------------------------------------------------

TEST(StatusDotTest, SevenPixelCircleOfItsColour) {
    StatusDot dot(QColor(255, 0, 0));
    EXPECT_EQ(dot.sizeHint(), QSize(7, 7));
    const QImage image = test::renderTransparent(dot);
    ASSERT_EQ(image.size(), QSize(7, 7));
    // The middle of a 7 by 7 square is pixel 3, and it must have the pure colour. The corners lie
    // almost wholly outside the circle, so little of it may reach them.
    EXPECT_EQ(pixel(image, 3, 3), QColor(255, 0, 0));
    EXPECT_LT(pixel(image, 0, 0).alpha(), 60);
    EXPECT_LT(pixel(image, 6, 6).alpha(), 60);
    dot.setColor(Brand::blue());
    EXPECT_EQ(pixel(test::renderTransparent(dot), 3, 3), Brand::blue());
}

// ---- StorageBar -------------------------------------------------------------------------

StorageBar::Segment segment(const char* id, qint64 value, QColor colour = Qt::gray) {
    // Passes the colour as a flat fill too. Without a fill the bar shades the segment, and
    // comparing exact pixels would fail.
    return {QString::fromUtf8(id), value, colour, QBrush(colour)};
}

TEST(StorageBarTest, SegmentGeometry) {
    using Rects = QList<std::pair<QString, QRectF>>;
    // A segment is value / total × width wide, but at least 2, and the next one starts a pixel
    // after it. In the first case b would be 1 wide and becomes 2, so c starts at 3. The skipped a
    // leaves no gap behind. A total of 0 or less counts as 1, so 10 at a width of 50 gives 500:
    // the rectangles are not cut to the bar.
    const struct {
        const char* what;
        QList<StorageBar::Segment> segments;
        qint64 total;
        qreal width;
        Rects expected;
    } cases[] = {
        {"zero draws nothing, one is widened to two",
         {segment("a", 0), segment("b", 1), segment("c", 50)},
         100,
         100,
         {{"b", QRectF(0, 0, 2, 10)}, {"c", QRectF(3, 0, 50, 10)}}},
        {"proportional to the total, not the sum",
         {segment("a", 25), segment("b", 25)},
         100,
         200,
         {{"a", QRectF(0, 0, 50, 10)}, {"b", QRectF(51, 0, 50, 10)}}},
        {"a total of 0 counts as 1", {segment("a", 1)}, 0, 80, {{"a", QRectF(0, 0, 80, 10)}}},
        {"negative values are skipped",
         {segment("a", -5), segment("b", 10)},
         -3,
         50,
         {{"b", QRectF(0, 0, 500, 10)}}},
        {"nothing", {}, 100, 100, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StorageBar::segmentRects(c.segments, c.total, c.width), c.expected) << c.what;
    }
}

TEST_F(StyleTest, StorageBarDrawsSegmentsOverItsBackground) {
    StorageBar bar(
        {segment("zero", 0, Qt::yellow), segment("one", 1, Qt::red), segment("half", 50, Qt::blue)},
        100);
    EXPECT_EQ(bar.sizeHint().height(), 10);
    bar.resize(100, 10);
    EXPECT_EQ(bar.height(), 10);
    const QImage image = test::renderTransparent(bar);
    // Taken at 80, well past the last segment, which ends before 53.
    const QColor back = pixel(image, 80, 5);
    // Red covers 0 and 1, the gap is 2, and blue covers 3 to 52. Both sides of each border are
    // sampled, so a shift by one pixel is noticed.
    EXPECT_EQ(pixel(image, 0, 5), QColor(Qt::red));
    EXPECT_EQ(pixel(image, 1, 5), QColor(Qt::red));
    EXPECT_EQ(pixel(image, 2, 5), back) << "one pixel between segments";
    EXPECT_EQ(pixel(image, 3, 5), QColor(Qt::blue));
    EXPECT_EQ(pixel(image, 52, 5), QColor(Qt::blue));
    EXPECT_EQ(pixel(image, 53, 5), back);
    EXPECT_EQ(countNear(image, Qt::yellow, 20), 0);
    // The background: the secondary colour at 15 %.
    EXPECT_NEAR(back.alphaF(), SystemColors::secondary(bar.palette()).alphaF() * 0.15, 0.01);
    EXPECT_LT(pixel(image, 0, 0).alpha(), 200) << "rounded corners";

    // Right to left: the segments start at the right edge.
    bar.setLayoutDirection(Qt::RightToLeft);
    // A pixel x moves to 99 - x: red now covers 98 and 99, the gap is 97, and blue runs from 96
    // down to 47.
    const QImage mirrored = test::renderTransparent(bar);
    EXPECT_EQ(pixel(mirrored, 99, 5), QColor(Qt::red));
    EXPECT_EQ(pixel(mirrored, 96, 5), QColor(Qt::blue));
    EXPECT_EQ(pixel(mirrored, 20, 5), back);

    // Without a fill, a segment is shaded from its colour: lighter at the top.
    bar.setLayoutDirection(Qt::LeftToRight);
    // One segment as large as the total fills the bar, so only the height makes a difference to
    // the colour.
    bar.setSegments({{QStringLiteral("plain"), 100, QColor(0, 128, 0), std::nullopt}}, 100);
    const QImage shaded = test::renderTransparent(bar);
    EXPECT_GT(pixel(shaded, 50, 1).green(), pixel(shaded, 50, 8).green());
    // The shading goes both ways from the given colour, which stays nearly unchanged in the
    // middle.
    EXPECT_TRUE(near(pixel(shaded, 50, 5), QColor(0, 128, 0), 12))
        << describe(pixel(shaded, 50, 5));
}

// ---- Previews ---------------------------------------------------------------------------

// The drawn symbols, large, for review.
class SymbolSheet : public QWidget {
  public:
    // Five cells of 56 pixels: 48 for the symbol and 8 of space. The 5 must match the number of
    // symbols painted below, or the last ones fall outside the sheet.
    QSize sizeHint() const override { return {5 * 56, 48}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Colours come from the widget's palette, so the sheet suits the appearance in force.
        const QPalette& p = palette();
        const std::pair<Symbol, QColor> symbols[] = {
            {Symbol::questionmarkCircleFill, SystemColors::red(p)},
            {Symbol::boltHorizontalCircleFill, SystemColors::orange(p)},
            {Symbol::checkmarkCircleFill, SystemColors::green(p)},
            {Symbol::hourglass, p.color(QPalette::WindowText)},
            {Symbol::checkmarkShieldFill, Brand::blue()}};
        int x = 0;
        for (const auto& [symbol, colour] : symbols) {
            paintSymbol(painter, symbol, QRectF(x, 0, 48, 48), colour);
            x += 56;
        }
    }
};

// Everything of the shared style on one card, as a reviewer wants to see it.
std::unique_ptr<QWidget> gallery() {
    // Every widget is made as a child of the card, so the returned pointer owns them all.
    auto card = std::make_unique<QWidget>();
    // Lets the card paint its own background; the check of its corner pixel relies on it.
    card->setAutoFillBackground(true);
    card->setFont(Brand::bodyFont());
    auto* grid = new QGridLayout(card.get());
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    // Counts the lines of the grid. It goes up with the last item put on a line, so a label and
    // the widget beside it share a row.
    int row = 0;
    auto title = new QLabel(QStringLiteral("Moravela"), card.get());
    title->setFont(Brand::titleFont(26, QFont::Bold));
    grid->addWidget(new VelunarMark(48, card.get()), row, 0);
    grid->addWidget(title, row++, 1);

    auto* section = new QLabel(QStringLiteral("MEDIA"), card.get());
    section->setFont(Brand::titleFont(11, QFont::DemiBold));
    section->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(section, row++, 0, 1, 2);

    auto* badges = new QHBoxLayout();
    badges->setSpacing(18);
    for (const MediaSummary& m : {media(4, 0, 1, 2), media(3, 2, 0, 0), media(0, 0, 0, 0)}) {
        badges->addWidget(new MediaBadge(m, card.get()));
    }
    badges->addStretch();
    grid->addWidget(new QLabel(librariesCount(3), card.get()), row, 0);
    grid->addLayout(badges, row++, 1);

    // The layout is made without a parent; the grid takes it over in addLayout.
    auto* dots = new QHBoxLayout();
    dots->setSpacing(8);
    // The colours are read once, here. A card made in one appearance would keep these dots and
    // segments after a switch, so it has to be built again for the other.
    const QPalette p = card->palette();
    for (const QColor& c : {Brand::blue(), SystemColors::green(p), SystemColors::orange(p),
                            SystemColors::red(p), SystemColors::secondary(p)}) {
        dots->addWidget(new StatusDot(c, card.get()));
    }
    dots->addStretch();
    grid->addWidget(new QLabel(librariesCount(1), card.get()), row, 0);
    grid->addLayout(dots, row++, 1);

    // The values add up to 751 of 1000, so part of the background stays visible. The last segment
    // is under a pixel wide and shows the widening to two. Only "soft" brings its own fill; the
    // others show the shading.
    auto* bar =
        new StorageBar({{QStringLiteral("libraries"), 420, Brand::blue(), std::nullopt},
                        {QStringLiteral("archive"), 180, Brand::violet(), std::nullopt},
                        {QStringLiteral("render"), 90, SystemColors::orange(p), std::nullopt},
                        {QStringLiteral("soft"), 60, Brand::blue(), QBrush(Brand::soft())},
                        {QStringLiteral("tiny"), 1, SystemColors::red(p), std::nullopt}},
                       1000, card.get());
    grid->addWidget(new QLabel(QStringLiteral("Disk"), card.get()), row, 0);
    grid->addWidget(bar, row++, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* primary = new QPushButton(QStringLiteral("Archive Everything"), card.get());
    MoraButtonStyle::apply(primary);
    auto* disabled = new QPushButton(QStringLiteral("Disabled"), card.get());
    MoraButtonStyle::apply(disabled);
    disabled->setEnabled(false);
    auto* plain = new QPushButton(QStringLiteral("Cancel"), card.get());
    buttons->addWidget(plain);
    buttons->addWidget(disabled);
    buttons->addWidget(primary);
    buttons->addStretch();
    grid->addLayout(buttons, row++, 0, 1, 2);
    auto* wide = new QPushButton(QStringLiteral("Start"), card.get());
    MoraButtonStyle::apply(wide, true);
    grid->addWidget(wide, row++, 0, 1, 2);

    grid->addWidget(
        new HeavyTaskNotice(HeavyTaskKind::rushes, 1240, 86'000'000'000, 287, card.get()), row++, 0,
        1, 2);
    // The second column takes the spare width, so the labels in the first stay as narrow as their
    // text.
    grid->setColumnStretch(1, 1);
    card->resize(560, card->sizeHint().height());
    return card;
}

TEST_F(StyleTest, PreviewsOfEveryWidgetInLightAndDark) {
    for (auto [mode, name] :
         {std::pair{Appearance::Mode::light, "light"}, std::pair{Appearance::Mode::dark, "dark"}}) {
        // Has to come before the widgets are made, since some of them take their colours from the
        // palette when they are built.
        Appearance::apply(mode);
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(name);

        auto card = gallery();
        const QImage image = test::renderOpaque(*card);
        const QString path = test::savePreview(image, QStringLiteral("gallery") + suffix);
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        // Pixel (2, 2) lies in the card's margin of 20, where nothing but the background is
        // painted.
        EXPECT_EQ(pixel(image, 2, 2), QApplication::palette().color(QPalette::Window));
        EXPECT_EQ(pixel(image, 2, 2) == QColor(7, 10, 23), mode == Appearance::Mode::dark);

        // One image per widget as well, on the window background, enlarged for review.
        const struct {
            const char* file;
            // A function and not a finished widget, so each one is made only when its turn comes
            // and gets a frame of its own.
            std::function<QWidget*()> make;
        } singles[] = {
            {"velunar-mark", [] { return new VelunarMark(64); }},
            {"media-badge",
             [] {
                 auto* w = new QWidget;
                 auto* l = new QVBoxLayout(w);
                 l->addWidget(new MediaBadge(media(4, 0, 1, 2)));
                 l->addWidget(new MediaBadge(media(3, 0, 0, 0)));
                 l->addWidget(new MediaBadge(media(0, 0, 0, 0)));
                 return w;
             }},
            {"status-dot", [] { return new StatusDot(Brand::blue()); }},
            {"symbols", [] { return new SymbolSheet; }},
            {"storage-bar",
             [] {
                 auto* b = new StorageBar({segment("a", 50, Brand::blue()),
                                           {QStringLiteral("b"), 30, Brand::violet(), std::nullopt},
                                           segment("c", 1, Qt::red)},
                                          100);
                 b->resize(200, 10);
                 return b;
             }},
            {"mora-button",
             [] {
                 auto* b = new QPushButton(QStringLiteral("Move to Trash"));
                 MoraButtonStyle::apply(b);
                 return b;
             }},
            {"heavy-task-notice",
             [] {
                 auto* n = new HeavyTaskNotice(HeavyTaskKind::archiveAll, 320, 12'400'000'000, 95);
                 n->resize(420, n->sizeHint().height());
                 return n;
             }},
        };
        for (const auto& single : singles) {
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(12, 12, 12, 12);
            QWidget* w = single.make();
            // Adding it to the layout makes the widget a child of the frame, which deletes it at
            // the end of the pass.
            layout->addWidget(w);
            const QImage one = test::renderOpaque(frame);
            // Three times the size, by repeating pixels instead of smoothing them, so single
            // pixels stay visible.
            const QImage big =
                one.scaled(one.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation);
            // The suffix keeps the two appearances apart, as in "status-dot-light" and
            // "status-dot-dark"; without it the second pass would use the names of the first.
            const QString file = test::savePreview(big, QString::fromLatin1(single.file) + suffix);
            EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        }
    }
}

}  // namespace
}  // namespace moravela
