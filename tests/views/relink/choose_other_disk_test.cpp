/*
 * Runs ArchiveIntake::chooseOtherDisk with a lambda in place of the folder panel, then reads
 * ArchivePlaces::overrides() to see what was stored. An answered panel must store a disk for every
 * library passed in, and a cancelled one must store none.
 */
#include <gtest/gtest.h>

#include "engines/archive/ArchivePlaces.h"
#include "model/Localization.h"
#include "support/TestEnvironment.h"
#include "views/relink/ChooseOtherDisk.h"

namespace moravela {
namespace {

TEST(ChooseOtherDisk, AFolderInsideAnArchiveStandsForItsDisk) {
    test::TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    QString prompt;
    QString message;
    const bool chosen = ArchiveIntake::chooseOtherDisk(
        {"A|a.fcpbundle", "B|b.fcpbundle"}, nullptr,
        [&](QWidget*, const QString& p, const QString& m) -> std::optional<QString> {
            prompt = p;
            message = m;
            return QStringLiteral("/media/me/Big Disk/Moravela Archive/Film");
        });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(prompt, "Choose");
    EXPECT_EQ(message, "Choose where to create the “Moravela Archive” folder.");
    // The answer lies two levels inside the disk, yet the part from "Moravela Archive" on is cut
    // off: ".../Big Disk/Moravela Archive/Film" is stored as ".../Big Disk", once for each id.
    EXPECT_EQ(ArchivePlaces::overrides(),
              (QMap<QString, QString>{{"A|a.fcpbundle", "/media/me/Big Disk"},
                                      {"B|b.fcpbundle", "/media/me/Big Disk"}}));
}

TEST(ChooseOtherDisk, ACancelledPanelStoresNothing) {
    test::TempHome home;
    EXPECT_FALSE(ArchiveIntake::chooseOtherDisk(
        {"A|a.fcpbundle"}, nullptr,
        [](QWidget*, const QString&, const QString&) -> std::optional<QString> { return {}; }));
    EXPECT_TRUE(ArchivePlaces::overrides().isEmpty());
}

}  // namespace
}  // namespace moravela
