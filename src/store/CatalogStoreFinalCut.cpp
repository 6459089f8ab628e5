// Whether Final Cut Pro runs, kept by the store. Looking means reading every process's entry in
// /proc, so it never happens on the main thread: the views show the last answer and follow
// finalCutRunningChanged.
//   1. ask (main thread): a look starts unless one runs; an ask meanwhile asks for one more
//      look after it, since the running one may have started before what the caller saw;
//   2. look (worker): RunningApplications, as the operations themselves ask it again;
//   3. apply (main thread): a new answer is announced; the callers waiting for a look started
//      after their ask get it, those whose context object is still alive.
// While a watcher lives (a sheet that warns while the editor runs) the store looks again
// every second, so the sheet follows the editor being started or quit.

#include <QTimer>

#include "platform/RunningApplications.h"
#include "store/CatalogStore.h"

namespace moravela {

void CatalogStore::refreshFinalCutRunning(const QObject* context,
                                          std::function<void(bool running)> then) {
    if (context != nullptr && then) {
        finalCutThen_.push_back(FinalCutWaiter{context, std::move(then)});
    }
    refreshFinalCutRunning();
}

void CatalogStore::refreshFinalCutRunning() {
    if (finalCutLooking_) {
        finalCutLookAgain_ = true;
        return;
    }
    finalCutLooking_ = true;
    const bool started = runInBackground(
        Priority::userInitiated, [] { return RunningApplications::finalCutRunning(); },
        [this](bool running) {
            finalCutLooking_ = false;
            const bool changed = finalCutRunning_ != running;
            finalCutRunning_ = running;
            if (changed) {
                Q_EMIT finalCutRunningChanged();
            }
            if (std::exchange(finalCutLookAgain_, false)) {
                refreshFinalCutRunning();
                return;
            }
            // A waiter's context may go while an earlier waiter's answer runs (one closes
            // the other's sheet): each is asked just before its turn.
            for (const FinalCutWaiter& waiter : std::exchange(finalCutThen_, {})) {
                if (waiter.context) {
                    waiter.then(running);
                }
            }
        });
    if (!started) {
        // Shutting down: nothing starts any more, and nobody waits for an answer then.
        finalCutLooking_ = false;
        finalCutThen_.clear();
    }
}

void CatalogStore::watchFinalCutRunning(QObject* watcher) {
    if (watcher == nullptr || finalCutWatchers_.contains(watcher)) {
        return;
    }
    finalCutWatchers_.insert(watcher, connect(watcher, &QObject::destroyed, this, [this, watcher] {
                                 unwatchFinalCutRunning(watcher);
                             }));
    if (finalCutTimer_ == nullptr) {
        finalCutTimer_ = new QTimer(this);
        finalCutTimer_->setInterval(kFinalCutLookInterval);
        connect(finalCutTimer_, &QTimer::timeout, this, [this] {
            if (!finalCutLooking_) {
                refreshFinalCutRunning();
            }
        });
    }
    if (!finalCutTimer_->isActive()) {
        finalCutTimer_->start();
    }
    refreshFinalCutRunning();
}

void CatalogStore::unwatchFinalCutRunning(QObject* watcher) {
    const auto found = finalCutWatchers_.constFind(watcher);
    if (found == finalCutWatchers_.constEnd()) {
        return;
    }
    disconnect(*found);
    finalCutWatchers_.erase(found);
    if (finalCutWatchers_.isEmpty() && finalCutTimer_ != nullptr) {
        finalCutTimer_->stop();
    }
}

}  // namespace moravela
