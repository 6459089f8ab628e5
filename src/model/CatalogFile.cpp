/*
 * Turns a catalog into JSON text and back, and loads it from disk. encode walks the records
 * through a set of write overloads straight into a JsonWriter. In the other direction, decode
 * first tries CatalogReader, which moves one cursor over the bytes, and falls back to
 * QJsonDocument with catalogFromJson when that gives up, so nullopt from the fast route means
 * undecided, not invalid. read puts the file handling around the same two routes. Key names are
 * spelled out separately in the writer and the reader, so a new field must be added to both, in
 * step with toJson and catalogFromJson.
 */
#include "model/CatalogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "model/JsonScan.h"
#include "model/JsonWriter.h"
#include "model/RecordFile.h"

// Every object's members are written in the sorted order QJsonObject keeps, optional ones
// only when set, as toJson writes them; the catalog file tests compare both encodings.

namespace moravela::CatalogFile {

namespace {

// An unset value leaves out the key as well, instead of writing null. Key and value have to be
// written as a pair, so both sit under the one test.
template <typename T>
void optional(JsonWriter& out, std::string_view key, const std::optional<T>& value) {
    if (value) {
        out.key(key);
        out.value(*value);
    }
}

// Dates have their own helper because they must pass through RecordFile::isoDate first.
// CatalogReader::date has a fast path for the form "2025-01-31T09:05:00Z", so a change of the
// format here would cost speed when reading.
void optionalDate(JsonWriter& out, std::string_view key, const std::optional<QDateTime>& date) {
    if (date) {
        out.key(key);
        out.value(RecordFile::isoDate(*date));
    }
}

// Every size is written even when it is zero: the reader wants all four keys and gives up on the
// object if one is absent.
void write(JsonWriter& out, const GeneratedSizes& s) {
    out.beginObject();
    out.key("cache");
    out.value(s.cache);
    out.key("optimized");
    out.value(s.optimized);
    out.key("proxy");
    out.value(s.proxy);
    out.key("render");
    out.value(s.render);
    out.endObject();
}

void write(JsonWriter& out, const MediaIssue& issue) {
    out.beginObject();
    out.key("eventName");
    out.value(issue.eventName);
    out.key("expectedPath");
    out.value(issue.expectedPath);
    out.key("fileName");
    out.value(issue.fileName);
    out.key("kind");
    // The kind is stored as its raw text. CatalogReader::kind knows only "missing" and "offline",
    // so a new kind needs a branch there too, or each catalog that holds it takes the slower
    // route.
    out.value(rawValue(issue.kind));
    out.key("linkPath");
    out.value(issue.linkPath);
    out.endObject();
}

void write(JsonWriter& out, const MediaSummary& media) {
    out.beginObject();
    out.key("externalCount");
    out.value(media.externalCount);
    out.key("externalDisks");
    // The array is written even when it is empty, since the reader counts its key among the
    // required ones. The order of the disks is kept as it stands in the record.
    out.beginArray();
    for (const QString& disk : media.externalDisks) {
        out.value(disk);
    }
    out.endArray();
    out.key("internalCount");
    out.value(media.internalCount);
    out.key("issues");
    out.beginArray();
    for (const MediaIssue& issue : media.issues) {
        write(out, issue);
    }
    out.endArray();
    out.key("missingCount");
    out.value(media.missingCount);
    out.key("offlineCount");
    out.value(media.offlineCount);
    out.endObject();
}

// The order of these calls is the order in the file, so a new field has to go in at its sorted
// place. Capitals sort before small letters: archiveCopyCount and archiveMediaCount come before
// archivedLinkCount, because "C" and "M" are lower than "d".
void write(JsonWriter& out, const LibraryRecord& r) {
    out.beginObject();
    optional(out, "archiveCopyCount", r.archiveCopyCount);
    optional(out, "archiveMediaCount", r.archiveMediaCount);
    optional(out, "archivedLinkCount", r.archivedLinkCount);
    optional(out, "cachePath", r.cachePath);
    out.key("eventCount");
    out.value(r.eventCount);
    out.key("generated");
    write(out, r.generated);
    out.key("lastKnownPath");
    out.value(r.lastKnownPath);
    out.key("lastScanned");
    out.value(RecordFile::isoDate(r.lastScanned));
    optional(out, "linkedMediaSize", r.linkedMediaSize);
    out.key("media");
    write(out, r.media);
    optionalDate(out, "modified", r.modified);
    out.key("name");
    out.value(r.name);
    out.key("originalMediaSize");
    out.value(r.originalMediaSize);
    optional(out, "otherDiskCopies", r.otherDiskCopies);
    optional(out, "photosCount", r.photosCount);
    out.key("relativePath");
    out.value(r.relativePath);
    out.key("totalSize");
    out.value(r.totalSize);
    optionalDate(out, "verifiedAt", r.verifiedAt);
    out.key("volumeID");
    out.value(r.volumeID);
    out.endObject();
}

void write(JsonWriter& out, const VolumeRecord& v) {
    out.beginObject();
    // The same sorted order holds here, with optional keys mixed among the required ones:
    // "lastMountPath" comes before "lastScanned", and that before "lastSeen", since "M" is lower
    // than "S" and "c" lower than "e".
    optional(out, "available", v.available);
    optional(out, "capacity", v.capacity);
    out.key("id");
    out.value(v.id);
    out.key("isInternal");
    out.value(v.isInternal);
    out.key("lastMountPath");
    out.value(v.lastMountPath);
    optionalDate(out, "lastScanned", v.lastScanned);
    optionalDate(out, "lastSeen", v.lastSeen);
    out.key("name");
    out.value(v.name);
    out.endObject();
}

}  // namespace

// All three root keys are written, also for an empty catalog, because CatalogReader::read insists
// on having met each of them. The libraries and volumes keep the order they have in the catalog.
QByteArray encode(const Catalog& catalog) {
    JsonWriter out(RecordFile::Layout::Pretty, true);
    out.beginObject();
    out.key("libraries");
    out.beginArray();
    for (const LibraryRecord& library : catalog.libraries) {
        write(out, library);
    }
    out.endArray();
    out.key("version");
    out.value(catalog.version);
    out.key("volumes");
    out.beginArray();
    for (const VolumeRecord& volume : catalog.volumes) {
        write(out, volume);
    }
    out.endArray();
    out.endObject();
    return out.take();
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

// Reads the catalog's JSON straight into the records, one pass over the bytes, without the
// document tree the general reader builds first (which costs more than the whole decoding).
// It takes what the encoder writes and plain JSON like it: keys in any order, unknown keys,
// nulls for absent optional fields, any spacing. On anything else it gives up rather than
// guess, and the general reader (QJsonDocument and the records' own decoders) decides: a
// number with a fraction, an exponent or beyond 64 bits, a raw control character or an
// escape JSON does not define, an escaped or repeated key, a value of another type, a missing
// field, deep nesting, text after the object. Whatever it returns is what the general
// reader returns for the same bytes.
class CatalogReader {
  public:
    // The reader borrows the bytes, so they must outlive it. It serves for one read only, since
    // the cursor is not set back afterwards.
    CatalogReader(const char* begin, const char* end) : p_(begin), end_(end) {}

    // Builds the catalog in a local variable and hands it over only when the whole text was
    // accepted. A record left half filled by a failure is therefore dropped with it and never
    // reaches the caller.
    std::optional<Catalog> read() {
        // One byte order mark, as the general reader skips one.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
            p_ += 3;
        }
        space();
        Catalog catalog;
        Seen seen;
        const bool read = members([&](std::string_view key) {
            if (key == "libraries") {
                // The && order matters: a repeated key fails in first() before elements runs, so a
                // second "libraries" array can't append to the first. The new record is added
                // before it is read, and filled in place to spare a move.
                return seen.first(0) && elements([&] {
                           catalog.libraries.emplace_back();
                           return library(catalog.libraries.back());
                       });
            }
            if (key == "version") {
                return seen.first(1) && integer(catalog.version);
            }
            if (key == "volumes") {
                return seen.first(2) && elements([&] {
                           catalog.volumes.emplace_back();
                           return volume(catalog.volumes.back());
                       });
            }
            return skip(0);
        });
        space();
        // Three things must hold: the object was read, nothing but white space follows it, and the
        // keys numbered 0 to 2 were all met.
        if (!read || p_ != end_ || !seen.all(3)) {
            return std::nullopt;
        }
        return catalog;
    }

  private:
    // The known keys met in one object, by number: each at most once, the required ones all.
    struct Seen {
        // One bit for each key number, so an object can have at most 32 known keys. Within one
        // object two keys must not share a number, or the second would be taken for a repeat.
        quint32 bits = 0;
        // Marks the key as met and tells whether this was the first time. Key 2 on bits 0b011
        // gives 0b111 and true; key 2 once more leaves 0b111 and gives false.
        bool first(int key) {
            const quint32 bit = quint32(1) << key;
            const bool fresh = (bits & bit) == 0;
            bits |= bit;
            return fresh;
        }
        // Fits objects without optional keys: for count 4 the bits must equal 16 - 1 = 15 exactly.
        // An optional key with a higher number would set another bit and make the test fail.
        bool all(int count) const { return bits == (quint32(1) << count) - 1; }
        // Fits objects with optional keys, as bits outside the mask are ignored.
        bool has(quint32 required) const { return (bits & required) == required; }
    };

    // Bounds the recursion of skip, the one place where the input decides how deep the calls go.
    // The known records nest to a fixed depth.
    static constexpr int kMaxDepth = 64;

    bool library(LibraryRecord& r) {
        // The required keys' numbers come first, so that one mask tests them all.
        Seen seen;
        const bool read = members([&](std::string_view key) {
            if (key == "volumeID") {
                return seen.first(0) && text(r.volumeID);
            }
            if (key == "relativePath") {
                return seen.first(1) && text(r.relativePath);
            }
            if (key == "name") {
                return seen.first(2) && text(r.name);
            }
            if (key == "lastKnownPath") {
                return seen.first(3) && text(r.lastKnownPath);
            }
            if (key == "totalSize") {
                return seen.first(4) && int64(r.totalSize);
            }
            if (key == "originalMediaSize") {
                return seen.first(5) && int64(r.originalMediaSize);
            }
            if (key == "generated") {
                return seen.first(6) && generated(r.generated);
            }
            if (key == "media") {
                return seen.first(7) && media(r.media);
            }
            if (key == "eventCount") {
                return seen.first(8) && integer(r.eventCount);
            }
            if (key == "lastScanned") {
                return seen.first(9) && date(r.lastScanned);
            }
            if (key == "linkedMediaSize") {
                // An optional key is numbered too, so that a repeat is still caught. One that is
                // given as null counts as met but leaves the field empty.
                return seen.first(10) && optional(r.linkedMediaSize, &CatalogReader::int64);
            }
            if (key == "archivedLinkCount") {
                return seen.first(11) && optional(r.archivedLinkCount, &CatalogReader::integer);
            }
            if (key == "archiveCopyCount") {
                return seen.first(12) && optional(r.archiveCopyCount, &CatalogReader::integer);
            }
            if (key == "archiveMediaCount") {
                return seen.first(13) && optional(r.archiveMediaCount, &CatalogReader::integer);
            }
            if (key == "photosCount") {
                return seen.first(14) && optional(r.photosCount, &CatalogReader::integer);
            }
            if (key == "otherDiskCopies") {
                return seen.first(15) && optional(r.otherDiskCopies, &CatalogReader::integer);
            }
            if (key == "verifiedAt") {
                return seen.first(16) && optional(r.verifiedAt, &CatalogReader::date);
            }
            if (key == "cachePath") {
                return seen.first(17) && optional(r.cachePath, &CatalogReader::text);
            }
            if (key == "modified") {
                return seen.first(18) && optional(r.modified, &CatalogReader::date);
            }
            // An unknown key gets no number, so it may be repeated. Its value is still checked
            // while it is passed over, and a value that skip can't take ends the direct read.
            return skip(0);
        });
        // The mask is 1024 - 1 = 1023, the bits of keys 0 to 9, which are the required ones. A new
        // required key must take number 10, move the optional ones up and widen the mask.
        return read && seen.has((1u << 10) - 1);
    }

    bool generated(GeneratedSizes& s) {
        Seen seen;
        const bool read = members([&](std::string_view key) {
            if (key == "cache") {
                return seen.first(0) && int64(s.cache);
            }
            if (key == "optimized") {
                return seen.first(1) && int64(s.optimized);
            }
            if (key == "proxy") {
                return seen.first(2) && int64(s.proxy);
            }
            if (key == "render") {
                return seen.first(3) && int64(s.render);
            }
            return skip(0);
        });
        return read && seen.all(4);
    }

    bool media(MediaSummary& m) {
        Seen seen;
        const bool read = members([&](std::string_view key) {
            if (key == "externalCount") {
                return seen.first(0) && integer(m.externalCount);
            }
            if (key == "externalDisks") {
                // Each disk name is appended empty and then read in place, so the list keeps the
                // order of the file.
                return seen.first(1) && elements([&] {
                           m.externalDisks.emplace_back();
                           return text(m.externalDisks.back());
                       });
            }
            if (key == "internalCount") {
                return seen.first(2) && integer(m.internalCount);
            }
            if (key == "issues") {
                return seen.first(3) && elements([&] {
                           m.issues.emplace_back();
                           return issue(m.issues.back());
                       });
            }
            if (key == "missingCount") {
                return seen.first(4) && integer(m.missingCount);
            }
            if (key == "offlineCount") {
                return seen.first(5) && integer(m.offlineCount);
            }
            return skip(0);
        });
        return read && seen.all(6);
    }

    bool issue(MediaIssue& i) {
        Seen seen;
        const bool read = members([&](std::string_view key) {
            if (key == "eventName") {
                return seen.first(0) && text(i.eventName);
            }
            if (key == "expectedPath") {
                return seen.first(1) && text(i.expectedPath);
            }
            if (key == "fileName") {
                return seen.first(2) && text(i.fileName);
            }
            if (key == "kind") {
                return seen.first(3) && kind(i.kind);
            }
            if (key == "linkPath") {
                return seen.first(4) && text(i.linkPath);
            }
            return skip(0);
        });
        return read && seen.all(5);
    }

    bool volume(VolumeRecord& v) {
        Seen seen;
        const bool read = members([&](std::string_view key) {
            if (key == "id") {
                return seen.first(0) && text(v.id);
            }
            if (key == "name") {
                return seen.first(1) && text(v.name);
            }
            if (key == "lastMountPath") {
                return seen.first(2) && text(v.lastMountPath);
            }
            if (key == "isInternal") {
                return seen.first(3) && boolean(v.isInternal);
            }
            if (key == "capacity") {
                return seen.first(4) && optional(v.capacity, &CatalogReader::int64);
            }
            if (key == "available") {
                return seen.first(5) && optional(v.available, &CatalogReader::int64);
            }
            if (key == "lastSeen") {
                return seen.first(6) && optional(v.lastSeen, &CatalogReader::date);
            }
            if (key == "lastScanned") {
                return seen.first(7) && optional(v.lastScanned, &CatalogReader::date);
            }
            return skip(0);
        });
        // Keys 0 to 3 are required, giving the mask 15; the optional keys 4 to 7 may be absent.
        return read && seen.has((1u << 4) - 1);
    }

    // ---- Containers ----

    // An object: member(key) reads each member's value; keys are plain (no escapes).
    template <typename Member>
    bool members(Member&& member) {
        if (!take('{')) {
            return false;
        }
        space();
        if (take('}')) {
            return true;
        }
        for (;;) {
            if (!take('"')) {
                return false;
            }
            // Keys are plain ASCII; anything else is the general reader's to judge.
            const char* key = p_;
            // The scan stops at the first byte that is not plain. If that is a backslash or a byte
            // of 0x80 or above instead of the closing quote, the test below gives the text up.
            while (p_ < end_ && plainAscii(*p_)) {
                ++p_;
            }
            if (p_ >= end_ || *p_ != '"') {
                return false;
            }
            // The name is a view into the input, not a copy, so it costs no allocation for each
            // key.
            const std::string_view name(key, size_t(p_ - key));
            ++p_;
            space();
            if (!take(':')) {
                return false;
            }
            space();
            if (!member(name)) {
                return false;
            }
            space();
            if (take(',')) {
                // After a comma the loop demands an opening quote, so a trailing comma as in
                // {"a":1,} is refused.
                space();
                continue;
            }
            return take('}');
        }
    }

    // An array: element() reads each element.
    template <typename Element>
    bool elements(Element&& element) {
        if (!take('[')) {
            return false;
        }
        space();
        if (take(']')) {
            return true;
        }
        for (;;) {
            if (!element()) {
                return false;
            }
            space();
            if (take(',')) {
                space();
                continue;
            }
            return take(']');
        }
    }

    // Any value, passed over.
    bool skip(int depth) {
        if (p_ >= end_ || depth > kMaxDepth) {
            return false;
        }
        switch (*p_) {
            case '"':
                // The text has to go somewhere, and one shared member saves declaring a string for
                // each skipped value. Its content is never read.
                return text(scratch_);
            case '{':
                return members([&](std::string_view) { return skip(depth + 1); });
            case '[':
                return elements([&] { return skip(depth + 1); });
            case 't':
            case 'f': {
                bool ignored = false;
                return boolean(ignored);
            }
            case 'n':
                return null();
            default: {
                qint64 ignored = 0;
                // Whatever starts with another byte is tried as a number, and int64 refuses it if
                // no digit comes. A skipped 1.5 makes the direct read give up as well.
                return int64(ignored);
            }
        }
    }

    // ---- Values ----

    template <typename T>
    bool optional(std::optional<T>& out, bool (CatalogReader::*read)(T&)) {
        if (null()) {
            out.reset();  // null reads as absent
            return true;
        }
        // Reading into a local value means that out is not touched when the reader fails.
        T value{};
        if (!(this->*read)(value)) {
            return false;
        }
        out = std::move(value);
        return true;
    }

    bool null() { return literal("null"); }

    bool boolean(bool& out) {
        if (literal("true")) {
            out = true;
            return true;
        }
        if (literal("false")) {
            out = false;
            return true;
        }
        return false;
    }

    // A whole number of at most 64 bits, written without fraction or exponent. The smallest
    // one, -2^63, is left to the general reader, which takes it for no whole number at all.
    bool int64(qint64& out) {
        const bool negative = take('-');
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') {
            return false;
        }
        quint64 value = 0;
        // A leading zero must stand alone. In 012 the cursor stops behind the 0, and the check
        // after the loop finds the digit 1 and refuses.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                const auto digit = quint64(*p_++ - '0');
                // Tests before multiplying, so that value * 10 + digit can't pass
                // 9223372036854775807. With value 922337203685477580 the digit 7 gives the limit
                // 922337203685477580 and passes, while 8 gives 922337203685477579 and is refused.
                if (value > (quint64(std::numeric_limits<qint64>::max()) - digit) / 10) {
                    return false;
                }
                value = value * 10 + digit;
            }
        }
        if (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
            return false;
        }
        // The magnitude is at most 2^63 - 1, so its negation always fits.
        out = negative ? -qint64(value) : qint64(value);
        return true;
    }

    // Narrows without wrapping: 3000000000 is a valid int64 but too large for a 32-bit int, so it
    // is refused here and goes to the general reader.
    bool integer(int& out) {
        qint64 value = 0;
        if (!int64(value) || value < std::numeric_limits<int>::min() ||
            value > std::numeric_limits<int>::max()) {
            return false;
        }
        out = int(value);
        return true;
    }

    // The quotes are part of the words compared, so only the whole string matches. A kind spelled
    // with an escape, or an unknown one, makes the direct read give up.
    bool kind(MediaIssue::Kind& out) {
        if (literal("\"missing\"")) {
            out = MediaIssue::Kind::missing;
            return true;
        }
        if (literal("\"offline\"")) {
            out = MediaIssue::Kind::offline;
            return true;
        }
        return false;
    }

    // A date as the encoder writes it ("2025-01-31T09:05:00Z") is read here; any other form
    // goes through the same parser as the general reader.
    bool date(QDateTime& out) {
        // The fixed form has 20 characters, and with its two quotes 22 bytes. The length is tested
        // first, so the fixed positions below stay inside the input.
        if (end_ - p_ >= 22 && p_[0] == '"' && p_[21] == '"') {
            const char* d = p_ + 1;
            // Gives -1 if a position holds no digit. The range checks below turn that into a
            // refusal, so no separate error flag is needed.
            const auto digits = [d](int at, int count) {
                int value = 0;
                for (int i = at; i < at + count; ++i) {
                    if (d[i] < '0' || d[i] > '9') {
                        return -1;
                    }
                    value = value * 10 + (d[i] - '0');
                }
                return value;
            };
            const int year = digits(0, 4);
            const int month = digits(5, 2);
            const int day = digits(8, 2);
            const int hour = digits(11, 2);
            const int minute = digits(14, 2);
            const int second = digits(17, 2);
            const QDate calendarDay(year, month, day);
            // year > 0 is needed besides isValid, because QDate accepts negative years and would
            // take the -1 of a failed digits call for one. A month or day of -1 is already caught
            // by isValid.
            if (d[4] == '-' && d[7] == '-' && d[10] == 'T' && d[13] == ':' && d[16] == ':' &&
                d[19] == 'Z' && year > 0 && calendarDay.isValid() && hour >= 0 && hour < 24 &&
                minute >= 0 && minute < 60 && second >= 0 && second < 60) {
                out = QDateTime(calendarDay, QTime(hour, minute, second), Qt::UTC);
                // The cursor moves only on success. In all other cases it still stands on the
                // opening quote, where text starts over below.
                p_ += 22;
                return true;
            }
        }
        QString written;
        if (!text(written)) {
            return false;
        }
        std::optional<QDateTime> parsed = RecordFile::parseIsoDate(written);
        if (!parsed) {
            return false;
        }
        out = *parsed;
        return true;
    }

    // A string's text, escapes resolved. A \u escape gives its UTF-16 unit as it is, a half of
    // a surrogate pair included, as the general reader does.
    bool text(QString& out) {
        if (!take('"')) {
            return false;
        }
        // Most texts are plain ASCII to the closing quote.
        const char* start = p_;
        while (p_ < end_ && plainAscii(*p_)) {
            ++p_;
        }
        if (p_ < end_ && *p_ == '"') {
            // Plain ASCII has the same codes in Latin-1, so the bytes can be widened in one go
            // without decoding.
            out = QString::fromLatin1(start, p_ - start);
            ++p_;
            return true;
        }
        units_.clear();
        // The plain part already passed is taken over, so the loop goes on from the cursor and
        // doesn't read it twice. For ab\/c the units start as "ab".
        units_.append(start, p_);
        for (;;) {
            if (p_ >= end_) {
                return false;
            }
            const auto c = static_cast<uchar>(*p_);
            if (c == '"') {
                ++p_;
                break;
            }
            if (c == '\\') {
                if (!escape()) {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8()) {
                    return false;
                }
            } else if (c < 0x20) {
                return false;
            } else {
                // Here the byte is neither a quote, a backslash, a control character nor above
                // ASCII, so the run has at least one byte and the loop always advances.
                const char* run = p_;
                while (p_ < end_ && plainAscii(*p_)) {
                    ++p_;
                }
                units_.append(run, p_);
            }
        }
        out = units_.take();
        return true;
    }

    // The cast to uchar matters where char is signed: there a byte such as 0xC3 would be negative,
    // and the comparisons would not mean what they say.
    static bool plainAscii(char c) {
        const auto u = static_cast<uchar>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    }

    // Called with the cursor on the backslash, and leaves it behind the whole escape. Each
    // accepted escape adds exactly one unit.
    bool escape() {
        ++p_;  // the backslash
        if (p_ >= end_) {
            return false;
        }
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                units_.push(char16_t(c));
                return true;
            case 'b':
                units_.push(u'\b');
                return true;
            case 'f':
                units_.push(u'\f');
                return true;
            case 'n':
                units_.push(u'\n');
                return true;
            case 'r':
                units_.push(u'\r');
                return true;
            case 't':
                units_.push(u'\t');
                return true;
            case 'u': {
                if (end_ - p_ < 4) {
                    return false;
                }
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = JsonScan::hexDigit(*p_++);
                    if (digit < 0) {
                        return false;
                    }
                    // Each digit shifts the unit by four bits: 00e9 runs through 0, 0, 14 and 14 *
                    // 16 + 9 = 233, which is 0xE9. Four digits fill 16 bits at most, so nothing is
                    // lost in the cast.
                    unit = char16_t(unit * 16 + digit);
                }
                units_.push(unit);
                return true;
            }
            default:
                return false;
        }
    }

    // One character of well-formed UTF-8 (no overlong forms, no surrogates, nothing past
    // U+10FFFF: what the general reader refuses).
    bool utf8() {
        const auto at = [this](qsizetype i) { return static_cast<uchar>(p_[i]); };
        const auto continuation = [](uchar b) { return (b & 0xC0) == 0x80; };
        const uchar lead = at(0);
        char32_t code = 0;
        qsizetype length = 0;
        // C0 and C1 are left out because they could only start overlong forms, and leads above F4
        // because they would pass U+10FFFF. A lone continuation byte, 80 to BF, matches no branch
        // either.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return false;
        }
        if (end_ - p_ < length) {
            return false;
        }
        for (qsizetype i = 1; i < length; ++i) {
            if (!continuation(at(i))) {
                return false;
            }
        }
        const uchar second = at(1);
        // For four leads the second byte has a narrower range: E0 and F0 exclude overlong forms,
        // ED excludes the surrogates from U+D800 on, and F4 excludes what lies past U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
            return false;
        }
        if (length == 2) {
            // Each continuation byte adds its low six bits. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            code = char32_t(lead & 0x1F) << 6 | (second & 0x3F);
        } else if (length == 3) {
            code = char32_t(lead & 0x0F) << 12 | char32_t(second & 0x3F) << 6 | (at(2) & 0x3F);
        } else {
            code = char32_t(lead & 0x07) << 18 | char32_t(second & 0x3F) << 12 |
                   char32_t(at(2) & 0x3F) << 6 | (at(3) & 0x3F);
        }
        p_ += length;
        // Past U+FFFF a character needs two UTF-16 units, the high one first: F0 9F 98 80 is
        // U+1F600 and becomes D83D DE00.
        if (code >= 0x10000) {
            units_.push(QChar::highSurrogate(code));
            units_.push(QChar::lowSurrogate(code));
        } else {
            units_.push(char16_t(code));
        }
        return true;
    }

    // Moves the cursor only on a full match, which is what lets boolean, kind and optional try
    // several words in turn. It doesn't look at the byte behind the word: for nullx the caller
    // fails, because it finds no comma or closing bracket next.
    bool literal(std::string_view word) {
        if (size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += qsizetype(word.size());
        return true;
    }

    void space() { JsonScan::skipSpace(p_, end_); }

    bool take(char c) { return JsonScan::take(p_, end_, c); }

    // The UTF-16 units of the text being read, kept between texts so its room is reused.
    class Units {
      public:
        void clear() { used_ = 0; }
        void push(char16_t unit) {
            // The vector's size is the room and used_ is the length of the text. The room grows
            // from 0 to 64, then doubles, so long texts don't resize at each unit.
            if (used_ == buffer_.size()) {
                buffer_.resize(std::max<size_t>(64, buffer_.size() * 2));
            }
            buffer_[used_++] = unit;
        }
        void append(const char* begin, const char* end) {
            const auto count = size_t(end - begin);
            if (used_ + count > buffer_.size()) {
                // Doubling alone may be too little for a long run: with room 64, 60 units used and
                // 100 to add, 160 is needed and 128 would not do.
                buffer_.resize(std::max(used_ + count, buffer_.size() * 2));
            }
            for (size_t i = 0; i < count; ++i) {
                buffer_[used_ + i] = char16_t(static_cast<uchar>(begin[i]));
            }
            used_ += count;
        }
        // Makes a copy, so the buffer stays here for the next text and the string doesn't depend
        // on it.
        QString take() const {
            return QString(reinterpret_cast<const QChar*>(buffer_.data()), qsizetype(used_));
        }

      private:
        std::vector<char16_t> buffer_;
        size_t used_ = 0;
    };

    // The next byte to read; the readers share it and hand over to each other by moving it. It
    // never goes back.
    const char* p_;
    const char* end_;
    Units units_;
    QString scratch_;
};

// What the catalog file held when it was read through QJsonDocument.
Result<Catalog> decodeInGeneral(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return Failure::text(error.errorString());
    }
    std::optional<Catalog> catalog = catalogFromJson(document.object());
    if (!catalog) {
        return Failure::text(QStringLiteral("not a catalog"));
    }
    return std::move(*catalog);
}

}  // namespace

// The reader is a temporary, but text outlives it, and the strings in the result are copies of
// their own.
std::optional<Catalog> decodeDirect(const QByteArray& text) {
    return CatalogReader(text.constData(), text.constData() + text.size()).read();
}

// Since both routes give the same records for the same bytes, trying the direct one first affects
// only the speed. Broken text is scanned twice, once by each.
Result<Catalog> decode(const QByteArray& text) {
    if (std::optional<Catalog> catalog = decodeDirect(text)) {
        return std::move(*catalog);
    }
    return decodeInGeneral(text);
}

Result<Catalog> read(const QString& path) {
    // The bytes are read as the general record reader reads them: without waiting on a FIFO
    // or a device under the file's name, and only from a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is read right after open, before another call can change it. Only a missing file ends
    // here; a refused permission, for instance, goes on to the general reader below.
    if (fd < 0 && errno == ENOENT) {
        return Failure::system(ENOENT);
    }
    if (fd >= 0) {
        QFile file;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const QByteArray text = file.readAll();
            file.close();
            // If the direct reader gives up, the bytes are dropped and control falls through to
            // readRecords, which opens the path anew and so does its own checks and renaming.
            if (std::optional<Catalog> catalog = decodeDirect(text)) {
                return std::move(*catalog);
            }
        } else {
            ::close(fd);  // Qt takes the handle only once it opened
        }
    }
    // Anything unusual goes the general way, which also sets aside a file it cannot decode.
    std::optional<Catalog> catalog = RecordFile::readRecords<Catalog>(
        path, [](const QJsonDocument& document) { return catalogFromJson(document.object()); });
    // By now both routes have failed. The text differs from the ENOENT failure above, so a caller
    // can tell a catalog that doesn't exist yet from one that could not be used.
    if (!catalog) {
        return Failure::text(QStringLiteral("the catalog file could not be read"));
    }
    return std::move(*catalog);
}

}  // namespace moravela::CatalogFile
