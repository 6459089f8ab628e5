#include <gtest/gtest.h>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

class CountedTextTest : public ::testing::Test {
  protected:
    void TearDown() override { Lang::shared().setLanguage(AppLanguage::en); }
    test::TempHome home_;
};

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

}  // namespace
}  // namespace moravela
