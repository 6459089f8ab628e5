/*
 * Draws the relink dialog in light and dark appearance and saves each screen as a picture. One
 * test fills a catalog with a library that has missing and offline media, starts the dialog on it,
 * and takes the review screen from that real start. The later screens come from editing the
 * sheet's state by hand and calling settled() before each picture, so no relink runs. The screens
 * build on each other: whatever one step leaves in the state is still there in the next, unless it
 * is reset.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <memory>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/MediaFiles.h"
#include "support/ShellFixture.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"
#include "views/relink/RelinkDialog.h"
#include "views/relink/RelinkParts.h"

namespace moravela {
namespace {

using Phase = RelinkSheet::Phase;

// Writes the relink window's screens to build/ui-previews/relink-<screen>-<light|dark>.png for
// review by eye; the assertions only check that each was drawn in its appearance.
class RelinkPreviews : public ::testing::TestWithParam<Appearance::Mode> {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        Appearance::apply(GetParam());
        store = fixture.makeStore();
    }
    // Runs before the fixture's members are destroyed, so waiting here keeps a probe from
    // outliving the fake media source. The appearance applies beyond this test and is put back to
    // the system's.
    void TearDown() override {
        RelinkParts::DurationCache::shared().waitForProbes();
        Appearance::apply(Appearance::Mode::system);
    }

    // Pending events are handled first so that changes still queued reach the picture. A failed
    // ASSERT leaves only this function, and the test goes on to its next screen.
    void save(QWidget& widget, const QString& name) {
        QCoreApplication::processEvents();
        const QImage image = test::renderOpaque(widget);
        ASSERT_FALSE(image.isNull());
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString dark =
            GetParam() == Appearance::Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString path = folder + QStringLiteral("/relink-") + name + QLatin1Char('-') + dark +
                             QStringLiteral(".png");
        ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
        // Samples a point near the left edge at half height, which is expected to show background.
        // Lightness runs from 0 to 255, so a value below 128 counts as dark and must agree with
        // the appearance under test.
        const QColor corner = image.pixelColor(2, image.height() / 2);
        EXPECT_EQ(corner.lightness() < 128, GetParam() == Appearance::Mode::dark)
            << name.toStdString() << " " << test::describe(corner);
    }

    // Creates a file of exactly the given size, since sizes are what the rows compare. It uses
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    QString file(const QString& relative, qint64 size) {
        const QString path = fixture.studio.filePath(relative);
        EXPECT_TRUE(test::writeFile(path, QByteArray(size, 'x')));
        return path;
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installedRunning{&running};
    test::FakeMediaInfo media;
    test::Installed<MediaInfo> installedMedia{&media};
};

TEST_P(RelinkPreviews, ReviewWorkingAndDone) {
    LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    const QString package = store->path(wedding);
    // Each issue gets a path inside the library package and one built from the folder on the disk
    // where the media used to be.
    const auto issue = [&](MediaIssue::Kind kind, const QString& name, const QString& folder) {
        return MediaIssue{kind, name, package + QStringLiteral("/Day 1/Original Media/") + name,
                          folder + QLatin1Char('/') + name, QStringLiteral("Day 1")};
    };
    wedding.media.issues = {
        issue(MediaIssue::Kind::missing, "A001C003.MOV", "/Volumes/Card 1/DCIM/100EOS"),
        issue(MediaIssue::Kind::missing, "Interview.mov", "/Volumes/Card 2/Clips"),
        issue(MediaIssue::Kind::missing, "IMG_0420.MOV", "/Volumes/Phone/DCIM"),
        issue(MediaIssue::Kind::missing, "Drone 7.mp4", "/Volumes/Drone/DCIM"),
        issue(MediaIssue::Kind::offline, "Music.wav", "/Volumes/Old Media/Sound"),
    };
    // The counts are set by hand and have to agree with the list above: four missing, one offline.
    wedding.media.missingCount = 4;
    wedding.media.offlineCount = 1;
    test::ShellFixture::catalog(*store, {wedding});

    // Size and duration both equal what the match below records: 40'000 bytes and 75.4 seconds.
    const QString a = file("Footage/Day 1/A001C003.MOV", 40'000);
    media.set(a, test::mediaFacts(75'400, 1000, true, true));
    MediaMatch verified;
    verified.candidates = {a};
    verified.chosen = a;
    verified.status = MatchStatus::verified;
    verified.original = OriginalInfo{40'000, QDateTime(QDate(2024, 5, 18), QTime(10, 12)),
                                     std::nullopt, std::nullopt, 75.4};
    MediaMatch check;
    // Neither candidate has the recorded 30'001 bytes, and none is chosen, so this issue is left
    // for the user to decide.
    check.candidates = {file("Backup/Interview.mov", 30'000), file("Old/Interview.mov", 12'000)};
    check.status = MatchStatus::check;
    check.original = OriginalInfo{30'001, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    MediaMatch photos;
    // This match has a photo library item instead of candidate files, with the same size and date
    // as the recorded original.
    photos.photo = PhotoCandidate{"asset-1", "IMG_0420.MOV",
                                  QDateTime(QDate(2024, 5, 18), QTime(11, 2)), 58'000'000, true};
    photos.status = MatchStatus::verified;
    photos.original = OriginalInfo{58'000'000, QDateTime(QDate(2024, 5, 18), QTime(11, 2)),
                                   std::nullopt, std::nullopt, std::nullopt};
    // Matches are keyed by the issue's link path. Only the first three issues get one, so the
    // screen also shows issues without a match.
    store->setMatches({{wedding.id(),
                        {{wedding.media.issues[0].linkPath, verified},
                         {wedding.media.issues[1].linkPath, check},
                         {wedding.media.issues[2].linkPath, photos}}}});

    RelinkDialog dialog(*store, RelinkRequest{QUuid::createUuid(), {wedding.id()}, false}, nullptr,
                        false);
    bool started = false;
    dialog.sheet().start([&] { started = true; });
    dialog.resize(940, 760);
    dialog.show();
    // The callback sets the flag through a reference. The review screen is complete only once it
    // has run, and the probes awaited below add the video's duration.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 20000));
    QTest::qWait(50);
    RelinkParts::DurationCache::shared().waitForProbes();
    save(dialog, QStringLiteral("review"));

    // A refusal and a space problem on the review screen.
    RelinkSheet::State& st = dialog.sheet().stateForTests();
    // From here on the live state is edited directly; st stays valid as long as the dialog does.
    st.errorText = QStringLiteral(
        "Another operation is running on this library: wait until it ends (see the bottom of "
        "the main window).");
    st.spaceProblems = {QStringLiteral(
        "Not enough room on Studio: 62 GB needed, 12 GB left. Choose another disk or free some "
        "space.")};
    st.finalCutRunning = true;
    st.photosFound = 1;
    dialog.sheet().settled();
    save(dialog, QStringLiteral("review-warnings"));

    // A real job is registered in the store so that the working screen has a job id and a progress
    // object to show. With 42 of 100 done, progress stands at 42 percent.
    const BackgroundJob job = store->registerJob(QStringLiteral("Relinking · Wedding"),
                                                 {wedding.id()}, BackgroundJob::Unit::bytes);
    job.progress->setTotal(100);
    job.progress->setDone(42);
    job.progress->setPrefix(QStringLiteral("Copying "));
    job.progress->setCurrent(QStringLiteral("A001C003.MOV"));
    // The messages of the previous screen would otherwise stay in the state.
    st.errorText.reset();
    st.spaceProblems.clear();
    st.phase = Phase::working;
    st.jobID = job.id;
    // The state takes the job's own progress object, so the screen shows the values set above.
    st.progress = job.progress;
    st.workingText = QStringLiteral("Copying into the archive… 1 of 2");
    dialog.sheet().settled();
    save(dialog, QStringLiteral("working"));

    RelinkReport report;
    report.relinked = 2;
    report.movedInstantly = 1;
    report.errors = {QStringLiteral("Interview.mov: the copy differs from the original"),
                     QStringLiteral("Drone 7.mp4: no file chosen")};
    st.phase = Phase::done;
    // The done screen belongs to no running job, so the id is dropped, although the job stays
    // registered until the end of the test.
    st.jobID.reset();
    st.report = report;
    st.canUndo = true;
    dialog.sheet().settled();
    save(dialog, QStringLiteral("done"));

    // A new report replaces the whole previous one, so its two errors do not carry over. Undo is
    // no longer offered, as this report is itself the result of an undo.
    st.report = RelinkReport{1, {}, std::nullopt, 0};
    st.undoReport = true;
    st.canUndo = false;
    dialog.sheet().settled();
    save(dialog, QStringLiteral("done-undo"));
    // Nothing else ends the job that was registered by hand.
    store->endJob(job.id, QString());
}

// Runs the test once for each appearance. The names returned here become part of the test names
// and match the endings of the picture files.
INSTANTIATE_TEST_SUITE_P(Appearances, RelinkPreviews,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark),
                         [](const auto& info) {
                             return info.param == Appearance::Mode::dark ? "dark" : "light";
                         });

}  // namespace
}  // namespace moravela
