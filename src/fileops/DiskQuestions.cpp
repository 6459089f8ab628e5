/*
 * Answers questions about which disk a path lies on by comparing the device numbers that stat
 * reports. Paths that do not exist yet are judged by their closest existing ancestor, so a planned
 * destination can be asked about before it is created. The root, name and mount point answers all
 * rest on the same climb towards "/".
 */
#include "fileops/DiskQuestions.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>

#include "platform/SafeFs.h"

namespace moravela::DiskQuestions {

namespace {

QString nearestExisting(const QString& path) {
    QString current = QDir::cleanPath(path);
    while (!current.isEmpty() && current != QLatin1String("/") && !SafeFs::exists(current)) {
        // With only /a present, /a/b/c is cut to /a/b and then to /a. A slash at 0 or none at all
        // ends at "/".
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
    return current.isEmpty() ? QStringLiteral("/") : current;
}

std::optional<dev_t> deviceOf(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}

}  // namespace

std::optional<QString> volumeRoot(const QString& path) {
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    // Links are resolved first, so that the climb follows the folders of the disk really holding
    // the item.
    QString current = QDir(nearestExisting(path)).canonicalPath();
    const std::optional<dev_t> device = deviceOf(current);
    if (current.isEmpty() || !device) {
        return std::nullopt;
    }
    while (current != QLatin1String("/")) {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash <= 0 ? QStringLiteral("/") : current.left(slash);
        // A parent on another device, or one that cannot be read, ends the climb and leaves
        // current as the root.
        if (deviceOf(parent) != device) {
            break;
        }
        current = parent;
    }
    return current;
}

bool sameVolume(const QString& a, const QString& b) {
    const std::optional<dev_t> first = deviceOf(nearestExisting(a));
    const std::optional<dev_t> second = deviceOf(nearestExisting(b));
    // Both must be known: two failed lookups would otherwise compare equal.
    return first && second && *first == *second;
}

bool isMountPoint(const QString& folder) {
    if (!SafeFs::isDirectory(folder) || SafeFs::isSymlink(folder)) {
        return false;
    }
    const std::optional<QString> root = volumeRoot(folder);
    return root && *root == QDir::cleanPath(folder);
}

QString volumeName(const QString& path) {
    const std::optional<QString> root = volumeRoot(path);
    if (!root) {
        return path;
    }
    if (*root == QLatin1String("/")) {
        return QStringLiteral("/");
    }
    return root->mid(root->lastIndexOf(QLatin1Char('/')) + 1);
}

QString startupRoot() {
    return volumeRoot(QDir::homePath()).value_or(QStringLiteral("/"));
}

QString toStored(const QString& localPath) {
    return localPath;
}

std::optional<QString> toLocal(const QString& storedPath) {
    return storedPath;
}

}  // namespace moravela::DiskQuestions
