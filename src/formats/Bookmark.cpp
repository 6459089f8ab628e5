/*
 * Decodes bookmark bytes in three stages: check the header, follow the chain of tables of
 * contents, then pick the wanted facts out of one table. decode makes a Reader for a single run;
 * run sets the bounds, and item turns each entry into a Value, calling itself for collections.
 * Offsets in the data count from the end of the header, so header_ and end_ must be set before
 * item or fits is used. A failure at any depth ends the whole decode with nullopt, and the first
 * reason found is the one reported.
 */
#include "formats/Bookmark.h"

#include <QHash>
#include <QSet>
#include <cstring>
#include <vector>

#include "formats/PropertyList.h"

namespace moravela::Bookmark {

using PropertyList::Value;

namespace {

// Keys of the table of contents that we read.
enum Key : quint32 {
    targetPath = 0x1004,
    targetFileName = 0x1020,
    targetCreationDate = 0x1040,
    volumePathKey = 0x2002,
    volumeURLKey = 0x2005,
    volumeNameKey = 0x2010,
    volumeUUIDKey = 0x2011,
    volumeSizeKey = 0x2012,
    volumeCreationDate = 0x2013,
    volumeIsRootKey = 0x2030,
    displayNameKey = 0xf017,
};

constexpr quint32 kTocMagic = 0xfffffffe;
// The limit is on tables in one chain: the 65th is refused even when no offset repeats.
constexpr int kMaxTocs = 64;
// An item named by a table entry has depth 0, so depth 8 is still read and depth 9 is refused.
constexpr int kMaxItemDepth = 8;
// Counts reads over the whole run, not distinct items. Collections may refer to the same item many
// times and each reference is read again, so small data could otherwise expand into a huge tree.
constexpr int kMaxItems = 100000;

class Reader final {
  public:
    // Keeps a reference to the bytes, so they must outlive the Reader. error may be null.
    Reader(const QByteArray& data, QString* error) : data_(data), error_(error) {}

    std::optional<Info> run() {
        const quint64 size = static_cast<quint64>(data_.size());
        // The 16 bytes cover the fixed words read just below, at 4 and 12; u32 itself checks
        // nothing.
        if (size < 16 || std::memcmp(data_.constData(), "book", 4) != 0) {
            return fail(QStringLiteral("not bookmark data"));
        }
        const quint64 declared = u32(4);
        header_ = u32(12);
        if (declared > size) {
            return fail(QStringLiteral("bookmark data truncated"));
        }
        // The declared length, not the buffer size, is the bound from here on, so bytes after it
        // are ignored.
        end_ = declared;
        // The order matters: the values are unsigned, so end_ - header_ has a meaning only once
        // header_ > end_ is ruled out. The last test leaves room for the word that locates the
        // first table. With a header of 48 and an end of 50, only 2 bytes remain and the data is
        // refused.
        if (header_ < 16 || header_ > end_ || end_ - header_ < 4) {
            return fail(QStringLiteral("bookmark header out of bounds"));
        }
        QSet<quint64> seen;
        quint64 toc = u32(header_);
        std::vector<QHash<quint32, Value>> tables;
        std::vector<quint32> ids;
        while (toc != 0) {
            // A next offset of zero ends the chain. An offset met before means a loop.
            if (seen.contains(toc) || seen.size() >= kMaxTocs) {
                return fail(QStringLiteral("bookmark tables of contents loop"));
            }
            seen.insert(toc);
            // Both terms come from 32-bit words, so the 64-bit sum cannot wrap.
            const quint64 at = header_ + toc;
            // A table starts with five words, 20 bytes: one that is not used here, then the mark,
            // the number, the next table's offset and the entry count.
            if (!fits(at, 20)) {
                return fail(QStringLiteral("bookmark table of contents out of bounds"));
            }
            if (u32(at + 4) != kTocMagic) {
                return fail(QStringLiteral("bookmark table of contents without its mark"));
            }
            const quint32 id = u32(at + 8);
            const quint64 next = u32(at + 12);
            const quint64 count = u32(at + 16);
            // Dividing the room left avoids multiplying an unchecked count. The fits test above
            // keeps the subtraction from going below zero. With 100 bytes left, 8 entries of 12
            // bytes fit and a count of 9 is refused.
            if (count > (end_ - at - 20) / 12) {
                return fail(QStringLiteral("bookmark table of contents entries out of bounds"));
            }
            QHash<quint32, Value> table;
            for (quint64 i = 0; i < count; ++i) {
                // Of the three words in an entry only the key and the item offset are used.
                const quint64 entry = at + 20 + i * 12;
                const quint32 key = u32(entry);
                const quint32 offset = u32(entry + 4);
                if (key & 0x80000000u) {
                    // A key given as text: read it so that its bounds are checked too.
                    std::optional<Value> name = item(key & 0x7fffffffu, 0);
                    if (!name) {
                        return std::nullopt;
                    }
                }
                std::optional<Value> value = item(offset, 0);
                // Every entry must decode, even one whose key facts never looks up. item has
                // already set the reason, so it is not replaced here.
                if (!value) {
                    return std::nullopt;
                }
                // Entries with text keys are checked but not stored, since the table is looked up
                // by number only. When a numeric key occurs twice, the later entry replaces the
                // earlier one.
                if (!(key & 0x80000000u)) {
                    table.insert(key, std::move(*value));
                }
            }
            tables.push_back(std::move(table));
            ids.push_back(id);
            toc = next;
        }
        if (tables.empty()) {
            return fail(QStringLiteral("bookmark without a table of contents"));
        }
        // The target's own facts are in the table numbered 1, normally the first.
        size_t chosen = 0;
        // ids and tables are filled together, so an index fits both. The first table numbered 1
        // wins; without one, chosen stays 0 and the first table in the chain is used.
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == 1) {
                chosen = i;
                break;
            }
        }
        return facts(tables[chosen]);
    }

  private:
    std::optional<Info> fail(const QString& text) {
        if (error_) {
            *error_ = text;
        }
        return std::nullopt;
    }

    // Does no bounds check: callers must first know that four bytes from this position are inside
    // the data. Building the word byte by byte gives little-endian order on every host and needs
    // no alignment.
    quint32 u32(quint64 at) const {
        const auto* p = reinterpret_cast<const uchar*>(data_.constData()) + at;
        return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    }

    quint64 u64(quint64 at) const { return quint64(u32(at)) | quint64(u32(at + 4)) << 32; }

    // Written as a subtraction so that a large length cannot wrap a sum; the first test must come
    // first to keep end_ - at from wrapping.
    bool fits(quint64 at, quint64 length) const { return at <= end_ && length <= end_ - at; }

    // Does what fail does, with the return type that item and number need.
    std::optional<Value> bad(const QString& text) {
        if (error_) {
            *error_ = text;
        }
        return std::nullopt;
    }

    // Reads the data item at an offset from the end of the header.
    std::optional<Value> item(quint64 offset, int depth) {
        if (depth > kMaxItemDepth) {
            return bad(QStringLiteral("bookmark items nested too deeply"));
        }
        // Counted before anything is read, so items that later fail count too.
        if (++items_ > kMaxItems) {
            return bad(QStringLiteral("bookmark holds too many items"));
        }
        const quint64 at = header_ + offset;
        if (!fits(at, 8)) {
            return bad(QStringLiteral("bookmark item out of bounds"));
        }
        const quint64 length = u32(at);
        const quint32 type = u32(at + 4);
        const quint64 body = at + 8;
        if (!fits(body, length)) {
            return bad(QStringLiteral("bookmark item longer than the data"));
        }
        // Only collections on the path now being read are in open_. Two siblings may therefore
        // share one item, while an item reached from inside itself is refused.
        if (open_.contains(at)) {
            return bad(QStringLiteral("bookmark item contains itself"));
        }
        const QByteArray bytes =
            data_.mid(static_cast<qsizetype>(body), static_cast<qsizetype>(length));
        // The low byte is the subtype and the rest the kind: 0x0303 splits into 0x0300, a number,
        // and 3, a 32-bit integer.
        const quint32 major = type & 0xffffff00u;
        const quint32 minor = type & 0xffu;
        switch (major) {
            case 0x0100:
                return Value::fromString(QString::fromUtf8(bytes));
            case 0x0300:
                return number(bytes, minor);
            case 0x0400: {
                if (length != 8) {
                    return bad(QStringLiteral("bookmark date of the wrong length"));
                }
                // Dates are stored big-endian, unlike the other words, so the first byte ends up
                // highest.
                quint64 bits = 0;
                for (int i = 0; i < 8; ++i) {
                    bits = (bits << 8) | static_cast<uchar>(bytes[i]);
                }
                double seconds = 0;
                // Copies the bit pattern into a double; a pointer cast would break the aliasing
                // rules.
                std::memcpy(&seconds, &bits, sizeof seconds);
                return Value::fromDate(seconds);
            }
            case 0x0500:
                // The truth value is in the subtype, so 0x0501 is true and 0x0500 false whatever
                // the body holds.
                return Value::fromBool(minor != 0);
            case 0x0600:
            case 0x0700: {
                // An array is a list of 4-byte offsets, a dictionary a list of 8-byte pairs of
                // them. A length of 12 is thus an array of three items but is refused for a
                // dictionary.
                const quint64 step = major == 0x0600 ? 4 : 8;
                if (length % step != 0) {
                    return bad(QStringLiteral("bookmark collection of an odd length"));
                }
                // Marked before the children are read and unmarked on every way out. A mark left
                // behind would make a later, legitimate reference to this collection look like a
                // loop.
                open_.insert(at);
                std::vector<Value> parts;
                parts.reserve(length / 4);
                for (quint64 i = 0; i < length / 4; ++i) {
                    std::optional<Value> part = item(u32(body + i * 4), depth + 1);
                    if (!part) {
                        open_.remove(at);
                        return std::nullopt;
                    }
                    parts.push_back(std::move(*part));
                }
                open_.remove(at);
                if (major == 0x0600) {
                    return Value::fromArray(std::move(parts));
                }
                PropertyList::Dictionary entries;
                // Keys and values alternate, and the length check made their number even. Pairs
                // keep their stored order and repeated keys are not merged here.
                for (size_t i = 0; i + 1 < parts.size(); i += 2) {
                    entries.push_back({std::move(parts[i]), std::move(parts[i + 1])});
                }
                return Value::fromDictionary(std::move(entries));
            }
            case 0x0900:
                if (minor == 2) {
                    if (length != 8) {
                        return bad(QStringLiteral("bookmark relative URL of the wrong length"));
                    }
                    open_.insert(at);
                    // The body holds two item offsets, the base and the relative part. The second
                    // is read only when the first succeeded, so the first error stays the reported
                    // one.
                    std::optional<Value> base = item(u32(body), depth + 1);
                    std::optional<Value> relative =
                        base ? item(u32(body + 4), depth + 1) : std::nullopt;
                    open_.remove(at);
                    if (!relative) {
                        return std::nullopt;
                    }
                    const QString* baseText = base->string();
                    const QString* relativeText = relative->string();
                    return Value::fromString((baseText ? *baseText : QString()) +
                                             (relativeText ? *relativeText : QString()));
                }
                return Value::fromString(QString::fromUtf8(bytes));
            case 0x0a00:
                return Value();
            default:
                // Data, UUIDs and kinds we do not know are kept as bytes.
                return Value::fromData(bytes);
        }
    }

    // Reads a number by its subtype. A body longer than needed is accepted and its extra bytes
    // ignored, a shorter one is an error, and an unknown subtype is kept as raw bytes.
    std::optional<Value> number(const QByteArray& bytes, quint32 minor) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
        const auto size = static_cast<quint64>(bytes.size());
        auto little = [&](int n) {
            quint64 v = 0;
            for (int i = n - 1; i >= 0; --i) {
                v = (v << 8) | p[i];
            }
            return v;
        };
        switch (minor) {
            case 1:
                if (size >= 1) {
                    return Value::fromInt(static_cast<qint8>(little(1)));
                }
                break;
            case 2:
                if (size >= 2) {
                    // The cast to the signed type of the same width restores the sign: bytes fe ff
                    // give 0xfffe, which becomes -2.
                    return Value::fromInt(static_cast<qint16>(little(2)));
                }
                break;
            case 3:
                if (size >= 4) {
                    return Value::fromInt(static_cast<qint32>(little(4)));
                }
                break;
            case 4:
                if (size >= 8) {
                    return Value::fromInt(static_cast<qint64>(little(8)));
                }
                break;
            case 5:
                if (size >= 4) {
                    const auto bits = static_cast<quint32>(little(4));
                    float value = 0;
                    std::memcpy(&value, &bits, sizeof value);
                    return Value::fromReal(value);
                }
                break;
            case 6:
                if (size >= 8) {
                    const quint64 bits = little(8);
                    double value = 0;
                    std::memcpy(&value, &bits, sizeof value);
                    return Value::fromReal(value);
                }
                break;
            default:
                return Value::fromData(bytes);
        }
        return bad(QStringLiteral("bookmark number shorter than its kind"));
    }

    static std::optional<QString> text(const QHash<quint32, Value>& table, quint32 key) {
        const auto it = table.find(key);
        if (it == table.end() || !it->string()) {
            return std::nullopt;
        }
        return *it->string();
    }

    // "/" followed by the components, when every component is text.
    static std::optional<QString> joinedPath(const Value& value) {
        // One component that is not text makes the whole path absent rather than leaving a gap.
        // "Volumes", "A" and "b.mov" give "/Volumes/A/b.mov"; an empty array gives "/".
        const PropertyList::Array* parts = value.array();
        if (!parts) {
            return std::nullopt;
        }
        QStringList components;
        for (const Value& part : *parts) {
            if (!part.string()) {
                return std::nullopt;
            }
            components.push_back(*part.string());
        }
        return QLatin1Char('/') + components.join(QLatin1Char('/'));
    }

    static std::optional<QDateTime> date(const QHash<quint32, Value>& table, quint32 key) {
        const auto it = table.find(key);
        return it == table.end() ? std::nullopt : it->toDateTime();
    }

    // Fills each field on its own: a missing key or a text field of another type leaves that field
    // absent and does not fail the decode.
    Info facts(const QHash<quint32, Value>& table) {
        Info info;
        if (auto it = table.find(targetPath); it != table.end()) {
            info.path = joinedPath(*it);
        }
        info.created = date(table, targetCreationDate);
        info.fileName = text(table, targetFileName);
        if (auto it = table.find(volumePathKey); it != table.end()) {
            // The volume path is accepted either as one text or as a list of components.
            info.volumePath =
                it->string() ? std::optional<QString>(*it->string()) : joinedPath(*it);
        }
        info.volumeName = text(table, volumeNameKey);
        info.volumeUUID = text(table, volumeUUIDKey);
        info.volumeURL = text(table, volumeURLKey);
        if (auto it = table.find(volumeSizeKey); it != table.end()) {
            info.volumeSize = it->toInt64();
        }
        info.volumeCreated = date(table, volumeCreationDate);
        if (auto it = table.find(volumeIsRootKey); it != table.end()) {
            info.volumeIsRoot = it->toBool();
        }
        info.displayName = text(table, displayNameKey);
        return info;
    }

    const QByteArray& data_;
    QString* error_;
    quint64 header_ = 0;
    quint64 end_ = 0;
    int items_ = 0;
    QSet<quint64> open_;  // collections being read on the current path
};

}  // namespace

std::optional<Info> decode(const QByteArray& data, QString* error) {
    // A new Reader for each call starts the item count and the set of open collections from zero.
    return Reader(data, error).run();
}

}  // namespace moravela::Bookmark
