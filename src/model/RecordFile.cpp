#include "model/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QSaveFile>
#include <QTimeZone>
#include <limits>

namespace moravela::RecordFile {

QByteArray encode(const QJsonDocument& document, Layout layout) {
    // QJsonObject keeps its keys sorted, so both layouts come out with sorted keys.
    return document.toJson(layout == Layout::Pretty ? QJsonDocument::Indented
                                                    : QJsonDocument::Compact);
}

Result<Done> writeAtomically(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    const auto failure = [&file] { return Failure::text(file.errorString()); };
    // Unbuffered: with a write buffer, a failure while flushing it (a full disk) is missed by
    // QSaveFile, which then commits an empty file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return failure();
    }
    if (file.write(data) != data.size()) {
        const Failure written = failure();
        file.cancelWriting();
        return written;
    }
    if (!file.commit()) {
        return failure();
    }
    return Done{};
}

Result<Done> writeJson(const QString& path, const QJsonDocument& document, Layout layout) {
    return writeAtomically(path, encode(document, layout));
}

QByteArray prettyElement(const QJsonObject& element) {
    // An element stands one level deeper than as a document of its own: each of its lines is
    // indented once more (JSON strings hold no raw line breaks), without the final one.
    const QByteArray alone = QJsonDocument(element).toJson(QJsonDocument::Indented);
    const QByteArray indent("    ");
    QByteArray out;
    out.reserve(alone.size() + alone.count('\n') * indent.size());
    out += indent;
    for (qsizetype i = 0; i + 1 < alone.size(); ++i) {
        out += alone.at(i);
        if (alone.at(i) == '\n') {
            out += indent;
        }
    }
    return out;
}

QByteArray prettyArray(const QList<QByteArray>& elements) {
    qsizetype size = 4;
    for (const QByteArray& element : elements) {
        size += element.size() + 2;
    }
    QByteArray out;
    out.reserve(size);
    out += "[\n";
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out += ",\n";
        }
        out += elements.at(i);
    }
    out += elements.isEmpty() ? "]\n" : "\n]\n";
    return out;
}

std::optional<QByteArray> stamp(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_size)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_nsec)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_ctim.tv_nsec));
}

ReadResult readJson(const QString& path) {
    ReadResult result;
    QFile file(path);
    if (!file.exists()) {
        return result;
    }
    // Records are also read from disks anyone may write (manifests): a FIFO or a device under
    // a record's name must not block the reader, so it is opened without waiting and only a
    // regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
        if (fd >= 0) {
            ::close(fd);
        }
        result.status = ReadStatus::Unreadable;
        return result;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);  // Qt takes the handle only once it opened
        result.status = ReadStatus::Unreadable;
        return result;
    }
    QJsonParseError parseError;
    result.document = QJsonDocument::fromJson(file.readAll(), &parseError);
    result.status =
        parseError.error == QJsonParseError::NoError ? ReadStatus::Ok : ReadStatus::Unreadable;
    return result;
}

QString setAside(const QString& path) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + QStringLiteral(".unreadable-") + stamp + QStringLiteral("-%1").arg(n);
    }
    // QFile::rename never replaces an existing file, and the name is fresh anyway.
    return QFile::rename(path, target) ? target : QString();
}

QString isoDate(const QDateTime& date) {
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

std::optional<QDateTime> parseIsoDate(const QString& text) {
    // A bare date or a time without offset is not an ISO 8601 instant: require the time
    // part and a zone designator.
    if (text.size() < 20 || text[10] != QLatin1Char('T')) {
        return std::nullopt;
    }
    const QChar last = text.back();
    const bool hasZone = last == QLatin1Char('Z') || text.mid(19).contains(QLatin1Char('+')) ||
                         text.mid(19).contains(QLatin1Char('-'));
    if (!hasZone) {
        return std::nullopt;
    }
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!d.isValid()) {
        return std::nullopt;
    }
    return d.toUTC();
}

ObjectReader::ObjectReader(const QJsonValue& value) {
    if (value.isObject()) {
        object_ = value.toObject();
    } else {
        ok_ = false;
    }
}

bool ObjectReader::present(const char* key) const {
    auto it = object_.constFind(QLatin1String(key));
    return it != object_.constEnd() && !it->isNull();
}

QJsonValue ObjectReader::required(const char* key) {
    auto it = object_.constFind(QLatin1String(key));
    if (it == object_.constEnd()) {
        ok_ = false;
        return QJsonValue();
    }
    return *it;
}

QString ObjectReader::text(const char* key) {
    QJsonValue v = required(key);
    if (!v.isString()) {
        ok_ = false;
        return QString();
    }
    return v.toString();
}

std::optional<QString> ObjectReader::optText(const char* key) {
    if (!present(key)) {
        return std::nullopt;
    }
    return text(key);
}

qint64 ObjectReader::int64(const char* key) {
    QJsonValue v = required(key);
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    if (!v.isDouble()) {
        ok_ = false;
        return 0;
    }
    const qint64 n = v.toInteger(sentinel);
    if (n == sentinel) {
        // Either a fraction or out of range: not an integer field value.
        ok_ = false;
        return 0;
    }
    return n;
}

std::optional<qint64> ObjectReader::optInt64(const char* key) {
    if (!present(key)) {
        return std::nullopt;
    }
    return int64(key);
}

int ObjectReader::integer(const char* key) {
    const qint64 n = int64(key);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
        ok_ = false;
        return 0;
    }
    return static_cast<int>(n);
}

std::optional<int> ObjectReader::optInteger(const char* key) {
    if (!present(key)) {
        return std::nullopt;
    }
    return integer(key);
}

bool ObjectReader::boolean(const char* key) {
    QJsonValue v = required(key);
    if (!v.isBool()) {
        ok_ = false;
        return false;
    }
    return v.toBool();
}

std::optional<bool> ObjectReader::optBoolean(const char* key) {
    if (!present(key)) {
        return std::nullopt;
    }
    return boolean(key);
}

double ObjectReader::number(const char* key) {
    QJsonValue v = required(key);
    if (!v.isDouble()) {
        ok_ = false;
        return 0;
    }
    return v.toDouble();
}

QDateTime ObjectReader::date(const char* key) {
    const QString t = text(key);
    if (!ok_) {
        return QDateTime();
    }
    std::optional<QDateTime> d = parseIsoDate(t);
    if (!d) {
        ok_ = false;
        return QDateTime();
    }
    return *d;
}

std::optional<QDateTime> ObjectReader::optDate(const char* key) {
    if (!present(key)) {
        return std::nullopt;
    }
    return date(key);
}

QJsonObject ObjectReader::object(const char* key) {
    QJsonValue v = required(key);
    if (!v.isObject()) {
        ok_ = false;
        return QJsonObject();
    }
    return v.toObject();
}

QJsonArray ObjectReader::array(const char* key) {
    QJsonValue v = required(key);
    if (!v.isArray()) {
        ok_ = false;
        return QJsonArray();
    }
    return v.toArray();
}

std::optional<QJsonArray> ObjectReader::optArray(const char* key) {
    if (!present(key)) {
        return std::nullopt;
    }
    return array(key);
}

QStringList ObjectReader::textList(const char* key) {
    QStringList out;
    for (const QJsonValue& v : array(key)) {
        if (!v.isString()) {
            ok_ = false;
            return {};
        }
        out.push_back(v.toString());
    }
    return out;
}

}  // namespace moravela::RecordFile
