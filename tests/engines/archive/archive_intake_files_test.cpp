// Bringing single files into an archive folder: clones where the disk clones, verified copies
// elsewhere, numbered names that never replace anything, identical content reused, moves that
// never copy, and manifest records that keep every other entry.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/Localization.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::readFile;
using test::uniqueLabel;
using test::writeFile;

constexpr qint64 MiB = 1024 * 1024;

// The source lies on the same volume as the archive folder, since blocks can only be shared within
// one file system. Btrfs can then clone, so realCopy must be false, while ext4 has no such sharing
// and must report a real copy. Name, hash and content have to be the same either way.
TEST(ArchiveIntakeFiles, ClonesOnBtrfsAndCopiesOnExt4) {
    MORAVELA_REQUIRE_LOOP_VOLUME(btrfs, LoopFs::btrfs, 128, uniqueLabel("IBtrfs"));
    MORAVELA_REQUIRE_LOOP_VOLUME(ext4, LoopFs::ext4, 32, uniqueLabel("IExt4"));
    for (const auto* disk : {btrfs.get(), ext4.get()}) {
        SCOPED_TRACE(test::fsName(disk->fs()).toStdString());
        // 3 MiB + 5 is 3145733 bytes, which is no multiple of a 4096-byte block, so the last block
        // is only partly filled and a clone or copy that rounds the length would show.
        const QByteArray data = test::randomBytes(3 * MiB + 5, 7);
        const QString source = disk->path("Card/clip.mov");
        ASSERT_TRUE(writeFile(source, data));
        CancelToken token;
        const Result<ArchiveIntake::CopiedIn> in = ArchiveIntake::copyIn(
            source, "clip.mov", data.size(), disk->path("Moravela Archive/Film"), token);
        ASSERT_TRUE(test::succeeded(in));
        EXPECT_EQ(in->path, disk->path("Moravela Archive/Film/clip.mov"));
        // The hash is due for a clone too, although no bytes were copied for it.
        EXPECT_EQ(in->hash, test::sha256sum(source));
        EXPECT_EQ(in->realCopy, disk->fs() == LoopFs::ext4);
        EXPECT_EQ(readFile(in->path), data);
        EXPECT_EQ(test::entries(disk->path("Moravela Archive/Film")), QStringList{"clip.mov"});
        EXPECT_EQ(readFile(source), data) << "the original stays";
    }
}

TEST(ArchiveIntakeFiles, NumberedNamesNeverReplaceAndIdenticalContentIsReused) {
    // The files in present are put in the folder before the intake, expected is the name the
    // result must carry, and written tells whether the folder gains a file or an existing one is
    // reused.
    struct Case {
        const char* why;
        QString name;
        QList<std::pair<QString, QByteArray>> present;
        QString expected;
        bool written;
    };
    const QByteArray data = test::randomBytes(1000, 3);
    // One flipped bit in the middle gives a file of the same 1000 bytes in length but with another
    // hash, so comparing sizes is not enough to tell the two apart.
    QByteArray sameSizeOther = data;
    sameSizeOther[500] = char(sameSizeOther[500] ^ 1);
    // The number goes before the last dot, so a.b.mov becomes a.b (2).mov, and to the end of a
    // name without a dot. Names are tried in turn: with another content in clip.mov and one byte
    // in clip (2).mov, the file lands in clip (3).mov. If clip (2).mov holds the very content
    // instead, the search ends there and nothing is written.
    const Case cases[] = {
        {"free name", "clip.mov", {}, "clip.mov", true},
        {"taken by another size", "clip.mov", {{"clip.mov", "small"}}, "clip (2).mov", true},
        {"same size, other content, then another size",
         "clip.mov",
         {{"clip.mov", sameSizeOther}, {"clip (2).mov", "x"}},
         "clip (3).mov",
         true},
        {"no extension", "CLIP", {{"CLIP", "small"}}, "CLIP (2)", true},
        {"several dots", "a.b.mov", {{"a.b.mov", "small"}}, "a.b (2).mov", true},
        {"identical content found under a numbered name",
         "clip.mov",
         {{"clip.mov", sameSizeOther}, {"clip (2).mov", data}},
         "clip (2).mov",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir;
        const QString folder = dir.filePath("Archive");
        for (const auto& [name, content] : c.present) {
            ASSERT_TRUE(writeFile(folder + '/' + name, content));
        }
        // The source sits outside the archive folder, which keeps these cases apart from the one
        // where the file to take in is already there.
        const QString source = dir.filePath("found/") + c.name;
        ASSERT_TRUE(writeFile(source, data));
        CancelToken token;
        const Result<ArchiveIntake::CopiedIn> in =
            ArchiveIntake::copyIn(source, c.name, data.size(), folder, token);
        ASSERT_TRUE(test::succeeded(in));
        EXPECT_EQ(in->path, folder + '/' + c.expected);
        EXPECT_EQ(in->hash, test::sha256Of(data));
        // A reused file must not be reported as a real copy. For a written one both values pass,
        // because it depends on the file system under the temporary folder whether it clones.
        EXPECT_FALSE(in->realCopy && !c.written);
        EXPECT_EQ(readFile(in->path), data);
        for (const auto& [name, content] : c.present) {
            EXPECT_EQ(readFile(folder + '/' + name), content) << "never replaced";
        }
        // The third case goes from two files to three, and the last one stays at two.
        EXPECT_EQ(test::entries(folder).size(), c.present.size() + (c.written ? 1 : 0))
            << test::entries(folder).join(',').toStdString();
    }
}

// Source and destination are the same path here. Treated like a foreign file, the clip could be
// copied beside itself as clip (2).mov, so the test wants the same path back, its hash, realCopy
// false and an unchanged folder. The size passed in, 7, is the length of "content".
TEST(ArchiveIntakeFiles, AFileAlreadyInTheFolderIsOnlyHashed) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("Archive");
    ASSERT_TRUE(writeFile(folder + "/clip.mov", "content"));
    CancelToken token;
    const Result<ArchiveIntake::CopiedIn> in =
        ArchiveIntake::copyIn(folder + "/clip.mov", "clip.mov", 7, folder, token);
    ASSERT_TRUE(test::succeeded(in));
    EXPECT_EQ(*in,
              (ArchiveIntake::CopiedIn{folder + "/clip.mov", test::sha256Of("content"), false}));
    EXPECT_EQ(test::entries(folder), QStringList{"clip.mov"});
}

// A file of the right size that cannot be read may hold this very content: the intake of this
// source ends there rather than go on to a numbered name.
TEST(ArchiveIntakeFiles, AnUnreadableSameSizeFileEndsThatSource) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, uniqueLabel("IBad"));
    // The failure text is compared with an English sentence further down, so the language must be
    // fixed first.
    Lang::shared().setLanguage(AppLanguage::en);
    const QByteArray data = test::randomBytes(2 * MiB, 9);
    ASSERT_TRUE(writeFile(disk->path("pad"), QByteArray(4 * MiB, 'p')));
    const QString existing = disk->path("Archive/clip.mov");
    // Same size as the source but made from another seed: the size cannot rule the file out, so
    // the intake has to read it to decide.
    ASSERT_TRUE(writeFile(existing, test::randomBytes(2 * MiB, 10)));
    // The source lives on another disk than the archive, so it stays readable when the loop device
    // is cut.
    QTemporaryDir elsewhere;
    const QString source = elsewhere.filePath("clip.mov");
    ASSERT_TRUE(writeFile(source, data));
    ::sync();
    // The offset is asked for after the sync because ext4 allocates blocks late: data still
    // waiting in memory may have no place on the device yet.
    const std::optional<qint64> at = test::physicalOffset(existing, 0);
    if (!at) {
        GTEST_SKIP() << "the file system does not tell where the file lies";
    }
    {
        // The pages just written are still in the page cache, and reads served from there would
        // never reach the device. POSIX_FADV_DONTNEED drops clean pages only, so this too depends
        // on the sync above.
        const int fd = ::open(QFile::encodeName(existing).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    ASSERT_TRUE(disk->cutDeviceAt(*at));
    CancelToken token;
    const Result<ArchiveIntake::CopiedIn> in =
        ArchiveIntake::copyIn(source, "clip.mov", data.size(), disk->path("Archive"), token);
    ASSERT_FALSE(in.ok());
    // The line says which file could not be read and why: the one already in the archive.
    EXPECT_TRUE(in.failure().message().startsWith("The file “" + existing +
                                                  "” already in the archive could not be read ("))
        << in.failure().message().toStdString();
    EXPECT_FALSE(QFileInfo::exists(disk->path("Archive/clip (2).mov")));
    EXPECT_EQ(readFile(source), data);
}

// moveIn has three outcomes, each met once here: a path when the rename worked, success without a
// path when the name is taken, and a failure when source and folder are on different file systems.
// In the last two the source must stay where it was.
TEST(ArchiveIntakeFiles, MovingInRenamesOnItsDiskOnly) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("IMove"));
    const QString folder = disk->path("Moravela Archive/Film");
    ASSERT_TRUE(writeFile(disk->path("Card/a.mov"), "a"));
    ASSERT_TRUE(writeFile(disk->path("Card/b.mov"), "b"));
    ASSERT_TRUE(writeFile(folder + "/b.mov", "other"));

    const Result<std::optional<QString>> moved =
        ArchiveIntake::moveIn(disk->path("Card/a.mov"), "a.mov", folder);
    ASSERT_TRUE(test::succeeded(moved));
    EXPECT_EQ(*moved, std::optional<QString>(folder + "/a.mov"));
    EXPECT_FALSE(QFileInfo::exists(disk->path("Card/a.mov")));

    const Result<std::optional<QString>> taken =
        ArchiveIntake::moveIn(disk->path("Card/b.mov"), "b.mov", folder);
    ASSERT_TRUE(test::succeeded(taken));
    // A taken name is no error and gets no number: the empty optional leaves it to the caller to
    // go on another way.
    EXPECT_FALSE(taken->has_value());
    EXPECT_EQ(readFile(disk->path("Card/b.mov")), "b");
    EXPECT_EQ(readFile(folder + "/b.mov"), "other");

    QTemporaryDir elsewhere;
    // The temporary folder is on another file system than the loop volume, where a rename fails
    // with EXDEV. That error must reach the caller, with no copy made in its place.
    ASSERT_TRUE(writeFile(elsewhere.filePath("c.mov"), "c"));
    const Result<std::optional<QString>> across =
        ArchiveIntake::moveIn(elsewhere.filePath("c.mov"), "c.mov", folder);
    ASSERT_FALSE(across.ok());
    EXPECT_EQ(across.failure().systemError(), EXDEV);
    EXPECT_EQ(readFile(elsewhere.filePath("c.mov")), "c");
    EXPECT_FALSE(QFileInfo::exists(folder + "/c.mov"));
}

// Equal arguments give equal entries, which lets the tests compare whole lists. The default hash
// "h" is overridden where a replaced entry must be told from the old one.
ManifestEntry entry(const QString& link, const QString& archive, const QString& hash = "h") {
    return ManifestEntry{link, "/src/" + link, archive, hash, 1, false, std::nullopt};
}

TEST(ArchiveIntakeFiles, RecordReplacesTheEntryOfTheSameLinkAndKeepsTheOthers) {
    test::TempHome home;
    QTemporaryDir dir;
    const QString folder = dir.filePath("Film");
    const ArchiveTarget target{"V|Film.fcpbundle", "Film", "/V/Film.fcpbundle", folder};

    ArchiveIntake::record(target, {});
    EXPECT_FALSE(QFileInfo::exists(folder)) << "an empty list touches nothing";

    ArchiveIntake::record(
        target, {entry("a", folder + "/a"), entry("b", folder + "/b"), entry("c", folder + "/c")});
    // This call names another library but the same folder. Entry b is taken out of its old place
    // and the new one is appended, so a, b, c followed by b, d gives a, c, b, d. The comparison of
    // the lists below depends on that order.
    ArchiveIntake::record({"other id", "Other", "/x", folder},
                          {entry("b", folder + "/b (2)", "new"), entry("d", folder + "/d")});
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->libraryID, "V|Film.fcpbundle") << "the manifest keeps its own library";
    EXPECT_EQ(
        manifest->entries,
        (QList<ManifestEntry>{entry("a", folder + "/a"), entry("c", folder + "/c"),
                              entry("b", folder + "/b (2)", "new"), entry("d", folder + "/d")}));
    // Recording also notes in the index which folder belongs to the library, so it can be found by
    // the ID alone.
    EXPECT_EQ(ArchiveIndex::folder("V|Film.fcpbundle"), folder);

    // An unreadable manifest is set aside, and the new one holds only the new entries.
    ASSERT_TRUE(writeFile(folder + "/.moravela-manifest.json", "{ not json"));
    ArchiveIntake::record(target, {entry("e", folder + "/e")});
    const std::optional<ArchiveManifest> fresh = ArchiveManifest::read(folder);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->entries, QList<ManifestEntry>{entry("e", folder + "/e")});
    // QDir::Hidden is needed because the name begins with a dot; without it the list would be
    // empty even when the file was set aside.
    EXPECT_EQ(QDir(folder)
                  .entryList({".moravela-manifest.json.unreadable-*"}, QDir::Files | QDir::Hidden)
                  .size(),
              1);
}

// Where an archive folder may be made: below a folder that exists on a connected disk, or in the
// home folder; never in the place of a disk that is not connected.
TEST(ArchiveIntakeFiles, AFolderIsPinnedOnlyWhereItsDiskIsConnected) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel("IPin"));
    test::TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    QTemporaryDir elsewhere;
    // This path stands right beside the real mount point, so it looks like the mount folder of a
    // disk, but nothing is mounted on it.
    const QString unplugged = disk->mountPoint() + "-unplugged";
    // The random UUID makes sure that no folder of this name exists under /mnt.
    const QString noDisk = "/mnt/moravela-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // In the refused cases notMade is the topmost folder that a careless mkpath would create. For
    // the empty mount folder it lies one level deeper, because that folder itself is made before
    // the loop and does exist.
    const struct {
        const char* name;
        QString folder;
        bool pinned;
        QString notMade;  // a folder that must not appear
    } cases[] = {
        {"on a mounted disk", disk->path("Moravela Archive/Film"), true, {}},
        {"in an existing folder", elsewhere.filePath("Moravela Archive/Film"), true, {}},
        {"below a missing parent", elsewhere.filePath("Gone/Moravela Archive/Film"), false,
         elsewhere.filePath("Gone")},
        {"in the home folder's missing Movies",
         QDir::homePath() + "/Movies/Moravela Archive/Film",
         true,
         {}},
        {"in the mount folder of no disk", noDisk + "/Moravela Archive/Film", false, noDisk},
        {"in a disk's mount folder left empty", unplugged + "/Moravela Archive/Film", false,
         unplugged + "/Moravela Archive"},
    };
    // An empty folder where a disk was once mounted, like one a system leaves behind.
    ASSERT_TRUE(QDir().mkpath(unplugged));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(c.folder);
        EXPECT_EQ(pinned.ok(), c.pinned)
            << (pinned ? "" : pinned.failure().message().toStdString());
        // Pinning succeeds before the folder exists, and makeFolders then creates what is missing,
        // including Movies in the home folder. For a refused folder the path form of copyIn is
        // tried as well, and it must fail without creating anything.
        if (pinned) {
            EXPECT_TRUE(test::succeeded(VolumePin::makeFolders(*pinned)));
            EXPECT_TRUE(QFileInfo(c.folder).isDir());
        } else {
            EXPECT_TRUE(pinned.failure().message().contains("is not connected"));
            CancelToken token;
            EXPECT_FALSE(ArchiveIntake::copyIn(elsewhere.filePath("x"), "x", 1, c.folder, token));
            EXPECT_FALSE(QFileInfo::exists(c.notMade)) << c.notMade.toStdString();
        }
    }
    // This folder lies beside the mount point and not in one of the temporary folders, so it has
    // to be removed by hand. rmdir only removes it when empty.
    QDir().rmdir(unplugged);
}

// A disk pulled out after its folder was pinned: no operation of the intake makes a folder in its
// place or records anything, each says which disk went, and once it is back the intake goes on.
TEST(ArchiveIntakeFiles, APulledDiskGetsNothingInItsPlace) {
    // Btrfs cannot be made on a device as small as the 32 MiB that do for ext4, hence the two
    // sizes.
    for (const auto& [fs, size] : {std::pair{LoopFs::ext4, 32}, std::pair{LoopFs::btrfs, 128}}) {
        SCOPED_TRACE(test::fsName(fs).toStdString());
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, fs, size, uniqueLabel("IPull"));
        test::TempHome home;
        Lang::shared().setLanguage(AppLanguage::en);
        // The clip is kept off the disk under test, so it can still be read after the unmount and
        // compared at the end.
        QTemporaryDir card;
        const QString source = card.filePath("clip.mov");
        const QByteArray data = test::randomBytes(MiB + 3, 11);
        ASSERT_TRUE(writeFile(source, data));
        const QString folder = disk->path("Moravela Archive/Film");
        // The pin must be taken while the disk is mounted: the calls after the unmount use it to
        // show that a pin from before does not let them write to the bare path.
        const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(folder);
        ASSERT_TRUE(test::succeeded(pinned));
        const ArchiveTarget target{"LIB|Film.fcpbundle", "Film", "/x/Film.fcpbundle", folder};
        const ManifestEntry entry{"/x/Film.fcpbundle/E/clip.mov",
                                  source,
                                  folder + "/clip.mov",
                                  QString(),
                                  1,
                                  false,
                                  std::nullopt};
        ASSERT_TRUE(disk->unmount());

        CancelToken token;
        // Copying and recording are tried through the old pin and by plain path, moving through
        // the pin. The path form of record is checked by what it leaves behind, in the index and
        // at the mount point.
        const Result<ArchiveIntake::CopiedIn> copied =
            ArchiveIntake::copyIn(source, "clip.mov", data.size(), *pinned, token);
        const Result<std::optional<QString>> moved =
            ArchiveIntake::moveIn(source, "clip.mov", *pinned);
        const Result<Done> recorded = ArchiveIntake::record(target, *pinned, {entry});
        const Result<ArchiveIntake::CopiedIn> copiedByPath =
            ArchiveIntake::copyIn(source, "clip.mov", data.size(), folder, token);
        ArchiveIntake::record(target, {entry});
        // A message is taken from failed results only; a call that wrongly succeeded gets an empty
        // one and is reported under its name in the loop.
        const struct {
            const char* name;
            bool ok;
            QString message;
        } outcomes[] = {
            {"copy", copied.ok(), copied ? QString() : copied.failure().message()},
            {"move", moved.ok(), moved ? QString() : moved.failure().message()},
            {"record", recorded.ok(), recorded ? QString() : recorded.failure().message()},
            {"copy by path", copiedByPath.ok(),
             copiedByPath ? QString() : copiedByPath.failure().message()},
        };
        for (const auto& o : outcomes) {
            SCOPED_TRACE(o.name);
            EXPECT_FALSE(o.ok);
            // Either name of the disk will do, its label or the last part of its mount path.
            EXPECT_TRUE(o.message.contains("“" + disk->label() + "”") ||
                        o.message.contains("“" + QFileInfo(disk->mountPoint()).fileName() + "”"))
                << o.message.toStdString();
        }
        // This has to be checked before the remount, which brings the mount point back.
        EXPECT_FALSE(QFileInfo::exists(disk->mountPoint())) << "made on the start-up disk";
        EXPECT_FALSE(ArchiveIndex::folder(target.libraryID).has_value());
        EXPECT_EQ(readFile(source), data);

        ASSERT_TRUE(disk->remount());
        // The folder is pinned afresh after the remount, and the same copy and record calls that
        // failed before must now succeed.
        const Result<PinnedPath> again = ArchivePlaces::pinFolder(folder);
        ASSERT_TRUE(test::succeeded(again));
        const Result<ArchiveIntake::CopiedIn> in =
            ArchiveIntake::copyIn(source, "clip.mov", data.size(), *again, token);
        ASSERT_TRUE(test::succeeded(in));
        EXPECT_EQ(readFile(in->path), data);
        EXPECT_TRUE(test::succeeded(ArchiveIntake::record(target, *again, {entry})));
        EXPECT_EQ(ArchiveIndex::folder(target.libraryID), folder);
    }
}

}  // namespace
}  // namespace moravela
