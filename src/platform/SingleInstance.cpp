#include "platform/SingleInstance.h"

#include <QLockFile>

#include "model/Localization.h"
#include "platform/Paths.h"

namespace moravela {

QString SingleInstance::defaultLockPath() {
    return Paths::supportFolder() + QStringLiteral("/Moravela.lock");
}

QString SingleInstance::alreadyRunningMessage() {
    return tr("Moravela is already running.");
}

SingleInstance::SingleInstance(const QString& lockPath)
    : path_(lockPath), lock_(std::make_unique<QLockFile>(lockPath)) {
    // The lock is held for the whole life of the process, so its age says nothing: only a
    // holder that no longer runs makes it stale.
    lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
    if (lock_->isLocked()) {
        return true;
    }
    // tryLock removes a lock whose process is gone and takes it.
    return lock_->tryLock(0);
}

bool SingleInstance::isHeld() const {
    return lock_->isLocked();
}

void SingleInstance::release() {
    lock_->unlock();
}

}  // namespace moravela
