/*
 * Checks that a window opened over another one is centred on it and stays wholly inside the
 * screen. The first test feeds fixed rectangles to the placement calculation, so it needs no
 * window. The other two show real windows, sized as fractions of the primary screen, and process
 * events before they read any geometry back.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "views/ScreenFit.h"
#include "views/SettingsWindow.h"

namespace moravela {
namespace {

TEST(ScreenFit, PlacesAWindowOverItsAnchorAndWhollyInsideTheScreen) {
    const QRect screen(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QSize size;
        QRect anchor;
        QRect expected;
    };
    // First case: the anchor's centre is (700, 450), less half of 400 by 300 gives (500, 300).
    // Near the right edge, x would be 1500 - 300 = 1200 and is pulled back to 1600 - 600 = 1000.
    // Above the top, y would be -350 and becomes 0. A height of 1400 is cut to 1000.
    const Case cases[] = {
        {"centred over the anchor", {400, 300}, {200, 100, 1000, 700}, {500, 300, 400, 300}},
        {"no anchor: centred on the screen", {400, 300}, {}, {600, 350, 400, 300}},
        {"anchor near the right edge", {600, 400}, {1300, 100, 400, 300}, {1000, 50, 600, 400}},
        {"anchor above the top", {600, 400}, {100, -300, 400, 300}, {0, 0, 600, 400}},
        {"taller than the screen: bounded",
         {700, 1400},
         {200, 100, 1000, 700},
         {350, 0, 700, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenFit::placement(c.size, c.anchor, screen), c.expected);
    }
    // A screen that does not start at the origin (the second of two).
    EXPECT_EQ(ScreenFit::placement({400, 300}, {}, QRect(1600, 0, 1920, 1080)),
              QRect(2360, 390, 400, 300));
}

class GrowingDialog final : public QDialog {
  public:
    explicit GrowingDialog(QWidget* parent) : QDialog(parent) {
        auto* column = new QVBoxLayout(this);
        filler_ = new QWidget(this);
        filler_->setMinimumSize(300, 200);
        column->addWidget(filler_);
    }
    // Raises only the filler's minimum; the test then calls adjustSize to make the dialog take its
    // new size.
    void grow(int height) { filler_->setMinimumHeight(height); }

  private:
    QWidget* filler_;
};

TEST(ScreenFit, ASheetThatGrowsAfterItOpenedStaysOnTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    QMainWindow main;
    main.resize(available.width() / 2, available.height() / 2);
    // Set low on purpose. On a screen 1000 high the main window's centre is near 583, so a small
    // sheet starts around 470, and once more than 600 tall it would run past the bottom unless it
    // is moved.
    main.move(available.topLeft() + QPoint(20, available.height() / 3));
    main.show();
    GrowingDialog sheet(&main);
    // Called before show, so that it covers the first placement as well as later growth.
    ScreenFit::keep(&sheet, &main);
    sheet.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(sheet.geometry()));
    EXPECT_NEAR(sheet.geometry().center().x(), main.frameGeometry().center().x(), 2)
        << "opens over the main window";

    // Its content arrives: it grows downwards, as far as the screen allows.
    sheet.grow(available.height() / 2 + 100);
    sheet.adjustSize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(sheet.geometry()))
        << "bottom " << sheet.geometry().bottom() << " of " << available.bottom();
    EXPECT_LE(sheet.height(), available.height());
}

TEST(ScreenFit, TheSettingsWindowOpensOverTheMainWindow) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    QMainWindow main;
    main.resize(available.width() / 2, available.height() / 2);
    // Off centre on purpose: on a screen 1200 wide the main window's centre is at 700 and the
    // screen's at 600, so centring on the wrong one fails the check.
    main.move(available.topLeft() + QPoint(available.width() / 3, 40));
    main.show();
    SettingsWindow* settings = SettingsWindow::showShared(&main);
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(settings->geometry()));
    EXPECT_NEAR(settings->geometry().center().x(), main.frameGeometry().center().x(), 2);
    settings->close();
    delete settings;
}

}  // namespace
}  // namespace moravela
