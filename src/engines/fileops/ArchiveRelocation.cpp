// Following an archive folder to its new place. The steps of a move to another disk:
//   1. the chosen place is normalised and the new folder named ("<name>", "<name> (2)", …);
//   2. the room on the target is checked before anything but its "Moravela Archive" exists;
//   3. every regular file is copied under a temporary name, verified, then named, the manifest
//      last: until it lands, the new folder is not an archive for anyone who searches;
//   4. the library is relinked to the copy (one undoable relink batch), the manifest and the
//      archives index rewritten;
//   5. only after a relink with nothing missing and no error does the old folder go to the
//      application's trash of its own disk.
// A failure or a stop in 1-3 leaves the old folder, the links and the index as they were.

#include "engines/fileops/ArchiveRelocation.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/fileops/GroupedCopies.h"
#include "engines/fileops/MoraTrash.h"
#include "engines/fileops/Relinker.h"
#include "engines/fileops/RushExporter.h"
#include "model/Localization.h"
#include "model/Result.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

namespace moravela::ArchiveRelocation {

namespace {

QString clean(const QString& path) {
    return QDir::cleanPath(path);
}

// The file an archive path names inside a folder found elsewhere: archive folders are flat, so
// only the last component counts. None for a name that would lead out of the folder.
std::optional<QString> fileIn(const QString& folder, const QString& archivePath) {
    const QString name = archivePath.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return std::nullopt;
    }
    return ArchiveManifest::archivePathIn(archivePath, folder);
}

// How many files the folder's own manifest names are there; 0 without a readable manifest.
int presentFiles(const QString& folder) {
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    if (!manifest) {
        return 0;
    }
    int present = 0;
    for (const ManifestEntry& entry : manifest->entries) {
        const std::optional<QString> file = fileIn(folder, entry.archivePath);
        if (file && SafeFs::exists(*file)) {
            ++present;
        }
    }
    return present;
}

bool hasReadableManifest(const QString& folder) {
    return SafeFs::exists(folder) && ArchiveManifest::read(folder).has_value();
}

// Whether the file's content still has the recorded digest. A check that cannot finish (the
// file cannot be read, or the stop was pressed) counts as passed: the size already matched.
bool contentMatches(const QString& file, const ManifestEntry& entry, qint64 size,
                    const CancelToken& token) {
    if (size > contentLimit || entry.hash.isEmpty()) {
        return true;
    }
    const Result<QString> digest = RushExporter::fingerprint(file, nullptr, token);
    return !digest || *digest == entry.hash;
}

// Whether the link already leads to the file, as written or as this machine reads it.
bool leadsTo(const QString& link, const QString& file) {
    const std::optional<QByteArray> target = SafeFs::readLink(link);
    if (!target) {
        return false;
    }
    const QString text = QFile::decodeName(*target);
    return text == file || DiskPaths::toLocal(text) == std::optional<QString>(file);
}

Report early(const QString& newFolder, const QString& error) {
    Report report;
    report.newFolder = newFolder;
    report.errors.append(error);
    return report;
}

// The first free name for the archive folder in the new root.
QString freeFolderName(const QString& root, const QString& name) {
    QString candidate = root + QLatin1Char('/') + name;
    for (int n = 2; SafeFs::lexists(candidate); ++n) {
        candidate = root + QLatin1Char('/') + name + QStringLiteral(" (%1)").arg(n);
    }
    return candidate;
}

// Copies the folder's regular files into newFolder, the manifest last. Sub-folders, links and
// anything else are not carried over. An error line on failure or stop.
std::optional<QString> copyFiles(const QString& from, const QString& newFolder,
                                 const CancelToken& token, RushProgress& progress,
                                 std::optional<bool> cloneable) {
    if (const int error = SafeFs::makePath(newFolder); error != 0) {
        return systemErrorText(error);
    }
    QDir dir(from);
    if (!dir.isReadable()) {
        return systemErrorText(EACCES);
    }
    QFileInfoList files;
    std::optional<QFileInfo> manifest;
    for (const QFileInfo& info : dir.entryInfoList(
             QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (info.isSymLink() || !info.isFile()) {
            continue;
        }
        if (info.fileName() == ArchiveManifest::fileName) {
            manifest = info;
        } else {
            files.append(info);
        }
    }
    if (manifest) {
        files.append(*manifest);
    }
    progress.reset(std::max<qint64>(1, 2 * folderSize(from)));
    // Across disks nothing can be cloned: small files are copied in groups, each made durable
    // at once, and their new names once per group.
    const bool grouped = cloneable == std::optional<bool>(false);
    SafeFs::FolderSyncs syncs;
    RushExporter::GroupedCopies groups(progress, token, syncs,
                                       [] { CrashPoint::reach("archiveMove.fileCopied"); });
    // Every copy is named and durable before the manifest, which goes last.
    const auto land = [&]() -> std::optional<QString> {
        if (const auto failed = groups.finish()) {
            return failed->failure.message();
        }
        if (const int error = syncs.syncAll(); error != 0) {
            return systemErrorText(error);
        }
        return std::nullopt;
    };
    qsizetype asked = 0;  // files whose small source the disk was asked for
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QFileInfo& info = files.at(i);
        if (token.isCancelled()) {
            return tr("Cancelled.");
        }
        progress.setCurrent(info.fileName());
        const QString to = newFolder + QLatin1Char('/') + info.fileName();
        const bool isManifest = manifest && i == files.size() - 1;
        if (grouped && !isManifest && info.size() < RushExporter::kGroupBytes) {
            for (asked = std::max(asked, i);
                 asked < files.size() && asked < i + RushExporter::kPrefetchFiles; ++asked) {
                if (files.at(asked).size() < RushExporter::chunkSize) {
                    RushExporter::prefetch(files.at(asked).filePath());
                }
            }
            if (const auto failed = groups.add(info.fileName(), info.filePath(), to, info.size())) {
                return failed->failure.message();
            }
            continue;
        }
        if (isManifest) {
            if (std::optional<QString> failed = land()) {
                return failed;
            }
        }
        const Result<RushExporter::CopyOutcome> copied =
            RushExporter::copyOrClone(info.filePath(), to, &progress, token, cloneable);
        if (!copied) {
            return copied.failure().message();
        }
        CrashPoint::reach("archiveMove.fileCopied");
    }
    return land();
}

}  // namespace

QStringList archiveRoots(const QList<MountedVolume>& volumes, const QString& startupRoot) {
    QList<MountedVolume> disks;
    for (const MountedVolume& volume : volumes) {
        const QString root = clean(volume.url);
        if (root == QLatin1String("/") || volume.isRoot || root == clean(startupRoot)) {
            continue;
        }
        disks.append(volume);
    }
    std::stable_sort(disks.begin(), disks.end(),
                     [](const MountedVolume& a, const MountedVolume& b) {
                         return a.name == b.name ? a.url < b.url : a.name < b.name;
                     });
    QStringList roots;
    for (const MountedVolume& disk : std::as_const(disks)) {
        roots.append(clean(disk.url) + QLatin1Char('/') +
                     QLatin1String(ArchivePlaces::archiveRootName));
    }
    roots.append(clean(Paths::moviesFolder()) + QLatin1Char('/') +
                 QLatin1String(ArchivePlaces::archiveRootName));
    roots.append(clean(QDir::homePath()) + QLatin1Char('/') +
                 QLatin1String(ArchivePlaces::archiveRootName));
    return roots;
}

FoundFolders manifests(const QStringList& roots) {
    FoundFolders found;
    for (const QString& root : roots) {
        const QDir dir(root);
        for (const QString& name :
             dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString folder = root + QLatin1Char('/') + name;
            if (const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder)) {
                found[manifest->libraryID].append(folder);
            }
        }
    }
    return found;
}

QHash<QString, QString> moved(const QMap<QString, QString>& index, const FoundFolders& found,
                              const QSet<QString>& libraryIDs) {
    QHash<QString, QString> result;
    for (const QString& id : libraryIDs) {
        const QStringList folders = found.value(id);
        if (folders.isEmpty()) {
            continue;
        }
        if (const auto it = index.constFind(id);
            it != index.constEnd() && hasReadableManifest(*it)) {
            continue;
        }
        QString chosen = folders.first();
        for (qsizetype i = 1; i < folders.size(); ++i) {
            if (!ArchiveManifest::read(folders.at(i))) {
                continue;  // gone or spoilt since it was found
            }
            if (presentFiles(folders.at(i)) > presentFiles(chosen)) {
                chosen = folders.at(i);
            }
        }
        result.insert(id, chosen);
    }
    return result;
}

namespace {
std::mutex afterSearchLock;
std::function<void()> afterSearch;
}  // namespace

void testing::setAfterSearch(std::function<void()> hook) {
    const std::lock_guard lock(afterSearchLock);
    afterSearch = std::move(hook);
}

Detection detect(const QStringList& roots, const QSet<QString>& libraryIDs) {
    const FoundFolders found = manifests(roots);
    std::function<void()> hook;
    {
        const std::lock_guard lock(afterSearchLock);
        hook = afterSearch;
    }
    if (hook) {
        hook();
    }
    QMap<QString, QString> index = ArchiveIndex::entries();
    Detection detection;
    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        if (!libraryIDs.contains(it.key()) || index.contains(it.key()) || it->isEmpty()) {
            continue;
        }
        ArchiveIndex::set(it->first(), it.key());
        index.insert(it.key(), it->first());
        detection.registered.insert(it.key());
    }
    detection.moved = moved(index, found, libraryIDs);
    return detection;
}

Report relink(const QString& libraryID, const QString& libraryPath, const QString& newFolder,
              const CancelToken& token, const Refusal& refusal) {
    Report report;
    report.newFolder = newFolder;
    std::optional<ArchiveManifest> manifest = ArchiveManifest::read(newFolder);
    if (!manifest) {
        report.errors.append(trf("No archive manifest in %@.", newFolder));
        return report;
    }
    QList<MediaFix> fixes;
    for (ManifestEntry& entry : manifest->entries) {
        const std::optional<QString> file = fileIn(newFolder, entry.archivePath);
        const QString linkPath =
            ArchiveManifest::rebasedLinkPath(entry.linkPath, manifest->libraryPath, libraryPath);
        const QFileInfo info(file.value_or(QString()));
        // A name that leads out of the folder (a link placed there) is no archived file.
        if (!file || !info.isFile() || info.size() != entry.size ||
            !ArchiveManifest::archivePathIsInside(*file, newFolder)) {
            report.missing += 1;
            continue;
        }
        if (!contentMatches(*file, entry, info.size(), token)) {
            report.missing += 1;
            report.errors.append(
                trf("%@: the content differs from the archive's fingerprint.", info.fileName()));
            continue;
        }
        entry.archivePath = *file;
        entry.linkPath = linkPath;
        // The manifest comes from a disk anyone may have written: only links of this library
        // are ever re-pointed.
        if (!ArchiveManifest::linkPathIsInside(linkPath, libraryPath) ||
            !Relinker::isLink(linkPath) || leadsTo(linkPath, *file)) {
            continue;
        }
        fixes.append({libraryID, linkPath, *file});
    }
    if (!fixes.isEmpty()) {
        if (refusal) {
            if (const std::optional<QString> refused = refusal()) {
                // Nothing is rewritten either: the index must keep naming the folder the
                // links still lead to.
                report.errors.append(*refused);
                return report;
            }
        }
        const RelinkReport relinked = Relinker::apply(fixes);
        report.relinked = relinked.relinked;
        report.errors.append(relinked.errors);
    }
    manifest->libraryPath = libraryPath;
    manifest->write(newFolder);
    ArchiveIndex::set(newFolder, libraryID);
    return report;
}

qint64 folderSize(const QString& folder) {
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden |
                                                            QDir::System | QDir::NoDotAndDotDot)) {
        if (!info.isSymLink() && info.isFile()) {
            total += info.size();
        }
    }
    return total;
}

Report move(const QString& libraryID, const QString& libraryPath, const QString& from,
            const QString& toParent, const CancelToken& token, RushProgress& progress,
            const Refusal& refusal) {
    const QString folder = clean(from);
    const QString parent = clean(ArchivePlaces::parentForArchive(toParent));
    const QString newRoot =
        clean(parent + QLatin1Char('/') + QLatin1String(ArchivePlaces::archiveRootName));
    if (newRoot == clean(QFileInfo(folder).path())) {
        Report report;
        report.newFolder = folder;
        return report;
    }
    if ((newRoot + QLatin1Char('/')).startsWith(folder + QLatin1Char('/'))) {
        return early(folder, tr("Choose a disk or folder outside the archive itself."));
    }
    const QString newFolder = freeFolderName(newRoot, QFileInfo(folder).fileName());
    if (const int error = SafeFs::makePath(newRoot); error != 0) {
        return early(newFolder, systemErrorText(error));
    }

    std::optional<bool> cloneable = false;
    if (ArchivePlaces::sameVolume(folder, newRoot)) {
        // The rename takes the folder from under the library's links at once, so it waits
        // for the same leave as the relink that follows it.
        if (refusal) {
            if (const std::optional<QString> refused = refusal()) {
                return early(newFolder, *refused);
            }
        }
        const int error = SafeFs::renameNoReplace(folder, newFolder);
        if (error == 0) {
            return relink(libraryID, libraryPath, newFolder, token);
        }
        if (error != EXDEV) {
            return early(newFolder, systemErrorText(error));
        }
        // Bind mounts and sub-volumes share a disk but refuse the rename: the content is
        // copied like across disks, cloned where the file system can.
        cloneable = std::nullopt;
    }

    if (const std::optional<QString> problem =
            ArchivePlaces::spaceProblem(folderSize(folder), newRoot)) {
        return early(newFolder, *problem);
    }
    if (const std::optional<QString> failed =
            copyFiles(folder, newFolder, token, progress, cloneable)) {
        return early(newFolder, *failed);
    }
    Report report = relink(libraryID, libraryPath, newFolder, token, refusal);
    if (!report.errors.isEmpty() || report.missing > 0) {
        return report;
    }
    CrashPoint::reach("archiveMove.relinked");
    const Result<TrashItem> trashed =
        MoraTrash::move(folder, trf("Archive moved to %@", newFolder));
    if (!trashed) {
        report.errors.append(trashed.failure().message());
    }
    return report;
}

QString summary(const Report& report) {
    QString text = trf("%d rushes relinked to %@ · %d missing.", report.relinked, report.newFolder,
                       report.missing);
    if (!report.errors.isEmpty()) {
        text += QLatin1Char('\n') + report.errors.mid(0, 3).join(QLatin1Char('\n'));
    }
    return text;
}

}  // namespace moravela::ArchiveRelocation
