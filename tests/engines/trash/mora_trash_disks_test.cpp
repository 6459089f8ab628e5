// The application trash on real disks: two loop-mounted ext4 volumes beside the start-up disk.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "support/DiskFaults.h"
#include "support/FileOpsFixtures.h"
#include "support/LoopVolume.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::readFile;
using test::symlinkTo;
using test::valueOf;
using test::writeFile;

// Cuts after the last slash: in "/mnt/a/clip.mov" it is at index 6, so mid(7) gives "clip.mov".
// With no slash lastIndexOf gives -1 and mid(0) returns the whole text; a path ending in a slash
// gives an empty name. The tests use it on trashed files and on mount points alike, so a mount
// point passed here must not end in a slash.
QString name(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

class MoraTrashDisks : public ::testing::Test {
  protected:
    // Built anew for each test and destroyed after the test body has returned, so volumes and
    // fillers declared in a body are gone before this is.
    test::TempHome home;
};

TEST_F(MoraTrashDisks, MoveAndRestoreStayOnEachDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    // The whole round trip runs on one disk before the other, so the second pass also starts from
    // an index whose only record has been dropped again.
    for (test::LoopVolume* volume : {first.get(), second.get()}) {
        const QString original = volume->path(QStringLiteral("Day 1/clip.mov"));
        // The label is part of the content, so a file restored from the wrong disk would read
        // "frames of TrashB" where "frames of TrashA" is expected.
        writeFile(original, "frames of " + volume->label().toUtf8());
        const QString trash = volume->mountPoint() + QStringLiteral("/.Moravela Trash");
        EXPECT_EQ(MoraTrash::folder(original), trash);

        const TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("Orphan rush")));
        // Only the parent folder is compared, because the name inside the trash is chosen by the
        // move and read back from the item.
        EXPECT_EQ(QFileInfo(item.trashedPath).absolutePath(), trash);
        EXPECT_FALSE(SafeFs::lexists(original));
        const MoraTrash::Disk disk = MoraTrash::disk(item);
        EXPECT_EQ(disk.name, volume->label());
        EXPECT_TRUE(disk.connected);

        // Two levels of failure are checked here: valueOf unwraps the result of the call as a
        // whole, and the list inside holds one line for each item that could not go back. An empty
        // list means that everything asked for was restored.
        EXPECT_TRUE(valueOf(MoraTrash::restore({item.id})).isEmpty());
        EXPECT_EQ(readFile(original), "frames of " + volume->label().toUtf8());
    }
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(MoraTrashDisks, ItemWhoseTrashFolderIsOnAnotherDiskIsRefused) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    // The disk's trash folder leads to the other disk: a rename cannot get there, and the
    // trash never copies.
    QDir().mkpath(second->path(QStringLiteral("elsewhere")));
    // The link has to be in place before the first move on this disk, so that the trash finds its
    // folder already there. Its target was created just above, so the link leads to a real folder
    // and the refusal comes from the disk boundary, not from a dangling link.
    ASSERT_TRUE(symlinkTo(second->path(QStringLiteral("elsewhere")),
                          first->path(QStringLiteral(".Moravela Trash"))));
    const QString original = first->path(QStringLiteral("clip.mov"));
    writeFile(original, "frames");
    // The result is kept whole instead of going through valueOf, since a failure is expected and
    // its TrashError is what tells this refusal from other ones.
    const Result<TrashItem> moved = MoraTrash::move(original, QStringLiteral("r"));
    ASSERT_FALSE(moved.ok()) << "moved to another disk";
    EXPECT_EQ(moved.failure().error<TrashError>(), TrashError::otherDisk);
    EXPECT_EQ(readFile(original), "frames");
    EXPECT_TRUE(QDir(second->path(QStringLiteral("elsewhere"))).isEmpty());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(MoraTrashDisks, RestoreNeverReplacesWhatAppearedMeanwhile) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    const QString original = volume->path(QStringLiteral("clip.mov"));
    writeFile(original, "old");
    const TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("r")));
    // The original path is free again after the move, so a new file can take it. From here on two
    // different contents compete for one path, and "old" and "new" tell which one is where.
    writeFile(original, "new");
    // A taken path is a problem of one item, not of the call: the result itself is a success and
    // carries a line made of the file name and the reason.
    EXPECT_EQ(valueOf(MoraTrash::restore({item.id})),
              QStringList{
                  QStringLiteral("clip.mov: Something already exists at the original location.")});
    EXPECT_EQ(readFile(original), "new");
    EXPECT_EQ(readFile(item.trashedPath), "old");
    // The record must equal the one the move returned, so that the same id can be restored later,
    // once the path is free.
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item});
}

TEST_F(MoraTrashDisks, DisconnectedDiskKeepsItsRecordsSilently) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    const QString original = volume->path(QStringLiteral("clip.mov"));
    writeFile(original, "frames");
    const TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("r")));
    // The item is moved while the disk is mounted and the disk goes away only now, so the record
    // names a path that cannot be reached.
    ASSERT_TRUE(volume->unmount());

    // Unplugged, with its mount folder gone and then with an empty folder left in its place:
    // in neither case is the disk connected, and nothing of it is dropped or reported.
    for (bool leftoverFolder : {false, true}) {
        // The first pass relies on the mount folder being gone, the second makes it again as a
        // plain empty folder. In that second pass the mount point exists, so a check for the
        // folder alone would take the disk for connected.
        if (leftoverFolder) {
            ASSERT_TRUE(QDir().mkpath(volume->mountPoint()));
        }
        EXPECT_FALSE(MoraTrash::disk(item).connected) << leftoverFolder;
        // A disk that is away is no error: the call succeeds with an empty list, although the item
        // was not moved. The unchanged record below is what shows that it was skipped and not
        // dropped.
        EXPECT_TRUE(valueOf(MoraTrash::emptyToSystemTrash()).isEmpty()) << leftoverFolder;
        const MoraTrash::EraseResult erased = valueOf(MoraTrash::eraseForever());
        EXPECT_EQ(erased.erased, 0);
        EXPECT_TRUE(erased.errors.isEmpty());
        EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item}) << leftoverFolder;
    }
    // Clears the folder left by the second pass before the disk is mounted again. rmdir removes
    // only an empty folder.
    QDir().rmdir(volume->mountPoint());

    ASSERT_TRUE(volume->remount());
    EXPECT_TRUE(MoraTrash::disk(item).connected);
    EXPECT_EQ(readFile(item.trashedPath), "frames");
    EXPECT_TRUE(valueOf(MoraTrash::restore({item.id})).isEmpty());
    EXPECT_EQ(readFile(original), "frames");
}

TEST_F(MoraTrashDisks, EmptyingPutsEachItemInTheSystemTrashOfItsDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    QTemporaryDir startup;
    const QString uid = QString::number(::getuid());
    // Pairs a path to trash with the system Trash folder expected to receive it when the
    // application trash is emptied.
    struct Placed {
        QString original;
        QString systemTrash;
    };
    // On a mounted volume the system Trash is a folder at its root named after the user id, for
    // instance ".Trash-1000" for uid 1000; for the start-up disk it is "Trash" under the
    // application support folder. The second entry is a folder, so that a directory with content
    // takes the same way as single files.
    const Placed places[] = {
        {first->path(QStringLiteral("a.mov")), first->path(QStringLiteral(".Trash-") + uid)},
        {second->path(QStringLiteral("Folder")), second->path(QStringLiteral(".Trash-") + uid)},
        {startup.path() + QStringLiteral("/c.mov"),
         home.applicationSupport() + QStringLiteral("/Trash")},
    };
    QList<TrashItem> items;
    for (const Placed& place : places) {
        // The suffix picks the one entry that is a folder: writing a file below the path makes the
        // path itself a directory.
        if (place.original.endsWith(QLatin1String("Folder"))) {
            writeFile(place.original + QStringLiteral("/inside.mov"), "inside");
        } else {
            writeFile(place.original, "frames");
        }
        items.append(valueOf(MoraTrash::move(place.original, QStringLiteral("r"))));
    }
    EXPECT_TRUE(valueOf(MoraTrash::emptyToSystemTrash()).isEmpty());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    // Items were appended in the order of the places, so the same index gives an item and the
    // Trash it belongs in.
    for (int i = 0; i < items.size(); ++i) {
        // The system Trash keeps the name the item had in the application trash, not its original
        // name, hence trashedPath here. Each entry has two halves with that name: the data under
        // "files" and a ".trashinfo" record under "info".
        const QString inTrash =
            places[i].systemTrash + QStringLiteral("/files/") + name(items[i].trashedPath);
        EXPECT_TRUE(SafeFs::lexists(inTrash)) << inTrash.toStdString();
        EXPECT_TRUE(QFileInfo::exists(places[i].systemTrash + QStringLiteral("/info/") +
                                      name(items[i].trashedPath) + QStringLiteral(".trashinfo")));
        EXPECT_FALSE(SafeFs::lexists(items[i].trashedPath));
    }
}

TEST_F(MoraTrashDisks, ErasingATrashedLibraryLeavesTheRushesItLinksTo) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    writeFile(first->path(QStringLiteral("Rushes/A001.mov")), "rush on A");
    writeFile(second->path(QStringLiteral("Rushes/B001.mov")), "rush on B");
    const QString library = first->path(QStringLiteral("Film.fcpbundle"));
    const QString media = library + QStringLiteral("/Event/Original Media/");
    writeFile(media + QStringLiteral("inside.mov"), QByteArray(1000, 'i'));
    ASSERT_TRUE(symlinkTo(first->path(QStringLiteral("Rushes/A001.mov")),
                          media + QStringLiteral("A001.mov")));
    // This link leads to a whole folder on the other disk. An erase that walked through links to
    // folders would delete B001.mov, so this is the harder case next to the link to a single file
    // above.
    ASSERT_TRUE(
        symlinkTo(second->path(QStringLiteral("Rushes")), media + QStringLiteral("Rushes on B")));
    const TrashItem item = valueOf(MoraTrash::move(library, QStringLiteral("r")));

    const MoraTrash::EraseResult result = valueOf(MoraTrash::eraseForever());
    EXPECT_EQ(result.erased, 1);
    EXPECT_TRUE(result.errors.isEmpty());
    // Freed space is keyed by the disk's name and must equal the size recorded at the move. The
    // library is the only item erased, so the total for TrashA is just its size.
    EXPECT_EQ(result.freedByDisk.value(QStringLiteral("TrashA")), item.size);
    EXPECT_FALSE(SafeFs::lexists(item.trashedPath));
    EXPECT_EQ(readFile(first->path(QStringLiteral("Rushes/A001.mov"))), "rush on A");
    EXPECT_EQ(readFile(second->path(QStringLiteral("Rushes/B001.mov"))), "rush on B");
}

TEST_F(MoraTrashDisks, EraseRefusesATrashFolderThatIsNotAtADiskRoot) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    const QString deep = volume->path(QStringLiteral("Projects/.Moravela Trash/12345678-keep.mov"));
    writeFile(deep, "keep");
    // A path counts as inside the trash only when the trash folder sits directly at the root of
    // the disk; under "Projects" the same folder name means nothing. The next two lines fix the
    // other edges: an item need not exist to count, as "x" was never created, and the trash folder
    // itself is not inside the trash.
    EXPECT_FALSE(MoraTrash::isInsideTrash(deep));
    EXPECT_TRUE(MoraTrash::isInsideTrash(volume->path(QStringLiteral(".Moravela Trash/x"))));
    EXPECT_FALSE(MoraTrash::isInsideTrash(volume->path(QStringLiteral(".Moravela Trash"))));
    // Adoption follows the same rule: given the disk, it does not pick up the file in the deeper
    // folder, so the count stays 0.
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({volume->mountPoint()})), 0);
}

TEST_F(MoraTrashDisks, SixteenThreadsMovingOnADiskLeaveSixteenRecords) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    constexpr int count = 16;
    for (int i = 0; i < count; ++i) {
        writeFile(volume->path(QStringLiteral("clip.mov.%1").arg(i)), QByteArray::number(i));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // The index is captured by copy because the loop changes it while earlier threads are
        // still running. The rest is captured by reference, which holds because the threads are
        // joined before those variables go out of scope.
        threads.emplace_back([&, i] {
            if (!MoraTrash::move(volume->path(QStringLiteral("clip.mov.%1").arg(i)),
                                 QStringLiteral("r"))) {
                failures += 1;
            }
        });
    }
    // Joining comes before the checks so that no move is still running when the index is read, and
    // because destroying a thread that is still joinable ends the program.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const QList<TrashItem> items = MoraTrash::read();
    // Each move adds its record to one shared index. If two threads both read 5 records and each
    // wrote back 6, one record would be lost and the count would fall below 16.
    ASSERT_EQ(items.size(), count);
    for (const TrashItem& item : items) {
        EXPECT_TRUE(SafeFs::lexists(item.trashedPath));
    }
}

TEST_F(MoraTrashDisks, AdoptFindsUnlistedItemsOnEveryGivenDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    writeFile(volume->path(QStringLiteral(".Moravela Trash/stray.mov")), "s");
    writeFile(volume->path(QStringLiteral(".Moravela Trash/.hidden")), "h");
    // The volume is not among the given disks yet, so its stray file is not found. This call has
    // to come before the next one, after which the file is listed and would no longer count as
    // unlisted.
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({QStringLiteral("/")})), 0);
    // The trash folder holds two files but the count is 1: the name starting with a dot is left
    // alone.
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({QStringLiteral("/"), volume->mountPoint()})), 1);
    const QList<TrashItem> items = MoraTrash::read();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].trashedPath, volume->path(QStringLiteral(".Moravela Trash/stray.mov")));
    EXPECT_TRUE(MoraTrash::disk(items[0]).connected);
}

TEST_F(MoraTrashDisks, AFullDiskLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("Full"));
    // One item is already in the trash, from a folder that is gone since.
    writeFile(volume->path(QStringLiteral("Gone/old.mov")), "old");
    const TrashItem earlier =
        valueOf(MoraTrash::move(volume->path(QStringLiteral("Gone/old.mov")), QStringLiteral("r")));
    // With its folder gone, restoring the item has to create "Gone" again. That needs room, unlike
    // a plain rename, and makes the restore fail once the disk is full.
    ASSERT_TRUE(QDir(volume->path(QStringLiteral("Gone"))).removeRecursively());
    writeFile(volume->path(QStringLiteral("clip.mov")), "frames");
    // The filler comes after all the setup, which needs room of its own. It fills only this
    // volume; the index lives on the start-up disk and can still be written.
    test::DiskFiller filler(volume->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    EXPECT_FALSE(MoraTrash::move(volume->path(QStringLiteral("clip.mov")), QStringLiteral("r")));
    EXPECT_EQ(readFile(volume->path(QStringLiteral("clip.mov"))), "frames");
    // The call succeeds and reports one line for the item, since only the item's own disk is full.
    // The file stays in the trash and its record is unchanged, so the restore further down can use
    // the same id.
    const QStringList errors = valueOf(MoraTrash::restore({earlier.id}));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(readFile(earlier.trashedPath), "old");
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{earlier});

    filler.empty();
    EXPECT_TRUE(valueOf(MoraTrash::restore({earlier.id})).isEmpty());
    EXPECT_EQ(readFile(volume->path(QStringLiteral("Gone/old.mov"))), "old");
    valueOf(MoraTrash::move(volume->path(QStringLiteral("clip.mov")), QStringLiteral("r")));
}

// Puts the support folder (and with it "trash.json" and the start-up disk's trash) on the
// volume; the fixture's home puts the old one back.
void supportFolderOn(const test::LoopVolume& volume) {
    // The tests call this before their first trash operation, so that the index is created on the
    // volume and not in the fixture's home. The variable belongs to the whole process and stays
    // set after this function returns.
    const QString data = volume.path(QStringLiteral("home/.local/share"));
    QDir().mkpath(data);
    qputenv("XDG_DATA_HOME", data.toUtf8());
}

TEST_F(MoraTrashDisks, AnIndexThatCannotBeWrittenOnAFullDiskIsKeptWhole) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("Support"));
    supportFolderOn(*volume);
    const QString original = volume->path(QStringLiteral("clip.mov"));
    writeFile(original, "frames");
    const TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("r")));
    // The index is read as bytes while there is still room. Comparing bytes afterwards catches a
    // cut-off or half-written file, which a comparison of parsed records might not show.
    const QByteArray before = readFile(MoraTrash::indexPath());
    test::DiskFiller filler(volume->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    // The item could go back (a rename needs no room), but its record cannot be dropped: the
    // caller is told, and the item returns to the trash the index still lists it in.
    const Result<QStringList> restored = MoraTrash::restore({item.id});
    // Here the call itself fails, unlike the full disk of an item, which gives a line in the list:
    // the index concerns all items, not one.
    ASSERT_FALSE(restored.ok());
    EXPECT_FALSE(restored.failure().message().isEmpty());
    EXPECT_FALSE(SafeFs::lexists(original));
    EXPECT_EQ(readFile(item.trashedPath), "frames");
    EXPECT_EQ(readFile(MoraTrash::indexPath()), before);
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item});

    filler.empty();
    EXPECT_TRUE(valueOf(MoraTrash::restore({item.id})).isEmpty());
    EXPECT_EQ(readFile(original), "frames");
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(MoraTrashDisks, EmptyingWhoseIndexCannotBeWrittenSaysSoAndLosesNothing) {
    // Two volumes keep the causes apart: the one with the index is filled up, while the disk with
    // the items keeps its room. Moving the item therefore works and only the writing of the index
    // fails.
    MORAVELA_REQUIRE_LOOP_VOLUME(support, LoopFs::ext4, 32, QStringLiteral("Support"));
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    supportFolderOn(*support);
    writeFile(disk->path(QStringLiteral("clip.mov")), "frames");
    writeFile(disk->path(QStringLiteral("kept.mov")), "kept");
    const TrashItem item =
        valueOf(MoraTrash::move(disk->path(QStringLiteral("clip.mov")), QStringLiteral("r")));
    const TrashItem kept =
        valueOf(MoraTrash::move(disk->path(QStringLiteral("kept.mov")), QStringLiteral("r")));
    const QByteArray before = readFile(MoraTrash::indexPath());
    test::DiskFiller filler(support->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    // The item reaches its disk's system Trash; its record cannot be dropped, and the caller
    // hears of it. The record stays as it was, for the next emptying to drop.
    const Result<QStringList> emptied = MoraTrash::emptyToSystemTrash(QSet<QUuid>{item.id});
    ASSERT_FALSE(emptied.ok());
    EXPECT_FALSE(emptied.failure().message().isEmpty());
    const QString inSystemTrash =
        disk->path(QStringLiteral(".Trash-%1/files/").arg(::getuid())) + name(item.trashedPath);
    EXPECT_EQ(readFile(inSystemTrash), "frames");
    EXPECT_EQ(readFile(kept.trashedPath), "kept");
    EXPECT_EQ(readFile(MoraTrash::indexPath()), before);
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as one between macro arguments.
    EXPECT_EQ(MoraTrash::read(), (QList<TrashItem>{item, kept}));

    filler.empty();
    // The item has already left the application trash, so the repeat finds nothing to move. It
    // must still report no error and drop the leftover record, and the file in the system Trash
    // stays as it was.
    EXPECT_TRUE(valueOf(MoraTrash::emptyToSystemTrash(QSet<QUuid>{item.id})).isEmpty());
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{kept});
    EXPECT_EQ(readFile(inSystemTrash), "frames");
}

TEST_F(MoraTrashDisks, ErasingWhoseIndexCannotBeWrittenSaysSoAndLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(support, LoopFs::ext4, 32, QStringLiteral("Support"));
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    supportFolderOn(*support);
    writeFile(disk->path(QStringLiteral("clip.mov")), "frames");
    writeFile(disk->path(QStringLiteral("kept.mov")), "kept");
    const TrashItem item =
        valueOf(MoraTrash::move(disk->path(QStringLiteral("clip.mov")), QStringLiteral("r")));
    const TrashItem kept =
        valueOf(MoraTrash::move(disk->path(QStringLiteral("kept.mov")), QStringLiteral("r")));
    const QByteArray before = readFile(MoraTrash::indexPath());
    test::DiskFiller filler(support->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    // Erasing goes ahead (it is what makes room); the caller hears that the records could not
    // be dropped, and the one left over is dropped by the next erasing.
    const Result<MoraTrash::EraseResult> erased = MoraTrash::eraseForever(QSet<QUuid>{item.id});
    ASSERT_FALSE(erased.ok());
    EXPECT_FALSE(erased.failure().message().isEmpty());
    EXPECT_FALSE(SafeFs::lexists(item.trashedPath));
    EXPECT_EQ(readFile(kept.trashedPath), "kept");
    EXPECT_EQ(readFile(MoraTrash::indexPath()), before);
    EXPECT_EQ(MoraTrash::read(), (QList<TrashItem>{item, kept}));

    filler.empty();
    // The file is gone already, and erasing an item that is no longer there must not be an error;
    // otherwise its record could never be dropped.
    const MoraTrash::EraseResult again = valueOf(MoraTrash::eraseForever(QSet<QUuid>{item.id}));
    EXPECT_TRUE(again.errors.isEmpty());
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{kept});
    EXPECT_EQ(readFile(kept.trashedPath), "kept");
}

TEST_F(MoraTrashDisks, AdoptingWhenTheIndexCannotBeWrittenSaysSo) {
    MORAVELA_REQUIRE_LOOP_VOLUME(support, LoopFs::ext4, 32, QStringLiteral("Support"));
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    supportFolderOn(*support);
    writeFile(disk->path(QStringLiteral(".Moravela Trash/stray.mov")), "stray");
    test::DiskFiller filler(support->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    // Adopting only adds records and leaves the files where they are. When the index cannot be
    // written nothing is listed, so the same stray file is still unlisted and the later call finds
    // it with a count of 1.
    const Result<int> adopted = MoraTrash::adoptUnlisted({disk->mountPoint()});
    ASSERT_FALSE(adopted.ok());
    EXPECT_FALSE(adopted.failure().message().isEmpty());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    EXPECT_EQ(readFile(disk->path(QStringLiteral(".Moravela Trash/stray.mov"))), "stray");

    filler.empty();
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({disk->mountPoint()})), 1);
    EXPECT_EQ(MoraTrash::read().size(), 1);
}

// Another volume mounted at the folder of a disk (the disk itself stays mounted underneath),
// undone when the test ends.
class MountedOver final {
  public:
    MountedOver(const QString& other, const QString& at) : at_(at) {
        // A bind mount shows one existing folder at the place of another; the file system type and
        // the data are ignored for it, hence the null pointers. Mounting needs privileges, and a
        // refusal only leaves ok_ false, so the caller has to ask ok() before relying on it.
        ok_ = ::mount(QFile::encodeName(other).constData(), QFile::encodeName(at).constData(),
                      nullptr, MS_BIND, nullptr) == 0;
    }
    // Runs also when a failed ASSERT leaves the test early, so the bind mount does not stay behind
    // on the disk's folder.
    ~MountedOver() { undo(); }
    bool ok() const { return ok_; }
    void undo() {
        if (ok_) {
            // ok_ means "still mounted over": umount2 returns 0 on success, which makes it false,
            // and a failure such as a busy mount keeps it true so that the destructor tries again.
            // Once it is false a further call does nothing, which matters because a second unmount
            // would hit the disk underneath.
            ok_ = ::umount2(QFile::encodeName(at_).constData(), 0) != 0;
        }
    }

  private:
    QString at_;
    bool ok_ = false;
};

TEST_F(MoraTrashDisks, ADiskMountedOverTheTrashDiskChangesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    const QString original = archive->path(QStringLiteral("Day 1/clip.mov"));
    writeFile(original, "frames");
    const TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("Orphan rush")));
    // Both disks will appear under the same path, so the path cannot tell them apart; the record
    // has to carry an identity of the disk it was made on.
    EXPECT_FALSE(item.volumeId.isEmpty());

    // Declared after the two volumes and so destroyed before them: the bind mount comes off while
    // both are still there.
    MountedOver over(other->mountPoint(), archive->mountPoint());
    ASSERT_TRUE(over.ok()) << "bind mount refused";
    ASSERT_FALSE(SafeFs::lexists(item.trashedPath));
    const QString needed = name(archive->mountPoint());
    // Exactly one line is expected, naming the disk by its mount folder. This differs from a disk
    // that is merely unplugged, which is passed over without a line.
    auto namesTheDisk = [&](const QStringList& errors) {
        return errors.size() == 1 && errors[0].contains(needed) &&
               errors[0].contains(QStringLiteral("another disk is connected in its place"));
    };

    // Whatever is asked, the record stays as it was and the line says which disk is needed.
    const MoraTrash::EraseResult erased = valueOf(MoraTrash::eraseForever());
    EXPECT_EQ(erased.erased, 0);
    EXPECT_TRUE(erased.freedByDisk.isEmpty());
    EXPECT_TRUE(namesTheDisk(erased.errors)) << erased.errors.join('\n').toStdString();
    const MoraTrash::EmptyResult emptied = valueOf(MoraTrash::emptyToSystemTrashReport());
    EXPECT_EQ(emptied.moved, 0);
    EXPECT_TRUE(namesTheDisk(emptied.errors));
    EXPECT_TRUE(namesTheDisk(valueOf(MoraTrash::restore({item.id}))));
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item});

    // The disk back in its place: the item comes back whole.
    over.undo();
    // ok() turning false is the proof that the unmount worked and that the original disk is
    // visible again.
    ASSERT_FALSE(over.ok());
    EXPECT_TRUE(valueOf(MoraTrash::restore({item.id})).isEmpty());
    EXPECT_EQ(readFile(original), "frames");
}

TEST_F(MoraTrashDisks, EmptyingCountsOnlyWhatMovedAndNamesTheDiskPulledOut) {
    MORAVELA_REQUIRE_LOOP_VOLUME(staying, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(pulled, LoopFs::ext4, 64, QStringLiteral("TrashB"));
    // The two sizes differ clearly and add up to 68000, so a summary that counted the item on the
    // lost disk would show a different figure from the 3000 bytes really moved.
    writeFile(staying->path(QStringLiteral("small.mov")), QByteArray(3000, 's'));
    writeFile(pulled->path(QStringLiteral("large.mov")), QByteArray(65000, 'l'));
    const TrashItem small =
        valueOf(MoraTrash::move(staying->path(QStringLiteral("small.mov")), QStringLiteral("r")));
    const TrashItem large =
        valueOf(MoraTrash::move(pulled->path(QStringLiteral("large.mov")), QStringLiteral("r")));

    // Pulled out without a clean unmount: the mount goes at once, the folder stays behind.
    ASSERT_EQ(::umount2(QFile::encodeName(pulled->mountPoint()).constData(), MNT_DETACH), 0);
    const MoraTrash::EmptyResult emptied = valueOf(MoraTrash::emptyToSystemTrashReport());
    EXPECT_EQ(emptied.moved, 1);
    EXPECT_EQ(emptied.movedBytes, 3000);
    // The lost disk is reported by the name of its mount folder in a list of its own, and the
    // error list stays empty: its items are kept, not failed.
    EXPECT_EQ(emptied.keptDisks, QStringList{name(pulled->mountPoint())});
    EXPECT_TRUE(emptied.errors.isEmpty());
    const QString summary = emptied.summary();
    EXPECT_TRUE(summary.contains(byteCountText(3000))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(byteCountText(68000))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(name(pulled->mountPoint()))) << summary.toStdString();
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{large});

    // Plugged back, its item is still there, whole.
    ASSERT_EQ(::mount(QFile::encodeName(pulled->device()).constData(),
                      QFile::encodeName(pulled->mountPoint()).constData(), "ext4", 0, nullptr),
              0);
    EXPECT_EQ(readFile(large.trashedPath), QByteArray(65000, 'l'));
    EXPECT_TRUE(valueOf(MoraTrash::restore({large.id})).isEmpty());
    EXPECT_EQ(readFile(pulled->path(QStringLiteral("large.mov"))), QByteArray(65000, 'l'));
    EXPECT_FALSE(SafeFs::lexists(small.trashedPath));
}

}  // namespace
}  // namespace moravela
