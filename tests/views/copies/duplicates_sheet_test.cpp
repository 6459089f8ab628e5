// The copies-elsewhere sheet: what it shows for a report, how the choices add up, and what a
// move leaves on the disks, in the store and on screen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTimeZone>
#include <memory>

#include "engines/cleanup/Duplicates.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"
#include "support/Files.h"
#include "support/ShellFixture.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"
#include "views/copies/DuplicatesSheet.h"

namespace moravela {
namespace {

// Builds a copy as plain data without touching the disk, so its path only has to exist in tests
// that really move files. Each copy gets the same modification time, 14 March 2026 at 09:00 UTC,
// which lets a test rebuild the expected date text from another call instead of hard-coding a date
// format. By default a copy is used by no library and lies outside the archive folders.
DuplicateCopy copyAt(const QString& path, qint64 size, const QString& disk,
                     const QStringList& usedBy = {},
                     const std::optional<QString>& archiveFolder = std::nullopt) {
    DuplicateCopy copy;
    copy.path = path;
    copy.size = size;
    copy.disk = disk;
    copy.usedBy = usedBy;
    copy.archiveFolder = archiveFolder;
    copy.modified = QDateTime(QDate(2026, 3, 14), QTime(9, 0), QTimeZone::utc());
    return copy;
}

// The catalog holds "Wedding" on the disk "Studio"; the store's search is a counting stand-in
// that leaves the report to each test.
class DuplicatesSheetTest : public ::testing::Test {
  protected:
    // English is set first because the tests compare literal sentences. The hook goes into the
    // store when it is made and only notes the library's id, so opening a sheet starts no real
    // search that could replace the report a test has set.
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        CatalogStore::Hooks hooks;
        hooks.refreshDuplicates = [this](CatalogStore&, const LibraryRecord& record, bool) {
            refreshed << record.id();
        };
        store = fixture.makeStore(hooks);
        wedding = fixture.library(QStringLiteral("Wedding"));
        test::ShellFixture::catalog(*store, {wedding});
    }
    // The store is shut down while the fixture and the recording lists still exist, since its hook
    // writes to them through the captured test object.
    void TearDown() override { store->shutdown(CatalogStore::kQuitWait); }

    // Fills in only the seams the test left empty, so that no real dialog can block the run. The
    // default confirmations note what they were asked and return `answer` as it stands at that
    // moment, so a test may change it after the sheet is open. The default folder choice is empty,
    // as when the chooser is cancelled. Without an id the sheet opens for "Wedding".
    std::unique_ptr<DuplicatesSheet> open(DuplicatesSheet::Seams seams = {},
                                          const QString& id = {}) {
        if (!seams.confirmMove) {
            seams.confirmMove = [this](int count) {
                asked << count;
                return answer;
            };
        }
        if (!seams.confirmArchive) {
            seams.confirmArchive = [this](int count, const QString& folders) {
                asked << count;
                askedFolders << folders;
                return answer;
            };
        }
        if (!seams.chooseFolder) {
            seams.chooseFolder = [] { return std::optional<QString>(); };
        }
        if (!seams.reveal) {
            seams.reveal = [this](const QStringList& paths) { revealed << paths; };
        }
        DuplicatesRequest request;
        request.libraryID = id.isEmpty() ? wedding.id() : id;
        auto sheet = std::make_unique<DuplicatesSheet>(*store, request, nullptr, seams);
        sheet->show();
        // Lets pending show and layout work finish, because the tests then click at positions
        // inside the boxes.
        QCoreApplication::processEvents();
        return sheet;
    }
    // Replaces the report of "Wedding" alone and writes the whole map back, so reports of other
    // libraries survive. The signature 7 is a marker: a later test checks that it is still there
    // once moved copies have been pruned.
    void setReport(const QList<DuplicateGroup>& groups) {
        QHash<QString, DuplicateReport> reports = store->duplicates();
        reports.insert(wedding.id(), DuplicateReport{7, groups});
        store->setDuplicates(reports);
    }
    // On the box itself: a checkbox wider than its label answers no click beyond it.
    static void click(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    // Runs the event loop while waiting, since the end of a move has to reach the sheet on the
    // main thread. It returns true at once if no move is under way, so it belongs after the click
    // or key that starts one. After 30 seconds it gives up and returns false.
    static bool done(DuplicatesSheet& sheet) {
        return QTest::qWaitFor([&] { return !sheet.isMoving(); }, 30000);
    }
    QString studio(const QString& relative) const {
        return fixture.studio.path() + QLatin1Char('/') + relative;
    }

    // Declared before the store, so it is destroyed after it: members go in reverse order.
    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    LibraryRecord wedding;
    // Ids in the order the searches were asked for, with repeats kept, so a second search of the
    // same library would show.
    QStringList refreshed;
    QList<int> asked;
    QStringList askedFolders;
    QList<QStringList> revealed;
    // Refusal is the default: a test that wants a move to go ahead has to set this to true.
    bool answer = false;
};

// The same store serves the four cases in turn, and each iteration destroys its sheet before the
// next one changes the catalog. The last case leaves the catalog empty but still opens the sheet
// with Wedding's id, which is why its subtitle is expected to be empty.
TEST_F(DuplicatesSheetTest, StatesBeforeAnyCopyIsKnown) {
    struct Case {
        const char* name;
        bool catalogued;
        bool computing;
        bool offlineLibrary;
        const char* line;
    };
    const Case cases[] = {
        {"searching", true, true, false, "Looking for other copies…"},
        {"nothing found", true, false, false, "No other copy found."},
        {"an unplugged library", true, false, true, "No other copy found."},
        {"a library no longer catalogued", false, false, false, "No other copy found."},
    };
    // This library only has to be present in the catalog to bring up the warning; the sheet is
    // still opened for "Wedding".
    const LibraryRecord away = test::ShellFixture::offlineLibrary(QStringLiteral("Away"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<LibraryRecord> records;
        if (c.catalogued) {
            records << wedding;
        }
        if (c.offlineLibrary) {
            records << away;
        }
        store->setLibraries(records);
        store->setComputingDuplicates(c.computing ? QSet<QString>{wedding.id()} : QSet<QString>{});
        // Cleared for each case, so the expectation below sees only the search asked for by this
        // opening.
        refreshed.clear();
        auto sheet = open();
        EXPECT_EQ(sheet->emptyLine()->text(), QString::fromUtf8(c.line));
        EXPECT_TRUE(sheet->emptyLine()->isVisible());
        EXPECT_EQ(sheet->spinner()->isVisible(), c.computing);
        EXPECT_EQ(sheet->searchButton()->isEnabled(), !c.computing);
        EXPECT_EQ(sheet->subtitle()->text(), c.catalogued ? QStringLiteral("Wedding") : QString());
        EXPECT_EQ(refreshed, c.catalogued ? QStringList{wedding.id()} : QStringList{})
            << "a search is asked for when the sheet opens, for a catalogued library only";
        EXPECT_EQ(sheet->warning()->isVisible(), c.offlineLibrary);
        if (c.offlineLibrary) {
            EXPECT_EQ(sheet->warningLine()->text(),
                      QStringLiteral("1 library is on a disconnected disk: its rushes may "
                                     "appear here."));
        }
        EXPECT_FALSE(sheet->moveButton()->isEnabled());
        EXPECT_FALSE(sheet->deselectButton()->isEnabled());
        EXPECT_EQ(sheet->moveButton()->text(),
                  trf("Move to the Moravela Trash (%d · %@)", 0, byteCountText(0)));
        EXPECT_TRUE(sheet->movingRow()->isHidden());
    }
}

// The three names are picked so that the orders differ: by character code "B" is 66, "a" 97 and
// "b" 98, giving Beta, alpha, beta, whereas an order that ignores case would put alpha first and
// bring Beta and beta together. Two copies of 100 bytes on "Beta" make the 200 bytes of its
// heading, although other libraries use both.
TEST_F(DuplicatesSheetTest, DiskColumnsFollowCharacterCodesAndCountEveryCopy) {
    setReport({{"/k/a.mov",
                "a.mov",
                100,
                {copyAt("/b/x/a.mov", 100, "Beta", {"Second", "Third"}),
                 copyAt("/b/y/a.mov", 100, "Beta", {"Second"}), copyAt("/l/a.mov", 100, "alpha"),
                 copyAt("/u/a.mov", 100, "beta")}}});
    {
        // A copy whose attributes carry no date shows its size alone.
        QHash<QString, DuplicateReport> reports = store->duplicates();
        // Index 3 is the copy on "beta". The change is made before the sheet opens, so the labels
        // are built from it.
        reports[wedding.id()].groups[0].copies[3].modified.reset();
        store->setDuplicates(reports);
    }
    auto sheet = open();
    ASSERT_FALSE(sheet->emptyLine()->isVisible());
    QStringList lines;
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        lines << label->text();
    }
    // The count compares whole strings, so a label with size and date does not match the bare
    // size. Four copies therefore split into one undated label here and three dated ones below.
    EXPECT_EQ(lines.count(byteCountText(100)), 1);
    EXPECT_EQ(lines.count(byteCountText(100) + QStringLiteral(" · ") +
                          formatDate(copyAt("/", 0, "").modified.value(), false)),
              3);
    ASSERT_EQ(sheet->columns().size(), 3);
    QStringList order;
    for (const DuplicatesSheet::Column& column : sheet->columns()) {
        order << column.disk;
    }
    EXPECT_EQ(order, (QStringList{"Beta", "alpha", "beta"})) << "upper case first, apart";

    const DuplicatesSheet::Column& used = sheet->columns()[0];
    EXPECT_EQ(used.count->text(), trf("%d copies · %@", 2, byteCountText(200)))
        << "used copies count too";
    // Both copies on "Beta" are used, so the box for the whole disk has nothing to choose. It must
    // not appear checked merely because no deletable copy is left unchosen.
    EXPECT_FALSE(used.all->isEnabled());
    EXPECT_FALSE(used.all->isChecked());
    ASSERT_EQ(sheet->boxes(QStringLiteral("/b/x/a.mov")).size(), 1);
    EXPECT_FALSE(sheet->boxes(QStringLiteral("/b/x/a.mov"))[0]->isEnabled());
    ASSERT_EQ(sheet->usedLines(QStringLiteral("/b/x/a.mov")).size(), 1);
    EXPECT_EQ(sheet->usedLines(QStringLiteral("/b/x/a.mov"))[0]->text(),
              QStringLiteral("used by Second, Third"));
    EXPECT_TRUE(sheet->boxes(QStringLiteral("/l/a.mov"))[0]->isEnabled());
    EXPECT_TRUE(sheet->usedLines(QStringLiteral("/l/a.mov")).isEmpty());
    // None of these copies carries an archive folder, so the section is not built at all and the
    // accessor gives null.
    EXPECT_EQ(sheet->archiveSection(), nullptr);
}

// Disk "A" has three copies, but one is used by "Other", so the box for the whole disk stands for
// two. The copy on "B" is there to show that neither direction of that box reaches across disks.
TEST_F(DuplicatesSheetTest, AllOfThisDiskFollowsTheCopiesOfItsDiskOnly) {
    setReport({{"/k/a.mov",
                "a.mov",
                100,
                {copyAt("/a/1/a.mov", 100, "A"), copyAt("/a/2/a.mov", 100, "A"),
                 copyAt("/a/3/a.mov", 100, "A", {"Other"}), copyAt("/b/a.mov", 100, "B")}}});
    auto sheet = open();
    ASSERT_EQ(sheet->columns().size(), 2);
    QCheckBox* all = sheet->columns()[0].all;
    // Looks the box up again at each use instead of keeping a pointer across clicks. For a path
    // that is not listed, value(0) gives null where an index would be out of range.
    const auto box = [&](const char* path) {
        return sheet->boxes(QString::fromUtf8(path)).value(0);
    };
    // Chosen first, so that it is already part of the selection when the box of disk "A" is later
    // ticked and unticked.
    click(box("/b/a.mov"));
    click(box("/a/1/a.mov"));
    EXPECT_FALSE(all->isChecked());
    click(box("/a/2/a.mov"));
    EXPECT_TRUE(all->isChecked()) << "every deletable copy chosen one by one";
    click(box("/a/2/a.mov"));
    EXPECT_FALSE(all->isChecked());
    // At this point only /a/1 is chosen on the disk. The click adds /a/2, and with /b that makes
    // three copies of 100 bytes, the 300 bytes in the button's title.
    click(all);
    EXPECT_EQ(sheet->selected(), (QSet<QString>{"/a/1/a.mov", "/a/2/a.mov", "/b/a.mov"}))
        << "the used copy is never chosen";
    EXPECT_TRUE(box("/a/2/a.mov")->isChecked());
    EXPECT_EQ(sheet->moveButton()->text(),
              trf("Move to the Moravela Trash (%d · %@)", 3, byteCountText(300)));
    // The second click takes both choices on "A" back, including /a/1, which had been ticked by
    // hand.
    click(all);
    EXPECT_EQ(sheet->selected(), (QSet<QString>{"/b/a.mov"})) << "other disks' choices stay";
}

// The confirmation is refused throughout because `answer` stays false. That is what lets one sheet
// serve the whole loop: each click on the button asks its question, nothing is deleted, and the
// choices pile up from step to step.
TEST_F(DuplicatesSheetTest, ArchiveCopiesHaveTheirOwnChoiceAndConfirmation) {
    setReport(
        {{"/k/a.mov",
          "a.mov",
          100,
          {copyAt("/b/Moravela Archive/Trip/a.mov", 100, "B", {}, QStringLiteral("Trip")),
           copyAt("/c/Moravela Archive/Alps/a.mov", 100, "C", {}, QStringLiteral("Alps")),
           copyAt("/d/Moravela Archive/Used/a.mov", 100, "D", {"Second"}, QStringLiteral("Used")),
           copyAt("/e/a.mov", 100, "E")}},
         {"/k/b.mov",
          "b.mov",
          50,
          {copyAt("/b/Moravela Archive/Trip/b.mov", 50, "B", {}, QStringLiteral("Trip"))}}});
    auto sheet = open();
    ASSERT_NE(sheet->archiveSection(), nullptr);
    // Four disks hold copies, but those on B, C and D lie in archive folders, which leaves the
    // column of "E" alone.
    ASSERT_EQ(sheet->columns().size(), 1) << "archive copies have no disk column";
    EXPECT_EQ(sheet->columns()[0].disk, QStringLiteral("E"));
    const QString used = QStringLiteral("/d/Moravela Archive/Used/a.mov");
    EXPECT_FALSE(sheet->boxes(used)[0]->isEnabled());
    EXPECT_EQ(sheet->usedLines(used)[0]->text(),
              QStringLiteral("Used by: Second (can't be deleted here)"));
    EXPECT_FALSE(sheet->archiveButton()->isEnabled());

    struct Step {
        const char* path;
        int count;
        const char* folders;
    };
    // The folder names are what the confirmation receives. Two files of "Trip" name it once, and
    // adding "Alps" last still puts it first, so the names are distinct and sorted rather than in
    // order of choice.
    const Step steps[] = {
        {"/b/Moravela Archive/Trip/a.mov", 1, "Trip"},
        {"/b/Moravela Archive/Trip/b.mov", 2, "Trip"},
        {"/c/Moravela Archive/Alps/a.mov", 3, "Alps, Trip"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.path);
        click(sheet->boxes(QString::fromUtf8(step.path))[0]);
        EXPECT_EQ(sheet->archiveButton()->text(),
                  trf("Delete These Archive Copies… (%d)", step.count));
        EXPECT_FALSE(sheet->moveButton()->isEnabled()) << "archive copies never count there";
        QTest::mouseClick(sheet->archiveButton(), Qt::LeftButton);
        // Guards the takeLast calls, which need a list that is not empty. Taking the entry out
        // also means that a later step cannot pass on the answer of an earlier one.
        ASSERT_FALSE(askedFolders.isEmpty());
        EXPECT_EQ(askedFolders.takeLast(), QString::fromUtf8(step.folders));
        EXPECT_EQ(asked.takeLast(), step.count);
    }
    // Adds an ordinary copy to the three archive ones, so that a single click on Deselect has to
    // empty both selections.
    click(sheet->boxes(QStringLiteral("/e/a.mov"))[0]);
    EXPECT_TRUE(sheet->deselectButton()->isEnabled());
    QTest::mouseClick(sheet->deselectButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->selected().isEmpty());
    EXPECT_TRUE(sheet->selectedArchive().isEmpty());
    EXPECT_FALSE(sheet->deselectButton()->isEnabled());
    EXPECT_FALSE(sheet->boxes(QStringLiteral("/e/a.mov"))[0]->isChecked());
}

// Return takes the same path as the move button, including its confirmation, and does nothing
// while no copy is chosen. A refusal has to leave the selection as it was, so the person can go on
// from there.
TEST_F(DuplicatesSheetTest, ReturnAsksBeforeMovingAndEscapeIsDone) {
    setReport({{"/k/a.mov",
                "a.mov",
                1000,
                {copyAt("/a/a.mov", 1000, "A"), copyAt("/b/a.mov", 1000, "B")}}});
    int trashed = 0;
    DuplicatesSheet::Seams seams;
    // Only counts its runs. The count must still be 0 at the end, since no confirmation was
    // accepted.
    seams.trash = [&trashed](const QSet<QString>&, const DuplicateReport&, RushProgress&,
                             const CancelToken&) {
        ++trashed;
        return ArchiveMover::Result{};
    };
    auto sheet = open(seams);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(asked.isEmpty()) << "nothing chosen: Return does nothing";
    click(sheet->boxes(QStringLiteral("/a/a.mov"))[0]);
    click(sheet->boxes(QStringLiteral("/b/a.mov"))[0]);
    EXPECT_EQ(sheet->moveButton()->text(),
              trf("Move to the Moravela Trash (%d · %@)", 2, byteCountText(2000)));
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    // The 2 is the number of chosen copies handed to the confirmation; `answer` is false, so the
    // move stops there.
    EXPECT_EQ(asked, QList<int>{2});
    EXPECT_FALSE(sheet->isMoving()) << "cancelled in the confirmation";
    EXPECT_EQ(sheet->selected().size(), 2);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible()) << "Escape is Done";
    EXPECT_EQ(trashed, 0);
}

// The line is made from the result alone: one copy has a sentence of its own, while 0 and 2 share
// the plural form. Failures follow one per line and stop after the third, so "4.mov: d" and
// "5.mov: e" must not appear.
TEST_F(DuplicatesSheetTest, TheResultLineCountsAndShowsTheFirstThreeFailures) {
    struct Case {
        const char* name;
        ArchiveMover::Result result;
        QString expected;
    };
    const QStringList five = {"1.mov: a", "2.mov: b", "3.mov: c", "4.mov: d", "5.mov: e"};
    const Case cases[] = {
        {"one",
         {1, 1000, 0, {}},
         trf("1 copy moved to the Moravela trash (%@).", byteCountText(1000))},
        {"none",
         {0, 0, 0, {}},
         trf("%d copies moved to the Moravela trash (%@).", 0, byteCountText(0))},
        {"five failures",
         {2, 2000, 0, five},
         trf("%d copies moved to the Moravela trash (%@).", 2, byteCountText(2000)) +
             QStringLiteral("\n1.mov: a\n2.mov: b\n3.mov: c")},
    };
    // A file that stays where it is: the stand-in moves nothing.
    const QString copy = studio(QStringLiteral("A/a.mov"));
    // The file has to exist for real. After a move the sheet drops chosen copies that are no
    // longer on disk, and a made-up path would vanish from the report after the first case,
    // leaving the next ones no box to click.
    ASSERT_TRUE(test::writeFile(copy, QByteArray(1000, 'a')));
    setReport({{"/k/a.mov", "a.mov", 1000, {copyAt(copy, 1000, "A")}}});
    answer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DuplicatesSheet::Seams seams;
        // Capturing the case by reference is enough here: the array outlives the sheet, and the
        // move is awaited within the iteration.
        seams.trash = [&c](const QSet<QString>&, const DuplicateReport&, RushProgress&,
                           const CancelToken&) { return c.result; };
        auto sheet = open(seams);
        click(sheet->boxes(copy)[0]);
        QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
        ASSERT_TRUE(done(*sheet));
        EXPECT_EQ(sheet->message(), c.expected);
        EXPECT_EQ(sheet->messageLine()->text(), c.expected);
        EXPECT_TRUE(sheet->selected().isEmpty()) << "asked for, moved or not";
        ASSERT_EQ(sheet->boxes(copy).size(), 1) << "a copy still on disk stays listed";
        EXPECT_FALSE(sheet->boxes(copy)[0]->isChecked());
    }
}

TEST_F(DuplicatesSheetTest, AMoveRunsOffTheMainThreadAndStopsWhenAsked) {
    const QString copy = studio(QStringLiteral("A/a.mov"));
    ASSERT_TRUE(test::writeFile(copy, QByteArray(1000, 'a')));
    setReport({{"/k/a.mov", "a.mov", 1000, {copyAt(copy, 1000, "A")}}});
    auto started = std::make_shared<QSemaphore>();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    DuplicatesSheet::Seams seams;
    seams.trash = [started, stopped](const QSet<QString>&, const DuplicateReport&,
                                     RushProgress& progress, const CancelToken& token) {
        // The progress is filled in before the semaphore is released, so the file name is already
        // there when the main thread goes on.
        progress.reset(1);
        progress.setCurrent(QStringLiteral("a.mov"));
        started->release();
        // Polls every 5 ms. Only the sheet's Stop button sets the token in this test, so leaving
        // the loop shows that the request got through to the worker.
        while (!token.isCancelled()) {
            QThread::msleep(5);
        }
        stopped->store(true);
        return ArchiveMover::Result{};
    };
    answer = true;
    auto sheet = open(seams);
    click(sheet->boxes(copy)[0]);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    ASSERT_TRUE(started->tryAcquire(1, 10000)) << "the move runs on a worker";
    EXPECT_TRUE(sheet->isMoving());
    EXPECT_TRUE(sheet->movingRow()->isVisible());
    // Retried rather than read once, because the label catches up with the worker's progress
    // through the event loop.
    QTRY_COMPARE(sheet->movingLine()->text(), QStringLiteral("Moving · a.mov"));
    // The Stop button is left out on purpose: it is the one button the test still needs during a
    // move.
    for (QPushButton* button : {sheet->moveButton(), sheet->doneButton(), sheet->deselectButton(),
                                sheet->searchButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_FALSE(sheet->boxes(copy)[0]->isEnabled());
    EXPECT_FALSE(sheet->columns()[0].all->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible()) << "open until the move returns";
    QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(done(*sheet));
    EXPECT_TRUE(stopped->load());
    EXPECT_TRUE(sheet->movingRow()->isHidden());
    EXPECT_TRUE(sheet->doneButton()->isEnabled());
    EXPECT_TRUE(sheet->boxes(copy)[0]->isEnabled());
}

// Real files: the library's clip and its copies in folders of the disk "Studio".
TEST_F(DuplicatesSheetTest, MovedCopiesLeaveTheReportTheirColumnAndReachTheTrash) {
    // Two different contents, so that the check of the trashed files can tell a clip from a take.
    const QByteArray clip = test::randomBytes(300'000, 3);
    const QByteArray take = test::randomBytes(200'000, 4);
    const QString keptClip = studio(QStringLiteral("Wedding.fcpbundle/E/Original Media/clip.mov"));
    const QString keptTake = studio(QStringLiteral("Wedding.fcpbundle/E/Original Media/take.mov"));
    const QString cardClip = studio(QStringLiteral("Card/clip.mov"));
    const QString oldClip = studio(QStringLiteral("Old/clip.mov"));
    const QString changed = studio(QStringLiteral("Changed/clip.mov"));
    const QString cardTake = studio(QStringLiteral("Card/take.mov"));
    QByteArray middle = clip;
    // One byte halfway through is altered; an XOR with a value other than zero is sure to change
    // it. Size, beginning and end still match the kept clip, so only a comparison that reads the
    // middle finds the difference.
    middle[150'000] = char(middle[150'000] ^ 0x55);
    for (const auto& [path, data] : {std::pair{keptClip, clip},
                                     {keptTake, take},
                                     {cardClip, clip},
                                     {oldClip, clip},
                                     {changed, middle},
                                     {cardTake, take}}) {
        ASSERT_TRUE(test::writeFile(path, data));
    }
    // The report lists the altered file as a copy too, as if it had changed after the search. The
    // disk names are only labels for the columns: all six files really lie on "Studio". No trash
    // seam is given, so the real move runs.
    setReport({{keptClip,
                "clip.mov",
                300'000,
                {copyAt(changed, 300'000, "Card"), copyAt(cardClip, 300'000, "Card"),
                 copyAt(oldClip, 300'000, "Old")}},
               {keptTake, "take.mov", 200'000, {copyAt(cardTake, 200'000, "Card")}}});
    answer = true;
    auto sheet = open();
    ASSERT_EQ(sheet->columns().size(), 2);
    for (const QString& path : {changed, cardClip, oldClip, cardTake}) {
        click(sheet->boxes(path)[0]);
    }
    QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
    ASSERT_TRUE(done(*sheet));

    // Three of the four chosen copies go: two clips of 300,000 bytes and one take of 200,000 make
    // 800,000. The altered file adds the failure line instead.
    EXPECT_EQ(sheet->message(),
              trf("%d copies moved to the Moravela trash (%@).", 3, byteCountText(800'000)) +
                  QLatin1Char('\n') + DuplicateTrasher::notIdenticalLine(changed));
    EXPECT_TRUE(SafeFs::lexists(changed)) << "a copy that differs in its middle stays";
    EXPECT_EQ(test::readFile(keptClip), clip);
    EXPECT_EQ(store->trashItems().size(), 3) << "the store read the trash again";
    // For each item the original path must be empty and the trashed file must hold the same bytes.
    // The reason names the file the copy duplicated.
    for (const TrashItem& item : store->trashItems()) {
        SCOPED_TRACE(item.originalPath.toStdString());
        EXPECT_FALSE(SafeFs::lexists(item.originalPath));
        EXPECT_EQ(test::readFile(item.trashedPath), item.originalPath == cardTake ? take : clip);
        EXPECT_EQ(item.reason, item.originalPath == cardTake
                                   ? QStringLiteral("Extra copy of take.mov")
                                   : QStringLiteral("Extra copy of clip.mov"));
    }
    // Pruned: the group of take.mov is gone, the column "Old" too; the changed copy stays.
    const DuplicateReport report = store->duplicates().value(wedding.id());
    // Pruning takes copies out of the report but keeps its signature.
    EXPECT_EQ(report.signature, 7u);
    ASSERT_EQ(report.groups.size(), 1);
    ASSERT_EQ(report.groups[0].copies.size(), 1);
    EXPECT_EQ(report.groups[0].copies[0].path, changed);
    ASSERT_EQ(sheet->columns().size(), 1);
    EXPECT_EQ(sheet->columns()[0].disk, QStringLiteral("Card"));
    EXPECT_FALSE(sheet->boxes(changed)[0]->isChecked());

    // Moving the last copy: it differs, so it stays, and the sheet still lists it.
    click(sheet->boxes(changed)[0]);
    QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
    ASSERT_TRUE(done(*sheet));
    EXPECT_TRUE(SafeFs::lexists(changed));
    EXPECT_FALSE(sheet->emptyLine()->isVisible());

    // With the last copy gone from disk by other means, a move prunes it and nothing is left.
    ASSERT_TRUE(QFile::remove(changed));
    // The sheet has not noticed that the file is gone, so its box is still there to click.
    click(sheet->boxes(changed)[0]);
    QTest::mouseClick(sheet->moveButton(), Qt::LeftButton);
    ASSERT_TRUE(done(*sheet));
    // The group goes with its last copy rather than staying behind empty, which is what brings
    // back the line saying that nothing was found.
    EXPECT_TRUE(store->duplicates().value(wedding.id()).groups.isEmpty());
    EXPECT_TRUE(sheet->columns().isEmpty());
    EXPECT_TRUE(sheet->emptyLine()->isVisible());
    EXPECT_EQ(sheet->emptyLine()->text(), QStringLiteral("No other copy found."));
}

// The chosen folder does not exist, so the walk finds nothing and ends with an empty report. No
// report was set beforehand, which makes the appearance of an entry for "Wedding" the sign that
// the walk has finished.
TEST_F(DuplicatesSheetTest, AFolderSearchGoesToTheStoreWithTheChosenFolder) {
    DuplicatesSheet::Seams seams;
    seams.chooseFolder = [] { return std::optional<QString>(QStringLiteral("/nowhere/at/all")); };
    auto sheet = open(seams);
    QTest::mouseClick(sheet->searchButton(), Qt::LeftButton);
    // The folder walk runs in the store (the stand-in counts only searches of every disk): the
    // library is marked as being searched until it ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->duplicates().contains(wedding.id()); }, 30000));
    EXPECT_TRUE(store->duplicates().value(wedding.id()).groups.isEmpty());
    EXPECT_EQ(refreshed, QStringList{wedding.id()}) << "only the search at opening";
}

// Writes each state to build/ui-previews/duplicates-<state>-<light|dark>.png.
class DuplicatesSheetPreview : public DuplicatesSheetTest,
                               public ::testing::WithParamInterface<Appearance::Mode> {};

// Writes three pictures for each appearance: a search under way, a list of copies with one chosen,
// and the message after a move. Apart from the brightness check they are meant to be looked at, so
// a change in layout does not fail the test.
TEST_P(DuplicatesSheetPreview, WritesItsPictures) {
    test::useBuildResources();
    Appearance::apply(GetParam());
    const QString suffix =
        GetParam() == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The assertion inside leaves only this lambda, so a picture that cannot be written is
    // reported while the others are still attempted.
    const auto save = [&](DuplicatesSheet& sheet, const QString& state) {
        QCoreApplication::processEvents();
        const QImage image = test::renderOpaque(sheet);
        ASSERT_TRUE(image.save(folder + QStringLiteral("/duplicates-") + state + QLatin1Char('-') +
                               suffix + QStringLiteral(".png")));
        // Samples a pixel near the left edge, halfway down. A lightness under 128 counts as dark,
        // and that must agree with the mode under test in both directions.
        EXPECT_EQ(image.pixelColor(2, image.height() / 2).lightness() < 128,
                  GetParam() == Appearance::Mode::dark)
            << state.toStdString();
    };
    store->setComputingDuplicates({wedding.id()});
    {
        auto sheet = open();
        save(*sheet, QStringLiteral("searching"));
    }
    store->setComputingDuplicates({});
    // The library of a disconnected disk is added so that the warning shows in the next pictures
    // as well.
    test::ShellFixture::catalog(*store, {wedding, test::ShellFixture::offlineLibrary("Away")});
    setReport({{"/k/A001C003.mov",
                "A001C003.mov",
                1'840'000'000,
                {copyAt("/media/Beta/Moravela Archive/Trip 2021/Day 1/A001C003.mov", 1'840'000'000,
                        "Beta", {}, QStringLiteral("Trip 2021")),
                 copyAt("/media/Beta/Cards/Day 1/A001C003.mov", 1'840'000'000, "Beta",
                        {"Backups — Interview"}),
                 copyAt("/media/Shuttle/Ingest/A001C003.mov", 1'840'000'000, "Shuttle")}},
               {"/k/interview.wav",
                "interview.wav",
                96'000'000,
                {copyAt("/media/Shuttle/Ingest/Sound/interview.wav", 96'000'000, "Shuttle")}}});
    auto sheet = open();
    click(sheet->boxes(QStringLiteral("/media/Shuttle/Ingest/A001C003.mov"))[0]);
    save(*sheet, QStringLiteral("copies"));
    DuplicatesSheet::Seams seams;
    // The result is invented, one copy moved and one failure, so that the picture shows both parts
    // of the message without any real file.
    seams.trash = [](const QSet<QString>&, const DuplicateReport&, RushProgress&,
                     const CancelToken&) {
        return ArchiveMover::Result{1,
                                    1'840'000'000,
                                    0,
                                    {"interview.wav: not identical to the file kept in the "
                                     "library: left in place."}};
    };
    answer = true;
    auto moved = open(seams);
    click(moved->boxes(QStringLiteral("/media/Shuttle/Ingest/A001C003.mov"))[0]);
    QTest::mouseClick(moved->moveButton(), Qt::LeftButton);
    ASSERT_TRUE(done(*moved));
    save(*moved, QStringLiteral("moved"));
    // The appearance applies to the whole program, so it is put back for the tests that run
    // afterwards.
    Appearance::apply(Appearance::Mode::system);
}

INSTANTIATE_TEST_SUITE_P(Appearances, DuplicatesSheetPreview,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark),
                         [](const auto& info) {
                             // Gives the two runs readable names in place of the index that
                             // GoogleTest would append.
                             return info.param == Appearance::Mode::dark ? "dark" : "light";
                         });

}  // namespace
}  // namespace moravela
