/*
 * Checks how a library's name becomes a single folder name: blanks at both ends go, slashes and
 * colons turn into hyphens, and a name that is then empty or starts with a dot gives "Library". A
 * table of cases drives the parameterised test. A separate test passes in the display names of
 * library records, from inside and outside a backup folder.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "engines/archive/ArchiveIntake.h"
#include "model/Models.h"

namespace moravela {
namespace {

struct FolderNameCase {
    const char* label;
    QString libraryName;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FolderNameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FolderNameCase& c, std::ostream* os) {
    *os << c.label;
}

class FolderNameTest : public ::testing::TestWithParam<FolderNameCase> {};

TEST_P(FolderNameTest, MakesOneSafeFolderName) {
    EXPECT_EQ(ArchiveIntake::folderName(GetParam().libraryName), GetParam().expected);
}

// "A/B: C " loses only its last blank and becomes "A-B- C". "  .cache" counts as hidden once its
// blanks are gone, whereas "/.x" becomes "-.x" and no longer starts with a dot.
INSTANTIATE_TEST_SUITE_P(
    Names, FolderNameTest,
    ::testing::Values(
        FolderNameCase{"plain", QStringLiteral("Wedding"), QStringLiteral("Wedding")},
        FolderNameCase{"slash colon and trailing blank", QStringLiteral("A/B: C "),
                       QStringLiteral("A-B- C")},
        FolderNameCase{"every slash and colon", QStringLiteral("//a::b/"),
                       QStringLiteral("--a--b-")},
        FolderNameCase{"hidden", QStringLiteral(".hidden"), QStringLiteral("Library")},
        FolderNameCase{"hidden after trimming", QStringLiteral("  .cache"),
                       QStringLiteral("Library")},
        FolderNameCase{"blanks only", QStringLiteral("   \t "), QStringLiteral("Library")},
        FolderNameCase{"line breaks and unicode spaces", QStringLiteral("\n\u00a0Trip\u2003\r\n"),
                       QStringLiteral("Trip")},
        FolderNameCase{"empty", QString(), QStringLiteral("Library")},
        FolderNameCase{"inner dot kept", QStringLiteral("v1.2 final"),
                       QStringLiteral("v1.2 final")},
        FolderNameCase{"a slash first is not hidden", QStringLiteral("/.x"), QStringLiteral("-.x")},
        FolderNameCase{"case and accents kept", QStringLiteral("Été «Prod»"),
                       QStringLiteral("Été «Prod»")}),
    [](const ::testing::TestParamInfo<FolderNameCase>& info) {
        // GoogleTest allows only letters, digits and underscores here and wants unique names, so
        // two labels must not differ in punctuation alone: "blanks only" becomes blanks_only.
        std::string name;
        for (const char* p = info.param.label; *p; ++p) {
            // The cast matters because isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// A library inside a backup folder is named after that folder too; the archive folder takes
// the whole display name, with its separators made safe.
TEST(FolderNameOfBackups, UsesTheDisplayNameOfABackup) {
    LibraryRecord backup;
    backup.volumeID = QStringLiteral("V1");
    backup.relativePath = QStringLiteral("Final Cut Backups/Job: A/Library 2026-01-02.fcpbundle");
    backup.name = QStringLiteral("Library 2026-01-02");
    backup.lastKnownPath = QStringLiteral("/media/u/Disk/") + backup.relativePath;
    // The display name is asserted first, so a failure below points to folderName.
    ASSERT_EQ(backup.displayName(), QStringLiteral("Job: A \u2014 Library 2026-01-02"));
    EXPECT_EQ(ArchiveIntake::folderName(backup.displayName()),
              QStringLiteral("Job- A \u2014 Library 2026-01-02"));

    // Outside a backup folder the display name is the bare name, with no folder in front.
    LibraryRecord plain = backup;
    plain.relativePath = QStringLiteral("Jobs/Wedding.fcpbundle");
    plain.name = QStringLiteral("Wedding");
    plain.lastKnownPath = QStringLiteral("/media/u/Disk/Jobs/Wedding.fcpbundle");
    EXPECT_EQ(ArchiveIntake::folderName(plain.displayName()), QStringLiteral("Wedding"));
}

}  // namespace
}  // namespace moravela
