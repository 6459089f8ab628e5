/*
 * Checks where windows and sheets end up on the screen and how a sheet that is too tall is made to
 * scroll. The first test is plain arithmetic on made-up screens. The others open real windows on
 * the primary screen and take their sizes from its available area, so they do not depend on one
 * resolution. In the sheet tests the order is the same: show the main window, register the sheet
 * with ScreenFit::keep, show it, let the events run, and only then read its geometry.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "views/common/ScreenFit.h"
#include "views/shell/SettingsWindow.h"

namespace moravela {
namespace {

// The size is first bounded by the screen, then centred over the anchor, then pushed inside. For
// the anchor near the right edge, x is 1300 + (400 - 600) / 2 = 1200; the window would end at
// 1800, so x becomes 1600 - 600 = 1000. For the tall one the height drops to 1000, y is 100 + (700
// - 1000) / 2 = -50, and that becomes 0. An empty anchor stands for the screen itself: (1600 -
// 400) / 2 = 600.
TEST(ScreenFit, PlacesAWindowOverItsAnchorAndWhollyInsideTheScreen) {
    const QRect screen(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QSize size;
        QRect anchor;
        QRect expected;
    };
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

// A dialog whose size follows one filler widget. grow() only raises the filler's minimum height;
// the test calls adjustSize() afterwards so that the dialog takes up its new size hint.
class GrowingDialog final : public QDialog {
  public:
    explicit GrowingDialog(QWidget* parent) : QDialog(parent) {
        auto* column = new QVBoxLayout(this);
        filler_ = new QWidget(this);
        filler_->setMinimumSize(300, 200);
        column->addWidget(filler_);
    }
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
    // Set low enough that growing matters. On an area 1000 high the main window spans about 333 to
    // 833 and its middle is near 583. A sheet some 200 high then starts near 483, and grown to 600
    // it would end near 1083 unless it is moved up.
    main.move(available.topLeft() + QPoint(20, available.height() / 3));
    main.show();
    GrowingDialog sheet(&main);
    ScreenFit::keep(&sheet, &main);
    sheet.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(sheet.geometry()));
    // Two pixels allow for the rounding when odd widths are halved.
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

// A sheet of rows above a row of buttons, as tall as asked.
class TallSheet final : public QDialog {
  public:
    enum class Buttons { box, nestedRow, none };
    // Builds the sheet without a parent. Every row is at least 24 pixels high, so the number of
    // rows decides whether it fits on the screen.
    TallSheet(int rows, Buttons buttons, bool trailingStretch) {
        auto* column = new QVBoxLayout(this);
        auto* title = new QLabel(QStringLiteral("Title"), this);
        title->setObjectName(QStringLiteral("title"));
        column->addWidget(title);
        auto* inner = new QVBoxLayout;
        for (int i = 0; i < rows; ++i) {
            auto* row = new QLabel(QStringLiteral("Row %1").arg(i), this);
            row->setObjectName(QStringLiteral("row"));
            row->setMinimumHeight(24);
            inner->addWidget(row);
        }
        column->addLayout(inner, 1);
        if (buttons == Buttons::box) {
            auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
            column->addWidget(box);
        } else if (buttons == Buttons::nestedRow) {
            // Here the buttons sit in a layout of their own, with no widget around them, unlike
            // those in a button box.
            auto* row = new QHBoxLayout;
            row->addStretch(1);
            row->addWidget(new QPushButton(QStringLiteral("Cancel"), this));
            row->addWidget(new QPushButton(QStringLiteral("Start"), this));
            column->addLayout(row);
        }
        if (trailingStretch) {
            // Puts an empty item after the buttons, so they are no longer the last thing in the
            // column.
            column->addStretch();
        }
    }
};

TEST(ScreenFit, ASheetTallerThanTheScreenScrollsInsideAndKeepsItsButtonsInView) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // An area 1080 high gives 45 + 20 = 65 rows, which is 1560 pixels of rows alone.
    const int tall = available.height() / 24 + 20;  // rows of 24 pixels: taller than the screen
    const struct {
        const char* name;
        int rows;
        TallSheet::Buttons buttons;
        bool trailingStretch;
        bool scrolls;
    } cases[] = {
        {"short: left as it is", 3, TallSheet::Buttons::box, false, false},
        {"tall, button box", tall, TallSheet::Buttons::box, false, true},
        {"tall, a row of buttons in a layout", tall, TallSheet::Buttons::nestedRow, false, true},
        {"tall, buttons above a stretch", tall, TallSheet::Buttons::nestedRow, true, true},
        {"tall without buttons: nothing to keep in view", tall, TallSheet::Buttons::none, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow main;
        main.resize(available.width() / 2, available.height() / 2);
        main.show();
        TallSheet sheet(c.rows, c.buttons, c.trailingStretch);
        ScreenFit::keep(&sheet, &main);
        sheet.show();
        QCoreApplication::processEvents();
        // Null when the sheet was left as it was.
        auto* scroll = sheet.findChild<QScrollArea*>(QString::fromLatin1(ScreenFit::kScrollName));
        EXPECT_EQ(scroll != nullptr, c.scrolls);
        // Such a sheet is not wrapped, so its place on the screen and its buttons are not checked.
        if (c.buttons == TallSheet::Buttons::none) {
            continue;
        }
        EXPECT_TRUE(available.contains(sheet.geometry()))
            << "bottom " << sheet.geometry().bottom() << " of " << available.bottom();
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) {
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_TRUE(button->isVisible());
            // A button may sit inside a button box, so its corner is converted to the coordinates
            // of the sheet before the two rectangles are compared.
            const QRect inSheet(button->mapTo(&sheet, QPoint(0, 0)), button->size());
            EXPECT_TRUE(sheet.rect().contains(inSheet)) << "the button is cut off";
            if (scroll) {
                EXPECT_FALSE(scroll->isAncestorOf(button)) << "the buttons stay outside";
            }
        }
        if (scroll) {
            EXPECT_TRUE(scroll->isAncestorOf(sheet.findChild<QLabel*>(QStringLiteral("title"))));
            const QList<QLabel*> rows = sheet.findChildren<QLabel*>(QStringLiteral("row"));
            // Wrapping must move the rows, not lose or copy them. The assertion also protects
            // rows.last(), which needs a list that is not empty.
            ASSERT_EQ(rows.size(), c.rows);
            EXPECT_TRUE(scroll->isAncestorOf(rows.last()));
            // Content higher than the viewport is what gives the user something to scroll.
            EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "it scrolls";
            // A second call must hand back the same area instead of wrapping the sheet again.
            EXPECT_EQ(ScreenFit::scrollInside(&sheet), scroll) << "made once";
        }
    }
}

TEST(ScreenFit, TheSettingsWindowOpensOverTheMainWindow) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    QMainWindow main;
    main.resize(available.width() / 2, available.height() / 2);
    // Off centre on purpose. On an area 1200 wide the main window's middle is at about 400 + 300 =
    // 700, while the screen's is at 600, so a window merely centred on the screen fails.
    main.move(available.topLeft() + QPoint(available.width() / 3, 40));
    main.show();
    SettingsWindow* settings = SettingsWindow::showShared(&main);
    QCoreApplication::processEvents();
    EXPECT_TRUE(available.contains(settings->geometry()));
    EXPECT_NEAR(settings->geometry().center().x(), main.frameGeometry().center().x(), 2);
    settings->close();
    // Deleted while main is still alive, so no settings window is left for a later test.
    delete settings;
}

}  // namespace
}  // namespace moravela
