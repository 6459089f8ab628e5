/*
 * Runs ArchiveMover on real files in temporary folders and on small test volumes. moveToTrash
 * takes candidate originals, the known libraries and the ids to leave out of the check; the tests
 * compare its counts, bytes and error lines with what is left on disk and with the records
 * MoraTrash reads back. moveSummary is checked apart from that, on hand-made results, since it
 * only turns a Result into text.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include "engines/archive/ArchiveMover.h"
#include "engines/trash/MoraTrash.h"
#include "platform/SafeFs.h"
#include "support/FileOpsFixtures.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::readFile;
using test::symlinkTo;
using test::writeFile;

class ArchiveMoverTest : public ::testing::Test {
  protected:
    test::TempHome home;
    QTemporaryDir work;
    QString at(const QString& relative) const { return work.path() + QLatin1Char('/') + relative; }
};

TEST_F(ArchiveMoverTest, NothingToMoveGivesZeros) {
    // Not even a library that does not exist is looked at.
    const ArchiveMover::Result result = ArchiveMover::moveToTrash(
        {}, {{QStringLiteral("x"), QStringLiteral("/nonexistent.fcpbundle"), {}}}, {});
    EXPECT_EQ(result, ArchiveMover::Result{});
    // The index file must still be absent: an empty request may not leave a trash record behind.
    EXPECT_FALSE(QFileInfo::exists(MoraTrash::indexPath()));
}

TEST_F(ArchiveMoverTest, MovesOnlyWhatNoOtherLibraryUses) {
    const QString linked = at(QStringLiteral("Rushes/linked.mov"));
    const QString linkedRelative = at(QStringLiteral("Rushes/relative.mov"));
    const QString issue = at(QStringLiteral("Rushes/offline.mov"));  // absent on purpose
    const QString excludedOnly = at(QStringLiteral("Rushes/excluded.mov"));
    const QString free = at(QStringLiteral("Rushes/free.mov"));
    const QString inLibrary = at(QStringLiteral("Other.fcpbundle/Event/Original Media/in.mov"));
    const QString inPhotos = at(QStringLiteral("Photos Library.photoslibrary/originals/p.jpg"));
    const QString vanished = at(QStringLiteral("Rushes/vanished.mov"));
    for (const QString& path : {linked, linkedRelative, excludedOnly, free, inLibrary, inPhotos}) {
        writeFile(path, "content");
    }
    const QString other = at(QStringLiteral("Other.fcpbundle"));
    symlinkTo(linked, other + QStringLiteral("/Event/Original Media/linked.mov"));
    // A relative target counts from the folder holding the link: three steps up from
    // Other.fcpbundle/Event/Original Media is the work folder, so this link names the same file as
    // linkedRelative.
    symlinkTo(QStringLiteral("../../../Rushes/relative.mov"),
              other + QStringLiteral("/Event/Original Media/relative.mov"));
    const QString excluded = at(QStringLiteral("Excluded.fcpbundle"));
    symlinkTo(excludedOnly, excluded + QStringLiteral("/Event/Original Media/excluded.mov"));
    // The first library has a link, but its id is passed as excluded; the second counts through
    // its links and its issue list; the third has no path to look into.
    const QList<LibraryReference> libraries = {
        {QStringLiteral("excluded"), excluded, {}},
        {QStringLiteral("other"), other, {issue}},
        {QStringLiteral("offline"), std::nullopt, {}},
    };

    const ArchiveMover::Result result = ArchiveMover::moveToTrash(
        {linked, linkedRelative, issue, excludedOnly, free, inLibrary, inPhotos, vanished},
        libraries, {QStringLiteral("excluded")});

    // Eight paths go in, but moved and kept add up to seven: vanished.mov was never created and no
    // library names it, so it is neither counted nor reported as an error.
    EXPECT_EQ(result.moved, 2);
    // Two files of 7 bytes each, the length of "content".
    EXPECT_EQ(result.bytes, 14);
    EXPECT_EQ(result.kept, 5);  // linked, relative, issue, in a library, in Photos
    EXPECT_TRUE(result.errors.isEmpty());
    for (const QString& path : {linked, linkedRelative, inLibrary, inPhotos}) {
        EXPECT_EQ(readFile(path), "content") << path.toStdString();
    }
    EXPECT_FALSE(SafeFs::lexists(free));
    EXPECT_FALSE(SafeFs::lexists(excludedOnly));
    const QList<TrashItem> items = MoraTrash::read();
    // Stops here on a wrong size, because the lines below index into the list.
    ASSERT_EQ(items.size(), 2);
    // Ascending path order, with the reason in the interface language.
    EXPECT_EQ(items[0].originalPath, excludedOnly);
    EXPECT_EQ(items[1].originalPath, free);
    EXPECT_EQ(items[0].reason, QStringLiteral("Moved into Moravela Archive"));
}

TEST_F(ArchiveMoverTest, ATrashFailureIsOneLineAndTheNextOriginalStillMoves) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, test::LoopFs::ext4, 32, QStringLiteral("MoverA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, test::LoopFs::ext4, 32, QStringLiteral("MoverB"));
    // The first disk's trash folder leads to the second disk: its original cannot go there.
    QDir().mkpath(second->path(QStringLiteral("elsewhere")));
    ASSERT_TRUE(symlinkTo(second->path(QStringLiteral("elsewhere")),
                          first->path(QStringLiteral(".Moravela Trash"))));
    const QString stuck = first->path(QStringLiteral("A001.mov"));
    const QString movable = second->path(QStringLiteral("B001.mov"));
    writeFile(stuck, "a");
    writeFile(movable, "b");
    // Asserted because the mount points decide the order. The failing file has to come first, so
    // that moving the second one shows that the run goes on after an error.
    ASSERT_LT(stuck, movable);

    const ArchiveMover::Result result = ArchiveMover::moveToTrash({stuck, movable}, {}, {});
    EXPECT_EQ(result.moved, 1);
    EXPECT_EQ(result.errors,
              QStringList{QStringLiteral("A001.mov: ") + message(TrashError::otherDisk)});
    EXPECT_EQ(readFile(stuck), "a");
    EXPECT_FALSE(SafeFs::lexists(movable));
}

TEST(ArchiveMoverSummary, Lines) {
    struct Case {
        const char* name;
        ArchiveMover::Result result;
        std::optional<QString> expected;
    };
    // With all counts zero there is no text at all. Sizes use decimal units, so 3000000 bytes read
    // as 3 MB. Of five error lines the first three are shown, with no lines for counts of zero.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"movedAndKept",
         {2, 3000000, 1, {}},
         QStringLiteral("2 originals moved to the Moravela trash (3 MB, freed when you empty "
                        "it).\n1 original kept in place: another library still uses it.")},
        {"firstThreeErrors",
         {0, 0, 0, {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5"}},
         QStringLiteral("a: 1\nb: 2\nc: 3")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchiveMover::moveSummary(c.result), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace moravela
