/*
 * Checks that the store turns a catalog mixing main libraries, backups and an offline library into
 * one checkup for each main library, and that a search report given to the store afterwards shows
 * in the next list of checkups.
 */
#include <gtest/gtest.h>

#include "store/CatalogStore.h"
#include "support/ShellFixture.h"

namespace moravela {
namespace {

TEST(StoreCheckups, OneCheckupPerMainLibraryInCatalogOrderWithItsBackupsAndDisk) {
    test::ShellFixture fixture;
    auto store = fixture.makeStore();
    LibraryRecord film =
        fixture.library(QStringLiteral("Film"), 2'000'000'000, 300'000'000, 50'000'000);
    film.generated.proxy = 900'000'000;
    const LibraryRecord away = test::ShellFixture::offlineLibrary(QStringLiteral("Away"));
    LibraryRecord older = fixture.library(QStringLiteral("Film"));
    older.relativePath = QStringLiteral("Final Cut Backups/Film/20240101_1200.fcpbundle");
    older.name = QStringLiteral("20240101_1200");
    LibraryRecord newer = older;
    newer.relativePath = QStringLiteral("Final Cut Backups/Film/20240301_1200.fcpbundle");
    newer.name = QStringLiteral("20240301_1200");
    // The older backup stands before its own library and the newer one after it, so finding the
    // newer at backups[0] shows an order of newest first, not catalog order.
    test::ShellFixture::catalog(*store, {away, older, film, newer});

    const QList<LibraryCheckup> items = store->checkups({GeneratedKind::render});
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].lib.id(), away.id());
    EXPECT_FALSE(items[0].online);
    EXPECT_TRUE(items[0].backups.isEmpty());

    EXPECT_EQ(items[1].lib.id(), film.id());
    EXPECT_TRUE(items[1].online);
    // Only the render kind was asked for, so the 900'000'000 of proxy set above stays out of the
    // sum.
    EXPECT_EQ(items[1].reclaimable, 300'000'000);
    ASSERT_EQ(items[1].backups.size(), 2);
    EXPECT_EQ(items[1].backups[0].id(), newer.id());
    EXPECT_EQ(items[1].extraBackups().first().id(), older.id());
    // No copies-elsewhere search has reported for either library yet.
    EXPECT_EQ(items[1].state(CheckupStep::duplicates), StepState::unknown);

    // A finished search that found nothing: the step is done.
    store->setDuplicates({{film.id(), DuplicateReport{}}});
    // The list is asked for again, since items was built before the report came in; index 1 is
    // Film, after Away.
    const LibraryCheckup searched = store->checkups({GeneratedKind::render}).at(1);
    EXPECT_EQ(searched.state(CheckupStep::duplicates), StepState::done);
    EXPECT_EQ(searched.detail(CheckupStep::duplicates), QStringLiteral("No duplicates"));
    EXPECT_TRUE(StepActions::buttons(CheckupStep::duplicates, searched).isEmpty());
}

}  // namespace
}  // namespace moravela
