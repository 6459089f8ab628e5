#include "engines/photos/PhotosDeleteCheck.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <algorithm>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/RushExporter.h"
#include "engines/photos/PhotosMatcher.h"
#include "engines/scanning/RushInventory.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "platform/Sha256.h"

// A run, step by step: the inventory, the links already served by the archive, the recorded
// fingerprints of the archive copies, the Photos matches; then per rush in inventory order the
// cheap refusals (not exact, no kept copy, missing, other size) before any hashing, and last
// the content comparison of the Photos original with the kept copy.

namespace moravela {

QString PhotosDeletable::id() const {
    return assetID + QLatin1Char('|') + kept.value_or(name);
}

namespace PhotosDeleteCheck {

namespace {

// Archive path to the content hash the manifest recorded for it; the first entry wins.
QHash<QString, QString> recordedFingerprints(const QString& libraryPath, const QString& libraryID) {
    QHash<QString, QString> fingerprints;
    const std::optional<ArchiveManifest> manifest = ArchiveIndex::manifest(libraryID);
    const std::optional<QString> folder = ArchiveIndex::folder(libraryID);
    if (!manifest || !folder) {
        return fingerprints;
    }
    // Only entries that stay inside the library and the archive folder count: a fingerprint
    // is what lets an item leave Photos without its original being compared.
    for (const ManifestEntry& entry : manifest->trustedEntries(libraryPath, *folder)) {
        if (!entry.hash.isEmpty() && !fingerprints.contains(entry.archivePath)) {
            fingerprints.insert(entry.archivePath, entry.hash);
        }
    }
    return fingerprints;
}

PhotosDeletable::Check compareContent(PhotosDeletable& row, const QString& keptPath,
                                      const QHash<QString, QString>& fingerprints,
                                      const CancelToken& token) {
    row.kept = keptPath;
    const std::optional<QString> photosHash = localSHA256(row.assetID, row.size);
    const auto recorded = fingerprints.constFind(keptPath);
    if (!photosHash) {
        if (recorded != fingerprints.cend()) {
            return PhotosDeletable::Check::verified();
        }
        return PhotosDeletable::Check::refused(
            tr("The Photos original is only in iCloud and the kept copy has no recorded "
               "fingerprint."));
    }
    std::optional<QString> keptHash;
    if (recorded != fingerprints.cend()) {
        keptHash = *recorded;
    } else if (const Result<QString> hashed = RushExporter::fingerprint(keptPath, nullptr, token)) {
        keptHash = *hashed;
    }
    if (keptHash && *keptHash == *photosHash) {
        return PhotosDeletable::Check::verified();
    }
    return PhotosDeletable::Check::refused(tr("The content differs from the kept copy."));
}

}  // namespace

QList<PhotosDeletable> candidates(const QString& libraryPath, const QString& libraryID,
                                  const CancelToken& token) {
    const QList<RushItem> rushes = RushExporter::collect(libraryPath, libraryID);
    const QSet<QString> archived = ArchivePlaces::archivedLinkPaths(rushes, {libraryID});
    const QHash<QString, QString> fingerprints = recordedFingerprints(libraryPath, libraryID);
    const PhotosMatches matches =
        PhotosMatcher::match(rushes, nullptr, token, QStringLiteral("Delete from Photos"));

    QList<PhotosDeletable> rows;
    QSet<QString> seen;
    for (const RushItem& rush : rushes) {
        const auto found = matches.constFind(rush.sourcePath);
        if (found == matches.cend() || seen.contains(found->assetID)) {
            continue;
        }
        if (token.isCancelled()) {
            break;
        }
        seen.insert(found->assetID);
        PhotosDeletable row;
        row.name = rush.fileName;
        row.assetID = found->assetID;
        row.size = rush.size;
        const QFileInfo keptInfo(rush.sourcePath);
        if (!found->exact) {
            row.check = PhotosDeletable::Check::refused(
                tr("Not the very same file (probably an edited or converted version)."));
        } else if (!rush.inside && !archived.contains(rush.linkPath)) {
            row.check = PhotosDeletable::Check::refused(
                tr("No copy in the library or in its archive folder."));
        } else if (!keptInfo.exists()) {
            row.check = PhotosDeletable::Check::refused(tr("The kept copy can't be found."));
        } else if (!keptInfo.isFile() || keptInfo.size() != rush.size) {
            row.check = PhotosDeletable::Check::refused(tr("The kept copy has another size."));
        } else {
            row.check = compareContent(row, rush.sourcePath, fingerprints, token);
        }
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PhotosDeletable& a, const PhotosDeletable& b) {
                         if (a.check.isVerified() != b.check.isVerified()) {
                             return a.check.isVerified();
                         }
                         return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
                     });
    return rows;
}

std::optional<QString> localSHA256(const QString& assetID, qint64 size) {
    PhotosLibrary& library = PhotosLibrary::current();
    if (library.fetch({assetID}, true).isEmpty()) {
        return std::nullopt;
    }
    const QList<PhotosResource> resources = library.resources(assetID);
    int index = -1;
    for (int i = 0; i < resources.size(); ++i) {
        if (PhotosMatcher::resourceSizeValue(resources[i]) == size) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return std::nullopt;
    }
    // The chunks may arrive on the library's own thread; the digest is taken once they all did.
    QMutex lock;
    Sha256 digest;
    const Result<Done> streamed = library.streamResource(
        assetID, index,
        [&](QByteArrayView piece) {
            QMutexLocker locker(&lock);
            digest.update(piece.data(), static_cast<size_t>(piece.size()));
        },
        false);
    if (!streamed) {
        return std::nullopt;
    }
    QMutexLocker locker(&lock);
    return digest.hex();
}

}  // namespace PhotosDeleteCheck
}  // namespace moravela
