#pragma once

// Real-file helpers for the file-operation tests: immutable folders for write failures and
// small file builders.

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace moravela::test {

inline bool runTool(const QString& program, const QStringList& arguments,
                    QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output) {
        *output =
            QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError())
                .trimmed();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool symlinkTo(const QString& target, const QString& linkPath) {
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(linkPath).constData()) == 0;
}

// Makes a folder immutable (nothing inside it can be created, renamed or removed, not even
// by root) for as long as the object lives.
class ImmutableFolder final {
  public:
    explicit ImmutableFolder(const QString& folder) : folder_(folder) {
        ok_ =
            ::geteuid() == 0 && runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), folder_});
    }
    ~ImmutableFolder() {
        if (ok_) {
            runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), folder_});
        }
    }
    bool ok() const { return ok_; }

  private:
    QString folder_;
    bool ok_ = false;
};

}  // namespace moravela::test
