/*
 * Implements scripted platform services for tests: mounted volumes, trash, path checks, running
 * applications, workspace and file viewer. The trash and the path probe pass calls on to the Linux
 * implementation, while the others answer from values set beforehand. Requests are logged or
 * counted before the outcome is chosen, so a test also sees those that fail. Lists and settings
 * are guarded by a mutex in their object, and plain counts are atomics. Two helpers at the end
 * write the property list and bundle folder that serve as an installed editor.
 */
#include "support/FakePlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

namespace moravela::test {

// ---- Mounted volumes ---------------------------------------------------------------------

QList<MountedVolume> FakeMountedVolumes::list() {
    ++listings_;
    QMutexLocker locker(&lock_);
    return volumes_;
}

void FakeMountedVolumes::setVolumes(const QList<MountedVolume>& volumes) {
    QMutexLocker locker(&lock_);
    volumes_ = volumes;
}

// ---- System trash ------------------------------------------------------------------------

Result<Done> FakeSystemTrash::moveToTrash(const QString& path) {
    {
        QMutexLocker locker(&lock_);
        attempts_.push_back(path);
        // A reason set by failEverything wins over the paths given to failFor. If neither applies,
        // the result is empty and the real trash is used.
        const std::optional<QString> reason =
            failAll_ ? failAll_
                     : (failing_.contains(path) ? std::optional<QString>(reason_) : std::nullopt);
        if (reason) {
            return Failure::text(*reason);
        }
    }
    // Runs after the lock is released, so attempts() and the setters don't wait for the disk.
    return real_.moveToTrash(path);
}

void FakeSystemTrash::failFor(const QString& path, const QString& reason) {
    QMutexLocker locker(&lock_);
    failing_.insert(path);
    // One reason is kept for all failing paths, so the latest failFor call sets the text for the
    // earlier ones too.
    reason_ = reason;
}

void FakeSystemTrash::failEverything(const QString& reason) {
    QMutexLocker locker(&lock_);
    failAll_ = reason;
}

QStringList FakeSystemTrash::attempts() const {
    QMutexLocker locker(&lock_);
    return attempts_;
}

// ---- Path probe --------------------------------------------------------------------------

bool FakePathProbe::exists(const QString& path) {
    ++calls_;
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the call only
    // enters the total.
    if (app && QThread::currentThread() == app->thread()) {
        ++mainThreadCalls_;
    }
    return real_.exists(path);
}

void FakePathProbe::resetCounts() {
    calls_ = 0;
    mainThreadCalls_ = 0;
}

// ---- Running applications ----------------------------------------------------------------

QList<qint64> FakeRunningApplications::running(const QString& bundleID) {
    // The number comes from the increment itself, so queries made at the same time on several
    // threads get different numbers. Queries for other bundle IDs advance it as well.
    const int query = ++queries_;
    if (QCoreApplication::instance() != nullptr &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        ++mainThreadQueries_;
    }
    const int from = runningFrom_.load();
    // After startFinalCutAtQuery(3), queries 1 and 2 find nothing, and from the third on one
    // process is reported. A start of 0 means that it never runs.
    if (bundleID == QString::fromLatin1(kFinalCutBundleID) && from > 0 && query >= from) {
        return {4242};
    }
    return {};
}

// ---- Workspace ---------------------------------------------------------------------------

std::optional<QString> FakeWorkspace::applicationPath(const QString& bundleID) {
    QMutexLocker locker(&lock_);
    if (bundleID != QString::fromLatin1(kFinalCutBundleID)) {
        return std::nullopt;
    }
    return editor_;
}

std::optional<WorkspaceError> FakeWorkspace::open(const QString& path, const QString& appPath) {
    QMutexLocker locker(&lock_);
    // Logged even when an open error is set, so a test can check that the fallback came after a
    // first attempt.
    opened_.push_back(path + QLatin1Char('|') + appPath);
    return openError_;
}

bool FakeWorkspace::openByBundleID(const QString& path, const QString& bundleID) {
    QMutexLocker locker(&lock_);
    fallback_.push_back(path + QLatin1Char('|') + bundleID);
    return fallbackSucceeds_;
}

bool FakeWorkspace::activate(const QString& bundleID) {
    QMutexLocker locker(&lock_);
    activated_.push_back(bundleID);
    return true;
}

void FakeWorkspace::setEditor(const std::optional<QString>& bundlePath) {
    QMutexLocker locker(&lock_);
    editor_ = bundlePath;
}

void FakeWorkspace::setOpenError(const std::optional<WorkspaceError>& error) {
    QMutexLocker locker(&lock_);
    openError_ = error;
}

void FakeWorkspace::setFallbackSucceeds(bool succeeds) {
    QMutexLocker locker(&lock_);
    fallbackSucceeds_ = succeeds;
}

QStringList FakeWorkspace::opened() const {
    QMutexLocker locker(&lock_);
    return opened_;
}

QStringList FakeWorkspace::fallbackOpened() const {
    QMutexLocker locker(&lock_);
    return fallback_;
}

QStringList FakeWorkspace::activated() const {
    QMutexLocker locker(&lock_);
    return activated_;
}

// ---- File viewer -------------------------------------------------------------------------

bool FakeFileViewer::reveal(const QStringList& paths) {
    QMutexLocker locker(&lock_);
    revealed_.push_back(paths);
    return answer_;
}

void FakeFileViewer::setAnswer(bool shown) {
    QMutexLocker locker(&lock_);
    answer_ = shown;
}

QList<QStringList> FakeFileViewer::revealed() const {
    QMutexLocker locker(&lock_);
    return revealed_;
}

// ---- Files -------------------------------------------------------------------------------

bool writeTextPlist(const QString& path, const QString& key, const QString& value) {
    // Escaping keeps the XML well formed: "A&B" is written as "A&amp;B", which a plist reader
    // turns back into "A&B".
    const QString escapedKey = key.toHtmlEscaped();
    const QString escapedValue = value.toHtmlEscaped();
    // Both texts go into a single arg call, which fills the places in one pass. With chained
    // calls, a key containing "%2" would be replaced by the value.
    const QString xml =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n\t<key>%1</key>\n\t<string>%2</string>\n"
            "</dict>\n</plist>\n")
            .arg(escapedKey, escapedValue);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray data = xml.toUtf8();
    // A partial write counts as failure, since the number of bytes accepted must match the whole
    // text.
    return file.write(data) == data.size();
}

QString writeEditorBundle(const QString& folder, const QString& shortVersion) {
    const QString bundle = folder + QStringLiteral("/Final Cut Pro.app");
    // The folders must exist first, because opening a file for writing doesn't create its parents.
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    writeTextPlist(bundle + QStringLiteral("/Contents/Info.plist"),
                   QStringLiteral("CFBundleShortVersionString"), shortVersion);
    return bundle;
}

}  // namespace moravela::test
