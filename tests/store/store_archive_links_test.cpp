// The store's take-out, its undo and the bring-in: they refuse while Final Cut Pro runs (also
// when it starts after the call), work only on online libraries, and rescan and reload the
// trash index after the engine ran.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinkScene.h"
#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/RushBringIn.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::links::makeScene;
using test::links::Scene;
using test::links::snapshot;

const QSet<RushKind> kAllKinds = {RushKind::video, RushKind::photo, RushKind::audio,
                                  RushKind::other};

QString refusal() {
    return tr("Final Cut Pro is open. Quit it before relinking so no open library is modified.");
}

class StoreArchiveLinksTest : public ::testing::Test {
  public:
    void SetUp() override {
        CatalogStore::Hooks hooks;
        // Reads the trash itself, so trashItems() shows what the engine really put there or took
        // back.
        hooks.readTrashItems = [] { return MoraTrash::read(); };
        // Only records the IDs. done is queued on the store, so it arrives through the event loop
        // and not from inside the store's own request.
        hooks.rescan = [this](CatalogStore& store, const QSet<QString>& ids,
                              std::function<void()> done) {
            rescans.push_back(ids);
            QMetaObject::invokeMethod(&store, std::move(done), Qt::QueuedConnection);
        };
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
    }
    // The store must be gone before the fixture's members are destroyed: rescans and the fake for
    // running applications are declared after it and would go first. The reset also lets a test
    // call TearDown and SetUp in its middle to act as a restart.
    void TearDown() override {
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
    }

    // A catalogued library "<name>.fcpbundle" on a disk "vol" mounted at root.
    QString addLibrary(const QString& root, const QString& name) {
        // Only the catalogue entry is made here, nothing on disk; the library's files come from
        // makeScene or from the test itself.
        MountedVolume disk;
        disk.id = QStringLiteral("vol");
        disk.name = QStringLiteral("Rushes");
        disk.url = root;
        disks = {disk};
        store->refreshMounted();
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = name + QStringLiteral(".fcpbundle");
        record.name = name;
        record.lastKnownPath = root + QLatin1Char('/') + record.relativePath;
        record.lastScanned = QDateTime::currentDateTimeUtc();
        QList<LibraryRecord> libraries = store->libraries();
        libraries.push_back(record);
        store->setLibraries(libraries);
        return record.id();
    }

    // Turns a callback into a return value: start receives the done function, and events are
    // processed until done has stored a report. After a timeout the check fails and a default
    // report is returned, so the test still runs to its end.
    template <typename Report, typename Start>
    Report wait(Start start) {
        std::optional<Report> report;
        start([&](const Report& r) { report = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 60000));
        return report.value_or(Report{});
    }

    ArchiveLinkReport takeOut(const QSet<QString>& ids) {
        return wait<ArchiveLinkReport>([&](auto done) { store->linkToArchive(ids, done); });
    }
    ArchiveLinkReport undo() {
        return wait<ArchiveLinkReport>([&](auto done) { store->undoArchiveLink(done); });
    }
    BringInReport bringIn(const Scene& s) {
        return wait<BringInReport>([&](auto done) {
            store->bringIntoLibraries(s.rushes(), kAllKinds, std::make_shared<RushProgress>(),
                                      std::make_shared<CancelToken>(), done);
        });
    }

    test::TempHome home;
    QTemporaryDir work;
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    QList<QSet<QString>> rescans;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installed{&running};
};

TEST_F(StoreArchiveLinksTest, TakeOutUndoAndBringInRescanAndReloadTheTrash) {
    const QString id = addLibrary(work.path(), QStringLiteral("Film"));
    const Scene s = makeScene(work.path(), work.path() + QStringLiteral("/vault"), true);
    // The store picks libraries by ID, so the scene on disk has to carry the ID of the catalogued
    // record.
    ASSERT_EQ(s.libraryID, id);
    const QMap<QString, QString> before = snapshot(s);

    // The second ID is not in the catalogue. It is left out, and only the known library is
    // rescanned.
    const ArchiveLinkReport out = takeOut({id, QStringLiteral("vol|Gone.fcpbundle")});
    EXPECT_EQ(out.linked, 5) << out.errors.join('\n').toStdString();
    EXPECT_EQ(rescans, (QList<QSet<QString>>{{id}}));
    // Five items were linked, but only two of them left a replaced file in the trash.
    EXPECT_EQ(store->trashItems().size(), 2) << "the replaced files are listed at once";

    const ArchiveLinkReport back = undo();
    EXPECT_EQ(back.linked, 5) << back.errors.join('\n').toStdString();
    EXPECT_EQ(rescans.last(), QSet<QString>{id});
    // The undo takes both files back out of the trash, and the store's list follows without a
    // separate request.
    EXPECT_TRUE(store->trashItems().isEmpty());
    EXPECT_EQ(snapshot(s), before);

    const BringInReport in = bringIn(s);
    EXPECT_EQ(in.broughtIn, 2) << in.errors.join('\n').toStdString();
    EXPECT_EQ(rescans.last(), QSet<QString>{id});
}

TEST_F(StoreArchiveLinksTest, ALibraryWithoutArchiveIsStillRescanned) {
    const QString id = addLibrary(work.path(), QStringLiteral("Plain"));
    // An empty library folder with no archive to link to: the report keeps its default values and
    // no log entry is written, yet the rescan still takes place.
    QDir().mkpath(work.path() + QStringLiteral("/Plain.fcpbundle"));
    const ArchiveLinkReport out = takeOut({id});
    EXPECT_EQ(out, ArchiveLinkReport{});
    EXPECT_EQ(rescans, (QList<QSet<QString>>{{id}}));
    EXPECT_TRUE(ArchiveLinker::loadLog().isEmpty());
}

// Final Cut Pro running when the operation is asked for, or started before the library is
// touched: the one refusal line, nothing changed, nothing rescanned.
TEST_F(StoreArchiveLinksTest, EveryOperationRefusesWhileFinalCutRuns) {
    const QString id = addLibrary(work.path(), QStringLiteral("Film"));
    const Scene s = makeScene(work.path(), work.path() + QStringLiteral("/vault"), true);
    struct Case {
        const char* name;
        int startsAtQuery;  // 1: already running at the call; 2: started just after it
    };
    for (const Case c : {Case{"running", 1}, Case{"opened meanwhile", 2}}) {
        SCOPED_TRACE(c.name);
        const QMap<QString, QString> before = snapshot(s);
        // Counted from the queries made so far, so earlier operations do not matter. With 4
        // queries behind, 1 means the fifth, which the call itself makes, and 2 means the sixth,
        // after the first check has passed.
        running.startFinalCutAtQuery(running.queries() + c.startsAtQuery);
        EXPECT_EQ(takeOut({id}).errors, QStringList{refusal()});
        // Set anew for each operation, because the one before has used up queries and left Final
        // Cut Pro running.
        running.startFinalCutAtQuery(running.queries() + c.startsAtQuery);
        // No take-out has happened yet, but the undo still answers with the refusal: it looks for
        // Final Cut Pro before it minds that there is nothing to undo.
        EXPECT_EQ(undo().errors, QStringList{refusal()});
        running.startFinalCutAtQuery(running.queries() + c.startsAtQuery);
        EXPECT_EQ(bringIn(s).errors, QStringList{refusal()});
        EXPECT_EQ(snapshot(s), before);
        EXPECT_TRUE(rescans.isEmpty());
        running.setFinalCutRunning(false);
    }
}

TEST_F(StoreArchiveLinksTest, TheUndoWaitsForARunningTakeOutOrBringIn) {
    const QString id = addLibrary(work.path(), QStringLiteral("Film"));
    const Scene s = makeScene(work.path(), work.path() + QStringLiteral("/vault"), true);
    ASSERT_EQ(takeOut({id}).linked, 5);
    const QMap<QString, QString> linked = snapshot(s);
    {
        // An open writer on the log stands for another operation in progress. Until its finish()
        // the undo reports busy and touches no item.
        auto other = ArchiveLinkLog::Writer::begin();
        ASSERT_TRUE(other.ok());
        EXPECT_FALSE(ArchiveLinker::canUndo());
        EXPECT_EQ(undo().errors, QStringList{message(ArchiveLinkLogError::busy)});
        EXPECT_EQ(snapshot(s), linked);
        (*other)->finish();
    }
    EXPECT_TRUE(ArchiveLinker::canUndo());
    // The attempt turned away as busy used nothing up: the same five items can still be undone.
    EXPECT_EQ(undo().linked, 5);
}

// A take-out whose last flush failed left changes on disk that it did not record: the next
// start of the application records them, so the undo it then offers puts every item back.
TEST_F(StoreArchiveLinksTest, StartUpRecordsWhatAnInterruptedTakeOutChanged) {
    addLibrary(work.path(), QStringLiteral("Film"));
    const Scene s = makeScene(work.path(), work.path() + QStringLiteral("/vault"), true);
    const QMap<QString, QString> before = snapshot(s);
    ArchiveLinkReport out;
    {
        int flushes = 0;
        // The flush hook returns an error number: 0 for the first two flushes and EIO for the
        // third. The hooks end with this block, so the later recording and undo flush normally.
        ArchiveLinker::testing::ScopedHooks hooks({{}, [&] { return ++flushes == 3 ? EIO : 0; }});
        out = ArchiveLinker::link({s.source()}, s.paths());
    }
    ASSERT_LT(out.linked, 5) << "the failed flush stopped the run";
    // The journal left behind is what the next start works from.
    ASSERT_EQ(ArchiveLinkLog::journals().size(), 1);
    // Counts the links whose state on disk differs from the first snapshot, whether or not the
    // take-out reported them.
    int changed = 0;
    for (const QString& linkPath : s.linkPaths) {
        changed += before.value(linkPath) != snapshot(s).value(linkPath) ? 1 : 0;
    }
    ASSERT_GT(changed, out.linked) << "changes made but not recorded";

    // The application starts again.
    TearDown();
    // The new store deals with the leftover journal on its own, but not necessarily before SetUp
    // returns, hence the wait for the journals to disappear.
    SetUp();
    EXPECT_TRUE(QTest::qWaitFor([] { return ArchiveLinkLog::journals().isEmpty(); }, 60000));
    // The log entry now covers every changed item and not just the out.linked ones, which is what
    // lets the undo bring back the first snapshot in full.
    EXPECT_EQ(ArchiveLinker::loadLog().last().entries.size(), changed);
    const ArchiveLinkReport back = undo();
    EXPECT_TRUE(back.errors.isEmpty()) << back.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
}

}  // namespace
}  // namespace moravela
