/*
 * Hands out one process-wide probe for path existence, an installed one or else a default built on
 * first use; the atomic pointer is not owned, so an installed probe must outlive its use.
 */
#include "platform/PathProbe.h"

#include <QFileInfo>
#include <atomic>

namespace moravela {

namespace {

std::atomic<PathProbe*>& installed() {
    static std::atomic<PathProbe*> implementation{nullptr};
    return implementation;
}

}  // namespace

PathProbe& PathProbe::current() {
    static LinuxPathProbe standard;
    PathProbe* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void PathProbe::install(PathProbe* implementation) {
    installed().store(implementation);
}

bool LinuxPathProbe::exists(const QString& path) {
    return QFileInfo::exists(path);
}

}  // namespace moravela
