// Archiving every library in one run: which libraries are candidates, and the run's summary
// as the "Done" alert shows it, after stops during a copy and during a take-out, Final Cut Pro
// opened mid-run, a disk unplugged before its library's turn, many failures and none at all.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>

#include "engines/archive/ArchiveAllPlanner.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::uniqueLabel;
using test::fcp::Fill;
using test::fcp::LibraryFixture;

constexpr qint64 MiB = 1024 * 1024;

// Says Final Cut Pro runs for the next `shots` questions only: it opens and quits between two
// libraries of a run.
class BriefFinalCut final : public RunningApplications {
  public:
    QList<qint64> running(const QString&) override {
        // fetch_sub returns the value from before the subtraction: after openFor(1) the first
        // question sees 1 and is told it runs, the next sees 0 and is told it does not. Further
        // questions push the counter below zero, which still means not running until openFor sets
        // it again.
        if (always_ || shots_.fetch_sub(1) > 0) {
            return {4242};
        }
        return {};
    }
    void openFor(int shots) { shots_ = shots; }
    void setAlways(bool always) { always_ = always; }

  private:
    // Both are atomic so that a test can change them while another thread asks.
    std::atomic<int> shots_{0};
    std::atomic<bool> always_{false};
};

class StoreArchiveAll : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::setValue(QStringLiteral("autoScanOnMount"), false);
        // The tests compare summary and error texts literally, so the language is fixed before the
        // store is built.
        Lang::shared().setLanguage(AppLanguage::en);
        CatalogStore::Hooks hooks;
        // These two hooks do nothing, which leaves the rescan as the one hook a test can observe
        // or act in.
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        // Stands in for a real rescan. It records the IDs, lets the test act at exactly this point
        // of the run, and then queues done on the store instead of calling it, so the run
        // continues from the event loop and not from inside its own rescan request.
        hooks.rescan = [this](CatalogStore& s, const QSet<QString>& ids,
                              std::function<void()> done) {
            rescans.append(ids);
            if (onRescan) {
                onRescan(ids);
            }
            QMetaObject::invokeMethod(&s, std::move(done), Qt::QueuedConnection);
        };
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
    }
    // rescans and onRescan are declared after store and are therefore destroyed before it.
    // Shutting down here ends the store's work while its hooks can still reach them.
    void TearDown() override { store->shutdown(CatalogStore::kQuitWait); }

    void mount(const QList<MountedVolume>& volumes) {
        // The store's volume source reads this member, so the list has to be replaced before the
        // store is told to look again.
        disks = volumes;
        store->refreshMounted();
    }

    // A library "<name>.fcpbundle" at the root of the disk, catalogued with no archive counts.
    LibraryRecord catalogue(const MountedVolume& disk, const QString& name) {
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = name + QStringLiteral(".fcpbundle");
        record.name = name;
        record.lastKnownPath = disk.url + QLatin1Char('/') + record.relativePath;
        record.lastScanned = QDateTime::currentDateTimeUtc();
        LibraryFixture fixture(record.lastKnownPath);
        // setLibraries takes the whole list, so the new record is added to those already there.
        // The record returned is a copy: changing it does not change the catalogue until a test
        // calls setLibraries again.
        QList<LibraryRecord> libraries = store->libraries();
        libraries.append(record);
        store->setLibraries(libraries);
        return record;
    }
    static QString media(const LibraryRecord& record) {
        return record.lastKnownPath + QStringLiteral("/Day/Original Media/");
    }
    ArchiveAllEntry entryOf(const LibraryRecord& record) {
        ArchiveAllEntry entry;
        entry.libraryID = record.id();
        entry.name = record.name;
        entry.path = store->path(record);
        // The order counts here: the folder is worked out from the ID, name and path set above,
        // and the disk name from that folder.
        entry.folder = ArchivePlaces::folder(entry.libraryID, entry.name, entry.path);
        entry.disk = ArchivePlaces::volumeName(entry.folder);
        return entry;
    }

    // The "Done" text of the run.
    QString run(const QList<ArchiveAllEntry>& entries, bool takeOut, int offline,
                const std::function<void()>& whileRunning = {}) {
        // The job must be listed as soon as this returns, even for an empty list of entries;
        // whileRunning relies on that to reach its progress and its token.
        store->archiveAll(entries, takeOut, offline);
        EXPECT_EQ(store->jobs().size(), 1);
        EXPECT_TRUE(store->jobs().first().detached);
        if (whileRunning) {
            whileRunning();
        }
        // The run is over when its summary appears, and by then the job must have left the list.
        // If the two minutes run out, value(0) yields an empty string, so the test goes on to its
        // own checks.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->jobSummaries().isEmpty(); }, 120000));
        EXPECT_TRUE(store->jobs().isEmpty());
        return store->jobSummaries().value(0);
    }

    // Needs a listed job, since first() requires a non-empty list. The tests call it from the
    // rescan hook or from whileRunning, while the run is still going.
    CancelToken& jobToken() { return *store->jobs().first().token; }

    test::TempHome home;
    BriefFinalCut finalCut;
    // Declared after the fake it points to and before store, so it is destroyed after the store
    // but before the fake.
    test::Installed<RunningApplications> installed{&finalCut};
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    QList<QSet<QString>> rescans;
    std::function<void(const QSet<QString>&)> onRescan;
};

TEST_F(StoreArchiveAll, CandidatesAreTheMainLibrariesLeftToArchiveOnlineOnesListed) {
    QTemporaryDir dir;
    const MountedVolume disk =
        test::mountedVolume(QStringLiteral("D"), QStringLiteral("D"), dir.path());
    mount({disk});
    // Works on its own copy of the record; the store learns the counts only from the setLibraries
    // call below.
    const auto counted = [](LibraryRecord r, int copies, int media, int missing = 0) {
        r.archiveCopyCount = copies;
        r.archiveMediaCount = media;
        r.media.missingCount = missing;
        return r;
    };
    QList<LibraryRecord> libraries;
    libraries.append(catalogue(disk, QStringLiteral("Uncounted")));
    // Three copies for three media files leave nothing to archive, whereas one copy for three, as
    // in Partial, does.
    libraries.append(counted(catalogue(disk, QStringLiteral("Archived")), 3, 3));
    libraries.append(counted(catalogue(disk, QStringLiteral("NoMedia")), 0, 0));
    libraries.append(counted(catalogue(disk, QStringLiteral("Partial")), 1, 3));
    // The counts are 0 of 0 as for NoMedia; the two missing files alone make this library a
    // candidate.
    libraries.append(counted(catalogue(disk, QStringLiteral("MissingOnly")), 0, 0, 2));
    LibraryRecord offline = catalogue(disk, QStringLiteral("Away"));
    // No mounted disk has this ID, so the library is counted as offline instead of being listed,
    // although its files are still in the temporary folder.
    offline.volumeID = QStringLiteral("unplugged");
    libraries.append(offline);
    LibraryRecord backup = catalogue(disk, QStringLiteral("Film"));
    // The path alone makes this a backup. Its disk is mounted, so it is neither listed nor added
    // to the offline count.
    backup.relativePath = QStringLiteral("Final Cut Backups/Film/20250101_1200_GMT+0.fcpbundle");
    libraries.append(backup);
    store->setLibraries(libraries);

    const CatalogStore::ArchiveCandidates candidates = store->archiveCandidates();
    QStringList names;
    for (const LibraryRecord& r : candidates.libraries) {
        names.append(r.name);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Uncounted"), QStringLiteral("Partial"),
                                  QStringLiteral("MissingOnly")}));
    EXPECT_EQ(candidates.offline, 1);
}

// One run meets every outcome but an error, and is stopped in the rescan of the library it
// archived: the text reads as the "Done" alert shows it.
TEST_F(StoreArchiveAll, TheSummaryOfAStoppedRunReadsAsGolden) {
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, LoopFs::ext4, 700, uniqueLabel(QStringLiteral("all")));
    const MountedVolume disk = test::listedVolume(*loop);
    mount({disk});
    LibraryRecord gone = catalogue(disk, QStringLiteral("Gone"));
    gone.volumeID = QStringLiteral("unplugged");
    // Replaces the record that catalogue() stored under the real disk with the one on a disk that
    // is not mounted.
    store->setLibraries({gone});
    const LibraryRecord full = catalogue(disk, QStringLiteral("Full"));
    // The file claims all the space free at this moment, so a copy of it cannot fit. Being sparse
    // it takes up next to none itself, which leaves room for Film.
    test::fcp::writeFile(media(full) + QStringLiteral("huge.mov"),
                         VolumeOps::availableSpace(loop->mountPoint()).value_or(0), Fill::sparse);
    const LibraryRecord film = catalogue(disk, QStringLiteral("Film"));
    test::fcp::writeFile(media(film) + QStringLiteral("a.mov"), 1'000'000, Fill::data, 1);
    test::fcp::writeFile(media(film) + QStringLiteral("b.wav"), 500'000, Fill::data, 2);
    const LibraryRecord later = catalogue(disk, QStringLiteral("Later"));
    test::fcp::writeFile(media(later) + QStringLiteral("c.mov"), 1000, Fill::data, 3);
    onRescan = [&](const QSet<QString>& ids) {
        // The rescan follows the archiving of Film, so a stop here still counts Film as archived
        // and keeps Later from starting.
        if (ids.contains(film.id())) {
            jobToken().cancel();
        }
    };

    // The entries are met in this order: Gone is offline, Full finds no room, Film is archived and
    // brings the stop, Later is not reached. The 2 stands for libraries known to be offline before
    // the run; with Gone the summary says 3.
    const QString text =
        run({entryOf(gone), entryOf(full), entryOf(film), entryOf(later)}, false, 2);

    // The two Film files hold 1,000,000 + 500,000 bytes, shown in decimal units as 1.5 MB. No
    // bytes are moved because the run was started without a take-out. Later appears in no count.
    EXPECT_EQ(text, QStringLiteral("Archiving\n"
                                   "Stopped.\n"
                                   "1 library archived\n"
                                   "1 skipped for lack of room\n"
                                   "3 offline (skipped)\n"
                                   "0 errors\n"
                                   "1.5 MB copied and checked · 0 instant copies · 0 bytes moved"));
    ArchiveAllSummary expected;
    expected.archived = 1;
    expected.noRoom = 1;
    expected.offline = 3;
    expected.copied = 1'500'000;
    EXPECT_EQ(store->lastArchiveAllSummary(), expected);
    // Gone and Full were passed over without a change, so neither is rescanned.
    EXPECT_EQ(rescans, (QList<QSet<QString>>{{film.id()}}));
    const QString filmFolder = loop->path(QStringLiteral("Moravela Archive/Film"));
    EXPECT_EQ(test::sha256sum(filmFolder + QStringLiteral("/a.mov")),
              test::sha256sum(media(film) + QStringLiteral("a.mov")));
    EXPECT_FALSE(SafeFs::lexists(loop->path(QStringLiteral("Moravela Archive/Full"))));
    EXPECT_FALSE(SafeFs::lexists(loop->path(QStringLiteral("Moravela Archive/Later"))));
    EXPECT_TRUE(store->jobs().isEmpty());
}

TEST_F(StoreArchiveAll, AStopDuringTheCopyCountsTheLibraryNowhere) {
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, LoopFs::ext4, 900, uniqueLabel(QStringLiteral("stop")));
    const MountedVolume disk = test::listedVolume(*loop);
    mount({disk});
    const LibraryRecord film = catalogue(disk, QStringLiteral("Film"));
    // Together 160 MiB, so that there is still copying left to do when the stop arrives just after
    // the first progress.
    for (int i = 0; i < 4; ++i) {
        test::fcp::writeFile(media(film) + QStringLiteral("clip%1.mov").arg(i), 40 * MiB,
                             Fill::data, 10 + i);
    }
    const LibraryRecord next = catalogue(disk, QStringLiteral("Next"));
    test::fcp::writeFile(media(next) + QStringLiteral("n.mov"), 1000, Fill::data, 3);

    const QString text = run({entryOf(film), entryOf(next)}, false, 0, [&] {
        const RushProgressPtr progress = store->jobs().first().progress;
        // Progress above zero shows that the copy has begun, so the stop falls inside it and not
        // before it. A failed ASSERT leaves only this lambda: the run would then go on without a
        // stop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return progress->done() > 0; }, 60000));
        jobToken().cancel();
    });

    // Only the beginning is compared, because the number of bytes copied before the stop depends
    // on timing. Film is neither archived nor an error, and Next was not reached, so all four
    // counts are 0.
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Archiving\nStopped.\n0 libraries archived\n0 "
                                       "skipped for lack of room\n0 offline (skipped)\n"
                                       "0 errors\n")))
        << text.toStdString();
    EXPECT_TRUE(rescans.isEmpty()) << "a stopped library is not rescanned";
    EXPECT_FALSE(SafeFs::lexists(loop->path(QStringLiteral("Moravela Archive/Next"))));
}

TEST_F(StoreArchiveAll, AStopDuringTheTakeOutLetsItFinishAndEndsBeforeTheNextLibrary) {
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, LoopFs::ext4, 700, uniqueLabel(QStringLiteral("out")));
    const MountedVolume disk = test::listedVolume(*loop);
    mount({disk});
    const LibraryRecord film = catalogue(disk, QStringLiteral("Film"));
    test::fcp::writeFile(media(film) + QStringLiteral("a.mov"), 300'000, Fill::data, 1);
    const LibraryRecord next = catalogue(disk, QStringLiteral("Next"));
    test::fcp::writeFile(media(next) + QStringLiteral("n.mov"), 1000, Fill::data, 3);
    onRescan = [&](const QSet<QString>& ids) {
        if (ids.contains(film.id())) {
            jobToken().cancel();  // the take-out takes no stop flag: it has finished here
        }
    };

    const QString text = run({entryOf(film), entryOf(next)}, true, 0);

    EXPECT_TRUE(text.startsWith(QStringLiteral("Archiving\nStopped.\n1 library archived\n")))
        << text.toStdString();
    // A link in place of a.mov shows that the take-out was carried through, and its 300,000 bytes
    // count as moved. The file of Next is still a plain file and has no archive folder.
    EXPECT_TRUE(SafeFs::isSymlink(media(film) + QStringLiteral("a.mov")));
    EXPECT_EQ(store->lastArchiveAllSummary()->moved, 300'000);
    EXPECT_FALSE(SafeFs::isSymlink(media(next) + QStringLiteral("n.mov")));
    EXPECT_FALSE(SafeFs::lexists(loop->path(QStringLiteral("Moravela Archive/Next"))));
}

TEST_F(StoreArchiveAll, FinalCutOpenedMidRunFailsOnlyTheLibraryWhoseTurnItWas) {
    MORAVELA_REQUIRE_LOOP_VOLUME(loop, LoopFs::ext4, 700, uniqueLabel(QStringLiteral("fcp")));
    const MountedVolume disk = test::listedVolume(*loop);
    mount({disk});
    QList<LibraryRecord> libraries;
    for (const char* name : {"First", "Second", "Third"}) {
        libraries.append(catalogue(disk, QString::fromLatin1(name)));
        test::fcp::writeFile(media(libraries.last()) + QStringLiteral("a.mov"), 2000, Fill::data,
                             quint64(libraries.size()));
    }
    onRescan = [&](const QSet<QString>& ids) {
        // The hook runs again when Third is rescanned; the ID check keeps Final Cut Pro from being
        // opened a second time.
        if (ids.contains(libraries.first().id())) {
            finalCut.openFor(1);  // opened for the second library's turn, quit before the third
        }
    };

    run({entryOf(libraries[0]), entryOf(libraries[1]), entryOf(libraries[2])}, true, 0);

    const std::optional<ArchiveAllSummary> summary = store->lastArchiveAllSummary();
    ASSERT_TRUE(summary.has_value());
    // First and Third are archived: the error of one library does not end the run.
    EXPECT_EQ(summary->archived, 2);
    EXPECT_EQ(summary->errors, 1);
    EXPECT_EQ(
        summary->errorLines,
        QStringList{QStringLiteral("Second: Final Cut Pro is open. Quit it before relinking.")});
    // The refusal comes before anything is copied, so Second has no archive folder at all.
    EXPECT_FALSE(SafeFs::lexists(loop->path(QStringLiteral("Moravela Archive/Second"))));
    EXPECT_TRUE(SafeFs::isSymlink(media(libraries[2]) + QStringLiteral("a.mov")));
}

TEST_F(StoreArchiveAll, ALibraryUnpluggedBeforeItsTurnCountsOffline) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 700, uniqueLabel(QStringLiteral("one")));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("two")));
    const MountedVolume a = test::listedVolume(*first);
    const MountedVolume b = test::listedVolume(*second);
    mount({a, b});
    const LibraryRecord stays = catalogue(a, QStringLiteral("Stays"));
    test::fcp::writeFile(media(stays) + QStringLiteral("a.mov"), 2000, Fill::data, 1);
    const LibraryRecord leaves = catalogue(b, QStringLiteral("Leaves"));
    test::fcp::writeFile(media(leaves) + QStringLiteral("b.mov"), 2000, Fill::data, 2);
    // Leaves is online when the run starts and gone when its turn comes. The disks member still
    // lists the volume, so the run cannot learn of the change from that list.
    onRescan = [&](const QSet<QString>&) { ASSERT_TRUE(second->unmount()); };

    run({entryOf(stays), entryOf(leaves)}, false, 1);

    const std::optional<ArchiveAllSummary> summary = store->lastArchiveAllSummary();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->archived, 1);
    // One library was passed in as already offline, and Leaves makes it two. A disk that went away
    // is not reported as an error.
    EXPECT_EQ(summary->offline, 2);
    EXPECT_EQ(summary->errors, 0);
}

TEST_F(StoreArchiveAll, SevenFailingLibrariesListTheFirstFiveLines) {
    QTemporaryDir dir;
    const MountedVolume disk =
        test::mountedVolume(QStringLiteral("D"), QStringLiteral("D"), dir.path());
    mount({disk});
    QList<ArchiveAllEntry> entries;
    for (int i = 1; i <= 7; ++i) {
        entries.append(entryOf(catalogue(disk, QStringLiteral("L%1").arg(i))));
    }
    // Applies to every question, so the test does not depend on how many of them a library's turn
    // asks.
    finalCut.setAlways(true);

    const QString text = run(entries, true, 0);

    QStringList lines = text.split(QLatin1Char('\n'));
    // One title line, five lines of counts and five of the seven error lines. The run was not
    // stopped, so there is no "Stopped." line to shift the positions.
    ASSERT_EQ(lines.size(), 1 + 5 + 5);
    EXPECT_EQ(lines[4], QStringLiteral("7 errors"));
    for (int i = 1; i <= 5; ++i) {
        // The error count is at index 4 and the byte counts at 5, so the line for library i is at
        // 5 + i: L1 at 6, L5 at 10.
        EXPECT_EQ(lines[5 + i],
                  QStringLiteral("L%1: Final Cut Pro is open. Quit it before relinking.").arg(i));
    }
    // Only the text is cut to five lines; the summary keeps one line for each failed library.
    EXPECT_EQ(store->lastArchiveAllSummary()->errorLines.size(), 7);
    EXPECT_TRUE(rescans.isEmpty());
}

TEST_F(StoreArchiveAll, AnEmptyRunEndsAtOnceWithItsCounts) {
    // The offline count passed in appears unchanged, as there is no entry to add to it. run() also
    // checks that the job is listed right after the call, so even an empty run ends from the event
    // loop.
    const QString text = run({}, false, 3);
    EXPECT_EQ(text,
              QStringLiteral("Archiving\n"
                             "0 libraries archived\n"
                             "0 skipped for lack of room\n"
                             "3 offline (skipped)\n"
                             "0 errors\n"
                             "0 bytes copied and checked · 0 instant copies · 0 bytes moved"));
}

}  // namespace
}  // namespace moravela
