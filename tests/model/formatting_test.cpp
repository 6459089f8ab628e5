/*
 * Checks how counts of libraries and numbers of bytes are worded in the interface languages. Each
 * test goes through a table of inputs and expected texts, and sets the language on the one Lang
 * object of the process before it asks for a text, since the answer follows the language set at
 * that moment. The fixture puts English back afterwards.
 */
#include <gtest/gtest.h>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

class CountedTextTest : public ::testing::Test {
  protected:
    // setLanguage also writes the setting. TearDown runs before the fixture's members are
    // destroyed, so home_ still exists at that write.
    void TearDown() override { Lang::shared().setLanguage(AppLanguage::en); }
    test::TempHome home_;
};

// Only exactly 1 takes the singular: 0 takes the plural, in French too, and so does -1. 1500 gets
// no thousands separator.
TEST_F(CountedTextTest, LibrariesCountChoosesSingularOnlyForOne) {
    const struct {
        AppLanguage language;
        int count;
        const char* expected;
    } cases[] = {
        {AppLanguage::en, 0, "0 libraries"},    {AppLanguage::en, 1, "1 library"},
        {AppLanguage::en, 2, "2 libraries"},    {AppLanguage::en, 1500, "1500 libraries"},
        {AppLanguage::en, -1, "-1 libraries"},  {AppLanguage::fr, 0, "0 bibliothèques"},
        {AppLanguage::fr, 1, "1 bibliothèque"}, {AppLanguage::fr, 2, "2 bibliothèques"},
        {AppLanguage::de, 0, "0 Mediatheken"},  {AppLanguage::de, 1, "1 Mediathek"},
        {AppLanguage::de, 2, "2 Mediatheken"},
    };
    for (const auto& c : cases) {
        Lang::shared().setLanguage(c.language);
        EXPECT_EQ(librariesCount(c.count), QString::fromUtf8(c.expected)) << c.expected;
    }
}

// Units are powers of 1000, with no decimals for kB, up to one for MB and up to two for GB. So
// 1'234'567'890 / 10^9 gives 1.23 GB, and 1'500 / 10^3 = 1.5 rounds up to 2 kB.
TEST_F(CountedTextTest, ByteCountsInTheInterfaceLocale) {
    const struct {
        AppLanguage language;
        qint64 bytes;
        const char* expected;
    } cases[] = {
        {AppLanguage::en, 999, "999 bytes"},          {AppLanguage::en, 1'500, "2 kB"},
        {AppLanguage::en, 600'000'000, "600 MB"},     {AppLanguage::en, 612'300'000, "612.3 MB"},
        {AppLanguage::en, 1'500'000'000, "1.5 GB"},   {AppLanguage::en, 1'234'567'890, "1.23 GB"},
        {AppLanguage::en, 2'000'000'000'000, "2 TB"}, {AppLanguage::de, 1'500'000'000, "1,5 GB"},
        {AppLanguage::fr, 612'300'000, "612,3 Mo"},
    };
    for (const auto& c : cases) {
        Lang::shared().setLanguage(c.language);
        EXPECT_EQ(byteCountText(c.bytes), QString::fromUtf8(c.expected)) << c.expected;
    }
}

// Each unit's boundary from both sides: a count that rounds to 1000 of a unit is written in the
// next one, as in every other text of the application.
TEST_F(CountedTextTest, ByteCountsAroundEveryUnitBoundary) {
    // 999'500 is 999.5 kB, which rounds to 1000 and so becomes 1 MB. 999'995'000'001 is just over
    // 999.995 GB, which at two decimals is 1000.00 and becomes 1 TB; its last digit puts it past
    // the tie, so the result does not hang on how a half is rounded.
    const struct {
        qint64 bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1'000, "1 kB"},
        {1'499, "1 kB"},
        {999'499, "999 kB"},
        {999'500, "1 MB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'049'999, "1 MB"},
        {1'060'000, "1.1 MB"},
        {250'000'000, "250 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'001, "1 GB"},
        {999'999'999, "1 GB"},
        {1'000'000'000, "1 GB"},
        {1'000'000'001, "1 GB"},
        {1'006'000'000, "1.01 GB"},
        {999'994'999'999, "999.99 GB"},
        {999'995'000'001, "1 TB"},
        {1'000'000'000'000, "1 TB"},
        {999'995'000'000'001, "1 PB"},
        {-1'500'000'000, "-1.5 GB"},
    };
    Lang::shared().setLanguage(AppLanguage::en);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(byteCountText(c.bytes), QString::fromUtf8(c.expected));
    }
}

}  // namespace
}  // namespace moravela
