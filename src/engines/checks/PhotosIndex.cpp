/*
 * Reads the Photos library once into two look-up tables, then counts rushes against them without
 * asking Photos again. build and count both form name keys with PhotosMatcher::base, so the two
 * sides must keep using the same function.
 */
#include "engines/checks/PhotosIndex.h"

#include "engines/photos/PhotosMatcher.h"
#include "platform/PhotosLibrary.h"

namespace moravela {

PhotosIndex PhotosIndex::build(const CancelToken& token) {
    PhotosIndex index;
    PhotosLibrary& library = PhotosLibrary::current();
    if (!grantsAccess(library.authorizationStatus())) {
        return index;
    }
    const std::shared_ptr<const PhotosFetch> fetch = library.fetchAll(true);
    if (!fetch) {
        return index;
    }
    fetch->enumerate([&](const PhotosAsset& asset) {
        // Returning false ends the enumeration.
        if (token.isCancelled()) {
            return false;
        }
        index.uuids.insert(asset.localIdentifier.left(36).toUpper());
        for (const PhotosResource& resource : fetch->resources(asset)) {
            index.byName[PhotosMatcher::base(resource.originalFileName)].insert(
                PhotosMatcher::resourceSizeValue(resource).value_or(-1));
        }
        return true;
    });
    return index;
}

int PhotosIndex::count(const QList<RushItem>& rushes) const {
    QSet<QString> seen;
    int found = 0;
    for (const RushItem& rush : rushes) {
        // A path is marked as seen before it is matched, so a later rush with the same path is
        // skipped even if the first one did not match.
        if (!rush.available || seen.contains(rush.sourcePath)) {
            continue;
        }
        seen.insert(rush.sourcePath);
        if (const std::optional<QString> uuid = PhotosMatcher::photosUUID(rush.fileName);
            uuid && uuids.contains(*uuid)) {
            ++found;
            continue;
        }
        const auto sizes = byName.constFind(PhotosMatcher::base(rush.fileName));
        // The name alone is not enough: a resource of unknown size is stored as -1, which equals
        // no real byte size.
        if (sizes != byName.cend() && sizes->contains(rush.size)) {
            ++found;
        }
    }
    return found;
}

}  // namespace moravela
