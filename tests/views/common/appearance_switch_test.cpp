/*
 * Switches the application between light and dark while widgets are on screen, then checks that
 * their colours follow and their texts stay readable. Some checks grab a widget to an image and
 * compare pixels, others read label palettes. The appearance is shared by the whole process, so
 * every test here begins in light mode, and a switch is followed by settle() before anything is
 * read. Tests on the fixture get a filled catalog store and rely on its TearDown to return to
 * light.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/checkup/CheckupView.h"
#include "views/common/Appearance.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/common/StyleTestSupport.h"
#include "views/common/Tint.h"
#include "views/shell/ModePicker.h"

namespace moravela {
namespace {

// Takes several passes because handling one round of events can post more, as a palette change
// does when it leads to a new layout and then a repaint.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

// HSL lightness, the mean of the largest and smallest channel: #808080 gives 128/255, about 0.502,
// and so counts as light.
bool dark(const QColor& color) {
    return color.lightnessF() < 0.5;
}

// The largest difference of lightness between any pixel of image and the background pixel at
// from (the corner by default): how well what is drawn stands out from the background.
double contrast(const QImage& image, QPoint from = {1, 1}) {
    // The point must lie inside the image, in the image's own pixels. One pixel stands for the
    // whole background, so callers choose a spot without text.
    const double background = image.pixelColor(from).lightnessF();
    double most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            most = std::max(most, std::abs(image.pixelColor(x, y).lightnessF() - background));
        }
    }
    return most;
}

// Builds the store, two catalogued libraries and one trash item for tests that open real views.
// The views hold references into the store, so they must be gone before it is.
class AppearanceSwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        Appearance::apply(Appearance::Mode::light);
        ContentView::Hooks hooks;
        hooks.sheetIsBuilt = [](ActiveSheet::Kind) { return true; };
        ContentView::setHooks(hooks);
        store = fixture.makeStore();
        wedding = fixture.library(QStringLiteral("Wedding"));
        test::ShellFixture::catalog(*store, {wedding, fixture.library(QStringLiteral("Holiday"))});
        // The advanced window's test needs a visible trash footer to measure, so the trash is not
        // left empty.
        TrashItem item;
        item.id = QUuid::createUuid();
        item.originalPath = fixture.studio.path() + QStringLiteral("/Old.mov");
        item.trashedPath = fixture.studio.path() + QStringLiteral("/.trash/Old.mov");
        item.size = 12'000'000;
        item.date = QDateTime::currentDateTime();
        store->setTrashItems({item});
    }
    void TearDown() override {
        // Deletes the view along with the window, while the store and the hooks it was built with
        // are still in place. The view pointer must not be used after this.
        window.reset();
        ContentView::setHooks({});
        // A test can end in dark mode, and the next one in the process would inherit it.
        Appearance::apply(Appearance::Mode::light);
    }
    // Call it once SetUp has filled the store. The returned view belongs to the window and lives
    // until TearDown or another call to open().
    ContentView& open() {
        window = std::make_unique<QMainWindow>();
        auto* toolbar = window->addToolBar(QStringLiteral("t"));
        view = new ContentView(*store, *toolbar, window.get());
        window->setCentralWidget(view);
        window->resize(1400, 800);
        window->show();
        settle();
        // Selected only after the window has been shown and laid out; the second settle() lets the
        // inspector fill in for the selection.
        view->setSelection({wedding.id()});
        settle();
        return *view;
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    LibraryRecord wedding;
    std::unique_ptr<QMainWindow> window;
    ContentView* view = nullptr;
};

// What the samples read in one appearance.
struct Samples {
    QColor inspectorBackground;
    // The weakest label decides here, whereas footerContrast is the strongest difference any pixel
    // reaches.
    double inspectorTextContrast = 0;
    double footerContrast = 0;
};

// Needs an inspector that already has its widget, which the caller asserts first.
Samples sample(ContentView& view) {
    Samples out;
    const QImage inspector = view.inspectorView()->widget()->grab().toImage();
    // Three pixels in from the bottom right corner, a spot taken to be plain background away from
    // the texts.
    out.inspectorBackground = inspector.pixelColor(inspector.width() - 3, inspector.height() - 3);
    // Every label of the inspector against the background it is drawn on.
    double worst = 1;
    for (QLabel* label : view.inspectorView()->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty()) {
            continue;
        }
        // Read from the palette and not from pixels, so smoothed glyph edges cannot lower the
        // result.
        const QColor text = label->palette().color(QPalette::WindowText);
        worst = std::min<double>(
            worst, std::abs(text.lightnessF() - out.inspectorBackground.lightnessF()));
    }
    out.inspectorTextContrast = worst;
    out.footerContrast = contrast(view.trashFooter()->grab().toImage());
    return out;
}

TEST_F(AppearanceSwitchTest, TheAdvancedWindowFollowsASwitchToDarkAndBackAtOnce) {
    ContentView& v = open();
    ASSERT_TRUE(v.trashFooter()->isVisible());
    // Fatal on purpose: sample() dereferences this widget.
    ASSERT_NE(v.inspectorView()->widget(), nullptr);
    const Samples light = sample(v);
    EXPECT_FALSE(dark(light.inspectorBackground));
    EXPECT_GT(light.inspectorTextContrast, 0.25);
    EXPECT_GT(light.footerContrast, 0.35);

    Appearance::apply(Appearance::Mode::dark);
    settle();
    const Samples inDark = sample(v);
    EXPECT_TRUE(dark(inDark.inspectorBackground)) << "the inspector turns dark";
    EXPECT_GT(inDark.inspectorTextContrast, 0.25) << "and its texts stay readable";
    EXPECT_GT(inDark.footerContrast, 0.35) << "the trash footer stays readable";

    Appearance::apply(Appearance::Mode::light);
    settle();
    const Samples back = sample(v);
    // Exact equality, so not even a slight trace of the dark colour may remain after the round
    // trip.
    EXPECT_EQ(back.inspectorBackground, light.inspectorBackground) << "and light again";
    EXPECT_GT(back.inspectorTextContrast, 0.25);
    EXPECT_GT(back.footerContrast, 0.35);
}

TEST_F(AppearanceSwitchTest, TheChosenModeStandsOutInBothAppearances) {
    for (const auto mode : {Appearance::Mode::light, Appearance::Mode::dark}) {
        SCOPED_TRACE(mode == Appearance::Mode::dark ? "dark" : "light");
        ModePicker picker;
        picker.button(AppMode::checkup)->setChecked(true);
        picker.show();
        settle();
        // Applied after the picker is shown. In the second round the picker appears in light and
        // must change to dark while visible.
        Appearance::apply(mode);
        settle();
        const QImage chosen = picker.button(AppMode::checkup)->grab().toImage();
        const QImage other = picker.button(AppMode::advanced)->grab().toImage();
        // Halfway across and three pixels down: inside the button's fill but above its text.
        const QColor chosenFill = chosen.pixelColor(chosen.width() / 2, 3);
        const QColor otherFill = other.pixelColor(other.width() / 2, 3);
        // Hue counts as well as lightness, since two fills can be equally light. hueF() is -1 for
        // a grey, so a blue of hue 0.6 against a grey already differs by 1.6, while two greys are
        // told apart by lightness alone.
        EXPECT_GT(std::abs(chosenFill.lightnessF() - otherFill.lightnessF()) +
                      std::abs(chosenFill.hueF() - otherFill.hueF()),
                  0.2)
            << "chosen " << chosenFill.name().toStdString() << ", other "
            << otherFill.name().toStdString();
        // Measured from the fill pixel, because the default corner can fall outside a rounded
        // fill.
        EXPECT_GT(contrast(chosen, {chosen.width() / 2, 3}), 0.3) << "its text reads on its fill";
    }
}

TEST_F(AppearanceSwitchTest, TheCheckupPageFollowsASwitch) {
    // Declared before the view, which is given a reference to it, so that it is destroyed after
    // the view.
    QToolBar toolbar;
    CheckupView checkup(*store, toolbar);
    checkup.resize(1100, 800);
    checkup.show();
    settle();
    const auto mutedContrast = [&] {
        double worst = 1;
        // Looked up on each call, so the labels are compared with the background of the appearance
        // in force at that moment.
        const QColor background = checkup.palette().color(QPalette::Window);
        for (QLabel* label : checkup.findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().trimmed().isEmpty()) {
                continue;
            }
            const QColor text = label->palette().color(QPalette::WindowText);
            worst = std::min<double>(worst, std::abs(text.lightnessF() - background.lightnessF()));
        }
        return worst;
    };
    EXPECT_GT(mutedContrast(), 0.2);
    Appearance::apply(Appearance::Mode::dark);
    settle();
    EXPECT_GT(mutedContrast(), 0.2);
}

TEST(Tint, PaintsAgainFromTheNewPaletteAndForgetsDeletedWidgets) {
    Appearance::apply(Appearance::Mode::light);
    // Other widgets in the process may be registered already, so the counts below are compared
    // with this one and not with zero.
    const int before = Tint::paintedCount();
    {
        QWidget parent;
        auto* label = new QLabel(QStringLiteral("x"), &parent);
        // The function resolves the colour against the palette it is handed, so running it again
        // after a switch yields the other shade.
        Tint::paint(label, [](QPalette& p) {
            p.setColor(QPalette::WindowText, Brand::muted().resolve(p));
        });
        EXPECT_EQ(Tint::paintedCount(), before + 1);
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  Brand::muted().resolve(QApplication::palette()));
        parent.show();
        Appearance::apply(Appearance::Mode::dark);
        settle();
        EXPECT_EQ(label->palette().color(QPalette::WindowText), Brand::muted().dark());
        // The paint function sets only WindowText. Window must still come from the application's
        // palette, which shows that tinting one role does not freeze the others.
        EXPECT_TRUE(dark(label->palette().color(QPalette::Window))) << "the rest still follows";
        Appearance::apply(Appearance::Mode::light);
        settle();
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  Brand::muted().resolve(QApplication::palette()));
    }
    // The block's end deleted the parent and with it the label, so the entry must have gone
    // without any explicit call.
    EXPECT_EQ(Tint::paintedCount(), before);
}

TEST(Destructive, ARedButtonLooksDisabledWhileItCannotBePressed) {
    Appearance::apply(Appearance::Mode::light);
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("Delete the Library…"), &window);
        SheetParts::markDestructive(button);
        // Disabled after being marked, so the red must give way to a later change of state.
        button->setEnabled(enabled);
        window.resize(260, 60);
        window.show();
        settle();
        const QImage image = button->grab().toImage();
        // The reddest pixel of the text.
        int reddest = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Red above the stronger of the other two channels: (220, 40, 50) gives 170, while
                // white, black and any grey give 0.
                reddest = std::max(reddest, c.red() - std::max(c.green(), c.blue()));
            }
        }
        if (enabled) {
            EXPECT_GT(reddest, 100);
        } else {
            EXPECT_LT(reddest, 40) << "greyed like any disabled button";
        }
    }
}

}  // namespace
}  // namespace moravela
