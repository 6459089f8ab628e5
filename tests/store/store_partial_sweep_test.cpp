// A start of the application removes the hidden partial items killed runs left on the
// connected disks (a killed copy in an archive folder, a killed library move's partial copy
// beside the libraries, an archive move's in "Moravela Archive"), and nothing else: an item a
// live run holds, a user's file named like one and what lies outside the places it looks at
// stay.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QUuid>
#include <memory>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/LibraryMover.h"
#include "engines/copy/RushExporter.h"
#include "model/Settings.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"
#include "support/CrashChild.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::partialsIn;
using test::uniqueLabel;

constexpr qint64 MiB = 1024 * 1024;

QString freshPartial(const QString& folder) {
    return folder + QLatin1Char('/') + PartialItems::freshName();
}

// The body of the child: only ever run by the tests below.
TEST(DISABLED_StartSweepChild, Run) {
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    const QStringList& a = task->arguments;
    CancelToken token;
    RushProgress progress;
    if (task->operation == QLatin1String("copy")) {
        RushExporter::testing::Hooks hooks;
        hooks.beforeRename = [](const QString&) { CrashPoint::reach("copy.beforeRename"); };
        const RushExporter::testing::ScopedHooks installed(hooks);
        (void)RushExporter::copyVerified(a.at(0), a.at(1), &progress, token);
    } else if (task->operation == QLatin1String("move")) {
        LibraryMover::move(a.at(0), a.at(1), progress, token);
    }
}

struct StartScene {
    LibraryRecord record;
    QString archive;         // the library's registered archive folder
    QString killedMoveFrom;  // the package a killed move was copying
    QStringList gone;        // what the start must remove
    QStringList kept;        // what it must leave, each with its content
    QHash<QString, QByteArray> content;
};

class StoreStartSweep : public ::testing::TestWithParam<LoopFs> {
  protected:
    void SetUp() override { Settings::setValue(QStringLiteral("autoScanOnMount"), false); }

    // The catalog holds the library; the store starts with both disks connected.
    std::unique_ptr<CatalogStore> start(const StartScene& s, CatalogStore::Start how) {
        CatalogStore::Hooks hooks;
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        hooks.readCatalog = [record = s.record](const QString&) {
            Catalog catalog;
            catalog.libraries = {record};
            return Result<Catalog>(catalog);
        };
        return std::make_unique<CatalogStore>([this] { return disks; }, hooks, how);
    }

    // Kills runs on the disk and leaves, by hand, what killed runs of other kinds leave.
    void makeScene(const test::LoopVolume& disk, const test::LoopVolume& other, StartScene& s) {
        s.record.volumeID = test::listedVolume(disk).id;
        s.record.relativePath = QStringLiteral("Jobs/Film.fcpbundle");
        s.record.name = QStringLiteral("Film");
        s.record.lastKnownPath = disk.path(s.record.relativePath);
        s.record.lastScanned = QDateTime::currentDateTimeUtc();
        const QString package = s.record.lastKnownPath;
        s.archive = disk.path(QStringLiteral("Moravela Archive/Film"));
        ArchiveIndex::set(s.archive, s.record.id());
        const auto keep = [&s](const QString& path, const QByteArray& data) {
            ASSERT_TRUE(test::writeFile(path, data));
            s.kept.append(path);
            s.content.insert(path, data);
        };
        keep(package + QStringLiteral("/Day/Original Media/a.mov"), test::randomBytes(4000, 1));
        keep(s.archive + QStringLiteral("/b.mov"), test::randomBytes(3000, 2));

        // A copy into the archive folder killed before its name was given.
        const QString card = disk.path(QStringLiteral("Card/c.mov"));
        keep(card, test::randomBytes(3 * MiB, 3));
        ASSERT_TRUE(test::runChildKilledAt(
            "copy.beforeRename", QStringLiteral("DISABLED_StartSweepChild.Run"),
            {QStringLiteral("copy"), home.path(), {card, s.archive + QStringLiteral("/c.mov")}}));
        // A library move into the folder of the catalogued library, killed mid-copy.
        s.killedMoveFrom = other.path(QStringLiteral("Jobs/Edit.fcpbundle"));
        keep(s.killedMoveFrom + QStringLiteral("/Day/Original Media/d.mov"),
             test::randomBytes(MiB, 4));
        keep(s.killedMoveFrom + QStringLiteral("/Day/Original Media/e.mov"),
             test::randomBytes(MiB, 5));
        ASSERT_TRUE(test::runChildKilledAt(
            "libraryMove.fileCopied", QStringLiteral("DISABLED_StartSweepChild.Run"),
            {QStringLiteral("move"), home.path(), {s.killedMoveFrom, disk.path("Jobs")}}));
        // The faults: both left their hidden partial items.
        const QStringList copyLeft = partialsIn(s.archive);
        const QStringList moveLeft = partialsIn(disk.path(QStringLiteral("Jobs")));
        ASSERT_EQ(copyLeft.size(), 1);
        ASSERT_EQ(moveLeft.size(), 1);
        ASSERT_TRUE(SafeFs::isDirectory(disk.path("Jobs/") + moveLeft.first()));
        s.gone << s.archive + QLatin1Char('/') + copyLeft.first()
               << disk.path("Jobs/") + moveLeft.first();
        // An archive move's partial folder in the disk's "Moravela Archive".
        const QString moved = freshPartial(disk.path(QStringLiteral("Moravela Archive")));
        ASSERT_TRUE(test::writeFile(moved + QStringLiteral("/f.mov"), "half an archive"));
        s.gone << moved;

        // A user's file named like ours, and a leftover inside a library, where a start does
        // not look (the bring-in sweeps its own).
        keep(s.archive + QStringLiteral("/.moravela-partial-notes.txt"), "notes");
        keep(freshPartial(package + QStringLiteral("/Day/Original Media")), "not looked at");
    }

    void expectKept(const StartScene& s) {
        for (const QString& path : s.kept) {
            EXPECT_EQ(test::readFile(path), s.content.value(path)) << path.toStdString();
        }
    }

    test::TempHome home;
    QList<MountedVolume> disks;
};

TEST_P(StoreStartSweep, AStartRemovesWhatKilledRunsLeftAndNothingElse) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, GetParam(), 600, uniqueLabel(QStringLiteral("start")));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("other")));
    StartScene s;
    ASSERT_NO_FATAL_FAILURE(makeScene(*disk, *other, s));
    // A partial file a live run holds in the archive folder.
    const QString held = freshPartial(s.archive);
    ASSERT_TRUE(test::writeFile(held, "being written"));
    const PartialLock lock = PartialLock::hold(held);
    ASSERT_TRUE(lock.held());
    for (const QString& path : s.gone) {
        ASSERT_TRUE(SafeFs::lexists(path)) << path.toStdString();
    }
    disks = {test::listedVolume(*disk), test::listedVolume(*other)};

    const std::unique_ptr<CatalogStore> store = start(s, CatalogStore::Start::atOnce);
    store->pool(CatalogStore::Priority::utility).waitForDone();

    for (const QString& path : s.gone) {
        EXPECT_FALSE(SafeFs::lexists(path)) << path.toStdString();
    }
    EXPECT_EQ(test::readFile(held), "being written");
    expectKept(s);
    EXPECT_FALSE(SafeFs::lexists(s.archive + QStringLiteral("/c.mov")));
    store->shutdown(CatalogStore::kQuitWait);
}

// The application reads its catalog in the background; the sweep follows it there.
TEST_P(StoreStartSweep, AStartInTheBackgroundSweepsOnceTheCatalogIsRead) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, GetParam(), 600, uniqueLabel(QStringLiteral("late")));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("other")));
    StartScene s;
    ASSERT_NO_FATAL_FAILURE(makeScene(*disk, *other, s));
    // Not connected: a disk the catalog knows but the store does not see.
    disks = {test::listedVolume(*other)};
    {
        const std::unique_ptr<CatalogStore> store = start(s, CatalogStore::Start::inBackground);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isLoading(); }, 60000));
        store->pool(CatalogStore::Priority::utility).waitForDone();
        for (const QString& path : s.gone) {
            EXPECT_TRUE(SafeFs::lexists(path)) << path.toStdString();
        }
        store->shutdown(CatalogStore::kQuitWait);
    }

    disks = {test::listedVolume(*disk), test::listedVolume(*other)};
    const std::unique_ptr<CatalogStore> store = start(s, CatalogStore::Start::inBackground);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isLoading(); }, 60000));
    store->pool(CatalogStore::Priority::utility).waitForDone();
    for (const QString& path : s.gone) {
        EXPECT_FALSE(SafeFs::lexists(path)) << path.toStdString();
    }
    expectKept(s);
    store->shutdown(CatalogStore::kQuitWait);
}

INSTANTIATE_TEST_SUITE_P(Disks, StoreStartSweep, ::testing::Values(LoopFs::ext4, LoopFs::btrfs),
                         [](const ::testing::TestParamInfo<LoopFs>& info) {
                             return test::fsName(info.param).toStdString();
                         });

}  // namespace
}  // namespace moravela
