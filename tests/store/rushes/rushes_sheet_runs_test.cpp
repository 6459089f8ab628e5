// The rushes sheet's operations end to end on real disks: take-out and its undo, bring-in and
// its undo, a stop or Final Cut Pro during the copy, the take-out after a copy, a run whose
// sheet closed, and the Photos check.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinker.h"
#include "model/Formatting.h"
#include "platform/Volumes.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/RushesHarness.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::rushes::contentHash;
using test::rushes::Harness;
using test::rushes::Scene;
using test::rushes::snapshot;

// Looks at the entry itself and not at its target, so a link that leads nowhere would still count
// as a link.
bool isLink(const QString& path) {
    return QFileInfo(path).isSymLink();
}

// The items inside the libraries only (the archive and outside media left aside).
QMap<QString, QString> libraryItems(const Scene& scene) {
    QMap<QString, QString> out = snapshot(scene);
    // The loop header advances nothing: erase() already returns the entry after the removed one,
    // and a second step would skip an entry or run past the end. The test is a plain prefix match
    // of the path against scene.media.
    for (auto it = out.begin(); it != out.end();) {
        it = it.key().startsWith(scene.media) ? out.erase(it) : std::next(it);
    }
    return out;
}

// Tests that loop over cases declare their own Harness and Scene inside the loop, which hide these
// members and give each case a fresh start. Such a test has to open its sheets with h.open(),
// because loaded() works on the member harness and would open a sheet on the wrong catalogue.
class RushesRuns : public ::testing::Test {
  protected:
    // Opens a sheet, waits for its loading, applies the settings and then waits until it has
    // settled on them. The checks are EXPECT and not ASSERT because an ASSERT returns without a
    // value, which a function with a result cannot do. A sheet that failed to load is therefore
    // still returned, with the failure recorded.
    std::unique_ptr<RushesSheet> loaded(const QSet<QString>& ids, RushMode mode) {
        std::unique_ptr<RushesSheet> sheet = h.open(ids);
        EXPECT_TRUE(Harness::loaded(*sheet));
        sheet->setMode(mode);
        sheet->setWriteFCPXML(false);
        EXPECT_TRUE(Harness::settled(*sheet));
        return sheet;
    }

    Harness h;
    Scene scene;
};

// Every rush stored inside becomes a link to a copy of the same content, the linked rushes
// lead into the archive, and "Undo" puts every item back as it was.
TEST_F(RushesRuns, TakeOutReplacesInsideRushesByLinksAndUndoRestoresThem) {
    // Runs the whole cycle once on a file system that clones and once on one that does not, since
    // the take-out handles rushes on the archive's own disk differently in the two cases.
    for (const LoopFs fs : {LoopFs::btrfs, LoopFs::ext4}) {
        SCOPED_TRACE(test::fsName(fs).toStdString());
        Harness h;
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, fs, 160, test::uniqueLabel("rstake"));
        const Scene scene = test::rushes::makeScene(disk->mountPoint());
        h.catalogue(scene);
        // Two records of the start: the full one is for the check after the undo, the one of the
        // libraries alone for the checks after the take-out, when the archive and the outside
        // media have rightly changed.
        const QMap<QString, QString> before = snapshot(scene);
        const QMap<QString, QString> itemsBefore = libraryItems(scene);

        std::unique_ptr<RushesSheet> sheet = h.open({h.alpha.id()});
        ASSERT_TRUE(Harness::loaded(*sheet));
        sheet->setMode(RushMode::moveOut);
        sheet->setWriteFCPXML(false);
        ASSERT_TRUE(Harness::settled(*sheet));
        EXPECT_EQ(sheet->state().sameDiskNoClone, fs == LoopFs::ext4);
        ASSERT_TRUE(sheet->canStart());
        ASSERT_TRUE(h.ran(*sheet));

        // A reference to the sheet's live state, not a copy: the wait after undo() relies on
        // seeing undoReport appear through it.
        const RushesSheet::State& st = sheet->state();
        ASSERT_TRUE(st.result && st.linkReport);
        EXPECT_TRUE(st.result->errors.isEmpty()) << st.result->errors.join('\n').toStdString();
        EXPECT_TRUE(st.linkReport->errors.isEmpty())
            << st.linkReport->errors.join('\n').toStdString();
        EXPECT_FALSE(st.note);
        for (const QString& item : {scene.interview(), scene.interviewCopy(), scene.interview2(),
                                    scene.broll(), scene.still()}) {
            SCOPED_TRACE(item.toStdString());
            EXPECT_TRUE(isLink(item));
            EXPECT_TRUE(QFileInfo(item).symLinkTarget().contains("/Moravela Archive/Alpha/"));
            // The hash is read through the new link, while the entry recorded before has the
            // "file:" prefix of a real file. Equality thus shows both that the item was stored
            // inside before the run and that the archive holds the same content.
            EXPECT_EQ(QStringLiteral("file:") + contentHash(item), itemsBefore.value(item));
        }
        // These two were links already, so being a link proves nothing here; what counts is that
        // they now point into the archive.
        for (const QString& link : {scene.alphaShared(), scene.alphaLinked()}) {
            EXPECT_TRUE(QFileInfo(link).symLinkTarget().contains("/Moravela Archive/Alpha/"));
        }
        if (fs == LoopFs::ext4) {
            // The drone shot lies on the archive's disk, which cannot clone, and no other
            // library uses it: it was moved. Beta still links the shared shot: it was copied.
            EXPECT_GE(st.result->moved, 1);
            EXPECT_FALSE(QFileInfo::exists(scene.droneSource()));
            EXPECT_TRUE(QFileInfo(scene.sharedSource()).isFile());
        }
        // Beta is not part of this sheet, so its link to the shared shot must have the very entry
        // it had before, whatever the run did with Alpha's link to the same file.
        EXPECT_EQ(libraryItems(scene).value(scene.betaShared()),
                  itemsBefore.value(scene.betaShared()));

        sheet->undo();
        // The undo goes on after undo() returns; its report is the sign that it ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return st.undoReport.has_value(); }, 60000));
        EXPECT_TRUE(st.undoReport->errors.isEmpty())
            << st.undoReport->errors.join('\n').toStdString();
        // The full snapshot is compared here, not only the library items, so the files outside the
        // libraries have to be back as well, including the shot that was moved on ext4.
        EXPECT_EQ(snapshot(scene), before);
    }
}

TEST_F(RushesRuns, BringInCopiesLinkedRushesInsideAndUndoPutsTheLinksBack) {
    // A bring-in writes real bytes into the library and needs free room for them plus
    // RushExporter::spaceMargin. That is why the volume is far larger than the 160 of the take-out
    // test; on a small one canStart() would be false.
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 800, test::uniqueLabel("rsbring"));
    scene = test::rushes::makeScene(disk->mountPoint());
    h.catalogue(scene);
    const QMap<QString, QString> before = snapshot(scene);
    std::unique_ptr<RushesSheet> sheet = loaded({h.beta.id()}, RushMode::bringIn);
    // Beta links a single rush from outside, so the bytes to bring in are the size of one file and
    // the report below counts one item.
    EXPECT_EQ(sheet->bringBytes(), scene.size);
    ASSERT_TRUE(sheet->canStart());
    ASSERT_TRUE(h.ran(*sheet));
    const RushesSheet::State& st = sheet->state();
    ASSERT_TRUE(st.bringReport);
    EXPECT_EQ(st.bringReport->broughtIn, 1) << st.bringReport->errors.join('\n').toStdString();
    EXPECT_FALSE(isLink(scene.betaShared()));
    // Reading the source again also shows that the rush was copied and that its original is still
    // in place.
    EXPECT_EQ(contentHash(scene.betaShared()), contentHash(scene.sharedSource()));
    EXPECT_TRUE(isLink(scene.alphaShared())) << "another library's link is left alone";

    sheet->undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return st.undoReport.has_value(); }, 60000));
    EXPECT_EQ(st.undoReport->linked, 1);
    EXPECT_EQ(snapshot(scene), before);
}

// A stop during the copy, or Final Cut Pro opened during it: the copy ends, the note says why
// and no item of the library changed.
TEST_F(RushesRuns, AStopOrFinalCutProDuringTheCopyLeavesEveryItemAsItWas) {
    // Each case ends the run in one of two ways: with stop set the test cancels the copy, without
    // it the fake process list reports Final Cut Pro as running. The note is the exact text the
    // user gets.
    struct Case {
        const char* name;
        bool stop;
        const char* note;
    };
    const Case cases[] = {
        {"stopped", true, "The copy was stopped, so nothing was taken out of the library."},
        {"Final Cut Pro opened", false,
         "Final Cut Pro was opened during the copy, so nothing was taken out of the library."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 800, test::uniqueLabel("rsstop"));
        // Room for the copy and its margin; rushes large enough that the copy still runs when
        // the stop comes.
        const Scene scene = test::rushes::makeScene(disk->mountPoint(), 8 << 20);
        h.catalogue(scene);
        // Only the library items are compared in this test, because a copy that was cut short or
        // ran to its end may leave files in the archive.
        const QMap<QString, QString> before = libraryItems(scene);
        std::unique_ptr<RushesSheet> sheet = h.open({h.alpha.id()});
        ASSERT_TRUE(Harness::loaded(*sheet));
        sheet->setMode(RushMode::moveOut);
        // With moving switched off, the rushes that lie on the archive's own disk are copied too,
        // which gives both cases a copy to interrupt.
        sheet->setMoveInstead(false);
        ASSERT_TRUE(Harness::settled(*sheet));
        // The query is counted from those already made, so this has to be set after the sheet has
        // settled. The +2 means the second query from here on; one more check for the editor
        // between the start and the end of the copy would shift it, and the case would then test
        // another moment.
        if (!c.stop) {
            // The start's check passes; the one after the copy finds the editor.
            h.running.startFinalCutAtQuery(h.running.queries() + 2);
        }
        // Cancelling directly after the start, with no turn of the event loop between, keeps the
        // copy from finishing first.
        sheet->start();
        if (c.stop) {
            sheet->cancel();
        }
        ASSERT_TRUE(h.finished(*sheet));
        const RushesSheet::State& st = sheet->state();
        EXPECT_EQ(st.phase, RushesSheet::Phase::done);
        EXPECT_EQ(st.note, QString::fromUtf8(c.note));
        // No link report and an empty log together show that the replacing of items never began,
        // so there is no batch that an undo could pick up.
        EXPECT_FALSE(st.linkReport);
        ASSERT_TRUE(st.result);
        // Only the user's stop marks the copy result as cancelled; when the editor was opened, the
        // flag stays false and the note alone tells the reason.
        EXPECT_EQ(st.result->cancelled, c.stop);
        EXPECT_EQ(libraryItems(scene), before);
        EXPECT_TRUE(ArchiveLinker::loadLog().isEmpty());
        h.running.setFinalCutRunning(false);
    }
}

// The take-out touches only the items of its own plan: an item an earlier copy archived, but
// left out of this run (its kind unticked, or stored inside while only the rushes located
// elsewhere are tidied), stays inside.
TEST_F(RushesRuns, TheTakeOutReplacesOnlyTheItemsOfItsPlan) {
    QTemporaryDir folder;
    scene = test::rushes::makeScene(folder.path());
    h.catalogue(scene);
    {
        // An earlier copy of the photo alone.
        std::unique_ptr<RushesSheet> first = loaded({h.alpha.id()}, RushMode::copy);
        first->setKinds({RushKind::photo});
        ASSERT_TRUE(Harness::settled(*first));
        ASSERT_TRUE(h.ran(*first));
        ASSERT_TRUE(first->state().result);
        // From here on the archive holds the photo. A take-out that replaced whatever has an
        // archived copy, instead of following its plan, would take the photo out in both cases
        // below.
        ASSERT_EQ(first->state().result->copied, 1);
    }
    // The items of stayInside must still be real files after the run and those of takenOut must be
    // links. The first case keeps every kind but leaves out what is stored inside, so its takenOut
    // is empty; the second drops the photos and still takes out the B-roll.
    struct Case {
        const char* name;
        QSet<RushKind> kinds;
        bool onlyElsewhere;
        QStringList stayInside;
        QStringList takenOut;
    };
    const QSet<RushKind> usual = {RushKind::video, RushKind::photo, RushKind::audio};
    const Case cases[] = {
        {"only the rushes located elsewhere",
         usual,
         true,
         {scene.still(), scene.broll(), scene.interview()},
         {}},
        {"photos unticked", {RushKind::video}, false, {scene.still()}, {scene.broll()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()}, RushMode::moveOut);
        sheet->setKinds(c.kinds);
        sheet->setOnlyElsewhere(c.onlyElsewhere);
        // loaded() waited for the default choices only. The kinds and the location set since then
        // change the plan, so the sheet has to settle again before it starts.
        ASSERT_TRUE(Harness::settled(*sheet));
        ASSERT_TRUE(sheet->canStart());
        ASSERT_TRUE(h.ran(*sheet));
        ASSERT_TRUE(sheet->state().linkReport);
        EXPECT_TRUE(sheet->state().linkReport->errors.isEmpty())
            << sheet->state().linkReport->errors.join('\n').toStdString();
        for (const QString& item : c.stayInside) {
            EXPECT_FALSE(isLink(item)) << item.toStdString();
        }
        for (const QString& item : c.takenOut) {
            EXPECT_TRUE(isLink(item)) << item.toStdString();
        }
        // This rush is a video located elsewhere, so it belongs to the plan of both cases and its
        // link has to lead into the archive each time.
        EXPECT_TRUE(QFileInfo(scene.alphaLinked()).symLinkTarget().contains("/Moravela Archive/"));
        // The cases share one scene, so each has to put the library back before the next one
        // checks which items are links.
        sheet->undo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state().undoReport.has_value(); }, 60000));
    }
}

TEST_F(RushesRuns, TakeOutNowAfterACopyReplacesTheCopiedItems) {
    QTemporaryDir folder;
    scene = test::rushes::makeScene(folder.path());
    h.catalogue(scene);
    std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()}, RushMode::copy);
    sheet->setCleanAfter(true);
    ASSERT_TRUE(h.ran(*sheet));
    EXPECT_FALSE(isLink(scene.broll())) << "a copy changes no library";
    EXPECT_EQ(sheet->takeOutLibraryNames(), QStringLiteral("“Alpha”"));
    sheet->takeOutNow();
    // The phase must change within the call itself. The copy had already left it at done, so
    // without this check the wait below could end at once on that old value.
    EXPECT_EQ(sheet->state().phase, RushesSheet::Phase::working);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sheet->state().phase == RushesSheet::Phase::done; }, 60000));
    ASSERT_TRUE(sheet->state().linkReport);
    // Five are the items stored inside Alpha, the same ones the first test lists: the two
    // interviews, the copy of one, the B-roll and the still. The links that were only led to a new
    // place are not in this number.
    EXPECT_EQ(sheet->state().linkReport->takenOut, 5);
    EXPECT_TRUE(isLink(scene.broll()));
    EXPECT_FALSE(sheet->state().note) << "no render clean-up from the result screen";
}

// Mend: while a library of the sheet is busy, neither the take-out from the result screen nor
// the undo changes anything; both say why.
TEST_F(RushesRuns, TakeOutNowAndUndoWaitForABusyLibrary) {
    QTemporaryDir folder;
    scene = test::rushes::makeScene(folder.path());
    h.catalogue(scene);
    std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()}, RushMode::copy);
    ASSERT_TRUE(h.ran(*sheet));
    // A job registered by hand makes Alpha busy without doing any work. It lasts until endJob() at
    // the end of the test, so both calls below meet it.
    const BackgroundJob other =
        h.store->registerJob(QStringLiteral("Other"), {h.alpha.id()}, BackgroundJob::Unit::items);
    const QString busy = QStringLiteral(
        "Another operation is running on this library: wait until it ends (see the bottom of "
        "the main window).");
    sheet->takeOutNow();
    EXPECT_EQ(sheet->state().note, busy);
    EXPECT_EQ(sheet->state().phase, RushesSheet::Phase::done);
    // Clearing the note makes the next check meaningful: otherwise the text left by takeOutNow()
    // would pass for the answer of undo().
    sheet->stateForTests().note.reset();
    sheet->undo();
    EXPECT_EQ(sheet->state().note, busy);
    // The refusals are immediate, but work started by mistake would show only later. The pause
    // runs the event loop so that such work could leave a report or a link before the checks.
    QTest::qWait(200);
    EXPECT_FALSE(sheet->state().linkReport);
    EXPECT_FALSE(sheet->state().undoReport);
    EXPECT_FALSE(isLink(scene.broll()));
    h.store->endJob(other.id, QString());
}

// Mend: the undo reverses this sheet's own batch only; once another operation wrote the last
// batch it changes nothing and says so.
TEST_F(RushesRuns, UndoLeavesTheBatchOfAnotherOperation) {
    QTemporaryDir folder;
    scene = test::rushes::makeScene(folder.path());
    h.catalogue(scene);
    std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()}, RushMode::moveOut);
    ASSERT_TRUE(h.ran(*sheet));
    ASSERT_TRUE(isLink(scene.broll()));
    std::unique_ptr<RushesSheet> other = loaded({h.beta.id()}, RushMode::bringIn);
    ASSERT_TRUE(h.ran(*other));
    ASSERT_FALSE(isLink(scene.betaShared()));
    const QList<ArchiveLinkBatch> log = ArchiveLinker::loadLog();
    // Both sheets write to one log, a batch for each operation, and the bring-in on Beta is now
    // the last of the two.
    ASSERT_EQ(log.size(), 2);

    sheet->undo();
    // Unlike the refusal for a busy library, this one may arrive later, so the test waits for the
    // note. No undo report may come with it, and the log must be equal to the one read before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state().note.has_value(); }, 60000));
    EXPECT_EQ(*sheet->state().note,
              "The last change was made by another operation, so nothing was undone.");
    EXPECT_FALSE(sheet->state().undoReport);
    EXPECT_TRUE(isLink(scene.broll()));
    EXPECT_FALSE(isLink(scene.betaShared()));
    EXPECT_EQ(ArchiveLinker::loadLog(), log);

    // The sheet that wrote the last batch can still undo it, so the refused attempt before has not
    // used it up.
    other->undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->state().undoReport.has_value(); }, 60000));
    EXPECT_TRUE(isLink(scene.betaShared()));
}

// A run goes on after "Continue in Background" closed its sheet and ends with its summary in
// the queue of the "Done" alert.
TEST_F(RushesRuns, ARunWhoseSheetClosedEndsWithItsSummary) {
    QTemporaryDir folder;
    scene = test::rushes::makeScene(folder.path(), 4 << 20);
    h.catalogue(scene);
    auto sheet = loaded({h.alpha.id(), h.beta.id()}, RushMode::moveOut);
    sheet->start();
    ASSERT_TRUE(sheet->state().jobID);
    // The job has to be detached while the sheet still exists, since its ID is read from the
    // sheet's state. After the reset only the store knows about the run, and an empty job list is
    // the sign that it ended.
    h.store->detachJob(*sheet->state().jobID);
    sheet.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->jobs().isEmpty(); }, 120000));
    ASSERT_EQ(h.store->jobSummaries().size(), 1);
    const QString summary = h.store->jobSummaries().first();
    EXPECT_TRUE(summary.startsWith("Take out of the library · 2 libraries\n"))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains("rushes taken out of the library")) << summary.toStdString();
    // One item from each library shows that the run went through both after its sheet was gone.
    EXPECT_TRUE(isLink(scene.broll()));
    EXPECT_TRUE(isLink(scene.betaTake()));
}

// Mend: libraries on one disk are added up; each alone fits, both together do not.
TEST_F(RushesRuns, BringInRoomAddsUpTheLibrariesOfOneDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 800, test::uniqueLabel("rsroom"));
    const std::optional<qint64> free = VolumeOps::availableSpace(disk->mountPoint());
    ASSERT_TRUE(free);
    // Below this limit the size worked out next would be tiny, zero or negative. Above it each
    // rush is over 6 MiB, and the quarter left free, at least 2 MiB, takes the small files of the
    // library packages.
    if (*free <= RushExporter::spaceMargin + (8 << 20)) {
        GTEST_SKIP() << "the volume has too little room for the case";
    }
    // Three quarters of the room above the margin: with 280 MB there, each rush is 210 MB, so one
    // fits, while two need 420 MB and do not.
    const qint64 each = (*free - RushExporter::spaceMargin) * 3 / 4;
    // The sources lie outside the loop volume, so writing them does not use up the room that was
    // just measured.
    QTemporaryDir outside;
    h.disk = test::rushes::volumeOf(disk->mountPoint());
    // This test has no scene to catalogue, so it adds the disk itself. That comes before
    // refreshMounted(), which lets the store find the volume mounted when the libraries are
    // catalogued on it.
    h.disks->append(h.disk);
    h.store->refreshMounted();
    QSet<QString> ids;
    for (const QString name : {"One", "Two"}) {
        test::fcp::LibraryFixture package(disk->path(name + ".fcpbundle"));
        package.event("Day");
        const QString source = outside.path() + "/" + name + ".mov";
        test::fcp::writeFile(source, each);
        package.mediaLink("Day", name + ".mov", source);
        ids.insert(test::rushes::catalogue(*h.store, h.disk, package.path()).id());
    }
    for (const QString& id : ids) {
        std::unique_ptr<RushesSheet> alone = loaded({id}, RushMode::bringIn);
        EXPECT_FALSE(alone->bringInSpaceProblem());
    }
    std::unique_ptr<RushesSheet> both = loaded(ids, RushMode::bringIn);
    const std::optional<qint64> problem = both->bringInSpaceProblem();
    ASSERT_TRUE(problem);
    // The reported value is the room that is free, not the amount lacking. It is measured again
    // here because the library packages have taken some space since the first reading.
    EXPECT_EQ(*problem, *VolumeOps::availableSpace(disk->mountPoint()));
    EXPECT_FALSE(both->canStart());
}

// ---- Photos check ---------------------------------------------------------------------------

class RushesPhotos : public RushesRuns {
  protected:
    // Puts into the fake Photos library one asset with the bytes of the B-roll shot, so a check
    // finds one exact match. The access status is left to each test, as it decides whether loading
    // a sheet checks Photos by itself.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        scene = test::rushes::makeScene(folder.path());
        h.catalogue(scene);
        // The B-roll shot, the very same file.
        h.photos.add(
            test::FakePhotosLibrary::asset("11111111-2222-3333-4444-555555555555", 2),
            {test::FakePhotosLibrary::resource("Broll.mov", test::readFile(scene.broll()), 2)});
    }
    QTemporaryDir folder;
};

TEST_F(RushesPhotos, ADeniedCheckKeepsTheEarlierMatches) {
    // Access has to be granted before the sheet opens, because the check is made during the
    // loading.
    h.photos.setStatus(static_cast<int>(PhotosAuthorization::authorized));
    std::unique_ptr<RushesSheet> sheet = h.open({h.alpha.id()});
    ASSERT_TRUE(Harness::loaded(*sheet));
    const RushesSheet::State& st = sheet->state();
    ASSERT_EQ(st.photosState, RushesSheet::PhotosState::done) << "the loading checked Photos";
    ASSERT_TRUE(st.inPhotos.value(scene.broll()).exact);
    EXPECT_EQ(st.photosAssetCount, 1);
    sheet->setOnlyInPhotos(true);
    // With this choice on, the matched shot is in excluded(). The same check after the denial
    // shows that the choice built on the matches outlives it too.
    EXPECT_TRUE(sheet->excluded().contains(scene.broll()));

    h.photos.setRequestAnswer(static_cast<int>(PhotosAuthorization::denied));
    h.photos.setStatus(static_cast<int>(PhotosAuthorization::denied));
    sheet->checkPhotos();
    // The state leaves done within the call, so the wait that follows sees the outcome of this
    // second check. The new refusal is then recorded in photosAuth, while the matches and the
    // asset count stay from the first.
    EXPECT_EQ(st.photosState, RushesSheet::PhotosState::checking);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return st.photosState == RushesSheet::PhotosState::denied; }, 60000));
    EXPECT_EQ(st.photosAuth, static_cast<int>(PhotosAuthorization::denied));
    EXPECT_TRUE(st.inPhotos.value(scene.broll()).exact);
    EXPECT_EQ(st.photosAssetCount, 1);
    EXPECT_TRUE(sheet->excluded().contains(scene.broll()));
}

TEST_F(RushesPhotos, ACancelledCheckEndsDoneWithWhatItFound) {
    std::unique_ptr<RushesSheet> sheet = h.open({h.alpha.id()});
    ASSERT_TRUE(Harness::loaded(*sheet));
    ASSERT_EQ(sheet->state().photosState, RushesSheet::PhotosState::idle)
        << "no automatic check once Photos was refused";
    // Access is granted only after the loading, so the one check in this test is the one asked for
    // below.
    h.photos.setStatus(static_cast<int>(PhotosAuthorization::authorized));
    sheet->cancel();
    sheet->checkPhotos();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet->state().photosState == RushesSheet::PhotosState::done; }, 60000));
    EXPECT_EQ(sheet->state().photosAssetCount, 1);
    // No match and one match are both accepted here, while the asset count must be 1: the check
    // ends as done even if the comparison found nothing.
    EXPECT_LE(sheet->state().inPhotos.size(), 1);
}

}  // namespace
}  // namespace moravela
