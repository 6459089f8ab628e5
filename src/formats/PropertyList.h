#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>
#include <variant>
#include <vector>

namespace moravela::PropertyList {

// The kinds of value a property list (and a decoded keyed archive) holds. `null` only comes
// out of keyed archives (NSNull); property lists themselves have no null.
enum class Kind { null, boolean, integer, real, date, data, string, uid, array, dictionary };

class Value;
struct Entry;
using Array = std::vector<Value>;
// Entries keep the order of the file. Keys of property lists are always text; keys of
// dictionaries decoded from keyed archives may be numbers as well.
using Dictionary = std::vector<Entry>;

class Value final {
  public:
    Value() = default;  // null

    static Value fromBool(bool value);
    static Value fromInt(qint64 value);
    // An unsigned 64-bit integer; values up to the largest qint64 are ordinary integers.
    static Value fromUInt(quint64 value);
    static Value fromReal(double value);
    // Seconds since 2001-01-01 00:00:00 UTC, the reference date of the files we read.
    static Value fromDate(double secondsSinceReference);
    static Value fromDate(const QDateTime& date);
    static Value fromData(QByteArray value);
    static Value fromString(QString value);
    static Value fromUid(quint64 index);
    static Value fromArray(Array items);
    static Value fromDictionary(Dictionary entries);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Typed reads: nullopt or nullptr when the value is of another kind.
    std::optional<bool> toBool() const;
    // An integer that fits a qint64.
    std::optional<qint64> toInt64() const;
    // A non-negative integer.
    std::optional<quint64> toUInt64() const;
    // True for an integer beyond the qint64 range (stored unsigned).
    bool isUnsignedBeyondInt64() const;
    // A real, or an integer read as a double.
    std::optional<double> toDouble() const;
    std::optional<double> dateSeconds() const;
    // The date as a UTC date and time (milliseconds); nullopt when out of range.
    std::optional<QDateTime> toDateTime() const;
    const QByteArray* data() const;
    const QString* string() const;
    std::optional<quint64> uid() const;
    const Array* array() const;
    Array* array();
    const Dictionary* dictionary() const;
    Dictionary* dictionary();

    // The value under a text key of a dictionary; nullptr when absent or not a dictionary.
    const Value* value(QStringView key) const;
    // Adds an entry under a text key to a dictionary (the value must be a dictionary).
    void insert(const QString& key, Value value);

    // The number of values in this tree, this one included.
    qint64 nodeCount() const;

    bool operator==(const Value& other) const;

  private:
    struct Integer {
        quint64 bits = 0;         // two's complement when signed
        bool isUnsigned = false;  // set only above the qint64 range
        bool operator==(const Integer&) const = default;
    };
    struct Date {
        double seconds = 0;
        bool operator==(const Date&) const = default;
    };
    struct Uid {
        quint64 index = 0;
        bool operator==(const Uid&) const = default;
    };
    // The order of the alternatives is that of Kind.
    std::variant<std::monostate, bool, Integer, double, Date, QByteArray, QString, Uid, Array,
                 Dictionary>
        value_;
};

struct Entry {
    Value key;
    Value value;
    bool operator==(const Entry&) const = default;
};

// Dates of property lists, keyed archives and bookmarks count seconds from this instant.
QDateTime referenceDate();
// nullopt for a value that is not finite or lies beyond the year 200000 either way.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);
double referenceSecondsOf(const QDateTime& date);

// Bounds for reading untrusted files: anything beyond them is refused, never attempted.
struct Limits {
    qint64 maxBytes = qint64(64) << 20;
    int maxDepth = 256;           // nesting of arrays and dictionaries
    qint64 maxNodes = 2'000'000;  // values in the whole tree, shared ones counted each time
};

// Reads an XML or binary ("bplist00") property list. Malformed, cyclic, too deep or too
// large input gives nullopt with the reason in error; it never crashes.
std::optional<Value> parse(const QByteArray& bytes, QString* error = nullptr,
                           const Limits& limits = {});
std::optional<Value> readFile(const QString& path, QString* error = nullptr,
                              const Limits& limits = {});

enum class Format { xml, binary };
// Writes a value tree as a property list; empty when the tree holds a null, which property
// lists cannot express.
QByteArray write(const Value& value, Format format);

}  // namespace moravela::PropertyList
