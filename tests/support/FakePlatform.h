#pragma once

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

#include "platform/FileViewer.h"
#include "platform/MountedVolumes.h"
#include "platform/PathProbe.h"
#include "platform/RunningApplications.h"
#include "platform/SystemTrash.h"
#include "platform/Workspace.h"

namespace moravela::test {

// Installs a fake platform layer for the lifetime of the object and puts the Linux one back
// afterwards.
template <typename Layer>
class Installed final {
  public:
    explicit Installed(Layer* fake) { Layer::install(fake); }
    ~Installed() { Layer::install(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// The real system Trash, except for the paths told to fail, which stay where they are.
class FakeSystemTrash final : public SystemTrash {
  public:
    Result<Done> moveToTrash(const QString& path) override;

    void failFor(const QString& path, const QString& reason = QStringLiteral("Disk is locked"));
    void failEverything(const QString& reason = QStringLiteral("Disk is locked"));
    QStringList attempts() const;

  private:
    mutable QMutex lock_;
    QSet<QString> failing_;
    std::optional<QString> failAll_;
    QString reason_ = QStringLiteral("Disk is locked");
    QStringList attempts_;
    LinuxSystemTrash real_;
};

// Says whether Final Cut Pro runs. From the given query on (counted from 1), it says it
// runs: a test can let the first checks pass and have the editor start before the work.
class FakeRunningApplications final : public RunningApplications {
  public:
    QList<qint64> running(const QString& bundleID) override;

    void setFinalCutRunning(bool running) { runningFrom_ = running ? 1 : 0; }
    void startFinalCutAtQuery(int query) { runningFrom_ = query; }
    int queries() const { return queries_; }
    // The queries made on the application's main thread, where no view may ask.
    int mainThreadQueries() const { return mainThreadQueries_; }

  private:
    std::atomic<int> runningFrom_{0};
    std::atomic<int> queries_{0};
    std::atomic<int> mainThreadQueries_{0};
};

// Lists the disks it was given, and counts how often it was asked.
class FakeMountedVolumes final : public MountedVolumes {
  public:
    FakeMountedVolumes() = default;
    explicit FakeMountedVolumes(QList<MountedVolume> volumes) : volumes_(std::move(volumes)) {}

    QList<MountedVolume> list() override;

    void setVolumes(const QList<MountedVolume>& volumes);
    int listings() const { return listings_; }

  private:
    mutable QMutex lock_;
    QList<MountedVolume> volumes_;
    std::atomic<int> listings_{0};
};

// An installed editor (or none), with the outcome of each way of opening.
class FakeWorkspace final : public Workspace {
  public:
    std::optional<QString> applicationPath(const QString& bundleID) override;
    std::optional<WorkspaceError> open(const QString& path, const QString& appPath) override;
    bool openByBundleID(const QString& path, const QString& bundleID) override;
    bool activate(const QString& bundleID) override;

    // The editor's bundle folder; none means not installed.
    void setEditor(const std::optional<QString>& bundlePath);
    void setOpenError(const std::optional<WorkspaceError>& error);
    void setFallbackSucceeds(bool succeeds);

    QStringList opened() const;          // "path|appPath" per request
    QStringList fallbackOpened() const;  // "path|bundleID" per fallback
    QStringList activated() const;

  private:
    mutable QMutex lock_;
    std::optional<QString> editor_;
    std::optional<WorkspaceError> openError_;
    bool fallbackSucceeds_ = true;
    QStringList opened_;
    QStringList fallback_;
    QStringList activated_;
};

// Remembers what it was asked to show.
class FakeFileViewer final : public FileViewer {
  public:
    bool reveal(const QStringList& paths) override;
    QList<QStringList> revealed() const;
    // What reveal answers from now on (true at first): false stands for a desktop where no
    // file manager could show the items.
    void setAnswer(bool shown);

  private:
    mutable QMutex lock_;
    QList<QStringList> revealed_;
    bool answer_ = true;
};

// Answers from the real disk and counts the questions, apart those asked on the main thread,
// which must never wait for a disk.
class FakePathProbe final : public PathProbe {
  public:
    bool exists(const QString& path) override;

    int calls() const { return calls_; }
    int mainThreadCalls() const { return mainThreadCalls_; }
    void resetCounts();

  private:
    std::atomic<int> calls_{0};
    std::atomic<int> mainThreadCalls_{0};
    LinuxPathProbe real_;
};

// Writes a minimal application bundle with that short version string into folder and
// returns its path ("<folder>/Final Cut Pro.app").
QString writeEditorBundle(const QString& folder, const QString& shortVersion);

// Writes an XML property list holding one text key.
bool writeTextPlist(const QString& path, const QString& key, const QString& value);

}  // namespace moravela::test
