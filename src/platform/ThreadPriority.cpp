#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace moravela::ThreadPriority {

void lowerCurrentThread() {
    // On Linux the "process" of setpriority is the thread whose id is given.
    if (currentNice() < kBackgroundNice) {
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), kBackgroundNice);
    }
}

int currentNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    return errno == 0 ? nice : 0;
}

}  // namespace moravela::ThreadPriority
