#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace moravela {

// Why the workspace could not open a file with an application.
struct WorkspaceError {
    QString description;
    QString domain;
    int code = 0;
};

// Installed applications, found by bundle identifier, and opening files with them.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // Where the application with that bundle identifier is installed; none when it is not.
    virtual std::optional<QString> applicationPath(const QString& bundleID) = 0;

    // Asks the application at appPath to open the file; returns once the request was handed
    // over. None on success, else why it failed. Called on a background thread.
    virtual std::optional<WorkspaceError> open(const QString& path, const QString& appPath) = 0;

    // The fallback: opens the file with whatever the desktop uses for that application's
    // documents and waits for the opener to end. True when it ran and exited with status 0.
    virtual bool openByBundleID(const QString& path, const QString& bundleID) = 0;

    // Brings the running application with that bundle identifier to the front. False when
    // none runs or the desktop cannot be asked.
    virtual bool activate(const QString& bundleID) = 0;

    static Workspace& current();
    // Installs an implementation (tests); null restores the Linux one.
    static void install(Workspace* implementation);
};

// Linux: no application with a bundle identifier is installed here (the editor exists only
// for the other platform), an application given by path is started with the file as its
// argument, and the fallback hands the file to xdg-open.
class LinuxWorkspace final : public Workspace {
  public:
    std::optional<QString> applicationPath(const QString& bundleID) override;
    std::optional<WorkspaceError> open(const QString& path, const QString& appPath) override;
    bool openByBundleID(const QString& path, const QString& bundleID) override;
    bool activate(const QString& bundleID) override;

    // The opener and its arguments the fallback runs for path.
    static QStringList fallbackCommand(const QString& path);
};

}  // namespace moravela
