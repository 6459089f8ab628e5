/*
 * Drives the relink window with clicks and key presses over a store made by a test fixture, then
 * reads back label texts, sheet state, the store's jobs and the bytes of links on disk. A dialog
 * test puts library records in the catalog, seeds matches, opens the window, and then either runs
 * a real relink or undo, or writes a state into the sheet and calls settled() so that the page is
 * drawn from it. Changes reach the widgets through the event loop, so events are processed between
 * an action and the lookup of what it drew. Fakes installed for the life of a test answer for
 * running applications, the file viewer and media info. A second fixture builds single issue rows
 * straight from data, with no dialog or store.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

#include "engines/archive/ArchiveMover.h"
#include "engines/archive/Relinker.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/MediaFiles.h"
#include "support/ShellFixture.h"
#include "support/Volumes.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"
#include "views/relink/FindMediaSheet.h"
#include "views/relink/IssueList.h"
#include "views/relink/IssueRow.h"
#include "views/relink/RelinkDialog.h"
#include "views/relink/RelinkParts.h"

namespace moravela {
namespace {

using Phase = RelinkSheet::Phase;
using RelinkParts::CandidateRow;

// The texts of every label below a widget.
QStringList textsBelow(const QWidget* widget) {
    QStringList texts;
    // findChildren() searches the whole tree below the widget, hidden labels included, so a hit
    // proves that a label exists, not that the user can see it.
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

// The whole text of one label has to match, case included: a sentence inside a longer label is not
// found, and neither is a text spread over two labels.
bool showsText(const QWidget* widget, const QString& text) {
    return textsBelow(widget).contains(text);
}

// Only joins strings and touches no disk. For the package "/x/W.fcpbundle" and the name "A001.MOV"
// the link is "/x/W.fcpbundle/Day 1/Original Media/A001.MOV" and the file it expects is
// "/Volumes/Card/DCIM/A001.MOV".
MediaIssue missingIssue(const QString& package, const QString& name) {
    return MediaIssue{MediaIssue::Kind::missing, name,
                      package + QStringLiteral("/Day 1/Original Media/") + name,
                      QStringLiteral("/Volumes/Card/DCIM/") + name, QStringLiteral("Day 1")};
}

// Libraries on the fixture's disk "Studio" whose missing files get the matches a test gives
// them before the window opens (so the window's start searches nothing itself).
class RelinkDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The language is shared by the whole process and the tests compare English sentences, so
        // it is set before the store or any widget exists.
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
    }
    void TearDown() override {
        // Probes still running must end here: the fake media info is a member of this fixture and
        // is destroyed soon after TearDown returns.
        RelinkParts::DurationCache::shared().waitForProbes();
        // endJob() changes the store's job list, so the loop walks a copy. This also ends the jobs
        // a test registered by hand and left open, which no worker would ever end.
        for (const BackgroundJob& job : QList<BackgroundJob>(store->jobs())) {
            store->endJob(job.id, QString());
        }
    }

    // A library with these missing files (each a real dangling link in its package).
    LibraryRecord library(const QString& name, const QStringList& files) {
        LibraryRecord record = fixture.library(name);
        for (const QString& file : files) {
            // The link path is built from the store's path for the record, so the store has to
            // exist by now; SetUp makes it before the test body runs.
            const MediaIssue issue = missingIssue(store->path(record), file);
            EXPECT_TRUE(test::symlinkTo(issue.expectedPath, issue.linkPath));
            record.media.issues.push_back(issue);
        }
        // The count is kept equal to the number of issues by hand. The record is a plain value at
        // this point: a test still has to pass it to catalog() before the window can find it by
        // its id.
        record.media.missingCount = int(files.size());
        return record;
    }
    // A file found for a missing one, on the fixture's disk.
    QString found(const QString& relative, const QByteArray& data = "clip") {
        // Two files written with the default data have the same four bytes, so a test that needs
        // candidates which differ has to pass its own data.
        const QString path = fixture.studio.filePath(relative);
        EXPECT_TRUE(test::writeFile(path, data));
        return path;
    }
    // States the result of a search without running one: nothing compares the file with an
    // original. The chosen path is also the sole candidate, so the row has one file to show and it
    // is the selected one.
    static MediaMatch verified(const QString& path) {
        MediaMatch match;
        match.candidates = {path};
        match.chosen = path;
        match.status = MatchStatus::verified;
        return match;
    }

    // Opens the window over the libraries and waits for its start to end.
    std::unique_ptr<RelinkDialog> open(const QSet<QString>& ids, RelinkDialog::Seams seams = {}) {
        auto dialog =
            std::make_unique<RelinkDialog>(*store, RelinkRequest{QUuid::createUuid(), ids, false},
                                           nullptr, false, std::move(seams));
        bool started = false;
        // start() reports its end through the callback, which may come after it returns, so the
        // wait below keeps the event loop turning until the flag is set, for up to 20 seconds.
        dialog->sheet().start([&] { started = true; });
        dialog->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return started; }, 20000));
        // One more pass handles what the end of the start has queued, so callers can look up
        // widgets at once.
        QCoreApplication::processEvents();
        return dialog;
    }
    // Polls the phase, so it returns at once if an earlier done screen still stands: the action
    // under test must have left that phase first. Without a report it returns an empty one, and
    // the caller's check of the counts fails instead of reading an empty optional.
    static RelinkReport waitForDone(RelinkDialog& dialog) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return dialog.sheet().state().phase == Phase::done; }, 60000));
        QCoreApplication::processEvents();
        return dialog.sheet().state().report.value_or(RelinkReport{});
    }

    // Members are destroyed in reverse order, so the order here matters: each fake is declared
    // before the Installed that holds its address and outlives it, and the store goes before the
    // fixture whose disk it uses.
    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installedRunning{&running};
    test::FakeFileViewer viewer;
    test::Installed<FileViewer> installedViewer{&viewer};
    test::FakeWorkspace workspace;
    test::Installed<Workspace> installedWorkspace{&workspace};
    test::FakeMediaInfo media;
    test::Installed<MediaInfo> installedMedia{&media};
};

TEST_F(RelinkDialogTest, ASelectionWithoutMissingMediaSaysSoAndCannotRelink) {
    // An empty file list gives a record with no issues and a missing count of 0, yet the library
    // itself is in the catalog and can be selected.
    const LibraryRecord wedding = library("Wedding", {});
    test::ShellFixture::catalog(*store, {wedding});
    auto dialog = open({wedding.id()});
    EXPECT_EQ(dialog->windowTitle(), "Find & Relink Missing Media");
    EXPECT_TRUE(showsText(dialog.get(), "Wedding")) << "the subtitle names the library";
    EXPECT_TRUE(showsText(dialog->page(), "No missing media in this selection."));
    // With nothing to list there is no list widget at all, so code that uses issueList() has to
    // expect null.
    EXPECT_EQ(dialog->issueList(), nullptr);
    EXPECT_EQ(dialog->page()->findChild<SearchSummaryBanner*>(), nullptr);
    // The three counters stay in place at zero, unlike the list and the banner. They are found by
    // object name, which makes those names part of what the tests rely on.
    for (const char* name : {"verifiedCount", "checkCount", "notFoundCount"}) {
        QWidget* count = dialog->searchLine()->findChild<QWidget*>(name);
        ASSERT_NE(count, nullptr) << name;
        EXPECT_EQ(count->findChild<QLabel*>("count")->text(), "0");
    }
    EXPECT_FALSE(dialog->photosButton()->isEnabled());
    EXPECT_FALSE(dialog->folderButton()->isEnabled());
    // Zero takes the plural, as 2 does further down; 1 gives "1 File".
    EXPECT_EQ(dialog->relinkButton()->text(), "Copy into the Archive and Relink 0 Files");
    EXPECT_FALSE(dialog->relinkButton()->isEnabled());
    EXPECT_EQ(dialog->undoButton(), nullptr);
    EXPECT_EQ(dialog->page()->findChild<QWidget*>("heavyTaskNotice"), nullptr);
}

TEST_F(RelinkDialogTest, AVerifiedFileComesTickedAndTheButtonRelinksOneFile) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV", "A002.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    const QString a = found("Cards/A001.MOV");
    // Two candidates and no chosen path: the search has found files but cannot say which one is
    // right. Their contents differ, "clip" against "other", so they are not copies of each other
    // either.
    MediaMatch check;
    check.candidates = {found("Cards/A002.MOV"), found("Other/A002.MOV", "other")};
    check.status = MatchStatus::check;
    // Matches are stored per library id and, within a library, by link path. A key that differs
    // from the issue's own linkPath would leave that issue without a match.
    store->setMatches({{wedding.id(),
                        {{wedding.media.issues[0].linkPath, verified(a)},
                         {wedding.media.issues[1].linkPath, check}}}});
    auto dialog = open({wedding.id()});
    const RelinkSheet::State& st = dialog->sheet().state();
    // A ticked item is named by library id, a bar and link path, so equal link paths in two
    // libraries could not be mixed up. Only the verified item is in the set; the one to check has
    // to be ticked through a pick.
    EXPECT_EQ(st.checked, QSet<QString>{wedding.id() + "|" + wedding.media.issues[0].linkPath});
    EXPECT_EQ(dialog->relinkButton()->text(), "Copy into the Archive and Relink 1 File");
    EXPECT_TRUE(dialog->relinkButton()->isEnabled());
    EXPECT_TRUE(dialog->relinkButton()->isDefault());
    auto* banner = dialog->page()->findChild<SearchSummaryBanner*>();
    ASSERT_NE(banner, nullptr);
    // The title counts the verified file and the one to check together, 1 + 1 = 2, while the
    // counters below keep them apart. Only the end of the title is compared.
    EXPECT_TRUE(banner->title()->text().endsWith("2 media files found"));
    EXPECT_EQ(
        dialog->searchLine()->findChild<QWidget*>("verifiedCount")->findChild<QLabel*>()->text(),
        "1");
    EXPECT_EQ(dialog->searchLine()->findChild<QWidget*>("checkCount")->findChild<QLabel*>()->text(),
              "1");
    EXPECT_TRUE(showsText(dialog->page(),
                          "Identical = same name and same size as the original "
                          "Final Cut recorded."));
    EXPECT_TRUE(dialog->page()->findChild<QCheckBox*>("moveSameDisk")->isChecked());

    // The second file waits for a pick: its box is off and disabled until one is picked.
    ASSERT_NE(dialog->issueList(), nullptr);
    // value() gives null for a row that is not built, the cast passes null on, and the assertion
    // then stops the test before the row is used.
    auto* second = qobject_cast<IssueRow*>(dialog->issueList()->builtRows().value(1));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->checkBox()->isEnabled());
    ASSERT_EQ(second->candidateRows().size(), 2);
    // A click on a candidate picks it, which also ticks the item: the button goes from 1 file to 2
    // without a click on the box.
    second->candidateRows()[1]->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->relinkButton()->text(), "Copy into the Archive and Relink 2 Files");
    // The row is looked up again because a pick can make the list build its rows anew, and the
    // earlier pointer might then refer to a deleted widget.
    auto* picked = qobject_cast<IssueRow*>(dialog->issueList()->builtRows().value(1));
    ASSERT_NE(picked, nullptr);
    EXPECT_TRUE(picked->checkBox()->isChecked());
    EXPECT_TRUE(picked->candidateRows()[1]->isSelected());

    // Unticking the first leaves one.
    auto* first = qobject_cast<IssueRow*>(dialog->issueList()->builtRows().value(0));
    // Unticking takes the item out of the count but not out of the list: of the 2 ticked files 1
    // is left, and the button returns to the singular.
    first->checkBox()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->relinkButton()->text(), "Copy into the Archive and Relink 1 File");
}

TEST_F(RelinkDialogTest, WhileASearchRunsReturnDoesNothingAndEscapeCloses) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    store->setMatches(
        {{wedding.id(), {{wedding.media.issues[0].linkPath, verified(found("Cards/A001.MOV"))}}}});
    auto dialog = open({wedding.id()});
    // The button is enabled before the search mark is set, so its disabled state further down can
    // only come from the search and not from a lack of files.
    ASSERT_TRUE(dialog->relinkButton()->isEnabled());

    // Sets the store's mark for a running search without starting one, so the state holds for as
    // long as the test needs it. The window learns of it through the event loop.
    store->setMatchingLibraries({wedding.id()});  // the store searches this library again
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsText(dialog->searchLine(), "Looking for the missing files…"));
    EXPECT_NE(dialog->searchLine()->findChild<QProgressBar*>("searchSpinner"), nullptr);
    EXPECT_FALSE(dialog->photosButton()->isEnabled());
    EXPECT_FALSE(dialog->folderButton()->isEnabled());
    // The verified match is still in the store, but it may change while the search runs, so the
    // button stays off until the search has ended.
    EXPECT_FALSE(dialog->relinkButton()->isEnabled());
    EXPECT_EQ(dialog->page()->findChild<SearchSummaryBanner*>(), nullptr);
    // Return would press the default button in the review phase. The phase and the job titles are
    // both checked, since a relink would show in either.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->sheet().state().phase, Phase::review);
    for (const BackgroundJob& job : store->jobs()) {  // the disk's file index may be built
        EXPECT_FALSE(job.title.startsWith("Relinking")) << "no relink started";
    }
    EXPECT_TRUE(dialog->isVisible());

    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // Closing is allowed during a search because no relink is under way; the result is Rejected,
    // as for a cancelled dialog.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // No real search stands behind the mark, so nothing else would clear it.
    store->setMatchingLibraries({});
}

TEST_F(RelinkDialogTest, RefusalsShowOnTheErrorLineAndFinalCutProOnItsWarning) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    store->setMatches(
        {{wedding.id(), {{wedding.media.issues[0].linkPath, verified(found("Cards/A001.MOV"))}}}});
    // Set before the window opens, so the warning is part of what the page shows from the start.
    running.setFinalCutRunning(true);
    auto dialog = open({wedding.id()});
    ASSERT_NE(dialog->page()->findChild<QWidget*>("finalCutWarning"), nullptr);
    EXPECT_TRUE(dialog->relinkButton()->isEnabled()) << "the relink itself refuses";
    // The warning does not block the button, so Return starts the relink, which checks for Final
    // Cut Pro itself and puts its refusal on the error line.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QCoreApplication::processEvents();
    QWidget* error = dialog->page()->findChild<QWidget*>("errorLine");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->findChild<QLabel*>("lineText")->text(),
              "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
    running.setFinalCutRunning(false);
    // Changing the fake tells the window nothing. The button makes it ask again, and the warning
    // goes once the answer is no.
    dialog->page()->findChild<QPushButton*>("checkAgain")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->page()->findChild<QWidget*>("finalCutWarning"), nullptr);

    // A library busy with another job.
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Copy"), {wedding.id()}, BackgroundJob::Unit::bytes);
    dialog->relinkButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(
        dialog->page()->findChild<QWidget*>("errorLine")->findChild<QLabel*>("lineText")->text(),
        "Another operation is running on this library: wait until it ends (see the bottom "
        "of the main window).");
    // The job was registered by hand, so it has to be ended by hand as well.
    store->endJob(job.id, QString());
}

// The done screens of a real relink on the fixture's disk and of its undo.
TEST_F(RelinkDialogTest, RelinkThenUndoShowsBothReports) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    const QString link = wedding.media.issues[0].linkPath;
    // The raw target of the link is kept as bytes, so the undo can be checked for an exact restore
    // and not just for a link that works.
    const QByteArray before = *SafeFs::readLink(link);
    const QString file = found("Cards/A001.MOV", test::randomBytes(50'000, 3));
    store->setMatches({{wedding.id(), {{link, verified(file)}}}});
    auto dialog = open({wedding.id()});
    // Return presses the relink button, which is the default while files are ticked, so this runs
    // the real relink on real files.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    const RelinkReport report = waitForDone(*dialog);
    // Stops here if the relink failed, with its own errors as the message; the checks after it
    // would only report consequences.
    ASSERT_EQ(report.relinked, 1) << report.errors.join('\n').toStdString();
    EXPECT_EQ(dialog->doneTitle()->text(), "1 file relinked");
    EXPECT_EQ(dialog->page()->findChild<RelinkParts::Icon*>("checkmark.circle.fill") != nullptr,
              true);
    ASSERT_NE(dialog->undoButton(), nullptr);
    ASSERT_NE(dialog->openButton(), nullptr) << "one library: it can be opened";
    EXPECT_TRUE(dialog->doneButton()->isDefault());
    // The link has to point somewhere else now. Without this check the later comparison with the
    // old target would also pass if the relink had never touched the link.
    EXPECT_NE(*SafeFs::readLink(link), before);

    // Refused while Final Cut Pro runs: the done screen says why and stays.
    running.setFinalCutRunning(true);
    // The undo writes to the library as well, so it obeys the same rule as the relink and gives
    // the same message.
    dialog->undoButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->sheet().state().phase, Phase::done);
    QWidget* error = dialog->page()->findChild<QWidget*>("errorLine");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->findChild<QLabel*>("lineText")->text(),
              "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
    running.setFinalCutRunning(false);

    // The refusal has used nothing up: the same button works as soon as Final Cut Pro has quit.
    dialog->undoButton()->click();
    QCoreApplication::processEvents();
    waitForDone(*dialog);
    EXPECT_EQ(dialog->doneTitle()->text(), "1 link restored");
    // The report of an undo offers no further undo and no way to open the library, which leaves
    // Done as the one button on the page.
    EXPECT_EQ(dialog->undoButton(), nullptr);
    EXPECT_EQ(dialog->openButton(), nullptr);
    EXPECT_EQ(dialog->page()->findChildren<QPushButton*>().size(), 1) << "only Done";
    EXPECT_EQ(*SafeFs::readLink(link), before);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << "Escape does nothing on the done screen";
    // Done is the default button, so Return accepts the dialog. Escape has no effect here, so the
    // report cannot be dismissed by a stray key.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(RelinkDialogTest, TwoLibrariesOfferNoOpenInFinalCutPro) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    // Trip has no missing file, so the relink changes Wedding alone. The selection still counts
    // two libraries, and that count decides whether a library can be opened from the done screen.
    const LibraryRecord trip = library("Trip", {});
    test::ShellFixture::catalog(*store, {wedding, trip});
    store->setMatches({{wedding.id(),
                        {{wedding.media.issues[0].linkPath,
                          verified(found("Cards/A001.MOV", test::randomBytes(20'000, 4)))}}}});
    auto dialog = open({wedding.id(), trip.id()});
    EXPECT_TRUE(showsText(dialog.get(), librariesCount(2)));
    dialog->relinkButton()->click();
    waitForDone(*dialog);
    ASSERT_NE(dialog->doneButton(), nullptr);
    EXPECT_EQ(dialog->openButton(), nullptr);
    // Undo does not depend on the number of libraries, unlike the open button.
    EXPECT_NE(dialog->undoButton(), nullptr);
}

// The relink goes on after "Continue in Background" closed and deleted the window: its summary
// reaches the "Done" alert's queue.
TEST_F(RelinkDialogTest, ARelinkSentToTheBackgroundOutlivesTheWindow) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    const QString link = wedding.media.issues[0].linkPath;
    store->setMatches(
        {{wedding.id(),
          {{link, verified(found("Cards/A001.MOV", test::randomBytes(80'000, 5)))}}}});
    auto dialog = open({wedding.id()});
    dialog->relinkButton()->click();
    // No events are processed between the click and this check: the click itself has to switch the
    // phase, so that a second click cannot start the same relink again.
    ASSERT_EQ(dialog->sheet().state().phase, Phase::working);
    QStringList titles;
    // The job carries the name of its library after a middle dot. The summary checked at the end
    // begins with the same title.
    for (const BackgroundJob& job : store->jobs()) {
        titles << job.title;
    }
    EXPECT_TRUE(titles.contains("Relinking · Wedding")) << titles.join(" / ").toStdString();
    ASSERT_NE(dialog->backgroundButton(), nullptr);
    EXPECT_TRUE(dialog->backgroundButton()->isDefault());
    // While a relink runs, the default button is the one that continues in the background, so
    // Return hides the window and leaves the work running.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    // Destroys the window while the relink may still be copying. From here on the job can rely
    // only on the store, which is where its summary is awaited.
    dialog.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->jobSummaries().isEmpty(); }, 60000));
    // The first line of the summary is the job's title and the second begins with the result. What
    // follows is left open.
    EXPECT_TRUE(store->jobSummaries().first().startsWith("Relinking · Wedding\n1 file relinked"))
        << store->jobSummaries().first().toStdString();
    for (const BackgroundJob& job : store->jobs()) {
        EXPECT_NE(job.title, "Relinking · Wedding") << "the job ended";
    }
}

TEST_F(RelinkDialogTest, TheWorkingScreenReadsTheProgressAndTakesItsKeys) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    auto dialog = open({wedding.id()});
    // A job registered by hand has no worker, so its progress changes only when the test sets it
    // and the percentages below are exact.
    const BackgroundJob job = store->registerJob(QStringLiteral("Relinking · Wedding"),
                                                 {wedding.id()}, BackgroundJob::Unit::bytes);
    // The sheet's state is written directly in place of starting a relink. Id, progress and token
    // must come from the same job: the bar reads the progress, Escape cancels the token, and
    // Return finds the job by its id.
    RelinkSheet::State& st = dialog->sheet().stateForTests();
    st.phase = Phase::working;
    st.jobID = job.id;
    st.progress = job.progress;
    st.token = job.token;
    job.progress->setTotal(0);  // not counted yet: the bar is full
    // Writing to the state redraws nothing; settled() announces the change and the next pass of
    // the event loop builds the working page.
    dialog->sheet().settled();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog->progressBar(), nullptr);
    // A total of 0 cannot be divided by, so the bar is shown full instead of empty or busy.
    EXPECT_EQ(dialog->progressBar()->value(), dialog->progressBar()->maximum());
    EXPECT_EQ(dialog->percentLabel()->text(), "100%");
    // workingText has not been set yet, so the label falls back to its general text.
    EXPECT_EQ(dialog->workingLabel()->text(), "Relinking…");

    job.progress->setTotal(400);
    // 100 of 400 gives the 25% expected below. Prefix and current item are joined as they stand,
    // so the space after "Copying" has to be part of the prefix.
    job.progress->setDone(100);
    job.progress->setPrefix(QStringLiteral("Copying "));
    job.progress->setCurrent(QStringLiteral("A001.MOV"));
    st.workingText = QStringLiteral("Copying into the archive… 1 of 1");
    // settled() is not called this time. The page reads the progress on a timer, so waiting one
    // tick and a margin of 200 ms is enough.
    QTest::qWait(RelinkDialog::kTickMilliseconds + 200);  // the next tick reads them
    EXPECT_EQ(dialog->percentLabel()->text(), "25%");
    EXPECT_EQ(dialog->workingLabel()->text(), "Copying into the archive… 1 of 1");
    // The label may shorten the text it shows to fit its width, so the full text is compared and
    // the result does not depend on the size of the window.
    EXPECT_EQ(static_cast<RushesParts::ElidedLabel*>(dialog->itemLabel())->fullText(),
              "Copying A001.MOV");

    // The job returned by registerJob() is a copy taken at the start, so the flag is read from the
    // store's own entry. A job that is gone from the list counts as not detached.
    const auto detached = [&] {
        for (const BackgroundJob& j : store->jobs()) {
            if (j.id == job.id) {
                return j.detached;
            }
        }
        return false;
    };
    // Escape only asks the job to stop. The window stays, since the phase changes when the relink
    // answers, and here no relink is there to answer; this also leaves the window open for the
    // Return that follows.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(job.token->isCancelled()) << "Escape stops";
    EXPECT_TRUE(dialog->isVisible()) << "and leaves the window open";
    EXPECT_FALSE(detached());
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(detached()) << "Return continues in the background";
    EXPECT_FALSE(dialog->isVisible());
}

// Closing the window by its title bar while a relink runs sends the relink to the background,
// so its summary still reaches the "Done" alert.
TEST_F(RelinkDialogTest, ClosingTheWindowWhileARelinkRunsSendsItToTheBackground) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    auto dialog = open({wedding.id()});
    const BackgroundJob job = store->registerJob(QStringLiteral("Relinking · Wedding"),
                                                 {wedding.id()}, BackgroundJob::Unit::bytes);
    // The same hand-made working state as in the test above: without the job's id the window would
    // not know which job to send to the background.
    RelinkSheet::State& st = dialog->sheet().stateForTests();
    st.phase = Phase::working;
    st.jobID = job.id;
    st.progress = job.progress;
    st.token = job.token;
    dialog->sheet().settled();
    QCoreApplication::processEvents();
    // close() takes the path of the title bar's button, not that of a key or a button on the page.
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    // The entry is looked up in the store because the local copy of the job does not follow later
    // changes.
    const auto it = std::find_if(store->jobs().cbegin(), store->jobs().cend(),
                                 [&](const BackgroundJob& j) { return j.id == job.id; });
    ASSERT_NE(it, store->jobs().cend());
    EXPECT_TRUE(it->detached);
    // Closing detaches the job and must not cancel it: stopping is what Escape does.
    EXPECT_FALSE(job.token->isCancelled());
}

TEST_F(RelinkDialogTest, AnUndoRunningShowsOnlyItsLineAndTakesNoKey) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    auto dialog = open({wedding.id()});
    // Only the phase is set. A working phase without job, progress or token is how the sheet looks
    // during an undo, and the page takes its shape from their absence.
    dialog->sheet().stateForTests().phase = Phase::working;
    dialog->sheet().settled();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog->progressBar(), nullptr);
    // A range with a maximum of 0 makes Qt draw the bar as busy, without a value, which is why
    // there is no percentage beside it.
    EXPECT_EQ(dialog->progressBar()->maximum(), 0) << "indeterminate";
    EXPECT_EQ(dialog->percentLabel(), nullptr);
    EXPECT_EQ(dialog->backgroundButton(), nullptr);
    EXPECT_EQ(dialog->stopButton(), nullptr);
    EXPECT_EQ(dialog->workingLabel()->text(), "Relinking…");
    // With no job there is nothing to cancel and nothing to detach, so both keys are ignored and
    // the window waits for the end of the undo.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    // Puts the phase back, so the window is not destroyed in the middle of work that does not
    // exist.
    dialog->sheet().stateForTests().phase = Phase::review;
    dialog->sheet().settled();
}

TEST_F(RelinkDialogTest, SpaceProblemsStayUntilAnotherDiskIsChosen) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    // The answers are used up from the front: the first click is cancelled, the second chooses a
    // disk.
    std::vector<bool> answers = {false, true};
    QList<QSet<QString>> asked;
    RelinkDialog::Seams seams;
    // The lambda refers to the test's own variables, so the copy of the seams held by the dialog
    // still takes answers from this list and writes to the same record.
    seams.chooseOtherDisk = [&](const QSet<QString>& ids) {
        asked << ids;
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    auto dialog = open({wedding.id()}, seams);
    // The problem is written into the state, so no disk has to be filled and the figures in the
    // text have no effect on the test.
    dialog->sheet().stateForTests().spaceProblems = {
        QStringLiteral("Not enough room on Studio: 2 GB needed, 1 GB left. Choose another disk "
                       "or free some space.")};
    dialog->sheet().settled();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog->page()->findChild<QWidget*>("spaceProblem"), nullptr);
    dialog->page()->findChild<QPushButton*>("chooseOtherDisk")->click();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog->page()->findChild<QWidget*>("spaceProblem"), nullptr) << "cancelled";
    dialog->page()->findChild<QPushButton*>("chooseOtherDisk")->click();
    QCoreApplication::processEvents();
    // The problem goes as soon as a disk has been chosen; a cancelled choice leaves it, since
    // nothing about the space has changed.
    EXPECT_EQ(dialog->page()->findChild<QWidget*>("spaceProblem"), nullptr);
    // Both clicks pass the ids of the selected libraries, so the cancelled one has asked about the
    // same set.
    EXPECT_EQ(asked, (QList<QSet<QString>>{{wedding.id()}, {wedding.id()}}));
}

TEST_F(RelinkDialogTest, AFileChosenByHandTicksItsItem) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    store->setMatches({{wedding.id(), {}}});  // searched, nothing found
    const QString mine = found("Elsewhere/A001.MOV");
    // Empty stands for a cancelled panel. The lambda reads the variable on each call, so a later
    // assignment changes what the next click gets.
    std::optional<QString> answer;
    QStringList messages;
    RelinkDialog::Seams seams;
    seams.chooseFile = [&](const QString& message) {
        messages << message;
        return answer;
    };
    auto dialog = open({wedding.id()}, seams);
    // Finds the row afresh on each call, because a choice can replace the row widget and a stored
    // pointer would not survive that.
    auto row = [&] { return qobject_cast<IssueRow*>(dialog->issueList()->builtRows().value(0)); };
    ASSERT_NE(row(), nullptr);
    EXPECT_TRUE(row()->texts().contains("Not found"));
    // With no candidate there is nothing to relink to, so the box cannot be ticked until a file is
    // chosen.
    EXPECT_FALSE(row()->checkBox()->isEnabled());
    row()->chooseButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(store->match(wedding.media.issues[0], wedding.id()).has_value())
        << "a cancelled panel changes nothing";
    answer = mine;
    // The chosen file becomes the sole candidate, selected and ticked in one step, although no
    // search has ever found it.
    row()->chooseButton()->click();
    QCoreApplication::processEvents();
    // Two equal messages: the panel was asked for on both clicks, the cancelled one included.
    EXPECT_EQ(messages, QStringList(2, "Choose the file to use for “A001.MOV”."));
    ASSERT_NE(row(), nullptr);
    EXPECT_TRUE(row()->checkBox()->isChecked());
    ASSERT_EQ(row()->candidateRows().size(), 1);
    EXPECT_TRUE(row()->candidateRows()[0]->isSelected());
    EXPECT_EQ(dialog->relinkButton()->text(), "Copy into the Archive and Relink 1 File");
    row()->showButton()->click();
    // Revealing a file goes on after the click has returned, so the test waits until no request is
    // pending before it reads what the viewer was given.
    ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
    EXPECT_EQ(viewer.revealed(), QList<QStringList>{{mine}});
}

TEST_F(RelinkDialogTest, SearchInAFolderAddsWhatItFinds) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    store->setMatches({{wedding.id(), {}}});
    QTemporaryDir folder;
    // The file lies one folder down and its name is in lower case, while the missing one is
    // "A001.MOV": the search has to go into subfolders and ignore case to find it.
    ASSERT_TRUE(test::writeFile(folder.filePath("Day 1/a001.mov"), "clip"));
    RelinkDialog::Seams seams;
    seams.chooseFolder = [&] { return std::optional<QString>(folder.path()); };
    auto dialog = open({wedding.id()}, seams);
    ASSERT_TRUE(dialog->folderButton()->isEnabled());
    dialog->folderButton()->click();
    // Both conditions are needed: the candidate shows that the result has reached the store, and
    // searching() that the search is over and the row can be drawn in its final form.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<MediaMatch> match =
                store->match(wedding.media.issues[0], wedding.id());
            return !dialog->sheet().searching() && match && !match->candidates.isEmpty();
        },
        20000));
    QCoreApplication::processEvents();
    auto* row = qobject_cast<IssueRow*>(dialog->issueList()->builtRows().value(0));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->candidateRows().size(), 1);
    EXPECT_EQ(row->candidateRows()[0]->path(), folder.filePath("Day 1/a001.mov"));
}

TEST_F(RelinkDialogTest, TheDoneScreenFollowsItsReport) {
    const LibraryRecord wedding = library("Wedding", {});
    test::ShellFixture::catalog(*store, {wedding});
    auto dialog = open({wedding.id()});
    // 250 errors are enough to outgrow the area that shows them, which makes the limit on its
    // height count.
    RelinkReport many;
    for (int i = 0; i < 250; ++i) {
        many.errors << QStringLiteral("Clip %1.mov: the copy differs").arg(i);
    }
    RelinkReport quiet;
    // An empty result differs from no result at all: the report has a move part, but it holds
    // nothing worth a line.
    quiet.moved = ArchiveMover::Result{};
    RelinkReport instant;
    instant.relinked = 3;
    instant.movedInstantly = 2;
    // Green stands for the check mark, which depends on the errors and not on the count: a report
    // with 0 files and no errors has it, the one with 250 errors does not.
    const struct {
        const char* name;
        RelinkReport report;
        QString title;
        bool green;
        QString errors;
    } cases[] = {
        {"nothing", RelinkReport{}, "0 files relinked", true, ""},
        {"250 errors", many, "0 files relinked", false, "250 items could not be changed"},
        {"a move result with nothing to say", quiet, "0 files relinked", true, ""},
        {"instant moves", instant, "3 files relinked", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One dialog serves all the cases, so the phase, the report and the undo flag are written
        // each time and nothing is left over from the case before.
        RelinkSheet::State& st = dialog->sheet().stateForTests();
        st.phase = Phase::done;
        st.report = c.report;
        st.undoReport = false;
        dialog->sheet().settled();
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog->doneTitle()->text(), c.title);
        EXPECT_EQ(dialog->page()->findChild<RelinkParts::Icon*>("checkmark.circle.fill") != nullptr,
                  c.green);
        const QLabel* count = dialog->page()->findChild<QLabel*>("errorCount");
        // A missing label gives a null string, which Qt treats as equal to the empty text in the
        // table, so one comparison covers both the label's wording and its absence.
        EXPECT_EQ(count ? count->text() : QString(), c.errors);
        EXPECT_EQ(dialog->page()->findChild<QWidget*>("movedLine"), nullptr);
        // The line for instant moves follows its own number: 2 of the 3 relinked files in the last
        // case, and 0 in the others, where it is absent.
        EXPECT_EQ(dialog->page()->findChild<QWidget*>("movedInstantlyLine") != nullptr,
                  c.report.movedInstantly > 0);
        if (const QWidget* area = dialog->page()->findChild<QWidget*>("errorArea")) {
            // The height is capped, so a long list scrolls inside its area and does not push the
            // buttons off the window.
            EXPECT_LE(area->height(), 200);
            const QLabel* text = area->findChild<QLabel*>("errorText");
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
            // 250 errors on a line each are joined by 249 line breaks, which shows that the text
            // is complete and not cut to what fits.
            EXPECT_EQ(text->text().count('\n'), 249);
        }
    }
}

// Whether Photos may be read comes from the store, which reads it on a worker (it loads the
// whole Photos library): until its answer the sheet says it is checking, and claims nothing.
TEST_F(RelinkDialogTest, ThePhotosResultSaysCheckingUntilTheStoreHasReadTheAccess) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    test::FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installedPhotos{&photos};
    photos.setStatus(static_cast<int>(PhotosAuthorization::denied));
    // Atomic because the hook below can run on a worker while the test reads the counter on the
    // main thread.
    std::atomic<int> readsOnMainThread{0};
    // Starts with no permits, so the status read stops in the hook until the test releases it.
    // That keeps the window in its checking state for as long as the checks need.
    QSemaphore release;
    photos.setOnStatus([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++readsOnMainThread;
        }
        release.acquire();
    });
    auto dialog = open({wedding.id()});
    // A count of 0 is the result of a search that has ended, unlike an empty value, which means no
    // search yet. Only then does the page have something to say about Photos.
    dialog->sheet().stateForTests().photosFound = 0;
    dialog->sheet().settled();
    QCoreApplication::processEvents();
    const auto checking = [&] {
        return dialog->page()->findChild<QLabel*>("photosAccessChecking") != nullptr;
    };
    EXPECT_TRUE(checking());
    EXPECT_EQ(dialog->page()->findChild<QLabel*>("photosAccessHint"), nullptr);
    EXPECT_EQ(dialog->page()->findChild<QWidget*>("photosResult"), nullptr);
    // This tests that there is no answer yet, not that the answer is no: the later check compares
    // with an optional that holds false.
    EXPECT_FALSE(dialog->sheet().photosReadable());

    // Far more permits than one read needs, so further reads of the status do not block.
    release.release(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !checking(); }, 30000));
    EXPECT_NE(dialog->page()->findChild<QLabel*>("photosAccessHint"), nullptr)
        << "the answer came: Photos cannot be read";
    EXPECT_EQ(dialog->sheet().photosReadable(), std::optional<bool>(false));
    EXPECT_EQ(readsOnMainThread.load(), 0);
    // The hook refers to the semaphore and the counter, which are destroyed before the fake, so it
    // is removed while they still exist.
    photos.setOnStatus({});
}

// What the line says is what the last Photos search learnt; unread, Photos told nothing, so
// only the hint to choose a library shows, never "none of them is in Photos" above it.
TEST_F(RelinkDialogTest, ThePhotosResultLineSaysOnlyWhatTheLastSearchLearnt) {
    const LibraryRecord wedding = library("Wedding", {"A001.MOV"});
    test::ShellFixture::catalog(*store, {wedding});
    test::FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installedPhotos{&photos};
    auto dialog = open({wedding.id()});
    // An empty text means that no line is expected. With access denied, a count of 2 still gives
    // its line, since those files were really found, while a count of 0 gives none; the hint shows
    // in both cases.
    const struct {
        const char* name;
        bool readable;
        std::optional<int> found;
        bool searching;
        QString text;
        bool cyan;
    } cases[] = {
        {"no search yet", true, std::nullopt, false, "", false},
        {"none found", true, 0, false, "None of the missing files is in Photos.", false},
        {"one found", true, 1, false, "1 missing file found in Photos.", true},
        {"three found", true, 3, false, "3 missing files found in Photos.", true},
        {"a new search hides the last count", true, 3, true, "", false},
        {"unread: no claim", false, 0, false, "", false},
        {"unread, no search yet", false, std::nullopt, false, "", false},
        {"access lost after finding some", false, 2, false, "2 missing files found in Photos.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = static_cast<int>(c.readable ? PhotosAuthorization::authorized
                                                       : PhotosAuthorization::denied);
        photos.setStatus(status);
        // The sheet shows the store's answer, read on a worker.
        store->refreshPhotosAccess();
        // The refresh is answered on a worker, so the test waits for the store to hold the new
        // status; otherwise the page could be drawn with the access of the previous case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->photosAccess() == status; }, 30000));
        RelinkSheet::State& st = dialog->sheet().stateForTests();
        st.photosFound = c.found;
        st.photosSearching = c.searching;
        dialog->sheet().settled();
        QCoreApplication::processEvents();
        const QWidget* line = dialog->page()->findChild<QWidget*>("photosResult");
        EXPECT_EQ(line != nullptr, !c.text.isEmpty());
        // Tests whether the optional holds a value, so a search that found 0 files counts as a
        // search. A running one does not, which hides the hint as well as the line.
        const bool searched = c.found && !c.searching;
        EXPECT_EQ(dialog->page()->findChild<QLabel*>("photosAccessHint") != nullptr,
                  searched && !c.readable);
        // The absence has been checked by now, and without a line there is no text or color to
        // compare.
        if (line == nullptr) {
            continue;
        }
        const QLabel* text = line->findChild<QLabel*>("lineText");
        EXPECT_EQ(text->text(), c.text);
        // The color marks good news: the line is cyan when at least one file was found and not for
        // "None of the missing files".
        EXPECT_EQ(text->palette().color(QPalette::WindowText) == Brand::cyan(), c.cyan);
    }
    dialog->sheet().stateForTests().photosSearching = false;
}

TEST_F(RelinkDialogTest, TwoThousandIssuesBuildOnlyTheRowsOnScreen) {
    QStringList names;
    for (int i = 0; i < 2000; ++i) {
        // Numbers are padded to four digits, so 7 gives "C0007.MOV" and the names sort in the
        // order of their rows.
        names << QStringLiteral("C%1.MOV").arg(i, 4, 10, QLatin1Char('0'));
    }
    LibraryRecord big = fixture.library("Big");
    for (const QString& name : names) {
        // The issues go into the record only. Making 2000 links on disk is not needed, because
        // this test relinks nothing.
        big.media.issues.push_back(missingIssue(store->path(big), name));
    }
    big.media.missingCount = int(names.size());
    test::ShellFixture::catalog(*store, {big});
    QHash<QString, MediaMatch> table;
    // One real file serves as the match of all 2000 issues, which makes each of them verified and
    // therefore ticked.
    const QString file = found("Cards/C0000.MOV");
    for (const MediaIssue& issue : big.media.issues) {
        table.insert(issue.linkPath, verified(file));
    }
    store->setMatches({{big.id(), table}});
    auto dialog = open({big.id()});
    // The number of rows on screen depends on the height of the window, so the size is fixed
    // before the rows are counted.
    dialog->resize(940, 700);
    QCoreApplication::processEvents();
    IssueList* list = dialog->issueList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 2000);
    // rowCount() covers the whole list and builtRows() only the rows that have a widget. The bound
    // of 20 leaves room for a few beyond the visible ones, but not for a list that builds them
    // all.
    EXPECT_LT(list->builtRows().size(), 20);
    EXPECT_TRUE(list->builtRows().contains(0));
    list->scrollToRow(1500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(list->builtRows().contains(1500));
    EXPECT_FALSE(list->builtRows().contains(0)) << "rows off screen are dropped";
    EXPECT_LT(list->builtRows().size(), 20);
    // The ticks belong to the sheet and not to the row widgets, so all 2000 count although fewer
    // than 20 rows exist.
    EXPECT_EQ(dialog->relinkButton()->text(), "Copy into the Archive and Relink 2000 Files");
}

TEST(RelinkDialogDisks, TheArchiveDiskLineNamesEachDiskOnceInOrder) {
    const QString labelA = test::uniqueLabel("Media A");
    const QString labelB = test::uniqueLabel("Media B");
    // Disk B is made, listed and selected before disk A, while the expected line has A first, so
    // the order must come from the labels and not from the disks or the selection.
    MORAVELA_REQUIRE_LOOP_VOLUME(b, test::LoopFs::ext4, 16, labelB);
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 16, labelA);
    Lang::shared().setLanguage(AppLanguage::en);
    test::ShellFixture fixture;
    *fixture.disks << test::listedVolume(*b) << test::listedVolume(*a);
    auto store = fixture.makeStore();
    // Makes a record as if the library had been scanned, identified by disk and path on that disk,
    // and creates the package folder so that the path exists.
    const auto on = [](const test::LoopVolume& volume, const MountedVolume& disk,
                       const QString& name) {
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = name + QStringLiteral(".fcpbundle");
        record.name = name;
        record.lastKnownPath = volume.path(record.relativePath);
        record.lastScanned = QDateTime::currentDateTimeUtc();
        EXPECT_TRUE(QDir().mkpath(record.lastKnownPath));
        return record;
    };
    // Index 0 is the fixture's own disk, so the two added above are at 1 and 2, in the order they
    // were appended.
    const LibraryRecord one = on(*b, fixture.disks->at(1), "One");
    const LibraryRecord two = on(*a, fixture.disks->at(2), "Two");
    const LibraryRecord three = on(*b, fixture.disks->at(1), "Three");
    test::ShellFixture::catalog(*store, {one, two, three});
    // The window is neither started nor shown: the line with the disks has to be there once the
    // constructor is done.
    RelinkDialog dialog(*store,
                        RelinkRequest{QUuid::createUuid(), {one.id(), two.id(), three.id()}, false},
                        nullptr, false);
    const QLabel* line = dialog.page()->findChild<QLabel*>("archiveDiskLine");
    ASSERT_NE(line, nullptr);
    // Three libraries on two disks give two names: One and Three share disk B, which is named
    // once.
    EXPECT_EQ(line->text(), "Archive on the disk: " + labelA + ", " + labelB);
    // The store is shut down while the loop volumes still exist; they are released only when the
    // test's locals are destroyed.
    store->shutdown(CatalogStore::kQuitWait);
}

// ---- Rows ------------------------------------------------------------------------------------

class IssueRowTest : public ::testing::Test {
  protected:
    void SetUp() override { Lang::shared().setLanguage(AppLanguage::en); }
    // A row can start duration probes for its candidates, and these use the fake media info, so
    // they have to end before the fixture is destroyed.
    void TearDown() override { RelinkParts::DurationCache::shared().waitForProbes(); }

    static IssueRow::Data data(std::optional<MediaMatch> match, bool searching = false) {
        IssueRow::Data d;
        d.issue = MediaIssue{MediaIssue::Kind::missing, "A001.MOV",
                             "/Volumes/Studio/Wedding.fcpbundle/Day 1/Original Media/A001.MOV",
                             "/Volumes/Card/DCIM/A001.MOV", "Day 1"};
        d.libraryName = "Wedding";
        d.match = std::move(match);
        d.searching = searching;
        return d;
    }
    static MediaMatch withCandidates(int count) {
        MediaMatch match;
        for (int i = 0; i < count; ++i) {
            // The candidates differ only in their numbered folder, like copies of one file in
            // several places. None is chosen, so a test that wants a selected file has to set it.
            match.candidates << QStringLiteral("/nowhere/%1/A001.MOV").arg(i);
        }
        match.status = MatchStatus::check;
        return match;
    }
    static PhotoCandidate photo(bool exact) {
        return PhotoCandidate{"asset-1", "IMG_0001.MOV", std::nullopt, 1500, exact};
    }

    test::FakeMediaInfo media;
    test::Installed<MediaInfo> installed{&media};
};

TEST_F(IssueRowTest, ShowsEightCandidatesAndCountsTheRest) {
    // Nine candidates give 8 rows and "and 1 more", since 9 - 8 = 1. Exactly eight fill the limit
    // without a remainder, so the label is absent there rather than saying 0.
    const struct {
        int candidates;
        int rows;
        QString more;
    } cases[] = {{9, 8, "and 1 more"}, {8, 8, ""}, {1, 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidates);
        IssueRow row(data(withCandidates(c.candidates)), {});
        EXPECT_EQ(row.candidateRows().size(), c.rows);
        const QLabel* more = row.findChild<QLabel*>("andMore");
        EXPECT_EQ(more ? more->text() : QString(), c.more);
    }
}

TEST_F(IssueRowTest, AnOfflineFileNamesItsFolderAndTheDiskToConnect) {
    IssueRow::Data d = data(std::nullopt);
    // Folder and disk both come from the expected path: "/Volumes/Media/Clips/A.mov" gives the
    // folder "/Volumes/Media/Clips" and the disk "Media".
    d.issue = MediaIssue{MediaIssue::Kind::offline, "A.mov", "/x/Wedding.fcpbundle/E/A.mov",
                         "/Volumes/Media/Clips/A.mov", ""};
    IssueRow row(d, {});
    // An offline file is not lost: it is back once its disk is connected, so the row offers
    // neither a box to tick nor a file to choose.
    EXPECT_EQ(row.checkBox(), nullptr);
    EXPECT_EQ(row.chooseButton(), nullptr);
    EXPECT_EQ(row.statusSymbol(), "bolt.horizontal.circle.fill");
    const QStringList texts = row.texts();
    EXPECT_TRUE(texts.contains("Wedding")) << "an empty event name leaves the library alone";
    EXPECT_TRUE(texts.contains("Was in /Volumes/Media/Clips"));
    EXPECT_TRUE(texts.contains("Connect disk Media"));
}

TEST_F(IssueRowTest, TheStatusFollowsTheMatchAndTheSearch) {
    MediaMatch verified = withCandidates(1);
    verified.status = MatchStatus::verified;
    verified.chosen = verified.candidates[0];
    // Left as constructed, it means that a search has ended without a result. No match at all
    // looks the same in the row, except while a search is running.
    MediaMatch notFound;
    // The first two cases differ only in the running search: it turns "Not found" into
    // "Searching…" and takes the red away, because nothing is known to be lost yet. Symbol and
    // help text stay the same.
    const struct {
        const char* name;
        std::optional<MediaMatch> match;
        bool searching;
        QString symbol;
        QString help;
        bool red;
        QString line;
        bool enabled;
    } cases[] = {
        {"none while searching", std::nullopt, true, "questionmark.circle.fill", "Not found", false,
         "Searching…", false},
        {"none", std::nullopt, false, "questionmark.circle.fill", "Not found", true, "Not found",
         false},
        {"not found", notFound, false, "questionmark.circle.fill", "Not found", true, "Not found",
         false},
        {"check", withCandidates(2), false, "exclamationmark.circle.fill", "To check", false, "",
         false},
        {"verified", verified, false, "checkmark.circle.fill", "Identical", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IssueRow row(data(c.match, c.searching), {});
        EXPECT_EQ(row.statusSymbol(), c.symbol);
        EXPECT_EQ(row.statusHelp(), c.help);
        ASSERT_NE(row.checkBox(), nullptr);
        EXPECT_EQ(row.checkBox()->isEnabled(), c.enabled);
        // The icon's object name is its symbol, so finding it by that name also shows that the
        // drawn icon agrees with statusSymbol().
        auto* icon = row.findChild<RelinkParts::Icon*>(c.symbol);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->color() == SystemColors::red(row.palette()), c.red);
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(row.texts().contains(c.line));
        }
        // Only a chosen file can be shown in the file manager, so the row to check has no such
        // button although it has two candidates.
        EXPECT_EQ(row.showButton() != nullptr, c.match && c.match->chosen.has_value());
    }
}

TEST_F(IssueRowTest, ThePhotosBlockShowsOnlyWithoutAChosenFile) {
    MediaMatch onlyPhotos;
    onlyPhotos.photo = photo(true);
    // Verified without any file on disk: the item in Photos is the source, so the box can be
    // ticked while candidates and chosen path are empty.
    onlyPhotos.status = MatchStatus::verified;
    // Two candidates to check would leave the box disabled, as in the test above. The item in
    // Photos enables it, since there is now something to relink to without a pick.
    MediaMatch both = withCandidates(2);
    both.photo = photo(false);
    MediaMatch chosen = both;
    // A chosen file wins over the item in Photos: the block goes, and the relink no longer needs
    // an export.
    chosen.chosen = chosen.candidates[0];
    const struct {
        const char* name;
        MediaMatch match;
        bool block;
        bool enabled;
    } cases[] = {{"only in Photos", onlyPhotos, true, true},
                 {"candidates, none chosen", both, true, true},
                 {"a chosen file", chosen, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IssueRow row(data(c.match), {});
        EXPECT_EQ(row.photosBlock() != nullptr, c.block);
        EXPECT_EQ(row.checkBox()->isEnabled(), c.enabled);
        if (c.block) {
            const QStringList texts = row.texts();
            EXPECT_TRUE(texts.contains("Found in Photos: IMG_0001.MOV"));
            EXPECT_TRUE(texts.contains("unknown")) << "nothing recorded for the original";
            EXPECT_TRUE(texts.contains(
                "It will be exported from Photos into the library's folder in Moravela Archive, "
                "then relinked."));
        }
    }
}

TEST_F(IssueRowTest, TheExpectedLineSaysWhatFinalCutRecorded) {
    MediaMatch recorded = withCandidates(2);
    // The first value is the size in bytes. The help text repeats it unrounded as "1500000 bytes",
    // next to the formatted parts in the line itself.
    recorded.original = OriginalInfo{1'500'000, std::nullopt, std::nullopt, std::nullopt, 75.4};
    MediaMatch onlyModified = withCandidates(2);
    onlyModified.original = OriginalInfo{std::nullopt, std::nullopt, QDateTime::currentDateTime(),
                                         std::nullopt, std::nullopt};
    EXPECT_EQ(IssueRow::expectedText(recorded),
              "Final Cut expects: " + RelinkSheet::expectedParts(*recorded.original));
    EXPECT_EQ(IssueRow::expectedHelp(recorded), "1500000 bytes");
    // A match whose original holds only a date and a match with no original at all have to read
    // the same: neither has a size to compare with, and the help text stays empty.
    for (const std::optional<MediaMatch>& none :
         {std::optional<MediaMatch>(onlyModified), std::optional<MediaMatch>(withCandidates(2))}) {
        EXPECT_EQ(IssueRow::expectedText(none),
                  "Final Cut recorded no size for this file: the files found are compared with "
                  "each other.");
        EXPECT_EQ(IssueRow::expectedHelp(none), QString());
    }
    MediaMatch identical = withCandidates(3);
    // The flag is set by hand and no file is read; the row takes the number in its sentence from
    // the three candidates.
    identical.candidatesIdentical = true;
    IssueRow row(data(identical), {});
    EXPECT_TRUE(row.texts().contains("The 3 files found are identical."));
}

TEST_F(IssueRowTest, ChooseAndShowCallTheirActions) {
    MediaMatch match = withCandidates(2);
    // The second candidate is chosen, so the click on the first one below is a real change, and
    // the show button has a path to pass on.
    match.chosen = match.candidates[1];
    int chosen = 0;
    QStringList picked;
    QStringList revealed;
    IssueRow::Actions actions;
    actions.choose = [&] { ++chosen; };
    actions.pick = [&](const QString& path) { picked << path; };
    actions.reveal = [&](const QString& path) { revealed << path; };
    IssueRow row(data(match), actions);
    row.chooseButton()->click();
    row.showButton()->click();
    row.candidateRows()[0]->click();
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(revealed, QStringList{match.candidates[1]});
    EXPECT_EQ(picked, QStringList{match.candidates[0]});
    // A click only reports the pick. The selection follows the data the row was built with, so the
    // owner has to store the pick and build or update the row from it.
    EXPECT_TRUE(row.candidateRows()[1]->isSelected());
}

}  // namespace
}  // namespace moravela
