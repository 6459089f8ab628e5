/*
 * Checks the main window's title and smallest size, and that a catalog which cannot be saved leads
 * to a single warning. The failure is real: a folder is put where the catalog file belongs. It is
 * provoked once with the window open and once before the window exists.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>
#include <QTest>

#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"
#include "views/shell/MainWindow.h"

namespace moravela {
namespace {

TEST(MainWindow, KeepsItsTitleAndMinimumSize) {
    // Declared first so that it outlives the store and the window.
    test::TempHome home;
    // The store is given a volume list that is always empty, so the machine's own disks play no
    // part.
    CatalogStore store([] { return QList<MountedVolume>(); });
    MainWindow window(store);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Moravela"));
    EXPECT_EQ(window.minimumSize(), QSize(1180, 640));
}

TEST(MainWindow, ShowsOneWarningWhenTheCatalogCannotBeSaved) {
    test::TempHome home;
    CatalogStore store([] { return QList<MountedVolume>(); });
    MainWindow window(store);
    window.show();
    // A folder where the catalog file belongs makes every save fail.
    ASSERT_TRUE(QDir().mkpath(CatalogStore::catalogPath() + QStringLiteral("/blocked")));

    EXPECT_FALSE(store.save());
    EXPECT_FALSE(store.save());
    store.removeFromCatalog({});

    // Counts every message box under the window, shown or hidden, so a second one would be noticed
    // even if it never appeared.
    const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("The catalog could not be saved."));
    EXPECT_FALSE(boxes[0]->informativeText().isEmpty());
    boxes[0]->close();
}

TEST(MainWindow, ToldOfASaveThatFailedBeforeItWasOpen) {
    test::TempHome home;
    CatalogStore store([] { return QList<MountedVolume>(); });
    ASSERT_TRUE(QDir().mkpath(CatalogStore::catalogPath() + QStringLiteral("/blocked")));
    // As when the store's first save at start-up fails: nobody listens yet.
    ASSERT_FALSE(store.save());

    MainWindow window(store);
    window.show();
    // The warning may arrive through the event loop after the window is built, so it is awaited
    // and not expected at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChildren<QMessageBox*>().isEmpty(); }));
    EXPECT_EQ(window.findChildren<QMessageBox*>().size(), 1);
}

}  // namespace
}  // namespace moravela
