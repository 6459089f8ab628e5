// The verification of every library on generated libraries on two loop volumes, with the
// Photos fake and a fixed clock: what is queued, skipped, deferred and counted offline, when
// the warning shows, when the catalog is saved, what counts as a copy elsewhere, and the
// summary the "Done" alert shows.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

#include "engines/archive/ArchiveManifest.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "engines/scanning/VolumeIndex.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::FakePhotosLibrary;
using test::LoopFs;
using test::LoopVolume;
using test::fcp::Fill;
using test::fcp::LibraryFixture;

// The store's clock in these tests, through hooks.now. Stamps can therefore be compared exactly,
// and ages such as twelve hours do not depend on how long a test takes.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
// Serves both as the id of a Photos asset and as the file name of a rush, which is how a test
// makes the two match.
const QString kUUID = QStringLiteral("3DD2C897-F19E-4CA6-8C22-B027D5A71907");

LibraryRecord recordOf(const MountedVolume& disk, const QString& package) {
    LibraryRecord r;
    r.volumeID = disk.id;
    // The path is kept relative to the mount point: "/m/A/Trip.fcpbundle" on a disk at "/m/A"
    // gives "Trip.fcpbundle", with "Trip" as the name.
    r.relativePath = QDir(disk.url).relativeFilePath(package);
    r.name = QFileInfo(package).completeBaseName();
    r.lastKnownPath = package;
    return r;
}

// How many records of the catalog file carry a verification date.
int verifiedOnDisk() {
    // Saves may still be under way, so they are waited for first. The count then includes each
    // save requested before this call.
    CatalogStore::waitForSaves();
    QFile file(CatalogStore::catalogPath());
    if (!file.open(QIODevice::ReadOnly)) {
        // No file yet means nothing was saved, which counts as zero verified records.
        return 0;
    }
    int count = 0;
    for (const QJsonValue& library :
         QJsonDocument::fromJson(file.readAll()).object().value("libraries").toArray()) {
        count += library.toObject().contains("verifiedAt") ? 1 : 0;
    }
    return count;
}

// The two volumes are made once for the suite and emptied before each test, while the store is
// made by the test itself. A test that changes hooks does so before makeStore(), which hands them
// to the store.
class StoreVerifyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (auto* slot : {&first_, &second_}) {
            test::LoopVolumeResult made = LoopVolume::make(
                LoopFs::ext4, 64, test::uniqueLabel(slot == &first_ ? "Verify A" : "Verify B"));
            reason_ = made.reason;
            *slot = std::move(made.volume);
        }
    }
    static void TearDownTestSuite() {
        first_.reset();
        second_.reset();
    }

    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, which is why
        // that one checks for a store.
        if (!first_ || !second_) {
            GTEST_SKIP() << "no loop volume on this machine: " << reason_.toStdString();
        }
        for (LoopVolume* v : {first_.get(), second_.get()}) {
            // A test that unplugs a disk may have ended before it plugged it back in.
            if (!v->isMounted()) {
                ASSERT_TRUE(v->remount());
            }
            // Hidden entries are listed too, since a test writes a ".Moravela Trash" folder. The
            // file system's own "lost+found" is left in place.
            for (const QString& name : QDir(v->mountPoint())
                                           .entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                      QDir::Hidden | QDir::System)) {
                if (name != "lost+found") {
                    QFileInfo(v->path(name)).isDir() ? QDir(v->path(name)).removeRecursively()
                                                     : QFile::remove(v->path(name));
                }
            }
        }
        // The texts are compared in English and the language is shared by the whole process, so
        // one test's change must not reach the next.
        Lang::shared().setLanguage(AppLanguage::en);
        // The indexes are shared by the process as well. One left over would give otherDiskCopies
        // a value where a test expects none.
        VolumeIndexes::shared().clear();
        photos.setStatus(static_cast<int>(PhotosAuthorization::authorized));
        a = test::listedVolume(*first_);
        b = test::listedVolume(*second_);
        disks = {a, b};
        // With this hook and the next doing nothing, the indexes are just those a test puts in,
        // and no archive is looked for in the background.
        hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
        hooks.detectMovedArchives = [](CatalogStore&) {};
        hooks.now = [this] { return now; };
        // A run that waits for a busy library looks again after 10 ms, which keeps the tests with
        // held libraries short.
        hooks.busyRetryPause = std::chrono::milliseconds(10);
    }
    void TearDown() override {
        if (store) {
            store->shutdown(CatalogStore::kQuitWait);
            store.reset();
        }
        VolumeIndexes::shared().clear();
    }

    // Makes the store with a presenter that records each warning and replies with the answer
    // member. Set answer before the verification starts.
    void makeStore(bool photosAnswered = true) {
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
        store->setWarningPresenter([this](const StoreAlert& alert, const QString& box) {
            warnings << alert;
            EXPECT_EQ(box, "Don't warn me again for this task");
            return answer;
        });
        // A store of the application has read whether Photos may be read by the time the person
        // starts a verification; the start without that answer has a test of its own.
        if (!photosAnswered) {
            return;
        }
        // With the answer known beforehand, verifyAllLibraries warns and starts within the call
        // itself, so tests can check both right after it.
        store->askPhotosAccess();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->photosAccess().has_value(); }, 60000));
    }
    // A library with one stored rush on the disk; its record catalogued.
    LibraryRecord library(const MountedVolume& disk, const QString& name,
                          const QString& rush = "A001.mov", qint64 size = 1000) {
        LibraryFixture lib(disk.url + "/" + name + ".fcpbundle");
        lib.event("Day");
        // An empty rush name makes a library with an event but no media, which the summary counts
        // apart.
        if (!rush.isEmpty()) {
            lib.storedMedia("Day", rush, size, Fill::data, qHash(name));
        }
        return recordOf(disk, lib.path());
    }
    void catalog(const QList<LibraryRecord>& records) {
        store->setLibraries(records);
        store->refreshPresence();
        // Lets the event loop run for a moment, so that work queued by the two calls above is done
        // before the test goes on.
        QTest::qWait(50);
    }
    // Runs the verification to its end; the "Done" text of the run ("" when none started).
    QString run(bool resume) {
        // The number of summaries before the run is the index of the one it will add: with two
        // present, the new one is at 2. value() gives an empty text if none came.
        const qsizetype queued = store->jobSummaries().size();
        store->verifyAllLibraries(resume);
        if (!store->isVerifyingAll()) {
            return {};
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->isVerifyingAll(); }, 60000));
        return store->jobSummaries().value(queued);
    }
    // Look the record up again after each change of the catalog: the pointer refers to an element
    // of the list as it was at the call.
    const LibraryRecord* find(const QString& name) const {
        for (const LibraryRecord& r : store->libraries()) {
            if (r.name == name) {
                return &r;
            }
        }
        return nullptr;
    }

    static inline std::unique_ptr<LoopVolume> first_;
    static inline std::unique_ptr<LoopVolume> second_;
    static inline QString reason_;

    test::TempHome home;
    FakePhotosLibrary photos;
    // Holds a pointer to the fake, so it has to come after it in the declarations.
    test::Installed<PhotosLibrary> installed{&photos};
    QDateTime now = kNow;
    MountedVolume a, b;
    QList<MountedVolume> disks;
    CatalogStore::Hooks hooks;
    std::unique_ptr<CatalogStore> store;
    QList<StoreAlert> warnings;
    // The index of the button chosen, 0 for "Start" and 1 for "Cancel", then whether the box was
    // ticked.
    WarningAnswer answer{0, false};
};

TEST_F(StoreVerifyTest, EveryLibraryIsAnalysedStampedAndSummedUpInTheDoneAlert) {
    // The asset's file is "Beach.mov" with 10 bytes, while Alpha's rush is named after the UUID
    // and has 1000. Neither name nor size agrees, so the match must rest on the UUID.
    photos.add(FakePhotosLibrary::asset(kUUID, 2),
               {FakePhotosLibrary::resource("Beach.mov", QByteArray(10, 'x'))});
    makeStore();
    LibraryRecord alpha = library(a, "Alpha", kUUID + ".mov");
    LibraryRecord beta = library(b, "Beta");
    LibraryRecord empty = library(b, "Empty", QString());
    catalog({alpha, beta, empty});

    const QString done = run(false);
    // Three libraries were checked but the lines add up to two: the one without media is in none
    // of them and appears just in noMedia.
    EXPECT_EQ(done,
              "Verification\n0 archived\n0 partially archived\n2 not archived\n"
              "0 with files elsewhere\n0 with missing files\n0 offline (skipped)");
    ASSERT_TRUE(store->lastVerifySummary());
    EXPECT_EQ(store->lastVerifySummary()->verified, 3);
    EXPECT_EQ(store->lastVerifySummary()->noMedia, 1);
    for (const char* name : {"Alpha", "Beta", "Empty"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(find(name), nullptr);
        EXPECT_EQ(find(name)->verifiedAt, kNow);
        EXPECT_FALSE(find(name)->otherDiskCopies) << "no disk index is loaded";
    }
    EXPECT_EQ(find("Alpha")->photosCount, 1);
    EXPECT_EQ(find("Beta")->photosCount, 0);
    EXPECT_EQ(verifiedOnDisk(), 3);
    EXPECT_EQ(warnings.size(), 1) << "Photos alone makes the run long enough to warn";
}

TEST_F(StoreVerifyTest, ASecondCallWhileOneRunsDoesNothingEvenAfterALanguageChange) {
    makeStore();
    LibraryRecord alpha = library(a, "Alpha");
    catalog({alpha});
    // The library stays busy, so the run keeps going until the job that holds it ends.
    const BackgroundJob holder =
        store->registerJob("Copying", {alpha.id()}, BackgroundJob::Unit::items);
    store->verifyAllLibraries(false);
    ASSERT_TRUE(store->isVerifyingAll());
    EXPECT_EQ(store->jobs().size(), 2);
    store->verifyAllLibraries(false);
    // A guard that recognised the running job by its translated title would fail to find it now
    // and start a second one.
    Lang::shared().setLanguage(AppLanguage::fr);
    store->verifyAllLibraries(true);
    EXPECT_TRUE(store->isVerifyingAll());
    Lang::shared().setLanguage(AppLanguage::en);
    EXPECT_EQ(store->jobs().size(), 2) << "one verification job only";
    EXPECT_EQ(warnings.size(), 1);
    // Ten times the retry pause: the run has had time to look at the held library repeatedly and
    // must still leave it unchecked.
    QTest::qWait(100);
    EXPECT_FALSE(find("Alpha")->verifiedAt) << "busy: not checked yet";

    // Checked once the job that held it has ended.
    store->endJob(holder.id, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isVerifyingAll(); }, 60000));
    EXPECT_EQ(find("Alpha")->verifiedAt, kNow);
    EXPECT_EQ(store->lastVerifySummary()->verified, 1);
}

// Each case makes a store of its own and starts a verification. It checks the warning, whether the
// run began and whether the silence was saved.
TEST_F(StoreVerifyTest, WhenTheWarningShowsAndWhatItsAnswerWrites) {
    struct Case {
        const char* what;
        bool photosReadable;
        int libraries;
        bool silenced;
        WarningAnswer answer;
        bool warned;
        bool started;
        bool silencedAfter;
    };
    // Readable Photos is enough for a warning even with no library. Without Photos the number of
    // libraries decides, and the limit lies between 149 and 150. A ticked box is kept when the
    // task is started, not when it is cancelled.
    const Case cases[] = {
        {"Photos readable, nothing queued", true, 0, false, {0, false}, true, true, false},
        {"no Photos, 149 libraries", false, 149, false, {0, false}, false, true, false},
        {"no Photos, 150 libraries", false, 150, false, {0, false}, true, true, false},
        {"silenced", true, 0, true, {0, false}, false, true, true},
        {"cancelled with the box ticked", true, 0, false, {1, true}, true, false, false},
        {"started with the box ticked", true, 0, false, {0, true}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        photos.setStatus(static_cast<int>(c.photosReadable ? PhotosAuthorization::authorized
                                                           : PhotosAuthorization::denied));
        setHeavyTaskSilenced(HeavyTaskKind::verifyAll, c.silenced);
        warnings.clear();
        answer = c.answer;
        makeStore();
        QList<LibraryRecord> records;
        for (int i = 0; i < c.libraries; ++i) {
            const QString package = a.url + QStringLiteral("/L%1.fcpbundle").arg(i);
            // A bare folder is enough for the record to be found on the disk. No analysis gets to
            // run, so 150 of them cost little.
            QDir().mkpath(package);
            records << recordOf(a, package);
        }
        catalog(records);
        // Every library stays busy: the run is stopped once started, before any analysis.
        const BackgroundJob holder = store->registerJob("Hold", {}, BackgroundJob::Unit::items);
        store->verifyAllLibraries(false);
        EXPECT_EQ(warnings.size(), c.warned ? 1 : 0);
        if (c.warned) {
            EXPECT_EQ(warnings[0].message, "Verify All Libraries");
            EXPECT_TRUE(warnings[0].informativeText.startsWith("Heavy task: "));
            EXPECT_TRUE(warnings[0].informativeText.endsWith(
                "\n\nThis task can take a while. It runs in the background: you can keep "
                "using Moravela."));
            EXPECT_EQ(warnings[0].buttons, (QStringList{"Start", "Cancel"}));
        }
        EXPECT_EQ(store->isVerifyingAll(), c.started);
        EXPECT_EQ(isHeavyTaskSilenced(HeavyTaskKind::verifyAll), c.silencedAfter);
        // The run is stopped while the holding job is still registered, so this also shows that a
        // stop gets through to a run that is waiting for busy libraries.
        for (const BackgroundJob& job : store->jobs()) {
            job.token->cancel();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->isVerifyingAll(); }, 60000));
        store->endJob(holder.id, {});
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
        // Clears this case's packages from the disk, and mkpath makes sure the root folder is
        // there for the next case.
        QDir(a.url).removeRecursively();
        QDir().mkpath(a.url);
    }
}

// Whether Photos may be read decides the warning's estimate; asked of Photos on the main thread
// it would freeze the window while the whole Photos library loads.
TEST_F(StoreVerifyTest, AStartBeforePhotosAccessIsKnownAsksItOnAWorkerThenWarns) {
    // Atomic because the callback runs on whichever thread asks Photos.
    std::atomic<int> readsOnMainThread{0};
    std::atomic<int> reads{0};
    photos.setOnStatus([&] {
        ++reads;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++readsOnMainThread;
        }
    });
    makeStore(false);
    store->verifyAllLibraries(false);
    // The call has returned without the answer, so there is neither a warning nor a run yet. Both
    // follow once the worker's reply has reached the main thread.
    EXPECT_TRUE(warnings.isEmpty()) << "no estimate before the answer came";
    EXPECT_FALSE(store->isVerifyingAll());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings.isEmpty(); }, 60000));
    EXPECT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].message, "Verify All Libraries");
    EXPECT_TRUE(store->isVerifyingAll());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isVerifyingAll(); }, 60000));
    // Without a read at all, the zero checked next would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readsOnMainThread.load(), 0);
    // The callback refers to locals of this test, while the fake is used until after TearDown has
    // shut the store down.
    photos.setOnStatus({});
}

TEST_F(StoreVerifyTest, ResumeSkipsOnlyWhatWasVerifiedWithinTwelveHours) {
    makeStore();
    LibraryRecord exact = library(a, "Exact");
    // Exactly twelve hours is no longer recent, so this library is checked again. The other one,
    // at 11 hours 59 minutes, is skipped.
    exact.verifiedAt = kNow.addSecs(-12 * 3600);
    LibraryRecord recent = library(a, "Recent");
    recent.verifiedAt = kNow.addSecs(-(11 * 3600 + 59 * 60));
    catalog({exact, recent});

    QString done = run(true);
    EXPECT_TRUE(done.endsWith("\n0 offline (skipped)\n1 already checked recently (skipped)"))
        << done.toStdString();
    EXPECT_EQ(find("Exact")->verifiedAt, kNow);
    EXPECT_EQ(find("Recent")->verifiedAt, recent.verifiedAt);

    // Without resume the dates do not matter: both libraries are checked, although each now
    // carries a recent one. The line about skipped libraries is left out of the text.
    done = run(false);
    EXPECT_FALSE(done.contains("already checked")) << done.toStdString();
    EXPECT_EQ(store->lastVerifySummary()->verified, 2);
}

TEST_F(StoreVerifyTest, NothingQueuedStillReadsPhotosAndEndsWithAllSixLines) {
    photos.add(FakePhotosLibrary::asset(kUUID, 2), {});
    makeStore();
    LibraryRecord away = library(a, "Away");
    // The package does exist on disk A. The record counts as offline because its volume id belongs
    // to no connected disk.
    away.volumeID = "gone-disk";
    catalog({away});
    const qsizetype queued = store->jobSummaries().size();
    store->verifyAllLibraries(false);
    ASSERT_FALSE(store->jobs().isEmpty());
    // With no library to check, the single unit is the reading of Photos.
    EXPECT_EQ(store->jobs().last().progress->total(), 1);
    EXPECT_TRUE(store->jobs().last().detached);
    EXPECT_TRUE(store->jobs().last().libraryIDs.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isVerifyingAll(); }, 60000));
    EXPECT_EQ(photos.enumerations(), 1);
    // The title and the six lines.
    EXPECT_EQ(store->jobSummaries().value(queued).split('\n').size(), 7);
    EXPECT_EQ(store->lastVerifySummary()->offline, 1);
}

// A disk unplugged during the run: its library counts offline at its turn and keeps its record.
TEST_F(StoreVerifyTest, ADiskUnpluggedMidRunCountsOfflineAndKeepsItsRecord) {
    LibraryRecord alpha, beta;
    std::atomic<bool> unplugged{false};
    hooks.analyzeLibrary = [&](const QString& path, const MountedVolume& volume,
                               const std::optional<QString>& cache) {
        // exchange gives back the old value, so just the first check queues the unplugging,
        // however many follow.
        if (!unplugged.exchange(true)) {
            // After the first library, disk B goes: the notification reaches the store before
            // this library's result does.
            QMetaObject::invokeMethod(
                store.get(),
                [&] {
                    ASSERT_TRUE(second_->unmount());
                    disks = {a};
                    store->refreshMounted();
                },
                Qt::QueuedConnection);
        }
        return LibraryAnalyzer::analyze(path, volume, cache);
    };
    makeStore();
    alpha = library(a, "Alpha");
    beta = library(b, "Beta");
    // A date that is neither missing nor the current time, so that a record cleared and a record
    // stamped would both be noticed.
    beta.verifiedAt = kNow.addDays(-3);
    catalog({alpha, beta});
    const QString done = run(false);
    EXPECT_TRUE(done.contains("\n1 offline (skipped)")) << done.toStdString();
    EXPECT_EQ(find("Beta")->verifiedAt, kNow.addDays(-3));
    EXPECT_EQ(find("Alpha")->verifiedAt, kNow);
    EXPECT_TRUE(second_->remount());
}

// Looks at the catalog file from inside the checks, where a save made between two libraries can be
// seen. The second round shows how an offline library in the tenth place shifts the saves.
TEST_F(StoreVerifyTest, TheCatalogIsSavedAfterEveryTenthLibraryAndAtTheEnd) {
    for (bool tenthGoes : {false, true}) {
        SCOPED_TRACE(tenthGoes ? "the tenth turns out offline" : "all there");
        QHash<int, int> onDiskWhenChecking;  // running number to verified records on disk
        std::atomic<int> checked{0};
        QList<LibraryRecord> records;
        hooks.analyzeLibrary = [&](const QString& path, const MountedVolume& volume,
                                   const std::optional<QString>& cache) {
            // Counts the calls of this hook, not the places in the catalog. A library found
            // offline does not come here, so the numbers after it are one lower than the places.
            const int number = ++checked;
            if (number == 11 || number == 21 || number == 10) {
                onDiskWhenChecking.insert(number, verifiedOnDisk());
            }
            if (tenthGoes && number == 9) {
                // records[9] is the tenth library. It disappears during the check of the ninth,
                // after the run was queued and before its own turn.
                QDir(records[9].lastKnownPath).removeRecursively();
            }
            return LibraryAnalyzer::analyze(path, volume, cache);
        };
        makeStore();
        for (int i = 0; i < 25; ++i) {
            records << library(i % 2 ? b : a, QStringLiteral("Lib %1").arg(i, 2, 10, QChar('0')));
        }
        catalog(records);
        run(false);
        // When the tenth library is offline, no save happens at its turn, so the eleventh check,
        // now of the twelfth library, still finds 0 on disk. The save after the twentieth then
        // holds 19.
        EXPECT_EQ(onDiskWhenChecking.value(11), tenthGoes ? 0 : 10);
        EXPECT_EQ(onDiskWhenChecking.value(21), tenthGoes ? 19 : 20);
        EXPECT_EQ(verifiedOnDisk(), tenthGoes ? 24 : 25);
        EXPECT_EQ(store->lastVerifySummary()->offline, tenthGoes ? 1 : 0);
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
        // The next round counts verified records from zero, so the file of this one must not
        // remain.
        QFile::remove(CatalogStore::catalogPath());
    }
}

TEST_F(StoreVerifyTest, TheCheckedRecordsReplaceTheirsInPlaceAFewAtATime) {
    makeStore();
    QList<LibraryRecord> records;
    for (int i = 0; i < 25; ++i) {
        records << library(i % 2 ? b : a, QStringLiteral("Lib %1").arg(i, 2, 10, QChar('0')));
    }
    // Many more libraries on a disk that is not connected: counted offline, never touched.
    for (int i = 0; i < 500; ++i) {
        LibraryRecord away;
        away.volumeID = QStringLiteral("name:Away");
        away.relativePath = QStringLiteral("Old %1.fcpbundle").arg(i);
        away.name = QStringLiteral("Old %1").arg(i);
        away.lastKnownPath = QStringLiteral("/media/editor/Away/") + away.relativePath;
        // The inserts fall in the first 26 places, so the first 26 of them already push the
        // connected libraries back, and these end at places 500 to 524. A merge that took a
        // running number for a place would hit the wrong records.
        records.insert(i % 26, away);
    }
    catalog(records);
    const QList<LibraryRecord> before = store->libraries();
    int announced = 0;
    int inPlace = 0;
    // Connected after the catalog was filled, so it counts the changes made by the run alone.
    QObject::connect(store.get(), &CatalogStore::librariesChanged, [&] {
        ++announced;
        // A value here means the store can name the changed rows. Without one, views would have to
        // reload the whole list.
        inPlace += store->changedLibraryIDs().has_value() ? 1 : 0;
    });
    run(false);
    EXPECT_EQ(store->lastVerifySummary()->verified, 25);
    EXPECT_EQ(store->lastVerifySummary()->offline, 500);
    EXPECT_EQ(inPlace, announced) << "every change told the views which rows changed";
    EXPECT_GE(announced, 3)
        << "merged before each save (after the 10th and the 20th) and at the end";
    EXPECT_LT(announced, 25) << "not one change of the catalog per library";
    // Same libraries in the same places; only the checked ones carry the date.
    ASSERT_EQ(store->libraries().size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const LibraryRecord& now = store->libraries()[i];
        ASSERT_EQ(now.id(), before[i].id());
        EXPECT_EQ(now.verifiedAt.has_value(), now.volumeID != QStringLiteral("name:Away"));
    }
}

// Builds one library whose rushes each have a namesake in a different place, then counts how many
// are taken as copied. Each rush has its own size, so one case cannot stand in for another.
TEST_F(StoreVerifyTest, WhatCountsAsACopyElsewhere) {
    photos.setStatus(static_cast<int>(PhotosAuthorization::denied));
    makeStore();
    LibraryFixture lib(a.url + "/Trip.fcpbundle");
    lib.event("Day");
    const QString archive = a.url + "/Moravela Archive/Trip";
    // Rushes whose only namesakes lie where no copy counts: inside the library, inside its
    // archive folder, in another library, in the Moravela trash.
    lib.storedMedia("Day", "inside.mov", 100, Fill::data, 1);
    lib.file("Day/Other/inside.mov", 100);
    lib.storedMedia("Day", "archived.mov", 200, Fill::data, 2);
    test::writeFile(archive + "/archived.mov", QByteArray(200, 'a'));
    lib.storedMedia("Day", "packaged.mov", 300, Fill::data, 3);
    test::writeFile(a.url + "/Other.fcpbundle/packaged.mov", QByteArray(300, 'p'));
    lib.storedMedia("Day", "trashed.mov", 400, Fill::data, 4);
    // Two names in the trash, one with a prefix and one plain. The plain one matches the rush in
    // name and size, so just its place can rule it out.
    test::writeFile(a.url + "/.Moravela Trash/1234abcd-trashed.mov", QByteArray(400, 't'));
    test::writeFile(a.url + "/.Moravela Trash/trashed.mov", QByteArray(400, 't'));
    // Copies: one on the other disk, one on the library's own disk, one of another size only.
    lib.storedMedia("Day", "far.mov", 500, Fill::data, 5);
    test::writeFile(b.url + "/Backup/far.mov", QByteArray(500, 'f'));
    lib.storedMedia("Day", "near.mov", 600, Fill::data, 6);
    // Written in capitals: the comparison of names ignores case.
    test::writeFile(a.url + "/Loose/NEAR.mov", QByteArray(600, 'n'));
    lib.storedMedia("Day", "sized.mov", 700, Fill::data, 7);
    // 701 bytes against 700: the same name with another size is not a copy.
    test::writeFile(b.url + "/sized.mov", QByteArray(701, 's'));
    // Two links to one outside file are one rush; a dangling link is none.
    test::writeFile(a.url + "/Shoot/linked.mov", QByteArray(800, 'l'));
    // A copy of the linked file on the other disk. Counting it once per link would give 4 in the
    // end instead of 3.
    test::writeFile(b.url + "/Elsewhere/linked.mov", QByteArray(800, 'l'));
    lib.mediaLink("Day", "linked.mov", a.url + "/Shoot/linked.mov");
    lib.mediaLink("Day", "linked 2.mov", a.url + "/Shoot/linked.mov");
    lib.mediaLink("Day", "gone.mov", a.url + "/Shoot/gone.mov");
    // An empty file with the dangling link's name: if the link were taken for a rush of size 0,
    // this would count as its copy.
    test::writeFile(b.url + "/gone.mov", QByteArray(0, 'g'));
    const LibraryRecord record = recordOf(a, lib.path());
    // Registers the folder as this library's archive, which is what keeps archived.mov in it from
    // counting as a copy elsewhere.
    ArchiveIndex::set(archive, record.id());
    CancelToken token;
    // The indexes are built from what is on the disks now, so this has to come after the last file
    // is written.
    VolumeIndexes::shared().put(VolumeIndex::build(a.id, a.url, nullptr, token), a.url);
    VolumeIndexes::shared().put(VolumeIndex::build(b.id, b.url, nullptr, token), b.url);
    catalog({record});

    run(false);
    ASSERT_NE(find("Trip"), nullptr);
    EXPECT_EQ(find("Trip")->otherDiskCopies, 3) << "far, near and linked";
    EXPECT_FALSE(find("Trip")->photosCount) << "Photos cannot be read";
}

// A window that keeps the main thread busy between two libraries does not hold the checks up:
// the worker goes on to the next library without waiting for the main thread to take the last
// result. Meanwhile a job takes one library further on and a stop comes: each is seen at its
// library's turn, and nothing checked is lost.
TEST_F(StoreVerifyTest, TheChecksGoOnWhileTheMainThreadIsBusy) {
    enum class Then { finish, holdTheSixth, stopAtTheFourth };
    for (const Then then : {Then::finish, Then::holdTheSixth, Then::stopAtTheFourth}) {
        SCOPED_TRACE(static_cast<int>(then));
        QStringList order;  // the libraries in the order they were checked
        // The hook appends to the order on the worker while the test reads it on the main thread.
        QMutex lock;
        std::atomic<int> checked{0};
        std::atomic<bool> reached{false};
        std::optional<BackgroundJob> holder;
        CancelTokenPtr token;
        QList<LibraryRecord> records;
        hooks.analyzeLibrary = [&](const QString& path, const MountedVolume& volume,
                                   const std::optional<QString>& cache) {
            {
                const QMutexLocker locker(&lock);
                order << QFileInfo(path).completeBaseName();
            }
            const int number = ++checked;
            // The first check sets up the scene in two steps on the main thread: one it waits for,
            // and one that then blocks that thread. run() is spinning the event loop meanwhile,
            // without which the blocking call would not return.
            if (number == 1) {
                // Done by the main thread before this check goes on.
                QMetaObject::invokeMethod(
                    store.get(),
                    [&] {
                        // Taken before the other job is registered, while the verification is
                        // still the last in the list.
                        token = store->jobs().last().token;
                        if (then == Then::holdTheSixth) {
                            holder = store->registerJob("Cleaning", {records[5].id()},
                                                        BackgroundJob::Unit::items);
                        }
                    },
                    Qt::BlockingQueuedConnection);
                // Then the main thread is busy with other work until the worker has started
                // the check of a library further on (past the sixth when that one is held).
                const int ahead = then == Then::stopAtTheFourth ? 4
                                  : then == Then::holdTheSixth  ? 6
                                                                : 5;
                QMetaObject::invokeMethod(
                    store.get(),
                    [&, ahead] {
                        QDeadlineTimer deadline(10000);
                        // Sleeps without handling events, so no result can be taken in the
                        // meantime. If the worker did wait for that, the deadline ends the loop
                        // after 10 seconds and reached stays false.
                        while (checked < ahead && !deadline.hasExpired()) {
                            QThread::msleep(2);
                        }
                        reached = checked >= ahead;
                        // The job ends after the worker has gone past its library, so that library
                        // has to be taken up again later.
                        if (holder) {
                            store->endJob(holder->id, {});
                        }
                    },
                    Qt::QueuedConnection);
            }
            if (number == 4 && then == Then::stopAtTheFourth) {
                // The stop comes before the fourth analysis, which is still carried out. Its
                // result must be kept, hence four verified libraries.
                token->cancel();
            }
            return LibraryAnalyzer::analyze(path, volume, cache);
        };
        makeStore();
        for (int i = 0; i < 12; ++i) {
            records << library(i % 2 ? b : a, QStringLiteral("Lib %1").arg(i, 2, 10, QChar('0')));
        }
        catalog(records);
        const QString done = run(false);
        EXPECT_TRUE(reached) << "the checks waited for the main thread";
        const QMutexLocker locker(&lock);
        switch (then) {
            case Then::finish:
                EXPECT_EQ(store->lastVerifySummary()->verified, 12);
                EXPECT_EQ(order.size(), 12);
                break;
            case Then::holdTheSixth:
                EXPECT_EQ(store->lastVerifySummary()->verified, 12);
                ASSERT_EQ(order.size(), 12) << "checked once, when the job had ended";
                // "Lib 05" is the sixth library, since the names count from 00. Once deferred, it
                // comes after the other eleven.
                EXPECT_EQ(order.last(), "Lib 05");
                EXPECT_FALSE(order.mid(0, 11).contains("Lib 05"));
                break;
            case Then::stopAtTheFourth:
                EXPECT_TRUE(done.startsWith("Verification\nStopped.\n")) << done.toStdString();
                EXPECT_EQ(store->lastVerifySummary()->verified, 4)
                    << "the library being checked when the stop came is merged";
                EXPECT_GE(order.size(), 4);
                break;
        }
        for (qsizetype i = 0; i < records.size(); ++i) {
            const LibraryRecord* record = find(records[i].name);
            ASSERT_NE(record, nullptr);
            // After the stop, the first four places carry a date and the remaining eight do not.
            const bool expected = then != Then::stopAtTheFourth || i < 4;
            EXPECT_EQ(record->verifiedAt.has_value(), expected) << records[i].name.toStdString();
        }
        EXPECT_EQ(verifiedOnDisk(), then == Then::stopAtTheFourth ? 4 : 12);
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
        QFile::remove(CatalogStore::catalogPath());
    }
}

TEST_F(StoreVerifyTest, AStopWhilePhotosIsReadEndsBeforeTheFirstLibrary) {
    // Two hundred assets give the reading of Photos some length. The number is padded to eight
    // digits, so the eighth id begins with "00000007".
    for (int i = 0; i < 200; ++i) {
        photos.add(
            FakePhotosLibrary::asset(
                QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 10, QChar('0')), 1),
            {});
    }
    makeStore();
    LibraryRecord alpha = library(a, "Alpha");
    catalog({alpha});
    const qsizetype queued = store->jobSummaries().size();
    store->verifyAllLibraries(false);
    ASSERT_FALSE(store->jobs().isEmpty());
    // No event loop has run since the start, so the stop is set before the main thread could take
    // in any result.
    store->jobs().last().token->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isVerifyingAll(); }, 60000));
    // A run stopped this early still leaves a summary, with the note about the stop ahead of the
    // counts.
    EXPECT_TRUE(
        store->jobSummaries().value(queued).startsWith("Verification\nStopped.\n0 archived"));
    EXPECT_FALSE(find("Alpha")->verifiedAt);
    EXPECT_EQ(store->lastVerifySummary()->verified, 0);
}

}  // namespace
}  // namespace moravela
