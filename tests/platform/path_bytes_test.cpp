// Paths keep the exact bytes of names that are not UTF-8, and stay plain UTF-8 otherwise.

#include <gtest/gtest.h>

#include "platform/PathBytes.h"

namespace moravela {
namespace {

// Decoding and encoding must undo each other for any bytes, since a file can only be opened again
// under its exact name.
TEST(PathBytes, EveryNameComesBackByteForByte) {
    struct Case {
        const char* label;
        QByteArray bytes;
        bool text;
    } cases[] = {
        {"ASCII", "/media/a/Clip 001.mov", true},
        {"accents and CJK", "/media/a/Sc\xc3\xa8ne \xe6\x98\xa0.mov", true},
        {"four-byte character", "/x/\xf0\x9f\x8e\xac.mov", true},
        {"Latin-1", "/x/Sc\xe8ne.mov", false},
        {"lone continuation bytes", "/x/\x80\xbf", false},
        {"cut sequence at the end", "/x/a\xe6\x98", false},
        {"overlong slash", "/x/\xc0\xaf", false},
        {"encoded surrogate", "/x/\xed\xa0\x80", false},
        {"past U+10FFFF", "/x/\xf4\x90\x80\x80", false},
        {"every high byte", QByteArray("\xff\xfe\xfd\xc2"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = PathBytes::decode(c.bytes);
        EXPECT_EQ(PathBytes::encode(path), c.bytes);
        EXPECT_EQ(PathBytes::isText(path), c.text);
        if (c.text) {
            // Well-formed names decode as Qt does it, so they compare equal to ordinary strings.
            EXPECT_EQ(path, QString::fromUtf8(c.bytes));
        } else {
            // The display form puts U+FFFD where bytes do not fit, so it is fit for showing but no
            // longer names the file.
            EXPECT_TRUE(PathBytes::display(path).contains(QChar(0xFFFD)));
            EXPECT_TRUE(PathBytes::isText(PathBytes::display(path)));
        }
    }
}

}  // namespace
}  // namespace moravela
