/*
 * Converts between property list bytes and a tree of Value objects, leaving the formats themselves
 * to libplist. parse() checks the size, examines a binary list's object graph before libplist may
 * see it, lets libplist build its tree, measures that tree and only then converts it recursively.
 * write() goes the other way: toPlist() builds a libplist tree, which is serialised and freed. No
 * state is kept between calls; failures in reading come back as nullopt, with the reason in the
 * caller's optional error text.
 */
#include "formats/PropertyList.h"

#include <plist/plist.h>

#include <QFile>
#include <QTimeZone>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

namespace moravela::PropertyList {

// ---------------------------------------------------------------------------------------------
// Value

Value Value::fromBool(bool value) {
    Value v;
    v.value_ = value;
    return v;
}

Value Value::fromInt(qint64 value) {
    Value v;
    // Integers are kept as 64 bits plus a flag. -1 is stored as all ones with the flag off, and
    // toInt64() casts it back.
    v.value_ = Integer{static_cast<quint64>(value), false};
    return v;
}

Value Value::fromUInt(quint64 value) {
    Value v;
    // The flag is set only above the qint64 range, so 5 is stored alike whether it came through
    // fromInt() or fromUInt(), while 9223372036854775808 is flagged.
    v.value_ = Integer{value, value > quint64(std::numeric_limits<qint64>::max())};
    return v;
}

Value Value::fromReal(double value) {
    Value v;
    v.value_ = value;
    return v;
}

Value Value::fromDate(double secondsSinceReference) {
    Value v;
    // The seconds stay a double, so fractions finer than the milliseconds of QDateTime survive
    // reading and writing.
    v.value_ = Date{secondsSinceReference};
    return v;
}

Value Value::fromDate(const QDateTime& date) {
    return fromDate(referenceSecondsOf(date));
}

Value Value::fromData(QByteArray value) {
    Value v;
    v.value_ = std::move(value);
    return v;
}

Value Value::fromString(QString value) {
    Value v;
    v.value_ = std::move(value);
    return v;
}

Value Value::fromUid(quint64 index) {
    Value v;
    v.value_ = Uid{index};
    return v;
}

Value Value::fromArray(Array items) {
    Value v;
    v.value_ = std::move(items);
    return v;
}

Value Value::fromDictionary(Dictionary entries) {
    Value v;
    v.value_ = std::move(entries);
    return v;
}

std::optional<bool> Value::toBool() const {
    if (const bool* b = std::get_if<bool>(&value_)) {
        return *b;
    }
    return std::nullopt;
}

// A flagged value gives nullopt instead of wrapping round to a negative number.
std::optional<qint64> Value::toInt64() const {
    if (const Integer* i = std::get_if<Integer>(&value_); i && !i->isUnsigned) {
        return static_cast<qint64>(i->bits);
    }
    return std::nullopt;
}

std::optional<quint64> Value::toUInt64() const {
    if (const Integer* i = std::get_if<Integer>(&value_)) {
        // Without the flag, a set top bit means a negative number, which has no unsigned form.
        if (i->isUnsigned || static_cast<qint64>(i->bits) >= 0) {
            return i->bits;
        }
    }
    return std::nullopt;
}

bool Value::isUnsignedBeyondInt64() const {
    const Integer* i = std::get_if<Integer>(&value_);
    return i && i->isUnsigned;
}

// Accepts integers as well as reals; integers beyond 2^53 may be rounded.
std::optional<double> Value::toDouble() const {
    if (const double* d = std::get_if<double>(&value_)) {
        return *d;
    }
    if (const Integer* i = std::get_if<Integer>(&value_)) {
        // The cast to qint64 has to come before the one to double, or -1 would turn into about
        // 1.8e19.
        return i->isUnsigned ? static_cast<double>(i->bits)
                             : static_cast<double>(static_cast<qint64>(i->bits));
    }
    return std::nullopt;
}

std::optional<double> Value::dateSeconds() const {
    if (const Date* d = std::get_if<Date>(&value_)) {
        return d->seconds;
    }
    return std::nullopt;
}

// Gives nullopt both for a value that is no date and for a date outside the range
// dateFromReferenceSeconds() accepts; dateSeconds() still returns the latter.
std::optional<QDateTime> Value::toDateTime() const {
    if (const Date* d = std::get_if<Date>(&value_)) {
        return dateFromReferenceSeconds(d->seconds);
    }
    return std::nullopt;
}

// The pointers returned here and by the accessors below point into this Value: they are null for
// another kind and must not be used once the Value is changed or destroyed.
const QByteArray* Value::data() const {
    return std::get_if<QByteArray>(&value_);
}
const QString* Value::string() const {
    return std::get_if<QString>(&value_);
}

std::optional<quint64> Value::uid() const {
    if (const Uid* u = std::get_if<Uid>(&value_)) {
        return u->index;
    }
    return std::nullopt;
}

const Array* Value::array() const {
    return std::get_if<Array>(&value_);
}
Array* Value::array() {
    return std::get_if<Array>(&value_);
}
const Dictionary* Value::dictionary() const {
    return std::get_if<Dictionary>(&value_);
}
Dictionary* Value::dictionary() {
    return std::get_if<Dictionary>(&value_);
}

// Searches linearly and returns the first entry with that string key; keys of other kinds are
// passed over. A Value that is no dictionary gives null, just like a missing key.
const Value* Value::value(QStringView key) const {
    const Dictionary* entries = dictionary();
    if (!entries) {
        return nullptr;
    }
    for (const Entry& entry : *entries) {
        if (const QString* text = entry.key.string(); text && *text == key) {
            return &entry.value;
        }
    }
    return nullptr;
}

// Appends without looking for the key, so after a second insert under the same key value() still
// returns the first. On a Value that is no dictionary it does nothing.
void Value::insert(const QString& key, Value value) {
    if (Dictionary* entries = dictionary()) {
        entries->push_back({fromString(key), std::move(value)});
    }
}

// Counts the value itself, its keys and all that lies below: a dictionary with the single entry
// "a" = 1 counts 3. Recurses once per nesting level.
qint64 Value::nodeCount() const {
    qint64 count = 1;
    if (const Array* items = array()) {
        for (const Value& item : *items) {
            count += item.nodeCount();
        }
    } else if (const Dictionary* entries = dictionary()) {
        for (const Entry& entry : *entries) {
            count += entry.key.nodeCount() + entry.value.nodeCount();
        }
    }
    return count;
}

bool Value::operator==(const Value& other) const {
    return value_ == other.value_;
}

// ---------------------------------------------------------------------------------------------
// Dates

QDateTime referenceDate() {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

// Rounds to the nearest millisecond: 1.2346 seconds becomes 1235 ms after the reference date.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds) {
    // About 200000 years either way: far beyond any real file, and safely inside qint64
    // milliseconds.
    constexpr double kLimit = 6.3e12;
    // NaN needs the first test, since comparing it with the limit is false; llround() gives no
    // defined result for it.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit) {
        return std::nullopt;
    }
    const QDateTime date =
        referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

// Inverse of dateFromReferenceSeconds() for whole milliseconds; negative before 2001. An invalid
// date gives 0, because msecsTo() returns 0 for it.
double referenceSecondsOf(const QDateTime& date) {
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// The nesting up to which libplist's own recursive routines (its tree release) run safely on
// any thread's stack; deeper trees are taken apart from the bottom first.
constexpr int kSafeRecursion = 512;
// The nesting our own recursive conversion accepts, whatever limits a caller asks for.
constexpr int kMaxDepthCap = 4096;

// Overwrites whatever text is there; callers that pass no error are served too.
void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

// Reads size bytes, at most 8, with the highest first: 01 02 gives 258. The caller must have
// checked that they lie within the buffer.
quint64 readBigEndian(const uchar* p, int size) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// Checks the object graph of a binary property list before libplist sees it: libplist walks
// the graph recursively and copies shared objects, so a deep chain would exhaust the stack,
// and a few objects referring to each other twice per level would expand without bound.
// Everything reachable from the top object must lie inside the object area, be of a known
// kind, form no cycle, nest no deeper than the limit and expand to no more nodes than it.
bool checkBinaryGraph(const QByteArray& bytes, const Limits& limits, int maxDepth, QString* error) {
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 n = static_cast<quint64>(bytes.size());
    constexpr quint64 kHeader = 8;
    constexpr quint64 kTrailer = 32;
    // The least possible list has 42 bytes: header, one object byte, one offset byte and the
    // trailer. This must be tested before the trailer is located, as n - kTrailer would wrap round
    // for a shorter input.
    if (n < kHeader + 1 + 1 + kTrailer || std::memcmp(d, "bplist00", 8) != 0) {
        setError(error, QStringLiteral("binary property list too short or of an unknown version"));
        return false;
    }
    const uchar* trailer = d + n - kTrailer;
    // The trailer holds the two field widths in bytes 6 and 7, then the object count, the top
    // object's index and the offset table's position as 8-byte numbers.
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 top = readBigEndian(trailer + 16, 8);
    const quint64 tableStart = readBigEndian(trailer + 24, 8);
    // Wider fields would not fit a quint64, and an offset size of 0 would make the division below
    // divide by zero.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) {
        setError(error, QStringLiteral("binary property list with bad offset or reference size"));
        return false;
    }
    if (objectCount == 0 || top >= objectCount || tableStart <= kHeader ||
        tableStart >= n - kTrailer) {
        setError(error, QStringLiteral("binary property list with a bad trailer"));
        return false;
    }
    // Divides instead of multiplying, since objectCount * offsetSize could overflow. With 42 bytes
    // and the table at 9, (42 - 32 - 9) / 1 leaves room for one object.
    if (objectCount > (n - kTrailer - tableStart) / static_cast<quint64>(offsetSize)) {
        setError(error, QStringLiteral("binary property list offset table out of bounds"));
        return false;
    }
    // Expanding cannot make the list smaller than allowed by chance: this test also bounds the
    // per-object vectors allocated below, which follow the count the file claims.
    if (objectCount > static_cast<quint64>(limits.maxNodes)) {
        setError(error, QStringLiteral("binary property list with too many objects"));
        return false;
    }
    const quint64 objectsEnd = tableStart;  // objects lie between the header and the table

    struct Shape {
        // 0 means the object is no container. A real position is at least 9, after the header and
        // the object's marker, so even an empty container has a non-zero one.
        quint64 refsAt = 0;  // first reference
        quint64 refCount = 0;
        quint64 keyCount = 0;    // a dictionary's references begin with its keys
        bool cleanText = false;  // text without a NUL, as keys must be
    };
    // Reads the shape of one object; false when it does not fit or is of no known kind.
    auto shapeOf = [&](quint64 index, Shape& shape) -> bool {
        // The index must already be known to be below objectCount, as it selects the entry in the
        // offset table.
        const quint64 at = readBigEndian(d + tableStart + index * offsetSize, offsetSize);
        if (at < kHeader || at >= objectsEnd) {
            return false;
        }
        const uchar marker = d[at];
        const int type = marker >> 4;
        const int info = marker & 0x0F;
        quint64 p = at + 1;
        // p never passes objectsEnd, so the subtraction cannot wrap, and comparing with what is
        // left avoids an overflow in p + length.
        auto fits = [&](quint64 length) { return length <= objectsEnd - p; };
        // A low nibble below 15 is the count itself; 15 says that an integer object with the count
        // follows. 5F 10 14 is a text of 20 bytes, and p ends up behind the 14, at the first
        // character.
        auto readCount = [&](quint64& count) -> bool {
            if (info != 0x0F) {
                count = static_cast<quint64>(info);
                return true;
            }
            if (!fits(1)) {
                return false;
            }
            const uchar intMarker = d[p];
            // The count must be an integer of 1, 2, 4 or 8 bytes, the widths readBigEndian() can
            // hold.
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) {
                return false;
            }
            const int size = 1 << (intMarker & 0x0F);
            ++p;
            if (!fits(static_cast<quint64>(size))) {
                return false;
            }
            count = readBigEndian(d + p, size);
            p += static_cast<quint64>(size);
            return true;
        };
        quint64 count = 0;
        switch (type) {
            case 0x0:
                return info == 0x0 || info == 0x8 || info == 0x9 || info == 0xF;
            case 0x1:
                // The nibble is the power of two of the width, so 4 stands for a 16-byte integer.
                return info <= 4 && fits(quint64(1) << info);
            case 0x2:
                return (info == 2 || info == 3) && fits(quint64(1) << info);
            case 0x3:
                return info == 3 && fits(8);
            case 0x4:
                return readCount(count) && fits(count);
            case 0x5:
                if (!readCount(count) || !fits(count)) {
                    return false;
                }
                // An empty text passes, as nothing is found in zero bytes.
                shape.cleanText = std::memchr(d + p, 0, count) == nullptr;
                return true;
            case 0x6:
                // The count is in UTF-16 units of two bytes each, hence the division by 2.
                if (!readCount(count) || count > (objectsEnd - p) / 2) {
                    return false;
                }
                shape.cleanText = true;
                for (quint64 i = 0; i < count; ++i) {
                    // Only a unit with both bytes zero is a NUL; a single zero byte is ordinary,
                    // as in 00 41 for "A".
                    if (d[p + 2 * i] == 0 && d[p + 2 * i + 1] == 0) {
                        shape.cleanText = false;
                        break;
                    }
                }
                return true;
            case 0x8:
                // A UID's nibble is its byte count less one: 0x80 is followed by one byte.
                return fits(static_cast<quint64>(info) + 1);
            case 0xA:
            case 0xC:
                if (!readCount(count) || count > (objectsEnd - p) / static_cast<quint64>(refSize)) {
                    return false;
                }
                shape = {p, count};
                return true;
            case 0xD:
                // Key references come first, then as many value references. Three entries give a
                // refCount of 6 and a keyCount of 3, and the extra division by 2 makes room for
                // both halves.
                if (!readCount(count) ||
                    count > (objectsEnd - p) / static_cast<quint64>(refSize) / 2) {
                    return false;
                }
                shape = {p, count * 2, count, false};
                return true;
            default:
                return false;
        }
    };

    // States of a depth-first walk: open objects are on the stack now, done ones have their height
    // and node count recorded.
    enum : uchar { unseen = 0, open = 1, done = 2 };
    std::vector<uchar> state(objectCount, unseen);
    std::vector<int> height(objectCount, 0);
    std::vector<qint64> nodes(objectCount, 0);
    // Sums stop at one above the limit: they still fail the test against maxNodes, yet cannot
    // overflow however often shared objects multiply. With a limit of 10, 11 + 11 stays 11 and is
    // refused.
    const qint64 nodeCap = limits.maxNodes + 1;

    struct Frame {
        quint64 index;
        Shape shape;
        quint64 next = 0;
        // While the frame is open this is the greatest height among the children finished so far,
        // and nodes counts the object itself plus those children.
        int height = 0;
        qint64 nodes = 1;
    };
    std::vector<Frame> stack;
    auto enter = [&](quint64 index) -> bool {
        Shape shape;
        if (!shapeOf(index, shape)) {
            setError(error,
                     QStringLiteral("binary property list object %1 is malformed").arg(index));
            return false;
        }
        // The stack holds the open ancestors. With a limit of 2, a number inside two nested arrays
        // is entered with a stack of 2 and passes.
        if (static_cast<int>(stack.size()) > maxDepth) {
            setError(error, QStringLiteral("binary property list nested too deeply"));
            return false;
        }
        state[index] = open;
        stack.push_back({index, shape});
        return true;
    };
    if (!enter(top)) {
        return false;
    }
    while (!stack.empty()) {
        // This reference dies when enter() pushes and the vector grows. That is why next is
        // advanced before the call and the loop continues right after it.
        Frame& frame = stack.back();
        if (frame.next < frame.shape.refCount) {
            const quint64 child =
                readBigEndian(d + frame.shape.refsAt + frame.next * refSize, refSize);
            const bool isKey = frame.next < frame.shape.keyCount;
            ++frame.next;
            if (child >= objectCount) {
                setError(error, QStringLiteral("binary property list reference out of range"));
                return false;
            }
            // libplist keeps a key's length apart from its text and stops (it asserts) when
            // the two disagree, as they do for a key holding a NUL.
            Shape key;
            // A key of another kind than text is caught here too, since its cleanText stays false.
            if (isKey && (!shapeOf(child, key) || !key.cleanText)) {
                setError(error, QStringLiteral("binary property list key is no clean text"));
                return false;
            }
            if (state[child] == open) {
                setError(error, QStringLiteral("binary property list refers to itself"));
                return false;
            }
            // A shared object is not walked again; its recorded numbers are added instead, which
            // keeps the work in proportion to the references. An array naming the same two-number
            // array twice counts 1 + 3 + 3 = 7 nodes.
            if (state[child] == done) {
                frame.height = std::max(frame.height, height[child]);
                frame.nodes = std::min(nodeCap, frame.nodes + nodes[child]);
                continue;
            }
            if (!enter(child)) {
                return false;
            }
            continue;
        }
        const bool container = frame.shape.refsAt != 0;
        // A plain value has height 0, and an empty container 1.
        const int h = container ? frame.height + 1 : 0;
        // Copied out because pop_back() ends the frame.
        const quint64 index = frame.index;
        const qint64 count = frame.nodes;
        stack.pop_back();
        // enter() cannot see the levels below a shared object that was already done, as these are
        // never pushed again; their recorded height shows up only here.
        if (h > maxDepth) {
            setError(error, QStringLiteral("binary property list nested too deeply"));
            return false;
        }
        if (count > limits.maxNodes) {
            setError(error, QStringLiteral("binary property list expands to too many values"));
            return false;
        }
        state[index] = done;
        height[index] = h;
        nodes[index] = count;
        // Hands the finished numbers to the parent, just as the branch for done children does.
        if (!stack.empty()) {
            Frame& parent = stack.back();
            parent.height = std::max(parent.height, h);
            parent.nodes = std::min(nodeCap, parent.nodes + count);
        }
    }
    return true;
}

// Owns a libplist dictionary or array iterator (allocated by libplist with malloc).
struct IterGuard {
    void* iter = nullptr;
    ~IterGuard() { std::free(iter); }
};

// Calls f(child) for each value under a libplist container; for dictionaries also passes
// the key. f returns false to stop.
template <typename F>
void forEachChild(plist_t node, F&& f) {
    // Does nothing for a node that is no container. The callback must not add or remove children,
    // as the iterator is still in use.
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_ARRAY) {
        IterGuard guard;
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        guard.iter = iter;
        if (!iter) {
            return;
        }
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            // Array items have no key, so f gets a null pointer in its place.
            if (!item || !f(item, static_cast<const char*>(nullptr))) {
                return;
            }
        }
    } else if (type == PLIST_DICT) {
        IterGuard guard;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        guard.iter = iter;
        if (!iter) {
            return;
        }
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            // libplist signals the end with a null item.
            if (!item) {
                std::free(key);
                return;
            }
            const bool goOn = f(item, static_cast<const char*>(key));
            // The key belongs to this loop and is freed after each call, so f has to copy it if it
            // wants to keep it.
            std::free(key);
            if (!goOn) {
                return;
            }
        }
    }
}

bool isContainer(plist_t node) {
    const plist_type type = plist_get_node_type(node);
    return type == PLIST_ARRAY || type == PLIST_DICT;
}

struct TreeShape {
    // Counted as in checkBinaryGraph(): 0 for a plain value, 1 for a container of plain values.
    int height = 0;
    // Dictionary keys are left out, unlike in checkBinaryGraph() and Value::nodeCount(): one entry
    // "a" = 1 counts 2 here.
    qint64 nodes = 0;
    std::unordered_set<plist_t> deep;  // containers nested more than kSafeRecursion deep
};

// Measures a libplist tree without recursion: height, node count, and the containers too
// deep for libplist's recursive release.
TreeShape measure(plist_t root) {
    TreeShape shape;
    struct Frame {
        plist_t node;
        std::vector<plist_t> children;
        size_t next = 0;
        int height = 0;
    };
    std::vector<Frame> stack;
    // The children are copied into the frame, so no libplist iterator has to stay open while
    // deeper levels are visited.
    auto push = [&](plist_t node) {
        Frame frame{node, {}};
        forEachChild(node, [&](plist_t child, const char*) {
            frame.children.push_back(child);
            return true;
        });
        stack.push_back(std::move(frame));
    };
    push(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            // next moves on before push(), which may reallocate the stack and end the frame
            // reference.
            plist_t child = frame.children[frame.next++];
            if (isContainer(child)) {
                push(child);
            } else {
                // Plain children are counted on the spot without a frame of their own; only a
                // plain root gets one.
                ++shape.nodes;
            }
            continue;
        }
        const int h = isContainer(frame.node) ? frame.height + 1 : 0;
        plist_t node = frame.node;
        stack.pop_back();
        ++shape.nodes;
        // A container is always higher than those inside it, so the ancestors of a deep container
        // are in the set too. release() can therefore reach each one from the root through deep
        // containers alone.
        if (h > kSafeRecursion) {
            shape.deep.insert(node);
        }
        if (!stack.empty()) {
            stack.back().height = std::max(stack.back().height, h);
        } else {
            shape.height = h;
        }
    }
    return shape;
}

// Releases a libplist tree of any depth: the too-deep containers are released bottom-up,
// each once nothing too deep is left under it, so libplist's own recursion stays shallow.
void release(plist_t root, const TreeShape& shape) {
    // The usual case: the whole tree is shallow enough for libplist to free by itself.
    if (shape.deep.empty()) {
        plist_free(root);
        return;
    }
    struct Pending {
        plist_t node;
        plist_t parent;
        std::string key;  // when the parent is a dictionary
        bool expanded = false;
    };
    std::vector<Pending> stack;
    stack.push_back({root, nullptr, {}});
    while (!stack.empty()) {
        // Each entry is seen twice: first its deep children are pushed above it, then, once they
        // have been popped and removed, the entry itself goes.
        if (!stack.back().expanded) {
            stack.back().expanded = true;
            plist_t node = stack.back().node;
            const bool inDict = plist_get_node_type(node) == PLIST_DICT;
            // Children are only collected here; removing them during the iteration would change
            // the container under the iterator.
            std::vector<Pending> deepChildren;
            forEachChild(node, [&](plist_t child, const char* key) {
                if (shape.deep.count(child)) {
                    deepChildren.push_back({child, node, inDict && key ? key : std::string()});
                }
                return true;
            });
            for (Pending& child : deepChildren) {
                stack.push_back(std::move(child));
            }
            continue;
        }
        const Pending done = std::move(stack.back());
        stack.pop_back();
        // The root has no parent to be removed from and comes last, when what remains under it is
        // shallow.
        if (!done.parent) {
            plist_free(done.node);
        } else if (plist_get_node_type(done.parent) == PLIST_DICT) {
            // Removing a child from its dictionary or array also frees it, so no separate
            // plist_free() follows.
            plist_dict_remove_item(done.parent, done.key.c_str());
        } else {
            plist_array_item_remove(done.node);
        }
    }
}

// Frees the tree on each way out of parse(), including refusals for depth, which are just the
// trees plist_free() should not recurse through.
struct PlistOwner {
    plist_t root = nullptr;
    std::optional<TreeShape> shape;  // measured once, used again for the release
    ~PlistOwner() {
        if (root) {
            release(root, shape ? *shape : measure(root));
        }
    }
};

// A binary property list holding one object, for the values libplist's accessors cannot
// give or make exactly: dates as doubles, unsigned integers beyond qint64.
QByteArray singleObjectList(const QByteArray& object) {
    QByteArray out("bplist00");
    out.append(object);
    out.append(char(8));  // offset table: the object at offset 8
    // The top object's index stays 0, which names the one object.
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;                                     // one object
    // The table offset is written as a single byte. The objects built here take 9 bytes (a date)
    // or 17 (a wide integer), giving 17 or 25.
    trailer[31] = static_cast<char>(8 + object.size());  // table offset
    out.append(trailer);
    return out;
}

// Serialises the node alone and reads the double back from the bytes, since the accessor gives
// only seconds and microseconds. The accessor is the fallback, so there is a result on every path,
// and convert() relies on that.
std::optional<double> exactDateSeconds(plist_t node) {
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    std::optional<double> seconds;
    // "bplist00", then the date object: marker 0x33 and a big-endian double.
    if (bin && length >= 17 && static_cast<uchar>(bin[8]) == 0x33) {
        const quint64 bits = readBigEndian(reinterpret_cast<const uchar*>(bin) + 9, 8);
        double value = 0;
        // The bits are copied, not converted: the quint64 holds the pattern of an IEEE double.
        std::memcpy(&value, &bits, sizeof value);
        seconds = value;
    }
    std::free(bin);
    if (!seconds) {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        seconds = sec + usec / 1e6;
    }
    return seconds;
}

// libplist keeps every integer as 64 bits plus a private width; only its writers tell a
// negative number from an unsigned one above the qint64 range.
bool isWrittenNegative(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    const bool negative = xml && std::strstr(xml, "<integer>-") != nullptr;
    std::free(xml);
    return negative;
}

// Recurses once per level, so the tree's height must have been checked before. A nullopt from any
// child drops the whole result.
std::optional<Value> convert(plist_t node, bool fromXml, QString* error) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return Value::fromBool(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // The XML detour is made only when the top bit is set. All ones written as -1 becomes
            // fromInt(-1); written as 18446744073709551615 it becomes fromUInt().
            if (value > quint64(std::numeric_limits<qint64>::max()) && !isWrittenNegative(node)) {
                return Value::fromUInt(value);
            }
            return Value::fromInt(static_cast<qint64>(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return Value::fromReal(value);
        }
        case PLIST_DATE:
            return Value::fromDate(*exactDateSeconds(node));
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (!text) {
                return Value::fromString(QString());
            }
            // The length is passed along, so the text is not cut at a NUL.
            return Value::fromString(QString::fromUtf8(text, static_cast<qsizetype>(length)));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return Value::fromData(bytes ? QByteArray(bytes, static_cast<qsizetype>(length))
                                         : QByteArray());
        }
        case PLIST_UID: {
            uint64_t index = 0;
            plist_get_uid_val(node, &index);
            return Value::fromUid(index);
        }
        case PLIST_ARRAY: {
            Array items;
            items.reserve(plist_array_get_size(node));
            // forEachChild() does not tell an early stop from the end, so the flag records that a
            // child failed.
            bool ok = true;
            forEachChild(node, [&](plist_t child, const char*) {
                std::optional<Value> item = convert(child, fromXml, error);
                if (!item) {
                    ok = false;
                    return false;
                }
                items.push_back(std::move(*item));
                return true;
            });
            if (!ok) {
                return std::nullopt;
            }
            return Value::fromArray(std::move(items));
        }
        case PLIST_DICT: {
            // XML writes a keyed archive's references as dictionaries holding only "CF$UID".
            if (fromXml && plist_dict_get_size(node) == 1) {
                // Only an integer under this key makes a reference; otherwise the dictionary is
                // kept as it is. Binary lists have a UID kind of their own, so there such a
                // dictionary stays a dictionary.
                plist_t uid = plist_dict_get_item(node, "CF$UID");
                if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                    uint64_t index = 0;
                    plist_get_uint_val(uid, &index);
                    return Value::fromUid(index);
                }
            }
            Dictionary entries;
            entries.reserve(plist_dict_get_size(node));
            bool ok = true;
            forEachChild(node, [&](plist_t child, const char* key) {
                std::optional<Value> item = convert(child, fromXml, error);
                if (!item) {
                    ok = false;
                    return false;
                }
                entries.push_back(
                    {Value::fromString(QString::fromUtf8(key ? key : "")), std::move(*item)});
                return true;
            });
            if (!ok) {
                return std::nullopt;
            }
            return Value::fromDictionary(std::move(entries));
        }
        default:
            setError(error, QStringLiteral("property list value of an unknown kind"));
            return std::nullopt;
    }
}

}  // namespace

std::optional<Value> parse(const QByteArray& bytes, QString* error, const Limits& limits) {
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return std::nullopt;
    }
    // libplist takes lengths as uint32_t; a higher limit from the caller is lowered so that the
    // cast below cannot cut the size.
    const qint64 maxBytes = std::min<qint64>(limits.maxBytes, std::numeric_limits<uint32_t>::max());
    if (bytes.size() > maxBytes) {
        setError(error, QStringLiteral("property list too large"));
        return std::nullopt;
    }
    // The cap bounds the recursion of convert(), whatever the caller asks for; a negative limit
    // becomes 0, which admits only a single plain value.
    const int maxDepth = std::clamp(limits.maxDepth, 0, kMaxDepthCap);
    PlistOwner owner;
    const auto length = static_cast<uint32_t>(bytes.size());
    // Whatever lacks this prefix goes to the XML reader. Binary lists of another version than "00"
    // are refused by checkBinaryGraph().
    const bool binary = bytes.startsWith("bplist");
    if (binary) {
        if (!checkBinaryGraph(bytes, limits, maxDepth, error)) {
            return std::nullopt;
        }
        plist_from_bin(bytes.constData(), length, &owner.root);
    } else {
        plist_from_xml(bytes.constData(), length, &owner.root);
    }
    if (!owner.root) {
        setError(error, QStringLiteral("not a readable property list"));
        return std::nullopt;
    }
    // XML has had no check of its shape so far, so this has to come before the recursive
    // convert(). The result is stored in the owner, which needs it again for the release.
    owner.shape = measure(owner.root);
    const TreeShape& shape = *owner.shape;
    if (shape.height > maxDepth) {
        setError(error, QStringLiteral("property list nested too deeply"));
        return std::nullopt;
    }
    if (shape.nodes > limits.maxNodes) {
        setError(error, QStringLiteral("property list holds too many values"));
        return std::nullopt;
    }
    return convert(owner.root, !binary, error);
}

std::optional<Value> readFile(const QString& path, QString* error, const Limits& limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    // Refuses a large file before reading any of it.
    if (file.size() > limits.maxBytes) {
        setError(error, QStringLiteral("property list too large"));
        return std::nullopt;
    }
    // One byte beyond the limit is asked for: should the file have grown since, or report too
    // small a size, parse() sees more than maxBytes and refuses it instead of taking a cut-off
    // list.
    const QByteArray bytes = file.read(limits.maxBytes + 1);
    return parse(bytes, error, limits);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Makes a node from the raw bytes of one binary object. The caller owns the node; it is null when
// libplist does not accept the bytes.
plist_t parseSingle(const QByteArray& object) {
    const QByteArray list = singleObjectList(object);
    plist_t node = nullptr;
    plist_from_bin(list.constData(), static_cast<uint32_t>(list.size()), &node);
    return node;
}

// Counterpart of readBigEndian(): 258 in 2 bytes gives 01 02.
QByteArray bigEndian(quint64 value, int size) {
    QByteArray out(size, '\0');
    for (int i = size - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// Builds a tree the caller must free. Null means failure: a null Value has no form here, so a
// single one at any depth makes the whole conversion fail.
plist_t toPlist(const Value& value) {
    switch (value.kind()) {
        case Kind::null:
            return nullptr;
        case Kind::boolean:
            return plist_new_bool(*value.toBool() ? 1 : 0);
        case Kind::integer:
            if (value.isUnsignedBeyondInt64()) {
                // A 16-byte big-endian integer, the width that marks unsigned values.
                return parseSingle(QByteArray(1, char(0x14)) + bigEndian(0, 8) +
                                   bigEndian(*value.toUInt64(), 8));
            }
            return plist_new_uint(static_cast<uint64_t>(*value.toInt64()));
        case Kind::real:
            return plist_new_real(*value.toDouble());
        case Kind::date: {
            double seconds = *value.dateSeconds();
            quint64 bits = 0;
            // Goes through the raw bits to keep the double exact, where libplist's own constructor
            // takes whole seconds and microseconds.
            std::memcpy(&bits, &seconds, sizeof bits);
            return parseSingle(QByteArray(1, char(0x33)) + bigEndian(bits, 8));
        }
        case Kind::data:
            return plist_new_data(value.data()->constData(),
                                  static_cast<uint64_t>(value.data()->size()));
        case Kind::string:
            return plist_new_string(value.string()->toUtf8().constData());
        case Kind::uid:
            return plist_new_uid(*value.uid());
        case Kind::array: {
            plist_t array = plist_new_array();
            for (const Value& item : *value.array()) {
                plist_t child = toPlist(item);
                if (!child) {
                    // Children already appended belong to the array and are freed with it; the
                    // failed one does not exist.
                    plist_free(array);
                    return nullptr;
                }
                plist_array_append_item(array, child);
            }
            return array;
        }
        case Kind::dictionary: {
            plist_t dict = plist_new_dict();
            for (const Entry& entry : *value.dictionary()) {
                const QString* key = entry.key.string();
                // A key that is no string fails the conversion in the same way as a null value.
                plist_t child = key ? toPlist(entry.value) : nullptr;
                if (!child) {
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, key->toUtf8().constData(), child);
            }
            return dict;
        }
    }
    return nullptr;
}

}  // namespace

// An empty result means the value could not be written, as toPlist() failed or libplist gave no
// output; no reason is reported.
QByteArray write(const Value& value, Format format) {
    plist_t root = toPlist(value);
    if (!root) {
        return {};
    }
    char* out = nullptr;
    uint32_t length = 0;
    if (format == Format::binary) {
        plist_to_bin(root, &out, &length);
    } else {
        plist_to_xml(root, &out, &length);
    }
    // The bytes are copied, so libplist's buffer can be freed right after.
    QByteArray bytes = out ? QByteArray(out, static_cast<qsizetype>(length)) : QByteArray();
    std::free(out);
    plist_free(root);
    return bytes;
}

}  // namespace moravela::PropertyList
