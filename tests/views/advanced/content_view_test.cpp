/*
 * Drives the advanced window's ContentView through its menus, table, selection bar, toolbar
 * actions and inspector, and checks the effect on the view and on the CatalogStore. A test usually
 * catalogues its records first and then calls open(), which builds the window and handles events
 * once; settle() runs more event passes where the view reacts later. Rows are found by library id
 * through the proxy, because sorting and searching move them. Opened sheets are read back from the
 * store as requests. Expected texts are English, the language the fixture sets.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/advanced/ContentViewFixture.h"
#include "views/advanced/SidebarModel.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/InspectorParts.h"

namespace moravela {
namespace {

// What a menu item shows: a single '&' marks a shortcut letter and is not drawn, "&&" is one '&'.
QString shownText(const QAction& action) {
    QString out;
    const QString text = action.text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The '&' is skipped and the character behind it copied unseen, so "A && B" gives "A & B"
        // and "&File" gives "File". A '&' at the very end has nothing behind it and is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Lists the menu's items as shown, with "-" for a separator, so that one comparison covers
// wording, order and grouping.
QStringList texts(const QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions()) {
        out << (action->isSeparator() ? QStringLiteral("-") : shownText(*action));
    }
    return out;
}

// Matches the shown text, so callers write a single '&'. The first match wins; null means the menu
// has no such item, which tests use to check that one is absent.
QAction* item(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (shownText(*action) == text) {
            return action;
        }
    }
    return nullptr;
}

// Adds lookups from a library id to a table row and from there to a point to click. Both go
// through the view, so they work only after make() or open().
class ContentViewTest : public test::ContentViewFixture {
  protected:
    // The row in the table's present order, or -1 when the search or sidebar choice hides the
    // library. Ask again after anything that sorts or filters.
    int rowOf(const QString& id) const {
        const QStringList ids = view->proxy()->listedIDs();
        return static_cast<int>(ids.indexOf(id));
    }
    // The point is in viewport coordinates, so clicks must be sent to the table's viewport and not
    // to the table itself.
    QPoint cell(int row, int column) const {
        return view->table()->visualRect(view->proxy()->index(row, column)).center();
    }
};

// Uses three libraries that differ in one respect each: one with offline media only, one with a
// missing file, and one named like a dated copy.
TEST_F(ContentViewTest, RowMenusFitTheLibrariesTheyAreFor) {
    LibraryRecord main = fixture.library(QStringLiteral("Wedding"));
    main.media.offlineCount = 2;  // offline only: nothing to relink
    LibraryRecord missing = fixture.library(QStringLiteral("Holiday"));
    missing.media.missingCount = 1;
    LibraryRecord copy = fixture.library(QStringLiteral("20240531_1000_GMT+2"));
    test::ShellFixture::catalog(*store, {main, missing, copy});
    open();

    // The unique_ptr takes over the returned menu. The whole list is compared, so an item added,
    // renamed or moved fails here.
    std::unique_ptr<QMenu> one(view->rowMenu({main.id()}, nullptr));
    EXPECT_EQ(texts(*one), (QStringList{"Open in Final Cut Pro", "Show in File Manager", "-",
                                        "Clean Generated Files…", "Find & Relink Missing Media…",
                                        "Export Rushes…", "Rescan", "-", "Remove from Catalog",
                                        "Move the Library to Another Disk…",
                                        "Copies elsewhere (duplicates)", "Delete the Library…"}));
    EXPECT_FALSE(item(*one, QStringLiteral("Find & Relink Missing Media…"))->isEnabled());
    // No item takes a shortcut letter from its text ("Find & Relink" once showed "Find _Relink").
    for (const QAction* action : one->actions()) {
        // mnemonic() reads the raw text, where "&&" is no shortcut; a lone '&' before a letter
        // would give Alt plus that letter.
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty())
            << action->text().toStdString();
    }

    // The name's date, time and zone make this library count as a backup, so its menu has an item
    // that the exact list above lacks.
    std::unique_ptr<QMenu> backup(view->rowMenu({copy.id()}, nullptr));
    EXPECT_NE(item(*backup, QStringLiteral("Delete Selected Backups…")), nullptr);

    // With two libraries the items meant for a single one are left out, not just disabled.
    // Relinking is enabled although Wedding has nothing to relink, because Holiday has a missing
    // file.
    std::unique_ptr<QMenu> two(view->rowMenu({main.id(), missing.id()}, nullptr));
    EXPECT_EQ(item(*two, QStringLiteral("Move the Library to Another Disk…")), nullptr);
    EXPECT_EQ(item(*two, QStringLiteral("Delete the Library…")), nullptr);
    EXPECT_EQ(item(*two, QStringLiteral("Delete Selected Backups…")), nullptr);
    EXPECT_EQ(item(*two, QStringLiteral("Copies elsewhere (duplicates)")), nullptr);
    EXPECT_TRUE(item(*two, QStringLiteral("Find & Relink Missing Media…"))->isEnabled());

    // No ids give no menu at all, so a caller has to check for null before showing it.
    EXPECT_EQ(view->rowMenu({}, nullptr), nullptr);
    // Right-clicking the empty space below the rows opens nothing.
    const QPoint empty(200, view->table()->viewport()->height() - 4);
    // The event is built by hand and sent directly, with the same point in the table's coordinates
    // and in global ones. Four pixels above the viewport's lower edge lies well below three rows.
    QContextMenuEvent below(QContextMenuEvent::Mouse, empty, view->table()->mapToGlobal(empty));
    QApplication::sendEvent(view->table(), &below);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // "Remove from Catalog" acts at once.
    item(*one, QStringLiteral("Remove from Catalog"))->trigger();
    // The store is asked right after the trigger, with no event pass between, so the removal
    // cannot wait for a confirmation.
    EXPECT_TRUE(store->records({main.id()}).isEmpty());
}

// Checks that a sheet reported as not built disables its menu item but leaves the item in place,
// and that the other items are unaffected.
TEST_F(ContentViewTest, UnbuiltSheetsLeaveTheirItemsDisabled) {
    ContentView::Hooks hooks;
    // setHooks() replaces the fixture's hooks, so this one has to answer true for the other kinds.
    // It is set before open(), so the view starts out with it.
    hooks.sheetIsBuilt = [](ActiveSheet::Kind kind) {
        return kind != ActiveSheet::Kind::deleteLibrary;
    };
    ContentView::setHooks(hooks);
    const LibraryRecord main = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {main});
    open();
    std::unique_ptr<QMenu> menu(view->rowMenu({main.id()}, nullptr));
    EXPECT_FALSE(item(*menu, QStringLiteral("Delete the Library…"))->isEnabled());
    EXPECT_TRUE(item(*menu, QStringLiteral("Clean Generated Files…"))->isEnabled());
}

// The copies sheet searches when it opens: it needs one library whose disk is connected.
TEST_F(ContentViewTest, CopiesElsewhereOpensTheSheetOfOneConnectedLibrary) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    // This library's disk is not connected, so the item must show as disabled; Wedding, on the
    // fixture's disk, is the counterpart that may search.
    const LibraryRecord away = test::ShellFixture::offlineLibrary(QStringLiteral("Away"));
    test::ShellFixture::catalog(*store, {wedding, away});
    open();
    const QString copies = QStringLiteral("Copies elsewhere (duplicates)");
    std::unique_ptr<QMenu> offline(view->rowMenu({away.id()}, nullptr));
    EXPECT_FALSE(item(*offline, copies)->isEnabled());
    std::unique_ptr<QMenu> online(view->rowMenu({wedding.id()}, nullptr));
    ASSERT_TRUE(item(*online, copies)->isEnabled());
    // Triggering the item leaves a request in the store, which the checks below take apart: first
    // that a sheet is set, then its type, then the library it is for.
    item(*online, copies)->trigger();
    ASSERT_TRUE(store->sheet().has_value());
    const DuplicatesRequest* request = store->sheet()->as<DuplicatesRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->libraryID, wedding.id());
    // Closes the sheet while the window still stands, before TearDown() destroys it.
    store->setSheet(std::nullopt);
}

// Follows one selection through check box clicks, a plain click, a search and a sidebar change.
// The rule under test is that Select All and Deselect All touch the listed rows only, while the
// clean button acts on the whole selection.
TEST_F(ContentViewTest, TheCheckboxAndSelectAllKeepHiddenSelectedLibraries) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    const LibraryRecord holiday = fixture.library(QStringLiteral("Holiday"));
    const LibraryRecord copy = fixture.library(QStringLiteral("Studio (2024-05-31)"));
    test::ShellFixture::catalog(*store, {wedding, holiday, copy});
    open();
    QWidget* viewport = view->table()->viewport();

    // Column 0 holds the check box: a click there toggles its own row and leaves the others alone.
    // Two clicks select Wedding and Holiday, and the third takes Wedding out again.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell(rowOf(wedding.id()), 0));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell(rowOf(holiday.id()), 0));
    EXPECT_EQ(view->selection(), (QSet<QString>{wedding.id(), holiday.id()}));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell(rowOf(wedding.id()), 0));
    EXPECT_EQ(view->selection(), (QSet<QString>{holiday.id()}));

    // A plain click on a row replaces the selection.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell(rowOf(wedding.id()), 1));
    EXPECT_EQ(view->selection(), (QSet<QString>{wedding.id()}));

    // The search lists Holiday alone while the selected Wedding is hidden. Holiday is not selected
    // yet, so the button offers Select All, and pressing it adds Holiday to Wedding.
    view->setSearch(QStringLiteral("holi"));
    SelectionBar& bar = *view->selectionBar();
    EXPECT_EQ(bar.selectAllButton()->text(), QStringLiteral("Select All"));
    QTest::mouseClick(bar.selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(view->selection(), (QSet<QString>{wedding.id(), holiday.id()}));
    // The text goes by the listed rows: the only one, Holiday, is now selected, so the button
    // offers the reverse.
    EXPECT_EQ(bar.selectAllButton()->text(), QStringLiteral("Deselect All"));
    // The count includes the hidden Wedding, and the request below must carry the same two ids, so
    // what the button announces is what gets cleaned.
    EXPECT_EQ(bar.cleanButton()->text(), QStringLiteral("Clean (2)…"));
    // isHidden() reads the button's own state, whereas isVisible() would also be false if a parent
    // were not shown.
    EXPECT_TRUE(bar.deleteBackupsButton()->isHidden());
    QTest::mouseClick(bar.cleanButton(), Qt::LeftButton);
    ASSERT_TRUE(store->sheet().has_value());
    EXPECT_EQ(store->sheet()->as<CleanRequest>()->libraryIDs,
              (QSet<QString>{wedding.id(), holiday.id()}));
    // Deselect All takes out the listed Holiday and leaves the hidden Wedding selected.
    QTest::mouseClick(bar.selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(view->selection(), (QSet<QString>{wedding.id()}));

    // A library named like a dated copy is a backup.
    view->setSearch(QString());
    view->setSidebar({SidebarItem::Kind::backups, {}});
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell(rowOf(copy.id()), 0));
    // The button appears once a backup is in the selection; with Wedding and Holiday alone it was
    // hidden.
    EXPECT_FALSE(bar.deleteBackupsButton()->isHidden());
    EXPECT_EQ(bar.deleteBackupsButton()->text(), QStringLiteral("Delete Selected Backups…"));

    view->setSearch(QStringLiteral("nothing"));
    // With no row listed, "every listed row is selected" would hold trivially and give Deselect
    // All; the button must show Select All, disabled.
    EXPECT_FALSE(bar.selectAllButton()->isEnabled());
    EXPECT_EQ(bar.selectAllButton()->text(), QStringLiteral("Select All"));
}

// Covers what the To Clean choice brings along: its filter, its order, and a clean action that
// works on the listed rows when nothing is selected.
TEST_F(ContentViewTest, ToCleanSortsByReclaimableAndCleanAllTakesTheListedRows) {
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("render"));
    // The three differ in the amount to reclaim: 200 million, 900 million and 0. To Clean must
    // therefore list Large before Small and leave None out.
    const LibraryRecord small = fixture.library(QStringLiteral("Small"), 1, 200'000'000, 0);
    const LibraryRecord large = fixture.library(QStringLiteral("Large"), 1, 900'000'000, 0);
    const LibraryRecord none = fixture.library(QStringLiteral("None"), 1, 0, 0);
    test::ShellFixture::catalog(*store, {small, large, none});
    open();
    // Selects a row first, so that the empty selection checked below shows that the sidebar change
    // cleared it.
    view->setSelection({small.id()});
    view->setSidebar({SidebarItem::Kind::toClean, {}});
    EXPECT_TRUE(view->selection().isEmpty());
    EXPECT_EQ(view->proxy()->listedIDs(), (QStringList{large.id(), small.id()}));
    EXPECT_EQ(view->cleanAction()->text(), QStringLiteral("Clean All…"));
    // Nothing is selected, so the request takes the ids of the listed rows, Large and Small; None
    // is not listed and must not be in it.
    view->cleanAction()->trigger();
    EXPECT_EQ(store->sheet()->as<CleanRequest>()->libraryIDs,
              (QSet<QString>{large.id(), small.id()}));
    view->setSelection({large.id()});
    // With a selection the action loses its "All", since it then stands for the chosen library and
    // not for the list.
    EXPECT_EQ(view->cleanAction()->text(), QStringLiteral("Clean"));

    // The next sidebar choice keeps the order and clears the selection.
    view->setSidebar({SidebarItem::Kind::all, {}});
    EXPECT_TRUE(view->selection().isEmpty());
    // Sorted by name this would be Large, None, Small. Large, Small, None shows that the order by
    // reclaimable space was kept, with None back at the end.
    EXPECT_EQ(view->proxy()->listedIDs(), (QStringList{large.id(), small.id(), none.id()}));
    EXPECT_EQ(view->title(), QStringLiteral("All Libraries"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("All Libraries \u2014 3 libraries"));
    // Under All Libraries an empty selection does not stand for the listed rows, so there is
    // nothing to clean and the action is disabled.
    EXPECT_FALSE(view->cleanAction()->isEnabled());
}

// Checks that the run is turned down while Final Cut Pro is open, that a second trigger is
// ignored, and that archives are handled one after the other.
TEST_F(ContentViewTest, RelinkAllVisitsEachMovedArchiveOnceAndNeverWhileFinalCutRuns) {
    test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Wedding"))});
    QStringList visited;
    std::function<void()> pending;
    ContentView::Hooks hooks;
    hooks.sheetIsBuilt = [](ActiveSheet::Kind) { return true; };
    // This hook notes the id and keeps the callback instead of calling it, so the test decides
    // when each relink ends and can look at the state in between.
    hooks.relinkMovedArchive = [&](CatalogStore&, const QString& id, std::function<void()> done) {
        visited << id;
        pending = std::move(done);
    };
    ContentView::setHooks(hooks);
    open();
    store->setMovedArchives({{QStringLiteral("a"), QStringLiteral("/x")}});
    // One moved archive is not enough for a "Relink All" action; it appears with the second.
    EXPECT_FALSE(view->relinkAllAction()->isVisible());
    store->setMovedArchives(
        {{QStringLiteral("a"), QStringLiteral("/x")}, {QStringLiteral("b"), QStringLiteral("/y")}});
    EXPECT_TRUE(view->relinkAllAction()->isVisible());
    EXPECT_EQ(view->relinkAllAction()->text(), QStringLiteral("Relink All Moved Archives (2)"));

    test::FakeRunningApplications running;
    {
        // The fake is in place for the inner block only; it is declared outside, so it outlives
        // its installation.
        test::Installed<RunningApplications> installed(&running);
        running.setFinalCutRunning(true);
        view->relinkAllAction()->trigger();
        // The store looks on a worker; the answer turns the run down.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->relinkingMoved(); }, 5000));
        EXPECT_TRUE(visited.isEmpty());
        running.setFinalCutRunning(false);
        view->relinkAllAction()->trigger();
        view->relinkAllAction()->trigger();  // ignored while the first run goes on
        // The first visit comes only after the answer about running applications, so the test has
        // to wait for it and not look straight after the trigger.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !visited.isEmpty(); }, 5000));
        ASSERT_EQ(visited.size(), 1);
        // Calling done starts the next relink within the call, and that stores a new callback in
        // pending. The exchange empties pending first, so the running function is not overwritten
        // by its successor.
        std::exchange(pending, {})();
        ASSERT_EQ(visited.size(), 2);
        // The second callback ends the run. Had the extra trigger above started a run of its own,
        // the ids checked below would not be just one "a" and one "b".
        std::exchange(pending, {})();
    }
    // Sorted first, so the test does not depend on which archive was visited first.
    visited.sort();
    EXPECT_EQ(visited, (QStringList{"a", "b"}));
    EXPECT_FALSE(view->relinkingMoved());
}

TEST_F(ContentViewTest, ExportMenuNamesWhatItExports) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {wedding});
    open();
    // The signal is emitted by hand in place of opening the menu; the menu brings its first line
    // up to date with the selection at that moment.
    Q_EMIT view->exportMenu()->aboutToShow();
    EXPECT_EQ(view->exportMenu()->actions().first()->text(), QStringLiteral("All libraries"));
    // The second id belongs to no catalogued library, yet the menu says 2: it counts the selected
    // ids.
    view->setSelection({wedding.id(), QStringLiteral("gone|x")});
    Q_EMIT view->exportMenu()->aboutToShow();
    EXPECT_EQ(view->exportMenu()->actions().first()->text(), QStringLiteral("2 selected"));
    // Counted after the menu was announced twice, so entries piling up with each opening would
    // show here.
    EXPECT_EQ(view->exportMenu()->actions().size(), 4);
}

// Compares the menu of a connected disk with that of an offline one, then removes the disk the
// sidebar has chosen and checks where the view goes.
TEST_F(ContentViewTest, DiskMenuAndRemovingTheChosenDiskChoosesAllLibraries) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    const LibraryRecord old = test::ShellFixture::offlineLibrary(QStringLiteral("Old"));
    test::ShellFixture::catalog(*store, {wedding, old});
    open();
    store->setScanning(true);
    std::unique_ptr<QMenu> online(view->diskMenu(wedding.volumeID, nullptr));
    EXPECT_EQ(texts(*online),
              (QStringList{"Scan This Disk", "Reindex This Disk", "-", "Remove from Catalog"}));
    // A running scan blocks Scan This Disk but not Reindex This Disk, although the disk is
    // connected.
    EXPECT_FALSE(online->actions()[0]->isEnabled());
    EXPECT_TRUE(online->actions()[1]->isEnabled());
    store->setScanning(false);
    std::unique_ptr<QMenu> offline(view->diskMenu(old.volumeID, nullptr));
    // Scanning is off again, so here the missing disk alone disables both items. Removing it from
    // the catalog still works.
    EXPECT_FALSE(offline->actions()[0]->isEnabled());
    EXPECT_FALSE(offline->actions()[1]->isEnabled());
    EXPECT_TRUE(offline->actions()[3]->isEnabled());

    view->setSidebar(SidebarItem::volume(old.volumeID));
    EXPECT_EQ(view->proxy()->listedIDs(), (QStringList{old.id()}));
    EXPECT_EQ(view->title(), QStringLiteral("Old Disk"));
    // Index 2 is the separator, so index 3 is Remove from Catalog. It removes the very disk the
    // sidebar shows, which leaves that choice without a target.
    offline->actions()[3]->trigger();
    settle();
    // A default SidebarItem stands for All Libraries. The view's own value and the row marked in
    // the sidebar list are checked separately, since both have to follow.
    EXPECT_EQ(view->sidebar(), SidebarItem{});
    EXPECT_EQ(view->sidebarList()->currentIndex().row(), view->sidebarModel()->rowOf({}));
    EXPECT_EQ(view->proxy()->listedIDs(), (QStringList{wedding.id()}));
}

TEST_F(ContentViewTest, EmptyCatalogKeepsTheToolbarAndTheInspectorToggles) {
    // Opened with nothing catalogued: scanning has to stay possible, as the way to fill the
    // catalog, while there is no library to open.
    open();
    EXPECT_TRUE(view->showsEmptyCatalog());
    EXPECT_TRUE(view->scanAction()->isEnabled());
    EXPECT_FALSE(view->openAction()->isEnabled());
    EXPECT_TRUE(view->inspector()->isVisible());
    // One trigger hides the inspector, which shows that the toggle works without any library.
    view->inspectorAction()->trigger();
    EXPECT_FALSE(view->inspector()->isVisible());
    EXPECT_EQ(view->searchField()->placeholderText(), QStringLiteral("Search libraries"));
    EXPECT_EQ(view->verifyButton()->popupMode(), QToolButton::MenuButtonPopup);
    // Catalogued only after the window is open, so the view has to leave its empty state through
    // the store's change, handled in settle().
    test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Wedding"))});
    settle();
    EXPECT_FALSE(view->showsEmptyCatalog());
}

TEST_F(ContentViewTest, HeaderClicksSortAndKeyboardTicksAndOpensRows) {
    // The sizes run against the names: Alpha comes first by name but has 9 against Bravo's 5, so
    // each order can be told from the other.
    const LibraryRecord b = fixture.library(QStringLiteral("Bravo"), 5);
    const LibraryRecord a = fixture.library(QStringLiteral("Alpha"), 9);
    test::ShellFixture::catalog(*store, {b, a});
    open();
    EXPECT_EQ(view->proxy()->listedIDs(), (QStringList{a.id(), b.id()}));
    QHeaderView* header = view->table()->horizontalHeader();
    const auto click = [header](int column) {
        // Ten pixels in from the section's left edge hits the title and not the border between
        // sections, where a press could start a resize.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, 5));
    };
    // The first click sorts ascending, 5 before 9, and the second turns the order round.
    click(LibraryTableModel::librarySizeColumn);
    EXPECT_EQ(view->proxy()->listedIDs(), (QStringList{b.id(), a.id()}));
    click(LibraryTableModel::librarySizeColumn);
    EXPECT_EQ(view->proxy()->listedIDs(), (QStringList{a.id(), b.id()}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    view->table()->setFocus();
    // NoUpdate moves the current row to row 1, Bravo, without selecting it, so the selection after
    // Space comes from the key alone.
    view->table()->selectionModel()->setCurrentIndex(view->proxy()->index(1, 1),
                                                     QItemSelectionModel::NoUpdate);
    QTest::keyClick(view->table(), Qt::Key_Space);
    EXPECT_EQ(view->selection(), (QSet<QString>{b.id()}));
    // An arrow replaces the selection; Space then takes the current row out or puts it back.
    QTest::keyClick(view->table(), Qt::Key_Up);
    EXPECT_EQ(view->selection(), (QSet<QString>{a.id()}));
    QTest::keyClick(view->table(), Qt::Key_Space);
    EXPECT_TRUE(view->selection().isEmpty());
    // With nothing selected, each row stands for its own library only.
    EXPECT_EQ(view->idsForRow(0), (QSet<QString>{a.id()}));
    EXPECT_EQ(view->idsForRow(1), (QSet<QString>{b.id()}));
}

// ---- Previews -----------------------------------------------------------------------------

class ContentViewPreviews : public ContentViewTest,
                            public ::testing::WithParamInterface<Appearance::Mode> {};

// Renders the window under three sidebar choices and saves the pictures as PNG files, once per
// appearance. The twelve records are six varied libraries, two offline ones, one that has moved
// away and three dated copies.
TEST_P(ContentViewPreviews, TwelveLibrariesUnderThreeChoices) {
    Appearance::apply(GetParam());
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("cache,render"));
    QList<LibraryRecord> records;
    const char* names[] = {"Wedding Anna & Tom", "Holiday 2025",   "Documentary Rough Cut",
                           "Music Video",        "Corporate Spot", "Short Film"};
    for (int i = 0; i < 6; ++i) {
        LibraryRecord r = fixture.library(QString::fromUtf8(names[i]), 2'000'000'000LL + i * 7e8,
                                          (i + 1) * 400'000'000LL, 50'000'000);
        // Odd entries have a linked size and even ones have none, so the pictures show both cases.
        r.linkedMediaSize = (i % 2) ? std::optional<qint64>(30'000'000'000LL) : std::nullopt;
        r.modified = QDateTime(QDate(2026, 1, 3 + i), QTime(10, 0), Qt::UTC);
        // The copies run from 0 to 5 against a fixed 5 media, so the rows go from nothing archived
        // through part of it to everything.
        r.archiveCopyCount = i;
        r.archiveMediaCount = 5;
        r.archivedLinkCount = i;
        r.media.externalCount = 5 + (i % 3);
        // Only entry 3 has missing media, 4 of its 5 external files, and only entry 4 has offline
        // media, 2 of its 6.
        r.media.missingCount = i == 3 ? 4 : 0;
        r.media.offlineCount = i == 4 ? 2 : 0;
        records << r;
    }
    records << test::ShellFixture::offlineLibrary(QStringLiteral("Archive 2019"))
            << test::ShellFixture::offlineLibrary(QStringLiteral("Archive 2020"));
    LibraryRecord lost = fixture.library(QStringLiteral("Moved Away"));
    // Points the record at a path other than the one the fixture gave it, before it goes into the
    // catalog, so that the presence check can find the library gone.
    lost.relativePath = QStringLiteral("Gone/Moved Away.fcpbundle");
    records << lost;
    for (const char* stamp :
         {"20260101_1000_GMT+1", "20260102_1000_GMT+1", "Studio (2026-01-03)"}) {
        records << fixture.library(QString::fromUtf8(stamp), 900'000'000, 0, 10'000'000);
    }
    test::ShellFixture::catalog(*store, records);
    store->setMovedArchives(
        {{records[0].id(), QStringLiteral("/x")}, {records[1].id(), QStringLiteral("/y")}});
    store->setTrashItems({TrashItem{QUuid::createUuid(), {}, {}, 3'400'000'000, {}, {}}});
    open();
    window->resize(1760, 720);  // wide enough for every column beside the inspector
    store->refreshPresence();
    // qWait() keeps handling events for 100 ms, which gives the presence results time to reach the
    // rows before the pictures are taken.
    QTest::qWait(100);
    const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
    // mkpath() also succeeds when the folder exists, so both appearances can share it; the suffix
    // keeps their files apart.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString suffix =
        GetParam() == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    view->setSelection({records[1].id(), records[3].id()});
    struct Shot {
        const char* name;
        SidebarItem item;
    };
    for (const Shot& shot :
         {Shot{"advanced-all", {}}, Shot{"advanced-to-clean", {SidebarItem::Kind::toClean, {}}},
          Shot{"advanced-disk", SidebarItem::volume(records[0].volumeID)}}) {
        view->setSidebar(shot.item);
        // The pictures are taken after several event passes, so the new choice has been laid out.
        settle();
        const QImage image = test::renderOpaque(*window);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + QString::fromUtf8(shot.name) +
                                   QLatin1Char('-') + suffix + QStringLiteral(".png"),
                               "PNG"));
        // Samples a point near the left edge, halfway down. Lightness runs from 0 to 255, so a
        // value below 128 has to go with dark mode; a window drawn in the wrong appearance fails
        // here.
        const QColor corner = image.pixelColor(2, image.height() / 2);
        EXPECT_EQ(corner.lightness() < 128, GetParam() == Appearance::Mode::dark);
    }
    // The appearance is not tied to this window, so it is set back for the tests that follow.
    Appearance::apply(Appearance::Mode::system);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ContentViewPreviews,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark));

}  // namespace
}  // namespace moravela

namespace moravela {
namespace {

// Walks the inspector through its states: an overview with nothing selected, the detail of one
// library, a summary of several, and hidden.
TEST_F(ContentViewTest, TheInspectorFollowsTheTablesSelectionAndListedRows) {
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    const LibraryRecord corporate = fixture.library(QStringLiteral("Corporate"));
    test::ShellFixture::catalog(*store, {wedding, corporate});
    open();
    settle();
    InspectorView* inspector = view->inspectorView();
    // summary() is there when no library or several are selected, and detail() when exactly one
    // is, so the null checks also tell which page is showing.
    ASSERT_NE(inspector->summary(), nullptr);
    EXPECT_TRUE(inspector->summary()->isOverview());
    EXPECT_EQ(inspector->summary()->fact(QStringLiteral("Libraries"))->value(),
              QStringLiteral("2"));
    view->setSearch(QStringLiteral("Wedd"));
    settle();
    EXPECT_EQ(inspector->summary()->fact(QStringLiteral("Libraries"))->value(), QStringLiteral("1"))
        << "the overview counts the listed rows only";

    view->setSearch(QString());
    view->table()->setFocus();
    // The search left the current row on Wedding, the last one: Up selects the other.
    ASSERT_EQ(view->table()->currentIndex().row(), rowOf(wedding.id()));
    // By name Corporate is row 0 and Wedding row 1, so Up goes to Corporate and its detail
    // replaces the overview.
    QTest::keyClick(view->table(), Qt::Key_Up);
    settle();
    ASSERT_NE(inspector->detail(), nullptr);
    EXPECT_EQ(inspector->detail()->libraryID(), corporate.id());
    // Tab leaves the table for the inspector instead of walking the row's cells.
    const QModelIndex current = view->table()->currentIndex();
    QTest::keyClick(view->table(), Qt::Key_Tab);
    EXPECT_EQ(view->table()->currentIndex(), current);
    view->table()->setFocus();
    const int row = view->table()->currentIndex().row();
    // Shift with an arrow extends the selection by one row. Corporate is at row 0 and has no row
    // above, so Down is pressed and both libraries end up selected.
    QTest::keyClick(view->table(), row == 0 ? Qt::Key_Down : Qt::Key_Up, Qt::ShiftModifier);
    settle();
    ASSERT_EQ(view->selection().size(), 2);
    ASSERT_NE(inspector->summary(), nullptr);
    EXPECT_EQ(inspector->summary()->titleLabel()->text(), QStringLiteral("2 libraries selected"));
    // The summary's own button has to reach the same clean sheet in the store as the selection bar
    // does.
    QTest::mouseClick(inspector->summary()->button(QStringLiteral("Clean\u2026")), Qt::LeftButton);
    ASSERT_TRUE(store->sheet().has_value());
    EXPECT_EQ(store->sheet()->kind, ActiveSheet::Kind::clean);
    store->setSheet(std::nullopt);

    view->setSelection({wedding.id()});
    settle();
    ASSERT_NE(inspector->detail(), nullptr);
    // Hides the inspector while Wedding stays selected; showing it again must bring the detail
    // back without a new selection.
    view->inspectorAction()->trigger();
    settle();
    EXPECT_EQ(inspector->detail(), nullptr) << "a hidden inspector keeps no detail";
    view->inspectorAction()->trigger();
    settle();
    EXPECT_NE(inspector->detail(), nullptr);
}

// A rescan replaces the catalog's records; the table's current row must stay on the same
// library, so the next arrow key moves on from there and not from the first row.
// A catalog too large to make its rows at once: the view is there at once and says the
// catalog is loading, then shows every row in its order, with what changed and what was
// chosen meanwhile.
TEST_F(ContentViewTest, ALargeCatalogShowsItsLoadingStateThenItsRows) {
    // Goes 200 records past the number of rows made at once, so the rows have to come in later.
    // The five-digit numbers, such as "Library 00005", make the order by name match the order of
    // creation.
    QList<LibraryRecord> records;
    for (int i = 0; i < int(LibraryTableModel::kRowsMadeAtOnce) + 200; ++i) {
        records << test::ShellFixture::offlineLibrary(
            QStringLiteral("Library %1").arg(i, 5, 10, QLatin1Char('0')));
    }
    const LibraryRecord first = fixture.library(QStringLiteral("Aardvark"));
    records << first;
    test::ShellFixture::catalog(*store, records);
    // Handles the events left over from cataloguing now, so that the checks below concern the new
    // view alone.
    settle();
    // make() and not open(): open() would handle events, and the loading state could be over
    // before it is checked.
    make();

    // No event handled yet: the rows cannot be in.
    EXPECT_TRUE(view->showsLoading());
    EXPECT_FALSE(view->showsEmptyCatalog());
    EXPECT_EQ(view->proxy()->rowCount(), 0);
    auto* loading = view->findChild<QLabel*>(QStringLiteral("catalogLoading"));
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->text(), QStringLiteral("Loading the catalog…"));
    // "Zebra" sorts behind every "Library", so this record has to move from near the front to the
    // last row. That shows both that the change was taken in and that the rows were sorted with
    // it.
    LibraryRecord renamed = records[5];
    renamed.name = QStringLiteral("Zebra");
    store->replaceLibraries({{records[5].id(), renamed}});
    // Aardvark has no row yet, so the view has to remember the id and select the row once it is
    // there.
    view->setSelection({first.id()});
    EXPECT_TRUE(view->showsLoading());

    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->showsLoading(); }, 10'000));
    settle();
    EXPECT_FALSE(view->showsEmptyCatalog());
    // The count includes Aardvark, so it is 201 more than the number of rows made at once.
    ASSERT_EQ(view->proxy()->rowCount(), records.size());
    const QStringList listed = view->proxy()->listedIDs();
    EXPECT_EQ(listed.first(), first.id());
    EXPECT_EQ(listed.last(), renamed.id()) << "the change made meanwhile is shown";
    EXPECT_EQ(view->subtitle(), librariesCount(int(records.size())));
    // Asks the table's own selection model, because view->selection() could hold the id without
    // any row being marked.
    const QModelIndexList chosen = view->table()->selectionModel()->selectedRows();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].data(LibraryTableModel::idRole).toString(), first.id());
}

// Each case puts the current row on Bravo, swaps the records and presses Down. The key starts from
// the current row, so the library it reaches tells where that row really was.
TEST_F(ContentViewTest, TheCurrentRowStaysOnItsLibraryAcrossRescans) {
    const LibraryRecord alpha = fixture.library(QStringLiteral("Alpha"), 10);
    const LibraryRecord bravo = fixture.library(QStringLiteral("Bravo"), 20);
    const LibraryRecord charlie = fixture.library(QStringLiteral("Charlie"), 30);
    const LibraryRecord delta = fixture.library(QStringLiteral("Delta"), 40);
    const LibraryRecord aardvark = fixture.library(QStringLiteral("Aardvark"), 50);
    // The same library with a new total size, 21 instead of 20, and a new scan time, as a rescan
    // would leave it.
    LibraryRecord bravoRescanned = bravo;
    bravoRescanned.totalSize = 21;
    bravoRescanned.lastScanned = QDateTime::currentDateTimeUtc();
    // The table sorts by name whatever order the store has. The reordered case still lists Bravo
    // before Charlie, so Down gives Charlie; in the last case the rows are Aardvark, Bravo, Delta,
    // so it gives Delta.
    const struct {
        const char* change;
        QList<LibraryRecord> after;
        QString next;  // the library Down selects afterwards
    } cases[] = {
        {"values changed", {alpha, bravoRescanned, charlie, delta}, charlie.id()},
        {"a library added above", {aardvark, alpha, bravo, charlie, delta}, charlie.id()},
        {"the library above removed", {bravo, charlie, delta}, charlie.id()},
        {"the library below removed", {alpha, bravo, delta}, delta.id()},
        {"the catalog reordered", {delta, charlie, bravo, alpha}, charlie.id()},
        {"added, removed and reordered", {delta, aardvark, bravo}, delta.id()},
    };
    test::ShellFixture::catalog(*store, {alpha});  // its disk
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Every case starts again from the same four records and a new window, so no change
        // carries over.
        store->setLibraries({alpha, bravo, charlie, delta});
        open();
        settle();
        view->table()->setFocus();
        // Starts on Alpha and lets the Down key select Bravo, so that the current row and the
        // selection are set the way a user would set them.
        view->table()->setCurrentIndex(view->proxy()->index(rowOf(alpha.id()), 1));
        QTest::keyClick(view->table(), Qt::Key_Down);
        settle();
        ASSERT_EQ(view->selection(), (QSet<QString>{bravo.id()}));

        store->setLibraries(c.after);
        settle();
        const QModelIndex current = view->table()->currentIndex();
        ASSERT_TRUE(current.isValid());
        // The current row, the selection and the inspector are checked one by one, since a change
        // of records could keep one of them and lose another.
        EXPECT_EQ(current.data(LibraryTableModel::idRole).toString(), bravo.id());
        EXPECT_EQ(view->selection(), (QSet<QString>{bravo.id()}));
        ASSERT_NE(view->inspectorView()->detail(), nullptr);
        EXPECT_EQ(view->inspectorView()->detail()->libraryID(), bravo.id());
        QTest::keyClick(view->table(), Qt::Key_Down);
        settle();
        EXPECT_EQ(view->selection(), (QSet<QString>{c.next}))
            << view->selection().values().join(' ').toStdString();
        // Destroys the window and the view in it, so the next case's first records reach no old
        // view. The view pointer must not be used again until open() has set it.
        window.reset();
    }
}

// Maximised on a 1600×1000 screen with the inspector shown, the ten columns fit without
// scrolling sideways, in English and in French: the name takes what the others leave.
TEST_F(ContentViewTest, TheTableFitsBesideTheInspectorWithoutScrollingSideways) {
    // The long name and the sizes in the hundreds of billions put the widths to the test, and the
    // offline library adds a row in another state.
    test::ShellFixture::catalog(
        *store, {fixture.library(QStringLiteral("Mariage Dupont – tournage du samedi")),
                 fixture.library(QStringLiteral("Corporate"), 412'000'000'000, 38'000'000'000),
                 fixture.offlineLibrary(QStringLiteral("Documentaire 2019"))});
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::fr}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        // Set before open(), so the new window has its titles in this language from the start.
        // Each round's open() replaces the window of the round before.
        Lang::shared().setLanguage(language);
        open();
        window->resize(1600, 1000);
        settle();
        ASSERT_TRUE(view->inspectorShown());
        QTableView* table = view->table();
        QHeaderView* header = table->horizontalHeader();
        // The header's length is the sum of its visible sections; no wider than the viewport means
        // nothing is left to scroll to.
        EXPECT_LE(header->length(), table->viewport()->width());
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "no sideways scrolling";
        EXPECT_GE(header->sectionSize(LibraryTableModel::libraryColumn), 160)
            << "the name keeps room of its own";
        // Every other column shows its whole title.
        for (int c = LibraryTableModel::diskColumn; c < LibraryTableModel::columnCount_; ++c) {
            const QString title =
                view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            SCOPED_TRACE(title.toStdString());
            EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(title));
        }
    }
    // The language is shared by the process, so English is put back after the French round.
    Lang::shared().setLanguage(AppLanguage::en);
}

// The header's menu hides and shows columns; the choice is kept for the next window.
TEST_F(ContentViewTest, ColumnsHiddenFromTheHeaderMenuStayHidden) {
    test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Wedding"))});
    open();
    settle();
    std::unique_ptr<QMenu> menu(view->columnsMenu(nullptr));
    EXPECT_EQ(texts(*menu), (QStringList{"Disk", "Archive Disk", "Library Size", "Total Size",
                                         "Reclaimable", "Archive", "Media", "Modified"}))
        << "the check box and the name cannot be hidden";
    for (QAction* action : menu->actions()) {
        EXPECT_TRUE(action->isCheckable() && action->isChecked());
    }
    // The steps build on each other: each stored text is the full list of hidden columns after
    // that step. Hiding Media and then Disk gives "disk,media", so the list does not follow the
    // order of the clicks.
    const struct {
        const char* name;
        int column;
        bool hide;
        QString stored;
    } steps[] = {
        {"hide Media", LibraryTableModel::mediaColumn, true, "media"},
        {"hide Disk", LibraryTableModel::diskColumn, true, "disk,media"},
        {"show Media again", LibraryTableModel::mediaColumn, false, "disk"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A new menu for each step, so its check marks come from the columns' present state and
        // not from the menu used before.
        std::unique_ptr<QMenu> now(view->columnsMenu(nullptr));
        const QString title =
            view->model()->headerData(step.column, Qt::Horizontal, Qt::DisplayRole).toString();
        QAction* action = item(*now, title);
        ASSERT_NE(action, nullptr);
        // A checked item is a visible column, so a step that hides must find it checked and one
        // that shows must find it unchecked.
        EXPECT_EQ(action->isChecked(), step.hide) << "the menu shows the column's state";
        action->trigger();
        EXPECT_EQ(view->table()->isColumnHidden(step.column), step.hide);
        // Read straight after the trigger: the choice is stored at once, not when the window
        // closes.
        EXPECT_EQ(Settings::textValue(QString::fromLatin1(ContentView::kHiddenColumnsKey)),
                  step.stored);
    }
    // A new window reads the choice.
    open();
    settle();
    // After the three steps only Disk is still hidden, and the new window can know that from the
    // settings alone.
    EXPECT_TRUE(view->table()->isColumnHidden(LibraryTableModel::diskColumn));
    EXPECT_FALSE(view->table()->isColumnHidden(LibraryTableModel::mediaColumn));
    EXPECT_FALSE(view->table()->isColumnHidden(LibraryTableModel::libraryColumn));
    // The name column has no entry in the menu, so this asks for it directly; the request must be
    // turned down here too.
    view->setColumnHidden(LibraryTableModel::libraryColumn, true);
    EXPECT_FALSE(view->table()->isColumnHidden(LibraryTableModel::libraryColumn))
        << "the name always shows";
    // An unknown key in the settings hides nothing.
    Settings::setValue(QString::fromLatin1(ContentView::kHiddenColumnsKey), QStringLiteral("x,,y"));
    // "x,,y" holds two unknown keys and an empty one between them; all three are dropped and the
    // set stays empty.
    EXPECT_TRUE(ContentView::hiddenColumns().isEmpty());
}

}  // namespace
}  // namespace moravela
