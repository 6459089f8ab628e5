/*
 * Runs the duplicate finder and the move to the trash against real files, mostly on small ext4
 * loop disks. The path followed is the program's own: the files a library keeps are gathered,
 * candidate paths with the same names are compared with them, the matches form a report, and a
 * selection from that report is moved. Later tests build the report by hand to reach one rule at a
 * time. The last ones share a fixture that checks every copy's bytes after a stop, a full disk or
 * a killed process, so a partial result is accepted but a lost file is not.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <thread>

#include "engines/archive/ArchiveManifest.h"
#include "engines/cleanup/Duplicates.h"
#include "engines/trash/MoraTrash.h"
#include "platform/SafeFs.h"
#include "support/CrashChild.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::fcp::Fill;
using test::fcp::LibraryFixture;

constexpr qint64 kSize = 3 << 20;  // past 2 MiB: the quick fingerprint skips the middle MiB

// Creates the parent folder first, because QFile::copy does not create it. QFile::copy also
// refuses to overwrite, so each call needs a new target. A failed copy is recorded with EXPECT, as
// gtest's ASSERT cannot be used in a function that returns a value; the path comes back either
// way.
QString copyOf(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    EXPECT_TRUE(QFile::copy(from, to)) << to.toStdString();
    return to;
}

// A library "Trip" on disk A keeps clip.mov and a002.mov inside and arch.mov in its archive;
// disk B holds files of the same names.
TEST(DuplicateFinderTest, FindsTheCopiesAndMovesOnlyTheExtraOnesThatAreIdentical) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 64,
                                 test::uniqueLabel(QStringLiteral("dupA")));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, test::LoopFs::ext4, 96,
                                 test::uniqueLabel(QStringLiteral("dupB")));

    const QString id = QStringLiteral("A-ID|Trip.fcpbundle");
    LibraryFixture library(a->path(QStringLiteral("Trip.fcpbundle")));
    const QString clip = library.storedMedia(QStringLiteral("Day 1"), QStringLiteral("clip.mov"),
                                             kSize, Fill::data, 1);
    const QString a002 = library.storedMedia(QStringLiteral("Day 1"), QStringLiteral("a002.mov"),
                                             4096, Fill::data, 2);
    const QString archive = a->path(QStringLiteral("Moravela Archive/Trip"));
    // The archived rush lies outside the package and enters the library only through the media
    // link made below. That link is why three rushes are expected although just two files are
    // stored inside.
    const QString arch =
        test::fcp::writeFile(archive + QStringLiteral("/arch.mov"), 5000, Fill::data, 3);
    library.mediaLink(QStringLiteral("Day 1"), QStringLiteral("arch.mov"), arch);
    // Ties the folder to the library's id before keptRushes is asked about the same id; the
    // archive folder expected from that call is this one.
    ArchiveIndex::set(archive, id);

    const DuplicateFinder::KeptRushes own = DuplicateFinder::keptRushes(library.path(), id);
    ASSERT_EQ(own.rushes.size(), 3);
    EXPECT_EQ(own.archiveFolder, archive);

    // Disk B.
    const QString card = copyOf(clip, b->path(QStringLiteral("Card/Clip.MOV")));
    // In use by another library: the second fixture below links to this path, so it must be listed
    // with that library's name but never moved.
    const QString used = copyOf(clip, b->path(QStringLiteral("Used/clip.mov")));
    const QString expected = copyOf(clip, b->path(QStringLiteral("Expected/clip.mov")));
    // Lies in an archive folder on the other disk, not in this library's own archive. It is listed
    // with the folder name "Trip 2021" and left out of the extra count, yet it moves when
    // selected.
    const QString inArchive =
        copyOf(clip, b->path(QStringLiteral("Moravela Archive/Trip 2021/Day 1/clip.mov")));
    const QString inPackage = copyOf(clip, b->path(QStringLiteral("Old.fcpbundle/clip.mov")));
    const QString inTrash = copyOf(clip, b->path(QStringLiteral(".Moravela Trash/clip.mov")));
    const QString ownArchive = copyOf(clip, archive + QStringLiteral("/clip.mov"));
    // Same name and same size as the kept file, but filled from seed 9 instead of 1, so it already
    // differs where the quick fingerprint looks.
    const QString other =
        test::fcp::writeFile(b->path(QStringLiteral("Other/clip.mov")), kSize, Fill::data, 9);
    const QString middle = copyOf(clip, b->path(QStringLiteral("Middle/clip.mov")));
    {
        QFile f(middle);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Offset 1572864 lies in the MiB between the two samples, so the size and the quick
        // fingerprint still match. The enclosing block closes the file, which flushes the byte to
        // disk before the finder reads it.
        f.seek(kSize / 2);
        f.write("X");
    }
    const QString hard = a->path(QStringLiteral("Hard/clip.mov"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(hard).path()));
    // A hard link cannot cross file systems, so this one is on disk A. It is a second name for the
    // kept file's own data: trashing it would free nothing, and it must not pass for a copy.
    ASSERT_EQ(::link(QFile::encodeName(clip).constData(), QFile::encodeName(hard).constData()), 0);
    const QString a002Copy = copyOf(a002, b->path(QStringLiteral("Card/A002.mov")));
    // The library's own folder seen through a bind mount elsewhere.
    QTemporaryDir bindDir;
    // Mounting needs privileges the test may not have. A nonzero or failed run leaves bound false,
    // and the rest of the test then goes on without this candidate.
    const bool bound =
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("--bind"), QFileInfo(clip).path(), bindDir.path()}) == 0;
    const QString throughBind = bindDir.path() + QStringLiteral("/clip.mov");

    // The kept file itself closes the list: a search by name finds it too, and it must not be
    // reported as a copy of itself.
    QStringList candidates = {card,       used,  expected, inArchive, inPackage, inTrash,
                              ownArchive, other, middle,   hard,      clip};
    if (bound) {
        candidates.push_back(throughBind);
    }
    // The keys are lower-case names, so Clip.MOV and A002.MOV on the card are reached through the
    // same key as the library's own spelling.
    const QHash<QString, QStringList> found = {{QStringLiteral("clip.mov"), candidates},
                                               {QStringLiteral("a002.mov"), {a002Copy}}};

    LibraryFixture second(b->path(QStringLiteral("Second.fcpbundle")));
    second.mediaLink(QStringLiteral("Day"), QStringLiteral("clip.mov"), used);
    // Three kinds of library: this one, whose id is handed to otherTargets below, one that can be
    // read from disk, and one with no path, for which the files it uses are given in the last
    // field.
    const QList<DuplicateFinder::LibraryTarget> targets = {
        {id, QStringLiteral("Trip"), library.path(), {}},
        {QStringLiteral("B-ID|Second.fcpbundle"),
         QStringLiteral("Backups \u2014 Second"),
         second.path(),
         {}},
        {QStringLiteral("C-ID|Offline.fcpbundle"),
         QStringLiteral("Offline"),
         std::nullopt,
         {expected}},
    };
    const QHash<QString, QStringList> others = DuplicateFinder::otherTargets(targets, id);

    DuplicateReport report;
    report.groups =
        DuplicateFinder::groups(own.rushes, library.path(), own.archiveFolder, found, others);
    // Unmounting has to come after groups, which reads through the mount, and before the first
    // ASSERT below, which could leave the test early. QTemporaryDir deletes its folder with its
    // content, and with the mount still in place that content would be the library's own media.
    if (bound) {
        QProcess::execute(QStringLiteral("umount"), {bindDir.path()});
    }
    // Three rushes give two groups: arch.mov has no candidate in found, and a rush without copies
    // makes no group.
    ASSERT_EQ(report.groups.size(), 2);
    EXPECT_EQ(report.groups[0].name, QStringLiteral("a002.mov"));
    const DuplicateGroup& group = report.groups[1];
    EXPECT_EQ(group.name, QStringLiteral("clip.mov")) << "the library's form of the name";
    EXPECT_EQ(group.kept, clip);
    QStringList paths;
    for (const DuplicateCopy& copy : group.copies) {
        paths << copy.path;
    }
    // The finder's copies are compared as a list, so their order by path is checked along with
    // their number.
    QStringList expectedPaths = {card, expected, inArchive, used};
    std::sort(expectedPaths.begin(), expectedPaths.end());
    EXPECT_EQ(paths, expectedPaths) << "no package, trash, own archive, differing file (at its "
                                       "samples or in its middle), hard link or bind-mounted path";
    for (const DuplicateCopy& copy : group.copies) {
        SCOPED_TRACE(copy.path.toStdString());
        EXPECT_EQ(copy.size, kSize);
        EXPECT_EQ(copy.disk, ArchivePlaces::volumeName(copy.path));
        // Being in use does not hide a copy from the list. The label comes from the target's
        // second field, for the offline library as well.
        EXPECT_EQ(copy.usedBy, copy.path == used       ? QStringList{"Backups \u2014 Second"}
                               : copy.path == expected ? QStringList{"Offline"}
                                                       : QStringList{});
        EXPECT_EQ(copy.archiveFolder, copy.path == inArchive
                                          ? std::optional<QString>(QStringLiteral("Trip 2021"))
                                          : std::nullopt);
    }
    EXPECT_EQ(report.extraCount(), 2);  // card and a002's copy
    // 3145728 + 4096 = 3149824 bytes. Of the four clip.mov copies only the one on the card counts;
    // the two in use and the one in an archive folder do not.
    EXPECT_EQ(report.extraBytes(), kSize + 4096);
    EXPECT_EQ(report.toCheckCount(), 0);

    // A copy that changed in its middle after the report was made is refused by the move.
    DuplicateCopy changed;
    // The finder already left this file out, so it is added by hand to stand for a report that has
    // gone stale. The move must therefore compare the content again and not rely on the report.
    changed.path = middle;
    changed.size = kSize;
    changed.disk = ArchivePlaces::volumeName(middle);
    report.groups[1].copies.push_back(changed);

    // Nothing selected: nothing moves.
    EXPECT_EQ(DuplicateTrasher::trash({}, report), ArchiveMover::Result{});

    // Five are selected and each rule shows in the result: the card and archive copies move, the
    // two in use stay without an error line, and the changed one stays with a line of its own.
    const ArchiveMover::Result moved =
        DuplicateTrasher::trash({card, used, middle, inArchive, expected}, report);
    EXPECT_EQ(moved.moved, 2) << "the extra copy and the archive copy";
    EXPECT_EQ(moved.bytes, 2 * kSize);
    EXPECT_EQ(moved.kept, 0);
    EXPECT_EQ(moved.errors, QStringList{DuplicateTrasher::notIdenticalLine(middle)});
    EXPECT_FALSE(QFile::exists(card));
    EXPECT_FALSE(QFile::exists(inArchive));
    for (const QString& stays : {used, expected, middle, clip}) {
        EXPECT_TRUE(QFile::exists(stays)) << stays.toStdString();
    }
    bool reasonFound = false;
    // The trash must remember where the file came from and why it went. The reason names the
    // library's clip.mov, not the copy's own Clip.MOV.
    for (const TrashItem& item : MoraTrash::read()) {
        reasonFound = reasonFound || (item.originalPath == card &&
                                      item.reason == QStringLiteral("Extra copy of clip.mov"));
    }
    EXPECT_TRUE(reasonFound);

    // The kept file gone since the report: its copies stay, even when selected.
    ASSERT_TRUE(QFile::remove(a002));
    const ArchiveMover::Result none = DuplicateTrasher::trash({a002Copy}, report);
    EXPECT_EQ(none.moved, 0);
    EXPECT_TRUE(none.errors.isEmpty());
    EXPECT_TRUE(QFile::exists(a002Copy));
}

// Name, size and the quick fingerprint's samples agree for a file that differs from the kept one
// between its samples; only the whole content tells. Such a file is no copy: it is not listed,
// not counted in the totals, and nothing could move it.
TEST(DuplicateFinderTest, AFileThatDiffersBetweenItsSamplesIsNoCopy) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 48,
                                 test::uniqueLabel(QStringLiteral("dupA")));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, test::LoopFs::ext4, 64,
                                 test::uniqueLabel(QStringLiteral("dupB")));
    const QString id = QStringLiteral("A-ID|Trip.fcpbundle");
    LibraryFixture library(a->path(QStringLiteral("Trip.fcpbundle")));
    const QString clip = library.storedMedia(QStringLiteral("Day 1"), QStringLiteral("clip.mov"),
                                             kSize, Fill::data, 1);
    const DuplicateFinder::KeptRushes own = DuplicateFinder::keptRushes(library.path(), id);
    ASSERT_EQ(own.rushes.size(), 1);

    // With 1 MiB samples at both ends of a 3 MiB file, the skipped range is 1048576 to 2097151.
    // The offsets 1048577, 1572864 and 2097151 fall near its start, in its middle and on its last
    // byte.
    const struct {
        const char* name;
        qint64 changedAt;  // -1: the same content
        bool listed;
    } cases[] = {
        {"the same content", -1, true},
        {"one byte in the middle", kSize / 2, false},
        {"just past the first sample", (1 << 20) + 1, false},
        {"just before the last sample", kSize - (1 << 20) - 1, false},
    };
    QStringList candidates;
    for (const auto& c : cases) {
        // The case name becomes the folder, since the file name has to stay clip.mov for every
        // candidate.
        const QString path = copyOf(clip, b->path(QStringLiteral("%1/clip.mov").arg(c.name)));
        if (c.changedAt >= 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(c.changedAt));
            char byte = 0;
            ASSERT_TRUE(f.getChar(&byte));
            // Reading the byte moved the position on by one, so it is set back before writing. The
            // xor with a nonzero value guarantees a different byte, whatever was there, while the
            // size stays the same.
            ASSERT_TRUE(f.seek(c.changedAt));
            ASSERT_TRUE(f.putChar(char(byte ^ 0x5a)));
        }
        candidates.append(path);
    }
    const QHash<QString, QStringList> found = {{QStringLiteral("clip.mov"), candidates}};
    DuplicateReport report;
    report.groups =
        DuplicateFinder::groups(own.rushes, library.path(), own.archiveFolder, found, {});
    ASSERT_EQ(report.groups.size(), 1);
    QStringList listed;
    for (const DuplicateCopy& copy : report.groups[0].copies) {
        listed.append(copy.path);
        EXPECT_FALSE(copy.toCheck);
    }
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // One path was appended for each case, in order, so index i means the same in both lists.
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(listed.contains(candidates[i]), cases[i].listed);
    }
    EXPECT_EQ(report.extraCount(), 1);
    EXPECT_EQ(report.extraBytes(), kSize);

    // Everything selected: only the true copy goes, every differing file stays as it was.
    QSet<QString> all(candidates.cbegin(), candidates.cend());
    const ArchiveMover::Result moved = DuplicateTrasher::trash(all, report);
    EXPECT_EQ(moved.moved, 1);
    EXPECT_FALSE(QFile::exists(candidates[0]));
    for (qsizetype i = 1; i < candidates.size(); ++i) {
        EXPECT_TRUE(QFile::exists(candidates[i])) << candidates[i].toStdString();
    }
    EXPECT_TRUE(QFile::exists(clip));
}

// A copy whose content could not be compared is said apart from the totals, never in them.
TEST(DuplicateReportTest, CopiesToCheckAreNotCountedAsExtraCopies) {
    const auto copy = [](const QString& path, qint64 size, bool toCheck) {
        DuplicateCopy out;
        out.path = path;
        out.size = size;
        out.toCheck = toCheck;
        return out;
    };
    DuplicateReport report;
    // In use and not compared at once. It must appear in neither count, so toCheckCount below is
    // 1, for the copy under /c; the odd size of 7 would show up in extraBytes if it were added.
    DuplicateCopy used = copy(QStringLiteral("/b/used.mov"), 7, true);
    used.usedBy = {QStringLiteral("Other")};
    report.groups = {{QStringLiteral("/a/clip.mov"),
                      QStringLiteral("clip.mov"),
                      100,
                      {copy(QStringLiteral("/b/clip.mov"), 100, false),
                       copy(QStringLiteral("/c/clip.mov"), 100, true), used}}};
    EXPECT_EQ(report.extraCount(), 1);
    EXPECT_EQ(report.extraBytes(), 100);
    EXPECT_EQ(report.toCheckCount(), 1);
}

// Three answers are told apart: a folder name for a path inside an archive, an empty name for the
// archive root itself, and no value for a path outside one. The doubled slash must not yield an
// empty folder name, and "Moravela Archives" must not match as a mere prefix.
TEST(DuplicateFinderTest, ArchiveFolderNames) {
    struct Case {
        const char* path;
        std::optional<QString> folder;
    };
    const Case cases[] = {
        {"/media/B/Moravela Archive/Trip 2021/Day 1/clip.mov", QStringLiteral("Trip 2021")},
        {"/media/B/Moravela Archive//Trip/clip.mov", QStringLiteral("Trip")},
        {"/media/B/Moravela Archive/", QString()},
        {"/media/B/Moravela Archives/Trip/clip.mov", std::nullopt},
        {"/media/B/Card/clip.mov", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DuplicateFinder::archiveFolderOf(QString::fromUtf8(c.path)), c.folder) << c.path;
    }
}

// The rushes go in exactly opposite to the expected order, so an unsorted result fails. Comparing
// character by character would put "clip 10" before "Clip 9", because 1 sorts before 9; by value,
// 9 comes first.
TEST(DuplicateFinderTest, GroupsSortByNameWithNumbersByValueIgnoringCase) {
    QTemporaryDir dir;
    const QString lib = dir.path() + QStringLiteral("/L.fcpbundle");
    QList<RushItem> rushes;
    QHash<QString, QStringList> found;
    int seed = 1;
    for (const QString& name : {QStringLiteral("clip 10.mov"), QStringLiteral("Clip 9.mov"),
                                QStringLiteral("b.mov"), QStringLiteral("A.mov")}) {
        RushItem rush;
        rush.fileName = name;
        rush.sourcePath = lib + QStringLiteral("/E/Original Media/") + name;
        rush.inside = true;
        rush.available = true;
        rush.size = 100;
        // Each name gets its own seed, so a copy is identical to its own rush and to no other,
        // although all are 100 bytes long.
        const QByteArray data = test::randomBytes(100, static_cast<quint32>(seed++));
        ASSERT_TRUE(test::writeFile(rush.sourcePath, data));
        const QString copy = dir.path() + QStringLiteral("/copies/") + name;
        ASSERT_TRUE(test::writeFile(copy, data));
        found[name.toLower()] = {copy};
        rushes.push_back(rush);
    }
    const QList<DuplicateGroup> groups = DuplicateFinder::groups(rushes, lib, {}, found, {});
    QStringList names;
    for (const DuplicateGroup& g : groups) {
        names << g.name;
    }
    EXPECT_EQ(names, (QStringList{"A.mov", "b.mov", "Clip 9.mov", "clip 10.mov"}));
}

// A kept file and copies of it on one loop disk, as one report; the fault tests below move
// them and look at what is left on the disk.
class TrashFaults : public ::testing::Test {
  protected:
    // Makes the disk, the kept file and `count` identical copies of `bytes` each.
    bool make(int count, qint64 bytes, int diskMiB) {
        disk = test::LoopVolume::make(test::LoopFs::ext4, diskMiB,
                                      test::uniqueLabel(QStringLiteral("dupFault")));
        if (!disk.volume) {
            reason = disk.reason;
            return false;
        }
        // One buffer with a fixed seed is written to the kept file and to every copy, which makes
        // them identical, and it is held for comparing what is left after a move.
        content = test::randomBytes(bytes, 7);
        kept = disk.volume->path(QStringLiteral("Trip.fcpbundle/Day/Original Media/clip.mov"));
        if (!test::writeFile(kept, content)) {
            return false;
        }
        DuplicateGroup group{kept, QStringLiteral("clip.mov"), bytes, {}};
        for (int i = 0; i < count; ++i) {
            // Each copy gets its own folder because all must share the kept file's name.
            const QString path = disk.volume->path(QStringLiteral("Card %1/clip.mov").arg(i));
            if (!test::writeFile(path, content)) {
                return false;
            }
            DuplicateCopy copy;
            copy.path = path;
            copy.size = bytes;
            copy.disk = disk.volume->label();
            group.copies.push_back(copy);
            // This set serves twice: the tests pass it as the selection, and checkNothingLost
            // walks it to account for every path.
            copies.insert(path);
        }
        report.groups = {group};
        return true;
    }

    // Every copy is where it was with its content, or in the trash with a record and its
    // content: nothing is lost. Returns how many are in the trash.
    int checkNothingLost() {
        // Call this after the move has ended, as the trash records are read once at the start. A
        // copy that is neither in its place nor recorded fails the test but is still counted.
        int trashed = 0;
        const QList<TrashItem> items = MoraTrash::read();
        for (const QString& path : std::as_const(copies)) {
            SCOPED_TRACE(path.toStdString());
            if (SafeFs::lexists(path)) {
                EXPECT_EQ(test::readFile(path), content);
                continue;
            }
            bool listed = false;
            for (const TrashItem& item : items) {
                if (item.originalPath == path) {
                    listed = true;
                    EXPECT_EQ(test::readFile(item.trashedPath), content);
                }
            }
            EXPECT_TRUE(listed) << "gone from its place and not in the trash";
            ++trashed;
        }
        // The kept file must be untouched however the run ended, since every move is justified by
        // its being there.
        EXPECT_EQ(test::readFile(kept), content);
        return trashed;
    }

    test::TempHome home;
    test::LoopVolumeResult disk;
    QString reason;
    QByteArray content;
    QString kept;
    QSet<QString> copies;
    DuplicateReport report;
};

TEST_F(TrashFaults, AStopMidRunLeavesTheRestInPlaceWithoutALine) {
    // Five files of 24 MiB, 120 MiB in all, fit on the 160 MiB disk. The size matters for timing:
    // the content is compared before a move, and that gives the other thread time to cancel while
    // copies remain.
    if (!make(4, 24 << 20, 160)) {
        GTEST_SKIP() << "no loop volume: " << reason.toStdString();
    }
    RushProgress progress;
    CancelToken token;
    // Stops as soon as the first copy has moved, before the next ones.
    std::thread stopper([&] {
        // Polls the count of finished copies instead of sleeping for a fixed time, so the stop
        // follows the first move on slow and fast disks alike.
        while (progress.done() < 1) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        token.cancel();
    });
    const ArchiveMover::Result result = DuplicateTrasher::trash(copies, report, progress, token);
    // The thread refers to progress and token by reference, so it must end before they do;
    // destroying a std::thread that is still joinable would also end the process.
    stopper.join();
    EXPECT_GE(result.moved, 1);
    EXPECT_LT(result.moved, 4) << "the stop came before the last move";
    EXPECT_TRUE(result.errors.isEmpty()) << "a stopped copy is no failure";
    // The number reported as moved must match what the trash holds, so a stop cannot leave a copy
    // moved but uncounted.
    EXPECT_EQ(checkNothingLost(), result.moved);
    // The total covers the whole selection, including the copies the stop left in place.
    EXPECT_EQ(progress.total(), 4);
}

TEST_F(TrashFaults, AFullDiskLeavesEveryCopyInPlaceAndSaysSo) {
    if (!make(3, 1 << 20, 32)) {
        GTEST_SKIP() << "no loop volume: " << reason.toStdString();
    }
    // Takes up the room the four 1 MiB files left on the 32 MiB disk. It comes after make, which
    // needs that room itself.
    test::DiskFiller filler(disk.volume->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());
    const ArchiveMover::Result result = DuplicateTrasher::trash(copies, report);
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.errors.size(), 3) << "each copy left is told";
    for (const QString& line : result.errors) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("clip.mov: "))) << line.toStdString();
    }
    EXPECT_EQ(checkNothingLost(), 0);
    // Gives the space back. The same report is used again below, which works because the failed
    // run left every copy where the report says it is.
    filler.empty();
    // With room again, the same choice goes through.
    EXPECT_EQ(DuplicateTrasher::trash(copies, report).moved, 3);
    EXPECT_EQ(checkNothingLost(), 3);
}

// The body of the child of the interruption test: moves the copies it is given.
TEST(DISABLED_DuplicatesCrashChild, Run) {
    // An ordinary run gets no task here and is skipped, even when disabled tests are asked for;
    // the work is done only in a process started by the interruption test.
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    DuplicateReport report;
    // Only paths cross over to the child: the first is the kept file, the others are the copies.
    // Sizes are not passed, so the group's stays 0.
    DuplicateGroup group{task->arguments.at(0), QStringLiteral("clip.mov"), 0, {}};
    QSet<QString> chosen;
    for (const QString& path : task->arguments.mid(1)) {
        DuplicateCopy copy;
        copy.path = path;
        group.copies.push_back(copy);
        chosen.insert(path);
    }
    report.groups = {group};
    // The result is dropped because the process is meant to be killed inside this call, at the
    // crash point the parent names.
    DuplicateTrasher::trash(chosen, report);
}

TEST_F(TrashFaults, AMoveKilledHalfWayLosesNothing) {
    if (!make(2, 1 << 20, 32)) {
        GTEST_SKIP() << "no loop volume: " << reason.toStdString();
    }
    // The kept path must come first, since the child takes argument 0 as the kept file and
    // everything after it as copies to move.
    QStringList arguments{kept};
    arguments << QStringList(copies.cbegin(), copies.cend());
    // The child receives this test's home path along with the arguments, so both processes work
    // with the same home and the parent can check the trash afterwards.
    ASSERT_TRUE(test::runChildKilledAt("trash.moved",
                                       QStringLiteral("DISABLED_DuplicatesCrashChild.Run"),
                                       {QStringLiteral("duplicates"), home.path(), arguments}));
    // The copy killed between its rename and its record is found again by the trash.
    EXPECT_EQ(MoraTrash::adoptUnlisted({disk.volume->mountPoint()}).value(), 1);
    // This has to follow the adoption: until then the renamed copy has no record and would count
    // as lost. One of the two copies is in the trash, and the other was never reached and is still
    // in its folder.
    EXPECT_EQ(checkNothingLost(), 1);
}

}  // namespace
}  // namespace moravela
