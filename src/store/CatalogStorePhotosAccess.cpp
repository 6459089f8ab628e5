// Whether Photos may be read, kept by the store. On Linux the answer comes from loading the
// chosen Photos library's database (close to a second for a hundred thousand items), so it is
// read on the utility pool only and the views show the last answer, or that it is being read.
//   1. ask: a read starts unless one runs (a second ask meanwhile asks for one more read);
//   2. read (worker): the answer and a stamp of the Photos library behind it (its path, its
//      database's size and date);
//   3. apply (main thread): a new answer or stamp is announced and counts up the generation,
//      so the Photos counts made before are made again.

#include <QDateTime>
#include <QFileInfo>

#include "model/Settings.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

struct PhotosRead {
    int status = 0;
    QString stamp;
};

QString photosStamp() {
    const QString package = LinuxPhotosLibrary::chosenLibrary();
    if (package.isEmpty()) {
        return {};
    }
    const QFileInfo database(package + QStringLiteral("/database/Photos.sqlite"));
    return package + QLatin1Char('|') + QString::number(database.size()) + QLatin1Char('|') +
           QString::number(database.lastModified().toMSecsSinceEpoch());
}

}  // namespace

void CatalogStore::askPhotosAccess() {
    if (!photosAccess_ && !photosAccessReading_) {
        refreshPhotosAccess();
    }
}

void CatalogStore::refreshPhotosAccess(std::function<void()> then) {
    if (!photosSettingWatched_) {
        photosSettingWatched_ = true;
        connect(&Settings::notifier(), &Settings::Notifier::changed, this,
                [this](const QString& key) {
                    if (key == QLatin1String(LinuxPhotosLibrary::kSettingKey)) {
                        refreshPhotosAccess();
                    }
                });
    }
    if (then) {
        photosAccessThen_.push_back(std::move(then));
    }
    if (photosAccessReading_) {
        photosAccessAgain_ = true;  // the running read may have started before the change
        return;
    }
    photosAccessReading_ = true;
    const bool started = runInBackground(
        Priority::utility,
        [] {
            PhotosRead read;
            read.status = PhotosLibrary::current().authorizationStatus();
            read.stamp = photosStamp();
            return read;
        },
        [this](const PhotosRead& read) {
            photosAccessReading_ = false;
            const bool changed = photosAccess_ != read.status || photosStamp_ != read.stamp;
            const bool known = photosAccess_.has_value();
            photosAccess_ = read.status;
            photosStamp_ = read.stamp;
            if (changed) {
                if (known) {
                    ++photosGeneration_;
                }
                Q_EMIT photosAccessChanged();
            }
            // The summaries that waited for an answer are filled in when Photos may be read.
            const QSet<QString> waiting = std::exchange(placesAwaitingPhotos_, {});
            if (grantsAccess(read.status)) {
                for (const LibraryRecord& record : records(waiting)) {
                    computeRushPlaces(record, false);
                }
            }
            if (std::exchange(photosAccessAgain_, false)) {
                refreshPhotosAccess();
                return;
            }
            for (const std::function<void()>& done : std::exchange(photosAccessThen_, {})) {
                done();
            }
        });
    if (!started) {
        photosAccessReading_ = false;
        photosAccessThen_.clear();
    }
}

}  // namespace moravela
