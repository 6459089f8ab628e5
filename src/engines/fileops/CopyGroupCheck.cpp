/*
 * Limits how large a copy group grows and verifies a group on its own thread, keeping the results
 * for whoever asks.
 */
#include "engines/fileops/CopyGroupCheck.h"

#include <algorithm>
#include <system_error>

namespace moravela::RushExporter {

bool isFull(const VerifiedCopyGroup& group, qint64 size) {
    // An empty group takes even a file larger than kGroupBytes.
    return group.size() > 0 &&
           (group.size() >= kGroupFiles || group.bytes() + std::max<qint64>(0, size) > kGroupBytes);
}

CopyGroupCheck::CopyGroupCheck(std::unique_ptr<VerifiedCopyGroup> group, const CancelToken& token)
    : group_(std::move(group)) {
    VerifiedCopyGroup* verifying = group_.get();
    SafeFs::FolderSyncs* named = &named_;
    // The task keeps a pointer, so the token must outlive this check.
    const CancelToken* stop = &token;
    const testing::Hooks* hooks = testing::installed();
    const auto work = [verifying, named, stop, hooks] {
        const testing::ScopedHooks inherited(hooks);
        return verifying->verify(*stop, named);
    };
    try {
        checked_ = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        // Without a thread, the constructor itself verifies and blocks until done.
        std::promise<QList<Result<QString>>> now;
        now.set_value(work());
        checked_ = now.get_future();
    }
}

CopyGroupCheck::~CopyGroupCheck() {
    // The task still uses group_ and named_.
    if (checked_.valid()) {
        checked_.wait();
    }
}

const QList<Result<QString>>& CopyGroupCheck::outcomes() {
    // A future yields its value only once.
    if (!outcomes_) {
        outcomes_ = checked_.get();
    }
    return *outcomes_;
}

}  // namespace moravela::RushExporter
