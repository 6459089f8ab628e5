/*
 * Builds library packages in temporary folders, analyses them and compares the record with figures
 * measured separately from the same files. Sizes on disk come from allocated and allocatedBelow,
 * which ask the file system, while linked media is expected in plain file lengths. The tests go
 * from path and disk names to sizes by area, media links, events, cache packages and dates, and
 * then to links into the archive. Volumes are mostly made up by diskAt, so the temporary folder
 * plays the part of a disk. The last two tests check a whole generated library and a sample
 * library that is skipped when absent.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>

#include "engines/archive/ArchivePlaces.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "support/FakeArchiveCounter.h"
#include "support/FakePlatform.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::fcp::Fill;
using test::fcp::LibraryFixture;

// st_blocks counts units of 512 bytes whatever the block size of the file system, so a file taking
// 12288 bytes has 24 of them. lstat measures a link itself and not its target. A failure gives 0,
// so callers that rely on the size should check it first.
qint64 allocated(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : 0;
}

// The allocated size of every entry that is not a folder, hidden ones and links included.
qint64 allocatedBelow(const QString& root) {
    // A second, independent count to hold against totalSize. The iterator does not enter linked
    // folders, and QDir::System is needed for it to list broken links.
    qint64 total = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // isDir follows links, so a link to a folder needs the second test to be counted as an
        // entry.
        if (!info.isDir() || info.isSymLink()) {
            total += allocated(path);
        }
    }
    return total;
}

// The identifier is built from the name, so the default disk is "UUID-Work". Tests that compare a
// volumeID or build a library identifier depend on this form.
MountedVolume diskAt(const QString& mount, const QString& name = QStringLiteral("Work")) {
    return test::mountedVolume(QStringLiteral("UUID-") + name, name, mount);
}

MountedVolume startupDisk() {
    return test::mountedVolume(QStringLiteral("UUID-ROOT"), QStringLiteral("System"),
                               QStringLiteral("/"), true);
}

// lutimes changes a link itself and not its target. The times are whole seconds, so they can be
// compared exactly with a date made from seconds.
void setModified(const QString& path, qint64 seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::lutimes(QFile::encodeName(path).constData(), times);
}

// ---- Paths and disk names -------------------------------------------------------------

TEST(LibraryPathsTest, RelativePathOnTheStartupDiskAndOnOtherDisks) {
    struct Case {
        QString path;
        MountedVolume volume;
        QString expected;
    };
    // A mount path may end in a slash or not. "/media/ann/Workshop" begins with the text
    // "/media/ann/Work" but lies on another disk, so a match must end at a folder boundary. A path
    // outside the volume comes back unchanged, with its leading slash.
    const Case cases[] = {
        {"/Users/ann/Movies/Trip.fcpbundle", startupDisk(), "Users/ann/Movies/Trip.fcpbundle"},
        {"/Volumes/Work/Jobs/A.fcpbundle", diskAt("/Volumes/Work"), "Jobs/A.fcpbundle"},
        {"/media/ann/Work/Jobs/A.fcpbundle", diskAt("/media/ann/Work/"), "Jobs/A.fcpbundle"},
        {"/media/ann/Workshop/A.fcpbundle", diskAt("/media/ann/Work"),
         "/media/ann/Workshop/A.fcpbundle"},
        {"/elsewhere/A.fcpbundle", diskAt("/media/ann/Work"), "/elsewhere/A.fcpbundle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryAnalyzer::relativePath(c.path, c.volume), c.expected)
            << c.path.toStdString();
    }
}

TEST(LibraryPathsTest, DiskLabelsAndOfflineDisks) {
    struct Case {
        QString path;
        QString label;
        bool offline;
    };
    // "/Volumes/" has an empty disk name and gives "Unknown", while "/Volumes" and "/VolumesX" are
    // ordinary folders of the start-up disk. The offline cases hold only while no disk called
    // "Rushes Not Here" is mounted.
    const Case cases[] = {
        {"/Users/ann/Movies/a.mov", "Startup disk", false},
        {"/home/ann/a.mov", "Startup disk", false},
        {"/Volumes/", "Unknown", false},
        {"/Volumes", "Startup disk", false},
        {"/Volumes/Rushes Not Here/Day1/a.mov", "Rushes Not Here", true},
        {"/Volumes/Rushes Not Here", "Rushes Not Here", true},
        {"/VolumesX/a.mov", "Startup disk", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryAnalyzer::diskLabel(c.path), c.label) << c.path.toStdString();
        EXPECT_EQ(LibraryAnalyzer::isOnOfflineDisk(c.path), c.offline) << c.path.toStdString();
    }
}

// ---- Sizes by area ----------------------------------------------------------------------

struct AreaCase {
    const char* name;
    const char* file;  // inside the package
    // Empty means that the file adds to the total but to none of the generated areas.
    std::optional<GeneratedKind> kind;
    bool internalMedia;
};
// GoogleTest finds this function by its name and argument type. Without it a failing case would be
// printed as raw bytes.
void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class GeneratedAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(GeneratedAreaTest, FileCountsInItsAreaAndInTheTotal) {
    const AreaCase& c = GetParam();
    QTemporaryDir dir;
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event(QStringLiteral("Day"));
    const QString file = library.file(QString::fromUtf8(c.file), 3 * 4096, Fill::allocated);
    ASSERT_FALSE(file.isEmpty());
    // The size is measured and not taken from the requested length, since the file system decides
    // how many blocks a file gets.
    const qint64 size = allocated(file);
    ASSERT_GT(size, 0);

    const LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    // Only the field for the expected area is set. Comparing the whole structure therefore also
    // shows that the file was not counted in a second area.
    GeneratedSizes expected;
    if (c.kind) {
        switch (*c.kind) {
            case GeneratedKind::render:
                expected.render = size;
                break;
            case GeneratedKind::cache:
                expected.cache = size;
                break;
            case GeneratedKind::optimized:
                expected.optimized = size;
                break;
            case GeneratedKind::proxy:
                expected.proxy = size;
                break;
        }
    }
    EXPECT_EQ(r.generated, expected);
    EXPECT_EQ(r.totalSize, allocatedBelow(library.path()));
    EXPECT_EQ(r.media.internalCount, c.internalMedia ? 1 : 0);
    EXPECT_EQ(r.originalMediaSize, c.internalMedia ? size : 0);
}

// Some cases fix which rule wins. Peaks Data below Render Files is cache and not render, and
// Render Files below Original Media is render and not stored media. A Render Files folder at the
// top of the package counts without an event, and a hidden file in Original Media is stored media
// like any other. The names become parts of test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Package, GeneratedAreaTest,
    ::testing::Values(
        AreaCase{"RenderFolder", "Day/Render Files/FFRender/Frame 0", GeneratedKind::render, false},
        AreaCase{"RenderDirect", "Day/Render Files/frame", GeneratedKind::render, false},
        AreaCase{"Peaks", "Day/Render Files/Peaks Data/a.peaks", GeneratedKind::cache, false},
        AreaCase{"Analysis", "Day/Analysis Files/Optical Flow/x", GeneratedKind::cache, false},
        AreaCase{"Optimized", "Day/Transcoded Media/High Quality Media/c.mov",
                 GeneratedKind::optimized, false},
        AreaCase{"Proxy", "Day/Transcoded Media/Proxy Media/c.mov", GeneratedKind::proxy, false},
        AreaCase{"OtherTranscoded", "Day/Transcoded Media/Other/c.mov", std::nullopt, false},
        AreaCase{"RenderBeatsOriginal", "Day/Original Media/Render Files/c.mov",
                 GeneratedKind::render, false},
        AreaCase{"RenderAtPackageTop", "Render Files/f", GeneratedKind::render, false},
        AreaCase{"Stored", "Day/Original Media/Clip.mov", std::nullopt, true},
        AreaCase{"StoredInSubfolder", "Day/Original Media/Card 1/Clip.mov", std::nullopt, true},
        AreaCase{"HiddenStored", "Day/Original Media/.DS_Store", std::nullopt, true},
        AreaCase{"Uncategorised", "Day/Shared Items/x.plist", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Media links ------------------------------------------------------------------------

class MediaLinksTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString footage() const { return dir.filePath("Footage"); }
};

TEST_F(MediaLinksTest, PresentMissingAndOfflineTargets) {
    // The files have different lengths, so the sum checked below shows which of them were counted.
    const QString a = test::fcp::writeFile(footage() + "/a.mov", 100000, Fill::data, 1);
    const QString b = test::fcp::writeFile(footage() + "/b.mov", 50000, Fill::data, 2);
    QDir().mkpath(footage() + "/Dir");
    // A link whose target does not exist, so that a media link can lead to something that is there
    // as an entry but resolves to nothing.
    test::fcp::makeLink(footage() + "/chain.mov", footage() + "/nothing.mov");

    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event(QStringLiteral("Day 1"));
    const QString inside = library.file("Day 1/Clips/c.mov", 30000, Fill::data, 3);
    library.storedMedia("Day 1", "Stored.mov", 8192);
    library.mediaLink("Day 1", "A001.mov", a);
    library.mediaLink("Day 1", "A002.mov", a);  // a second link to the same file
    // Relative targets start from the folder that holds the link. From "Lib.fcpbundle/Day
    // 1/Original Media" three steps up reach the temporary folder, and one step up reaches "Day
    // 1".
    library.mediaLink("Day 1", "Rel.mov", "../../../Footage/b.mov");
    library.mediaLink("Day 1", "Inside.mov", "../Clips/c.mov");
    library.mediaLink("Day 1", "Folder", footage() + "/Dir");
    const QString gone = library.mediaLink("Day 1", "Gone.mov", footage() + "/gone.mov");
    const QString chain = library.mediaLink("Day 1", "Chain.mov", footage() + "/chain.mov");
    const QString away =
        library.mediaLink("Day 1", "Away.mov", "/Volumes/Offline Disk/Footage/x.mov");

    const LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    EXPECT_EQ(r.media.internalCount, 1);
    // The five are both links to a.mov, Rel, Inside and Folder, so a target inside the package
    // still counts as external. Gone and Chain are missing and Away is offline.
    EXPECT_EQ(r.media.externalCount, 5);
    EXPECT_EQ(r.media.missingCount, 2);
    EXPECT_EQ(r.media.offlineCount, 1);
    EXPECT_EQ(r.media.externalDisks, (QStringList{"Offline Disk", "Startup disk"}));
    // The 100000 bytes of a.mov are added once although two links lead to it. The linked folder
    // adds only its own entry size, not its contents.
    EXPECT_EQ(r.linkedMediaSize, 100000 + 50000 + 30000 + QFileInfo(footage() + "/Dir").size());
    EXPECT_EQ(r.eventCount, 1);

    QList<MediaIssue> issues = r.media.issues;
    // The order in which links are visited is not part of what is tested. Sorted by link path they
    // come as Away, Chain, Gone.
    std::sort(issues.begin(), issues.end(),
              [](const MediaIssue& x, const MediaIssue& y) { return x.linkPath < y.linkPath; });
    // An issue is named after the target, so Away.mov is listed as x.mov. For Chain.mov the path
    // given is the first step, chain.mov, and not the nothing.mov behind it.
    const QList<MediaIssue> expected = {
        {MediaIssue::Kind::offline, "x.mov", away, "/Volumes/Offline Disk/Footage/x.mov", "Day 1"},
        {MediaIssue::Kind::missing, "chain.mov", chain, footage() + "/chain.mov", "Day 1"},
        {MediaIssue::Kind::missing, "gone.mov", gone, footage() + "/gone.mov", "Day 1"},
    };
    EXPECT_EQ(issues, expected);
    EXPECT_EQ(r.totalSize, allocatedBelow(library.path()));
    EXPECT_FALSE(inside.isEmpty());
}

TEST_F(MediaLinksTest, IssuesStopAtTwoThousandButCountingGoesOn) {
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event(QStringLiteral("Day"));
    // One link more than the list holds, so 2001 missing files are counted and 2000 issues kept.
    // The expected numbers are written out, so a changed limit makes the test fail.
    for (int i = 0; i < LibraryAnalyzer::kMaxListedIssues + 1; ++i) {
        library.mediaLink("Day", QStringLiteral("m%1.mov").arg(i),
                          footage() + QStringLiteral("/gone/m%1.mov").arg(i));
    }
    library.mediaLink("Day", "off.mov", "/Volumes/Nowhere/off.mov");
    const LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    EXPECT_EQ(r.media.missingCount, 2001);
    EXPECT_EQ(r.media.offlineCount, 1);
    EXPECT_EQ(r.media.issues.size(), 2000);
    // Missing files do not name their disk: the 2001 targets in the temporary folder add no entry,
    // and only the offline link does.
    EXPECT_EQ(r.media.externalDisks, QStringList{"Nowhere"});
}

TEST_F(MediaLinksTest, LinksThroughADiskNameFindTheMountedVolume) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, QStringLiteral("Analyser Rush"));
    const QString a = test::fcp::writeFile(disk->path("Footage/a.mov"), 70000, Fill::data, 4);
    ASSERT_FALSE(a.isEmpty());
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event(QStringLiteral("Day"));
    // The path is the one a Mac would use for this disk, which is mounted elsewhere here. The disk
    // has to be found by its name and the rest of the path followed from its real mount point.
    library.mediaLink("Day", "Mac.mov", "/Volumes/Analyser Rush/Footage/a.mov");
    library.mediaLink("Day", "Local.mov", a);
    library.mediaLink("Day", "Lost.mov", "/Volumes/Analyser Rush/Footage/lost.mov");

    // The answer concerns the disk and not the file: lost.mov does not exist, but its disk is
    // mounted.
    EXPECT_FALSE(LibraryAnalyzer::isOnOfflineDisk("/Volumes/Analyser Rush/Footage/lost.mov"));
    EXPECT_EQ(LibraryAnalyzer::diskLabel(a), QStringLiteral("Analyser Rush"));
    const LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    EXPECT_EQ(r.media.externalCount, 2);
    EXPECT_EQ(r.media.missingCount, 1);  // the disk is there: the file is missing, not offline
    EXPECT_EQ(r.media.offlineCount, 0);
    EXPECT_EQ(r.media.externalDisks, QStringList{"Analyser Rush"});
    EXPECT_EQ(r.linkedMediaSize, 70000);  // one file behind both links
}

// ---- Events, cache package, dates -----------------------------------------------------------

TEST(LibraryAnalyzerTest, EventsAreFirstLevelFoldersWithTheirDatabase) {
    QTemporaryDir dir;
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event("Day 1");
    library.event("Day 2", /*emptyDatabase=*/true);
    library.folder("Notes");
    library.event("Day 1/Project");  // a database one level deeper is not an event
    library.file("CurrentVersion.fcpevent", 10);
    const LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    // Day 1 and Day 2 count, the second although its database is empty. Notes has no database,
    // Project lies too deep, and the database file at the top of the package is in no event
    // folder.
    EXPECT_EQ(r.eventCount, 2);
}

TEST(LibraryAnalyzerTest, CachePackageAddsGeneratedSizesOnly) {
    QTemporaryDir dir;
    LibraryFixture library(dir.filePath("Trip.fcpbundle"));
    library.event("Day");
    // The library has a render file of its own, so the test can tell adding the cache's sizes from
    // replacing the library's.
    library.renderFile("Day", "r", 4096);
    LibraryFixture cache = LibraryFixture::cache(dir.filePath("Trip.fcpcache"));
    const qint64 render = allocated(cache.renderFile("Day", "FFRender/f", 2 * 4096));
    const qint64 peaks = allocated(cache.peaksFile("Day", "p", 4096));
    const qint64 proxy = allocated(cache.proxyFile("Day", "c.mov", 5 * 4096));
    // Stored media and loose files in a cache package belong to no generated area, so they must
    // leave the record unchanged.
    cache.storedMedia("Day", "ignored.mov", 4096);
    cache.file("Day/loose.dat", 4096);

    // The same library without its cache gives the baseline for the sums below.
    const LibraryRecord without = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    const LibraryRecord with =
        LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), cache.path());
    EXPECT_EQ(with.cachePath, cache.path());
    // The total stays that of the library package alone, so the generated sizes together may
    // exceed it when a cache is attached.
    EXPECT_EQ(with.totalSize, without.totalSize);
    EXPECT_EQ(with.generated.render, without.generated.render + render);
    EXPECT_EQ(with.generated.cache, without.generated.cache + peaks);
    EXPECT_EQ(with.generated.proxy, proxy);
    EXPECT_EQ(with.generated.optimized, 0);
    EXPECT_EQ(with.media.internalCount, 0);

    const LibraryRecord missing =
        LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), dir.filePath("Gone.fcpcache"));
    // A cache path that leads nowhere is dropped from the record, and the sizes are those found
    // without a cache.
    EXPECT_FALSE(missing.cachePath.has_value());
    EXPECT_EQ(missing.generated, without.generated);
}

TEST(LibraryAnalyzerTest, ModifiedDateComesFromTheLibraryDatabaseElseThePackage) {
    QTemporaryDir dir;
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    const QString database = library.path() + "/CurrentVersion.flexolibrary";
    // The two dates differ, so the result shows which of them was used.
    setModified(database, 1700000000);
    setModified(library.path(), 1600000000);
    // One second of slack keeps the lower bound valid if the scan time is stored in coarser steps
    // than the clock.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    EXPECT_EQ(r.modified, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_GE(r.lastScanned, before);
    EXPECT_LE(r.lastScanned, QDateTime::currentDateTimeUtc());

    QFile::remove(database);
    // Removing the database changed the modification time of the package folder, so it has to be
    // set again.
    setModified(library.path(), 1600000000);
    r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    EXPECT_EQ(r.modified, QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
}

TEST(LibraryAnalyzerTest, PackageThatCannotBeReadGivesIdentityOnly) {
    QTemporaryDir dir;
    // Neither the package nor its Jobs folder is created. The expected identifier, relative path
    // and name can all be derived from the path and the volume alone.
    const QString path = dir.filePath("Jobs/Gone.fcpbundle");
    const LibraryRecord r = LibraryAnalyzer::analyze(path, diskAt(dir.path(), "Work"), {});
    EXPECT_EQ(r.volumeID, QStringLiteral("UUID-Work"));
    EXPECT_EQ(r.relativePath, QStringLiteral("Jobs/Gone.fcpbundle"));
    EXPECT_EQ(r.name, QStringLiteral("Gone"));
    EXPECT_EQ(r.lastKnownPath, path);
    EXPECT_EQ(r.totalSize, 0);
    EXPECT_EQ(r.eventCount, 0);
    EXPECT_EQ(r.media, MediaSummary{});
    EXPECT_EQ(r.linkedMediaSize, 0);
    EXPECT_FALSE(r.modified.has_value());
    // The alternatives are joined, so the check fails as soon as one of the three has a value.
    EXPECT_FALSE(r.photosCount || r.otherDiskCopies || r.verifiedAt);
}

TEST(LibraryAnalyzerTest, BackupLibraryKeepsItsFolderInItsName) {
    QTemporaryDir dir;
    LibraryFixture backup =
        test::fcp::makeBackup(dir.filePath("Final Cut Backups"), "Trip",
                              QDateTime(QDate(2024, 1, 1), QTime(10, 30), Qt::UTC));
    backup.event("Day");
    const LibraryRecord r = LibraryAnalyzer::analyze(backup.path(), diskAt(dir.path()), {});
    EXPECT_EQ(r.relativePath,
              QStringLiteral("Final Cut Backups/Trip/20240101_1030_GMT+0.fcpbundle"));
    // The name alone is just the time stamp, 10:30 UTC giving "1030_GMT+0". displayName puts the
    // parent folder "Trip" in front, so that backups of different libraries can be told apart.
    EXPECT_EQ(r.name, QStringLiteral("20240101_1030_GMT+0"));
    EXPECT_TRUE(r.inBackupFolder());
    EXPECT_EQ(r.displayName(), QStringLiteral("Trip \u2014 20240101_1030_GMT+0"));
    EXPECT_EQ(r.eventCount, 1);
}

// ---- The archive folder and the archive counts -----------------------------------------

class ArchiveCountsTest : public ::testing::Test {
  protected:
    test::TempHome home;
    QTemporaryDir dir;
    test::FakeArchiveCounter counter;
    // It holds a pointer to counter, so it must be declared after it: members are destroyed in
    // reverse order, and the counter outlives its installation.
    test::Installed<LibraryAnalyzer::ArchiveCounter> installed{&counter};
};

TEST_F(ArchiveCountsTest, WithoutTheCountsOnlyTheLinksIntoTheArchiveAreKnown) {
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    // No tally has been set on the counter. The number of links is still known, here 0, while the
    // copy and media counts stay empty instead of becoming 0.
    const LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path()), {});
    EXPECT_EQ(r.archivedLinkCount, 0);
    EXPECT_FALSE(r.archiveCopyCount || r.archiveMediaCount);
    EXPECT_EQ(r.archiveState().kind, LibraryRecord::ArchiveState::Kind::unknown);
}

TEST_F(ArchiveCountsTest, LinksIntoTheArchiveCountDirectlyAndThroughALinkedFolder) {
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    // The identifier joins the volume's identifier and the relative path with a bar. It must match
    // what the analysis derives from diskAt with the name "Work", or the override would not apply
    // to this library.
    const QString id = QStringLiteral("UUID-Work|Lib.fcpbundle");
    // The archive folder lies under the parent chosen for this library.
    ArchivePlaces::setOverride(dir.filePath("Archive"), {id});
    const QString archive = dir.filePath("Archive/Moravela Archive/Lib");
    // The files below are written to this path, so the test means something only if the archive
    // folder is really there.
    ASSERT_EQ(ArchivePlaces::folder(id, "Lib", library.path()), archive);
    const QString a = test::fcp::writeFile(archive + "/a.mov", 1000, Fill::data, 1);
    test::fcp::writeFile(archive + "/b.mov", 1000, Fill::data, 2);
    // The path through Alias does not begin with the archive folder's path. b.mov is recognised
    // only once the linked folder has been resolved.
    test::fcp::makeLink(dir.filePath("Alias"), dir.filePath("Archive"));
    const QString elsewhere =
        test::fcp::writeFile(dir.filePath("Other/c.mov"), 1000, Fill::data, 3);
    library.event("Day");
    library.mediaLink("Day", "a.mov", a);
    library.mediaLink("Day", "b.mov", dir.filePath("Alias/Moravela Archive/Lib/b.mov"));
    library.mediaLink("Day", "c.mov", elsewhere);

    LibraryRecord r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path(), "Work"), {});
    // a.mov and b.mov count, and c.mov lies outside the archive.
    EXPECT_EQ(r.archivedLinkCount, 2);

    struct Case {
        int countsLinks;
        int expected;
    };
    // The larger number wins. The links show 2, so a tally of 1 leaves 2 and a tally of 4 gives 4.
    for (const Case c : {Case{1, 2}, Case{4, 4}}) {
        counter.setTally(LibraryAnalyzer::ArchiveTally{5, 3, c.countsLinks});
        r = LibraryAnalyzer::analyze(library.path(), diskAt(dir.path(), "Work"), {});
        // The counter is asked with the package path, the library identifier and the name without
        // its extension, in this order.
        EXPECT_EQ(counter.asked(), (QStringList{library.path(), id, "Lib"}));
        EXPECT_EQ(r.archivedLinkCount, c.expected);
        EXPECT_EQ(r.archiveCopyCount, 3);
        EXPECT_EQ(r.archiveMediaCount, 5);
    }
}

// ---- Generated libraries -------------------------------------------------------------------

TEST(GeneratedLibraryTest, AnalysisMatchesTheShapeItWasBuiltTo) {
    QTemporaryDir dir;
    test::fcp::LibraryShape shape;
    shape.events = 3;
    // 65536 bytes, with a half of 32768 and an eighth of 8192, are all multiples of 4096. On a
    // file system with such blocks the allocated sizes equal the lengths, which the exact sums
    // below need.
    shape.mediaSize = 64 << 10;
    shape.fill = Fill::allocated;
    const QString path = test::fcp::generateLibrary(dir.filePath("Client/Project.fcpbundle"), shape,
                                                    dir.filePath("Media"));
    const LibraryRecord r = LibraryAnalyzer::analyze(path, diskAt(dir.path()), {});
    EXPECT_EQ(r.eventCount, 3);
    EXPECT_EQ(r.media.internalCount, 3 * shape.storedMedia);
    EXPECT_EQ(r.media.externalCount, 3 * shape.links);
    EXPECT_EQ(r.media.missingCount, 3 * shape.missingLinks);
    EXPECT_EQ(r.media.offlineCount, 3 * shape.offlineLinks);
    // Missing and offline links both make issues. The shape must stay small enough for their
    // number not to reach the limit on listed issues.
    EXPECT_EQ(r.media.issues.size(), 3 * (shape.missingLinks + shape.offlineLinks));
    EXPECT_EQ(r.media.externalDisks, (QStringList{"Offline Disk", "Startup disk"}));
    // The links have to lead to different files, since a file shared by several links would be
    // added once.
    EXPECT_EQ(r.linkedMediaSize, 3 * shape.links * shape.mediaSize);
    EXPECT_EQ(r.originalMediaSize, 3 * shape.storedMedia * shape.mediaSize);
    EXPECT_EQ(r.generated.optimized, 3 * shape.transcodedFiles * (shape.mediaSize / 2));
    EXPECT_EQ(r.generated.proxy, 3 * shape.transcodedFiles * (shape.mediaSize / 8));
    EXPECT_EQ(r.totalSize, allocatedBelow(path));
}

// ---- The library Final Cut Pro wrote ------------------------------------------------------

TEST(RealLibraryTest, AnalysesTheSampleLibraryInPlace) {
    const QString path = test::testDataDir() + "/fcp-library/Test Library.fcpbundle";
    if (!QFileInfo(path).isDir()) {
        GTEST_SKIP() << "sample library missing at " << path.toStdString();
    }
    // Links in the path are resolved first, so that the path, the expected relative path and the
    // files measured below agree.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const LibraryRecord r = LibraryAnalyzer::analyze(canonical, startupDisk(), {});
    const QString media = canonical + "/Event/Original Media/test_1080p.mov";
    EXPECT_EQ(r.name, QStringLiteral("Test Library"));
    // On the start-up disk, mounted at "/", the relative path is the full path without its first
    // slash.
    EXPECT_EQ(r.relativePath, canonical.mid(1));
    EXPECT_EQ(r.eventCount, 1);
    EXPECT_EQ(r.media.internalCount, 1);
    EXPECT_EQ(r.originalMediaSize, allocated(media));
    // Counts are not negative, so a sum of 0 means that each of the three is 0.
    EXPECT_EQ(r.media.externalCount + r.media.missingCount + r.media.offlineCount, 0);
    EXPECT_TRUE(r.media.issues.isEmpty());
    EXPECT_EQ(r.generated.render, allocatedBelow(canonical + "/Event/Render Files"));
    EXPECT_EQ(r.totalSize, allocatedBelow(canonical));
    EXPECT_EQ(r.modified,
              QFileInfo(canonical + "/CurrentVersion.flexolibrary").lastModified().toUTC());
}

}  // namespace
}  // namespace moravela
