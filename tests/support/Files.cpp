/*
 * Puts real files, links and byte patterns on disk for tests and reads them back. The writers make
 * the parent folder first and ignore the result of that step, since a missing folder makes the
 * open or symlink call after it fail. Hashes come from two independent sources, Qt in process and
 * the sha256sum program, so that one can check the other.
 */
#include "support/Files.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <cstring>

#include "platform/PartialItems.h"

namespace moravela::test {

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() &&
           f.flush();
}

bool writeSizedFile(const QString& path, qint64 bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray chunk(1 << 20, 'x');
    // The last chunk is cut to what is left: 1,500,000 bytes are written as 1,048,576 and then
    // 451,424.
    for (qint64 done = 0; done < bytes; done += chunk.size()) {
        if (file.write(chunk.constData(), qMin<qint64>(chunk.size(), bytes - done)) < 0) {
            return false;
        }
    }
    return file.flush() && ::fsync(file.handle()) == 0;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool symlinkTo(const QString& target, const QString& linkPath) {
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    // symlink does not replace an existing entry, so a taken linkPath gives false.
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(linkPath).constData()) == 0;
}

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    QRandomGenerator gen(seed);
    qint64 i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint32 v = gen.generate();
        std::memcpy(data.data() + i, &v, 4);
    }
    // The one to three bytes left over each take the low byte of a new number: size 10 gives two
    // whole words, then two single bytes.
    for (; i < size; ++i) {
        data[static_cast<qsizetype>(i)] = static_cast<char>(gen.generate());
    }
    return data;
}

QString sha256Of(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString sha256sum(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    p.waitForFinished(600000);
    // The hash is the first field, before the first space. If the program cannot start, the result
    // is empty.
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList partialsIn(const QString& folder) {
    QStringList out;
    for (const QString& name : entries(folder)) {
        if (PartialItems::isPartialName(name)) {
            out.append(name);
        }
    }
    return out;
}

}  // namespace moravela::test
