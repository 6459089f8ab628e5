// The relink sheet's values without its window: the item order, the automatic ticks, the bytes
// to copy, the refusals and their order, the job's title, and the texts it builds.

#include <gtest/gtest.h>

#include <QTest>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/Relinker.h"
#include "engines/media/MediaMatcher.h"
#include "model/Formatting.h"
#include "platform/SafeFs.h"
#include "store/relink/RelinkHarness.h"
#include "support/Files.h"

namespace moravela {
namespace {

using test::relink::Harness;
using test::relink::issue;

// The kind decides how a file is treated in these tests. Missing items are listed first and can be
// ticked, while an offline one is listed last, left out of the counts and not ticked even when its
// match is verified.
constexpr auto kMissing = MediaIssue::Kind::missing;
constexpr auto kOffline = MediaIssue::Kind::offline;

// Puts the library name before the file name, so that two libraries holding a file of the same
// name can be told apart when the order of a tie is checked.
QStringList namesOf(const QList<RelinkItem>& items) {
    QStringList names;
    for (const RelinkItem& item : items) {
        names.append(item.libraryName + QLatin1Char(':') + item.issue.fileName);
    }
    return names;
}

// Sets the verified status by hand, with no recorded facts behind it, so a test gets a tickable
// file without running the matcher. The file is also the single candidate, which keeps the choice
// among the candidates.
MediaMatch verifiedMatch(const QString& chosen) {
    MediaMatch m;
    m.candidates = {chosen};
    m.chosen = chosen;
    m.status = MatchStatus::verified;
    return m;
}

// Base of the sheet tests. GoogleTest builds a new fixture for each test, so ticks and matches do
// not carry over in it. A sheet opened in a test body is a local and is destroyed before the
// harness it works on.
class RelinkSheetValues : public ::testing::Test {
  protected:
    // A library on a folder disk, its issues as given (name and kind), searched already with
    // the matches given by name.
    QString library(const QString& name, const QList<std::pair<QString, MediaIssue::Kind>>& files,
                    const QHash<QString, MediaMatch>& byName = {}) {
        // The folder disk is mounted by the first call and shared by the later ones, so the
        // libraries of one test lie on the same disk. Until then the member disk is a default
        // value.
        if (!h.store->mounted().contains("ID-Media")) {
            disk = h.folderDisk("Media");
        }
        // Matches are keyed by link path, which is known only once the callback receives the
        // package path. The table is therefore filled inside the callback and handed to the store
        // after catalogue() has returned the id.
        QHash<QString, MediaMatch> table;
        const QString id = h.catalogue(disk, name, [&](const QString& package) {
            QList<MediaIssue> issues;
            for (const auto& [file, kind] : files) {
                issues.append(issue(package, file, kind));
                if (byName.contains(file)) {
                    table.insert(issues.last().linkPath, byName.value(file));
                }
            }
            return issues;
        });
        // Runs even with an empty table, because the entry itself marks the library as searched. A
        // test that needs a library never searched must call h.catalogue() directly instead.
        h.setMatches(id, table);
        return id;
    }
    // Every byte is 'x', so two files made with the same size have identical content. Tests that
    // need files of one size that differ must write their own bytes.
    QString file(const QString& relative, qint64 size) {
        const QString path = h.home.path() + QStringLiteral("/found/") + relative;
        EXPECT_TRUE(test::writeFile(path, QByteArray(size, 'x')));
        return path;
    }
    // Returns a copy taken from the current state, so it has to be asked again after a change if
    // the new state matters. With a name used by two libraries the first in sheet order wins; an
    // unknown name fails the test and gives an empty item.
    RelinkItem itemNamed(const RelinkSheet& sheet, const QString& name) {
        for (const RelinkItem& item : sheet.state().items) {
            if (item.issue.fileName == name) {
                return item;
            }
        }
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }

    Harness h;
    // Set by the first library() call. A test that passes it to h.catalogue() must have called
    // library() before.
    MountedVolume disk;
};

TEST_F(RelinkSheetValues, MissingItemsComeFirstInCodePointOrderThenTheOfflineOnes) {
    // The names are given out of order on purpose. Upper and lower case of one letter, a name
    // shared with the second library and a decomposed accent each exercise one rule of the sort.
    const QString one = library("One", {{"b.mov", kMissing},
                                        {"a.mov", kOffline},
                                        {"B.mov", kMissing},
                                        {"c.mov", kMissing},
                                        {"e\u0301.mov", kMissing}});
    const QString two = library("Two", {{"c.mov", kMissing}, {"0.mov", kOffline}});
    std::unique_ptr<RelinkSheet> sheet = h.open({one, two});
    ASSERT_TRUE(Harness::started(*sheet));

    // Code points put B (U+0042) before b (U+0062), which a case-blind sort would not guarantee.
    // The two c.mov are tied by name and follow their libraries, One then Two. Among the offline
    // items 0.mov comes before a.mov although its library is the later one, so the name weighs
    // more than the library.
    EXPECT_EQ(namesOf(sheet->state().items),
              (QStringList{"One:B.mov", "One:b.mov", "One:c.mov", "Two:c.mov", "One:e\u0301.mov",
                           "Two:0.mov", "One:a.mov"}));
    // Seven items are listed and two of them are offline, which leaves five.
    EXPECT_EQ(namesOf(sheet->missing()).size(), 5);
    // The id joins library id and link path, so files of the same name in two libraries keep
    // separate ticks.
    EXPECT_EQ(sheet->state().items.first().id(),
              one + "|" + sheet->state().items.first().issue.linkPath);
    // Composed and decomposed spellings sort alike.
    RelinkItem composed = sheet->state().items[4];
    // Only the name differs from the item copied. Compared without normalising, e (U+0065) would
    // sort before the composed letter (U+00E9), and one of the two checks below would fail.
    composed.issue.fileName = QString::fromUtf8("\u00e9.mov");
    EXPECT_FALSE(RelinkSheet::isBefore(composed, sheet->state().items[4]));
    EXPECT_FALSE(RelinkSheet::isBefore(sheet->state().items[4], composed));
    EXPECT_EQ(sheet->subtitle(), librariesCount(2));
    EXPECT_FALSE(sheet->state().errorText.has_value());
}

TEST_F(RelinkSheetValues, LibrariesNotConnectedAreLeftOutAndCounted) {
    const QString here = library("Here", {{"a.mov", kMissing}});
    const QString also = library("Also", {{"b.mov", kMissing}});
    // A disk of its own, so that unmounting it takes away this library and leaves the other two
    // connected.
    const MountedVolume gone = h.folderDisk("Gone");
    const QString away = h.catalogue(gone, "Away", [](const QString& package) {
        return QList<MediaIssue>{issue(package, "c.mov")};
    });
    h.unmount(gone.id);
    // The selection holds two connected libraries, one on the unmounted disk and one id the
    // catalogue does not know. The message below counts 1, so the unknown id is dropped without
    // being reported as not connected.
    std::unique_ptr<RelinkSheet> sheet = h.open({here, also, away, "not catalogued"});
    ASSERT_TRUE(Harness::started(*sheet));

    // The file name decides before the library name: a.mov of Here precedes b.mov of Also, though
    // Also would come first by library.
    EXPECT_EQ(namesOf(sheet->state().items), (QStringList{"Here:a.mov", "Also:b.mov"}));
    EXPECT_EQ(sheet->state().errorText,
              QStringLiteral("1 selected library is not connected and will be skipped."));

    // With its single library disconnected the sheet still opens and starts. The values must then
    // be empty or zero, and the subtitle still names the library from the catalogue.
    std::unique_ptr<RelinkSheet> none = h.open({away});
    ASSERT_TRUE(Harness::started(*none));
    EXPECT_TRUE(none->state().items.isEmpty());
    EXPECT_EQ(none->counts(), RelinkSheet::Counts{});
    EXPECT_TRUE(none->toRelink().isEmpty());
    EXPECT_FALSE(none->relinkSource().has_value());
    EXPECT_EQ(none->subtitle(), "Away");
    EXPECT_EQ(h.open({})->subtitle(), "No library selected.");
}

// Only what is proven is ticked without the person: a verified file or an exact Photos item.
// Candidates alike among themselves, without a recorded size, wait for the person's tick.
TEST_F(RelinkSheetValues, AutoCheckTicksWhatNeedsNoDecisionAndRespectsTheUsersUntick) {
    const QString chosen = file("a.mov", 10);
    // The matches below are built by copying and changing one another, so their order matters. The
    // first has a chosen file among identical candidates, the next drops the choice, and the third
    // restores it but is no longer identical.
    MediaMatch identicalChosen;
    identicalChosen.candidates = {chosen, file("copy/a.mov", 10)};
    identicalChosen.chosen = chosen;
    identicalChosen.candidatesIdentical = true;
    identicalChosen.status = MatchStatus::check;
    MediaMatch identicalOpen = identicalChosen;
    identicalOpen.chosen.reset();
    MediaMatch toCheck = identicalOpen;
    toCheck.candidatesIdentical = false;
    toCheck.chosen = chosen;
    MediaMatch photoOnly;
    // The size 5 is what this item adds to the byte total further down. The match has no candidate
    // and no chosen file on a disk, so the exact Photos item alone makes it tickable.
    photoOnly.photo = PhotoCandidate{"X/L0/001", "p.jpg", std::nullopt, 5, true};
    photoOnly.status = MatchStatus::verified;
    const QString id = library("Film",
                               {{"verified.mov", kMissing},
                                {"identical.mov", kMissing},
                                {"open.mov", kMissing},
                                {"check.mov", kMissing},
                                {"photo.jpg", kMissing},
                                {"nothing.mov", kMissing},
                                {"offline.mov", kOffline}},
                               {{"verified.mov", verifiedMatch(chosen)},
                                {"identical.mov", identicalChosen},
                                {"open.mov", identicalOpen},
                                {"check.mov", toCheck},
                                {"photo.jpg", photoOnly},
                                {"offline.mov", verifiedMatch(chosen)}});
    std::unique_ptr<RelinkSheet> sheet = h.open({id});
    ASSERT_TRUE(Harness::started(*sheet));
    // Looks each name up when called, so a misspelt name fails the test instead of silently
    // shrinking the expected set.
    const auto ids = [&](const QStringList& names) {
        QSet<QString> out;
        for (const QString& name : names) {
            out.insert(itemNamed(*sheet, name).id());
        }
        return out;
    };
    // identical.mov stays unticked although it has a chosen file and identical candidates, because
    // its status is still to check. The offline file stays unticked although its match is
    // verified.
    EXPECT_EQ(sheet->state().checked, ids({"verified.mov", "photo.jpg"}));
    // Two verified (verified.mov, photo.jpg), three to check (identical.mov, open.mov, check.mov)
    // and one not found (nothing.mov). The sum is six of the seven items, since the offline one is
    // not counted.
    EXPECT_EQ(sheet->counts(), (RelinkSheet::Counts{2, 3, 1}));
    EXPECT_EQ(sheet->relinkButtonTitle(), "Copy into the Archive and Relink 2 Files");

    // The user's untick stays through every later autoCheck, until the item is ticked again.
    sheet->setChecked(itemNamed(*sheet, "verified.mov").id(), false);
    // The match is still verified, so this call would tick the file again if the sheet did not
    // remember the untick.
    sheet->autoCheck();
    EXPECT_FALSE(sheet->state().checked.contains(itemNamed(*sheet, "verified.mov").id()));
    sheet->setChecked(itemNamed(*sheet, "verified.mov").id(), true);
    sheet->autoCheck();
    EXPECT_TRUE(sheet->state().checked.contains(itemNamed(*sheet, "verified.mov").id()));
    // Ticking by hand also forgets the earlier untick; otherwise the item would stay barred from
    // automatic ticks.
    EXPECT_TRUE(sheet->state().unchecked.isEmpty());

    // An item ticked by hand stays ticked while it can be fixed; picking a candidate of an
    // item with identical candidates ticks it at once.
    sheet->setChecked(itemNamed(*sheet, "check.mov").id(), true);
    // Picks the second copy, not the one the other items use. No setChecked() call follows, so the
    // tick expected below has to come from pick() itself.
    sheet->pick(itemNamed(*sheet, "open.mov"), identicalOpen.candidates.last());
    sheet->autoCheck();
    EXPECT_EQ(sheet->state().checked, ids({"verified.mov", "photo.jpg", "check.mov", "open.mov"}));
    // With the move option off, files on the archive's own disk count as copied too, so the total
    // does not depend on where the test's folders lie.
    sheet->setMoveSameDisk(false);
    // Three ticked files of 10 bytes each (verified.mov, check.mov, open.mov) and the Photos item
    // of 5 give 35.
    EXPECT_EQ(sheet->relinkBytes(), 10 * 3 + 5);
    // In sheet order check.mov is the first of the ticked items, and this is its chosen file;
    // open.mov points to the other copy.
    EXPECT_EQ(sheet->relinkSource(), chosen);

    // A ticked item that loses its chosen file leaves toRelink at once and its tick at the next
    // autoCheck.
    h.store->choose(std::nullopt, itemNamed(*sheet, "check.mov").issue, id);
    // toRelink() filters the ticks against the current matches at each call, so it drops from four
    // files to three while the set of ticks still holds four.
    EXPECT_EQ(sheet->toRelink().size(), 3);
    EXPECT_TRUE(sheet->state().checked.contains(itemNamed(*sheet, "check.mov").id()));
    sheet->autoCheck();
    EXPECT_FALSE(sheet->state().checked.contains(itemNamed(*sheet, "check.mov").id()));
    EXPECT_FALSE(sheet->state().checked.contains(itemNamed(*sheet, "offline.mov").id()));
}

// What the search could not prove is never ticked for the person: copies that differ only in
// their middle (the quick fingerprint sees their ends alone), a file found by its name alone,
// files alike among themselves without a recorded size, a file of another size. The proven file
// is, and the others wait with their proposal for the person's tick.
TEST_F(RelinkSheetValues, OnlyAProvenFileIsTickedWithoutThePerson) {
    const QByteArray clip = test::randomBytes(3 * 1024 * 1024, 1);
    QByteArray damaged = clip;
    // Flips one bit of the middle byte. The size and both ends stay equal to the good clip, and
    // the exclusive or guarantees that the byte really changes.
    damaged[clip.size() / 2] = static_cast<char>(damaged[clip.size() / 2] ^ 1);
    const auto put = [&](const QString& relative, const QByteArray& data) {
        const QString path = h.home.path() + QStringLiteral("/found/") + relative;
        EXPECT_TRUE(test::writeFile(path, data));
        return path;
    };
    // Lets the real matcher set status, choice and candidate order instead of writing them by
    // hand, so this test covers matcher and sheet together. Without a size the match stands for a
    // file whose size was not recorded.
    const auto evaluated = [](const QStringList& candidates, std::optional<qint64> size,
                              const QString& name) {
        MediaMatch match;
        match.candidates = candidates;
        match.original = OriginalInfo{size, std::nullopt, std::nullopt, std::nullopt, 12.0};
        MediaMatcher::evaluate(match, name, {}, QString());
        return match;
    };
    const qint64 size = clip.size();
    // The cases differ in one fact each. proven.mov has one candidate of the recorded size,
    // 3145728 bytes; damaged.mov has two of that size with different content; other.mov has a
    // recorded size one byte larger than its file. name.wav and alike.mov have no recorded size to
    // compare with.
    const QString id = library(
        "Film",
        {{"proven.mov", kMissing},
         {"damaged.mov", kMissing},
         {"name.wav", kMissing},
         {"alike.mov", kMissing},
         {"other.mov", kMissing}},
        {{"proven.mov", evaluated({put("a/proven.mov", clip)}, size, "proven.mov")},
         {"damaged.mov", evaluated({put("b/damaged.mov", damaged), put("a/damaged.mov", clip)},
                                   size, "damaged.mov")},
         {"name.wav", evaluated({put("a/name.wav", "unrelated")}, std::nullopt, "name.wav")},
         {"alike.mov", evaluated({put("a/alike.mov", clip), put("b/alike.mov", clip)}, std::nullopt,
                                 "alike.mov")},
         {"other.mov", evaluated({put("a/other.mov", clip)}, size + 1, "other.mov")}});
    std::unique_ptr<RelinkSheet> sheet = h.open({id});
    ASSERT_TRUE(Harness::started(*sheet));

    EXPECT_EQ(sheet->state().checked, QSet<QString>{itemNamed(*sheet, "proven.mov").id()});
    // One verified and four to check. A file without a choice, like damaged.mov, is counted with
    // those to check, not with those not found.
    EXPECT_EQ(sheet->counts(), (RelinkSheet::Counts{1, 4, 0}));
    const MediaMatch damagedMatch = sheet->match(itemNamed(*sheet, "damaged.mov")).value();
    EXPECT_FALSE(damagedMatch.chosen.has_value()) << "the person chooses between the two";
    // The candidates were passed with folder b first and come back with a first, so the order does
    // not follow the one in which a search found them.
    EXPECT_EQ(damagedMatch.candidates, (QStringList{h.home.path() + "/found/a/damaged.mov",
                                                    h.home.path() + "/found/b/damaged.mov"}));
    for (const QString name : {"name.wav", "alike.mov", "other.mov"}) {
        SCOPED_TRACE(name.toStdString());
        const MediaMatch match = sheet->match(itemNamed(*sheet, name)).value();
        EXPECT_EQ(match.status, MatchStatus::check);
        EXPECT_TRUE(match.chosen.has_value()) << "proposed, not ticked";
        // These files are held back from the automatic tick only: the sheet still accepts them
        // once the person ticks them.
        EXPECT_TRUE(sheet->canFix(itemNamed(*sheet, name)));
    }
}

// The sheet searches the libraries never searched, keeps what earlier searches found for the
// others, and asks Photos only once every disk search has ended.
TEST_F(RelinkSheetValues, StartSearchesWhatWasNeverSearchedThenPhotos) {
    const QString picked = file("a.mov", 10);
    // Left at check, not verified, so keeping this result shows that an unproven match is also not
    // searched again when the sheet starts.
    MediaMatch earlier;
    earlier.candidates = {picked};
    earlier.chosen = picked;
    earlier.status = MatchStatus::check;
    const QString known = library("Known", {{"a.mov", kMissing}}, {{"a.mov", earlier}});
    // Catalogued directly because library() would store an empty entry and the sheet would take
    // this one as searched. It relies on the disk mounted by the library() call above.
    const QString fresh = h.catalogue(disk, "Fresh", [](const QString& package) {
        return QList<MediaIssue>{issue(package, "b.mov")};
    });
    ASSERT_FALSE(h.store->matches().contains(fresh));
    std::unique_ptr<RelinkSheet> sheet = h.open({known, fresh}, true);
    bool photosBeforeDisks = false;
    // Connected before waiting for the start, so that the changes made while the searches run are
    // seen. Comparing only the end state could not show in which order they ran.
    QObject::connect(sheet.get(), &RelinkSheet::changed, [&] {
        if (sheet->state().photosSearching && !h.store->matchingLibraries().isEmpty()) {
            photosBeforeDisks = true;
        }
    });
    ASSERT_TRUE(Harness::started(*sheet));
    // photosFound is empty until the Photos search has ended, so a result of zero files also ends
    // this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state().photosFound.has_value(); }, 60000));

    EXPECT_FALSE(photosBeforeDisks);
    EXPECT_TRUE(h.store->matches().contains(fresh));
    const MediaMatch kept = sheet->match(itemNamed(*sheet, "a.mov")).value_or(MediaMatch{});
    EXPECT_EQ(kept.candidates, QStringList{picked});
    EXPECT_EQ(kept.chosen, picked);
    EXPECT_EQ(sheet->photosFoundText(), "None of the missing files is in Photos.");
}

// A folder search looks only for the files not verified yet, one lower-cased name for names
// that differ in case; with every file verified it does not start.
TEST_F(RelinkSheetValues, AFolderSearchLooksForTheFilesNotVerifiedYet) {
    // This verified file lies outside the searched folder, which holds another v.mov. If verified
    // files were searched too, that one would show up as a second candidate.
    const QString verified = file("v.mov", 10);
    const QString id =
        library("Film", {{"B.mov", kMissing}, {"b.mov", kMissing}, {"v.mov", kMissing}},
                {{"v.mov", verifiedMatch(verified)}});
    const QString folder = h.home.path() + "/look";
    // Placed one level down, so it is found only if the search descends into subfolders.
    ASSERT_TRUE(test::writeFile(folder + "/deep/b.mov", "b"));
    ASSERT_TRUE(test::writeFile(folder + "/v.mov", "v"));
    std::unique_ptr<RelinkSheet> sheet = h.open({id});
    ASSERT_TRUE(Harness::started(*sheet));

    ASSERT_TRUE(sheet->searchFolder(folder));
    // Checked before any event is processed: the sheet must report the search as running as soon
    // as searchFolder() returns.
    EXPECT_TRUE(sheet->state().folderSearching);
    EXPECT_TRUE(sheet->searching());
    ASSERT_TRUE(Harness::idle(*sheet));
    for (const char* name : {"B.mov", "b.mov"}) {
        SCOPED_TRACE(name);
        // A single b.mov on the disk serves both items. The names are looked up without regard to
        // case, and its result must reach each item that differs only in case.
        EXPECT_EQ(sheet->match(itemNamed(*sheet, name)).value_or(MediaMatch{}).candidates,
                  QStringList{folder + "/deep/b.mov"});
    }
    EXPECT_EQ(sheet->match(itemNamed(*sheet, "v.mov")).value_or(MediaMatch{}).candidates,
              QStringList{verified});

    // The same folder, with nothing left to look for. searchFolder() then returns false and leaves
    // the searching flag off, so no one waits for a search that will not end.
    std::unique_ptr<RelinkSheet> done =
        h.open({library("Done", {{"v.mov", kMissing}}, {{"v.mov", verifiedMatch(verified)}})});
    ASSERT_TRUE(Harness::started(*done));
    EXPECT_FALSE(done->searchFolder(folder));
    EXPECT_FALSE(done->state().folderSearching);
}

// The store's matches changing within the same libraries tick nothing by themselves; a change in
// the number of libraries they hold runs autoCheck.
TEST_F(RelinkSheetValues, AutoCheckRunsWhenTheNumberOfSearchedLibrariesChanges) {
    const QString chosen = file("a.mov", 10);
    // An empty match is an entry all the same: the library counts as searched, with nothing found
    // and so nothing to tick.
    const QString id = library("Film", {{"a.mov", kMissing}}, {{"a.mov", MediaMatch{}}});
    std::unique_ptr<RelinkSheet> sheet = h.open({id});
    ASSERT_TRUE(Harness::started(*sheet));
    ASSERT_TRUE(sheet->state().checked.isEmpty());

    const RelinkItem item = itemNamed(*sheet, "a.mov");
    // The file is now verified, but the store still holds one library, so the tick has to wait.
    h.setMatches(id, {{item.issue.linkPath, verifiedMatch(chosen)}});
    EXPECT_TRUE(sheet->state().checked.isEmpty());
    // A library without files is enough: the store goes from one searched library to two, and that
    // runs autoCheck, which ticks the file verified earlier.
    library("Other", {});
    EXPECT_EQ(sheet->state().checked, QSet<QString>{item.id()});
}

// Ticking and unticking redraws the review screen: what it shows of the chosen files comes
// from the sheet's state, looked up once per file, until the disks change.
TEST_F(RelinkSheetValues, RelinkBytesLookAtEachFileOnceUntilTheDisksChange) {
    const QString chosen = file("a.mov", 1000);
    const QString id = library("Film", {{"a.mov", kMissing}}, {{"a.mov", verifiedMatch(chosen)}});
    std::unique_ptr<RelinkSheet> sheet = h.open({id});
    ASSERT_TRUE(Harness::started(*sheet));
    sheet->setMoveSameDisk(false);
    ASSERT_EQ(sheet->toRelink().size(), 1);
    EXPECT_EQ(sheet->relinkBytes(), 1000);

    // The file grows from 1000 to 3000 bytes without the sheet being told, so a total still at
    // 1000 shows that the size was remembered.
    ASSERT_TRUE(test::writeFile(chosen, QByteArray(3000, 'y')));
    const QString item = itemNamed(*sheet, "a.mov").id();
    for (int i = 0; i < 3; ++i) {
        sheet->setChecked(item, false);
        sheet->setChecked(item, true);
        EXPECT_EQ(sheet->relinkBytes(), 1000) << "no redraw looks at the file again";
    }
    // Emitted by the test in place of a real change of disks. It makes the sheet forget the
    // remembered sizes, and the next total reads the file again.
    Q_EMIT h.store->mountedChanged();
    EXPECT_EQ(sheet->relinkBytes(), 3000);
}

// With the move option, a file on the archive's disk costs nothing, except inside a package or
// a trash, which is copied; Photos items count their size, else the recorded one.
TEST_F(RelinkSheetValues, RelinkBytesCountWhatIsReallyCopied) {
    // A volume of its own is needed here: some files must share the archive's disk while d.mov, in
    // the home, must not.
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, test::LoopFs::ext4, 32, test::uniqueLabel("rlBytes"));
    const MountedVolume volume = h.mount(*loop);
    const QString onDisk = loop->path("Card/a.mov");
    const QString inPackage = loop->path("Old.fcpbundle/Media/b.mov");
    const QString inTrash = loop->path(".Trash-0/files/c.mov");
    const QString elsewhere = file("d.mov", 4000);
    ASSERT_TRUE(test::writeFile(onDisk, QByteArray(1000, 'a')));
    ASSERT_TRUE(test::writeFile(inPackage, QByteArray(2000, 'b')));
    ASSERT_TRUE(test::writeFile(inTrash, QByteArray(3000, 'c')));
    MediaMatch photo;
    photo.photo = PhotoCandidate{"X/L0/001", "e.jpg", std::nullopt, 500, true};
    photo.status = MatchStatus::verified;
    // The Photos item gives no size here, so the 70 bytes recorded for the original are what must
    // be counted.
    MediaMatch photoUnsized = photo;
    photoUnsized.photo->size.reset();
    photoUnsized.original = OriginalInfo{70, std::nullopt, std::nullopt, std::nullopt, 1.0};
    // This path is never written. The file still counts among those to relink, but adds nothing to
    // either total below.
    MediaMatch gone = verifiedMatch(loop->path("Card/gone.mov"));
    QHash<QString, MediaMatch> table;
    const QString id = h.catalogue(volume, "Film", [&](const QString& package) {
        QList<MediaIssue> issues;
        const QList<std::pair<QString, MediaMatch>> files = {
            {"a.mov", verifiedMatch(onDisk)},
            {"b.mov", verifiedMatch(inPackage)},
            {"c.mov", verifiedMatch(inTrash)},
            {"d.mov", verifiedMatch(elsewhere)},
            {"e.jpg", photo},
            {"f.jpg", photoUnsized},
            {"gone.mov", gone},
        };
        for (const auto& [name, match] : files) {
            issues.append(issue(package, name));
            table.insert(issues.last().linkPath, match);
        }
        return issues;
    });
    h.setMatches(id, table);
    std::unique_ptr<RelinkSheet> sheet = h.open({id});
    ASSERT_TRUE(Harness::started(*sheet));
    ASSERT_EQ(sheet->toRelink().size(), 7);
    ASSERT_TRUE(sheet->relinkDestination().has_value());
    EXPECT_TRUE(ArchivePlaces::sameVolume(onDisk, *sheet->relinkDestination()));

    // a.mov (1000) is left out because it would be moved. The package file, the trash file, the
    // file from elsewhere and the two Photos items give 9570; with the option off a.mov is added,
    // for 10570.
    EXPECT_EQ(sheet->relinkBytes(), 2000 + 3000 + 4000 + 500 + 70);
    sheet->setMoveSameDisk(false);
    EXPECT_EQ(sheet->relinkBytes(), 1000 + 2000 + 3000 + 4000 + 500 + 70);
    EXPECT_EQ(sheet->relinkSource(), onDisk);
    EXPECT_EQ(sheet->archiveDiskLine(), "Archive on the disk: " + loop->label());
}

// Whether a file is moved depends on its own library's archive disk, not on whichever archive
// folder of the request comes first.
TEST_F(RelinkSheetValues, RelinkBytesFollowEachLibrarysOwnArchiveDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, test::LoopFs::ext4, 32, test::uniqueLabel("rlOwn"));
    const MountedVolume volume = h.mount(*loop);
    const QString onDisk = loop->path("Card/a.mov");
    ASSERT_TRUE(test::writeFile(onDisk, QByteArray(1000, 'a')));
    QHash<QString, MediaMatch> table;
    const QString film = h.catalogue(volume, "Film", [&](const QString& package) {
        const MediaIssue missing = issue(package, "a.mov");
        table.insert(missing.linkPath, verifiedMatch(onDisk));
        return QList<MediaIssue>{missing};
    });
    h.setMatches(film, table);
    // A QSet has no defined order. Five more libraries on another disk make it likely that one of
    // them is met before Film, so code that took the first archive folder it met would be caught.
    QSet<QString> ids = {film};
    for (const char* name : {"B", "C", "D", "E", "F"}) {
        ids.insert(library(name, {}));
    }
    std::unique_ptr<RelinkSheet> sheet = h.open(ids);
    ASSERT_TRUE(Harness::started(*sheet));
    ASSERT_EQ(sheet->toRelink().size(), 1);
    // The file lies on the disk of its own library's archive and is moved. Measured against the
    // archive folder of one of the others, it would count 1000.
    EXPECT_EQ(sheet->relinkBytes(), 0);
    EXPECT_EQ(sheet->relinkDestination(), h.store->archiveTargets({film}).value(film).folder)
        << "the first library in catalog order";
}

TEST_F(RelinkSheetValues, ArchiveDiskLineNamesEachDiskOnceInOrder) {
    // The label with Z belongs to the disk mounted first, so the expected sorted order differs
    // from the mounting order.
    MORAVELA_REQUIRE_LOOP_VOLUME(first, test::LoopFs::ext4, 24, test::uniqueLabel("rlLineZ"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, test::LoopFs::ext4, 24, test::uniqueLabel("rlLineA"));
    const MountedVolume firstVolume = h.mount(*first);
    const QString z1 = h.catalogue(firstVolume, "Z1");
    const QString z2 = h.catalogue(firstVolume, "Z2");
    const QString a = h.catalogue(h.mount(*second), "A");
    QStringList labels = {first->label(), second->label()};
    std::sort(labels.begin(), labels.end());
    // Z1 and Z2 share a disk, so three libraries give two labels. The line is read without waiting
    // for the sheet to start, hence it needs no search.
    EXPECT_EQ(h.open({z1, z2, a})->archiveDiskLine(), "Archive on the disk: " + labels.join(", "));
    EXPECT_EQ(h.open({"nothing"})->archiveDiskLine(), "Archive on the disk: ");
}

// Each test starts from one library with one file ready to relink and then adds the obstacle it is
// about, so a refusal cannot be due to a missing match.
class RelinkRefusals : public RelinkSheetValues {
  protected:
    // One library with one verified file; on a small loop disk when cramped (no room for the
    // half-gigabyte margin), else on a folder of the home.
    std::unique_ptr<RelinkSheet> opened(const MountedVolume& where, bool tick = true) {
        const QString found = file("a.mov", 1000);
        id = h.catalogue(where, "Film", [](const QString& package) {
            return QList<MediaIssue>{issue(package, "a.mov")};
        });
        // The link path is read back from the store's record, since the match must be filed under
        // exactly the path that the catalogued issue carries.
        const MediaIssue missing = h.store->records({id}).first().media.issues.first();
        h.setMatches(id, {{missing.linkPath, verifiedMatch(found)}});
        std::unique_ptr<RelinkSheet> sheet = h.open({id});
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns one.
        EXPECT_TRUE(Harness::started(*sheet));
        if (!tick) {
            sheet->setChecked(sheet->state().items.first().id(), false);
        }
        return sheet;
    }
    // Filled by opened(), so tests may use it only after that call.
    QString id;
};

TEST_F(RelinkRefusals, FinalCutProIsRefusedFirstThenNothingTicked) {
    std::unique_ptr<RelinkSheet> sheet = opened(h.folderDisk("Media"), false);
    // Both reasons to refuse now hold, with nothing ticked and the editor running. The message
    // that appears shows which one is checked first.
    h.running.setFinalCutRunning(true);
    sheet->relink();
    EXPECT_EQ(sheet->state().errorText,
              "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
    EXPECT_TRUE(sheet->state().finalCutRunning);
    h.running.setFinalCutRunning(false);
    sheet->relink();
    EXPECT_EQ(sheet->state().errorText,
              "Nothing to relink: check at least one file that was found.");
    // The second attempt updates the flag as well as the text, so the earlier refusal does not
    // linger in the state.
    EXPECT_FALSE(sheet->state().finalCutRunning);
    EXPECT_EQ(sheet->state().phase, RelinkSheet::Phase::review);
    EXPECT_TRUE(h.store->jobs().isEmpty());
}

TEST_F(RelinkRefusals, RoomIsCheckedBeforeTheBusyLibrary) {
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, test::LoopFs::ext4, 24, test::uniqueLabel("rlRoom"));
    std::unique_ptr<RelinkSheet> sheet = opened(h.mount(*loop));
    // The library is busy as well, so both refusals would apply; the sheet must stop at the room
    // and leave the text about the busy library unset.
    h.store->registerJob("Other work", {id}, BackgroundJob::Unit::items);
    sheet->relink();
    ASSERT_EQ(sheet->state().spaceProblems.size(), 1);
    EXPECT_TRUE(sheet->state().spaceProblems.first().startsWith("Not enough room on " +
                                                                loop->label() + ": "));
    EXPECT_FALSE(sheet->state().errorText.has_value()) << "only the room is shown";
    EXPECT_EQ(h.store->jobs().size(), 1);
    EXPECT_EQ(sheet->state().phase, RelinkSheet::Phase::review);
    sheet->clearSpaceProblems();
    EXPECT_TRUE(sheet->state().spaceProblems.isEmpty());
}

TEST_F(RelinkRefusals, ABusyLibraryIsRefused) {
    std::unique_ptr<RelinkSheet> sheet = opened(h.folderDisk("Media"));
    const BackgroundJob job = h.store->registerJob("Other work", {id}, BackgroundJob::Unit::items);
    sheet->relink();
    EXPECT_TRUE(sheet->state().spaceProblems.isEmpty());
    EXPECT_EQ(sheet->state().errorText,
              "Another operation is running on this library: wait until it ends (see the bottom "
              "of the main window).");
    EXPECT_EQ(h.store->jobs().size(), 1);
    h.store->endJob(job.id, {});
}

// The undo of the last relink refuses, as the relink does, while a library of that batch is
// busy; the batch stays undoable.
TEST_F(RelinkRefusals, UndoIsRefusedWhileALibraryOfTheLastBatchIsBusy) {
    std::unique_ptr<RelinkSheet> sheet = opened(h.folderDisk("Media"));
    const MediaIssue missing = h.store->records({id}).first().media.issues.first();
    const QString found = h.home.path() + "/found/a.mov";
    // The undo needs a real link to restore, so one with the old target is put where the issue
    // says it is.
    ASSERT_TRUE(test::symlinkTo("/Volumes/Old Card/a.mov", missing.linkPath));
    std::optional<RelinkReport> relinked;
    // Relinks through the store and not through the sheet, which therefore stays in review with
    // its own phase and texts untouched until undo() is called.
    h.store->relink({{id, missing.linkPath, found}}, [&](const RelinkReport& r) { relinked = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return relinked.has_value(); }, 60000));
    ASSERT_EQ(relinked->relinked, 1);
    const QByteArray after = SafeFs::readLink(missing.linkPath).value_or("");

    const BackgroundJob job = h.store->registerJob("Other work", {id}, BackgroundJob::Unit::items);
    sheet->undo();
    EXPECT_EQ(sheet->state().errorText,
              "Another operation is running on this library: wait until it ends (see the bottom "
              "of the main window).");
    EXPECT_EQ(sheet->state().phase, RelinkSheet::Phase::review);
    EXPECT_TRUE(Relinker::lastUndoableBatch().has_value());

    h.store->endJob(job.id, {});
    h.running.setFinalCutRunning(true);
    sheet->undo();
    EXPECT_EQ(sheet->state().errorText,
              "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
    h.running.setFinalCutRunning(false);
    // With both obstacles gone the same call goes through: it clears the earlier error text and
    // enters the working phase before returning.
    sheet->undo();
    EXPECT_FALSE(sheet->state().errorText.has_value());
    EXPECT_EQ(sheet->state().phase, RelinkSheet::Phase::working);
    ASSERT_TRUE(Harness::ended(*sheet));
    EXPECT_TRUE(sheet->state().undoReport);
    EXPECT_EQ(sheet->doneTitle(), "1 link restored");
    EXPECT_FALSE(sheet->state().canUndo);
    EXPECT_EQ(SafeFs::readLink(missing.linkPath).value_or(""), "/Volumes/Old Card/a.mov");
    // Proves that the relink had changed the link. Without this, the restored target above could
    // be one that was never replaced.
    EXPECT_NE(after, "/Volumes/Old Card/a.mov");
}

// The job carries the library's name for one catalogued library and the counted libraries for
// several, even when only one has files to relink.
TEST_F(RelinkSheetValues, TheJobTitleNamesOneLibraryOrCountsSeveral) {
    const QString found = file("a.mov", 10);
    const QString film = library("Film", {{"a.mov", kMissing}}, {{"a.mov", verifiedMatch(found)}});
    const QString other = library("Other", {{"b.mov", kMissing}});
    for (const auto& [ids, title] :
         {std::pair{QSet<QString>{film}, QStringLiteral("Relinking · Film")},
          std::pair{QSet<QString>{film, other}, "Relinking · " + librariesCount(2)}}) {
        SCOPED_TRACE(title.toStdString());
        std::unique_ptr<RelinkSheet> sheet = h.open(ids);
        ASSERT_TRUE(Harness::started(*sheet));
        ASSERT_EQ(sheet->toRelink().size(), 1);
        // Keeps the found file in place: with the move option on it could be moved into the
        // archive, and the second round needs it again.
        sheet->setMoveSameDisk(false);
        sheet->relink();
        ASSERT_EQ(h.store->jobs().size(), 1);
        const BackgroundJob job = h.store->jobs().first();
        EXPECT_EQ(job.title, title);
        // The title follows the selection, but the job holds only the libraries with files to
        // relink, so Other is not blocked in the second round.
        EXPECT_EQ(job.libraryIDs, QSet<QString>{film});
        EXPECT_EQ(job.unit, BackgroundJob::Unit::bytes);
        EXPECT_FALSE(job.detached);
        EXPECT_EQ(sheet->state().jobID, job.id);
        EXPECT_EQ(sheet->state().phase, RelinkSheet::Phase::working);
        ASSERT_TRUE(Harness::ended(*sheet));
        EXPECT_TRUE(h.store->jobs().isEmpty());
        EXPECT_FALSE(sheet->state().jobID.has_value());
        EXPECT_TRUE(sheet->state().workingText.isEmpty());
        EXPECT_TRUE(h.store->jobSummaries().isEmpty()) << "a job not detached leaves no trace";
        // The found file was gathered, but the link was never there to re-point.
        ASSERT_TRUE(sheet->state().report.has_value());
        EXPECT_FALSE(sheet->state().report->errors.isEmpty());
        // Puts the verified match back whatever the finished relink left behind, so the next round
        // starts with one file to relink again.
        h.setMatches(film, {{sheet->state().items.first().issue.linkPath, verifiedMatch(found)}});
    }
}

TEST(RelinkSheetTexts, SummaryCountsMovesAndTheFirstThreeErrors) {
    Lang::shared().setLanguage(AppLanguage::en);
    // The expected texts show the rules. The count is singular or plural, five errors give the
    // full number but list three, and an empty mover result adds no line of its own.
    const struct {
        RelinkReport report;
        const char* text;
    } cases[] = {
        {{}, "0 files relinked"},
        {{1, {}, std::nullopt, 0}, "1 file relinked"},
        {{2, {}, std::nullopt, 1},
         "2 files relinked\n1 file moved into the archive on the same disk (instant, nothing "
         "copied)."},
        {{2, {"e1", "e2", "e3", "e4", "e5"}, std::nullopt, 0},
         "2 files relinked\n5 items could not be changed\ne1\ne2\ne3"},
        {{0, {"only"}, std::nullopt, 0}, "0 files relinked\n1 item could not be changed\nonly"},
        {{3, {}, ArchiveMover::Result{}, 0}, "3 files relinked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RelinkSheet::summary(c.report), QString::fromUtf8(c.text));
    }
    RelinkReport moved{1, {}, ArchiveMover::Result{2, 300, 0, {}}, 0};
    // Asserted because the next check dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(ArchiveMover::moveSummary(*moved.moved).has_value());
    EXPECT_EQ(RelinkSheet::summary(moved),
              "1 file relinked\n" + *ArchiveMover::moveSummary(*moved.moved));
}

TEST(RelinkSheetTexts, DescriptionsOfRecordedAndFoundFiles) {
    Lang::shared().setLanguage(AppLanguage::en);
    const QDateTime created(QDate(2024, 5, 6), QTime(10, 30), Qt::UTC);
    const QDateTime modified(QDate(2024, 6, 7), QTime(11, 0), Qt::UTC);
    // Expected dates go through the same formatter as the code, so the test does not depend on the
    // local time zone or date style.
    const QString date = formatDate(created, true);
    EXPECT_EQ(describe(std::nullopt, std::nullopt), "unknown");
    EXPECT_EQ(describe(1500000, std::nullopt), byteCountText(1500000));
    EXPECT_EQ(describe(std::nullopt, created), "created " + date);
    EXPECT_EQ(describe(1500000, created), byteCountText(1500000) + " · created " + date);

    // The order is size, duration, date, and unknown parts are skipped, down to an empty text.
    // 75.4 seconds give 1:15, the fraction dropped; 3725 are 3600 + 120 + 5, hence 1:02:05. The
    // modification date stands in only when there is no creation date.
    const struct {
        OriginalInfo info;
        QString text;
    } cases[] = {
        {{}, ""},
        {{1500000, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, byteCountText(1500000)},
        {{1500000, created, modified, std::nullopt, 75.4},
         byteCountText(1500000) + " · 1:15 · " + date},
        {{std::nullopt, std::nullopt, modified, std::nullopt, 3725},
         "1:02:05 · " + formatDate(modified, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(RelinkSheet::expectedParts(c.info), c.text);
    }
}

}  // namespace
}  // namespace moravela
