// The inspector's archive actions through the real store on two real disks: the take-out and
// its undo, the archive move to the other disk, and the banner of an archive found moved there.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "engines/archive/ArchiveLinkScene.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "support/Volumes.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/ArchiveLinkButtons.h"
#include "views/inspector/InspectorParts.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/MediaSection.h"
#include "views/inspector/RushPlacesRows.h"

namespace moravela {
namespace {

using test::links::Scene;

// Where a link leads on this computer: links name other disks the way the editor's own
// platform does.
QString leadsTo(const QString& link) {
    // A path that cannot be translated to this computer is used as it stands. canonicalFilePath()
    // gives an empty string when the target does not exist, so a dangling link fails the prefix
    // checks of the tests.
    const QString text = QFile::decodeName(SafeFs::readLink(link).value_or(QByteArray()));
    return QFileInfo(DiskPaths::toLocal(text).value_or(text)).canonicalFilePath();
}

// The counts a rescan finds in the scene's package: files stored inside and links.
Result<LibraryRecord> analyse(const QString& package, const MountedVolume& volume) {
    // Takes the place of the store's real analysis. The record is built from the package's path
    // and the volume's id, which start() relies on when it compares the record's id with the
    // scene's.
    LibraryRecord record;
    record.volumeID = volume.id;
    record.relativePath = QFileInfo(package).fileName();
    record.name = QFileInfo(package).completeBaseName();
    record.lastKnownPath = package;
    record.lastScanned = QDateTime::currentDateTimeUtc();
    record.eventCount = 1;
    const QString media = package + QStringLiteral("/Day 1/Original Media");
    // QDir::System keeps links whose target is missing in the list. The loop picks one of two
    // counters and raises it: 2 stored files and 3 links give internalCount 2 and externalCount 3.
    for (const QString& name : QDir(media).entryList(QDir::Files | QDir::System)) {
        (SafeFs::isSymlink(media + QLatin1Char('/') + name) ? record.media.externalCount
                                                            : record.media.internalCount)++;
    }
    return record;
}

// Drives the inspector by mouse and keyboard and checks the links on disk afterwards. start()
// comes first in each test, once the volumes exist, because the scene, the store and the view are
// built there; takeOut() then brings the library into the state the later steps need.
class InspectorArchiveActions : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        photos.setStatus(int(PhotosAuthorization::denied));
    }
    void TearDown() override {
        // The view goes first because it was built on a reference to the store. The store is null
        // when a test ended before start() created it.
        inspector.reset();
        if (store) {
            store->shutdown(CatalogStore::kQuitWait);
        }
    }

    // The library "Film" on the first disk (id "vol"), its archive folder beside it.
    void start(const test::LoopVolume& first, const test::LoopVolume& second) {
        MountedVolume a = test::listedVolume(first);
        a.id = QStringLiteral("vol");
        MountedVolume b = test::listedVolume(second);
        b.id = QStringLiteral("vol2");
        *fixture.disks = {a, b};
        // Library and archive share the first disk, which is why a file stored inside can be moved
        // into the archive instead of copied. The snapshot on the next line has to be taken before
        // any action, as the undo is measured against it.
        scene = test::links::makeScene(first.mountPoint(), first.mountPoint(), true);
        before = test::links::snapshot(scene);
        CatalogStore::Hooks hooks;
        // These two do nothing, which keeps index and duplicate work out of the way; the analysis
        // is replaced too, so a rescan after an action counts the files really in the package.
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.refreshDuplicates = [](CatalogStore&, const LibraryRecord&, bool) {};
        hooks.analyzeLibrary = [](const QString& package, const MountedVolume& volume,
                                  const std::optional<QString>&) {
            return analyse(package, volume);
        };
        store = fixture.makeStore(hooks);
        store->refreshMounted();
        LibraryRecord record = analyse(scene.library, a).value();
        record.lastScanned = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
        test::ShellFixture::catalog(*store, {record});
        id = record.id();
        // The tests find the library by id while the scene brings its own, so the two have to
        // agree before anything else makes sense.
        ASSERT_EQ(id, scene.libraryID);
        // The take-out button shows once the store has found the archive folder on a worker.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->archiveDisk(id).has_value(); }, 30000));

        InspectorView::Hooks hooks2 = InspectorView::storeHooks();
        // Builds the rows with a folder chooser that opens no dialog and returns chosen as it is
        // at the moment of the click, so a test may set it after start(). The inFlight set is
        // passed on, which lets a relink started in these rows count as work in the link buttons
        // as well.
        hooks2.rushPlaces = [this](CatalogStore& s, const LibraryRecord& lib, bool online,
                                   MediaSection::InFlight inFlight, QWidget* parent) -> QWidget* {
            RushPlacesRows::Seams seams;
            seams.chooseFolder = [this](const QString&) { return chosen; };
            seams.seconds = [](qint64, const QString&, const QString&) { return 1.0; };
            return new RushPlacesRows(s, lib, online, parent, seams, std::move(inFlight));
        };
        inspector = std::make_unique<InspectorView>(*store, hooks2);
        inspector->resize(360, 1400);
        inspector->show();
        inspector->setState({id}, {});
        inspector->rebuild();
        ASSERT_NE(inspector->detail(), nullptr);
        // The detail's parts are shown at the next turn of the event loop.
        QCoreApplication::processEvents();
    }

    // Rebuilds the view before handing out the detail, so links() and places() inside a wait look
    // at the current state on each try. Fetch them again after an action instead of keeping the
    // reference.
    LibraryDetail& detail() {
        inspector->rebuild();
        return *inspector->detail();
    }
    ArchiveLinkButtons& links() { return *detail().archiveLinks(); }
    RushPlacesRows& places() { return *detail().findChild<RushPlacesRows*>(); }

    // Presses Return on the confirmation once it is up.
    void confirmWithReturn() {
        // guard is the context of the timers, so one still waiting when the fixture goes is
        // dropped rather than run on a dead object.
        QTimer::singleShot(0, &guard, [this] { poll(200); });
    }
    // Tries again every 10 ms while no box is up; with 200 tries it gives up after about 2
    // seconds. confirmed then stays false, and the assertion in takeOut() reports it.
    void poll(int tries) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            confirmed = true;
            QTest::keyClick(box, Qt::Key_Return);
        } else if (tries > 0) {
            QTimer::singleShot(10, &guard, [this, tries] { poll(tries - 1); });
        }
    }

    // The confirmation is armed before the click, which returns only after the box is closed. The
    // end of the run is not enough: the places are computed afterwards, and the rows show their
    // counts only once that is done. confirmed is not reset, so it proves the first call in a test
    // only.
    void takeOut() {
        confirmWithReturn();
        QTest::mouseClick(links().takeOutButton(), Qt::LeftButton);
        ASSERT_TRUE(confirmed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !links().working(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->computingPlaces().isEmpty(); }, 60000));
        QCoreApplication::processEvents();
    }

    test::ShellFixture fixture;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installedRunning{&running};
    test::FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installedPhotos{&photos};
    std::unique_ptr<CatalogStore> store;
    // Declared after store, so it is destroyed first even where TearDown has not already released
    // it.
    std::unique_ptr<InspectorView> inspector;
    Scene scene;
    QMap<QString, QString> before;
    QString id;
    std::optional<QString> chosen;
    bool confirmed = false;
    // Declared last and so destroyed first: its timers and connections end before the members they
    // use.
    QObject guard;
};

// Takes five rushes out, checks that the links lead to the same bytes in the archive, and undoes
// it again. The message is split into its lines: the count, what went to the trash and what was
// moved on the same disk.
TEST_F(InspectorArchiveActions, TakeOutCountsItsLinksAndUndoPutsEveryByteBack) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, test::LoopFs::ext4, 48,
                                 test::uniqueLabel(QStringLiteral("lib")));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, test::LoopFs::ext4, 48,
                                 test::uniqueLabel(QStringLiteral("arc")));
    start(*first, *second);
    ASSERT_TRUE(links().takeOutButton()->isVisible());
    ASSERT_TRUE(links().takeOutButton()->isEnabled());

    takeOut();
    // One file stored inside was moved into the archive folder on its own disk: it is not said
    // to be in the trash, and frees no space there.
    const QStringList said = links().messageLabel()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(said.size(), 3) << links().messageLabel()->text().toStdString();
    EXPECT_EQ(said[0], QStringLiteral("5 rushes taken out of the library (undoable)."));
    EXPECT_TRUE(said[1].endsWith(QStringLiteral(" in the Moravela trash.")))
        << said[1].toStdString();
    EXPECT_TRUE(said[2].contains(QStringLiteral("moved from the library into the archive folder")))
        << said[2].toStdString();
    for (const QString& link : scene.linkPaths) {
        SCOPED_TRACE(link.toStdString());
        ASSERT_TRUE(SafeFs::isSymlink(link)) << "every rush inside is now a link";
        const QString target = leadsTo(link);
        // Both sides are canonical paths, so a link in the way to the mount point cannot make the
        // prefix differ.
        EXPECT_TRUE(target.startsWith(QFileInfo(scene.archive).canonicalFilePath()));
        const QString footage = scene.footage(QFileInfo(link).fileName());
        // A rush stored inside has its checksum recorded under its own path in the package. One
        // that was already a link is not found there, and the checksum of the footage file with
        // the same name is used instead.
        EXPECT_EQ(test::sha256Of(test::readFile(target)),
                  scene.originalSha.value(link, scene.originalSha.value(footage)));
    }
    EXPECT_EQ(detail().media()->count(QStringLiteral("Inside the library"))->value(),
              QStringLiteral("0"))
        << "the rescan after the take-out counts links only";
    EXPECT_EQ(places().archiveRow()->value(), QStringLiteral("5"));

    ASSERT_TRUE(links().undoButton()->isVisible());
    QTest::mouseClick(links().undoButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !links().working(); }, 60000));
    EXPECT_EQ(links().messageLabel()->text(), QStringLiteral("5 links put back."));
    // Covers more than the message does: the whole scene, archive included, is compared with the
    // state recorded in start().
    EXPECT_EQ(test::links::snapshot(scene), before) << "byte for byte as before";
}

TEST_F(InspectorArchiveActions, TheArchiveMoveShowsItsJobThenItsSummary) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, test::LoopFs::ext4, 48,
                                 test::uniqueLabel(QStringLiteral("lib")));
    // The move keeps a margin of free space on the disk it copies to.
    MORAVELA_REQUIRE_LOOP_VOLUME(second, test::LoopFs::ext4, 640,
                                 test::uniqueLabel(QStringLiteral("arc")));
    start(*first, *second);
    takeOut();
    ASSERT_TRUE(places().moveButton()->isVisible());

    QStringList jobs;
    // A job is gone from the list by the time the move has ended, so the titles are collected
    // while it runs. The signal can come many times for one job; each title is kept once, which
    // makes the comparison with a single title below possible.
    QObject::connect(store.get(), &CatalogStore::jobsChanged, &guard, [&] {
        for (const BackgroundJob& job : store->jobs()) {
            if (!jobs.contains(job.title)) {
                jobs << job.title;
            }
        }
    });
    // Has to be set before the click, since the replaced chooser returns it at once.
    chosen = second->mountPoint();
    QTest::mouseClick(places().moveButton(), Qt::LeftButton);
    // Waits for the word "relinked" as well as for a visible label, so that another text shown
    // earlier does not end the wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return places().moveMessage()->isVisibleTo(&places()) &&
                   places().moveMessage()->text().contains(QStringLiteral("relinked"));
        },
        60000));
    EXPECT_FALSE(places().movingArchive());
    EXPECT_EQ(jobs,
              QStringList{QStringLiteral("Move the Archive to Another Disk\u2026 \u00b7 Film")});
    const QString moved = second->path(QStringLiteral("Moravela Archive/Film"));
    EXPECT_EQ(places().moveMessage()->text(), QStringLiteral("5 rushes relinked to ") + moved +
                                                  QStringLiteral(" \u00b7 0 missing."))
        << places().moveMessage()->text().toStdString();
    for (const QString& link : scene.linkPaths) {
        SCOPED_TRACE(link.toStdString());
        // The slash at the end keeps a neighbour out: without it, a target in "Film 2" would also
        // begin with the path of "Film".
        EXPECT_TRUE(leadsTo(link).startsWith(QFileInfo(moved).canonicalFilePath() + '/'));
    }
    EXPECT_FALSE(QFileInfo::exists(scene.archive)) << "the old folder went to the trash";
}

TEST_F(InspectorArchiveActions, AnArchiveFoundOnTheOtherDiskShowsTheBannerWhoseRelinkFollowsIt) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, test::LoopFs::ext4, 48,
                                 test::uniqueLabel(QStringLiteral("lib")));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, test::LoopFs::ext4, 48,
                                 test::uniqueLabel(QStringLiteral("arc")));
    start(*first, *second);
    takeOut();
    // The archive copied to the other disk by hand, then the first one removed.
    const QString copy = second->path(QStringLiteral("Moravela Archive/Film"));
    ASSERT_TRUE(QDir().mkpath(copy));
    // Hidden files are asked for explicitly, as entryList() leaves them out otherwise and the copy
    // would be incomplete.
    for (const QString& name : QDir(scene.archive).entryList(QDir::Files | QDir::Hidden)) {
        ASSERT_TRUE(
            QFile::copy(scene.archive + QLatin1Char('/') + name, copy + QLatin1Char('/') + name));
    }
    // With the first folder gone the links lead nowhere, and the copy is the only archive left to
    // be found. This has to happen before the detection starts.
    ASSERT_TRUE(QDir(scene.archive).removeRecursively());
    store->detectMovedArchives();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->movedArchives().isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    MovedArchiveBanner* banner = places().banner();
    ASSERT_NE(banner, nullptr);
    const QString named = MovedArchiveBanner::headline(ArchivePlaces::volumeName(copy), copy);
    // The expected headline comes from the same function the banner uses, so this checks the disk
    // and folder it names, not its wording. It is awaited because the final text may arrive after
    // the banner itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return banner->headlineLabel()->text() == named; }, 5000))
        << banner->headlineLabel()->text().toStdString();

    QTest::mouseClick(banner->relinkButton(), Qt::LeftButton);
    EXPECT_TRUE(links().working()) << "the relink counts as in flight";
    EXPECT_FALSE(links().takeOutButton()->isEnabled());
    // Each try fetches the buttons again, so the wait ends on the state after the relink. The
    // message is awaited separately because it belongs to other rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !links().working(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return places().moveMessage()->text().contains(QStringLiteral("relinked")); },
        60000));
    EXPECT_EQ(places().moveMessage()->text(), QStringLiteral("5 rushes relinked to ") + copy +
                                                  QStringLiteral(" \u00b7 0 missing."));
    // The links now lead to the copy, so there is no moved archive left to announce.
    EXPECT_EQ(places().banner(), nullptr);
    for (const QString& link : scene.linkPaths) {
        SCOPED_TRACE(link.toStdString());
        EXPECT_TRUE(leadsTo(link).startsWith(QFileInfo(copy).canonicalFilePath() + '/'));
    }
}

}  // namespace
}  // namespace moravela
