/*
 * Checks how candidate files for a missing media link are scored, ordered, chosen and proven. The
 * first tests pin the numbers that score and preference give to one path. The next ones fill a
 * MediaMatch, let evaluate change it in place, and compare its order, status, choice and proven
 * list. Further tests pin the file reading underneath: file facts, whole-file comparison and the
 * quick fingerprint. The last ones run finalize on a table keyed by link path, where a file found
 * for one link leads to the files of its neighbours. Files are real and sit in temporary folders
 * or on loop volumes, so sizes and contents come from disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

#include "engines/archive/ArchivePlaces.h"
#include "engines/media/MediaMatcher.h"
#include "support/Files.h"
#include "support/LoopVolume.h"

using namespace moravela;
using namespace moravela::test;
using moravela::test::LoopFs;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Counts milliseconds from one fixed instant, so a case can state an exact gap between two dates:
// at(1999) and at(0) are 1.999 s apart, whatever the clock or time zone of the machine.
QDateTime at(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(1714557600000 + msecs, Qt::UTC);
}

// Builds what was recorded about the original. A value not passed stays unset, and
// recorded(std::nullopt) is still a record, just one without a size; cases that mean no record at
// all pass std::nullopt in its place.
OriginalInfo recorded(std::optional<qint64> size, std::optional<QDateTime> created = {},
                      std::optional<QDateTime> modified = {}) {
    OriginalInfo info;
    info.size = size;
    info.created = created;
    info.modified = modified;
    return info;
}

// Builds the facts of a candidate without a file on disk, so size and dates can be set
// independently of each other.
FileFacts facts(std::optional<qint64> size, std::optional<QDateTime> created = {},
                std::optional<QDateTime> modified = {}) {
    FileFacts f;
    f.size = size;
    f.created = created;
    f.modified = modified;
    return f;
}

// A link outside any library: no place bonus, so the score shows the weights alone.
const QString kLooseLink = QStringLiteral("/nowhere/Original Media/A001.mov");

// Each case turns on one weight and keeps the others at zero: the sizes 10 and 20 differ, and B002
// does not match A001. The weights are 1000 for the size, 40 for the creation date, 30 for an
// inferred folder, 20 for the modification date and 10 for the name. "Everything" adds them up:
// 1000 + 40 + 30 + 20 + 10 = 1100.
TEST(MediaMatcherScoreTest, EachWeightAlone) {
    struct Case {
        const char* name;
        QString candidate;
        FileFacts facts;
        std::optional<OriginalInfo> original;
        bool inferred;
        int expected;
    };
    const QString other = QStringLiteral("/found/B002.mov");
    const QString same = QStringLiteral("/found/A001.mov");
    // A date counts when the gap is below 2 s, in either direction: 1999 ms scores and 2000 ms
    // does not. Creation is compared with creation and modification with modification, so a
    // creation date facing a recorded modification date adds nothing. Values missing on either
    // side add nothing and take nothing away.
    const Case cases[] = {
        {"nothing in common", other, facts(10), recorded(20), false, 0},
        {"the name", same, facts(10), recorded(20), false, 10},
        {"the name in other letter case", QStringLiteral("/found/a001.MOV"), facts(10),
         recorded(20), false, 10},
        {"the size", other, facts(20), recorded(20), false, 1000},
        {"a size but nothing recorded", other, facts(20), std::nullopt, false, 0},
        {"creation dates 1.999 s apart", other, facts(10, at(1999)), recorded(20, at(0)), false,
         40},
        {"creation dates exactly 2.0 s apart", other, facts(10, at(2000)), recorded(20, at(0)),
         false, 0},
        {"modification dates 1.999 s apart", other, facts(10, {}, at(0)),
         recorded(20, {}, at(1999)), false, 20},
        {"modification dates exactly 2.0 s apart", other, facts(10, {}, at(0)),
         recorded(20, {}, at(-2000)), false, 0},
        {"a date without its counterpart", other, facts(10, at(0)), recorded(20, {}, at(0)), false,
         0},
        {"an inferred folder", other, facts(10), recorded(20), true, 30},
        {"everything", same, facts(20, at(1), at(2)), recorded(20, at(0), at(0)), true, 1100},
        {"no facts at all", same, FileFacts(), recorded(20, at(0), at(0)), false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSet<QString> inferred;
        if (c.inferred) {
            // The set holds the paths of candidates that came from an inferred folder, not the
            // folders themselves.
            inferred.insert(c.candidate);
        }
        EXPECT_EQ(MediaMatcher::score(c.candidate, c.facts, c.original, QStringLiteral("A001.mov"),
                                      inferred, kLooseLink),
                  c.expected);
    }
}

// The two names differ in letter case and in how the accented letter is stored: one code point in
// the first, E followed by a combining accent in the second. A comparison that only ignores case
// would see different lengths, so both names have to be composed first. The result 10 is the name
// weight alone, as there are no facts and no record.
TEST(MediaMatcherScoreTest, NamesCompareAfterComposition) {
    const QString composed = QStringLiteral("Caf\u00e9.mov");
    const QString decomposed = QStringLiteral("CAFE\u0301.mov");
    EXPECT_EQ(MediaMatcher::score(QStringLiteral("/x/") + decomposed, FileFacts(), std::nullopt,
                                  composed, {}, kLooseLink),
              10);
}

// The bonus has two parts that add up: 2 for being on the library's disk, and either 4 for the
// library's own archive folder or 1 for another archive folder. So the own folder on the same disk
// gives 4 + 2 = 6, and another archive folder there gives 1 + 2 = 3. These are small beside the
// score weights: even 6 is less than the 10 for a name.
TEST(MediaMatcherPreferenceTest, BonusForTheArchiveAndTheLibrarysDisk) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString link =
        root + QStringLiteral("/Libs/My Film.fcpbundle/Day 1/Original Media/a.mov");
    struct Case {
        const char* name;
        QString candidate;
        QString link;
        int expected;
    };
    // None of these files is created; only the temporary root exists. The disk therefore has to be
    // found for a path whose last parts are absent. /proc is a file system of its own, which makes
    // the paths below it another disk. The own archive folder bears the library's name without its
    // extension: My Film for My Film.fcpbundle.
    const Case cases[] = {
        {"same disk", root + QStringLiteral("/Elsewhere/a.mov"), link, 2},
        {"own archive folder on the same disk",
         root + QStringLiteral("/Moravela Archive/My Film/a.mov"), link, 6},
        {"another archive folder on the same disk",
         root + QStringLiteral("/Moravela Archive/Other/a.mov"), link, 3},
        {"own archive folder on another disk",
         QStringLiteral("/proc/none/Moravela Archive/My Film/a.mov"), link, 4},
        {"another archive folder on another disk",
         QStringLiteral("/proc/none/Moravela Archive/Else/a.mov"), link, 1},
        {"another disk", QStringLiteral("/proc/none/a.mov"), link, 0},
        {"a link in no library, even on the same disk", root + QStringLiteral("/Elsewhere/a.mov"),
         root + QStringLiteral("/Libs/Loose/Original Media/a.mov"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaMatcher::preference(c.candidate, c.link), c.expected);
    }
}

// A temporary folder that is deleted with its contents when the object goes, so it has to outlive
// each use of the paths it hands out.
class Folder {
  public:
    // The name may contain subfolders, which are left to writeFile to create. A failed write is
    // recorded with EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value; the path is returned in either case.
    QString put(const QString& name, const QByteArray& data) {
        const QString path = dir_.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, data));
        return path;
    }
    // Joins the path without creating anything, so it also names files that are meant to be
    // absent. An empty name gives the folder itself with a trailing slash.
    QString path(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }

  private:
    QTemporaryDir dir_;
};

// The size agrees with the four-byte files of the status test; only exact varies, and it decides
// between verified and check when no file settles the match.
PhotoCandidate photo(bool exact) {
    PhotoCandidate p;
    p.assetID = QStringLiteral("ASSET/L0/001");
    p.originalName = QStringLiteral("IMG_0001.MOV");
    p.size = 4;
    p.exact = exact;
    return p;
}

// Runs evaluate once per case on a fresh match. The last two paths below are named but not
// written, which gives candidates that cannot be read.
TEST(MediaMatcherEvaluateTest, EveryStatusRule) {
    Folder f;
    // Four-byte files: "same" twice with one content, "diff" with another, "long" of another size.
    const QString same1 = f.put(QStringLiteral("one/A001.mov"), "abcd");
    const QString same2 = f.put(QStringLiteral("two/A001.mov"), "abcd");
    const QString diff = f.put(QStringLiteral("three/A001.mov"), "wxyz");
    const QString longer = f.put(QStringLiteral("four/A001.mov"), "abcdef");
    const QString gone1 = f.path(QStringLiteral("five/A001.mov"));
    const QString gone2 = f.path(QStringLiteral("six/A001.mov"));

    struct Case {
        const char* name;
        QStringList candidates;
        std::optional<qint64> size;  // recorded
        std::optional<PhotoCandidate> photo;
        // The choice the match holds when evaluate is called, as left by an earlier evaluation or
        // by the user.
        std::optional<QString> chosen;  // before
        QStringList inferred;
        MatchStatus status;
        std::optional<QString> expectedChosen;
        bool identical;
    };
    // With a recorded size, a match is verified when the files of that size share one content and
    // the chosen file is among them; files of another size do not disturb this. For {longer,
    // same1, same2} and size 4, longer has 6 bytes and drops out, the two others are equal, and
    // same1 is chosen. An exact Photos item verifies even when the files differ, but then no file
    // is chosen. An earlier choice stays while it is still a candidate; otherwise it is replaced
    // or cleared. Without a recorded size the files reach check at best.
    const Case cases[] = {
        {"nothing, no Photos item", {}, 4, {}, {}, {}, MatchStatus::notFound, {}, false},
        {"nothing, an exact Photos item",
         {},
         4,
         photo(true),
         {},
         {},
         MatchStatus::verified,
         {},
         false},
        {"nothing, a probable Photos item",
         {},
         4,
         photo(false),
         {},
         {},
         MatchStatus::check,
         {},
         false},
        {"nothing, an old choice is dropped",
         {},
         4,
         {},
         same1,
         {},
         MatchStatus::notFound,
         {},
         false},
        {"size known, two of that size that differ",
         {same1, diff},
         4,
         {},
         {},
         {},
         MatchStatus::check,
         {},
         false},
        {"size known, two that differ, an earlier choice stays",
         {same1, diff},
         4,
         {},
         diff,
         {},
         MatchStatus::check,
         diff,
         false},
        {"size known, two that differ, an exact Photos item",
         {same1, diff},
         4,
         photo(true),
         {},
         {},
         MatchStatus::verified,
         {},
         false},
        {"size known, two that differ, a probable Photos item",
         {same1, diff},
         4,
         photo(false),
         {},
         {},
         MatchStatus::check,
         {},
         false},
        {"size known, one of another size",
         {longer},
         4,
         {},
         {},
         {},
         MatchStatus::check,
         longer,
         false},
        {"size known, two identical of that size among three",
         {longer, same1, same2},
         4,
         {},
         {},
         {},
         MatchStatus::verified,
         same1,
         false},
        {"size known, one of that size",
         {longer, diff},
         4,
         {},
         {},
         {},
         MatchStatus::verified,
         diff,
         false},
        {"size known, a chosen file of another size stays chosen but proves nothing",
         {longer, diff},
         4,
         {},
         longer,
         {},
         MatchStatus::check,
         longer,
         false},
        {"size known, a chosen file of that size stays",
         {same1, same2},
         4,
         {},
         same2,
         {},
         MatchStatus::verified,
         same2,
         false},
        {"size unknown, two identical",
         {same1, same2},
         {},
         {},
         {},
         {},
         MatchStatus::check,
         same1,
         true},
        {"size unknown, two that differ",
         {same1, diff},
         {},
         {},
         {},
         {},
         MatchStatus::check,
         {},
         false},
        {"size unknown, two that cannot be read are never identical",
         {gone1, gone2},
         {},
         {},
         {},
         {},
         MatchStatus::check,
         {},
         false},
        {"size unknown, one in an inferred folder is chosen but not proven",
         {same1},
         {},
         {},
         {},
         {same1},
         MatchStatus::check,
         same1,
         false},
        {"size unknown, one without inference",
         {same1},
         {},
         {},
         {},
         {},
         MatchStatus::check,
         same1,
         false},
        {"a choice that is no candidate any more is replaced",
         {longer, diff},
         4,
         {},
         same1,
         {},
         MatchStatus::verified,
         diff,
         false},
        {"a choice that is no candidate any more is cleared",
         {same1, diff},
         4,
         {},
         longer,
         {},
         MatchStatus::check,
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaMatch match;
        match.candidates = c.candidates;
        match.original = recorded(c.size);
        match.photo = c.photo;
        match.chosen = c.chosen;
        match.candidatesIdentical = true;  // always recomputed
        const QStringList inferred = c.inferred;
        // Changes the match in place: the order of the candidates, the choice, the status and the
        // identical flag are all rewritten from the values set above.
        MediaMatcher::evaluate(match, QStringLiteral("A001.mov"),
                               QSet<QString>(inferred.begin(), inferred.end()), kLooseLink);
        EXPECT_EQ(match.status, c.status);
        EXPECT_EQ(match.chosen, c.expectedChosen);
        EXPECT_EQ(match.candidatesIdentical, c.identical);
        EXPECT_EQ(match.photo, c.photo) << "the Photos item is never changed";
        // Compared as sets because evaluate may reorder the list; the order itself has tests of
        // its own.
        EXPECT_EQ(QSet<QString>(match.candidates.begin(), match.candidates.end()),
                  QSet<QString>(c.candidates.begin(), c.candidates.end()))
            << "no candidate added or removed";
    }
}

// With size 4 recorded, a scores 1000 + 10, d scores 1000 for its size alone, and b and c score 10
// each for the name, which c matches in another letter case. The loose link keeps the place bonus
// out of these sums.
TEST(MediaMatcherEvaluateTest, OrdersByScoreAndKeepsTheOrderOfEqualScores) {
    Folder f;
    const QString a = f.put(QStringLiteral("a/A001.mov"), "aaaa");
    const QString b = f.put(QStringLiteral("b/A001.mov"), "bbbbbb");
    const QString c = f.put(QStringLiteral("c/a001.mov"), "cccccc");
    const QString d = f.put(QStringLiteral("d/Other.mov"), "dddd");
    MediaMatch match;
    // The best candidate is put last, so the expected order cannot come about by leaving the list
    // as it was. Among the equals, b precedes c both here and by path.
    match.candidates = {d, b, c, a};
    match.original = recorded(4);
    MediaMatcher::evaluate(match, QStringLiteral("A001.mov"), {}, kLooseLink);
    // a: size and name; d: size; b and c: the name only, in their earlier order.
    EXPECT_EQ(match.candidates, (QStringList{a, d, b, c}));
    EXPECT_EQ(match.status, MatchStatus::check) << "two files of the size, different content";
    EXPECT_FALSE(match.chosen.has_value());

    // The user's choice survives a later evaluation, whatever its score.
    match.chosen = c;
    // c has one of the lowest scores and the wrong size, so a choice made afresh would not pick
    // it. It stays because it is set and still in the list.
    MediaMatcher::evaluate(match, QStringLiteral("A001.mov"), {}, kLooseLink);
    EXPECT_EQ(match.chosen, c);
}

// Both matches hold the same two files, and only the recorded size differs. Size 8 puts the large
// file first and size 4 the small one, so the ranking must use the record of each match and cannot
// be shared between links that have the same file name.
TEST(MediaMatcherEvaluateTest, TwoEventsWithOneNameAreOrderedByTheirOwnRecordedSize) {
    Folder f;
    const QString small = f.put(QStringLiteral("x/A001.mov"), "1234");
    const QString large = f.put(QStringLiteral("y/A001.mov"), "12345678");
    MediaMatch first;
    first.candidates = {small, large};
    first.original = recorded(8);
    MediaMatch second = first;
    second.original = recorded(4);
    MediaMatcher::evaluate(first, QStringLiteral("A001.mov"), {}, kLooseLink);
    MediaMatcher::evaluate(second, QStringLiteral("A001.mov"), {}, kLooseLink);
    EXPECT_EQ(first.candidates.first(), large);
    EXPECT_EQ(first.chosen, large);
    EXPECT_EQ(second.candidates.first(), small);
    EXPECT_EQ(second.chosen, small);
}

// Anything but a regular file yields the same empty facts as a path that does not exist, so
// callers have one case to handle. If the link were followed, its facts would show the 5 bytes of
// its target.
TEST(MediaMatcherFactsTest, OnlyARegularFileHasFacts) {
    Folder f;
    const QString file = f.put(QStringLiteral("A001.mov"), "12345");
    const FileFacts facts(file);
    EXPECT_EQ(facts.size, 5);
    EXPECT_TRUE(facts.modified.has_value());

    const QString link = f.path(QStringLiteral("link.mov"));
    ASSERT_TRUE(symlinkTo(file, link));
    EXPECT_EQ(FileFacts(link), FileFacts()) << "a link is not followed";
    EXPECT_EQ(FileFacts(f.path(QString())), FileFacts()) << "a folder";
    EXPECT_EQ(FileFacts(f.path(QStringLiteral("none.mov"))), FileFacts());
}

// ---- Candidates that look alike, and what proves a candidate ---------------------------------

// Copies of one 3 MiB clip on two real disks: the quick fingerprint samples only the first and
// the last MiB, so a copy damaged in the middle looks the same to it. Whatever order the search
// returns them in, the candidates come out by disk, then by path, and a copy that differs in
// the middle leaves every copy of that size unproven.
TEST(MediaMatcherAlikeTest, CopiesDifferingMidFileAreNeverProvenAndComeInOneOrder) {
    // Two volumes are needed because the order of equal candidates depends first on the disk name;
    // one temporary folder could show only the order by path.
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 32, uniqueLabel("AlikeA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, uniqueLabel("AlikeB"));
    // The expected order below rests on the disk names, so it is first made sure that volumeName
    // reports the labels given to the volumes.
    ASSERT_EQ(ArchivePlaces::volumeName(first->mountPoint()), first->label());
    ASSERT_EQ(ArchivePlaces::volumeName(second->mountPoint()), second->label());
    const QByteArray clip = randomBytes(3 * MiB, 11);
    QByteArray damaged = clip;
    // Byte 1572864 lies between the two samples, which cover the bytes before 1048576 and those
    // from 2097152 on. XOR with a value other than zero is certain to change the byte.
    damaged[3 * MiB / 2] = static_cast<char>(damaged[3 * MiB / 2] ^ 0x5a);
    // In the order of disk names, then paths.
    const QStringList places = {first->path("Backup/A001.mov"), first->path("Card/A001.mov"),
                                second->path("Card/A001.mov")};

    struct Case {
        const char* name;
        QList<QByteArray> contents;  // one per place, from the first
        std::optional<qint64> recorded;
        MatchStatus status;
        std::optional<qsizetype> chosen;  // index into places
        qsizetype proven;                 // the first places proven
        bool identical;
    };
    // In the case with the last copy damaged, two copies agree and still nothing is proven: all
    // three have the recorded size, and nothing tells which content is the original. The identical
    // flag is set only in the case without a recorded size, where equal content is all that is
    // known; with a size, equality shows in the proven list instead.
    const Case cases[] = {
        {"two copies, one damaged in the middle",
         {clip, damaged},
         3 * MiB,
         MatchStatus::check,
         std::nullopt,
         0,
         false},
        {"three copies, the last damaged",
         {clip, clip, damaged},
         3 * MiB,
         MatchStatus::check,
         std::nullopt,
         0,
         false},
        {"three equal copies", {clip, clip, clip}, 3 * MiB, MatchStatus::verified, 0, 3, false},
        {"no size recorded, one damaged",
         {clip, damaged},
         std::nullopt,
         MatchStatus::check,
         std::nullopt,
         0,
         false},
        {"no size recorded, equal copies",
         {clip, clip},
         std::nullopt,
         MatchStatus::check,
         0,
         0,
         true},
    };
    // The fixed seed gives the same sequence of random numbers in each run of the test, so a
    // failing order can be met again.
    std::mt19937 shuffler(41);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList expected;
        // Content i goes to place i. The places are already in the order evaluate should produce,
        // so the list written here is also the expected result.
        for (qsizetype i = 0; i < c.contents.size(); ++i) {
            ASSERT_TRUE(writeFile(places[i], c.contents[i]));
            expected << places[i];
        }
        // A precondition of the test: if the fingerprints differed, the damaged copy could be told
        // apart by its samples, and the cases would not show that the whole files are compared.
        ASSERT_EQ(MediaMatcher::quickFingerprint(expected.first()),
                  MediaMatcher::quickFingerprint(expected.last()))
            << "the samples of every copy are equal";
        // Each run starts from a new match without an earlier choice, so the order of the input is
        // the one thing that varies and must not show in any result.
        for (int run = 0; run < 20; ++run) {
            MediaMatch match;
            match.candidates = expected;
            std::shuffle(match.candidates.begin(), match.candidates.end(), shuffler);
            match.original = recorded(c.recorded);
            MediaMatcher::evaluate(match, QStringLiteral("A001.mov"), {}, kLooseLink);
            ASSERT_EQ(match.candidates, expected) << "run " << run;
            EXPECT_EQ(match.status, c.status);
            EXPECT_EQ(match.chosen,
                      c.chosen ? std::optional<QString>(expected[*c.chosen]) : std::nullopt);
            // A count of 0 makes this an empty list, so the unproven cases also require that
            // nothing is listed as proven.
            EXPECT_EQ(match.proven, expected.mid(0, c.proven));
            EXPECT_EQ(match.candidatesIdentical, c.identical);
        }
        // Gives the space back and keeps a third copy from staying behind when the next case
        // writes two. Removing a place that was not written merely returns false.
        for (const QString& place : places) {
            QFile::remove(place);
        }
    }
}

// Only a candidate proven by the recorded name and size (and one content with the others of
// that size) verifies the match; a file found by its name alone, or one that only has the size,
// is at most proposed, and what the evaluation saw of the chosen file is kept for the relink.
TEST(MediaMatcherAlikeTest, NameOnlyAndSizeOnlyCandidatesAreNeverProven) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel("Proof"));
    const QString named = disk->path("Card/A001.mov");
    const QString renamed = disk->path("Card/Renamed.mov");
    const QString copy = disk->path("Copy/A001.mov");
    // The last argument selects the content: named and copy use the same one and are equal, while
    // renamed has the same length but other bytes. So size alone cannot tell the three apart.
    ASSERT_TRUE(writeFile(named, randomBytes(1500, 3)));
    ASSERT_TRUE(writeFile(renamed, randomBytes(1500, 4)));
    ASSERT_TRUE(writeFile(copy, randomBytes(1500, 3)));

    struct Case {
        const char* name;
        QStringList candidates;
        std::optional<OriginalInfo> original;
        QStringList inferred;
        MatchStatus status;
        std::optional<QString> chosen;
        QStringList proven;
    };
    // Proof needs both the recorded name and the recorded size. When named and renamed are both
    // candidates, named has both, yet renamed has the same size with other content, so neither is
    // proven and none is chosen. Agreeing dates or an inferred folder raise a score but prove
    // nothing. In the last case copy is passed first and comes out second, because Card sorts
    // before Copy on the same disk.
    const Case cases[] = {
        {"nothing recorded, one file of the name",
         {named},
         std::nullopt,
         {},
         MatchStatus::check,
         named,
         {}},
        {"no size recorded, one file of the name",
         {named},
         recorded(std::nullopt),
         {},
         MatchStatus::check,
         named,
         {}},
        {"no size recorded, one file in an inferred folder",
         {named},
         recorded(std::nullopt),
         {named},
         MatchStatus::check,
         named,
         {}},
        {"no size recorded, two identical files",
         {named, copy},
         recorded(std::nullopt),
         {},
         MatchStatus::check,
         named,
         {}},
        {"only a date recorded, and it agrees",
         {named},
         recorded(std::nullopt, FileFacts(named).created, FileFacts(named).modified),
         {},
         MatchStatus::check,
         named,
         {}},
        {"another size recorded", {named}, recorded(1499), {}, MatchStatus::check, named, {}},
        {"the size, but another name",
         {renamed},
         recorded(1500),
         {},
         MatchStatus::check,
         renamed,
         {}},
        {"the name, and another name with the size and other content",
         {named, renamed},
         recorded(1500),
         {},
         MatchStatus::check,
         std::nullopt,
         {}},
        {"the name and the size",
         {named},
         recorded(1500),
         {},
         MatchStatus::verified,
         named,
         {named}},
        {"the name and the size, twice with one content",
         {copy, named},
         recorded(1500),
         {},
         MatchStatus::verified,
         named,
         {named, copy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaMatch match;
        match.candidates = c.candidates;
        match.original = c.original;
        MediaMatcher::evaluate(match, QStringLiteral("A001.mov"),
                               QSet<QString>(c.inferred.begin(), c.inferred.end()), kLooseLink);
        EXPECT_EQ(match.status, c.status);
        EXPECT_EQ(match.chosen, c.chosen);
        EXPECT_EQ(match.proven, c.proven);
        if (match.chosen) {
            // What evaluate saw is stored per path. The fingerprint must equal one computed now,
            // as the file has not changed since; a later difference would show that it has.
            const CandidateSeen seen = match.seen.value(*match.chosen);
            EXPECT_EQ(seen.size, 1500);
            EXPECT_EQ(seen.fingerprint, MediaMatcher::quickFingerprint(*match.chosen))
                << "the chosen file's samples are what a relink checks again";
        }
        // There is an entry for each candidate, not just for the chosen or proven ones.
        EXPECT_EQ(match.seen.size(), match.candidates.size());
    }

    // A file the person chooses that no evaluation compared is proven by the same rule.
    MediaMatch chosen;
    chosen.original = recorded(1500);
    // The size is read from the file, as the match holds no candidates and nothing seen. The name
    // is given in another letter case and still counts as the same.
    EXPECT_TRUE(MediaMatcher::provenAlone(chosen, named, QStringLiteral("a001.MOV")));
    EXPECT_FALSE(MediaMatcher::provenAlone(chosen, renamed, QStringLiteral("A001.mov")));
    // An entry in seen with the recorded size is enough to withhold the proof, even though this
    // file is not in the candidate list and has no fingerprint.
    chosen.seen.insert(renamed, CandidateSeen{1500, std::nullopt});
    EXPECT_FALSE(MediaMatcher::provenAlone(chosen, named, QStringLiteral("A001.mov")))
        << "another candidate of the size would have to be compared first";
    EXPECT_FALSE(MediaMatcher::provenAlone(MediaMatch{}, named, QStringLiteral("A001.mov")))
        << "nothing recorded";
}

// Covers the comparison that the quick fingerprint cannot replace, with differences at places
// where a partial read would miss them.
TEST(MediaMatcherAlikeTest, SameContentReadsTheWholeFile) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel("Whole"));
    const QByteArray data = randomBytes(5 * MiB / 2, 8);
    QByteArray last = data;
    last[last.size() - 1] = static_cast<char>(last[last.size() - 1] ^ 1);
    QByteArray middle = data;
    // At 2.5 MiB the file is sampled at both ends. This byte, 1048583, lies after the first MiB
    // and before the last one, which starts at 1572864, so the fingerprint would not notice the
    // change.
    middle[MiB + 7] = static_cast<char>(middle[MiB + 7] ^ 1);
    const QString a = disk->path("a.mov");
    ASSERT_TRUE(writeFile(a, data));
    const struct {
        const char* name;
        QByteArray other;
        bool same;
    } cases[] = {
        {"equal", data, true},
        {"the last byte differs", last, false},
        {"a byte in the middle differs", middle, false},
        {"shorter", data.left(data.size() - 1), false},
        {"empty", QByteArray(), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString b = disk->path(QStringLiteral("b%1.mov").arg(n++));
        ASSERT_TRUE(writeFile(b, c.other));
        // Asked both ways round, since the answer must not depend on which file is read first or
        // which one ends first.
        EXPECT_EQ(MediaMatcher::sameContent(a, b), c.same);
        EXPECT_EQ(MediaMatcher::sameContent(b, a), c.same);
    }
    // A path that cannot be read as a file has no content to be equal to, so the answer is false
    // rather than an error.
    EXPECT_FALSE(MediaMatcher::sameContent(a, disk->path("none.mov")));
    EXPECT_FALSE(MediaMatcher::sameContent(a, disk->mountPoint())) << "a folder";
}

// ---- Quick fingerprint ----------------------------------------------------------------------

TEST(MediaMatcherFingerprintTest, AnEmptyFileDigestsEightZeroBytes) {
    Folder f;
    // An empty file has a fingerprint, unlike a path that is absent or not a regular file. The
    // literal value pins what is digested: a change there would make fingerprints differ from
    // those computed before it.
    EXPECT_EQ(MediaMatcher::quickFingerprint(f.put(QStringLiteral("empty.mov"), {})),
              QStringLiteral("af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"));
}

// Up to and including 2 MiB only the first MiB is read; above that the last MiB is read as well. A
// difference outside the samples leaves the fingerprints equal, which is expected here and is the
// reason why candidates are also compared in full.
TEST(MediaMatcherFingerprintTest, SamplesTheFirstMiBAndPastTwoMiBTheLast) {
    Folder f;
    struct Case {
        const char* name;
        qint64 size;
        qint64 differingByte;
        bool equal;
        qint64 bytesRead;  // by one fingerprint
    };
    // The boundary is tested from both sides. At 2 MiB + 1 byte the samples cover bytes 0 to
    // 1048575 and 1048577 to 2097152, which leaves out just byte 1048576, the MiB of the last
    // case. At exactly 2 MiB the second half is not read at all, so even its last byte may differ.
    const Case cases[] = {
        {"1.5 MiB, differing after the first MiB", 3 * MiB / 2, MiB + 10, true, MiB},
        {"1.5 MiB, differing in the first MiB", 3 * MiB / 2, MiB - 1, false, MiB},
        {"exactly 2 MiB, differing in the second MiB", 2 * MiB, 2 * MiB - 1, true, MiB},
        {"2 MiB and a byte, differing in the last byte", 2 * MiB + 1, 2 * MiB, false, 2 * MiB},
        {"2 MiB and a byte, differing in the one byte not sampled", 2 * MiB + 1, MiB, true,
         2 * MiB},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray data = randomBytes(c.size, 7);
        const QString a = f.put(QStringLiteral("a%1.mov").arg(n), data);
        // The first file is already written, so the two differ in this one byte and nowhere else.
        data[c.differingByte] = static_cast<char>(data[c.differingByte] ^ 0x5a);
        const QString b = f.put(QStringLiteral("b%1.mov").arg(n++), data);
        // The counter runs on across calls, so the cost of one fingerprint is the difference
        // around it. The second file is fingerprinted after that check to keep its bytes out of
        // the difference.
        const qint64 before = MediaMatcher::fingerprintBytesRead();
        const std::optional<QString> fa = MediaMatcher::quickFingerprint(a);
        EXPECT_EQ(MediaMatcher::fingerprintBytesRead() - before, c.bytesRead);
        const std::optional<QString> fb = MediaMatcher::quickFingerprint(b);
        ASSERT_TRUE(fa && fb);
        EXPECT_EQ(fa->size(), 64);
        EXPECT_EQ(*fa == *fb, c.equal);
    }
}

TEST(MediaMatcherFingerprintTest, SizeIsPartOfTheFingerprint) {
    Folder f;
    EXPECT_NE(MediaMatcher::quickFingerprint(f.put(QStringLiteral("a.mov"), QByteArray(10, 'x'))),
              MediaMatcher::quickFingerprint(f.put(QStringLiteral("b.mov"), QByteArray(11, 'x'))));
}

// Opening a FIFO for reading normally waits until something opens it for writing, and here nothing
// does. The type has to be dealt with before a read can block, even though the path has the name
// of a media file.
TEST(MediaMatcherFingerprintTest, AFifoAFolderOrNothingGiveNoneAtOnce) {
    Folder f;
    const QString fifo = f.path(QStringLiteral("A001.mov"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(MediaMatcher::quickFingerprint(fifo).has_value());
    EXPECT_EQ(FileFacts(fifo), FileFacts());
    // The limit is generous because it only has to tell an immediate answer from a wait, also on a
    // slow machine.
    EXPECT_LT(timer.elapsed(), 5000) << "a FIFO without a writer must not hold the search";
    EXPECT_FALSE(MediaMatcher::quickFingerprint(f.path(QString())).has_value());
    EXPECT_FALSE(MediaMatcher::quickFingerprint(f.path(QStringLiteral("none.mov"))).has_value());
}

// ---- Two passes with folder inference ------------------------------------------------------

MediaIssue missing(const QString& expected, const QString& link) {
    MediaIssue issue;
    issue.kind = MediaIssue::Kind::missing;
    issue.fileName = expected.section(QLatin1Char('/'), -1);
    issue.expectedPath = expected;
    issue.linkPath = link;
    issue.eventName = QStringLiteral("Day 1");
    return issue;
}

// A001 is found at its new place, which ties the expected folder /Volumes/Old/Day 1 to New
// Place/Day 1. B001 and C001 were expected in the same old folder and start without candidates, so
// they can only be found through that tie. D001 was expected in Day 2, for which no file has been
// found.
TEST(MediaMatcherFinalizeTest, FilesOfAMovedFolderComeByInference) {
    Folder f;
    const QString moved = f.path(QStringLiteral("New Place/Day 1"));
    const QString a = f.put(QStringLiteral("New Place/Day 1/A001.mov"), "aaaa");
    const QString b = f.put(QStringLiteral("New Place/Day 1/B001.mov"), "bbbbbb");
    const QString c = f.put(QStringLiteral("New Place/Day 1/C001.mov"), "cc");
    const QString lib = QStringLiteral("/libs/L.fcpbundle/Day 1/Original Media/");
    const QList<MediaIssue> issues = {
        missing(QStringLiteral("/Volumes/Old/Day 1/A001.mov"), lib + QStringLiteral("A001.mov")),
        missing(QStringLiteral("/Volumes/Old/Day 1/B001.mov"), lib + QStringLiteral("B001.mov")),
        missing(QStringLiteral("/Volumes/Old/Day 1/C001.mov"), lib + QStringLiteral("C001.mov")),
        missing(QStringLiteral("/Volumes/Old/Day 2/D001.mov"), lib + QStringLiteral("D001.mov")),
    };
    QHash<QString, MediaMatch> table;
    table[issues[0].linkPath].candidates = {a};
    table[issues[0].linkPath].original = recorded(4);
    table[issues[1].linkPath].original = recorded(6);
    table[issues[2].linkPath].original = recorded(3);  // the file there has another size
    // D001 has no match yet: one is made.

    const QHash<QString, MediaMatch> result = MediaMatcher::finalize(table, issues);
    // Three matches went in and four come out, so each issue has a result even if the search left
    // no entry for it.
    ASSERT_EQ(result.size(), 4);
    // value returns a copy; binding it to a const reference keeps that copy alive until the end of
    // the test.
    const MediaMatch& ma = result.value(issues[0].linkPath);
    EXPECT_EQ(ma.status, MatchStatus::verified);
    EXPECT_EQ(ma.chosen, a);
    const MediaMatch& mb = result.value(issues[1].linkPath);
    EXPECT_EQ(mb.candidates, QStringList{b});
    EXPECT_EQ(mb.status, MatchStatus::verified);
    EXPECT_EQ(mb.chosen, b);
    // The place bonus is asked for instead of written as a number, because it depends on whether
    // the temporary folder shares a disk with the library path on the machine that runs the test.
    EXPECT_EQ(MediaMatcher::score(b, FileFacts(b), mb.original, QStringLiteral("B001.mov"), {b},
                                  issues[1].linkPath),
              1000 + 10 + 30 + MediaMatcher::preference(b, issues[1].linkPath));
    const MediaMatch& mc = result.value(issues[2].linkPath);
    EXPECT_EQ(mc.candidates, QStringList{c});
    // The file has 2 bytes and 3 were recorded. As the sole candidate it is still proposed, but
    // the inferred folder does not make up for the size.
    EXPECT_EQ(mc.status, MatchStatus::check) << "inferred, but not of the recorded size";
    EXPECT_EQ(mc.chosen, c);
    EXPECT_EQ(result.value(issues[3].linkPath).status, MatchStatus::notFound)
        << "another expected folder infers nothing";
    EXPECT_TRUE(QDir(moved).exists());
}

TEST(MediaMatcherFinalizeTest, AWrongSizeChoiceOfTheFirstPassIsNotVerifiedByTheSecond) {
    Folder f;
    // The name search found only a wrong-size copy of B001; the moved folder holds the right one.
    const QString a = f.put(QStringLiteral("Moved/A001.mov"), "aaaa");
    const QString right = f.put(QStringLiteral("Moved/B001.mov"), "bbbbbb");
    const QString wrong = f.put(QStringLiteral("Old Copy/B001.mov"), "bb");
    const QString lib = QStringLiteral("/libs/L.fcpbundle/Day 1/Original Media/");
    const QList<MediaIssue> issues = {
        missing(QStringLiteral("/Volumes/Old/Day 1/A001.mov"), lib + QStringLiteral("A001.mov")),
        missing(QStringLiteral("/Volumes/Old/Day 1/B001.mov"), lib + QStringLiteral("B001.mov")),
    };
    QHash<QString, MediaMatch> table;
    table[issues[0].linkPath].candidates = {a};
    table[issues[0].linkPath].original = recorded(4);
    // As the sole candidate of the first pass, the wrong copy becomes the choice before the folder
    // of A001 has been inferred. The second pass then meets it as an earlier choice that is still
    // in the list, and keeps it.
    table[issues[1].linkPath].candidates = {wrong};
    table[issues[1].linkPath].original = recorded(6);
    const MediaMatch mb = MediaMatcher::finalize(table, issues).value(issues[1].linkPath);
    // The right file gains 1000 for its size and 30 for the inferred folder on top of the name,
    // while the wrong one has the name alone. The order therefore changes although the choice does
    // not, and the status follows the chosen file.
    EXPECT_EQ(mb.candidates, (QStringList{right, wrong}));
    EXPECT_EQ(mb.chosen, wrong) << "the first pass's choice stays";
    EXPECT_EQ(mb.status, MatchStatus::check) << "but it is not pre-ticked for relinking";
}

// An unrelated "Audio 1.wav" of the same name, alone on the disks, once came out verified by
// inferring its own folder: without a recorded size nothing proves it is the original.
TEST(MediaMatcherFinalizeTest, ALoneFileWithoutARecordedSizeInfersItsOwnFolderButIsNotProven) {
    Folder f;
    const QString a = f.put(QStringLiteral("Moved/Audio 1.wav"), "aaaa");
    const QString lib = QStringLiteral("/libs/L.fcpbundle/Day 1/Original Media/");
    const QList<MediaIssue> issues = {missing(QStringLiteral("/Volumes/Old/Day 1/Audio 1.wav"),
                                              lib + QStringLiteral("Audio 1.wav"))};
    QHash<QString, MediaMatch> table;
    // The original is left unset, so neither a size nor a date is there to compare. The file is
    // found by its name, and its own folder then counts as the new place of the expected one.
    table[issues[0].linkPath].candidates = {a};
    const MediaMatch m = MediaMatcher::finalize(table, issues).value(issues[0].linkPath);
    EXPECT_EQ(m.status, MatchStatus::check);
    EXPECT_EQ(m.chosen, a) << "still proposed, for the person to tick";
    EXPECT_TRUE(m.proven.isEmpty());
    // The score is 10 for the name and 30 for the inferred folder plus the place bonus. This shows
    // that the file's own find earns it the folder weight, and that the status stays at check in
    // spite of it.
    EXPECT_EQ(MediaMatcher::score(a, FileFacts(a), std::nullopt, QStringLiteral("Audio 1.wav"), {a},
                                  issues[0].linkPath),
              10 + 30 + MediaMatcher::preference(a, issues[0].linkPath))
        << "the folder is inferred all the same";
}

}  // namespace
