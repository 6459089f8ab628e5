/*
 * Answers which files a process holds open and which processes run as Final Cut Pro, from values a
 * test sets. The two classes share no state, so a test must give both the same process IDs for
 * their answers to fit together.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include "platform/OpenFiles.h"
#include "platform/RunningApplications.h"

namespace moravela::test {

// The files each made-up process holds open.
class FakeOpenFiles final : public OpenFiles {
  public:
    QSet<QString> openBy(qint64 pid) override {
        QMutexLocker locker(&lock_);
        // A pid that was never set gives an empty set.
        return files_.value(pid);
    }
    void setOpen(qint64 pid, const QSet<QString>& files) {
        QMutexLocker locker(&lock_);
        // Replaces the pid's earlier set instead of adding to it.
        files_.insert(pid, files);
    }

  private:
    QMutex lock_;
    QHash<qint64, QSet<QString>> files_;
};

// Final Cut Pro runs as the given processes (none: it does not run).
class FinalCutProcesses final : public RunningApplications {
  public:
    explicit FinalCutProcesses(QList<qint64> pids = {}) : pids_(std::move(pids)) {}
    QList<qint64> running(const QString& bundleID) override {
        QMutexLocker locker(&lock_);
        return bundleID == QString::fromLatin1(kFinalCutBundleID) ? pids_ : QList<qint64>{};
    }
    void set(const QList<qint64>& pids) {
        QMutexLocker locker(&lock_);
        pids_ = pids;
    }

  private:
    QMutex lock_;
    QList<qint64> pids_;
};

}  // namespace moravela::test
