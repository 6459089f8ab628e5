#include "platform/SystemTrash.h"
#include "model/Result.h"
#include "platform/FileDescriptor.h"
#include "platform/PathBytes.h"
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

// The name an item gets in the trash's "files" folder: its own name, with ".n" before the
// extension from the second try on, shortened at a character boundary (extension kept) so that
// it and its ".trashinfo" both fit the file system's 255 bytes. The full original path is in the
// info file, so nothing of the name is lost.
QString trashName(const QString& base, int n) {
    constexpr qsizetype kLimit = 255 - 10;  // room for ".trashinfo"
    const QByteArray bytes = PathBytes::encode(base);
    QByteArray stem = bytes;
    QByteArray extension;
    const qsizetype dot = bytes.lastIndexOf('.');
    if (dot > 0 && bytes.size() - dot <= 16) {
        stem = bytes.left(dot);
        extension = bytes.mid(dot);
    }
    const QByteArray number = n == 1 ? QByteArray() : "." + QByteArray::number(n);
    qsizetype room = kLimit - number.size() - extension.size();
    if (stem.size() > room) {
        while (room > 0 && (static_cast<unsigned char>(stem.at(room)) & 0xC0) == 0x80) {
            --room;
        }
        stem.truncate(room);
    }
    return PathBytes::decode(stem + number + extension);
}

// Moves a file, folder or link (the link itself) into the trash of the disk that holds it, by
// the freedesktop.org rules: an info file with the full original path is made exclusively
// first (it reserves the name), then the item is renamed into "files". Never copies: an item
// whose trash is on another file system stays where it was.
Result<Done> trashEntry(const QString& path) {
    const QString absolute = QDir::cleanPath(path);
    const int slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
    const QString base = absolute.mid(slash + 1);
    const QString trash = trashFolderFor(parent);
    const QString files = trash + QStringLiteral("/files");
    const QString infos = trash + QStringLiteral("/info");
    if (trash.isEmpty() || SafeFs::makePath(files) != 0 || SafeFs::makePath(infos) != 0) {
        return Failure::text(QStringLiteral("The Trash of this disk cannot be used"));
    }
    const QByteArray record =
        "[Trash Info]\nPath=" + PathBytes::encode(absolute).toPercentEncoding("/") +
        "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() +
        "\n";
    for (int n = 1; n < 10000; ++n) {
        const QString name = trashName(base, n);
        const QString infoPath = infos + QLatin1Char('/') + name + QStringLiteral(".trashinfo");
        FileDescriptor fd = FileDescriptor::open(infoPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!fd.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return Failure::system(errno);
        }
        const bool written =
            fd.writeAll(record.constData(), static_cast<size_t>(record.size())) == 0 &&
            fd.close() == 0;
        const QString destination = files + QLatin1Char('/') + name;
        if (!written || SafeFs::lexists(destination)) {
            ::unlink(PathBytes::encode(infoPath).constData());
            if (!written) {
                return Failure::system(EIO);
            }
            continue;
        }
        // Never over an item that appeared under that name since the look above.
        const int failure = SafeFs::renameNoReplace(absolute, destination);
        if (failure == EEXIST) {
            ::unlink(PathBytes::encode(infoPath).constData());
            continue;
        }
        if (failure != 0) {
            ::unlink(PathBytes::encode(infoPath).constData());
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
    if (!SafeFs::lexists(path)) {
        return Failure::system(ENOENT);
    }
    return trashEntry(path);
}

}  // namespace moravela
