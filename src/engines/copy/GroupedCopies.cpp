/*
 * Copies files in groups so that one group is verified in the background while the next is being
 * written. Files added go into the open group; when it is full it is launched as the flight, after
 * the previous flight has landed and its results are taken. A failed check therefore surfaces from
 * a later add or from finish, under the name of the file it concerns. finish must be called to
 * verify and count the last groups.
 */
#include "engines/copy/GroupedCopies.h"

#include <algorithm>
#include <system_error>

namespace moravela::RushExporter {

// An empty group is never full, so a file larger than kGroupBytes still gets a group to itself.
bool isFull(const VerifiedCopyGroup& group, qint64 size) {
    return group.size() > 0 &&
           (group.size() >= kGroupFiles || group.bytes() + std::max<qint64>(0, size) > kGroupBytes);
}

// The task works through pointers to this object's members and to the token, so the token must
// outlive the check. If no thread can be started, the same work runs here and the future is ready
// at once.
CopyGroupCheck::CopyGroupCheck(std::unique_ptr<VerifiedCopyGroup> group, const CancelToken& token)
    : group_(std::move(group)) {
    VerifiedCopyGroup* verifying = group_.get();
    SafeFs::FolderSyncs* named = &named_;
    const CancelToken* stop = &token;
    const testing::Hooks* hooks = testing::installed();
    const auto work = [verifying, named, stop, hooks] {
        const testing::ScopedHooks inherited(hooks);
        return verifying->verify(*stop, named);
    };
    try {
        checked_ = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        std::promise<QList<Result<QString>>> now;
        now.set_value(work());
        checked_ = now.get_future();
    }
}

CopyGroupCheck::~CopyGroupCheck() {
    if (checked_.valid()) {
        checked_.wait();
    }
}

// A future gives up its value only once, so the first call waits and keeps the list for later
// ones.
const QList<Result<QString>>& CopyGroupCheck::outcomes() {
    if (!outcomes_) {
        outcomes_ = checked_.get();
    }
    return *outcomes_;
}

GroupedCopies::GroupedCopies(RushProgress& progress, const CancelToken& token,
                             SafeFs::FolderSyncs& syncs, std::function<void()> named)
    : progress_(progress),
      token_(token),
      syncs_(syncs),
      named_(std::move(named)),
      group_(std::make_unique<VerifiedCopyGroup>(&progress)) {}

std::optional<GroupedCopies::Failed> GroupedCopies::add(const QString& name, const QString& from,
                                                        const QString& to, qint64 size) {
    if (isFull(*group_, size)) {
        if (std::optional<Failed> failed = launch()) {
            return failed;
        }
    }
    // A name and size are recorded only after a successful write, as land matches them to the
    // verified results by index.
    const Result<Done> written = group_->write(from, to, token_);
    if (!written) {
        return Failed{name, written.failure()};
    }
    names_.append(name);
    sizes_.append(size);
    // A large file is checked at once, so that its read-back overlaps the next writes.
    if (group_->bytes() >= kGroupBytes) {
        return launch();
    }
    return std::nullopt;
}

std::optional<GroupedCopies::Failed> GroupedCopies::finish() {
    if (std::optional<Failed> failed = launch()) {
        return failed;
    }
    return land();
}

// Waits for the group in the air and takes its results.
std::optional<GroupedCopies::Failed> GroupedCopies::land() {
    if (!flight_) {
        return std::nullopt;
    }
    // Waiting comes first: the task may write to named() until its outcomes are in.
    const QList<Result<QString>>& verified = flight_->check->outcomes();
    syncs_.take(flight_->check->named());
    std::optional<Failed> failed;
    for (qsizetype i = 0; i < verified.size(); ++i) {
        if (!verified.at(i)) {
            // Only the first failure is reported, but the loop goes on so that the other verified
            // copies are still counted.
            if (!failed) {
                failed = Failed{flight_->names.at(i), verified.at(i).failure()};
            }
            continue;
        }
        copied_ += flight_->sizes.at(i);
        if (named_) {
            named_();
        }
    }
    flight_.reset();
    return failed;
}

// Lands the group in the air, then sends the one written off to be checked.
std::optional<GroupedCopies::Failed> GroupedCopies::launch() {
    if (std::optional<Failed> failed = land()) {
        return failed;
    }
    if (group_->size() == 0) {
        return std::nullopt;
    }
    flight_.emplace();
    flight_->check = std::make_unique<CopyGroupCheck>(std::move(group_), token_);
    flight_->names = std::move(names_);
    flight_->sizes = std::move(sizes_);
    group_ = std::make_unique<VerifiedCopyGroup>(&progress_);
    names_.clear();
    sizes_.clear();
    return std::nullopt;
}

}  // namespace moravela::RushExporter
