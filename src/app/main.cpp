#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "engines/media/VerifiedMissing.h"
#include "model/Settings.h"
#include "platform/MountWatcher.h"
#include "platform/MountedVolumes.h"
#include "platform/SingleInstance.h"
#include "store/CatalogStore.h"
#include "store/Migration.h"
#include "views/common/Appearance.h"
#include "views/common/Brand.h"
#include "views/shell/AppRoot.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WelcomeSheet.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Moravela"));
    QApplication::setApplicationName(QStringLiteral("Moravela"));
    QApplication::setApplicationVersion(QStringLiteral(MORAVELA_VERSION));

    // One copy per user: a second one would write the same catalog and logs.
    moravela::SingleInstance instance;
    if (!instance.acquire()) {
        QMessageBox::information(nullptr, QStringLiteral("Moravela"),
                                 moravela::SingleInstance::alreadyRunningMessage());
        return 0;
    }

    // Before anything reads or writes a setting: an unreadable settings file is kept aside,
    // never replaced by the defaults without a word.
    const std::optional<QString> settingsKeptAside = moravela::Settings::setAsideUnreadable();

    moravela::Migration::run(
        [](const QString& path) { return QFontDatabase::addApplicationFont(path) >= 0; });

    // The appearance the user chose ("system" follows the desktop), and the logo as the
    // windows' icon.
    const QString appearance = moravela::Settings::textValue(QStringLiteral("appearance"));
    moravela::Appearance::apply(
        appearance == QLatin1String("dark")    ? moravela::Appearance::Mode::dark
        : appearance == QLatin1String("light") ? moravela::Appearance::Mode::light
                                               : moravela::Appearance::Mode::system);
    if (const auto& logo = moravela::Brand::logo()) {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(*logo)));
    }

    // The user's verified-missing marks count in every library's archive state.
    moravela::VerifiedMissing::install();

    // Created once, handed to every view, kept until the end of the process. The catalog is
    // read in the background: the window shows at once and the catalog fills it when read.
    auto* store =
        new moravela::CatalogStore([] { return moravela::VolumeScanner::mountedVolumes(); }, {},
                                   moravela::CatalogStore::Start::inBackground);

    // Disks plugged, unplugged or renamed while the application runs.
    moravela::MountWatcher watcher;
    moravela::AppRoot::watchMounts(watcher, *store);

    int code = 0;
    {
        // The window with every operation of its views wired to the store.
        const auto window = moravela::AppRoot::buildWindow(*store);
        window->show();
        moravela::WelcomeSheet::presentIfNeeded(window.get());
        if (settingsKeptAside) {
            QMetaObject::invokeMethod(
                window.get(),
                [w = window.get(), kept = *settingsKeptAside] {
                    QMessageBox::warning(w, QStringLiteral("Moravela"),
                                         moravela::Settings::unreadableNotice(kept));
                },
                Qt::QueuedConnection);
        }
        code = app.exec();
    }

    if (!store->shutdown(moravela::CatalogStore::kQuitWait)) {
        // A worker did not stop in time. Destroying the store (or anything static) under it
        // could corrupt what it touches, so the process ends here; files are only ever
        // written under temporary names and renamed when complete.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    delete store;
    return code;
}
