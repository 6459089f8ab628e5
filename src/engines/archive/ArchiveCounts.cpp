/*
 * Counts the available rushes of one library and how many of them already have a copy in its
 * archive folder. archiveCounts first gathers what the folder shows: its path spellings, its
 * visible names with their sizes, and the links its manifest vouches for. Each rush then goes
 * through up to three tests, by source location, by manifest, then by name and size, and the first
 * match ends its turn, so a rush adds at most one copy. ArchiveCounter::current() offers the same
 * count through a replaceable object.
 */
#include "engines/archive/ArchiveCounts.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/scanning/RushInventory.h"

namespace moravela::LibraryAnalyzer {

namespace {

// The slot is created on first use, so a call made during static initialisation still finds it
// ready, holding null.
std::atomic<ArchiveCounter*>& installedCounter() {
    static std::atomic<ArchiveCounter*> implementation{nullptr};
    return implementation;
}

// realpath needs an existing path, so an archive folder not created yet gives none.
std::optional<QString> resolved(const QString& path) {
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer)) {
        return std::nullopt;
    }
    return QFile::decodeName(buffer);
}

// The closing slash makes a prefix match whole folder names: "/a/Arch/" matches "/a/Arch/x.mov"
// but not "/a/Archive/x.mov".
QString asPrefix(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// Lower-cased name to the byte sizes seen under it, for the visible entries directly inside
// the folder. Only plain files have a size: anything else is recorded with -1, so it never
// matches a rush.
QHash<QString, QSet<qint64>> sizesByName(const QString& folder) {
    QHash<QString, QSet<qint64>> sizes;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return sizes;
    }
    // The descriptor belongs to dir and is released by closedir, so it must not be closed
    // separately.
    const int fd = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;  // hidden entries, the manifest among them, never match by name
        }
        struct stat st;
        qint64 size = -1;
        // The link itself is examined, not its target, so a symbolic link to a file keeps -1.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            size = static_cast<qint64>(st.st_size);
        }
        // Names differing only in case share one set: A.mov of 10 bytes and a.MOV of 20 leave
        // a.mov with 10 and 20.
        sizes[QFile::decodeName(entry->d_name).toLower()].insert(size);
    }
    ::closedir(dir);
    return sizes;
}

// Link path inside the library (on its current path) to the archive copy, for the manifest
// entries whose copy still has the recorded size. Entries that lead out of the library or out
// of the folder are never trusted.
QHash<QString, QString> manifestLinks(const QString& folder, const QString& libraryPath) {
    QHash<QString, QString> links;
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    if (!manifest) {
        return links;
    }
    for (const ManifestEntry& entry : manifest->trustedEntries(libraryPath, folder)) {
        struct stat st;
        // Unlike the name scan, stat follows symbolic links, so a link to a regular file of the
        // recorded size passes.
        if (::stat(QFile::encodeName(entry.archivePath).constData(), &st) != 0 ||
            !S_ISREG(st.st_mode) || static_cast<qint64>(st.st_size) != entry.size) {
            continue;
        }
        links.insert(entry.linkPath, entry.archivePath);
    }
    return links;
}

bool startsWithAny(const QString& path, const QStringList& prefixes) {
    for (const QString& prefix : prefixes) {
        if (path.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ArchiveCounts archiveCounts(const QString& libraryPath, const QString& libraryID,
                            const QString& libraryName) {
    const QString folder =
        QDir::cleanPath(ArchivePlaces::folder(libraryID, libraryName, libraryPath));
    QStringList prefixes{asPrefix(folder)};
    // When the folder is reached through a symbolic link, both spellings are kept, because a
    // source may be written with either.
    if (const std::optional<QString> real = resolved(folder);
        real && asPrefix(*real) != prefixes[0]) {
        prefixes.push_back(asPrefix(*real));
    }
    const QHash<QString, QSet<qint64>> sizes = sizesByName(folder);
    const QHash<QString, QString> links = manifestLinks(folder, libraryPath);

    // Every pass of the loop keeps linksIntoArchive <= copies <= media.
    ArchiveCounts counts;
    for (const RushItem& rush : RushExporter::collect(libraryPath, libraryID)) {
        if (!rush.available) {
            continue;  // missing or offline media count nowhere
        }
        ++counts.media;
        if (!rush.inside) {
            const QString source = rush.sourcePath;
            // The path as written is tried first; it is resolved only if that fails, and stands in
            // for itself when it cannot be resolved.
            if (startsWithAny(source, prefixes) ||
                startsWithAny(resolved(source).value_or(source), prefixes)) {
                ++counts.linksIntoArchive;
                ++counts.copies;
                continue;
            }
        }
        // No name is compared here, so a copy stored under a different name still counts.
        if (links.contains(rush.linkPath)) {
            ++counts.copies;
            continue;
        }
        const auto sameName = [&](const QString& name) {
            const auto it = sizes.constFind(name.toLower());
            return it != sizes.constEnd() && it->contains(rush.size);
        };
        // The copy may carry the source's name or the link's. A 500-byte Clip.mov matches clip.mov
        // seen with sizes 300 and 500, but not with 300 alone.
        if (sameName(rush.fileName) || sameName(lastComponent(rush.linkPath))) {
            ++counts.copies;
        }
    }
    return counts;
}

std::optional<ArchiveTally> StandardArchiveCounter::counts(const QString& libraryPath,
                                                           const QString& libraryID,
                                                           const QString& libraryName) {
    return archiveCounts(libraryPath, libraryID, libraryName);
}

QString StandardArchiveCounter::folder(const QString& libraryPath, const QString& libraryID,
                                       const QString& libraryName) {
    return ArchivePlaces::folder(libraryID, libraryName, libraryPath);
}

ArchiveCounter& ArchiveCounter::current() {
    static StandardArchiveCounter standard;
    ArchiveCounter* implementation = installedCounter().load();
    return implementation ? *implementation : standard;
}

// Ownership stays with the caller: the counter must outlive its use through current(), and null
// brings the standard one back.
void ArchiveCounter::install(ArchiveCounter* implementation) {
    installedCounter().store(implementation);
}

}  // namespace moravela::LibraryAnalyzer
