// The rushes window on the fixture's libraries: which screen and which sections each phase and
// mode show, the footer's lines, the keys of every screen, the working counters and the result
// lines. Values the loading or a run would write are set directly on the sheet's state.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>

#include "engines/archive/ArchivePlaces.h"
#include "model/Formatting.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/RushesHarness.h"
#include "views/common/Appearance.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/StyleTestSupport.h"
#include "views/rushes/RushesDialog.h"
#include "views/rushes/RushesParts.h"

namespace moravela {
namespace {

using Phase = RushesSheet::Phase;
using test::rushes::Harness;
using test::rushes::Scene;

// Every text the window shows now: labels (whole, also when shortened) and buttons.
QStringList shownTexts(const QWidget& window) {
    // isVisibleTo asks whether a widget would show if the window itself were shown, so the result
    // covers the window's current screen even after the window has been hidden, and it leaves out
    // widgets on sections that are hidden.
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window)) {
            continue;
        }
        // A label that is no ElidedLabel makes the cast null and falls back to its plain text.
        // Tests can therefore expect the complete sentence whatever the width of the window.
        const auto* elided = dynamic_cast<const RushesParts::ElidedLabel*>(label);
        texts << (elided ? elided->fullText() : label->text());
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        // QAbstractButton also covers check boxes and tool buttons, so their captions count as
        // shown texts. Buttons without a text are left out, since an empty string would say
        // nothing in a failure message.
        if (button->isVisibleTo(&window) && !button->text().isEmpty()) {
            texts << button->text();
        }
    }
    return texts;
}

// The match is on the whole text of one label or button, not on a part of it. A test for a
// sentence with changing figures has to scan shownTexts itself, as the test of the free room does.
bool shows(const QWidget& window, const QString& text) {
    return shownTexts(window).contains(text);
}

// Finds a child by object name and returns null both when there is none and when it is hidden, so
// a null check tests absence from the screen. Where several widgets share a name, the first
// visible one is returned. Callers that use the result without a check rely on the widget being on
// the screen.
template <typename T = QWidget>
T* shown(const QWidget& window, const QString& name) {
    for (T* child : window.findChildren<T*>(name)) {
        if (child->isVisibleTo(&window)) {
            return child;
        }
    }
    return nullptr;
}

// Counts the visible widgets that share one object name, which is how the tests measure the rows
// and cards of a list against its limit.
int countShown(const QWidget& window, const QString& name) {
    int count = 0;
    for (const QWidget* child : window.findChildren<QWidget*>(name)) {
        count += child->isVisibleTo(&window) ? 1 : 0;
    }
    return count;
}

// Builds a rush from made-up paths, for tests that write the state directly. An inside rush has
// its source at its link path, for example /lib/x/A.mov for both; an outside one keeps the link
// there but has its source at /media/out/A.mov. The size is fixed at 1000 bytes.
RushItem item(const QString& library, const QString& name, bool inside, bool available = true,
              RushKind kind = RushKind::video) {
    RushItem result;
    result.libraryID = library;
    result.fileName = name;
    result.linkPath = QStringLiteral("/lib/") + library + QStringLiteral("/") + name;
    result.sourcePath = inside ? result.linkPath : QStringLiteral("/media/out/") + name;
    result.size = 1000;
    result.kind = kind;
    result.inside = inside;
    result.available = available;
    return result;
}

// Each test gets its own folder, scene and harness. Windows opened by a test are locals of its
// body, so they are destroyed before the harness they work on.
class RushesDialogTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a scene whose
    // folder could not be made.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        scene = test::rushes::makeScene(folder.path());
        h.catalogue(scene);
    }

    // A window on the given libraries, shown; with load, waits for its setup screen.
    std::unique_ptr<RushesDialog> open(const QSet<QString>& ids, bool load,
                                       RushesDialog::Seams seams = {}) {
        // Without load the window stays on its loading screen, and the test then writes the phase
        // it wants with set(). With load the libraries of the scene are really read, and the
        // window is returned once the sheet has settled.
        RushesRequest request;
        request.libraryIDs = ids;
        auto window = std::make_unique<RushesDialog>(*h.store, request, nullptr, load, seams);
        window->show();
        if (load) {
            // EXPECT rather than ASSERT, because the ASSERT macros return without a value and
            // cannot be used in a function that returns the window.
            EXPECT_TRUE(Harness::settled(window->sheet()));
        }
        return window;
    }
    // Writes state values as the engine would and lets the window redraw.
    static void set(RushesDialog& window, const std::function<void(RushesSheet::State&)>& change) {
        // The order matters: the values are written first, then the sheet is told that they are
        // settled, then pending events run so that the widgets match the state when the test
        // looks. Settling also assesses the plan again, so values which that assessment computes
        // may be overwritten; a test that must force those writes them afterwards and calls
        // redraw() itself.
        change(window.sheet().stateForTests());
        window.sheet().settled();
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the harness goes before the folder: the files
    // stay on the disk until nothing of the harness is left to use them.
    QTemporaryDir folder;
    Scene scene;
    Harness h;
};

// ---- Frame --------------------------------------------------------------------------------

TEST_F(RushesDialogTest, SubtitleNamesTheOneOnlineLibraryOfThree) {
    // Two of the three identifiers belong to no library of the scene. The subtitle must then give
    // the name of the one that remains, not a count of three, and it must do so before any
    // loading.
    auto window =
        open({h.alpha.id(), QStringLiteral("gone|A.fcpbundle"), QStringLiteral("gone|B.fcpbundle")},
             false);
    EXPECT_EQ(shown<QLabel>(*window, "subtitle")->text(), "Alpha");
    EXPECT_EQ(window->width(), RushesDialog::kWidth);
}

TEST_F(RushesDialogTest, LoadingShowsItsTextsThenTheSetup) {
    // Without loading the window stays on this screen, so its texts can be read without racing a
    // real load. The second window below does load and has to reach the setup by itself.
    auto window = open({h.alpha.id(), h.beta.id()}, false);
    EXPECT_EQ(shown<QLabel>(*window, "loadingText")->text(), "Listing the rushes of each library…");
    // The expected text comes from the program's own counting function, so the test checks that
    // two libraries are counted and does not depend on the wording.
    EXPECT_EQ(shown<QLabel>(*window, "subtitle")->text(), librariesCount(2));
    set(*window, [](RushesSheet::State& st) { st.loadingText = "Looking for duplicates…"; });
    EXPECT_EQ(shown<QLabel>(*window, "loadingText")->text(), "Looking for duplicates…");

    auto loaded = open({h.alpha.id(), h.beta.id()}, true);
    EXPECT_EQ(loaded->sheet().state().phase, Phase::setup);
    EXPECT_NE(loaded->setupScroll(), nullptr);
}

TEST_F(RushesDialogTest, EachModeShowsItsSections) {
    auto window = open({h.alpha.id()}, true);
    // The flags say which of the sections that vary must be present. The mode and kinds sections
    // are expected in every mode and so have no flag; the two take-out check boxes are derived
    // from the mode itself.
    struct Case {
        RushMode mode;
        bool destination, bringIn, options;
    };
    const Case cases[] = {
        {RushMode::copy, true, false, true},
        {RushMode::moveOut, true, false, true},
        {RushMode::bringIn, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        // The cards set the mode.
        shown<QAbstractButton>(*window, "modeCard-" + rawValue(c.mode))->click();
        // The click changes the state; the sections are looked up after pending events have run,
        // so that the lookups see the redrawn screen.
        QCoreApplication::processEvents();
        EXPECT_EQ(window->sheet().state().mode, c.mode);
        EXPECT_TRUE(shown(*window, "modeSection"));
        EXPECT_TRUE(shown(*window, "kindsSection"));
        // Comparing the lookup with the flag tests both directions: a section that is missing and
        // a section left over from the previous mode each fail.
        EXPECT_EQ(shown(*window, "destinationSection") != nullptr, c.destination);
        EXPECT_EQ(shown(*window, "bringInSection") != nullptr, c.bringIn);
        EXPECT_EQ(shown(*window, "afterSection") != nullptr, c.options);
        EXPECT_EQ(shown(*window, "onlyElsewhere") != nullptr, c.mode == RushMode::moveOut);
        EXPECT_EQ(shown(*window, "cleanAfter") != nullptr, c.mode == RushMode::moveOut);
    }
}

TEST_F(RushesDialogTest, TheFooterStaysBelowAFullScrollArea) {
    auto window = open({h.alpha.id()}, true);
    set(*window, [](RushesSheet::State& st) {
        // The fields are the identifier, the name, the path and the rushes. The real libraries are
        // replaced by one with 61 outside rushes, one more than the list shows, which also makes
        // the sections taller than the scroll area may become.
        LibraryRushes many{"x", "X", "/lib/x", {}};
        for (int i = 0; i < 61; ++i) {
            many.items << item("x", QStringLiteral("Linked %1.mov").arg(i), false);
        }
        st.libraries = {many};
        st.mode = RushMode::bringIn;
    });
    // The layout has to be applied first, otherwise the heights and positions read below would be
    // those from before the long list.
    window->adjustSize();
    QScrollArea* scroll = window->setupScroll();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(scroll->height(), RushesDialog::kScrollHeight);
    EXPECT_GT(scroll->widget()->height(), scroll->height()) << "the sections scroll";
    QPushButton* start = window->startButton();
    ASSERT_TRUE(start && start->isVisible());
    // The button and the scroll area may have different parents, so both positions are converted
    // to the window's coordinates before they are compared.
    const QPoint top = start->mapTo(window.get(), QPoint(0, 0));
    // The point at the scroll area's height is the first row below it, so the button may touch it
    // but not overlap. If the area ends at 500, a button at 500 passes (500 > 499) and one at 499
    // fails.
    EXPECT_GT(top.y(), scroll->mapTo(window.get(), QPoint(0, scroll->height())).y() - 1);
    EXPECT_LE(top.y() + start->height(), window->height());
    // 61 candidates: 60 rows and one more.
    EXPECT_EQ(countShown(*window, "bringInRow"), 60);
    EXPECT_EQ(shown<QLabel>(*window, "andMore")->text(), "and 1 more");
}

TEST_F(RushesDialogTest, ValuesOfAHiddenModeSurviveSwitchingAwayAndBack) {
    auto window = open({h.alpha.id()}, true);
    // Goes through the card as a user would and lets the window redraw, so the lookups that follow
    // see the new mode's widgets.
    auto card = [&](RushMode mode) {
        shown<QAbstractButton>(*window, "modeCard-" + rawValue(mode))->click();
        QCoreApplication::processEvents();
    };
    // Looks the box up on each use instead of keeping a pointer, because changing the mode can
    // take a box off the screen. Null means that the box is not shown, which the checks in the
    // loop rely on.
    auto box = [&](const char* name) { return shown<QCheckBox>(*window, name); };
    card(RushMode::moveOut);
    // Each default turned over.
    box("onlyElsewhere")->click();
    // After the three clicks the values are on, on and off. Turning each one away from its default
    // is what lets the test tell a kept value from one that was reset on the way back.
    box("cleanAfter")->click();
    box("writeFCPXML")->click();
    // This is a reference to the live state, not a copy, so the checks in the loop below read the
    // values as they are after each switch.
    const RushesSheet::State& st = window->sheet().state();
    ASSERT_TRUE(st.onlyElsewhere);
    ASSERT_TRUE(st.cleanAfter);
    ASSERT_FALSE(st.writeFCPXML);
    // The move switch shows only on a disk without clones: its value is kept hidden too.
    window->sheet().setMoveInstead(false);

    // Both ways out are tried because they hide different things: bring-in hides all three boxes,
    // while copy keeps the FCPXML box on the screen.
    for (const RushMode away : {RushMode::bringIn, RushMode::copy}) {
        SCOPED_TRACE(rawValue(away).toStdString());
        card(away);
        EXPECT_FALSE(box("onlyElsewhere"));
        EXPECT_FALSE(box("cleanAfter"));
        EXPECT_EQ(box("writeFCPXML") != nullptr, away == RushMode::copy);
        card(RushMode::moveOut);
        ASSERT_TRUE(box("onlyElsewhere") && box("cleanAfter") && box("writeFCPXML"));
        EXPECT_TRUE(box("onlyElsewhere")->isChecked());
        EXPECT_TRUE(box("cleanAfter")->isChecked());
        EXPECT_FALSE(box("writeFCPXML")->isChecked());
        // Read from the state and not from a check box, since the box for this value is not on the
        // screen here.
        EXPECT_FALSE(st.moveInstead);
    }
    // The copy shows the FCPXML choice made in the take-out.
    card(RushMode::copy);
    EXPECT_FALSE(box("writeFCPXML")->isChecked());
}

// ---- Footer -------------------------------------------------------------------------------

TEST_F(RushesDialogTest, FooterLinesFollowTheState) {
    // The second identifier matches no library of the scene, which produces the line about one
    // library that is not connected.
    auto window = open({h.alpha.id(), QStringLiteral("gone|Old.fcpbundle")}, true);
    const QString finalCut =
        "Final Cut Pro is open. Quit it first: it must not use the library while Moravela "
        "changes it.";
    EXPECT_TRUE(shows(*window, "1 selected library is not connected and will be skipped."));

    set(*window, [](RushesSheet::State& st) {
        // The two false values make the rush an outside one whose file is not available, so it
        // counts in the line about missing rushes.
        st.libraries.first().items
            << item(st.libraries.first().libraryID, "Lost.mov", false, false);
        // Written to the state alone, so the warning can be tested in each mode without asking the
        // system whether the program runs.
        st.finalCutRunning = true;
        st.mode = RushMode::copy;
    });
    EXPECT_TRUE(shows(*window, "1 rush is missing or on a disconnected disk and will be skipped."));
    EXPECT_FALSE(shows(*window, finalCut)) << "copy never warns about Final Cut Pro";
    for (const RushMode mode : {RushMode::moveOut, RushMode::bringIn}) {
        window->sheet().setMode(mode);
        QCoreApplication::processEvents();
        EXPECT_TRUE(shows(*window, finalCut)) << rawValue(mode).toStdString();
    }
    // "Check Again" reads Final Cut Pro afresh.
    h.running.setFinalCutRunning(false);
    // The state still says that Final Cut Pro is open, so the warning can go away only if the
    // button really makes the sheet ask again and take the new answer.
    shown<QPushButton>(*window, "checkAgain")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shows(*window, finalCut));
}

TEST_F(RushesDialogTest, SameDiskClonesAndTheMoveSwitch) {
    auto window = open({h.alpha.id()}, true);
    // One destination disk with room: the free-space line.
    ASSERT_EQ(window->sheet().archiveDisks().size(), 1);
    EXPECT_TRUE(shown(*window, "freeSpace"));

    set(*window, [](RushesSheet::State& st) {
        st.allClones = true;
        st.sameDiskNoClone = true;
        st.mode = RushMode::copy;
    });
    // The assessment of the settled plan writes these again; read what it found, then force.
    window->sheet().stateForTests().allClones = true;
    // From here on the values are written directly and followed by redraw(). Going through set()
    // would settle the sheet again, and the assessment could replace the forced values with what
    // it finds on the real disk.
    window->sheet().stateForTests().sameDiskNoClone = true;
    window->redraw();
    EXPECT_TRUE(shows(*window, "Same disk: instant copy that takes no extra space."));
    EXPECT_FALSE(shown(*window, "heavyTaskNotice"));
    EXPECT_FALSE(shown(*window, "moveInstead")) << "copy mode";
    window->sheet().stateForTests().mode = RushMode::moveOut;
    window->redraw();
    // The switch needs both conditions, the take-out mode and a shared disk without clones. The
    // steps before and after this one each remove one condition and expect the switch to be gone.
    auto* move = shown<QCheckBox>(*window, "moveInstead");
    ASSERT_NE(move, nullptr);
    EXPECT_TRUE(move->isChecked()) << "on the first time it shows";
    window->sheet().stateForTests().sameDiskNoClone = false;
    window->redraw();
    EXPECT_FALSE(shown(*window, "moveInstead"));
}

// ---- Sections -----------------------------------------------------------------------------

TEST_F(RushesDialogTest, KindsShowTheirAmountsAndOtherStartsUnchecked) {
    auto window = open({h.alpha.id()}, true);
    // Each kind has a row of its own, but the amount labels inside the rows share one name. The
    // search therefore starts at the row; searching the window for the label would give the first
    // kind's amount each time.
    auto amountOf = [&](RushKind kind) {
        return window->findChild<QWidget*>("kind-" + rawValue(kind))
            ->findChild<QLabel*>("kindAmount")
            ->text();
    };
    // A kind without rushes shows a dash instead of a zero.
    EXPECT_EQ(amountOf(RushKind::audio), "—");
    // Only the count and the separator are compared, so the test does not depend on the size in
    // bytes of the scene's files.
    EXPECT_TRUE(amountOf(RushKind::video).startsWith("6 · "))
        << amountOf(RushKind::video).toStdString();
    auto* other = window->findChild<QWidget*>("kind-other")->findChild<QCheckBox*>("kindCheck");
    EXPECT_FALSE(other->isChecked());
    // The click must reach the set of kinds in the state, not just the look of the box, because
    // that set belongs to the choices of the sheet.
    other->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->sheet().state().kinds.contains(RushKind::other));
}

TEST_F(RushesDialogTest, SixtyCandidatesGiveSixtyRowsAndNoMore) {
    auto window = open({h.alpha.id()}, true);
    set(*window, [](RushesSheet::State& st) {
        LibraryRushes many{"x", "X", "/lib/x", {}};
        // Exactly 60 rushes, the most the list shows. Together with the test of 61 this fixes the
        // limit from both sides: here there are 60 rows and no line for a remainder.
        for (int i = 0; i < 60; ++i) {
            many.items << item("x", QStringLiteral("Linked %1.mov").arg(i), false);
        }
        st.libraries = {many};
        st.mode = RushMode::bringIn;
    });
    EXPECT_EQ(countShown(*window, "bringInRow"), 60);
    EXPECT_FALSE(shown(*window, "andMore"));
    // Closing the list closes the Photos list as well: one flag.
    shown<QToolButton>(*window, "seeWhichOnes")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->sheet().state().showPhotosList);
    EXPECT_FALSE(shown(*window, "bringInList"));

    set(*window, [](RushesSheet::State& st) {
        // The reference is needed to change the rushes in the state itself. With all of them
        // inside, no candidate is left, and the sentence takes the place of the list and of its
        // button.
        for (RushItem& i : st.libraries.first().items) {
            i.inside = true;
        }
    });
    EXPECT_TRUE(shows(*window,
                      "All these rushes are already stored inside the library: there is "
                      "nothing to bring in."));
    EXPECT_FALSE(shown(*window, "seeWhichOnes"));
}

// Another program fills the destination disk, then frees it, while the setup screen shows:
// the window reads the free space again by itself and the verdict follows, the margin named.
TEST_F(RushesDialogTest, TheRoomIsCheckedAgainWhenTheDisksFreeSpaceChanges) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 720, test::uniqueLabel("Room"));
    RushesDialog::Seams seams;
    // Stands in for the folder chooser and answers with the volume's mount point, so the test runs
    // without a dialog and the plan is measured against a disk whose free space the test controls.
    seams.chooseFolder = [&](const QString&) -> std::optional<QString> {
        return disk->mountPoint();
    };
    auto window = open({h.alpha.id()}, true, seams);
    shown<QPushButton>(*window, "chooseDestination")->click();
    // Choosing a folder starts a new assessment. It has to end without a space problem first, or
    // the later message could not be put down to the filler file.
    ASSERT_TRUE(Harness::settled(window->sheet()));
    ASSERT_TRUE(window->sheet().state().spaceIssues.isEmpty())
        << window->sheet().state().spaceIssues.join("\n").toStdString();
    // The message contains amounts that depend on the disk, so it is recognised by its beginning
    // and by the words that name the margin instead of by its full text.
    const auto roomProblemShown = [&] {
        for (const QString& text : shownTexts(*window)) {
            if (text.startsWith("Not enough room on ") && text.contains(" kept free, ")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(roomProblemShown());

    const QString filler = disk->path("other program.bin");
    // These are 300 million bytes of real content, so the space is taken on the volume. The
    // product fits in an int, whose largest value is 2147483647 on the platforms Qt supports.
    ASSERT_TRUE(test::writeFile(filler, QByteArray(300 * 1000 * 1000, 'x')));
    ::sync();
    // Nothing is clicked and no state is written between the file and this wait, so the message
    // can come only from the window's own repeated check. The wait runs the event loop, which that
    // check needs, and lasts four intervals so that a slow round does not fail the test.
    EXPECT_TRUE(QTest::qWaitFor(roomProblemShown, 4 * RushesDialog::kRoomCheckMilliseconds))
        << "the disk has less than 500 MB left";
    EXPECT_FALSE(window->startButton()->isEnabled());

    ASSERT_TRUE(QFile::remove(filler));
    ::sync();
    // The same wait in the other direction: the verdict must be withdrawn as well as given, again
    // without any action by the user.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !roomProblemShown(); },
                                4 * RushesDialog::kRoomCheckMilliseconds))
        << "the room came back";
    EXPECT_TRUE(window->sheet().state().spaceIssues.isEmpty());
}

TEST_F(RushesDialogTest, ChoosingTheArchiveFolderItselfKeepsItAndTheOverrideCanBeUndone) {
    // Declared before the window, as are the path and the string captured below, so they outlive
    // the chooser function that refers to them.
    QTemporaryDir elsewhere;
    const QString archive = elsewhere.path() + "/Moravela Archive";
    ASSERT_TRUE(QDir().mkpath(archive));
    QString started;
    RushesDialog::Seams seams;
    // Records the folder in which the chooser would open and returns the archive folder itself,
    // the case in which a second archive folder could wrongly be nested in the first.
    seams.chooseFolder = [&](const QString& start) -> std::optional<QString> {
        started = start;
        return archive;
    };
    auto window = open({h.alpha.id(), h.beta.id()}, true, seams);
    EXPECT_FALSE(shown(*window, "useEachLibrarysDisk"));
    // Taken before the click, because the choice replaces the folders in the state and the
    // starting point has to be compared with the old one.
    const QString before = window->sheet().state().folders.value(h.alpha.id());
    shown<QPushButton>(*window, "chooseDestination")->click();
    QCoreApplication::processEvents();
    // Each path() call removes one level: a library's folder /d/Moravela Archive/A gives
    // /d/Moravela Archive, then /d, which is where the chooser must open.
    EXPECT_EQ(started, QFileInfo(QFileInfo(before).path()).path())
        << "two levels above an archive folder";
    // What is stored is the parent of the chosen folder. The archive's own name is added again
    // when the folders are worked out, as the loop below shows: each library's folder lies
    // directly under the chosen archive path and not under a second one inside it.
    EXPECT_EQ(ArchivePlaces::overrides().value(h.alpha.id()), elsewhere.path());
    EXPECT_EQ(ArchivePlaces::overrides().value(h.beta.id()), elsewhere.path());
    for (const QString& f : window->sheet().state().folders) {
        EXPECT_TRUE(f.startsWith(archive + "/")) << f.toStdString();
    }
    // Closing the window keeps the choice.
    window->reject();
    EXPECT_TRUE(ArchivePlaces::overrides().contains(h.alpha.id()));

    // A new window has to find the stored choice again, which is why the button to undo it is
    // there from the start this time.
    auto again = open({h.alpha.id(), h.beta.id()}, true);
    QPushButton* each = shown<QPushButton>(*again, "useEachLibrarysDisk");
    ASSERT_NE(each, nullptr);
    each->click();
    QCoreApplication::processEvents();
    // One click has to remove the overrides of both libraries, since choosing the folder set one
    // for each.
    EXPECT_TRUE(ArchivePlaces::overrides().isEmpty());
    EXPECT_FALSE(shown(*again, "useEachLibrarysDisk"));
}

// A content held under two names in library "a" (a duplicate) or once in "a" and "b" (shared).
RushGroup group(int i, bool duplicate) {
    // For i = 3 a duplicate group holds Clip 3.mov and Clip 3 copy.mov, both in library a. A
    // shared group holds Clip 3.mov in a and Clip 3.mov in b.
    RushGroup g;
    // The index makes the identifier unique within one call of useGroups, so no two groups can be
    // taken for the same content.
    g.id = QStringLiteral("hash-%1").arg(i);
    const QString name = QStringLiteral("Clip %1.mov").arg(i);
    RushItem first = item("a", name, true);
    first.sourcePath = QStringLiteral("/lib/a/%1").arg(name);
    RushItem second = item(duplicate ? "a" : "b",
                           duplicate ? "Clip " + QString::number(i) + " copy.mov" : name, true);
    second.sourcePath = QStringLiteral("/lib/%1/%2").arg(second.libraryID, second.fileName);
    g.members = {first, second};
    return g;
}

// Fills the state with the given numbers of both sorts. The groups and the libraries are built
// from the same members, so that the two parts of the state agree with each other.
void useGroups(RushesSheet::State& st, int duplicates, int shared) {
    LibraryRushes a{"a", "A", "/lib/a", {}};
    LibraryRushes b{"b", "B", "/lib/b", {}};
    st.groups.clear();
    // Choices of names belong to a group's identifier, and the identifiers repeat from one case to
    // the next, so an old choice would otherwise apply to a new group.
    st.keep.clear();
    for (int i = 0; i < duplicates + shared; ++i) {
        // The duplicates come first. With 41 and 13 there are 54 groups: 0 to 40 are duplicates
        // and 41 to 53 are shared.
        const RushGroup g = group(i, i < duplicates);
        st.groups << g;
        for (const RushItem& member : g.members) {
            (member.libraryID == "a" ? a : b).items << member;
        }
    }
    // The libraries are copied into the state, so this has to come after the loop that fills them.
    st.libraries = {a, b};
    st.mode = RushMode::copy;
}

TEST_F(RushesDialogTest, DuplicateCardsAndSharedRowsStopAtTheirLimits) {
    auto window = open({h.alpha.id()}, true);
    struct Case {
        int duplicates, shared;
        int cards, rows;
        bool moreCards, moreShared;
    };
    // The first case sits exactly on both limits, 40 cards and 12 rows, and must show no
    // remainder. The second is one over on each side, so the counts stay the same and the
    // remainder lines appear.
    const Case cases[] = {
        {40, 12, 40, 12, false, false},
        {41, 13, 40, 12, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duplicates);
        set(*window, [&](RushesSheet::State& st) { useGroups(st, c.duplicates, c.shared); });
        EXPECT_EQ(countShown(*window, "duplicateCard"), c.cards);
        EXPECT_EQ(countShown(*window, "sharedRow"), c.rows);
        EXPECT_EQ(shown(*window, "moreCards") != nullptr, c.moreCards);
        EXPECT_EQ(shown(*window, "moreShared") != nullptr, c.moreShared);
        if (c.moreCards) {
            EXPECT_EQ(shown<QLabel>(*window, "moreCards")->text(), "and 1 more");
        }
    }
    // The groups are still in the state, so the section disappears because of the mode and not for
    // want of duplicates.
    window->sheet().setMode(RushMode::bringIn);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(*window, "duplicatesSection"));
}

TEST_F(RushesDialogTest, KeepAnotherNameMarksItAndSaysTheUserChoseIt) {
    auto window = open({h.alpha.id()}, true);
    // The fixture's interview is held under three names in Alpha.
    QWidget* card = shown(*window, "duplicateCard");
    ASSERT_NE(card, nullptr);
    QStringList order;
    // The names are read in the order in which the card holds them, so this checks the sorting as
    // well as the three members.
    for (QLabel* name : card->findChildren<QLabel*>("memberName")) {
        order << name->text();
    }
    EXPECT_EQ(order, QStringList({"Interview.mov", "Interview (2).mov", "Interview copy.mov"}));
    auto* menuButton = card->findChild<QToolButton*>("keepAnotherName");
    ASSERT_NE(menuButton, nullptr);
    QAction* choice = nullptr;
    for (QAction* action : menuButton->menu()->actions()) {
        if (action->text() == "Interview copy.mov") {
            choice = action;
        }
    }
    ASSERT_NE(choice, nullptr);
    // Both the chosen name and the mark that the user chose it are looked up under the group's
    // identifier.
    const QString id = window->sheet().duplicateGroups().first().id;
    choice->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->sheet().state().keep.value(id), "Interview copy.mov");
    EXPECT_TRUE(window->sheet().state().userChosen.contains(id));
    // The card is looked up again because the choice redraws the window, and the earlier pointer
    // may no longer be the card on the screen.
    card = shown(*window, "duplicateCard");
    EXPECT_EQ(card->findChild<QLabel*>("reason")->text(), "You chose this name.");
    // Every member's name label has the same object name. Searching inside the kept member's row
    // makes sure that this is the name marked as kept, not merely one of those listed.
    EXPECT_EQ(card->findChild<QWidget*>("keptMember")->findChild<QLabel*>("memberName")->text(),
              "Interview copy.mov");
}

TEST_F(RushesDialogTest, PhotosRowsStopAtEightyAndProbableMatchesOfferNoDeletion) {
    auto window = open({h.alpha.id()}, true);
    // Returns a change for set(). The count and the kind of match are captured by value, because
    // the returned function is used after this call has ended.
    auto withMatches = [](int count, bool exact) {
        return [count, exact](RushesSheet::State& st) {
            LibraryRushes many{"x", "X", "/lib/x", {}};
            st.inPhotos.clear();
            for (int i = 0; i < count; ++i) {
                const RushItem rush = item("x", QStringLiteral("Photo %1.mov").arg(i), true);
                many.items << rush;
                // Matches are stored under the rush's source path. The names are numbered, so the
                // paths differ and each rush adds one entry.
                st.inPhotos.insert(rush.sourcePath, PhotosMatch{QString::number(i), exact});
            }
            st.libraries = {many};
            // The matches count as the outcome of a check that has ended, so the state must say
            // that the check is done.
            st.photosState = RushesSheet::PhotosState::done;
            st.mode = RushMode::copy;
        };
    };
    set(*window, withMatches(81, true));
    // 81 matches against a limit of 80 leave one for the remainder line. The next call uses
    // exactly 80, where that line must be missing.
    EXPECT_EQ(countShown(*window, "photosRow"), 80);
    EXPECT_EQ(shown<QLabel>(*window, "morePhotos")->text(), "and 1 more");
    EXPECT_TRUE(shown(*window, "photosDelete"));
    EXPECT_TRUE(shown(*window, "keepPicker"));

    set(*window, withMatches(80, false));
    EXPECT_EQ(countShown(*window, "photosRow"), 80);
    EXPECT_FALSE(shown(*window, "morePhotos"));
    EXPECT_TRUE(shown(*window, "placesSummary"));
    // These matches are only probable. The summary of places is still shown, but neither the
    // deletion nor the choice of what to keep may be offered on such a match.
    EXPECT_FALSE(shown(*window, "photosDelete"));
    EXPECT_FALSE(shown(*window, "keepPicker"));

    // Bring-in: the deletion stays, the picker goes.
    set(*window, withMatches(2, true));
    window->sheet().setMode(RushMode::bringIn);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(*window, "photosDelete"));
    EXPECT_FALSE(shown(*window, "keepPicker"));
    shown<QPushButton>(*window, "photosDelete")->click();
    // The click raises the flag that asks for the deletion step; the test stops there.
    EXPECT_TRUE(window->sheet().state().showPhotosDelete);
}

TEST_F(RushesDialogTest, DeniedPhotosOffersTheSettingsAndAnotherCheck) {
    int opened = 0;
    RushesDialog::Seams seams;
    // Counts the requests, so that the test can check the button without opening the system's
    // settings.
    seams.openPhotosSettings = [&] { ++opened; };
    auto window = open({h.alpha.id()}, true, seams);
    // The test sets no status itself: the denial is what the harness's Photos answers by default.
    EXPECT_EQ(shown<QLabel>(*window, "photosAccessCaption")->text(), "Photos access: denied.");
    shown<QPushButton>(*window, "openSettings")->click();
    EXPECT_EQ(opened, 1);
    shown<QPushButton>(*window, "checkPhotos")->click();
    // The check does not end within the click, so the test waits for the state and then lets the
    // window draw it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->sheet().state().photosState == RushesSheet::PhotosState::denied; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(*window, "checkPhotosAgain"));
    EXPECT_TRUE(shown(*window, "openSettings"));
}

// Whether Photos may be read is the store's answer, read on a worker (it loads the whole Photos
// library): the caption says it is checking until the answer is in, then shows it.
TEST_F(RushesDialogTest, TheAccessCaptionSaysCheckingUntilTheStoreHasReadTheAccess) {
    h.photos.setStatus(static_cast<int>(PhotosAuthorization::denied));
    // Atomic, because the function below may be called from a worker while the test's own thread
    // reads the count at the end.
    std::atomic<int> readsOnMainThread{0};
    // Starts without permits, so each read of the access stops inside the function below until the
    // test releases it. That holds the checking state open for as long as the test needs.
    QSemaphore release;
    h.photos.setOnStatus([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++readsOnMainThread;
        }
        release.acquire();
    });
    // The store must not know the answer yet, or the caption would show it at once and the waiting
    // text could not be seen.
    ASSERT_FALSE(h.store->photosAccess().has_value());
    auto window = open({h.alpha.id()}, false);
    set(*window, [](RushesSheet::State& st) {
        st.phase = Phase::setup;
        st.photosState = RushesSheet::PhotosState::idle;
    });
    auto* caption = shown<QLabel>(*window, "photosAccessCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "Photos access: checking…");
    EXPECT_FALSE(shown(*window, "openSettings"));
    // An empty value means that the answer is not known yet. It is a different case from denied,
    // which is why the settings button is not offered here.
    EXPECT_FALSE(window->sheet().state().photosAuth.has_value());

    // Far more permits than one read needs, so that any further read passes as well and no worker
    // is left blocked at the end.
    release.release(100);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The label is looked up on each round, and a missing one counts as not yet, because
            // the caption may be redrawn while the test waits.
            auto* now = shown<QLabel>(*window, "photosAccessCaption");
            return now && now->text() == "Photos access: denied.";
        },
        30000));
    EXPECT_TRUE(shown(*window, "openSettings"));
    EXPECT_EQ(window->sheet().state().photosAuth,
              std::optional<int>(static_cast<int>(PhotosAuthorization::denied)));
    EXPECT_EQ(readsOnMainThread.load(), 0);
    // The function refers to two locals of this test, while the harness lives on in the fixture,
    // so it has to be removed before they go out of scope.
    h.photos.setOnStatus({});
}

TEST_F(RushesDialogTest, AccessCaptionsAndTheLimitedNote) {
    using Auth = PhotosAuthorization;
    using PS = RushesSheet::PhotosState;
    const QString limitedCaption = "Photos access: limited to the photos you shared with Moravela.";
    const QString empty = "Moravela sees 0 items in Photos: access is probably not granted.";
    // What the result shows under itself while the platform says the access is limited.
    const QString fullAccessNote = moravela::tr(
        "Moravela only sees the photos you shared with it. To check everything, choose “Full "
        "Access” in System Settings ▸ Privacy & Security ▸ Photos.");
    struct Case {
        const char* name;
        Auth auth;
        PS state;
        // No value and zero are different cases: zero items with access granted leads to the
        // warning that access is probably missing, while an unknown count shows no caption.
        std::optional<qint64> assets;
        QString caption;  // empty: no caption
        bool note;
    };
    const Case cases[] = {
        {"limited, not checked yet", Auth::limited, PS::idle, std::nullopt, limitedCaption, false},
        {"limited, checked", Auth::limited, PS::done, 12, "", true},
        {"authorised, empty Photos", Auth::authorized, PS::done, 0, empty, false},
        {"authorised, items in Photos", Auth::authorized, PS::done, 12, "", false},
        {"authorised, count unknown", Auth::authorized, PS::done, std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The harness gives the same answer as the one written to the state below, so a read of
        // the access during the test cannot change the case.
        h.photos.setStatus(static_cast<int>(c.auth));
        auto window = open({h.alpha.id()}, false);
        set(*window, [&](RushesSheet::State& st) {
            st.phase = Phase::setup;
            st.photosAuth = static_cast<int>(c.auth);
            st.photosState = c.state;
            st.photosAssetCount = c.assets;
            st.inPhotos.clear();
        });
        auto* caption = shown<QLabel>(*window, "photosAccessCaption");
        // A missing label is compared as an empty string. The expected empty text therefore
        // matches it, as Qt treats a null and an empty string as equal.
        EXPECT_EQ(caption ? caption->text() : QString(), c.caption);
        // A caption of granted access offers the settings, where the Photos library is chosen.
        EXPECT_EQ(shown(*window, "openSettings") != nullptr, !c.caption.isEmpty());
        EXPECT_EQ(shows(*window, fullAccessNote), c.note);
        if (c.state == PS::done) {
            EXPECT_TRUE(shows(*window, "None of these rushes is in Photos."));
        }
    }
}

// ---- Keys ---------------------------------------------------------------------------------

TEST_F(RushesDialogTest, EscapeWhileLoadingCancelsAndCloses) {
    auto window = open({h.alpha.id()}, false);
    // This keeps its own hold on the token, so it can still be asked after the window has closed.
    const CancelTokenPtr token = window->sheet().state().token;
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(token->isCancelled());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
}

TEST_F(RushesDialogTest, SetupReturnStartsOnlyWhenAllowedAndEscapeClosesWithoutCancelling) {
    auto window = open({h.alpha.id()}, true);
    // Set in the harness as well as in the state, so that a fresh look at the running programs
    // finds the same and cannot lift the block.
    h.running.setFinalCutRunning(true);
    set(*window, [](RushesSheet::State& st) {
        st.mode = RushMode::moveOut;
        st.finalCutRunning = true;
    });
    ASSERT_FALSE(window->sheet().canStart());
    EXPECT_FALSE(window->startButton()->isEnabled());
    // Return must respect the same condition as the disabled button; otherwise the key would start
    // a run that the mouse cannot.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(window->sheet().state().phase, Phase::setup);

    const CancelTokenPtr token = window->sheet().state().token;
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Nothing runs on the setup screen, so closing it has no work to cancel. This differs from the
    // loading screen, where Escape cancels the token too.
    EXPECT_FALSE(token->isCancelled());

    auto copy = open({h.alpha.id()}, true);
    // Final Cut Pro still counts as running in the harness. The new window may start all the same,
    // because its mode is the copy, which leaves the library unchanged.
    ASSERT_TRUE(copy->sheet().canStart());
    ASSERT_TRUE(copy->startButton()->isEnabled());
    QTest::keyClick(copy.get(), Qt::Key_Return);
    EXPECT_NE(copy->sheet().state().phase, Phase::setup);
    // The run is real and is waited for before the result is read, so the test does not end while
    // files are still being copied.
    ASSERT_TRUE(h.finished(copy->sheet()));
    EXPECT_TRUE(shows(*copy, "What was done:"));
}

// ---- Working ------------------------------------------------------------------------------

TEST_F(RushesDialogTest, WorkingShowsTheShareAndEscapeStops) {
    auto window = open({h.alpha.id()}, false);
    set(*window, [](RushesSheet::State& st) {
        st.phase = Phase::working;
        st.mode = RushMode::bringIn;
        st.progress->setTotal(1000);
        // 996 of 1000 is 99.6 percent, and the label must say 100%: the share is rounded, where
        // cutting it off would give 99%.
        st.progress->setDone(996);
        st.progress->setCurrent("Interview.mov");
    });
    ASSERT_NE(window->progressBar(), nullptr);
    EXPECT_EQ(window->percentLabel()->text(), "100%");
    // The full sentence is read from the tool tip, which does not depend on how much of it fits in
    // the label.
    EXPECT_EQ(window->statusLabel()->toolTip(),
              "Copying into the library and checking Interview.mov");
    // A default button would be pressed by Return, and a run must not be stopped by that key.
    EXPECT_FALSE(window->findChild<QPushButton*>("stopButton")->isDefault());

    // With a total of zero there is no share to compute, and the bar has to be full. tick() is
    // called directly, so the test need not wait for the next update.
    window->sheet().state().progress->setTotal(0);
    window->tick();
    EXPECT_EQ(window->progressBar()->value(), window->progressBar()->maximum());
    window->sheet().stateForTests().mode = RushMode::copy;
    window->tick();
    EXPECT_EQ(window->statusLabel()->toolTip(), "Copying and checking Interview.mov");

    const CancelTokenPtr token = window->sheet().state().token;
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(token->isCancelled());
    // Escape only asks the run to stop. The window stays open, since the run may still have a file
    // in hand.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(token->isCancelled()) << "Escape is Stop";
    EXPECT_TRUE(window->isVisible()) << "the screen waits for the run to stop";
}

TEST_F(RushesDialogTest, ContinueInBackgroundLeavesTheRunGoingAfterTheWindowIsGone) {
    auto window = open({h.alpha.id()}, true);
    const QString archive = window->sheet().state().folders.value(h.alpha.id());
    // An empty folder would turn the paths checked at the end into files at the root of the disk,
    // so the test stops here instead.
    ASSERT_FALSE(archive.isEmpty());
    window->sheet().start();
    // Pressed before the run could report: its end arrives after the window is destroyed.
    auto* background = shown<QPushButton>(*window, "continueInBackground");
    ASSERT_NE(background, nullptr);
    background->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    // Leaving the window in this way gives the same dialog result as a cancel, so the token and
    // the job's detached mark are what prove that the run goes on.
    EXPECT_FALSE(window->sheet().state().token->isCancelled());
    ASSERT_EQ(h.store->jobs().size(), 1);
    EXPECT_TRUE(h.store->jobs().first().detached);
    // Destroys the window and its sheet while the job may still be working, so from here on the
    // store alone has to carry the run to its end.
    window.reset();

    // The job leaves the list when it ends. The wait runs the event loop, through which that end
    // is delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->jobs().isEmpty(); }, 120000));
    ASSERT_EQ(h.store->jobSummaries().size(), 1);
    EXPECT_TRUE(h.store->jobSummaries().first().startsWith("Copy only · Alpha\n"))
        << h.store->jobSummaries().first().toStdString();
    // The summary alone would not prove the copy, so the files are looked for in the folder noted
    // before the window was destroyed.
    for (const char* name : {"Interview.mov", "Broll.mov", "Still.jpg"}) {
        EXPECT_TRUE(QFileInfo(archive + "/" + name).isFile()) << name;
    }
}

TEST_F(RushesDialogTest, WhileLinkingOnlyTheSpinnerShowsAndNoKeyActs) {
    auto window = open({h.alpha.id()}, false);
    set(*window, [](RushesSheet::State& st) {
        st.phase = Phase::working;
        st.linking = true;
    });
    EXPECT_TRUE(shows(*window, "Taking the rushes out of the library…"));
    // With neither button there is no way to interrupt this step by mouse, and the checks below
    // make sure that the keys offer none either: the token stays uncancelled and the window open.
    EXPECT_FALSE(shown(*window, "stopButton"));
    EXPECT_FALSE(shown(*window, "continueInBackground"));
    const CancelTokenPtr token = window->sheet().state().token;
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_FALSE(token->isCancelled());
    EXPECT_TRUE(window->isVisible());
}

// ---- Result -------------------------------------------------------------------------------

TEST_F(RushesDialogTest, ResultScreens) {
    // Each case fills the state for one result, then lists texts that must be shown and texts that
    // must not be, and says whether the undo is offered.
    struct Case {
        const char* name;
        std::function<void(RushesSheet::State&)> state;
        QString title;
        QStringList present;
        QStringList absent;
        bool undo;
    };
    RushExportResult one;
    one.copied = 1;
    one.copiedBytes = 1000;
    one.insideBytes = 1000;
    one.manifests = {{"a", "/x"}};
    // Nothing was copied here, only moved. The line about copied rushes would say 0, so it has to
    // be left out, and the case lists it among the absent texts.
    RushExportResult movedOnly;
    movedOnly.moved = 2;
    movedOnly.movedBytes = 2000;
    // One rush is taken out while two are moved, which shows where the figures come from: the
    // title uses this report, the line about moves uses the export result.
    ArchiveLinkReport replaced;
    replaced.takenOut = 1;
    replaced.linked = 1;
    // Cancelled with nothing brought in: the title has to cope with a count of 0, and the line
    // about the early stop must be there.
    BringInReport stopped;
    stopped.cancelled = true;
    const Case cases[] = {
        {"one rush copied",
         [&](RushesSheet::State& st) {
             st.mode = RushMode::copy;
             st.result = one;
         },
         "1 rush copied and checked",
         {"The library was not changed: nothing was removed from it.",
          "Take Out of the Library Now", "Show in File Manager"},
         {"Undo"},
         false},
        {"take-out that only moved",
         [&](RushesSheet::State& st) {
             st.mode = RushMode::moveOut;
             st.result = movedOnly;
             st.linkReport = replaced;
         },
         "1 rush taken out of the library",
         {QStringLiteral("2 moved (same disk, instant) · ") + byteCountText(2000)},
         {QStringLiteral("0 rushes copied into the archive and checked one by one (") +
              byteCountText(0) + ").",
          "Take Out of the Library Now"},
         true},
        {"bring-in stopped before its first rush",
         [&](RushesSheet::State& st) {
             st.mode = RushMode::bringIn;
             st.bringReport = stopped;
         },
         "0 rushes brought into the library",
         {"Stopped before the end.",
          "The outside files (archive, other disks) were not touched: delete them yourself only "
          "if you no longer need them."},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = open({h.alpha.id()}, false);
        set(*window, [&](RushesSheet::State& st) {
            // Each case writes its own mode and reports first; the phase they share is set here,
            // so that the window draws the result once everything is in place.
            c.state(st);
            st.phase = Phase::done;
        });
        EXPECT_EQ(shown<QLabel>(*window, "doneTitle")->text(), c.title);
        for (const QString& text : c.present) {
            EXPECT_TRUE(shows(*window, text))
                << text.toStdString() << " in " << shownTexts(*window).join("|").toStdString();
        }
        for (const QString& text : c.absent) {
            EXPECT_FALSE(shows(*window, text)) << text.toStdString();
        }
        // Only the take-out case expects the button, as the other two have no change to a library
        // to take back.
        EXPECT_EQ(shown(*window, "undoButton") != nullptr, c.undo);
    }
}

TEST_F(RushesDialogTest, ErrorsStartClosedAndUndoShowsThreeLinesAtMost) {
    auto window = open({h.alpha.id()}, false);
    set(*window, [](RushesSheet::State& st) {
        RushExportResult result;
        result.copied = 3;
        // One error is enough to mark the header as not ok, although three rushes were copied.
        result.errors = {"Broll.mov: unreadable"};
        st.result = result;
        ArchiveLinkReport undo;
        // Four errors for an outcome that shows three lines: the fourth must be dropped.
        undo.errors = {"a: x", "b: y", "c: z", "d: w"};
        st.undoReport = undo;
        st.phase = Phase::done;
    });
    EXPECT_FALSE(shown<QWidget>(*window, "doneHeader")->property("ok").toBool());
    auto* toggle = shown<QToolButton>(*window, "errorToggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "1 item could not be copied or relinked");
    // The details stay closed until they are asked for. The click below opens them at once,
    // without events having to be processed in between.
    EXPECT_FALSE(shown(*window, "errorArea"));
    toggle->click();
    EXPECT_TRUE(shown(*window, "errorArea"));
    EXPECT_EQ(shown<QLabel>(*window, "errorText")->text(), "Broll.mov: unreadable");
    EXPECT_EQ(shown<QWidget>(*window, "undoOutcome")->findChild<QLabel*>("lineText")->text(),
              "a: x\nb: y\nc: z");
}

TEST_F(RushesDialogTest, ResultReturnIsDoneAndEscapeDoesNothing) {
    auto window = open({h.alpha.id()}, false);
    set(*window, [](RushesSheet::State& st) {
        st.result = RushExportResult{};
        st.phase = Phase::done;
    });
    // A plain QDialog closes on Escape, so the window has to hold that key back here; the result
    // would otherwise vanish before it was read.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    // Accepted tells a result that was seen and closed from the screens that are left with
    // Rejected.
    EXPECT_EQ(window->result(), QDialog::Accepted);
}

TEST_F(RushesDialogTest, ShowInFileManagerSelectsEveryArchiveFolderOfTheRun) {
    test::FakeFileViewer viewer;
    // Declared after the viewer, so it is destroyed first and never outlasts the object it points
    // to.
    test::Installed<FileViewer> installed{&viewer};
    auto window = open({h.alpha.id()}, false);
    set(*window, [](RushesSheet::State& st) {
        RushExportResult result;
        result.folders = {"/d/Moravela Archive/A", "/e/Moravela Archive/B"};
        st.result = result;
        st.phase = Phase::done;
    });
    shown<QPushButton>(*window, "showInFinder")->click();
    // The file manager is asked in the background, so the test waits until no request is pending
    // before it reads what the viewer received.
    ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
    // Both folders must arrive in a single request; one request per folder would give a size of 2.
    ASSERT_EQ(viewer.revealed().size(), 1);
    EXPECT_EQ(viewer.revealed().first(),
              QStringList({"/d/Moravela Archive/A", "/e/Moravela Archive/B"}));
}

// ---- Previews -----------------------------------------------------------------------------

TEST_F(RushesDialogTest, Previews) {
    test::useBuildResources();
    const QString previews = test::buildFolder() + QStringLiteral("/ui-previews");
    ASSERT_TRUE(QDir().mkpath(previews));
    // The load flag separates screens that need the scene's real libraries from those for which
    // the written state is enough.
    struct Screen {
        const char* name;
        bool load;
        std::function<void(RushesSheet::State&)> state;
    };
    RushExportResult copied;
    copied.copied = 6;
    copied.copiedBytes = 6 * 256 * 1024;
    copied.alreadyArchived = 1;
    copied.duplicatesSkipped = 2;
    copied.insideBytes = 5 * 256 * 1024;
    copied.manifests = {{"a", "/x"}};
    copied.folders = {"/x"};
    ArchiveLinkReport takenOut;
    takenOut.takenOut = 5;
    takenOut.repointed = 1;
    takenOut.freed = 5 * 256 * 1024;
    BringInReport brought;
    brought.broughtIn = 2;
    brought.bytes = 2 * 256 * 1024;
    // Copied after the fields above are filled, so the stopped run shows the same figures with an
    // error and the cancelled mark added.
    RushExportResult failed = copied;
    failed.errors = {"Broll.mov: the copy does not match its source"};
    failed.cancelled = true;
    const Screen screens[] = {
        {"loading", false, [](RushesSheet::State&) {}},
        {"setup-copy", true, [](RushesSheet::State& st) { st.mode = RushMode::copy; }},
        {"setup-take-out", true, [](RushesSheet::State& st) { st.mode = RushMode::moveOut; }},
        {"setup-bring-in", true, [](RushesSheet::State& st) { st.mode = RushMode::bringIn; }},
        {"working", false,
         [](RushesSheet::State& st) {
             st.phase = Phase::working;
             st.progress->setTotal(100);
             st.progress->setDone(42);
             st.progress->setCurrent("Interview.mov");
         }},
        {"linking", false,
         [](RushesSheet::State& st) {
             st.phase = Phase::working;
             st.linking = true;
         }},
        {"result-copy", false,
         [&](RushesSheet::State& st) {
             st.phase = Phase::done;
             st.result = copied;
         }},
        {"result-take-out", false,
         [&](RushesSheet::State& st) {
             st.phase = Phase::done;
             st.mode = RushMode::moveOut;
             st.result = copied;
             st.linkReport = takenOut;
         }},
        {"result-bring-in", false,
         [&](RushesSheet::State& st) {
             st.phase = Phase::done;
             st.mode = RushMode::bringIn;
             st.bringReport = brought;
         }},
        {"result-stopped", false,
         [&](RushesSheet::State& st) {
             st.phase = Phase::done;
             st.result = failed;
             st.note = "The copy was stopped, so nothing was taken out of the library.";
         }},
    };
    for (const Appearance::Mode mode : {Appearance::Mode::light, Appearance::Mode::dark}) {
        // The appearance is set before the window is made, so the widgets are built in the mode in
        // which they are drawn.
        Appearance::apply(mode);
        for (const Screen& screen : screens) {
            SCOPED_TRACE(screen.name);
            auto window = open({h.alpha.id(), h.beta.id()}, screen.load);
            set(*window, screen.state);
            window->adjustSize();
            QCoreApplication::processEvents();
            const QImage image = test::renderOpaque(*window);
            ASSERT_FALSE(image.isNull());
            // The name joins the screen and the mode, for example rushes-setup-copy-dark.png, so
            // no image of the two rounds overwrites another.
            const QString path = previews + QStringLiteral("/rushes-") + screen.name + "-" +
                                 (mode == Appearance::Mode::dark ? "dark" : "light") + ".png";
            EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
        }
    }
    // The appearance belongs to the whole program and not to one window, so it is set back for the
    // tests that run after this one.
    Appearance::apply(Appearance::Mode::system);
}

}  // namespace
}  // namespace moravela
