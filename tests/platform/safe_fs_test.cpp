/*
 * Tests the file operations that must not lose or overwrite data: renaming without replacing,
 * swapping a link's target, removing a tree, measuring size and resolving folders. Each test
 * builds its items in a temporary folder, runs one operation, and checks both the returned error
 * number and what is on disk afterwards. The rename cases run through a table that covers the
 * normal call and its fallback with the same expectations. Links recur throughout, because
 * following one at the wrong moment would touch files outside the item.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>

#include "model/Result.h"
#include "platform/SafeFs.h"
#include "support/FileOpsFixtures.h"

namespace moravela {
namespace {

using test::readFile;
using test::symlinkTo;
using test::writeFile;

enum class Kind { file, folder, link };

// Puts the tag where fingerprint() finds it again: in the file, in a file inside the folder, or in
// the link's target. The link points nowhere on purpose, so code that follows it would think the
// place is free.
void make(Kind kind, const QString& path, const QByteArray& tag) {
    switch (kind) {
        case Kind::file:
            writeFile(path, tag);
            break;
        case Kind::folder:
            writeFile(path + QStringLiteral("/inner.txt"), tag);
            break;
        case Kind::link:
            symlinkTo(QStringLiteral("/nowhere/") + QString::fromUtf8(tag), path);
            break;
    }
}

QByteArray fingerprint(Kind kind, const QString& path) {
    switch (kind) {
        case Kind::file:
            return readFile(path);
        case Kind::folder:
            return readFile(path + QStringLiteral("/inner.txt"));
        case Kind::link:
            // Skips the nine characters of "/nowhere/", so "/nowhere/source" gives "source". The
            // substitute text is nine characters long as well and gives an empty result, which
            // matches no tag.
            return SafeFs::readLink(path).value_or("<no link>").mid(9);
    }
    return {};
}

struct RenameCase {
    const char* name;
    Kind source;
    std::optional<Kind> target;  // what already sits at the destination
    bool fallback;               // the path taken where RENAME_NOREPLACE is refused
};

class RenameNoReplace : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameNoReplace, NeverReplacesAndNeverLoses) {
    const RenameCase c = GetParam();
    QTemporaryDir dir;
    const QString from = dir.path() + QStringLiteral("/from");
    const QString to = dir.path() + QStringLiteral("/to");
    make(c.source, from, "source");
    if (c.target) {
        make(*c.target, to, "target");
    }
    // The fallback is called directly, because on a file system that supports RENAME_NOREPLACE the
    // normal call need not reach it.
    const int error = c.fallback ? SafeFs::detail::renameNoReplaceFallback(from, to)
                                 : SafeFs::renameNoReplace(from, to);
    // With anything at the destination, a dangling link included, the rename must fail and leave
    // both items with their own content.
    if (c.target) {
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(fingerprint(c.source, from), "source");
        EXPECT_EQ(fingerprint(*c.target, to), "target");
    } else {
        EXPECT_EQ(error, 0) << systemErrorText(error).toStdString();
        // Checks the name itself without following links, so that a dangling link left at the
        // source would be noticed.
        EXPECT_FALSE(SafeFs::lexists(from));
        EXPECT_EQ(fingerprint(c.source, to), "source");
    }
}

// The last argument names each test after its case. GoogleTest allows only letters, digits and
// underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameNoReplace,
    ::testing::Values(RenameCase{"fileToFree", Kind::file, std::nullopt, false},
                      RenameCase{"folderToFree", Kind::folder, std::nullopt, false},
                      RenameCase{"linkToFree", Kind::link, std::nullopt, false},
                      RenameCase{"fileOverFile", Kind::file, Kind::file, false},
                      RenameCase{"fileOverDanglingLink", Kind::file, Kind::link, false},
                      RenameCase{"folderOverFolder", Kind::folder, Kind::folder, false},
                      RenameCase{"fallbackFileToFree", Kind::file, std::nullopt, true},
                      RenameCase{"fallbackFolderToFree", Kind::folder, std::nullopt, true},
                      RenameCase{"fallbackLinkToFree", Kind::link, std::nullopt, true},
                      RenameCase{"fallbackFileOverFile", Kind::file, Kind::file, true},
                      RenameCase{"fallbackFileOverDanglingLink", Kind::file, Kind::link, true},
                      RenameCase{"fallbackLinkOverFile", Kind::link, Kind::file, true},
                      RenameCase{"fallbackFolderOverFile", Kind::folder, Kind::file, true},
                      RenameCase{"fallbackFolderOverFolder", Kind::folder, Kind::folder, true}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return info.param.name; });

TEST(SafeFs, RenameAcrossDisksFailsWithoutCopying) {
    // /dev/shm is a tmpfs of its own on Linux: a rename onto it must fail, never copy.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isDir()) {
        GTEST_SKIP() << "no /dev/shm file system on this machine";
    }
    QTemporaryDir dir;
    QTemporaryDir other(QStringLiteral("/dev/shm/moravela-tests-H-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString from = dir.path() + QStringLiteral("/clip.mov");
    writeFile(from, "frames");
    // Both ways use the same source and target. That works because a failed rename leaves the
    // source in place for the second pass.
    for (bool fallback : {false, true}) {
        const QString to = other.path() + QStringLiteral("/clip.mov");
        const int error = fallback ? SafeFs::detail::renameNoReplaceFallback(from, to)
                                   : SafeFs::renameNoReplace(from, to);
        // EXDEV is passed on, so the caller decides whether to copy. The checks below make sure
        // that no partial target appeared and the source is intact.
        EXPECT_EQ(error, EXDEV);
        EXPECT_FALSE(SafeFs::lexists(to));
        EXPECT_EQ(readFile(from), "frames");
    }
}

TEST(SafeFs, ReplaceSymlinkKeepsExactTextAndLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString link = dir.path() + QStringLiteral("/Clip 001.mov");
    ASSERT_TRUE(symlinkTo(QStringLiteral("/old/place.mov"), link));
    // Targets are raw bytes and must come back unchanged: a relative one stays relative and the
    // accent keeps its encoding. The last one returns to the text the link began with.
    const QByteArray targets[] = {"../relative/Clip é.mov", "/Volumes/Rushes/Day 1/A001.mov",
                                  "/old/place.mov"};
    for (const QByteArray& target : targets) {
        ASSERT_EQ(SafeFs::replaceSymlink(link, target), 0);
        EXPECT_EQ(SafeFs::readLink(link), target);
    }
    // Hidden entries are included to catch a temporary link, and System because QDir otherwise
    // leaves out dangling links. Only the link itself may be listed.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Clip 001.mov")});
}

TEST(SafeFs, ReplaceSymlinkNeverReplacesARealItem) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/clip.mov");
    writeFile(file, "frames");
    // A real file under that name is refused with EINVAL, since replacing it would destroy its
    // content.
    EXPECT_EQ(SafeFs::replaceSymlink(file, "/elsewhere.mov"), EINVAL);
    EXPECT_EQ(readFile(file), "frames");
    // A link that does not exist is not created; the call only changes one that is there. The
    // count of 1 below confirms this.
    EXPECT_EQ(SafeFs::replaceSymlink(dir.path() + QStringLiteral("/absent"), "/x"), ENOENT);
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
              1);
}

TEST(SafeFs, RemoveTreeNeverFollowsLinks) {
    QTemporaryDir dir;
    // Lies beside the tree to be removed, and the links inside the tree lead to it.
    const QString outside = dir.path() + QStringLiteral("/Rushes");
    writeFile(outside + QStringLiteral("/A001.mov"), "rush");
    writeFile(outside + QStringLiteral("/Day 2/A002.mov"), "rush 2");
    const QString tree = dir.path() + QStringLiteral("/Old.fcpbundle");
    writeFile(tree + QStringLiteral("/Event/Original Media/.hidden"), "h");
    // The three links point to a file, a subfolder and the whole outside folder, so following any
    // of them would delete rushes.
    ASSERT_TRUE(symlinkTo(outside + QStringLiteral("/A001.mov"),
                          tree + QStringLiteral("/Event/Original Media/A001.mov")));
    ASSERT_TRUE(
        symlinkTo(outside + QStringLiteral("/Day 2"), tree + QStringLiteral("/Event/Day 2")));
    ASSERT_TRUE(symlinkTo(outside, tree + QStringLiteral("/all")));
    // A folder without write permission is still emptied.
    writeFile(tree + QStringLiteral("/Locked/file"), "x");
    ::chmod(QFile::encodeName(tree + QStringLiteral("/Locked")).constData(), 0555);

    // Deleting an entry needs write permission on the folder that holds it, so for an ordinary
    // user the 0555 folder must be made writable first.
    EXPECT_EQ(SafeFs::removeTree(tree), 0);
    EXPECT_FALSE(SafeFs::lexists(tree));
    EXPECT_EQ(readFile(outside + QStringLiteral("/A001.mov")), "rush");
    EXPECT_EQ(readFile(outside + QStringLiteral("/Day 2/A002.mov")), "rush 2");
}

TEST(SafeFs, RemoveTreeOfALinkRemovesOnlyTheLink) {
    QTemporaryDir dir;
    writeFile(dir.path() + QStringLiteral("/real/file"), "keep");
    ASSERT_TRUE(
        symlinkTo(dir.path() + QStringLiteral("/real"), dir.path() + QStringLiteral("/link")));
    // A link given as the starting point is treated like one found inside a tree: the link goes
    // and its target stays.
    EXPECT_EQ(SafeFs::removeTree(dir.path() + QStringLiteral("/link")), 0);
    EXPECT_FALSE(SafeFs::lexists(dir.path() + QStringLiteral("/link")));
    EXPECT_EQ(readFile(dir.path() + QStringLiteral("/real/file")), "keep");
    // The root folder is refused outright with EINVAL.
    EXPECT_EQ(SafeFs::removeTree(QStringLiteral("/")), EINVAL);
}

TEST(SafeFs, LogicalSizeCountsHiddenFilesAndLinksAsLinks) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Lib.fcpbundle");
    writeFile(folder + QStringLiteral("/a"), QByteArray(1000, 'a'));
    writeFile(folder + QStringLiteral("/.hidden"), QByteArray(20, 'h'));
    writeFile(folder + QStringLiteral("/deep/er/b"), QByteArray(300, 'b'));
    writeFile(dir.path() + QStringLiteral("/big"), QByteArray(100000, 'x'));
    ASSERT_TRUE(symlinkTo(dir.path() + QStringLiteral("/big"), folder + QStringLiteral("/l")));
    // A link inside a folder counts with the length of its target text in UTF-8 bytes, not with
    // the 100000 bytes of the file it leads to.
    const qint64 linkLength = (dir.path() + QStringLiteral("/big")).toUtf8().size();
    // The files give 1320 bytes. If the target were "/tmp/t/big", its 10 bytes would make 1330.
    EXPECT_EQ(SafeFs::logicalSize(folder), 1000 + 20 + 300 + linkLength);
    // A link that is asked for directly is followed, unlike the same link met while adding up the
    // folder.
    EXPECT_EQ(SafeFs::logicalSize(folder + QStringLiteral("/l")), 100000);
    // Something absent measures 0, so this result alone does not tell it from an empty item.
    EXPECT_EQ(SafeFs::logicalSize(dir.path() + QStringLiteral("/absent")), 0);
}

TEST(SafeFs, ResolveFoldersKeepsTheLastComponent) {
    QTemporaryDir dir;
    // Canonical from the start, because the expected results are compared as text and the
    // temporary folder may lie behind a link.
    const QString real = QDir(dir.path()).canonicalPath() + QStringLiteral("/real");
    QDir().mkpath(real);
    ASSERT_TRUE(symlinkTo(real, dir.path() + QStringLiteral("/alias")));
    ASSERT_TRUE(symlinkTo(QStringLiteral("/etc"), real + QStringLiteral("/finalLink")));
    // The alias is a folder on the way and is resolved, but finalLink is the last part and stays
    // itself. A full resolution would end in /etc.
    EXPECT_EQ(SafeFs::resolveFolders(dir.path() + QStringLiteral("/alias/finalLink")),
              real + QStringLiteral("/finalLink"));
    // Parts that do not exist are kept as written after the resolved beginning.
    EXPECT_EQ(SafeFs::resolveFolders(dir.path() + QStringLiteral("/alias/missing/x")),
              real + QStringLiteral("/missing/x"));
    // The ".." is gone from the result, and the last part need not exist.
    EXPECT_EQ(SafeFs::resolveFolders(dir.path() + QStringLiteral("/alias/../real/y")),
              real + QStringLiteral("/y"));
}

}  // namespace
}  // namespace moravela
