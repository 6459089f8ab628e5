/*
 * Checks the inspector block that takes a library's rushes out into its archive folder and undoes
 * the last relinking: when its buttons show, when they are enabled and which message a finished
 * run leaves. A test writes the archive index and the link log into the support folder, lets the
 * store read the index again and builds the block on a bare window. Fake runs record the call and
 * hold its callback until the test hands back a report, so the state in between can be examined.
 * Two tests go through the store's own runs instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinker.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/ArchiveLinkButtons.h"
#include "views/inspector/InspectorView.h"

namespace moravela {
namespace {

// Replaces the whole index, which maps a library id to the path of its archive folder. If the file
// cannot be opened, the assertion leaves only this helper and the calling test goes on.
void writeIndex(const QJsonObject& index) {
    QFile file(CatalogStore::supportFolder() + QStringLiteral("/archives.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(index).toJson());
}

// Leaves a log of exactly one batch with one entry, because save() takes the complete list. The
// helper returns a value, so it checks with EXPECT: the ASSERT macros return without one and
// compile only in void functions.
QUuid writeLog(const QString& library, bool undone) {
    ArchiveLinkBatch batch;
    batch.date = QDateTime::currentDateTimeUtc();
    batch.undone = undone;
    batch.id = QUuid::createUuid();
    ArchiveLinkEntry entry;
    entry.library = library;
    entry.linkPath = QStringLiteral("/links/A.mov");
    entry.newTarget = QStringLiteral("/archive/A.mov");
    batch.entries = {entry};
    EXPECT_TRUE(ArchiveLinkLog::save({batch}).ok());
    return *batch.id;
}

// Writes the bytes unchanged, which lets a test plant a file that does not parse as JSON.
void writeRaw(const QString& name, const QByteArray& bytes) {
    QFile file(CatalogStore::supportFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Acts on the confirmation once it is up.
void whenAsked(const std::function<void(QMessageBox*)>& act) {
    // Has to be set up before the click that opens the box: that click returns only once the box
    // is closed, and the timer fires from the event loop running meanwhile. If something other
    // than a message box is up, the cast gives null and the assertion fails instead of act being
    // called on it.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(box);
    });
}

// Holds a store with two catalogued libraries, "Wedding" as lib, which the block is drawn for, and
// "Trip" as other. The usual order in a test is to write the index and the log, call open(), start
// a run and then call answer() with a report.
class ArchiveLinkButtonsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
        lib = fixture.library(QStringLiteral("Wedding"));
        other = fixture.library(QStringLiteral("Trip"));
        test::ShellFixture::catalog(*store, {lib, other});
        // Reports handed back by the tests, or kept until they answer.
        runs.takeOut = [this](CatalogStore&, const QString& id, ArchiveLinkButtons::Done done) {
            takenOut.push_back(id);
            pending = std::move(done);
        };
        // The undo callback takes a second argument, which says that another batch had become the
        // last one. Wrapping it with false lets answer() finish take-outs and undos alike; the
        // bare callback stays in pendingUndo for the test that has to pass true.
        runs.undo = [this](CatalogStore&, const std::optional<QUuid>& batch,
                           ArchiveLinkButtons::UndoDone done) {
            ++undos;
            undoneBatch = batch;
            pendingUndo = done;
            pending = [done](const ArchiveLinkReport& report) { done(report, false); };
        };
    }

    // The buttons follow the store's answer for the archive folder, which a worker reads from
    // the index: the store is told the index changed and its answer awaited first.
    void syncArchiveDisks() {
        // Reads the file directly to learn which answer to wait for: with an entry for lib the
        // store must come to hold an archive disk, without one it must hold none. Waiting for a
        // value alone would run into the timeout in the cases that have no entry.
        const bool listed = CatalogStore::readArchivesIndex(CatalogStore::supportFolder() +
                                                            QStringLiteral("/archives.json"))
                                .contains(lib.id());
        store->refreshArchiveDisks();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return store->archiveDisk(lib.id()).has_value() == listed; }, 30000));
    }

    // Each call replaces host and thereby deletes the block of the call before, so a reference
    // from an earlier open() must not be used afterwards. A test that swaps runs does it before
    // this call, where they are handed to the block.
    ArchiveLinkButtons& open(bool online = true) {
        syncArchiveDisks();
        host = std::make_unique<QWidget>();
        // The block belongs to host, its parent; the raw pointer kept here does not own it.
        block = new ArchiveLinkButtons(*store, lib, online, inFlight, host.get(), runs);
        host->resize(298, 120);
        host->show();
        QCoreApplication::processEvents();
        return *block;
    }

    void answer(const ArchiveLinkReport& report) {
        // The run starts once the store's look for Final Cut Pro is back.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(pending); }, 5000));
        // The callback is taken out before it is called, so a run started from inside it can store
        // a new one without losing it. A moved-from std::function has no specified content, hence
        // the explicit null: a leftover would let the next answer() pass its wait before the new
        // run has begun.
        auto done = std::move(pending);
        pending = nullptr;
        done(report);
    }

    test::ShellFixture fixture;
    test::FakeRunningApplications running;
    // Takes the address of running, so it has to be declared after it; members are destroyed in
    // reverse order, which removes the installation before the fake goes.
    test::Installed<RunningApplications> installed{&running};
    std::unique_ptr<CatalogStore> store;
    LibraryRecord lib;
    LibraryRecord other;
    ArchiveLinkButtons::Runs runs;
    // Shared with the block, so an id inserted here by a test counts as a library with a run in
    // progress.
    MediaSection::InFlight inFlight = std::make_shared<MediaSection::RelinkRuns>();
    QStringList takenOut;
    int undos = 0;
    std::optional<QUuid> undoneBatch;
    ArchiveLinkButtons::UndoDone pendingUndo;
    ArchiveLinkButtons::Done pending;
    // Declared after store and so destroyed before it, since the block inside was built on a
    // reference to that store.
    std::unique_ptr<QWidget> host;
    ArchiveLinkButtons* block = nullptr;
};

// Goes through combinations of index and log. The take-out button depends on an index entry for
// this library, even if the folder it names does not exist. The undo button depends on a batch not
// yet undone, whichever library it belongs to. The block itself shows when at least one of them
// does: another library's batch gives shown, no take-out, undo.
TEST_F(ArchiveLinkButtonsTest, ShowsTheButtonsTheIndexAndTheLogAllow) {
    struct Case {
        const char* name;
        std::function<void(const LibraryRecord&, const LibraryRecord&)> prepare;
        bool shown;
        bool takeOut;
        bool undo;
    };
    const QJsonObject gone{{QString(), QStringLiteral("/nowhere/Moravela Archive/Wedding")}};
    const std::vector<Case> cases = {
        {"nothing at all", [](auto&, auto&) {}, false, false, false},
        {"an unreadable index and log",
         [](auto&, auto&) {
             // Both files break off in the middle of their JSON; the block has to stay hidden,
             // just as with no files at all.
             writeRaw(QStringLiteral("archives.json"), "{not json");
             writeRaw(QStringLiteral("archive-link-log.json"), "[{");
         },
         false, false, false},
        {"a fully undone log", [](auto&, const LibraryRecord& o) { writeLog(o.id(), true); }, false,
         false, false},
        {"another library's batch to undo",
         [](auto&, const LibraryRecord& o) { writeLog(o.id(), false); }, true, false, true},
        {"an entry whose folder is gone",
         [](const LibraryRecord& l, auto&) {
             writeIndex({{l.id(), QStringLiteral("/nowhere/Moravela Archive/Wedding")}});
         },
         true, true, false},
        {"an entry and a batch",
         [](const LibraryRecord& l, auto&) {
             writeIndex({{l.id(), QStringLiteral("/nowhere/Moravela Archive/Wedding")}});
             writeLog(l.id(), false);
         },
         true, true, true},
    };
    for (const Case& c : cases) {
        // Both files are removed first because a case writes only what it needs; otherwise the log
        // of the fourth case would still offer an undo in the fifth.
        QFile::remove(CatalogStore::supportFolder() + QStringLiteral("/archives.json"));
        QFile::remove(ArchiveLinkLog::path());
        c.prepare(lib, other);
        ArchiveLinkButtons& b = open();
        EXPECT_EQ(b.isVisibleTo(host.get()), c.shown) << c.name;
        // isVisibleTo() asks whether the button would show if the block did, so a button left
        // visible inside a hidden block is still caught.
        EXPECT_EQ(b.takeOutButton()->isVisibleTo(&b), c.takeOut) << c.name;
        EXPECT_EQ(b.undoButton()->isVisibleTo(&b), c.undo) << c.name;
    }
}

// The buttons show the store's answer for the archive folder, never the index read while
// drawing: an index written meanwhile shows once the store has read it again on a worker.
TEST_F(ArchiveLinkButtonsTest, TheTakeOutFollowsTheStoresAnswerNotTheIndexOnDisk) {
    QFile::remove(CatalogStore::supportFolder() + QStringLiteral("/archives.json"));
    QFile::remove(ArchiveLinkLog::path());
    ArchiveLinkButtons& b = open();
    EXPECT_FALSE(b.isVisibleTo(host.get()));
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Moravela Archive/Wedding")}});
    b.update(lib, true);
    EXPECT_FALSE(b.takeOutButton()->isVisibleTo(&b)) << "a redraw reads nothing from the disk";
    store->refreshArchiveDisks();
    // No update() is called here: the block has to redraw on its own when the store's answer
    // arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.takeOutButton()->isVisibleTo(&b); }, 30000));
    EXPECT_TRUE(b.isVisibleTo(host.get()));
    EXPECT_FALSE(b.undoButton()->isVisibleTo(&b));
}

// Index and log allow both buttons, so they are visible in each step and only their enabled state
// changes: off when the library is offline, on when it is online and idle, off again once a job
// covers it.
TEST_F(ArchiveLinkButtonsTest, OfflineOrBusyDisablesBoth) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    writeLog(lib.id(), false);
    ArchiveLinkButtons& offline = open(false);
    EXPECT_FALSE(offline.takeOutButton()->isEnabled());
    EXPECT_FALSE(offline.undoButton()->isEnabled());

    // Deletes the block behind offline, which is not used from here on.
    ArchiveLinkButtons& online = open(true);
    EXPECT_TRUE(online.takeOutButton()->isEnabled());
    EXPECT_TRUE(online.undoButton()->isEnabled());
    // The job names lib, which makes it busy; the update() after it redraws the buttons with that
    // job in place.
    store->registerJob(QStringLiteral("Moving"), {lib.id()}, BackgroundJob::Unit::bytes);
    online.update(lib, true);
    EXPECT_FALSE(online.takeOutButton()->isEnabled());
    EXPECT_FALSE(online.undoButton()->isEnabled());
}

// The two buttons look at different libraries: the take-out at the one shown, the undo at those in
// the last batch. Here lib has the index entry and other has the batch, so a job on other must
// hold the undo alone.
TEST_F(ArchiveLinkButtonsTest, ABusyLibraryOfTheLastBatchHoldsTheUndo) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    writeLog(other.id(), false);
    ArchiveLinkButtons& b = open();
    EXPECT_TRUE(b.undoButton()->isEnabled());
    store->registerJob(QStringLiteral("Moving"), {other.id()}, BackgroundJob::Unit::bytes);
    b.update(lib, true);
    EXPECT_TRUE(b.takeOutButton()->isEnabled()) << "this library is free";
    EXPECT_FALSE(b.undoButton()->isEnabled()) << "the batch's library is busy";
    // A disabled button swallows the click, so no run reaches the fake and the counter stays at 0.
    QTest::mouseClick(b.undoButton(), Qt::LeftButton);
    EXPECT_EQ(undos, 0);

    // The same while the other library's own take-out, started in the inspector, runs.
    store = fixture.makeStore();
    test::ShellFixture::catalog(*store, {lib, other});
    inFlight->ids.insert(other.id());
    EXPECT_FALSE(open().undoButton()->isEnabled());
}

TEST_F(ArchiveLinkButtonsTest, EscapeChangesNothingReturnConfirms) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    ArchiveLinkButtons& b = open();
    // The click below returns after the box has closed, so its effects can be checked right away:
    // Escape must start no run and leave no message.
    whenAsked([this](QMessageBox* box) {
        EXPECT_EQ(box->text(), QStringLiteral("Take the rushes out of the library?"));
        EXPECT_TRUE(box->informativeText().contains(
            QStringLiteral("\u201c%1\u201d").arg(lib.displayName())));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    b.takeOutButton()->click();
    EXPECT_TRUE(takenOut.isEmpty());
    EXPECT_FALSE(b.working());
    EXPECT_FALSE(b.messageLabel()->isVisibleTo(&b));

    whenAsked([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    b.takeOutButton()->click();
    // The block counts as working as soon as the box is confirmed, before the run has reached the
    // fake. That is why the call itself is awaited on the next line while working() is checked at
    // once.
    EXPECT_TRUE(b.working());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !takenOut.isEmpty(); }, 5000));
    EXPECT_EQ(takenOut, QStringList{lib.id()});
    EXPECT_TRUE(b.working());
    EXPECT_TRUE(b.spinner()->isVisibleTo(&b));
    EXPECT_FALSE(b.takeOutButton()->isEnabled());
}

// A keyboard user keeps their place: while the buttons are disabled the block holds the
// focus, and the button that started the run has it back once it ends.
TEST_F(ArchiveLinkButtonsTest, TheFocusComesBackToTheButtonThatRan) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    ArchiveLinkButtons& b = open();
    host->activateWindow();
    b.takeOutButton()->setFocus();
    ASSERT_TRUE(b.takeOutButton()->hasFocus());
    // Starts the take-out directly, without the confirmation box that a click would bring up.
    b.run(false);
    EXPECT_FALSE(b.takeOutButton()->isEnabled());
    EXPECT_TRUE(b.hasFocus()) << "not lost to another part of the window";
    // An empty report is enough, because only the end of the run matters for the focus.
    answer({});
    EXPECT_TRUE(b.takeOutButton()->hasFocus());
}

// The confirmation has just closed when a take-out starts, and the window system may give
// the window its activation back only afterwards: the focus comes back all the same.
TEST_F(ArchiveLinkButtonsTest, TheFocusComesBackWhileTheWindowIsInactive) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    ArchiveLinkButtons& b = open();
    host->activateWindow();
    b.takeOutButton()->setFocus();
    ASSERT_TRUE(b.takeOutButton()->hasFocus());
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    // An inactive window has no focused widget, but focusWidget() still names the one that gets
    // the focus when the window becomes active. The checks use it up to the activation below;
    // hasFocus() would be false for each widget of host until then.
    ASSERT_EQ(host->focusWidget(), b.takeOutButton());
    b.run(false);
    EXPECT_EQ(host->focusWidget(), &b) << "not lost to another part of the window";
    answer({});
    EXPECT_EQ(host->focusWidget(), b.takeOutButton());
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    EXPECT_TRUE(b.takeOutButton()->hasFocus());
}

// Both runs get past the click and are refused only after the store has looked for the running
// application, so the fakes must see no call. The take-out still asks for its confirmation first;
// the undo does not.
TEST_F(ArchiveLinkButtonsTest, FinalCutRunningOnlyRefuses) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    writeLog(lib.id(), false);
    running.setFinalCutRunning(true);
    ArchiveLinkButtons& b = open();
    const QString refusal = QStringLiteral("Final Cut Pro is open. Quit it before relinking.");
    b.undoButton()->click();
    // The buttons wait for the store's fresh look, which refuses.
    EXPECT_TRUE(b.working());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.working(); }, 5000));
    EXPECT_EQ(undos, 0);
    EXPECT_EQ(b.messageLabel()->text(), refusal);
    // Cleared so that the wait below can be met only by the second refusal and not by the text
    // left from the first.
    b.messageLabel()->clear();
    whenAsked([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    b.takeOutButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.messageLabel()->text() == refusal; }, 5000));
    EXPECT_TRUE(takenOut.isEmpty());
    EXPECT_FALSE(b.working());
    EXPECT_TRUE(b.takeOutButton()->isEnabled());
}

// Feeds made-up reports to the block and compares the whole message. Errors take precedence over
// counts: the first report has 4 links and 4 errors, and the text holds the first 3 errors and no
// count.
TEST_F(ArchiveLinkButtonsTest, ReportsBecomeOneMessage) {
    ArchiveLinkReport errors;
    errors.linked = 4;
    errors.errors = {QStringLiteral("A.mov: gone"), QStringLiteral("B.mov: changed"),
                     QStringLiteral("C.mov: not a link"), QStringLiteral("D.mov: gone")};
    ArchiveLinkReport nothing;
    ArchiveLinkReport five;
    five.linked = 5;
    ArchiveLinkReport some;
    some.linked = 2;
    some.takenOut = 2;
    some.freed = 1'500'000;
    some.trashed = 2;
    some.trashedBytes = 1'500'000;
    // Two of three taken out were moved into the archive on their own disk, not trashed.
    ArchiveLinkReport moved;
    // The amounts add up as the text tells them: 2,000,000 bytes freed less 500,000 trashed leaves
    // the 1,500,000 by which the library got lighter through the 2 moved files. In the report
    // before, freed and trashed bytes are equal and nothing was moved, so one line is enough.
    moved.linked = 3;
    moved.takenOut = 3;
    moved.moved = 2;
    moved.freed = 2'000'000;
    moved.trashed = 1;
    moved.trashedBytes = 500'000;
    struct Case {
        ArchiveLinkReport report;
        bool undo;
        QString text;
    };
    const std::vector<Case> cases = {
        {errors, false, QStringLiteral("A.mov: gone\nB.mov: changed\nC.mov: not a link")},
        {nothing, false,
         QStringLiteral("0 rushes taken out of the library \u00b7 %1 in the Moravela trash "
                        "(undoable).")
             .arg(byteCountText(0))},
        {some, false,
         QStringLiteral("2 rushes taken out of the library \u00b7 %1 in the Moravela trash "
                        "(undoable).")
             .arg(byteCountText(1'500'000))},
        {moved, false,
         QStringLiteral("3 rushes taken out of the library (undoable).\n%1 in the Moravela "
                        "trash.\n2 rushes were moved from the library into the archive folder on "
                        "the same disk, and the library points to them there. None of them went "
                        "to the Moravela trash: the library is %2 lighter, and the disk's free "
                        "space stays the same.")
             .arg(byteCountText(500'000), byteCountText(1'500'000))},
        {five, true, QStringLiteral("5 links put back.")},
    };
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    writeLog(lib.id(), false);
    for (const Case& c : cases) {
        // A new block for each case starts without the message of the case before.
        ArchiveLinkButtons& b = open();
        if (c.undo) {
            b.undoButton()->click();
        } else {
            b.run(false);
        }
        answer(c.report);
        EXPECT_EQ(b.messageLabel()->text(), c.text);
        EXPECT_TRUE(b.messageLabel()->isVisibleTo(&b));
        EXPECT_FALSE(b.working());
        EXPECT_TRUE(b.takeOutButton()->isEnabled());
    }
}

// Runs inside a whole InspectorView with its default hooks, so the fakes of this fixture are not
// involved. The wait for the archive disk is called by hand because open() is not used.
TEST_F(ArchiveLinkButtonsTest, ReselectingDuringATakeOutKeepsItDisabled) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    syncArchiveDisks();
    InspectorView::Hooks hooks;
    InspectorView view(*store, hooks);
    view.resize(320, 1200);
    view.show();
    view.setState({lib.id()}, {lib, other});
    view.rebuild();
    ASSERT_NE(view.detail(), nullptr);
    ArchiveLinkButtons* links = view.detail()->archiveLinks();
    ASSERT_NE(links, nullptr);
    ASSERT_TRUE(links->takeOutButton()->isVisibleTo(links));
    whenAsked([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    links->takeOutButton()->click();
    // The store's run answers on a later turn of the event loop; reselect before it does.
    view.setState({other.id()}, {lib, other});
    view.rebuild();
    // Going to the other library and back makes the view draw lib again in the middle of its run.
    // The links pointer is fetched anew afterwards, since the one from before may belong to a
    // detail that is gone.
    view.setState({lib.id()}, {lib, other});
    view.rebuild();
    links = view.detail()->archiveLinks();
    EXPECT_TRUE(links->working());
    EXPECT_FALSE(links->takeOutButton()->isEnabled());
    // The pointer is looked up on each try for the same reason; the button becoming enabled shows
    // that the end of the run reached the block now on screen.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return view.detail() && view.detail()->archiveLinks()->takeOutButton()->isEnabled();
    }));
}

// A take-out of another library is not this library's to undo unnoticed: the button and the
// outcome name the library it belongs to, and only the batch the button was drawn for goes.
TEST_F(ArchiveLinkButtonsTest, TheUndoNamesTheLibraryOfAnotherLibrarysBatch) {
    struct Case {
        const char* name;
        QStringList libraries;  // of the last batch's entries
        QString button;
        QString line;
    };
    const std::vector<Case> cases = {
        {"this library's batch",
         {lib.id()},
         QStringLiteral("Undo Last Relinking"),
         QStringLiteral("6 links put back.")},
        {"another library's batch",
         {other.id()},
         QStringLiteral("Undo Last Relinking of \u201cTrip\u201d"),
         QStringLiteral("6 links put back in \u201cTrip\u201d.")},
        {"a batch of both",
         {lib.id(), other.id()},
         QStringLiteral("Undo Last Relinking of \u201cTrip\u201d, \u201cWedding\u201d"),
         QStringLiteral("6 links put back in \u201cTrip\u201d, \u201cWedding\u201d.")},
    };
    // A batch of this library alone is left unnamed; as soon as another library is in it, the
    // names appear. For the batch of both, the entries come as Wedding, Trip, while the text is
    // expected as Trip, Wedding, so the names do not follow the order of the entries.
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveLinkBatch batch;
        batch.date = QDateTime::currentDateTimeUtc();
        batch.id = QUuid::createUuid();
        for (const QString& library : c.libraries) {
            ArchiveLinkEntry entry;
            entry.library = library;
            // The number of entries so far keeps the paths apart: /links/0.mov for the first,
            // /links/1.mov for the second.
            entry.linkPath = QStringLiteral("/links/%1.mov").arg(batch.entries.size());
            entry.newTarget = QStringLiteral("/archive/A.mov");
            batch.entries.append(entry);
        }
        ASSERT_TRUE(ArchiveLinkLog::save({batch}).ok());
        ArchiveLinkButtons& b = open();
        ASSERT_TRUE(b.undoButton()->isVisibleTo(&b));
        EXPECT_EQ(b.undoButton()->text(), c.button);
        // The counter runs on through the loop, so each case waits for one more than it found.
        const int before = undos;
        b.undoButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return undos == before + 1; }, 5000));
        ASSERT_EQ(undoneBatch, batch.id) << "the batch the button was drawn for";
        ArchiveLinkReport six;
        six.linked = 6;
        answer(six);
        EXPECT_EQ(b.messageLabel()->text(), c.line);
    }

    // Another batch became the last one after the button was drawn: nothing is undone, and
    // the line says so rather than counting links put back.
    writeLog(other.id(), false);
    ArchiveLinkButtons& b = open();
    const int before = undos;
    b.undoButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return undos == before + 1; }, 5000));
    ASSERT_TRUE(pendingUndo);
    ArchiveLinkReport none;
    // Called directly because answer() would pass false. The log has not changed since open(); the
    // true alone tells the block that another batch had taken the place of its own.
    pendingUndo(none, true);
    EXPECT_EQ(b.messageLabel()->text(),
              QStringLiteral("The last change was made by another operation, so nothing was "
                             "undone."));
}

// The store's own undo refuses a batch that is no longer the last one: the other library's
// newer take-out stays as it is.
TEST_F(ArchiveLinkButtonsTest, TheStoresUndoLeavesANewerBatchOfAnotherLibraryAlone) {
    writeIndex({{lib.id(), QStringLiteral("/nowhere/Wedding")}});
    writeLog(lib.id(), false);
    // Has to come before open(), so that the block gets the store's real runs in place of the
    // fakes.
    runs = ArchiveLinkButtons::storeRuns();
    ArchiveLinkButtons& b = open();
    ASSERT_EQ(b.undoButton()->text(), QStringLiteral("Undo Last Relinking"));
    // Meanwhile another library's take-out ends and becomes the last batch.
    QList<ArchiveLinkBatch> log = ArchiveLinkLog::load();
    ArchiveLinkBatch newer;
    newer.date = QDateTime::currentDateTimeUtc();
    newer.id = QUuid::createUuid();
    ArchiveLinkEntry entry;
    entry.library = other.id();
    entry.linkPath = QStringLiteral("/links/B.mov");
    entry.newTarget = QStringLiteral("/archive/B.mov");
    newer.entries = {entry};
    // The last batch is the one at the end of the list. The block was drawn for the batch before
    // it, and no redraw happens before the click.
    log.append(newer);
    ASSERT_TRUE(ArchiveLinkLog::save(log).ok());

    b.undoButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!b.working(), 10000);
    EXPECT_EQ(b.messageLabel()->text(),
              QStringLiteral("The last change was made by another operation, so nothing was "
                             "undone."));
    // Both batches must still be there and not undone: neither the newer one, which is now last,
    // nor the one the button was drawn for.
    const QList<ArchiveLinkBatch> after = ArchiveLinkLog::load();
    ASSERT_EQ(after.size(), 2);
    EXPECT_FALSE(after[0].undone);
    EXPECT_FALSE(after[1].undone);
}

}  // namespace
}  // namespace moravela
