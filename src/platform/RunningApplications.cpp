/*
 * Finds running applications by scanning the process list under /proc and comparing each process
 * with the names a table gives for a bundle identifier. Callers reach the scan through current(),
 * which returns the installed replacement or, while that pointer is null, a built-in Linux
 * instance. The pointer is shared by the whole process and atomic; the table is set at
 * construction and only read afterwards.
 */
#include "platform/RunningApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>

namespace moravela {

namespace {

std::atomic<RunningApplications*>& installed() {
    // Local to the function, so it is ready on first use even if a static initialiser elsewhere
    // calls install().
    static std::atomic<RunningApplications*> implementation{nullptr};
    return implementation;
}

// The kernel keeps at most 15 bytes of a command name.
constexpr qsizetype kCommLength = 15;

}  // namespace

RunningApplications& RunningApplications::current() {
    static LinuxRunningApplications standard;
    RunningApplications* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void RunningApplications::install(RunningApplications* implementation) {
    // Ownership stays with the caller: the object is never deleted here and must outlive every use
    // through current().
    installed().store(implementation);
}

bool RunningApplications::finalCutRunning() {
    return current().isRunning(QString::fromLatin1(kFinalCutBundleID));
}

const QHash<QString, QStringList>& LinuxRunningApplications::standardTable() {
    // The editor's executable inside its bundle is "Final Cut Pro"; a compatibility layer
    // that runs it shows the same name.
    static const QHash<QString, QStringList> table{
        {QString::fromLatin1(kFinalCutBundleID), {QStringLiteral("Final Cut Pro")}},
    };
    return table;
}

LinuxRunningApplications::LinuxRunningApplications() : table_(standardTable()) {}

LinuxRunningApplications::LinuxRunningApplications(QHash<QString, QStringList> table)
    : table_(std::move(table)) {}

bool LinuxRunningApplications::matches(const QString& comm, const QString& exePath,
                                       const QStringList& names) {
    const QString exeName = exePath.isEmpty() ? QString() : QFileInfo(exePath).fileName();
    for (const QString& name : names) {
        if (!exeName.isEmpty() && exeName == name) {
            return true;
        }
        const QByteArray nameBytes = name.toUtf8();
        // The cut counts bytes and comes before decoding, so a character split at byte 15 is
        // decoded as it is in comm. "Final Cut Pro" has 13 bytes and stays whole.
        const QString shortName =
            QString::fromUtf8(nameBytes.left(kCommLength));  // as the kernel cuts it
        if (!comm.isEmpty() && (comm == name || comm == shortName)) {
            return true;
        }
    }
    return false;
}

QList<qint64> LinuxRunningApplications::running(const QString& bundleID) {
    QList<qint64> out;
    const QStringList names = table_.value(bundleID);
    if (names.isEmpty()) {
        return out;
    }
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Skips entries such as "self" or "sys", whose names are not numbers.
        if (!isPid) {
            continue;
        }
        const QString base = QStringLiteral("/proc/") + entry;
        QString comm;
        QFile commFile(base + QStringLiteral("/comm"));
        if (commFile.open(QIODevice::ReadOnly)) {
            QByteArray bytes = commFile.readAll();
            // The kernel ends the name with a newline, which would defeat the exact comparison in
            // matches().
            if (bytes.endsWith('\n')) {
                bytes.chop(1);
            }
            comm = QString::fromUtf8(bytes);
        }
        // Readable for our own processes (all of them as root); a process that ended
        // meanwhile gives nothing.
        const QString exe = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
        if (matches(comm, exe, names)) {
            out.push_back(pid);
        }
    }
    return out;
}

}  // namespace moravela
