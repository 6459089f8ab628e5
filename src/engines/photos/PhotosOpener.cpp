#include "engines/photos/PhotosOpener.h"

#include <QThreadPool>

#include "platform/PhotosLibrary.h"

namespace moravela::PhotosOpener {

void show(const std::optional<QString>& assetID) {
    // Revealing a file may wait for the file manager to start; never on the caller's thread.
    QThreadPool::globalInstance()->start([assetID] { PhotosLibrary::current().show(assetID); });
}

}  // namespace moravela::PhotosOpener
