/*
 * Checks how rushes are paired with Photos items, what the check log records, and which dates are
 * read from a rush's file. Matching first looks up the UUID in a file name, then enumerates the
 * whole Photos library for the rushes still unmatched, comparing name, size, kind and day. The
 * result maps a rush's source path to an asset identifier and a flag that is true for an exact
 * match. The fake library has to be installed before matching starts, and the log is read back
 * from disk afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/photos/PhotosMatcher.h"
#include "model/RushProgress.h"
#include "model/Settings.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/MediaFiles.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::FakePhotosLibrary;
using test::FakeResource;

// In upper case, the form photosUUID returns, and 36 characters long, so left(35) in the cases
// below is one short.
const QString kUUID = QStringLiteral("3DD2C897-F19E-4CA6-8C22-B027D5A71907");

// The base is the lower-cased, trimmed name without its last extension and without one trailing
// copy marker or short number. One marker goes per name: "Clip copy 2 (1).mov" keeps "clip copy
// 2". A number of one or two digits is dropped ("take_07" gives "take") but three digits stay
// ("take_123"). A marker that makes up the whole name stays too, as in "copy.mov" and " (1).mov",
// so that the base is not empty.
TEST(PhotosMatcherNamesTest, Base) {
    const std::pair<const char*, const char*> cases[] = {
        {"Clip copy 2.MOV", "clip"}, {"IMG_0042 (1).jpg", "img_0042"},
        {"take_07.mov", "take"},     {"copy.mov", "copy"},
        {" (1).mov", "(1)"},         {"take_123.mov", "take_123"},
        {"IMG-7.HEIC", "img"},       {"Plan copie 3.mov", "plan"},
        {"Clip copy.mov", "clip"},   {"  Beach\t.jpg", "beach"},
        {"A.b.c.mov", "a.b.c"},      {"Clip copy 2 (1).mov", "clip copy 2"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PhotosMatcher::base(QString::fromUtf8(name)), QString::fromUtf8(expected));
    }
}

// The first 36 characters must be hex digits and dashes in their places, and the name must then
// end or go on with a dot or semicolon. A 37th digit, a plus sign for a dash, or a G is refused.
// Lower case is accepted and returned in upper case.
TEST(PhotosMatcherNamesTest, PhotosUUID) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {kUUID + ".jpg", kUUID},
        {kUUID.toLower() + ".jpeg", kUUID},
        {kUUID + ";1.mov", kUUID},
        {kUUID + ";edited;2.mov", kUUID},
        {kUUID, kUUID},
        {kUUID.left(35) + ".jpg", std::nullopt},
        {kUUID + "0.jpg", std::nullopt},
        {QStringLiteral("3DD2C897+F19E-4CA6-8C22-B027D5A71907.jpg"), std::nullopt},
        {QStringLiteral("GDD2C897-F19E-4CA6-8C22-B027D5A71907.jpg"), std::nullopt},
        {QStringLiteral("IMG_0001.jpg"), std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(PhotosMatcher::photosUUID(name), expected);
    }
}

// A recorded size of zero or less counts as unknown, like a missing one. The 5,000,000,000 case
// would not fit in 32 bits.
TEST(PhotosMatcherNamesTest, ResourceSizeValue) {
    const std::pair<std::optional<qint64>, std::optional<qint64>> cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {-5, std::nullopt},
        {1, 1},
        {5'000'000'000LL, 5'000'000'000LL}};
    for (const auto& [recorded, expected] : cases) {
        EXPECT_EQ(
            PhotosMatcher::resourceSizeValue(PhotosResource{1, QStringLiteral("a.jpg"), recorded}),
            expected);
    }
}

// Rushes on real files (their dates are read), Photos items in a fake library whose full
// enumeration comes in each of three orders.
class PhotosMatchTest : public ::testing::TestWithParam<FakePhotosLibrary::Order> {
  protected:
    void SetUp() override {
        // The order is set before a test adds its items, so each test body has to hold whichever
        // item the scan meets first.
        library_.setOrder(GetParam());
        ASSERT_TRUE(dir_.isValid());
    }

    // A rush of that name and size whose file was modified at `modified`.
    RushItem rush(const QString& name, qint64 size, const QDateTime& modified,
                  RushKind kind = RushKind::other) {
        RushItem item;
        item.fileName = name;
        // The running number keeps two rushes of the same name in separate files, for example
        // "0-Clip.mov" and "1-Clip.mov", while fileName keeps the plain name that is matched.
        item.sourcePath = dir_.filePath(QString::number(next_++) + "-" + name);
        item.linkPath = item.sourcePath;
        item.size = size;
        // The default kind means "take it from the extension", so passing RushKind::other does not
        // force that kind.
        item.kind = kind == RushKind::other ? rushKindOf(name) : kind;
        item.available = true;
        QFile file(item.sourcePath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is set before the date, since resizing afterwards would move the modification
        // time to now.
        file.resize(size);
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        return item;
    }

    PhotosMatches match(const QList<RushItem>& rushes, const CancelToken& token = {}) {
        // The last argument names the place that asked for the match; the log prints it in its
        // first line.
        return PhotosMatcher::match(rushes, nullptr, token, QStringLiteral("Rushes window"));
    }

    // Records a size without holding that many bytes, so items of several megabytes cost nothing.
    // The size given here is what gets compared with the rush's.
    static FakeResource sized(const QString& name, qint64 size, int type = 1) {
        FakeResource made = FakePhotosLibrary::resource(name, {}, type);
        made.resource.fileSize = size;
        return made;
    }

    test::TempHome home_;
    QTemporaryDir dir_;
    FakePhotosLibrary library_;
    test::Installed<PhotosLibrary> installed_{&library_};
    int next_ = 0;
    // Two years ago, far from the file system's own dates of the files made now.
    const QDateTime when_ = QDateTime::currentDateTimeUtc().addYears(-2);
};

// The UUID alone finds the item, as the resource names (IMG_1.HEIC) are unlike the rushes' names;
// size then decides the flag. 2000 against 2000 is exact, while 3000 against 2000 and 7 against 5
// are probable. Two rushes may share one item.
TEST_P(PhotosMatchTest, ByTheUUIDInTheName) {
    const QString other = QStringLiteral("0A0A0A0A-1111-2222-3333-444455556666");
    library_.add(FakePhotosLibrary::asset(kUUID, 1), {sized("IMG_1.HEIC", 2000)});
    library_.add(FakePhotosLibrary::asset(other, 1), {sized("IMG_2.HEIC", 5)});
    const RushItem same = rush(kUUID + ".jpg", 2000, when_);
    const RushItem edited = rush(kUUID.toLower() + ";1.mov", 3000, when_);
    const RushItem resized = rush(other + ".jpg", 7, when_);
    const PhotosMatches found = match({same, edited, resized});
    EXPECT_EQ(found.value(same.sourcePath), (PhotosMatch{kUUID + "/L0/001", true}));
    EXPECT_EQ(found.value(edited.sourcePath), (PhotosMatch{kUUID + "/L0/001", false}));
    EXPECT_EQ(found.value(resized.sourcePath), (PhotosMatch{other + "/L0/001", false}));
    EXPECT_EQ(library_.enumerations(), 0) << "no full scan once every rush is found";
}

TEST_P(PhotosMatchTest, AUUIDItemMissedByTheLookupIsFoundWhileScanning) {
    // Photos gives the item under another local identifier than "<UUID>/L0/001".
    PhotosAsset asset = FakePhotosLibrary::asset(kUUID, 1);
    asset.localIdentifier = kUUID + "/L0/002";
    library_.add(asset, {sized("IMG_1.JPG", 2000)});
    const RushItem named = rush(kUUID + ".jpg", 2000, when_);
    const PhotosMatches found = match({named});
    EXPECT_EQ(found.value(named.sourcePath), (PhotosMatch{kUUID + "/L0/002", true}));
    EXPECT_TRUE(QFile(PhotosMatcher::checkLogPath()).open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(test::readFile(PhotosMatcher::checkLogPath()));
    // The log counts the two ways apart, so this line proves that the direct lookup missed and the
    // scan found the item by the UUID part of its identifier.
    EXPECT_TRUE(log.contains("0 direct (UUID/L0/001) + 1 by scanning")) << log.toStdString();
    EXPECT_EQ(library_.enumerations(), 1);
}

TEST_P(PhotosMatchTest, ByNameSizeKindAndDay) {
    const QString a = QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666");
    const QString b = QStringLiteral("BBBBBBBB-1111-2222-3333-444455556666");
    const QString c = QStringLiteral("CCCCCCCC-1111-2222-3333-444455556666");
    const QString d = QStringLiteral("DDDDDDDD-1111-2222-3333-444455556666");
    // Each item is aimed at one rule: a at name and size, b at name and day, c at the limit of a
    // day, d at size and day under unrelated names.
    library_.add(FakePhotosLibrary::asset(a, 2, when_), {sized("CLIP.MOV", 3'000'000, 2)});
    library_.add(FakePhotosLibrary::asset(b, 2, when_.addSecs(7200)),
                 {sized("Other.MOV", 2'500'000, 2)});
    library_.add(FakePhotosLibrary::asset(c, 2, when_.addSecs(86400)), {sized("Late.MOV", 1, 2)});
    library_.add(FakePhotosLibrary::asset(d, 1, when_), {sized("x.jpg", 1'000'000)});
    // Dated about eleven and a half days away from its item, yet exact: with the same base name
    // and the same size, the date does not matter.
    const RushItem exact = rush("Clip.mov", 3'000'000, when_.addSecs(-999'999));
    // "Other copy" reduces to "other", and the dates are 7200 seconds apart, but 2,400,000 bytes
    // against 2,500,000 leaves the match probable.
    const RushItem probable = rush("Other copy.mov", 2'400'000, when_);
    // Base name and kind agree but the size does not, so the day has to decide, and a difference
    // of 86,400 seconds is already too much.
    const RushItem tooFar = rush("Late.mov", 2'000'000, when_);  // exactly one day apart
    const RushItem small = rush("unlike.jpg", 999'999, when_);
    // The names have nothing in common; the same size, the same kind and dates one hour apart are
    // enough for an exact match.
    const RushItem bySize = rush("unlike2.jpg", 1'000'000, when_.addSecs(3600));
    const RushItem sound = rush("unlike3.wav", 1'000'000, when_);
    const PhotosMatches found = match({exact, probable, tooFar, small, bySize, sound});
    EXPECT_EQ(found.value(exact.sourcePath), (PhotosMatch{a + "/L0/001", true}));
    EXPECT_EQ(found.value(probable.sourcePath), (PhotosMatch{b + "/L0/001", false}));
    EXPECT_FALSE(found.contains(tooFar.sourcePath));
    EXPECT_FALSE(found.contains(small.sourcePath)) << "under 1 MB, never by size alone";
    EXPECT_EQ(found.value(bySize.sourcePath), (PhotosMatch{d + "/L0/001", true}));
    EXPECT_FALSE(found.contains(sound.sourcePath)) << "sound never matches by date";
    EXPECT_EQ(found.size(), 3);
    EXPECT_EQ(library_.enumerations(), 1);
}

// Both items share the base "beach" and the date, but the 10-byte one is only a probable match. If
// the scan meets it first, the exact item must replace it; if it comes later, it must not displace
// the exact one.
TEST_P(PhotosMatchTest, AProbableMatchBecomesExactWhateverTheOrder) {
    const QString edited = QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666");
    const QString original = QStringLiteral("BBBBBBBB-1111-2222-3333-444455556666");
    library_.add(FakePhotosLibrary::asset(edited, 2, when_), {sized("Beach.mov", 10, 2)});
    library_.add(FakePhotosLibrary::asset(original, 2, when_), {sized("BEACH.MOV", 4'000'000, 2)});
    const RushItem beach = rush("Beach.mov", 4'000'000, when_);
    EXPECT_EQ(match({beach}).value(beach.sourcePath), (PhotosMatch{original + "/L0/001", true}));
}

TEST_P(PhotosMatchTest, NamesCompareInNFCOnBothSides) {
    const QString a = QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666");
    library_.add(FakePhotosLibrary::asset(a, 1, when_),
                 {sized(QStringLiteral("Caf\u00e9.jpg"), 500)});
    const RushItem decomposed = rush(QStringLiteral("Cafe\u0301.jpg"), 500, when_);
    EXPECT_EQ(match({decomposed}).value(decomposed.sourcePath), (PhotosMatch{a + "/L0/001", true}));
}

TEST_P(PhotosMatchTest, UnavailableRushesAndAStopBeforeTheScan) {
    library_.add(
        FakePhotosLibrary::asset(QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666"), 2, when_),
        {sized("Clip.mov", 3'000'000, 2)});
    // Name and size would match exactly, so it is the missing file that keeps the rush out; with
    // no rush left to find, the library is not enumerated either.
    RushItem gone = rush("Clip.mov", 3'000'000, when_);
    gone.available = false;
    EXPECT_TRUE(match({gone}).isEmpty());
    EXPECT_EQ(library_.enumerations(), 0);
    CancelToken stopped;
    stopped.cancel();
    EXPECT_TRUE(match({rush("Clip.mov", 3'000'000, when_)}, stopped).isEmpty());
    EXPECT_EQ(library_.enumerations(), 0);
    // A cancelled match still writes its log; the text read here comes from that second call.
    const QString log = QString::fromUtf8(test::readFile(PhotosMatcher::checkLogPath()));
    EXPECT_TRUE(log.contains("Cancelled: true\n"));
}

// Runs every PhotosMatchTest case once per enumeration order.
INSTANTIATE_TEST_SUITE_P(Orders, PhotosMatchTest,
                         ::testing::Values(FakePhotosLibrary::Order::given,
                                           FakePhotosLibrary::Order::reversed,
                                           FakePhotosLibrary::Order::shuffled));

TEST(PhotosMatcherProgressTest, CountsTheItemsVisited) {
    test::TempHome home;
    FakePhotosLibrary library;
    test::Installed<PhotosLibrary> installed(&library);
    for (int i = 0; i < 3; ++i) {
        library.add(FakePhotosLibrary::asset(
                        QStringLiteral("AAAAAAA%1-1111-2222-3333-444455556666").arg(i), 1),
                    {FakePhotosLibrary::resource("x.jpg", "x")});
    }
    QTemporaryDir dir;
    RushItem item;
    item.fileName = "y.jpg";
    item.sourcePath = dir.filePath("y.jpg");
    item.available = true;
    RushProgress progress;
    PhotosMatcher::match({item}, &progress, CancelToken{}, "Inspector");
    // One rush against three items gives 3 of 3, so progress counts the Photos items visited and
    // not the rushes.
    EXPECT_EQ(progress.done(), 3);
    EXPECT_EQ(progress.total(), 3);
}

TEST(PhotosMatcherAccessTest, AskingRecordsItAndLimitedAccessCounts) {
    test::TempHome home;
    FakePhotosLibrary library;
    test::Installed<PhotosLibrary> installed(&library);
    // Of the answers the library can give, 3 and 4 count as granted and 0 to 2 do not.
    const std::pair<int, bool> answers[] = {
        {0, false}, {1, false}, {2, false}, {3, true}, {4, true}};
    for (const auto& [answer, granted] : answers) {
        library.setRequestAnswer(answer);
        EXPECT_EQ(PhotosMatcher::requestAccess(), granted) << answer;
    }
    // The default is false, so a true value here can only come from what requestAccess stored.
    EXPECT_TRUE(Settings::boolValue("photosCheckAsked", false));
}

// ---- The check log -----------------------------------------------------------------------

TEST(PhotosCheckLogTest, MatchesTheGoldenText) {
    test::TempHome home;
    FakePhotosLibrary library;
    library.setStatus(7);
    test::Installed<PhotosLibrary> installed(&library);
    library.add(FakePhotosLibrary::asset(kUUID, 1),
                {FakePhotosLibrary::resource("IMG.JPG", "12345")});
    // The first log line carries the time, so the clock is pinned to make the whole text
    // comparable.
    PhotosMatcher::testing::setClock(
        [] { return QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC); });
    QTemporaryDir dir;
    QList<RushItem> rushes;
    const QStringList names = {kUUID + ".jpg", kUUID + ";2.mov", "a.mov", "b.mov", "c.mov",
                               "d.mov",        "e.mov",          "f.mov", "g.mov"};
    for (const QString& name : names) {
        RushItem item;
        item.fileName = name;
        item.sourcePath = dir.filePath(name);
        // The item's data is 5 bytes long: the plain UUID name, with size 5, becomes the exact
        // match, and the ";2" name, with size 6, the probable one. The seven other names stay
        // unmatched.
        item.size = name.contains(QLatin1Char(';')) ? 6 : 5;
        item.available = true;
        rushes.push_back(item);
    }
    PhotosMatcher::match(rushes, nullptr, CancelToken{}, "Delete from Photos");
    // The clock is shared by the whole test program, so it is reset for the tests that follow.
    PhotosMatcher::testing::setClock({});
    // Status 7 has no name and prints as unknown. Both UUID names are counted as looking like
    // Photos IDs, but just the one with a semicolon as edited. The list stops after five unmatched
    // names, so f.mov and g.mov are left out.
    const QString golden = QString::fromUtf8(
        "Moravela Photos check \u2014 2025-03-01T10:20:30Z \u2014 Delete from Photos\n"
        "Authorization status: 7 (unknown)\n"
        "PHAssets fetched: 1\n"
        "Rushes checked: 9\n"
        "Names that look like Photos IDs: 2 (edited versions \"UUID;\u2026\": 1)\n"
        "ID lookups that found an asset: 2 direct (UUID/L0/001) + 0 by scanning\n"
        "Matches: 1 exact, 1 probable\n"
        "Cancelled: false\n"
        "First unmatched names:\n"
        "  a.mov\n  b.mov\n  c.mov\n  d.mov\n  e.mov\n");
    EXPECT_EQ(QString::fromUtf8(test::readFile(PhotosMatcher::checkLogPath())), golden);
}

TEST(PhotosCheckLogTest, NoAccessListsTheAvailableRushes) {
    test::TempHome home;
    FakePhotosLibrary library;
    library.setStatus(2);
    test::Installed<PhotosLibrary> installed(&library);
    QList<RushItem> rushes;
    for (const char* name : {"a.mov", "b.jpg", "gone.mov", "c.wav"}) {
        RushItem item;
        item.fileName = QString::fromLatin1(name);
        item.sourcePath = "/x/" + item.fileName;
        // One of the four rushes is unavailable, so the log must count three and leave its name
        // out.
        item.available = item.fileName != "gone.mov";
        rushes.push_back(item);
    }
    PhotosMatcher::logNoAccess(rushes);
    const QStringList lines =
        QString::fromUtf8(test::readFile(PhotosMatcher::checkLogPath())).split('\n');
    // Nine header lines, three names and the empty string that split() leaves after the final
    // newline make 13, which is also why the names start at index 9.
    ASSERT_EQ(lines.size(), 13);
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(" \u2014 Rushes window (no access)")));
    EXPECT_EQ(lines[1], "Authorization status: 2 (denied)");
    EXPECT_EQ(lines[3], "Rushes checked: 3");
    EXPECT_EQ(lines[5], "ID lookups that found an asset: 0 direct (UUID/L0/001) + 0 by scanning");
    EXPECT_EQ(lines[7], "Cancelled: false");
    EXPECT_EQ(lines.mid(9), (QStringList{"  a.mov", "  b.jpg", "  c.wav", ""}));
}

// ---- Dates of a rush ---------------------------------------------------------------------

TEST(RushDatesTest, ExifDatesOfARealJpegAndHeic) {
    const QString photos = test::testDataDir() + "/photos/Test-26.1.photoslibrary/originals";
    const std::optional<QDateTime> jpeg = RushDates::captureDate(
        photos + "/1/1EB2B765-0765-43BA-A90C-0D0580E6172C.jpeg", RushKind::photo);
    const std::optional<QDateTime> heic = RushDates::captureDate(
        photos + "/7/7783E8E6-9CAC-40F3-BE22-81FB7051C266.heic", RushKind::photo);
    ASSERT_TRUE(jpeg.has_value());
    ASSERT_TRUE(heic.has_value()) << "HEIC needs the ISO media reader of exiv2";
    EXPECT_GT(jpeg->date().year(), 2000);
    EXPECT_GT(heic->date().year(), 2000);
    // The kind chooses how a file is read: the JPEG that just gave a date gives none when it is
    // passed as sound.
    EXPECT_FALSE(RushDates::captureDate(photos + "/1/1EB2B765-0765-43BA-A90C-0D0580E6172C.jpeg",
                                        RushKind::audio));
}

TEST(RushDatesTest, CreationTimeOfAVideo) {
    // Has to come first, because the program's path is dereferenced below without a check.
    MORAVELA_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    const QString movie = dir.filePath("clip.mov");
    QProcess ffmpeg;
    // Makes a one-second clip of 64 by 48 pixels with a known creation time in its metadata, so
    // the expected date does not depend on when the test runs.
    ffmpeg.start(
        *test::ffmpegProgram(),
        {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v",
         "mpeg4", "-metadata", "creation_time=2021-04-05T06:07:08.000000Z", movie});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    EXPECT_EQ(RushDates::captureDate(movie, RushKind::video),
              QDateTime(QDate(2021, 4, 5), QTime(6, 7, 8), Qt::UTC));
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
// here, so a plain read would hang. The two extensions send the pipe through the video and the
// photo reader, and the limit of 6000 ms leaves one second of slack over the five allowed.
TEST(RushDatesTest, AFifoGivesNoCaptureDateWithinFiveSeconds) {
    QTemporaryDir dir;
    for (const char* name : {"pipe.mov", "pipe.jpg"}) {
        const QString fifo = dir.filePath(QString::fromLatin1(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(RushDates::captureDate(fifo, rushKindOf(fifo)).has_value());
        EXPECT_LT(timer.elapsed(), 6000);
    }
}

TEST(RushDatesTest, DatesOfAFileEndWithItsModificationDate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("note.txt");
    ASSERT_TRUE(test::writeFile(path, "x"));
    const QDateTime modified(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);
    QFile file(path);
    // setFileTime works on an open file, and the file is closed again before its dates are read.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    RushItem item;
    item.sourcePath = path;
    item.kind = RushKind::other;
    const QList<QDateTime> dates = RushDates::dates(item);
    ASSERT_FALSE(dates.isEmpty());
    // Other dates, such as the file's creation, may come earlier in the list, so just the last one
    // is compared.
    EXPECT_EQ(dates.last(), modified);
    item.sourcePath = dir.filePath("missing.txt");
    // A missing file gives an empty list, so callers must not take the last date without checking.
    EXPECT_TRUE(RushDates::dates(item).isEmpty());
}

}  // namespace
}  // namespace moravela
