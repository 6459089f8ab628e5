#pragma once

#include <QHash>
#include <QString>
#include <optional>

#include "platform/Volumes.h"

namespace moravela {

// The translations of paths written on the editor's machine ("/Volumes/<disk>/<rest>") for one
// walk over a library package: every place of the library reading that follows a link, tests
// that a linked file exists or names the disk of a target goes through it. Each translation
// asks the system for the mounted volumes, and a package may hold thousands of links, so the
// answers are kept per disk name and per folder for the length of the walk.
class LinkTargets final {
  public:
    // Where a link target lies on this machine; none when its disk is not mounted.
    std::optional<QString> localPath(const QString& target) {
        if (!target.startsWith(QLatin1String("/Volumes/"))) {
            return DiskPaths::toLocal(target);
        }
        const qsizetype slash = target.indexOf(QLatin1Char('/'), 9);
        const QString disk = slash < 0 ? target : target.left(slash);
        const QString rest = slash < 0 ? QString() : target.mid(slash);
        auto it = roots_.find(disk);
        if (it == roots_.end()) {
            it = roots_.insert(disk, DiskPaths::toLocal(disk));
        }
        if (!*it) {
            return std::nullopt;
        }
        if (**it == QLatin1String("/")) {
            return rest.isEmpty() ? QStringLiteral("/") : rest;
        }
        return **it + rest;
    }

    // Whether a target that does not exist lies on a disk that is not mounted.
    bool isOnOfflineDisk(const QString& missingTarget) {
        if (missingTarget.startsWith(QLatin1String("/Volumes/"))) {
            return !localPath(missingTarget).has_value();
        }
        const QString folder = parent(missingTarget);
        auto it = offline_.find(folder);
        if (it == offline_.end()) {
            it = offline_.insert(folder, DiskPaths::isOnOfflineDisk(missingTarget));
        }
        return *it;
    }

    // The stored form of a target ("/Volumes/<disk>/..." for any disk but the start-up disk).
    QString storedPath(const QString& target) {
        if (target.startsWith(QLatin1String("/Volumes/"))) {
            return target;
        }
        const QString folder = parent(target);
        auto it = storedFolders_.find(folder);
        if (it == storedFolders_.end()) {
            it = storedFolders_.insert(folder, parent(DiskPaths::toStored(target)));
        }
        return *it + target.mid(folder.size());
    }

  private:
    static QString parent(const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }

    QHash<QString, std::optional<QString>> roots_;
    QHash<QString, bool> offline_;
    QHash<QString, QString> storedFolders_;
};

}  // namespace moravela
