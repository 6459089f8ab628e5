#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace moravela {

// The bundle identifier of Final Cut Pro.
inline constexpr char kFinalCutBundleID[] = "com.apple.FinalCut";

// The applications running now, found by bundle identifier.
class RunningApplications {
  public:
    virtual ~RunningApplications() = default;

    // The process ids of the running applications with that bundle identifier; empty when
    // none runs. Safe to call from any thread.
    virtual QList<qint64> running(const QString& bundleID) = 0;

    bool isRunning(const QString& bundleID) { return !running(bundleID).isEmpty(); }

    static RunningApplications& current();
    // Installs an implementation (tests); null restores the Linux one.
    static void install(RunningApplications* implementation);

    // Whether Final Cut Pro runs now, by the implementation in use.
    static bool finalCutRunning();
};

// Looks through /proc: a process belongs to a bundle identifier when its command name
// (/proc/<pid>/comm, cut by the kernel at 15 bytes) or the file name of its executable
// (/proc/<pid>/exe) is one of the process names the table gives for that identifier.
class LinuxRunningApplications final : public RunningApplications {
  public:
    // The table from bundle identifier to process names.
    static const QHash<QString, QStringList>& standardTable();

    LinuxRunningApplications();
    explicit LinuxRunningApplications(QHash<QString, QStringList> table);

    QList<qint64> running(const QString& bundleID) override;

    // Whether a process with that command name and executable path is one of names.
    static bool matches(const QString& comm, const QString& exePath, const QStringList& names);

  private:
    QHash<QString, QStringList> table_;
};

}  // namespace moravela
