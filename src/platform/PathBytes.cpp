/*
 * Translates between the raw bytes of Linux file names and QString without losing bytes that are
 * not UTF-8. decode() scans for well-formed sequences and turns each stray byte into an escape
 * unit; encode() reverses that. isText() is the shared test that lets encode() and display() take
 * a short way for ordinary names. No state is kept between calls.
 */
#include "platform/PathBytes.h"

namespace moravela::PathBytes {

namespace {

// An escape is 0xDC00 plus the byte, so 0x80 becomes U+DC80 and 0xFF becomes U+DCFF. Bytes below
// 0x80 are ASCII and need none.
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;

bool isEscape(char16_t unit) {
    return unit >= kEscapeFirst && unit <= kEscapeLast;
}

// Length of the well-formed UTF-8 sequence at data[i] (no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0 when the byte there starts none.
int sequenceLength(const unsigned char* data, qsizetype i, qsizetype size) {
    const unsigned char b = data[i];
    if (b < 0x80) {
        return 1;
    }
    auto continuation = [&](qsizetype at) { return at < size && (data[at] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) {
        return continuation(i + 1) ? 2 : 0;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2)) {
            return 0;
        }
        const unsigned char c = data[i + 1];
        // ED B2 80 would decode to U+DC80, itself an escape unit. Refusing it here makes its three
        // bytes three separate escapes, so encode() gives them back unchanged.
        if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c >= 0xA0)) {
            return 0;
        }
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) {
            return 0;
        }
        const unsigned char c = data[i + 1];
        if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c >= 0x90)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

}  // namespace

bool isText(const QString& path) {
    for (const QChar c : path) {
        if (isEscape(c.unicode())) {
            return false;
        }
    }
    return true;
}

QByteArray encode(const QString& path) {
    if (isText(path)) {
        return path.toUtf8();
    }
    QByteArray out;
    out.reserve(path.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        if (isEscape(unit)) {
            // The text since the last escape goes out first, or the bytes would change their
            // order.
            out += QStringView(path).mid(start, i - start).toUtf8();
            out += static_cast<char>(unit - 0xDC00);
            start = i + 1;
        }
    }
    out += QStringView(path).mid(start).toUtf8();
    return out;
}

QString decode(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString out;
    out.reserve(size);
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const int length = sequenceLength(data, i, size);
        if (length > 0) {
            i += length;
            continue;
        }
        // For the bytes 61 FF 62 this appends "a", then U+DCFF, and "b" is left for the append
        // after the loop.
        out += QString::fromUtf8(bytes.constData() + start, i - start);
        out += QChar(static_cast<char16_t>(0xDC00 + data[i]));
        ++i;
        start = i;
    }
    out += QString::fromUtf8(bytes.constData() + start, size - start);
    return out;
}

QString display(const QString& path) {
    if (isText(path)) {
        return path;
    }
    QString out = path;
    for (QChar& c : out) {
        if (isEscape(c.unicode())) {
            c = QChar(0xFFFD);
        }
    }
    return out;
}

}  // namespace moravela::PathBytes
