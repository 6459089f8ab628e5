// Where a library's archive lives, as the archive disk column and the library rows show it:
// none yet, on the library's disk, on another disk, or on a disk that is not connected.

#include <gtest/gtest.h>

#include <QTest>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "engines/archive/ArchiveDiskInfo.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "views/advanced/LibraryTableModel.h"
#include "views/common/Appearance.h"
#include "views/common/ArchiveDiskCell.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/LibraryDiskRows.h"

namespace moravela {
namespace {

using State = ArchiveDiskInfo::State;

// Each case hands `ArchiveDiskInfo::of` a hand-built index and no volume records, so a disk name
// can come only from the path or the mounted volume. Only the archive folder is created; the
// library bundle never exists on disk, so the same-disk answer has to come without it.
TEST(ArchiveDiskInfoOf, TellsEachStateFromTheIndexAndTheDisk) {
    QTemporaryDir dir;
    const QString library = dir.path() + QStringLiteral("/Film.fcpbundle");
    // The folder has to exist for the same-disk case: the last case points at a missing folder in
    // the same temporary directory and expects disconnected.
    const QString here = dir.path() + QStringLiteral("/Moravela Archive/Film");
    ASSERT_TRUE(QDir().mkpath(here));
    const QString id = QStringLiteral("d|Film.fcpbundle");
    struct Case {
        const char* name;
        QMap<QString, QString> index;
        ArchiveDiskInfo expected;
    };
    // Expected values list the state, the disk name and the archive folder in that order.
    // `/Volumes/Shuttle 4/...` yields "Shuttle 4", the part after `/Volumes`, while
    // `/media/ana/Shuttle 5/...` yields "Shuttle 5", with the user's folder skipped. A missing
    // folder outside such mount roots still counts as disconnected, but with an empty name. The
    // cases rely on neither Shuttle folder existing on the test machine.
    const Case cases[] = {
        {"no entry", {}, {}},
        {"same disk", {{id, here}}, {State::sameDisk, ArchivePlaces::volumeName(here), here}},
        {"unplugged disk under /Volumes",
         {{id, QStringLiteral("/Volumes/Shuttle 4/Moravela Archive/Film")}},
         {State::disconnected, QStringLiteral("Shuttle 4"),
          QStringLiteral("/Volumes/Shuttle 4/Moravela Archive/Film")}},
        {"unplugged disk under /media/<user>",
         {{id, QStringLiteral("/media/ana/Shuttle 5/Moravela Archive/Film")}},
         {State::disconnected, QStringLiteral("Shuttle 5"),
          QStringLiteral("/media/ana/Shuttle 5/Moravela Archive/Film")}},
        {"gone on a system disk",
         {{id, dir.path() + QStringLiteral("/gone")}},
         {State::disconnected, QString(), dir.path() + QStringLiteral("/gone")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ArchiveDiskInfo::of(id, library, k.index), k.expected);
    }
}

// An unplugged disk whose path names it not (or only by its mount folder) is named from the
// catalog's record of the volume last mounted there: the deepest mount folder that holds the
// archive folder, never the one at "/", never a folder that merely starts with the same letters.
TEST(ArchiveDiskInfoOf, NamesAnUnpluggedDiskFromTheCatalogsRecord) {
    const QString id = QStringLiteral("d|Film.fcpbundle");
    const auto volume = [](const char* name, const char* mount) {
        VolumeRecord v;
        v.id = QString::fromUtf8(name);
        v.name = QString::fromUtf8(name);
        v.lastMountPath = QString::fromUtf8(mount);
        return v;
    };
    // "System" at `/` is a prefix of every absolute path, so a plain prefix match would give its
    // name to the cases that expect an empty one. "Inner" sits inside "Shuttle" so that two
    // records hold the same folder and the deeper one has to win.
    const QList<VolumeRecord> volumes = {
        volume("System", "/"),
        volume("Shuttle", "/srv/disks/shuttle"),
        volume("Inner", "/srv/disks/shuttle/inner"),
        volume("Rushes Béta", "/media/ana/rushes-2"),
        volume("", "/mnt/nameless"),
    };
    struct Case {
        const char* name;
        QString folder;
        QString disk;
    };
    // `/srv/disks/shuttle2/...` begins with the text `/srv/disks/shuttle`, but the next character
    // is "2" and not a separator, so no name is expected. For `/media/ana/rushes-2/...` the path
    // alone would give "rushes-2", and the record's "Rushes Béta" takes precedence. The record at
    // `/mnt/nameless` has an empty name, so there the path's own "nameless" is used.
    const Case cases[] = {
        {"under a recorded mount folder", "/srv/disks/shuttle/Moravela Archive/Film", "Shuttle"},
        {"the deepest mount folder wins", "/srv/disks/shuttle/inner/Moravela Archive/Film",
         "Inner"},
        {"same letters, other folder", "/srv/disks/shuttle2/Moravela Archive/Film", ""},
        {"the record's name over the mount folder's", "/media/ana/rushes-2/Moravela Archive/Film",
         "Rushes Béta"},
        {"a decomposed path still matches",
         QStringLiteral("/media/ana/rushes-2/Moravela Archive/Film")
             .normalized(QString::NormalizationForm_D),
         "Rushes Béta"},
        {"no name recorded: the path's", "/mnt/nameless/Moravela Archive/Film", "nameless"},
        {"nothing knows it", "/srv/elsewhere/Moravela Archive/Film", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ArchiveDiskInfo info =
            ArchiveDiskInfo::of(id, "/lib/Film.fcpbundle", {{id, k.folder}}, volumes);
        // The records only supply a name. The state stays disconnected in every case, including
        // those where no name is found, because the folders do not exist.
        EXPECT_EQ(info.state, State::disconnected);
        EXPECT_EQ(info.disk, k.disk);
    }
}

// The infos are built by hand, so this checks only how a state turns into text, symbol and tone,
// with no disk or store involved. English is set first because the expected strings are the
// English ones.
TEST(ArchiveDiskCellContent, ShowsEachState) {
    Lang::shared().setLanguage(AppLanguage::en);
    using Tone = ArchiveDiskCell::Tone;
    EXPECT_EQ(
        ArchiveDiskCell::content({}),
        (ArchiveDiskCell::Content{QStringLiteral("—"), DiskSymbol::none, Tone::secondary, {}}));
    // On the library's own disk the phrase replaces the disk name: "Studio" is passed in and must
    // not appear.
    EXPECT_EQ(ArchiveDiskCell::content({State::sameDisk, QStringLiteral("Studio"),
                                        QStringLiteral("/s/Moravela Archive/F")}),
              (ArchiveDiskCell::Content{QStringLiteral("Same disk"), DiskSymbol::none,
                                        Tone::secondary, QStringLiteral("/s/Moravela Archive/F")}));
    EXPECT_EQ(ArchiveDiskCell::content(
                  {State::otherDisk, QStringLiteral("Shuttle"), QStringLiteral("/x/F")}),
              (ArchiveDiskCell::Content{QStringLiteral("Shuttle"), DiskSymbol::externalDrive,
                                        Tone::primary, QStringLiteral("/x/F")}));
    // With no disk name the text falls back to "Not connected", and the last field becomes a whole
    // sentence around the folder instead of the bare path.
    EXPECT_EQ(ArchiveDiskCell::content({State::disconnected, QString(), QStringLiteral("/x/F")}),
              (ArchiveDiskCell::Content{
                  QStringLiteral("Not connected"), DiskSymbol::externalDriveUnplugged,
                  Tone::warning, QStringLiteral("The archive's disk is not connected: /x/F")}));
    EXPECT_EQ(LibraryDiskRows::archiveText({}), QStringLiteral("Moravela Archive: none yet"));
    // The row's text depends on whether the name is known: an empty one gives "not connected"
    // alone, "Shuttle" gives "Shuttle (not connected)".
    EXPECT_EQ(LibraryDiskRows::archiveText({State::disconnected, QString(), QStringLiteral("/x")}),
              QStringLiteral("Moravela Archive: not connected"));
    EXPECT_EQ(LibraryDiskRows::archiveText(
                  {State::disconnected, QStringLiteral("Shuttle"), QStringLiteral("/x")}),
              QStringLiteral("Moravela Archive: Shuttle (not connected)"));
}

// Runs every test below once per appearance, against a store that is given a single library. That
// is why the tests can read row 0 of the table without searching for the record.
class ArchiveDiskViews : public ::testing::TestWithParam<Appearance::Mode> {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        Appearance::apply(GetParam());
        store = fixture.makeStore();
        record = fixture.library(QStringLiteral("Wedding"));
        test::ShellFixture::catalog(*store, {record});
    }
    // The appearance is set through a static call and outlives the fixture object, so it is put
    // back for whatever test runs next in the process.
    void TearDown() override { Appearance::apply(Appearance::Mode::system); }

    // Goes into the picture's file name so that the light and dark runs do not overwrite each
    // other.
    QString suffix() const {
        return GetParam() == Appearance::Mode::dark ? QStringLiteral("dark")
                                                    : QStringLiteral("light");
    }

    // Declaration order matters, since members are destroyed in reverse: `installed` goes before
    // the `viewer` it points to, and `store` before the `fixture` that made it.
    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    LibraryRecord record;
    test::FakeFileViewer viewer;
    test::Installed<FileViewer> installed{&viewer};
};

// The four states, as the rows, the column and a cell show them; a picture of each.
TEST_P(ArchiveDiskViews, RowsAndColumnFollowTheArchivesIndex) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 16,
                                 test::uniqueLabel(QStringLiteral("Shuttle")));
    const QString here = fixture.studio.path() + QStringLiteral("/Moravela Archive/Wedding");
    const QString other = disk->path(QStringLiteral("Moravela Archive/Wedding"));
    ASSERT_TRUE(QDir().mkpath(here));
    ASSERT_TRUE(QDir().mkpath(other));
    struct Step {
        const char* name;
        // Empty means the index is left untouched for that step, which only the "none" step uses.
        std::optional<QString> folder;
        State state;
        QString cell;
        bool enabled;
    };
    // "none" has to come first: later steps write an entry for the same record and nothing here
    // removes it again.
    const Step steps[] = {
        {"none", std::nullopt, State::none, QStringLiteral("—"), false},
        {"same-disk", here, State::sameDisk, QStringLiteral("Same disk"), true},
        {"other-disk", other, State::otherDisk, ArchivePlaces::volumeName(other), true},
        {"not-connected", QStringLiteral("/Volumes/Shuttle 4/Moravela Archive/Wedding"),
         State::disconnected, QStringLiteral("Shuttle 4"), false},
    };
    // Built once, before the loop, so each new state has to reach this object through
    // `archivesChanged` and not through its constructor.
    LibraryDiskRows rows(*store, record.id());
    // The table's cell is the store's answer, resolved on a worker.
    const auto cell = [this](int role) {
        store->refreshArchiveDisks();
        // `waitForDone` lets the workers finish, and `processEvents` then delivers what they
        // posted to this thread, which may in turn start more work. A fixed three rounds settles
        // this without risking an endless loop.
        for (int i = 0; i < 3; ++i) {
            store->pool(CatalogStore::Priority::utility).waitForDone();
            QCoreApplication::processEvents();
        }
        // A new model for each read, so the check concerns the store's current answer and not
        // whether a live model notices the change.
        LibraryTableModel table(*store);
        return table.index(0, LibraryTableModel::archiveDiskColumn).data(role);
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.folder) {
            ArchiveIndex::set(*step.folder, record.id());
        }
        Q_EMIT store->archivesChanged();
        // Read straight after the signal with no event processing between, so the rows must update
        // synchronously.
        EXPECT_EQ(rows.info().state, step.state);
        EXPECT_EQ(rows.archiveRow()->isEnabled(), step.enabled);
        // A mounted disk is named in the table as the store lists it (the table's own tests);
        // this store does not list the loop disk.
        if (step.state != State::otherDisk) {
            EXPECT_EQ(cell(Qt::DisplayRole).toString(), step.cell);
        }
        if (step.state == State::disconnected) {
            EXPECT_EQ(cell(LibraryTableModel::toneRole).toInt(), static_cast<int>(Tone::orange));
        }
        // Only enabled steps click, and each of those has a folder, so dereferencing `step.folder`
        // below is valid. Revealing finishes later, hence the wait for `pending()` to reach 0, up
        // to 20 seconds.
        if (step.enabled) {
            rows.archiveRow()->click();
            ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
            // Must stop the test on failure, because `last()` on an empty list is invalid. The
            // viewer is shared by all steps, so only the latest entry belongs to this click.
            ASSERT_FALSE(viewer.revealed().isEmpty());
            EXPECT_EQ(viewer.revealed().last(), QStringList{*step.folder});
        }

        QWidget frame;
        frame.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&frame);
        // A second instance created after the index was written, so it shows the step's state from
        // construction. The frame owns it and the cell, and both go away with the frame at the end
        // of the step.
        auto* shownRows = new LibraryDiskRows(*store, record.id(), &frame);
        layout->addWidget(shownRows);
        layout->addWidget(new ArchiveDiskCell(rows.info(), &frame));
        frame.resize(420, 110);
        frame.show();
        QCoreApplication::processEvents();
        const QImage image = test::renderOpaque(frame);
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Yields names such as `archive-disk-rows-same-disk-dark.png`. The picture is only saved,
        // not compared with a reference.
        ASSERT_TRUE(image.save(folder + QStringLiteral("/archive-disk-rows-") +
                                   QLatin1String(step.name) + QLatin1Char('-') + suffix() +
                                   QStringLiteral(".png"),
                               "PNG"));
    }
}

// A real disk holds the archive, then is unplugged: the row and the column still name it, by
// the name the catalog recorded for it (its mount folder's name says nothing to the user).
TEST_P(ArchiveDiskViews, AnUnpluggedArchiveDiskKeepsItsRecordedName) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 16,
                                 test::uniqueLabel(QStringLiteral("Vault")));
    const QString folder = disk->path(QStringLiteral("Moravela Archive/Wedding"));
    ASSERT_TRUE(QDir().mkpath(folder));
    VolumeRecord vault;
    vault.id = QStringLiteral("vault-id");
    vault.name = QStringLiteral("Vault Disk");
    // The real mount point is taken while the disk is still mounted; it is what ties the archive
    // folder to the name "Vault Disk" once the disk is gone.
    vault.lastMountPath = disk->mountPoint();
    // The new record is appended to the store's present list, so the volumes it already knows are
    // passed back along with it.
    QList<VolumeRecord> volumes = store->volumes();
    volumes.append(vault);
    store->setVolumes(volumes);
    ArchiveIndex::set(folder, record.id());
    // The folder and the index entry are made before this, while the disk can still be written. If
    // the unmount failed, the archive would still be reachable and the checks below would mean
    // nothing.
    ASSERT_TRUE(disk->unmount());
    Q_EMIT store->archivesChanged();
    LibraryDiskRows rows(*store, record.id());
    EXPECT_EQ(rows.info().state, State::disconnected);
    EXPECT_EQ(rows.archiveRow()->text(),
              QStringLiteral("Moravela Archive: Vault Disk (not connected)"));
    // The table's cell is the store's answer, resolved on a worker.
    store->refreshArchiveDisks();
    for (int i = 0; i < 3; ++i) {
        store->pool(CatalogStore::Priority::utility).waitForDone();
        QCoreApplication::processEvents();
    }
    LibraryTableModel table(*store);
    EXPECT_EQ(table.index(0, LibraryTableModel::archiveDiskColumn).data().toString(),
              QStringLiteral("Vault Disk"));
    // The checks since the unmount are all EXPECTs, so a failed one does not leave the test early
    // and the disk is still mounted again here.
    ASSERT_TRUE(disk->remount());
}

INSTANTIATE_TEST_SUITE_P(Appearances, ArchiveDiskViews,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark),
                         [](const ::testing::TestParamInfo<Appearance::Mode>& info) {
                             // GoogleTest needs these names to be unique and free of characters
                             // such as dashes; they end the test's full name, as in `.../dark`.
                             return info.param == Appearance::Mode::dark ? std::string("dark")
                                                                         : std::string("light");
                         });

}  // namespace
}  // namespace moravela
