// Answers about the system that windows show, read on workers so that no window waits on the
// system while it draws: the Photos library the settings choose, and how long a heavy task
// may take. Each comes back on the main thread; an answer for a window already closed is
// dropped.

#include <QPointer>

#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"

namespace moravela {

namespace {

// The settings window's checks: one at a time, in the order asked. Never destroyed, as a
// check may still run when the application ends.
QThreadPool& settingsChecks() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

}  // namespace

void CatalogStore::checkChosenPhotosLibrary(QObject* receiver,
                                            std::function<void(const PhotosLibraryCheck&)> done) {
    QPointer<QObject> context(receiver);
    settingsChecks().start([context, done = std::move(done)]() mutable {
        PhotosLibraryCheck check;
        check.path = LinuxPhotosLibrary::chosenLibrary();
        check.status = PhotosLibrary::current().authorizationStatus();
        if (!context) {
            return;
        }
        QMetaObject::invokeMethod(
            context.data(),
            [context, done = std::move(done), check]() {
                if (context) {
                    done(check);
                }
            },
            Qt::QueuedConnection);
    });
}

bool CatalogStore::estimateHeavyTask(qint64 bytes, const std::optional<QString>& from,
                                     const std::optional<QString>& to, QObject* receiver,
                                     std::function<void(double seconds)> done) {
    QPointer<QObject> context(receiver);
    return runInBackground(
        Priority::utility,
        [bytes, from, to] { return HeavyTaskEstimate::seconds(bytes, from, to); },
        [context, done = std::move(done)](double seconds) {
            if (context) {
                done(seconds);
            }
        });
}

}  // namespace moravela
