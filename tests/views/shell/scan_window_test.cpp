/*
 * Drives the main window and its status line against a real catalog store, while the disks the
 * store sees come from a list the test can change. One test scans libraries generated on loop
 * volumes, then unplugs a disk and deletes a package to follow the status of the records. Another
 * replaces the disk walk with a stub that runs until it is stopped, and the last feeds the status
 * bar straight from the store's setters. Scans and disk listings finish later, so the tests turn
 * the event loop with qWaitFor before they check the result.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <memory>

#include "model/Formatting.h"
#include "store/CatalogStore.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"
#include "views/shell/MainWindow.h"
#include "views/shell/StatusBar.h"

namespace moravela {
namespace {

using test::LoopFs;

// The disks the store sees: only the test's own, never this machine's.
struct FakeDisks {
    // Held by shared pointer so the provider and the test look at one list: assigning to *list
    // after the store was built changes what the store gets at its next call.
    std::shared_ptr<QList<MountedVolume>> list = std::make_shared<QList<MountedVolume>>();
    CatalogStore::MountedVolumesProvider provider() const {
        auto l = list;
        // The pointer is captured by value, so the list lives as long as the provider, and a call
        // returns a copy of the current contents.
        return [l] { return *l; };
    }
};

void makeLibrary(const QString& path, int clips, const QString& footage) {
    test::fcp::LibraryShape shape;
    shape.events = 1;
    shape.storedMedia = clips;
    shape.links = 1;
    // 64 << 10 is 65,536; the scan test only needs totalSize to come out above zero.
    shape.mediaSize = 64 << 10;
    shape.fill = test::fcp::Fill::allocated;
    test::fcp::generateLibrary(path, shape, footage);
}

// What the catalog holds, library by library: name | disk | status, read from the store the
// window shows.
QStringList rows(const CatalogStore& store) {
    QStringList out;
    for (const LibraryRecord& record : store.libraries()) {
        const LibraryStatus status = store.status(record);
        const QString state = status == LibraryStatus::online     ? QStringLiteral("Connected")
                              : status == LibraryStatus::notFound ? QStringLiteral("Not found")
                                                                  : QStringLiteral("Disk offline");
        out << record.displayName() + QStringLiteral(" | ") + store.diskName(record.volumeID) +
                   QStringLiteral(" | ") + state;
    }
    // Sorted so a comparison does not depend on the order in which the disks were scanned.
    out.sort();
    return out;
}

TEST(ScanWindowTest, CtrlRScansEveryDiskAndTheListFollowsTheDisks) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, QStringLiteral("Rushes One"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, QStringLiteral("Rushes Two"));
    makeLibrary(first->path("Projects/Wedding.fcpbundle"), 3, first->path("Footage"));
    makeLibrary(first->path("Trip.fcpbundle"), 1, first->path("Footage"));
    makeLibrary(second->path("Clients/Corporate.fcpbundle"), 2, second->path("Footage"));
    const MountedVolume one = test::listedVolume(*first);
    const MountedVolume two = test::listedVolume(*second);
    FakeDisks disks;
    *disks.list = {one, two};

    CatalogStore store(disks.provider());
    MainWindow window(store);
    window.show();
    // The shortcut below is sent as a key press, which needs an active window, so activation is
    // awaited first.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    StatusBar& status = *window.statusLine();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Moravela"));
    // File, then Catalog.
    ASSERT_EQ(window.menuBar()->actions().value(1)->text(), QStringLiteral("Catalog"));
    EXPECT_EQ(window.scanAllAction()->text(), QStringLiteral("Scan All Disks"));
    EXPECT_TRUE(store.libraries().isEmpty());
    EXPECT_TRUE(status.lastScanText().isEmpty()) << "no scan yet";

    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    // Checked with no wait in between: the key press itself must already have started the scan and
    // updated the action, the button and the message.
    ASSERT_TRUE(store.isScanning());
    EXPECT_FALSE(window.scanAllAction()->isEnabled());
    EXPECT_FALSE(status.stopButton()->isHidden());
    EXPECT_EQ(status.stopButton()->text(), QStringLiteral("Stop"));
    // Only the shared start of both names is compared, because either disk may be searched first.
    EXPECT_TRUE(status.messageText().startsWith(QStringLiteral("Searching Rushes ")))
        << status.messageText().toStdString();
    // Pressed again while scanning: nothing more is queued.
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    // With two disks, one is being searched and at most one waits; queuing both again would push
    // the count above one.
    EXPECT_LE(store.pending().size(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, 60000));
    EXPECT_TRUE(window.scanAllAction()->isEnabled());
    EXPECT_TRUE(status.stopButton()->isHidden());
    EXPECT_TRUE(status.messageText().isEmpty());
    EXPECT_TRUE(status.lastScanText().startsWith(QStringLiteral("Last scan ")))
        << status.lastScanText().toStdString();
    const QString connected = QStringLiteral("Connected");
    EXPECT_EQ(rows(store), (QStringList{"Corporate | " + two.name + " | " + connected,
                                        "Trip | " + one.name + " | " + connected,
                                        "Wedding | " + one.name + " | " + connected}));
    for (const LibraryRecord& record : store.libraries()) {
        EXPECT_GT(record.totalSize, 0);
    }
    EXPECT_EQ(store.volumes().size(), 2);

    // The second disk is unplugged: its library stays listed, as offline.
    ASSERT_TRUE(second->unmount());
    *disks.list = {one};
    // The list was changed before this call, so a listing made in response no longer has the disk.
    // The wait lets that listing end before the rows are read.
    store.volumeUnmounted(two.url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }, 10000));
    // The disk's name must still appear although the provider no longer lists it, so it has to
    // come from what the store kept.
    EXPECT_EQ(rows(store), (QStringList{"Corporate | " + two.name + " | Disk offline",
                                        "Trip | " + one.name + " | " + connected,
                                        "Wedding | " + one.name + " | " + connected}));

    // A package deleted on a connected disk shows as not found until the next scan.
    ASSERT_TRUE(QDir(first->path("Trip.fcpbundle")).removeRecursively());
    // Only the mounted state is refreshed, with no new scan: the record remains and just its
    // status turns to not found.
    store.refreshMounted();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rows(store).contains("Trip | " + one.name + " | Not found"); }, 10000))
        << rows(store).join(QLatin1Char('\n')).toStdString();
}

TEST(ScanWindowTest, StopEndsTheScanAndTheStatusLineShowsTheLastScan) {
    test::TempHome home;
    FakeDisks disks;
    *disks.list = {MountedVolume{"X", "Slow", "/nowhere", false, false, {}, {}}};
    CatalogStore::Hooks hooks;
    hooks.findBundles = [](const MountedVolume&, const CancelToken& token,
                           const std::function<void(const QString&)>& progress) {
        // Reported before the loop starts, so the test can wait for a known text before it clicks
        // Stop.
        progress(QStringLiteral("/nowhere/Projects"));
        // Walks on until the stop arrives, as on a huge disk (quitting stops it too).
        while (!token.isCancelled()) {
            QThread::msleep(2);
        }
        VolumeScanner::FoundBundles found;
        found.cancelled = token.isCancelled();
        return found;
    };
    // The stub has to run off the GUI thread: its loop ends only on cancellation, and the click
    // that cancels comes from the thread that triggered the scan.
    CatalogStore store(disks.provider(), hooks);
    MainWindow window(store);
    window.show();
    window.scanAllAction()->trigger();
    StatusBar& status = *window.statusLine();
    // The disk name comes from the listed volume and the path from the stub's progress call, so
    // the full text proves that both have arrived.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status.messageText() == QStringLiteral("Searching Slow… /nowhere/Projects"); },
        30000))
        << status.messageText().toStdString();
    QTest::mouseClick(status.stopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, 30000));
    EXPECT_TRUE(window.scanAllAction()->isEnabled());
    EXPECT_TRUE(status.stopButton()->isHidden());
    // A stopped scan counts as a last scan too, even though it found nothing.
    EXPECT_TRUE(status.lastScanText().startsWith(QStringLiteral("Last scan ")));
}

TEST(ScanWindowTest, WhatTheLastRunLeftToDoStaysOnTheStatusLine) {
    test::TempHome home;
    FakeDisks disks;
    CatalogStore store(disks.provider());
    // No window and no scan here: the setters below are the only input, so a check follows its
    // change directly.
    StatusBar status(store);
    status.resize(600, 30);
    status.show();
    EXPECT_TRUE(status.messageText().isEmpty());

    const QString notice = QStringLiteral(
        "Skipped /media/anna/Disk/Caf\uFFFD.fcpbundle: its name is not valid text. "
        "Rename it to catalog it.");
    // A notice takes the message's place without a scan running, which is why the Stop button must
    // stay hidden.
    store.setScanNotice(notice);
    EXPECT_EQ(status.messageText(), notice);
    EXPECT_TRUE(status.stopButton()->isHidden());
    // While a run goes on, its own messages take the place; the next run clears the notice.
    store.setScanning(true);
    store.setScanMessage(QStringLiteral("Searching Disk…"));
    EXPECT_EQ(status.messageText(), QStringLiteral("Searching Disk…"));
    // The scan message itself is not blanked by the test. With scanning off and the notice
    // emptied, it may not show again.
    store.setScanning(false);
    store.setScanNotice(QString());
    EXPECT_TRUE(status.messageText().isEmpty());
}

}  // namespace
}  // namespace moravela
