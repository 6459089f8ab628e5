/*
 * Sums up where a library's rushes lie. compute() collects the rushes once, sorts the available
 * linked ones into archive and elsewhere, settles the archive folder, then matches the whole list
 * against Photos if access is already granted.
 */
#include "engines/photos/RushPlacesFinder.h"

#include <QFileInfo>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/photos/PhotosMatcher.h"
#include "engines/scanning/RushInventory.h"
#include "platform/PhotosLibrary.h"

namespace moravela::RushPlacesFinder {

// Only equality matters, so a hash that turns negative in the cast does no harm. The fixed seed 0
// keeps equal records equal.
qint64 signature(const LibraryRecord& record) {
    return static_cast<qint64>(
        qHashMulti(0, record.lastScanned, record.media.internalCount, record.media.externalCount));
}

RushPlaces compute(const QString& libraryPath, const QString& libraryID, qint64 signature) {
    RushPlaces places;
    places.signature = signature;
    const QList<RushItem> rushes = RushExporter::collect(libraryPath, libraryID);
    const QSet<QString> archived = ArchivePlaces::archivedLinkPaths(rushes, {libraryID});

    std::optional<QString> firstArchivedSource;
    for (const RushItem& rush : rushes) {
        // Media inside the library and unavailable rushes count in neither place, though they
        // still take part in the Photos match below.
        if (rush.inside || !rush.available) {
            continue;
        }
        if (archived.contains(rush.linkPath)) {
            ++places.inArchive;
            if (!firstArchivedSource) {
                firstArchivedSource = rush.sourcePath;
            }
        } else {
            ++places.elsewhere;
            if (!places.firstElsewhere) {
                places.firstElsewhere = rush.sourcePath;
            }
        }
    }
    const QString registered = ArchiveIndex::entries().value(libraryID);
    if (!registered.isEmpty() && QFileInfo::exists(registered)) {
        places.archiveFolder = registered;
    } else if (firstArchivedSource) {
        // A source "/archive/Film/A.mov" gives "/archive/Film".
        places.archiveFolder = QFileInfo(*firstArchivedSource).path();
    }

    // Only reads the status; without access the Photos fields keep their defaults.
    if (grantsAccess(PhotosLibrary::current().authorizationStatus())) {
        const CancelToken never;
        const PhotosMatches matches =
            PhotosMatcher::match(rushes, nullptr, never, QStringLiteral("Inspector"));
        places.inPhotos = static_cast<int>(matches.size());
        for (const PhotosMatch& match : matches) {
            places.inPhotosExact += match.exact ? 1 : 0;
        }
        std::optional<QString> firstAny;
        // Matches are keyed by source path, so walking the rushes makes "first" follow the list.
        // An exact match wins and ends the search: with A inexact and C exact, C's item is taken;
        // without C, A's.
        for (const RushItem& rush : rushes) {
            const auto found = matches.constFind(rush.sourcePath);
            if (found == matches.cend()) {
                continue;
            }
            if (found->exact) {
                places.firstPhotosID = found->assetID;
                break;
            }
            if (!firstAny) {
                firstAny = found->assetID;
            }
        }
        if (!places.firstPhotosID) {
            places.firstPhotosID = firstAny;
        }
    }
    return places;
}

}  // namespace moravela::RushPlacesFinder
