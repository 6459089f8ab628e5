/*
 * Decides where a library's archive goes, whether its disk is there and has room, and which files
 * are archived or still in use. The place is settled in order: a registered folder that exists and
 * agrees with the override, then the override, then a default parent chosen by disk. Overrides
 * live in Settings as a map from library id to parent folder, and parentForArchive normalises them
 * on both writing and reading, so they can be compared as text. The lookups of used and archived
 * files also match paths as plain strings, so both sides need the same spelling.
 */
#include "engines/archive/ArchivePlaces.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QVariantMap>
#include <limits>

#include "engines/archive/ArchiveIntake.h"
#include "engines/archive/ArchiveManifest.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela {

namespace {

// A directory's plain path: no trailing slash, except for "/" itself.
QString plainPath(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

QString withoutLastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A slash at position 0 and no slash at all both give "/", so going up repeatedly ends at the
    // root and never yields an empty path.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString appendComponent(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? QLatin1Char('/') + name
                                        : folder + QLatin1Char('/') + name;
}

// The library package a link path lies in, from the link path alone.
std::optional<QString> packageOf(const QString& linkPath) {
    static const QString marker = QStringLiteral(".fcpbundle/");
    const qsizetype at = linkPath.indexOf(marker);
    if (at < 0) {
        return std::nullopt;
    }
    // The minus one drops the marker's slash: "/x/Lib.fcpbundle/E/a.mov" gives "/x/Lib.fcpbundle".
    // The first marker counts, so a package nested in another resolves to the outer one.
    return linkPath.left(at + marker.size() - 1);
}

}  // namespace

namespace ArchivePlaces {

QString existing(const QString& path) {
    return VolumeOps::existingAncestor(path);
}

std::optional<QString> volumeURL(const QString& path) {
    return VolumeOps::volumeURL(path);
}

QString volumeName(const QString& path) {
    const QString name = VolumeOps::volumeName(path);
    return name.isEmpty() ? path : name;
}

bool sameVolume(const QString& a, const QString& b) {
    return VolumeOps::sameVolume(a, b);
}

bool supportsCloning(const QString& path) {
    return VolumeOps::supportsCloning(path);
}

QString defaultParent(const QString& libraryPath) {
    return defaultParentOnVolume(VolumeOps::volumeURL(libraryPath),
                                 VolumeOps::volumeURL(MountTable::startupFolder()));
}

QString defaultParentOnVolume(const std::optional<QString>& volumeRoot,
                              const std::optional<QString>& startupRoot) {
    // Only a library on a disk other than the start-up one keeps its archive beside it, at the top
    // of that disk. An unknown volume, "/" and the start-up volume all fall back to the movies
    // folder.
    if (volumeRoot && !volumeRoot->isEmpty() && *volumeRoot != QLatin1String("/") &&
        volumeRoot != startupRoot) {
        return plainPath(*volumeRoot);
    }
    return plainPath(Paths::moviesFolder());
}

// Cuts the path before the first component that equals the archive root name, so choosing the
// archive root, or a library's folder inside it, does not nest a second root. With R as that name,
// "/media/ann/Disk/R/Lib" gives "/media/ann/Disk", and "/R" gives "/". Applying it to its own
// result changes nothing.
QString parentForArchive(const QString& chosen) {
    const QString standardised = QDir::cleanPath(chosen);
    const QStringList components = standardised.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype at = components.indexOf(QLatin1String(archiveRootName));
    if (at < 0) {
        return plainPath(chosen);
    }
    return QLatin1Char('/') + components.first(at).join(QLatin1Char('/'));
}

QMap<QString, QString> overrides() {
    const QVariant stored = Settings::value(QLatin1String(overridesKey));
    if (stored.typeId() != QMetaType::QVariantMap) {
        return {};
    }
    const QVariantMap map = stored.toMap();
    QMap<QString, QString> out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // One value that is not a string voids the whole map, so callers see either a complete set
        // of overrides or none.
        if (it.value().typeId() != QMetaType::QString) {
            return {};
        }
        out.insert(it.key(), parentForArchive(it.value().toString()));
    }
    return out;
}

// Sets the parent for the given libraries, or removes their override when parent is nullopt. The
// stored map is written back whole, so it starts from the current entries to keep those of other
// libraries.
void setOverride(const std::optional<QString>& parent, const QSet<QString>& libraryIDs) {
    QMap<QString, QString> current = overrides();
    for (const QString& id : libraryIDs) {
        if (parent) {
            current.insert(id, parentForArchive(*parent));
        } else {
            current.remove(id);
        }
    }
    QVariantMap stored;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        stored.insert(it.key(), it.value());
    }
    Settings::setValue(QLatin1String(overridesKey), stored);
}

QString folder(const QString& libraryID, const QString& libraryName, const QString& libraryPath) {
    return folderWithDefaultParent(libraryID, libraryName,
                                   [&libraryPath] { return defaultParent(libraryPath); });
}

// The default parent comes as a function because it is called only when there is neither an
// override nor an existing registered folder; the other cases spare the volume lookup.
QString folderWithDefaultParent(const QString& libraryID, const QString& libraryName,
                                const std::function<QString()>& defaultParent) {
    const QMap<QString, QString> chosen = overrides();
    const auto override = chosen.constFind(libraryID);
    const bool hasOverride = override != chosen.constEnd();

    if (const std::optional<QString> recorded = ArchiveIndex::folder(libraryID);
        recorded && QFileInfo::exists(*recorded)) {
        const QString registered = plainPath(*recorded);
        // A registered folder keeps winning while it lies in the chosen parent's archive
        // root: it may carry a suffix such as " (2)" or have been found at a new place.
        if (!hasOverride || withoutLastComponent(withoutLastComponent(registered)) == *override) {
            // Two levels up from the registered folder is its parent disk or folder: "/d/R/Lib
            // (2)" gives "/d". When that differs from the override, the registration is passed
            // over and a new path is built under the override.
            return registered;
        }
    }
    const QString parent = hasOverride ? *override : defaultParent();
    return appendComponent(appendComponent(parent, QLatin1String(archiveRootName)),
                           ArchiveIntake::folderName(libraryName));
}

namespace {

// The folder a disk is mounted on when path lies in one of the places the desktop mounts
// disks ("/media/<user>/<disk>", "/run/media/<user>/<disk>", "/mnt/<disk>"; older systems
// mount straight into "/media" and "/run/media").
std::optional<QString> diskMountFolder(const QString& path) {
    // Works on the text of the path, so it also names the mount folder of a disk that is absent.
    // "/media/ann/Disk/x" gives "/media/ann/Disk", or "/media/ann" when that is itself a mount
    // point; "/mnt/Disk/x" gives "/mnt/Disk".
    for (const auto& [root, depth] :
         {std::pair{"/media/", 2}, std::pair{"/run/media/", 2}, std::pair{"/mnt/", 1}}) {
        const QString prefix = QLatin1String(root);
        if (!path.startsWith(prefix)) {
            continue;
        }
        const QStringList pieces = path.mid(prefix.size()).split(QLatin1Char('/'));
        if (pieces.isEmpty() || pieces.first().isEmpty()) {
            return std::nullopt;
        }
        // "/media/<disk>" itself, as older systems mount it.
        const int take =
            depth == 1 || pieces.size() < 2 || VolumeOps::isMountPoint(prefix + pieces.first()) ? 1
                                                                                                : 2;
        return prefix + pieces.first(take).join(QLatin1Char('/'));
    }
    return std::nullopt;
}

bool isInHome(const QString& path) {
    const QString home = plainPath(QDir::cleanPath(QDir::homePath()));
    // The added slash keeps "/home/ann2" from passing as part of "/home/ann". A home of "/" counts
    // as none, since otherwise every path would be inside it.
    return home != QLatin1String("/") && (path == home || path.startsWith(home + QLatin1Char('/')));
}

Failure notConnected(const QString& folder, const QString& mountFolder) {
    const QString name = DiskPaths::diskName(folder).value_or(QFileInfo(mountFolder).fileName());
    return Failure::text(trf("The disk “%@” is not connected, so nothing was written to it.",
                             name.isEmpty() ? mountFolder : name));
}

}  // namespace

// Checks that the disk is present before pinning the folder. The anchor is the part expected to
// exist beforehand: the parent of the archive root, or the folder's own parent when the path has
// no archive root. What lies below it may still have to be created.
Result<PinnedPath> pinFolder(const QString& folder) {
    const QString clean = plainPath(QDir::cleanPath(folder));
    const QStringList components = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype at = components.indexOf(QLatin1String(archiveRootName));
    const QString anchor = at < 0 ? withoutLastComponent(clean)
                                  : QLatin1Char('/') + components.first(at).join(QLatin1Char('/'));
    if (const std::optional<QString> mountFolder = diskMountFolder(anchor)) {
        // This comes before the directory test because an empty mount folder can remain after a
        // disk is gone. It would pass as a directory, and the files would land on the disk beneath
        // it.
        if (!VolumeOps::isMountPoint(*mountFolder)) {
            return notConnected(clean, *mountFolder);
        }
    }
    // A missing anchor is taken as an absent disk, except in the home folder, where it may simply
    // not have been created yet.
    if (!QFileInfo(anchor).isDir() && !isInHome(anchor)) {
        return notConnected(clean, anchor);
    }
    return VolumePin::pin(clean);
}

std::optional<QString> spaceProblem(qint64 needed, std::optional<qint64> available,
                                    const QString& volumeName) {
    if (needed <= 0 || !available) {
        return std::nullopt;
    }
    // Clamps to the largest value instead of overflowing: a wrapped, negative sum would make any
    // disk look large enough. Room for exactly the copy plus the margin is accepted.
    const qint64 withMargin = needed > std::numeric_limits<qint64>::max() - spaceMargin
                                  ? std::numeric_limits<qint64>::max()
                                  : needed + spaceMargin;
    if (*available >= withMargin) {
        return std::nullopt;
    }
    // The margin is named apart from the copy, so the figures read as what the copy takes and
    // what stays free, not as a need larger than the copy.
    return trf(
        "Not enough room on %@: %@ needed and %@ kept free, %@ left. Choose another disk or free "
        "some space.",
        volumeName, byteCountText(needed), byteCountText(spaceMargin), byteCountText(*available));
}

std::optional<QString> spaceProblem(qint64 needed, const QString& destination) {
    if (needed <= 0) {
        return std::nullopt;
    }
    const std::optional<qint64> available = VolumeOps::availableSpace(destination);
    // Subtracting the margin from the available space avoids the overflow that adding it to needed
    // could cause. With 10 free and a margin of 2, a copy of 8 fits and one of 9 does not. Only a
    // shortage goes on to look up the volume name.
    if (!available || *available - spaceMargin >= needed) {
        return std::nullopt;
    }
    return spaceProblem(needed, available, volumeName(destination));
}

QSet<QString> referencedElsewhere(const QSet<QString>& paths,
                                  const QList<LibraryReference>& libraries,
                                  const QSet<QString>& exclude, const Inventory& inventory) {
    QSet<QString> found;
    if (paths.isEmpty()) {
        return found;
    }
    for (const LibraryReference& library : libraries) {
        if (exclude.contains(library.id)) {
            continue;
        }
        // The library's issues count as used paths even when its package is not on disk and cannot
        // be inventoried, which leans towards keeping a file.
        QSet<QString> used(library.issues.cbegin(), library.issues.cend());
        if (library.path && QFileInfo::exists(*library.path) && inventory) {
            for (const RushItem& item : inventory(*library.path, library.id)) {
                // Items inside the package are that library's own files, not uses of an outside
                // original.
                if (!item.inside) {
                    used.insert(item.sourcePath);
                }
            }
        }
        for (const QString& path : paths) {
            if (used.contains(path)) {
                found.insert(path);
            }
        }
        // Once each path has a user, further libraries cannot change the answer, and walking their
        // packages would be wasted work.
        if (found.size() == paths.size()) {
            break;
        }
    }
    return found;
}

QSet<QString> archivedLinkPaths(const QList<RushItem>& rushes, const QStringList& libraryIDs) {
    // Where each library's package lies now, from its own rushes: manifest link paths are
    // compared after being put under it, so a library moved since its export still counts.
    QHash<QString, QString> packages;
    for (const RushItem& rush : rushes) {
        if (!packages.contains(rush.libraryID)) {
            if (const std::optional<QString> package = packageOf(rush.linkPath)) {
                packages.insert(rush.libraryID, *package);
            }
        }
    }

    QHash<QString, QSet<QString>> recorded;
    for (const QString& id : libraryIDs) {
        if (recorded.contains(id)) {
            continue;
        }
        // Creates the set before anything can fail, so a repeated id is skipped above and its
        // manifest is read at most once, even when there is none. The reference holds because
        // nothing else is inserted into the hash during this pass.
        QSet<QString>& links = recorded[id];
        const std::optional<QString> archive = ArchiveIndex::folder(id);
        const std::optional<ArchiveManifest> manifest =
            archive ? ArchiveManifest::read(*archive) : std::nullopt;
        if (!manifest) {
            continue;
        }
        // A library without a usable rush falls back to the path in its manifest, which leaves its
        // link paths as recorded.
        const QString package = packages.value(id, manifest->libraryPath);
        for (const ManifestEntry& entry : manifest->trustedEntries(package, *archive)) {
            // The copy has to exist now: an entry still waiting to be moved, or one whose disk is
            // absent, does not make its rush archived.
            if (QFileInfo::exists(entry.archivePath)) {
                links.insert(entry.linkPath);
            }
        }
    }

    static const QString archived =
        QLatin1Char('/') + QLatin1String(archiveRootName) + QLatin1Char('/');
    QSet<QString> out;
    for (const RushItem& rush : rushes) {
        const auto links = recorded.constFind(rush.libraryID);
        // A source below an archive root is enough by itself, whichever library the rush belongs
        // to. Manifest entries count only for the library that recorded them, and only if its id
        // was in libraryIDs.
        if (rush.sourcePath.contains(archived) ||
            (links != recorded.constEnd() && links->contains(rush.linkPath))) {
            out.insert(rush.linkPath);
        }
    }
    return out;
}

}  // namespace ArchivePlaces

namespace DuplicateFinder {

// Tells by path alone whether a file lies in a library, cache or Photos package or in a trash.
// Markers ending in a slash match what is below the folder, not the folder itself; "/.Trash" has
// none, so it also covers names such as "/.Trash-1000" and "/.Trashes".
bool isProtected(const QString& path) {
    static const QStringList markers = {
        QStringLiteral(".fcpbundle/"),     QStringLiteral(".fcpcache/"),
        QStringLiteral(".photoslibrary/"), QStringLiteral("/.Moravela Trash/"),
        QStringLiteral("/.Trash"),
    };
    for (const QString& marker : markers) {
        if (path.contains(marker)) {
            return true;
        }
    }
    // The application's trash of the start-up disk is the support folder's "Trash" (the
    // trash of the file operations; this layer cannot ask it), under either spelling.
    const QString supportTrash = Paths::supportFolder() + QStringLiteral("/Trash/");
    // The slash is taken off for resolving and put back for the comparison, so a sibling such as
    // "Trash2" does not match.
    return path.startsWith(supportTrash) ||
           path.startsWith(SafeFs::resolveFolders(supportTrash.chopped(1)) + QLatin1Char('/'));
}

}  // namespace DuplicateFinder

}  // namespace moravela
