// Moving a library package. The steps of place():
//   1. the source and the destination folder pinned to their disks; an earlier run of this
//      move recognised at the new place by its marker (finished rename, complete copy that still
//      matches the package: placed; an older copy: into the application's trash), otherwise a
//      package of that name there refuses the move;
//   2. the destination folder made, only on the disk it was pinned to;
//   3. the links planned: where each leads now and the text that keeps it leading there;
//   4. on the same disk: the links that need it rewritten in place (valid before and after),
//      the marker written, the package renamed and its links checked (put back when one no
//      longer leads to its file);
//   5. on another disk: the room checked, a killed run's partial copy of this package removed,
//      the package copied into a hidden locked partial folder holding the marker, its links
//      rewritten, counted again against the package (files, links, folders, bytes) and its
//      links checked; Final Cut Pro asked about once more, then the copy named.
// release() then moves the package to the application's trash of its own disk (after a copy)
// and removes the marker. Until release the package is whole at its place; a failure in 5
// removes the partial copy (links that differ keep the complete copy under its name, for the
// user to look at, without a marker so that it is never taken for the library).

#include "engines/archive/LibraryMover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/GroupedCopies.h"
#include "engines/copy/RushExporter.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "model/RushModel.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "platform/VolumePin.h"
#include "platform/Volumes.h"

namespace moravela::LibraryMover {

namespace {

const QString kMarker = QStringLiteral(".moravela-move.json");
const QString kCopyKind = QStringLiteral("copy");
const QString kRenameKind = QStringLiteral("rename");

enum class Kind { file, link, folder, other };

struct Item {
    QString relative;  // from the package, beginning with "/"
    Kind kind = Kind::other;
    qint64 size = 0;
    qint64 modifiedNs = 0;  // of a regular file
};

Kind kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return Kind::file;
        case S_IFLNK:
            return Kind::link;
        case S_IFDIR:
            return Kind::folder;
        default:
            return Kind::other;
    }
}

// Why a file operation failed, in the interface language where the reason is a common one.
QString reasonText(int error) {
    switch (error) {
        case ENOENT:
            return tr("it is not there");
        case ENOSPC:
        case EDQUOT:
            return tr("the disk is full");
        case EACCES:
        case EPERM:
            return tr("permission denied");
        case EROFS:
            return tr("the disk is read-only");
        case EIO:
            return tr("the disk could not read or write it");
        default:
            return systemErrorText(error);
    }
}

QString reasonText(const Failure& failure) {
    return failure.systemError() != 0 ? reasonText(failure.systemError()) : failure.message();
}

// "<path inside the package>: <why>", or the package's own path for its root.
Failure itemFailure(const QString& root, const QString& relative, int error) {
    const QString name = relative.isEmpty() ? root : relative.mid(1);
    return Failure::text(name + QStringLiteral(": ") + reasonText(error));
}

// Everything below root, each folder before what it holds, without a marker at the root. Links
// are never followed. The first folder or item that cannot be read fails the listing: a move
// must not go on behind a copy that misses part of the library.
Result<QList<Item>> list(const QString& root) {
    QList<Item> items;
    QStringList folders{QString()};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        DIR* dir = ::opendir(QFile::encodeName(root + folder).constData());
        if (dir == nullptr) {
            return itemFailure(root, folder, errno);
        }
        QStringList below;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) {
                    const int error = errno;
                    ::closedir(dir);
                    return itemFailure(root, folder, error);
                }
                break;
            }
            const char* name = entry->d_name;
            if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0) {
                continue;
            }
            const QString decoded = QFile::decodeName(name);
            if (folder.isEmpty() && decoded == kMarker) {
                continue;  // the move's own note, not part of the library
            }
            const QString relative = folder + QLatin1Char('/') + decoded;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                ::closedir(dir);
                return itemFailure(root, relative, error);
            }
            const Kind kind = kindOf(st.st_mode);
            Item item{relative, kind, 0, 0};
            if (kind == Kind::file) {
                item.size = qint64(st.st_size);
                item.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            }
            items.append(item);
            if (kind == Kind::folder) {
                below.append(relative);
            }
        }
        ::closedir(dir);
        // Walked in name order, so a listing reads the same twice.
        std::sort(below.begin(), below.end(), std::greater<>());
        folders.append(below);
    }
    return items;
}

QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& path) {
    return path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
}

QString clean(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

// The package's path with the links of its folders resolved, so that ".." in a link's text
// climbs the folders it really lies in.
QString realPath(const QString& package) {
    const QString canonical = QFileInfo(package).canonicalFilePath();
    return canonical.isEmpty() ? package : canonical;
}

bool isBelow(const QString& path, const QString& root) {
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

using RushExporter::kGroupBytes;

Failure fileFailure(const QString& relative, const Failure& failure) {
    if (failure == RushExportError::cancelled) {
        return failure;
    }
    return Failure::text(relative.mid(1) + QStringLiteral(": ") + reasonText(failure));
}

// ---- Marker ----------------------------------------------------------------------------

struct Marker {
    QString source;
    QString kind;  // kCopyKind or kRenameKind
};

Result<Done> writeMarker(const QString& package, const Marker& marker) {
    QJsonObject object;
    object.insert(QStringLiteral("source"), marker.source);
    object.insert(QStringLiteral("kind"), marker.kind);
    const QString path = package + QLatin1Char('/') + kMarker;
    const Result<Done> written =
        RecordFile::writeJson(path, QJsonDocument(object), RecordFile::Layout::Pretty);
    if (!written) {
        return Failure::text(trf("Could not write “%@”: %@", path, reasonText(written.failure())));
    }
    return Done{};
}

std::optional<Marker> readMarker(const QString& package) {
    const RecordFile::ReadResult read = RecordFile::readJson(package + QLatin1Char('/') + kMarker);
    if (read.status != RecordFile::ReadStatus::Ok || !read.document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = read.document.object();
    Marker marker{object.value(QStringLiteral("source")).toString(),
                  object.value(QStringLiteral("kind")).toString()};
    if (marker.source.isEmpty() || (marker.kind != kCopyKind && marker.kind != kRenameKind)) {
        return std::nullopt;
    }
    return marker;
}

bool isMarkedFor(const QString& package, const QString& source, const QString& kind) {
    const std::optional<Marker> marker = readMarker(package);
    return marker && marker->source == source && marker->kind == kind;
}

void removeMarker(const QString& package) {
    if (::unlink(QFile::encodeName(package + QLatin1Char('/') + kMarker).constData()) == 0) {
        SafeFs::syncFolder(package);
    }
}

// ---- Links -----------------------------------------------------------------------------

// One link of the package: where it leads now and the text that keeps it leading there.
struct PlannedLink {
    QString relative;  // of the link, from the package
    QByteArray text;   // as it is now
    QByteArray kept;   // as the package at its new place holds it
    enum Target { inside, outside, missing } target = missing;
    QString insideRelative;  // inside: the item it leads to, from the package ("" the root)
    dev_t device = 0;        // outside: the file it leads to
    ino_t inode = 0;
    QString localPath;  // missing: the path it names here (or its stored text when offline)
};

// Whether a relative text climbs above the package's root on its way from the link's folder.
bool climbsAbove(const QString& linkFolder, const QString& text) {
    int depth = int(linkFolder.count(QLatin1Char('/')));
    for (const QString& part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (--depth < 0) {
                return true;
            }
        } else if (part != QLatin1String(".")) {
            ++depth;
        }
    }
    return false;
}

// Where a link's text leads, as a local path: a relative text from the link's folder in the
// package at root, a stored full path on the disk that bears its name here.
std::optional<QString> localTarget(const QString& root, const QString& linkRelative,
                                   const QString& text) {
    if (text.startsWith(QLatin1Char('/'))) {
        return DiskPaths::toLocal(text);
    }
    return QDir::cleanPath(root + folderOf(linkRelative) + QLatin1Char('/') + text);
}

Result<QList<PlannedLink>> planLinks(const QString& package, const QList<Item>& items) {
    const QString root = realPath(package);
    QList<PlannedLink> out;
    for (const Item& item : items) {
        if (item.kind != Kind::link) {
            continue;
        }
        PlannedLink link;
        link.relative = item.relative;
        const std::optional<QByteArray> text = SafeFs::readLink(package + item.relative);
        if (!text) {
            return itemFailure(package, item.relative, errno != 0 ? errno : EIO);
        }
        link.text = *text;
        link.kept = *text;
        const QString decoded = QFile::decodeName(*text);
        const bool relative = !decoded.startsWith(QLatin1Char('/'));
        const std::optional<QString> local = localTarget(root, item.relative, decoded);
        if (!local) {
            link.localPath = decoded;  // on a disk that is not connected: kept as written
            out.append(link);
            continue;
        }
        const QString within = isBelow(*local, root)      ? root
                               : isBelow(*local, package) ? package
                                                          : QString();
        if (!within.isEmpty()) {
            link.target = PlannedLink::inside;
            link.insideRelative = local->mid(within.size());
            if (!relative || climbsAbove(folderOf(item.relative), decoded)) {
                // Written so that it leads to the same item wherever the package goes.
                const QString from = root + folderOf(item.relative);
                link.kept =
                    QFile::encodeName(QDir(from).relativeFilePath(root + link.insideRelative));
            }
            out.append(link);
            continue;
        }
        struct stat st {};
        if (::stat(QFile::encodeName(*local).constData(), &st) == 0) {
            link.target = PlannedLink::outside;
            link.device = st.st_dev;
            link.inode = st.st_ino;
        } else {
            link.localPath = *local;
        }
        if (relative) {
            // From elsewhere this text would lead nowhere: the full path of the same file.
            const Result<QString> stored = DiskPaths::toStored(*local);
            if (!stored) {
                return Failure::text(trf("The link “%@” cannot be kept: %@", item.relative.mid(1),
                                         stored.failure().message()));
            }
            link.kept = QFile::encodeName(*stored);
        }
        out.append(link);
    }
    return out;
}

// The links of the package at path that do not hold their planned text or do not lead where
// they led, by their paths from the package.
QStringList linkProblems(const QList<PlannedLink>& plan, const QString& package) {
    const QString root = realPath(package);
    QStringList problems;
    for (const PlannedLink& link : plan) {
        const std::optional<QByteArray> text = SafeFs::readLink(package + link.relative);
        bool same = text.has_value() && *text == link.kept;
        if (same) {
            const std::optional<QString> local =
                localTarget(root, link.relative, QFile::decodeName(*text));
            struct stat st {};
            switch (link.target) {
                case PlannedLink::inside:
                    same = local && *local == root + link.insideRelative;
                    break;
                case PlannedLink::outside:
                    same = local && ::stat(QFile::encodeName(*local).constData(), &st) == 0 &&
                           st.st_dev == link.device && st.st_ino == link.inode;
                    break;
                case PlannedLink::missing:
                    same = local.value_or(QFile::decodeName(*text)) == link.localPath;
                    break;
            }
        }
        if (!same) {
            problems.append(link.relative.mid(1));
        }
    }
    return problems;
}

// Writes the planned texts into the package at path; the first failure is returned, and the
// links already changed are listed in changed.
Result<Done> applyLinks(const QList<PlannedLink>& plan, const QString& package,
                        QList<const PlannedLink*>* changed = nullptr) {
    for (const PlannedLink& link : plan) {
        if (link.kept == link.text) {
            continue;
        }
        if (const int error = SafeFs::replaceSymlink(package + link.relative, link.kept);
            error != 0) {
            return itemFailure(package, link.relative, error);
        }
        if (changed != nullptr) {
            changed->append(&link);
        }
    }
    return Done{};
}

void restoreLinks(const QList<const PlannedLink*>& changed, const QString& package) {
    for (const PlannedLink* link : changed) {
        SafeFs::replaceSymlink(package + link->relative, link->text);
    }
}

// ---- Copies ----------------------------------------------------------------------------

TreeCount countOf(const QList<Item>& items) {
    TreeCount out;
    for (const Item& item : items) {
        switch (item.kind) {
            case Kind::file:
                out.files += 1;
                out.bytes += item.size;
                break;
            case Kind::link:
                out.links += 1;
                break;
            case Kind::folder:
                out.folders += 1;
                break;
            case Kind::other:
                break;
        }
    }
    return out;
}

// Whether a complete copy an earlier run made still is the package: the same folders, links
// and files, each file of the same size and date (the copy took the package's dates), and its
// links as the move writes them.
bool stillMatches(const QList<Item>& package, const QList<PlannedLink>& plan, const QString& copy) {
    const Result<QList<Item>> copied = list(copy);
    if (!copied) {
        return false;
    }
    QList<Item> wanted;
    for (const Item& item : package) {
        if (item.kind != Kind::other) {
            wanted.append(item);
        }
    }
    QList<Item> found;
    for (const Item& item : *copied) {
        if (item.kind != Kind::other) {
            found.append(item);
        }
    }
    if (wanted.size() != found.size()) {
        return false;
    }
    const auto byPath = [](const Item& a, const Item& b) { return a.relative < b.relative; };
    std::sort(wanted.begin(), wanted.end(), byPath);
    std::sort(found.begin(), found.end(), byPath);
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const Item& a = wanted.at(i);
        const Item& b = found.at(i);
        if (a.relative != b.relative || a.kind != b.kind || a.size != b.size ||
            a.modifiedNs != b.modifiedNs) {
            return false;
        }
    }
    return linkProblems(plan, copy).isEmpty();
}

// Removes the partial copies of this package that killed runs left in the folder: hidden
// partial folders holding this package's copy marker that no live run holds.
void removeLeftovers(const QString& into, const QString& source) {
    QDir folder(into);
    const QStringList names =
        folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = into + QLatin1Char('/') + name;
        if (PartialItems::isPartialName(name) && isMarkedFor(path, source, kCopyKind) &&
            !PartialItems::isInUse(path)) {
            SafeFs::removeTree(path);
        }
    }
}

int makeFolder(const QString& path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0) {
        return 0;
    }
    const int error = errno;
    return error == EEXIST && SafeFs::isDirectory(path) && !SafeFs::isSymlink(path) ? 0 : error;
}

}  // namespace

QString markerName() {
    return kMarker;
}

Result<TreeCount> count(const QString& package) {
    const Result<QList<Item>> items = list(package);
    if (!items) {
        return items.failure();
    }
    return countOf(*items);
}

Result<qint64> copyBundle(const QString& source, const QString& destination, RushProgress& progress,
                          const CancelToken& token) {
    // One level only: a destination whose folder vanished (a disk pulled out) is not made up
    // on the disk below its mount folder.
    if (const int error = makeFolder(destination); error != 0) {
        return Failure::text(
            trf("Could not create the folder “%@”: %@", destination, reasonText(error)));
    }
    const Result<QList<Item>> items = list(source);
    if (!items) {
        return items.failure();
    }
    // Across disks nothing can be cloned: plain verified copies in groups, whose new names are
    // made durable once per folder at the end rather than once per file.
    const bool mayClone = ArchivePlaces::sameVolume(source, destination);
    SafeFs::FolderSyncs syncs;
    RushExporter::GroupedCopies groups(progress, token, syncs,
                                       [] { CrashPoint::reach("libraryMove.fileCopied"); });
    qint64 alone = 0;  // bytes of the files copied or cloned one by one
    // Positions of the files in the listing, for asking the disk for the next small ones.
    QList<qsizetype> files;
    for (qsizetype i = 0; i < items->size(); ++i) {
        if (items->at(i).kind == Kind::file) {
            files.append(i);
        }
    }
    qsizetype fileIndex = 0;
    qsizetype asked = 0;
    for (const Item& item : *items) {
        if (token.isCancelled()) {
            return RushExportError::cancelled;
        }
        const QString from = source + item.relative;
        const QString to = destination + item.relative;
        switch (item.kind) {
            case Kind::folder:
                // Its folder came earlier in the walk, so one level is all there is to make.
                if (const int error = makeFolder(to); error != 0) {
                    return itemFailure(destination, item.relative, error);
                }
                break;
            case Kind::link: {
                const std::optional<QByteArray> text = SafeFs::readLink(from);
                if (!text) {
                    return itemFailure(source, item.relative, errno != 0 ? errno : EIO);
                }
                if (const int error = SafeFs::makeSymlink(to, *text, &syncs); error != 0) {
                    return itemFailure(destination, item.relative, error);
                }
                break;
            }
            case Kind::file: {
                progress.setCurrent(fileName(item.relative));
                if (mayClone) {
                    const Result<RushExporter::CopyOutcome> done =
                        RushExporter::copyOrClone(from, to, &progress, token);
                    if (!done) {
                        return fileFailure(item.relative, done.failure());
                    }
                    alone += item.size;
                    CrashPoint::reach("libraryMove.fileCopied");
                    break;
                }
                if (item.size >= kGroupBytes) {
                    // A large file is read back part by part while it is written, beside the
                    // group being checked.
                    const Result<QString> done =
                        RushExporter::copyVerified(from, to, &progress, token, &syncs);
                    if (!done) {
                        return fileFailure(item.relative, done.failure());
                    }
                    alone += item.size;
                    ++fileIndex;
                    CrashPoint::reach("libraryMove.fileCopied");
                    break;
                }
                // Small files cost a wait for the disk each: their reads are asked for a few
                // files ahead, so they overlap.
                for (asked = std::max(asked, fileIndex);
                     asked < files.size() && asked < fileIndex + RushExporter::kPrefetchFiles;
                     ++asked) {
                    const Item& next = items->at(files.at(asked));
                    if (next.size < RushExporter::chunkSize) {
                        RushExporter::prefetch(source + next.relative);
                    }
                }
                ++fileIndex;
                if (const auto failed = groups.add(item.relative, from, to, item.size)) {
                    return fileFailure(failed->name, failed->failure);
                }
                break;
            }
            case Kind::other:
                break;  // sockets, pipes and devices mean nothing outside the running system
        }
    }
    if (const auto failed = groups.finish()) {
        return fileFailure(failed->name, failed->failure);
    }
    if (const int error = syncs.syncAll(); error != 0) {
        return Failure::text(destination + QStringLiteral(": ") + reasonText(error));
    }
    return alone + groups.copied();
}

LinkCheck checkLinks(const QString& original, const QString& copy) {
    LinkCheck out;
    const Result<QList<Item>> items = list(original);
    if (!items) {
        return out;
    }
    const Result<QList<PlannedLink>> plan = planLinks(original, *items);
    if (!plan) {
        return out;
    }
    out.checked = int(plan->size());
    out.problems = linkProblems(*plan, copy);
    return out;
}

Report place(const QString& sourcePath, const QString& intoPath, RushProgress& progress,
             const CancelToken& token, const Refusal& refusal) {
    const QString source = clean(sourcePath);
    const QString into = clean(intoPath);
    Report report;
    report.newPath =
        (into == QLatin1String("/") ? QString() : into) + QLatin1Char('/') + fileName(source);
    const auto failed = [&report](const QString& line) {
        report.errors = QStringList{line};
        return report;
    };
    const auto refused = [&refusal]() -> std::optional<QString> {
        return refusal ? refusal() : std::nullopt;
    };

    // An earlier run of this move that got as far as the new place.
    const bool sourceThere = SafeFs::isDirectory(source) && !SafeFs::isSymlink(source);
    if (SafeFs::lexists(report.newPath)) {
        const std::optional<Marker> marker = readMarker(report.newPath);
        // A renamed package leaves nothing at its old place: a package there now is another one.
        if (!marker || marker->source != source || (marker->kind == kRenameKind && sourceThere)) {
            return failed(tr("A library with this name is already there."));
        }
        if (!sourceThere) {
            // Renamed, or copied and the package already released: only the release is left.
            report.moved = marker->kind == kRenameKind;
            return report;
        }
        const Result<QList<Item>> items = list(source);
        if (!items) {
            return failed(items.failure().message());
        }
        const Result<QList<PlannedLink>> plan = planLinks(source, *items);
        if (!plan) {
            return failed(plan.failure().message());
        }
        if (stillMatches(*items, *plan, report.newPath)) {
            report.copiedBytes = countOf(*items).bytes;
            report.linksChecked = int(plan->size());
            return report;
        }
        // The library changed since that copy was made: the copy goes, unmarked, where it can
        // be put back as a library of its own, and the library is copied again.
        removeMarker(report.newPath);
        const Result<TrashItem> aside =
            MoraTrash::move(report.newPath, tr("Older copy left by an interrupted library move"));
        if (!aside) {
            return failed(trf("Could not move “%@” to the Moravela trash: %@", report.newPath,
                              reasonText(aside.failure())));
        }
    }
    if (!sourceThere) {
        return failed(trf("The library “%@” is not at its place any more.", source));
    }
    const Result<PinnedPath> sourcePin = VolumePin::pin(source);
    if (!sourcePin) {
        return failed(source + QStringLiteral(": ") + reasonText(sourcePin.failure()));
    }
    const Result<PinnedPath> intoPin = VolumePin::pin(into);
    if (!intoPin) {
        return failed(into + QStringLiteral(": ") + reasonText(intoPin.failure()));
    }
    if (const Result<Done> made = VolumePin::makeFolders(*intoPin); !made) {
        const Failure& why = made.failure();
        return failed(why.systemError() != 0
                          ? trf("Could not create the folder “%@”: %@", into, reasonText(why))
                          : why.message());
    }
    // Whichever of the two disks went away is the one to name.
    const auto pinsHold = [&]() -> std::optional<QString> {
        for (const PinnedPath* pinned : {&*intoPin, &*sourcePin}) {
            if (const Result<Done> held = VolumePin::check(*pinned); !held) {
                return held.failure().message();
            }
        }
        return std::nullopt;
    };
    const Result<QList<Item>> items = list(source);
    if (!items) {
        return failed(items.failure().message());
    }
    const Result<QList<PlannedLink>> plan = planLinks(source, *items);
    if (!plan) {
        return failed(plan.failure().message());
    }

    if (ArchivePlaces::sameVolume(source, into)) {
        if (const std::optional<QString> no = refused()) {
            return failed(*no);
        }
        if (const std::optional<QString> gone = pinsHold()) {
            return failed(*gone);
        }
        // Rewritten before the rename, the links lead to their files at both places, whenever
        // the run stops.
        QList<const PlannedLink*> changed;
        const auto putBack = [&] {
            restoreLinks(changed, source);
            removeMarker(source);
        };
        if (const Result<Done> applied = applyLinks(*plan, source, &changed); !applied) {
            putBack();
            return failed(applied.failure().message());
        }
        if (const Result<Done> marked = writeMarker(source, {source, kRenameKind}); !marked) {
            putBack();
            return failed(marked.failure().message());
        }
        const int error = SafeFs::renameNoReplace(source, report.newPath);
        if (error == 0) {
            CrashPoint::reach("libraryMove.renamed");
            const QStringList problems = linkProblems(*plan, report.newPath);
            if (problems.isEmpty()) {
                report.moved = true;
                return report;
            }
            // A link that would lose its file: the library goes back as it was.
            if (SafeFs::renameNoReplace(report.newPath, source) == 0) {
                putBack();
            }
            return failed(trf(
                "The link “%@” would no longer lead to its file at the new place, so the library "
                "was put back where it was.",
                problems.first()));
        }
        putBack();
        if (error != EXDEV) {
            return failed(
                trf("Could not move “%@” to “%@”: %@", source, report.newPath, reasonText(error)));
        }
        // Bind mounts and sub-volumes share a disk but refuse the rename: the package is
        // copied as to another disk.
    }

    const qint64 size = MoraTrash::diskSize(source);
    if (const std::optional<QString> problem = ArchivePlaces::spaceProblem(size, into)) {
        return failed(*problem);
    }
    progress.reset(std::max<qint64>(2 * size, 1));
    removeLeftovers(into, source);

    // Hidden and without the package extension: a scan never lists a half copy as a library.
    const QString partial = into + QLatin1Char('/') + PartialItems::prefix() +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    PartialLock lock;
    const auto failedWithCopy = [&](const QString& line) {
        // A disk that went away is named rather than what the first write after it met; on a
        // destination that went away nothing is touched (its folder here is not the copy's).
        const Result<Done> destination = VolumePin::check(*intoPin);
        if (destination) {
            SafeFs::removeTree(partial);
        }
        lock.release();
        const std::optional<QString> gone = pinsHold();
        return failed(gone.value_or(line));
    };
    if (const std::optional<QString> gone = pinsHold()) {
        return failed(*gone);
    }
    if (const int error = makeFolder(partial); error != 0) {
        return failed(trf("Could not create the folder “%@”: %@", partial, reasonText(error)));
    }
    lock = PartialLock::hold(partial);
    if (const Result<Done> marked = writeMarker(partial, {source, kCopyKind}); !marked) {
        return failedWithCopy(marked.failure().message());
    }
    const Result<qint64> copied = copyBundle(source, partial, progress, token);
    if (!copied) {
        return failedWithCopy(copied.failure().message());
    }
    if (const Result<Done> applied = applyLinks(*plan, partial); !applied) {
        return failedWithCopy(applied.failure().message());
    }
    const Result<TreeCount> before = count(source);
    const Result<TreeCount> after = count(partial);
    if (!before) {
        return failedWithCopy(before.failure().message());
    }
    if (!after || *after != *before) {
        // Something changed or went missing on the way: the copy is not the library.
        return failedWithCopy(message(RushExportError::mismatch));
    }
    const QStringList problems = linkProblems(*plan, partial);
    if (!problems.isEmpty()) {
        // The complete copy stays for the user to compare, unmarked so that no later run takes
        // it for the library; the library is untouched.
        removeMarker(partial);
        if (SafeFs::renameNoReplace(partial, report.newPath) != 0) {
            SafeFs::removeTree(partial);
        }
        report.copiedBytes = *copied;
        report.linksChecked = int(plan->size());
        return failed(
            trf("%d links differ in the copy: the original was kept.", int(problems.size())));
    }
    CrashPoint::reach("libraryMove.copyVerified");
    if (const std::optional<QString> no = refused()) {
        return failedWithCopy(*no);
    }
    if (const std::optional<QString> gone = pinsHold()) {
        return failedWithCopy(*gone);
    }
    if (const int error = SafeFs::renameNoReplace(partial, report.newPath); error != 0) {
        return failedWithCopy(
            trf("Could not move “%@” to “%@”: %@", partial, report.newPath, reasonText(error)));
    }
    lock.release();
    report.copiedBytes = *copied;
    report.linksChecked = int(plan->size());
    CrashPoint::reach("libraryMove.copyNamed");
    return report;
}

Result<Done> release(const QString& sourcePath, const QString& newPath) {
    const QString source = clean(sourcePath);
    const std::optional<Marker> marker = readMarker(newPath);
    if (!marker || marker->source != source) {
        return Done{};
    }
    if (marker->kind == kCopyKind && SafeFs::lexists(source)) {
        const Result<TrashItem> trashed =
            MoraTrash::move(source, trf("Library moved to %@", newPath));
        if (!trashed) {
            return Failure::text(trf("Could not move “%@” to the Moravela trash: %@", source,
                                     reasonText(trashed.failure())));
        }
    }
    CrashPoint::reach("libraryMove.released");
    removeMarker(newPath);
    return Done{};
}

Report move(const QString& source, const QString& into, RushProgress& progress,
            const CancelToken& token, const Refusal& refusal) {
    Report report = place(source, into, progress, token, refusal);
    if (!report.errors.isEmpty()) {
        return report;
    }
    if (const Result<Done> released = release(source, report.newPath); !released) {
        // The library stays where it was, so its copy goes: one library, at its old place.
        if (!report.moved) {
            SafeFs::removeTree(report.newPath);
        }
        report.errors = QStringList{released.failure().message()};
    }
    return report;
}

}  // namespace moravela::LibraryMover
