#pragma once

// Real-file helpers for the file-operation tests: immutable folders for write failures, and
// the file readers and writers of support/Files.h.

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include "support/Files.h"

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
