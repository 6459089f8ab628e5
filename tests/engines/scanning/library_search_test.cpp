/*
 * Exercises the search for .fcpbundle libraries and .fcpcache caches on a disk, and the pairing of
 * a library with its cache. Tests lay out a small tree with build(), run VolumeScanner on it, and
 * compare the result with the expected paths after relative() has cut off the root. Plain rules
 * run in temporary folders through findBundlesIn(); behaviour that depends on a volume, such as
 * unplugging, nested mounts or read errors, goes through findBundles(), there mostly with ext4
 * loop volumes. A result carries separate cancelled and unreadable flags, and the tests check
 * which one keeps complete() from being true. Folder modes, mounts and HOME outlive a single call,
 * so the tests that change them also put them back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "engines/scanning/VolumeScanner.h"
#include "platform/MountedVolumes.h"
#include "support/DiskFaults.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {
using test::breakFolder;
using test::canBreakFolders;
using test::listedVolume;
using test::LoopFs;
using test::LoopVolume;
using test::fcp::LibraryFixture;

// Builds a tree from lines "d path" (folder), "f path" (file), "l path -> target" (link).
void build(const QString& root, const QStringList& lines) {
    // Lines are handled in order, and mkpath creates missing parents, so one "d" line can make a
    // whole branch. A failed ASSERT returns from this function only: the test is marked failed,
    // but its caller still runs on.
    for (const QString& line : lines) {
        const QString kind = line.left(1);
        // Skips the kind letter and the one space after it.
        const QString rest = line.mid(2);
        if (kind == QLatin1String("d")) {
            ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + rest)) << rest.toStdString();
        } else if (kind == QLatin1String("f")) {
            ASSERT_FALSE(test::fcp::writeFile(root + QLatin1Char('/') + rest, 10).isEmpty());
        } else {
            // Any kind other than "d" and "f" is taken as a link. The text before the first " -> "
            // is the link, the rest its target.
            const QString link = rest.section(QStringLiteral(" -> "), 0, 0);
            QString target = rest.section(QStringLiteral(" -> "), 1);
            // A relative target counts from root, not from the folder that holds the link as a
            // shell would have it. "l Jobs/Alias.fcpcache -> Jobs/Odd.fcpbundle" points to
            // root/Jobs/Odd.fcpbundle, and "l Loop -> ." points back to root itself, which makes a
            // cycle.
            if (!target.startsWith(QLatin1Char('/'))) {
                target = root + QLatin1Char('/') + target;
            }
            ASSERT_FALSE(test::fcp::makeLink(root + QLatin1Char('/') + link, target).isEmpty());
        }
    }
}

// Returns a set, so the order in which the scanner reports paths does not matter, and a path
// reported twice compares like one reported once.
QSet<QString> relative(const QString& root, const QStringList& paths) {
    QSet<QString> out;
    for (const QString& p : paths) {
        EXPECT_TRUE(p.startsWith(root + QLatin1Char('/'))) << p.toStdString();
        // The extra 1 drops the slash after root: "/tmp/x/Jobs/A.fcpbundle" under "/tmp/x" becomes
        // "Jobs/A.fcpbundle".
        out.insert(p.mid(root.size() + 1));
    }
    return out;
}

struct SearchCase {
    // Becomes the last part of the test's name, so it must be unique within the list and hold only
    // characters that GoogleTest accepts there, which rules out spaces.
    const char* name;
    QStringList tree;
    // Exact expectations, relative to the root: a package found in excess fails the case just as a
    // missing one does.
    QSet<QString> libraries;
    QSet<QString> caches;
};
// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Without it, a failing case would be printed as raw bytes.
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchRulesTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchRulesTest, FindsExactlyThePackagesTheRulesAllow) {
    const SearchCase& c = GetParam();
    QTemporaryDir dir;
    const QString root = dir.path();
    build(root, c.tree);
    CancelToken token;
    // The temporary folder plays the root of a disk: names that are skipped only at the root are
    // tested directly below it.
    const VolumeScanner::FoundBundles found = VolumeScanner::findBundlesIn(root, false, token);
    EXPECT_TRUE(found.complete());
    EXPECT_EQ(relative(root, found.libraries), c.libraries);
    EXPECT_EQ(relative(root, found.caches), c.caches);
}

// Each case sets near misses beside the hits. Extensions match in any letter case, but the dot is
// needed, so "Jobs/fcpbundle" is no library. Skipped folder names match exactly: "node_modules" is
// passed over at any depth while "Node_Modules" is searched, and "System" is skipped at the root
// while "system" and "Work/System" are not. A file or link counts as a package by its extension
// alone, yet a link to an ordinary folder is not followed, so "Loop" cannot trap the walk.
INSTANTIATE_TEST_SUITE_P(
    Disk, SearchRulesTest,
    ::testing::Values(
        SearchCase{"Empty", {"d Photos/2024", "f Photos/2024/a.jpg"}, {}, {}},
        SearchCase{"ExtensionsInAnyCase",
                   {"d Jobs/Wedding.FCPBundle", "d Jobs/Trip.fcpbundle", "d Jobs/Trip.FcpCache",
                    "d Jobs/Old.fcpbundleX", "d Jobs/fcpbundle"},
                   {"Jobs/Wedding.FCPBundle", "Jobs/Trip.fcpbundle"},
                   {"Jobs/Trip.FcpCache"}},
        SearchCase{"AnyEntryWithThePackageExtension",
                   {"f Jobs/Odd.fcpbundle", "l Jobs/Alias.fcpcache -> Jobs/Odd.fcpbundle"},
                   {"Jobs/Odd.fcpbundle"},
                   {"Jobs/Alias.fcpcache"}},
        SearchCase{
            "PackagesAreNotEntered",
            {"d A.fcpbundle/Day/Inner.fcpbundle", "d A.fcpcache/Inner.fcpcache",
             "d Tools.app/Contents/X.fcpbundle", "d Pics.photoslibrary/originals/Y.fcpbundle"},
            {"A.fcpbundle"},
            {"A.fcpcache"}},
        SearchCase{"HiddenEntriesAreNeverListed",
                   {"d .hidden/A.fcpbundle", "d .B.fcpbundle", "d Work/.Trash-1000/C.fcpbundle",
                    "d Work/D.fcpbundle"},
                   {"Work/D.fcpbundle"},
                   {}},
        SearchCase{"AlwaysSkippedFoldersAtAnyDepth",
                   {"d node_modules/A.fcpbundle", "d Work/web/node_modules/B.fcpbundle",
                    "d Work/Node_Modules/C.fcpbundle"},
                   {"Work/Node_Modules/C.fcpbundle"},
                   {}},
        SearchCase{"RootFoldersSkippedOnlyAtTheRoot",
                   {"d System/A.fcpbundle", "d Library/B.fcpbundle", "d Volumes/C.fcpbundle",
                    "d Backups.backupdb/D.fcpbundle", "d Work/System/E.fcpbundle",
                    "d Work/Library/F.fcpbundle", "d system/G.fcpbundle"},
                   {"Work/System/E.fcpbundle", "Work/Library/F.fcpbundle", "system/G.fcpbundle"},
                   {}},
        SearchCase{"LinuxRootFoldersSkippedOnlyAtTheRoot",
                   {"d proc/A.fcpbundle", "d lost+found/B.fcpbundle", "d var/C.fcpbundle",
                    "d tmp/D.fcpbundle", "d lib64/E.fcpbundle", "d snap/F.fcpbundle",
                    "d Projects/tmp/G.fcpbundle", "d Projects/var/H.fcpcache"},
                   {"Projects/tmp/G.fcpbundle"},
                   {"Projects/var/H.fcpcache"}},
        SearchCase{"LinksToFoldersAreNotFollowed",
                   {"d Real/A.fcpbundle", "l Shortcut -> Real", "l Loop -> ."},
                   {"Real/A.fcpbundle"},
                   {}},
        SearchCase{
            "BackupsAreFoundLikeLibraries",
            {"d Movies/Trip.fcpbundle",
             "d Movies/Final Cut Backups/Trip/20240101_1030_GMT+1.fcpbundle",
             "d Movies/Final Cut Backups/Trip/20240102_0900_GMT+1.fcpbundle"},
            {"Movies/Trip.fcpbundle", "Movies/Final Cut Backups/Trip/20240101_1030_GMT+1.fcpbundle",
             "Movies/Final Cut Backups/Trip/20240102_0900_GMT+1.fcpbundle"},
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibrarySearchTest, StartupDiskLeavesOutOnlyTheUsersOwnLibraryFolders) {
    test::TempHome home;
    // The home folder lies outside "/home" here, so it stands for the users folder itself.
    const QString users = home.path();
    // Stops the test here if the temporary home is not in effect, since the expected paths below
    // hang on it.
    ASSERT_EQ(VolumeScanner::usersFolder(), QDir::cleanPath(users));
    // Of the three Library folders, the one in the users folder and the one directly in "ann" are
    // left out. "ann/Work/Library" lies a level deeper and is an ordinary folder, so B is
    // expected.
    build(users, {"d ann/Library/Caches/A.fcpbundle", "d ann/Work/Library/B.fcpbundle",
                  "d ann/Movies/C.fcpbundle", "d Library/D.fcpbundle", "d ann/Desktop/E.FCPCACHE"});
    MountedVolume startup;
    startup.id = QStringLiteral("root");
    startup.name = QStringLiteral("Startup");
    startup.url = QStringLiteral("/");
    startup.isRoot = true;
    startup.isInternal = true;
    // The startup disk's url is "/", but its search begins at the users folder.
    ASSERT_EQ(VolumeScanner::startFolder(startup), QDir::cleanPath(users));
    CancelToken token;
    const auto found = VolumeScanner::findBundles(startup, token);
    EXPECT_TRUE(found.complete());
    EXPECT_EQ(relative(users, found.libraries),
              (QSet<QString>{"ann/Work/Library/B.fcpbundle", "ann/Movies/C.fcpbundle"}));
    EXPECT_EQ(relative(users, found.caches), QSet<QString>{"ann/Desktop/E.FCPCACHE"});
}

TEST(LibrarySearchTest, UsersFolderIsHomeParentOnlyUnderHome) {
    // The environment belongs to the whole process, so the old value is put back at the end for
    // the tests that follow.
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", "/home/ann");
    EXPECT_EQ(VolumeScanner::usersFolder(), QStringLiteral("/home"));
    // The parent of "/root" is "/", not "/home", so the home folder itself is the answer.
    qputenv("HOME", "/root");
    EXPECT_EQ(VolumeScanner::usersFolder(), QStringLiteral("/root"));
    // Begins with the same letters as "/home" but is not inside it. A prefix test without the
    // slash would wrongly give "/homework".
    qputenv("HOME", "/homework/ann");
    EXPECT_EQ(VolumeScanner::usersFolder(), QStringLiteral("/homework/ann"));
    qputenv("HOME", saved);
}

TEST(LibrarySearchTest, DeepTreesAreWalkedWhole) {
    // Far below the depth at which the walk stops keeping every ancestor folder open.
    QTemporaryDir dir;
    QString chain = dir.path();
    QSet<QString> expected;
    for (int depth = 1; depth <= 90; ++depth) {
        chain += QStringLiteral("/level %1").arg(depth);
        // Places a library at depths 15, 30, 45, 60, 75 and 90, each in a side branch, so the walk
        // must come back from a branch and go on down the chain. With the one at the bottom, seven
        // are expected.
        if (depth % 15 == 0) {
            QDir().mkpath(chain + QStringLiteral("/side/Lib %1.fcpbundle").arg(depth));
            expected.insert(chain.mid(dir.path().size() + 1) +
                            QStringLiteral("/side/Lib %1.fcpbundle").arg(depth));
        }
    }
    QDir().mkpath(chain + QStringLiteral("/Bottom.fcpbundle"));
    expected.insert(chain.mid(dir.path().size() + 1) + QStringLiteral("/Bottom.fcpbundle"));
    CancelToken token;
    const auto found = VolumeScanner::findBundlesIn(dir.path(), false, token);
    EXPECT_TRUE(found.complete());
    EXPECT_EQ(relative(dir.path(), found.libraries), expected);
}

TEST(LibrarySearchTest, ReportsProgressOncePerFourHundredFoldersEntered) {
    struct Case {
        int folders;
        int calls;
    };
    // The counts sit on both sides of each multiple of 400. The start folder itself is not
    // counted, or 399 folders would already give one call.
    for (const Case c : {Case{399, 0}, Case{400, 1}, Case{799, 1}, Case{800, 2}}) {
        QTemporaryDir dir;
        // Folders come in pairs f<i> and f<i>/g; an odd count adds one lone folder.
        for (int i = 0; i < c.folders / 2; ++i) {
            QDir().mkpath(dir.path() + QStringLiteral("/f%1/g").arg(i));
        }
        // For 399, the loop makes 199 pairs, which is 398 folders, and this adds the last one.
        if (c.folders % 2) {
            QDir().mkpath(dir.path() + QStringLiteral("/lone"));
        }
        // Skipped folders and packages are not counted.
        QDir().mkpath(dir.path() + QStringLiteral("/node_modules/x/y"));
        // Entering this package would add folders to the count and push the 399 case over the
        // limit.
        QDir().mkpath(dir.path() + QStringLiteral("/Lib.fcpbundle/Day/Original Media"));
        QStringList reported;
        CancelToken token;
        VolumeScanner::findBundlesIn(dir.path(), false, token,
                                     [&](const QString& path) { reported << path; });
        EXPECT_EQ(reported.size(), c.calls) << c.folders;
        // The callback gets the full path of a real folder strictly below the start, hence the
        // slash in the check.
        for (const QString& path : reported) {
            EXPECT_TRUE(path.startsWith(dir.path() + QLatin1Char('/')));
            EXPECT_TRUE(QFileInfo(path).isDir());
        }
    }
}

TEST(LibrarySearchTest, CancelStopsAndKeepsWhatWasFound) {
    QTemporaryDir dir;
    // Each folder holds one library, and packages are not entered, so the number of folders
    // entered tells roughly how many libraries were found. An uncancelled walk would report twice,
    // at 400 and 800.
    for (int i = 0; i < 1000; ++i) {
        QDir().mkpath(dir.path() + QStringLiteral("/f%1/Lib %1.fcpbundle").arg(i));
    }
    CancelToken before;
    // A token cancelled before the call must yield nothing at all.
    before.cancel();
    const auto none = VolumeScanner::findBundlesIn(dir.path(), false, before);
    EXPECT_TRUE(none.cancelled);
    EXPECT_FALSE(none.complete());
    EXPECT_TRUE(none.libraries.isEmpty());

    CancelToken token;
    int calls = 0;
    const auto part = VolumeScanner::findBundlesIn(dir.path(), false, token, [&](const QString&) {
        ++calls;
        // Cancels from inside the walk, at the first report. A second report would mean that the
        // walk went on for another 400 folders.
        token.cancel();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(part.cancelled);
    // Stopping on request is not a read error, so only the cancelled flag is set.
    EXPECT_FALSE(part.unreadable);
    // The report comes on entering the 400th folder, whose own library may not be recorded yet.
    // The 399 folders before it have given theirs.
    EXPECT_GE(part.libraries.size(), 399);
    EXPECT_LT(part.libraries.size(), 1000);
}

TEST(MatchCacheTest, PairsByBaseNameAndFolder) {
    struct Case {
        const char* name;
        QString library;
        QStringList caches;
        // No value means that no cache is paired with the library.
        std::optional<QString> expected;
    };
    // A cache in the library's own folder wins wherever it stands in the list, and the first such
    // one wins if there are several. Failing that, a cache elsewhere is taken only if it is the
    // sole match, because two would be ambiguous. Base names compare with letter case, extensions
    // without it, and only the last extension is cut off: "Trip.v2.fcpbundle" pairs with
    // "Trip.v2.fcpcache", not "Trip.fcpcache".
    const Case cases[] = {
        {"own folder wins",
         "/V/Jobs/Trip.fcpbundle",
         {"/V/Other/Trip.fcpcache", "/V/Jobs/Trip.fcpcache"},
         QStringLiteral("/V/Jobs/Trip.fcpcache")},
        {"single elsewhere",
         "/V/Jobs/Trip.fcpbundle",
         {"/V/Caches/Trip.fcpcache"},
         QStringLiteral("/V/Caches/Trip.fcpcache")},
        {"two elsewhere",
         "/V/Jobs/Trip.fcpbundle",
         {"/V/A/Trip.fcpcache", "/V/B/Trip.fcpcache"},
         std::nullopt},
        {"case differs", "/V/Jobs/Trip.fcpbundle", {"/V/Jobs/trip.fcpcache"}, std::nullopt},
        {"other name", "/V/Jobs/Trip.fcpbundle", {"/V/Jobs/Trip 2.fcpcache"}, std::nullopt},
        {"none", "/V/Jobs/Trip.fcpbundle", {}, std::nullopt},
        {"first in own folder",
         "/V/Jobs/Trip.fcpbundle",
         {"/V/Jobs/Trip.FCPCache", "/V/Jobs/Trip.fcpcache"},
         QStringLiteral("/V/Jobs/Trip.FCPCache")},
        {"dots in name",
         "/V/Jobs/Trip.v2.fcpbundle",
         {"/V/X/Trip.v2.fcpcache", "/V/X/Trip.fcpcache"},
         QStringLiteral("/V/X/Trip.v2.fcpcache")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeScanner::matchCache(c.library, c.caches), c.expected) << c.name;
    }
}

// ---- Disks that cannot be read ----------------------------------------------------------

// Runs f on a thread whose file-system identity is an unprivileged user, so that permissions
// apply even when the tests run as root. The change stays with that one thread.
template <class F>
void asUnprivileged(F&& f) {
    // An ordinary user is already bound by permissions, so no thread is needed.
    if (::geteuid() != 0) {
        f();
        return;
    }
    // The raw system calls change the calling thread only. Leaving file-system user 0 also drops
    // the capabilities that let root pass permission checks. An exception must not leave f here,
    // as it would end the process.
    std::thread t([&] {
        ::syscall(SYS_setfsgid, 65534);
        ::syscall(SYS_setfsuid, 65534);
        f();
        ::syscall(SYS_setfsuid, 0);
        ::syscall(SYS_setfsgid, 0);
    });
    // Waiting here keeps the captured references valid and lets callers read the results of f
    // right after the call.
    t.join();
}

TEST(UnreadableDiskTest, StartFolderThatDoesNotExistIsUnreadable) {
    QTemporaryDir dir;
    CancelToken token;
    const auto found = VolumeScanner::findBundlesIn(dir.filePath("gone"), false, token);
    EXPECT_TRUE(found.unreadable);
    EXPECT_FALSE(found.complete());
}

TEST(UnreadableDiskTest, StartFolderWithoutAccessIsUnreadable) {
    // QTemporaryDir gives access to its owner alone. It is opened to others first, so that the
    // unprivileged thread is stopped at "Disk" itself and not at the folder above.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString start = dir.filePath("Disk");
    build(start, {"d Jobs/A.fcpbundle"});
    ::chmod(QFile::encodeName(start).constData(), 0);
    VolumeScanner::FoundBundles found;
    // Only the search runs without privileges; the checks follow on the test's own thread. The
    // mode is restored before them so that the temporary folder can be removed.
    asUnprivileged([&] {
        CancelToken token;
        found = VolumeScanner::findBundlesIn(start, false, token);
    });
    ::chmod(QFile::encodeName(start).constData(), 0755);
    EXPECT_TRUE(found.unreadable);
    EXPECT_TRUE(found.libraries.isEmpty());
}

TEST(UnreadableDiskTest, FolderWithoutAccessBelowTheStartIsPassedOver) {
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    build(dir.path(), {"d ann/Secret/A.fcpbundle", "d bob/B.fcpbundle"});
    const QByteArray secret = QFile::encodeName(dir.filePath("ann/Secret"));
    ::chmod(secret.constData(), 0);
    VolumeScanner::FoundBundles found;
    asUnprivileged([&] {
        CancelToken token;
        found = VolumeScanner::findBundlesIn(dir.path(), false, token);
    });
    ::chmod(secret.constData(), 0755);
    // A denied folder below the start does not spoil the result, unlike a denied start folder: the
    // search is complete and simply lacks A.
    EXPECT_TRUE(found.complete());
    EXPECT_EQ(relative(dir.path(), found.libraries), QSet<QString>{"bob/B.fcpbundle"});
}

TEST(UnreadableDiskTest, HealthyLoopVolumeIsSearchedCompletely) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("Search Rushes"));
    build(disk->mountPoint(),
          {"d Jobs/A.fcpbundle/Day", "d Jobs/A.fcpcache", "d Library/B.fcpbundle"});
    CancelToken token;
    const auto found = VolumeScanner::findBundles(listedVolume(*disk), token);
    EXPECT_TRUE(found.complete());
    // "Library/B.fcpbundle" is missing on purpose: the names skipped at the root apply to the root
    // of a mounted volume too.
    EXPECT_EQ(relative(disk->mountPoint(), found.libraries), QSet<QString>{"Jobs/A.fcpbundle"});
    EXPECT_EQ(relative(disk->mountPoint(), found.caches), QSet<QString>{"Jobs/A.fcpcache"});
}

TEST(UnreadableDiskTest, VolumeUnpluggedSinceItWasListedIsUnreadable) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("Gone Disk"));
    build(disk->mountPoint(), {"d Jobs/A.fcpbundle"});
    // Taken while the disk is still mounted, so that the search below works from a record that has
    // gone stale.
    const MountedVolume volume = listedVolume(*disk);
    ASSERT_TRUE(disk->unmount());
    CancelToken token;
    // First the mount folder is gone, then an empty folder of that name is left behind: neither
    // is a disk without libraries.
    for (bool emptyFolder : {false, true}) {
        if (emptyFolder) {
            ASSERT_TRUE(QDir().mkpath(volume.url));
        }
        const auto found = VolumeScanner::findBundles(volume, token);
        EXPECT_TRUE(found.unreadable) << emptyFolder;
        EXPECT_TRUE(found.libraries.isEmpty());
    }
    // Removes the folder left by the second pass; rmdir deletes it only if it is empty.
    QDir().rmdir(volume.url);
}

TEST(UnreadableDiskTest, OtherVolumeMountedInsideIsNotSearched) {
    MORAVELA_REQUIRE_LOOP_VOLUME(outer, LoopFs::ext4, 32, QStringLiteral("Outer"));
    MORAVELA_REQUIRE_LOOP_VOLUME(inner, LoopFs::ext4, 32, QStringLiteral("Inner"));
    build(outer->mountPoint(), {"d Jobs/A.fcpbundle"});
    build(inner->mountPoint(), {"d B.fcpbundle"});
    // The inner disk is mounted a second time inside the outer one.
    const QString point = outer->mountPoint() + QStringLiteral("/mnt/inner");
    QDir().mkpath(point);
    // A bind mount shows the inner volume's files at a path inside the outer one. If the walk
    // crossed over, "mnt/inner/B.fcpbundle" would turn up in the result.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                {QStringLiteral("--bind"), inner->mountPoint(), point}),
              0);
    CancelToken token;
    const auto found = VolumeScanner::findBundles(listedVolume(*outer), token);
    // Undone before the checks, because the outer volume cannot be unmounted normally while
    // something is mounted inside it.
    QProcess::execute(QStringLiteral("umount"), {point});
    // Passing over another volume does not make the search incomplete.
    EXPECT_TRUE(found.complete());
    EXPECT_EQ(relative(outer->mountPoint(), found.libraries), QSet<QString>{"Jobs/A.fcpbundle"});
}

struct FaultCase {
    const char* name;
    const char* brokenFolder;  // relative to the volume root; "" for the root itself
    // Whether the library in the undamaged folder "Other" is still expected.
    bool othersFound;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskFaultTest : public ::testing::TestWithParam<FaultCase> {};

// The order of steps matters: the block size and the volume record are read while the disk is
// mounted, the damage is done while it is unmounted, and the search runs after mounting it again.
TEST_P(DiskFaultTest, FolderThatFailsToReadMakesTheSearchUnreadable) {
    const FaultCase& c = GetParam();
    if (!canBreakFolders()) {
        GTEST_SKIP() << "debugfs (e2fsprogs) is not installed";
    }
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("Failing"));
    build(disk->mountPoint(), {"d Jobs/A.fcpbundle", "d Other/B.fcpbundle"});
    // The word struct is needed because a function has the same name.
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk->mountPoint()).constData(), &vfs), 0);
    const MountedVolume volume = listedVolume(*disk);
    ASSERT_TRUE(disk->unmount());
    ASSERT_TRUE(breakFolder(*disk, QString::fromUtf8(c.brokenFolder), qint64(vfs.f_bsize)));
    ASSERT_TRUE(disk->remount());
    CancelToken token;
    const auto found = VolumeScanner::findBundles(volume, token);
    // A read error counts at any depth, unlike a folder closed by permissions, which is passed
    // over below the start.
    EXPECT_TRUE(found.unreadable);
    EXPECT_FALSE(found.complete());
    // With "Jobs" broken, A is lost but the walk goes on and finds B. With the root broken,
    // neither folder can be listed.
    if (c.othersFound) {
        EXPECT_EQ(relative(disk->mountPoint(), found.libraries),
                  QSet<QString>{"Other/B.fcpbundle"});
    } else {
        EXPECT_TRUE(found.libraries.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Ext4, DiskFaultTest,
                         ::testing::Values(FaultCase{"Root", "", false},
                                           FaultCase{"Subfolder", "Jobs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moravela
