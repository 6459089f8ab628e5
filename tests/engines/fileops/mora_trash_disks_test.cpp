// The application trash on real disks: two loop-mounted ext4 volumes beside the start-up disk.

#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "engines/fileops/MoraTrash.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "support/DiskFaults.h"
#include "support/FileOpsFixtures.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::readFile;
using test::symlinkTo;
using test::writeFile;

// Checks the application trash on mounted volumes by moving files into it, then restoring,
// emptying, erasing or adopting them. Two pieces of state have to agree after each step: the file
// in the trash folder at the root of its disk, and its record in the index that MoraTrash::read()
// returns. The TrashItem from a move links the two, with its id for the restore and its
// trashedPath for looking at the disk. The failure tests block a step with a link, an occupied
// path, an unmount or a full disk, and then check that neither file nor record was lost.
QString name(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

class MoraTrashDisks : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so this exists before the test body runs and
    // outlives the body's locals, the volumes among them. Tests that compare read() with an exact
    // list need an index that starts without records.
    test::TempHome home;
};

TEST_F(MoraTrashDisks, MoveAndRestoreStayOnEachDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    for (test::LoopVolume* volume : {first.get(), second.get()}) {
        const QString original = volume->path(QStringLiteral("Day 1/clip.mov"));
        // The content carries the volume's label, so a file restored to the wrong disk would show
        // up in the comparison after the restore.
        writeFile(original, "frames of " + volume->label().toUtf8());
        const QString trash = volume->mountPoint() + QStringLiteral("/.Moravela Trash");
        // Asked before the first move on this disk. The clip lies one folder down, in Day 1, yet
        // the expected trash folder is at the mount point.
        EXPECT_EQ(MoraTrash::folder(original), trash);

        const TrashItem item = MoraTrash::move(original, QStringLiteral("Orphan rush"));
        EXPECT_EQ(QFileInfo(item.trashedPath).absolutePath(), trash);
        EXPECT_FALSE(SafeFs::lexists(original));
        const MoraTrash::Disk disk = MoraTrash::disk(item);
        EXPECT_EQ(disk.name, volume->label());
        EXPECT_TRUE(disk.connected);

        // restore() returns one line for each item it could not put back, so an empty list means
        // success.
        EXPECT_TRUE(MoraTrash::restore({item.id}).isEmpty());
        EXPECT_EQ(readFile(original), "frames of " + volume->label().toUtf8());
    }
    // Read after both rounds because one index covers both disks: each restore must have dropped
    // its own record.
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(MoraTrashDisks, ItemWhoseTrashFolderIsOnAnotherDiskIsRefused) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    // The disk's trash folder leads to the other disk: a rename cannot get there, and the
    // trash never copies.
    QDir().mkpath(second->path(QStringLiteral("elsewhere")));
    // The link has to be in place before the move, at the very path the disk's trash folder would
    // have, so that the move resolves through it onto the second volume.
    ASSERT_TRUE(symlinkTo(second->path(QStringLiteral("elsewhere")),
                          first->path(QStringLiteral(".Moravela Trash"))));
    const QString original = first->path(QStringLiteral("clip.mov"));
    writeFile(original, "frames");
    try {
        MoraTrash::move(original, QStringLiteral("r"));
        // Reached if move() returns normally. The try block is used rather than EXPECT_THROW
        // because the error code inside the exception is checked as well.
        ADD_FAILURE() << "moved to another disk";
    } catch (const TrashFailure& failure) {
        EXPECT_EQ(failure.error(), TrashError::otherDisk);
    }
    // A refused move must leave no half-done step: the clip keeps its place and content, nothing
    // arrives on the other disk, and no record is written.
    EXPECT_EQ(readFile(original), "frames");
    EXPECT_TRUE(QDir(second->path(QStringLiteral("elsewhere"))).isEmpty());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(MoraTrashDisks, RestoreNeverReplacesWhatAppearedMeanwhile) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    const QString original = volume->path(QStringLiteral("clip.mov"));
    writeFile(original, "old");
    const TrashItem item = MoraTrash::move(original, QStringLiteral("r"));
    // Two files now claim one path, "old" in the trash and "new" at the original location. A plain
    // rename would silently replace the second, since rename() overwrites an existing file.
    writeFile(original, "new");
    // One id gives one line, made of the file's name and the reason.
    EXPECT_EQ(MoraTrash::restore({item.id}),
              QStringList{
                  QStringLiteral("clip.mov: Something already exists at the original location.")});
    EXPECT_EQ(readFile(original), "new");
    EXPECT_EQ(readFile(item.trashedPath), "old");
    // The refused item keeps its whole record, so it can still be restored once the path is free.
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item});
}

TEST_F(MoraTrashDisks, DisconnectedDiskKeepsItsRecordsSilently) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    const QString original = volume->path(QStringLiteral("clip.mov"));
    writeFile(original, "frames");
    const TrashItem item = MoraTrash::move(original, QStringLiteral("r"));
    // From here the trashed file cannot be reached, while its record can, because the index is not
    // on this volume.
    ASSERT_TRUE(volume->unmount());

    // Unplugged, with its mount folder gone and then with an empty folder left in its place:
    // in neither case is the disk connected, and nothing of it is dropped or reported.
    for (bool leftoverFolder : {false, true}) {
        if (leftoverFolder) {
            ASSERT_TRUE(QDir().mkpath(volume->mountPoint()));
        }
        // The second round is the harder one: a test for the mount folder's mere existence would
        // take the leftover folder for the disk.
        EXPECT_FALSE(MoraTrash::disk(item).connected) << leftoverFolder;
        EXPECT_TRUE(MoraTrash::emptyToSystemTrash().isEmpty()) << leftoverFolder;
        // An absent disk counts neither as erased nor as an error. Dropping the record here would
        // orphan the file when the disk returns.
        const MoraTrash::EraseResult erased = MoraTrash::eraseForever();
        EXPECT_EQ(erased.erased, 0);
        EXPECT_TRUE(erased.errors.isEmpty());
        EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item}) << leftoverFolder;
    }
    // rmdir removes a folder only when it is empty. The leftover goes first, so that the remount
    // starts from the same state as right after the unmount.
    QDir().rmdir(volume->mountPoint());

    ASSERT_TRUE(volume->remount());
    EXPECT_TRUE(MoraTrash::disk(item).connected);
    EXPECT_EQ(readFile(item.trashedPath), "frames");
    // The id handed out before the unmount still works, as the record went through both rounds
    // unchanged.
    EXPECT_TRUE(MoraTrash::restore({item.id}).isEmpty());
    EXPECT_EQ(readFile(original), "frames");
}

TEST_F(MoraTrashDisks, EmptyingPutsEachItemInTheSystemTrashOfItsDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("TrashB"));
    QTemporaryDir startup;
    // The system trash at the root of a volume is a folder per user: with uid 1000 it is
    // .Trash-1000.
    const QString uid = QString::number(::getuid());
    struct Placed {
        QString original;
        QString systemTrash;
    };
    // The three cases are a file on the first disk, a folder on the second and a file on the
    // start-up disk, whose system trash lies in the home instead of at a disk root.
    const Placed places[] = {
        {first->path(QStringLiteral("a.mov")), first->path(QStringLiteral(".Trash-") + uid)},
        {second->path(QStringLiteral("Folder")), second->path(QStringLiteral(".Trash-") + uid)},
        {startup.path() + QStringLiteral("/c.mov"),
         home.applicationSupport() + QStringLiteral("/Trash")},
    };
    QList<TrashItem> items;
    for (const Placed& place : places) {
        if (place.original.endsWith(QLatin1String("Folder"))) {
            // The folder gets a file inside, so that a directory with content goes through the
            // trash as one item.
            writeFile(place.original + QStringLiteral("/inside.mov"), "inside");
        } else {
            writeFile(place.original, "frames");
        }
        // One append per place, in order, so items[i] belongs to places[i] in the checks below.
        items.append(MoraTrash::move(place.original, QStringLiteral("r")));
    }
    EXPECT_TRUE(MoraTrash::emptyToSystemTrash().isEmpty());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    for (int i = 0; i < items.size(); ++i) {
        // The entry is looked up under the last part of trashedPath, the name it had in the
        // application trash, and not under its original name.
        const QString inTrash =
            places[i].systemTrash + QStringLiteral("/files/") + name(items[i].trashedPath);
        EXPECT_TRUE(SafeFs::lexists(inTrash)) << inTrash.toStdString();
        // The freedesktop.org trash layout pairs files/X with info/X.trashinfo, which is what lets
        // a file manager list the entry and put it back.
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
    // Two kinds of link are covered: one to a file on the same disk, and one to a whole folder on
    // the other disk. An erase that followed the second would delete the contents of Rushes there.
    ASSERT_TRUE(symlinkTo(first->path(QStringLiteral("Rushes/A001.mov")),
                          media + QStringLiteral("A001.mov")));
    ASSERT_TRUE(
        symlinkTo(second->path(QStringLiteral("Rushes")), media + QStringLiteral("Rushes on B")));
    const TrashItem item = MoraTrash::move(library, QStringLiteral("r"));

    const MoraTrash::EraseResult result = MoraTrash::eraseForever();
    // The library counts as one item, however many files and links it holds.
    EXPECT_EQ(result.erased, 1);
    EXPECT_TRUE(result.errors.isEmpty());
    // Freed space is keyed by the disk's label and must equal the size recorded at the move.
    EXPECT_EQ(result.freedByDisk.value(QStringLiteral("TrashA")), item.size);
    EXPECT_FALSE(SafeFs::lexists(item.trashedPath));
    EXPECT_EQ(readFile(first->path(QStringLiteral("Rushes/A001.mov"))), "rush on A");
    EXPECT_EQ(readFile(second->path(QStringLiteral("Rushes/B001.mov"))), "rush on B");
}

TEST_F(MoraTrashDisks, EraseRefusesATrashFolderThatIsNotAtADiskRoot) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    const QString deep = volume->path(QStringLiteral("Projects/.Moravela Trash/12345678-keep.mov"));
    writeFile(deep, "keep");
    // The right folder name is not enough: this one sits under Projects, not at the root of the
    // volume.
    EXPECT_FALSE(MoraTrash::isInsideTrash(deep));
    // No file x exists here, so the answer comes from the path. The trash folder itself, in the
    // next check, does not count as being inside the trash.
    EXPECT_TRUE(MoraTrash::isInsideTrash(volume->path(QStringLiteral(".Moravela Trash/x"))));
    EXPECT_FALSE(MoraTrash::isInsideTrash(volume->path(QStringLiteral(".Moravela Trash"))));
    // Adoption looks at the root's trash folder, so the file under Projects is not taken up.
    EXPECT_EQ(MoraTrash::adoptUnlisted({volume->mountPoint()}), 0);
}

// All the moves add a record to the same index. If two threads read it and wrote it back without
// excluding each other, one record would be lost and fewer than sixteen would remain.
TEST_F(MoraTrashDisks, SixteenThreadsMovingOnADiskLeaveSixteenRecords) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    constexpr int count = 16;
    for (int i = 0; i < count; ++i) {
        writeFile(volume->path(QStringLiteral("clip.mov.%1").arg(i)), QByteArray::number(i));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run; the
        // other captures are references, valid until the joins below.
        threads.emplace_back([&, i] {
            try {
                MoraTrash::move(volume->path(QStringLiteral("clip.mov.%1").arg(i)),
                                QStringLiteral("r"));
            } catch (const TrashFailure&) {
                failures += 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const QList<TrashItem> items = MoraTrash::read();
    ASSERT_EQ(items.size(), count);
    for (const TrashItem& item : items) {
        EXPECT_TRUE(SafeFs::lexists(item.trashedPath));
    }
}

TEST_F(MoraTrashDisks, AdoptFindsUnlistedItemsOnEveryGivenDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("TrashA"));
    writeFile(volume->path(QStringLiteral(".Moravela Trash/stray.mov")), "s");
    writeFile(volume->path(QStringLiteral(".Moravela Trash/.hidden")), "h");
    // The start-up disk alone yields nothing: the stray lies on a volume that was not passed in.
    EXPECT_EQ(MoraTrash::adoptUnlisted({QStringLiteral("/")}), 0);
    // Two files lie in the trash folder but the count is 1, since the one whose name starts with a
    // dot is passed over.
    EXPECT_EQ(MoraTrash::adoptUnlisted({QStringLiteral("/"), volume->mountPoint()}), 1);
    const QList<TrashItem> items = MoraTrash::read();
    ASSERT_EQ(items.size(), 1);
    // Adoption records the file where it lies, without renaming it.
    EXPECT_EQ(items[0].trashedPath, volume->path(QStringLiteral(".Moravela Trash/stray.mov")));
    EXPECT_TRUE(MoraTrash::disk(items[0]).connected);
}

TEST_F(MoraTrashDisks, AFullDiskLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("Full"));
    // One item is already in the trash, from a folder that is gone since.
    writeFile(volume->path(QStringLiteral("Gone/old.mov")), "old");
    const TrashItem earlier =
        MoraTrash::move(volume->path(QStringLiteral("Gone/old.mov")), QStringLiteral("r"));
    // With its folder gone, restoring the item must first make that folder again, which needs room
    // the full disk does not have.
    ASSERT_TRUE(QDir(volume->path(QStringLiteral("Gone"))).removeRecursively());
    writeFile(volume->path(QStringLiteral("clip.mov")), "frames");
    test::DiskFiller filler(volume->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    EXPECT_THROW(MoraTrash::move(volume->path(QStringLiteral("clip.mov")), QStringLiteral("r")),
                 TrashFailure);
    EXPECT_EQ(readFile(volume->path(QStringLiteral("clip.mov"))), "frames");
    // The failed restore gives one line and changes nothing: the file stays in the trash and its
    // record stays in the index.
    const QStringList errors = MoraTrash::restore({earlier.id});
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(readFile(earlier.trashedPath), "old");
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{earlier});

    filler.empty();
    // With room again the same id restores, Gone is made anew, and the move that threw before now
    // succeeds.
    EXPECT_TRUE(MoraTrash::restore({earlier.id}).isEmpty());
    EXPECT_EQ(readFile(volume->path(QStringLiteral("Gone/old.mov"))), "old");
    EXPECT_NO_THROW(MoraTrash::move(volume->path(QStringLiteral("clip.mov")), QStringLiteral("r")));
}

TEST_F(MoraTrashDisks, AnIndexThatCannotBeWrittenOnAFullDiskIsKeptWhole) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, LoopFs::ext4, 32, QStringLiteral("Support"));
    // The support folder lies on the disk that fills up.
    const QString data = volume->path(QStringLiteral("home/.local/share"));
    QDir().mkpath(data);
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // Set before the first move, so that the index is created on the volume that will fill up. The
    // variable belongs to the whole process, hence the saved value put back at the end.
    qputenv("XDG_DATA_HOME", data.toUtf8());
    writeFile(volume->path(QStringLiteral("clip.mov")), "frames");
    const TrashItem item =
        MoraTrash::move(volume->path(QStringLiteral("clip.mov")), QStringLiteral("r"));
    // Taken before the disk fills, for a byte-by-byte comparison after the restore.
    const QByteArray before = readFile(MoraTrash::indexPath());
    test::DiskFiller filler(volume->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    // The item goes back (a rename needs no room); its record cannot be dropped, but the
    // index stays as it was rather than being emptied.
    EXPECT_TRUE(MoraTrash::restore({item.id}).isEmpty());
    EXPECT_EQ(readFile(volume->path(QStringLiteral("clip.mov"))), "frames");
    EXPECT_EQ(readFile(MoraTrash::indexPath()), before);
    // The restored item is still listed, because its record could not be removed.
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item});
    qputenv("XDG_DATA_HOME", previous);
}

}  // namespace
}  // namespace moravela
