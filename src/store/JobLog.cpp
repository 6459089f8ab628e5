#include "store/JobLog.h"

#include <fcntl.h>

#include <QMutex>
#include <QStringList>

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

namespace moravela::JobLog {
namespace {

QMutex& lock() {
    static QMutex mutex;
    return mutex;
}

QString oneField(QString text) {
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& part : parts) {
        part = part.trimmed();
    }
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" | "));
}

}  // namespace

QString path() {
    return Paths::supportFolder() + QStringLiteral("/jobs.log");
}

QString line(const QDateTime& at, const QString& title, const QString& text) {
    return at.toUTC().toString(Qt::ISODate) + QLatin1Char('\t') + oneField(title) +
           QLatin1Char('\t') + oneField(text) + QLatin1Char('\n');
}

void append(const QString& title, const QString& text) {
    if (oneField(text).isEmpty()) {
        return;
    }
    const QByteArray bytes = line(QDateTime::currentDateTimeUtc(), title, text).toUtf8();
    QMutexLocker locker(&lock());
    // One write of the whole line to a descriptor opened for appending: lines of two jobs
    // never interleave, and what the file held before stays as it was.
    const FileDescriptor fd = FileDescriptor::open(path(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd.valid()) {
        fd.writeAll(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
}

}  // namespace moravela::JobLog
