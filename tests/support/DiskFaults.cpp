#include "support/DiskFaults.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "support/LoopVolume.h"

namespace moravela::test {

bool canBreakFolders() {
    return !QStandardPaths::findExecutable(QStringLiteral("debugfs")).isEmpty();
}

bool breakFolder(const LoopVolume& disk, const QString& relative, qint64 blockSize) {
    // debugfs tells which block of the device holds the folder's first block.
    QProcess debugfs;
    debugfs.start(
        QStringLiteral("debugfs"),
        {QStringLiteral("-R"), QStringLiteral("bmap \"/%1\" 0").arg(relative), disk.device()});
    if (!debugfs.waitForFinished(30000)) {
        return false;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)\\s*$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(debugfs.readAllStandardOutput()));
    if (!m.hasMatch()) {
        return false;
    }
    QFile device(disk.device());
    if (!device.open(QIODevice::ReadWrite) ||
        !device.seek(m.captured(1).toLongLong() * blockSize)) {
        return false;
    }
    return device.write(QByteArray(blockSize, '\0')) == blockSize && device.flush();
}

}  // namespace moravela::test
