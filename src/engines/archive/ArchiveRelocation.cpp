// Following an archive folder to its new place. The steps of a move to another disk:
//   1. the chosen place is normalised, the new folder named ("<name>", "<name> (2)", …), and
//      the source and the destination pinned to the volumes they are on;
//   2. an earlier, killed run of the same move is looked for in the new root: its complete copy
//      is taken up as it is, its partial folder filled further;
//   3. the room on the target is checked before anything is created there;
//   4. into a hidden partial folder (locked, with a marker naming the source), every regular
//      file is copied under a temporary name, verified, then named, the manifest last; the
//      folder gets its name only when every file is in, so a searcher never takes it for an
//      archive before;
//   5. the library and every other library with links into the folder are relinked to the copy
//      (one undoable relink batch), the manifest rewritten;
//   6. the archives index and the archive parent are recorded, and only then, after a relink
//      with nothing missing and no error, does the old folder go to the application's trash of
//      its own disk; the marker goes last.
// A failure or a stop in 1-4 leaves the old folder, the links and the index as they were. The
// destination's volume is checked before each step that writes there.

#include "engines/archive/ArchiveRelocation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/Relinker.h"
#include "engines/copy/GroupedCopies.h"
#include "engines/copy/RushExporter.h"
#include "engines/scanning/RushInventory.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "model/Result.h"
#include "platform/PartialItems.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/VolumePin.h"
#include "platform/Volumes.h"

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

QString fileNameOf(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

QString parentOf(const QString& path) {
    return QFileInfo(path).path();
}

// ---- The marker of a move ---------------------------------------------------------------
// A move to another disk leaves it in the folder it fills: which library's archive, copied from
// where. It lets a retry after a kill recognise its own earlier run, and it stays until the old
// folder was released, so a retry also knows what is left to release.

struct MoveMarker {
    QString libraryID;
    QString from;
};

std::optional<MoveMarker> readMarker(const QString& folder) {
    QFile file(folder + QLatin1Char('/') + moveMarkerName());
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024));
    const QJsonObject o = document.object();
    const QJsonValue id = o.value(QStringLiteral("libraryID"));
    const QJsonValue from = o.value(QStringLiteral("from"));
    if (!id.isString() || !from.isString()) {
        return std::nullopt;
    }
    return MoveMarker{id.toString(), from.toString()};
}

Result<Done> writeMarker(const QString& folder, const MoveMarker& marker) {
    QJsonObject o;
    o.insert(QStringLiteral("libraryID"), marker.libraryID);
    o.insert(QStringLiteral("from"), marker.from);
    return RecordFile::writeJson(folder + QLatin1Char('/') + moveMarkerName(), QJsonDocument(o),
                                 RecordFile::Layout::Pretty);
}

bool isMarkerOf(const std::optional<MoveMarker>& marker, const QString& libraryID,
                const QString& from) {
    return marker && marker->libraryID == libraryID && clean(marker->from) == from;
}

// What an earlier, killed move of the same folder to the same place left in the new root.
struct EarlierRun {
    QString folder;
    bool complete = false;  // named: every file is in and was verified before it got its name
};

std::optional<EarlierRun> earlierRun(const QString& newRoot, const QString& libraryID,
                                     const QString& from) {
    std::optional<EarlierRun> partial;
    const QFileInfoList entries = QDir(newRoot).entryInfoList(
        QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (info.isSymLink() || !isMarkerOf(readMarker(info.filePath()), libraryID, from)) {
            continue;
        }
        if (PartialItems::isPartialName(info.fileName())) {
            // A live run still fills it: not ours to take.
            if (!partial && !PartialItems::isInUse(info.filePath())) {
                partial = EarlierRun{info.filePath(), false};
            }
            continue;
        }
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(info.filePath());
        if (manifest && manifest->libraryID == libraryID) {
            return EarlierRun{info.filePath(), true};
        }
    }
    return partial;
}

// The file of an archive folder that a copy carries over, the marker never: it belongs to the
// move that wrote it.
bool isCarried(const QFileInfo& info) {
    return !info.isSymLink() && info.isFile() && info.fileName() != moveMarkerName();
}

// Whether the copy already in the partial folder has the source's content; one that does not,
// or cannot be read, is removed so the copy starts afresh. Leftover temporary copies of a killed
// run are removed too.
bool keepEarlierCopy(const QFileInfo& source, const QString& copy, const CancelToken& token) {
    const QFileInfo there(copy);
    if (!there.exists() && !there.isSymLink()) {
        return false;
    }
    if (!there.isSymLink() && there.isFile() && there.size() == source.size()) {
        const Result<QString> a = RushExporter::fingerprint(source.filePath(), nullptr, token);
        const Result<QString> b = RushExporter::fingerprint(copy, nullptr, token);
        if (a && b && *a == *b) {
            return true;
        }
    }
    QFile::remove(copy);
    return false;
}

// A line that says what failed, on which file, and why; when a disk went away meanwhile, that
// is the reason given.
QString failedLine(const QString& what, const QString& why, const PinnedPath& source,
                   const PinnedPath& destination) {
    for (const PinnedPath* pinned : {&destination, &source}) {
        if (const Result<Done> checked = VolumePin::check(*pinned); !checked) {
            return trf("%@: %@", what, checked.failure().message());
        }
    }
    return trf("%@: %@", what, why);
}

// Copies the folder's regular files into the partial folder, the manifest last, taking up what
// an earlier run copied there. Sub-folders, links, the marker and anything else are not carried
// over. An error line on failure or stop.
std::optional<QString> copyFiles(const QString& from, const QString& partial, const QString& shown,
                                 const CancelToken& token, RushProgress& progress,
                                 std::optional<bool> cloneable, const PinnedPath& source,
                                 const PinnedPath& destination) {
    QDir dir(from);
    if (!dir.isReadable()) {
        return failedLine(trf("Could not read the archive folder %@", from),
                          systemErrorText(EACCES), source, destination);
    }
    // Temporary copies a killed run left behind belong to no one now: the folder is locked.
    for (const QFileInfo& info :
         QDir(partial).entryInfoList({RushExporter::temporaryPrefix() + QLatin1Char('*')},
                                     QDir::Files | QDir::Hidden | QDir::System)) {
        QFile::remove(info.filePath());
    }
    QFileInfoList files;
    std::optional<QFileInfo> manifest;
    for (const QFileInfo& info : dir.entryInfoList(
             QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!isCarried(info)) {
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
    const auto copyFailed = [&](const QString& name, const Failure& why) {
        if (why == RushExportError::cancelled) {
            return why.message();
        }
        return failedLine(trf("Could not copy %@ to %@", name, shown), why.message(), source,
                          destination);
    };
    // Every copy is named and durable before the manifest, which goes last.
    const auto land = [&]() -> std::optional<QString> {
        if (const auto failed = groups.finish()) {
            return copyFailed(failed->name, failed->failure);
        }
        if (const int error = syncs.syncAll(); error != 0) {
            return copyFailed(fileNameOf(shown), Failure::system(error));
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
        const QString to = partial + QLatin1Char('/') + info.fileName();
        const bool isManifest = manifest && i == files.size() - 1;
        if (isManifest) {
            if (std::optional<QString> failed = land()) {
                return failed;
            }
        }
        if (keepEarlierCopy(info, to, token)) {
            progress.advance(2 * info.size());
            continue;
        }
        if (const Result<Done> checked = VolumePin::check(destination); !checked) {
            return trf("%@: %@", trf("Could not copy %@ to %@", info.fileName(), shown),
                       checked.failure().message());
        }
        if (grouped && !isManifest && info.size() < RushExporter::kGroupBytes) {
            for (asked = std::max(asked, i);
                 asked < files.size() && asked < i + RushExporter::kPrefetchFiles; ++asked) {
                if (files.at(asked).size() < RushExporter::chunkSize) {
                    RushExporter::prefetch(files.at(asked).filePath());
                }
            }
            if (const auto failed = groups.add(info.fileName(), info.filePath(), to, info.size())) {
                return copyFailed(failed->name, failed->failure);
            }
            continue;
        }
        const Result<RushExporter::CopyOutcome> copied =
            RushExporter::copyOrClone(info.filePath(), to, &progress, token, cloneable);
        if (!copied) {
            return copyFailed(info.fileName(), copied.failure());
        }
        CrashPoint::reach("archiveMove.fileCopied");
    }
    return land();
}

// The folders a library's links may lead into as written and as this machine reads them.
QStringList spellings(const QStringList& folders) {
    QStringList out;
    for (const QString& folder : folders) {
        const QString plain = clean(folder);
        for (const QString& spelling :
             {plain, DiskPaths::toLocal(plain).value_or(plain), VolumeOps::resolvedPath(plain)}) {
            if (!spelling.isEmpty() && !out.contains(spelling)) {
                out.append(spelling);
            }
        }
    }
    return out;
}

// The path of a file below one of the folders, relative to it; none elsewhere.
std::optional<QString> relativeTo(const QStringList& folders, const QString& path) {
    const QString plain = clean(path);
    for (const QString& folder : folders) {
        if (plain.startsWith(folder + QLatin1Char('/'))) {
            return plain.mid(folder.size() + 1);
        }
    }
    return std::nullopt;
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

namespace {

// The chosen archive parent follows a folder the library adopted, so the folder rule, the
// archive state and every later operation name the folder the links use. A library without a
// chosen parent keeps none: the archives index names its folder.
void parentFollows(const QString& libraryID, const QString& newFolder) {
    const QMap<QString, QString> chosen = ArchivePlaces::overrides();
    const auto it = chosen.constFind(libraryID);
    if (it == chosen.constEnd()) {
        return;
    }
    const QString holder = parentOf(parentOf(clean(newFolder)));
    if (*it != holder) {
        ArchivePlaces::setOverride(holder, {libraryID});
    }
}

// The links of the other libraries that lead into one of the old folders, re-pointed to the same
// file in the new one. A file that is not there counts as missing unless it was not in the old
// folder either (a link that was broken already).
void otherLinks(const QList<OtherLibrary>& others, const QString& libraryID,
                const QStringList& oldFolders, const QString& newFolder, QList<MediaFix>& fixes,
                Report& report, QStringList& indexed) {
    const QStringList folders = spellings(oldFolders);
    const QMap<QString, QString> index = ArchiveIndex::entries();
    for (const OtherLibrary& other : others) {
        if (other.id == libraryID || other.path.isEmpty()) {
            continue;
        }
        bool touched = false;
        for (const RushItem& item : RushExporter::collect(other.path, other.id)) {
            if (item.inside) {
                continue;
            }
            const std::optional<QString> rest = relativeTo(folders, item.sourcePath);
            if (!rest) {
                continue;
            }
            touched = true;
            const QString file = newFolder + QLatin1Char('/') + *rest;
            const QFileInfo info(file);
            if (info.isSymLink() || !info.isFile()) {
                const bool wasThere = SafeFs::exists(item.sourcePath);
                const bool oldGone =
                    std::none_of(folders.begin(), folders.end(),
                                 [](const QString& f) { return SafeFs::exists(f); });
                if (wasThere || oldGone) {
                    report.missing += 1;
                }
                continue;
            }
            if (!leadsTo(item.linkPath, file)) {
                fixes.append({other.id, item.linkPath, file});
            }
        }
        if (touched && !report.alsoRelinked.contains(other.name)) {
            report.alsoRelinked.append(other.name);
        }
        // A library whose own archive is the folder follows it in the index too.
        if (const auto it = index.constFind(other.id);
            it != index.constEnd() && spellings({*it}).first() != clean(newFolder) &&
            folders.contains(spellings({*it}).first())) {
            indexed.append(other.id);
        }
    }
}

}  // namespace

Report relink(const QString& libraryID, const QString& libraryPath, const QString& newFolder,
              const CancelToken& token, const Refusal& refusal, const QList<OtherLibrary>& others,
              const QStringList& oldFolders) {
    Report report;
    report.newFolder = newFolder;
    std::optional<ArchiveManifest> manifest = ArchiveManifest::read(newFolder);
    if (!manifest) {
        report.errors.append(trf("No archive manifest in %@.", newFolder));
        return report;
    }
    QList<MediaFix> fixes;
    QStringList previous = oldFolders;
    for (ManifestEntry& entry : manifest->entries) {
        // Where the archive was when the manifest was written, for the other libraries' links;
        // only an archive folder counts (the manifest may come from anyone's disk).
        const QString recordedFolder = parentOf(clean(entry.archivePath));
        if (fileNameOf(parentOf(recordedFolder)) == QLatin1String(ArchivePlaces::archiveRootName) &&
            recordedFolder != clean(newFolder) && !previous.contains(recordedFolder)) {
            previous.append(recordedFolder);
        }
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
    QStringList indexed;  // other libraries whose archives index entry names an old folder
    otherLinks(others, libraryID, previous, newFolder, fixes, report, indexed);
    if (!fixes.isEmpty()) {
        if (refusal) {
            if (const std::optional<QString> refused = refusal()) {
                // Nothing is rewritten either: the index must keep naming the folder the
                // links still lead to.
                report.errors.append(*refused);
                report.alsoRelinked.clear();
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
    parentFollows(libraryID, newFolder);
    for (const QString& other : std::as_const(indexed)) {
        ArchiveIndex::set(newFolder, other);
        parentFollows(other, newFolder);
    }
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

namespace {

// Once the libraries follow the new folder: the index and the archive parent are recorded, then
// the old folder goes to the application's trash of its own disk and the marker goes. A retry
// after a kill anywhere here finds the marker and does what is left.
void release(const QString& libraryID, const QString& folder, const QString& newFolder,
             const std::optional<QString>& parent, const PinnedPath& source, Report& report) {
    if (ArchiveIndex::folder(libraryID) != std::optional<QString>(newFolder)) {
        report.errors.append(
            trf("The archives index could not be updated, so the old archive folder %@ was kept.",
                folder));
        return;
    }
    if (parent) {
        ArchivePlaces::setOverride(*parent, {libraryID});
    }
    CrashPoint::reach("archiveMove.relinked");
    if (SafeFs::lexists(folder)) {
        if (const Result<Done> checked = VolumePin::check(source); !checked) {
            report.errors.append(
                trf("Could not move the old archive folder %@ to the Moravela trash: %@", folder,
                    checked.failure().message()));
            return;
        }
        const Result<TrashItem> trashed =
            MoraTrash::move(folder, trf("Archive moved to %@", newFolder));
        if (!trashed) {
            report.errors.append(
                trf("Could not move the old archive folder %@ to the Moravela trash: %@", folder,
                    trashed.failure().message()));
            return;
        }
    }
    QFile::remove(newFolder + QLatin1Char('/') + moveMarkerName());
}

// The archive is already in the chosen place. When an earlier move to it was killed before the
// old folder was released, that is finished now.
Report finishEarlierMove(const QString& libraryID, const QString& libraryPath,
                         const QString& folder, const CancelToken& token, const Refusal& refusal,
                         const QList<OtherLibrary>& others) {
    Report report;
    report.newFolder = folder;
    const std::optional<MoveMarker> marker = readMarker(folder);
    if (!marker || marker->libraryID != libraryID) {
        return report;
    }
    const QString old = clean(marker->from);
    const std::optional<ArchiveManifest> oldManifest = ArchiveManifest::read(old);
    if (old == folder || !oldManifest || oldManifest->libraryID != libraryID) {
        if (!SafeFs::lexists(old)) {
            QFile::remove(folder + QLatin1Char('/') + moveMarkerName());
        }
        return report;
    }
    const Result<PinnedPath> source = VolumePin::pin(old);
    if (!source) {
        report.errors.append(trf("%@: %@", old, source.failure().message()));
        return report;
    }
    report = relink(libraryID, libraryPath, folder, token, refusal, others, {old});
    if (report.errors.isEmpty() && report.missing == 0) {
        release(libraryID, old, folder, std::nullopt, *source, report);
    }
    return report;
}

// Renames the filled partial folder to the first free name from `planned` on.
Result<QString> name(const QString& partial, const QString& newRoot, const QString& planned) {
    const QString stem = fileNameOf(planned);
    QString candidate = planned;
    for (int n = 2;; ++n) {
        const int error = SafeFs::renameNoReplace(partial, candidate);
        if (error == 0) {
            if (const int synced = SafeFs::syncFolder(newRoot); synced != 0) {
                return Failure::system(synced);
            }
            return candidate;
        }
        if (error != EEXIST && error != ENOTEMPTY) {
            return Failure::system(error);
        }
        candidate = newRoot + QLatin1Char('/') + stem + QStringLiteral(" (%1)").arg(n);
    }
}

}  // namespace

Report move(const QString& libraryID, const QString& libraryPath, const QString& from,
            const QString& toParent, const CancelToken& token, RushProgress& progress,
            const Refusal& refusal, const QList<OtherLibrary>& others) {
    const QString folder = clean(from);
    const QString parent = clean(ArchivePlaces::parentForArchive(toParent));
    const QString newRoot =
        clean(parent + QLatin1Char('/') + QLatin1String(ArchivePlaces::archiveRootName));
    if (newRoot == clean(QFileInfo(folder).path())) {
        return finishEarlierMove(libraryID, libraryPath, folder, token, refusal, others);
    }
    if ((newRoot + QLatin1Char('/')).startsWith(folder + QLatin1Char('/'))) {
        return early(folder, tr("Choose a disk or folder outside the archive itself."));
    }
    // Both places stay on the volumes they are on now: a disk pulled out mid-run is named, and
    // nothing is ever written where its mount folder was.
    const Result<PinnedPath> source = VolumePin::pin(folder);
    if (!source) {
        return early(folder, trf("%@: %@", folder, source.failure().message()));
    }
    const Result<PinnedPath> destination = VolumePin::pin(newRoot);
    QString newFolder = freeFolderName(newRoot, QFileInfo(folder).fileName());
    if (!destination) {
        return early(newFolder, trf("%@: %@", newRoot, destination.failure().message()));
    }
    const auto makeRoot = [&]() -> std::optional<QString> {
        if (const Result<Done> made = VolumePin::makeFolders(*destination); !made) {
            return trf("Could not create the folder %@: %@", newRoot, made.failure().message());
        }
        return std::nullopt;
    };

    std::optional<bool> cloneable = false;
    if (ArchivePlaces::sameVolume(folder, newRoot)) {
        // The rename takes the folder from under the library's links at once, so it waits
        // for the same leave as the relink that follows it.
        if (refusal) {
            if (const std::optional<QString> refused = refusal()) {
                return early(newFolder, *refused);
            }
        }
        if (const std::optional<QString> failed = makeRoot()) {
            return early(newFolder, *failed);
        }
        const int error = SafeFs::renameNoReplace(folder, newFolder);
        if (error == 0) {
            return relink(libraryID, libraryPath, newFolder, token, {}, others, {folder});
        }
        if (error != EXDEV) {
            return early(newFolder, failedLine(trf("Could not move %@ to %@", folder, newFolder),
                                               systemErrorText(error), *source, *destination));
        }
        // Bind mounts and sub-volumes share a disk but refuse the rename: the content is
        // copied like across disks, cloned where the file system can.
        cloneable = std::nullopt;
    }

    const std::optional<EarlierRun> earlier =
        SafeFs::isDirectory(newRoot) ? earlierRun(newRoot, libraryID, folder) : std::nullopt;
    PartialLock lock;
    if (earlier && earlier->complete) {
        // Every file got in and was verified before the folder got its name.
        newFolder = earlier->folder;
    } else {
        // What an earlier run copied already needs no more room.
        const qint64 needed =
            std::max<qint64>(0, folderSize(folder) - (earlier ? folderSize(earlier->folder) : 0));
        if (const std::optional<QString> problem = ArchivePlaces::spaceProblem(needed, newRoot)) {
            return early(newFolder, *problem);
        }
        if (const std::optional<QString> failed = makeRoot()) {
            return early(newFolder, *failed);
        }
        QString partial;
        if (earlier) {
            partial = earlier->folder;
            lock = PartialLock::hold(partial);
        }
        if (!lock.held()) {
            partial = newRoot + QLatin1Char('/') + PartialItems::prefix() +
                      QUuid::createUuid().toString(QUuid::WithoutBraces);
            const Result<Done> made =
                VolumePin::makeFolders(VolumePin::below(*destination, fileNameOf(partial)));
            if (!made) {
                return early(newFolder, trf("Could not create the folder %@: %@", partial,
                                            made.failure().message()));
            }
            lock = PartialLock::hold(partial);
            if (const Result<Done> marked = writeMarker(partial, {libraryID, folder}); !marked) {
                return early(newFolder,
                             failedLine(trf("Could not write %@",
                                            partial + QLatin1Char('/') + moveMarkerName()),
                                        marked.failure().message(), *source, *destination));
            }
        }
        if (const std::optional<QString> failed = copyFiles(
                folder, partial, newFolder, token, progress, cloneable, *source, *destination)) {
            return early(newFolder, *failed);
        }
        if (const Result<Done> checked = VolumePin::check(*destination); !checked) {
            return early(newFolder, trf("%@: %@", trf("Could not move %@ to %@", folder, newFolder),
                                        checked.failure().message()));
        }
        const Result<QString> named = name(partial, newRoot, newFolder);
        if (!named) {
            return early(newFolder, failedLine(trf("Could not move %@ to %@", folder, newFolder),
                                               named.failure().message(), *source, *destination));
        }
        newFolder = *named;
        CrashPoint::reach("archiveMove.named");
    }

    Report report = relink(libraryID, libraryPath, newFolder, token, refusal, others, {folder});
    if (!report.errors.isEmpty() || report.missing > 0) {
        return report;
    }
    release(libraryID, folder, newFolder, parent, *source, report);
    return report;
}

QString moveMarkerName() {
    return QStringLiteral(".moravela-move.json");
}

QString summary(const Report& report) {
    QString text = trf("%d rushes relinked to %@ · %d missing.", report.relinked, report.newFolder,
                       report.missing);
    if (!report.alsoRelinked.isEmpty()) {
        text += QLatin1Char('\n') + trf("Other libraries that use this archive, relinked too: %@.",
                                        report.alsoRelinked.join(QStringLiteral(", ")));
    }
    if (!report.errors.isEmpty()) {
        text += QLatin1Char('\n') + report.errors.mid(0, 3).join(QLatin1Char('\n'));
    }
    return text;
}

}  // namespace moravela::ArchiveRelocation
