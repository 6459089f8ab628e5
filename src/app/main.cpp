#include <QApplication>
#include <QFontDatabase>

#include "app/views/MainWindow.h"
#include "core/Migration.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Moravela"));
    QApplication::setApplicationName(QStringLiteral("Moravela"));
    QApplication::setApplicationVersion(QStringLiteral(MORAVELA_VERSION));

    moravela::Migration::run(
        [](const QString& path) { return QFontDatabase::addApplicationFont(path) >= 0; });

    moravela::MainWindow window;
    window.show();
    return app.exec();
}
