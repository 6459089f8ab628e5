/*
 * Works out the program's folders, asking Qt for the standard ones at each call. Only the resource
 * folder has state: an override guarded by a mutex which, when not empty, wins over the folders
 * looked up on disk.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace moravela::Paths {

namespace {
QMutex gLock;
QString gResourceOverride;
}  // namespace

QString applicationSupport() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString supportFolder() {
    const QString folder = applicationSupport() + QStringLiteral("/Moravela");
    QDir().mkpath(folder);
    return folder;
}

QString resourceFolder() {
    {
        QMutexLocker locker(&gLock);
        if (!gResourceOverride.isEmpty()) {
            return gResourceOverride;
        }
    }
    if (!QCoreApplication::instance()) {
        return QString();
    }
    // Beside the executable in a build folder; under "share/moravela" once installed.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Resources");
    if (QFileInfo(folder).isDir()) {
        return folder;
    }
    // For an executable in /usr/bin this gives /usr/share/moravela, the ".." being resolved as
    // text.
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../share/moravela"));
    return QFileInfo(installed).isDir() ? installed : QString();
}

void setResourceFolder(const QString& folder) {
    QMutexLocker locker(&gLock);
    // An empty folder removes the override, so the lookup by the executable's place applies again.
    gResourceOverride = folder;
}

QString moviesFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

}  // namespace moravela::Paths
