#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>
#include <utility>

#include "formats/PropertyList.h"

namespace moravela::test {

// Builds NSKeyedArchiver archives the way the editors' platform writes them: dictionaries
// as NSDictionary instances (NS.keys, NS.objects), arrays as NSArray, dates as NSDate
// (NS.time), text, numbers and data as plain objects, null as "$null".
class KeyedArchiveWriter final {
  public:
    // The archive's property-list tree with the value as its root object.
    static PropertyList::Value tree(const PropertyList::Value& root);
    // The same, written as a binary property list.
    static QByteArray binary(const PropertyList::Value& root);

    // Helpers for writing archives by hand (malformed ones, unusual classes).
    static PropertyList::Value classEntry(const QString& name, const QStringList& chain);
    static PropertyList::Value archive(PropertyList::Array objects, quint64 root = 1);
};

// Writes bookmark data: items first, then tables of contents chained in the order added.
class BookmarkWriter final {
  public:
    quint32 string(const QString& text);
    quint32 data(const QByteArray& bytes);
    quint32 int32(qint32 value);
    quint32 int64(qint64 value);
    quint32 boolean(bool value);
    quint32 date(const QDateTime& date);
    quint32 array(const QList<quint32>& items);
    quint32 url(const QString& text);
    // An item of any type with raw contents (for malformed data).
    quint32 raw(quint32 type, const QByteArray& contents);

    // Adds a table of contents; entries are (key, item offset), written in key order.
    void table(quint32 id, QList<std::pair<quint32, quint32>> entries);
    QByteArray finish() const;

    // The offset of the data that follows the header, to which every offset is relative.
    static constexpr int kHeaderSize = 48;

  private:
    QByteArray body_;  // the data after the header and the first table offset
    QList<QByteArray> tables_;
    QList<quint32> tableIds_;
    QList<QList<std::pair<quint32, quint32>>> tableEntries_;
};

struct BookmarkFacts {
    QString path;
    std::optional<QDateTime> created;
    QString volumePath = QStringLiteral("/");
    QString volumeName = QStringLiteral("Macintosh HD");
    QString volumeUUID = QStringLiteral("8A829A03-9B24-4085-8051-18978712E4BE");
};

// Bookmark data for a file, laid out as the editors' platform writes it.
QByteArray bookmarkData(const BookmarkFacts& facts);

}  // namespace moravela::test

namespace moravela::PropertyList {
// Readable values in test failures.
void PrintTo(const Value& value, std::ostream* out);
}  // namespace moravela::PropertyList
