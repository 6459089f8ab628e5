#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace moravela {

// Progress counters of one long operation, shared by the job record, the view that shows it
// and the worker. Every read and write takes the object's lock.
class RushProgress final {
  public:
    qint64 done() const;
    qint64 total() const;
    QString current() const;
    QString prefix() const;
    // Done and total read under one hold of the lock, so they belong to the same moment.
    std::pair<qint64, qint64> counts() const;

    void setDone(qint64 done);
    void setTotal(qint64 total);
    void setCurrent(const QString& current);
    void setPrefix(const QString& prefix);
    // Adds to done under one hold of the lock.
    void advance(qint64 units);
    // Back to done 0 of the given total, with the current item cleared.
    void reset(qint64 total);

    // Done over total, between 0 and 1.
    double fraction() const;

    struct Pace {
        double speed = 0;                 // units per second
        std::optional<double> remaining;  // seconds left
    };
    // No estimate during the first second or before the first unit is done. The time left is
    // never negative, even when done went beyond total.
    Pace pace(const QDateTime& since) const;
    Pace pace(const QDateTime& since, const QDateTime& now) const;

  private:
    mutable QMutex lock_;
    qint64 done_ = 0;
    qint64 total_ = 1;
    QString current_;
    QString prefix_;
};
using RushProgressPtr = std::shared_ptr<RushProgress>;

}  // namespace moravela
