#include "app/views/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include "core/CatalogStore.h"
#include "core/Localization.h"
#include "core/views/AboutDialog.h"

namespace moravela {

MainWindow::MainWindow(CatalogStore& store, QWidget* parent) : QMainWindow(parent), store_(store) {
    setWindowTitle(QStringLiteral("Moravela"));
    setMinimumSize(1180, 640);
    resize(1280, 760);
    auto* placeholder = new QLabel(this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    buildMenus();
    connect(&store_, &CatalogStore::saveFailed, this, &MainWindow::showSaveFailure);
    // A save that failed while the store started, before this window listened, is still
    // told once.
    if (!store_.lastSaveError().isEmpty()) {
        QTimer::singleShot(0, this, [this] { showSaveFailure(store_.lastSaveError()); });
    }
}

void MainWindow::buildMenus() {
    QMenu* help = menuBar()->addMenu(moravela::tr("Help"));
    QAction* about = help->addAction(moravela::tr("About Moravela"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { About::show(this); });
}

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
