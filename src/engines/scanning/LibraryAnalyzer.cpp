/*
 * Builds the record of one library by walking its package and, if there is one, its cache package.
 * PackageWalk receives each entry from the walker, classifies it by the folder names gathered on
 * the way down and adds sizes and counts to the shared record; media links are followed to their
 * target through LinkTargets. analyze() fills the identity first, since the archive folder is
 * asked for by it, then walks, merges the archive's own counts and finally checks that the package
 * is still there.
 */
#include "engines/scanning/LibraryAnalyzer.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "engines/scanning/FCPLayout.h"
#include "engines/scanning/LinkTargets.h"
#include "engines/scanning/TreeWalk.h"
#include "model/Localization.h"
#include "platform/Volumes.h"

namespace moravela::LibraryAnalyzer {

namespace {

// Space taken on disk, not file length: st_blocks counts units of 512 bytes whatever the file
// system's block size, so 8 blocks are 4096 bytes and a sparse file counts for less than its
// length.
qint64 allocatedSize(const struct stat& st) {
    return static_cast<qint64>(st.st_blocks) * 512;
}

QDateTime modificationDate(const struct stat& st) {
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

// None when any part of the path is missing, as realpath needs the whole path to exist.
std::optional<QString> resolvedPath(const QString& path) {
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer)) {
        return std::nullopt;
    }
    return QFile::decodeName(buffer);
}

std::optional<QString> readLinkAt(int folderFd, const char* name) {
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlinkat(folderFd, name, buffer.data(), buffer.size());
    // readlinkat adds no end mark and cuts a long target without an error, so a completely filled
    // buffer may hold only a part and is refused.
    if (n < 0 || n >= buffer.size()) {
        return std::nullopt;
    }
    buffer.truncate(n);
    return QFile::decodeName(buffer);
}

// The target of a link inside a package: an absolute destination as it stands, a relative one
// resolved against the link's own folder.
QString linkTarget(const QString& destination, const QString& linkFolder) {
    if (destination.startsWith(QLatin1Char('/'))) {
        return destination;
    }
    // Works on the text alone: "../../Media/A.mov" in "/d/Lib/Event/Original Media" becomes
    // "/d/Lib/Media/A.mov".
    return QDir::cleanPath(linkFolder + QLatin1Char('/') + destination);
}

void addGenerated(GeneratedSizes& sizes, FileCategory category, qint64 bytes) {
    switch (category) {
        case FileCategory::render:
            sizes.render += bytes;
            break;
        case FileCategory::cache:
            sizes.cache += bytes;
            break;
        case FileCategory::optimized:
            sizes.optimized += bytes;
            break;
        case FileCategory::proxy:
            sizes.proxy += bytes;
            break;
        case FileCategory::original:
            break;
    }
}

// The label of a disk by the name the editor's machine knows it under; a system disk of this
// computer is the start-up disk.
QString labelOfDisk(const std::optional<QString>& name) {
    // No name means the start-up disk, while an empty name means a disk whose name cannot be told.
    if (!name) {
        return tr("Startup disk");
    }
    return name->isEmpty() ? tr("Unknown") : *name;
}

// The walk of a library package, or of its cache package (generated sizes only).
class PackageWalk final {
  public:
    // Keeps references to the record and the prefixes, so both must outlive the walk.
    PackageWalk(LibraryRecord& record, bool isCache, const QStringList& archivePrefixes)
        : record_(record), isCache_(isCache), archivePrefixes_(archivePrefixes) {}

    walk::Step entry(const walk::Entry& e) {
        const unsigned char type = e.resolvedType();
        if (type == DT_UNKNOWN) {
            return walk::Step::skip;
        }
        if (type == DT_DIR) {
            // A folder right below the package counts as an event only if it holds an event
            // database; it is descended into either way.
            if (!isCache_ && e.depth == 1) {
                const std::string database =
                    std::string(e.name) + '/' +
                    QString::fromUtf16(FCPLayout::kEventDatabase).toStdString();
                struct stat st;
                if (::fstatat(e.folderFd, database.c_str(), &st, 0) == 0) {
                    ++eventCount_;
                }
            }
            return walk::Step::descend;
        }
        struct stat st;
        // A link is measured as itself here, so the size of its target never enters the package's
        // total.
        if (::fstatat(e.folderFd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return walk::Step::skip;
        }
        const qint64 allocated = allocatedSize(st);
        if (!isCache_) {
            record_.totalSize += allocated;
        }
        // The file's own name joins the folder names just for classify() and must come off again
        // before returning, or later files would be classified by a wrong path.
        components_.push_back(QFile::decodeName(QByteArray(e.name.data(), e.name.size())));
        const std::optional<FileCategory> category = FCPLayout::classify(components_);
        // Generated files count in both packages, original media only in the library. The cache
        // walk also leaves totalSize alone.
        if (category && *category != FileCategory::original) {
            addGenerated(record_.generated, *category, allocated);
        } else if (category && !isCache_) {
            if (S_ISLNK(st.st_mode)) {
                mediaLink(e);
            } else if (S_ISREG(st.st_mode)) {
                record_.media.internalCount += 1;
                record_.originalMediaSize += allocated;
            }
        }
        components_.pop_back();
        return walk::Step::skip;
    }

    // Each folder name added here is taken off by leave(), so components_ matches the folder being
    // walked.
    bool enter(int, const walk::Entry& e, const std::string&) {
        components_.push_back(QFile::decodeName(QByteArray(e.name.data(), e.name.size())));
        return true;
    }
    void leave() { components_.pop_back(); }

    int eventCount() const { return eventCount_; }
    int archiveLinks() const { return archiveLinks_; }
    qint64 linkedMediaSize() const { return linkedMediaSize_; }
    QStringList diskLabels() const {
        QStringList labels(labels_.begin(), labels_.end());
        // A set has no stable order; sorting gives the same list on each analysis.
        std::sort(labels.begin(), labels.end());
        return labels;
    }

  private:
    // Sorts one media link into offline, missing or external. The first two become listed issues;
    // an external link also feeds the disk labels, the archive count and the linked size.
    void mediaLink(const walk::Entry& e) {
        const std::optional<QString> destination = readLinkAt(e.folderFd, e.name.data());
        // A link that cannot be read is counted nowhere.
        if (!destination) {
            return;
        }
        const QString folder = QFile::decodeName(QByteArray::fromStdString(e.folder));
        const QString target = linkTarget(*destination, folder);
        const std::optional<QString> local = LinkTargets::localPath(target);
        struct stat st;
        // stat follows further links, so a chain with a broken end counts as not existing, as does
        // a target without a local path.
        const bool exists = local && ::stat(QFile::encodeName(*local).constData(), &st) == 0;
        if (!exists) {
            const bool offline = LinkTargets::isOnOfflineDisk(target);
            if (offline) {
                record_.media.offlineCount += 1;
                labels_.insert(labelOfDisk(LinkTargets::diskName(target)));
            } else {
                record_.media.missingCount += 1;
            }
            // Beyond the limit the counters above still grow; only the details are dropped.
            if (record_.media.issues.size() < kMaxListedIssues) {
                MediaIssue issue;
                issue.kind = offline ? MediaIssue::Kind::offline : MediaIssue::Kind::missing;
                issue.fileName = target.section(QLatin1Char('/'), -1);
                issue.linkPath = QFile::decodeName(QByteArray::fromStdString(e.path()));
                issue.expectedPath = target;
                issue.eventName = components_.isEmpty() ? QString() : components_.front();
                record_.media.issues.push_back(issue);
            }
            return;
        }
        record_.media.externalCount += 1;
        labels_.insert(labelOfDisk(LinkTargets::diskName(target)));
        const QString resolved = resolvedPath(*local).value_or(*local);
        // The archive may be reached by several spellings, so the target as written, its local
        // path and its resolved path are all tried. The break counts a link once even if more than
        // one prefix fits.
        for (const QString& prefix : archivePrefixes_) {
            if (target.startsWith(prefix) || local->startsWith(prefix) ||
                resolved.startsWith(prefix)) {
                ++archiveLinks_;
                break;
            }
        }
        // externalCount counts links, linkedMediaSize distinct files: two links to one file of 4
        // GB give 2 links and 4 GB. The resolved path makes different spellings of one file equal.
        if (!seenTargets_.contains(resolved)) {
            seenTargets_.insert(resolved);
            struct stat target;
            if (::stat(QFile::encodeName(resolved).constData(), &target) == 0) {
                linkedMediaSize_ += static_cast<qint64>(target.st_size);
            }
        }
    }

    LibraryRecord& record_;
    const bool isCache_;
    const QStringList& archivePrefixes_;
    QStringList components_;
    QSet<QString> labels_;
    QSet<QString> seenTargets_;
    int eventCount_ = 0;
    int archiveLinks_ = 0;
    qint64 linkedMediaSize_ = 0;
};

// A package is walked as the folder it is, never through a link at its place, and never
// into another disk mounted inside it.
constexpr walk::Limits kInsidePackage{false, true};

// Errors of opening a package that mean it is not there (or no folder) any more.
bool isGoneError(int error) {
    // ELOOP is what Linux reports when a link is opened without being followed. Other errors, such
    // as a refused permission, do not mean the package is gone.
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Why a package is not there: its disk is no longer mounted where it was listed (the start-up
// disk always is), or the package itself went away.
AnalysisError whyGone(const MountedVolume& volume) {
    if (volume.isRoot || volume.url == QLatin1String("/") || VolumeOps::isMountPoint(volume.url)) {
        return AnalysisError::packageGone;
    }
    return AnalysisError::diskGone;
}

QString packageName(const QString& path) {
    const QString last = QDir::cleanPath(path).section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Cuts the last extension only: "Film.v2.fcpbundle" gives "Film.v2". A name whose only dot
    // comes first stays whole.
    return dot <= 0 ? last : last.left(dot);
}

}  // namespace

}  // namespace moravela::LibraryAnalyzer

namespace moravela {

QString message(AnalysisError error) {
    switch (error) {
        case AnalysisError::packageGone:
            return tr("The library is no longer there.");
        case AnalysisError::diskGone:
            return tr("The disk is no longer connected.");
    }
    return QString();
}

}  // namespace moravela

namespace moravela::LibraryAnalyzer {

Result<LibraryRecord> analyze(const QString& libraryPath, const MountedVolume& volume,
                              const std::optional<QString>& cachePath) {
    const QString path = QDir::cleanPath(libraryPath);
    LibraryRecord record;
    record.volumeID = volume.id;
    record.relativePath = relativePath(path, volume);
    record.name = packageName(path);
    record.lastKnownPath = path;
    record.lastScanned = QDateTime::currentDateTimeUtc();

    const QString archive =
        QDir::cleanPath(ArchiveCounter::current().folder(path, record.id(), record.displayName()));
    // The closing slash keeps a neighbour such as "/d/Archive2" from matching "/d/Archive". An
    // archive folder that does not exist yet cannot be resolved and is used as given.
    const QStringList prefixes = {archive + QLatin1Char('/'),
                                  resolvedPath(archive).value_or(archive) + QLatin1Char('/')};

    PackageWalk package(record, false, prefixes);
    {
        walk::Walker<PackageWalk> walker(package, kInsidePackage);
        const walk::Outcome outcome = walker.run(QFile::encodeName(path).toStdString());
        // A package there but unreadable keeps its identity with nothing counted, as before.
        if (outcome.rootError != 0 && isGoneError(outcome.rootError)) {
            return whyGone(volume);
        }
    }

    if (cachePath) {
        struct stat st;
        // A cache that is absent, or a link in its place, is passed over without failing the
        // analysis, and cachePath then stays unset.
        if (::lstat(QFile::encodeName(*cachePath).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            record.cachePath = *cachePath;
            // A second walk with its own folder names and counters, adding to the same generated
            // sizes.
            PackageWalk cache(record, true, prefixes);
            walk::Walker<PackageWalk> walker(cache, kInsidePackage);
            walker.run(QFile::encodeName(QDir::cleanPath(*cachePath)).toStdString());
        }
    }

    record.eventCount = package.eventCount();
    record.media.externalDisks = package.diskLabels();
    record.linkedMediaSize = package.linkedMediaSize();

    record.archivedLinkCount = package.archiveLinks();
    if (const std::optional<ArchiveTally> tally =
            ArchiveCounter::current().counts(path, record.id(), record.displayName())) {
        // The larger count wins: 3 links seen by the walk and 5 by the tally give 5.
        record.archivedLinkCount = std::max(package.archiveLinks(), tally->linksIntoArchive);
        record.archiveCopyCount = tally->copies;
        record.archiveMediaCount = tally->media;
    }

    struct stat st;
    const QString database =
        path + QLatin1Char('/') + QString::fromUtf16(FCPLayout::kLibraryDatabase);
    // The library database's date stands for the library; the package folder's own date serves
    // only when the database cannot be read.
    if (::stat(QFile::encodeName(database).constData(), &st) == 0 ||
        ::stat(QFile::encodeName(path).constData(), &st) == 0) {
        record.modified = modificationDate(st);
    }

    // A package that went away while it was read, with its disk maybe, leaves facts that
    // stand for nothing.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 ? isGoneError(errno)
                                                               : !S_ISDIR(st.st_mode)) {
        // Reached when the path is gone or is now something other than a folder. An lstat failure
        // of another sort keeps the record.
        return whyGone(volume);
    }

    // Stamped again so that the date tells when reading ended, not when it began.
    record.lastScanned = QDateTime::currentDateTimeUtc();
    return record;
}

QString relativePath(const QString& path, const MountedVolume& volume) {
    // On the start-up disk "/home/a/Film.fcpbundle" gives "home/a/Film.fcpbundle"; on a disk at
    // "/media/a/Disk", "/media/a/Disk/Films/X.fcpbundle" gives "Films/X.fcpbundle".
    if (volume.isRoot) {
        qsizetype i = 0;
        while (i < path.size() && path[i] == QLatin1Char('/')) {
            ++i;
        }
        return path.mid(i);
    }
    const QString mount =
        volume.url.endsWith(QLatin1Char('/')) ? volume.url : volume.url + QLatin1Char('/');
    return path.startsWith(mount) ? path.mid(mount.size()) : path;
}

QString diskLabel(const QString& path) {
    // Asks DiskPaths directly, without the short-lived memory that LinkTargets keeps for walks.
    return labelOfDisk(DiskPaths::diskName(path));
}

bool isOnOfflineDisk(const QString& path) {
    return DiskPaths::isOnOfflineDisk(path);
}

}  // namespace moravela::LibraryAnalyzer
