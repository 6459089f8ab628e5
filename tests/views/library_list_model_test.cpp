/*
 * Checks the table model behind the list of libraries: its status texts, its headers, and that
 * reloading it does not touch the disk on the main thread. The first test drives a CatalogStore
 * through changes of catalog, disks, presence and language, and compares the rows after each look.
 * A fake path probe counts the looks and the thread they came from, which is how a blocking reload
 * would show.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "model/Localization.h"
#include "platform/PathProbe.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/TestEnvironment.h"
#include "views/LibraryListModel.h"

namespace moravela {
namespace {

// lastKnownPath points to a folder under /old/ that these tests don't create, so a library can
// only be found through its disk's mount point and relativePath. The name is the file name without
// its extension: "Wedding.fcpbundle" gives "Wedding".
LibraryRecord library(const QString& volumeID, const QString& relativePath) {
    LibraryRecord r;
    r.volumeID = volumeID;
    r.relativePath = relativePath;
    r.name = QFileInfo(relativePath).completeBaseName();
    r.lastKnownPath = QStringLiteral("/old/") + relativePath;
    r.lastScanned = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // Counted already, so the store starts no archive recount of its own.
    r.archiveCopyCount = 0;
    return r;
}

// name | status, row by row.
QStringList rows(const LibraryListModel& model) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        out << model.index(r, LibraryListModel::name).data().toString() + QStringLiteral(" | ") +
                   model.index(r, LibraryListModel::status).data().toString();
    }
    // Sorted so that the comparison does not depend on the order in which the model lists its
    // rows.
    out.sort();
    return out;
}

class LibraryListModelTest : public ::testing::Test {
  protected:
    // The language is shared by the whole process and both tests end in French, so it is set back
    // for whatever runs next.
    void TearDown() override { Lang::shared().setLanguage(AppLanguage::en); }

    test::TempHome home;
    test::FakePathProbe probe;
    test::Installed<PathProbe> installed{&probe};
};

// The list is read again on the main thread at every change of the catalog, the disks, the
// libraries found present and the language; none of these reloads may wait for a disk.
TEST_F(LibraryListModelTest, ReloadsNeverAskTheDiskOnTheMainThread) {
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(QDir().mkpath(first.path() + QStringLiteral("/Wedding.fcpbundle")));
    ASSERT_TRUE(QDir().mkpath(second.path() + QStringLiteral("/Corporate.fcpbundle")));
    // Shared with the store's volume function, so a disk added to this list later is seen the next
    // time the store asks.
    auto mounted = std::make_shared<QList<MountedVolume>>(QList<MountedVolume>{
        {QStringLiteral("A"), QStringLiteral("One"), first.path(), false, false, {}, {}}});
    CatalogStore store([mounted] { return *mounted; });
    QSignalSpy looks(&store, &CatalogStore::presenceChanged);
    LibraryListModel model(store);
    QSignalSpy resets(&model, &LibraryListModel::modelReset);

    // One library for each status: Wedding exists on the mounted disk, Trip has no package there,
    // and Corporate belongs to disk B, which is not mounted yet.
    store.setLibraries({library(QStringLiteral("A"), QStringLiteral("Wedding.fcpbundle")),
                        library(QStringLiteral("A"), QStringLiteral("Trip.fcpbundle")),
                        library(QStringLiteral("B"), QStringLiteral("Corporate.fcpbundle"))});
    store.refreshPresence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks.count() == 1; }, 10000));
    EXPECT_EQ(rows(model),
              (QStringList{"Corporate | Disk offline", "Trip | Not found", "Wedding | Connected"}));

    // The second disk is plugged in: the list shows it at once, and its library's status
    // once the store's look on a worker came back.
    mounted->push_back(
        {QStringLiteral("B"), QStringLiteral("Two"), second.path(), false, false, {}, {}});
    // Makes the store read the volumes again, which leads to the second look at the packages.
    store.volumeRenamed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks.count() == 2; }, 10000));
    EXPECT_EQ(rows(model),
              (QStringList{"Corporate | Connected", "Trip | Not found", "Wedding | Connected"}));
    Lang::shared().setLanguage(AppLanguage::fr);
    EXPECT_EQ(rows(model),
              (QStringList{"Corporate | Connecté", "Trip | Introuvable", "Wedding | Connecté"}));

    // The catalog, the first look, the new disk, the second look and the language make five
    // changes.
    EXPECT_GE(resets.count(), 5) << "every change reloads the list";
    // Guards the check below: zero calls on the main thread would prove nothing if the probe had
    // not been used at all.
    EXPECT_GE(probe.calls(), 5) << "the store looked at the packages";
    EXPECT_EQ(probe.mainThreadCalls(), 0);
    // Ends the store's background work while the probe and the temporary folders still exist.
    store.shutdown(CatalogStore::kQuitWait);
}

TEST_F(LibraryListModelTest, EveryColumnHasItsHeaderInTheInterfaceLanguage) {
    CatalogStore store([] { return QList<MountedVolume>{}; });
    LibraryListModel model(store);
    const auto headers = [&] {
        QStringList out;
        for (int c = 0; c < model.columnCount(); ++c) {
            out << model.headerData(c, Qt::Horizontal).toString();
        }
        return out;
    };
    EXPECT_EQ(headers(),
              (QStringList{"Library", "Disk", "Status", "Library Size", "Archive Disk"}));
    // Created just before the switch so that it counts only that change: one signal has to
    // announce the new headers, as views keep the old texts until they are told.
    QSignalSpy changed(&model, &LibraryListModel::headerDataChanged);
    Lang::shared().setLanguage(AppLanguage::fr);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(headers(), (QStringList{"Bibliothèque", "Disque", "Statut",
                                      "Taille de la bibliothèque", "Disque d'archive"}));
}

}  // namespace
}  // namespace moravela
