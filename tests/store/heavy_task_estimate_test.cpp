/*
 * Checks how long a heavy task is expected to take, how that time is worded, and whether it is
 * long enough to warn about. The early tests feed fixed numbers and facts to the pure
 * calculations; the later ones go through real paths, where the estimate first finds the volumes
 * and then asks a replaceable probe whether a disk is solid-state. The probe, the cached answers
 * behind it, the interface language and the silencing settings are shared across the process, so
 * tests that change them depend on their being put back. The last test covers the asynchronous
 * path, in which a worker does the disk questions and the caller polls for the answer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "store/HeavyTaskSeconds.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using HeavyTaskEstimate::PlaceFacts;
using test::uniqueLabel;
using test::writeFile;

// The language is one shared object, so a test that ends in French or German would change the
// texts the next test sees; TearDown sets English again. GoogleTest builds a new fixture for each
// test, so home_ is also new each time.
class HeavyTaskTest : public ::testing::Test {
  protected:
    void TearDown() override { Lang::shared().setLanguage(AppLanguage::en); }
    test::TempHome home_;
};

TEST(HeavyTaskKindTest, RawValuesKeysAndOrder) {
    const struct {
        HeavyTaskKind kind;
        const char* raw;
    } cases[] = {{HeavyTaskKind::relink, "relink"},
                 {HeavyTaskKind::archiveAll, "archiveAll"},
                 {HeavyTaskKind::verifyAll, "verifyAll"},
                 {HeavyTaskKind::moveLibrary, "moveLibrary"},
                 {HeavyTaskKind::moveArchive, "moveArchive"},
                 {HeavyTaskKind::deleteBackups, "deleteBackups"},
                 {HeavyTaskKind::rushes, "rushes"}};
    // The sizes must match before the loop indexes both lists together. A new kind therefore fails
    // here until a row is added at the same position as in allHeavyTaskKinds().
    ASSERT_EQ(allHeavyTaskKinds().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allHeavyTaskKinds()[i], c.kind);
        EXPECT_EQ(rawValue(c.kind), QString::fromUtf8(c.raw));
        EXPECT_EQ(heavyTaskKindFromRaw(QString::fromUtf8(c.raw)), c.kind);
        EXPECT_EQ(defaultsKey(c.kind), QStringLiteral("heavyTaskSilenced.") + c.raw);
    }
    EXPECT_EQ(defaultsKey(HeavyTaskKind::moveArchive),
              QStringLiteral("heavyTaskSilenced.moveArchive"));
    // Parsing needs an exact match: other letter case, a trailing space, the empty string and a
    // whole settings key all give no kind.
    for (const char* other :
         {"", "Relink", "archiveall", "moveArchive ", "heavyTaskSilenced.rushes"}) {
        EXPECT_FALSE(heavyTaskKindFromRaw(QString::fromUtf8(other))) << other;
    }
}

TEST_F(HeavyTaskTest, SilencingIsABooleanPerKindAndAbsentReadsFalse) {
    for (HeavyTaskKind kind : allHeavyTaskKinds()) {
        EXPECT_FALSE(isHeavyTaskSilenced(kind)) << rawValue(kind).toStdString();
    }
    setHeavyTaskSilenced(HeavyTaskKind::moveArchive, true);
    // Going through every kind again shows that silencing one leaves the other six as they were.
    for (HeavyTaskKind kind : allHeavyTaskKinds()) {
        EXPECT_EQ(isHeavyTaskSilenced(kind), kind == HeavyTaskKind::moveArchive)
            << rawValue(kind).toStdString();
    }
    // Stored as a real Boolean, so it reads back the same after a restart.
    EXPECT_EQ(Settings::value(QStringLiteral("heavyTaskSilenced.moveArchive")).typeId(),
              QMetaType::Bool);
    Settings::standard()->sync();
    EXPECT_TRUE(isHeavyTaskSilenced(HeavyTaskKind::moveArchive));

    // Only a Boolean true silences: text or numbers written by hand do not.
    Settings::setValue(defaultsKey(HeavyTaskKind::rushes), QStringLiteral("true"));
    // QVariant would turn both the text "true" and the number 1 into true through toBool(), so the
    // reading code has to look at the stored type and not just convert the value.
    Settings::setValue(defaultsKey(HeavyTaskKind::relink), 1);
    EXPECT_FALSE(isHeavyTaskSilenced(HeavyTaskKind::rushes));
    EXPECT_FALSE(isHeavyTaskSilenced(HeavyTaskKind::relink));
    setHeavyTaskSilenced(HeavyTaskKind::moveArchive, false);
    EXPECT_FALSE(isHeavyTaskSilenced(HeavyTaskKind::moveArchive));
}

TEST_F(HeavyTaskTest, WarnsFromThirtySecondsUnlessSilenced) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit is inclusive and applies to the unrounded value: 30 warns, while 29.999 does not,
    // although it would be displayed as 30. Comparisons with NaN are false, so an unusable
    // estimate gives no warning.
    const struct {
        double seconds;
        bool warns;
    } cases[] = {{29.9, false}, {29.999, false}, {30, true},   {30.1, true},
                 {1e6, true},   {0, false},      {-40, false}, {nan, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(HeavyTaskEstimate::shouldWarn(HeavyTaskKind::verifyAll, c.seconds), c.warns)
            << c.seconds;
    }
    // Silencing beats even a huge estimate, but only for its own kind: moveArchive still warns at
    // the same 1e6 seconds.
    setHeavyTaskSilenced(HeavyTaskKind::verifyAll, true);
    EXPECT_FALSE(HeavyTaskEstimate::shouldWarn(HeavyTaskKind::verifyAll, 1e6));
    EXPECT_TRUE(HeavyTaskEstimate::shouldWarn(HeavyTaskKind::moveArchive, 1e6));
}

TEST(HeavyTaskEstimateTest, RatesFollowThePlaces) {
    // This amount divides evenly at each rate: 2 seconds at 300 MB/s for solid-state, 10 at 60
    // MB/s when a rotating disk is involved with another place, and 20 at 30 MB/s when one
    // rotating disk both reads and writes.
    const qint64 gb = 600'000'000;
    // The facts read in order: same volume, destination can clone, solid-state. Sizes of zero or
    // less give 0 before anything else counts, even on a clone volume. Cloning needs the first two
    // facts together and then costs a flat second, for one byte as for 4 TB; a clonable
    // destination on another volume is copied at the normal rate.
    const struct {
        const char* what;
        qint64 bytes;
        PlaceFacts facts;
        double expected;
    } cases[] = {
        {"nothing to copy", 0, {false, false, true}, 0},
        {"nothing to copy on a clone volume", 0, {true, true, true}, 0},
        {"negative size", -5, {false, false, false}, 0},
        {"between solid-state disks", gb, {false, false, true}, 2},
        {"one rotating disk, no clones", gb, {true, false, false}, 20},
        {"rotating disk to another disk", gb, {false, false, false}, 10},
        {"one solid-state disk, no clones", gb, {true, false, true}, 2},
        {"clones on one volume, one byte", 1, {true, true, false}, 1},
        {"clones on one volume, huge", 4'000'000'000'000, {true, true, false}, 1},
        {"clonable destination elsewhere", gb, {false, true, false}, 10},
        {"one byte between solid-state disks", 1, {false, false, true}, 1.0 / 300'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(c.bytes, c.facts), c.expected) << c.what;
    }
}

struct DurationCase {
    double seconds;
    const char* english;
    const char* french;
};

// The unit is chosen from the raw seconds and rounding comes after, halves going up. So 89.5 is
// still under 90 and reads "90 seconds", while 90 is 1.5 minutes and reads "2 minutes"; 149.9 is
// 2.498 minutes and stays at 2, and 150 is 2.5 and becomes 3. From 5400 on, hours are shown with
// one decimal. Anything not reaching 5, including negatives and NaN, is "instant".
TEST_F(HeavyTaskTest, DurationWordsAtTheirBoundaries) {
    const DurationCase cases[] = {
        {0, "instant", "instantané"},
        {-12, "instant", "instantané"},
        {std::numeric_limits<double>::quiet_NaN(), "instant", "instantané"},
        {4.9, "instant", "instantané"},
        {4.999, "instant", "instantané"},
        {5, "about 5 seconds", "environ 5 secondes"},
        {9.5, "about 10 seconds", "environ 10 secondes"},
        {89.4, "about 89 seconds", "environ 89 secondes"},
        {89.5, "about 90 seconds", "environ 90 secondes"},
        {89.99, "about 90 seconds", "environ 90 secondes"},
        {90, "about 2 minutes", "environ 2 minutes"},
        {149.9, "about 2 minutes", "environ 2 minutes"},
        {150, "about 3 minutes", "environ 3 minutes"},
        {5399, "about 90 minutes", "environ 90 minutes"},
        {5400, "about 1.5 hours", "environ 1.5 heures"},
        {7200, "about 2.0 hours", "environ 2.0 heures"},
        {36000, "about 10.0 hours", "environ 10.0 heures"},
        {360000, "about 100.0 hours", "environ 100.0 heures"},
    };
    for (AppLanguage language : {AppLanguage::en, AppLanguage::fr}) {
        Lang::shared().setLanguage(language);
        for (const auto& c : cases) {
            const char* expected = language == AppLanguage::en ? c.english : c.french;
            EXPECT_EQ(HeavyTaskEstimate::durationText(c.seconds), QString::fromUtf8(expected))
                << c.seconds << " in " << rawValue(language).toStdString();
        }
    }
}

// An absent part is left out together with its separator. A file count of 0 is still shown, but a
// size of zero or less is dropped. Sizes use decimal units and the language's decimal mark,
// whereas hours keep the point, hence "1,5 GB" beside "1.5 Stunden" in German.
TEST_F(HeavyTaskTest, SummaryJoinsTheKnownParts) {
    const auto none = std::nullopt;
    const struct {
        std::optional<int> files;
        std::optional<qint64> bytes;
        double seconds;
        const char* english;
        const char* german;
    } cases[] = {
        {0, 0, 3, "about 0 files · instant", "etwa 0 Dateien · sofort"},
        {none, none, 120, "about 2 minutes", "etwa 2 Minuten"},
        {none, 0, 120, "about 2 minutes", "etwa 2 Minuten"},
        {none, -10, 120, "about 2 minutes", "etwa 2 Minuten"},
        {1200, 600'000'000, 20, "about 1200 files · 600 MB · about 20 seconds",
         "etwa 1200 Dateien · 600 MB · etwa 20 Sekunden"},
        {none, 1'500'000'000, 5400, "1.5 GB · about 1.5 hours", "1,5 GB · etwa 1.5 Stunden"},
        {3, 1'234'567'890, 4, "about 3 files · 1.23 GB · instant",
         "etwa 3 Dateien · 1,23 GB · sofort"},
    };
    for (AppLanguage language : {AppLanguage::en, AppLanguage::de}) {
        Lang::shared().setLanguage(language);
        for (const auto& c : cases) {
            const char* expected = language == AppLanguage::en ? c.english : c.german;
            EXPECT_EQ(HeavyTaskEstimate::summary(c.files, c.bytes, c.seconds),
                      QString::fromUtf8(expected))
                << expected;
        }
    }
}

// ---- Places on real disks ----------------------------------------------------------------

// Stands in for the disk-kind test and records which volume roots it was asked about.
class ProbeRecorder {
  public:
    explicit ProbeRecorder(bool solidState) : state_(std::make_shared<State>()) {
        state_->solidState = solidState;
        // The probe holds its own reference to the state and not to the recorder, so a call still
        // running on another thread when the recorder is destroyed has valid memory to lock and
        // write to.
        auto state = state_;
        HeavyTaskEstimate::setSolidStateProbe([state](const QString& root) {
            QMutexLocker locker(&state->lock);
            state->roots << root;
            return state->solidState;
        });
    }
    // The probe is process-wide; leaving this one installed would make later tests get its
    // invented answers.
    ~ProbeRecorder() { HeavyTaskEstimate::setSolidStateProbe(nullptr); }

    // Returns a copy taken under the lock, so callers can examine the list while other threads go
    // on asking.
    QStringList roots() const {
        QMutexLocker locker(&state_->lock);
        return state_->roots;
    }
    // Changes what the probe will answer from now on without installing it again, which lets a
    // test tell a cached answer from a new one.
    void setSolidState(bool solidState) {
        QMutexLocker locker(&state_->lock);
        state_->solidState = solidState;
    }

  private:
    struct State {
        QMutex lock;
        QStringList roots;
        bool solidState = true;
    };
    std::shared_ptr<State> state_;
};

TEST(SolidStateCacheTest, OneTestPerVolumeWhateverThePath) {
    QTemporaryDir a, b;
    const auto root = VolumeOps::volumeURL(a.path());
    ASSERT_TRUE(root);
    ProbeRecorder probe(false);
    // The three paths lie on the same volume, and the last does not exist yet. Only the volume
    // root may reach the probe, and only once.
    EXPECT_FALSE(HeavyTaskEstimate::isSSD(a.path()));
    EXPECT_FALSE(HeavyTaskEstimate::isSSD(b.path()));
    EXPECT_FALSE(HeavyTaskEstimate::isSSD(a.filePath(QStringLiteral("not/made/yet.mov"))));
    EXPECT_EQ(probe.roots(), QStringList{*root});

    // Later answers come from the cache even when the disk would now answer otherwise.
    probe.setSolidState(true);
    EXPECT_FALSE(HeavyTaskEstimate::isSSD(a.path()));
    EXPECT_EQ(probe.roots().size(), 1);
}

TEST(SolidStateCacheTest, CallersOnManyThreadsShareOneAnswer) {
    QTemporaryDir folder;
    ProbeRecorder probe(false);
    std::atomic<int> solid{0};
    std::vector<std::thread> threads;
    // Each thread can reach the probe at most once, since its own first answer is cached for its
    // other 49 calls. That gives the upper bound of 8 below.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n) {
                solid += HeavyTaskEstimate::isSSD(folder.path()) ? 1 : 0;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(solid.load(), 0);
    // Callers that missed the cache together may each have tested; afterwards nobody does.
    const qsizetype tested = probe.roots().size();
    EXPECT_GE(tested, 1);
    EXPECT_LE(tested, 8);
    HeavyTaskEstimate::isSSD(folder.path());
    EXPECT_EQ(probe.roots().size(), tested);
}

TEST(SolidStateCacheTest, ADiskOfUnknownKindCountsAsSolidState) {
    HeavyTaskEstimate::setSolidStateProbe(nullptr);
    // A memory file system has no disk to ask.
    if (VolumeOps::volumeURL(QStringLiteral("/dev/shm")) != QStringLiteral("/dev/shm")) {
        GTEST_SKIP() << "no separate /dev/shm mount here";
    }
    EXPECT_TRUE(HeavyTaskEstimate::isSSD(QStringLiteral("/dev/shm/some file")));
}

// With no place given the solid-state rate applies, 600 MB in 2 seconds, even though the probe
// would answer "rotating". With nothing to copy the result is 0 before the paths are looked at.
TEST(HeavyTaskEstimateTest, EstimatesWithoutPlacesOrBytesAskNoDisk) {
    ProbeRecorder probe(false);
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(600'000'000, std::nullopt, std::nullopt), 2);
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(0, QStringLiteral("/"), QStringLiteral("/")), 0);
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(-1, QStringLiteral("/"), std::nullopt), 0);
    EXPECT_TRUE(probe.roots().isEmpty());
}

TEST(HeavyTaskEstimateTest, RatesBetweenRealVolumes) {
    MORAVELA_REQUIRE_LOOP_VOLUME(plain, test::LoopFs::ext4, 32, uniqueLabel("Estimate Plain"));
    MORAVELA_REQUIRE_LOOP_VOLUME(clones, test::LoopFs::btrfs, 128, uniqueLabel("Estimate Clones"));
    ASSERT_TRUE(writeFile(plain->path(QStringLiteral("Rushes/a.mov")), "x"));
    ASSERT_TRUE(writeFile(clones->path(QStringLiteral("Rushes/b.mov")), "x"));
    const qint64 bytes = 600'000'000;
    const QString plainFile = plain->path(QStringLiteral("Rushes/a.mov"));
    const QString plainDestination = plain->path(QStringLiteral("Archive/new folder/a.mov"));
    const QString cloneFile = clones->path(QStringLiteral("Rushes/b.mov"));
    // Neither destination has been created, so its volume has to be worked out from a parent
    // folder that exists.
    const QString cloneDestination = clones->path(QStringLiteral("Archive/b.mov"));

    ProbeRecorder probe(false);  // rotating disks
    // One volume that clones: a second, without asking what kind of disk it is.
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, cloneFile, cloneDestination), 1);
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(1, cloneFile, cloneDestination), 1);
    EXPECT_TRUE(probe.roots().isEmpty());
    // One rotating disk without clones; a destination not made yet lies on it too.
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, plainFile, plainDestination), 20);
    // From a rotating disk to another disk, either way round.
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, plainFile, cloneDestination), 10);
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, cloneFile, plainDestination), 10);
    // One place only.
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, plainFile, std::nullopt), 10);
    // Several estimates above needed the disk kind, but each of the two volumes was tested only
    // once.
    EXPECT_EQ(probe.roots().size(), 2) << probe.roots().join(QStringLiteral(", ")).toStdString();

    // Installing a second probe has to discard the cached answers as well: with the rotating ones
    // kept, these estimates would still be 20 and 10 instead of 2.
    ProbeRecorder solid(true);  // the same disks, solid-state
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, plainFile, plainDestination), 2);
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, plainFile, cloneDestination), 2);
    EXPECT_DOUBLE_EQ(HeavyTaskEstimate::seconds(bytes, std::nullopt, cloneDestination), 2);
}

}  // namespace
}  // namespace moravela

namespace moravela {
namespace {

// A sheet's estimate looks at the disks, which no drawing may wait on: it is worked out on a
// worker once per plan, and an answer for a plan changed before it came is dropped.
TEST_F(HeavyTaskTest, ASheetsEstimateIsWorkedOutOnAWorkerOncePerPlan) {
    // Atomic because the probe runs on a worker while this thread reads the counts.
    std::atomic<int> probes{0};
    std::atomic<int> probesOnMainThread{0};
    HeavyTaskEstimate::setSolidStateProbe([&](const QString&) {
        ++probes;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++probesOnMainThread;
        }
        return false;  // a rotating disk
    });
    QTemporaryDir from;
    ASSERT_TRUE(from.isValid());
    auto store = std::make_unique<CatalogStore>([] { return QList<MountedVolume>{}; });
    QObject receiver;
    HeavyTaskSeconds estimate;
    int changed = 0;
    // Only the byte count differs between calls, so it alone makes one plan different from another
    // here. An empty result means the answer is still pending.
    const auto ask = [&](qint64 bytes) {
        return estimate.seconds(*store, &receiver, bytes, from.path(), std::nullopt,
                                [&] { ++changed; });
    };
    EXPECT_FALSE(ask(600'000'000)) << "none until the worker has answered";
    EXPECT_FALSE(ask(600'000'000));
    // qWaitFor runs the event loop while it polls, so an answer posted to this thread can be
    // delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed == 1; }, 30000));
    // Allows time for a second, unwanted notification to arrive before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(changed, 1) << "asked twice for one plan: worked out once";
    // 600 MB from a rotating disk to no given place, at the other-disk rate.
    EXPECT_EQ(ask(600'000'000), std::optional<double>(10.0));

    // The plan changes twice before an answer: only the last plan's answer counts.
    EXPECT_FALSE(ask(60'000'000));
    EXPECT_FALSE(ask(120'000'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed == 2; }, 30000));
    QTest::qWait(50);
    EXPECT_EQ(changed, 2) << "the answer for the plan left is dropped";
    // At 60 MB/s the abandoned 60 MB plan would give 1.0, so 2.0 shows that the answer belongs to
    // the 120 MB plan.
    EXPECT_EQ(ask(120'000'000), std::optional<double>(2.0));
    EXPECT_GT(probes.load(), 0);
    EXPECT_EQ(probesOnMainThread.load(), 0);
    store->shutdown(CatalogStore::kQuitWait);
    store.reset();
    // The probe refers to counters local to this test, so it is removed before they go out of
    // scope.
    HeavyTaskEstimate::setSolidStateProbe({});
}

}  // namespace
}  // namespace moravela
