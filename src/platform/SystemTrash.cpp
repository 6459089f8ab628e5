#include "platform/SystemTrash.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>

namespace moravela {

namespace {

std::atomic<SystemTrash*>& installed() {
    static std::atomic<SystemTrash*> implementation{nullptr};
    return implementation;
}

}  // namespace

SystemTrash& SystemTrash::current() {
    static LinuxSystemTrash standard;
    SystemTrash* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void SystemTrash::install(SystemTrash* implementation) {
    installed().store(implementation);
}

bool LinuxSystemTrash::moveToTrash(const QString& path, QString* error) {
    // A dangling link is still an item to trash; QFile answers for the link itself.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        if (error) {
            *error = QStringLiteral("No such file or directory");
        }
        return false;
    }
    QFile file(path);
    if (file.moveToTrash()) {
        return true;
    }
    if (error) {
        *error = file.errorString();
        if (error->isEmpty()) {
            *error = QStringLiteral("The item could not be moved to the Trash");
        }
    }
    return false;
}

}  // namespace moravela
