/*
 * Checks that a page and a status bar updated record by record show the same as ones computed from
 * scratch. A store with its background work replaced holds a small made-up catalog, and the tests
 * change it through replaceLibraries. After each change the long-lived page is compared with a new
 * page over the same store, and the status bar with a sum counted here. The first test goes
 * through chosen edits that build on each other; the second mixes searches, switch flips and edits
 * in a repeatable random order. Events have to be processed after a change before anything is
 * read.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <random>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/checkup/CheckupListModel.h"
#include "views/checkup/CheckupView.h"
#include "views/shell/StatusBar.h"

namespace moravela {
namespace {

// The home page and the status bar over a catalog that changes a record at a time, each
// compared with what a window built afresh over the same catalog shows.
class CheckupCatalogChanges : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        CheckupView::setHooks({});
        CatalogStore::Hooks hooks;
        // A rescan reports its end at once without touching the catalog, so the records change
        // only where a test changes them. The callback may be empty, hence the check.
        hooks.rescan = [](CatalogStore&, const QSet<QString>&, std::function<void()> done) {
            if (done) {
                done();
            }
        };
        hooks.refreshDuplicates = [](CatalogStore&, const LibraryRecord&, bool) {};
        store = fixture.makeStore(hooks);
        // The names share beginnings and differ in case and accents, so one query can match
        // several of them.
        const QStringList names{
            QStringLiteral("Wedding Anna"), QStringLiteral("wedding BEN"),
            QStringLiteral("Concert"),      QStringLiteral("Trip Lisbon"),
            QStringLiteral("Trip Porto"),   QStringLiteral("Interview"),
            QStringLiteral("Ad Spring"),    QStringLiteral("Ad Summer"),
            QStringLiteral("Documentary"),  QStringLiteral("Short Film"),
            QStringLiteral("Été à Nice"),   QStringLiteral("ÉTÉ Lyon"),
        };
        // Even positions get 150,000,000 × (i + 1) bytes of render files, so 150 MB at 0 and 450
        // MB at 2; odd positions get none.
        for (int i = 0; i < names.size(); ++i) {
            // Half to work on (render files to clean), half in order; a few never verified.
            LibraryRecord record =
                fixture.library(names[i], 1'000'000'000 + i, i % 2 ? 0 : 150'000'000 * (i + 1), 0);
            // Clears what else the fixture may have put in, so the render files alone decide
            // whether a library needs work.
            record.media = {};
            record.archivedLinkCount = 0;
            // Positions 0, 3, 6 and 9 are never verified. The others get 1 March plus i days, so
            // position 1, on 2 March, is the oldest and position 11, on 12 March, the newest.
            if (i % 3 != 0) {
                record.verifiedAt = QDateTime(QDate(2026, 3, 1 + i), QTime(8, 0), Qt::UTC);
            }
            records << record;
        }
        // A copy of the first library under the backups folder and with a dated name. It lands at
        // position 12 and the offline library at 13, after the twelve main ones.
        LibraryRecord backup = records[0];
        backup.relativePath =
            QStringLiteral("Final Cut Backups/Wedding Anna/20240101_1200_GMT+1.fcpbundle");
        backup.name = QStringLiteral("20240101_1200_GMT+1");
        records << backup << test::ShellFixture::offlineLibrary(QStringLiteral("Archive Old"));
        test::ShellFixture::catalog(*store, records);
    }
    // The hooks are static and would otherwise carry over into other tests.
    void TearDown() override { CheckupView::setHooks({}); }

    // The page keeps using the tool bar it is given, so callers declare the bar first and it
    // outlives the page. The fixed size gives the old page and the new one the same room.
    std::unique_ptr<CheckupView> view(QToolBar& bar) const {
        auto made = std::make_unique<CheckupView>(*store, bar);
        made->resize(1100, 900);
        made->show();
        return made;
    }

    static void settle() {
        // Handling one event may post another, so a few rounds are run instead of one.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // What the home page says, in one text.
    static QString shown(const CheckupView& v) {
        QStringList out{v.homeRing()->label(), v.heroTitle()->text(), v.heroSubtitle()->text(),
                        v.inOrderSwitch()->text(), v.offlineNote()->text()};
        // Takes in the value and the detail of every step, so a wrong sum in any of them makes the
        // two texts differ.
        for (CheckupStep step : allCheckupSteps()) {
            out << v.totalValue(step)->text() << v.totalDetail(step)->text();
        }
        return out.join(QLatin1Char('\n'));
    }

    // Reads through the proxy, so the result reflects the filter and the order on screen.
    // Comparing two such lists also catches a row that is right but in the wrong place.
    static QStringList listedIDs(const CheckupView& v) {
        QStringList out;
        for (int row = 0; row < v.listProxy()->rowCount(); ++row) {
            out << v.listProxy()->index(row, 0).data(CheckupListModel::idRole).toString();
        }
        return out;
    }

    // The status bar's summary from a count of the whole catalog.
    QString countedSummary() const {
        // Render and cache files are the kinds counted as reclaimable; other generated files are
        // left out.
        const QSet<GeneratedKind> kinds{GeneratedKind::render, GeneratedKind::cache};
        qint64 mains = 0;
        qint64 backups = 0;
        qint64 size = 0;
        qint64 reclaimable = 0;
        for (const LibraryRecord& record : store->libraries()) {
            // Backups add to their own count and to nothing else, so a backup that doubles in size
            // leaves the summary unchanged. The offline library gets no special treatment.
            if (CatalogStore::isBackup(record)) {
                ++backups;
            } else {
                ++mains;
                size += record.totalSize;
                reclaimable += record.generated.total(kinds);
            }
        }
        const QString dot = QStringLiteral(" \u00B7 ");
        QString text = librariesCount(static_cast<int>(mains)) + dot + byteCountText(size) + dot +
                       trf("%@ reclaimable", byteCountText(reclaimable));
        // No backups leave this part out altogether, one has a fixed wording, and more are
        // counted.
        if (backups == 1) {
            text += dot + QStringLiteral("1 backup");
        } else if (backups > 1) {
            text += dot + QStringLiteral("%1 backups").arg(backups);
        }
        return text;
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    QList<LibraryRecord> records;
};

// Every kind of change a rescan or a verification makes: the sums, the hero and the footer of
// the page updated by rows are those of a page built afresh, and the status bar's summary is
// that of a count of the whole catalog.
TEST_F(CheckupCatalogChanges, TheTotalsOfThePageAndTheStatusBarStayThoseOfAFullCount) {
    QToolBar bar;
    auto v = view(bar);
    StatusBar status(*store);
    settle();

    const auto edited = [&](int at, const std::function<void(LibraryRecord&)>& edit) {
        // Edits a copy, so the store sees nothing until replaceLibraries is called. The positions
        // in the cases rely on the store listing the records in the order SetUp gave them.
        LibraryRecord record = store->libraries()[at];
        edit(record);
        return record;
    };
    struct Case {
        const char* what;
        // A function and not a finished list, so the edits are made on the catalog as the earlier
        // cases left it.
        std::function<QList<LibraryRecord>()> changes;
    };
    // The order matters. The first case triples position 0 from 150 MB to 450 MB, the second
    // empties position 2, and later ones go on from there.
    const Case cases[] = {
        {"a library to work on frees more",
         [&] { return QList{edited(0, [](LibraryRecord& r) { r.generated.render *= 3; })}; }},
        {"a library is cleaned and comes in order",
         [&] { return QList{edited(2, [](LibraryRecord& r) { r.generated = {}; })}; }},
        {"a library in order needs work again",
         [&] {
             return QList{edited(1, [](LibraryRecord& r) { r.generated.render = 800'000'000; })};
         }},
        {"the oldest verification is verified again",
         [&] {
             // Moves the oldest date, 2 March, to 1 April. Among the twelve main libraries the
             // oldest is then position 2, on 3 March, so a remembered minimum has to be looked up
             // again.
             return QList{edited(1, [](LibraryRecord& r) {
                 r.verifiedAt = QDateTime(QDate(2026, 4, 1), QTime(8, 0), Qt::UTC);
             })};
         }},
        {"a never verified library is verified",
         [&] {
             // 1 February is earlier than the other dates, so a first verification can also become
             // the oldest one.
             return QList{edited(0, [](LibraryRecord& r) {
                 r.verifiedAt = QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);
             })};
         }},
        {"missing media and rushes inside",
         [&] {
             return QList{edited(4, [](LibraryRecord& r) {
                 r.media.missingCount = 3;
                 r.media.internalCount = 5;
                 r.originalMediaSize = 9'000'000;
             })};
         }},
        {"the backup gets older and larger",
         [&] { return QList{edited(12, [](LibraryRecord& r) { r.totalSize *= 2; })}; }},
        {"several at once, as a verification merges them",
         [&] {
             QList<LibraryRecord> out;
             // Positions 3, 5 and 7 end without render files, and 6 and 8 with 400 MB. Positions 3
             // and 6 get their first verification date here, so one merge changes several sums at
             // once.
             for (int at : {3, 5, 6, 7, 8}) {
                 out << edited(at, [at](LibraryRecord& r) {
                     r.generated.render = at % 2 ? 0 : 400'000'000;
                     r.totalSize += at;
                     r.verifiedAt = QDateTime(QDate(2026, 5, at), QTime(8, 0), Qt::UTC);
                 });
             }
             return out;
         }},
        {"a main library is renamed as a dated copy",
         [&] {
             return QList{edited(
                 9, [](LibraryRecord& r) { r.name = QStringLiteral("Short (2024-01-02)"); })};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<std::pair<QString, LibraryRecord>> replacements;
        for (const LibraryRecord& record : c.changes()) {
            // The id is read after the edit, so an edit must leave alone whatever the id is made
            // from.
            replacements.push_back({record.id(), record});
        }
        store->replaceLibraries(replacements);
        settle();
        QToolBar freshBar;
        // Built after the change, so it has never seen the earlier state and cannot share a
        // mistake made while updating.
        auto fresh = view(freshBar);
        settle();
        EXPECT_EQ(shown(*v), shown(*fresh));
        EXPECT_EQ(v->listModel()->totals(), fresh->listModel()->totals());
        EXPECT_EQ(status.summaryText(), countedSummary());
    }
}

// The search and the switch, typed and flipped between records replaced in place (rows that
// move, leave or join those to work on, get another name): the listed rows are at every step
// those a page built afresh with the same query and switch lists, in the same order.
TEST_F(CheckupCatalogChanges, TheSearchListsWhatAFullFilterListsAfterAnySequenceOfChanges) {
    QToolBar bar;
    auto v = view(bar);
    settle();
    // Covers a query that grows letter by letter, other case, spaces around and inside, and
    // accents. "zzz" matches nothing until a rename picks it, and the empty text at the end lifts
    // the search.
    const QStringList queries{
        QStringLiteral("w"),    QStringLiteral("we"),     QStringLiteral("wedding"),
        QStringLiteral("WED"),  QStringLiteral(" trip "), QStringLiteral("trip p"),
        QStringLiteral("été"),  QStringLiteral("ÉTÉ"),    QStringLiteral("a"),
        QStringLiteral("ad s"), QStringLiteral("zzz"),    QString(),
    };
    // A fixed seed gives the same sequence on every run, so a failing step can be reached again.
    std::mt19937 random(46);
    // Keeps the random edits to positions 0 to 11, away from the backup and the offline library.
    const int mains = 12;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        switch (random() % 4) {
            case 0:
                v->searchField()->setText(queries[int(random() % queries.size())]);
                break;
            case 1:
                v->inOrderSwitch()->setChecked(!v->inOrderSwitch()->isChecked());
                break;
            case 2: {
                LibraryRecord record = store->libraries()[int(random() % mains)];
                // About one time in three the library has nothing left to clean; otherwise it gets
                // 100 MB to 2 GB. Rows therefore move, leave the list and come back.
                record.generated.render =
                    random() % 3 == 0 ? 0 : qint64(100'000'000) * (1 + random() % 20);
                store->replaceLibraries({{record.id(), record}});
                break;
            }
            default: {
                LibraryRecord record = store->libraries()[int(random() % mains)];
                // Names are made from the queries, so a rename can make a row start or stop
                // matching the current search. The last, empty query is left out, and the step
                // number keeps names apart: " trip " at step 7 gives "trip 7".
                record.name = queries[int(random() % (queries.size() - 1))].trimmed() +
                              QStringLiteral(" ") + QString::number(step);
                store->replaceLibraries({{record.id(), record}});
                break;
            }
        }
        settle();
        QToolBar freshBar;
        auto fresh = view(freshBar);
        // The new page gets the search and the switch after it is built, so it filters the whole
        // catalog in one go.
        fresh->searchField()->setText(v->searchField()->text());
        fresh->inOrderSwitch()->setChecked(v->inOrderSwitch()->isChecked());
        settle();
        // Stops at the first difference, since the later steps build on the same page. The message
        // names the query and the switch needed to see it again.
        ASSERT_EQ(listedIDs(*v), listedIDs(*fresh))
            << "query \"" << v->searchField()->text().toStdString() << "\", in order shown "
            << v->inOrderSwitch()->isChecked();
        // isVisibleTo asks whether the label would show if its page did, so the answer does not
        // depend on the window itself.
        EXPECT_EQ(v->emptyListLabel()->isVisibleTo(v.get()),
                  fresh->emptyListLabel()->isVisibleTo(fresh.get()));
        // The label's text matters only while it shows, so a leftover text in a hidden label is
        // not compared.
        if (fresh->emptyListLabel()->isVisibleTo(fresh.get())) {
            EXPECT_EQ(v->emptyListLabel()->text(), fresh->emptyListLabel()->text());
        }
    }
}

}  // namespace
}  // namespace moravela
