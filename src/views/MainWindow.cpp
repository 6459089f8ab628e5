/*
 * Assembles the main window around one CatalogStore. The store's signals refresh the library
 * table, switch the scan action on and off and bring up the save warning; in the other direction,
 * the scan action calls scanAll(). Menus and actions are created without text and named by
 * retranslate(), which runs once at the end of buildMenus() and again at each language change.
 */
#include "views/MainWindow.h"

#include <QAction>
#include <QFrame>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/AboutDialog.h"
#include "views/LibraryListModel.h"
#include "views/ScanStatusLine.h"

namespace moravela {

MainWindow::MainWindow(CatalogStore& store, QWidget* parent) : QMainWindow(parent), store_(store) {
    setWindowTitle(QStringLiteral("Moravela"));
    setMinimumSize(1180, 640);
    resize(1280, 760);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Owned by the window, since a view does not take ownership of the model it is given.
    model_ = new LibraryListModel(store_, this);
    table_ = new QTableView(central);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setShowGrid(false);
    table_->verticalHeader()->hide();
    // The name column takes the width the others leave. They start at 180 each, so in a window
    // 1280 wide four of them use 720 and the name gets about 560, less frame and scroll bar.
    table_->horizontalHeader()->setSectionResizeMode(LibraryListModel::name, QHeaderView::Stretch);
    table_->horizontalHeader()->setDefaultSectionSize(180);
    auto* line = new QFrame(central);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    status_ = new ScanStatusLine(store_, central);
    column->addWidget(table_, 1);
    column->addWidget(line);
    column->addWidget(status_);
    setCentralWidget(central);

    // Has to run before the language signal is connected, because retranslate() uses the menu and
    // action pointers without checking them.
    buildMenus();
    connect(&Lang::shared(), &Lang::languageChanged, this, &MainWindow::retranslate);
    connect(&store_, &CatalogStore::saveFailed, this, &MainWindow::showSaveFailure);
    // A save that failed while the store started, before this window listened, is still
    // told once.
    if (!store_.lastSaveError().isEmpty()) {
        // The zero timer waits for the event loop, so the box opens after construction is over.
        // The reason is read at that moment, and if saveFailed has already opened a box, this call
        // adds no second one.
        QTimer::singleShot(0, this, [this] { showSaveFailure(store_.lastSaveError()); });
    }
}

void MainWindow::buildMenus() {
    catalogMenu_ = menuBar()->addMenu(QString());
    scanAll_ = catalogMenu_->addAction(QString());
    scanAll_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // The shortcut works wherever the focus is in the window, menu bar shown or not.
    scanAll_->setShortcutContext(Qt::WindowShortcut);
    addAction(scanAll_);
    // scanningChanged reports changes only, so a scan already running has to be asked for here.
    scanAll_->setEnabled(!store_.isScanning());
    connect(scanAll_, &QAction::triggered, this, [this] {
        // Checked again when triggered, so that a scan is not requested during another even if the
        // enabled state lags behind.
        if (!store_.isScanning()) {
            store_.scanAll();
        }
    });
    connect(&store_, &CatalogStore::scanningChanged, this,
            [this] { scanAll_->setEnabled(!store_.isScanning()); });

    helpMenu_ = menuBar()->addMenu(QString());
    about_ = helpMenu_->addAction(QString());
    // On macOS this role moves the item into the application menu.
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, [this] { About::show(this); });
    retranslate();
}

void MainWindow::retranslate() {
    catalogMenu_->setTitle(moravela::tr("Catalog"));
    scanAll_->setText(moravela::tr("Scan All Disks"));
    helpMenu_->setTitle(moravela::tr("Help"));
    about_->setText(moravela::tr("About Moravela"));
}

void MainWindow::showSaveFailure(const QString& reason) {
    // The store announces a failing save once; a box still open is not stacked on.
    if (saveFailureBox_) {
        return;
    }
    // The box deletes itself when closed, which sets the QPointer back to null and lets the next
    // failure open a new one. open() returns at once, so the pointer is what tells later calls
    // that a box is still showing.
    saveFailureBox_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Moravela"),
                        moravela::tr("The catalog could not be saved."), QMessageBox::Ok, this);
    saveFailureBox_->setInformativeText(reason);
    saveFailureBox_->setAttribute(Qt::WA_DeleteOnClose);
    saveFailureBox_->open();
}

}  // namespace moravela
