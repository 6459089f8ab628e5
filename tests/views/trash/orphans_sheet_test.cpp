// The orphan rushes tool: its search, its stop, and what a move leaves on the disks and tells.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QTest>

#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "support/Volumes.h"
#include "views/trash/OrphansSheet.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::LoopVolume;

// Sets the file's length without writing any content, so a rush of several megabytes is quick to
// make. Missing parent folders are created first, since opening a file for writing does not create
// them.
bool sized(const QString& path, qint64 bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(bytes);
}

class OrphansSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
    }

    // The volume is already mounted by then. The store learns of it from the fixture's disk list,
    // and only when refreshMounted runs after the list has changed.
    void plugIn(const LoopVolume& volume) {
        fixture.disks->push_back(test::listedVolume(volume));
        store->refreshMounted();
    }

    // Takes the seams by value so that a default can be filled in. A test's own reveal is kept;
    // otherwise the paths are recorded in revealed, one entry for each press of the button.
    std::unique_ptr<OrphansSheet> open(OrphansSheet::Seams seams = {}) {
        if (!seams.reveal) {
            seams.reveal = [this](const QStringList& paths) { revealed << paths; };
        }
        auto sheet = std::make_unique<OrphansSheet>(*store, nullptr, seams);
        sheet->show();
        return sheet;
    }
    static void waitForSearch(OrphansSheet& sheet) {
        // Keeps the event loop running while it waits, up to 30 seconds, so that the search can
        // report its end to the sheet.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.isScanning(), 30000);
    }
    static QStringList paths(const OrphansSheet& sheet) {
        QStringList out;
        for (const OrphanFile& f : sheet.files()) {
            out << f.path;
        }
        return out;
    }
    static QStringList shownErrors(const OrphansSheet& sheet) {
        const QString text = sheet.errorLines()->text();
        // Splitting an empty string gives a list holding one empty string, which would count as
        // one error line.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    test::ShellFixture fixture;
    // Declared after fixture, so it is destroyed first, while the fixture it was made from still
    // exists.
    std::unique_ptr<CatalogStore> store;
    QList<QStringList> revealed;
};

TEST_F(OrphansSheetTest, StopWhileTheUsedFilesAreGatheredShowsNoFiles) {
    test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Feature"))});
    ASSERT_TRUE(sized(fixture.studio.path() + QStringLiteral("/Loose/take.mov"), 2'000'000));
    // The first semaphore tells the test that gathering has begun, the second holds it there until
    // the test lets go. Both are shared with the lambda, which may still be running on another
    // thread if an assertion ends the test early.
    auto gathering = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    OrphansSheet::Seams seams;
    seams.collect = [gathering, release](const QString&) {
        gathering->release();
        release->acquire();
        return QList<RushItem>();
    };
    auto sheet = open(seams);
    // Blocks the test's thread without running its event loop, so it can only succeed because
    // collect runs on another thread. From here until release, the search is held at a known
    // point.
    ASSERT_TRUE(gathering->tryAcquire(1, 10000));
    EXPECT_TRUE(sheet->isScanning());
    EXPECT_EQ(sheet->headerLine()->text(), QStringLiteral("Looking on the connected disks…"));
    EXPECT_EQ(sheet->lastButton()->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(sheet->lastButton()->isDefault());
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    EXPECT_FALSE(sheet->showButton()->isEnabled());
    // Escape is ignored while the search runs, so the sheet can't be closed over a worker that
    // hasn't returned.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Return);  // presses Stop
    EXPECT_TRUE(sheet->isVisible()) << "open until the search returns";
    release->release();

    waitForSearch(*sheet);
    // The loose file of 2,000,000 bytes is large enough to be listed, so the empty list comes from
    // the stop and not from the search finding nothing.
    EXPECT_TRUE(sheet->files().isEmpty());
    EXPECT_TRUE(sheet->headerLine()->text().startsWith(QStringLiteral("0 files · ")));
    EXPECT_EQ(sheet->lastButton()->text(), QStringLiteral("Done"));
    EXPECT_TRUE(sheet->warning()->isHidden()) << "every library is online";
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible()) << "Return presses Done";
}

TEST_F(OrphansSheetTest, MovesSetEachFileAsideOnItsOwnDiskAndAVanishedOneIsToldAndLeaves) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, test::uniqueLabel("Rushes A"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, test::uniqueLabel("Rushes B"));
    plugIn(*first);
    plugIn(*second);
    // An offline library's rushes can't be read, so files it uses could look like orphans. This
    // one library is what makes the warning appear with a count of 1.
    test::ShellFixture::catalog(*store, {test::ShellFixture::offlineLibrary("Away")});
    const QString a = first->path("Shoot/a.mov");
    const QString b = second->path("Shoot/b.mov");
    const QString c = second->path("Shoot/c.wav");
    const QString small = first->path("Shoot/small.mov");
    ASSERT_TRUE(sized(a, 3'000'000));
    ASSERT_TRUE(sized(b, 5'000'000));
    ASSERT_TRUE(sized(c, 4'000'000));
    // One byte under 1,000,000, so it is left out of the list. The test with seven files shows
    // that exactly 1,000,000 bytes is listed.
    ASSERT_TRUE(sized(small, 999'999));

    auto sheet = open();
    waitForSearch(*sheet);
    // Largest first, across both disks: b has 5,000,000 bytes, c 4,000,000 and a 3,000,000.
    EXPECT_EQ(paths(*sheet), (QStringList{b, c, a}));
    EXPECT_TRUE(sheet->headerLine()->text().startsWith(QStringLiteral("3 files · ")));
    EXPECT_FALSE(sheet->warning()->isHidden());
    EXPECT_EQ(sheet->warningLine()->text(),
              QStringLiteral("1 library is on a disconnected disk: its rushes may appear "
                             "here."));

    sheet->select({a, b, c});
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    QTest::mouseClick(sheet->showButton(), Qt::LeftButton);
    ASSERT_EQ(revealed.size(), 1);
    // Compared as sets, since the order in which the paths are handed over is not part of what is
    // checked.
    EXPECT_EQ(QSet<QString>(revealed[0].begin(), revealed[0].end()), (QSet<QString>{a, b, c}));

    // Removed after it was listed and selected, so the move is the first step to find it gone.
    ASSERT_TRUE(QFile::remove(c));
    QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isMoving());
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    // The move goes on after the click returns, so the results can be read only once isMoving is
    // false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isMoving(); }, 20000));
    EXPECT_TRUE(sheet->files().isEmpty());
    ASSERT_EQ(sheet->errors().size(), 1);
    EXPECT_TRUE(sheet->errors()[0].startsWith(QStringLiteral("c.wav: ")));
    EXPECT_TRUE(sheet->selection().isEmpty());
    // Three files were selected and one had vanished, which leaves two records.
    ASSERT_EQ(store->trashItems().size(), 2);
    for (const TrashItem& item : store->trashItems()) {
        SCOPED_TRACE(item.originalPath.toStdString());
        EXPECT_EQ(item.reason, QStringLiteral("Orphan rush"));
        EXPECT_EQ(item.size, item.originalPath == a ? 3'000'000 : 5'000'000);
        EXPECT_EQ(QFileInfo(item.trashedPath).size(), item.size);
        // The trash folder worked out from the original path must be the one that holds the file.
        // A single shared folder would fail for one of the two disks.
        EXPECT_EQ(MoraTrash::folder(item.originalPath), QFileInfo(item.trashedPath).absolutePath())
            << "on its own disk";
    }
    EXPECT_FALSE(SafeFs::lexists(a));
    EXPECT_TRUE(SafeFs::lexists(small));
}

TEST_F(OrphansSheetTest, SevenFailuresShowTheFirstFive) {
    QStringList files;
    for (int i = 0; i < 7; ++i) {
        files << fixture.studio.path() + QStringLiteral("/Loose/take %1.mov").arg(i);
        // Sizes run from 1,000,000 to 1,000,006 bytes, so even the first file reaches the size
        // needed to be listed.
        ASSERT_TRUE(sized(files.back(), 1'000'000 + i));
    }
    auto sheet = open();
    waitForSearch(*sheet);
    ASSERT_EQ(sheet->files().size(), 7);
    sheet->select(files);
    // Deleting the files after they are selected makes all seven moves fail.
    for (const QString& file : files) {
        ASSERT_TRUE(QFile::remove(file));
    }
    QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isMoving(); }, 20000));
    EXPECT_EQ(sheet->errors().size(), 7);
    // The sheet keeps all seven errors, while its label shows the first five in the same order.
    EXPECT_EQ(shownErrors(*sheet), sheet->errors().mid(0, 5));
    EXPECT_TRUE(sheet->files().isEmpty());
    EXPECT_TRUE(store->trashItems().isEmpty());
}

}  // namespace
}  // namespace moravela
