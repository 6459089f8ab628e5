/*
 * Exercises the shell of the main window: sheets, done alerts, the check-up and advanced modes,
 * menus, jobs bar, status bar, settings and catalog export. Tests drive a fresh store through its
 * setters, or the widgets through clicks, and read the widgets back. Many rebuilds are queued, so
 * a test calls settle before it looks at them, while values that follow the store at once are
 * checked directly. The window's prompts, file panels and quitting go through replaceable seams
 * that count calls or return fixed answers. Settings, language, appearance and mode views are
 * shared by the whole process, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/checkup/CheckupListModel.h"
#include "views/checkup/CheckupView.h"
#include "views/common/Appearance.h"
#include "views/common/Brand.h"
#include "views/common/EmptyCatalogView.h"
#include "views/common/RevealInFileManager.h"
#include "views/shell/JobRow.h"
#include "views/shell/JobsBar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/ModePicker.h"
#include "views/shell/ModeViews.h"
#include "views/shell/RootView.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/SheetRegistry.h"
#include "views/shell/SheetRouter.h"
#include "views/shell/StatusBar.h"

namespace moravela {
namespace {

using Kind = ActiveSheet::Kind;

// Lets every queued rebuild run (they wait for the next turn of the event loop).
void settle() {
    // Deferred deletes are sent explicitly because processEvents leaves them alone outside a
    // running event loop; without that a QPointer to a closed sheet would stay set. Three rounds
    // let work queued by one round run in the next, for example a sheet closed in the first and
    // destroyed in the second.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Panels and alerts answered without a window: nothing in these tests ever blocks.
struct SilentSeams {
    // Counters raised by the lambdas from seams(). They are reached through this, so the object
    // must outlive the windows built with them.
    int quits = 0;
    int settingsShown = 0;
    int verifyArchiveAsked = 0;

    // Fixed answers: keep for the quit prompt, a refusal for erasing, and an empty optional for
    // the file panel, which means no file was picked. A test that needs another answer changes its
    // own copy of the returned struct.
    MainWindow::Seams seams() {
        MainWindow::Seams s;
        s.quitPrompt.ask = [](const QuitPrompt::Plan&) { return QuitPrompt::Choice::keep; };
        s.quitPrompt.confirmErase = [](const QList<TrashItem>&) { return false; };
        s.quitPrompt.showErrors = [](const QStringList&) {};
        s.exportPanel.chooseFile = [](ExportFormat, const QString&) {
            return std::optional<QString>();
        };
        s.exportPanel.showFailure = [](const QString&, const QString&) {};
        s.quit = [this] { ++quits; };
        s.showSettings = [this] { ++settingsShown; };
        s.chooseArchiveToVerify = [this](CatalogStore&, QWidget*) { ++verifyArchiveAsked; };
        return s;
    }
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The checks compare English texts and one test switches to German, so the language is set
        // again before each test.
        Lang::shared().setLanguage(AppLanguage::en);
        // Tests that fill in a hook build the store again afterwards, since this one was made with
        // the hooks still empty.
        store = fixture.makeStore(hooks);
    }
    // The mode is stored outside the fixture, so a leftover value would decide which view the next
    // test's window opens.
    void TearDown() override { Settings::remove(QStringLiteral("appMode")); }

    // Shows the window and settles, so callers start with the first view already built. The window
    // stays local to the test body and is destroyed before the store it refers to.
    std::unique_ptr<MainWindow> window(SheetRegistry* registry = nullptr) {
        auto w = std::make_unique<MainWindow>(*store, silent.seams(), registry);
        w->show();
        settle();
        return w;
    }

    // Declaration order matters: members are destroyed from last to first, so the store goes
    // before the hooks and the fixture that made it.
    test::ShellFixture fixture;
    CatalogStore::Hooks hooks;
    std::unique_ptr<CatalogStore> store;
    SilentSeams silent;
};

// ---- Sheet router ---------------------------------------------------------------------------

class TestSheet final : public QDialog {
  public:
    // Keeps the id of the request it was built from, so a test can tell two sheets of the same
    // kind apart.
    TestSheet(const ActiveSheet& sheet, QWidget* parent) : QDialog(parent), id(sheet.id()) {
        setObjectName(QStringLiteral("testSheet"));
    }
    QString id;
};

// Only the clean kind gets a builder; the other kinds fall to the placeholder sheet. The builder
// captures this to count, so the object must not be copied or moved once made.
struct CountingRegistry {
    SheetRegistry registry;
    int built = 0;
    CountingRegistry() {
        registry.add(Kind::clean, [this](CatalogStore&, const ActiveSheet& sheet, QWidget* p) {
            ++built;
            return new TestSheet(sheet, p);
        });
    }
};

TEST_F(ShellTest, EveryKindOpensItsSheetOrThePlaceholderWindowModal) {
    CountingRegistry sheets;
    auto w = window(&sheets.registry);
    SheetRouter& router = *w->rootView()->router();
    // The kinds are opened one after another with nothing closed in between, so each round after
    // the first also replaces the sheet of the round before.
    for (Kind kind : ActiveSheet::allKinds()) {
        const ActiveSheet sheet = ActiveSheet::request(kind);
        SCOPED_TRACE(sheet.id().toStdString());
        store->setSheet(sheet);
        settle();
        QDialog* dialog = router.openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->parentWidget(), w.get());
        // The clean kind is the one CountingRegistry knows, so it alone gives the test's own
        // sheet.
        EXPECT_EQ(dialog->objectName(), kind == Kind::clean ? QStringLiteral("testSheet")
                                                            : QStringLiteral("placeholderSheet"));
        EXPECT_EQ(router.openID(), sheet.id());
    }
}

TEST_F(ShellTest, TheSameIdKeepsTheSheetAndAnotherIdOpensAFreshOne) {
    CountingRegistry sheets;
    auto w = window(&sheets.registry);
    SheetRouter& router = *w->rootView()->router();

    store->setSheet(ActiveSheet::plain(Kind::trash));
    settle();
    // A QPointer turns null when its dialog is destroyed, which tells a destroyed sheet from one
    // that is merely hidden.
    QPointer<QDialog> trash = router.openDialog();
    ASSERT_TRUE(trash);
    store->setSheet(ActiveSheet::plain(Kind::trash));
    settle();
    EXPECT_EQ(router.openDialog(), trash.data()) << "same id: same sheet, same state";

    // Both requests name the same library and differ just in their UUID, so a new request counts
    // as another sheet even with equal contents.
    const ActiveSheet first = CleanRequest{QUuid::createUuid(), {QStringLiteral("v|A.fcpbundle")}};
    const ActiveSheet second = CleanRequest{QUuid::createUuid(), {QStringLiteral("v|A.fcpbundle")}};
    store->setSheet(first);
    settle();
    EXPECT_FALSE(trash) << "another id closes the open sheet";
    QPointer<QDialog> a = router.openDialog();
    store->setSheet(second);
    settle();
    EXPECT_FALSE(a);
    ASSERT_NE(router.openDialog(), nullptr);
    // The cast holds because clean sheets come from the registry's builder, which makes a
    // TestSheet.
    EXPECT_EQ(static_cast<TestSheet*>(router.openDialog())->id, second.id());
    // The replaced sheet's closing did not clear the value that replaced it.
    ASSERT_TRUE(store->sheet().has_value());
    EXPECT_EQ(store->sheet()->id(), second.id());
    // Two clean sheets were built; the trash sheet was a placeholder and does not pass through the
    // counter.
    EXPECT_EQ(sheets.built, 2);
}

TEST_F(ShellTest, ClosingSheetAAfterBWasAskedForKeepsB) {
    CountingRegistry sheets;
    auto w = window(&sheets.registry);
    SheetRouter& router = *w->rootView()->router();
    store->setSheet(ActiveSheet::plain(Kind::orphans));
    settle();
    QDialog* a = router.openDialog();
    ASSERT_NE(a, nullptr);

    const ActiveSheet b = CleanRequest{};
    // The store already holds B when A is rejected, with no turn of the event loop between. A's
    // closing may clear the store only while the value is still its own; otherwise the request for
    // B would be lost before it was shown.
    store->setSheet(b);
    a->reject();  // the user closes A before the router turned to B
    settle();
    ASSERT_TRUE(store->sheet().has_value());
    EXPECT_EQ(store->sheet()->id(), b.id());
    ASSERT_NE(router.openDialog(), nullptr);
    EXPECT_EQ(router.openID(), b.id());
}

TEST_F(ShellTest, ClosingTheSheetClearsTheStoreAndChangesInOneTurnBuildOnce) {
    CountingRegistry sheets;
    auto w = window(&sheets.registry);
    SheetRouter& router = *w->rootView()->router();
    // Three requests in one turn leave just the last one for the queued router, so built is 1 and
    // not 3.
    store->setSheet(ActiveSheet(CleanRequest{}));
    store->setSheet(ActiveSheet(CleanRequest{}));
    const ActiveSheet last = CleanRequest{};
    store->setSheet(last);
    settle();
    EXPECT_EQ(sheets.built, 1);
    EXPECT_EQ(router.openID(), last.id());

    store->setSheet(ActiveSheet::plain(Kind::archiveAll));
    settle();
    auto* placeholder = qobject_cast<PlaceholderSheet*>(router.openDialog());
    ASSERT_NE(placeholder, nullptr);
    // Closing works back to the store: the sheet value is cleared along with the dialog.
    QTest::mouseClick(placeholder->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(store->sheet().has_value());
    EXPECT_EQ(router.openDialog(), nullptr);

    // Clearing the value from elsewhere closes the open sheet.
    store->setSheet(ActiveSheet::plain(Kind::trash));
    settle();
    QPointer<QDialog> open = router.openDialog();
    store->setSheet(std::nullopt);
    settle();
    EXPECT_FALSE(open);
}

// ---- "Done" alerts --------------------------------------------------------------------------

TEST_F(ShellTest, TwoDetachedJobsGiveTwoDoneAlertsOldestFirst) {
    auto w = window();
    for (const auto& [title, summary] : {std::pair{"Archive Everything", "12 libraries archived"},
                                         std::pair{"Verification", "40 libraries verified"}}) {
        // Detaching comes before ending: a job detached while it ran leaves a summary, and the
        // quiet job at the end shows that one never detached does not.
        const BackgroundJob job =
            store->registerJob(QString::fromUtf8(title), {}, BackgroundJob::Unit::items);
        store->detachJob(job.id);
        store->endJob(job.id, QString::fromUtf8(summary));
    }
    settle();
    QMessageBox* first = w->rootView()->doneAlert();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Done"));
    // The text is the job's title, a line feed and the summary given to endJob.
    EXPECT_EQ(first->informativeText(),
              QStringLiteral("Archive Everything\n12 libraries archived"));
    QTest::mouseClick(first->button(QMessageBox::Ok), Qt::LeftButton);
    settle();
    // Answering removes just the oldest summary; the alert for the next one is then open after
    // settling.
    EXPECT_EQ(store->jobSummaries().size(), 1);
    QMessageBox* second = w->rootView()->doneAlert();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->informativeText(), QStringLiteral("Verification\n40 libraries verified"));
    QTest::mouseClick(second->button(QMessageBox::Ok), Qt::LeftButton);
    settle();
    EXPECT_TRUE(store->jobSummaries().isEmpty());
    EXPECT_EQ(w->rootView()->doneAlert(), nullptr);

    // A job that was never detached ends without a notice.
    const BackgroundJob quiet =
        store->registerJob(QStringLiteral("Copy"), {}, BackgroundJob::Unit::bytes);
    store->endJob(quiet.id, QStringLiteral("done"));
    settle();
    EXPECT_EQ(w->rootView()->doneAlert(), nullptr);
}

// ---- Modes ----------------------------------------------------------------------------------

TEST_F(ShellTest, TheStoredModeOpensAndABogusOneOpensTheCheckup) {
    // A null stored value means the key is removed, so no mode is stored at all; view is the
    // object name expected in the window.
    struct Case {
        const char* stored;
        const char* view;
    };
    for (const Case& c : {Case{"advanced", "advancedView"}, Case{"checkup", "checkupView"},
                          Case{"bogus", "checkupView"}, Case{nullptr, "checkupView"}}) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored) {
            Settings::setValue(QStringLiteral("appMode"), QString::fromUtf8(c.stored));
        } else {
            Settings::remove(QStringLiteral("appMode"));
        }
        // Made after the setting is written, since the stored mode decides which view the window
        // opens with.
        auto w = window();
        ASSERT_NE(w->rootView()->modeView(), nullptr);
        EXPECT_EQ(w->rootView()->modeView()->objectName(), QString::fromUtf8(c.view));
        // Derives the picker button from the expected view: for bogus the view is checkupView, so
        // the check-up button must be the checked one.
        const AppMode shown = QString::fromUtf8(c.view) == QLatin1String("advancedView")
                                  ? AppMode::advanced
                                  : AppMode::checkup;
        EXPECT_TRUE(w->rootView()->modePicker()->button(shown)->isChecked());
    }
}

TEST_F(ShellTest, ThePickerSwitchesTheModeAndKeepsEachViewWithItsState) {
    auto w = window();
    // The check-up is the shell's own view of its mode; nobody has to install it.
    auto* shown = qobject_cast<CheckupView*>(w->rootView()->modeView());
    ASSERT_NE(shown, nullptr);
    // QPointers show whether the view and its action are destroyed or just hidden. The first half
    // of the test needs them kept, the second half needs them gone.
    QPointer<QWidget> checkup = shown;
    QPointer<QAction> checkupScan = shown->scanAction();
    ASSERT_TRUE(w->toolbar()->actions().contains(checkupScan.data()));
    EXPECT_EQ(w->rootView()->keptView(AppMode::advanced), nullptr) << "built when first shown";
    // Text typed here is the state that must still be there after a round trip through the other
    // mode.
    shown->searchField()->setText(QStringLiteral("wed"));
    ModePicker& picker = *w->rootView()->modePicker();
    EXPECT_EQ(picker.toolTip(), QStringLiteral("Check-up guides you one library at a time. "
                                               "Advanced shows the full list with every tool."));
    QTest::mouseClick(picker.button(AppMode::advanced), Qt::LeftButton);
    // Checked before settling: the click itself stores the choice.
    EXPECT_EQ(Settings::textValue(QStringLiteral("appMode")), QStringLiteral("advanced"));
    settle();
    ASSERT_TRUE(checkup) << "the other mode's view is kept";
    EXPECT_FALSE(checkup->isVisible());
    ASSERT_TRUE(checkupScan);
    EXPECT_FALSE(checkupScan->isVisible()) << "its toolbar items step aside with it";
    EXPECT_EQ(w->rootView()->modeView()->objectName(), QStringLiteral("advancedView"));
    EXPECT_EQ(w->rootView()->mode(), AppMode::advanced);
    EXPECT_FALSE(picker.button(AppMode::checkup)->isChecked());
    auto* advanced = qobject_cast<ContentView*>(w->rootView()->modeView());
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(w->focusWidget(), advanced->table()) << "the arrows move through the libraries";
    QPointer<QWidget> kept = advanced;

    // Back and forth: the same views, shown again as they were left.
    QTest::mouseClick(picker.button(AppMode::checkup), Qt::LeftButton);
    settle();
    EXPECT_EQ(w->rootView()->modeView(), checkup.data());
    EXPECT_TRUE(checkup->isVisible());
    EXPECT_TRUE(checkupScan->isVisible());
    EXPECT_EQ(shown->searchField()->text(), QStringLiteral("wed")) << "its state is kept";
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isVisible());
    QTest::mouseClick(picker.button(AppMode::advanced), Qt::LeftButton);
    settle();
    EXPECT_EQ(w->rootView()->modeView(), kept.data());
    // Kept views leave their actions in the toolbar and only hide them, so a list of what the user
    // sees has to skip invisible ones.
    const auto visibleItems = [&] {
        QStringList texts;
        for (const QAction* item : w->toolbar()->actions()) {
            if (item->isVisible()) {
                texts << item->text();
            }
        }
        return texts;
    };
    // Kept as the reference for the end of the test, where the toolbar must come back with the
    // same items in the same order.
    const QStringList advancedItems = visibleItems();

    // A view set for the mode takes the check-up's place and fills the toolbar; the kept
    // check-up and its items leave. The advanced window's own items step aside.
    ModeViews::set(AppMode::checkup, [](CatalogStore&, QToolBar& toolbar, QWidget* parent) {
        // The builder adds its actions to the toolbar itself and hands back a view made with the
        // given parent.
        toolbar.addAction(QStringLiteral("Run the Check-up"));
        auto* view = new QWidget(parent);
        view->setObjectName(QStringLiteral("installedCheckup"));
        return view;
    });
    // The window and its check-up existed before the builder was set, so the builder has to be
    // found at the switch and win over the kept view.
    QTest::mouseClick(picker.button(AppMode::checkup), Qt::LeftButton);
    settle();
    EXPECT_EQ(w->rootView()->modeView()->objectName(), QStringLiteral("installedCheckup"));
    EXPECT_FALSE(checkup) << "replaced by the view set for its mode";
    EXPECT_FALSE(checkupScan);
    const QStringList items = visibleItems();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.last(), QStringLiteral("Run the Check-up"));
    EXPECT_FALSE(items.contains(QStringLiteral("Scan Disks"))) << "the check-up's items are gone";
    // An empty builder takes the entry away again. It is set through a static call, not on this
    // window, and would otherwise reach later tests.
    ModeViews::set(AppMode::checkup, {});
    QTest::mouseClick(picker.button(AppMode::advanced), Qt::LeftButton);
    settle();
    EXPECT_EQ(visibleItems(), advancedItems);
}

TEST_F(ShellTest, EmptyCatalogUntilALibraryArrivesAndItsButtonScans) {
    auto w = window();
    auto* view = qobject_cast<CheckupView*>(w->rootView()->modeView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->showsEmptyCatalog());
    QPushButton* scan = view->emptyView()->scanButton();
    EXPECT_EQ(scan->text(), QStringLiteral("Scan Disks"));
    EXPECT_TRUE(scan->isEnabled());
    // The button follows the scanning flag at once, so nothing is settled here; the change away
    // from the empty view below is read after settling.
    store->setScanning(true);
    EXPECT_FALSE(scan->isEnabled());
    store->setScanning(false);
    test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Wedding"))});
    settle();
    EXPECT_FALSE(view->showsEmptyCatalog());
    EXPECT_EQ(view->listModel()->rowCount(), 1);
}

TEST_F(ShellTest, ReturningToTheFrontRescansTheQueuedLibrariesOnce) {
    QList<QSet<QString>> rescans;
    // Records the ids and reports completion right away, so no real scan runs. The callback may be
    // empty, and calling an empty std::function would throw.
    hooks.rescan = [&](CatalogStore&, const QSet<QString>& ids, std::function<void()> done) {
        rescans.push_back(ids);
        if (done) {
            done();
        }
    };
    // The store from SetUp was made without this hook, so it is replaced before a window refers to
    // it.
    store = fixture.makeStore(hooks);
    auto w = window();
    EXPECT_FALSE(w->rootView()->rescanQueued()) << "an empty queue starts nothing";
    // rescanOnReturn gives access to the queue itself, which lets the test fill it directly.
    store->rescanOnReturn() = {QStringLiteral("a|A.fcpbundle"), QStringLiteral("a|B.fcpbundle")};
    // The first call takes the whole queue and returns true; the second finds it empty and returns
    // false, so the hook sees one call with both ids.
    EXPECT_TRUE(w->rootView()->rescanQueued());
    EXPECT_TRUE(store->rescanOnReturn().isEmpty());
    EXPECT_FALSE(w->rootView()->rescanQueued());
    ASSERT_EQ(rescans.size(), 1);
    EXPECT_EQ(rescans[0],
              (QSet<QString>{QStringLiteral("a|A.fcpbundle"), QStringLiteral("a|B.fcpbundle")}));
}

// ---- Menus ----------------------------------------------------------------------------------

TEST_F(ShellTest, MenusInOrderWithTheirShortcuts) {
    auto w = window();
    QStringList menus;
    for (QAction* action : w->menuBar()->actions()) {
        menus << action->text();
    }
    EXPECT_EQ(menus, (QStringList{"File", "Catalog", "Help"}));

    QMenu* catalog = w->menuBar()->actions().at(1)->menu();
    QStringList rows;
    for (QAction* action : catalog->actions()) {
        // Separators become dashes so that their positions are compared along with the items.
        rows << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    EXPECT_EQ(rows, (QStringList{"Scan All Disks", "Verify All Libraries", "Check Everything Again",
                                 "Archive Everything…", "—", "Export Catalog as CSV…",
                                 "Export Catalog as JSON…", "Export Media Issues as CSV…", "—",
                                 "Orphan Rushes…", "Verify an Archive…", "Moravela Trash…"}));
    EXPECT_EQ(w->scanAllAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(w->catalogAction(MainWindow::exportCsvRow)->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    EXPECT_EQ(w->catalogAction(MainWindow::trashRow)->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+Shift+Backspace")));
    EXPECT_EQ(w->settingsAction()->text(), QStringLiteral("Settings…"));
    EXPECT_EQ(w->settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(w->quitAction()->text(), QStringLiteral("Quit"));
    EXPECT_EQ(w->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(w->aboutAction()->text(), QStringLiteral("About Moravela"));
    // Separators are left out here, since just the items and their order matter.
    QStringList file;
    for (QAction* action : w->menuBar()->actions().at(0)->menu()->actions()) {
        if (!action->isSeparator()) {
            file << action->text();
        }
    }
    EXPECT_EQ(file, (QStringList{"Settings…", "Quit"})) << "no item for a new window";
}

TEST_F(ShellTest, CatalogRowsAreDisabledWhileTheirWorkRunsAndOpenTheirSheets) {
    QList<bool> verifications;
    // Notes the resume flag of each request, which sets the two verification rows apart: Verify
    // All passes true, Check Everything Again passes false.
    hooks.verifyAllLibraries = [&](CatalogStore&, bool resume) { verifications << resume; };
    store = fixture.makeStore(hooks);
    auto w = window();
    // Reads six rows in a fixed order: scan, verify, check again, archive all, export CSV and
    // trash. The expected lists below follow it by position.
    const auto enabled = [&] {
        QList<bool> out;
        for (int row :
             {MainWindow::scanAllRow, MainWindow::verifyAllRow, MainWindow::checkAgainRow,
              MainWindow::archiveAllRow, MainWindow::exportCsvRow, MainWindow::trashRow}) {
            out << w->catalogAction(static_cast<MainWindow::CatalogRow>(row))->isEnabled();
        }
        return out;
    };
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true, true, true, true}));
    store->setScanning(true);
    // A scan turns off its own row only; verifying, archiving and exporting stay available.
    EXPECT_EQ(enabled(), (QList<bool>{false, true, true, true, true, true}));
    store->setScanning(false);

    w->catalogAction(MainWindow::verifyAllRow)->trigger();
    w->catalogAction(MainWindow::checkAgainRow)->trigger();
    EXPECT_EQ(verifications, (QList<bool>{true, false}));
    // No verification really runs; registering this job is enough to turn off the second and third
    // entries until endJob.
    const BackgroundJob job =
        store->registerJob(moravela::tr("Verification"), {}, BackgroundJob::Unit::items);
    EXPECT_EQ(enabled(), (QList<bool>{true, false, false, true, true, true}));
    w->catalogAction(MainWindow::verifyAllRow)->trigger();
    EXPECT_EQ(verifications.size(), 2) << "no second verification while one runs";
    store->endJob(job.id, QString());
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true, true, true, true}));

    struct Row {
        MainWindow::CatalogRow row;
        const char* sheet;
    };
    for (const Row& r :
         {Row{MainWindow::archiveAllRow, "archive-all"}, Row{MainWindow::orphansRow, "orphans"},
          Row{MainWindow::trashRow, "trash"}}) {
        // The trigger itself sets the sheet value, so the id is read without settling, and each
        // round replaces the value of the one before.
        w->catalogAction(r.row)->trigger();
        ASSERT_TRUE(store->sheet().has_value());
        EXPECT_EQ(store->sheet()->id(), QString::fromUtf8(r.sheet));
    }
    // Verifying an archive goes through its seam rather than the sheet value, and the seam here
    // just counts.
    w->catalogAction(MainWindow::verifyArchiveRow)->trigger();
    EXPECT_EQ(silent.verifyArchiveAsked, 1);
    QTest::keyClick(w.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(silent.settingsShown, 1);
}

// ---- Jobs bar -------------------------------------------------------------------------------

BackgroundJob startedJob(const QString& title, BackgroundJob::Unit unit, qint64 total, qint64 done,
                         int secondsAgo) {
    // Makes a job that looks as if it had run for secondsAgo seconds: the start is moved back and
    // the counters are set, with no work behind it.
    BackgroundJob job = BackgroundJob::make(title, {}, unit);
    job.started = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    job.progress->setTotal(total);
    job.progress->setDone(done);
    return job;
}

TEST_F(ShellTest, JobsBarRowsTheirFiguresAndStop) {
    QWidget host;
    // The host widget owns the bar as its child, so the bar is deleted with it at the end of the
    // test.
    auto* jobsBar = new JobsBar(*store, &host);
    JobsBar& bar = *jobsBar;
    host.show();
    EXPECT_TRUE(bar.isHidden()) << "no job: no room taken";
    EXPECT_FALSE(bar.isTicking()) << "no job: no timer";

    struct Case {
        const char* what;
        BackgroundJob::Unit unit;
        qint64 total, done;
        int secondsAgo;
        // In thousandths, cut and not rounded: 100 of 696 is 143.67 and gives 143, 100 of 37352 is
        // 2.67 and gives 2. A total of 0 and more done than announced both give a full 1000.
        int barValue;
        // Done divided by elapsed time, cut to a whole number: 100 bytes in 10 s give 10, 25 bytes
        // in 10 s give 2. Item jobs show no rate, nor does a job with no time elapsed.
        qint64 rate;  // bytes per second shown, -1 for none
        // What remains divided by the rate: (696 - 100) / 10 is 59.6 s, shown as 1:00, and (37352
        // - 100) / 10 is 3725.2 s, shown as 1:02:05. Empty when the total is 0, when nothing
        // remains or when no time has passed.
        const char* left;
    };
    const Case cases[] = {
        {"59.6 s left", BackgroundJob::Unit::bytes, 696, 100, 10, 143, 10, "1:00 left"},
        {"3725.2 s left", BackgroundJob::Unit::items, 37352, 100, 10, 2, -1, "1:02:05 left"},
        {"nothing to count", BackgroundJob::Unit::items, 0, 0, 10, 1000, -1, ""},
        {"more done than announced", BackgroundJob::Unit::bytes, 10, 25, 10, 1000, 2, ""},
        {"first second", BackgroundJob::Unit::bytes, 100, 50, 0, 500, -1, ""},
    };
    for (const Case& c : cases) {
        store->addJob(startedJob(QString::fromUtf8(c.what), c.unit, c.total, c.done, c.secondsAgo));
    }
    // Called by hand so the rows can be read now rather than after the next tick.
    bar.refresh();
    EXPECT_FALSE(bar.isHidden());
    EXPECT_TRUE(bar.isTicking());
    const QList<JobRow*> rows = bar.rows();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rows[i]->titleText(), QString::fromUtf8(c.what)) << "rows in job order";
        EXPECT_EQ(rows[i]->progressBar()->value(), c.barValue);
        EXPECT_EQ(rows[i]->progressBar()->width(), 120);
        // The current time is passed in as the start plus secondsAgo, so rate and time left come
        // out exact however long the test has been running.
        rows[i]->refresh(store->jobs().at(static_cast<qsizetype>(i)).started.addSecs(c.secondsAgo));
        EXPECT_EQ(rows[i]->rateText(),
                  c.rate < 0 ? QString() : byteCountText(c.rate) + QStringLiteral("/s"));
        EXPECT_EQ(rows[i]->timeLeftText(), QString::fromUtf8(c.left));
    }

    // The counters are read again at each tick, nothing else announces them.
    store->jobs().at(0).progress->setPrefix(QStringLiteral("Copying "));
    store->jobs().at(0).progress->setCurrent(QStringLiteral("A001.mov"));
    // No refresh is called here, so the bar's own timer has to bring the new text in. The row
    // joins the prefix and the current item.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rows[0]->currentText() == QStringLiteral("Copying A001.mov"); }, 2000));

    // This copy is taken before the click and still sees the cancellation, because copies of a job
    // share the token.
    const BackgroundJob first = store->jobs().at(0);
    QTest::mouseClick(rows[0]->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(first.token->isCancelled());
    EXPECT_EQ(bar.rows().size(), std::size(cases)) << "the row stays until the job ends";
    // Loops over a copy, because endJob takes jobs out of the list being walked.
    for (const BackgroundJob& job : QList<BackgroundJob>(store->jobs())) {
        store->endJob(job.id, QString());
    }
    EXPECT_TRUE(bar.isHidden());
    EXPECT_FALSE(bar.isTicking());
}

// ---- Status bar -----------------------------------------------------------------------------

TEST_F(ShellTest, StatusBarSumsUpTheCatalog) {
    StatusBar bar(*store);
    bar.show();
    EXPECT_TRUE(bar.lastScanText().isEmpty()) << "before any scan the right side is empty";
    const QString dot = QStringLiteral(" \u00B7 ");
    // One library gives 2,000,000,000 bytes in all, of which 350,000,000 count as reclaimable
    // while no kinds are stored.
    test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Wedding"))});
    EXPECT_EQ(bar.summaryText(), QStringLiteral("1 library") + dot + byteCountText(2'000'000'000) +
                                     dot + byteCountText(350'000'000) +
                                     QStringLiteral(" reclaimable"));

    // Two forms of backup: this one sits in a backups folder under a timestamp name, the next has
    // a date in brackets after the library's name. Both must raise the backup count.
    LibraryRecord backup = fixture.library(QStringLiteral("Wedding 2"));
    backup.relativePath = QStringLiteral("Final Cut Backups/Wedding/20240101_1200_GMT+1.fcpbundle");
    backup.name = QStringLiteral("20240101_1200_GMT+1");
    LibraryRecord dated = backup;
    dated.relativePath = QStringLiteral("Wedding (2024-01-02).fcpbundle");
    dated.name = QStringLiteral("Wedding (2024-01-02)");
    test::ShellFixture::catalog(*store, {backup, dated});
    EXPECT_TRUE(bar.summaryText().endsWith(dot + QStringLiteral("2 backups")))
        << bar.summaryText().toStdString();

    // The setting applies at once; an empty one reclaims nothing.
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QString());
    EXPECT_TRUE(bar.summaryText().contains(byteCountText(0) + QStringLiteral(" reclaimable")))
        << bar.summaryText().toStdString();
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("render"));
    // With render as the one kind the figure is 300,000,000 bytes, against 350,000,000 with the
    // default kinds.
    EXPECT_TRUE(
        bar.summaryText().contains(byteCountText(300'000'000) + QStringLiteral(" reclaimable")));
    // Back to the default, so the stored kinds do not leak into later tests.
    Settings::remove(QStringLiteral("defaultCleanKinds"));

    store->setScanning(true);
    store->setScanMessage(QStringLiteral("Searching Studio… /Projects"));
    EXPECT_EQ(bar.messageText(), QStringLiteral("Searching Studio… /Projects"));
    // A running scan takes the place of the totals: its message shows and the summary goes blank.
    EXPECT_TRUE(bar.summaryText().isEmpty());
    EXPECT_FALSE(bar.stopButton()->isHidden());
    store->setScanning(false);
    store->setLastScanDate(QDateTime::currentDateTimeUtc().addSecs(-120));
    EXPECT_TRUE(bar.lastScanText().startsWith(QStringLiteral("Last scan ")));
}

// ---- Settings -------------------------------------------------------------------------------

TEST_F(ShellTest, SettingsCleanKindsFollowTheStoredText) {
    SettingsWindow settings;
    settings.show();
    // Reads the switches in the order of allGeneratedKinds, so the position in the expected lists
    // stands for the kind. The first two places are cache and render, as the text written further
    // down shows.
    const auto state = [&] {
        QList<bool> out;
        for (GeneratedKind kind : allGeneratedKinds()) {
            out << settings.cleanKindSwitch(kind)->isChecked();
        }
        return out;
    };
    const QString key = QStringLiteral("defaultCleanKinds");
    Settings::remove(key);
    // With no stored text the defaults apply: the first two on, the others off.
    EXPECT_EQ(state(), (QList<bool>{true, true, false, false}));

    settings.cleanKindSwitch(GeneratedKind::proxy)->click();
    // The text is written in alphabetical order, not in the order of the switches: proxy comes
    // before render although its switch comes after.
    EXPECT_EQ(Settings::textValue(key), QStringLiteral("cache,proxy,render"));
    // A click changes the stored text, so each switch is read again just before it is clicked.
    for (GeneratedKind kind : allGeneratedKinds()) {
        if (settings.cleanKindSwitch(kind)->isChecked()) {
            settings.cleanKindSwitch(kind)->click();
        }
    }
    // All off is stored as an empty text and not as a missing key, because a missing key would
    // bring the defaults back.
    EXPECT_EQ(Settings::value(key), QVariant(QString()));
    EXPECT_EQ(state(), (QList<bool>{false, false, false, false}));

    Settings::setValue(key, QStringLiteral(",render,,cache,render"));
    EXPECT_EQ(state(), (QList<bool>{true, true, false, false})) << "written elsewhere: shown";
    // Empty parts and the repeated render were ignored on reading, and the next write tidies the
    // text: taking render out leaves just cache.
    settings.cleanKindSwitch(GeneratedKind::render)->click();
    EXPECT_EQ(Settings::textValue(key), QStringLiteral("cache"));

    Settings::setValue(key, QStringLiteral("cache,bogus"));
    // A name that no switch stands for is carried along: turning render on gives bogus, cache and
    // render in sorted order rather than dropping bogus.
    settings.cleanKindSwitch(GeneratedKind::render)->click();
    EXPECT_EQ(Settings::textValue(key), QStringLiteral("bogus,cache,render"));
    Settings::remove(key);
}

TEST_F(ShellTest, SettingsAppearanceAppliesAtOnceAndTheWindowIsOne) {
    auto w = window();
    SettingsWindow* settings = SettingsWindow::showShared();
    EXPECT_EQ(SettingsWindow::showShared(), settings) << "asked again: raised, not doubled";
    EXPECT_TRUE(settings->appearanceButton(QStringLiteral("system"))->isChecked());
    EXPECT_EQ(settings->appearanceButton(QStringLiteral("dark"))->text(), QStringLiteral("Dark"));

    QTest::mouseClick(settings->appearanceButton(QStringLiteral("dark")), Qt::LeftButton);
    EXPECT_EQ(Settings::textValue(QStringLiteral("appearance")), QStringLiteral("dark"));
    // The click stores the choice and applies it in one go, so the palette is already dark without
    // settling.
    EXPECT_EQ(Appearance::current(), Appearance::Mode::dark);
    EXPECT_TRUE(SystemColors::isDark(QApplication::palette()));
    QTest::mouseClick(settings->appearanceButton(QStringLiteral("system")), Qt::LeftButton);
    EXPECT_EQ(Appearance::current(), Appearance::Mode::system);

    // The language picker writes the language; names stay in their own language.
    QComboBox* language = settings->languagePicker();
    const int german = language->findData(QStringLiteral("de"));
    ASSERT_GE(german, 0);
    EXPECT_EQ(language->itemText(german), QStringLiteral("Deutsch"));
    // Emits the signal that a user's choice would send. Setting the index from code does not emit
    // activated, so a handler connected to it would not run.
    language->activated(german);
    EXPECT_EQ(Lang::shared().language(), AppLanguage::de);
    EXPECT_EQ(language->itemText(german), QStringLiteral("Deutsch"));
    // The translated text is not spelled out; it is enough that the open window's menu no longer
    // shows the English one.
    EXPECT_NE(w->catalogAction(MainWindow::scanAllRow)->text(), QStringLiteral("Scan All Disks"));
    // Back to English before the button text below is compared.
    Lang::shared().setLanguage(AppLanguage::en);

    // Linux users read their own desktop's words.
    EXPECT_EQ(settings->showCatalogButton()->text(), QStringLiteral("Show in File Manager"));
    test::FakeFileViewer viewer;
    // Puts the fake in the place of the real viewer, so the test can read which paths were to be
    // revealed.
    test::Installed<FileViewer> installed(&viewer);
    QTest::mouseClick(settings->showCatalogButton(), Qt::LeftButton);
    // Revealing finishes later, so the list of paths is read only once no request is pending.
    ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
    ASSERT_EQ(viewer.revealed().size(), 1);
    EXPECT_EQ(viewer.revealed()[0], QStringList{CatalogStore::catalogPath()});

    // Closing the main window closes the settings window too, and ends the application.
    QPointer<SettingsWindow> open = settings;
    // Closing reaches the quit seam, which counts instead of ending the test program, and settling
    // then lets the settings window be destroyed.
    w->close();
    settle();
    EXPECT_FALSE(open);
    EXPECT_EQ(silent.quits, 1);
    // The stored choice and the applied mode are separate, so both are put back for the tests that
    // follow.
    Settings::remove(QStringLiteral("appearance"));
    Appearance::apply(Appearance::Mode::system);
}

// ---- Catalog export from the menu -----------------------------------------------------------

TEST_F(ShellTest, TheMenuExportsTheWholeCatalogAndAFailedWriteKeepsTheOldFile) {
    test::ShellFixture::catalog(*store,
                                {fixture.library(QStringLiteral("Wedding")),
                                 test::ShellFixture::offlineLibrary(QStringLiteral("Trip"))});
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("catalog.csv"));
    QString suggested;
    QStringList failures;
    // Starts from the silent answers and replaces the two of the export panel. The lambdas refer
    // to locals declared before the window, which therefore outlive it.
    MainWindow::Seams seams = silent.seams();
    seams.exportPanel.chooseFile = [&](ExportFormat, const QString& name) {
        suggested = name;
        return std::optional<QString>(target);
    };
    seams.exportPanel.showFailure = [&](const QString& path, const QString& reason) {
        failures << path + QStringLiteral(": ") + reason;
    };
    MainWindow w(*store, seams);
    w.show();
    // The export is started by its shortcut, so the window has to be active before the key press
    // is sent.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    EXPECT_EQ(suggested, QStringLiteral("Moravela Catalog ") + today + QStringLiteral(".csv"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);  // header, two libraries, the final line feed
    EXPECT_TRUE(lines[1].startsWith("Wedding,Studio,online,"));
    EXPECT_TRUE(lines[2].startsWith("Trip,Old Disk,disk offline,/media/editor/Old Disk/"));
    // Closed here because the same QFile is opened again at the end, and opening an open file
    // fails.
    file.close();

    // A folder that cannot be written: the old file stays and the user is told why.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("--bind"), folder.path(), folder.path()}) != 0) {
        GTEST_SKIP() << "cannot make a read-only folder here (needs root and mount)";
    }
    // The bind mount has made the folder a mount of its own, so it alone can be turned read-only.
    // Permission bits would not do, because root writes past them.
    const bool readOnly =
        QProcess::execute(
            QStringLiteral("mount"),
            {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), folder.path()}) == 0;
    // The JSON row is used, yet the panel still answers with the CSV path. A write that got
    // through would therefore leave JSON where the CSV header is expected.
    w.catalogAction(MainWindow::exportJsonRow)->trigger();
    // Unmounted before the next check: a failed ASSERT returns at once and would leave the mount
    // behind, in the way of removing the temporary folder.
    QProcess::execute(QStringLiteral("umount"), {folder.path()});
    ASSERT_TRUE(readOnly);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(target + QStringLiteral(": ")));
    // The 2 is the length of the colon and space between path and reason, so whatever goes beyond
    // it is the reason.
    EXPECT_GT(failures[0].size(), target.size() + 2) << "the reason is shown";
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("Library,Disk,Status,Path,"));
}

}  // namespace
}  // namespace moravela
