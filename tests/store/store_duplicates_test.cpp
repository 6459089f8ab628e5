/*
 * Exercises how the store schedules searches for copies of a library's media and what its reports
 * keep. Each test calls refreshDuplicates, lets the event loop run until no computation is left,
 * then reads the stored report. The number of questions put to the fake locator tells how many
 * computations searched the disk, which is how merged, dropped and skipped calls are told apart.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "store/CatalogStore.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::fcp::Fill;
using test::fcp::LibraryFixture;

// A library on a disk that is not mounted (its last known path is a temporary folder) keeping
// clip.mov; the name search (a counting fake) knows one copy of it.
class StoreDuplicatesTest : public ::testing::Test {
  public:
    void SetUp() override {
        VolumeIndexes::shared().clear();
        CatalogStore::Hooks hooks;
        // Both hooks do nothing, so the store adds no index refresh or archive detection of its
        // own to these tests.
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        store = std::make_unique<CatalogStore>([] { return QList<MountedVolume>{}; }, hooks);

        LibraryFixture library(dir.path() + QStringLiteral("/Trip.fcpbundle"));
        // The clip has to be stored before the first copy(), which reads its bytes from this path.
        clip = library.storedMedia(QStringLiteral("Day 1"), QStringLiteral("clip.mov"), 5000,
                                   Fill::data, 1);
        searched = copy(QStringLiteral("/Card/clip.mov"));
        locator.setKnown({searched});
        record.volumeID = QStringLiteral("V");
        record.relativePath = QStringLiteral("Trip.fcpbundle");
        record.name = QStringLiteral("Trip");
        record.lastKnownPath = library.path();
        record.lastScanned = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
        record.media.internalCount = 1;
        store->setLibraries({record});
    }
    // Members are destroyed in reverse order, so the locator would go before the store; ending the
    // store here keeps its work from outliving the fake.
    void TearDown() override {
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
    }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void.
    QString copy(const QString& relative) {
        const QString to = dir.path() + relative;
        EXPECT_TRUE(test::writeFile(to, test::readFile(clip)));
        return to;
    }
    // Waiting runs the event loop, so results posted to the main thread can arrive; false means a
    // computation was still listed after 60 seconds.
    bool idle() {
        return QTest::qWaitFor([&] { return store->computingDuplicates().isEmpty(); }, 60000);
    }
    // Paths keep the report's own order; a library without a report gives an empty list.
    QStringList copies() const {
        QStringList paths;
        for (const DuplicateGroup& g : store->duplicates().value(record.id()).groups) {
            for (const DuplicateCopy& c : g.copies) {
                paths << c.path;
            }
        }
        return paths;
    }

    test::TempHome home;
    QTemporaryDir dir;
    QString clip, searched;
    LibraryRecord record;
    std::unique_ptr<CatalogStore> store;
    test::FakeFileLocator locator;
    test::Installed<FileLocator> installed{&locator};
};

TEST_F(StoreDuplicatesTest, CallersDuringOneComputationStartOneReRun) {
    store->refreshDuplicates(record, false);
    store->refreshDuplicates(record, false);
    store->refreshDuplicates(record, false);
    EXPECT_TRUE(store->computingDuplicates().contains(record.id()));
    ASSERT_TRUE(idle());
    // Leaves time for a surplus run to start, which would raise the count above 2.
    QTest::qWait(50);
    ASSERT_TRUE(idle());
    EXPECT_EQ(locator.findAsked().size(), 2) << "the computation and one re-run";
    EXPECT_EQ(copies(), QStringList{searched});
    EXPECT_EQ(store->duplicates().value(record.id()).signature,
              CatalogStore::duplicatesSignature(record));

    // An unchanged record: nothing more.
    store->refreshDuplicates(record, false);
    // Checked without waiting: the call itself must not have started a computation.
    EXPECT_TRUE(store->computingDuplicates().isEmpty());
    EXPECT_EQ(locator.findAsked().size(), 2);

    // A rescan renews the analysis date: the next call computes again.
    LibraryRecord rescanned = record;
    rescanned.lastScanned = rescanned.lastScanned.addSecs(60);
    store->setLibraries({rescanned});
    store->refreshDuplicates(rescanned, false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(locator.findAsked().size(), 3);
}

TEST_F(StoreDuplicatesTest, AFolderSearchKeepsAndAddsAndIsDroppedDuringAComputation) {
    store->refreshDuplicates(record, false);
    store->refreshDuplicates(record, false, dir.path() + QStringLiteral("/Folder"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(locator.findAsked().size(), 1) << "the folder search was dropped, no re-run";

    // The locator does not know this copy, so only the folder walk can find it, one level down and
    // under a name in another case.
    const QString inFolder = copy(QStringLiteral("/Folder/Sub/CLIP.mov"));
    store->refreshDuplicates(record, false, dir.path() + QStringLiteral("/Folder"));
    ASSERT_TRUE(idle());
    QStringList expected = {searched, inFolder};
    // copies() is not sorted, so the comparison also requires the report to list paths in order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copies(), expected);
    EXPECT_EQ(locator.findAsked().size(), 1) << "a folder search asks no disk search";

    // A forced run without a folder drops what only the folder walk found.
    store->refreshDuplicates(record, true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(copies(), QStringList{searched});
}

TEST_F(StoreDuplicatesTest, ALibraryRemovedDuringItsComputationGetsItsReportAndNoReRun) {
    store->refreshDuplicates(record, false);
    store->refreshDuplicates(record, false);
    // The second call above asked for a re-run; with the library still catalogued the count would
    // be 2, as in the first test.
    store->setLibraries({});
    ASSERT_TRUE(idle());
    QTest::qWait(50);
    EXPECT_TRUE(store->duplicates().contains(record.id()));
    EXPECT_EQ(locator.findAsked().size(), 1);
}

}  // namespace
}  // namespace moravela
