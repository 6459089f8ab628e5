/*
 * Resolves the first element of the command to an executable, runs it with the other elements as
 * arguments and reduces every outcome to one boolean.
 */
#include "platform/QuietCommand.h"

#include <QProcess>
#include <QStandardPaths>

namespace moravela {

bool runQuietly(const QStringList& command, int timeoutMs) {
    if (command.isEmpty()) {
        return false;
    }
    const QString program = QStandardPaths::findExecutable(command.first());
    if (program.isEmpty()) {
        return false;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, command.mid(1));
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        // Kill only sends the signal; the second wait collects the ended child before the QProcess
        // is destroyed.
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace moravela
