// Moving a library to another disk through the store: the job and its "Done" summary, the
// library catalogued once under its new id with everything the application kept for the old
// one carried over, and its archive folder following it on request.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QTest>
#include <memory>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/LibraryMover.h"
#include "engines/media/VerifiedMissing.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/PartialItems.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/CrashChild.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::uniqueLabel;
using test::fcp::Fill;
using test::fcp::LibraryFixture;

// No disk upkeep of its own: the tests look only at what the move does.
CatalogStore::Hooks quietHooks() {
    CatalogStore::Hooks hooks;
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};
    // Unlike the other two hooks, this one cannot be empty: it is handed a callback that reports
    // the end of the rescan. It goes through the event loop, as a real rescan would end later and
    // not inside the call.
    hooks.rescan = [](CatalogStore& s, const QSet<QString>&, std::function<void()> done) {
        QMetaObject::invokeMethod(&s, std::move(done), Qt::QueuedConnection);
    };
    return hooks;
}

// Hidden partial items and move markers left anywhere below folder.
QStringList leftovers(const QString& folder) {
    QStringList out;
    // Hidden entries have to be asked for, or the iterator would pass over the very items sought.
    // It does not follow links to folders, so the search stays below the given folder. A folder
    // that does not exist gives an empty list.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Partial items are known by the start of their names, as the rest varies; the marker has
        // one fixed name.
        if (it.fileName().startsWith(PartialItems::prefix()) ||
            it.fileName() == LibraryMover::markerName()) {
            out.append(path);
        }
    }
    return out;
}

// Sets up a library with a stored rush, an archived one and a lost one, moves it through the store
// and checks what is filed under the old and the new id. The id is made of the disk's id and the
// path on it, so a move changes it, and whatever is kept by id has to be carried over.
class StoreLibraryMove : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::setValue(QStringLiteral("autoScanOnMount"), false);
        Lang::shared().setLanguage(AppLanguage::en);
        // The marks live in an object shared by the whole process, while the home is new for each
        // test. Reloading drops what an earlier test left in memory.
        VerifiedMissing::shared().reload();
        store = std::make_unique<CatalogStore>([this] { return disks; }, quietHooks());
    }
    // A store that reads the catalog again from its file, as after a restart.
    void restartStore() {
        // The old store is shut down and destroyed before the new one is built, so two stores do
        // not work on one catalog. Fill disks before calling this, as the refresh at the end reads
        // that list.
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
        VerifiedMissing::shared().reload();
        store = std::make_unique<CatalogStore>([this] { return disks; }, quietHooks());
        store->refreshMounted();
    }
    void TearDown() override { store->shutdown(CatalogStore::kQuitWait); }

    // "Jobs/Film.fcpbundle" on the disk: a stored rush, a rush taken out into its archive
    // folder (manifest, archives-index entry, chosen archive parent) and a missing rush the
    // user marked as lost.
    LibraryRecord libraryWithArchive(const test::LoopVolume& disk, const MountedVolume& volume) {
        LibraryRecord record;
        record.volumeID = volume.id;
        record.relativePath = QStringLiteral("Jobs/Film.fcpbundle");
        record.name = QStringLiteral("Film");
        record.lastKnownPath = disk.path(record.relativePath);
        record.lastScanned = QDateTime::currentDateTimeUtc();
        // The scan facts are given distinctive values because the move has to carry them over;
        // defaults would match even if they were lost.
        record.verifiedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        record.photosCount = 4;
        LibraryFixture library(record.lastKnownPath);
        // This rush lies inside the library as 3000 bytes of real data, so it shows whether the
        // content of the package arrived whole.
        library.storedMedia(QStringLiteral("Day"), QStringLiteral("a.mov"), 3000, Fill::data, 1);
        // Kept in a member because the tests check later whether the archive folder stayed here or
        // was moved.
        folder = disk.path(QStringLiteral("Moravela Archive/Film"));
        const QByteArray data = test::randomBytes(2000, 2);
        EXPECT_TRUE(test::writeFile(folder + QStringLiteral("/b.mov"), data));
        const QString link = record.lastKnownPath + QStringLiteral("/Day/Original Media/b.mov");
        library.mediaLink(QStringLiteral("Day"), QStringLiteral("b.mov"),
                          folder + QStringLiteral("/b.mov"));
        ArchiveManifest manifest;
        manifest.libraryID = record.id();
        manifest.libraryName = record.name;
        manifest.libraryPath = record.lastKnownPath;
        manifest.date = QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);
        // The entry ties the link in the library to the archived file, with the checksum and the
        // 2000 bytes of the data written above, so manifest and file agree. The link path starts
        // with the library's own path and must change when the library moves.
        manifest.entries.append({link, QStringLiteral("/elsewhere/b.mov"),
                                 folder + QStringLiteral("/b.mov"), test::sha256Of(data), 2000,
                                 false, std::nullopt});
        manifest.write(folder);
        ArchiveIndex::set(folder, record.id());
        // An archive parent chosen for this library is filed by library id, like the index entry
        // above and the mark below. These are the records that would be orphaned by a change of
        // id.
        ArchivePlaces::setOverride(disk.mountPoint(), {record.id()});
        VerifiedMissingMark mark;
        mark.linkPath = record.lastKnownPath + QStringLiteral("/Day/Original Media/lost.mov");
        mark.fileName = QStringLiteral("lost.mov");
        mark.expectedPath = QStringLiteral("/Volumes/Old/lost.mov");
        mark.markedAt = QDateTime(QDate(2026, 2, 2), QTime(10, 0), Qt::UTC);
        VerifiedMissing::shared().mark({mark}, record.id());
        // This replaces the catalog with the one record. A test that needs another record beside
        // it sets the list again afterwards.
        store->setLibraries({record});
        return record;
    }

    // Expects exactly one job directly after the call, so no other job may be open, and then waits
    // for a summary. The wait ends at the first summary, which is why a test uses this once per
    // store. On a timeout the result is an empty string.
    QString moveAndWait(const QString& id, const QString& into, bool alsoArchive) {
        store->moveLibrary(id, into, alsoArchive);
        EXPECT_EQ(store->jobs().size(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->jobSummaries().isEmpty(); }, 120000));
        return store->jobSummaries().value(0);
    }

    test::TempHome home;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installed{&running};
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    QString folder;
};

TEST_F(StoreLibraryMove, AMoveToAnotherDiskReKeysEverythingKeptForTheLibrary) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("dst")));
    const MountedVolume from = test::listedVolume(*source);
    const MountedVolume to = test::listedVolume(*target);
    disks = {from, to};
    store->refreshMounted();
    const LibraryRecord old = libraryWithArchive(*source, from);
    const QString oldID = old.id();
    // A former scan had already catalogued a package at the new place.
    LibraryRecord stale = old;
    // The stale record has the very id the moved library is about to get, the target disk's id and
    // "Film.fcpbundle". Adding the moved library without removing this one would leave two records
    // with one id.
    stale.volumeID = to.id;
    stale.relativePath = QStringLiteral("Film.fcpbundle");
    store->setLibraries({old, stale});
    // Read before the move, so that the parent found under the new id can be compared with what
    // the old id had.
    const QMap<QString, QString> parentsBefore = ArchivePlaces::overrides();

    const QString summary = moveAndWait(oldID, target->mountPoint(), false);

    const QString newPath = target->path(QStringLiteral("Film.fcpbundle"));
    const QString newID = to.id + QStringLiteral("|Film.fcpbundle");
    // The start and the end of the summary are checked apart, because the amount copied stands
    // between them and is not fixed here.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Moving · Film\n“Film” copied and checked (")))
        << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(
        QStringLiteral("), 1 link still valid. The original is in the Moravela trash.")))
        << summary.toStdString();
    // Two records went in, the old one and the stale one, and a single one comes out, with the
    // facts of the library that was really moved.
    ASSERT_EQ(store->libraries().size(), 1);
    const LibraryRecord moved = store->libraries().first();
    EXPECT_EQ(moved.id(), newID);
    EXPECT_EQ(moved.verifiedAt, old.verifiedAt);
    EXPECT_EQ(moved.photosCount, old.photosCount);
    bool diskRecorded = false;
    // The target disk must have a volume record of its own, as the library's new id refers to it.
    for (const VolumeRecord& v : store->volumes()) {
        diskRecorded = diskRecorded || v.id == to.id;
    }
    EXPECT_TRUE(diskRecorded);

    const QMap<QString, QString> index = ArchiveIndex::entries();
    EXPECT_EQ(index.value(newID), folder);
    EXPECT_EQ(index.value(oldID), folder) << "the old entry stays behind";
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    ASSERT_TRUE(manifest.has_value());
    // The archive folder stayed on the source disk, but its manifest points back at the library,
    // so the id, the library path and the link path in the entry are all rewritten for the new
    // place.
    EXPECT_EQ(manifest->libraryID, newID);
    EXPECT_EQ(manifest->libraryPath, newPath);
    ASSERT_EQ(manifest->entries.size(), 1);
    EXPECT_EQ(manifest->entries.first().linkPath,
              newPath + QStringLiteral("/Day/Original Media/b.mov"));
    EXPECT_EQ(ArchivePlaces::overrides().value(newID), parentsBefore.value(oldID));
    const QHash<QString, VerifiedMissingMark> marks = VerifiedMissing::shared().marks(newID);
    ASSERT_EQ(marks.size(), 1);
    const VerifiedMissingMark mark = marks.values().first();
    // The mark is found by link path, so the path is moved over to the new library while the date
    // of the user's decision stays the same.
    EXPECT_EQ(mark.linkPath, newPath + QStringLiteral("/Day/Original Media/lost.mov"));
    EXPECT_EQ(mark.markedAt, QDateTime(QDate(2026, 2, 2), QTime(10, 0), Qt::UTC));

    // The link into the archive still leads there; the original waits in the trash.
    EXPECT_EQ(
        QString::fromUtf8(*SafeFs::readLink(newPath + QStringLiteral("/Day/Original Media/b.mov"))),
        folder + QStringLiteral("/b.mov"));
    EXPECT_FALSE(SafeFs::lexists(old.lastKnownPath));
    // The trash holds just the original library. The archive folder was not part of this move and
    // remains in use.
    ASSERT_EQ(store->trashItems().size(), 1);
    EXPECT_EQ(store->trashItems().first().originalPath, old.lastKnownPath);
    EXPECT_TRUE(store->jobs().isEmpty());
}

TEST_F(StoreLibraryMove, AlsoArchiveTakesTheArchiveFolderToTheNewDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("dst")));
    const MountedVolume from = test::listedVolume(*source);
    const MountedVolume to = test::listedVolume(*target);
    disks = {from, to};
    store->refreshMounted();
    const LibraryRecord old = libraryWithArchive(*source, from);

    // The destination is a Jobs folder that the test does not create on the target disk; making it
    // is left to the move.
    const QString summary = moveAndWait(old.id(), target->path(QStringLiteral("Jobs")), true);

    const QString newPath = target->path(QStringLiteral("Jobs/Film.fcpbundle"));
    const QString newFolder = target->path(QStringLiteral("Moravela Archive/Film"));
    const QStringList lines = summary.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << summary.toStdString();
    // The third line is the archive's part of the work: b.mov is the one rush in the folder, so
    // one relink and none missing. The lines before it are the title and the library's own move.
    EXPECT_EQ(lines[2], QStringLiteral("1 rush relinked to %1 · 0 missing.").arg(newFolder));
    const QString newID = to.id + QStringLiteral("|Jobs/Film.fcpbundle");
    EXPECT_EQ(ArchiveIndex::entries().value(newID), newFolder);
    // Written as the other disk's path on the Mac, read here on the disk mounted under its name.
    EXPECT_EQ(DiskPaths::toLocal(QString::fromUtf8(
                  *SafeFs::readLink(newPath + QStringLiteral("/Day/Original Media/b.mov")))),
              newFolder + QStringLiteral("/b.mov"));
    EXPECT_FALSE(SafeFs::lexists(folder)) << "the old archive folder went to the trash";
    // Two items, as the library and its archive folder are each copied to the other disk and each
    // leave an original behind.
    EXPECT_EQ(store->trashItems().size(), 2);
}

// Source and destination share a disk, so the package changes place without a copy. That leaves no
// original for the trash, and the summary has no amount and no count of links. The id still
// changes, since it contains the path: "Jobs/Film.fcpbundle" becomes "Done/Film.fcpbundle".
TEST_F(StoreLibraryMove, OnTheSameDiskItIsAnInstantMove) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("same")));
    const MountedVolume volume = test::listedVolume(*disk);
    disks = {volume};
    store->refreshMounted();
    const LibraryRecord old = libraryWithArchive(*disk, volume);
    const QString summary = moveAndWait(old.id(), disk->path(QStringLiteral("Done")), false);
    EXPECT_EQ(summary, QStringLiteral("Moving · Film\n“Film” moved (same disk, instant)."));
    ASSERT_EQ(store->libraries().size(), 1);
    EXPECT_EQ(store->libraries().first().id(), volume.id + QStringLiteral("|Done/Film.fcpbundle"));
    EXPECT_TRUE(store->trashItems().isEmpty());
}

// Three reasons to refuse are tried in turn: an id that is not in the catalog, Final Cut Pro
// running, and a library already held by another job. Each condition is lifted before the next, so
// a refusal has a single cause.
TEST_F(StoreLibraryMove, RefusalsStartNoJob) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("no")));
    const MountedVolume volume = test::listedVolume(*disk);
    disks = {volume};
    store->refreshMounted();
    const LibraryRecord old = libraryWithArchive(*disk, volume);
    const QString into = disk->path(QStringLiteral("Other"));
    store->moveLibrary(QStringLiteral("nobody|X.fcpbundle"), into, false);
    EXPECT_TRUE(store->jobs().isEmpty());
    running.setFinalCutRunning(true);
    store->moveLibrary(old.id(), into, false);
    EXPECT_TRUE(store->jobs().isEmpty());
    running.setFinalCutRunning(false);
    // A job that names the library's id is enough to make it busy, whatever the job does. The
    // count of 1 after the attempt is this job alone.
    const BackgroundJob busy =
        store->registerJob(QStringLiteral("Other"), {old.id()}, BackgroundJob::Unit::items);
    store->moveLibrary(old.id(), into, false);
    EXPECT_EQ(store->jobs().size(), 1);
    store->endJob(busy.id, QString());
    // Gives work that might have been queued by a refused call time to show itself, before the
    // disk is checked for an untouched library and no destination folder.
    QTest::qWait(100);
    EXPECT_TRUE(SafeFs::isDirectory(old.lastKnownPath));
    EXPECT_FALSE(SafeFs::lexists(into));
}

// A failed move changes nothing in the catalog; the summary says why.
TEST_F(StoreLibraryMove, AFailedMoveKeepsTheCatalog) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("fail")));
    const MountedVolume volume = test::listedVolume(*disk);
    disks = {volume};
    store->refreshMounted();
    const LibraryRecord old = libraryWithArchive(*disk, volume);
    // An empty folder with the library's name is enough to block the move: the destination is
    // refused by name, without regard to what it holds.
    ASSERT_TRUE(QDir().mkpath(disk->path(QStringLiteral("Taken/Film.fcpbundle"))));
    const QString summary = moveAndWait(old.id(), disk->path(QStringLiteral("Taken")), false);
    EXPECT_EQ(summary, QStringLiteral("Moving · Film\nA library with this name is already there."));
    // Whole records are compared, so a changed path, id or scan fact would show as well as a lost
    // library.
    EXPECT_EQ(store->libraries(), QList<LibraryRecord>{old});
}

// ---- Crashes --------------------------------------------------------------------------

// In a child process: a store that moves the library and waits for the job, unless killed.
TEST(DISABLED_StoreLibraryMoveChild, Run) {
    // In an ordinary run there is no task to read, and the test skips itself. The parent starts it
    // by name as a separate process, so that it can be killed without taking the test run with it.
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    // The parent's settings too (the chosen archive parents among them).
    Settings::setFolder(task->home + QStringLiteral("/.config"));
    Settings::setValue(QStringLiteral("autoScanOnMount"), false);
    Lang::shared().setLanguage(AppLanguage::en);
    QList<MountedVolume> disks;
    // The first two arguments are the library's id and the destination folder; from the third on
    // they are mount points. A mount point that is not listed is passed over.
    for (const QString& mountPoint : task->arguments.mid(2)) {
        if (const std::optional<MountedVolume> listed = test::listedAt(mountPoint)) {
            disks.append(*listed);
        }
    }
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installed{&running};
    CatalogStore store([disks] { return disks; }, quietHooks());
    store.refreshMounted();
    // Uses the same call as the application, without the archive folder. When the kill comes at
    // the chosen point, the lines below are not reached; they let a run that was not killed end in
    // an orderly way.
    store.moveLibrary(task->arguments.at(0), task->arguments.at(1), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.jobs().isEmpty(); }, 120000));
    store.shutdown(CatalogStore::kQuitWait);
}

// Killed at each step of a move, a library is never lost, and the next attempt finishes the
// move: the library catalogued once at its new place with its archive registration, the
// original in the trash (after a copy), no partial copy, marker or note left.
TEST_F(StoreLibraryMove, ARetryFinishesAMoveKilledAtAnyStep) {
    // point names the step at which the child is killed, and sameDisk selects the destination, as
    // the two kinds of move pass through different steps.
    struct Case {
        const char* point;
        bool sameDisk;
    };
    // Four cases go to the other disk and two stay on the same one. The adopted step occurs in
    // both kinds and is tried in both; the renamed step is tried just for the move within one
    // disk.
    for (const Case c :
         {Case{"libraryMove.fileCopied", false}, Case{"libraryMove.copyNamed", false},
          Case{"libraryMove.adopted", false}, Case{"libraryMove.released", false},
          Case{"libraryMove.renamed", true}, Case{"libraryMove.adopted", true}}) {
        SCOPED_TRACE(std::string(c.point) + (c.sameDisk ? " (same disk)" : " (other disk)"));
        MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("csrc")));
        MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::btrfs, 600,
                                     uniqueLabel(QStringLiteral("cdst")));
        const MountedVolume from = test::listedVolume(*source);
        const MountedVolume to = test::listedVolume(*target);
        // New disks are made in each turn, so the list is replaced before the restart, whose
        // refresh reads it.
        disks = {from, to};
        restartStore();
        const LibraryRecord old = libraryWithArchive(*source, from);
        // The child is another process and knows the catalog from its file alone. Without this
        // save it would find no library under the id and refuse the move.
        ASSERT_TRUE(store->save().ok());
        const QString parent = ArchivePlaces::overrides().value(old.id());
        // Taken before the kill, as the reference for the copy at the new place and for the
        // original in the trash.
        const QString stored =
            test::sha256sum(old.lastKnownPath + QStringLiteral("/Day/Original Media/a.mov"));
        const QString into = c.sameDisk ? source->path(QStringLiteral("Moved"))
                                        : target->path(QStringLiteral("Moved"));
        const QString newPath = into + QStringLiteral("/Film.fcpbundle");
        const QString newID =
            (c.sameDisk ? from.id : to.id) + QStringLiteral("|Moved/Film.fcpbundle");

        // The child gets this test's home, so both processes work on the same catalog, settings
        // and notes. The mount points follow the id and the destination, in the order the child
        // expects them.
        ASSERT_TRUE(
            test::runChildKilledAt(c.point, QStringLiteral("DISABLED_StoreLibraryMoveChild.Run"),
                                   {QStringLiteral("move"),
                                    home.path(),
                                    {old.id(), into, source->mountPoint(), target->mountPoint()}}));
        // Checked straight after the kill and before any recovery: the package stands at the old
        // place, the new one or both.
        EXPECT_TRUE(SafeFs::isDirectory(old.lastKnownPath) || SafeFs::isDirectory(newPath));

        // The store in this process still holds the catalog from before the child ran. Starting
        // again makes it read what the child left on the disk.
        restartStore();
        store->moveLibrary(old.id(), into, false);
        const QString pendingNote = Paths::supportFolder() + QStringLiteral("/library-moves.json");
        // The wait looks at the end state and not at a summary, as moveAndWait would, because that
        // helper insists on exactly one job and a move cut off late may be finished without one.
        // The conditions are tested together, since they can become true at different moments.
        const auto finished = [&] {
            return store->jobs().isEmpty() && !SafeFs::lexists(pendingNote) &&
                   !SafeFs::lexists(old.lastKnownPath) && store->libraries().size() == 1 &&
                   store->libraries().first().id() == newID && leftovers(newPath).isEmpty();
        };
        EXPECT_TRUE(QTest::qWaitFor(finished, 120000));
        ASSERT_EQ(store->libraries().size(), 1);
        EXPECT_EQ(store->libraries().first().id(), newID);
        EXPECT_EQ(ArchiveIndex::entries().value(newID), folder);
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->libraryID, newID);
        EXPECT_EQ(ArchivePlaces::overrides().value(newID), parent);
        EXPECT_EQ(VerifiedMissing::shared().marks(newID).size(), 1);
        // Nothing lost: the stored rush and the link into the archive at the new place.
        EXPECT_EQ(test::sha256sum(newPath + QStringLiteral("/Day/Original Media/a.mov")), stored);
        // The link is followed to its real file, which proves both that it arrived and that the
        // archived rush is still at its place.
        EXPECT_EQ(
            QFileInfo(newPath + QStringLiteral("/Day/Original Media/b.mov")).canonicalFilePath(),
            folder + QStringLiteral("/b.mov"));
        EXPECT_EQ(leftovers(into), QStringList());
        EXPECT_FALSE(SafeFs::lexists(old.lastKnownPath));
        const QList<TrashItem> trash = MoraTrash::read();
        // A move within the disk has no second copy to put away. After a copy, the item in the
        // trash must be the whole library, so the stored rush is hashed inside it too.
        if (c.sameDisk) {
            EXPECT_TRUE(trash.isEmpty());
        } else {
            ASSERT_EQ(trash.size(), 1);
            EXPECT_EQ(trash.first().originalPath, old.lastKnownPath);
            EXPECT_EQ(test::sha256sum(trash.first().trashedPath +
                                      QStringLiteral("/Day/Original Media/a.mov")),
                      stored);
            // The home is shared by the six turns. Emptying the trash here lets the next turn
            // expect exactly one item again.
            ASSERT_TRUE(MoraTrash::eraseForever().ok());
        }
        // Clears what this turn filed under both ids and empties the catalog, so the next turn
        // starts without a parent or a library from a disk that is about to go away.
        ArchivePlaces::setOverride(std::nullopt, {old.id(), newID});
        store->setLibraries({});
    }
}

}  // namespace
}  // namespace moravela
