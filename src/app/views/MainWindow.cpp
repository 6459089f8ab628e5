#include "app/views/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>

#include "core/Localization.h"
#include "core/views/AboutDialog.h"

namespace moravela {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Moravela"));
    setMinimumSize(1180, 640);
    resize(1280, 760);
    auto* placeholder = new QLabel(this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    buildMenus();
}

void MainWindow::buildMenus() {
    QMenu* help = menuBar()->addMenu(moravela::tr("Help"));
    QAction* about = help->addAction(moravela::tr("About Moravela"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { About::show(this); });
}

}  // namespace moravela
