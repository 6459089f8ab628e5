/*
 * Runs Migration::run in a temporary home where a former installation has left its files under
 * "Tessary", and looks at what then exists under "Moravela". Each migration test lays out the old
 * and new state first, since the run decides by what it finds at that moment: data already in the
 * new place wins, and old files are copied, not moved. Settings and fonts are covered too, the
 * fonts through a callback that records the paths it is given.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "model/Settings.h"
#include "platform/Paths.h"
#include "store/Migration.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::readFile;
using test::writeFile;

void writeFormerSettings(const QString& settingsFolder, const QVariantMap& values) {
    QSettings former(settingsFolder + QStringLiteral("/Tessary/Tessary.json"),
                     Settings::jsonFormat());
    for (auto it = values.begin(); it != values.end(); ++it) {
        former.setValue(it.key(), it.value());
    }
    former.sync();
}

// GoogleTest builds a new fixture for each test, so no test sees another's folders.
class MigrationTest : public ::testing::Test {
  protected:
    test::TempHome home;
    QString oldDir() const { return home.applicationSupport() + "/Tessary"; }
    QString newDir() const { return home.applicationSupport() + "/Moravela"; }
};

TEST_F(MigrationTest, FilesOfAFormerInstallationAreCopied) {
    // The four flags say which files exist before the run, the last two fields what the new folder
    // holds after it. A catalog already there also keeps the old log out, as the second row shows,
    // whereas a log already there blocks only the log.
    struct Case {
        const char* name;
        bool oldCatalog, oldLog, newCatalog, newLog;
        QByteArray expectCatalog, expectLog;
    } cases[] = {
        {"first launch", true, true, false, false, "old-catalog", "old-log"},
        {"catalog already there", true, true, true, false, "new-catalog", ""},
        {"only a catalog", true, false, false, false, "old-catalog", ""},
        {"log already there", true, true, false, true, "old-catalog", "new-log"},
    };
    for (const Case& c : cases) {
        // The rows share one home. Without this the third row would still find the "new-catalog"
        // of the second.
        QDir(oldDir()).removeRecursively();
        QDir(newDir()).removeRecursively();
        QDir().mkpath(oldDir());
        if (c.oldCatalog) {
            ASSERT_TRUE(writeFile(oldDir() + "/catalog.json", "old-catalog"));
        }
        if (c.oldLog) {
            ASSERT_TRUE(writeFile(oldDir() + "/relink-log.json", "old-log"));
        }
        if (c.newCatalog) {
            ASSERT_TRUE(writeFile(newDir() + "/catalog.json", "new-catalog"));
        }
        if (c.newLog) {
            ASSERT_TRUE(writeFile(newDir() + "/relink-log.json", "new-log"));
        }

        Migration::run();

        EXPECT_EQ(readFile(newDir() + "/catalog.json"), c.expectCatalog) << c.name;
        EXPECT_EQ(readFile(newDir() + "/relink-log.json"), c.expectLog) << c.name;
        if (c.oldCatalog) {
            EXPECT_EQ(readFile(oldDir() + "/catalog.json"), "old-catalog") << c.name;
        }
    }
}

TEST_F(MigrationTest, NoFormerFolderCreatesNothing) {
    // Nothing was laid out, so not even an empty new folder may appear.
    Migration::run();
    EXPECT_FALSE(QFileInfo::exists(newDir()));
}

TEST_F(MigrationTest, SettingsAreTakenOverOnlyWhereAbsent) {
    writeFormerSettings(home.settingsFolder(), {{"autoScanOnMount", false},
                                                {"appLanguage", "fr"},
                                                {"defaultCleanKinds", "proxy"},
                                                {"appearance", "dark"}});
    // Set before the run so that this key is taken: "de" must outlast the former "fr", while the
    // two absent keys are filled in.
    Settings::setValue("appLanguage", "de");

    Migration::run();

    const QVariant autoScan = Settings::value("autoScanOnMount");
    // toBool alone would not notice a lost type, as the text "false" also converts to false.
    EXPECT_EQ(autoScan.typeId(), QMetaType::Bool) << "a Boolean stays a Boolean";
    EXPECT_FALSE(autoScan.toBool());
    EXPECT_EQ(Settings::value("appLanguage").toString(), "de");
    EXPECT_EQ(Settings::value("defaultCleanKinds").toString(), "proxy");
    EXPECT_FALSE(Settings::contains("appearance")) << "only the three keys are taken over";
}

TEST_F(MigrationTest, StoredBooleansSurviveARestartOfTheSettings) {
    Settings::setValue("autoScanOnMount", false);
    QSettings reread(home.settingsFolder() + "/Moravela/Moravela.json", Settings::jsonFormat());
    EXPECT_EQ(reread.value("autoScanOnMount").typeId(), QMetaType::Bool);
    EXPECT_FALSE(reread.value("autoScanOnMount").toBool());
    // Looks at the file's own bytes, without going through QSettings.
    EXPECT_TRUE(readFile(home.settingsFolder() + "/Moravela/Moravela.json").contains("false"));
}

TEST_F(MigrationTest, OnlyTtfFontsAreRegistered) {
    const QString resources = home.path() + "/Resources";
    ASSERT_TRUE(writeFile(resources + "/Fonts/Fredoka.TTF", "x"));
    ASSERT_TRUE(writeFile(resources + "/Fonts/Figtree.ttf", "x"));
    ASSERT_TRUE(writeFile(resources + "/Fonts/Other.otf", "x"));
    // Set only after the ASSERTs above, so a failed write cannot return early and leave this
    // folder set for later tests.
    Paths::setResourceFolder(resources);
    QStringList registered;
    // Gets the path of one font per call. "Fredoka.TTF" must arrive although its suffix is in
    // capitals, and "Other.otf" must not.
    Migration::run([&](const QString& path) {
        registered << QFileInfo(path).fileName();
        return false;  // a failing registration does not stop the next one
    });
    Paths::setResourceFolder(QString());
    // The order in which the fonts are found is not part of what is tested.
    registered.sort();
    EXPECT_EQ(registered, (QStringList{"Figtree.ttf", "Fredoka.TTF"}));
}

}  // namespace
}  // namespace moravela
