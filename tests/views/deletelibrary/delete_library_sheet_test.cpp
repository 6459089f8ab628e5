/*
 * Drives the sheet that deletes a library against real folders, and checks what then left the
 * disk, reached the trash and dropped out of the catalog. A typical test prepares a library with
 * its backup and archive, opens the sheet, waits until its plan is built, ticks boxes and presses
 * the button. The plan arrives some time after opening, so rows and boxes may be read only after
 * that wait. Two seams replace the building of the plan or its execution where real files would
 * not give the wanted outcome. Further tests mount real volumes to imitate a swapped disk, reach
 * the sheet from the row menu, and write preview pictures.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <atomic>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QTest>
#include <memory>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/trash/MoraTrash.h"
#include "formats/PropertyList.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"
#include "views/deletelibrary/DeleteLibrarySheet.h"
#include "views/shell/MainWindow.h"
#include "views/shell/ModeViews.h"
#include "views/shell/RootView.h"
#include "views/shell/SheetRouter.h"

namespace moravela {
namespace {

using Kind = DeletionItem::Kind;

// Written into the settings of both the library and its backup. The match is what marks the backup
// as the library's own, so that it starts out ticked.
const QString kIdentity = QStringLiteral("5D1B7C2A-3E4F-4A5B-9C6D-7E8F9A0B1C2D");

// A "Settings.plist" as the editor writes it, recording a library identity.
QByteArray settingsOf(const QString& identity) {
    PropertyList::Value root = PropertyList::Value::fromDictionary({});
    root.insert(QStringLiteral("libraryID"), PropertyList::Value::fromString(identity));
    return PropertyList::write(root, PropertyList::Format::xml);
}

// Makes a row for a plan that a test puts together itself; the path need not exist.
DeletionItem item(const QString& path, Kind kind, qint64 size, bool checked) {
    DeletionItem out;
    out.path = path;
    out.kind = kind;
    out.size = size;
    out.checked = checked;
    return out;
}

// The catalog holds "Wedding" on the disk "Studio", with one automatic backup in Movies that
// the catalog knows too, and an archive folder recorded for it.
class DeleteLibrarySheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        // No hooks or seams are given here, so the tests run against the store's own behaviour and
        // the files written below.
        store = fixture.makeStore();
        wedding = fixture.library(QStringLiteral("Wedding"));
        backupPath = Paths::moviesFolder() +
                     QStringLiteral("/Final Cut Backups/Wedding/2026-03-14.fcpbundle");
        test::writeFile(backupPath + QStringLiteral("/CurrentVersion.flexolibrary"),
                        QByteArray(2000, 'b'));
        // The backup records the library's identity, as the editor copies it.
        test::writeFile(store->path(wedding) + QStringLiteral("/Settings.plist"),
                        settingsOf(kIdentity));
        test::writeFile(backupPath + QStringLiteral("/Settings.plist"), settingsOf(kIdentity));
        // Measured once both files are in the backup, so the figure includes the settings as well
        // as the 2000 bytes of the library file.
        backupBytes = MoraTrash::diskSize(backupPath);
        archive = fixture.studio.path() + QStringLiteral("/Moravela Archive/Wedding");
        // These 3000 bytes are what the button's title gains when the archive's box is ticked.
        test::writeFile(archive + QStringLiteral("/clip.mov"), QByteArray(3000, 'c'));
        ArchiveIndex::set(archive, wedding.id());
        // "Other" is the library that must survive: a test that deletes "Wedding" expects exactly
        // this one to be left.
        test::ShellFixture::catalog(*store, {wedding, fixture.library(QStringLiteral("Other"))});
    }

    // Returns straight after showing the sheet without running the event loop, so a caller can
    // still look at the state before the plan arrives. Anything that reads the plan or the boxes
    // has to wait with loaded() first.
    std::unique_ptr<DeleteLibrarySheet> open(const QString& id,
                                             DeleteLibrarySheet::Seams seams = {}) {
        DeleteLibraryRequest request;
        request.libraryID = id;
        auto sheet = std::make_unique<DeleteLibrarySheet>(*store, request, nullptr, seams);
        sheet->show();
        return sheet;
    }
    // Waits up to 20 seconds while events run. It has to be asserted rather than merely expected,
    // because the tests go on to dereference the plan.
    static bool loaded(DeleteLibrarySheet& sheet) {
        return QTest::qWaitFor([&] { return sheet.plan().has_value(); }, 20000);
    }
    QString weddingPath() const { return store->path(wedding); }
    // Rebuilds the title from a byte count with the program's own formatting, so the tests check
    // the sum and not how a size is written.
    static QString buttonTitle(qint64 bytes) {
        return trf("Move to the Moravela Trash (%@)", byteCountText(bytes));
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    LibraryRecord wedding;
    QString backupPath;
    qint64 backupBytes = 0;
    QString archive;
};

// The plan lists the library, its backup and its archive in that order, and the boxes follow the
// same order, which is why the test can pair them by index. Only the first two start ticked.
TEST_F(DeleteLibrarySheetTest, ArchiveStartsUncheckedAndTheButtonFollowsTheBoxes) {
    auto sheet = open(wedding.id());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());  // no plan yet: the spinner shows
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_FALSE(sheet->spinner()->isVisible());
    const DeletionPlan& plan = *sheet->plan();
    ASSERT_EQ(plan.items.size(), 3);
    EXPECT_EQ(plan.items[0].kind, Kind::library);
    EXPECT_EQ(plan.items[1].path, backupPath);
    EXPECT_EQ(plan.items[2].path, archive);
    const QList<QCheckBox*> boxes = sheet->checkBoxes();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_TRUE(boxes[1]->isChecked());
    EXPECT_FALSE(boxes[2]->isChecked());
    const qint64 library = plan.items[0].size;
    // Two ticked rows give library plus backup. Ticking the archive adds its 3000 bytes, and
    // unticking everything brings the title down to zero and disables the button.
    EXPECT_EQ(sheet->deleteButton()->text(), buttonTitle(library + backupBytes));
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());

    boxes[2]->setChecked(true);
    EXPECT_EQ(sheet->deleteButton()->text(), buttonTitle(library + backupBytes + 3000));
    for (QCheckBox* box : boxes) {
        box->setChecked(false);
    }
    EXPECT_EQ(sheet->deleteButton()->text(), buttonTitle(0));
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());

    // No button answers Return; Escape cancels.
    EXPECT_FALSE(sheet->deleteButton()->autoDefault() || sheet->deleteButton()->isDefault());
    EXPECT_FALSE(sheet->cancelButton()->autoDefault() || sheet->cancelButton()->isDefault());
    // Ticked again so that the button is enabled when Return is pressed; with nothing chosen, the
    // key could do no harm and the check would prove nothing.
    boxes[0]->setChecked(true);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(SafeFs::exists(weddingPath()));
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

// The plan is made up: the library's 5000 bytes are not ticked, and the one ticked row has a size
// of 0. A tick alone is therefore not enough to enable the button; there must be bytes to move.
TEST_F(DeleteLibrarySheetTest, AnEmptyArchiveAloneChoosesNothing) {
    DeleteLibrarySheet::Seams seams;
    seams.build = [](const QString&, const QString& path, const QList<LibraryReference>&, bool) {
        DeletionPlan plan;
        plan.items = {item(path, Kind::library, 5000, false),
                      item(path + QStringLiteral("-archive"), Kind::archive, 0, true)};
        // Three paths, which give the number in the note. The plan names no library that uses
        // them, so the note speaks of "another library".
        plan.sharedArchiveFiles = {QStringLiteral("/a/1"), QStringLiteral("/a/2"),
                                   QStringLiteral("/a/3")};
        return plan;
    };
    auto sheet = open(wedding.id(), seams);
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_TRUE(sheet->sharedNote()->isVisible());
    EXPECT_EQ(sheet->sharedNote()->text(),
              QStringLiteral("⚠ 3 files of its archive folder are used by another library: they "
                             "stay."));
}

// Two separate reasons disable the button, and each must release it again when it ends: the editor
// running, which also shows a note, and a job on this library, which does not.
TEST_F(DeleteLibrarySheetTest, FinalCutProRunningOrABusyLibraryDisablesTheButton) {
    test::FakeRunningApplications running;
    // Puts the fake in place for the length of the scope. It is declared after the fake it points
    // to, so it is removed before that object is destroyed.
    test::Installed<RunningApplications> installed(&running);
    auto sheet = open(wedding.id());
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    EXPECT_FALSE(sheet->finalCutNote()->isVisible());

    running.setFinalCutRunning(true);
    // The store looks again by itself while the sheet shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->finalCutNote()->isVisible(); }, 3000));
    // Checked only after the note has appeared, because the change is noticed by a repeated look
    // and not at the moment the fake is switched.
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_EQ(sheet->finalCutNote()->text(),
              QStringLiteral("⚠ Final Cut Pro is open. Quit it before relinking."));
    sheet->deleteButton()->click();  // disabled: nothing happens
    EXPECT_FALSE(sheet->isWorking());
    running.setFinalCutRunning(false);
    // The sheet looks again by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->deleteButton()->isEnabled(); }, 3000));

    // The job names Wedding's id, which makes the library busy. The button is checked right
    // afterwards without waiting, so the sheet has to follow the store's jobs at once, both when
    // one starts and when it ends.
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Moving"), {wedding.id()}, BackgroundJob::Unit::bytes);
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_FALSE(sheet->finalCutNote()->isVisible());
    store->endJob(job.id, QString());
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    // The fake counts questions asked on the main thread; none may come from there, since a slow
    // answer would freeze the window.
    EXPECT_EQ(running.mainThreadQueries(), 0) << "the sheet never asks the system itself";
}

TEST_F(DeleteLibrarySheetTest, ARunMovesTheLibraryAndItsBackupAndTheyLeaveTheCatalog) {
    // The catalog knows the backup too, on a disk that stands for the home folder's.
    const MountedVolume home{QStringLiteral("home-disk"),
                             QStringLiteral("Home"),
                             Paths::moviesFolder(),
                             true,
                             false,
                             std::nullopt,
                             std::nullopt};
    // The disk is added to the list the fixture's store reads from, and the store sees it only
    // after the refresh on the next line.
    fixture.disks->append(home);
    store->refreshMounted();
    LibraryRecord backup;
    backup.volumeID = home.id;
    backup.relativePath = QStringLiteral("Final Cut Backups/Wedding/2026-03-14.fcpbundle");
    backup.name = QStringLiteral("2026-03-14");
    backup.lastKnownPath = backupPath;
    // Empties the catalog first, because cataloguing adds to what the store already holds.
    store->setLibraries({});
    test::ShellFixture::catalog(*store,
                                {wedding, fixture.library(QStringLiteral("Other")), backup});
    // A precondition: the mount point is the Movies folder, so joining the relative path to it
    // must give the very folder the plan will move. Otherwise the backup's record could not be
    // matched to what was deleted.
    ASSERT_EQ(store->path(backup), backupPath);
    auto sheet = open(wedding.id());
    ASSERT_TRUE(loaded(*sheet));
    sheet->deleteButton()->click();
    // The sheet is working as soon as the click returns, and the button is disabled at once, so a
    // second click cannot start another run.
    EXPECT_TRUE(sheet->isWorking());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 20000));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    EXPECT_FALSE(SafeFs::lexists(weddingPath()));
    EXPECT_FALSE(SafeFs::lexists(backupPath));
    EXPECT_TRUE(SafeFs::exists(archive + QStringLiteral("/clip.mov")));
    // The library and its backup, each an item of its own. The archive was never ticked, so it is
    // neither here nor gone from its folder.
    ASSERT_EQ(store->trashItems().size(), 2);
    for (const TrashItem& trashed : store->trashItems()) {
        EXPECT_EQ(trashed.reason, QStringLiteral("Library deleted: Wedding"));
    }
    // Three records went in, and the two whose folders were moved are gone.
    ASSERT_EQ(store->libraries().size(), 1);
    EXPECT_EQ(store->libraries().first().name, QStringLiteral("Other"));
}

// Runs once below and once above the limit. With 1 failure one line shows; with 7 the text is cut
// to five lines while errors() still holds all seven.
TEST_F(DeleteLibrarySheetTest, FailuresKeepTheSheetOpenWithAtMostFiveLines) {
    for (const int failures : {1, 7}) {
        SCOPED_TRACE(failures);
        DeleteLibrarySheet::Seams seams;
        // Mixes success and failure: the library really goes to the trash, yet lines of failure
        // come back. The sheet must then stay open and still let the catalog follow what left the
        // disk.
        seams.execute = [failures](const QList<DeletionItem>& items, const QString&) {
            QStringList lines;
            for (int n = 1; n <= failures; ++n) {
                lines.append(QStringLiteral("item %1: Read-only file system").arg(n));
            }
            // The library itself moved.
            MoraTrash::move(items.first().path, QStringLiteral("test"));
            return lines;
        };
        // The first round took the library off the disk and out of the catalog, so each round
        // starts with an empty catalog and a freshly made "Wedding".
        store->setLibraries({});
        test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Wedding"))});
        auto sheet = open(wedding.id(), seams);
        ASSERT_TRUE(loaded(*sheet));
        sheet->deleteButton()->click();
        // The end of the work is awaited here rather than the closing of the sheet, since failures
        // keep it open.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isWorking(); }, 20000));
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->errorLines()->isVisible());
        EXPECT_EQ(sheet->errorLines()->text().split(QLatin1Char('\n')).size(),
                  std::min(failures, 5));
        EXPECT_TRUE(sheet->errorLines()->text().startsWith(
            QStringLiteral("item 1: Read-only file system")));
        EXPECT_EQ(sheet->errors().size(), failures);
        // What did move left the catalog all the same; the button can try the rest again.
        EXPECT_TRUE(store->libraries().isEmpty());
        EXPECT_TRUE(sheet->checkBoxes().first()->isEnabled());
    }
}

// The semaphore holds the run at its start, so the sheet can be cancelled and destroyed while the
// deletion is certainly unfinished. Cancelling closes the sheet only; the run carries on and its
// result still has to reach the store.
TEST_F(DeleteLibrarySheetTest, CancelWhileWorkingStillUpdatesTheCatalog) {
    // Held through a shared pointer copied into the seam, because the run goes on after the sheet
    // has been destroyed.
    auto gate = std::make_shared<QSemaphore>();
    DeleteLibrarySheet::Seams seams;
    auto entered = std::make_shared<std::atomic<bool>>(false);
    seams.execute = [gate, entered](const QList<DeletionItem>& items, const QString& name) {
        *entered = true;
        gate->acquire();
        // Once released, the real deletion runs, so the checks below concern real files.
        return DeletionPlan::execute(items, name);
    };
    auto sheet = open(wedding.id(), seams);
    ASSERT_TRUE(loaded(*sheet));
    sheet->deleteButton()->click();
    // The run starts once the store found Final Cut Pro closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered->load(); }, 5000));
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    sheet->cancelButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    // Destroyed before the gate opens: whatever updates the catalog afterwards cannot rely on the
    // sheet.
    sheet.reset();  // the router deletes a closed sheet
    gate->release();
    // Only "Other" is left once the store has taken in the result. Both the library and its backup
    // were ticked by default, hence two items in the trash.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->libraries().size() == 1; }, 20000));
    EXPECT_EQ(store->trashItems().size(), 2);
    EXPECT_FALSE(SafeFs::lexists(weddingPath()));
}

// An archive file a library of a disconnected disk uses stays: its row names that library,
// its box cannot be ticked, and the note under the list says so. Two libraries of the same
// name share the backup folder in Movies: only the backups that record this library's
// identity are ticked, the other one's are not even listed.
TEST_F(DeleteLibrarySheetTest, WhatAnotherLibraryUsesOrOwnsIsNamedAndNeverTicked) {
    // This library's disk is not connected, so its own files cannot be read to learn what it uses.
    const LibraryRecord trip = test::ShellFixture::offlineLibrary(QStringLiteral("Trip"));
    test::ShellFixture::catalog(*store, {wedding, fixture.library(QStringLiteral("Other")), trip});
    // Trip was taken out into Wedding's archive folder before its disk was unplugged.
    const QString used = archive + QStringLiteral("/trip.mov");
    test::writeFile(used, QByteArray(4000, 't'));
    ArchiveLinkBatch batch;
    batch.date = QDateTime::currentDateTimeUtc();
    batch.id = QUuid::createUuid();
    // The entry ties a file of Trip to the one in Wedding's archive folder. With Trip out of
    // reach, this saved log is the record that the file is in use.
    batch.entries = {{trip.id(), trip.lastKnownPath + QStringLiteral("/Event/trip.mov"),
                      std::nullopt, std::nullopt, used, std::nullopt, std::nullopt}};
    ASSERT_TRUE(ArchiveLinkLog::save({batch}).ok());
    // The same-named "Wedding" of another disk backs up into the same folder.
    const QString theirs =
        Paths::moviesFolder() + QStringLiteral("/Final Cut Backups/Wedding/2026-03-15.fcpbundle");
    // Sits beside Wedding's own backup in the same folder, but records another identity. Going by
    // the folder name alone would list it.
    test::writeFile(theirs + QStringLiteral("/Settings.plist"),
                    settingsOf(QStringLiteral("0A0B0C0D-1111-2222-3333-444455556666")));

    auto sheet = open(wedding.id());
    ASSERT_TRUE(loaded(*sheet));
    const DeletionPlan& plan = *sheet->plan();
    EXPECT_EQ(plan.sharedArchiveFiles, QStringList{used});
    QStringList paths;
    for (const DeletionItem& item : plan.items) {
        paths.append(item.path);
    }
    // The archive is listed by its single free file and not as a folder: moving the whole folder
    // would take trip.mov along. The backup with the other identity is absent.
    EXPECT_EQ(paths,
              (QStringList{weddingPath(), backupPath, archive + QStringLiteral("/clip.mov")}));
    // The locked box of the shared file is not among these three. It has to be found by its object
    // name, so code that ticks everything on offer cannot reach it.
    EXPECT_EQ(sheet->checkBoxes().size(), 3);
    EXPECT_TRUE(sheet->checkBoxes()[1]->isChecked());
    const QList<QCheckBox*> sharedBoxes =
        sheet->findChildren<QCheckBox*>(QStringLiteral("sharedBox"));
    ASSERT_EQ(sharedBoxes.size(), 1);
    EXPECT_FALSE(sharedBoxes[0]->isChecked());
    EXPECT_FALSE(sharedBoxes[0]->isEnabled());
    QStringList notes;
    for (const QLabel* note : sheet->findChildren<QLabel*>(QStringLiteral("itemNote"))) {
        notes.append(note->text());
    }
    EXPECT_TRUE(notes.contains(QStringLiteral("Used by \u201cTrip\u201d: it stays.")))
        << notes.join('|').toStdString();
    EXPECT_EQ(sheet->sharedNote()->text(),
              QStringLiteral("⚠ 1 file of its archive folder is used by \u201cTrip\u201d: it "
                             "stays."));

    // Everything offered ticked: Trip's only copy and the other Wedding's backup stay.
    for (QCheckBox* box : sheet->checkBoxes()) {
        box->setChecked(true);
    }
    sheet->deleteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 20000));
    EXPECT_EQ(test::readFile(used), QByteArray(4000, 't'));
    EXPECT_TRUE(SafeFs::exists(theirs));
    EXPECT_FALSE(SafeFs::lexists(backupPath));
    EXPECT_FALSE(SafeFs::lexists(archive + QStringLiteral("/clip.mov")));
}

// The id belongs to no library in the catalog, so no plan ever comes. There is no event to wait
// for, which is why the test lets a fixed 200 ms pass before checking that nothing has changed.
// Cancel stays available as the way out.
TEST_F(DeleteLibrarySheetTest, AMissingLibraryShowsTheSpinnerAndNothingCanBeDeleted) {
    auto sheet = open(QStringLiteral("nowhere|Gone.fcpbundle"));
    QTest::qWait(200);
    EXPECT_FALSE(sheet->plan().has_value());
    EXPECT_TRUE(sheet->spinner()->isVisible());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
}

TEST_F(DeleteLibrarySheetTest, ALibraryOfAnUnpluggedDiskKeepsItsRecord) {
    const LibraryRecord trip = test::ShellFixture::offlineLibrary(QStringLiteral("Trip"));
    test::ShellFixture::catalog(*store, {trip});
    const QString backup =
        Paths::moviesFolder() + QStringLiteral("/Final Cut Backups/Trip/2025-11-02.fcpbundle");
    // The file holds the six letters of "backup", the 6 bytes expected in the button's title. No
    // settings are written beside it, so the backup records no identity.
    test::writeFile(backup + QStringLiteral("/CurrentVersion.flexolibrary"), "backup");
    auto sheet = open(trip.id());
    ASSERT_TRUE(loaded(*sheet));
    ASSERT_EQ(sheet->plan()->items.size(), 2);
    EXPECT_EQ(sheet->plan()->items[0].path, trip.lastKnownPath);
    // The row is listed for information: the package is out of reach, so it counts 0 bytes and its
    // box is locked.
    EXPECT_EQ(sheet->plan()->items[0].size, 0);
    EXPECT_FALSE(sheet->checkBoxes()[0]->isEnabled());
    EXPECT_FALSE(sheet->checkBoxes()[0]->isChecked());
    // The library cannot be read, so nothing tells the backup is its own: it waits unticked
    // for the person to tick it.
    EXPECT_TRUE(sheet->plan()->items[1].unassigned);
    EXPECT_FALSE(sheet->checkBoxes()[1]->isChecked());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    sheet->checkBoxes()[1]->setChecked(true);
    EXPECT_EQ(sheet->deleteButton()->text(), buttonTitle(6));

    sheet->deleteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 20000));
    EXPECT_FALSE(SafeFs::lexists(backup));
    // Deleting the backup must not drop the library itself, whose package is still on the
    // unplugged disk. The total of three is Trip together with "Wedding" and "Other" from the
    // setup.
    EXPECT_EQ(store->records({trip.id()}).size(), 1);
    EXPECT_EQ(store->libraries().size(), 3);
}

// The library's disk is unplugged and, as Linux mounts disks by name, another disk with the
// same name sits at its folder now, holding a package at the same path.
TEST(DeleteLibrarySheetOffline, NothingIsOfferedOrMovedAtTheFolderOfADiskThatIsNotConnected) {
    // This test does not use the fixture, so it makes its own temporary home before anything is
    // written to Movies or to the trash.
    test::TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    const QString label = test::uniqueLabel(QStringLiteral("Shoot"));
    MORAVELA_REQUIRE_LOOP_VOLUME(original, test::LoopFs::ext4, 32, label);
    MORAVELA_REQUIRE_LOOP_VOLUME(impostor, test::LoopFs::ext4, 32, label);
    // The two disks hold different files under the same package name, so the checks at the end can
    // tell which one was touched.
    test::writeFile(original->path(QStringLiteral("Wedding.fcpbundle/Settings.plist")), "x");
    test::writeFile(impostor->path(QStringLiteral("Wedding.fcpbundle/Event/clip.mov")), "keep");
    const QString inMovies =
        Paths::moviesFolder() + QStringLiteral("/Final Cut Backups/Wedding/1.fcpbundle");
    test::writeFile(inMovies + QStringLiteral("/CurrentVersion.flexolibrary"), "backup");

    LibraryRecord record;
    record.volumeID = QStringLiteral("original-disk");
    record.relativePath = QStringLiteral("Wedding.fcpbundle");
    record.name = QStringLiteral("Wedding");
    // Taken while the disk is still mounted; the mount point is likewise saved before the disk
    // goes away.
    record.lastKnownPath = original->path(QStringLiteral("Wedding.fcpbundle"));
    const QString folder = original->mountPoint();
    ASSERT_TRUE(original->unmount());
    // The folder must exist to serve as a mount target, whether or not it was left behind when the
    // disk was unmounted.
    QDir().mkpath(folder);
    const QByteArray target = QFile::encodeName(folder);
    // A bind mount makes the impostor's contents appear at the original's folder, so the record's
    // last known path exists again but leads to someone else's package.
    ASSERT_EQ(::mount(QFile::encodeName(impostor->mountPoint()).constData(), target.constData(),
                      nullptr, MS_BIND, nullptr),
              0);
    const MountedVolume impostorVolume{
        QStringLiteral("impostor-disk"), label, folder, false, false, std::nullopt, std::nullopt};
    // The only disk reported has another id than the record's. The library therefore counts as
    // disconnected although its path can be opened, which is the distinction this test depends on.
    CatalogStore store([impostorVolume] { return QList<MountedVolume>{impostorVolume}; });
    test::ShellFixture::catalog(store, {record});

    DeleteLibraryRequest request;
    request.libraryID = record.id();
    {
        // The sheet lives in a block of its own, so it is gone before the folder is unmounted.
        DeleteLibrarySheet sheet(store, request);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.plan().has_value(); }, 20000));
        const DeletionPlan& plan = *sheet.plan();
        ASSERT_EQ(plan.items.size(), 2);
        EXPECT_EQ(plan.items[0].path, record.lastKnownPath);
        EXPECT_EQ(plan.items[0].size, 0);
        EXPECT_FALSE(sheet.checkBoxes()[0]->isEnabled());
        EXPECT_FALSE(sheet.checkBoxes()[0]->isChecked());
        EXPECT_EQ(plan.items[1].path, inMovies);
        EXPECT_FALSE(sheet.checkBoxes()[1]->isChecked());  // not known to be this library's
        // Ticking the backup gives the run something to do, so the test shows that a real run
        // leaves the package at the path alone.
        sheet.checkBoxes()[1]->setChecked(true);
        sheet.deleteButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, 20000));
    }
    ::umount(target.constData());
    QDir().rmdir(folder);
    // Read through the impostor's own mount point, since the bind mount has been removed by now.
    EXPECT_EQ(test::readFile(impostor->path(QStringLiteral("Wedding.fcpbundle/Event/clip.mov"))),
              "keep");
    EXPECT_FALSE(SafeFs::lexists(inMovies));
    ASSERT_EQ(store.libraries().size(), 1);  // its record stays
    // One item, the backup: nothing from either disk went to the trash.
    EXPECT_EQ(MoraTrash::read().size(), 1);
    // The original is mounted again to check that its package is still there too.
    ASSERT_TRUE(original->remount());
    EXPECT_TRUE(SafeFs::exists(original->path(QStringLiteral("Wedding.fcpbundle/Settings.plist"))));
}

TEST_F(DeleteLibrarySheetTest, TheRowMenuOpensTheSheetForThatLibrary) {
    // The row menu belongs to the advanced window's table.
    Settings::setValue(QStringLiteral("appMode"), QStringLiteral("advanced"));
    MainWindow::Seams seams;
    // Replaced by an empty function so that nothing the window does can end the test program.
    seams.quit = [] {};
    // The mode has to be set before the window is built, because the view fetched below must be
    // the advanced one; the cast gives null for any other.
    MainWindow window(*store, seams);
    window.show();
    QCoreApplication::processEvents();
    auto* view = qobject_cast<ContentView*>(window.rootView()->modeView());
    ASSERT_NE(view, nullptr);
    // The caller owns the menu, and it is triggered directly without being shown.
    std::unique_ptr<QMenu> menu(view->rowMenu({wedding.id()}, nullptr));
    ASSERT_NE(menu, nullptr);
    // Found by its object name, so the wording is checked separately on the next lines.
    auto* action = menu->findChild<QAction*>(QStringLiteral("destructive"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Delete the Library…"));
    action->trigger();
    // Triggering the action only leaves a request in the store, and it is there at once. The
    // dialog itself is opened by the router a little later, which is why the test lets events run
    // before asking for it.
    ASSERT_TRUE(store->sheet().has_value());
    ASSERT_NE(store->sheet()->as<DeleteLibraryRequest>(), nullptr);
    EXPECT_EQ(store->sheet()->as<DeleteLibraryRequest>()->libraryID, wedding.id());
    QTest::qWait(20);
    auto* sheet = qobject_cast<DeleteLibrarySheet*>(window.rootView()->router()->openDialog());
    ASSERT_NE(sheet, nullptr);
    sheet->reject();
    // With no row selected there is no menu at all, so callers have to expect null.
    EXPECT_EQ(view->rowMenu({}, nullptr), nullptr);
    // Settings outlast the window, so the mode is removed to leave the next test with the default.
    Settings::remove(QStringLiteral("appMode"));
}

class DeleteLibrarySheetPreview : public DeleteLibrarySheetTest,
                                  public ::testing::WithParamInterface<Appearance::Mode> {};

// Takes one picture before the plan arrives and one after a failed run. The editor counts as
// running at first and is then closed, because the button must be enabled for the run that
// produces the error.
TEST_P(DeleteLibrarySheetPreview, WritesItsPictures) {
    test::useBuildResources();
    Appearance::apply(GetParam());
    const QString suffix =
        GetParam() == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
    ASSERT_TRUE(QDir().mkpath(folder));
    DeleteLibrarySheet::Seams seams;
    // Moves nothing and returns one failure, which keeps the sheet open with its error line in
    // view.
    seams.execute = [](const QList<DeletionItem>&, const QString&) {
        return QStringList{QStringLiteral("2026-03-14.fcpbundle: Read-only file system")};
    };
    test::FakeRunningApplications running;
    running.setFinalCutRunning(true);
    test::Installed<RunningApplications> installed(&running);
    auto sheet = open(wedding.id(), seams);
    QCoreApplication::processEvents();
    // Drawn before waiting for the plan, so the picture is of the loading state.
    EXPECT_TRUE(test::renderOpaque(*sheet).save(
        folder + QStringLiteral("/delete-library-loading-") + suffix + QStringLiteral(".png")));
    ASSERT_TRUE(loaded(*sheet));
    running.setFinalCutRunning(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->deleteButton()->isEnabled(); }, 5000));
    sheet->deleteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->errors().isEmpty(); }, 20000));
    QCoreApplication::processEvents();
    const QImage image = test::renderOpaque(*sheet);
    EXPECT_TRUE(
        image.save(folder + QStringLiteral("/delete-library-") + suffix + QStringLiteral(".png")));
    // A pixel near the left edge, halfway down, must be dark exactly when the dark mode is under
    // test.
    EXPECT_EQ(image.pixelColor(2, image.height() / 2).lightness() < 128,
              GetParam() == Appearance::Mode::dark);
    // Put back because the appearance applies to the whole program and not just to this sheet.
    Appearance::apply(Appearance::Mode::system);
}

// No name function is given, so GoogleTest numbers the runs: 0 is light and 1 is dark.
INSTANTIATE_TEST_SUITE_P(Appearances, DeleteLibrarySheetPreview,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark));

}  // namespace
}  // namespace moravela
