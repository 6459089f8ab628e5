#pragma once

// The small steps every hand-written JSON reader of ours takes over raw bytes, so that the
// readers of large record files (the catalog, the disks' indexes) agree on what counts as
// white space and how an escape's hexadecimal digits read.

namespace moravela::JsonScan {

// Skips the four characters JSON allows between tokens.
inline void skipSpace(const char*& p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
        ++p;
    }
}

// Steps over c when it comes next.
inline bool take(const char*& p, const char* end, char c) {
    if (p < end && *p == c) {
        ++p;
        return true;
    }
    return false;
}

// The value of one hexadecimal digit of a "\u" escape, -1 for any other character.
inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace moravela::JsonScan
