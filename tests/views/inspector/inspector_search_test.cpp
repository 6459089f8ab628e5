/*
 * Follows the inspector's media search from the missing links to the repaired one. The fixture
 * lays out the files, puts an index of the disk into the process-wide VolumeIndexes and catalogues
 * one library with two issues: issues[0] can be found again, issues[1] cannot. Showing the view
 * starts the search in the background, so a test waits for the store to hold the matches, lets
 * queued events run and rebuilds the view before it reads a row. The first test goes on to the
 * sheet for a single file, the second to the bulk copy and relink, whose outcome it reads back
 * from the disk.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "engines/archive/ArchivePlaces.h"
#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/ShellFixture.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/common/StyleTestSupport.h"
#include "views/common/TripMissingMedia.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/LibraryDiskRows.h"
#include "views/inspector/MediaSection.h"
#include "views/relink/FindMediaSheet.h"

namespace moravela {
namespace {

// The inspector wired to the store as the application wires it, over real files: the library
// "Trip" on the disk "Studio" lost the link to A001.mov, which now lies in another folder of
// the same disk, and to Lost.mov, which lies nowhere.
class InspectorSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        VolumeIndexes::shared().clear();
        const QString root = fixture.studio.path();
        // The wrapper matters: an ASSERT that fails inside the helper leaves just the helper, and
        // SetUp would carry on with empty issues and an empty moved folder.
        ASSERT_NO_FATAL_FAILURE(test::makeTripMissingMedia(root, issues, moved));
        CancelToken token;
        // Built after the files are in place, so the index already lists A001.mov in its new
        // folder.
        VolumeIndexes::shared().put(
            VolumeIndex::build(fixture.studioVolume().id, root, nullptr, token), root);

        CatalogStore::Hooks hooks;
        // The test's own index stands; nothing else runs in the background.
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        store = fixture.makeStore(hooks);
        record = fixture.library(QStringLiteral("Trip"));
        // Drops the media figures the fixture gave the record, so that the list of issues and the
        // count set below agree: two issues, two missing files.
        record.media = {};
        record.media.issues = issues;
        record.media.missingCount = 2;
        test::ShellFixture::catalog(*store, {record});
    }
    void TearDown() override {
        // The store goes down first because its searches read the shared indexes; emptying those
        // is the last step, so that the next test does not inherit them.
        store->shutdown(CatalogStore::kQuitWait);
        VolumeIndexes::shared().clear();
    }

    test::ShellFixture fixture;
    test::FakeFileLocator locator;  // covers no disk: the index answers
    // Declared after the locator it points to and before the store. Members are destroyed in
    // reverse order, so the store goes first, then the installation, then the fake.
    test::Installed<FileLocator> installed{&locator};
    std::unique_ptr<CatalogStore> store;
    LibraryRecord record;
    QList<MediaIssue> issues;
    QString moved;
};

TEST_F(InspectorSearchTest, TheSearchFindsTheMovedFileAndFindOpensItsSheet) {
    InspectorView view(*store, InspectorView::storeHooks());
    view.resize(330, 1000);
    view.show();
    view.setState({record.id()}, {record});
    view.rebuild();
    LibraryDetail* detail = view.detail();
    ASSERT_NE(detail, nullptr);
    // The disk rows come first, under the header.
    auto* rows = detail->findChild<LibraryDiskRows*>();
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(rows->libraryRow()->text().contains(QStringLiteral("Studio")))
        << rows->libraryRow()->text().toStdString();

    // Shown, the media section starts the search by itself.
    ASSERT_TRUE(store->matchingLibraries().contains(record.id()));
    // The wait runs the event loop, which lets a result from the background reach the store; the
    // minute is an upper limit, not a delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->matches().contains(record.id()); }, 60000));
    QCoreApplication::processEvents();
    view.rebuild();
    MediaSection* media = view.detail()->media();
    ASSERT_EQ(view.detail(), detail) << "the same library is updated in place";
    EXPECT_FALSE(media->searching()->isVisible());
    EXPECT_TRUE(media->legend()->isVisible());
    MediaIssuesModel& model = *media->issues();
    // Rows keep the order of the issues: row 0 is the moved A001.mov, row 1 is Lost.mov.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0).data(MediaIssuesModel::detailRole).toString(),
              QStringLiteral("Found in ") + moved);
    EXPECT_EQ(model.index(0).data(MediaIssuesModel::detailToneRole).toInt(),
              int(MediaIssuesModel::Tone::green))
        << "the recorded size proves it";
    EXPECT_EQ(model.index(1).data(MediaIssuesModel::detailRole).toString(),
              QStringLiteral("Not found at /media/editor/Card B/Trip"));
    auto* banner = media->findChild<SearchSummaryBanner*>();
    ASSERT_NE(banner, nullptr) << "the search's result is stated";
    EXPECT_EQ(banner->title()->text(),
              QStringLiteral("1 found \u00b7 1 not found on connected disks"));
    auto* mark = banner->findChild<SheetParts::SymbolIcon*>(QStringLiteral("bannerSymbol"));
    ASSERT_NE(mark, nullptr) << "the mark is drawn beside the title";
    EXPECT_EQ(mark->symbol(), Symbol::infoCircle);
    EXPECT_TRUE(media->relinkVerifiedButton()->isVisible());

    // Return on the found file's row, then the painted button of the other row.
    QListView& list = *media->issueList();
    list.setFocus();
    // Return acts on the current row, so the row has to be made current before the key is sent.
    list.setCurrentIndex(model.index(0));
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_TRUE(store->sheet().has_value());
    const FindMediaRequest* find = store->sheet()->as<FindMediaRequest>();
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->issue, issues[0]);
    EXPECT_EQ(find->libraryID, record.id());

    // Cleared so that the checks after the click cannot pass on the sheet the Return key opened.
    store->setSheet(std::nullopt);
    // The button is painted by the delegate and is no widget, so its place is worked out from the
    // row's rectangle and the font. That rectangle is in viewport coordinates, which is why the
    // click goes to the viewport and not to the list.
    const QRect button =
        MediaIssueDelegate::findButtonRect(list.visualRect(model.index(1)), Brand::calloutFont());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_TRUE(store->sheet().has_value());
    ASSERT_NE(store->sheet()->as<FindMediaRequest>(), nullptr);
    EXPECT_EQ(store->sheet()->as<FindMediaRequest>()->issue, issues[1]);
}

// The verified file is copied into the library's archive folder on the real disk and the
// library's link points at the copy; the file found stays where it was.
TEST_F(InspectorSearchTest, TheVerifiedRelinkCopiesIntoTheArchiveAndRelinks) {
    // Stands in for the list of running applications during the test, so the result does not
    // depend on what happens to run on the machine.
    test::FakeRunningApplications apps;
    test::Installed<RunningApplications> installedApps(&apps);
    InspectorView view(*store, InspectorView::storeHooks());
    view.resize(330, 1000);
    view.show();
    view.setState({record.id()}, {record});
    view.rebuild();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->matches().contains(record.id()); }, 60000));
    QCoreApplication::processEvents();
    view.rebuild();
    MediaSection* media = view.detail()->media();
    QPushButton* button = media->relinkVerifiedButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(),
              QStringLiteral("Copy into the archive and relink the 1 verified file"));
    // Read before the press, so the copy and the source are both compared with the bytes from
    // before the relink.
    const QByteArray found = test::readFile(moved + QStringLiteral("/A001.mov"));

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(media->working());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(media->relinkVerifiedSpinner()->isVisible());
    // A second press while it runs starts nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    // The section is asked for anew at each poll and again after the rebuild, so the test does not
    // lean on a pointer taken before the store changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.detail()->media()->working(); }, 60000));
    QCoreApplication::processEvents();
    view.rebuild();
    media = view.detail()->media();
    ASSERT_TRUE(media->message()->isVisible()) << "Lost.mov is still missing";
    EXPECT_TRUE(media->message()->text().endsWith(QStringLiteral("1 file relinked")))
        << media->message()->text().toStdString();
    EXPECT_TRUE(media->message()->property("ok").toBool());

    const QString archive =
        ArchivePlaces::folder(record.id(), record.displayName(), store->path(record));
    const QString copy = archive + QStringLiteral("/A001.mov");
    EXPECT_EQ(test::readFile(copy), found);
    // Both sides are made canonical, so a temporary folder reached through a symbolic link does
    // not make two spellings of one path differ. A link to an absent file would give an empty path
    // and fail.
    EXPECT_EQ(QFileInfo(QFileInfo(issues[0].linkPath).symLinkTarget()).canonicalFilePath(),
              QFileInfo(copy).canonicalFilePath());
    EXPECT_EQ(test::readFile(moved + QStringLiteral("/A001.mov")), found)
        << "the file found stays where it was";
    // The link of the file that was not found keeps its old, dangling target: the bulk relink
    // touches verified files alone.
    EXPECT_EQ(QFileInfo(issues[1].linkPath).symLinkTarget(),
              QStringLiteral("/media/editor/Card B/Trip/Lost.mov"));
    EXPECT_FALSE(media->relinkVerifiedButton()->isVisible()) << "nothing verified is left";
}

}  // namespace
}  // namespace moravela
