#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <memory>

#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/ShellFixture.h"
#include "views/common/TripMissingMedia.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/MediaSection.h"
#include "views/relink/FindMediaSheet.h"

namespace moravela {
namespace {

// The library "Trip" on the disk "Studio", which has no file index, lost its links to A001.mov,
// which now lies in another folder of that disk, and to Lost.mov, which lies nowhere.
class InspectorSearchAgainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        VolumeIndexes::shared().clear();
        const QString root = fixture.studio.path();
        ASSERT_NO_FATAL_FAILURE(test::makeTripMissingMedia(root, issues, moved));
        CatalogStore::Hooks hooks;
        // No index is built: the search looks at the disk itself.
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        store = fixture.makeStore(hooks);
        record = fixture.library(QStringLiteral("Trip"));
        record.media = {};
        record.media.issues = issues;
        record.media.missingCount = 2;
        test::ShellFixture::catalog(*store, {record});
    }
    void TearDown() override {
        store->shutdown(CatalogStore::kQuitWait);
        VolumeIndexes::shared().clear();
    }

    // Waits for the library's search to be stored and returns the section showing it.
    MediaSection* searched(InspectorView& view) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return store->matches().contains(record.id()) &&
                       !store->matchingLibraries().contains(record.id());
            },
            60000));
        QCoreApplication::processEvents();
        view.rebuild();
        return view.detail()->media();
    }

    test::ShellFixture fixture;
    test::FakeFileLocator locator;  // covers no disk
    test::Installed<FileLocator> installed{&locator};
    std::unique_ptr<CatalogStore> store;
    LibraryRecord record;
    QList<MediaIssue> issues;
    QString moved;
};

TEST_F(InspectorSearchAgainTest, ADiskWithoutIndexIsSearchedAndTheBannerSaysWhen) {
    InspectorView view(*store, InspectorView::storeHooks());
    view.resize(330, 1000);
    view.show();
    view.setState({record.id()}, {record});
    view.rebuild();
    MediaSection* media = searched(view);
    MediaIssuesModel& model = *media->issues();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0).data(MediaIssuesModel::detailRole).toString(),
              QStringLiteral("Found in ") + moved);
    EXPECT_TRUE(store->jobs().isEmpty()) << "the walk's job ended";
    const QList<MediaFinder::DiskSearched> disks = store->searchedDisks(record.id());
    ASSERT_EQ(disks.size(), 1);
    EXPECT_TRUE(disks[0].walked);
    EXPECT_EQ(disks[0].name, QStringLiteral("Studio"));
    auto* banner = media->findChild<SearchSummaryBanner*>();
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(banner->searched(), nullptr);
    EXPECT_EQ(banner->searched()->text(),
              QStringLiteral("“Studio” last searched ") + formatDate(disks[0].searched, true));
}

// An undo of a relink rescans the library, which brings its files back as missing, and forgets
// its search: the inspector showing it searches again, so the rows do not read "Not found" for
// a file that is there.
TEST_F(InspectorSearchAgainTest, AForgottenSearchIsMadeAgainWhileTheLibraryIsShown) {
    InspectorView view(*store, InspectorView::storeHooks());
    view.resize(330, 1000);
    view.show();
    view.setState({record.id()}, {record});
    view.rebuild();
    MediaSection* media = searched(view);
    ASSERT_EQ(media->issues()->index(0).data(MediaIssuesModel::detailRole).toString(),
              QStringLiteral("Found in ") + moved);

    store->forgetMatches({record.id()});
    QCoreApplication::processEvents();
    view.rebuild();
    media = searched(view);
    EXPECT_EQ(media->issues()->index(0).data(MediaIssuesModel::detailRole).toString(),
              QStringLiteral("Found in ") + moved);
    EXPECT_EQ(media->issues()->index(1).data(MediaIssuesModel::detailRole).toString(),
              QStringLiteral("Not found at /media/editor/Card B/Trip"));
}

}  // namespace
}  // namespace moravela
