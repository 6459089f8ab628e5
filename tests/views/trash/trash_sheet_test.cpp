// The trash window on real disks: what it lists, in which order, and what each action leaves on
// the disks and tells the person.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>
#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "platform/SafeFs.h"
#include "platform/SystemTrash.h"
#include "store/CatalogStore.h"
#include "support/DiskFaults.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ResultChecks.h"
#include "support/ShellFixture.h"
#include "support/Volumes.h"
#include "views/common/FitTestSupport.h"
#include "views/trash/TrashSheet.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::LoopVolume;
using test::readFile;
using test::valueOf;
using test::writeFile;

// Gives each test a store over a changeable list of disks and a sheet whose erase question is
// answered by the test. Files go through the real MoraTrash on loop volumes, so what is checked is
// what the disks then hold.
class TrashSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
    }

    void plugIn(const LoopVolume& volume) {
        fixture.disks->push_back(test::listedVolume(volume));
        store->refreshMounted();
    }
    // Unmounts first, then drops the volume from the list by its mount point, then refreshes the
    // store. Refreshing earlier would leave the store with the old list.
    void unplug(LoopVolume& volume) {
        ASSERT_TRUE(volume.unmount());
        fixture.disks->removeIf(
            [&](const MountedVolume& v) { return v.url == volume.mountPoint(); });
        store->refreshMounted();
    }

    // Puts a file in the trash through the same call the application uses and returns its record,
    // whose trashedPath and id the tests need later. Nothing is left at the original path, so a
    // test can write a new file there to block a put-back.
    TrashItem trashed(const QString& path, const QByteArray& bytes = "frames") {
        EXPECT_TRUE(writeFile(path, bytes));
        return valueOf(MoraTrash::move(path, QStringLiteral("Orphan rush")));
    }

    std::unique_ptr<TrashSheet> open(TrashSheet::Seams seams = {}) {
        // Stands in for the modal question, which would block the test. The lambda reads answer at
        // the moment of the click, so a test can decline and then accept on the same open sheet.
        if (!seams.confirmErase) {
            seams.confirmErase = [this](const QList<TrashItem>& items) {
                asked.push_back(items);
                return answer;
            };
        }
        if (!seams.reveal) {
            seams.reveal = [](const QStringList&) {};
        }
        auto sheet = std::make_unique<TrashSheet>(*store, nullptr, seams);
        sheet->show();
        // Lets the events queued by showing the window run before a test looks at it.
        QCoreApplication::processEvents();
        return sheet;
    }

    QString cell(const TrashSheet& sheet, int row, int column, int role = Qt::DisplayRole) {
        return sheet.model()->data(sheet.model()->index(row, column), role).toString();
    }
    // Finds a row by both its tooltip, which holds the original path, and its shown name. An
    // adopted item has another text as its tooltip, so it is not found this way and gives -1.
    int rowOf(const TrashSheet& sheet, const TrashItem& item) {
        for (int row = 0; row < sheet.model()->rowCount(); ++row) {
            if (cell(sheet, row, 0, Qt::ToolTipRole) == item.originalPath &&
                cell(sheet, row, 0) == item.displayName()) {
                return row;
            }
        }
        return -1;
    }
    QStringList shownErrors(const TrashSheet& sheet) {
        const QString text = sheet.errorLines()->text();
        // No text means no errors. Without this check the split would report one empty line.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    test::ShellFixture fixture;
    // Destroyed before fixture, as members go in reverse order of declaration.
    std::unique_ptr<CatalogStore> store;
    // One entry for each time the sheet asked for confirmation, holding the items it asked about.
    // An empty list therefore proves that no question was put.
    QList<QList<TrashItem>> asked;
    // Declines unless a test says otherwise, so no erase goes through by accident.
    bool answer = false;
};

TEST(TrashSheetOrder, NewestFirstAndEqualDatesKeepTheIndexOrder) {
    const QDateTime noon(QDate(2026, 3, 14), QTime(12, 0), QTimeZone::utc());
    auto item = [](const QString& name, const QDateTime& date) {
        return TrashItem{QUuid::createUuid(),
                         QStringLiteral("/v/") + name,
                         QStringLiteral("/t/") + name,
                         1,
                         date,
                         QString()};
    };
    // b and d are a minute newer than a and c. Newest first gives b, d, a, c: within each pair the
    // index order is kept, which calls for a stable sort.
    const QList<TrashItem> index = {item("a", noon), item("b", noon.addSecs(60)), item("c", noon),
                                    item("d", noon.addSecs(60))};
    EXPECT_EQ(TrashSheet::tableOrder(index),
              (QList<TrashItem>{index[1], index[3], index[0], index[2]}));
}

TEST_F(TrashSheetTest, AnEmptyTrashOffersNothingButDoneAndEscapeDoesNotClose) {
    auto sheet = open();
    EXPECT_EQ(sheet->headerLine()->text(), QStringLiteral("Empty"));
    EXPECT_TRUE(sheet->diskRows().isEmpty());
    EXPECT_EQ(sheet->model()->rowCount(), 0);
    for (QPushButton* b : {sheet->putBackButton(), sheet->showButton(), sheet->trashButton(),
                           sheet->eraseButton()}) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_FALSE(b->isEnabled());
        // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
        // would then take Return in place of Done.
        EXPECT_FALSE(b->autoDefault());
        EXPECT_FALSE(b->isDefault());
    }
    EXPECT_TRUE(sheet->doneButton()->isDefault());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible()) << "Return presses Done";
}

TEST_F(TrashSheetTest, DisksInCodePointOrderAndADisconnectedDiskKeepsItsItems) {
    MORAVELA_REQUIRE_LOOP_VOLUME(beta, LoopFs::ext4, 32, test::uniqueLabel("Beta"));
    MORAVELA_REQUIRE_LOOP_VOLUME(alpha, LoopFs::ext4, 32, test::uniqueLabel("alpha"));
    plugIn(*beta);
    plugIn(*alpha);
    const TrashItem onAlpha = trashed(alpha->path("Day/a.mov"));
    const TrashItem onBeta = trashed(beta->path("Day/b.mov"));
    QList<TrashItem> items = MoraTrash::read();
    ASSERT_EQ(items.size(), 2);
    {
        // Held in a block of its own so that this sheet is gone before the disk is unmounted.
        auto sheet = open();
        ASSERT_EQ(sheet->diskRows().size(), 2);
        // By code point, the capital B (U+0042) comes before the small a (U+0061). An order that
        // ignored case would put alpha first.
        EXPECT_EQ(sheet->diskRows()[0].disk, beta->label());
        EXPECT_EQ(sheet->diskRows()[1].disk, alpha->label());
        EXPECT_NE(sheet->diskRows()[1].toTrash, nullptr);
        EXPECT_EQ(sheet->headerLine()->text().left(7), QStringLiteral("2 items"));
    }

    unplug(*alpha);
    // Declared before installed, so the fake is destroyed after the object that holds its address.
    test::FakeSystemTrash systemTrash;
    test::Installed<SystemTrash> installed(&systemTrash);
    auto sheet = open();
    ASSERT_EQ(sheet->diskRows().size(), 2);
    // Unplugged, the disk is known by the folder it was mounted at (as "/Volumes/<name>"
    // names it), the same name in its row and in the Disk column.
    const QString goneName = QFileInfo(alpha->mountPoint()).fileName();
    const auto& rows = sheet->diskRows();
    // Looked up by name, because the row is now named after the mount folder and not the label, so
    // its place in the order may have changed.
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const auto& row) { return row.disk == goneName; });
    ASSERT_NE(at, rows.end());
    const TrashSheet::DiskRowWidgets& gone = *at;
    // A disconnected disk's row has no buttons at all, only the text, so these pointers are null
    // and must be checked before use.
    EXPECT_EQ(gone.toTrash, nullptr);
    EXPECT_EQ(gone.erase, nullptr);
    ASSERT_NE(gone.disconnected, nullptr);
    EXPECT_EQ(gone.disconnected->text(), QStringLiteral("Disconnected: kept for later"));
    EXPECT_EQ(cell(*sheet, rowOf(*sheet, onAlpha), 1), goneName)
        << "never the start-up disk's name";

    EXPECT_EQ(sheet->trashButton()->text(), QStringLiteral("Move to Each Disk's Trash"));
    QTest::mouseClick(sheet->trashButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->errors().isEmpty());
    ASSERT_TRUE(sheet->result().has_value());
    // Only the item on the connected disk left the index. The other keeps its record, so it can
    // still be handled when its disk returns.
    EXPECT_EQ(store->trashItems(), QList<TrashItem>{onAlpha});
    // A disk's own trash, as the freedesktop.org rules lay it out: a folder named after the user's
    // id at the top of the volume, with the files under "files". The item keeps the name it had in
    // the Moravela trash.
    EXPECT_EQ(readFile(beta->path(QStringLiteral(".Trash-%1/files/").arg(::getuid()) +
                                  QFileInfo(onBeta.trashedPath).fileName())),
              "frames");
    // The file can be read again only once its disk is mounted.
    ASSERT_TRUE(alpha->remount());
    EXPECT_EQ(readFile(onAlpha.trashedPath), "frames") << "left where it was";
}

TEST_F(TrashSheetTest, PutBackNeverReplacesAndAnAdoptedItemStaysWithItsLine) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("PutBack"));
    plugIn(*disk);
    // Any bytes a name may hold on this system, line feed and quotes included.
    const QString odd = disk->path(QStringLiteral("Day/take \"one\"\nfinal.mov"));
    const TrashItem oddItem = trashed(odd, "odd");
    const TrashItem taken = trashed(disk->path("Day/taken.mov"), "old");
    // Occupies the original place, so putting this item back would have to replace a newer file.
    ASSERT_TRUE(writeFile(taken.originalPath, "new"));
    // Written straight into the trash folder, with no record in the index. Opening the sheet has
    // to find it and give it a record.
    const QString unlisted = disk->path(".Moravela Trash/ABCDEF12-stray.mov");
    ASSERT_TRUE(writeFile(unlisted, "stray"));

    auto sheet = open();
    ASSERT_EQ(store->trashItems().size(), 3) << "the stray file is adopted on opening";
    TrashItem adopted;
    for (const TrashItem& item : store->trashItems()) {
        // An adopted file has no known origin, so its empty original path tells it apart from the
        // other two.
        if (item.originalPath.isEmpty()) {
            adopted = item;
        }
    }
    ASSERT_EQ(adopted.trashedPath, unlisted);
    int adoptedRow = -1;
    for (int row = 0; row < sheet->model()->rowCount(); ++row) {
        if (cell(*sheet, row, 0) == QStringLiteral("ABCDEF12-stray.mov")) {
            adoptedRow = row;
        }
    }
    ASSERT_GE(adoptedRow, 0);
    EXPECT_EQ(cell(*sheet, adoptedRow, 0, Qt::ToolTipRole),
              QStringLiteral("Origin unknown: it can't be put back, only emptied or erased."));
    EXPECT_EQ(cell(*sheet, adoptedRow, 2),
              QStringLiteral("Not listed (found in the Moravela trash)"));
    // The whole name is kept in the cell, line feed and quotes included.
    EXPECT_EQ(cell(*sheet, rowOf(*sheet, oddItem), 0), QFileInfo(odd).fileName());

    sheet->select({oddItem.id, taken.id, adopted.id});
    // With a selection, the buttons act on the selected items and their texts say so. Once the
    // selection is cleared, the text speaks of each disk again.
    EXPECT_EQ(sheet->trashButton()->text(), QStringLiteral("Selection to Its Disk's Trash"));
    EXPECT_EQ(sheet->eraseButton()->text(), QStringLiteral("Erase Selection Permanently…"));
    QTest::mouseClick(sheet->putBackButton(), Qt::LeftButton);

    EXPECT_EQ(readFile(odd), "odd");
    EXPECT_EQ(readFile(taken.originalPath), "new");
    EXPECT_EQ(readFile(taken.trashedPath), "old");
    EXPECT_EQ(readFile(unlisted), "stray");
    // Of the three selected items one goes back. The other two fail, one for the taken place and
    // one for its unknown origin, and both stay in the trash. One failure does not stop the
    // others.
    ASSERT_EQ(sheet->errors().size(), 2);
    EXPECT_TRUE(sheet->errors().contains(
        QStringLiteral("taken.mov: Something already exists at the original location.")));
    EXPECT_EQ(store->trashItems().size(), 2);
    EXPECT_TRUE(sheet->selection().isEmpty());
    // The result line tells of emptying and erasing, so a put-back does not set it.
    EXPECT_FALSE(sheet->result().has_value());
    EXPECT_EQ(sheet->trashButton()->text(), QStringLiteral("Move to Each Disk's Trash"));
}

TEST_F(TrashSheetTest, ADeclinedEraseChangesNothingAndAnErasedItemLeavesItsResult) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("Erase"));
    plugIn(*disk);
    const TrashItem first = trashed(disk->path("a.mov"), QByteArray(4000, 'a'));
    const TrashItem second = trashed(disk->path("b.mov"), "b");
    // Makes the put-back below fail, which leaves an error line on the sheet. The declined erase
    // must then keep that line.
    ASSERT_TRUE(writeFile(second.originalPath, "b again"));
    auto sheet = open();
    sheet->select({second.id});
    QTest::mouseClick(sheet->putBackButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->errors().size(), 1);
    const QStringList linesBefore = sheet->errors();

    sheet->select({first.id});
    answer = false;
    QTest::mouseClick(sheet->eraseButton(), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    // The question covers the selected item alone, not the whole trash.
    EXPECT_EQ(asked[0], QList<TrashItem>{first});
    // Declining keeps the selection too, so the second click below acts on the same item without
    // selecting it again.
    EXPECT_EQ(sheet->selection(), QSet<QUuid>{first.id});
    EXPECT_EQ(sheet->errors(), linesBefore);
    EXPECT_FALSE(sheet->result().has_value());
    EXPECT_EQ(store->trashItems().size(), 2);
    EXPECT_TRUE(SafeFs::lexists(first.trashedPath));

    answer = true;
    QTest::mouseClick(sheet->eraseButton(), Qt::LeftButton);
    EXPECT_FALSE(SafeFs::lexists(first.trashedPath));
    ASSERT_TRUE(sheet->result().has_value());
    // Only the end of the line is compared, so the amount freed is not fixed by this test.
    EXPECT_TRUE(sheet->result()->endsWith(QStringLiteral(" freed on ") + disk->label()));
    // An erase that goes through clears the line left by the earlier put-back.
    EXPECT_TRUE(sheet->errors().isEmpty());
    EXPECT_EQ(store->trashItems(), QList<TrashItem>{second});

    // A put-back that fails again leaves the erase's line in place.
    sheet->select({second.id});
    QTest::mouseClick(sheet->putBackButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->result().has_value());
    EXPECT_EQ(readFile(second.trashedPath), "b");
}

TEST_F(TrashSheetTest, SevenFailuresShowTheFirstFiveAndEveryItemStays) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("Seven"));
    plugIn(*disk);
    for (int i = 0; i < 7; ++i) {
        trashed(disk->path(QStringLiteral("clip %1.mov").arg(i)));
    }
    test::FakeSystemTrash systemTrash;
    systemTrash.failEverything();
    test::Installed<SystemTrash> installed(&systemTrash);
    auto sheet = open();
    ASSERT_EQ(sheet->diskRows().size(), 1);
    // Uses the disk row's own button, which takes every item on that disk without a selection.
    QTest::mouseClick(sheet->diskRows()[0].toTrash, Qt::LeftButton);
    EXPECT_EQ(sheet->errors().size(), 7);
    // All seven errors are kept, but the label stops at five.
    EXPECT_EQ(shownErrors(*sheet).size(), 5);
    EXPECT_EQ(shownErrors(*sheet), sheet->errors().mid(0, 5));
    EXPECT_FALSE(sheet->result().has_value());
    EXPECT_EQ(store->trashItems().size(), 7);
    for (const TrashItem& item : store->trashItems()) {
        // A failed move to the system trash must leave the file in the Moravela trash with its
        // content whole.
        EXPECT_EQ(readFile(item.trashedPath), "frames");
    }
}

TEST_F(TrashSheetTest, AFullSupportDiskStopsNothingSilently) {
    // The records and the footage are on separate volumes, so one can be filled while the other
    // still has room.
    MORAVELA_REQUIRE_LOOP_VOLUME(support, LoopFs::ext4, 32, test::uniqueLabel("Support"));
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("Footage"));
    const QString data = support->path(QStringLiteral("home/.local/share"));
    ASSERT_TRUE(QDir().mkpath(data));
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Puts the application's data on the small volume, where the trash index is written. This has
    // to come before the first item is trashed.
    qputenv("XDG_DATA_HOME", data.toUtf8());
    // Restores the variable when the test ends, also when an assertion returns early. It is
    // declared before the sheet, so the sheet is destroyed while the variable still points at the
    // volume.
    struct Restore {
        QByteArray value;
        ~Restore() { qputenv("XDG_DATA_HOME", value); }
    } restore{oldData};
    plugIn(*disk);
    const TrashItem item = trashed(disk->path("Day/clip.mov"));
    auto sheet = open();
    // Filled only after the item is recorded and the sheet is open, as both may need to write
    // there. From here on, a change to the index has no room.
    test::DiskFiller filler(support->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    sheet->select({item.id});
    QTest::mouseClick(sheet->putBackButton(), Qt::LeftButton);
    ASSERT_EQ(sheet->errors().size(), 1) << "the person is told";
    EXPECT_FALSE(sheet->errorLines()->isHidden());
    // The put-back changes nothing when its record can't be updated: the file is still in the
    // trash, its original place is empty and the index still lists it.
    EXPECT_EQ(readFile(item.trashedPath), "frames");
    EXPECT_FALSE(SafeFs::lexists(item.originalPath));
    EXPECT_EQ(store->trashItems(), QList<TrashItem>{item});

    answer = true;
    sheet->select({item.id});
    QTest::mouseClick(sheet->eraseButton(), Qt::LeftButton);
    // Still one error, not two: the erase replaced the line left by the put-back. No result line
    // is shown, since the work was not completed.
    ASSERT_EQ(sheet->errors().size(), 1) << "erased, but its record could not be dropped";
    EXPECT_FALSE(sheet->result().has_value());
}

TEST_F(TrashSheetTest, AnUndecodableIndexIsSetAsideAndShowsAnEmptyList) {
    // Cut off inside its first object, so it can't be parsed as JSON.
    ASSERT_TRUE(writeFile(MoraTrash::indexPath(), "[{\"id\": 12"));
    // The store was made before this file was written, so it has to read the index again to meet
    // the damage.
    store->reloadTrashItems();
    auto sheet = open();
    EXPECT_EQ(sheet->model()->rowCount(), 0);
    EXPECT_EQ(sheet->headerLine()->text(), QStringLiteral("Empty"));
    bool setAside = false;
    for (const QString& name : test::entries(CatalogStore::supportFolder())) {
        // The damaged file is kept under a new name that starts this way, so its content is not
        // lost when a new index is written.
        setAside = setAside || name.startsWith(QStringLiteral("trash.json.unreadable-"));
    }
    EXPECT_TRUE(setAside);
}

}  // namespace
}  // namespace moravela

namespace moravela {
namespace {

// Returns what follows the last slash. With no slash, lastIndexOf gives -1, so mid starts at 0 and
// returns the whole text.
QString folderName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

TEST_F(TrashSheetTest, MovingToEachDiskCountsOnlyWhatMovedAndNamesThePulledDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(staying, LoopFs::ext4, 32, test::uniqueLabel("Staying"));
    MORAVELA_REQUIRE_LOOP_VOLUME(pulled, LoopFs::ext4, 64, test::uniqueLabel("Pulled"));
    plugIn(*staying);
    plugIn(*pulled);
    // The sizes differ widely so that the total tells which items were counted: 3000 bytes for
    // this one alone, 68,000 if the 65,000 of the other were added.
    trashed(staying->path(QStringLiteral("small.mov")), QByteArray(3000, 's'));
    const TrashItem large =
        trashed(pulled->path(QStringLiteral("large.mov")), QByteArray(65000, 'l'));
    store->reloadTrashItems();
    auto sheet = open();

    // Pulled out while the window is open: its items stay, and the line says so.
    ASSERT_EQ(::umount2(QFile::encodeName(pulled->mountPoint()).constData(), MNT_DETACH), 0);
    sheet->trashButton()->click();
    ASSERT_TRUE(sheet->result().has_value());
    const QString line = *sheet->result();
    EXPECT_TRUE(line.contains(byteCountText(3000))) << line.toStdString();
    EXPECT_FALSE(line.contains(byteCountText(68000))) << line.toStdString();
    EXPECT_TRUE(line.contains(folderName(pulled->mountPoint()))) << line.toStdString();
    // A disk that has gone is told in the result line and not counted as an error.
    EXPECT_TRUE(sheet->errors().isEmpty());
    EXPECT_EQ(store->trashItems(), QList<TrashItem>{large});
    // Mounted again at the same folder so that the trashed path is valid and the file can be shown
    // to be untouched.
    ASSERT_EQ(::mount(QFile::encodeName(pulled->device()).constData(),
                      QFile::encodeName(pulled->mountPoint()).constData(), "ext4", 0, nullptr),
              0);
    EXPECT_EQ(readFile(large.trashedPath), QByteArray(65000, 'l'));
}

TEST_F(TrashSheetTest, AnInterruptedErasingIsFinishedOnOpeningAndSaysSo) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("Erasing"));
    plugIn(*disk);
    // This first record is not marked and must outlive the finishing of the other. The variable is
    // then reused for the second item, the one whose file is expected to go.
    TrashItem item = trashed(disk->path(QStringLiteral("Old.fcpbundle/Original Media/a.mov")));
    item = trashed(disk->path(QStringLiteral("Wedding.fcpbundle")));
    // What an erasing stopped after its mark leaves: the record marked, part of the files.
    QList<TrashItem> index = MoraTrash::read();
    ASSERT_EQ(index.size(), 2);
    // The index keeps the order in which items were trashed, so position 1 is the Wedding bundle.
    index[1].erasing = true;
    QJsonArray array;
    for (const TrashItem& one : index) {
        array.append(toJson(one));
    }
    // Written straight to the index file, behind the store's back, so the store has to reload
    // before the sheet opens.
    ASSERT_TRUE(RecordFile::writeJson(MoraTrash::indexPath(), QJsonDocument(array),
                                      RecordFile::Layout::Pretty));
    store->reloadTrashItems();

    auto sheet = open();
    // Already set with no button pressed: the unfinished erase is completed while the sheet opens.
    ASSERT_TRUE(sheet->result().has_value());
    EXPECT_TRUE(sheet->result()->startsWith(QStringLiteral("Finished erasing 1 item ")))
        << sheet->result()->toStdString();
    EXPECT_FALSE(SafeFs::lexists(item.trashedPath));
    EXPECT_EQ(store->trashItems(), QList<TrashItem>{index[0]});
    EXPECT_TRUE(asked.isEmpty()) << "the erasing was confirmed before it was stopped";
}

// In French (and the other languages) the window's buttons show their whole texts, the window
// growing if it must, and the table's reason, disk, size and date columns are as wide as their
// texts.
TEST_F(TrashSheetTest, NoButtonTextOrColumnIsCutInAnyLanguage) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, test::uniqueLabel("Rushes"));
    plugIn(*disk);
    EXPECT_TRUE(writeFile(disk->path("Cards/A001.MOV"), "frames"));
    // The reasons are long on purpose, and the second carries a library's name, so the reason
    // column is tested with wide text.
    valueOf(MoraTrash::move(disk->path("Cards/A001.MOV"),
                            QStringLiteral("Replaced by a link to the archive")));
    EXPECT_TRUE(writeFile(disk->path("Cards/Interview with a very long file name.MOV"), "x"));
    valueOf(
        MoraTrash::move(disk->path("Cards/Interview with a very long file name.MOV"),
                        QStringLiteral("Library deleted: Mariage Dupont – tournage du samedi")));
    for (const AppLanguage language :
         {AppLanguage::fr, AppLanguage::de, AppLanguage::es, AppLanguage::it, AppLanguage::en}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        // Set before the sheet is made, so its texts are built in this language.
        Lang::shared().setLanguage(language);
        auto sheet = open();
        // A selection enables the buttons and switches them to their selection texts, which are
        // then measured. The events are run afterwards so that the layout has settled.
        sheet->table()->selectRow(0);
        QCoreApplication::processEvents();
        const QStringList cut = test::cutTexts(*sheet);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        QTableView* table = sheet->table();
        const QFontMetrics metrics(table->font());
        for (int c = 0; c < sheet->model()->columnCount(); ++c) {
            if (c == 0) {
                continue;  // the name takes what is left
            }
            SCOPED_TRACE(c);
            // The header has a font of its own, so its title is measured with that font and the
            // cells with the table's. The wider of the two sets the least width the column may
            // have.
            int widest = table->horizontalHeader()->fontMetrics().horizontalAdvance(
                sheet->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            for (int row = 0; row < sheet->model()->rowCount(); ++row) {
                widest = std::max(widest, metrics.horizontalAdvance(cell(*sheet, row, c)));
            }
            EXPECT_GE(table->horizontalHeader()->sectionSize(c), widest);
        }
    }
    // The language is shared by the whole process, so it is set back for tests that don't use this
    // fixture.
    Lang::shared().setLanguage(AppLanguage::en);
}

}  // namespace
}  // namespace moravela
