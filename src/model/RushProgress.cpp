/*
 * Holds the counters a worker moves forward while others read them, and derives a fraction and a
 * pace from them. One mutex guards all four fields, and each accessor takes it for itself. The
 * mutex is not recursive, so code already holding it must use the fields and not the accessors.
 */
#include "model/RushProgress.h"

#include <algorithm>

namespace moravela {

qint64 RushProgress::done() const {
    QMutexLocker l(&lock_);
    return done_;
}
qint64 RushProgress::total() const {
    QMutexLocker l(&lock_);
    return total_;
}
QString RushProgress::current() const {
    QMutexLocker l(&lock_);
    return current_;
}
QString RushProgress::prefix() const {
    QMutexLocker l(&lock_);
    return prefix_;
}
void RushProgress::setDone(qint64 done) {
    QMutexLocker l(&lock_);
    done_ = done;
}
void RushProgress::setTotal(qint64 total) {
    QMutexLocker l(&lock_);
    total_ = total;
}
void RushProgress::setCurrent(const QString& current) {
    QMutexLocker l(&lock_);
    current_ = current;
}
void RushProgress::setPrefix(const QString& prefix) {
    QMutexLocker l(&lock_);
    prefix_ = prefix;
}
void RushProgress::advance(qint64 units) {
    QMutexLocker l(&lock_);
    done_ += units;
}
// The prefix survives a reset; only the counters and the current item start again.
void RushProgress::reset(qint64 total) {
    QMutexLocker l(&lock_);
    done_ = 0;
    total_ = total;
    current_.clear();
}

std::pair<qint64, qint64> RushProgress::counts() const {
    QMutexLocker l(&lock_);
    return {done_, total_};
}

double RushProgress::fraction() const {
    QMutexLocker l(&lock_);
    // Without a usable total there is nothing to divide by: any work done counts as complete, none
    // as not begun.
    if (total_ <= 0) {
        return done_ > 0 ? 1.0 : 0.0;
    }
    return std::clamp(static_cast<double>(done_) / static_cast<double>(total_), 0.0, 1.0);
}

RushProgress::Pace RushProgress::pace(const QDateTime& since) const {
    return pace(since, QDateTime::currentDateTimeUtc());
}

RushProgress::Pace RushProgress::pace(const QDateTime& since, const QDateTime& now) const {
    const double elapsed = static_cast<double>(since.msecsTo(now)) / 1000.0;
    const qint64 done = this->done();
    // A clock set back makes elapsed negative and ends here too. Past this point done is at least
    // 1, so speed is above zero and can divide.
    if (elapsed <= 1.0 || done < 1) {
        return {};
    }
    const qint64 total = this->total();
    const double speed = static_cast<double>(done) / elapsed;
    // Done beyond total (a total that was an estimate) means nothing is left, not a
    // negative time.
    const double left = static_cast<double>(std::max<qint64>(0, total - done));
    // With 300 of 1200 units done in 10 seconds, speed is 30 and the 900 left take 30 seconds.
    return {speed, left / speed};
}

}  // namespace moravela
