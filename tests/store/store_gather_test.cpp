// The store's gathering of found media into archive folders: the room check before anything
// is copied, the whole run with its relink and its trash, and the undo of that relink.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/Relinker.h"
#include "engines/media/ArchiveGathering.h"
#include "engines/media/MediaMatcher.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::uniqueLabel;

// The text comes back raw, without resolving the link, so two reads can be compared byte for byte.
// A path that cannot be read as a link gives the marker "<no link>", which stands out in a failed
// comparison where an empty value would not.
QByteArray linkText(const QString& link) {
    return SafeFs::readLink(link).value_or(QByteArray("<no link>"));
}

// Where the link leads on this machine, however its text names the disk.
QString leadsTo(const QString& link) {
    // An empty result means that toLocal found no place on this machine for the text, so a
    // comparison with a real path then fails instead of crashing on an empty optional.
    return DiskPaths::toLocal(QFile::decodeName(linkText(link))).value_or(QString());
}

// Runs a real CatalogStore against a temporary home and loop disks. A test adds libraries and
// dangling links, hands the pairs of link and found file to gather, which blocks until the store
// reports, and then looks at the disk, the links and the recorded rescans. The store learns of its
// disks through the list held here, so a disk must be in that list before refreshMounted is
// called.
class StoreGatherTest : public ::testing::Test {
  protected:
    // The language is set before the store exists because the tests compare messages word for word
    // in English, and the automatic scan is switched off so that a disk added by a test brings no
    // work of its own.
    void SetUp() override {
        Settings::setValue(QStringLiteral("autoScanOnMount"), false);
        Lang::shared().setLanguage(AppLanguage::en);
        CatalogStore::Hooks hooks;
        // The rescan is recorded instead of done. Its end is still reported, since the store hands
        // over a callback for it, but through the event loop and not from inside the hook. With
        // the store as context, a queued call is dropped if the store is destroyed first.
        hooks.rescan = [this](CatalogStore& s, const QSet<QString>& ids,
                              std::function<void()> done) {
            rescans.push_back(ids);
            QMetaObject::invokeMethod(&s, std::move(done), Qt::QueuedConnection);
        };
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        // The lambda reads the member at the time of the call, so a disk appended later is seen at
        // the next refreshMounted without building a new store.
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
    }
    // The hooks write into this fixture, and rescans is destroyed before the store because it is
    // declared after it. Shutting the store down here stops its work while the members are still
    // alive.
    void TearDown() override { store->shutdown(CatalogStore::kQuitWait); }

    // A catalogued library "<name>.fcpbundle" at the root of the disk.
    QString addLibrary(const test::LoopVolume& disk, const QString& name,
                       const QStringList& issues = {}) {
        // A second library on the same disk finds the volume already mounted and leaves the list
        // alone, so the disk is not listed twice. For a new disk the append has to come before the
        // refresh, which asks for the list.
        const MountedVolume volume = test::listedVolume(disk);
        if (!store->mounted().contains(volume.id)) {
            disks.push_back(volume);
            store->refreshMounted();
        }
        LibraryRecord record;
        record.volumeID = volume.id;
        record.relativePath = name + QStringLiteral(".fcpbundle");
        record.name = name;
        record.lastKnownPath = disk.path(record.relativePath);
        record.lastScanned = QDateTime::currentDateTimeUtc();
        // An issue made here carries the expected path and its file name but no link path. With
        // ".../Card/shared.mov" the name is "shared.mov". This is how a test makes a second
        // library lay claim to a file that the first one wants to gather.
        for (const QString& expected : issues) {
            record.media.issues.append(
                {MediaIssue::Kind::missing, QFileInfo(expected).fileName(), {}, expected, {}});
        }
        // The event folder "E" has to exist on the disk before missing() can place a link inside
        // it.
        EXPECT_TRUE(QDir().mkpath(record.lastKnownPath + QStringLiteral("/E/Original Media")));
        // setLibraries takes the whole catalog, so the present list is read and extended. Passing
        // the new record alone would drop a library added earlier in the same test.
        QList<LibraryRecord> libraries = store->libraries();
        libraries.push_back(record);
        store->setLibraries(libraries);
        return record.id();
    }

    // A missing link of the library and the file found for it.
    MediaFix missing(const QString& id, const QString& name, const QString& found) {
        // The id must come from addLibrary: first() on an empty result is not allowed, so an
        // unknown id would stop the test here.
        const LibraryRecord record = store->records({id}).first();
        const QString link = store->path(record) + QStringLiteral("/E/Original Media/") + name;
        // The link is left dangling, pointing at a card that the tests do not create. The found
        // path may be empty when a test needs just the link and gets the file from a stored match
        // or a choice.
        EXPECT_TRUE(test::symlinkTo(QStringLiteral("/Volumes/Old Card/") + name, link));
        return {id, link, found};
    }

    // Turns the store's asynchronous run into a plain call: it starts the run, lets the event loop
    // turn until the final callback has stored a report, and returns that report. The progress
    // texts are collected in order when the caller passes a list.
    RelinkReport gather(const QList<MediaFix>& fixes, const QList<PhotoFix>& photos, bool move,
                        QStringList* texts = nullptr, RushProgressPtr progress = {}) {
        // The optional tells "not finished yet" from "finished with an empty report"; a plain
        // report could not, as a run with nothing to do also relinks 0 files without errors.
        std::optional<RelinkReport> report;
        store->copyIntoArchiveAndRelink(
            fixes, photos, move, std::move(progress), std::make_shared<CancelToken>(),
            [texts](const QString& text) {
                if (texts != nullptr) {
                    texts->push_back(text);
                }
            },
            [&](const RelinkReport& r) { report = r; });
        // qWaitFor keeps processing events, which the queued callbacks need in order to arrive.
        // After 120 seconds the expectation fails and the caller gets an empty report, so its own
        // checks still run.
        EXPECT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 120000));
        return report.value_or(RelinkReport{});
    }

    // Members are destroyed in reverse order, so the store goes before the disk list, the fake
    // applications and the home it works with. Keep the store below them.
    test::TempHome home;
    test::FakeRunningApplications running;
    // Puts the fake in place for the life of the fixture, so running.setFinalCutRunning decides
    // whether the store sees Final Cut Pro as open.
    test::Installed<RunningApplications> installed{&running};
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    // One set of library ids for each call of the rescan hook, in order, so a test can check how
    // often a rescan was asked for as well as for which libraries.
    QList<QSet<QString>> rescans;
};

// Neither disk can hold the 500,000,000 bytes that the check asks for on top of the files. The
// libraries are given as Zulu then Alpha, so an answer that merely kept the order of the input
// would come out the wrong way round.
TEST_F(StoreGatherTest, DisksShortOfRoomGiveSortedMessagesAndNothingIsCopied) {
    MORAVELA_REQUIRE_LOOP_VOLUME(one, LoopFs::ext4, 24, uniqueLabel("Zulu"));
    MORAVELA_REQUIRE_LOOP_VOLUME(two, LoopFs::ext4, 24, uniqueLabel("Alpha"));
    const QString zulu = addLibrary(*one, QStringLiteral("Zulu"));
    const QString alpha = addLibrary(*two, QStringLiteral("Alpha"));
    // The found file lies in the temporary home, on neither library's disk, so it has to be copied
    // in full: 1000 bytes on both sides.
    const QString found = home.path() + QStringLiteral("/Card/a.mov");
    ASSERT_TRUE(test::writeFile(found, QByteArray(1000, 'a')));
    const QList<MediaFix> fixes = {missing(zulu, "a.mov", found), missing(alpha, "a.mov", found)};
    // The photo is listed with 5000 bytes while its candidate has 7000. The two sizes differ on
    // purpose, so that the expected message shows which one was counted.
    const QList<PhotoFix> photos = {
        {alpha, store->path(store->records({alpha}).first()) + "/E/Original Media/p.jpg", "p.jpg",
         5000, PhotoCandidate{"X/L0/001", "p.jpg", {}, 7000, true}}};

    const QStringList problems = store->intakeSpaceProblems(fixes, photos);
    ASSERT_EQ(problems.size(), 2);
    QStringList sorted = problems;
    sorted.sort();
    EXPECT_EQ(problems, sorted);
    EXPECT_TRUE(problems[0].startsWith("Not enough room on " + two->label() + ": "));
    // For the Alpha disk the need is 500,000,000 in reserve, 1000 for a.mov and 7000 for the
    // photo, so 500,008,000 bytes. Counting the photo at its listed size would give 500,006,000.
    EXPECT_TRUE(problems[0].contains(byteCountText(500'000'000 + 1000 + 7000)))
        << "the candidate's size counts for an export";
    EXPECT_TRUE(problems[1].startsWith("Not enough room on " + one->label() + ": "));

    // The run makes the same room check itself and returns its messages as the errors, so a caller
    // that skipped intakeSpaceProblems is still stopped before the first copy.
    const RelinkReport report = gather(fixes, photos, true);
    EXPECT_EQ(report.errors, problems);
    EXPECT_EQ(report.relinked, 0);
    // Not even an empty archive folder is created, and as no link changed there is nothing to
    // rescan and nothing in the relink log to undo.
    EXPECT_FALSE(QFileInfo::exists(one->path("Moravela Archive")));
    EXPECT_FALSE(QFileInfo::exists(two->path("Moravela Archive")));
    EXPECT_TRUE(rescans.isEmpty());
    EXPECT_TRUE(Relinker::readLog().isEmpty());
}

// On a disk that clones, a found file costs no room and is cloned; the relink can be undone
// to the byte.
TEST_F(StoreGatherTest, ACloneCostsNothingAndTheUndoRestoresEveryLink) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::btrfs, 128, uniqueLabel("GClone"));
    const QString id = addLibrary(*disk, QStringLiteral("Film"));
    const QString found = disk->path("Card/a.mov");
    // Random content makes the later checksum comparison meaningful: a file of the right length
    // filled with zeros would not pass it.
    ASSERT_TRUE(test::writeFile(found, test::randomBytes(2'000'000, 5)));
    const MediaFix fix = missing(id, "a.mov", found);
    // Read before the run, as raw text, because the undo is held to the exact bytes of the old
    // link and not merely to a link that leads to the same place.
    const QByteArray before = linkText(fix.linkPath);
    // The found file is on the library's own btrfs disk, so its bytes can be shared and its
    // 2,000,000 bytes are not asked for.
    EXPECT_TRUE(store->intakeSpaceProblems({fix}, {}).isEmpty());
    // The library is given an entry among the rush places beforehand, so that its absence after
    // the run shows the store dropped it. Without this step the later check would pass on an empty
    // table.
    QHash<QString, RushPlaces> places;
    places.insert(id, RushPlaces{});
    store->setRushPlaces(places);

    QStringList texts;
    const RelinkReport report = gather({fix}, {}, false, &texts);
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    EXPECT_EQ(report.relinked, 1);
    // With move off, the list starts directly with the copying. The text about checking other
    // libraries belongs to a run that may take originals away.
    EXPECT_EQ(texts, (QStringList{"Copying into the archive… 1 of 1", "Relinking…"}));
    const QString archived = disk->path("Moravela Archive/Film/a.mov");
    EXPECT_EQ(leadsTo(fix.linkPath), archived);
    EXPECT_EQ(test::sha256sum(archived), test::sha256sum(found));
    EXPECT_TRUE(QFileInfo::exists(found)) << "a clone leaves the original";
    EXPECT_EQ(ArchiveIndex::folder(id), disk->path("Moravela Archive/Film"));
    EXPECT_FALSE(store->rushPlaces().contains(id));

    std::optional<RelinkReport> undone;
    // The undo is told no run; it works on the last relink. It answers through a callback too,
    // hence the same wait on an optional.
    store->undoLastRelink([&](const RelinkReport& r) { undone = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return undone.has_value(); }, 60000));
    EXPECT_EQ(undone->relinked, 1);
    EXPECT_EQ(linkText(fix.linkPath), before);
}

// A run with the move option on the archive's own disk (ext4, no clones): a file nobody else
// uses is moved, one another library uses is copied and kept, one whose name is taken is
// copied under a number and its original goes to the trash.
TEST_F(StoreGatherTest, AWholeRunMovesCopiesRelinksAndTrashes) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 1024, uniqueLabel("GRun"));
    const QString id = addLibrary(*disk, QStringLiteral("Film"));
    const QString shared = disk->path("Card/shared.mov");
    // The second library expects its own media at exactly this path. That claim is what makes
    // shared.mov a file in use, although no link of that library exists on the disk.
    const QString other = addLibrary(*disk, QStringLiteral("Other"), {shared});
    const QString lone = disk->path("Card/lone.mov");
    const QString taken = disk->path("Card/taken.mov");
    ASSERT_TRUE(test::writeFile(shared, "shared"));
    ASSERT_TRUE(test::writeFile(lone, "lone"));
    ASSERT_TRUE(test::writeFile(taken, "taken"));
    // Occupies the name in the archive folder before the run, with other content, so the incoming
    // taken.mov cannot be treated as already gathered.
    ASSERT_TRUE(test::writeFile(disk->path("Moravela Archive/Film/taken.mov"), "an older one"));
    const QList<MediaFix> fixes = {missing(id, "lone.mov", lone), missing(id, "shared.mov", shared),
                                   missing(id, "taken.mov", taken)};
    // Keeps the old text of the three links by path, to be compared after the undo.
    QMap<QString, QByteArray> before;
    for (const MediaFix& fix : fixes) {
        before.insert(fix.linkPath, linkText(fix.linkPath));
    }
    ASSERT_TRUE(store->intakeSpaceProblems(fixes, {}).isEmpty());
    auto progress = std::make_shared<RushProgress>();

    QStringList texts;
    const RelinkReport report = gather(fixes, {}, true, &texts, progress);

    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    EXPECT_EQ(report.relinked, 3);
    // The counts split the three files: lone.mov is moved straight into the archive and counts
    // here, taken.mov is the one original sent to the trash afterwards, and shared.mov is the one
    // kept for the other library.
    EXPECT_EQ(report.movedInstantly, 1);
    ASSERT_TRUE(report.moved.has_value());
    EXPECT_EQ(report.moved->moved, 1);
    EXPECT_EQ(report.moved->kept, 1);
    EXPECT_EQ(texts.first(), "Checking that no other library uses these files…");
    EXPECT_EQ(texts.last(), "Relinking…");
    // Progress counts bytes: "lone" has 4, "shared" 6 and "taken" 5, so 15. The moved file counts
    // at its full size just like the two copies.
    EXPECT_EQ(progress->done(), 4 + 6 + 5);
    const QString folder = disk->path("Moravela Archive/Film");
    EXPECT_EQ(leadsTo(fixes[0].linkPath), folder + "/lone.mov");
    EXPECT_EQ(leadsTo(fixes[1].linkPath), folder + "/shared.mov");
    // The first free name is the number 2 form, since taken.mov exists. The link has to follow the
    // new name, or it would lead to the older file.
    EXPECT_EQ(leadsTo(fixes[2].linkPath), folder + "/taken (2).mov");
    EXPECT_FALSE(QFileInfo::exists(lone));
    EXPECT_EQ(test::readFile(shared), "shared");
    EXPECT_FALSE(QFileInfo::exists(taken));
    ASSERT_EQ(store->trashItems().size(), 1);
    EXPECT_EQ(store->trashItems()[0].originalPath, taken);
    EXPECT_EQ(test::readFile(folder + "/taken.mov"), "an older one");
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    ASSERT_TRUE(manifest.has_value());
    // One entry for each gathered file. The older taken.mov was in the folder before the run and
    // gets no entry.
    EXPECT_EQ(manifest->entries.size(), 3);
    // One rescan, for the library whose links changed. The other library was consulted for its
    // claim on shared.mov but not altered, so it needs none.
    EXPECT_EQ(rescans, (QList<QSet<QString>>{{id}}));
    EXPECT_FALSE(rescans.first().contains(other));

    // The undo brings back the text of the links. It works for lone.mov and taken.mov as well,
    // although neither is at its old place any more.
    std::optional<RelinkReport> undone;
    store->undoLastRelink([&](const RelinkReport& r) { undone = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return undone.has_value(); }, 60000));
    EXPECT_EQ(undone->relinked, 3);
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        EXPECT_EQ(linkText(it.key()), it.value()) << it.key().toStdString();
    }
}

// The review is what the search stored: a file proven and pre-ticked, then overwritten before
// the relink (100 bytes against the 1,500,000 recorded), is left out with the reason and its
// link stays as it was; the file beside it, unchanged, is relinked.
TEST_F(StoreGatherTest, AFileChangedBetweenTheReviewAndTheRelinkIsLeftOut) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 1024, uniqueLabel("GRev"));
    const QString id = addLibrary(*disk, QStringLiteral("Film"));
    const QString clip = disk->path("Card/clip.mov");
    const QString other = disk->path("Card/other.mov");
    ASSERT_TRUE(test::writeFile(clip, test::randomBytes(1'500'000, 5)));
    ASSERT_TRUE(test::writeFile(other, test::randomBytes(700, 6)));
    QList<MediaFix> links = {missing(id, "clip.mov", QString()),
                             missing(id, "other.mov", QString())};
    QList<MediaIssue> issues;
    QHash<QString, MediaMatch> table;
    // Builds the issue and its match for both links. The two must share the link path, since that
    // is the key under which the match of an issue is looked up.
    for (const MediaFix& link : links) {
        const QString name = QFileInfo(link.linkPath).fileName();
        issues.push_back({MediaIssue::Kind::missing, name, link.linkPath,
                          QStringLiteral("/Volumes/Old Card/") + name, QStringLiteral("E")});
        // The reference points into the hash and may become invalid with the next insertion, so it
        // is used within this turn of the loop and not kept.
        MediaMatch& match = table[link.linkPath];
        match.candidates = {disk->path("Card/" + name)};
        // The recorded size is read from the real file and the other facts stay unknown. Name and
        // size are therefore what finalize has to go on, and the result is expected to be
        // verified.
        match.original = OriginalInfo{FileFacts(disk->path("Card/" + name)).size, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt};
    }
    // finalize gives the matches their status and chosen file, so it must run before the table is
    // handed to the store.
    table = MediaMatcher::finalize(table, issues);
    store->setMatches({{id, table}});
    QList<MediaFix> fixes;
    for (const MediaIssue& issue : issues) {
        const std::optional<MediaMatch> match = store->match(issue, id);
        ASSERT_TRUE(match && match->status == MatchStatus::verified);
        fixes.push_back({id, issue.linkPath, *match->chosen});
    }
    // The order matters: the match is stored with the old size first and the file is overwritten
    // afterwards. The other way round there would be no change to notice.
    const QByteArray before = linkText(fixes[0].linkPath);
    ASSERT_TRUE(test::writeFile(clip, QByteArray(100, 'x')));

    const RelinkReport report = gather(fixes, {}, false);

    EXPECT_EQ(report.relinked, 1);
    EXPECT_EQ(report.errors,
              QStringList{"clip.mov: " +
                          trf("The file changed after it was reviewed (%@ then, %@ now): it was "
                              "left out.",
                              byteCountText(1'500'000), byteCountText(100))});
    EXPECT_EQ(linkText(fixes[0].linkPath), before) << "its link is left as it was";
    EXPECT_EQ(test::readFile(clip), QByteArray(100, 'x'));
    const QString folder = disk->path("Moravela Archive/Film");
    EXPECT_EQ(leadsTo(fixes[1].linkPath), folder + "/other.mov");
    EXPECT_FALSE(QFileInfo::exists(folder + "/clip.mov"));
}

// A link picked by hand as the found file, with the move on the archive's own disk: the link
// stays, the file it leads to is copied (not moved, not trashed), and the report says just that.
TEST_F(StoreGatherTest, APickedLinkIsCopiedThroughAndNeverMoved) {
    // The chosen path is itself a link. Moving it would put a link in the archive, and moving what
    // it leads to would break the link, so the test checks both ends after a run with the move
    // option on.
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 1024, uniqueLabel("GPick"));
    const QString id = addLibrary(*disk, QStringLiteral("Film"));
    const QString target = disk->path("Card/clip.mov");
    const QByteArray data = test::randomBytes(2'500'000, 9);
    ASSERT_TRUE(test::writeFile(target, data));
    const QString picked = disk->path("Shortcuts/clip.mov");
    ASSERT_TRUE(QDir().mkpath(disk->path("Shortcuts")));
    // The relative text is resolved from the Shortcuts folder: up one level, then Card/clip.mov,
    // which is the target written above.
    ASSERT_TRUE(test::symlinkTo(QStringLiteral("../Card/clip.mov"), picked));
    const MediaFix link = missing(id, "clip.mov", QString());
    const MediaIssue issue{MediaIssue::Kind::missing, QStringLiteral("clip.mov"), link.linkPath,
                           QStringLiteral("/Volumes/Old Card/clip.mov"), QStringLiteral("E")};
    // The recorded size equals that of the target, 2,500,000 bytes, and the name agrees as well.
    // What holds the status at "check" below is thus that the chosen path is a link.
    MediaMatch match;
    match.original =
        OriginalInfo{2'500'000, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    store->setMatches({{id, {{link.linkPath, match}}}});
    store->choose(picked, issue, id);
    const std::optional<MediaMatch> chosen = store->match(issue, id);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->status, MatchStatus::check) << "a link is no proof of anything";

    const RelinkReport report = gather({{id, link.linkPath, picked}}, {}, true);

    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    EXPECT_EQ(report.relinked, 1);
    EXPECT_EQ(report.movedInstantly, 0) << "nothing was moved into the archive";
    EXPECT_FALSE(report.moved.has_value()) << "and nothing sent to the trash";
    EXPECT_EQ(linkText(picked), "../Card/clip.mov");
    EXPECT_EQ(test::readFile(target), data);
    const QString copy = disk->path("Moravela Archive/Film/clip.mov");
    // The archive must hold the bytes themselves. A copied link would read back the same data
    // here, so the kind of file is tested apart from its content.
    EXPECT_TRUE(MediaMatcher::isRegularFile(copy));
    EXPECT_EQ(test::readFile(copy), data);
    EXPECT_EQ(leadsTo(link.linkPath), copy);
    EXPECT_TRUE(store->trashItems().isEmpty());
}

// A file the person chose by hand is reviewed as it was at the choice, its samples read in the
// background: rewritten in place afterwards (same size, other bytes at its start), it is left
// out of the relink with the reason.
TEST_F(StoreGatherTest, AFileChosenByHandAndRewrittenInPlaceIsLeftOut) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 1024, uniqueLabel("GHand"));
    const QString id = addLibrary(*disk, QStringLiteral("Film"));
    // The file's name differs from the link's on purpose: the error below is expected to name the
    // link, clip.mov, by which the library knows the medium.
    const QString found = disk->path("Card/Other Name.mov");
    QByteArray data = test::randomBytes(40'000, 12);
    ASSERT_TRUE(test::writeFile(found, data));
    const MediaFix link = missing(id, "clip.mov", QString());
    const MediaIssue issue{MediaIssue::Kind::missing, QStringLiteral("clip.mov"), link.linkPath,
                           QStringLiteral("/Volumes/Old Card/clip.mov"), QStringLiteral("E")};
    store->setMatches({{id, {{link.linkPath, MediaMatch{}}}}});
    store->choose(found, issue, id);
    // choose returns before the samples are read. Rewriting the file without this wait could let
    // the background read see the new bytes, and then there would be no difference left to find.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<MediaMatch> m = store->match(issue, id);
            return m && m->seen.value(found).fingerprint.has_value();
        },
        30000));
    EXPECT_EQ(store->match(issue, id)->seen.value(found).fingerprint,
              MediaMatcher::quickFingerprint(found));
    const QByteArray before = linkText(link.linkPath);
    // XOR with a nonzero value is sure to change the byte, and the length stays at 40,000. A
    // comparison of sizes alone would miss this change, which is why the message carries no sizes.
    data[0] = static_cast<char>(data[0] ^ 0x5a);
    ASSERT_TRUE(test::writeFile(found, data));

    const RelinkReport report = gather({{id, link.linkPath, found}}, {}, false);

    EXPECT_EQ(report.relinked, 0);
    EXPECT_EQ(
        report.errors,
        QStringList{"clip.mov: " + tr("The file changed after it was reviewed: it was left out.")});
    EXPECT_EQ(linkText(link.linkPath), before);
    EXPECT_EQ(test::readFile(found), data);
}

// Even with the move option on, an empty run skips the check of other libraries and goes straight
// to the relink step, and it still ends with a report, so a caller waiting for one is not left
// hanging.
TEST_F(StoreGatherTest, NothingToGatherOnlyRelinksNothing) {
    QStringList texts;
    const RelinkReport report = gather({}, {}, true, &texts);
    EXPECT_EQ(texts, QStringList{"Relinking…"});
    EXPECT_EQ(report.relinked, 0);
    EXPECT_TRUE(report.errors.isEmpty());
    EXPECT_FALSE(report.moved.has_value());
    EXPECT_TRUE(rescans.isEmpty());
}

// While Final Cut Pro runs, the files are gathered and recorded but no link changes, and no
// original goes to the trash.
TEST_F(StoreGatherTest, FinalCutProOpenKeepsTheLinksAndTheOriginals) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 1024, uniqueLabel("GFCP"));
    const QString id = addLibrary(*disk, QStringLiteral("Film"));
    const QString taken = disk->path("Card/taken.mov");
    ASSERT_TRUE(test::writeFile(taken, "taken"));
    // With the name taken, the file is copied under another one and its original would normally go
    // to the trash. That makes this the case where a refused relink has an original to protect.
    ASSERT_TRUE(test::writeFile(disk->path("Moravela Archive/Film/taken.mov"), "older"));
    const MediaFix fix = missing(id, "taken.mov", taken);
    const QByteArray before = linkText(fix.linkPath);
    running.setFinalCutRunning(true);

    const RelinkReport report = gather({fix}, {}, true);
    EXPECT_EQ(report.errors, QStringList{"Final Cut Pro is open. Quit it before relinking so no "
                                         "open library is modified."});
    EXPECT_EQ(linkText(fix.linkPath), before);
    EXPECT_TRUE(QFileInfo::exists(taken));
    EXPECT_FALSE(report.moved.has_value());
    // The copy stays and is entered in the manifest even though the link was refused, so the
    // gathered file is on record.
    EXPECT_EQ(ArchiveManifest::read(disk->path("Moravela Archive/Film"))->entries.size(), 1);
}

// A file moved into the archive while Final Cut Pro keeps its link from being relinked stays in
// the gathering's journal: the next start relinks it there, and nothing is left to finish.
TEST_F(StoreGatherTest, AMoveWhoseRelinkWasRefusedIsLinkedAtTheNextStart) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 1024, uniqueLabel("GResume"));
    const QString id = addLibrary(*disk, QStringLiteral("Film"));
    const QString lone = disk->path("Card/lone.mov");
    ASSERT_TRUE(test::writeFile(lone, "lone"));
    const MediaFix fix = missing(id, "lone.mov", lone);
    running.setFinalCutRunning(true);
    const RelinkReport refused = gather({fix}, {}, true);
    // A move leaves no second copy in the Card folder. Until the link is changed, the journal is
    // what ties the file's new place to the link that needs it.
    EXPECT_EQ(refused.movedInstantly, 1);
    EXPECT_FALSE(refused.errors.isEmpty());
    const QString folder = disk->path("Moravela Archive/Film");
    ASSERT_TRUE(QFileInfo::exists(folder + "/lone.mov"));
    // The link may have no place on this machine or lead to one that does not exist. Both mean it
    // is still dangling, so either is accepted.
    EXPECT_TRUE(leadsTo(fix.linkPath).isEmpty() || !QFileInfo::exists(leadsTo(fix.linkPath)));
    EXPECT_FALSE(test::entries(ArchiveGathering::journalFolder()).isEmpty());

    running.setFinalCutRunning(false);
    std::optional<RelinkReport> resumed;
    // The same store resumes here, with Final Cut Pro closed first, since the relink would be
    // refused again otherwise. The journal is emptied once the link leads to the archived file.
    store->resumeInterruptedGathering([&](const RelinkReport& r) { resumed = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return resumed.has_value(); }, 120000));
    EXPECT_TRUE(resumed->errors.isEmpty()) << resumed->errors.join('\n').toStdString();
    EXPECT_EQ(resumed->relinked, 1);
    EXPECT_EQ(leadsTo(fix.linkPath), folder + "/lone.mov");
    EXPECT_EQ(test::readFile(folder + "/lone.mov"), "lone");
    EXPECT_TRUE(test::entries(ArchiveGathering::journalFolder()).isEmpty());
}

}  // namespace
}  // namespace moravela
