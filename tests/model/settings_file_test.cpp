// A settings file that cannot be read is kept aside byte for byte before anything writes the
// settings again; a readable one is left as it is.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "model/Settings.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

QStringList keptAside() {
    return QDir(QFileInfo(Settings::standardPath()).absolutePath())
        .entryList({QStringLiteral("Moravela.json.unreadable-*")}, QDir::Files);
}

TEST(SettingsFile, AnUnreadableFileIsKeptAsideByteForByteBeforeAnythingIsWritten) {
    QByteArray deep(25 * 1024 * 1024, '[');
    deep.append(QByteArray(25 * 1024 * 1024, ']'));
    QByteArray noise;
    for (int i = 0; i < 4096; ++i) {
        noise.append(static_cast<char>((i * 7919 + 13) % 256));
    }
    struct Case {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"cut short", R"({"appLanguage": "fr", "autoScanOnMount": fa)"},
        {"random bytes", noise},
        {"an array", R"(["appLanguage", "fr"])"},
        {"a string", R"("dark")"},
        {"empty", ""},
        {"blank", " \n\t "},
        {"50 MB of nesting", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempHome home;
        const QString path = Settings::standardPath();
        ASSERT_TRUE(test::writeFile(path, c.bytes));

        const std::optional<QString> kept = Settings::setAsideUnreadable();
        ASSERT_TRUE(kept.has_value());
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(test::readFile(*kept), c.bytes);
        EXPECT_TRUE(Settings::unreadableNotice(*kept).contains(*kept));

        // The defaults are used and written; what was kept aside stays untouched.
        EXPECT_TRUE(Settings::boolValue(QStringLiteral("autoScanOnMount"), true));
        Settings::setValue(QStringLiteral("appLanguage"), QStringLiteral("de"));
        EXPECT_EQ(Settings::textValue(QStringLiteral("appLanguage")), QStringLiteral("de"));
        EXPECT_EQ(test::readFile(*kept), c.bytes);
        EXPECT_EQ(keptAside().size(), 1);
        // Said once: the next start finds a readable file.
        EXPECT_FALSE(Settings::setAsideUnreadable().has_value());
    }
}

TEST(SettingsFile, AReadableFileIsLeftAsItIs) {
    struct Case {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"settings", R"({"appLanguage": "fr", "autoScanOnMount": false})"},
        {"no settings", "{}"},
        {"a value of another type", R"({"autoScanOnMount": "yes"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempHome home;
        ASSERT_TRUE(test::writeFile(Settings::standardPath(), c.bytes));
        EXPECT_FALSE(Settings::setAsideUnreadable().has_value());
        EXPECT_EQ(test::readFile(Settings::standardPath()), c.bytes);
        EXPECT_TRUE(keptAside().isEmpty());
    }
    test::TempHome home;
    EXPECT_FALSE(Settings::setAsideUnreadable().has_value());  // no file at all
}

}  // namespace
}  // namespace moravela
