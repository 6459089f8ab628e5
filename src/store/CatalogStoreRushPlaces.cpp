#include "engines/photos/RushPlacesFinder.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"

// Where each library's rushes are, kept per library while the application runs. One
// computation per library at a time: an ask made meanwhile is remembered (placesPending) and
// answered by one forced computation once the running one is stored.

namespace moravela {

void CatalogStore::computeRushPlaces(const LibraryRecord& record, bool force) {
    const QString id = record.id();
    const qint64 signature = RushPlacesFinder::signature(record);
    if (computingPlaces_.contains(id)) {
        placesPending_.insert(id);
        return;
    }
    if (!force) {
        const auto cached = rushPlaces_.constFind(id);
        if (cached != rushPlaces_.cend() && cached->signature == signature &&
            placesPhotosGeneration_.value(id) == photosGeneration_) {
            // Once Photos may be read, a summary made without it is filled in. The access is
            // the store's last answer, never read here (that loads the Photos library): while
            // none is known, one is asked for, and its arrival brings the view back here.
            if (!cached->inPhotos && !photosAccess_) {
                placesAwaitingPhotos_.insert(id);
                askPhotosAccess();
                return;
            }
            if (cached->inPhotos || !grantsAccess(*photosAccess_)) {
                return;
            }
        }
    }
    QSet<QString> computing = computingPlaces_;
    computing.insert(id);
    setComputingPlaces(computing);
    const QString libraryPath = path(record);
    auto compute = hooks_.computeRushPlaces ? hooks_.computeRushPlaces
                                            : std::function(RushPlacesFinder::compute);
    const bool started = runInBackground(
        Priority::utility,
        [compute, libraryPath, id, signature] { return compute(libraryPath, id, signature); },
        [this, id, generation = photosGeneration_](const RushPlaces& places) {
            placesPhotosGeneration_.insert(id, generation);
            QHash<QString, RushPlaces> all = rushPlaces_;
            all.insert(id, places);
            setRushPlaces(all);
            QSet<QString> still = computingPlaces_;
            still.remove(id);
            setComputingPlaces(still);
            const QList<LibraryRecord> current = records({id});
            if (current.isEmpty()) {
                return;  // left the catalog meanwhile
            }
            const bool asked = placesPending_.remove(id);
            if (asked || RushPlacesFinder::signature(current.first()) != places.signature) {
                computeRushPlaces(current.first(), true);
            }
        });
    if (!started) {
        QSet<QString> still = computingPlaces_;
        still.remove(id);
        setComputingPlaces(still);
    }
}

}  // namespace moravela
