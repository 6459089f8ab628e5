#pragma once

#include <QList>
#include <QMutex>
#include <memory>

#include "platform/Volumes.h"
#include "store/CatalogStore.h"

namespace moravela::test {

// A disk search for the store's scan queue that finds no library and remembers, under its
// own lock, which disks it was asked to search (it runs on the store's worker threads).
class ScanRecorder final {
  public:
    decltype(CatalogStore::Hooks::findBundles) hook() const {
        auto state = state_;
        return [state](const MountedVolume& volume, const CancelToken&,
                       const std::function<void(const QString&)>&) {
            QMutexLocker locker(&state->lock);
            state->searched.push_back(volume);
            return VolumeScanner::FoundBundles{};
        };
    }
    QList<MountedVolume> searched() const {
        QMutexLocker locker(&state_->lock);
        return state_->searched;
    }

  private:
    struct State {
        QMutex lock;
        QList<MountedVolume> searched;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace moravela::test
