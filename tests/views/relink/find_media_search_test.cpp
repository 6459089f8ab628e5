/*
 * Drives the sheet's real search, without a replaced one, over two loop volumes. A clip is indexed
 * on disk b and then renamed, so the index holds only the old path; a first sheet must find the
 * new one. The clip is then deleted, and a second sheet must find nothing and name both disks in
 * its banner.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QThread>

#include "store/CatalogStore.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "views/relink/FindMediaDisks.h"
#include "views/relink/FindMediaSheet.h"

namespace moravela {
namespace {

// The sheet's own search on a real disk indexed before the clip was moved or deleted: the disk
// is looked at again, and the banner says when each disk was searched.
TEST(FindMediaSearch, AClipMovedAfterIndexingIsFoundAndAGoneOneSaysWhenTheDiskWasSearched) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 32, test::uniqueLabel("SearchA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, test::LoopFs::ext4, 32, test::uniqueLabel("SearchB"));
    test::FindMediaDisks fixture(*a, *b);
    CatalogStore& store = *fixture.store;
    const FindMediaRequest& request = fixture.request;
    const QList<MountedVolume>& disks = fixture.disks;
    const QString before = b->path("Cards/A001.MOV");
    const QString after = b->path("Sorted/Trip/A001.MOV");
    ASSERT_TRUE(test::writeFile(before, test::randomBytes(3000, 5)));
    // The pauses before and after the indexing set the write, the index and the rename apart in
    // time, so that the change to the disk is clearly later than its index.
    QThread::msleep(20);
    fixture.indexSecondDisk(*b);
    QThread::msleep(20);
    ASSERT_TRUE(QDir().mkpath(b->path("Sorted/Trip")));
    ASSERT_TRUE(QDir().rename(before, after));

    {
        // The block ends the first sheet before the clip is deleted, so the second one starts a
        // search of its own.
        FindMediaSheet sheet(store, request);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.results().has_value(); }, 20000));
        EXPECT_EQ(*sheet.results(), QStringList{after}) << "the index alone said nothing";
        EXPECT_TRUE(sheet.banner()->allFound());
    }

    ASSERT_TRUE(QFile::remove(after));
    FindMediaSheet sheet(store, request);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.results().has_value(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.results()->isEmpty());
    ASSERT_EQ(sheet.searchedDisks().size(), 2);
    for (const MediaFinder::DiskSearched& disk : sheet.searchedDisks()) {
        EXPECT_TRUE(disk.walked) << "disk a has no index, disk b changed since its index";
    }
    ASSERT_NE(sheet.banner(), nullptr);
    EXPECT_FALSE(sheet.banner()->allFound());
    ASSERT_NE(sheet.banner()->searched(), nullptr);
    const QStringList lines = sheet.banner()->searched()->text().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // The banner lists the disks by name, not in the fixture's order, so the expected names are
    // sorted before they are compared line by line.
    QStringList names = {disks[0].name, disks[1].name};
    names.sort();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(lines[i].startsWith("“" + names[i] + "” last searched "))
            << lines[i].toStdString();
    }
}

}  // namespace
}  // namespace moravela
