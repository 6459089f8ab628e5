/*
 * Tests three pieces of the relink window: the short folder text, the badge that rates a candidate
 * against the recorded original, and the candidate row with its duration cache. The first two are
 * tables of inputs and expected results for plain functions. The row tests write real files into a
 * temporary folder, so size and date come from disk, while durations come from a fake media
 * source. Rows share loaded durations through one cache that outlives a test, so the row fixture
 * clears it before and after each one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Models.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/MediaFiles.h"
#include "support/Volumes.h"
#include "views/relink/RelinkParts.h"

namespace moravela {
namespace {

using RelinkParts::Badge;
using RelinkParts::CandidateRow;
using RelinkParts::DurationCache;

TEST(RelinkShortFolder, ReadsBelowTheDiskOrFromHome) {
    QTemporaryDir mount;
    // The Media volume is mounted at the temporary folder, so the table covers both ways of naming
    // a disk: its real mount path, and a path under /Volumes that is shortened although the fake
    // is mounted elsewhere.
    test::FakeMountedVolumes volumes({test::mountedVolume("root", "System", "/", true),
                                      test::mountedVolume("media", "Media", mount.path())});
    // Holds the address of the fake, so it must be declared after it and is destroyed first.
    test::Installed<MountedVolumes> installed{&volumes};
    const QString home = QDir::homePath();
    ASSERT_TRUE(QDir().mkpath(mount.filePath("Clips/Day 1")));
    const struct {
        QString folder;
        QString shown;
    } cases[] = {
        {"/Volumes/Media/Clips/Day 1", "Clips/Day 1"},
        {"/Volumes/Media", ""},
        {"/Volumes/Media/", ""},
        {mount.filePath("Clips/Day 1"), "Clips/Day 1"},  // on the mounted disk
        {mount.path(), ""},                              // its root
        {home + "/Movies/Cards", "~/Movies/Cards"},
        {home, "~"},
        {"/srv/footage", "/srv/footage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(RelinkParts::shortFolder(c.folder), c.shown);
    }
}

// The badge says no more than the match's proof: "Identical" only for a candidate the
// evaluation proved that still has the recorded size; candidates alike among themselves
// without a recorded size are only probable.
TEST(RelinkBadge, RatesAgainstTheRecordedSizeAndTheProof) {
    // The expected texts below are English words, so the language has to be fixed first.
    Lang::shared().setLanguage(AppLanguage::en);
    const QString path = QStringLiteral("/media/x/Card/A001.mov");
    // Builds a match with only the fields that a case varies. When proven is true, the list holds
    // the same path that is later passed to badge(), as the proof is given per path.
    const auto recorded = [&](std::optional<qint64> size, std::optional<double> duration,
                              bool identical, bool proven) {
        MediaMatch match;
        match.original = OriginalInfo{size, std::nullopt, std::nullopt, std::nullopt, duration};
        match.candidatesIdentical = identical;
        if (proven) {
            match.proven = {path};
        }
        return std::optional<MediaMatch>(match);
    };
    FileFacts sized;
    sized.size = 1500;
    sized.modified = QDateTime::fromSecsSinceEpoch(1'700'000'000);  // dates play no part
    // Default facts carry no size. With 1500 recorded, even a proven path is then expected to rate
    // as a different size.
    const FileFacts unreadable;
    // The cases fix an order of precedence. A recorded size is compared first: 1499 against 1500
    // gives a different size, whether or not the path is proven. Only with equal sizes does the
    // proof decide between identical and probable. With no recorded size, or no match at all, the
    // result is probable.
    const struct {
        const char* name;
        std::optional<MediaMatch> match;
        FileFacts facts;
        Badge badge;
        QString text;
    } cases[] = {
        {"same size, proven", recorded(1500, std::nullopt, false, true), sized, Badge::identical,
         "Identical"},
        {"same size, not proven", recorded(1500, std::nullopt, false, false), sized,
         Badge::probable, "Probable"},
        {"proven, but another size now", recorded(1499, std::nullopt, false, true), sized,
         Badge::differentSize, "Different size"},
        {"other size", recorded(1499, std::nullopt, false, false), sized, Badge::differentSize,
         "Different size"},
        {"unreadable", recorded(1500, std::nullopt, false, true), unreadable, Badge::differentSize,
         "Different size"},
        {"size wins over identical", recorded(9, std::nullopt, true, false), sized,
         Badge::differentSize, "Different size"},
        {"no size, identical to each other", recorded(std::nullopt, 12.0, true, false), sized,
         Badge::probable, "Probable"},
        {"only a duration", recorded(std::nullopt, 12.0, false, false), sized, Badge::probable,
         "Probable"},
        {"no match", std::nullopt, sized, Badge::probable, "Probable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RelinkParts::badge(c.match, path, c.facts), c.badge);
        EXPECT_EQ(RelinkParts::badgeText(c.badge), c.text);
    }
}

// The fake media source is declared before the object that installs it, so it is still alive when
// the installation is undone. TearDown clears the cache so that no duration reaches a later test.
class CandidateRowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        DurationCache::shared().clear();
    }
    void TearDown() override { DurationCache::shared().clear(); }

    QTemporaryDir dir;
    test::FakeMediaInfo media;
    test::Installed<MediaInfo> installed{&media};
};

TEST_F(CandidateRowTest, ShowsTheFileAsItIsOnDiskWhenDrawn) {
    const QString path = dir.filePath("Cards/A001.MOV");
    ASSERT_TRUE(test::writeFile(path, QByteArray(1500, 'a')));
    // A fixed modification time lets the details text be compared exactly.
    const QDateTime when(QDate(2025, 6, 1), QTime(14, 30), Qt::LocalTime);
    {
        // The inner block closes the file before a row looks at it.
        QFile stamped(path);
        ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
        ASSERT_TRUE(stamped.setFileTime(when, QFileDevice::FileModificationTime));
    }
    MediaMatch match;
    match.candidates = {path};
    match.original = OriginalInfo{1500, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    match.proven = {path};  // as the evaluation proved it
    // The last argument makes the row start selected.
    CandidateRow row(path, match, true);
    EXPECT_TRUE(row.isSelected());
    EXPECT_EQ(row.folderText(), RelinkParts::shortFolder(dir.filePath("Cards")));
    // Only size and date appear, although this is a video: the fake media source was given no
    // facts for this path.
    EXPECT_EQ(row.detailsText(), byteCountText(1500) + " · " + formatDate(when, true));
    EXPECT_EQ(row.currentBadge(), Badge::identical);

    // The row follows the disk: grown, then gone.
    ASSERT_TRUE(test::writeFile(path, QByteArray(1600, 'a')));
    // The path is still listed as proven, but 1600 bytes no longer equal the recorded 1500, and
    // the size wins.
    EXPECT_EQ(row.currentBadge(), Badge::differentSize);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(row.currentBadge(), Badge::differentSize);
    EXPECT_EQ(row.detailsText(), QString());
    // The row is never shown, so it needs a size of its own before it can be drawn.
    row.resize(400, row.sizeHint().height());
    EXPECT_FALSE(row.grab().isNull());  // drawing a gone file reads nothing and does not fail
}

TEST_F(CandidateRowTest, AVideoDurationIsLoadedOnceAndAudioNever) {
    const QString video = dir.filePath("A001.MOV");
    const QString sound = dir.filePath("A001.WAV");
    const QString broken = dir.filePath("B002.MP4");
    for (const QString& path : {video, sound, broken}) {
        ASSERT_TRUE(test::writeFile(path, "x"));
    }
    // The facts give a length as value and timescale: 75'400 / 1000 is 75.4 seconds.
    media.set(video, test::mediaFacts(75'400, 1000, true, true));
    media.set(sound, test::mediaFacts(3'000, 1000, false, true));
    // broken answers nothing: a failed or late probe.

    auto first = std::make_unique<CandidateRow>(video, std::nullopt, false);
    CandidateRow second(video, std::nullopt, false);  // built while the first loads
    CandidateRow audio(sound, std::nullopt, false);
    auto failing = std::make_unique<CandidateRow>(broken, std::nullopt, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->duration().has_value(); }, 10000));
    // Waiting for the first row alone says nothing about the broken file. Its probe must have
    // ended too, or the checks for a missing duration could pass merely because they ran early.
    DurationCache::shared().waitForProbes();
    EXPECT_EQ(*first->duration(), 75.4);
    EXPECT_TRUE(second.duration().has_value()) << "rows of one path share the loaded value";
    // 75.4 seconds are one minute and 15.4 seconds, and the text drops the fraction.
    EXPECT_TRUE(first->detailsText().endsWith(" · 1:15"));
    EXPECT_FALSE(audio.duration().has_value());
    EXPECT_FALSE(failing->duration().has_value());
    EXPECT_EQ(failing->detailsText().count(" · "), 1) << "size and date, no duration";

    // A row built later takes the stored value; the failed one is tried again.
    first.reset();
    failing.reset();
    CandidateRow again(video, std::nullopt, false);
    // There is no wait between building the row and this check, so the value has to come from the
    // cache.
    EXPECT_EQ(again.duration(), 75.4);
    CandidateRow retry(broken, std::nullopt, false);
    DurationCache::shared().waitForProbes();
    const QStringList asked = media.asked();
    // Three rows were built for the video but it was probed once. The two rows for the broken file
    // cost a probe each, as a failure is not kept. The sound was never probed, even though the
    // fake had a duration ready for it.
    EXPECT_EQ(asked.count(video), 1);
    EXPECT_EQ(asked.count(sound), 0);
    EXPECT_EQ(asked.count(broken), 2);
}

}  // namespace
}  // namespace moravela
