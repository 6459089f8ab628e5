// The store's search for missing media on a real disk, with names whose accents the editor
// recorded in one Unicode form and the disk keeps in the other, and with a file moved after the
// disk was indexed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "store/CatalogStore.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::fcp::Fill;
using test::fcp::LibraryFixture;

// The two helpers fix the form whatever form the source literal has: "é" is the single code point
// U+00E9 after nfc(), and "e" followed by U+0301 after nfd().
QString nfc(const char* text) {
    return QString::fromUtf8(text).normalized(QString::NormalizationForm_C);
}
QString nfd(const char* text) {
    return QString::fromUtf8(text).normalized(QString::NormalizationForm_D);
}

TEST(StoreMissingForms, NamesInEitherFormAreFoundThroughTheIndexAndOnTheDisk) {
    // ext4 compares names byte for byte, so the composed and decomposed spellings of a name are
    // two different names here, and opening the recorded spelling would not reach the file.
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 32, test::uniqueLabel("Forms"));
    test::TempHome home;
    test::FakeFileLocator locator;
    test::Installed<FileLocator> installed{&locator};
    const MountedVolume disk =
        test::mountedVolume(QStringLiteral("F-ID"), a->label(), a->mountPoint());
    CatalogStore::Hooks hooks;
    // With an empty hook the store cannot build an index behind the test's back, so the pass
    // without an index really has none.
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};

    // What the editor recorded, and the names the files have on the disk.
    struct Clip {
        QString recorded;
        QString onDisk;
        qint64 size;
    };
    // The first two pairs cross the forms in both directions. The third has the same form on both
    // sides and differs only in letter case. Each size is used once, so a match by size cannot be
    // mistaken for another clip.
    const Clip clips[] = {
        {nfd("Été à Noël.mov"), nfc("Été à Noël.mov"), 3000},
        {nfc("Café Crème.mov"), nfd("Café Crème.mov"), 4000},
        {nfd("Über.MOV"), nfd("über.mov"), 5000},
    };
    LibraryFixture library(a->path(QStringLiteral("Trip.fcpbundle")));
    const QString old = QStringLiteral("/media/user/B/Trip/Day 1");
    QList<MediaIssue> issues;
    QStringList files;
    for (const Clip& clip : clips) {
        ASSERT_TRUE(
            library.original(QStringLiteral("Day 1"), clip.recorded, {clip.size, {}, {}, 2.0}));
        // The link leads to a folder of a disk that is not mounted, and only the size recorded
        // above is left to prove a file found elsewhere.
        library.mediaLink(QStringLiteral("Day 1"), clip.recorded,
                          old + QLatin1Char('/') + clip.recorded);
        MediaIssue issue;
        issue.kind = MediaIssue::Kind::missing;
        issue.fileName = clip.recorded;
        issue.linkPath = library.path() + QStringLiteral("/Day 1/Original Media/") + clip.recorded;
        issue.expectedPath = old + QLatin1Char('/') + clip.recorded;
        issue.eventName = QStringLiteral("Day 1");
        issues.push_back(issue);
        // files and issues grow together, one entry for each clip, because the checks below use
        // the same position in both.
        files.push_back(a->path(QStringLiteral("Sorted/") + clip.onDisk));
        ASSERT_FALSE(
            test::fcp::writeFile(files.last(), clip.size, Fill::data, int(clip.size)).isEmpty());
    }

    // Both passes use the same library and files and expect the same matches; only the way to them
    // differs. Each pass makes its own store, so no match from the first can answer the second.
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "the disk's index answers" : "the disk itself is walked");
        // The indexes are shared by the whole process. Without this, the second pass would still
        // find the index put there by the first.
        VolumeIndexes::shared().clear();
        if (indexed) {
            QThread::msleep(20);
            CancelToken token;
            VolumeIndexes::shared().put(VolumeIndex::build(disk.id, disk.url, nullptr, token),
                                        disk.url);
        }
        CatalogStore store([disk] { return QList<MountedVolume>{disk}; }, hooks);
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = QStringLiteral("Trip.fcpbundle");
        record.name = QStringLiteral("Trip");
        record.lastKnownPath = library.path();
        record.lastScanned = QDateTime::currentDateTimeUtc();
        record.media.issues = issues;
        record.media.missingCount = int(issues.size());
        store.setLibraries({record});
        bool done = false;
        store.findMissing(record.id(), false, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        for (int i = 0; i < issues.size(); ++i) {
            SCOPED_TRACE(issues[i].fileName.toStdString());
            // A missing match becomes an empty one, so the checks below fail with a readable
            // difference instead of reading an empty optional.
            const MediaMatch match = store.match(issues[i], record.id()).value_or(MediaMatch{});
            // QString compares code units, so this also demands the path as the disk spells it:
            // for the first clip the composed name, not the decomposed one in the issue.
            EXPECT_EQ(match.candidates, QStringList{files[i]});
            EXPECT_EQ(match.status, MatchStatus::verified) << "the recorded size proves it";
            EXPECT_EQ(match.chosen, files[i]);
        }
        const QList<MediaFinder::DiskSearched> searched = store.searchedDisks(record.id());
        // With the index all three names are settled before any disk has to be searched, so the
        // list stays empty. Without it the one mounted disk must be listed, and as walked.
        if (indexed) {
            EXPECT_TRUE(searched.isEmpty()) << "nothing was left to look for";
        } else {
            ASSERT_EQ(searched.size(), 1);
            EXPECT_TRUE(searched[0].walked);
        }
        // Background work has to end before the next pass clears the shared indexes and the store
        // goes out of scope.
        store.shutdown(CatalogStore::kQuitWait);
    }
    VolumeIndexes::shared().clear();
}

// A clip moved on an indexed disk after the index was built: the store's search walks that
// disk, finds the clip, and asks for the disk's index to be built again.
TEST(StoreMissingForms, AClipMovedAfterIndexingIsFoundAndTheDiskIsIndexedAgain) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 32, test::uniqueLabel("Reindex"));
    test::TempHome home;
    test::FakeFileLocator locator;
    test::Installed<FileLocator> installed{&locator};
    VolumeIndexes::shared().clear();
    const MountedVolume disk =
        test::mountedVolume(QStringLiteral("R-ID"), a->label(), a->mountPoint());
    QList<QSet<QString>> rebuilt;
    CatalogStore::Hooks hooks;
    hooks.refreshVolumeIndexes = [&rebuilt](CatalogStore&, const QSet<QString>& force) {
        // Calls with an empty set name no disk to rebuild and are left out, so the list holds just
        // the requests this test is about.
        if (!force.isEmpty()) {
            rebuilt.push_back(force);
        }
    };
    hooks.detectMovedArchives = [](CatalogStore&) {};

    LibraryFixture library(a->path(QStringLiteral("Trip.fcpbundle")));
    const QString old = QStringLiteral("/media/user/B/Trip/Day 1");
    ASSERT_TRUE(
        library.original(QStringLiteral("Day 1"), QStringLiteral("A001.mov"), {4096, {}, {}, 2.0}));
    library.mediaLink(QStringLiteral("Day 1"), QStringLiteral("A001.mov"),
                      old + QStringLiteral("/A001.mov"));
    MediaIssue issue;
    issue.kind = MediaIssue::Kind::missing;
    issue.fileName = QStringLiteral("A001.mov");
    issue.linkPath = library.path() + QStringLiteral("/Day 1/Original Media/A001.mov");
    issue.expectedPath = old + QStringLiteral("/A001.mov");
    issue.eventName = QStringLiteral("Day 1");
    const QString before = a->path(QStringLiteral("Cards/A001.mov"));
    const QString after = a->path(QStringLiteral("Sorted/Trip/A001.mov"));
    ASSERT_FALSE(test::fcp::writeFile(before, 4096, Fill::data, 3).isEmpty());
    QThread::msleep(20);
    CancelToken token;
    // The index is built while the clip still lies in Cards, so after the rename it names a path
    // that no longer exists. The pauses keep writing, indexing and moving at least 20 ms apart.
    VolumeIndexes::shared().put(VolumeIndex::build(disk.id, disk.url, nullptr, token), disk.url);
    QThread::msleep(20);
    // QDir::rename does not create the target folder, so it has to exist first.
    ASSERT_TRUE(QDir().mkpath(a->path(QStringLiteral("Sorted/Trip"))));
    ASSERT_TRUE(QDir().rename(before, after));

    CatalogStore store([disk] { return QList<MountedVolume>{disk}; }, hooks);
    LibraryRecord record;
    record.volumeID = disk.id;
    record.relativePath = QStringLiteral("Trip.fcpbundle");
    record.name = QStringLiteral("Trip");
    record.lastKnownPath = library.path();
    record.lastScanned = QDateTime::currentDateTimeUtc();
    record.media.issues = {issue};
    record.media.missingCount = 1;
    store.setLibraries({record});
    // Drops whatever was recorded while the store was set up, so that only requests made from the
    // search onwards count.
    rebuilt.clear();
    bool done = false;
    store.findMissing(record.id(), false, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    const MediaMatch match = store.match(issue, record.id()).value_or(MediaMatch{});
    // The old path, still in the index, must not be offered beside the new one.
    EXPECT_EQ(match.candidates, QStringList{after});
    EXPECT_EQ(match.status, MatchStatus::verified);
    const QList<MediaFinder::DiskSearched> searched = store.searchedDisks(record.id());
    ASSERT_EQ(searched.size(), 1);
    EXPECT_TRUE(searched[0].walked);
    // One request naming this one disk: a second request, or another disk in the set, would fail
    // here.
    EXPECT_EQ(rebuilt, QList<QSet<QString>>{{disk.id}});
    store.shutdown(CatalogStore::kQuitWait);
    VolumeIndexes::shared().clear();
}

}  // namespace
}  // namespace moravela
