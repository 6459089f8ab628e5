#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QThread>

#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"
#include "views/relink/FindMediaSheet.h"

namespace moravela {
namespace {

// The sheet's own search on a real disk indexed before the clip was moved or deleted: the disk
// is looked at again, and the banner says when each disk was searched.
TEST(FindMediaSearch, AClipMovedAfterIndexingIsFoundAndAGoneOneSaysWhenTheDiskWasSearched) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 32, test::uniqueLabel("SearchA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, test::LoopFs::ext4, 32, test::uniqueLabel("SearchB"));
    test::TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    Settings::setValue(QStringLiteral("autoScanOnMount"), false);
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installedRunning{&running};
    test::FakeFileLocator locator;
    test::Installed<FileLocator> installedLocator{&locator};
    VolumeIndexes::shared().clear();
    const QList<MountedVolume> disks = {test::listedVolume(*a), test::listedVolume(*b)};
    CatalogStore::Hooks hooks;
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};
    CatalogStore store([disks] { return disks; }, hooks);

    LibraryRecord record;
    record.volumeID = disks[0].id;
    record.relativePath = QStringLiteral("Trip.fcpbundle");
    record.name = QStringLiteral("Trip");
    record.lastKnownPath = a->path(record.relativePath);
    record.lastScanned = QDateTime::currentDateTimeUtc();
    const QString link = a->path("Trip.fcpbundle/Day 1/Original Media/A001.MOV");
    ASSERT_TRUE(test::symlinkTo(QStringLiteral("/Volumes/Old Card/DCIM/A001.MOV"), link));
    const QString before = b->path("Cards/A001.MOV");
    const QString after = b->path("Sorted/Trip/A001.MOV");
    ASSERT_TRUE(test::writeFile(before, test::randomBytes(3000, 5)));
    QThread::msleep(20);
    CancelToken token;
    const VolumeIndex index = VolumeIndex::build(disks[1].id, b->mountPoint(), nullptr, token);
    VolumeIndexes::shared().put(index, b->mountPoint());
    QThread::msleep(20);
    ASSERT_TRUE(QDir().mkpath(b->path("Sorted/Trip")));
    ASSERT_TRUE(QDir().rename(before, after));

    FindMediaRequest request;
    request.libraryID = record.id();
    request.issue = MediaIssue{MediaIssue::Kind::missing, "A001.MOV", link,
                               "/Volumes/Old Card/DCIM/A001.MOV", "Day 1"};
    record.media.issues = {request.issue};
    store.setLibraries({record});

    {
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
    QStringList names = {disks[0].name, disks[1].name};
    names.sort();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(lines[i].startsWith("“" + names[i] + "” last searched "))
            << lines[i].toStdString();
    }
    store.shutdown(CatalogStore::kQuitWait);
    VolumeIndexes::shared().clear();
}

}  // namespace
}  // namespace moravela
