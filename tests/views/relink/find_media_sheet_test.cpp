/*
 * Tests the find-media sheet from its small parts up to a full relink and undo. FindMediaSheetTest
 * opens the sheet on one missing link with a search that returns fixed paths, so a test starts
 * from known rows and follows a click to the report or to a refusal. The last test uses two real
 * disks and the sheet's own search instead. Search and relink finish in the background, so the
 * tests run the event loop until results() or report() has a value before they read the widgets
 * that depend on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <memory>

#include "engines/archive/Relinker.h"
#include "engines/scanning/VolumeIndex.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "support/Volumes.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"
#include "views/relink/FindMediaDisks.h"
#include "views/relink/FindMediaSheet.h"

namespace moravela {
namespace {

// Compared whole with the report's only error and with the line on the sheet, so it has to match
// the English message letter for letter.
const QString kBusy = QStringLiteral(
    "Another operation is running on this library: wait until it ends (see the bottom of the "
    "main window).");

TEST(FindMediaParts, FileDetails) {
    Lang::shared().setLanguage(AppLanguage::en);
    QTemporaryDir dir;
    const QString file = dir.filePath("A001.MOV");
    ASSERT_TRUE(test::writeFile(file, QByteArray(1500, 'a')));
    const QDateTime when = QDateTime(QDate(2025, 6, 1), QTime(14, 30), Qt::LocalTime);
    {
        // The file must be open for setFileTime to work, and the block closes it before its
        // attributes are read. The fixed time makes the expected text predictable.
        QFile stamped(file);
        ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
        ASSERT_TRUE(stamped.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // The existing file gives its size and date joined by a dot; the path that was never created
    // gives an empty text, not an error.
    const std::pair<QString, QString> cases[] = {
        {file, byteCountText(1500) + " · " + trf("modified %@", formatDate(when, true))},
        {dir.filePath("gone.mov"), QString()},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        const QHash<QString, CatalogStore::FileAttributes> read =
            CatalogStore::readFileAttributes({path});
        // A path without an entry is handed to fileDetails as nullopt, which is the case of the
        // file that is gone.
        const auto found = read.constFind(path);
        EXPECT_EQ(
            FindMediaSheet::fileDetails(found == read.constEnd()
                                            ? std::nullopt
                                            : std::optional<CatalogStore::FileAttributes>(*found)),
            expected);
    }
}

TEST(FindMediaParts, Banner) {
    Lang::shared().setLanguage(AppLanguage::en);
    struct Case {
        int found;
        int notFound;
        QString title;
        bool explained;
        bool green;
    };
    // One file not found is enough to change the form: with 2 found and 3 not found the title
    // names both numbers, the explanation appears and allFound() is false. With none missing the
    // title counts the found files only, and "file" is singular just for 1.
    const Case cases[] = {
        {1, 0, "1 media file found", false, true},
        {3, 0, "3 media files found", false, true},
        {0, 1, "0 found · 1 not found on connected disks", true, false},
        {2, 3, "2 found · 3 not found on connected disks", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        SearchSummaryBanner banner(c.found, c.notFound);
        // endsWith leaves open what the banner puts in front of the words.
        EXPECT_TRUE(banner.title()->text().endsWith(c.title));
        EXPECT_EQ(banner.explanation() != nullptr, c.explained);
        EXPECT_EQ(banner.allFound(), c.green);
    }
    EXPECT_TRUE(SearchSummaryBanner::explanationText(1)->startsWith("1 file is on none"));
    EXPECT_TRUE(SearchSummaryBanner::explanationText(4)->startsWith("4 files are on none"));
}

// The library "Wedding" on the fixture's disk with one missing link, "A001.MOV".
class FindMediaSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
        LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
        const QString link =
            store->path(wedding) + QStringLiteral("/Day 1/Original Media/A001.MOV");
        // The link is a real one on disk with a target that does not exist, so a test can read it
        // back and see whether a relink touched it. Its target and the issue's expected path are
        // the same text.
        ASSERT_TRUE(test::symlinkTo(QStringLiteral("/Volumes/Card/A001.MOV"), link));
        request.libraryID = wedding.id();
        request.issue =
            MediaIssue{MediaIssue::Kind::missing, QStringLiteral("A001.MOV"), link,
                       QStringLiteral("/Volumes/Card/A001.MOV"), QStringLiteral("Day 1")};
        wedding.media.issues = {request.issue};
        test::ShellFixture::catalog(*store, {wedding});
    }

    // Returns a sheet whose search has already ended, so callers can use the banner, the rows and
    // the buttons straight away. An empty list stands for a search that found nothing.
    std::unique_ptr<FindMediaSheet> open(const QStringList& found) {
        FindMediaSheet::Seams seams;
        // Captured by value: the parameter is only a reference to the caller's list, while the
        // sheet with its search lives on after this function returns.
        seams.search = [found](const QString&) { return found; };
        auto sheet = std::make_unique<FindMediaSheet>(*store, request, nullptr, seams);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->results().has_value(); }, 10000));
        // Runs what is still queued after the results arrived, before the test looks at the rows.
        QCoreApplication::processEvents();
        return sheet;
    }
    RelinkReport waitForReport(FindMediaSheet& sheet) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.report().has_value(); }, 60000));
        // After a timeout the expectation has already failed; the empty report then lets the test
        // go on without reading an optional that has no value.
        return sheet.report().value_or(RelinkReport{});
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    FindMediaRequest request;
    test::FakeRunningApplications running;
    // Destroyed before the fake above it, as members go in reverse order, so the installed pointer
    // does not outlive its target. The two pairs below follow the same order.
    test::Installed<RunningApplications> installedRunning{&running};
    test::FakeFileViewer viewer;
    test::Installed<FileViewer> installedViewer{&viewer};
    test::FakeWorkspace workspace;
    test::Installed<Workspace> installedWorkspace{&workspace};
};

TEST_F(FindMediaSheetTest, SearchesOnceAndListsWhatItFound) {
    // Starts with no permits, so the search blocks in acquire() until the test has seen the
    // searching row. This also requires the search to run off the main thread: on it, the release
    // further down would never be reached.
    QSemaphore release;
    FindMediaSheet::Seams seams;
    int searches = 0;
    seams.search = [&](const QString& name) {
        ++searches;
        release.acquire();
        return QStringList{fixture.studio.path() + "/Cards/" + name};
    };
    FindMediaSheet sheet(*store, request, nullptr, seams);
    sheet.show();
    ASSERT_NE(sheet.searchingRow(), nullptr);
    EXPECT_EQ(sheet.banner(), nullptr);
    release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.results().has_value(); }, 10000));
    // Showing the sheet and drawing the results must not start a second search.
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(sheet.searchingRow(), nullptr);
    ASSERT_NE(sheet.banner(), nullptr);
    EXPECT_TRUE(sheet.banner()->title()->text().endsWith("1 media file found"));
    ASSERT_NE(sheet.listTitle(), nullptr);
    EXPECT_EQ(sheet.listTitle()->text(), "1 possible match");
    ASSERT_EQ(sheet.relinkButtons().size(), 1);
    EXPECT_TRUE(sheet.relinkButtons()[0]->isEnabled());
    EXPECT_EQ(sheet.closeButton()->text(), "Cancel");
    sheet.showButtons()[0]->click();
    // The click only starts the reveal. Waiting a moment first keeps the next line from taking a
    // count of 0 read before the request began for a finished one.
    QTest::qWait(50);
    ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
    EXPECT_EQ(viewer.revealed(), QList<QStringList>{{fixture.studio.path() + "/Cards/A001.MOV"}});
}

// What a row tells of its file was read with the search, on its worker: a redraw shows the
// same also once the file changed or went, and a file that could not be read shows no details.
TEST_F(FindMediaSheetTest, RowsShowWhatTheSearchReadOfTheirFiles) {
    const QString kept = fixture.studio.path() + "/Cards/A001.MOV";
    const QString gone = fixture.studio.path() + "/Other/A001.MOV";
    ASSERT_TRUE(test::writeFile(kept, QByteArray(1500, 'a')));
    auto sheet = open({kept, gone});
    // Collects the detail texts in view by the English words they contain, which relies on the
    // language chosen in SetUp. Labels hidden within the sheet are skipped.
    const auto detailsShown = [&] {
        QStringList shown;
        for (const QLabel* label : sheet->findChildren<QLabel*>()) {
            if (label->isVisibleTo(sheet.get()) && label->text().contains(" · modified ")) {
                shown << label->text();
            }
        }
        return shown;
    };
    const QStringList first = detailsShown();
    ASSERT_EQ(first.size(), 1) << "the path that cannot be read shows none";
    EXPECT_TRUE(first[0].startsWith(byteCountText(1500) + " · ")) << first[0].toStdString();

    // The file grows from 1500 to 90,000 bytes after the search. If a redraw read the disk again,
    // the size in the row would change and the comparison with the first texts would fail.
    ASSERT_TRUE(test::writeFile(kept, QByteArray(90'000, 'b')));
    running.setFinalCutRunning(true);  // a redraw of every row
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->finalCutWarning()->isVisible(); }, 5000));
    // The rows drawn again are shown once the event loop ran.
    EXPECT_TRUE(QTest::qWaitFor([&] { return detailsShown() == first; }, 2000))
        << detailsShown().join('\n').toStdString();
}

TEST_F(FindMediaSheetTest, NothingFoundShowsTheOrangeBannerAndOnlyCancel) {
    // One file was looked for and none found, so the banner gets 0 found and 1 not found, and no
    // list or relink button is built.
    auto sheet = open({});
    ASSERT_NE(sheet->banner(), nullptr);
    EXPECT_FALSE(sheet->banner()->allFound());
    ASSERT_NE(sheet->banner()->explanation(), nullptr);
    EXPECT_TRUE(sheet->banner()->explanation()->text().startsWith("1 file is on none"));
    EXPECT_EQ(sheet->listTitle(), nullptr);
    EXPECT_TRUE(sheet->relinkButtons().isEmpty());
    EXPECT_EQ(sheet->closeButton()->text(), "Cancel");
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(FindMediaSheetTest, FinalCutProRunningAtOpeningDisablesEveryRelink) {
    running.setFinalCutRunning(true);
    auto sheet = open({"/a/A001.MOV", "/b/A001.MOV"});
    EXPECT_EQ(sheet->listTitle()->text(), "2 possible matches");
    // The store's look at opening answers on its worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->finalCutWarning()->isVisible(); }, 5000));
    for (QPushButton* button : sheet->relinkButtons()) {
        EXPECT_FALSE(button->isEnabled());
    }
    // The end of Final Cut Pro is picked up through the check again button here. The answer comes
    // later, so the test waits for the warning to go before it expects enabled buttons.
    running.setFinalCutRunning(false);
    sheet->checkAgainButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->finalCutWarning()->isVisible(); }, 5000));
    for (QPushButton* button : sheet->relinkButtons()) {
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_EQ(running.mainThreadQueries(), 0) << "the sheet never asks the system itself";
}

TEST_F(FindMediaSheetTest, FinalCutProStartedAfterOpeningStopsTheRelink) {
    const QString found = fixture.studio.path() + "/Cards/A001.MOV";
    ASSERT_TRUE(test::writeFile(found, "clip"));
    auto sheet = open({found});
    ASSERT_TRUE(sheet->relinkButtons()[0]->isEnabled());
    // Changed after the button was seen enabled and right before the click, so the state shown at
    // opening must not be relied on when the relink starts.
    running.setFinalCutRunning(true);
    sheet->relinkButtons()[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->finalCutWarning()->isVisible(); }, 5000));
    // The refusal must leave nothing behind: no report, no archive folder on the disk and the link
    // with its old target.
    EXPECT_FALSE(sheet->report().has_value());
    EXPECT_FALSE(QFileInfo::exists(fixture.studio.path() + "/Moravela Archive"));
    EXPECT_EQ(SafeFs::readLink(request.issue.linkPath), QByteArray("/Volumes/Card/A001.MOV"));
}

TEST_F(FindMediaSheetTest, ARelinkWithOnlyErrorsShowsThemInOrange) {
    // The search names this path, but no file is written there, so the copy must fail and the
    // report holds errors with 0 relinked.
    const QString gone = fixture.studio.path() + "/Cards/A001.MOV";
    auto sheet = open({gone});
    // The same key is pressed again at the end of the test: before a relink it is ignored, after
    // one it closes the sheet as accepted, when the button reads "Done" instead of "Cancel".
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible()) << "Return does nothing before a relink";
    sheet->relinkButtons()[0]->click();
    const RelinkReport report = waitForReport(*sheet);
    EXPECT_EQ(report.relinked, 0);
    ASSERT_FALSE(report.errors.isEmpty());
    EXPECT_TRUE(sheet->resultTitle()->text().endsWith("0 files relinked"));
    EXPECT_EQ(sheet->resultTitle()->palette().color(QPalette::WindowText),
              SystemColors::orange(sheet->palette()));
    // Each error of the report gets a line of its own, in the report's order.
    EXPECT_EQ(sheet->errorLines().size(), report.errors.size());
    EXPECT_EQ(sheet->errorLines()[0]->text(), report.errors[0]);
    EXPECT_EQ(sheet->closeButton()->text(), "Done");

    sheet->openButton()->click();
    EXPECT_TRUE(sheet->isVisible()) << "opening in Final Cut Pro leaves the sheet open";
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// A library a background job works on is not relinked: the report says why.
TEST_F(FindMediaSheetTest, ABusyLibraryIsRefused) {
    const QString found = fixture.studio.path() + "/Cards/A001.MOV";
    ASSERT_TRUE(test::writeFile(found, "clip"));
    auto sheet = open({found});
    // The job names this library, which is what makes it busy. Unlike a running Final Cut Pro,
    // which shows a warning and gives no report, this refusal arrives as a report with one error.
    const BackgroundJob job =
        store->registerJob("Copy", {request.libraryID}, BackgroundJob::Unit::bytes);
    sheet->relinkButtons()[0]->click();
    const RelinkReport report = waitForReport(*sheet);
    EXPECT_EQ(report.errors, QStringList{kBusy});
    EXPECT_EQ(report.relinked, 0);
    EXPECT_FALSE(QFileInfo::exists(fixture.studio.path() + "/Moravela Archive"));
    EXPECT_EQ(sheet->errorLines()[0]->text(), kBusy);
    // Ends the job registered above, so that the store has none left when the fixture is taken
    // down.
    store->endJob(job.id, QString());
}

TEST_F(FindMediaSheetTest, AClosedSheetDropsTheSearchResult) {
    QSemaphore release;
    FindMediaSheet::Seams seams;
    seams.search = [&](const QString&) {
        release.acquire();
        return QStringList{"/x/A001.MOV"};
    };
    auto sheet = std::make_unique<FindMediaSheet>(*store, request, nullptr, seams);
    // The permit is given only after the sheet is destroyed, so the search cannot deliver its
    // answer while the sheet exists. There is no value to compare: the test passes if the late
    // answer does no harm.
    sheet.reset();
    release.release();
    QTest::qWait(100);  // the result arrives with no sheet to go to
    SUCCEED();
}

// Two real disks: the file moved to disk B is found through B's file index, copied into the
// library's archive folder on disk A and the link relinked to the copy; the undo puts the link
// back byte for byte and shows the first list again.
TEST(FindMediaSheetDisks, FindsCopiesRelinksAndUndoes) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 1024, test::uniqueLabel("FindA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, test::LoopFs::ext4, 32, test::uniqueLabel("FindB"));
    CatalogStore::Hooks hooks;
    // No scan takes place: the completion is posted to the store's event queue, so it runs when
    // the event loop turns and not inside the call that asked for the rescan.
    hooks.rescan = [](CatalogStore& s, const QSet<QString>&, std::function<void()> done) {
        QMetaObject::invokeMethod(&s, std::move(done), Qt::QueuedConnection);
    };
    // The fixture adds its two upkeep hooks to the one set here and leaves rescan as it is.
    test::FindMediaDisks fixture(*a, *b, hooks);
    CatalogStore& store = *fixture.store;
    const QString& link = fixture.link;
    const QString moved = b->path("Moved/A001.MOV");
    ASSERT_TRUE(test::writeFile(moved, test::randomBytes(300'000, 11)));
    // Has to come after the file is written, as the index records the disk as it is at this
    // moment.
    fixture.indexSecondDisk(*b);

    FindMediaSheet sheet(store, fixture.request);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.results().has_value(); }, 20000));
    EXPECT_EQ(*sheet.results(), QStringList{moved});
    sheet.relinkButtons()[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.report().has_value(); }, 60000));
    EXPECT_EQ(sheet.report()->relinked, 1) << sheet.report()->errors.join('\n').toStdString();
    const QString copy = a->path("Moravela Archive/Trip/A001.MOV");
    // The link holds its target as raw bytes, which may be written differently from the local
    // path, so it is decoded and passed through toLocal before the comparison.
    EXPECT_EQ(DiskPaths::toLocal(QFile::decodeName(*SafeFs::readLink(link))), copy);
    EXPECT_EQ(test::sha256sum(copy), test::sha256sum(moved));
    EXPECT_TRUE(QFileInfo::exists(moved)) << "the original stays where it is";

    sheet.undoButton()->click();
    // Both conditions are needed: the report goes away with the undo, but the sheet is ready again
    // only once working() is false too.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !sheet.report().has_value() && !sheet.working(); }, 60000));
    EXPECT_EQ(SafeFs::readLink(link), fixture.linkTarget);
    EXPECT_EQ(sheet.relinkButtons().size(), 1) << "the first list again";
    EXPECT_EQ(sheet.closeButton()->text(), "Cancel");
}

}  // namespace
}  // namespace moravela
