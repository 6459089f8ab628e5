/*
 * Drives the advanced window over a catalog store and checks that its cheap bookkeeping agrees
 * with a full count. Each test fills the catalog first, opens the view over it, then changes the
 * store or the view, lets pending work settle and compares. The first test walks one view through
 * a chain of changes, the second measures how many rows one replaced record costs, and the third
 * follows the selection through a search and a removal. Within a test, each step starts from the
 * store and view the previous one left.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTableView>
#include <QToolBar>
#include <functional>
#include <memory>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/advanced/ContentViewFixture.h"
#include "views/advanced/ListedTotals.h"
#include "views/advanced/SidebarModel.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/InspectorParts.h"

namespace moravela {
namespace {

// The sums and counts the advanced window keeps as the catalog changes must always be what
// adding up every row again gives, and a record replaced in place must cost its own rows.
class ListedTotalsTest : public test::ContentViewFixture {
  protected:
    // The first test stores "proxy" under this key. Removing it here, which runs even after a
    // failed assertion, keeps that choice from reaching the next test.
    void TearDown() override {
        ContentViewFixture::TearDown();
        Settings::remove(QStringLiteral("defaultCleanKinds"));
    }
    // Called once the catalog is filled, so the view starts with the records in place and its
    // first work is settled before anything is measured.
    void open() {
        make();
        settle();
    }
    // Hands over a single record under its id, where setLibraries() takes the whole list. This is
    // the in-place path whose cost the second test measures.
    void replace(const LibraryRecord& record) { store->replaceLibraries({{record.id(), record}}); }
    // Reads the store's present copy, so an edit builds on what earlier steps changed; editing the
    // test's own list would undo them. An empty answer gives a default record instead of an
    // out-of-range read.
    LibraryRecord current(const QString& id) const { return store->records({id}).value(0); }
};

TEST_F(ListedTotalsTest, KeptSumsAndCountsEqualARecountAfterEveryChange) {
    QList<LibraryRecord> records;
    for (int i = 0; i < 12; ++i) {
        // The numbers are padded to two digits so that the search for "Library 0" picks 00 to 09
        // and leaves out 10 and 11.
        LibraryRecord lib =
            fixture.library(QStringLiteral("Library %1").arg(i, 2, 10, QChar('0')),
                            1'000'000'000 + i * 7'000'000, i * 40'000'000, i * 3'000'000);
        lib.originalMediaSize = i * 11'000'000;
        // The remainders spread the special cases: proxies on 0, 3, 6 and 9, missing media on 1, 5
        // and 9, offline media on 2 and 7.
        lib.generated.proxy = i % 3 == 0 ? 5'000'000 : 0;
        lib.media.missingCount = i % 4 == 1 ? 2 : 0;
        lib.media.offlineCount = i % 5 == 2 ? 1 : 0;
        records.push_back(lib);
    }
    records.push_back(fixture.library(QStringLiteral("20240531_1000_GMT+2")));  // a backup
    records.push_back(test::ShellFixture::offlineLibrary(QStringLiteral("Away")));
    test::ShellFixture::catalog(*store, records);
    open();
    // The ids come from the test's own list, which stays as built, so they name the same libraries
    // after the store is reordered.
    const QString id3 = records[3].id();
    const QString id5 = records[5].id();
    const LibraryRecord added = fixture.library(QStringLiteral("Added Later"), 77'000'000);

    // The steps build on one another: a search, sidebar choice or filter stays in force until a
    // later step undoes it. The lambdas capture locals by reference, so they must run inside this
    // test.
    const struct {
        const char* change;
        std::function<void()> apply;
    } steps[] = {
        {"a record grows",
         [&] {
             LibraryRecord r = current(id3);
             r.totalSize += 123'456'789;
             r.generated.render += 99'000'000;
             replace(r);
         }},
        {"a record gains missing media (and joins Media Issues)",
         [&] {
             LibraryRecord r = current(id5);
             r.media.missingCount = 3;
             replace(r);
         }},
        {"search", [&] { view->setSearch(QStringLiteral("Library 0")); }},
        {"a listed record changes under the search",
         [&] {
             LibraryRecord r = current(records[4].id());
             r.originalMediaSize += 5;
             replace(r);
         }},
        {"a record that is not listed changes",
         [&] {
             // Library 11 is outside the search, so its extra byte must stay out of the sums;
             // adding every announced change would drift from the recount here.
             LibraryRecord r = current(records[11].id());
             r.totalSize += 1;
             replace(r);
         }},
        {"search cleared", [&] { view->setSearch(QString()); }},
        {"Media Issues",
         [&] {
             view->setSidebar({SidebarItem::Kind::issues, {}});
         }},
        {"a record leaves Media Issues",
         [&] {
             // Media Issues is the list on show, so this takes a row out of the sums instead of
             // changing one.
             LibraryRecord r = current(id5);
             r.media.missingCount = 0;
             r.media.offlineCount = 0;
             replace(r);
         }},
        {"To Clean",
         [&] {
             // To Clean stays on show for the next step, which changes a setting and touches no
             // record.
             view->setSidebar({SidebarItem::Kind::toClean, {}});
         }},
        {"the clean kinds change",
         [&] { Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("proxy")); }},
        {"All Libraries", [&] { view->setSidebar({}); }},
        {"archive filter", [&] { view->setArchiveFilter(ArchiveFilter::notArchived); }},
        {"archive filter back", [&] { view->setArchiveFilter(ArchiveFilter::all); }},
        {"a library added",
         [&] {
             QList<LibraryRecord> now = store->libraries();
             // Goes in at position 2, not at the end, so the libraries behind it move one place on
             // and anything kept by position would be off.
             now.insert(2, added);
             store->setLibraries(now);
         }},
        {"a library removed",
         [&] {
             QList<LibraryRecord> now = store->libraries();
             now.removeAt(0);
             store->setLibraries(now);
         }},
        {"the catalog reordered",
         [&] {
             QList<LibraryRecord> now = store->libraries();
             std::reverse(now.begin(), now.end());
             store->setLibraries(now);
         }},
        {"sorted by size",
         [&] {
             view->setSortOrder({{SortKey::size, Qt::DescendingOrder}});
         }},
        {"a record changes while sorted",
         [&] {
             LibraryRecord r = current(id3);
             // Under the descending size order, a drop to 1 byte can move the row as well as
             // change its value.
             r.totalSize = 1;
             replace(r);
         }},
        {"two selected (the overview stays kept)",
         [&] {
             // With a selection the overview checks below are skipped, while the kept totals and
             // sidebar counts are still compared.
             view->setSelection({id3, id5});
         }},
        {"selection cleared", [&] { view->setSelection({}); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        settle();
        const SummaryTotals recount = view->listedTotals()->recount();
        EXPECT_EQ(view->listedTotals()->totals(), recount);
        // Ties the recount to the rows the table lists; without it, kept totals and recount could
        // agree on the same wrong set of rows.
        EXPECT_EQ(recount.libraries, view->proxy()->rowCount());
        EXPECT_EQ(view->sidebarModel()->counts(), view->sidebarModel()->recount());
        if (view->selection().isEmpty()) {
            MultiSelectionSummary* summary = view->inspectorView()->summary();
            ASSERT_NE(summary, nullptr);
            // The inspector's text is compared with the formatted recount, so a correct sum that
            // did not reach the overview fails too.
            EXPECT_EQ(summary->fact(QStringLiteral("Libraries"))->value(),
                      QString::number(recount.libraries));
            EXPECT_EQ(summary->fact(QStringLiteral("Total size"))->value(),
                      byteCountText(recount.totalSize));
            EXPECT_EQ(summary->fact(QStringLiteral("Media issues"))->value(),
                      QString::number(recount.issues));
        }
    }
}

TEST_F(ListedTotalsTest, ARecordReplacedInPlaceCostsItsOwnRowAndKeepsTheSidebarAndOverview) {
    QList<LibraryRecord> records;
    for (int i = 0; i < 300; ++i) {
        records.push_back(fixture.library(QStringLiteral("Lib %1").arg(i, 3, 10, QChar('0'))));
    }
    test::ShellFixture::catalog(*store, records);
    open();
    // Kept for its address: the same pointer later means the overview was left alone.
    MultiSelectionSummary* overview = view->inspectorView()->summary();
    ASSERT_NE(overview, nullptr);
    // Both spies are made after open(), so signals of the first fill are not counted. They run
    // across both cases, so their counts must still be 0 after the second.
    QSignalSpy resets(view->sidebarModel(), &QAbstractItemModel::modelReset);
    QSignalSpy rebuilt(view->sidebarModel(), &SidebarModel::rebuilt);

    const struct {
        const char* change;
        qint64 totalSize;  // the record's new size; the same leaves the sums as they are
        bool newSums;
    } cases[] = {
        {"rescanned, nothing the sums show changed", records[150].totalSize, false},
        {"rescanned and grown", records[150].totalSize + 1'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const qint64 rowsBefore = view->listedTotals()->rowsVisited();
        const qint64 countsBefore = view->sidebarModel()->countsVisited();
        LibraryRecord r = current(records[150].id());
        r.totalSize = c.totalSize;
        // A new scan time makes the record differ even when its size is the same, so the first
        // case is a real replacement that leaves the sums alone.
        r.lastScanned = QDateTime::currentDateTimeUtc();
        replace(r);
        settle();
        // The store may announce the replaced record more than once (its presence, its
        // marks); each time only that record's row is read, never the 300.
        EXPECT_LE(view->listedTotals()->rowsVisited() - rowsBefore, 5) << "of 300 rows";
        // At least one visit shows that the sidebar did look at the record; the upper bound alone
        // would also pass if the change went unnoticed.
        EXPECT_GE(view->sidebarModel()->countsVisited() - countsBefore, 1);
        EXPECT_LE(view->sidebarModel()->countsVisited() - countsBefore, 5) << "of 300 records";
        EXPECT_EQ(view->listedTotals()->totals(), view->listedTotals()->recount());
        EXPECT_EQ(resets.count(), 0) << "the sidebar's rows change in place";
        EXPECT_EQ(rebuilt.count(), 0);
        EXPECT_EQ(view->inspectorView()->summary() == overview, !c.newSums)
            << "the overview is made anew only when its sums moved";
        overview = view->inspectorView()->summary();
    }
    // The sidebar's current row stays on its choice.
    EXPECT_EQ(view->sidebarList()->currentIndex().row(), view->sidebarModel()->rowOf({}));
}

TEST_F(ListedTotalsTest, TheTableSelectsTheSelectedIdsAcrossFiltersAndChanges) {
    QList<LibraryRecord> records;
    for (int i = 0; i < 8; ++i) {
        records.push_back(fixture.library(QStringLiteral("Clip %1").arg(i)));
    }
    test::ShellFixture::catalog(*store, records);
    open();
    const auto selectedIDs = [this] {
        // Ids instead of row numbers, since a search or a removal shifts the rows.
        QSet<QString> ids;
        for (const QModelIndex& index : view->table()->selectionModel()->selectedRows()) {
            ids.insert(index.data(LibraryTableModel::idRole).toString());
        }
        return ids;
    };
    // Three neighbours and one apart, so the table's selection is expected as two ranges, not
    // four.
    const QSet<QString> chosen{records[1].id(), records[2].id(), records[3].id(), records[6].id()};
    view->setSelection(chosen);
    settle();
    EXPECT_EQ(selectedIDs(), chosen);
    EXPECT_EQ(view->table()->selectionModel()->selection().size(), 2) << "rows 1–3 in one run";

    // Leaves one of the four chosen rows in the table. The table can select just what it lists, so
    // the view's own set has to remember the other three.
    view->setSearch(QStringLiteral("Clip 6"));
    settle();
    EXPECT_EQ(selectedIDs(), (QSet<QString>{records[6].id()}));
    EXPECT_EQ(view->selection(), chosen) << "hidden selected rows stay selected";
    view->setSearch(QString());
    settle();
    EXPECT_EQ(selectedIDs(), chosen) << "rows listed again are selected again";

    QList<LibraryRecord> now = store->libraries();
    // Takes Clip 2 out of the middle of the run. Clips 1, 3 and 6 must stay selected although 3
    // and 6 each move up one row.
    now.removeAt(2);
    store->setLibraries(now);
    settle();
    EXPECT_EQ(selectedIDs(), chosen - QSet<QString>{records[2].id()});

    view->setSelection({});
    settle();
    EXPECT_FALSE(view->table()->selectionModel()->hasSelection());
}

}  // namespace
}  // namespace moravela
