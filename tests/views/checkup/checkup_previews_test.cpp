/*
 * Draws the check-up's home page, library pages, step cards and the welcome sheet in the light and
 * in the dark appearance, and writes each one as a PNG. SetUp puts the appearance in force before
 * the store and the widgets are made; a test then fills the store's catalog, shows a widget and
 * hands it to save, which renders it. The appearance is set for the whole application, so TearDown
 * gives it back to the system. A full run leaves sixteen pictures, eight in each appearance.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/checkup/CheckupView.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"
#include "views/shell/MainWindow.h"
#include "views/shell/ModeViews.h"
#include "views/shell/QuitPrompt.h"
#include "views/shell/RootView.h"
#include "views/shell/WelcomeSheet.h"

namespace moravela {
namespace {

// Writes the check-up's pages to build/ui-previews/checkup-<state>-<light|dark>.png for
// review by eye; the assertions only check that each was drawn in its appearance.
class CheckupPreviews : public ::testing::TestWithParam<Appearance::Mode> {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        Appearance::apply(GetParam());
        store = fixture.makeStore();
    }
    void TearDown() override { Appearance::apply(Appearance::Mode::system); }

    // Handles pending events first, so that a page switched just before the call is drawn in its
    // new state. A failed ASSERT leaves only this function: the test goes on to its next picture.
    void save(QWidget& widget, const QString& name) {
        QCoreApplication::processEvents();
        const QImage image = test::renderOpaque(widget);
        ASSERT_FALSE(image.isNull());
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString dark =
            GetParam() == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString path = folder + QStringLiteral("/checkup-") + name + QLatin1Char('-') + dark +
                             QStringLiteral(".png");
        ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
        // Two pixels in from the left edge, at half height, lies plain background. Its lightness,
        // below 128 for dark, tells whether the widget took the appearance under test.
        const QColor corner = image.pixelColor(2, image.height() / 2);
        EXPECT_EQ(corner.lightness() < 128, GetParam() == Appearance::Mode::dark)
            << name.toStdString() << " " << test::describe(corner);
    }

    LibraryRecord library(const QString& name, qint64 render, int inside) const {
        LibraryRecord record = fixture.library(name, 3'000'000'000, render, 0);
        record.media = {};
        record.media.internalCount = inside;
        // The LL suffix keeps the product out of int range trouble: 12 files inside make
        // 4'800'000'000 bytes, more than 32 bits hold.
        record.originalMediaSize = inside * 400'000'000LL;
        record.archivedLinkCount = 0;
        return record;
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
};

TEST_P(CheckupPreviews, HomeLibraryPagesAndWelcome) {
    const LibraryRecord advised = library(QStringLiteral("Wedding"), 2'400'000'000, 12);
    LibraryRecord missing = library(QStringLiteral("Documentary"), 150'000'000, 0);
    missing.media.missingCount = 2;
    const LibraryRecord away = test::ShellFixture::offlineLibrary(QStringLiteral("Archive 2019"));
    test::ShellFixture::catalog(*store, {missing, advised, library(QStringLiteral("Ad A"), 0, 0),
                                         library(QStringLiteral("Ad B"), 0, 0),
                                         library(QStringLiteral("Ad C"), 0, 0), away});
    MainWindow::Seams seams;
    // Both seams answer without a dialog and without ending the process, so closing the window
    // cannot stall or stop the test run.
    seams.quitPrompt.ask = [](const QuitPrompt::Plan&) { return QuitPrompt::Choice::keep; };
    seams.quit = [] {};
    MainWindow window(*store, seams);
    window.resize(1180, 900);
    window.show();
    QCoreApplication::processEvents();
    auto* view = qobject_cast<CheckupView*>(window.rootView()->modeView());
    ASSERT_NE(view, nullptr);
    // Six libraries are in the catalog, but the offline one is not counted. Of the other five, the
    // three ads are in order, hence 3/5.
    EXPECT_EQ(view->homeRing()->label(), QStringLiteral("3/5"));
    save(window, QStringLiteral("home"));

    view->setOpenLibrary(advised.id());
    save(window, QStringLiteral("library"));
    view->setOpenLibrary(away.id());
    save(window, QStringLiteral("library-offline"));

    WelcomeSheet welcome({});
    welcome.show();
    save(welcome, QStringLiteral("welcome"));
}

// One card per look: done, to do, to do and advised, and not judged yet.
TEST_P(CheckupPreviews, AStepCardInEachState) {
    LibraryRecord record = library(QStringLiteral("Wedding"), 0, 3);
    record.media.missingCount = 2;
    test::ShellFixture::catalog(*store, {record});
    const QList<LibraryCheckup> items = store->checkups({GeneratedKind::render});
    ASSERT_EQ(items.size(), 1);
    const LibraryCheckup& item = items.front();
    ASSERT_EQ(item.nextStep(), CheckupStep::gather);
    // The state is what the card is expected to work out from the record, not something handed to
    // it; display receives isNext alone. The record has no render files, three media files inside,
    // two missing and no duplicate report, which gives the four looks.
    struct Case {
        CheckupStep step;
        StepState state;
        bool isNext;
        const char* name;
    };
    for (const Case& c : {Case{CheckupStep::clean, StepState::done, false, "done"},
                          Case{CheckupStep::lighten, StepState::todo, false, "todo"},
                          Case{CheckupStep::gather, StepState::todo, true, "advised"},
                          Case{CheckupStep::duplicates, StepState::unknown, false, "unknown"}}) {
        SCOPED_TRACE(c.name);
        QWidget host;
        // The host paints its own background because save samples it: the sampled pixel falls in
        // the 16-pixel margin around the card.
        host.setAutoFillBackground(true);
        host.setBackgroundRole(QPalette::Window);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* card = new StepCard(*store, c.step, &host);
        card->display(item, c.isNext, false, false, [](ActiveSheet::Kind) { return true; });
        layout->addWidget(card);
        host.resize(460, 230);
        host.show();
        EXPECT_EQ(card->state(), c.state);
        EXPECT_EQ(card->isNext(), c.isNext);
        save(host, QStringLiteral("card-") + QString::fromUtf8(c.name));
    }
}

INSTANTIATE_TEST_SUITE_P(Appearances, CheckupPreviews,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark),
                         [](const auto& info) {
                             return info.param == Appearance::Mode::dark ? "dark" : "light";
                         });

}  // namespace
}  // namespace moravela
