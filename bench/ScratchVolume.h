#pragma once

// What the benchmarks that walk a large tree share: a scratch ext4 volume for the tree, so that
// deleting it is unmounting it, and the paths a command such as find(1) prints, for comparing
// our walks with it in the same run.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace moravela::bench {

// Runs a program to its end (five minutes at most); true when it exited with 0. Its standard
// output goes to *out when given.
inline bool run(const char* program, const QStringList& arguments, QString* out = nullptr) {
    QProcess p;
    p.start(QString::fromLatin1(program), arguments);
    if (!p.waitForFinished(300000)) {
        return false;
    }
    if (out) {
        *out = QString::fromUtf8(p.readAllStandardOutput());
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs a command (looked up in PATH) straight, without a shell or QProcess in between, and
// returns the lines it printed, as paths.
inline QStringList printedPaths(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    QByteArray output;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QStringList paths;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty()) {
            paths << QFile::decodeName(line);
        }
    }
    return paths;
}

// A scratch ext4 volume on a sparse image in /tmp, with room for millions of files; unmounted,
// detached and deleted by the destructor.
class ScratchVolume final {
  public:
    ScratchVolume() = default;
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    // Mounts the volume at /tmp/<name>-<pid>; false when the machine does not allow it (not
    // root, no mkfs.ext4 or losetup) or a step failed.
    bool make(const QString& name, const QString& label, qint64 bytes, qint64 inodes) {
        if (::geteuid() != 0 || QStandardPaths::findExecutable("mkfs.ext4").isEmpty() ||
            QStandardPaths::findExecutable("losetup").isEmpty()) {
            return false;
        }
        folder_ = QStringLiteral("/tmp/%1-%2").arg(name).arg(::getpid());
        image_ = folder_ + QStringLiteral(".img");
        QDir().mkpath(folder_);
        QFile image(image_);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
            return false;
        }
        image.close();
        QString out;
        if (!run("mkfs.ext4", {"-q", "-F", "-N", QString::number(inodes), "-O", "^has_journal",
                               "-E", "lazy_itable_init=1,nodiscard", "-L", label, image_}) ||
            !run("losetup", {"--find", "--show", image_}, &out)) {
            return false;
        }
        device_ = out.trimmed();
        mounted_ = run("mount", {"-o", "noinit_itable", device_, folder_});
        return mounted_;
    }

    ~ScratchVolume() {
        if (mounted_) {
            run("umount", {folder_});
        }
        if (!device_.isEmpty()) {
            run("losetup", {"-d", device_});
        }
        if (!image_.isEmpty()) {
            QFile::remove(image_);
            QDir().rmdir(folder_);
        }
    }

    const QString& folder() const { return folder_; }

  private:
    QString folder_, image_, device_;
    bool mounted_ = false;
};

}  // namespace moravela::bench
