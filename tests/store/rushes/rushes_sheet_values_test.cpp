// The rushes sheet's derived values, read from a loaded sheet on real libraries in a
// temporary folder, and its pure texts.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/RushPlan.h"
#include "model/Formatting.h"
#include "support/RushesHarness.h"

namespace moravela {
namespace {

using test::rushes::Harness;
using test::rushes::Scene;

// A braced list cannot be an operand of +, so this turns one into a set for sums such as inside +
// setOf({...}) in the tables below.
QSet<QString> setOf(std::initializer_list<QString> list) {
    return QSet<QString>(list);
}

// Gives each test its own temporary folder, scene and Harness, since gtest builds a new fixture
// object per TEST_F. Jobs, archives and state edits in one test therefore cannot reach another.
// The usual path is loaded() for a sheet whose loading is over, then either its setters or
// stateForTests() to put the state in place, then the derived value to compare.
class RushesSheetValues : public ::testing::Test {
  protected:
    // The order matters: the scene is written into the folder and then catalogued from what was
    // written. A fatal failure here makes gtest skip the test body, so no test runs without a
    // valid folder.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        scene = test::rushes::makeScene(folder.path());
        h.catalogue(scene);
    }
    // Opens a sheet and waits until it has loaded. The check is an EXPECT because gtest's ASSERT
    // macros need a function that returns void, so after a failed load the test still gets the
    // sheet and goes on.
    std::unique_ptr<RushesSheet> loaded(const QSet<QString>& ids) {
        std::unique_ptr<RushesSheet> sheet = h.open(ids);
        EXPECT_TRUE(Harness::loaded(*sheet));
        return sheet;
    }

    // Members are destroyed in reverse order, so the folder, declared first, is deleted from the
    // disk last, after the Harness that worked on the files in it.
    QTemporaryDir folder;
    Scene scene;
    Harness h;
};

// Works on a single sheet whose state is edited in place, so it also shows that excluded() follows
// the state as it is at the moment of the call.
TEST_F(RushesSheetValues, ExcludedFollowsTheSwitchesOfEachMode) {
    const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()});
    // The five rushes stored in Alpha itself. The shared and the drone shots are linked from
    // outside, so they are not in this set.
    const QSet<QString> inside = {scene.interview(), scene.interviewCopy(), scene.interview2(),
                                  scene.broll(), scene.still()};
    struct Case {
        const char* name;
        RushMode mode;
        bool onlyElsewhere;
        bool onlyInPhotos;
        QSet<QString> expected;
    };
    // The last case expects the same set as the third: the Photos match would add scene.broll(),
    // which is already among the inside rushes. In the first case both the archived set and the
    // Photos matches are filled, yet nothing is left out, because neither applies.
    const Case cases[] = {
        {"copy ignores only-elsewhere", RushMode::copy, true, false, {}},
        {"bring-in ignores only-elsewhere", RushMode::bringIn, true, false, {}},
        {"take-out keeps inside rushes and archived links in", RushMode::moveOut, true, false,
         inside + setOf({scene.sharedSource()})},
        {"take-out without the switch", RushMode::moveOut, false, false, {}},
        {"only exact Photos matches stay in Photos", RushMode::copy, false, true,
         setOf({scene.broll()})},
        {"both", RushMode::moveOut, true, true, inside + setOf({scene.sharedSource()})},
    };
    RushesSheet::State& st = sheet->stateForTests();
    // The archived entry is given as scene.alphaShared(), while the expected sets name
    // scene.sharedSource(): what is left out is told by the source, not by the path in the
    // library.
    st.archived = {scene.alphaShared()};
    // The two matches differ in their flag. With the Photos switch on, the B-roll, whose flag is
    // true, is left out, and the drone shot, whose flag is false, stays in the plan.
    st.inPhotos = {{scene.broll(), PhotosMatch{QStringLiteral("A/L0/001"), true}},
                   {scene.droneSource(), PhotosMatch{QStringLiteral("B/L0/001"), false}}};
    // Each round writes the mode and both switches, so no case inherits a setting from the one
    // before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st.mode = c.mode;
        st.onlyElsewhere = c.onlyElsewhere;
        st.onlyInPhotos = c.onlyInPhotos;
        EXPECT_EQ(sheet->excluded(), c.expected);
    }
    // Both switches are still on from the last case. The result is empty because there are no
    // matches left and because copy mode ignores the only-elsewhere switch.
    st.inPhotos.clear();
    st.mode = RushMode::copy;
    EXPECT_TRUE(sheet->excluded().isEmpty()) << "no Photos check yet: nothing left out";
}

// Compares the key after each change with the key of the untouched copy plan. A change that leaves
// the plan as it was must leave the key equal; one that alters what would be copied, or where,
// must give another.
TEST_F(RushesSheetValues, PlanKeyChangesWithThePlanAndTheMoveFlagOfTakeOutOnly) {
    const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()});
    RushesSheet::State& st = sheet->stateForTests();
    const QString copyKey = sheet->planKey();
    ASSERT_FALSE(copyKey.isEmpty());
    ASSERT_FALSE(sheet->plan().isEmpty());
    struct Case {
        const char* name;
        std::function<void(RushesSheet::State&)> change;
        bool changes;
    };
    // value(0) gives a default-made group when the list is empty, so a missing duplicate group
    // shows up as an empty id in the next check instead of an index out of range.
    const QString groupID = sheet->duplicateGroups().value(0).id;
    ASSERT_FALSE(groupID.isEmpty());
    // The first take-out case leaves moveInstead as the sheet loaded it, which is on; that alone
    // sets its key apart from copy. With the flag off, take-out has the same key as copy, and in
    // copy mode flipping the flag changes nothing.
    const Case cases[] = {
        {"bring-in", [](auto& s) { s.mode = RushMode::bringIn; }, false},
        {"take-out, move on", [](auto& s) { s.mode = RushMode::moveOut; }, true},
        {"take-out, move off",
         [](auto& s) {
             s.mode = RushMode::moveOut;
             s.moveInstead = false;
         },
         false},
        {"copy, move on or off", [](auto& s) { s.moveInstead = !s.moveInstead; }, false},
        {"a kind unticked", [](auto& s) { s.kinds.remove(RushKind::video); }, true},
        {"another kept name",
         [&](auto& s) { s.keep.insert(groupID, QStringLiteral("Interview copy.mov")); }, true},
        {"another folder",
         [&](auto& s) { s.folders.insert(h.alpha.id(), folder.path() + QStringLiteral("/x")); },
         true},
        {"a rush left out",
         [&](auto& s) {
             // Both lines are needed: the switch leaves out only rushes with a match, and a match
             // counts only while the switch is on.
             s.onlyInPhotos = true;
             s.inPhotos.insert(scene.broll(), PhotosMatch{QStringLiteral("A/L0/001"), true});
         },
         true},
    };
    // st refers to the sheet's own state, so the copy taken here is what puts the sheet back
    // before each case. Without it the changes would pile up and later cases would differ for the
    // wrong reason.
    const RushesSheet::State original = st;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st = original;
        c.change(st);
        EXPECT_EQ(sheet->planKey() != copyKey, c.changes);
    }
}

// A duplicate group gathers several paths with one content, while a shared group is a content used
// by more than one of the chosen libraries. The interview is both once Beta is opened too; the
// shared shot has a single path, so it is shared but no duplicate.
TEST_F(RushesSheetValues, DuplicatesWithinALibraryAndRushesSharedAcrossLibraries) {
    // Reduces the groups to their source paths, so the comparisons leave out ids and other fields.
    const auto sourcesOf = [](const QList<RushGroup>& groups) {
        QList<QStringList> out;
        for (const RushGroup& g : groups) {
            out.append(g.sources());
        }
        return out;
    };
    // Lists are compared in order, so the paths stand here as the sheet sorts them. A name such as
    // “Interview copy.mov” comes before “Interview.mov”, because a space sorts before a full stop.
    const QStringList interview = {scene.interview2(), scene.interviewCopy(), scene.interview()};
    {
        SCOPED_TRACE("one library");
        const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()});
        EXPECT_EQ(sourcesOf(sheet->duplicateGroups()), QList<QStringList>{interview});
        EXPECT_TRUE(sheet->sharedGroups().isEmpty());
        // With nothing chosen yet, the sheet has already picked a name to keep for the group.
        EXPECT_EQ(sheet->state().keep.value(sheet->duplicateGroups().value(0).id),
                  QStringLiteral("Interview.mov"));
    }
    {
        SCOPED_TRACE("two libraries");
        const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id(), h.beta.id()});
        // Alpha's three names and Beta's one have the same content, so they form one group of four
        // paths rather than one group per library.
        QStringList withBeta = interview;
        withBeta.append(scene.betaTake());
        std::sort(withBeta.begin(), withBeta.end());
        EXPECT_EQ(sourcesOf(sheet->duplicateGroups()), QList<QStringList>{withBeta});
        // The order of the groups among themselves is not part of the check, so both sides are
        // sorted before they are compared.
        QList<QStringList> shared = sourcesOf(sheet->sharedGroups());
        std::sort(shared.begin(), shared.end());
        QList<QStringList> expected = {withBeta, {scene.sharedSource()}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shared, expected) << "one outside file linked from two libraries is shared";
        // The groups found above are all of videos, so unticking that kind empties both lists.
        sheet->setKind(RushKind::video, false);
        EXPECT_TRUE(sheet->duplicateGroups().isEmpty());
        EXPECT_TRUE(sheet->sharedGroups().isEmpty());
    }
}

TEST_F(RushesSheetValues, ArchiveDisksGroupTheFoldersOfOneDisk) {
    const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id(), h.beta.id()});
    const QList<RushesSheet::ArchiveDisk> disks = sheet->archiveDisks();
    ASSERT_EQ(disks.size(), 1);
    QStringList folders = {sheet->state().folders.value(h.alpha.id()),
                           sheet->state().folders.value(h.beta.id())};
    // The disk lists its folders sorted, so the expected ones are sorted too. This also puts
    // Alpha's folder first, which the checks on folders[0] rely on.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(disks[0].folders, folders);
    EXPECT_TRUE(folders[0].endsWith(QStringLiteral("/Moravela Archive/Alpha")));
    EXPECT_EQ(disks[0].name, ArchivePlaces::volumeName(folders[0]));
}

// Starts from a state in which a copy can begin and changes one condition at a time, or the mode
// along with it, to show which conditions each mode obeys. Final Cut Pro running stops take-out
// and bring-in but not copy, and lack of room stops copy but not bring-in.
TEST_F(RushesSheetValues, CanStartChecksInItsOrder) {
    const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()});
    RushesSheet::State& st = sheet->stateForTests();
    const RushesSheet::State original = st;
    // Collected before any case runs, from the full plan, so that setting alreadyInArchive to it
    // means nothing is left to copy. Copy then has no work, while take-out can still start, since
    // the rushes remain to be taken out of the library.
    QSet<QString> allKeys;
    for (const auto& list : sheet->plan()) {
        for (const auto& p : list) {
            allKeys.insert(p.copyKey());
        }
    }
    struct Case {
        const char* name;
        std::function<void(RushesSheet::State&)> change;
        bool busy;
        bool expected;
    };
    const Case cases[] = {
        {"copy", [](auto&) {}, false, true},
        {"copy while Final Cut Pro runs", [](auto& s) { s.finalCutRunning = true; }, false, true},
        {"take-out while Final Cut Pro runs",
         [](auto& s) {
             s.mode = RushMode::moveOut;
             s.finalCutRunning = true;
         },
         false, false},
        {"bring-in while Final Cut Pro runs",
         [](auto& s) {
             s.mode = RushMode::bringIn;
             s.finalCutRunning = true;
         },
         false, false},
        {"copy without room", [](auto& s) { s.spaceIssues = {QStringLiteral("full")}; }, false,
         false},
        {"bring-in ignores the copy's room",
         [](auto& s) {
             s.mode = RushMode::bringIn;
             s.spaceIssues = {QStringLiteral("full")};
         },
         false, true},
        {"busy library", [](auto&) {}, true, false},
        {"no archive folder", [](auto& s) { s.folders.clear(); }, false, false},
        {"nothing left to copy", [&](auto& s) { s.alreadyInArchive = allKeys; }, false, false},
        {"take-out with everything archived",
         [&](auto& s) {
             s.mode = RushMode::moveOut;
             s.alreadyInArchive = allKeys;
         },
         false, true},
        {"nothing planned", [](auto& s) { s.kinds.clear(); }, false, false},
        {"bring-in without linked rushes",
         [](auto& s) {
             // Alpha's linked rushes are videos or sounds, so with photos alone ticked there is
             // nothing to bring in.
             s.mode = RushMode::bringIn;
             s.kinds = {RushKind::photo};
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st = original;
        c.change(st);
        // The job is registered on Alpha's id, which makes the sheet's library busy. It must be
        // ended before the next round, or the later cases would be refused because of it. The
        // check in between is an EXPECT, so a failure still reaches endJob.
        std::optional<BackgroundJob> job;
        if (c.busy) {
            job = h.store->registerJob(QStringLiteral("Other"), {h.alpha.id()},
                                       BackgroundJob::Unit::items);
        }
        EXPECT_EQ(sheet->canStart(), c.expected);
        if (job) {
            h.store->endJob(job->id, QString());
        }
    }
}

// The expected titles are built with the same formatter and with the bytes counted by toCopy, so
// the test ties the button's text to the real plan rather than to a fixed size.
TEST_F(RushesSheetValues, StartTitleNamesTheOperationAndItsBytes) {
    const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()});
    RushesSheet::State& st = sheet->stateForTests();
    // The empty second argument means nothing counts as archived yet, which gives the full amount
    // to copy.
    const RushExporter::CopyCount count = RushExporter::toCopy(sheet->plan(), {});
    // Interview (once for three names), Broll, Still, Shared and Drone.
    ASSERT_EQ(count.count, 5);
    QSet<QString> allKeys;
    for (const auto& list : sheet->plan()) {
        for (const auto& p : list) {
            allKeys.insert(p.copyKey());
        }
    }
    // The bytes of Alpha's two linked files together, which are what bring-in handles. With a
    // scene.size of 1000 this would be 2001.
    const qint64 linked = scene.size + scene.size + 1;
    struct Case {
        const char* name;
        RushMode mode;
        QSet<RushKind> kinds;
        bool allArchived;
        QString expected;
    };
    const QSet<RushKind> usual = {RushKind::video, RushKind::photo, RushKind::audio};
    // When everything is archived, copy has nothing to do and says so, whereas take-out drops the
    // byte count and falls back to the plain title of its mode.
    const Case cases[] = {
        {"copy", RushMode::copy, usual, false, "Copy " + byteCountText(count.bytes)},
        {"copy, nothing left", RushMode::copy, usual, true, "Nothing to Copy"},
        {"take-out", RushMode::moveOut, usual, false,
         "Copy and Take Out (" + byteCountText(count.bytes) + ")"},
        {"take-out, nothing left", RushMode::moveOut, usual, true, "Take out of the library"},
        {"bring-in", RushMode::bringIn, usual, false, "Bring In " + byteCountText(linked)},
        {"bring-in of nothing",
         RushMode::bringIn,
         {RushKind::photo},
         false,
         "Bring In " + byteCountText(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st.mode = c.mode;
        st.kinds = c.kinds;
        st.alreadyInArchive = c.allArchived ? allKeys : QSet<QString>();
        EXPECT_EQ(sheet->startTitle(), c.expected);
    }
}

// Runs real jobs one after another on the same scene, so each case starts from the files the
// earlier ones left. Each opens a new sheet, because the libraries are given when it is opened.
TEST_F(RushesSheetValues, JobTitlesNameTheModeAndTheLibraries) {
    struct Case {
        const char* name;
        QSet<QString> ids;
        RushMode mode;
        QString expected;
    };
    const Case cases[] = {
        {"one library", {h.alpha.id()}, RushMode::copy, "Copy only · Alpha"},
        {"two libraries", {h.alpha.id(), h.beta.id()}, RushMode::copy, "Copy only · 2 libraries"},
        {"bring-in", {h.beta.id()}, RushMode::bringIn, "Bring into the library · Beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RushesSheet> sheet = loaded(c.ids);
        sheet->setMode(c.mode);
        sheet->setWriteFCPXML(false);
        // The changed mode has to settle before the start, so that the sheet does not start from
        // values still being worked out.
        ASSERT_TRUE(Harness::settled(*sheet));
        sheet->start();
        // Read straight after start(), while the job is still listed. A size of one also shows
        // that the previous case's job has gone from the store.
        ASSERT_EQ(h.store->jobs().size(), 1);
        EXPECT_EQ(h.store->jobs()[0].title, c.expected);
        EXPECT_EQ(h.store->jobs()[0].unit, BackgroundJob::Unit::bytes);
        EXPECT_TRUE(h.finished(*sheet));
        EXPECT_EQ(sheet->state().phase, RushesSheet::Phase::done);
    }
}

// The id belongs to no catalogued library. Loading must still come to an end, and the derived
// values must cope with having no library, no folder and no disk to ask.
TEST_F(RushesSheetValues, NoOnlineLibraryLeavesEverythingEmpty) {
    const std::unique_ptr<RushesSheet> sheet = loaded({QStringLiteral("gone|Nowhere.fcpbundle")});
    EXPECT_TRUE(sheet->libs().isEmpty());
    EXPECT_TRUE(sheet->state().libraries.isEmpty());
    EXPECT_TRUE(sheet->state().folders.isEmpty());
    EXPECT_TRUE(sheet->plan().isEmpty());
    EXPECT_EQ(sheet->alreadyCount(), 0);
    EXPECT_FALSE(sheet->freeSpace());
    EXPECT_FALSE(sheet->bringInSpaceProblem());
    EXPECT_TRUE(sheet->archiveDisks().isEmpty());
    // The key is not empty even without a library, so an empty key cannot be used as a sign that
    // nothing is planned.
    EXPECT_FALSE(sheet->planKey().isEmpty());
    EXPECT_FALSE(sheet->canStart());
}

// Opens the sheet directly instead of through loaded(), because the mode has to be read once
// before the loading is over. Until then the sheet stays in copy mode.
TEST_F(RushesSheetValues, ThePresetModeWaitsForTheLoading) {
    std::unique_ptr<RushesSheet> sheet = h.open({h.alpha.id()}, RushMode::moveOut, true);
    EXPECT_EQ(sheet->state().mode, RushMode::copy);
    ASSERT_TRUE(Harness::loaded(*sheet));
    EXPECT_EQ(sheet->state().mode, RushMode::moveOut);
    EXPECT_TRUE(sheet->state().onlyElsewhere);
    // Only the linked rushes not yet archived are planned.
    QStringList planned;
    // The only-elsewhere switch leaves out the five rushes inside Alpha, so two of its seven
    // remain.
    for (const auto& p : sheet->plan().value(h.alpha.id())) {
        planned.append(p.item.fileName);
    }
    planned.sort();
    EXPECT_EQ(planned, (QStringList{"Drone.mov", "Shared.mov"}));
}

// Has no fixture to prepare anything, so it sets English itself before comparing whole texts.
TEST(RushesSheetTexts, ExportSummaryGoldens) {
    Lang::shared().setLanguage(AppLanguage::en);
    struct Case {
        const char* name;
        RushExportResult result;
        QString expected;
    };
    // copied includes the clones: 5 copied with 1 cloned gives one line for 1 instant copy and one
    // for 4 copied and checked. Of the four errors the summary shows the first three.
    RushExportResult all;
    all.moved = 2;
    all.movedBytes = 3'000'000;
    all.copied = 5;
    all.cloned = 1;
    all.copiedBytes = 1'500'000'000;
    all.alreadyArchived = 7;
    all.errors = {"a.mov: gone", "b.mov: gone", "c.mov: gone", "d.mov: gone"};
    // The one copy was a clone, so 1 - 1 leaves no file for the “copied and checked” line and that
    // line is dropped.
    RushExportResult onlyClones;
    onlyClones.copied = 1;
    onlyClones.cloned = 1;
    RushExportResult oneCopy;
    oneCopy.copied = 1;
    oneCopy.copiedBytes = 600'000;
    const Case cases[] = {
        {"nothing", RushExportResult{}, ""},
        {"every line, four errors show three", all,
         "2 moved (same disk, instant) · " + byteCountText(3'000'000) +
             "\n1 instant copy (same disk)\n4 copied and checked · " +
             byteCountText(1'500'000'000) +
             "\n7 already in the archive\na.mov: gone\nb.mov: gone\nc.mov: gone"},
        {"clones only", onlyClones, "1 instant copy (same disk)"},
        {"plural form for one", oneCopy, "1 copied and checked · " + byteCountText(600'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RushesSheet::exportSummary(c.result), c.expected);
    }
    // With false as the second argument, moved counts files that were recorded for a move that has
    // not taken place, so the same numbers get a different wording.
    RushExportResult recorded;
    recorded.moved = 2;
    recorded.movedBytes = 3'000'000;
    EXPECT_EQ(RushesSheet::exportSummary(recorded, false),
              "2 not moved yet (same disk) · " + byteCountText(3'000'000))
        << "a take-out that did not run moved nothing";
}

// The take-out's lines tell the files sent to the Moravela trash from those moved into the
// archive folder on their own disk: only the former free space, once the trash is emptied.
TEST_F(RushesSheetValues, TakeOutLinesSayWhereTheItemsWent) {
    const std::unique_ptr<RushesSheet> sheet = loaded({h.alpha.id()});
    // These three build the expected lines from the same templates as the sheet, so a change to
    // the sheet's wording must be made here too.
    const auto trashLine = [](int n, qint64 bytes) {
        return trf(
            "%d rushes were removed from the library: they are now in the Moravela "
            "trash, and the library points to their copy in the archive. %@ will be "
            "freed when you empty the Moravela trash.",
            n, byteCountText(bytes));
    };
    const auto moveLine = [](int n, qint64 bytes) {
        return trf(
            "%d rushes were moved from the library into the archive folder on the same "
            "disk, and the library points to them there. None of them went to the "
            "Moravela trash: the library is %@ lighter, and the disk's free space stays "
            "the same.",
            n, byteCountText(bytes));
    };
    const auto movedLine = [](int n, qint64 bytes) {
        return trf("%d moved (same disk, instant) · %@", n, byteCountText(bytes));
    };
    // The figures are chosen to add up: 5 taken out and 1 repointed make the 6 of the title, and
    // the mixed facts split the 5 into 2 trashed and 3 moved, with 2000 + 3000 bytes equal to the
    // 5000 freed.
    RushExportResult result;
    result.moved = 3;
    result.movedBytes = 3000;
    ArchiveLinkReport link;
    link.takenOut = 5;
    link.repointed = 1;
    link.linked = 6;
    link.moved = 3;
    link.freed = 5000;
    RushesSheet::TakeOutFacts mixed;
    mixed.trashed = 2;
    mixed.trashedBytes = 2000;
    mixed.movedInside = 3;
    mixed.movedInsideBytes = 3000;
    // Here the facts differ from the result's 3 files and 3000 bytes on purpose. The line on moves
    // must follow the facts, 5 + 1 files and 5000 + 700 bytes, while the line on the library's
    // weight counts just the 5 that were inside it.
    RushesSheet::TakeOutFacts allMoved;
    allMoved.movedInside = 5;
    allMoved.movedInsideBytes = 5000;
    allMoved.movedLinked = 1;
    allMoved.movedLinkedBytes = 700;
    struct Case {
        const char* name;
        std::optional<RushesSheet::TakeOutFacts> facts;
        QStringList present;
        QStringList absent;
    };
    // Without facts the sheet falls back on the link report, so all 5 files and 5000 bytes are
    // told as trashed. A count of zero must give no line at all, which is why trashLine(0, 0) is
    // listed as absent.
    const Case cases[] = {
        {"some trashed, some moved",
         mixed,
         {movedLine(3, 3000), trashLine(2, 2000), moveLine(3, 3000)},
         {trashLine(5, 5000)}},
        {"all moved: nothing in the trash, nothing freed",
         allMoved,
         {movedLine(6, 5700), moveLine(5, 5000)},
         {trashLine(5, 5000), trashLine(0, 0)}},
        {"without the batch's facts, as the report says",
         std::nullopt,
         {movedLine(3, 3000), trashLine(5, 5000)},
         {moveLine(3, 3000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RushesSheet::State& st = sheet->stateForTests();
        st.mode = RushMode::moveOut;
        st.result = result;
        st.linkReport = link;
        st.takeOutFacts = c.facts;
        // Nothing was run, so the phase and the reports are put in place by hand to make the sheet
        // give an outcome.
        st.phase = RushesSheet::Phase::done;
        const std::optional<RushesSheet::Outcome> outcome = sheet->outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->title, "6 rushes taken out of the library");
        QStringList texts;
        for (const RushesSheet::Line& line : outcome->lines) {
            texts.append(line.text);
        }
        // contains() on a string list compares whole entries, so a line with the right words but
        // another count or size does not pass.
        for (const QString& text : c.present) {
            EXPECT_TRUE(texts.contains(text)) << text.toStdString();
        }
        for (const QString& text : c.absent) {
            EXPECT_FALSE(texts.contains(text)) << text.toStdString();
        }
    }
}

// Neither of two strings being less than the other means they rank as equal, which is what is
// wanted for the two spellings of é. Case is not folded: Z is U+005A and comes before a, U+0061.
TEST(RushesSheetTexts, PlainOrderIsByCodePointsAfterComposition) {
    const QString composed = QString::fromUtf8("\u00e9");
    const QString decomposed = QString::fromUtf8("e\u0301");
    EXPECT_FALSE(RushesSheet::plainLess(composed, decomposed));
    EXPECT_FALSE(RushesSheet::plainLess(decomposed, composed));
    EXPECT_TRUE(RushesSheet::plainLess(QStringLiteral("Z"), QStringLiteral("a")));
    // A character beyond the first plane sorts after every one within it, which a comparison
    // of UTF-16 units gets wrong.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // U+1F600 is stored as the units D83D DE00. Compared unit by unit, D83D is below FFFD and the
    // emoji would come first, although its code point is the larger.
    const QString replacement = QString::fromUcs4(U"\uFFFD");
    EXPECT_TRUE(RushesSheet::plainLess(replacement, emoji));
    EXPECT_FALSE(RushesSheet::plainLess(emoji, replacement));
}

// The titles also appear in other texts: job titles begin with them, and take-out's is the start
// title when nothing is left to copy. A change of wording here therefore touches those tests as
// well.
TEST(RushesSheetTexts, ModeTitlesAndSymbols) {
    Lang::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(title(RushMode::copy), "Copy only");
    EXPECT_EQ(title(RushMode::moveOut), "Take out of the library");
    EXPECT_EQ(title(RushMode::bringIn), "Bring into the library");
    EXPECT_EQ(symbolName(RushMode::copy), "doc.on.doc");
    EXPECT_EQ(symbolName(RushMode::moveOut), "arrow.up.forward.square");
    EXPECT_EQ(symbolName(RushMode::bringIn), "arrow.down.backward.square");
}

}  // namespace
}  // namespace moravela
