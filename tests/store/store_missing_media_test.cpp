/*
 * Checks how the store finds missing media again, from the search itself to the matches, summary
 * and fixes read from it afterwards. The fixture feeds the store a list of mounted disks that the
 * tests edit, and keeps the shared file indexes under the tests' control. A test mounts its disks,
 * writes a library and media, puts an index in place, catalogues the library and then runs the
 * search, which reports its end through a callback. The last test needs no disk and sets the
 * matches by hand.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "engines/archive/Relinker.h"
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

// The library "Trip" on disk A; its media lay on disk B (gone) and now lie on disk C, which
// only the per-disk file index covers.
class StoreMissingMediaTest : public ::testing::Test {
  public:
    // Clears the shared indexes before the store exists, so nothing left by an earlier test can
    // answer a search.
    void SetUp() override {
        VolumeIndexes::shared().clear();
        CatalogStore::Hooks hooks;
        // The indexes are the test's own: the store must not rebuild them.
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        // The store gets a function and not a copy of the list, so a later change to disks is seen
        // the next time it asks.
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
    }
    // The order matters: background work ends, the store goes, and only then are the indexes
    // cleared. The reset also has to happen here because locator and installed are declared after
    // store and are therefore destroyed before it.
    void TearDown() override {
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
        VolumeIndexes::shared().clear();
    }

    // The list changes first and the store is told second; the other way round it would read the
    // old list.
    void mount(const MountedVolume& disk) {
        disks.push_back(disk);
        store->refreshMounted();
    }
    // Changes only what the store is told. To unplug a disk for real, a test first unmounts the
    // loop volume itself and then calls this.
    void unmount(const QString& id) {
        disks.removeIf([&](const MountedVolume& d) { return d.id == id; });
        store->refreshMounted();
    }

    // Catalogues the library with its missing media as the analyser lists them.
    QString catalogue(const MountedVolume& disk, const QString& relative,
                      const QList<MediaIssue>& issues) {
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = relative;
        record.name = QFileInfo(relative).completeBaseName();
        record.lastKnownPath = disk.url + QLatin1Char('/') + relative;
        record.lastScanned = QDateTime::currentDateTimeUtc();
        record.media.issues = issues;
        record.media.missingCount = static_cast<int>(issues.size());
        // setLibraries() takes the whole list, so the new record is added to a copy of the current
        // one and libraries catalogued earlier stay. The id returned is the key to the matches and
        // the summary.
        QList<LibraryRecord> libraries = store->libraries();
        libraries.push_back(record);
        store->setLibraries(libraries);
        return record.id();
    }

    // Runs the search and waits for its completion; true when done was called.
    bool find(const QString& id, bool force) {
        // True says only that the callback came, not that anything was searched or found: it also
        // comes for an unknown id or an offline disk. The wait runs the event loop, unless done is
        // already set when it starts.
        bool done = false;
        store->findMissing(id, force, [&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, 120000);
    }

    test::TempHome home;
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    test::FakeFileLocator locator;  // covers no disk: the indexes answer
    test::Installed<FileLocator> installed{&locator};
};

// Builds the paths the way the library lays them out: package P, event "Day 1" and name "A001.mov"
// give the link "P/Day 1/Original Media/A001.mov". That link path is the key of the issue's match
// within its library, so it must agree with the package on the disk.
MediaIssue missingIssue(const QString& package, const QString& event, const QString& name,
                        const QString& oldFolder) {
    MediaIssue issue;
    issue.kind = MediaIssue::Kind::missing;
    issue.fileName = name;
    issue.linkPath = package + QLatin1Char('/') + event + QStringLiteral("/Original Media/") + name;
    issue.expectedPath = oldFolder + QLatin1Char('/') + name;
    issue.eventName = event;
    return issue;
}

TEST_F(StoreMissingMediaTest, FindsMovedMediaOnAnIndexedDiskAndInfersTheirFolder) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 32,
                                 test::uniqueLabel(QStringLiteral("mmA")));
    MORAVELA_REQUIRE_LOOP_VOLUME(c, test::LoopFs::btrfs, 160,
                                 test::uniqueLabel(QStringLiteral("mmC")));
    const MountedVolume diskA =
        test::mountedVolume(QStringLiteral("A-ID"), a->label(), a->mountPoint());
    const MountedVolume diskC =
        test::mountedVolume(QStringLiteral("C-ID"), c->label(), c->mountPoint());
    mount(diskA);
    mount(diskC);

    // The library and what the editor recorded.
    const QString relative = QStringLiteral("Films/Trip.fcpbundle");
    LibraryFixture library(a->path(relative));
    const QString oldDay1 = QStringLiteral("/media/user/B/Trip/Day 1");
    const QString oldDay2 = QStringLiteral("/media/user/B/Trip/Day 2");
    const QString pkg = library.path();
    // The checks below address these by position: 0 has a decoy, 1 differs in letter case, 2 is
    // indexed, 3 and 4 are written after the index, 5 and 6 share a name, and 7 has no file
    // anywhere.
    const QList<MediaIssue> issues = {
        missingIssue(pkg, QStringLiteral("Day 1"), QStringLiteral("A001.mov"), oldDay1),
        missingIssue(pkg, QStringLiteral("Day 1"), QStringLiteral("B002.mov"), oldDay1),
        missingIssue(pkg, QStringLiteral("Day 2"), QStringLiteral("C001.mov"), oldDay2),
        missingIssue(pkg, QStringLiteral("Day 2"), QStringLiteral("C002.mov"), oldDay2),
        missingIssue(pkg, QStringLiteral("Day 2"), QStringLiteral("C003.mov"), oldDay2),
        missingIssue(pkg, QStringLiteral("Day 4"), QStringLiteral("Same.mov"),
                     QStringLiteral("/media/user/B/Trip/Day 4")),
        missingIssue(pkg, QStringLiteral("Day 5"), QStringLiteral("Same.mov"),
                     QStringLiteral("/media/user/B/Trip/Day 5")),
        missingIssue(pkg, QStringLiteral("Day 5"), QStringLiteral("Lost.mov"),
                     QStringLiteral("/media/user/B/Trip/Day 5")),
    };
    // What the library remembers of each original. The two clips named Same.mov differ in size,
    // 1000 and 2000, which is all that tells them apart on disk C.
    const QList<std::pair<QString, qint64>> sizes = {
        {QStringLiteral("Day 1/A001.mov"), 4096}, {QStringLiteral("Day 1/B002.mov"), 5000},
        {QStringLiteral("Day 2/C001.mov"), 6001}, {QStringLiteral("Day 2/C002.mov"), 6002},
        {QStringLiteral("Day 2/C003.mov"), 6003}, {QStringLiteral("Day 4/Same.mov"), 1000},
        {QStringLiteral("Day 5/Same.mov"), 2000}, {QStringLiteral("Day 5/Lost.mov"), 77},
    };
    for (const auto& [where, size] : sizes) {
        // "Day 1/A001.mov" splits into the event "Day 1" and the name "A001.mov"; the second call
        // takes everything after the first slash.
        const QString event = where.section(QLatin1Char('/'), 0, 0);
        const QString name = where.section(QLatin1Char('/'), 1);
        ASSERT_TRUE(library.original(event, name, {size, {}, {}, 12.5}));
        library.mediaLink(event, name, QStringLiteral("/media/user/B/Trip/") + where);
    }

    // Disk C: the moved media, a decoy of another size, a copy renamed only in case, files of
    // one name in two folders, and a folder the index saw with one file only.
    const QString moved1 = c->path(QStringLiteral("Moved/Trip/Day 1/A001.mov"));
    // 4000 bytes against the recorded 4096: the name fits but the size does not.
    const QString decoy = c->path(QStringLiteral("Old Cards/A001.mov"));
    const QString renamed = c->path(QStringLiteral("Moved/Trip/Day 1/b002.MOV"));
    const QString c1 = c->path(QStringLiteral("Moved/Trip/Day 2/C001.mov"));
    const QString same1 = c->path(QStringLiteral("X/Same.mov"));
    const QString same2 = c->path(QStringLiteral("Y/Same.mov"));
    ASSERT_FALSE(test::fcp::writeFile(moved1, 4096, Fill::data, 1).isEmpty());
    ASSERT_FALSE(test::fcp::writeFile(decoy, 4000, Fill::data, 2).isEmpty());
    ASSERT_FALSE(test::fcp::writeFile(renamed, 5000, Fill::data, 3).isEmpty());
    ASSERT_FALSE(test::fcp::writeFile(c1, 6001, Fill::data, 4).isEmpty());
    ASSERT_FALSE(test::fcp::writeFile(same1, 1000, Fill::data, 5).isEmpty());
    ASSERT_FALSE(test::fcp::writeFile(same2, 2000, Fill::data, 6).isEmpty());
    CancelToken token;
    // From here on the index of disk C is fixed. It knows C001.mov in "Moved/Trip/Day 2" but not
    // the two neighbours written next.
    VolumeIndexes::shared().put(VolumeIndex::build(diskC.id, c->mountPoint(), nullptr, token),
                                c->mountPoint());
    // Written after the index was built: only inference can find them.
    const QString c2 = c->path(QStringLiteral("Moved/Trip/Day 2/C002.mov"));
    // C001.mov is the clue: recorded in the old "Day 2" and found in "Moved/Trip/Day 2", it
    // suggests that folder for its neighbours too. Their sizes, 6002 and 6003, then confirm them.
    const QString c3 = c->path(QStringLiteral("Moved/Trip/Day 2/C003.mov"));
    ASSERT_FALSE(test::fcp::writeFile(c2, 6002, Fill::data, 7).isEmpty());
    ASSERT_FALSE(test::fcp::writeFile(c3, 6003, Fill::data, 8).isEmpty());
    // A folder and a FIFO named like a clip are never candidates.
    ASSERT_TRUE(QDir().mkpath(c->path(QStringLiteral("Folder/Lost.mov"))));

    const QString id = catalogue(diskA, relative, issues);
    // Guards the setup: the catalogued record must lead to the package of the fixture, or the link
    // paths in the issues would belong to another place.
    ASSERT_EQ(store->path(store->libraries().first()), pkg);

    // Two calls in a row: one search.
    bool firstDone = false;
    // Not waited for on purpose, so that the next call comes while this search is still under way.
    store->findMissing(id, false, [&] { firstDone = true; });
    EXPECT_TRUE(store->matchingLibraries().contains(id));
    ASSERT_TRUE(find(id, false));
    // The second callback came before the event loop ran again, so the results of the first search
    // cannot have been stored yet.
    EXPECT_FALSE(store->matches().contains(id)) << "the second call returned at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, 120000));
    EXPECT_EQ(locator.findAsked().size(), 1) << "all the names in one search";
    EXPECT_FALSE(store->matchingLibraries().contains(id));
    ASSERT_TRUE(store->matches().contains(id));

    // Asks the store afresh on every call, so the same helper serves after the edits and the
    // forced searches below.
    const auto matchOf = [&](int i) { return store->match(issues[i], id).value_or(MediaMatch{}); };
    EXPECT_EQ(matchOf(0).status, MatchStatus::verified);
    EXPECT_EQ(matchOf(0).chosen, moved1);
    // The decoy stays in the list behind the verified file, so it can still be chosen by hand.
    EXPECT_EQ(matchOf(0).candidates, (QStringList{moved1, decoy}));
    EXPECT_EQ(matchOf(0).original.value_or(OriginalInfo{}).duration, 12.5);
    EXPECT_EQ(matchOf(1).status, MatchStatus::verified) << "renamed only in letter case";
    EXPECT_EQ(matchOf(1).chosen, renamed);
    EXPECT_EQ(matchOf(2).chosen, c1);
    for (int i : {3, 4}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(matchOf(i).status, MatchStatus::verified) << "by inference and size";
        EXPECT_EQ(matchOf(i).chosen, i == 3 ? c2 : c3);
        EXPECT_EQ(matchOf(i).candidates.size(), 1);
    }
    // The same two files in opposite order: the one with the recorded size comes first, so the
    // 1000 byte clip leads with same1 and the 2000 byte clip with same2.
    EXPECT_EQ(matchOf(5).candidates, (QStringList{same1, same2}));
    EXPECT_EQ(matchOf(6).candidates, (QStringList{same2, same1}));
    EXPECT_EQ(matchOf(5).chosen, same1);
    EXPECT_EQ(matchOf(6).chosen, same2);
    EXPECT_EQ(matchOf(7).status, MatchStatus::notFound) << "a folder is no candidate";

    // Of the eight issues seven have a file and one, Lost.mov, has none.
    EXPECT_EQ(store->summary(id), (MatchSummary{7, 1}));
    // An id that is not catalogued adds nothing and does not spoil the rest: the seven fixes all
    // come from the real library.
    const QList<MediaFix> fixes = store->verifiedFixes({id, QStringLiteral("unknown")});
    ASSERT_EQ(fixes.size(), 7);
    EXPECT_EQ(fixes.first(), (MediaFix{id, issues[0].linkPath, moved1}));

    // A searched library is not searched again unless forced; forcing drops the choices.
    QHash<QString, QHash<QString, MediaMatch>> edited = store->matches();
    // Stands for a choice made by hand. The matches are edited in a copy and handed back whole.
    edited[id][issues[0].linkPath].chosen = decoy;
    store->setMatches(edited);
    ASSERT_TRUE(find(id, false));
    EXPECT_EQ(matchOf(0).chosen, decoy);
    // Still the one request from the first search, so the kept choice did not come from a new
    // search that happened to agree.
    EXPECT_EQ(locator.findAsked().size(), 1);
    ASSERT_TRUE(find(id, true));
    EXPECT_EQ(matchOf(0).chosen, moved1);

    // Disk C unplugged: a forced search finds nothing there.
    ASSERT_TRUE(c->unmount());
    unmount(diskC.id);
    ASSERT_TRUE(find(id, true));
    EXPECT_EQ(matchOf(0).status, MatchStatus::notFound);
    EXPECT_TRUE(matchOf(0).candidates.isEmpty());
    // All eight count as not found: the forced search replaced the earlier matches instead of
    // keeping them.
    EXPECT_EQ(store->summary(id), (MatchSummary{0, 8}));
    ASSERT_TRUE(c->remount());
}

// Four cases in which the search has nothing to do. In each the callback must still come, or a
// caller would wait for ever, and no entry may appear that looks like a finished search.
TEST_F(StoreMissingMediaTest, NoEntryForALibraryOfflineGoneOrWithoutMissingMedia) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 32,
                                 test::uniqueLabel(QStringLiteral("mmA2")));
    const MountedVolume diskA =
        test::mountedVolume(QStringLiteral("A2-ID"), a->label(), a->mountPoint());
    mount(diskA);
    LibraryFixture library(a->path(QStringLiteral("Trip.fcpbundle")));
    const QList<MediaIssue> issues = {missingIssue(library.path(), QStringLiteral("Day 1"),
                                                   QStringLiteral("A001.mov"),
                                                   QStringLiteral("/media/user/B/Day 1"))};
    const QString id = catalogue(diskA, QStringLiteral("Trip.fcpbundle"), issues);
    // Puts the package on the disk, so that having no missing media is the only thing that sets
    // this library apart.
    LibraryFixture bare(a->path(QStringLiteral("Bare.fcpbundle")));
    const QString bareID = catalogue(diskA, QStringLiteral("Bare.fcpbundle"), {});

    ASSERT_TRUE(find(bareID, false));
    EXPECT_FALSE(store->matches().contains(bareID));
    // No summary at all, rather than one with two zeros.
    EXPECT_FALSE(store->summary(bareID).has_value());
    ASSERT_TRUE(find(QStringLiteral("not|catalogued"), false));

    // Disk A unplugged.
    ASSERT_TRUE(a->unmount());
    // The library stays catalogued while its disk is away; only the search has to give up on it.
    unmount(diskA.id);
    ASSERT_TRUE(find(id, false));
    EXPECT_FALSE(store->matches().contains(id));
    ASSERT_TRUE(a->remount());
    mount(diskA);

    // The package gone, even before the store looked again.
    ASSERT_TRUE(QDir(library.path()).removeRecursively());
    ASSERT_TRUE(find(id, false));
    EXPECT_FALSE(store->matches().contains(id));
    // A search that gives up must also clear its mark, or the library would look busy from then
    // on.
    EXPECT_FALSE(store->matchingLibraries().contains(id));
    // None of the four cases got as far as asking for a file name.
    EXPECT_TRUE(locator.findAsked().isEmpty());
}

TEST_F(StoreMissingMediaTest, MatchesWithoutCandidatesCountAsNotFoundUnlessAPhotoIsThere) {
    LibraryRecord record;
    record.volumeID = QStringLiteral("V");
    record.relativePath = QStringLiteral("L.fcpbundle");
    record.media.issues = {missingIssue(QStringLiteral("/v/L.fcpbundle"), QStringLiteral("E"),
                                        QStringLiteral("a.mov"), QStringLiteral("/old")),
                           missingIssue(QStringLiteral("/v/L.fcpbundle"), QStringLiteral("E"),
                                        QStringLiteral("b.mov"), QStringLiteral("/old")),
                           missingIssue(QStringLiteral("/v/L.fcpbundle"), QStringLiteral("E"),
                                        QStringLiteral("c.mov"), QStringLiteral("/old"))};
    // An offline issue is not a missing one. The summary below adds up to two although the record
    // has three issues, because this one is left out.
    record.media.issues[2].kind = MediaIssue::Kind::offline;
    store->setLibraries({record});
    EXPECT_FALSE(store->summary(record.id()).has_value());

    MediaMatch withPhoto;
    withPhoto.photo =
        PhotoCandidate{QStringLiteral("X/L0/001"), QStringLiteral("a.mov"), {}, 3, false};
    withPhoto.status = MatchStatus::check;
    MediaMatch verifiedByPhoto;
    verifiedByPhoto.status = MatchStatus::verified;  // no chosen file: no fix
    // The first issue has a photo but no file and counts as found; the second has no match at all
    // and counts as not found. That gives 1 and 1.
    store->setMatches({{record.id(), {{record.media.issues[0].linkPath, withPhoto}}}});
    EXPECT_EQ(store->summary(record.id()), (MatchSummary{1, 1}));
    // setMatches() replaces everything, so the entry of the first issue is gone, which the check
    // on it below relies on.
    store->setMatches({{record.id(), {{record.media.issues[1].linkPath, verifiedByPhoto}}}});
    // Being verified is not enough: a fix needs a chosen file to point the link at.
    EXPECT_TRUE(store->verifiedFixes({record.id()}).isEmpty());
    EXPECT_EQ(store->match(record.media.issues[1], record.id()), verifiedByPhoto);
    EXPECT_FALSE(store->match(record.media.issues[0], record.id()).has_value());
    // The link path alone is no key; the library's id has to fit as well.
    EXPECT_FALSE(store->match(record.media.issues[0], QStringLiteral("other")).has_value());
}

}  // namespace
}  // namespace moravela
