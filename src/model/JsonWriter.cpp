/*
 * Builds JSON text in a single growing byte buffer, with separators and line breaks decided by a
 * small set of layout values. The buffer's size is its capacity and used_ is the length really
 * written, so space is reserved first and used_ moved on afterwards. Values, names and opening
 * brackets first pass through element(), which uses the stack of open containers to place commas
 * and indentation. The order of calls isn't checked: each begin needs its matching end, each name
 * inside an object needs one value after it, and take() comes last.
 */
#include "model/JsonWriter.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace moravela {

namespace {

// The value must be below 16; 11 gives 'a' + 1, which is 'b'.
char hexDigit(unsigned value) {
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

// "\u" and four lower-case hexadecimal digits, as Qt writes control characters and halves
// of surrogate pairs that have no other half.
char* unicodeEscape(char* to, char16_t unit) {
    *to++ = '\\';
    *to++ = 'u';
    *to++ = hexDigit((unit >> 12) & 0xf);
    *to++ = hexDigit((unit >> 8) & 0xf);
    *to++ = hexDigit((unit >> 4) & 0xf);
    *to++ = hexDigit(unit & 0xf);
    return to;
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xd800 && unit < 0xdc00;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xdc00 && unit < 0xe000;
}

}  // namespace

// The indented layout leaves emptyOnOneLine false, so an empty object is "{", a line break and
// "}". In the compact layout that flag changes nothing, as no line breaks are written inside
// containers there.
JsonWriter::JsonWriter(RecordFile::Layout layout, bool escapedSlashes)
    : JsonWriter(layout == RecordFile::Layout::Pretty
                     ? Shape{4, ": ", false, true, escapedSlashes}
                     : Shape{0, ":", true, false, escapedSlashes}) {}

// The copied shape holds afterName as a view, so the text behind it must outlive the writer;
// string literals do.
JsonWriter::JsonWriter(const Shape& shape) : shape_(shape) {}

JsonWriter JsonWriter::foundationIndented() {
    return JsonWriter(Shape{2, " : ", true, false, true});
}

// Returns the first free byte with room for the given number, but leaves used_ for the caller to
// advance. The pointer holds only until the next call that grows the buffer. With 4,000 bytes used
// of 4,096, asking for 200 resizes to 8,192.
char* JsonWriter::grow(qsizetype bytes) {
    if (used_ + bytes > out_.size()) {
        // Doubling keeps the appends amortised constant; the text is cut to size in take().
        out_.resize(std::max<qsizetype>(used_ + bytes, std::max<qsizetype>(4096, out_.size() * 2)));
    }
    return out_.data() + used_;
}

void JsonWriter::append(std::string_view bytes) {
    std::memcpy(grow(qsizetype(bytes.size())), bytes.data(), bytes.size());
    used_ += qsizetype(bytes.size());
}

void JsonWriter::indent(size_t levels) {
    const qsizetype spaces = qsizetype(levels) * shape_.indentWidth;
    std::memset(grow(spaces), ' ', size_t(spaces));
    used_ += spaces;
}

// Runs before each name, value and opening bracket, and does nothing visible for a value that
// follows its name.
void JsonWriter::element() {
    if (afterKey_) {
        afterKey_ = false;  // the value of a member follows its name on the same line
        return;
    }
    // The outermost value has no container around it, hence no comma or indentation.
    if (levels_.empty()) {
        return;
    }
    Level& level = levels_.back();
    if (!level.empty) {
        append(",");
    }
    level.empty = false;
    if (shape_.indentWidth > 0) {
        append("\n");
        indent(levels_.size());
    }
}

// The separator is written before the new level is pushed, so the bracket is placed as an element
// of its parent. Pushing first would indent it one level too deep and lose the parent's comma.
void JsonWriter::open(char bracket, bool object) {
    element();
    append(std::string_view(&bracket, 1));
    levels_.push_back({object, true});
}

// Needs an open container, since back() on an empty stack is undefined. The level is popped before
// indenting, which lines the closing bracket up with the line that opened it.
void JsonWriter::close(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (shape_.indentWidth > 0 && !(empty && shape_.emptyOnOneLine)) {
        append("\n");
        indent(levels_.size());
    }
    append(std::string_view(&bracket, 1));
    if (levels_.empty() && shape_.finalLineBreak) {
        append("\n");
    }
}

void JsonWriter::beginObject() {
    open('{', true);
}

void JsonWriter::endObject() {
    close('}');
}

void JsonWriter::beginArray() {
    open('[', false);
}

void JsonWriter::endArray() {
    close(']');
}

// Reserves the exact size, with 2 bytes for the quotes, and copies the name without escaping it.
void JsonWriter::key(std::string_view name) {
    element();
    const std::string_view after = shape_.afterName;
    char* to = grow(qsizetype(name.size() + after.size()) + 2);
    *to++ = '"';
    std::memcpy(to, name.data(), name.size());
    to += name.size();
    *to++ = '"';
    std::memcpy(to, after.data(), after.size());
    to += after.size();
    used_ = to - out_.data();
    afterKey_ = true;
}

// Space for the worst case is reserved once and the loop then writes through a raw pointer.
// Nothing inside the loop may call append() or grow(), because used_ is stale until the end and a
// resize could move the buffer.
void JsonWriter::value(const QString& text) {
    element();
    const char16_t* from = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = from + text.size();
    // At most six bytes per unit ("\u0001"), and the quotes.
    char* to = grow(text.size() * 6 + 2);
    *to++ = '"';
    while (from != end) {
        const char16_t unit = *from++;
        if (unit < 0x80) {
            if (unit >= 0x20 && unit != '"' && unit != '\\' &&
                !(unit == '/' && shape_.escapedSlashes)) {
                *to++ = char(unit);
                continue;
            }
            *to++ = '\\';
            switch (unit) {
                case '"':
                case '\\':
                case '/':
                    *to++ = char(unit);
                    break;
                case '\b':
                    *to++ = 'b';
                    break;
                case '\f':
                    *to++ = 'f';
                    break;
                case '\n':
                    *to++ = 'n';
                    break;
                case '\r':
                    *to++ = 'r';
                    break;
                case '\t':
                    *to++ = 't';
                    break;
                default:
                    // The backslash is already written and unicodeEscape writes its own, so it
                    // starts one byte back.
                    to = unicodeEscape(to - 1, unit);
                    break;
            }
        } else if (unit < 0x800) {
            *to++ = char(0xc0 | (unit >> 6));
            *to++ = char(0x80 | (unit & 0x3f));
        } else if (isHighSurrogate(unit) && from != end && isLowSurrogate(*from)) {
            // Joins the two halves and consumes the second one. For d83d and de00 this is 0x10000
            // + (0x3d << 10) + 0x200 = 0x1f600, written as the bytes f0 9f 98 80.
            const char32_t point = 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (*from++ - 0xdc00);
            *to++ = char(0xf0 | (point >> 18));
            *to++ = char(0x80 | ((point >> 12) & 0x3f));
            *to++ = char(0x80 | ((point >> 6) & 0x3f));
            *to++ = char(0x80 | (point & 0x3f));
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            // A lone half has no valid UTF-8 form, so it is written as an escape to keep the
            // output valid.
            to = unicodeEscape(to, unit);
        } else {
            *to++ = char(0xe0 | (unit >> 12));
            *to++ = char(0x80 | ((unit >> 6) & 0x3f));
            *to++ = char(0x80 | (unit & 0x3f));
        }
    }
    *to++ = '"';
    used_ = to - out_.data();
}

// Digits are produced from the last to the first, so they fill the array from its end. The longest
// number, the lowest qint64, takes 20 of the 24 characters.
void JsonWriter::value(qint64 number) {
    element();
    char text[24];
    char* end = text + sizeof text;
    char* digits = end;
    // Through the unsigned type, so the lowest number has a positive counterpart.
    quint64 magnitude = number < 0 ? 0 - quint64(number) : quint64(number);
    // The test comes after the first digit so that zero is written as "0" rather than as nothing.
    do {
        *--digits = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) {
        *--digits = '-';
    }
    append(std::string_view(digits, size_t(end - digits)));
}

// A string literal passed to value() converts to bool before it converts to QString and would
// write "true", so texts must be passed as QString.
void JsonWriter::value(bool flag) {
    element();
    append(flag ? std::string_view("true") : std::string_view("false"));
}

// Cuts off the spare capacity and hands the bytes over without copying them. The shape is kept, so
// the same writer can start another text in the same layout.
QByteArray JsonWriter::take() {
    out_.resize(used_);
    used_ = 0;
    levels_.clear();
    afterKey_ = false;
    return std::exchange(out_, QByteArray());
}

}  // namespace moravela
