#include "platform/SystemTrash.h"
#include "model/Result.h"
#include "platform/FileDescriptor.h"
#include "platform/SafeFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace moravela {

namespace {

std::atomic<SystemTrash*>& installed() {
    static std::atomic<SystemTrash*> implementation{nullptr};
    return implementation;
}

// The trash folder for items of the folder `parent`, by the freedesktop rules: the home
// trash on the disk of the home folder; elsewhere "$topdir/.Trash/$uid" when an
// administrator made "$topdir/.Trash" (a real folder with the sticky bit), else
// "$topdir/.Trash-$uid". Created when missing; empty when none can be had.
QString trashFolderFor(const QString& parent) {
    const QStorageInfo storage(parent);
    const QStorageInfo home(QDir::homePath());
    if (!storage.isValid() || storage == home) {
        const QString trash =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/Trash");
        return QDir().mkpath(trash) ? trash : QString();
    }
    const QString top = storage.rootPath();
    const QString uid = QString::number(::getuid());
    const QString shared = top + QStringLiteral("/.Trash");
    struct stat st {};
    if (::lstat(QFile::encodeName(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
        const QString own = shared + QLatin1Char('/') + uid;
        if (QDir().mkpath(own)) {
            return own;
        }
    }
    const QString own = top + QStringLiteral("/.Trash-") + uid;
    if (!QFileInfo(own).isDir()) {
        if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
            return QString();
        }
    }
    return own;
}

// Moves a symbolic link itself into the trash of the disk that holds the link. Qt's own
// move looks at what the link points to, so it refuses a dangling link and would pick the
// trash of the target's disk for a link to another disk.
Result<Done> trashLink(const QString& path) {
    const QFileInfo info(path);
    const QString trash = trashFolderFor(info.absolutePath());
    const QString files = trash + QStringLiteral("/files");
    const QString infos = trash + QStringLiteral("/info");
    if (trash.isEmpty() || !QDir().mkpath(files) || !QDir().mkpath(infos)) {
        return Failure::text(QStringLiteral("The Trash of this disk cannot be used"));
    }
    const QString base = info.fileName();
    const QByteArray record =
        "[Trash Info]\nPath=" +
        QUrl::toPercentEncoding(info.absoluteFilePath(), QByteArrayLiteral("/")) +
        "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() +
        "\n";
    for (int n = 1; n < 10000; ++n) {
        const QString name =
            n == 1 ? base : base + QLatin1Char('.') + QString::number(n);  // as Qt names them
        const QByteArray infoPath =
            QFile::encodeName(infos + QLatin1Char('/') + name + QStringLiteral(".trashinfo"));
        // The info file is made exclusively first: it reserves the name in the trash.
        FileDescriptor fd =
            FileDescriptor::open(QFile::decodeName(infoPath), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!fd.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return Failure::system(errno);
        }
        const bool written =
            fd.writeAll(record.constData(), static_cast<size_t>(record.size())) == 0 &&
            fd.close() == 0;
        const QByteArray destination = QFile::encodeName(files + QLatin1Char('/') + name);
        struct stat st {};
        if (!written || ::lstat(destination.constData(), &st) == 0) {
            ::unlink(infoPath.constData());
            if (!written) {
                return Failure::system(EIO);
            }
            continue;
        }
        // Never over an item that appeared under that name since the look above.
        const int failure = SafeFs::renameNoReplace(path, QFile::decodeName(destination));
        if (failure == EEXIST) {
            ::unlink(infoPath.constData());
            continue;
        }
        if (failure != 0) {
            ::unlink(infoPath.constData());
            return Failure::system(failure);
        }
        return Done{};
    }
    return Failure::system(EEXIST);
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

Result<Done> LinuxSystemTrash::moveToTrash(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        return trashLink(path);
    }
    if (!info.exists()) {
        return Failure::system(ENOENT);
    }
    QFile file(path);
    if (file.moveToTrash()) {
        return Done{};
    }
    const QString reason = file.errorString();
    return Failure::text(
        reason.isEmpty() ? QStringLiteral("The item could not be moved to the Trash") : reason);
}

}  // namespace moravela
