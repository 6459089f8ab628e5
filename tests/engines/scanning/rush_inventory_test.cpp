/*
 * Checks how RushExporter::collect lists the media of a library package, how rushKindOf sorts file
 * names into kinds, and how folderNames gives each library a folder name of its own. The collect
 * tests build a package with LibraryFixture, add stored files or links, and compare the sorted
 * RushItem list. A stored file is its own source, while a link takes name, size, kind and
 * availability from its target. One test needs a mounted loop volume and another a sample library,
 * which it skips when absent.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "engines/scanning/RushInventory.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::fcp::Fill;
using test::fcp::LibraryFixture;

TEST(RushKindTest, FixedListsFirstThenTheTypeDatabase) {
    struct Case {
        const char* name;
        RushKind kind;
    };
    // Case does not matter, and only the part after the last dot counts: archive.tar.gz is judged
    // by gz. A trailing dot leaves nothing to judge and gives other, while .mts is a video
    // although nothing stands before its dot.
    const Case cases[] = {
        {"clip.MTS", RushKind::video},     {"IMG_1.DNG", RushKind::photo},
        {"A001.R3D", RushKind::video},     {"x.braw", RushKind::video},
        {"shot.heic", RushKind::photo},    {"raw.CR3", RushKind::photo},
        {"song.m4a", RushKind::audio},     {"take.wav", RushKind::audio},
        {"still.png", RushKind::photo},    {"photo.JPG", RushKind::photo},
        {"clip.mov", RushKind::video},     {"clip.MP4", RushKind::video},
        {"project.motn", RushKind::other}, {"README", RushKind::other},
        {"notes.txt", RushKind::other},    {"archive.tar.gz", RushKind::other},
        {"trailing.", RushKind::other},    {".mts", RushKind::video},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rushKindOf(QString::fromUtf8(c.name)), c.kind) << c.name;
    }
}

class CollectTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // Footage lies beside the library package, not in it, so links to it give items whose inside
    // flag is false.
    QString footage(const QString& name) const { return dir.filePath("Footage/" + name); }
    QStringList names(const QList<RushItem>& items) const {
        QStringList out;
        for (const RushItem& i : items) {
            out << i.fileName;
        }
        return out;
    }
};

TEST_F(CollectTest, ListsOriginalMediaOfEveryEventInFinderOrder) {
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event("Event A");
    library.event("Event B");
    library.storedMedia("Event A", "Clip 10.mov", 100);
    // The names are chosen to tell sort rules apart. Ignoring case and comparing digits as numbers
    // gives clip 1, Clip 2, Clip 10; a plain comparison would put Clip 10 before Clip 2 and the
    // lower-case name last. The event a file belongs to plays no part.
    library.storedMedia("Event B", "Clip 2.mov", 200);
    library.storedMedia("Event B", "clip 1.mov", 300);
    library.storedMedia("Event A", "Card/banana.MOV", 400);  // a subfolder is listed too
    library.storedMedia("Event A", "Apple.mov", 500);
    library.storedMedia("Event A", ".DS_Store", 6);
    library.mediaLink("Event A", ".hidden link.mov", footage("h.mov"));
    // Generated areas are never rushes, wherever they lie.
    library.renderFile("Event A", "Clip 3.mov", 10);
    library.peaksFile("Event A", "Clip 4.mov", 10);
    library.analysisFile("Event B", "Clip 5.mov", 10);
    library.optimizedFile("Event B", "Clip 6.mov", 10);
    library.proxyFile("Event B", "Clip 7.mov", 10);
    library.file("Event B/Transcoded Media/Other/Clip 8.mov", 10);
    // Lying under Original Media is not enough: a Render Files folder inside it is left out as
    // well.
    library.file("Event B/Original Media/Render Files/Clip 9.mov", 10);
    library.file("Render Files/Clip 11.mov", 10);

    const QList<RushItem> items = RushExporter::collect(library.path(), "LIB-ID");
    EXPECT_EQ(names(items),
              (QStringList{"Apple.mov", "banana.MOV", "clip 1.mov", "Clip 2.mov", "Clip 10.mov"}));
    for (const RushItem& item : items) {
        EXPECT_EQ(item.libraryID, QStringLiteral("LIB-ID"));
        EXPECT_TRUE(item.inside && item.available);
        EXPECT_EQ(item.linkPath, item.sourcePath);
        EXPECT_EQ(item.kind, RushKind::video);
        EXPECT_TRUE(item.linkPath.startsWith(library.path() + "/Event "));
    }
    EXPECT_EQ(items[0].size, 500);
    EXPECT_EQ(items[1].linkPath, library.path() + "/Event A/Original Media/Card/banana.MOV");
}

TEST_F(CollectTest, EqualNamesKeepTheirOrderOfDiscovery) {
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event("Day");
    library.storedMedia("Day", "A/Same.mov", 1);
    library.storedMedia("Day", "B/Same.mov", 2);
    library.storedMedia("Day", "C/Same.mov", 3);
    library.storedMedia("Day", "Other.mov", 4);
    const QList<RushItem> first = RushExporter::collect(library.path(), "L");
    ASSERT_EQ(names(first), (QStringList{"Other.mov", "Same.mov", "Same.mov", "Same.mov"}));
    // The same walk gives the same order every time.
    EXPECT_EQ(RushExporter::collect(library.path(), "L"), first);
}

TEST_F(CollectTest, LinksStandForTheirTargets) {
    const QString day1 = test::fcp::writeFile(footage("Day1.MTS"), 1234, Fill::data, 1);
    const QString b = test::fcp::writeFile(footage("b.wav"), 99, Fill::data, 2);
    QDir().mkpath(footage("Folder"));
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event("Day");
    const QString linkA = library.mediaLink("Day", "A001.mov", day1);
    // A relative target is resolved from the folder that holds the link: three steps up from
    // Lib.fcpbundle/Day/Original Media reach the temporary folder, and Footage/b.wav follows from
    // there.
    const QString linkRel = library.mediaLink("Day", "Rel.mov", "../../../Footage/b.wav");
    const QString linkGone = library.mediaLink("Day", "Gone.mov", footage("gone.mov"));
    const QString linkFolder = library.mediaLink("Day", "Dir", footage("Folder"));
    const QString linkAway =
        library.mediaLink("Day", "Away.mov", "/Volumes/Offline Disk/Footage/x.mov");

    const QList<RushItem> items = RushExporter::collect(library.path(), "L");
    // Sorting uses the target's name, so the link A001.mov stands second, as Day1.MTS. A missing
    // target keeps its path and gets its kind from the name, with size 0 and available false. A
    // folder exists but still counts as not available.
    const QList<RushItem> expected = {
        {"L", linkRel, "b.wav", b, 99, RushKind::audio, false, true},
        {"L", linkA, "Day1.MTS", day1, 1234, RushKind::video, false, true},
        {"L", linkFolder, "Folder", footage("Folder"), 0, RushKind::other, false, false},
        {"L", linkGone, "gone.mov", footage("gone.mov"), 0, RushKind::video, false, false},
        {"L", linkAway, "x.mov", "/Volumes/Offline Disk/Footage/x.mov", 0, RushKind::video, false,
         false},
    };
    EXPECT_EQ(items, expected);
}

TEST_F(CollectTest, LinkThroughADiskNameUsesTheMountedVolume) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, QStringLiteral("Inventory Rush"));
    const QString local = test::fcp::writeFile(disk->path("Footage/a.mov"), 4321, Fill::data, 3);
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event("Day");
    // The link names the disk by its label, which must equal the label given to the loop volume
    // above. The expected source path is the one below the real mount point.
    library.mediaLink("Day", "a.mov", "/Volumes/Inventory Rush/Footage/a.mov");
    const QList<RushItem> items = RushExporter::collect(library.path(), "L");
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].sourcePath, local);
    EXPECT_TRUE(items[0].available);
    EXPECT_EQ(items[0].size, 4321);
}

TEST_F(CollectTest, PackageThatCannotBeReadGivesNothing) {
    EXPECT_TRUE(RushExporter::collect(dir.filePath("Gone.fcpbundle"), "L").isEmpty());
}

TEST(CollectRealLibraryTest, ListsTheSampleLibrarysStoredMedia) {
    const QString path = test::testDataDir() + "/fcp-library/Test Library.fcpbundle";
    if (!QFileInfo(path).isDir()) {
        GTEST_SKIP() << "sample library missing at " << path.toStdString();
    }
    const QList<RushItem> items = RushExporter::collect(path, "REAL");
    ASSERT_EQ(items.size(), 1);
    const QString media = QDir::cleanPath(path) + "/Event/Original Media/test_1080p.mov";
    EXPECT_EQ(items[0], (RushItem{"REAL", media, "test_1080p.mov", media, 1617234, RushKind::video,
                                  true, true}));
}

TEST(FolderNamesTest, UniqueWithoutRegardToCase) {
    struct Case {
        QStringList names;
        QStringList expected;
    };
    // Names are cleaned first, then numbered in list order against the names already given,
    // ignoring case. In the sixth row the empty name becomes Library, so Library becomes Library
    // (2), and library (2) now clashes and becomes library (2) (2). In the seventh row X (2) is
    // taken by a real name, so the second X goes on to (3).
    const Case cases[] = {
        {{"Wedding", "wedding", "Wedding"}, {"Wedding", "wedding (2)", "Wedding (3)"}},
        {{"A/B: C"}, {"A-B- C"}},
        {{"   "}, {"Library"}},
        {{".hidden"}, {"Library"}},
        {{" \n Trip \t\n"}, {"Trip"}},
        {{"", "Library", "library (2)"}, {"Library", "Library (2)", "library (2) (2)"}},
        {{"X", "X (2)", "X"}, {"X", "X (2)", "X (3)"}},
        {{"Été", "ÉTÉ"}, {"Été", "ÉTÉ (2)"}},
    };
    for (const Case& c : cases) {
        QList<LibraryRushes> libraries;
        for (int i = 0; i < c.names.size(); ++i) {
            // The result is keyed by id because names repeat; index-based ids tie each result to
            // its row.
            libraries.push_back({QStringLiteral("id%1").arg(i), c.names[i], QString(), {}});
        }
        const QHash<QString, QString> names = RushExporter::folderNames(libraries);
        ASSERT_EQ(names.size(), c.names.size());
        for (int i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(names.value(QStringLiteral("id%1").arg(i)), c.expected[i])
                << c.names.join('|').toStdString();
        }
    }
}

}  // namespace
}  // namespace moravela
