/*
 * Drives the backup cleanup sheet on a store filled with made-up library records, and checks what
 * it plans to delete, what it keeps and which job its button starts. Most tests catalogue some
 * records, open the sheet with their ids and wait for the plan, which arrives after the sheet is
 * shown, so labels, list and button are read only once it is there. Ticking the keep-newest box
 * brings another plan that must be waited for in turn. One test goes through the row menu of the
 * library table instead, and the last one renders the sheet in light and dark.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/OpenFiles.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/advanced/ContentView.h"
#include "views/advanced/LibraryTableModel.h"
#include "views/clean/BackupCleanupSheet.h"
#include "views/common/Appearance.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/StyleTestSupport.h"

namespace moravela {
namespace {

using test::Installed;

class BackupCleanupSheetTest : public ::testing::Test {
  protected:
    // The expected texts are English literals, so the language is set before the store or a sheet
    // exists.
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
    }
    // Sheets are locals of the test bodies, so they are gone by now. The store is shut down first
    // and then destroyed here, while the fixture that made it and the installed fake still exist;
    // left to the member destructors, it would outlive the fake.
    void TearDown() override {
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
    }
    // A backup of library on "Studio", made on that day of March 2026.
    LibraryRecord backup(const QString& library, int day, qint64 size = 1'000'000'000) const {
        // Starts from an ordinary fixture library and overwrites what makes it a backup: the path,
        // the name and the size. Fields not set below keep the values of library "x".
        LibraryRecord r = fixture.library(QStringLiteral("x"));
        // The day is padded to two digits: library "Wedding" and day 3 give "Final Cut
        // Backups/Wedding/20260303_1000_GMT+1.fcpbundle". The folder names the library the backup
        // belongs to and the file name carries the date, so two calls with the same library and
        // day describe the same backup.
        r.relativePath =
            QStringLiteral("Final Cut Backups/") + library +
            QStringLiteral("/202603%1_1000_GMT+1.fcpbundle").arg(day, 2, 10, QLatin1Char('0'));
        r.name = QStringLiteral("202603%1_1000_GMT+1").arg(day, 2, 10, QLatin1Char('0'));
        r.lastKnownPath = fixture.studio.path() + QLatin1Char('/') + r.relativePath;
        r.totalSize = size;
        return r;
    }
    // Selects the chosen records by id alone, so the sheet has to find them in the store:
    // catalogue them before calling this. The caller owns the sheet, which comes back already
    // shown but with its plan still to come. An empty list gives an empty selection, for which a
    // plan arrives too.
    std::unique_ptr<BackupCleanupSheet> open(const QList<LibraryRecord>& chosen) {
        BackupCleanupRequest request;
        for (const LibraryRecord& r : chosen) {
            request.selection.insert(r.id());
        }
        auto sheet = std::make_unique<BackupCleanupSheet>(*store, request);
        sheet->show();
        return sheet;
    }
    // Runs the event loop until the sheet has its first plan, for at most 20 seconds, and returns
    // false on a timeout. Once a plan is there this returns true at once, so it can't be used to
    // wait for a later plan; those waits look at the plan's content.
    static bool waitForPlan(BackupCleanupSheet& sheet) {
        return QTest::qWaitFor([&] { return sheet.plan().has_value(); }, 20000);
    }
    // Reads one group of the list as "library date" rows: index 0 holds the backups to delete,
    // index 1 the ones kept. It reads the items and not the screen, so it works while the list is
    // folded. A missing group and an empty one both give an empty list, so a size of 0 doesn't
    // tell them apart.
    static QStringList section(const BackupCleanupSheet& sheet, int index) {
        QStringList out;
        const QTreeWidgetItem* top = sheet.list()->topLevelItem(index);
        for (int i = 0; top && i < top->childCount(); ++i) {
            out << top->child(i)->text(0) + QLatin1Char(' ') + top->child(i)->text(1);
        }
        return out;
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    test::FakeRunningApplications running;
    // Declared after the fake it points to, so it is destroyed before it.
    Installed<RunningApplications> installed{&running};
};

TEST_F(BackupCleanupSheetTest, BeforeThePlanOnlyTheProgressAndTwoButtonsShow) {
    // Nothing is selected and the event loop isn't waited on before the checks below, so they see
    // the sheet as it is without a plan.
    auto sheet = open({});
    EXPECT_TRUE(sheet->progress()->isVisible());
    EXPECT_FALSE(sheet->summary()->isVisible());
    EXPECT_EQ(sheet->moveButton()->text(), QStringLiteral("Move 0 Backups to the Moravela Trash"));
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
    // This sheet deletes: no button answers Return.
    for (QPushButton* button : {sheet->cancelButton(), sheet->moveButton()}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    ASSERT_TRUE(waitForPlan(*sheet));
    EXPECT_FALSE(sheet->progress()->isVisible());
}

TEST_F(BackupCleanupSheetTest, MainLibrariesAloneAreLeftAlone) {
    const QList<LibraryRecord> mains{fixture.library(QStringLiteral("A")),
                                     fixture.library(QStringLiteral("B")),
                                     fixture.library(QStringLiteral("C"))};
    // The three libraries are catalogued and selected, but their paths are not those of backups:
    // the plan deletes nothing, counts them in the ignored line and leaves the button disabled.
    test::ShellFixture::catalog(*store, mains);
    auto sheet = open(mains);
    ASSERT_TRUE(waitForPlan(*sheet));
    EXPECT_EQ(sheet->summary()->text(),
              QStringLiteral("0 backups to delete (") + byteCountText(0) +
                  QStringLiteral(") · the most recent backup of 0 libraries is kept."));
    EXPECT_TRUE(sheet->ignoredLine()->isVisible());
    EXPECT_EQ(sheet->ignoredLine()->text(),
              QStringLiteral("3 selected libraries aren't backups: they are left alone."));
    EXPECT_TRUE(sheet->diskLines().isEmpty());
    EXPECT_FALSE(sheet->goneBox()->isVisible());
    EXPECT_FALSE(sheet->openLine()->isVisible());
    EXPECT_FALSE(sheet->moveButton()->isEnabled());
}

TEST_F(BackupCleanupSheetTest, TheNewestBackupOfACataloguedLibraryIsKept) {
    const LibraryRecord main = fixture.library(QStringLiteral("Wedding"));
    // The newest, day 3, stands in the middle, so a plan that kept the first or the last of the
    // selection would fail here.
    const QList<LibraryRecord> backups{backup(QStringLiteral("Wedding"), 1),
                                       backup(QStringLiteral("Wedding"), 3),
                                       backup(QStringLiteral("Wedding"), 2)};
    test::ShellFixture::catalog(*store, QList<LibraryRecord>{main} + backups);
    auto sheet = open(backups);
    ASSERT_TRUE(waitForPlan(*sheet));

    // Days 1 and 2 go, at 1,000,000,000 bytes each, which makes the 2,000,000,000 in the summary
    // and in the line of the disk. Day 3 is the one kept.
    EXPECT_EQ(sheet->summary()->text(),
              QStringLiteral("2 backups to delete (") + byteCountText(2'000'000'000) +
                  QStringLiteral(") · the most recent backup of 1 libraries is kept."));
    ASSERT_EQ(sheet->diskLines().size(), 1);
    EXPECT_TRUE(sheet->diskLines()[0]->text().endsWith(QStringLiteral("Studio: 2 backups · ") +
                                                       byteCountText(2'000'000'000)));
    EXPECT_EQ(section(*sheet, 0).size(), 2);
    ASSERT_EQ(section(*sheet, 1).size(), 1);
    // The date of the row is the one in the backup's name: 20260303_1000 shows as 3 March 2026,
    // 10:00.
    EXPECT_EQ(
        section(*sheet, 1)[0],
        QStringLiteral("Wedding ") + formatDate(QDateTime(QDate(2026, 3, 3), QTime(10, 0)), true));
    // The list starts folded even though its rows are already filled in; the toggle only shows it.
    EXPECT_FALSE(sheet->list()->isVisible());
    sheet->listToggle()->click();
    EXPECT_TRUE(sheet->list()->isVisible());
    EXPECT_EQ(sheet->moveButton()->text(), QStringLiteral("Move 2 Backups to the Moravela Trash"));
    EXPECT_TRUE(sheet->moveButton()->isEnabled());
    EXPECT_FALSE(sheet->notice()->isShowingWarning());

    // Confirming starts the detached job with the planned backups and closes the sheet.
    sheet->moveButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_FALSE(store->jobs().isEmpty());
    // Copied, because the wait below still needs its id after the store has dropped the job from
    // its list.
    const BackgroundJob job = store->jobs().last();
    EXPECT_EQ(job.title, QStringLiteral("Deleting backups"));
    // Indexes 0 and 2 are days 1 and 2; the kept day 3 must not reach the job.
    EXPECT_EQ(job.libraryIDs, (QSet<QString>{backups[0].id(), backups[2].id()}));
    // Waits for the job to leave the store's list, so that it isn't still running when TearDown
    // shuts the store down.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::none_of(store->jobs().begin(), store->jobs().end(),
                                [&](const BackgroundJob& j) { return j.id == job.id; });
        },
        20000));
}

TEST_F(BackupCleanupSheetTest, ALibraryGoneFromTheCatalogCanKeepItsNewestOnRequest) {
    const QList<LibraryRecord> backups{backup(QStringLiteral("Old"), 1),
                                       backup(QStringLiteral("Old"), 2)};
    // Only the backups are catalogued, not a library "Old" itself. That is what makes the library
    // count as gone, and by default both backups go, the newest included.
    test::ShellFixture::catalog(*store, backups);
    auto sheet = open(backups);
    ASSERT_TRUE(waitForPlan(*sheet));
    EXPECT_TRUE(sheet->goneBox()->isVisible());
    EXPECT_EQ(sheet->goneLine()->text(),
              QStringLiteral("1 library is no longer in the catalog: all its selected "
                             "backups can go."));
    EXPECT_EQ(section(*sheet, 0).size(), 2);
    EXPECT_EQ(section(*sheet, 1).size(), 0);
    EXPECT_EQ(sheet->moveButton()->text(), QStringLiteral("Move 2 Backups to the Moravela Trash"));

    sheet->keepNewestBox()->click();
    // The first plan already exists, so waiting for a plan would return at once with the old one.
    // The kept count going from 0 to 1 shows that the new plan is in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->plan()->kept.size() == 1; }, 20000));
    EXPECT_EQ(section(*sheet, 0).size(), 1);
    EXPECT_EQ(section(*sheet, 1).size(), 1);
    EXPECT_EQ(sheet->moveButton()->text(), QStringLiteral("Move 1 Backup to the Moravela Trash"));
}

TEST_F(BackupCleanupSheetTest, ThreeHundredBackupsShowTheHeavyTaskNotice) {
    QList<LibraryRecord> backups;
    for (int i = 0; i < 301; ++i) {
        // Each round starts from the same backup and then gets its own path and name, b0 to b300,
        // so that the catalogue holds 301 different records.
        LibraryRecord r = backup(QStringLiteral("Old"), 1, 1000);
        r.relativePath = QStringLiteral("Final Cut Backups/Old/b%1.fcpbundle").arg(i);
        r.name = QStringLiteral("b%1").arg(i);
        backups << r;
    }
    test::ShellFixture::catalog(*store, backups);
    auto sheet = open(backups);
    ASSERT_TRUE(waitForPlan(*sheet));
    ASSERT_EQ(sheet->plan()->toDelete.size(), 301);
    EXPECT_TRUE(sheet->notice()->isShowingWarning());
    // The estimate is a tenth of a second for each backup: 301 give 30.1 seconds.
    EXPECT_DOUBLE_EQ(sheet->notice()->seconds(), 30.1);
    // The library is gone from the catalogue, so this box takes one backup out of the deletion:
    // 301 becomes 300. That is exactly 30 seconds, which must still warn, so the limit itself
    // counts as heavy.
    sheet->keepNewestBox()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->plan()->toDelete.size() == 300; }, 20000));
    EXPECT_TRUE(sheet->notice()->isShowingWarning()) << "300 backups: 30 seconds";
}

TEST_F(BackupCleanupSheetTest, BackupsFinalCutProHoldsOpenAreLeftAlone) {
    const LibraryRecord main = fixture.library(QStringLiteral("Wedding"));
    const QList<LibraryRecord> backups{backup(QStringLiteral("Wedding"), 1),
                                       backup(QStringLiteral("Wedding"), 2),
                                       backup(QStringLiteral("Wedding"), 3)};
    test::ShellFixture::catalog(*store, QList<LibraryRecord>{main} + backups);
    class OneOpen final : public OpenFiles {
      public:
        QString path;
        // Whatever process is asked about, it holds one file open inside the package. The path is
        // below the backup and not the backup itself, so the sheet has to match by folder.
        QSet<QString> openBy(qint64) override { return {path + QStringLiteral("/Event/x")}; }
    } files;
    // The path, the fake and the running editor must be set before the sheet opens, because the
    // plan is worked out from them.
    files.path = store->path(backups[0]);
    Installed<OpenFiles> filesInstalled(&files);
    running.setFinalCutRunning(true);
    auto sheet = open(backups);
    ASSERT_TRUE(waitForPlan(*sheet));
    running.setFinalCutRunning(false);
    EXPECT_TRUE(sheet->openLine()->isVisible());
    EXPECT_EQ(sheet->openLine()->text(),
              QStringLiteral("1 backup is open in Final Cut Pro: left alone."));
    // Of the three, day 1 is open and day 3 is the newest and kept, so only day 2 is left to
    // delete.
    EXPECT_EQ(sheet->plan()->toDelete.size(), 1);
}

// The table's row menu opens both sheets with the libraries it was opened for.
TEST_F(BackupCleanupSheetTest, TheRowMenuOpensTheCleanAndBackupSheets) {
    const LibraryRecord a = fixture.library(QStringLiteral("A"));
    const LibraryRecord b = backup(QStringLiteral("A"), 1);
    test::ShellFixture::catalog(*store, {a, b});
    ContentView::Hooks hooks;
    // Answers yes for each kind of sheet, so that the menu offers both actions. The hooks are
    // static and outlive the view, which is why the test ends by setting empty ones.
    hooks.sheetIsBuilt = [](ActiveSheet::Kind) { return true; };
    ContentView::setHooks(hooks);
    QMainWindow window;
    auto* view = new ContentView(*store, *window.addToolBar(QStringLiteral("t")), &window);
    window.setCentralWidget(view);
    window.show();
    QCoreApplication::processEvents();
    // Finds an action by its visible text, or returns null when the menu doesn't have it.
    const auto action = [](QMenu& menu, const QString& text) -> QAction* {
        for (QAction* a : menu.actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    };
    // The menu is opened for a main library and a backup together. Both ids are passed on
    // unfiltered to either sheet; leaving main libraries alone is up to the cleanup sheet.
    std::unique_ptr<QMenu> menu(view->rowMenu({a.id(), b.id()}, nullptr));
    ASSERT_NE(menu, nullptr);
    QAction* clean = action(*menu, QStringLiteral("Clean Generated Files…"));
    QAction* backups = action(*menu, QStringLiteral("Delete Selected Backups…"));
    ASSERT_NE(clean, nullptr);
    ASSERT_NE(backups, nullptr);
    clean->trigger();
    ASSERT_TRUE(store->sheet().has_value());
    ASSERT_NE(store->sheet()->as<CleanRequest>(), nullptr);
    EXPECT_EQ(store->sheet()->as<CleanRequest>()->libraryIDs, (QSet<QString>{a.id(), b.id()}));
    // Kept to show that the second action replaces the active sheet by another one, with an id of
    // its own, though the first was never closed.
    const QString first = store->sheet()->id();
    backups->trigger();
    ASSERT_NE(store->sheet()->as<BackupCleanupRequest>(), nullptr);
    EXPECT_EQ(store->sheet()->as<BackupCleanupRequest>()->selection,
              (QSet<QString>{a.id(), b.id()}));
    EXPECT_NE(store->sheet()->id(), first);
    EXPECT_FALSE(store->sheet()->as<BackupCleanupRequest>()->id.isNull());

    // The menu of one row acts on that library alone.
    std::unique_ptr<QMenu> single(view->rowMenu({b.id()}, nullptr));
    action(*single, QStringLiteral("Clean Generated Files…"))->trigger();
    EXPECT_EQ(store->sheet()->as<CleanRequest>()->libraryIDs, QSet<QString>{b.id()});
    ContentView::setHooks({});
}

TEST_F(BackupCleanupSheetTest, Previews) {
    test::useBuildResources();
    const LibraryRecord main = fixture.library(QStringLiteral("Wedding"));
    // "Trip to Lisbon" has no main library in the catalogue, so the picture also shows the part
    // for libraries that are gone.
    QList<LibraryRecord> backups{backup(QStringLiteral("Wedding"), 1),
                                 backup(QStringLiteral("Wedding"), 2),
                                 backup(QStringLiteral("Wedding"), 3),
                                 backup(QStringLiteral("Trip to Lisbon"), 4, 400'000'000)};
    test::ShellFixture::catalog(*store, QList<LibraryRecord>{main} + backups);
    for (const Appearance::Mode mode : {Appearance::Mode::light, Appearance::Mode::dark}) {
        // Set before the sheet is built, so that it is created in the mode it is pictured in.
        Appearance::apply(mode);
        const QString suffix =
            mode == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto sheet = open(backups);
        ASSERT_TRUE(waitForPlan(*sheet));
        sheet->listToggle()->click();
        const QImage image = test::renderOpaque(*sheet);
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QStringLiteral("/sheet-backup-cleanup-") + suffix +
                               QStringLiteral(".png")));
        // A pixel near the left edge, at half height, stands for the background: its lightness
        // must be below 128 in dark mode and not in light mode. This catches a picture saved in
        // the wrong mode.
        const QColor corner = image.pixelColor(2, image.height() / 2);
        EXPECT_EQ(corner.lightness() < 128, mode == Appearance::Mode::dark);
    }
    // The appearance is shared by the whole program, so it is put back for the tests that follow.
    Appearance::apply(Appearance::Mode::system);
}

}  // namespace
}  // namespace moravela
