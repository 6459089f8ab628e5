/*
 * Points the process's home, data, config and settings folders into a temporary folder.
 * isolateUserFolders() does so for the rest of the process, TempHome for its own lifetime. Both
 * change process-wide state, so TempHome objects must be destroyed in the reverse order of their
 * creation.
 */
#include "support/TestEnvironment.h"

#include <QDir>

#include "model/Localization.h"
#include "model/Settings.h"

namespace moravela::test {

namespace {
void pointAt(const QString& home) {
    QDir().mkpath(home + QStringLiteral("/.local/share"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    QDir().mkpath(home + QStringLiteral("/Videos"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    Settings::setFolder(home + QStringLiteral("/.config"));
}
}  // namespace

void isolateUserFolders() {
    // Static, so the folder outlives the call and a second call uses the same one.
    static QTemporaryDir processHome;
    pointAt(processHome.path());
    qputenv("LANGUAGE", "en");
}

TempHome::TempHome()
    : oldHome_(qgetenv("HOME")),
      oldData_(qgetenv("XDG_DATA_HOME")),
      oldConfig_(qgetenv("XDG_CONFIG_HOME")),
      oldSettingsFolder_(Settings::folder()) {
    // The initializers above must read the old values before this call overwrites them.
    pointAt(dir_.path());
}

TempHome::~TempHome() {
    qputenv("HOME", oldHome_);
    qputenv("XDG_DATA_HOME", oldData_);
    qputenv("XDG_CONFIG_HOME", oldConfig_);
    Settings::setFolder(oldSettingsFolder_);
}

QString TempHome::applicationSupport() const {
    return dir_.path() + QStringLiteral("/.local/share");
}

QString TempHome::settingsFolder() const {
    return dir_.path() + QStringLiteral("/.config");
}

QString testDataDir() {
    return QStringLiteral(MORAVELA_TESTDATA_DIR);
}

}  // namespace moravela::test
