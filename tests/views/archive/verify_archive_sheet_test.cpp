// The archive check's sheet offscreen: its three verdicts, a stop, Return and Escape, the bar,
// and the folder panel's start; and its pictures in light and dark.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTableWidget>
#include <QTest>

#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/Files.h"
#include "support/ShellFixture.h"
#include "views/archive/VerifyArchiveSheet.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"

namespace moravela {
namespace {

using State = VerifyResult::State;

// Builds a check's outcome in a fixed order: intact files, then damaged, then missing, numbered
// from 0 within each group. results(8, 1, 1) gives ok0.mov to ok7.mov, bad0.mov and gone0.mov, ten
// in all. Missing files get the folder Beach and the others Trip, so the folder column can be
// checked as well.
QList<VerifyResult> results(int ok, int damaged, int missing) {
    QList<VerifyResult> out;
    for (int i = 0; i < ok; ++i) {
        out.push_back({QStringLiteral("ok%1.mov").arg(i), "Trip", State::ok});
    }
    for (int i = 0; i < damaged; ++i) {
        out.push_back({QStringLiteral("bad%1.mov").arg(i), "Trip", State::damaged});
    }
    for (int i = 0; i < missing; ++i) {
        out.push_back({QStringLiteral("gone%1.mov").arg(i), "Beach", State::missing});
    }
    return out;
}

// The store is made anew for each test, and the sheets get their outcome through the verify seam,
// so most tests touch no files.
class VerifyArchiveSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
    }
    std::unique_ptr<VerifyArchiveSheet> open(VerifyArchiveSheet::Seams seams) {
        VerifyRequest request;
        // With a verify seam set, this path is just text for the sheet to show and need not exist.
        request.root = "/media/user/Shelf/Moravela Archive";
        auto sheet = std::make_unique<VerifyArchiveSheet>(*store, request, nullptr, seams);
        sheet->show();
        return sheet;
    }
    static VerifyArchiveSheet::Seams returning(QList<VerifyResult> list) {
        VerifyArchiveSheet::Seams seams;
        // Copies the list into the seam and answers at once, ignoring the root, the cancel token
        // and the progress. The sheet goes straight from checking to its verdict.
        seams.verify = [list](const QString&, const CancelToken&, RushProgress&) { return list; };
        return seams;
    }
    static void waitForEnd(VerifyArchiveSheet& sheet) {
        // Runs the event loop until the check has ended. The macro leaves the function it stands
        // in when the time runs out, so this helper returns nothing and the caller goes on.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.isChecking(), 30000);
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
};

TEST_F(VerifyArchiveSheetTest, TheVerdicts) {
    struct Case {
        const char* what;
        QList<VerifyResult> list;
        QString verdict;
        QStringList rows;  // name | state | folder
    };
    // The total in a verdict counts the whole list, and the problems are the damaged and missing
    // files together: 8 + 1 + 1 gives "2 of 10". One file has its own wording, and an empty list
    // is reported as no inventory, not as intact.
    const Case cases[] = {
        {"nothing listed", {}, "No inventory found in this folder.", {}},
        {"all intact", results(3, 0, 0), "All 3 files are intact.", {}},
        {"one file, in the singular", results(1, 0, 0), "The 1 file is intact.", {}},
        {"one missing and one damaged of ten",
         results(8, 1, 1),
         "2 of 10 files are damaged or missing.",
         {"bad0.mov|Damaged|Trip", "gone0.mov|Missing|Beach"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = open(returning(c.list));
        waitForEnd(*sheet);
        EXPECT_EQ(sheet->verdictLine()->text(), c.verdict);
        EXPECT_TRUE(sheet->stoppedLine()->isHidden());
        QStringList rows;
        for (int r = 0; r < sheet->problems()->rowCount(); ++r) {
            // Joins the three columns so that a mismatch shows the whole row. Intact files must
            // not appear, and the rows keep the order of the list.
            rows << sheet->problems()->item(r, 0)->text() + "|" +
                        sheet->problems()->item(r, 1)->text() + "|" +
                        sheet->problems()->item(r, 2)->text();
        }
        EXPECT_EQ(rows, c.rows);
        // isVisible needs the sheet itself to be on show, which open takes care of. With nothing
        // wrong, the table has to be hidden and not merely empty.
        EXPECT_EQ(sheet->problems()->isVisible(), !c.rows.isEmpty());
        EXPECT_EQ(sheet->lastButton()->text(), "Done");
        // The full path is checked in the tooltip, not in the text of the line.
        EXPECT_EQ(sheet->pathLine()->toolTip(), "/media/user/Shelf/Moravela Archive");
    }
}

TEST_F(VerifyArchiveSheetTest, ReturnStopsThenClosesEscapeDoesNothingAndAStopIsNeverGreen) {
    // Shared ownership lets the check's thread keep the semaphore for as long as its copy of the
    // seam lives.
    auto entered = std::make_shared<QSemaphore>();
    VerifyArchiveSheet::Seams seams;
    seams.verify = [entered](const QString&, const CancelToken& token, RushProgress& progress) {
        progress.setTotal(100);
        progress.setDone(250);  // files larger than their listed sizes
        progress.setCurrent("big.mov");
        entered->release();
        // Only a stop ends this check, so the sheet stays in its checking state for as long as the
        // test needs.
        while (!token.isCancelled()) {
            QThread::msleep(5);
        }
        return results(2, 0, 0);  // what was read to its end before the stop
    };
    auto sheet = open(seams);
    // This blocks the test's thread without running its event loop, so it can succeed only because
    // the check runs on another thread. After it, the progress is known to have been set.
    ASSERT_TRUE(entered->tryAcquire(1, 10000));
    // The progress reaches the label through the event loop, hence a wait that keeps it running.
    QTRY_COMPARE_WITH_TIMEOUT(sheet->progressLine()->text(), QString("Checking big.mov"), 5000);
    // 250 done of a total of 100 has to leave the bar full.
    EXPECT_EQ(sheet->bar()->value(), sheet->bar()->maximum()) << "never past its end";
    EXPECT_EQ(sheet->lastButton()->text(), "Stop");
    EXPECT_TRUE(sheet->lastButton()->isDefault());
    // A QDialog normally closes on Escape, so the sheet has to swallow the key, both here and
    // after the stop.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    // Return presses the default button, which is Stop at this moment. The same button reads Done
    // once the check has ended, so a second Return closes the sheet.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    waitForEnd(*sheet);
    EXPECT_TRUE(sheet->isVisible()) << "open until the person reads what was found";
    EXPECT_FALSE(sheet->stoppedLine()->isHidden());
    EXPECT_EQ(sheet->stoppedLine()->text(), "Stopped.");
    // The seam returned two intact files after the stop. Judged by that list alone the sheet would
    // call the archive intact, though the rest was never read.
    EXPECT_NE(sheet->verdictLine()->text(), "All 2 files are intact.");
    // The box around the verdict is hidden too, so nothing of it remains beside the word
    // "Stopped."
    EXPECT_TRUE(sheet->verdictLine()->parentWidget()->isHidden());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible()) << "Return presses Done";
}

TEST_F(VerifyArchiveSheetTest, ThePanelStartsInTheRushesDestinationAndACancelChangesNothing) {
    QString startedIn;
    QString message;
    std::optional<QString> answer;
    // Captures by reference, so the test can read what the panel was given and change its answer
    // between calls. An empty answer means that the person cancelled.
    const ArchiveTools::FolderPanel panel = [&](QWidget*, const QString& start,
                                                const QString& text) {
        startedIn = start;
        message = text;
        return answer;
    };
    ArchiveTools::chooseArchiveToVerify(*store, nullptr, panel);
    EXPECT_TRUE(startedIn.isEmpty()) << "unset: where the system puts it";
    EXPECT_EQ(message, "Choose an “Moravela Archive” folder or one of its library folders.");
    // A cancelled panel must not ask the store for a sheet.
    EXPECT_FALSE(store->sheet().has_value());

    const QString destination = fixture.studio.path();
    // The same panel is used again, now with a destination set and an answer given.
    Settings::setValue("rushesDestination", destination);
    answer = destination + "/Moravela Archive";
    ArchiveTools::chooseArchiveToVerify(*store, nullptr, panel);
    EXPECT_EQ(startedIn, destination);
    ASSERT_TRUE(store->sheet().has_value());
    // as gives a pointer to the request if the sheet is of that type, so the null check comes
    // before the root is read.
    const VerifyRequest* request = store->sheet()->as<VerifyRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->root, *answer);
    EXPECT_TRUE(store->sheet()->id().startsWith("verify-"));
}

TEST_F(VerifyArchiveSheetTest, ARealArchiveFolderEndsGreen) {
    const QString folder = fixture.studio.path() + "/Moravela Archive/Trip";
    ASSERT_TRUE(test::writeFile(folder + "/a.mov", "abc"));
    // The row has to agree with the file written above: "abc" is 3 bytes long, and the hash is
    // taken from the same text. Any difference would count as damage.
    ASSERT_TRUE(test::writeFile(
        folder + "/Inventory.csv",
        "File,Original,Size,SHA-256\na.mov,/a,3," + test::sha256Of("abc").toUtf8() + "\n"));
    VerifyRequest request;
    // The root lies one level above the folder with the inventory, so the check has to find it in
    // a subfolder.
    request.root = fixture.studio.path() + "/Moravela Archive";
    // Without seams the sheet runs its real check.
    VerifyArchiveSheet sheet(*store, request);
    sheet.show();
    waitForEnd(sheet);
    EXPECT_EQ(sheet.verdictLine()->text(), "The 1 file is intact.");
}

// Writes the sheet in its states to build/ui-previews/verify-archive-<state>-<light|dark>.png.
class VerifyArchiveSheetPreviews : public ::testing::TestWithParam<Appearance::Mode> {};

TEST_P(VerifyArchiveSheetPreviews, Pictures) {
    test::useBuildResources();
    Lang::shared().setLanguage(AppLanguage::en);
    Appearance::apply(GetParam());
    // The parameterised class has no members, so each picture run makes its own fixture and store.
    test::ShellFixture fixture;
    auto store = fixture.makeStore();
    const QString suffix = GetParam() == Appearance::Mode::dark ? "dark" : "light";
    const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
    ASSERT_TRUE(QDir().mkpath(folder));
    VerifyRequest request;
    request.root = "/media/editor/Shelf/Moravela Archive";
    // Within this test the name hides the alias for VerifyResult::State declared at the top.
    struct State {
        const char* name;
        std::optional<QList<VerifyResult>> list;  // none: still checking
    };
    // One sheet per state: the first is held while checking, and the other three end with the list
    // given. The last list is empty, which leads to the verdict about a missing inventory.
    for (const State& state :
         {State{"checking", std::nullopt}, State{"intact", results(12, 0, 0)},
          State{"damaged", results(8, 1, 2)}, State{"empty", results(0, 0, 0)}}) {
        SCOPED_TRACE(state.name);
        auto release = std::make_shared<QSemaphore>();
        VerifyArchiveSheet::Seams seams;
        // Captures copies, because the check runs on another thread while the loop goes on.
        seams.verify = [state, release](const QString&, const CancelToken&,
                                        RushProgress& progress) {
            if (!state.list) {
                progress.setTotal(1000);
                progress.setDone(420);
                progress.setCurrent("A003_C012_0517.mov");
                // Holds the check open until the picture is taken, so "checking" is a steady state
                // and not a matter of timing.
                release->acquire();
                return QList<VerifyResult>();
            }
            return *state.list;
        };
        VerifyArchiveSheet sheet(*store, request, nullptr, seams);
        sheet.show();
        if (state.list) {
            QTRY_VERIFY_WITH_TIMEOUT(!sheet.isChecking(), 30000);
        } else {
            // Waits for the reported progress to reach the bar, or the picture might show it still
            // empty.
            QTRY_COMPARE_WITH_TIMEOUT(sheet.bar()->value(), 420, 5000);
        }
        // Handles what is still queued, such as layout changes, before the sheet is drawn.
        QCoreApplication::processEvents();
        const QImage image = test::renderOpaque(sheet);
        ASSERT_TRUE(
            image.save(folder + "/verify-archive-" + state.name + "-" + suffix + ".png", "PNG"));
        EXPECT_EQ(image.pixelColor(2, image.height() / 2).lightness() < 128,
                  GetParam() == Appearance::Mode::dark);
        // Lets the held check return. For the states that have already ended this leaves a permit
        // nobody takes, and the semaphore is new for each state.
        release->release();
        // The check has to be over before the sheet goes out of scope at the end of this round.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.isChecking(), 30000);
    }
    Appearance::apply(Appearance::Mode::system);
}

// Each mode becomes a test of its own, so light and dark pass or fail separately.
INSTANTIATE_TEST_SUITE_P(Appearances, VerifyArchiveSheetPreviews,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark));

}  // namespace
}  // namespace moravela
