/*
 * Drives the check-up view with keys and clicks and reads the outcome from its labels, buttons and
 * list. The CheckupViewTest tests share a store whose rescan and duplicate search are replaced by
 * hooks that count their calls, while CheckupRun plays a background job through a whole
 * MainWindow. The list model and the search proxy are tested without a window, against plain
 * results worked out in the test itself. A change to the store reaches the widgets through a
 * queued redraw or a call to rebuild, so a test needs one of them before it reads the page.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "model/Translations.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/checkup/CheckupListModel.h"
#include "views/checkup/CheckupView.h"
#include "views/common/Brand.h"
#include "views/shell/JobRow.h"
#include "views/shell/JobsBar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/RootView.h"
#include "views/shell/WelcomeSheet.h"

namespace moravela {
namespace {

// Gives each test an English interface, an empty set of view hooks and a fresh store. The view
// hooks are static and outlive a test, so they are cleared both before and after it; a test that
// sets them need not restore them.
class CheckupViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        CheckupView::setHooks({});
        CatalogStore::Hooks hooks;
        // Plays a finished scan in one call: it copies the libraries, marks the asked ones as
        // counted, puts them back and only then calls done. The completion therefore finds the new
        // records already in the store. Libraries outside ids are left as they were.
        hooks.rescan = [this](CatalogStore& store, const QSet<QString>& ids,
                              std::function<void()> done) {
            ++rescans;
            QList<LibraryRecord> libraries = store.libraries();
            for (LibraryRecord& record : libraries) {
                if (ids.contains(record.id())) {
                    record.archivedLinkCount = 0;
                    // The time must move by at least a second, because the search hook tells
                    // states of a record apart by a date text without fractions. With the same
                    // time, a search after the rescan would pass for one already made.
                    record.lastScanned = record.lastScanned.addSecs(60);
                }
            }
            store.setLibraries(libraries);
            if (done) {
                done();
            }
        };
        // Searches only for a state of the record it has not searched yet, as the real
        // search keeps its cached report.
        hooks.refreshDuplicates = [this](CatalogStore&, const LibraryRecord& record, bool) {
            // Two counters are needed because asking and searching differ: a page opened twice on
            // the same record may ask twice, yet the second request finds its state in searched
            // and leaves searches alone.
            ++requests;
            lastRequested = record;
            const QString state = record.id() + record.lastScanned.toString(Qt::ISODate);
            if (!searched.contains(state)) {
                searched.insert(state);
                ++searches;
            }
        };
        store = fixture.makeStore(hooks);
    }
    void TearDown() override { CheckupView::setHooks({}); }

    // The view is built on the fixture's store and toolbar, so keep the returned pointer local to
    // the test body: it is then destroyed before TearDown runs and before those members go. It is
    // shown at once because many checks use isVisible, which is false for every child of a hidden
    // window.
    std::unique_ptr<CheckupView> view() {
        auto made = std::make_unique<CheckupView>(*store, toolbar);
        made->resize(1100, 900);
        made->show();
        return made;
    }

    // A library on the mounted disk with the space it would free in render files.
    LibraryRecord library(const QString& name, qint64 render, int inside = 0) const {
        // The media counts of the fixture's record are dropped, so a library has only the work its
        // arguments give it. An archived link count of 0 means counted with none found, which
        // differs from an unset count: that one makes the page ask for a rescan.
        LibraryRecord record = fixture.library(name, 1'000'000'000, render, 0);
        record.media = {};
        record.media.internalCount = inside;
        record.archivedLinkCount = 0;
        return record;
    }

    // Reads through the proxy and not the model, so the names come in the order shown, with the
    // search and the switch for libraries in order applied.
    static QStringList names(const CheckupView& view) {
        QStringList out;
        for (int row = 0; row < view.listProxy()->rowCount(); ++row) {
            out << view.listProxy()->index(row, 0).data().toString();
        }
        return out;
    }

    // Declared first and so destroyed last: the store is made from this fixture, and a test
    // changes the mounted disks through it while the store is in use.
    test::ShellFixture fixture;
    QToolBar toolbar;
    std::unique_ptr<CatalogStore> store;
    int rescans = 0;
    int searches = 0;  // searches the real search would run, given its cached reports
    int requests = 0;  // every request for a search
    std::optional<LibraryRecord> lastRequested;
    QSet<QString> searched;
};

TEST_F(CheckupViewTest, ACatalogOfBackupsOnlyShowsTheHomePage) {
    LibraryRecord backup = fixture.library(QStringLiteral("Film"));
    backup.relativePath = QStringLiteral("Final Cut Backups/Film/20240101_1200.fcpbundle");
    backup.name = QStringLiteral("20240101_1200");
    test::ShellFixture::catalog(*store, {backup});
    auto v = view();
    // The catalog holds a record, so it does not count as empty, yet a backup is not a library to
    // work on. The home page stays, with nothing in its list, and since no library is offline the
    // note about disks stays hidden.
    EXPECT_FALSE(v->showsEmptyCatalog());
    EXPECT_EQ(v->heroTitle()->text(), QStringLiteral("Connect a disk to start"));
    EXPECT_TRUE(v->emptyListLabel()->isVisible());
    EXPECT_EQ(v->emptyListLabel()->text(), QStringLiteral("Every connected library is in order."));
    EXPECT_FALSE(v->offlineNote()->isVisible());
}

TEST_F(CheckupViewTest, EveryDiskOfflineGivesEmptyTotalsAndTheOfflineNote) {
    test::ShellFixture::catalog(*store, {test::ShellFixture::offlineLibrary(QStringLiteral("A")),
                                         test::ShellFixture::offlineLibrary(QStringLiteral("B"))});
    auto v = view();
    // With no library online the ring has zero out of zero. Its value must come out as a plain
    // 0.0, which a bare division would not give.
    EXPECT_EQ(v->homeRing()->label(), QStringLiteral("0/0"));
    EXPECT_EQ(v->homeRing()->value(), 0.0);
    EXPECT_EQ(v->heroTitle()->text(), QStringLiteral("Connect a disk to start"));
    EXPECT_EQ(v->totalValue(CheckupStep::clean)->text(), byteCountText(0));
    EXPECT_EQ(v->totalValue(CheckupStep::gather)->text(), QStringLiteral("0 · 0"));
    EXPECT_EQ(v->totalValue(CheckupStep::lighten)->text(), byteCountText(0));
    EXPECT_EQ(v->totalValue(CheckupStep::duplicates)->text(), QStringLiteral("—"));
    EXPECT_EQ(v->totalDetail(CheckupStep::duplicates)->text(),
              QStringLiteral("searched library by library"));
    EXPECT_TRUE(v->offlineNote()->isVisible());
    EXPECT_EQ(v->offlineNote()->text(),
              QStringLiteral("2 libraries are on disks that aren't connected."));
}

TEST_F(CheckupViewTest, TheCleanTotalCountsOnlyLibrariesWhoseCleanStepIsToDo) {
    test::ShellFixture::catalog(*store, {library(QStringLiteral("Small"), 50'000'000),
                                         library(QStringLiteral("Big"), 300'000'000)});
    auto v = view();
    // Both libraries hold render files, but 50'000'000 bytes are too few to make the clean step
    // one to do. The total is therefore 300'000'000 in 1 library, not 350'000'000 in 2.
    EXPECT_EQ(v->totalValue(CheckupStep::clean)->text(), byteCountText(300'000'000));
    EXPECT_EQ(v->totalDetail(CheckupStep::clean)->text(), QStringLiteral("in 1 library"));
}

TEST_F(CheckupViewTest, TheAdvisedRowComesFirstAndTheSearchAndSwitchFilterTheList) {
    test::ShellFixture::catalog(*store, {library(QStringLiteral("Tidy"), 0),
                                         library(QStringLiteral("Smaller"), 200'000'000),
                                         library(QStringLiteral("Biggest"), 900'000'000, 2)});
    auto v = view();
    // Tidy has nothing to do and is left out while the switch is off; it is the 1 in the switch's
    // text. The other two come with the larger gain first, 900'000'000 before 200'000'000.
    ASSERT_EQ(names(*v), (QStringList{QStringLiteral("Biggest"), QStringLiteral("Smaller")}));
    const QModelIndex first = v->listProxy()->index(0, 0);
    EXPECT_TRUE(first.data(CheckupListModel::recommendedRole).toBool());
    EXPECT_FALSE(v->listProxy()->index(1, 0).data(CheckupListModel::recommendedRole).toBool());
    // Clean and lighten to do, gather done: one step done already.
    EXPECT_EQ(first.data(CheckupListModel::buttonRole).toString(), QStringLiteral("Continue"));
    EXPECT_TRUE(v->inOrderSwitch()->isVisible());
    EXPECT_EQ(v->inOrderSwitch()->text(), QStringLiteral("Also show the libraries in order (1)"));

    QTest::keyClicks(v->searchField(), QStringLiteral("zzz"));
    EXPECT_TRUE(v->emptyListLabel()->isVisible());
    EXPECT_EQ(v->emptyListLabel()->text(), QStringLiteral("No library matches."));

    v->searchField()->clear();
    // Blanks alone count as no query, so both rows to work on stay listed.
    QTest::keyClicks(v->searchField(), QStringLiteral(" \t "));
    EXPECT_EQ(names(*v).size(), 2);

    v->searchField()->clear();
    // Blanks around the word and the case of its letters make no difference to the match.
    QTest::keyClicks(v->searchField(), QStringLiteral(" sMALL "));
    ASSERT_EQ(names(*v), QStringList{QStringLiteral("Smaller")});
    // The advice belongs to a library and not to a place in the list. Biggest is still the advised
    // one while the search hides it, so Smaller does not take over the mark by becoming the first
    // row.
    EXPECT_FALSE(v->listProxy()->index(0, 0).data(CheckupListModel::recommendedRole).toBool());

    v->searchField()->clear();
    v->inOrderSwitch()->setChecked(true);
    // The switch adds the libraries in order after the ones to work on, whatever their names or
    // sizes.
    ASSERT_EQ(names(*v), (QStringList{QStringLiteral("Biggest"), QStringLiteral("Smaller"),
                                      QStringLiteral("Tidy")}));
    EXPECT_EQ(v->listProxy()->index(2, 0).data(CheckupListModel::buttonRole).toString(),
              QStringLiteral("Open"));
    EXPECT_EQ(v->listProxy()->index(2, 0).data(CheckupListModel::subtitleRole).toString(),
              QStringLiteral("In order"));

    // With every library to work on filtered out and the ones in order shown, nothing matches.
    QTest::keyClicks(v->searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(v->emptyListLabel()->text(), QStringLiteral("No library matches."));
}

TEST_F(CheckupViewTest, ARowWithNoStepDoneReadsStart) {
    // Each step has to fall short for the button to read Start: render files to clean, a media
    // file inside, three files outside with no archived link count, and no duplicate report. One
    // step done would turn the text into Continue, as the gather step does for Biggest in the test
    // before.
    LibraryRecord fresh = library(QStringLiteral("Fresh"), 900'000'000, 1);
    fresh.archivedLinkCount.reset();
    fresh.media.externalCount = 3;
    test::ShellFixture::catalog(*store, {fresh});
    auto v = view();
    EXPECT_EQ(v->listProxy()->index(0, 0).data(CheckupListModel::buttonRole).toString(),
              QStringLiteral("Start"));
}

TEST_F(CheckupViewTest, ReturnOnTheListOpensTheAdvisedLibraryAndBackReturns) {
    const LibraryRecord biggest = library(QStringLiteral("Biggest"), 900'000'000);
    test::ShellFixture::catalog(*store, {library(QStringLiteral("Smaller"), 200'000'000), biggest});
    auto v = view();
    // No row has been picked, so Return has to fall on the advised row, which is the first one,
    // though the catalog lists Smaller before it.
    v->list()->setFocus();
    QTest::keyClick(v->list(), Qt::Key_Return);
    ASSERT_TRUE(v->showsLibraryPage());
    EXPECT_EQ(v->openLibrary(), biggest.id());
    EXPECT_EQ(v->pageTitle()->text(), QStringLiteral("Biggest"));
    EXPECT_TRUE(v->goButton()->isVisible());
    // The open library is passed over when the next one is advised; otherwise the page would offer
    // the library it already shows.
    EXPECT_EQ(v->nextLabel()->text(), QStringLiteral("Advised next: Smaller"));
    v->backButton()->click();
    EXPECT_FALSE(v->showsLibraryPage());
}

// A scan that puts another library first moves Return's row along with the advice, until
// the person picks a row; then that row stays current whatever comes first.
TEST_F(CheckupViewTest, ReturnFollowsTheAdviceUntilARowIsChosen) {
    const LibraryRecord small = library(QStringLiteral("Small"), 200'000'000);
    test::ShellFixture::catalog(*store, {small});
    auto v = view();
    // Calling rebuild applies the catalog at once, so each step of this test starts from a settled
    // list and does not depend on when a queued redraw runs.
    v->rebuild();
    const LibraryRecord big = library(QStringLiteral("Big"), 900'000'000);
    test::ShellFixture::catalog(*store, {small, big});
    v->rebuild();
    v->list()->setFocus();
    QTest::keyClick(v->list(), Qt::Key_Return);
    EXPECT_EQ(v->openLibrary(), big.id()) << "the advised library, not the one first listed";

    v->backButton()->click();
    v->rebuild();
    // The list now reads Big, Small with Big current, so Down picks Small. Once Bigger joins, the
    // order is Bigger, Big, Small, and the choice must move along with Small from row 1 to row 2.
    QTest::keyClick(v->list(), Qt::Key_Down);
    const LibraryRecord bigger = library(QStringLiteral("Bigger"), 2'000'000'000);
    test::ShellFixture::catalog(*store, {small, big, bigger});
    v->rebuild();
    QTest::keyClick(v->list(), Qt::Key_Return);
    EXPECT_EQ(v->openLibrary(), small.id()) << "the row the person chose";
}

TEST_F(CheckupViewTest, AnOfflineLibraryPageShowsOnlyTheNote) {
    const LibraryRecord away = test::ShellFixture::offlineLibrary(QStringLiteral("Away"));
    test::ShellFixture::catalog(*store, {away});
    auto v = view();
    v->setOpenLibrary(away.id());
    ASSERT_TRUE(v->showsLibraryPage());
    EXPECT_TRUE(v->pageOfflineNote()->isVisible());
    EXPECT_EQ(v->pageOfflineNote()->text(),
              QStringLiteral("Connect the disk “Old Disk” to work on this library."));
    EXPECT_FALSE(v->pageRing()->isVisible());
    EXPECT_FALSE(v->cards().first()->isVisible());
    EXPECT_FALSE(v->revealButton()->isEnabled());
    EXPECT_FALSE(v->openInFinalCutButton()->isEnabled());
    EXPECT_FALSE(v->goButton()->isVisible());
    // The page's own task waits for the disk: opening an offline library must start neither a
    // rescan nor a search, as there is nothing to read.
    EXPECT_EQ(rescans, 0);
    EXPECT_EQ(searches, 0);
}

TEST_F(CheckupViewTest, ThreeStepsDoneRingInCyanAndABusyLibraryDisablesEveryButton) {
    // No render files leaves clean done, no file outside leaves gather done, and one file inside
    // leaves lighten to do. The duplicates step is the one that needs more: without a report it
    // would be unknown, so an empty report is stored below to make it done. That gives 3 of 4, or
    // 0.75.
    LibraryRecord film = library(QStringLiteral("Film"), 0, 1);
    film.originalMediaSize = 5000;
    test::ShellFixture::catalog(*store, {film});
    store->setDuplicates({{film.id(), DuplicateReport{}}});
    auto v = view();
    v->setOpenLibrary(film.id());
    ASSERT_TRUE(v->showsLibraryPage());
    // Clean, gather and duplicates done, lighten to do.
    EXPECT_EQ(v->pageRing()->label(), QStringLiteral("3/4"));
    EXPECT_EQ(v->pageRing()->value(), 0.75);
    EXPECT_EQ(v->pageRing()->color(), Brand::cyan());
    EXPECT_EQ(v->pageHeroTitle()->text(), QStringLiteral("Advised now: Lighten"));
    // The cards stand in the order of the steps, clean, gather and lighten first, so index 2 is
    // the advised one here.
    StepCard* lighten = v->cards().at(2);
    EXPECT_TRUE(lighten->isNext());
    EXPECT_FALSE(v->cards().at(0)->isNext());
    EXPECT_TRUE(v->cards().at(0)->doneLabel()->isVisible());

    // The hook tells the page whether a kind of sheet can be opened. Answering true for each kind
    // enables the buttons, so that the later check with a job running proves the job disabled
    // them, and not the lack of a sheet.
    CheckupView::setHooks({[](ActiveSheet::Kind) { return true; }});
    v->rebuild();
    EXPECT_TRUE(v->continueButton()->isEnabled());
    ASSERT_FALSE(lighten->buttons().isEmpty());
    EXPECT_TRUE(lighten->buttons().first()->isEnabled());
    // Continue does the advised step, here lighten, so the click has to leave a request for the
    // rushes sheet in the store. The request must not be limited to media lying elsewhere, because
    // this library's file is inside it.
    v->continueButton()->click();
    ASSERT_TRUE(store->sheet().has_value());
    ASSERT_NE(store->sheet()->as<RushesRequest>(), nullptr);
    EXPECT_FALSE(store->sheet()->as<RushesRequest>()->onlyElsewhere);

    // Naming the film in the job's ids is what makes it busy. Its steps are then locked so that no
    // second operation starts on the same files, while revealing the library stays possible
    // because it changes nothing.
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Moving"), {film.id()}, BackgroundJob::Unit::bytes);
    v->rebuild();
    EXPECT_FALSE(v->continueButton()->isEnabled());
    for (StepCard* card : v->cards()) {
        for (QPushButton* button : card->buttons()) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
    }
    EXPECT_TRUE(v->revealButton()->isEnabled());
    EXPECT_FALSE(v->goButton()->isVisible());
    store->endJob(job.id, QString());
}

TEST_F(CheckupViewTest, CardButtonsStayDisabledUntilTheirSheetExists) {
    const LibraryRecord film = library(QStringLiteral("Film"), 900'000'000);
    test::ShellFixture::catalog(*store, {film});
    // Only the clean sheet is missing. As clean is the advised step for 900'000'000 bytes of
    // render files, Continue is disabled together with the clean card's button, while the gather
    // card keeps its own.
    CheckupView::setHooks(
        {[](ActiveSheet::Kind kind) { return kind != ActiveSheet::Kind::clean; }});
    auto v = view();
    v->setOpenLibrary(film.id());
    EXPECT_FALSE(v->continueButton()->isEnabled());
    EXPECT_FALSE(v->cards().at(0)->buttons().first()->isEnabled());
    EXPECT_TRUE(v->cards().at(1)->buttons().first()->isEnabled());
}

TEST_F(CheckupViewTest, TheTaskRescansAnUncountedLibraryOnceThenSearchesAndMountingRunsItAgain) {
    LibraryRecord film = library(QStringLiteral("Film"), 900'000'000);
    // An unset count is what sends the page's task to the rescan before the search; a library
    // already counted goes straight to the search.
    film.archivedLinkCount.reset();
    test::ShellFixture::catalog(*store, {film});
    auto v = view();
    v->setOpenLibrary(film.id());
    QCoreApplication::processEvents();
    EXPECT_EQ(rescans, 1);
    // The rescan's completion asks with the record the page was built with; the page, drawn
    // again with the rescanned record, asks with that one.
    EXPECT_EQ(requests, 2);
    ASSERT_TRUE(lastRequested.has_value());
    EXPECT_TRUE(lastRequested->archivedLinkCount.has_value());
    // Kept as a number to compare with, not as a fixed figure: reopening may ask for a search
    // again, but it must not meet a state of the record that was not searched before.
    const int searchesAfterOpening = searches;

    // Reopened with nothing changed: neither again.
    v->setOpenLibrary(std::nullopt);
    v->setOpenLibrary(film.id());
    QCoreApplication::processEvents();
    EXPECT_EQ(rescans, 1);
    EXPECT_EQ(searches, searchesAfterOpening);

    // The disk goes away and comes back: the key changes twice and the task runs once more
    // when it is online again.
    const auto disks = *fixture.disks;
    fixture.disks->clear();
    store->refreshMounted();
    v->rebuild();
    EXPECT_TRUE(v->pageOfflineNote()->isVisible());
    const int requestsWhileOffline = requests;
    *fixture.disks = disks;
    store->refreshMounted();
    v->rebuild();
    EXPECT_FALSE(v->pageOfflineNote()->isVisible());
    // The count found by the first rescan is still in the record, so coming back online brings one
    // more search request and no second rescan.
    EXPECT_EQ(rescans, 1);
    EXPECT_EQ(requests, requestsWhileOffline + 1);
}

// "Run the Check-up" starts the verification of every library as a detached job: the hero
// shows it running, the jobs bar has its row, each verified record shows at once, and its end
// brings the "Done" alert; afterwards the button runs it again, skipping recent ones.
TEST(CheckupRun, RunTheCheckupVerifiesEveryLibraryInAJobThenOffersToRunItAgain) {
    Lang::shared().setLanguage(AppLanguage::en);
    test::ShellFixture fixture;
    // The hook below writes to runs and running by reference, so both are declared before the
    // store and outlive it.
    QList<bool> runs;
    std::optional<BackgroundJob> running;
    CatalogStore::Hooks hooks;
    // Stands for the start of the real verification: it registers and detaches a job over every
    // library but verifies nothing. The test then plays the job's part itself, with new records,
    // progress and the end. The resume flags are kept in runs, to tell a first run from a repeated
    // one.
    hooks.verifyAllLibraries = [&](CatalogStore& store, bool resume) {
        runs << resume;
        QSet<QString> ids;
        for (const LibraryRecord& record : store.libraries()) {
            ids.insert(record.id());
        }
        running = store.registerJob(moravela::tr("Verification"), ids, BackgroundJob::Unit::items);
        running->progress->setTotal(ids.size());
        store.detachJob(running->id);
    };
    std::unique_ptr<CatalogStore> store = fixture.makeStore(hooks);
    LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    LibraryRecord trip = fixture.library(QStringLiteral("Trip"), 1'000'000'000, 0, 0);
    test::ShellFixture::catalog(*store, {wedding, trip});
    MainWindow::Seams seams;
    seams.quitPrompt.ask = [](const QuitPrompt::Plan&) { return QuitPrompt::Choice::keep; };
    seams.quit = [] {};
    MainWindow window(*store, seams);
    window.resize(1180, 800);
    window.show();
    QCoreApplication::processEvents();
    auto* view = qobject_cast<CheckupView*>(window.rootView()->modeView());
    ASSERT_NE(view, nullptr);
    QPushButton* run = view->runButton();
    ASSERT_TRUE(run->isVisible());
    EXPECT_EQ(run->text(), QStringLiteral("Run the Check-up"));
    EXPECT_EQ(view->heroSubtitle()->text(),
              QStringLiteral("The check-up reads every connected library (nothing is copied or "
                             "deleted), one after the other."));

    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_EQ(runs, QList<bool>{false}) << "nothing verified yet: every library is read";
    ASSERT_TRUE(running.has_value());
    view->rebuild();
    EXPECT_FALSE(run->isVisible());
    EXPECT_EQ(view->heroSubtitle()->text(),
              QStringLiteral("Check-up running in the background… You can already work on a "
                             "library."));
    // The jobs bar reads the store at its next turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.jobsBar()->rows().size() == 1; }, 5000));
    EXPECT_EQ(window.jobsBar()->rows().front()->titleText(), QStringLiteral("Verification"));
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_EQ(runs.size(), 1) << "a hidden button starts nothing";

    // Each verified library gets a new record while the job goes on.
    const QDateTime verified = QDateTime::currentDateTimeUtc().addSecs(-120);
    QList<LibraryRecord> records = store->libraries();
    for (LibraryRecord& record : records) {
        record.verifiedAt = verified;
    }
    // The records go in before the job ends, as a real run would store them, so the hero already
    // has its dates when the job disappears.
    store->setLibraries(records);
    running->progress->setDone(2);
    store->endJob(running->id, QStringLiteral("2 libraries verified"));
    QCoreApplication::processEvents();
    view->rebuild();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.jobsBar()->rows().isEmpty(); }, 5000));
    QMessageBox* done = nullptr;
    // The lambda both waits and keeps the result: it assigns the alert to done, and the wait ends
    // once the pointer is not null. The alert is opened from the event loop, so it cannot be read
    // straight after endJob.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (done = window.rootView()->doneAlert()); }, 5000));
    EXPECT_EQ(done->informativeText(), QStringLiteral("Verification\n2 libraries verified"));
    QTest::keyClick(done, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Closing the alert is what removes the job's summary from the store; a summary left behind
    // could bring the same alert again.
    EXPECT_TRUE(store->jobSummaries().isEmpty());

    ASSERT_TRUE(run->isVisible());
    EXPECT_EQ(run->text(), QStringLiteral("Run the Check-up Again"));
    EXPECT_TRUE(view->heroSubtitle()->text().startsWith(QStringLiteral("Check-up done ")))
        << view->heroSubtitle()->text().toStdString();
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_EQ(runs, (QList<bool>{false, true})) << "again: the recent ones are skipped";
}

// The rows as the list first built them: every connected library copied into its group, the
// ones to work on sorted by Checkup::toWorkOnOrder, the advised one told by its id.
QList<CheckupRow> rowsBuiltOneByOne(const QList<LibraryCheckup>& items,
                                    const std::optional<QString>& recommendedID,
                                    const QHash<QString, QString>& diskNames) {
    // A plain second way to the same rows, against which the model is checked. Offline libraries
    // are dropped, libraries in order keep the order of items, and a volume missing from diskNames
    // gives an empty disk name. An unset recommendedID marks no row at all.
    QList<LibraryCheckup> toWorkOn;
    QList<LibraryCheckup> inOrder;
    for (const LibraryCheckup& item : items) {
        if (item.online) {
            (item.nextStep() ? toWorkOn : inOrder).append(item);
        }
    }
    QList<CheckupRow> rows;
    for (const LibraryCheckup& item : Checkup::toWorkOnOrder(toWorkOn)) {
        rows.append({item, diskNames.value(item.lib.volumeID), false,
                     recommendedID && item.lib.id() == *recommendedID});
    }
    for (const LibraryCheckup& item : inOrder) {
        rows.append({item, diskNames.value(item.lib.volumeID), true,
                     recommendedID && item.lib.id() == *recommendedID});
    }
    return rows;
}

TEST(CheckupListModelRows, MatchTheRowsBuiltOneByOne) {
    // Media elsewhere and duplicates are filled in with zero figures, so those steps are judged
    // and not unknown. What differs between libraries is then the space to reclaim, the number of
    // backups and whether the disk is connected. Backup i gets 1000 * (i + 1) bytes, so three of
    // them have the sizes 1000, 2000 and 3000 and can be told apart.
    const auto checkup = [](const QString& volume, const QString& name, qint64 reclaimable,
                            int backups, bool online) {
        LibraryCheckup item;
        item.lib.volumeID = volume;
        item.lib.relativePath = name + QStringLiteral(".fcpbundle");
        item.lib.name = name;
        item.online = online;
        item.reclaimable = reclaimable;
        item.elsewhere = 0;
        item.duplicates = DuplicateFigures{};
        for (int i = 0; i < backups; ++i) {
            LibraryRecord backup;
            backup.name = name + QString::number(i);
            backup.totalSize = 1000 * (i + 1);
            item.backups.append(backup);
        }
        return item;
    };
    // Big and Tie reclaim the same amount, so their order rests on the rule for ties. Away would
    // come second by size but is offline, and its volume C has no name in the table of disks.
    const QList<LibraryCheckup> catalog = {
        checkup(QStringLiteral("A"), QStringLiteral("Clean"), 0, 0, true),
        checkup(QStringLiteral("A"), QStringLiteral("Big"), 500'000'000, 0, true),
        checkup(QStringLiteral("B"), QStringLiteral("Tie"), 500'000'000, 0, true),
        checkup(QStringLiteral("B"), QStringLiteral("Backups"), 0, 3, true),
        checkup(QStringLiteral("C"), QStringLiteral("Away"), 900'000'000, 0, false),
        checkup(QStringLiteral("A"), QStringLiteral("One backup"), 0, 1, true),
        checkup(QStringLiteral("B"), QStringLiteral("Huge"), 2'000'000'000, 2, true),
    };
    const QHash<QString, QString> disks = {{QStringLiteral("A"), QStringLiteral("Rushes")},
                                           {QStringLiteral("B"), QStringLiteral("Archive")}};
    struct Case {
        const char* name;
        QList<LibraryCheckup> items;
        std::optional<QString> recommendedID;
    };
    // The advice is also given where it should mark nothing: for Away, which has no row, and for
    // an id that lacks the file's ending. Advice on Clean marks a row among the libraries in
    // order, since the mark does not depend on the group.
    const QList<Case> cases = {
        {"empty", {}, std::nullopt},
        {"catalog without advice", catalog, std::nullopt},
        {"catalog advised", catalog, Checkup::recommended(catalog)->lib.id()},
        {"advice on a library in order", catalog, catalog[0].lib.id()},
        {"advice on an offline library", catalog, catalog[4].lib.id()},
        {"advice matching no library", catalog, QStringLiteral("A|Big")},
        {"everything in order", {catalog[0], catalog[5]}, catalog[0].lib.id()},
        {"nothing online", {catalog[4]}, std::nullopt},
    };
    for (const Case& c : cases) {
        CheckupListModel model;
        model.setItems(c.items, c.recommendedID, disks);
        const QList<CheckupRow> expected = rowsBuiltOneByOne(c.items, c.recommendedID, disks);
        // Stops the test when the counts differ, because the loop below indexes the model's rows
        // by the expected count.
        ASSERT_EQ(model.rows().size(), expected.size()) << c.name;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const CheckupRow& row = model.rows()[i];
            EXPECT_EQ(row.item.lib, expected[i].item.lib) << c.name << " row " << i;
            EXPECT_EQ(row.item.backups, expected[i].item.backups) << c.name << " row " << i;
            EXPECT_EQ(row.diskName, expected[i].diskName) << c.name << " row " << i;
            EXPECT_EQ(row.inOrder, expected[i].inOrder) << c.name << " row " << i;
            EXPECT_EQ(row.recommended, expected[i].recommended) << c.name << " row " << i;
            // The lookup by id must agree with the position in the list, and give -1 for an id
            // that has no row.
            EXPECT_EQ(model.rowOf(row.item.lib.id()), i) << c.name << " row " << i;
        }
        EXPECT_EQ(model.rowOf(QStringLiteral("A|Nowhere.fcpbundle")), -1) << c.name;
    }
}

TEST(CheckupListModelRows, SameIDAgreesWithTheBuiltID) {
    struct Case {
        const char* volume;
        const char* path;
        const char* id;
    };
    // Near misses for a comparison made piece by piece: an id one character short, another
    // separator, another volume, and a bar in the wrong place at the right length, as in A|BFilm
    // against AB|Film, both seven characters. A volume A with path B|Film and a volume A|B with
    // path Film share one id, so both must match it. Case counts, and empty parts still need the
    // bar.
    const QList<Case> cases = {
        {"A", "Film.fcpbundle", "A|Film.fcpbundle"},
        {"A", "Film.fcpbundle", "A|Film.fcpbundl"},
        {"A", "Film.fcpbundle", "A/Film.fcpbundle"},
        {"A", "Film.fcpbundle", "B|Film.fcpbundle"},
        {"AB", "Film", "A|BFilm"},
        {"A", "B|Film", "A|B|Film"},
        {"A|B", "Film", "A|B|Film"},
        {"", "", "|"},
        {"", "", ""},
        {"A", "", "A|"},
        {"A", "film", "A|Film"},
    };
    for (const Case& c : cases) {
        LibraryRecord lib;
        lib.volumeID = QString::fromUtf8(c.volume);
        lib.relativePath = QString::fromUtf8(c.path);
        const QString id = QString::fromUtf8(c.id);
        // The expected answer is taken from comparing the full id, so the table holds no results
        // of its own, and sameID may be written in any way that agrees with it.
        EXPECT_EQ(CheckupListModel::sameID(lib, id), lib.id() == id) << c.volume << " " << c.path;
    }
}

TEST(WelcomeSheet, ReturnStoresWelcomeShownAndEscapeLeavesIt) {
    test::TempHome home;
    QWidget window;
    window.show();
    WelcomeSheet* sheet = WelcomeSheet::presentIfNeeded(&window);
    ASSERT_NE(sheet, nullptr);
    // Escape must neither close the sheet nor store the setting, so the welcome can only be left
    // by accepting it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(Settings::boolValue(QStringLiteral("welcomeShown"), false));
    QTest::keyClick(sheet, Qt::Key_Return);
    // The sheet is still read after Return has closed it, so it must not be deleted inside the key
    // event itself.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(Settings::boolValue(QStringLiteral("welcomeShown"), false));
    EXPECT_EQ(WelcomeSheet::presentIfNeeded(&window), nullptr);
}

// The texts shown in widget that are English keys of the table with another French text.
QStringList englishLeft(const QWidget& widget) {
    QStringList out;
    const auto& table = Translations::table();
    const auto check = [&](const QString& shown) {
        QString text = shown;
        // Button texts carry an ampersand before their shortcut letter, which the table's keys
        // lack: &Open has to be looked up as Open.
        text.remove(QLatin1Char('&'));
        const auto row = table.constFind(text);
        // Texts missing from the table, such as library names and figures, are passed over, and so
        // are words that read the same in both languages. A sentence with a number already filled
        // in is no key either, so it goes unnoticed here.
        if (row != table.constEnd() && row->value(QStringLiteral("fr")) != text) {
            out << text;
        }
    };
    // The search covers hidden children as well, so one call checks the pages that are not in
    // front too.
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        check(label->text());
    }
    for (const QAbstractButton* button : widget.findChildren<QAbstractButton*>()) {
        check(button->text());
    }
    for (const QLineEdit* field : widget.findChildren<QLineEdit*>()) {
        check(field->placeholderText());
    }
    return out;
}

TEST_F(CheckupViewTest, ALanguageSwitchRewritesTheOpenPagesAtOnce) {
    const LibraryRecord biggest = library(QStringLiteral("Biggest"), 900'000'000);
    test::ShellFixture::catalog(*store, {library(QStringLiteral("Smaller"), 200'000'000), biggest});
    auto v = view();
    v->searchField()->setText(QStringLiteral("Bi"));
    // Without this check, the empty lists expected below could also come from a search that never
    // finds anything.
    ASSERT_FALSE(englishLeft(*v).isEmpty()) << "the check finds English texts";
    Lang::shared().setLanguage(AppLanguage::fr);
    QCoreApplication::processEvents();
    EXPECT_EQ(englishLeft(*v), QStringList()) << "home page";
    EXPECT_EQ(v->searchField()->text(), QStringLiteral("Bi")) << "the search stays";
    EXPECT_EQ(v->scanAction()->text(), QStringLiteral("Scanner les disques"));

    v->setOpenLibrary(biggest.id());
    QCoreApplication::processEvents();
    ASSERT_TRUE(v->showsLibraryPage());
    // The library page was opened in French and so was written in French from the start. Going to
    // English and back makes the switch itself rewrite a page that is already open.
    Lang::shared().setLanguage(AppLanguage::en);
    QCoreApplication::processEvents();
    Lang::shared().setLanguage(AppLanguage::fr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(v->showsLibraryPage());
    EXPECT_EQ(v->pageTitle()->text(), QStringLiteral("Biggest"));
    EXPECT_EQ(englishLeft(*v), QStringList()) << "library page";
    Lang::shared().setLanguage(AppLanguage::en);
}

}  // namespace
}  // namespace moravela

namespace moravela {
namespace {

// Lets the queued redraw run.
void settleRows() {
    // Several passes, because handling one event may queue another, and a redraw asked for during
    // the first pass still has to run before the list is read.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST_F(CheckupViewTest, TheHomeListFollowsRecordsReplacedInPlaceByTheirRowsAlone) {
    const LibraryRecord big = library(QStringLiteral("Big"), 900'000'000);
    const LibraryRecord mid = library(QStringLiteral("Mid"), 500'000'000);
    const LibraryRecord small = library(QStringLiteral("Small"), 200'000'000);
    const LibraryRecord tidy = library(QStringLiteral("Tidy"), 0);
    test::ShellFixture::catalog(*store, {big, mid, small, tidy});
    auto v = view();
    v->inOrderSwitch()->setChecked(true);
    // The first filling of the list and the switch must be over before the spies are attached, or
    // their resets would be counted with those of the cases.
    settleRows();
    ASSERT_EQ(names(*v), (QStringList{"Big", "Mid", "Small", "Tidy"}));
    QSignalSpy resets(v->listModel(), &QAbstractItemModel::modelReset);
    QSignalSpy moves(v->listModel(), &QAbstractItemModel::rowsMoved);
    const QString ringBefore = v->homeRing()->label();

    // The cases build on one another: each replaces one record in the catalog the case before has
    // left, and order, advised and ring describe the whole list afterwards. Reordering them would
    // change what they expect.
    struct Case {
        const char* what;
        LibraryRecord record;
        QStringList order;
        const char* advised;
        const char* ring;  // done / listed
    };
    LibraryRecord smallGrows = small;
    smallGrows.generated.render = 2'000'000'000;
    LibraryRecord bigCleaned = big;
    bigCleaned.generated.render = 0;
    LibraryRecord tidyNeedsWork = tidy;
    tidyNeedsWork.generated.render = 700'000'000;
    LibraryRecord midSame = mid;
    // Only the scan time differs, so this case must leave the order, the advice and the ring as
    // they were and add no move.
    midSame.lastScanned = mid.lastScanned.addSecs(30);  // nothing the row shows
    const Case cases[] = {
        {"a library to work on moves up and becomes the advised one",
         smallGrows,
         {"Small", "Big", "Mid", "Tidy"},
         "Small",
         "1/4"},
        {"a library cleaned moves among those in order, in catalog order",
         bigCleaned,
         {"Small", "Mid", "Big", "Tidy"},
         "Small",
         "2/4"},
        {"a library in order that needs work again joins those to work on",
         tidyNeedsWork,
         {"Small", "Tidy", "Mid", "Big"},
         "Small",
         "1/4"},
        {"a change the row does not show keeps every row in place",
         midSame,
         {"Small", "Tidy", "Mid", "Big"},
         "Small",
         "1/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces a record under its own id, so the set of libraries stays the same. That is what
        // lets the model move or update a single row and spare the rest, along with the view's
        // current row.
        store->replaceLibraries({{c.record.id(), c.record}});
        settleRows();
        EXPECT_EQ(names(*v), c.order);
        for (const CheckupRow& row : v->listModel()->rows()) {
            EXPECT_EQ(row.recommended, row.item.lib.name == QLatin1String(c.advised))
                << row.item.lib.name.toStdString();
        }
        EXPECT_EQ(v->homeRing()->label(), QString::fromUtf8(c.ring));
    }
    EXPECT_EQ(ringBefore, QStringLiteral("1/4"));
    EXPECT_EQ(resets.count(), 0) << "updated by rows, never rebuilt";
    // One move for each of the first three cases: Small to the top, Big down among those in order,
    // Tidy up between Small and Mid. The fourth moves nothing.
    EXPECT_EQ(moves.count(), 3);
    // Small, Tidy and Mid are the libraries left to clean, 3'200'000'000 bytes together. The first
    // figure is widened to qint64 because adding 700'000'000 to it as an int would overflow.
    EXPECT_EQ(v->totalValue(CheckupStep::clean)->text(),
              byteCountText(qint64(2'000'000'000) + 700'000'000 + 500'000'000));

    // A library joining the catalog changes the set of rows: the list is built again.
    store->setLibraries({smallGrows, tidyNeedsWork, midSame, bigCleaned,
                         library(QStringLiteral("New"), 300'000'000)});
    settleRows();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(names(*v), (QStringList{"Small", "Tidy", "Mid", "New", "Big"}));
}

// The jobs bar changing (a job started or ended) says so in the hero without touching the rows.
TEST_F(CheckupViewTest, AJobStartingRedrawsTheHeroNotTheList) {
    test::ShellFixture::catalog(*store, {library(QStringLiteral("Big"), 900'000'000)});
    auto v = view();
    settleRows();
    QSignalSpy resets(v->listModel(), &QAbstractItemModel::modelReset);
    // The job names no library, so none becomes busy and no row has a reason to change; the redraw
    // comes from the list of jobs alone.
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Copy"), {}, BackgroundJob::Unit::bytes);
    settleRows();
    store->endJob(job.id, QStringLiteral("done"));
    settleRows();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(names(*v), QStringList{"Big"});
}

}  // namespace
}  // namespace moravela

namespace moravela {
namespace {

// The home search compares names folded once per row; it must keep the answers of a compare
// that ignores case letter by letter, for names well beyond ASCII, and follow a renamed row.
TEST(CheckupSearch, FoldedNamesAnswerAsACaseBlindCompare) {
    // Pairs that a careless folding would confuse: ß against ss, composed against decomposed
    // accents, capital and small Greek letters, the dotted capital İ, one-character digraphs, and
    // a film symbol that takes two UTF-16 units. The compare works character by character, so
    // strasse finds STRASSE but not Straße, and éloïse does not find the decomposed spelling.
    const QStringList names{QStringLiteral("Wedding Ceremony"),
                            QStringLiteral("STRASSE"),
                            QStringLiteral("Straße"),
                            QStringLiteral("Éloïse été"),
                            QStringLiteral("E\u0301loi\u0308se"),  // decomposed
                            QStringLiteral("ΣΟΦΊΑ σοφία"),
                            QStringLiteral("İstanbul"),
                            QStringLiteral("istanbul"),
                            QStringLiteral("Trip 🎬 2024"),
                            QStringLiteral("ǅemal"),
                            QStringLiteral("project 12")};
    const QStringList queries{
        QStringLiteral("wed"),       QStringLiteral("strasse"), QStringLiteral("STRAßE"),
        QStringLiteral("ÉLOÏSE"),    QStringLiteral("éloïse"),  QStringLiteral("σοφία"),
        QStringLiteral("ΣΟΦΊΑ"),     QStringLiteral("İST"),     QStringLiteral("ist"),
        QStringLiteral("🎬"),         QStringLiteral("ǆ"),       QStringLiteral("Ǆ"),
        QStringLiteral("PROJECT 1"), QStringLiteral("zzz")};
    QList<LibraryCheckup> items;
    for (const QString& name : names) {
        LibraryCheckup item;
        item.lib.name = name;
        item.lib.volumeID = QStringLiteral("disk");
        item.lib.relativePath = name + QStringLiteral(".fcpbundle");
        item.online = true;
        item.reclaimable = 500'000'000;  // a step to do, so every row is listed
        items << item;
    }
    CheckupListModel model;
    model.setItems(items, std::nullopt, {});
    CheckupFilterProxy proxy;
    proxy.setSourceModel(&model);
    // Goes from each proxy row back to the model to read the name, then sorts, because the list is
    // ordered by the work to do and the expected names are not. Only which rows pass the filter is
    // compared.
    const auto listed = [&] {
        QStringList shown;
        for (int i = 0; i < proxy.rowCount(); ++i) {
            shown << model.row(proxy.mapToSource(proxy.index(i, 0)).row()).item.lib.name;
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    for (const QString& query : queries) {
        proxy.setQuery(query);
        QStringList expected;
        for (const QString& name : names) {
            // Qt's own compare without case, run on the unfolded strings, is the measure: folding
            // once per row may be quicker but must select the same names.
            if (name.contains(query, Qt::CaseInsensitive)) {
                expected << name;
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed(), expected) << query.toStdString();
    }

    proxy.setQuery(QStringLiteral("renamed"));
    EXPECT_EQ(proxy.rowCount(), 0);
    LibraryCheckup renamed = items.first();
    // Only the name changes; volume and path stay, so updateRow still finds the row. It has to
    // fold the name anew, or the next search would go on comparing with Wedding Ceremony and list
    // nothing.
    renamed.lib.name = QStringLiteral("Renamed Wedding");
    ASSERT_TRUE(model.updateRow(renamed, QString()));
    proxy.setQuery(QStringLiteral("RENAMED"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Renamed Wedding")});
}

}  // namespace
}  // namespace moravela
