/*
 * Hands files to other programs on Linux and decides which workspace implementation the callers
 * get. Callers go through current(), which returns the implementation set by install() or else a
 * built-in Linux one. There, open() starts a given program detached, while the fallback runs
 * xdg-open with a time limit.
 */
#include "platform/Workspace.h"
#include "platform/QuietCommand.h"

#include <QProcess>
#include <QStandardPaths>
#include <atomic>

namespace moravela {

namespace {

// Atomic because open() is called on a background thread, while install() may run on another. The
// pointer is not owned: whoever installs an object keeps it alive while callers may still use it.
std::atomic<Workspace*>& installed() {
    static std::atomic<Workspace*> implementation{nullptr};
    return implementation;
}

// How long the fallback opener may take to hand the file over.
constexpr int kOpenerTimeoutMs = 60000;

}  // namespace

Workspace& Workspace::current() {
    static LinuxWorkspace standard;
    Workspace* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void Workspace::install(Workspace* implementation) {
    installed().store(implementation);
}

std::optional<QString> LinuxWorkspace::applicationPath(const QString& /*bundleID*/) {
    return std::nullopt;
}

std::optional<WorkspaceError> LinuxWorkspace::open(const QString& path, const QString& appPath) {
    QProcess process;
    process.setProgram(appPath);
    process.setArguments({path});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Returns once the program has started, so a failure after that is not reported here.
    if (process.startDetached()) {
        return std::nullopt;
    }
    WorkspaceError error;
    error.description = process.errorString();
    error.domain = QStringLiteral("QProcess");
    error.code = static_cast<int>(process.error());
    return error;
}

QStringList LinuxWorkspace::fallbackCommand(const QString& path) {
    // The path is an argument of its own, so blanks or quotes in it need no escaping.
    return {QStringLiteral("xdg-open"), path};
}

bool LinuxWorkspace::openByBundleID(const QString& path, const QString& /*bundleID*/) {
    return runQuietly(fallbackCommand(path), kOpenerTimeoutMs);
}

bool LinuxWorkspace::activate(const QString& /*bundleID*/) {
    // Raising another program's window is the window manager's call on this desktop.
    return false;
}

}  // namespace moravela
