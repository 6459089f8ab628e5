/*
 * Runs the window AppRoot builds over a two-library catalog and checks which actions are enabled,
 * what relinking all moved archives does, and that Qt's own buttons change language. The fixture
 * chooses the advanced mode before building the window, then reports two moved archives and takes
 * the content view out of the root view. Tests act on that view or on the window and let events
 * run before they read the result. Work that takes longer is awaited on a condition with a time
 * limit.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/common/StyleTestSupport.h"
#include "views/shell/AppRoot.h"
#include "views/shell/MainWindow.h"
#include "views/shell/QtTranslations.h"
#include "views/shell/RootView.h"

namespace moravela {
namespace {

// The application's own window, built as main builds it, with no hook a view test would set.
class AppRootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        // Has to be set before the window is built: the cast at the end of SetUp needs the mode
        // view to be a ContentView.
        Settings::setValue(QStringLiteral("appMode"), QStringLiteral("advanced"));
        // The hooks are static and outlive a test, so any left by an earlier one are cleared here,
        // and again in TearDown.
        ContentView::setHooks({});
        store = fixture.makeStore();
        wedding = fixture.library(QStringLiteral("Wedding"));
        holiday = fixture.library(QStringLiteral("Holiday"));
        // Set before the record goes into the catalog. This is the one difference the row menu
        // test relies on: Holiday has a file to relink, Wedding has none.
        holiday.media.missingCount = 1;
        test::ShellFixture::catalog(*store, {wedding, holiday});
        window = AppRoot::buildWindow(*store);
        window->show();
        settle();
        // Two archive folders found at new places: the toolbar offers to relink them all.
        store->setMovedArchives({{wedding.id(), fixture.studio.path() + "/Moved A"},
                                 {holiday.id(), fixture.studio.path() + "/Moved B"}});
        settle();
        // The cast gives null for another kind of view, and the fatal check then keeps the test
        // body from running with a null pointer.
        content = qobject_cast<ContentView*>(window->rootView()->modeView());
        ASSERT_NE(content, nullptr);
    }
    void TearDown() override {
        // The window works on the store, so it goes first. The content pointer is not owned and
        // must not be used after this.
        window.reset();
        ContentView::setHooks({});
    }
    // Handling one event can queue another, so a few rounds are run rather than one. The number is
    // fixed, so this cannot hang, but it does not wait for slow work either; that needs qWaitFor.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    LibraryRecord wedding;
    LibraryRecord holiday;
    std::unique_ptr<MainWindow> window;
    ContentView* content = nullptr;
};

struct Expected {
    const char* name;
    QAction* action;
    bool enabled;
};

// Checks each row in turn and names it in any failure. A null action ends this helper at that row,
// since ASSERT returns only from the function it stands in; the calling test carries on.
void expectEnabled(const std::initializer_list<Expected>& cases) {
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.action, nullptr);
        EXPECT_EQ(c.action->isEnabled(), c.enabled);
    }
}

// Finds an entry of the menu itself, not of its submenus, comparing texts with every ampersand
// removed from both. Qt uses that sign for shortcut letters and doubles a literal one, so "Find &
// Relink Missing Media…" matches however it is escaped. The texts are copied first because remove
// changes a string in place. Gives null when nothing matches.
QAction* item(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (QString(action->text()).remove(QLatin1Char('&')) == QString(text).remove('&')) {
            return action;
        }
    }
    return nullptr;
}

TEST_F(AppRootTest, EveryToolbarAndMenuActionIsEnabledWhenItsConditionHolds) {
    // Nothing selected: only "Open" and "Clean" wait for a selection.
    EXPECT_TRUE(content->relinkAllAction()->isVisible());
    expectEnabled({
        {"Relink All Moved Archives", content->relinkAllAction(), true},
        {"Archive Everything", content->archiveAllAction(), true},
        {"Scan Disks", content->scanAction(), true},
        {"Open in Final Cut Pro", content->openAction(), false},
        {"Clean", content->cleanAction(), false},
        {"Inspector", content->inspectorAction(), true},
        {"Settings", window->settingsAction(), true},
        {"Quit", window->quitAction(), true},
        {"About", window->aboutAction(), true},
        {"Scan All Disks", window->catalogAction(MainWindow::scanAllRow), true},
        {"Verify All Libraries", window->catalogAction(MainWindow::verifyAllRow), true},
        {"Check Everything Again", window->catalogAction(MainWindow::checkAgainRow), true},
        {"Archive Everything (menu)", window->catalogAction(MainWindow::archiveAllRow), true},
        {"Export Catalog as CSV", window->catalogAction(MainWindow::exportCsvRow), true},
        {"Export Catalog as JSON", window->catalogAction(MainWindow::exportJsonRow), true},
        {"Export Media Issues", window->catalogAction(MainWindow::exportIssuesRow), true},
        {"Orphan Rushes", window->catalogAction(MainWindow::orphansRow), true},
        {"Verify an Archive", window->catalogAction(MainWindow::verifyArchiveRow), true},
        {"Moravela Trash", window->catalogAction(MainWindow::trashRow), true},
    });
    EXPECT_TRUE(content->verifyButton()->isEnabled());
    EXPECT_TRUE(content->exportButton()->isEnabled());

    // One library is enough for both actions that were disabled above; only those two are checked
    // again.
    content->setSelection({wedding.id()});
    settle();
    expectEnabled({
        {"Open in Final Cut Pro", content->openAction(), true},
        {"Clean", content->cleanAction(), true},
    });
}

TEST_F(AppRootTest, RowMenuItemsAreEnabledForTheLibrariesTheyFit) {
    struct Case {
        const char* item;
        bool forWedding;  // nothing missing
        bool forHoliday;  // one file missing
    };
    const Case cases[] = {
        {"Open in Final Cut Pro", true, true},
        {"Show in File Manager", true, true},
        {"Clean Generated Files…", true, true},
        {"Find & Relink Missing Media…", false, true},
        {"Export Rushes…", true, true},
        {"Rescan", true, true},
        {"Remove from Catalog", true, true},
        {"Move the Library to Another Disk…", true, true},
        {"Copies elsewhere (duplicates)", true, true},
        {"Delete the Library…", true, true},
    };
    // The menus are made without a parent, so the test owns them. The library IDs are passed in,
    // so no selection has to be made first.
    std::unique_ptr<QMenu> forWedding(content->rowMenu({wedding.id()}, nullptr));
    std::unique_ptr<QMenu> forHoliday(content->rowMenu({holiday.id()}, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* one = item(*forWedding, QString::fromUtf8(c.item));
        QAction* other = item(*forHoliday, QString::fromUtf8(c.item));
        // A missing entry stops the test here, because the checks below would follow a null
        // pointer.
        ASSERT_NE(one, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(one->isEnabled(), c.forWedding);
        EXPECT_EQ(other->isEnabled(), c.forHoliday);
    }
}

TEST_F(AppRootTest, RelinkAllMovedArchivesRunsTheStoresRelinkForEachFolder) {
    // Only starts the work: the store's list and the view's own busy flag are awaited separately
    // below, up to 20 seconds each.
    content->relinkAllAction()->trigger();
    // Each relink, done or failed, takes its library off the list of moved archives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->movedArchives().isEmpty(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content->relinkingMoved(); }, 20000));
    // The action's visibility is read only after the view has had a chance to react to the emptied
    // list.
    settle();
    EXPECT_FALSE(content->relinkAllAction()->isVisible());
}

TEST_F(AppRootTest, QtsOwnButtonsFollowTheInterfaceLanguage) {
    // Without Qt's French file the button could not change its text, which would say nothing about
    // this application, so the test is skipped.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_fr.qm"))) {
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    }
    // Created before the language changes, so the test covers a button already in use and not just
    // ones made afterwards.
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    // The label may carry a shortcut ampersand, so it is removed before comparing.
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
              QStringLiteral("Cancel"));
    Lang::shared().setLanguage(AppLanguage::fr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QtTranslations::loaded());
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
              QStringLiteral("Annuler"));
    // English is the language of Qt's built-in texts, so going back means unloading the
    // translation rather than loading another.
    Lang::shared().setLanguage(AppLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QtTranslations::loaded());
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
              QStringLiteral("Cancel"));
}

}  // namespace
}  // namespace moravela
