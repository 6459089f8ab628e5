/*
 * Turns hand-made library records into checkups and compares the state, wording, ranking and
 * buttons that follow from them. Small builders make a library or a backup, and judged() groups
 * the backups by owner before it asks for the checkup. The early tests follow single facts through
 * the four steps, the middle ones cover backup dates and the choice of library, and the last ones
 * go from a step to its buttons and the requests they open. The verified-missing provider and the
 * time zone are shared by the whole process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>

#include "engines/checkup/Checkup.h"

namespace moravela {
namespace {

// Counts and sizes stay at their defaults, so a test sets just the facts it is about. The volume
// can be changed to place the same relative path on another disk.
LibraryRecord library(const QString& name, const QString& volume = QStringLiteral("V1")) {
    LibraryRecord record;
    record.volumeID = volume;
    record.relativePath = QStringLiteral("Projects/") + name + QStringLiteral(".fcpbundle");
    record.name = name;
    record.lastScanned = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    return record;
}

// The owner is the name of the folder around the backup, which is what attribution goes by. No
// modification date is set, and the 2020 scan date is older than the other backup dates used here,
// so a backup that falls back on it sorts last.
LibraryRecord backup(const QString& owner, const QString& name, qint64 size = 1000) {
    LibraryRecord record;
    record.volumeID = QStringLiteral("V1");
    record.relativePath = QStringLiteral("Movies/Final Cut Backups/") + owner + QLatin1Char('/') +
                          name + QStringLiteral(".fcpbundle");
    record.name = name;
    record.totalSize = size;
    record.lastScanned = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    return record;
}

// Render and cache are the chosen kinds, so proxy files do not count in any test that uses this
// helper. Leaving duplicates empty means no search was made, which differs from a search that
// found none.
LibraryCheckup judged(const LibraryRecord& lib, const QList<LibraryRecord>& backups = {},
                      std::optional<DuplicateFigures> duplicates = std::nullopt,
                      bool online = true) {
    return Checkup::checkup(lib, online, {GeneratedKind::render, GeneratedKind::cache},
                            Checkup::backupsByOwner(backups), duplicates);
}

TEST(CheckupStep, OnlyOneToFourNameAStep) {
    // A raw value outside 1 to 4 gives no step; it is not moved to the nearest one.
    EXPECT_EQ(checkupStepFromRaw(0), std::nullopt);
    EXPECT_EQ(checkupStepFromRaw(5), std::nullopt);
    EXPECT_EQ(checkupStepFromRaw(-1), std::nullopt);
    EXPECT_EQ(checkupStepFromRaw(1), CheckupStep::clean);
    EXPECT_EQ(checkupStepFromRaw(4), CheckupStep::duplicates);
    EXPECT_EQ(allCheckupSteps(),
              (QList<CheckupStep>{CheckupStep::clean, CheckupStep::gather, CheckupStep::lighten,
                                  CheckupStep::duplicates}));
}

// One library's facts against each step's state and detail line.
TEST(LibraryCheckup, StatesAndDetailsFollowTheFacts) {
    // Each case starts from a fresh library, changed by setUp. The backups number includes the
    // newest, which is kept, so 2 means one old backup. An empty duplicates value stands for no
    // search.
    struct Case {
        const char* name;
        std::function<void(LibraryRecord&)> setUp;
        int backups;
        std::optional<DuplicateFigures> duplicates;
        CheckupStep step;
        StepState state;
        QString detail;
    };
    const auto none = [](LibraryRecord&) {};
    // The clean step turns to do at exactly 100,000,000 bytes: 60,000,000 of render plus
    // 40,000,000 of cache reaches it. One byte less is done, although both round to "100 MB" in
    // the detail, so state and wording have to be checked separately.
    const QList<Case> cases = {
        {"clean at 100,000,000 bytes",
         [](LibraryRecord& r) {
             r.generated.render = 60'000'000;
             r.generated.cache = 40'000'000;
         },
         0,
         {},
         CheckupStep::clean,
         StepState::todo,
         QStringLiteral("100 MB of render files")},
        {"clean at 99,999,999 bytes",
         [](LibraryRecord& r) { r.generated.render = 99'999'999; },
         0,
         {},
         CheckupStep::clean,
         StepState::done,
         QStringLiteral("100 MB of render files")},
        {"kinds not chosen are not counted",
         [](LibraryRecord& r) { r.generated.proxy = 500'000'000; },
         0,
         {},
         CheckupStep::clean,
         StepState::done,
         QStringLiteral("0 bytes of render files")},
        {"links never counted",
         none,
         0,
         {},
         CheckupStep::gather,
         StepState::unknown,
         QStringLiteral("Not analysed yet")},
        {"missing files before the links are counted",
         [](LibraryRecord& r) { r.media.missingCount = 3; },
         0,
         {},
         CheckupStep::gather,
         StepState::todo,
         QStringLiteral("3 missing files")},
        {"one missing file",
         [](LibraryRecord& r) {
             // The detail uses the singular for one file. A link count of zero is a known count,
             // unlike an unset one, and the missing file still makes the step one to do.
             r.media.missingCount = 1;
             r.archivedLinkCount = 0;
         },
         0,
         {},
         CheckupStep::gather,
         StepState::todo,
         QStringLiteral("1 missing file")},
        {"everything linked into the archive",
         [](LibraryRecord& r) {
             // Six archived links against four external files would give a negative remainder. The
             // step must read that as nothing left outside.
             r.media.externalCount = 4;
             r.archivedLinkCount = 6;
         },
         0,
         {},
         CheckupStep::gather,
         StepState::done,
         QStringLiteral("Everything is in place")},
        {"rushes outside the archive and offline",
         [](LibraryRecord& r) {
             // Offline rushes count as outside too: 5 external plus 2 offline minus 3 archived
             // links leaves 4.
             r.media.externalCount = 5;
             r.media.offlineCount = 2;
             r.archivedLinkCount = 3;
         },
         0,
         {},
         CheckupStep::gather,
         StepState::todo,
         QStringLiteral("4 rushes outside the archive")},
        {"one backup is kept",
         none,
         1,
         {},
         CheckupStep::lighten,
         StepState::done,
         QStringLiteral("Nothing to take out")},
        {"one old backup",
         none,
         2,
         {},
         CheckupStep::lighten,
         StepState::todo,
         QStringLiteral("1 old backup")},
        {"rushes inside and two old backups",
         [](LibraryRecord& r) {
             // Both reasons to lighten hold at once, so the detail joins them. Three backups minus
             // the newest leaves two old ones.
             r.media.internalCount = 7;
             r.originalMediaSize = 2'500'000'000;
         },
         3,
         {},
         CheckupStep::lighten,
         StepState::todo,
         QStringLiteral("7 rushes in the library (2.5 GB) · 2 old backups")},
        {"no search yet",
         none,
         0,
         {},
         CheckupStep::duplicates,
         StepState::unknown,
         QStringLiteral("Searched when you open the library")},
        {"a search that found nothing extra", none, 0, DuplicateFigures{0, 0, true},
         CheckupStep::duplicates, StepState::done, QStringLiteral("No duplicates")},
        {"extra copies", none, 0, DuplicateFigures{3, 1'500'000, true}, CheckupStep::duplicates,
         StepState::todo, QStringLiteral("3 duplicates (1.5 MB)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRecord lib = library(QStringLiteral("Film"));
        c.setUp(lib);
        QList<LibraryRecord> backups;
        for (int i = 0; i < c.backups; ++i) {
            // The names run 20240101_1200, 20240102_1200 and so on, so each backup has its own
            // date and the newest is never in doubt.
            backups << backup(QStringLiteral("Film"), QStringLiteral("2024010%1_1200").arg(i + 1));
        }
        const LibraryCheckup item = judged(lib, backups, c.duplicates);
        EXPECT_EQ(item.state(c.step), c.state);
        EXPECT_EQ(item.detail(c.step), c.detail);
    }
}

TEST(LibraryCheckup, VerifiedMarksAboveTheMissingCountGiveNoneMissing) {
    LibraryRecord lib = library(QStringLiteral("Film"));
    lib.media.missingCount = 2;
    // Five verified marks against two missing files would give -3, so the count has to stop at
    // zero.
    setVerifiedMissingProvider([](const LibraryRecord&) { return 5; });
    const LibraryCheckup item = judged(lib);
    // The provider is global, so it is removed as soon as the checkup is made; left in place, it
    // would change the missing counts of later tests.
    setVerifiedMissingProvider(nullptr);
    EXPECT_EQ(item.missing, 0);
    // With nothing missing the step depends on the archived links, which were never counted, so it
    // is unknown and not done.
    EXPECT_EQ(item.state(CheckupStep::gather), StepState::unknown);
}

TEST(LibraryCheckup, NextStepSkipsUnknownStepsAndDoneCountIgnoresThem) {
    LibraryRecord lib = library(QStringLiteral("Film"));
    // The defaults give no render files, nothing inside and no backups, which settles clean and
    // lighten. Links and duplicates have not been looked at.
    LibraryCheckup item = judged(lib);
    // Clean and lighten done, gather and duplicates unknown: in order, with two steps done.
    EXPECT_EQ(item.nextStep(), std::nullopt);
    EXPECT_EQ(item.doneCount(), 2);

    // The fields are changed on the finished checkup, and the answers below follow, so steps are
    // judged when asked and not when the checkup is made.
    item.duplicates = DuplicateFigures{1, 10, true};
    EXPECT_EQ(item.nextStep(), CheckupStep::duplicates);
    // Lighten comes before duplicates, so it takes over as the next step. It also stops being
    // done, which leaves clean alone in the count.
    item.inside = 1;
    EXPECT_EQ(item.nextStep(), CheckupStep::lighten);
    EXPECT_EQ(item.doneCount(), 1);
}

// The 100 bytes of render files are far below the limit that makes cleaning a step to do, yet they
// still count as space to free.
TEST(LibraryCheckup, SpaceToFreeSumsEveryStepButKeepsTheNewestBackup) {
    LibraryRecord lib = library(QStringLiteral("Film"));
    lib.generated.render = 100;
    lib.media.internalCount = 1;
    lib.originalMediaSize = 2000;
    const LibraryCheckup item =
        judged(lib,
               {backup(QStringLiteral("Film"), QStringLiteral("20240101_1200"), 10),
                backup(QStringLiteral("Film"), QStringLiteral("20240301_1200"), 99'000),
                backup(QStringLiteral("Film"), QStringLiteral("20240201_1200"), 30)},
               DuplicateFigures{1, 5, true});
    // The backups were passed in mixed order, so a newest one in front shows that the checkup
    // sorts them. Other code relies on the first being the one to keep.
    EXPECT_EQ(item.backups.first().name, QStringLiteral("20240301_1200"));
    // 10 plus 30 for the two older backups; the 99,000 bytes of the newest are left out.
    EXPECT_EQ(item.extraBackupBytes(), 40);
    EXPECT_EQ(item.spaceToFree(), 100 + 2000 + 40 + 5);
}

TEST(LibraryCheckup, InsideBytesAreZeroWithNothingInside) {
    LibraryRecord lib = library(QStringLiteral("Film"));
    // The size is set while the count of internal files stays at zero, and the count decides.
    lib.originalMediaSize = 5000;
    EXPECT_EQ(judged(lib).insideBytes, 0);
}

TEST(CheckupBackups, AttributedByFolderNameOnlyAndOnlyInsideABackupFolder) {
    // The name begins with "Film", but the path lies under Projects and not in a backup folder, so
    // it must not be attributed to the library.
    LibraryRecord stray = library(QStringLiteral("Film 2024-01-01"));
    const QList<LibraryRecord> backups = {
        backup(QStringLiteral("Film"), QStringLiteral("20240101_1200")),
        backup(QStringLiteral("Other"), QStringLiteral("20240101_1200")), stray};
    const LibraryCheckup onFirstDisk = judged(library(QStringLiteral("Film")), backups);
    // The backups are on V1 and this library is on V2, yet it gets the same ones: the disk plays
    // no part in the attribution.
    const LibraryCheckup onSecondDisk =
        judged(library(QStringLiteral("Film"), QStringLiteral("V2")), backups);
    // Ends the test if the list is empty, since first() below needs an entry.
    ASSERT_EQ(onFirstDisk.backups.size(), 1);
    EXPECT_EQ(onFirstDisk.backups, onSecondDisk.backups);
    EXPECT_EQ(onFirstDisk.backups.first().relativePath,
              QStringLiteral("Movies/Final Cut Backups/Film/20240101_1200.fcpbundle"));
}

// Fixes the zone for tests that read a local time from a backup's name. Tokyo is nine hours ahead
// of UTC all year, so the expected values do not depend on the machine or the season.
class LocalTimeZone : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // The value is copied, because changing TZ may invalidate the pointer from getenv. An
        // empty optional means the variable was not set, which TearDown must tell apart from an
        // empty value.
        saved_ = old ? std::optional<QByteArray>(old) : std::nullopt;
        qputenv("TZ", "Asia/Tokyo");
        // Makes the C library read TZ again; changing the variable alone may leave the old zone in
        // use.
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            qputenv("TZ", *saved_);
        } else {
            // Removes the variable when there was none before, since an empty TZ is not the same
            // as an unset one.
            qunsetenv("TZ");
        }
        tzset();
    }
    std::optional<QByteArray> saved_;
};

TEST_F(LocalTimeZone, BackupDateComesFromTheNameThenModificationThenLastScan) {
    LibraryRecord named = backup(QStringLiteral("Film"), QStringLiteral("20240105_1430 Film"));
    // A modification date far from the one in the name shows that the name wins. 14:30 in Tokyo is
    // 05:30 UTC.
    named.modified = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(Checkup::backupDate(named).toUTC(),
              QDateTime(QDate(2024, 1, 5), QTime(5, 30), Qt::UTC));

    LibraryRecord modified = backup(QStringLiteral("Film"), QStringLiteral("Film copy"));
    modified.modified = QDateTime(QDate(2023, 6, 1), QTime(8, 0), Qt::UTC);
    EXPECT_EQ(Checkup::backupDate(modified), *modified.modified);

    // The name begins with a year but holds no full date and time, and there is no modification
    // date either, so the last scan is used.
    const LibraryRecord scanned = backup(QStringLiteral("Film"), QStringLiteral("2024_bad_name"));
    EXPECT_EQ(Checkup::backupDate(scanned), scanned.lastScanned);

    // Newest first, each by its own kind of date; equal dates keep their order.
    LibraryRecord twin = backup(QStringLiteral("Film"), QStringLiteral("twin"));
    // Shares the modification date of "Film copy" and comes after it in the input, so a stable
    // sort must leave it after.
    twin.modified = modified.modified;
    const QList<LibraryRecord> sorted = Checkup::newestFirst({scanned, modified, named, twin});
    QStringList names;
    for (const LibraryRecord& record : sorted) {
        names << record.name;
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("20240105_1430 Film"), QStringLiteral("Film copy"),
                                  QStringLiteral("twin"), QStringLiteral("2024_bad_name")}));
}

// Render bytes are the only fact set, so the amount decides both the space to free and whether
// cleaning is a step to do, from 100,000,000 bytes on.
LibraryCheckup withSpace(const QString& name, qint64 bytes, bool online = true) {
    LibraryRecord lib = library(name);
    lib.generated.render = bytes;
    return judged(lib, {}, std::nullopt, online);
}

// "Tidy" has 10 bytes and no step to do. "Away" would free the most but is offline. "First" and
// "Tie" free the same amount, so the earlier in the list must win.
TEST(CheckupRanking, RecommendedIsOnlineWithAStepToDoAndFreesTheMost) {
    const LibraryCheckup inOrder = withSpace(QStringLiteral("Tidy"), 10);
    const LibraryCheckup offline = withSpace(QStringLiteral("Away"), 900'000'000'000, false);
    const LibraryCheckup first = withSpace(QStringLiteral("First"), 500'000'000);
    const LibraryCheckup tie = withSpace(QStringLiteral("Tie"), 500'000'000);
    const LibraryCheckup small = withSpace(QStringLiteral("Small"), 200'000'000);
    const QList<LibraryCheckup> items = {inOrder, offline, small, first, tie};

    // Checked first, because the lines below dereference the result.
    ASSERT_TRUE(Checkup::recommended(items));
    EXPECT_EQ(Checkup::recommended(items)->lib.name, QStringLiteral("First"));
    // The second argument is the id of a library to pass over, which lets the equal one behind it
    // come forward.
    EXPECT_EQ(Checkup::recommended(items, first.lib.id())->lib.name, QStringLiteral("Tie"));
    // One has nothing to do and the other is offline, so there is no recommendation, not even a
    // second-best one.
    EXPECT_EQ(Checkup::recommended({inOrder, offline}), std::nullopt);

    QStringList order;
    // Unlike the recommendation, this order keeps offline libraries, so "Away" leads with the most
    // space. Small precedes First in the input but has less to free, so it moves behind both equal
    // ones.
    for (const LibraryCheckup& item : Checkup::toWorkOnOrder(items)) {
        order << item.lib.name;
    }
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("Away"), QStringLiteral("First"), QStringLiteral("Tie"),
                           QStringLiteral("Small"), QStringLiteral("Tidy")}));
}

// Every row of the step's buttons, with what each opens.
TEST(StepActions, ButtonsOfEachStep) {
    // The two missing figures act separately: missingCount from the record decides whether the
    // find button is there, and missing, what is left after the checks, decides whether it is the
    // primary one. With 0 and 2 both buttons appear and gathering leads.
    struct Case {
        const char* name;
        CheckupStep step;
        int missing;
        int missingCount;
        int inside;
        int backups;
        std::optional<DuplicateFigures> duplicates;
        QStringList titles;
        QList<bool> primary;
        QString primaryTitle;  // what StepActions::primary runs; empty for none
    };
    const QString clean = QStringLiteral("Clean…");
    const QString find = QStringLiteral("Find Missing Files…");
    const QString gather = QStringLiteral("Gather into the Archive…");
    const QString takeOut = QStringLiteral("Take the Rushes Out…");
    const QString deleteOld = QStringLiteral("Delete Old Backups…");
    const QString compare = QStringLiteral("Compare…");
    const QList<Case> cases = {
        {"clean", CheckupStep::clean, 0, 0, 0, 0, {}, {clean}, {true}, clean},
        {"gather with missing files",
         CheckupStep::gather,
         3,
         3,
         0,
         0,
         {},
         {find, gather},
         {true, false},
         find},
        {"gather with every missing file checked",
         CheckupStep::gather,
         0,
         2,
         0,
         0,
         {},
         {find, gather},
         {false, true},
         gather},
        {"gather with nothing missing",
         CheckupStep::gather,
         0,
         0,
         0,
         0,
         {},
         {gather},
         {true},
         gather},
        {"lighten with rushes inside",
         CheckupStep::lighten,
         0,
         0,
         4,
         0,
         {},
         {takeOut},
         {true},
         takeOut},
        {"lighten with old backups only",
         CheckupStep::lighten,
         0,
         0,
         0,
         3,
         {},
         {takeOut, deleteOld},
         {false, true},
         deleteOld},
        {"lighten with rushes and old backups",
         CheckupStep::lighten,
         0,
         0,
         2,
         2,
         {},
         {takeOut, deleteOld},
         {true, false},
         takeOut},
        {"lighten with nothing: the first action still runs",
         CheckupStep::lighten,
         0,
         0,
         0,
         1,
         {},
         {takeOut},
         {false},
         takeOut},
        {"duplicates not searched", CheckupStep::duplicates, 0, 0, 0, 0, {}, {}, {}, {}},
        {"duplicates without groups",
         CheckupStep::duplicates,
         0,
         0,
         0,
         0,
         DuplicateFigures{0, 0, false},
         {},
         {},
         {}},
        {"duplicates with groups but nothing extra",
         CheckupStep::duplicates,
         0,
         0,
         0,
         0,
         DuplicateFigures{0, 0, true},
         {compare},
         {true},
         compare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in by hand and not through judged(), so that missing can differ from the record's
        // own count without a provider.
        LibraryCheckup item;
        item.lib = library(QStringLiteral("Film"));
        item.lib.media.missingCount = c.missingCount;
        item.missing = c.missing;
        item.inside = c.inside;
        item.duplicates = c.duplicates;
        // The first backup is taken as the newest and kept: one gives no delete button, while
        // three give one for the other two.
        for (int i = 0; i < c.backups; ++i) {
            item.backups << backup(QStringLiteral("Film"), QStringLiteral("b%1").arg(i));
        }
        const QList<StepActions::Action> actions = StepActions::buttons(c.step, item);
        QStringList titles;
        QList<bool> primary;
        for (const StepActions::Action& action : actions) {
            titles << action.title;
            primary << action.primary;
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(primary, c.primary);
        // The primary action falls back on the first button when none is marked, as with a single
        // backup and nothing inside. A step without buttons has no action, which is compared as an
        // empty title.
        const auto run = StepActions::primary(c.step, item);
        EXPECT_EQ(run ? run->title : QString(), c.primaryTitle);
    }
}

TEST(StepActions, EachButtonOpensItsSheetForThisLibraryWithAFreshRequest) {
    LibraryCheckup item;
    item.lib = library(QStringLiteral("Film"));
    const QString id = item.lib.id();
    // Each fact here is needed for a button: a missing file puts the find button ahead of
    // gathering, and more than one backup adds the delete button. Without them the index 1 used
    // below would be out of range.
    item.lib.media.missingCount = 1;
    item.missing = 1;
    item.inside = 1;
    item.duplicates = DuplicateFigures{1, 1, true};
    // The names hold no dates, so the position in the list is what marks the first as the newest.
    item.backups = {backup(QStringLiteral("Film"), QStringLiteral("new")),
                    backup(QStringLiteral("Film"), QStringLiteral("old1")),
                    backup(QStringLiteral("Film"), QStringLiteral("old2"))};

    // Builds the buttons anew at each call and opens the sheet of the one at that index, so two
    // calls give two separate requests.
    const auto sheetOf = [&](CheckupStep step, int index) {
        return StepActions::buttons(step, item).at(index).sheet();
    };
    const ActiveSheet cleanSheet = sheetOf(CheckupStep::clean, 0);
    // The kind is asserted before each sheet is read, since the next line dereferences the result
    // of the same cast.
    ASSERT_TRUE(cleanSheet.as<CleanRequest>());
    EXPECT_EQ(cleanSheet.as<CleanRequest>()->libraryIDs, QSet<QString>{id});
    // Opening the same step twice gives different ids, so the second sheet is not taken for the
    // first.
    EXPECT_NE(cleanSheet.id(), sheetOf(CheckupStep::clean, 0).id());

    const ActiveSheet relink = sheetOf(CheckupStep::gather, 0);
    ASSERT_TRUE(relink.as<RelinkRequest>());
    EXPECT_EQ(relink.as<RelinkRequest>()->libraryIDs, QSet<QString>{id});
    EXPECT_TRUE(relink.as<RelinkRequest>()->searchPhotos);

    const ActiveSheet gather = sheetOf(CheckupStep::gather, 1);
    ASSERT_TRUE(gather.as<RushesRequest>());
    EXPECT_EQ(gather.as<RushesRequest>()->mode, RushMode::moveOut);
    // Gathering and taking out share the moveOut mode. This flag is what tells them apart: true
    // here, false for the rushes taken out of the library.
    EXPECT_TRUE(gather.as<RushesRequest>()->onlyElsewhere);

    const ActiveSheet takeOut = sheetOf(CheckupStep::lighten, 0);
    ASSERT_TRUE(takeOut.as<RushesRequest>());
    EXPECT_EQ(takeOut.as<RushesRequest>()->libraryIDs, QSet<QString>{id});
    EXPECT_EQ(takeOut.as<RushesRequest>()->mode, RushMode::moveOut);
    EXPECT_FALSE(takeOut.as<RushesRequest>()->onlyElsewhere);

    // The old backups only: never the library itself, never the newest backup.
    const ActiveSheet backups = sheetOf(CheckupStep::lighten, 1);
    ASSERT_TRUE(backups.as<BackupCleanupRequest>());
    EXPECT_EQ(backups.as<BackupCleanupRequest>()->selection,
              (QSet<QString>{item.backups[1].id(), item.backups[2].id()}));

    const ActiveSheet compare = sheetOf(CheckupStep::duplicates, 0);
    ASSERT_TRUE(compare.as<DuplicatesRequest>());
    EXPECT_EQ(compare.as<DuplicatesRequest>()->libraryID, id);
}

}  // namespace
}  // namespace moravela
