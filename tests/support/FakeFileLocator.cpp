/*
 * Answers volume coverage and file name searches from lists a test sets, and logs the questions
 * under one mutex. A setter replaces the earlier value whole.
 */
#include "support/FakeFileLocator.h"

namespace moravela::test {

void FakeFileLocator::setCovered(const QSet<QString>& mountPaths) {
    QMutexLocker locker(&lock_);
    covered_ = mountPaths;
}

void FakeFileLocator::setKnown(const QStringList& paths) {
    QMutexLocker locker(&lock_);
    known_ = paths;
}

void FakeFileLocator::setBeforeCovers(std::function<void(const QString&)> hook) {
    QMutexLocker locker(&lock_);
    beforeCovers_ = std::move(hook);
}

bool FakeFileLocator::covers(const QString& mountPath) {
    std::function<void(const QString&)> hook;
    {
        QMutexLocker locker(&lock_);
        coversAsked_.append(mountPath);
        // Copied under the lock but called after its release, so the hook may block or call the
        // setters without deadlocking on the non-recursive mutex.
        hook = beforeCovers_;
    }
    if (hook) {
        hook(mountPath);
    }
    // Coverage is read after the hook, so a setCovered call inside it decides this same answer.
    QMutexLocker locker(&lock_);
    return covered_.contains(mountPath);
}

QStringList FakeFileLocator::find(const QStringList& names) {
    QMutexLocker locker(&lock_);
    findAsked_.append(names);
    QSet<QString> wanted;
    for (const QString& name : names) {
        wanted.insert(name.toLower());
    }
    QStringList found;
    for (const QString& path : std::as_const(known_)) {
        // Without a slash, lastIndexOf gives -1 and mid(0) keeps the whole path.
        if (wanted.contains(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower())) {
            found.append(path);
        }
    }
    return found;
}

QStringList FakeFileLocator::coversAsked() const {
    QMutexLocker locker(&lock_);
    return coversAsked_;
}

QList<QStringList> FakeFileLocator::findAsked() const {
    QMutexLocker locker(&lock_);
    return findAsked_;
}

}  // namespace moravela::test
