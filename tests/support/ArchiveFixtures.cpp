/*
 * Turns plain property-list values into keyed archives, and file facts into bookmark data. For
 * archives, tree() has an Encoder flatten nested values into one object list linked by uids,
 * archive() wraps that list in the outer dictionary, and binary() serialises the result. For
 * bookmarks, the item methods append to one body and return offsets, table() maps keys to those
 * offsets, and finish() joins header, body and tables. An item must therefore be written before an
 * array or table can refer to it.
 */
#include "support/ArchiveFixtures.h"

#include <QHash>
#include <algorithm>
#include <cstring>

namespace moravela::test {

using PropertyList::Array;
using PropertyList::Dictionary;
using PropertyList::Kind;
using PropertyList::Value;

namespace {

// Flattens a value depth first; encode() returns the uid of the slot that holds the result.
// Children are stored before their container: for an array holding "a", the text takes slot 1, the
// array 2 and its class 3, so the root uid is 2.
class Encoder {
  public:
    // Slot 0 must hold this marker, because encode() answers uid 0 for a null without storing
    // anything.
    Encoder() { objects_.push_back(Value::fromString(QStringLiteral("$null"))); }

    Value encode(const Value& value) {
        switch (value.kind()) {
            case Kind::null:
                return Value::fromUid(0);
            case Kind::array: {
                Array refs;
                for (const Value& item : *value.array()) {
                    refs.push_back(encode(item));
                }
                Value instance = Value::fromDictionary({});
                instance.insert(QStringLiteral("NS.objects"), Value::fromArray(std::move(refs)));
                return add(std::move(instance), QStringLiteral("NSArray"));
            }
            case Kind::dictionary: {
                // Two parallel lists of uids: the key at position i belongs to the value at
                // position i.
                Array keys;
                Array values;
                for (const PropertyList::Entry& entry : *value.dictionary()) {
                    keys.push_back(encode(entry.key));
                    values.push_back(encode(entry.value));
                }
                Value instance = Value::fromDictionary({});
                instance.insert(QStringLiteral("NS.keys"), Value::fromArray(std::move(keys)));
                instance.insert(QStringLiteral("NS.objects"), Value::fromArray(std::move(values)));
                return add(std::move(instance), QStringLiteral("NSDictionary"));
            }
            case Kind::date: {
                Value instance = Value::fromDictionary({});
                instance.insert(QStringLiteral("NS.time"), Value::fromReal(*value.dateSeconds()));
                return add(std::move(instance), QStringLiteral("NSDate"));
            }
            default:
                // Leaves are stored unchanged, one slot per occurrence, so the same text used
                // twice takes two slots.
                objects_.push_back(value);
                return Value::fromUid(objects_.size() - 1);
        }
    }

    Array objects_;

  private:
    Value add(Value instance, const QString& className) {
        // The instance takes its slot before its class, as NSKeyedArchiver numbers them.
        objects_.push_back(Value());
        // Kept as an index, not a reference, since classRef() may append to objects_ and move its
        // elements.
        const quint64 slot = objects_.size() - 1;
        instance.insert(QStringLiteral("$class"), classRef(className));
        objects_[slot] = std::move(instance);
        return Value::fromUid(slot);
    }

    // Stores a class entry at its first use and returns the same uid afterwards, so two arrays
    // share one NSArray entry.
    Value classRef(const QString& name) {
        auto it = classes_.find(name);
        if (it == classes_.end()) {
            objects_.push_back(
                KeyedArchiveWriter::classEntry(name, {name, QStringLiteral("NSObject")}));
            it = classes_.insert(name, objects_.size() - 1);
        }
        return Value::fromUid(*it);
    }

    QHash<QString, quint64> classes_;
};

// Writes the lowest byte first whatever the host's byte order: 0x0601 becomes 01 06 00 00.
void appendU32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Overwrites four bytes in place; at + 3 must already lie inside the array.
void setU32(QByteArray& out, int at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

// The chain is stored in the given order and not compared with name, so a hand-written entry may
// disagree with itself.
Value KeyedArchiveWriter::classEntry(const QString& name, const QStringList& chain) {
    Array names;
    for (const QString& item : chain) {
        names.push_back(Value::fromString(item));
    }
    Value entry = Value::fromDictionary({});
    entry.insert(QStringLiteral("$classname"), Value::fromString(name));
    entry.insert(QStringLiteral("$classes"), Value::fromArray(std::move(names)));
    return entry;
}

// root is an index into objects and is not checked against its size.
Value KeyedArchiveWriter::archive(Array objects, quint64 root) {
    Value top = Value::fromDictionary({});
    top.insert(QStringLiteral("root"), Value::fromUid(root));
    Value archive = Value::fromDictionary({});
    archive.insert(QStringLiteral("$version"), Value::fromInt(100000));
    archive.insert(QStringLiteral("$archiver"),
                   Value::fromString(QStringLiteral("NSKeyedArchiver")));
    archive.insert(QStringLiteral("$top"), std::move(top));
    archive.insert(QStringLiteral("$objects"), Value::fromArray(std::move(objects)));
    return archive;
}

Value KeyedArchiveWriter::tree(const Value& root) {
    Encoder encoder;
    const Value rootRef = encoder.encode(root);
    // The root's slot depends on how much was stored before it, so it comes from the encoder and
    // not from archive()'s default. A null root gives uid 0 and a list with just the marker.
    return archive(std::move(encoder.objects_), *rootRef.uid());
}

QByteArray KeyedArchiveWriter::binary(const Value& root) {
    return PropertyList::write(tree(root), PropertyList::Format::binary);
}

// Returns where the item starts. The recorded length leaves the padding out: three bytes of
// contents record 3 but occupy 8 + 3 + 1 = 12 bytes, so after a first item at 4 the next one
// starts at 16.
quint32 BookmarkWriter::raw(quint32 type, const QByteArray& contents) {
    const auto offset = static_cast<quint32>(4 + body_.size());  // after the first-table offset
    appendU32(body_, static_cast<quint32>(contents.size()));
    appendU32(body_, type);
    body_.append(contents);
    while (body_.size() % 4 != 0) {
        body_.append('\0');
    }
    return offset;
}

quint32 BookmarkWriter::string(const QString& text) {
    return raw(0x0101, text.toUtf8());
}

quint32 BookmarkWriter::data(const QByteArray& bytes) {
    return raw(0x0201, bytes);
}

quint32 BookmarkWriter::int32(qint32 value) {
    QByteArray bytes;
    appendU32(bytes, static_cast<quint32>(value));
    return raw(0x0303, bytes);
}

quint32 BookmarkWriter::int64(qint64 value) {
    QByteArray bytes;
    // Low half first, so both words together read as one little-endian 64-bit number.
    appendU32(bytes, static_cast<quint32>(static_cast<quint64>(value) & 0xFFFFFFFFu));
    appendU32(bytes, static_cast<quint32>(static_cast<quint64>(value) >> 32));
    return raw(0x0304, bytes);
}

// The type code alone carries the value; the item has no contents.
quint32 BookmarkWriter::boolean(bool value) {
    return raw(value ? 0x0501 : 0x0500, {});
}

quint32 BookmarkWriter::date(const QDateTime& date) {
    const double seconds = PropertyList::referenceSecondsOf(date);
    quint64 bits = 0;
    // Copies the bit pattern of the double; a cast would convert the number and lose its fraction.
    std::memcpy(&bits, &seconds, sizeof bits);
    QByteArray bytes(8, '\0');
    // Filled from the end so that the highest byte comes first, the reverse of the integer items:
    // 1.0 becomes 3F F0 and six zero bytes.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
    return raw(0x0400, bytes);
}

// The items are offsets returned by earlier calls, not values; an empty list gives an item of
// length 0.
quint32 BookmarkWriter::array(const QList<quint32>& items) {
    QByteArray bytes;
    for (quint32 item : items) {
        appendU32(bytes, item);
    }
    return raw(0x0601, bytes);
}

quint32 BookmarkWriter::url(const QString& text) {
    return raw(0x0901, text.toUtf8());
}

void BookmarkWriter::table(quint32 id, QList<std::pair<quint32, quint32>> entries) {
    // Pairs sort by key, then by offset, so callers may pass entries in any order; duplicate keys
    // are kept.
    std::sort(entries.begin(), entries.end());
    tableIds_.push_back(id);
    tableEntries_.push_back(std::move(entries));
}

QByteArray BookmarkWriter::finish() const {
    // Layout after the header: first-table offset, items, then the tables.
    QByteArray after;
    // Reserves the four bytes that raw() counts into its offsets; without them each offset would
    // point four bytes too far.
    appendU32(after, 0);
    after.append(body_);
    QList<int> tableOffsets;
    for (int t = 0; t < tableEntries_.size(); ++t) {
        tableOffsets.push_back(static_cast<int>(after.size()));
        const auto& entries = tableEntries_[t];
        // The table's head takes 20 bytes and each entry 12, so two entries record 36 for a table
        // of 44.
        appendU32(after, static_cast<quint32>(12 + entries.size() * 12));  // size minus 8
        appendU32(after, 0xfffffffe);
        appendU32(after, tableIds_[t]);
        appendU32(after, 0);  // next table, set below
        appendU32(after, static_cast<quint32>(entries.size()));
        for (const auto& [key, offset] : entries) {
            appendU32(after, key);
            appendU32(after, offset);
            appendU32(after, 0);
        }
    }
    // Tables can be linked only once their offsets are known. The link is the fourth word of the
    // head, hence 12; the last table keeps 0, which ends the chain.
    for (int t = 0; t + 1 < tableOffsets.size(); ++t) {
        setU32(after, tableOffsets[t] + 12, static_cast<quint32>(tableOffsets[t + 1]));
    }
    if (!tableOffsets.isEmpty()) {
        setU32(after, 0, static_cast<quint32>(tableOffsets.first()));
    }
    QByteArray out("book");
    appendU32(out, static_cast<quint32>(kHeaderSize + after.size()));
    appendU32(out, 0x10040000);
    appendU32(out, kHeaderSize);
    // The four fields so far take 16 bytes, so 32 zeros fill the header up to 48.
    out.append(QByteArray(kHeaderSize - out.size(), '\0'));
    out.append(after);
    return out;
}

QByteArray bookmarkData(const BookmarkFacts& facts) {
    BookmarkWriter writer;
    QList<quint32> components;
    // Parts are written first because the array item needs their offsets. Empty parts are dropped:
    // "/Movies//a.mov" gives "Movies" and "a.mov".
    for (const QString& part : facts.path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        components.push_back(writer.string(part));
    }
    QList<std::pair<quint32, quint32>> entries{
        {0x1004, writer.array(components)},
        {0x2002, writer.string(facts.volumePath)},
        {0x2005, writer.url(QStringLiteral("file://") + facts.volumePath)},
        {0x2010, writer.string(facts.volumeName)},
        {0x2011, writer.string(facts.volumeUUID)},
        {0x2012, writer.int64(Q_INT64_C(4000000000000))},
        {0x2030, writer.boolean(facts.volumePath == QLatin1String("/"))},
    };
    if (facts.created) {
        // Added last, yet table() sorts it between 0x1004 and 0x2002. Without a creation date the
        // key is absent.
        entries.push_back({0x1040, writer.date(*facts.created)});
    }
    writer.table(1, entries);
    return writer.finish();
}

}  // namespace moravela::test

namespace moravela::PropertyList {

namespace {
// Recurses into arrays and dictionaries on one stream. Text is not escaped, so a quote inside a
// string appears as it is.
void describe(const Value& value, std::ostream& out) {
    switch (value.kind()) {
        case Kind::null:
            out << "null";
            break;
        case Kind::boolean:
            out << (*value.toBool() ? "true" : "false");
            break;
        case Kind::integer:
            if (value.isUnsignedBeyondInt64()) {
                out << *value.toUInt64() << "u";
            } else {
                out << *value.toInt64();
            }
            break;
        case Kind::real:
            // Seventeen significant digits tell any two different doubles apart; 0.1 prints as
            // 0.10000000000000001.
            out.precision(17);
            out << *value.toDouble();
            break;
        case Kind::date:
            out.precision(17);
            out << "date(" << *value.dateSeconds() << ")";
            break;
        case Kind::data:
            out << "data(" << value.data()->toHex().toStdString() << ")";
            break;
        case Kind::string:
            out << '"' << value.string()->toStdString() << '"';
            break;
        case Kind::uid:
            out << "uid(" << *value.uid() << ")";
            break;
        case Kind::array: {
            out << '[';
            const char* separator = "";
            for (const Value& item : *value.array()) {
                out << separator;
                describe(item, out);
                separator = ", ";
            }
            out << ']';
            break;
        }
        case Kind::dictionary: {
            out << '{';
            const char* separator = "";
            for (const Entry& entry : *value.dictionary()) {
                out << separator;
                describe(entry.key, out);
                out << ": ";
                describe(entry.value, out);
                separator = ", ";
            }
            out << '}';
            break;
        }
    }
}
}  // namespace

// GoogleTest finds this overload through the namespace of Value, so it has to stay in that
// namespace.
void PrintTo(const Value& value, std::ostream* out) {
    describe(value, *out);
}

}  // namespace moravela::PropertyList
