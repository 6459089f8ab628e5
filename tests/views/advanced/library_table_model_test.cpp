/*
 * Checks the library table from hand-built rows up to a live catalog. The first tests call the
 * static filter, compare and header-click functions directly, with no store behind them. The later
 * ones fill a CatalogStore through the shell fixture, put a table or sidebar model on it,
 * sometimes with the sorting proxy on top, and read back cells, signals and listed IDs. Changes
 * reach a model through the event loop and the store's worker pools, so these tests change the
 * store, let events run, and only then compare. Settings, the language and the folder of the
 * archive index are reached through static functions, so tests write them as global state.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "views/advanced/LibraryTableModel.h"
#include "views/advanced/SidebarModel.h"

namespace moravela {
namespace {

using Kind = SidebarItem::Kind;

// The name goes into both the record's name and its path, so "Holiday" is found as
// "Projects/Holiday.fcpbundle" too. The archive counts are left unset on purpose: the rank test
// uses such a row as the one whose archive state is unknown.
LibraryRow row(const QString& name, LibraryStatus status = LibraryStatus::online) {
    LibraryRow r;
    r.record.volumeID = QStringLiteral("disk-1");
    r.record.relativePath = QStringLiteral("Projects/") + name + QStringLiteral(".fcpbundle");
    r.record.name = name;
    r.status = status;
    return r;
}

// Replaces the path from row() by one with the owner as a folder, such as "Final Cut
// Backups/Wedding/2024-05-31 10-00.fcpbundle"; the search test finds "Wedding" there. The flag is
// set by hand because these rows do not pass through a model.
LibraryRow backup(const QString& owner, const QString& name) {
    LibraryRow r = row(name);
    r.record.relativePath = QStringLiteral("Final Cut Backups/") + owner + QLatin1Char('/') + name +
                            QStringLiteral(".fcpbundle");
    r.isBackup = true;
    return r;
}

// The media count also becomes the number of external links, so a test that needs links outside
// the archive must overwrite externalCount afterwards. The missing argument is the total and
// verified the part of it the user has checked: archived(4, 4, 5, 2) has five missing, of which
// three still count as open.
LibraryRow archived(int copies, int media, int missing = 0, int verified = 0) {
    LibraryRow r = row(QStringLiteral("A"));
    r.record.archiveCopyCount = copies;
    r.record.archiveMediaCount = media;
    r.record.media.missingCount = missing;
    r.verifiedMissing = verified;
    r.record.media.externalCount = media;
    return r;
}

class LibraryTableModelTest : public ::testing::Test {
  protected:
    // The tests compare literal interface texts such as "Partial 3/10" and "Same disk", so the
    // language has to be fixed before any row or cell is made.
    void SetUp() override { Lang::shared().setLanguage(AppLanguage::en); }
    // GoogleTest constructs the test class anew for each test, so each one works with its own
    // fixture object.
    test::ShellFixture fixture;
};

// ---- The sidebar test ---------------------------------------------------------------------

TEST_F(LibraryTableModelTest, ToCleanListsFromAHundredMillionBytesOfTheDefaultKinds) {
    // The limit is inclusive: exactly 100'000'000 bytes is listed, one byte less is not.
    LibraryRow exact = row(QStringLiteral("Exact"));
    exact.reclaimable = 100'000'000;
    LibraryRow under = row(QStringLiteral("Under"));
    under.reclaimable = 99'999'999;
    LibraryRow none = row(QStringLiteral("None"));  // the empty kinds reclaim 0
    const SidebarItem toClean{Kind::toClean, {}};
    EXPECT_TRUE(LibraryFilterProxy::passesSidebar(exact, toClean));
    EXPECT_FALSE(LibraryFilterProxy::passesSidebar(under, toClean));
    EXPECT_FALSE(LibraryFilterProxy::passesSidebar(none, toClean));
}

TEST_F(LibraryTableModelTest, EachSidebarChoiceListsItsOwnRows) {
    // The library itself is online and only one of its media is offline. That alone must be enough
    // for the issues choice.
    LibraryRow offlineOnly = row(QStringLiteral("Offline media"));
    offlineOnly.record.media.offlineCount = 1;
    LibraryRow clean = row(QStringLiteral("Clean"));
    const LibraryRow owned = backup(QStringLiteral("Wedding"), QStringLiteral("2024-05-31 10-00"));
    LibraryRow other = row(QStringLiteral("Elsewhere"));
    other.record.volumeID = QStringLiteral("disk-2");
    struct Case {
        const char* name;
        SidebarItem item;
        QList<bool> listed;  // offlineOnly, clean, owned, other
    };
    // A default SidebarItem stands for all libraries, and even that choice leaves the backup out:
    // it is listed under the backups choice instead. The disk case matches on the volume ID, so
    // only the row moved to "disk-2" passes.
    const Case cases[] = {
        {"all", {}, {true, true, false, true}},
        {"issues", {Kind::issues, {}}, {true, false, false, false}},
        {"backups", {Kind::backups, {}}, {false, false, true, false}},
        {"disk", SidebarItem::volume(QStringLiteral("disk-2")), {false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int i = 0;
        // The rows must stand in the same order as the values in listed, since i only counts
        // along.
        for (const LibraryRow* r :
             std::initializer_list<const LibraryRow*>{&offlineOnly, &clean, &owned, &other}) {
            EXPECT_EQ(LibraryFilterProxy::passesSidebar(*r, c.item), c.listed[i++]);
        }
    }
}

TEST_F(LibraryTableModelTest, SearchTrimsIgnoresCaseAndReadsNameAndRelativePath) {
    const LibraryRow owned = backup(QStringLiteral("Wedding"), QStringLiteral("2024-05-31 10-00"));
    const LibraryRow plain = row(QStringLiteral("Holiday"));
    struct Case {
        const char* search;
        bool owned;
        bool plain;
    };
    const Case cases[] = {
        {"   ", true, true},            // only spaces filter nothing
        {"  wEDDing ", true, false},    // the owner folder of the backup's display name
        {"PROJECTS/hol", false, true},  // any part of the relative path
        {"final cut backups", true, false},
        {"nothing like it", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        // Trimming happens here, before the call, so passesSearch is tried only with text that has
        // no outer spaces. "   " arrives as an empty string, which keeps both rows, and "  wEDDing
        // " arrives as "wEDDing".
        const QString trimmed = QString::fromUtf8(c.search).trimmed();
        EXPECT_EQ(LibraryFilterProxy::passesSearch(owned, trimmed), c.owned);
        EXPECT_EQ(LibraryFilterProxy::passesSearch(plain, trimmed), c.plain);
    }
}

// ---- The archive filter and rank ----------------------------------------------------------

TEST_F(LibraryTableModelTest, ArchiveFiltersFollowTheStateAndTheElsewhereRule) {
    // With archived(copies, media), 0 of 4 counts as not archived, 3 of 10 as partial and 4 of 4
    // as archived.
    LibraryRow notArchived = archived(0, 4);
    LibraryRow partial = archived(3, 10);
    LibraryRow done = archived(4, 4);
    LibraryRow outside = archived(4, 4);
    // Six external links, five of them into the archive, leave 6 - 5 = 1 elsewhere. The row is
    // still archived, because that state follows from the 4 of 4 copies.
    outside.record.media.externalCount = 6;
    outside.record.archivedLinkCount = 5;  // one link points outside the archive
    // All four links point into the archive here, so it is the one offline medium that brings the
    // row under the elsewhere filter.
    LibraryRow offlineMedia = archived(4, 4);
    offlineMedia.record.archivedLinkCount = 4;
    offlineMedia.record.media.offlineCount = 1;
    LibraryRow neverCounted = archived(4, 4);
    neverCounted.record.media.offlineCount = 3;  // archive links never counted
    // 0 of 4 would read as not archived, but the library's disk is offline, so its state is not
    // judged and only the filter for all keeps the row.
    LibraryRow unplugged = archived(0, 4);
    unplugged.status = LibraryStatus::diskOffline;
    struct Case {
        ArchiveFilter filter;
        QList<bool> kept;  // notArchived, partial, done, outside, offlineMedia, neverCounted,
                           // unplugged
    };
    // The elsewhere filter overlaps the archived one instead of excluding it: the rows outside and
    // offlineMedia are kept by both.
    const Case cases[] = {
        {ArchiveFilter::all, {true, true, true, true, true, true, true}},
        {ArchiveFilter::notArchived, {true, false, false, false, false, false, false}},
        {ArchiveFilter::partial, {false, true, false, false, false, false, false}},
        {ArchiveFilter::archived, {false, false, true, true, true, true, false}},
        {ArchiveFilter::elsewhere, {false, false, false, true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.filter).toStdString());
        int i = 0;
        for (const LibraryRow* r :
             std::initializer_list<const LibraryRow*>{&notArchived, &partial, &done, &outside,
                                                      &offlineMedia, &neverCounted, &unplugged}) {
            EXPECT_EQ(LibraryFilterProxy::passesArchiveFilter(*r, c.filter), c.kept[i])
                << "row " << i;
            ++i;
        }
    }
    // Raw values are matched with their exact case. An unknown text gives nullopt, so the caller
    // has to choose a fallback itself.
    EXPECT_EQ(archiveFilterFromRaw(QStringLiteral("elsewhere")), ArchiveFilter::elsewhere);
    EXPECT_EQ(archiveFilterFromRaw(QStringLiteral("Elsewhere")), std::nullopt);
}

TEST_F(LibraryTableModelTest, ArchiveRankOrdersByWhatIsLeftToDo) {
    LibraryRow unknown = row(QStringLiteral("U"));
    LibraryRow noMedia = archived(0, 0);
    noMedia.record.media.externalCount = 0;
    LibraryRow offline = archived(0, 4);
    offline.status = LibraryStatus::diskOffline;
    LibraryRow notFound = archived(4, 4);
    notFound.status = LibraryStatus::notFound;
    struct Case {
        const char* name;
        LibraryRow row;
        int rank;
    };
    // Lower ranks come first, with the most pressing work at the top. Missing media count only
    // after subtracting the checked ones: 2 - 1 = 1 gives rank 0, while 2 - 2 = 0 falls through to
    // the rank of an archived library. Partial ranks lie above 2'000'000 and carry the progress,
    // so 3 of 10 gives 2'030'000. A library that is offline or not found ranks last whatever its
    // counts say.
    const Case cases[] = {
        {"net missing", archived(4, 4, 2, 1), 0},
        {"all missing checked", archived(4, 4, 2, 2), 3'000'000},
        {"not archived", archived(0, 4), 1'000'000},
        {"partial 3 of 10", archived(3, 10), 2'030'000},
        {"archived", archived(4, 4), 3'000'000},
        {"no media", noMedia, 4'000'000},
        {"unknown", unknown, 5'000'000},
        {"offline", offline, 6'000'000},
        {"not found", notFound, 6'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.row.archiveRank(), c.rank);
    }
}

// ---- Sorting ------------------------------------------------------------------------------

TEST_F(LibraryTableModelTest, EveryKeyComparesInBothDirections) {
    LibraryRow a = row(QStringLiteral("Alpha"));
    // Row a is smaller than row b under each key tried below, so one pair serves them all. The
    // linked sizes are equal at 5, which means the full size can differ only through the total
    // sizes 1 and 2.
    a.diskName = QStringLiteral("A disk");
    a.record.totalSize = 1;
    a.record.linkedMediaSize = 5;
    a.reclaimable = 1;
    a.record.media.missingCount = 0;
    a.record.modified = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    a.record.archiveCopyCount = 0;
    // 0 of 3 ranks as not archived. Row b has no archive counts and so ranks as unknown, which
    // comes later, and a is smaller by this key as well.
    a.record.archiveMediaCount = 3;              // not archived
    LibraryRow b = row(QStringLiteral("beta"));  // lower case sorts after upper case
    b.diskName = QStringLiteral("B disk");
    b.record.totalSize = 2;
    b.record.linkedMediaSize = 5;
    b.reclaimable = 2;
    // This one offline medium is what sets the issue counts apart: 0 for a, 1 for b.
    b.record.media.offlineCount = 1;
    b.record.modified = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    for (SortKey key :
         {SortKey::name, SortKey::diskName, SortKey::size, SortKey::fullSize, SortKey::reclaimable,
          SortKey::archiveRank, SortKey::issueCount, SortKey::modified}) {
        SCOPED_TRACE(static_cast<int>(key));
        EXPECT_LT(LibraryFilterProxy::compare(a, b, {key, Qt::AscendingOrder}), 0);
        EXPECT_GT(LibraryFilterProxy::compare(a, b, {key, Qt::DescendingOrder}), 0);
        // A tie has to stay a tie when the direction is turned round. If descending order gave
        // equal rows a non-zero result, they would no longer keep their catalog order.
        EXPECT_EQ(LibraryFilterProxy::compare(a, a, {key, Qt::DescendingOrder}), 0);
    }
    // Unknown sizes and dates sort first ascending.
    LibraryRow unknown = row(QStringLiteral("Unknown"));
    EXPECT_LT(LibraryFilterProxy::compare(unknown, a, {SortKey::fullSize, Qt::AscendingOrder}), 0);
    EXPECT_LT(LibraryFilterProxy::compare(unknown, a, {SortKey::modified, Qt::AscendingOrder}), 0);
}

TEST_F(LibraryTableModelTest, AHeaderClickPutsItsKeyFirstOrReversesIt) {
    SortOrder order{{SortKey::name, Qt::AscendingOrder}};
    order = LibraryFilterProxy::clicked(order, SortKey::size);
    EXPECT_EQ(order, (SortOrder{{SortKey::size, Qt::AscendingOrder},
                                {SortKey::name, Qt::AscendingOrder}}));
    // Clicking the key that is already first only turns its direction, so size goes from ascending
    // to descending and name stays second.
    order = LibraryFilterProxy::clicked(order, SortKey::size);
    EXPECT_EQ(order.first(), (SortComparator{SortKey::size, Qt::DescendingOrder}));
    // A key further down the order is moved to the front and not entered twice. Size drops to
    // second place and keeps the descending direction it had: [size down, name up] becomes [name
    // up, size down].
    order = LibraryFilterProxy::clicked(order, SortKey::name);
    EXPECT_EQ(order, (SortOrder{{SortKey::name, Qt::AscendingOrder},
                                {SortKey::size, Qt::DescendingOrder}}));
}

TEST_F(LibraryTableModelTest, TheProxyWalksTheWholeOrderAndTiesKeepCatalogOrder) {
    auto store = fixture.makeStore();
    LibraryRecord first = fixture.library(QStringLiteral("Same"), 10);
    LibraryRecord second = fixture.library(QStringLiteral("Other"), 10);
    LibraryRecord third = fixture.library(QStringLiteral("Big"), 30);
    test::ShellFixture::catalog(*store, {first, second, third});
    LibraryTableModel model(*store);
    LibraryFilterProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setSortOrder({{SortKey::size, Qt::DescendingOrder}});
    // "Same" and "Other" both have size 10. Descending order must not reverse such a tie, so
    // "Same" stays ahead as it does in the catalog.
    EXPECT_EQ(proxy.listedIDs(), (QStringList{third.id(), first.id(), second.id()}));
    proxy.setSortOrder({{SortKey::size, Qt::AscendingOrder}, {SortKey::name, Qt::AscendingOrder}});
    EXPECT_EQ(proxy.listedIDs(), (QStringList{second.id(), first.id(), third.id()}));
    // The name order from the step before must not linger. A sort that started from the rows as
    // last shown would leave "Other" ahead of "Same"; ties have to go back to catalog order.
    proxy.setSortOrder({{SortKey::size, Qt::AscendingOrder}});
    EXPECT_EQ(proxy.listedIDs(), (QStringList{first.id(), second.id(), third.id()}));
    // A rebuild keeps the order.
    model.rebuild();
    EXPECT_EQ(proxy.listedIDs(), (QStringList{first.id(), second.id(), third.id()}));
}

// ---- Rebuilds -----------------------------------------------------------------------------

TEST_F(LibraryTableModelTest, ManyChangesInOneTurnGiveOneRebuild) {
    auto store = fixture.makeStore();
    LibraryRecord record = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {record});
    LibraryTableModel model(*store);
    // Handles whatever filling the catalog has queued, so that no late rebuild from it is counted
    // among those caused by the loop.
    QCoreApplication::processEvents();
    const int before = model.rebuildCount();
    for (int i = 0; i < 2'000; ++i) {
        record.totalSize = i + 1;
        store->setLibraries({record});
    }
    // Nothing has been rebuilt so far, since a store change only asks for a rebuild and the event
    // loop carries it out. All 2'000 requests therefore collapse into one, and that one reads the
    // last value, 2'000.
    EXPECT_EQ(model.rebuildCount(), before);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rebuildCount(), before + 1);
    EXPECT_EQ(model.rowAt(0).record.totalSize, 2'000);
}

TEST_F(LibraryTableModelTest, TheDefaultKindsSettingRebuildsTheReclaimableBytes) {
    auto store = fixture.makeStore();
    // With only the render kind chosen below, the 300 bytes count as reclaimable and the 50 do
    // not.
    test::ShellFixture::catalog(*store, {fixture.library(QStringLiteral("Wedding"), 1, 300, 50)});
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("render"));
    LibraryTableModel model(*store);
    EXPECT_EQ(model.rowAt(0).reclaimable, 300);
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QString());
    // No library changed, so the new figure can only come from the model reacting to the setting,
    // and that reaction needs a turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowAt(0).reclaimable, 0);
    // Zero reclaimable bytes are shown as a dash and not as a size of 0.
    EXPECT_EQ(model.index(0, LibraryTableModel::reclaimableColumn).data().toString(),
              QStringLiteral("\u2014"));
}

// ---- Cells and badges ---------------------------------------------------------------------

TEST_F(LibraryTableModelTest, TheArchiveBadgeShowsStateCountsAndDetails) {
    const LibraryRow partial = archived(3, 10);
    const ArchiveBadge::Look look = ArchiveBadge::look(partial);
    EXPECT_EQ(look.text, QStringLiteral("Partial 3/10"));
    EXPECT_EQ(look.symbol, QStringLiteral("archivebox.fill"));
    EXPECT_EQ(look.tone, Tone::orange);

    // Five missing, two of them checked by the user.
    LibraryRow marked = archived(4, 4, 5, 2);
    // The five missing are split so that nothing is counted twice: 5 - 2 = 3 still open in red,
    // and the 2 checked ones in the quieter tone.
    EXPECT_EQ(
        ArchiveBadge::counts(marked),
        (QList<ArchiveBadge::Count>{{QStringLiteral("3 missing"), Tone::red},
                                    {QStringLiteral("2 missing, checked"), Tone::secondary}}));
    // Split into lines so that the test depends on each line's exact text but not on where it
    // stands in the tooltip.
    const QStringList lines = ArchiveBadge::details(marked).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Missing: 5")));
    EXPECT_TRUE(lines.contains(QStringLiteral("of which checked by you: 2")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Elsewhere: 0"))) << "links never counted";

    // The record still holds 4 of 4 copies and five missing media. With the disk away none of that
    // can be confirmed, so the badge falls back to a dash, drops the counts and gives only the
    // reason.
    LibraryRow unplugged = marked;
    unplugged.status = LibraryStatus::diskOffline;
    EXPECT_EQ(ArchiveBadge::look(unplugged).text, QStringLiteral("\u2014"));
    EXPECT_EQ(ArchiveBadge::look(unplugged).symbol, QStringLiteral("minus.circle"));
    EXPECT_TRUE(ArchiveBadge::counts(unplugged).isEmpty());
    EXPECT_EQ(ArchiveBadge::details(unplugged),
              QStringLiteral("The library's disk is not connected."));
    // The row is online but has never had its archive counted, which is a different case from an
    // offline disk and asks for a rescan.
    EXPECT_EQ(ArchiveBadge::details(row(QStringLiteral("Never"))),
              QStringLiteral("Rescan the library to check it."));
}

TEST_F(LibraryTableModelTest, CellsShowDashesTonesAndTooltips) {
    auto store = fixture.makeStore();
    // One byte apart to pin the limit: the reclaimable cell turns orange only above 1'000'000'000
    // bytes, and exactly that amount stays in the secondary tone.
    LibraryRecord big = fixture.library(QStringLiteral("Big"), 1, 1'000'000'001, 0);
    LibraryRecord edge = fixture.library(QStringLiteral("Edge"), 1, 1'000'000'000, 0);
    LibraryRecord bare = fixture.library(QStringLiteral("Bare"), 1, 0, 0);
    // Only this library gets a linked size and a date. Without a linked size the total cannot be
    // given, so the other rows show a dash, with a tooltip that asks for a rescan instead of a
    // total that is too small.
    big.linkedMediaSize = 9;
    big.modified = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    // Written before the model is built, because the cells are read without running the event loop
    // and a later change would not be in the rows yet.
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("render"));
    test::ShellFixture::catalog(*store, {big, edge, bare});
    LibraryTableModel model(*store);
    // Reads the source model directly with no proxy in between, so rows 0, 1 and 2 are big, edge
    // and bare in catalog order.
    const auto cell = [&model](int r, int column, int role = Qt::DisplayRole) {
        return model.index(r, column).data(role);
    };
    EXPECT_EQ(
        static_cast<Tone>(
            cell(0, LibraryTableModel::reclaimableColumn, LibraryTableModel::toneRole).toInt()),
        Tone::orange);
    EXPECT_EQ(
        static_cast<Tone>(
            cell(1, LibraryTableModel::reclaimableColumn, LibraryTableModel::toneRole).toInt()),
        Tone::secondary);
    EXPECT_EQ(cell(2, LibraryTableModel::reclaimableColumn).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(1, LibraryTableModel::totalSizeColumn).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(1, LibraryTableModel::totalSizeColumn, Qt::ToolTipRole).toString(),
              QStringLiteral("Rescan the library to compute it."));
    EXPECT_NE(cell(0, LibraryTableModel::totalSizeColumn).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(1, LibraryTableModel::modifiedColumn).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(0, LibraryTableModel::archiveDiskColumn).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(0, LibraryTableModel::libraryColumn, Qt::ToolTipRole).toString(),
              store->path(big));
    EXPECT_EQ(cell(0, LibraryTableModel::diskColumn, Qt::ToolTipRole).toString(),
              QStringLiteral("Connected"));
}

// ---- Sidebar ------------------------------------------------------------------------------

TEST_F(LibraryTableModelTest, SidebarCountsLeaveBackupsOutOfTheCatalogRows) {
    auto store = fixture.makeStore();
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("render,,Cache,proxy"));
    // With render among the kinds, Exact reaches the limit of 100'000'000 with its render bytes,
    // while Under misses it by one byte.
    LibraryRecord exact = fixture.library(QStringLiteral("Exact"), 1, 100'000'000, 500'000'000);
    LibraryRecord under = fixture.library(QStringLiteral("Under"), 1, 99'999'999, 0);
    LibraryRecord issues = fixture.library(QStringLiteral("Issues"), 1, 0, 0);
    issues.media.offlineCount = 2;
    // The name alone, in the form of a date, a time and a zone, makes this library count as a
    // backup. With 900'000'000 bytes to clean and three missing media it would also enter the
    // to-clean and issues counts if backups were not left out, so both of those staying at 1 shows
    // the rule.
    LibraryRecord copy = fixture.library(QStringLiteral("20240531_1000_GMT+2"), 1, 900'000'000, 0);
    copy.media.missingCount = 3;
    test::ShellFixture::catalog(
        *store,
        {exact, under, issues, copy, test::ShellFixture::offlineLibrary(QStringLiteral("Old"))});
    SidebarModel model(*store);
    const auto count = [&model](const SidebarItem& item) {
        return model.index(model.rowOf(item), 0).data(SidebarModel::countRole).toInt();
    };
    // The four are Exact, Under, Issues and the library on the offline disk.
    EXPECT_EQ(count({}), 4);
    EXPECT_EQ(count({Kind::toClean, {}}), 1);
    EXPECT_EQ(count({Kind::issues, {}}), 1);
    EXPECT_EQ(count({Kind::backups, {}}), 1);
    // Three and not four: the backup lies on this disk too, but a disk's count leaves it out as
    // well.
    EXPECT_EQ(count(SidebarItem::volume(exact.volumeID)), 3);
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::NoItemFlags) << "headings are not chosen";
    // Mounted disks first.
    EXPECT_EQ(model.volume(6)->name, QStringLiteral("Studio"));
    EXPECT_EQ(model.volume(7)->name, QStringLiteral("Old Disk"));
}

TEST_F(LibraryTableModelTest, DiskStatusLinesSayWhatIsKnown) {
    // The current time is passed in, so the texts do not depend on when the test runs.
    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);
    VolumeRecord disk;
    disk.name = QStringLiteral("Vault");
    EXPECT_EQ(SidebarModel::statusLine(disk, true, now), QStringLiteral("Connected"));
    EXPECT_EQ(SidebarModel::statusLine(disk, false, now), QStringLiteral("Offline"));
    disk.lastScanned = now.addDays(-3);
    EXPECT_TRUE(
        SidebarModel::statusLine(disk, false, now).startsWith(QStringLiteral("Offline · seen ")));
    // The date of the last scan is still set, so this also shows that a connected disk with known
    // free space shows that figure. Sizes are decimal here: 12'000'000'000 bytes read as 12 GB.
    disk.available = 12'000'000'000;
    EXPECT_EQ(SidebarModel::statusLine(disk, true, now), QStringLiteral("12 GB free"));
}

// Lets the store's workers finish and their answers arrive, twice: an answer may start the
// run that was asked for meanwhile.
void settle(CatalogStore& store) {
    // Each round first blocks until both pools are idle and then handles events, because a
    // worker's answer takes effect only once the main thread's event loop delivers it. Work
    // started by the last round's events is not waited for, so a longer chain of follow-up runs
    // would need more rounds.
    for (int i = 0; i < 3; ++i) {
        store.pool(CatalogStore::Priority::userInitiated).waitForDone();
        store.pool(CatalogStore::Priority::utility).waitForDone();
        QCoreApplication::processEvents();
    }
}

// Replaces the whole index, so no entry from an earlier call survives. The support folder must
// already exist, since QFile::open creates the file but not its folder. The file is flushed and
// closed when it goes out of scope, so a store that reads it after this returns sees all of it. A
// failed ASSERT leaves only this helper; the calling test goes on.
void writeIndex(const QByteArray& text) {
    QFile file(CatalogStore::supportFolder() + QStringLiteral("/archives.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The column shows the store's answer, resolved on a worker against the disks the store lists
// (here a fake second disk "Vault", a folder that no mount table knows as a disk): a library
// whose archive folder is on its own disk reads "Same disk", one on another listed disk that
// disk's name, one whose folder is not there the disk its path gives, in orange. An index that
// is no object of strings leaves every cell "—".
TEST_F(LibraryTableModelTest, TheArchiveDiskCellShowsTheStoresAnswerForTheListedDisks) {
    QTemporaryDir vault;
    // The store lists the disks when it starts, so the vault has to be in the list before the
    // store is made.
    fixture.disks->append(MountedVolume{QStringLiteral("VAULT-ID"), QStringLiteral("Vault"),
                                        vault.path(), false, false, std::nullopt, std::nullopt});
    auto store = fixture.makeStore();
    const LibraryRecord record = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {record});
    const QString here =
        QFileInfo(store->path(record)).absolutePath() + QStringLiteral("/Moravela Archive/Wedding");
    const QString there = vault.path() + QStringLiteral("/Moravela Archive/Wedding");
    // Both folders must really exist, because a folder that is not found is treated as lying on a
    // disconnected disk and turns the cell orange.
    ASSERT_TRUE(QDir().mkpath(here));
    ASSERT_TRUE(QDir().mkpath(there));
    // Builds an index with a single entry, the library's ID mapped to the archive folder.
    const auto entry = [&](const QString& folder) {
        QJsonObject entries;
        entries.insert(record.id(), folder);
        return QJsonDocument(entries).toJson(QJsonDocument::Compact);
    };
    struct Case {
        const char* name;
        QByteArray index;
        QString text;
        Tone tone;
        QString tip;
    };
    const QString gone = QStringLiteral("/media/nobody/Vault Gone/Moravela Archive/Wedding");
    // The path under /Volumes is not present on this machine. It resolves because its disk name
    // matches the listed "Vault", on which the same subfolder exists, and the tooltip still shows
    // the path as it was written. For the unplugged case no listed disk matches, so the name
    // "Vault Gone" is taken from the path itself.
    const QList<Case> cases = {
        {"no entry", "{}", QStringLiteral("\u2014"), Tone::secondary, QString()},
        {"own disk", entry(here), QStringLiteral("Same disk"), Tone::secondary, here},
        {"another listed disk", entry(there), QStringLiteral("Vault"), Tone::primary, there},
        {"written for the editor's machine",
         entry(QStringLiteral("/Volumes/Vault/Moravela Archive/Wedding")), QStringLiteral("Vault"),
         Tone::primary, QStringLiteral("/Volumes/Vault/Moravela Archive/Wedding")},
        {"unplugged", entry(gone), QStringLiteral("Vault Gone"), Tone::orange,
         QStringLiteral("The archive's disk is not connected: ") + gone},
        {"not an object", "[1, 2]", QStringLiteral("\u2014"), Tone::secondary, QString()},
        {"a value not a string", "{\"" + record.id().toUtf8() + "\": 3}", QStringLiteral("\u2014"),
         Tone::secondary, QString()},
        {"not JSON", "not json", QStringLiteral("\u2014"), Tone::secondary, QString()},
    };
    // One model serves all cases, so each also checks that the previous answer is dropped. The
    // array that follows the unplugged case, for instance, has to clear the orange tone and the
    // tooltip again.
    LibraryTableModel model(*store);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeIndex(c.index);
        // The order matters: the store reads the index when asked to refresh, so the file has to
        // be written first, and the cell is right only after the worker's answer has been
        // delivered.
        store->refreshArchiveDisks();
        settle(*store);
        const QModelIndex cell = model.index(0, LibraryTableModel::archiveDiskColumn);
        EXPECT_EQ(cell.data().toString(), c.text);
        EXPECT_EQ(static_cast<Tone>(cell.data(LibraryTableModel::toneRole).toInt()), c.tone);
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), c.tip);
    }
    EXPECT_TRUE(
        readArchivesIndex(CatalogStore::supportFolder() + QStringLiteral("/x.missing")).isEmpty());
}

// The archive's disk is resolved again when the disks change: the other disk unplugged (gone
// from the store's list) turns the cell orange without anyone touching the table.
TEST_F(LibraryTableModelTest, TheArchiveDiskCellFollowsTheMountedDisks) {
    QTemporaryDir vault;
    const MountedVolume vaultDisk{QStringLiteral("VAULT-ID"),
                                  QStringLiteral("Vault"),
                                  vault.path(),
                                  false,
                                  false,
                                  std::nullopt,
                                  std::nullopt};
    fixture.disks->append(vaultDisk);
    auto store = fixture.makeStore();
    const LibraryRecord record = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {record});
    ASSERT_TRUE(QDir().mkpath(vault.path() + QStringLiteral("/Moravela Archive/Wedding")));
    QJsonObject entries;
    entries.insert(record.id(), QStringLiteral("/Volumes/Vault/Moravela Archive/Wedding"));
    // The index is written and resolved before the model exists, so the model's first rows already
    // carry the vault's name.
    writeIndex(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    store->refreshArchiveDisks();
    settle(*store);
    LibraryTableModel model(*store);
    // The index is fetched anew for every read, since a QModelIndex must not be kept across
    // changes to the model.
    const auto cell = [&] { return model.index(0, LibraryTableModel::archiveDiskColumn); };
    EXPECT_EQ(cell().data().toString(), QStringLiteral("Vault"));
    // The list is shortened before the store is told, because the notification makes the store
    // list the disks again. The temporary folder itself still exists, so the orange tone below
    // shows that the list of disks decides and not whether the path can be opened.
    fixture.disks->removeLast();
    store->volumeUnmounted(vault.path());
    settle(*store);
    EXPECT_EQ(cell().data().toString(), QStringLiteral("Vault"));
    EXPECT_EQ(static_cast<Tone>(cell().data(LibraryTableModel::toneRole).toInt()), Tone::orange);
}

// A disk plugged in or unplugged reaches the table through the store's listing of the disks,
// made on a worker: the rows of that disk's libraries change (their status, or the archive
// cell of the libraries archived on it), no other row is announced, and the free space the
// catalog's disk record carries follows the new list.
TEST_F(LibraryTableModelTest, ADiskPluggedInOrUnpluggedUpdatesOnlyTheRowsItConcerns) {
    // Keeps a newly mounted disk from starting a scan, whose results could change rows besides
    // those each case expects.
    Settings::setValue(QStringLiteral("autoScanOnMount"), false);
    QTemporaryDir field;
    QTemporaryDir vault;
    const MountedVolume fieldDisk{
        QStringLiteral("FIELD-ID"), QStringLiteral("Field"), field.path(), false, false,
        qint64(2'000'000'000'000),  qint64(700'000'000'000)};
    const MountedVolume vaultDisk{QStringLiteral("VAULT-ID"),
                                  QStringLiteral("Vault"),
                                  vault.path(),
                                  false,
                                  false,
                                  std::nullopt,
                                  std::nullopt};
    fixture.disks->append(fieldDisk);
    fixture.disks->append(vaultDisk);
    // Who lists the disks: the store's start on the main thread, every notification after it
    // on a worker.
    auto onMain = std::make_shared<std::atomic<int>>(0);
    // The counters are shared with the lister that the store keeps, and they are atomic because a
    // worker raises them while the test reads them on the main thread.
    auto offMain = std::make_shared<std::atomic<int>>(0);
    QThread* const mainThread = QThread::currentThread();
    CatalogStore::Hooks hooks;
    // Both hooks do nothing here, so a mount notification leads only to the new listing and what
    // follows from it.
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};
    CatalogStore store(
        [list = fixture.disks, onMain, offMain, mainThread] {
            // The conditional yields one of the two counters itself and not a copy, so the
            // increment lands on the thread kind that made this call.
            ++(QThread::currentThread() == mainThread ? *onMain : *offMain);
            // Returns a copy of a list that the test edits on the main thread. That works without
            // a lock because each edit comes before the notification and the test then waits for
            // the listing to end.
            return *list;
        },
        hooks);
    QList<LibraryRecord> records;
    for (const char* name : {"Alpha", "Bravo"}) {
        records << fixture.library(QString::fromLatin1(name));
    }
    LibraryRecord cut;
    cut.volumeID = fieldDisk.id;
    cut.name = QStringLiteral("Field Cut");
    cut.relativePath = QStringLiteral("Field Cut.fcpbundle");
    cut.lastKnownPath = field.path() + QStringLiteral("/Field Cut.fcpbundle");
    cut.totalSize = 1'000'000'000;
    // The library's folder must exist on the field disk; being connected would not be enough for
    // the row to read as online.
    ASSERT_TRUE(QDir().mkpath(cut.lastKnownPath));
    records << cut;
    for (LibraryRecord& record : records) {
        record.archiveCopyCount = 0;  // counted: no recount changes the rows meanwhile
        record.archiveMediaCount = 0;
    }
    // The store's disk records are read after this first library is in, extended by the field disk
    // and written back as a whole. Only then does the full list of libraries, one of which lies on
    // that disk, replace the single one.
    test::ShellFixture::catalog(store, {records[0]});
    QList<VolumeRecord> volumes = store.volumes();
    VolumeRecord fieldRecord;
    fieldRecord.id = fieldDisk.id;
    fieldRecord.name = fieldDisk.name;
    fieldRecord.lastMountPath = field.path();
    volumes << fieldRecord;
    store.setVolumes(volumes);
    store.setLibraries(records);
    // Bravo's archive folder lies on the vault, written as the editor's machine writes it, so
    // that the cell names the vault also while it is unplugged.
    ASSERT_TRUE(QDir().mkpath(vault.path() + QStringLiteral("/Moravela Archive/Bravo")));
    QJsonObject entries;
    entries.insert(records[1].id(), QStringLiteral("/Volumes/Vault/Moravela Archive/Bravo"));
    writeIndex(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    store.refreshMounted();
    store.refreshArchiveDisks();
    settle(store);
    LibraryTableModel model(store);
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.rowAt(1).archiveDisk, QStringLiteral("Vault"));
    // Listings so far ran on the main thread. Remembering their number lets the end of the test
    // show that no notification added to it.
    const int listedOnMain = *onMain;

    struct Case {
        const char* name;
        bool plugIn;
        MountedVolume disk;
        QStringList announced;  // the libraries whose rows change
        QString library;        // what the row shows then
        LibraryStatus status;
        QString archiveDisk;
        Tone archiveTone;
    };
    // Same disk ID but less free space, 650 instead of 700 billion bytes, so the test can tell
    // whether the new listing was taken over or the old figure kept.
    MountedVolume fuller = fieldDisk;
    fuller.available = 650'000'000'000;
    // The cases depend on their order: the second plugs in what the first removed and the fourth
    // what the third removed, each starting from the state the last one left.
    const QList<Case> cases = {
        {"library disk unplugged",
         false,
         fieldDisk,
         {QStringLiteral("Field Cut")},
         QStringLiteral("Field Cut"),
         LibraryStatus::diskOffline,
         QStringLiteral("\u2014"),
         Tone::secondary},
        {"library disk plugged in, fuller",
         true,
         fuller,
         {QStringLiteral("Field Cut")},
         QStringLiteral("Field Cut"),
         LibraryStatus::online,
         QStringLiteral("\u2014"),
         Tone::secondary},
        {"archive disk unplugged",
         false,
         vaultDisk,
         {QStringLiteral("Bravo")},
         QStringLiteral("Bravo"),
         LibraryStatus::online,
         QStringLiteral("Vault"),
         Tone::orange},
        {"archive disk plugged in",
         true,
         vaultDisk,
         {QStringLiteral("Bravo")},
         QStringLiteral("Bravo"),
         LibraryStatus::online,
         QStringLiteral("Vault"),
         Tone::primary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New spies for every case, so their counts start at zero and hold only this case's
        // signals.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        if (c.plugIn) {
            fixture.disks->append(c.disk);
            store.volumeMounted(c.disk);
        } else {
            // The disk list is edited before the store is notified, here as in the branch above,
            // because the worker reads the list as it stands when it runs.
            fixture.disks->removeIf([&](const MountedVolume& v) { return v.id == c.disk.id; });
            store.volumeUnmounted(c.disk.url);
        }
        // Runs the event loop until the listing has ended. The settle call afterwards covers the
        // work that a finished listing starts, such as resolving the archive folders again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }, 10000));
        settle(store);
        EXPECT_EQ(store.isOnline(c.disk.id), c.plugIn);
        EXPECT_EQ(resets.count(), 0);
        QStringList announced;
        // The first two arguments of dataChanged are the top left and bottom right index, so a
        // signal may cover several rows and each row in the range counts as announced.
        for (const QList<QVariant>& change : std::as_const(changes)) {
            for (int r = change[0].value<QModelIndex>().row();
                 r <= change[1].value<QModelIndex>().row(); ++r) {
                announced << model.rowAt(r).name();
            }
        }
        // A row may be announced more than once, for its status and again for its archive cell;
        // only which libraries are named matters here.
        announced.removeDuplicates();
        EXPECT_EQ(announced, c.announced);
        const LibraryRow* shown = nullptr;
        for (const LibraryRow& r : model.rows()) {
            shown = r.name() == c.library ? &r : shown;
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->status, c.status);
        EXPECT_EQ(shown->archiveDisk, c.archiveDisk);
        EXPECT_EQ(shown->archiveDiskTone, c.archiveTone);
    }
    // The free space of the disk plugged in again is the new list's.
    const auto fieldNow = std::find_if(store.volumes().cbegin(), store.volumes().cend(),
                                       [&](const VolumeRecord& v) { return v.id == fieldDisk.id; });
    ASSERT_NE(fieldNow, store.volumes().cend());
    EXPECT_EQ(fieldNow->available, fuller.available);
    EXPECT_EQ(*onMain, listedOnMain) << "a notification listed the disks on the main thread";
    // Four cases and four listings on a worker: each notification listed the disks exactly once,
    // and nothing before the loop did so off the main thread.
    EXPECT_EQ(*offMain, int(cases.size()));
}

// ---- Rows made on a worker ----------------------------------------------------------------

// The rows as a table made at once shows them, the rank the worker gives left out.
QList<LibraryRow> unranked(QList<LibraryRow> rows) {
    // A row made at once carries the rank -1, so after this the comparison of whole rows covers
    // every other field. The list is taken by value and the model's own rows stay as they are.
    for (LibraryRow& r : rows) {
        r.sortRank = -1;
    }
    return rows;
}

// A catalog where the sort keys tie often: names repeat, sizes come in three values, some
// libraries are backups, some are on a disk that is not connected, some never dated.
QList<LibraryRecord> tiedCatalog(const test::ShellFixture& fixture) {
    QList<LibraryRecord> records;
    const QStringList names{"Wedding", "alpha", "Wedding", "Zulu", "Ärger", "Alpha", "B"};
    // The index drives each field with its own period, so ties fall differently for each key. Rows
    // 0 and 16, for example, are both named plainly "Wedding", while their sizes are set apart
    // from that by other rules.
    for (int i = 0; i < 28; ++i) {
        const QString name =
            names[i % names.size()] + (i % 4 == 0 ? QString() : QString::number(i % 3));
        // A library on the connected disk is created under a name with its number, which keeps the
        // paths apart; the repeating name is put back below. Every fifth one, such as 0, 5 and 10,
        // lies on the offline disk instead.
        LibraryRecord record =
            i % 5 == 0 ? test::ShellFixture::offlineLibrary(name)
                       : fixture.library(name + QStringLiteral("-") + QString::number(i),
                                         (i % 3 + 1) * 1'000'000'000);
        record.name = name;
        if (i % 6 == 0) {
            // The number serves as the file name, so two backups of the same owner still have
            // different paths.
            record.relativePath = QStringLiteral("Final Cut Backups/") + name +
                                  QStringLiteral("/") + QString::number(i) +
                                  QStringLiteral(".fcpbundle");
        }
        record.media.missingCount = i % 4;
        record.generated.render = (i % 2) * 200'000'000;
        if (i % 7 == 0) {
            record.modified.reset();
        } else {
            record.modified = QDateTime(QDate(2025, 1, 1 + i % 3), QTime(9, 0), Qt::UTC);
        }
        records << record;
    }
    return records;
}

TEST_F(LibraryTableModelTest, RowsMadeOnAWorkerShowNoneUntilAllAreInThenWhatATableMadeAtOnceShows) {
    auto store = fixture.makeStore();
    test::ShellFixture::catalog(*store, tiedCatalog(fixture));
    // Both models must start from a catalog at rest. Otherwise an answer arriving between the two
    // constructions would make their rows differ for reasons that have nothing to do with the
    // worker.
    settle(*store);
    LibraryTableModel now(*store);
    LibraryTableModel later(*store, nullptr, LibraryTableModel::FirstRows::onWorker,
                            {{SortKey::name, Qt::AscendingOrder}});
    QSignalSpy resets(&later, &QAbstractItemModel::modelReset);
    QSignalSpy loaded(&later, &LibraryTableModel::loaded);
    // The worker's rows as they came in, before anything that changed meanwhile is read.
    QList<LibraryRow> made;
    // Copies the rows at the moment the signal is sent. By the time wait returns, later events may
    // already have replaced a row, and with it its rank.
    QObject::connect(&later, &LibraryTableModel::loaded, [&made, &later] { made = later.rows(); });
    EXPECT_TRUE(later.isLoading());
    // No rows are shown while loading, so a view never sees part of the table.
    EXPECT_EQ(later.rowCount(), 0);
    ASSERT_TRUE(loaded.wait(10'000));
    EXPECT_FALSE(later.isLoading());
    EXPECT_EQ(resets.count(), 1) << "the rows come in one step";
    EXPECT_EQ(unranked(later.rows()), now.rows());
    QSet<int> ranks;
    for (const LibraryRow& r : std::as_const(made)) {
        EXPECT_GE(r.sortRank, 0);
        ranks.insert(r.sortRank);
    }
    // The set drops duplicates, so equal sizes mean that no two rows share a rank, even where all
    // their sort keys tie.
    EXPECT_EQ(ranks.size(), made.size()) << "every row has a rank of its own";
}

// Whatever reaches the store while the worker makes the rows is in the table once they are:
// the rows the worker made are those of the moment it started.
TEST_F(LibraryTableModelTest, AChangeThatArrivesWhileTheRowsAreMadeIsNotLost) {
    // Each change gets the store and a copy of its libraries that it may edit freely before
    // handing it back.
    struct Case {
        const char* name;
        std::function<void(CatalogStore&, QList<LibraryRecord>&)> change;
    };
    const std::vector<Case> cases{
        {"a record replaced in place",
         [](CatalogStore& store, QList<LibraryRecord>& records) {
             LibraryRecord bigger = records[3];
             bigger.totalSize = 9'000'000'000;
             store.replaceLibraries({{records[3].id(), bigger}});
         }},
        {"a library added and one removed",
         [this](CatalogStore& store, QList<LibraryRecord>& records) {
             // Removing from the middle and adding at the end in one step means that rows shift as
             // well as appear, so the result cannot be matched up by row number alone.
             records.removeAt(1);
             records << fixture.library(QStringLiteral("Newcomer"));
             test::ShellFixture::catalog(store, records);
         }},
        {"the catalog's order changed",
         [](CatalogStore& store, QList<LibraryRecord>& records) {
             std::reverse(records.begin(), records.end());
             store.setLibraries(records);
         }},
        {"the default kinds changed",
         [](CatalogStore&, QList<LibraryRecord>&) {
             Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("render"));
         }},
        {"a disk unplugged",
         [this](CatalogStore& store, QList<LibraryRecord>&) {
             // The list is emptied first, since refreshMounted asks the lister again and takes
             // what it finds.
             fixture.disks->clear();
             store.refreshMounted();
         }},
    };
    const QList<LibraryRecord> base = tiedCatalog(fixture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier case left in the settings, and the disk list is restored below
        // for the same reason. Every case starts from the same state with a store of its own.
        Settings::remove(QStringLiteral("defaultCleanKinds"));
        *fixture.disks = {fixture.studioVolume()};
        auto store = fixture.makeStore();
        test::ShellFixture::catalog(*store, base);
        settle(*store);
        // Taken back from the store after it has settled, so the change works on the records as
        // the store holds them and differs from them only where it means to.
        QList<LibraryRecord> records = store->libraries();
        LibraryTableModel later(*store, nullptr, LibraryTableModel::FirstRows::onWorker,
                                {{SortKey::size, Qt::DescendingOrder}});
        // No event is handled before the change: the worker's rows cannot be in yet.
        ASSERT_TRUE(later.isLoading());
        c.change(*store, records);
        settle(*store);
        ASSERT_FALSE(later.isLoading());
        // The reference is built after the change and at once, so it shows what the catalog says
        // now. Any update lost while the worker ran would appear as a difference.
        LibraryTableModel now(*store);
        EXPECT_EQ(unranked(later.rows()), now.rows());
    }
    Settings::remove(QStringLiteral("defaultCleanKinds"));
}

// The ranks the worker gives are only a quicker way to the order the values give: over every
// key, both directions and a second key, before and after rows changed.
TEST_F(LibraryTableModelTest, TheRankedOrderEqualsTheProxysOrderByValues) {
    auto store = fixture.makeStore();
    test::ShellFixture::catalog(*store, tiedCatalog(fixture));
    settle(*store);
    const QList<LibraryRecord> original = store->libraries();
    // Eight keys, two directions, each with and without a second key, make 32 orders. Where name
    // is both the first and the second key, the second can never decide.
    QList<SortOrder> orders;
    for (SortKey key :
         {SortKey::name, SortKey::diskName, SortKey::size, SortKey::fullSize, SortKey::reclaimable,
          SortKey::archiveRank, SortKey::issueCount, SortKey::modified}) {
        for (Qt::SortOrder direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            orders << SortOrder{{key, direction}};
            orders << SortOrder{{key, direction}, {SortKey::name, Qt::DescendingOrder}};
        }
    }
    for (const SortOrder& order : orders) {
        SCOPED_TRACE(QStringLiteral("key %1, %2 comparators, %3")
                         .arg(int(order.first().key))
                         .arg(order.size())
                         .arg(order.first().order == Qt::AscendingOrder ? "up" : "down")
                         .toStdString());
        LibraryTableModel byValues(*store);
        LibraryFilterProxy valuesProxy;
        valuesProxy.setSourceModel(&byValues);
        valuesProxy.setSortOrder(order);
        // The worker must be given the same order as the proxy below, since its ranks describe
        // only the order they were computed for.
        LibraryTableModel ranked(*store, nullptr, LibraryTableModel::FirstRows::onWorker, order);
        QSignalSpy loaded(&ranked, &LibraryTableModel::loaded);
        ASSERT_TRUE(loaded.wait(10'000));
        LibraryFilterProxy rankedProxy;
        rankedProxy.setSourceModel(&ranked);
        rankedProxy.setSortOrder(order);
        EXPECT_EQ(rankedProxy.listedIDs(), valuesProxy.listedIDs());
        // Rows changed since are placed by their values among the ranked ones.
        QList<std::pair<QString, LibraryRecord>> replaced;
        for (int i : {2, 9, 17}) {
            LibraryRecord record = store->libraries()[i];
            // The new sizes, such as 1'500'000'002 for row 2, fall between the catalog's steps of
            // 1 and 2 billion. The changed rows therefore have to move in between ranked rows and
            // cannot simply stay where they are.
            record.totalSize = 1'500'000'000 + i;
            record.name = QStringLiteral("Wedding");
            replaced.push_back({record.id(), record});
        }
        store->replaceLibraries(replaced);
        settle(*store);
        // Makes sure the change has reached the ranked model. If it had not, the comparison that
        // follows would prove nothing about changed rows.
        ASSERT_EQ(ranked.rows()[9].record.name, QStringLiteral("Wedding"));
        EXPECT_EQ(rankedProxy.listedIDs(), valuesProxy.listedIDs());
        // Puts the catalog back, so the next order starts from the same records and not from those
        // replaced here.
        store->setLibraries(original);
        settle(*store);
    }
}

// A change of one library announces its row alone: no reset, no other row, and the sorted,
// filtered view keeps its order and its selection.
TEST_F(LibraryTableModelTest, OneLibraryChangedUpdatesItsRowAlone) {
    auto store = fixture.makeStore();
    QList<LibraryRecord> records;
    for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta"}) {
        records << fixture.library(QString::fromLatin1(name), 1'000'000'000);
        records.last().archiveCopyCount = 0;  // counted: no recount changes the rows meanwhile
        records.last().archiveMediaCount = 0;
    }
    test::ShellFixture::catalog(*store, records);
    settle(*store);
    records = store->libraries();  // as the catalog holds them
    ASSERT_EQ(records.size(), 4);
    LibraryTableModel model(*store);
    LibraryFilterProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setSortOrder({{SortKey::size, Qt::DescendingOrder}, {SortKey::name, Qt::AscendingOrder}});
    QItemSelectionModel selection(&proxy);
    // All sizes are equal, so the second key puts the names in order and proxy row 3 is Delta. The
    // check below confirms it before the selection is relied on.
    selection.select(proxy.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(proxy.index(3, 0).data(LibraryTableModel::idRole).toString(), records[3].id());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    records[2].totalSize = 5'000'000'000;  // Charlie now sorts first
    // The store is handed the whole list although one record differs, so it is left to the model
    // to find the single row that changed.
    store->setLibraries(records);
    settle(*store);

    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    // One signal, whose first and last row are both 2: the range must not stretch over the
    // neighbours.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 2);
    EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 2);
    EXPECT_EQ(proxy.listedIDs(),
              (QStringList{records[2].id(), records[0].id(), records[1].id(), records[3].id()}));
    // A model reset would have cleared the selection. It still names Delta, although Charlie moved
    // from third place to first.
    const QModelIndexList chosen = selection.selectedRows();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].data(LibraryTableModel::idRole).toString(), records[3].id());

    // Nothing changed: nothing announced.
    changes.clear();
    store->setLibraries(records);
    // The rebuild is called directly, so it has run by the time the count is read and an empty
    // result cannot just mean that the event loop had no turn.
    model.rebuild();
    EXPECT_EQ(changes.count(), 0);

    // A library added is inserted, never a reset.
    LibraryRecord echo = fixture.library(QStringLiteral("Echo"));
    echo.archiveCopyCount = 0;
    echo.archiveMediaCount = 0;
    records << echo;
    store->setLibraries(records);
    settle(*store);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.rowCount(), 5);
}

// The free space of a disk is read again once a job ends (jobs write), on the store's worker:
// a stale figure gives way to what the disk reports now.
TEST_F(LibraryTableModelTest, SidebarFreeSpaceIsReadAgainWhenAJobEnds) {
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, test::LoopFs::ext4, 32, test::uniqueLabel("sbFree"));
    const QString id = QStringLiteral("LOOP-FREE-ID");
    // The listing claims a single free byte, a figure the real volume will not report, so it is
    // easy to see whether the sidebar shows the listed value or one read again.
    fixture.disks->append(MountedVolume{id, loop->label(), loop->mountPoint(), false, false,
                                        qint64(32) << 20, qint64(1)});
    auto store = fixture.makeStore();
    LibraryRecord record;
    record.volumeID = id;
    record.relativePath = QStringLiteral("Free.fcpbundle");
    record.name = QStringLiteral("Free");
    test::ShellFixture::catalog(*store, {record});
    store->refreshMounted();
    SidebarModel model(*store);
    const int row = model.rowOf(SidebarItem::volume(id));
    // Checked first because a disk without a row would make the line below read from an invalid
    // index.
    ASSERT_GE(row, 0);
    const auto line = [&] {
        return model.index(row).data(SidebarModel::statusLineRole).toString();
    };
    EXPECT_EQ(line(), trf("%@ free", byteCountText(1)));

    const BackgroundJob job =
        store->registerJob(QStringLiteral("Copy"), {}, BackgroundJob::Unit::items);
    settle(*store);
    EXPECT_EQ(line(), trf("%@ free", byteCountText(1))) << "a job that starts changes nothing";
    store->endJob(job.id, QString());
    settle(*store);
    // Reads the free space straight from the mount point, as the figure to compare with. Nothing
    // in the test writes to the volume in between, so both readings should agree.
    const std::optional<qint64> room = VolumeOps::availableSpace(loop->mountPoint());
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(line(), trf("%@ free", byteCountText(*room)));
}

TEST_F(LibraryTableModelTest, SidebarFreeSpaceTimerRunsOnlyWhileTheWindowIsShown) {
    auto store = fixture.makeStore();
    SidebarModel model(*store);
    QWidget window;
    model.refreshFreeSpaceWhileShown(&window);
    // A QWidget starts out hidden, so attaching the model to it must not start the timer yet.
    EXPECT_FALSE(model.refreshesFreeSpace());
    window.show();
    // Qt delivers the show and hide events within show() and hide(), so the timer's state can be
    // checked at once without running the event loop.
    EXPECT_TRUE(model.refreshesFreeSpace());
    window.hide();
    EXPECT_FALSE(model.refreshesFreeSpace());
}

}  // namespace
}  // namespace moravela
