/*
 * Builds the main window around one store and links its menus to it. The constructor completes the
 * seams, creates the toolbar before the root view that receives it by reference, then builds the
 * menus and starts listening to the language, the settings and the store. Catalog rows call the
 * store, set its active sheet or open a panel through a seam, and the store's signals come back to
 * enable rows or report a failed save. The Quit row closes the window, so it passes through
 * closeEvent, where the trash prompt can still refuse.
 */
#include "views/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>

#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "views/archive/VerifyArchiveSheet.h"
#include "views/common/Appearance.h"
#include "views/shell/AboutDialog.h"
#include "views/shell/JobsBar.h"
#include "views/shell/ModeViews.h"
#include "views/shell/RootView.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/SheetRegistry.h"
#include "views/shell/StatusBar.h"

namespace moravela {

namespace {

// The system value leaves the switch and shares the final return, so a value outside the enum also
// follows the system.
Appearance::Mode appearanceMode(AppAppearance appearance) {
    switch (appearance) {
        case AppAppearance::light:
            return Appearance::Mode::light;
        case AppAppearance::dark:
            return Appearance::Mode::dark;
        case AppAppearance::system:
            break;
    }
    return Appearance::Mode::system;
}

// The menu texts, in menu order; empty for a divider.
const char* const kCatalogRows[] = {"Scan All Disks",
                                    "Verify All Libraries",
                                    "Check Everything Again",
                                    "Archive Everything…",
                                    "",
                                    "Export Catalog as CSV…",
                                    "Export Catalog as JSON…",
                                    "Export Media Issues as CSV…",
                                    "",
                                    "Orphan Rushes…",
                                    "Verify an Archive…",
                                    "Moravela Trash…"};

}  // namespace

// Empty seams and a null registry make the other constructor pick the standard ones.
MainWindow::MainWindow(CatalogStore& store, QWidget* parent)
    : MainWindow(store, Seams{}, nullptr, parent) {}

// The store is kept by reference and must outlive the window. The seams are moved into the window,
// and a null registry means the shared one.
MainWindow::MainWindow(CatalogStore& store, Seams seams, SheetRegistry* sheets, QWidget* parent)
    : QMainWindow(parent), store_(store), seams_(std::move(seams)) {
    setWindowTitle(QStringLiteral("Moravela"));
    setMinimumSize(1180, 640);
    resize(1280, 760);
    // Seams are completed one by one, so a test can replace one and keep the rest. The prompt and
    // the export panel are each judged by a single function: without ask or chooseFile the whole
    // group is replaced, including other members the caller had set.
    if (!seams_.quitPrompt.ask) {
        seams_.quitPrompt = QuitPrompt::standardPresenter(this);
    }
    if (!seams_.exportPanel.chooseFile) {
        seams_.exportPanel = CatalogExportPanel::standardSeams(this);
    }
    if (!seams_.chooseArchiveToVerify) {
        seams_.chooseArchiveToVerify = [](CatalogStore& store, QWidget* parent) {
            ArchiveTools::chooseArchiveToVerify(store, parent);
        };
    }
    if (!seams_.showSettings) {
        seams_.showSettings = [this] { SettingsWindow::showShared(this); };
    }
    if (!seams_.quit) {
        seams_.quit = [] { QCoreApplication::quit(); };
    }

    // The root view puts the mode's controls in this toolbar, so the user must not lose it: it
    // cannot be moved or floated, its toggle action is invisible, and the window opens no context
    // menu of its own that would list it.
    toolbar_ = addToolBar(QStringLiteral("Moravela"));
    toolbar_->setObjectName(QStringLiteral("mainToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    root_ = new RootView(store_, *toolbar_, sheets ? *sheets : SheetRegistry::shared(), this);
    setCentralWidget(root_);

    buildMenus();
    connect(&Lang::shared(), &Lang::languageChanged, this, &MainWindow::retranslate);
    connect(&store_, &CatalogStore::saveFailed, this, &MainWindow::showSaveFailure);
    // The signal carries just the key, so the new value is read back from the settings. Changes to
    // other keys are ignored here.
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [](const QString& key) {
        if (key == QLatin1String("appearance")) {
            Appearance::apply(appearanceMode(storedAppearance()));
        }
    });
    // A save that failed while the store started, before this window listened, is still
    // told once.
    if (!store_.lastSaveError().isEmpty()) {
        // Waits for the event loop, so the box opens after the constructor has returned. With this
        // window as the context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] { showSaveFailure(store_.lastSaveError()); });
    }
}

// Actions and menus are created without text: retranslate at the end names them, and the same
// method renames them when the language changes. It has to run after they all exist, since it uses
// their pointers unchecked.
void MainWindow::buildMenus() {
    fileMenu_ = menuBar()->addMenu(QString());
    settings_ = fileMenu_->addAction(QString());
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings_->setMenuRole(QAction::PreferencesRole);
    connect(settings_, &QAction::triggered, this, [this] { seams_.showSettings(); });
    fileMenu_->addSeparator();
    quit_ = fileMenu_->addAction(QString());
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    // Goes through close and not the quit seam, so that the trash prompt is asked first.
    connect(quit_, &QAction::triggered, this, &QWidget::close);

    catalogMenu_ = menuBar()->addMenu(QString());
    // A divider adds a null entry as well as a separator, which keeps the list's indexes equal to
    // those of the text table and of CatalogRow. The text at index 4 is empty, for example, so the
    // CSV export is row 5. Inserting a row means changing the table and the enum together.
    for (const char* text : kCatalogRows) {
        catalogRows_.push_back(*text ? catalogMenu_->addAction(QString()) : nullptr);
        if (!*text) {
            catalogMenu_->addSeparator();
        }
    }
    catalogAction(scanAllRow)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    catalogAction(exportCsvRow)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    // Ctrl+Alt+Backspace ends the X session on some systems.
    catalogAction(trashRow)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    for (QAction* action : std::as_const(catalogRows_)) {
        if (action) {
            // The shortcuts work wherever the focus is in the window, menu bar shown or not.
            action->setShortcutContext(Qt::WindowShortcut);
            addAction(action);
        }
    }
    for (QAction* action : {settings_, quit_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    // The row is disabled during a scan, but that state follows a signal; asking the store again
    // at the click avoids starting a second scan.
    connect(catalogAction(scanAllRow), &QAction::triggered, this, [this] {
        if (!store_.isScanning()) {
            store_.scanAll();
        }
    });
    // This row and the next call the same store method and differ only in the flag, so
    // updateEnabled turns both off together.
    connect(catalogAction(verifyAllRow), &QAction::triggered, this,
            [this] { store_.verifyAllLibraries(true); });
    connect(catalogAction(checkAgainRow), &QAction::triggered, this,
            [this] { store_.verifyAllLibraries(false); });
    connect(catalogAction(archiveAllRow), &QAction::triggered, this,
            [this] { store_.setSheet(ActiveSheet::plain(ActiveSheet::Kind::archiveAll)); });
    connect(catalogAction(exportCsvRow), &QAction::triggered, this,
            [this] { exportCatalog(ExportFormat::catalogCSV); });
    connect(catalogAction(exportJsonRow), &QAction::triggered, this,
            [this] { exportCatalog(ExportFormat::catalogJSON); });
    connect(catalogAction(exportIssuesRow), &QAction::triggered, this,
            [this] { exportCatalog(ExportFormat::issuesCSV); });
    connect(catalogAction(orphansRow), &QAction::triggered, this,
            [this] { store_.setSheet(ActiveSheet::plain(ActiveSheet::Kind::orphans)); });
    connect(catalogAction(verifyArchiveRow), &QAction::triggered, this, [this] {
        if (seams_.chooseArchiveToVerify) {
            seams_.chooseArchiveToVerify(store_, this);
        }
    });
    connect(catalogAction(trashRow), &QAction::triggered, this,
            [this] { store_.setSheet(ActiveSheet::plain(ActiveSheet::Kind::trash)); });
    connect(&store_, &CatalogStore::scanningChanged, this, &MainWindow::updateEnabled);
    connect(&store_, &CatalogStore::jobsChanged, this, &MainWindow::updateEnabled);

    helpMenu_ = menuBar()->addMenu(QString());
    about_ = helpMenu_->addAction(QString());
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, [this] { About::show(this); });
    // The signals above announce changes only, so the texts and the enabled states are set once by
    // hand.
    retranslate();
    updateEnabled();
}

// Gives null for a divider's index or one outside the list. The callers in this class use named
// rows and do not check.
QAction* MainWindow::catalogAction(CatalogRow row) const {
    return catalogRows_.value(row);
}

void MainWindow::updateEnabled() {
    catalogAction(scanAllRow)->setEnabled(!store_.isScanning());
    const bool verifying = store_.isVerifyingAll();
    catalogAction(verifyAllRow)->setEnabled(!verifying);
    catalogAction(checkAgainRow)->setEnabled(!verifying);
}

void MainWindow::retranslate() {
    fileMenu_->setTitle(moravela::tr("File"));
    settings_->setText(moravela::tr("Settings…"));
    quit_->setText(moravela::tr("Quit"));
    catalogMenu_->setTitle(moravela::tr("Catalog"));
    for (int i = 0; i < catalogRows_.size(); ++i) {
        if (catalogRows_[i]) {
            catalogRows_[i]->setText(moravela::tr(kCatalogRows[i]));
        }
    }
    helpMenu_->setTitle(moravela::tr("Help"));
    about_->setText(moravela::tr("About Moravela"));
}

void MainWindow::exportCatalog(ExportFormat format) {
    // The menu always exports the whole catalog, whatever the window lists.
    CatalogExportPanel::run(format, store_.libraries(), store_, seams_.exportPanel);
}

// Searched again at each call, because the root view replaces its mode view when the mode changes;
// a kept pointer could dangle. The result is null without a mode view, or when that view holds no
// such bar.
StatusBar* MainWindow::statusLine() const {
    QWidget* view = root_->modeView();
    return view ? view->findChild<StatusBar*>() : nullptr;
}

JobsBar* MainWindow::jobsBar() const {
    QWidget* view = root_->modeView();
    return view ? view->findChild<JobsBar*>() : nullptr;
}

// A refused prompt ignores the event and leaves the window open. Once the prompt has agreed,
// quitting_ stays set, so a further close event does not ask about the trash again.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!quitting_) {
        if (!QuitPrompt::run(store_, seams_.quitPrompt)) {
            event->ignore();
            return;
        }
        quitting_ = true;
    }
    event->accept();
    // Closing the main window ends the application, even with the settings window open.
    if (SettingsWindow* settings = SettingsWindow::shared()) {
        settings->close();
    }
    // Quitting waits until this event has been handled. The application is the context, not the
    // window, so the call still happens if the window is destroyed in the meantime.
    QTimer::singleShot(0, qApp, seams_.quit);
}

// Opens the box without blocking, so the store's signal returns at once. Closing the box deletes
// it, which resets the QPointer to null and lets the next failure open a new one.
void MainWindow::showSaveFailure(const QString& reason) {
    // The store announces a failing save once; a box still open is not stacked on.
    if (saveFailureBox_) {
        return;
    }
    saveFailureBox_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Moravela"),
                        moravela::tr("The catalog could not be saved."), QMessageBox::Ok, this);
    saveFailureBox_->setInformativeText(reason);
    saveFailureBox_->setAttribute(Qt::WA_DeleteOnClose);
    saveFailureBox_->open();
}

}  // namespace moravela
