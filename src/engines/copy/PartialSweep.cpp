#include "engines/copy/PartialSweep.h"

#include <QDir>
#include <QMutex>
#include <QSet>
#include <cerrno>

#include "model/ArchiveNames.h"
#include "platform/PartialItems.h"

namespace moravela::PartialSweep {

namespace {

// The folders the copy engine swept in this process, by identity.
struct Swept {
    QMutex lock;
    QSet<QByteArray> folders;
};

Swept& swept() {
    static Swept shared;
    return shared;
}

QString withoutTrailingSlash(const QString& path) {
    QString out = path;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) {
        out.chop(1);
    }
    return out;
}

bool isInside(const QString& path, const QString& root) {
    return root == QLatin1String("/") || path == root || path.startsWith(root + QLatin1Char('/'));
}

// Whether the folder lies on one of the connected disks: below the mount folder of one of
// them, and, where that is only the volume at "/", not below the mount folder of a disk that is
// not connected (the empty folder a pulled disk leaves).
bool isConnected(const QString& folder, const QList<MountedVolume>& mounted) {
    const MountedVolume* holder = nullptr;
    for (const MountedVolume& volume : mounted) {
        const QString root = withoutTrailingSlash(volume.url);
        if (!root.startsWith(QLatin1Char('/')) || !isInside(folder, root)) {
            continue;
        }
        if (holder == nullptr || root.size() > withoutTrailingSlash(holder->url).size()) {
            holder = &volume;
        }
    }
    if (holder == nullptr) {
        return false;
    }
    return withoutTrailingSlash(holder->url) != QLatin1String("/") ||
           !DiskPaths::isOnOfflineDisk(folder);
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

Report& Report::operator+=(const Report& other) {
    removed += other.removed;
    inUse += other.inUse;
    failed += other.failed;
    return *this;
}

Report sweepFolder(const QString& folder) {
    Report report;
    const Result<QStringList> names = PartialItems::namesIn(folder);
    if (!names) {
        return report;
    }
    for (const QString& name : *names) {
        switch (const int error = PartialItems::removeLeftover(folder, name)) {
            case 0:
            case ENOENT:  // gone meanwhile: its own run named or removed it
                report.removed += error == 0 ? 1 : 0;
                break;
            case EBUSY:
                ++report.inUse;
                break;
            default:
                ++report.failed;
                break;
        }
    }
    return report;
}

void beforeWriting(const QString& folder) {
    const QByteArray identity = PartialItems::folderIdentity(folder);
    if (identity.isEmpty()) {
        return;  // nothing there yet: the copy fails or makes it, with nothing to sweep
    }
    {
        QMutexLocker locked(&swept().lock);
        if (swept().folders.contains(identity)) {
            return;
        }
        swept().folders.insert(identity);
    }
    // Two copies starting in one folder at once may both sweep it: harmless, the locks decide.
    sweepFolder(folder);
}

void forget(const QString& folder) {
    const QByteArray identity = PartialItems::folderIdentity(folder);
    QMutexLocker locked(&swept().lock);
    swept().folders.remove(identity);
}

QStringList startFolders(const StartPlaces& places) {
    QStringList candidates;
    const QString archiveRoot = QLatin1String(ArchiveNames::root);
    for (const MountedVolume& volume : places.mounted) {
        const QString root = withoutTrailingSlash(volume.url);
        if (volume.isRoot || root == QLatin1String("/") || root.isEmpty()) {
            continue;  // the start-up disk keeps its archives in the Movies folder
        }
        candidates << root << root + QLatin1Char('/') + archiveRoot;
    }
    if (!places.moviesFolder.isEmpty()) {
        candidates << places.moviesFolder + QLatin1Char('/') + archiveRoot;
    }
    for (const QString& parent : places.archiveParents) {
        candidates << parent + QLatin1Char('/') + archiveRoot;
    }
    for (const QString& folder : places.archiveFolders) {
        // A moved archive folder's partial copy is a sibling of its destination.
        candidates << folder << parentOf(QDir::cleanPath(folder));
    }
    for (const QString& library : places.libraryPaths) {
        candidates << parentOf(QDir::cleanPath(library));
    }
    QStringList folders;
    QSet<QString> seen;
    for (const QString& candidate : std::as_const(candidates)) {
        // A folder written for the editor's machine ("/Volumes/<disk>/…") is read on its disk.
        const std::optional<QString> local = DiskPaths::toLocal(candidate);
        if (!local || !local->startsWith(QLatin1Char('/'))) {
            continue;
        }
        const QString folder = withoutTrailingSlash(QDir::cleanPath(*local));
        if (seen.contains(folder)) {
            continue;
        }
        seen.insert(folder);
        if (isConnected(folder, places.mounted)) {
            folders.append(folder);
        }
    }
    return folders;
}

Report sweepFolders(const QStringList& folders, const CancelToken& token) {
    Report report;
    for (const QString& folder : folders) {
        if (token.isCancelled()) {
            break;
        }
        report += sweepFolder(folder);
    }
    return report;
}

}  // namespace moravela::PartialSweep
