#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

#include "model/Result.h"

namespace moravela {

// Every record file the application writes (catalog, trash index, archives index, logs,
// marks) goes through these helpers: JSON with sorted keys, ISO 8601 UTC dates without
// fractions, 64-bit integers kept exact, written atomically.
namespace RecordFile {

enum class Layout { Pretty, Compact };

// Encodes a JSON document; object keys always come out sorted.
QByteArray encode(const QJsonDocument& document, Layout layout);

// Writes data under path atomically (temporary file, flush, rename). On failure the old
// file is untouched and the failure says why.
Result<Done> writeAtomically(const QString& path, const QByteArray& data);

Result<Done> writeJson(const QString& path, const QJsonDocument& document, Layout layout);

// The pretty text of an array built from the texts of its elements, byte for byte what encode
// gives for the whole array: a record file rewritten often keeps the texts of the elements
// that did not change instead of encoding them again.
QByteArray prettyElement(const QJsonObject& element);
QByteArray prettyArray(const QList<QByteArray>& elements);

// What tells one version of a file from another: every atomic write puts a new file in place.
// None when the file is missing.
std::optional<QByteArray> stamp(const QString& path);

enum class ReadStatus { Missing, Ok, Unreadable };

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    QJsonDocument document;
};

// Reads and parses a JSON file; a file that exists but is not valid JSON is Unreadable.
ReadResult readJson(const QString& path);

// Reads a record file all-or-nothing. A missing file gives nullopt. A file that exists but
// cannot be parsed or decoded is renamed aside to "<name>.unreadable-<UTC date and time>"
// before nullopt is returned, so that the next save cannot wipe the user's records.
template <typename T>
std::optional<T> readRecords(const QString& path,
                             const std::function<std::optional<T>(const QJsonDocument&)>& decode);

// Renames a record file aside as unreadable; returns the new path, or empty on failure.
QString setAside(const QString& path);

// ISO 8601 in UTC without fractions ("2026-12-17T19:20:00Z").
QString isoDate(const QDateTime& date);
// Accepts ISO 8601 with or without fractions and with any offset; nullopt when not a date.
std::optional<QDateTime> parseIsoDate(const QString& text);

// Strict reader of one JSON object: each accessor marks the reader failed when a required
// key is missing or a value has the wrong type. Optional accessors accept absent and null.
class ObjectReader final {
  public:
    explicit ObjectReader(const QJsonObject& object) : object_(object) {}
    explicit ObjectReader(const QJsonValue& value);

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

    QString text(const char* key);
    std::optional<QString> optText(const char* key);
    qint64 int64(const char* key);
    std::optional<qint64> optInt64(const char* key);
    int integer(const char* key);
    std::optional<int> optInteger(const char* key);
    bool boolean(const char* key);
    std::optional<bool> optBoolean(const char* key);
    double number(const char* key);
    QDateTime date(const char* key);
    std::optional<QDateTime> optDate(const char* key);
    QJsonObject object(const char* key);
    QJsonArray array(const char* key);
    std::optional<QJsonArray> optArray(const char* key);
    QStringList textList(const char* key);

  private:
    bool present(const char* key) const;
    QJsonValue required(const char* key);

    QJsonObject object_;
    bool ok_ = true;
};

// Decodes every element of an array with decode; nullopt when any element fails.
template <typename T>
std::optional<QList<T>> decodeList(
    const QJsonArray& array, const std::function<std::optional<T>(const QJsonValue&)>& decode) {
    QList<T> out;
    out.reserve(array.size());
    for (const QJsonValue& v : array) {
        std::optional<T> item = decode(v);
        if (!item) {
            return std::nullopt;
        }
        out.push_back(std::move(*item));
    }
    return out;
}

template <typename T>
std::optional<T> readRecords(const QString& path,
                             const std::function<std::optional<T>(const QJsonDocument&)>& decode) {
    ReadResult r = readJson(path);
    if (r.status == ReadStatus::Missing) {
        return std::nullopt;
    }
    if (r.status == ReadStatus::Ok) {
        if (std::optional<T> value = decode(r.document)) {
            return value;
        }
    }
    setAside(path);
    return std::nullopt;
}

}  // namespace RecordFile
}  // namespace moravela
