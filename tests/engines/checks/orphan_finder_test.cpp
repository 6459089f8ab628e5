// The orphan search on real disks: what is listed, what is passed over, and how a stop ends it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "engines/checks/OrphanFinder.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::LoopVolume;

// A file of that many bytes without writing them (sparse): the finder only reads sizes.
bool sized(const QString& path, qint64 bytes) {
    // Opening a file for writing does not create its parent folders, so they are made first. A
    // false result lets the caller's ASSERT end the test before a scan runs on a half-filled disk.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    // The resize is tried only after a successful open, and either failure gives false. Opening
    // this way truncates, so the final length is the one asked for even if the path existed
    // before.
    return file.open(QIODevice::WriteOnly) && file.resize(bytes);
}

// Keeps the finder's order, so a test can compare whole lists and check the sorting as well as the
// membership.
QStringList pathsOf(const QList<OrphanFile>& files) {
    QStringList out;
    for (const OrphanFile& f : files) {
        out << f.path;
    }
    return out;
}

// The label is passed for both of the first two arguments, so labels made with uniqueLabel keep
// the disks of one test apart in both.
MountedVolume disk(const LoopVolume& volume) {
    return test::mountedVolume(volume.label(), volume.label(), volume.mountPoint());
}

// Makes a new token and progress for each call, so no stop carries over from one scan to the next.
// A test that has to cancel or read the progress calls OrphanFinder::scan itself.
QList<OrphanFile> scan(const QList<MountedVolume>& volumes, const QSet<QString>& referenced = {},
                       const QString& users = {}) {
    CancelToken token;
    RushProgress progress;
    return OrphanFinder::scan(volumes, referenced, token, progress, users);
}

// One file to create and the verdict expected for it. The path is relative to the disk or
// temporary folder of the test, and the size is in bytes.
struct Case {
    const char* path;
    qint64 size;
    bool listed;
};

TEST(OrphanFinderTest, ListsOnlyLargeUnusedVideoAndAudioOutsideThePassedOverFolders) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 64, test::uniqueLabel("Orphans"));
    // The size limit is inclusive: 999,999 bytes is passed over and 1,000,000 is listed. Library
    // and System are skipped at the root of the disk but walked deeper down, while node_modules
    // and the archive folder are skipped at either depth. Files that must stay out are well above
    // the limit, apart from the first, so size cannot be what hides them.
    const Case cases[] = {
        {"Shoot/just-below.mov", 999'999, false},
        {"Shoot/exactly.mov", 1'000'000, true},
        {"Shoot/still.jpg", 5'000'000, false},
        {"Shoot/raw.CR2", 5'000'000, false},
        {"Shoot/notes.txt", 5'000'000, false},
        {"Shoot/no-extension", 5'000'000, false},
        {"Shoot/interview.wav", 2'000'000, true},
        {"Shoot/UPPER.MOV", 2'100'000, true},
        {"Shoot/camera.mxf", 2'200'000, true},
        {"Jobs/Edit.fcpbundle/Day/Original Media/inside.mov", 3'000'000, false},
        {"Jobs/Edit.fcpcache/render.mov", 3'000'000, false},
        {"Photos.photoslibrary/originals/clip.mov", 3'000'000, false},
        {"Library/at-root.mov", 3'000'000, false},
        {"Project/Library/deeper.mov", 3'100'000, true},
        {"System/clip.mov", 3'000'000, false},
        {"Project/System/clip.mov", 3'200'000, true},
        {"lost+found/clip.mov", 3'000'000, false},
        {"node_modules/clip.mov", 3'000'000, false},
        {"Project/a/b/node_modules/clip.mov", 3'000'000, false},
        {"Moravela Archive/Edit/clip.mov", 3'000'000, false},
        {"Project/Moravela Archive/clip.mov", 3'000'000, false},
        {".Moravela Trash/ABCDEF12-clip.mov", 3'000'000, false},
        {".hidden.mov", 3'000'000, false},
        {"Project/.cache/clip.mov", 3'000'000, false},
        {"Used/plain.mov", 4'000'000, false},
        {"Real/through-link.mov", 4'000'000, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sized(volume->path(c.path), c.size)) << c.path;
    }
    // A library reaches "Real" through a linked folder; the walk meets the file under its real
    // path. A link to a listed file is not a second listing.
    ASSERT_TRUE(test::symlinkTo(volume->path("Real"), volume->path("Linked")));
    // The alias has a listed extension and leads to 2,200,000 bytes, so following it would add a
    // seventh result to the six expected.
    ASSERT_TRUE(test::symlinkTo(volume->path("Shoot/camera.mxf"), volume->path("alias.mxf")));
    // One path is plain, one goes through the linked folder and has to be resolved to match
    // "Real", and one does not exist, which must not disturb the other two.
    const QSet<QString> referenced = {volume->path("Used/plain.mov"),
                                      volume->path("Linked/through-link.mov"),
                                      QStringLiteral("/nowhere/missing.mov")};

    const QList<OrphanFile> found = scan({disk(*volume)}, referenced);

    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = volume->path(c.path);
        EXPECT_EQ(pathsOf(found).contains(path), c.listed);
        if (c.listed) {
            expected << path;
        }
    }
    // The loop above looks only for paths in the table. Equal counts also rule out extra entries,
    // such as the alias or a file met again under "Linked".
    EXPECT_EQ(found.size(), expected.size());
    // Starts at the second entry to compare each with the one before it. Here 3,200,000 bytes
    // comes first and 1,000,000 last.
    for (qsizetype i = 1; i < found.size(); ++i) {
        EXPECT_GE(found[i - 1].size, found[i].size) << "largest first";
    }
    for (const OrphanFile& file : found) {
        EXPECT_EQ(file.size, QFileInfo(file.path).size());
        // This has to be an ASSERT, because the next check dereferences the optional.
        ASSERT_TRUE(file.modified.has_value());
        // Compared in whole seconds, so a difference in sub-second precision between the two
        // readings does not fail the test.
        EXPECT_EQ(file.modified->toSecsSinceEpoch(),
                  QFileInfo(file.path).lastModified().toSecsSinceEpoch());
    }
}

// The two files of 1,000,000 bytes, small.mov on one disk and twin.mov on another, show that
// sorting by size leaves equal entries in the order they were met.
TEST(OrphanFinderTest, EqualSizesKeepTheOrderOfTheDisksAndStopsKeepTheOrderFound) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, LoopFs::ext4, 16, test::uniqueLabel("OrphanA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, LoopFs::ext4, 16, test::uniqueLabel("OrphanB"));
    MORAVELA_REQUIRE_LOOP_VOLUME(c, LoopFs::ext4, 16, test::uniqueLabel("OrphanC"));
    ASSERT_TRUE(sized(a->path("small.mov"), 1'000'000));
    ASSERT_TRUE(sized(b->path("middle.mov"), 2'000'000));
    ASSERT_TRUE(sized(c->path("large.mov"), 3'000'000));
    ASSERT_TRUE(sized(c->path("twin.mov"), 1'000'000));

    const QStringList abc = pathsOf(scan({disk(*a), disk(*b), disk(*c)}));
    EXPECT_EQ(abc, QStringList({c->path("large.mov"), b->path("middle.mov"), a->path("small.mov"),
                                c->path("twin.mov")}));
    // With the disks reversed, twin.mov is met before small.mov and stays before it, while the
    // larger files keep their places.
    const QStringList cba = pathsOf(scan({disk(*c), disk(*b), disk(*a)}));
    EXPECT_EQ(cba, QStringList({c->path("large.mov"), b->path("middle.mov"), c->path("twin.mov"),
                                a->path("small.mov")}));

    // A stop after the second file: what was found, in the order found, not by size.
    CancelToken token;
    RushProgress progress;
    int seen = 0;
    // The hook runs during the scan for each file found and cancels at the second, so the third
    // disk adds nothing. It holds references to locals of this test.
    OrphanFinder::detail::setFoundHook([&](const QString&) {
        if (++seen == 2) {
            token.cancel();
        }
    });
    const QList<OrphanFile> stopped =
        OrphanFinder::scan({disk(*a), disk(*b), disk(*c)}, {}, token, progress);
    // Cleared before the locals it refers to go out of scope; otherwise a later scan would call it
    // with dangling references.
    OrphanFinder::detail::setFoundHook({});
    // By size middle.mov would come first, so this order shows that a stopped scan returns without
    // sorting.
    EXPECT_EQ(pathsOf(stopped), QStringList({a->path("small.mov"), b->path("middle.mov")}));
    EXPECT_EQ(progress.current(), b->path("middle.mov"));
    EXPECT_EQ(progress.done(), 0) << "the counters are not the finder's";

    // A stop before the call: nothing at all.
    CancelToken early;
    // The third disk holds two files large enough to be listed, so the empty result can come only
    // from the token.
    early.cancel();
    EXPECT_TRUE(OrphanFinder::scan({disk(*c)}, {}, early, progress).isEmpty());
    EXPECT_TRUE(scan({}).isEmpty());
}

// The bind mount below makes film.mov reachable twice, under its own disk and under Mounts/inner
// of the outer one. It must be listed once, under its own disk.
TEST(OrphanFinderTest, PipesAreNeverOpenedAndADiskInsideAnotherIsWalkedOnceAsItself) {
    MORAVELA_REQUIRE_LOOP_VOLUME(outer, LoopFs::ext4, 16, test::uniqueLabel("Outer"));
    MORAVELA_REQUIRE_LOOP_VOLUME(inner, LoopFs::ext4, 16, test::uniqueLabel("Inner"));
    ASSERT_TRUE(sized(inner->path("film.mov"), 2'000'000));
    ASSERT_TRUE(sized(outer->path("own.mov"), 2'000'000));
    // Opening a pipe for reading blocks until a writer comes: a finder that opened it would
    // never return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(outer->path("x.mov")).constData(), 0644), 0);
    const QString inside = outer->path("Mounts/inner");
    ASSERT_TRUE(QDir().mkpath(inside));
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                {QStringLiteral("--bind"), inner->mountPoint(), inside}),
              0);
    // Unmounts in a destructor so that it also happens when a later ASSERT leaves the test early.
    // It is created only after the mount succeeded.
    struct Unbind {
        QString point;
        ~Unbind() { QProcess::execute(QStringLiteral("umount"), {point}); }
    } unbind{inside};

    // Both files have 2,000,000 bytes, so the expected order is that of the disks passed in.
    const QStringList found = pathsOf(scan({disk(*outer), disk(*inner)}));
    EXPECT_EQ(found, QStringList({outer->path("own.mov"), inner->path("film.mov")}));
}

TEST(OrphanFinderTest, TheStartupDiskIsWalkedFromTheUsersFolderWithoutTheirOwnLibraries) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString users = root.filePath(QStringLiteral("home"));
    // The Library directly inside a user's folder is skipped, but one further down, in Movies, is
    // walked. The walk starts at "home", so home/Library counts as a root folder and is skipped
    // too.
    const Case cases[] = {
        {"home/ana/Library/Caches/clip.mov", 2'000'000, false},
        {"home/ana/Movies/Library/clip.mov", 2'000'000, true},
        {"home/ana/Movies/take.mov", 2'100'000, true},
        {"home/Library/clip.mov", 2'200'000, false},  // a root folder of the walk
        {"elsewhere/clip.mov", 2'000'000, false},     // outside the users' folder
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sized(root.filePath(QString::fromUtf8(c.path)), c.size)) << c.path;
    }
    // A temporary folder serves as the startup disk. With isRoot set, the users' folder given to
    // the scan replaces the mount point as the start of the walk, which leaves "elsewhere" out.
    MountedVolume startup = test::mountedVolume(QStringLiteral("startup"), QStringLiteral("Disk"),
                                                root.path(), /*isRoot=*/true);

    const QStringList found = pathsOf(scan({startup}, {}, users));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(found.contains(root.filePath(QString::fromUtf8(c.path))), c.listed);
    }
}

}  // namespace
}  // namespace moravela
