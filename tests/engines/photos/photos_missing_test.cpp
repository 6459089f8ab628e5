// Missing media looked up in Photos, and originals exported from it: with a fake library in
// every enumeration order, and with the real library of the test data, read in place.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include "engines/photos/PhotoExporter.h"
#include "engines/photos/PhotosMatcher.h"
#include "engines/photos/PhotosMissing.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/PhotosLibraryFixture.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::FakePhotosLibrary;
using test::FakeResource;

// The fixed point for the dates in this test program. Scenes shift one side of a comparison from
// it, so the distance between item and query can be read from the offset alone.
const QDateTime kDay(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);

// Pads the number to twelve decimal digits: uuid(7) ends in "000000000007". The result has the 36
// characters of a real UUID, which the identifier lookup and the left(36) calls below rely on.
QString uuid(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString idOf(int n) {
    return uuid(n) + QStringLiteral("/L0/001");
}

// The content really has the given number of bytes, so the size that a search compares and the
// size that an export writes come from the same data. Videos pass type 2.
FakeResource sized(const QString& name, qint64 size, int type = 1) {
    return FakePhotosLibrary::resource(name, QByteArray(static_cast<int>(size), 'x'), type);
}

// Here the key is independent of the name, so a scene can ask for a file under a short label such
// as "a" and the expectation can refer to that label.
MissingQuery query(const QString& key, const QString& name, std::optional<qint64> size = {},
                   std::optional<QDateTime> created = {}) {
    return MissingQuery{key, name, QStringLiteral("/Volumes/Card/") + name, size, created};
}

// One item of a scene; its identifier is "<uuid(n)><suffix>".
struct Item {
    // Scenes fill these fields by position, so a new field belongs at the end. A suffix other than
    // "/L0/001" gives an item that the identifier fetch misses, though its UUID is the one in the
    // file name.
    int n = 0;
    QList<FakeResource> resources;
    std::optional<QDateTime> created = kDay;
    bool hidden = false;
    QString suffix = QStringLiteral("/L0/001");
};

// What a query should get: the item, and whether the match is exact. laterOf names two items
// of which the one enumerated later wins (it depends on the order).
struct Expected {
    // Not read when laterOf is filled, which is why such a scene leaves it at 0. laterOf holds
    // either nothing or exactly two numbers, since the test reads entries 0 and 1.
    int item = 0;
    bool exact = false;
    QList<int> laterOf = {};
};

// In the expectations an empty optional means that the key must be absent from the result. A key
// that is left out of the hash is not checked at all.
struct Case {
    const char* name;
    QList<Item> items;
    QList<MissingQuery> queries;
    QHash<QString, std::optional<Expected>> expected;
    bool stopBeforeScan = false;
};

// The parameter is the order in which the fake library enumerates its items. Each scene runs under
// every order, so a result that hangs on the order by accident shows up as a failure in one of
// them.
class PhotosMissingTest : public ::testing::TestWithParam<FakePhotosLibrary::Order> {
  protected:
    test::TempHome home;
};

// The scenes cover two routes. A name that begins with an identifier is settled by that
// identifier: in the first scene item 2 carries the very name asked for, yet item 1 must win. If
// that item is gone, the query stays unanswered even though another item has the same name. Other
// names go through the scan.
QList<Case> edgeCases() {
    const QString u1 = uuid(1);
    // By name, an equal size is exact however far apart the dates are. Otherwise both dates must
    // be present and less than a day apart: 86,399 seconds gives a probable match, 86,400 gives
    // none. A later probable match replaces an earlier one, but an exact match is never replaced,
    // hence item 5 between two probable ones.
    return {
        {"identifier and extension, no recorded size: exact by identifier",
         {{1, {sized("IMG_0001.JPG", 100)}}, {2, {sized(u1 + ".jpeg", 100)}}},
         {query("a", u1 + ".jpeg")},
         {{"a", Expected{1, true}}}},
        {"identifier, \"_\", a number: looked up by identifier",
         {{1, {sized("IMG_0001.MOV", 300, 2)}}},
         {query("a", u1.toLower() + "_2.mov", 300)},
         {{"a", Expected{1, true}}}},
        {"identifier followed by a letter: looked up by name",
         {{1, {sized("IMG_0001.JPG", 100)}}, {2, {sized(u1 + "x.jpeg", 100)}}},
         {query("a", u1 + "x.jpeg", 100)},
         {{"a", Expected{2, true}}}},
        {"identifier with another recorded size: probable",
         {{1, {sized("IMG_0001.JPG", 100)}}},
         {query("a", u1 + ".jpeg", 999)},
         {{"a", Expected{1, false}}}},
        {"hidden item found by name",
         {{3, {sized("Beach.jpg", 50)}, kDay, true}},
         {query("a", "beach.JPG", 50)},
         {{"a", Expected{3, true}}}},
        {"same size by name, dates days apart: exact",
         {{3, {sized("Beach.jpg", 50)}, kDay.addDays(-30)}},
         {query("a", "Beach.jpg", 50, kDay)},
         {{"a", Expected{3, true}}}},
        {"86,399 seconds apart, other size: probable",
         {{3, {sized("Beach.jpg", 50)}, kDay.addSecs(86'399)}},
         {query("a", "Beach.jpg", 51, kDay)},
         {{"a", Expected{3, false}}}},
        {"86,400 seconds apart, other size: none",
         {{3, {sized("Beach.jpg", 50)}, kDay.addSecs(-86'400)}},
         {query("a", "Beach.jpg", 51, kDay)},
         {{"a", std::nullopt}}},
        {"missing date on the item: none",
         {{3, {sized("Beach.jpg", 50)}, std::nullopt}},
         {query("a", "Beach.jpg", 51, kDay)},
         {{"a", std::nullopt}}},
        {"missing date on the query: none",
         {{3, {sized("Beach.jpg", 50)}}},
         {query("a", "Beach.jpg", 51)},
         {{"a", std::nullopt}}},
        {"two probable name matches: the later one wins",
         {{4, {sized("Dune.mov", 10, 2)}}, {5, {sized("Dune copy.mov", 11, 2)}}},
         {query("a", "Dune.mov", 99, kDay)},
         {{"a", Expected{0, false, {4, 5}}}}},
        {"an exact name match is kept wherever it comes",
         {{4, {sized("Dune.mov", 10, 2)}},
          {5, {sized("Dune.mov", 99, 2)}},
          {6, {sized("dune (1).mov", 12, 2)}}},
         {query("a", "Dune.mov", 99, kDay)},
         {{"a", Expected{5, true}}}},
        {"identifier whose item is gone: not found, not even by its name",
         {{2, {sized(uuid(9) + ".jpeg", 100)}}},
         {query("a", uuid(9) + ".jpeg", 100)},
         {{"a", std::nullopt}}},
        {"identifier the fetch does not return: found while scanning",
         {{1, {sized("IMG_0001.JPG", 100)}, kDay, false, "/L0/002"}},
         {query("a", u1 + ".jpeg", 100)},
         {{"a", Expected{1, true}}}},
        {"stop before the scan: the identifier matches made are kept",
         {{1, {sized("IMG_0001.JPG", 100)}}, {3, {sized("Beach.jpg", 50)}}},
         {query("a", u1 + ".jpeg"), query("b", "Beach.jpg", 50)},
         {{"a", Expected{1, true}}, {"b", std::nullopt}},
         true},
    };
}

TEST_P(PhotosMissingTest, EdgeCases) {
    for (const Case& c : edgeCases()) {
        SCOPED_TRACE(c.name);
        // A new fake for each scene starts the fetch and enumeration counters at zero, which the
        // limits at the end of the loop depend on.
        FakePhotosLibrary photos;
        photos.setOrder(GetParam());
        for (const Item& item : c.items) {
            photos.add(PhotosAsset{uuid(item.n) + item.suffix, 1, item.created, item.hidden},
                       item.resources);
        }
        CancelToken token;
        if (c.stopBeforeScan) {
            // Resources are read for the first time while the identifier match is being settled,
            // so the token is cancelled after that match has begun and before the scan could
            // start. Cancelling up front would not show that finished matches survive.
            photos.setOnResources([&token] { token.cancel(); });
        }
        test::Installed<PhotosLibrary> installed(&photos);
        const PhotoCandidates found = PhotosMatcher::findMissing(c.queries, token, "Relink · T");

        QStringList order;
        // Enumerates once more to learn which order the search saw. This adds one to the
        // enumeration counter, which the checks below allow for, and it works only because the
        // fake repeats the same order.
        photos.fetchAll(true)->enumerate([&](const PhotosAsset& asset) {
            order << asset.localIdentifier.left(36);
            return true;
        });
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            if (!it.value()) {
                EXPECT_FALSE(found.contains(it.key()));
                continue;
            }
            int item = it.value()->item;
            // With laterOf {4, 5} the given order lists item 5 last, so it is expected; reversed,
            // item 4 comes last and is expected instead.
            if (!it.value()->laterOf.isEmpty()) {
                const int first = it.value()->laterOf[0];
                const int second = it.value()->laterOf[1];
                item = order.indexOf(uuid(first)) > order.indexOf(uuid(second)) ? first : second;
            }
            ASSERT_TRUE(found.contains(it.key()));
            EXPECT_EQ(found[it.key()].assetID.left(36), uuid(item));
            EXPECT_EQ(found[it.key()].exact, it.value()->exact);
        }
        // However many identifiers a scene asks for, they must go out in a single fetch. One fetch
        // per query would be slow on a large library.
        EXPECT_LE(photos.identifierFetches(), 1);
        EXPECT_LE(photos.enumerations(), 2) << "one scan, and this test's own look at the order";
        if (c.stopBeforeScan) {
            // The single enumeration counted is the one this test made itself, so the search made
            // none. The log has to be written all the same, with a scan count of zero.
            EXPECT_EQ(photos.enumerations(), 1) << "the scan was skipped";
            EXPECT_TRUE(
                test::readFile(PhotosMatcher::missingLogPath()).contains("PHAssets scanned: 0\n"));
        }
    }
}

// Given and reversed order swap the first and last items, which is what tells "the later one wins"
// from "the first one wins". The shuffled order adds arrangements with the exact match in other
// places.
INSTANTIATE_TEST_SUITE_P(Orders, PhotosMissingTest,
                         ::testing::Values(FakePhotosLibrary::Order::given,
                                           FakePhotosLibrary::Order::reversed,
                                           FakePhotosLibrary::Order::shuffled));

TEST(PhotosMissingNames, IdentifierInAMissingName) {
    const QString u = uuid(7);
    // After the 36 characters the name may end or go on with ".", "_" or ";". A letter or a digit
    // there means that the text is something longer than an identifier, and 35 characters are too
    // few. Both give an empty optional.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u + ".jpeg", u},     {u.toLower() + ".MOV", u}, {u + "_2.mov", u},
        {u + ";1.mov", u},    {u + ".x.mov", u},         {u, u},
        {u + "x.jpeg", {}},   {u + "7.jpeg", {}},        {u.left(35) + ".jpeg", {}},
        {"IMG_0001.JPG", {}},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(PhotosMatcher::photosUUIDInMissingName(name), expected);
    }
}

TEST(PhotosMissingNames, BestResourcePrefersSizeThenKindThenExtension) {
    // The fields are type, file name and size. The position in the list matters, because
    // bestResource answers with an index.
    const QList<PhotosResource> live = {{1, "IMG_1.HEIC", 10}, {9, "IMG_1.MOV", 20}};
    // The sizes all differ, so a recorded size points at one entry at most, and the two videos
    // differ only in extension and size.
    const QList<PhotosResource> edited = {
        {1, "IMG_2.JPG", 10}, {2, "IMG_2.MOV", 30}, {2, "IMG_2.mp4", 40}, {5, "x.jpeg", 50}};
    const QList<PhotosResource> other = {{7, "data.plist", 1}, {4, "IMG.dng", 2}};
    struct Case {
        const char* why;
        QList<PhotosResource> resources;
        MissingQuery query;
        std::optional<int> expected;
    };
    // A size of 50 picks index 3 although a .jpeg does not suit "a.mov", so size outranks kind.
    // Without a size, "a.mp4" goes to the videos and there to index 2 by its extension, while
    // "a.avi" fits neither and takes the first video, index 1. The paired video is passed over for
    // the still here; a lookup by name can still settle on it when its recorded name is the one
    // asked for.
    const Case cases[] = {
        {"the recorded size wins", edited, query("", "a.mov", 50), 3},
        {"video before photo", edited, query("", "a.mp4"), 2},
        {"first of the kind when no extension agrees", edited, query("", "a.avi"), 1},
        {"paired video only without photo", live, query("", "a.mov"), 0},
        {"none of the six kinds: the first", other, query("", "a.mov"), 0},
        {"no resources", {}, query("", "a.mov"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // An empty optional is returned for an empty list only in the last case; with at least one
        // resource there is an index, even if no kind or extension fits.
        EXPECT_EQ(PhotosMatcher::bestResource(c.resources, c.query), c.expected);
    }
}

// 41 found files: the log counts 41 and lists the first 40, in input order.
TEST(PhotosMissingLog, ListsTheFirstFortyFound) {
    test::TempHome home;
    FakePhotosLibrary photos;
    QList<MissingQuery> queries;
    // Counting from 1 keeps each size above zero and different from the others, and the query
    // records the same size, so all 41 matches are exact and made by identifier.
    for (int i = 1; i <= 41; ++i) {
        photos.add(FakePhotosLibrary::asset(uuid(i), 1),
                   {sized(QStringLiteral("IMG_%1.JPG").arg(i), i)});
        queries << query(QString::number(i), uuid(i) + ".jpeg", i);
    }
    test::Installed<PhotosLibrary> installed(&photos);
    CancelToken token;
    EXPECT_EQ(PhotosMatcher::findMissing(queries, token, "Relink · Big").size(), 41);
    const QStringList lines =
        QString::fromUtf8(test::readFile(PhotosMatcher::missingLogPath())).split('\n');
    // The totals must count all 41, so they cannot be taken from the shortened list.
    EXPECT_TRUE(
        lines.contains("Found: 41 (by ID 41, by scanning IDs 0, by name 0) — exact 41, "
                       "probable 0"));
    // Each listed match has one arrow, so the arrows count the list. The two checks after this one
    // place the cut between item 40 and item 41, which also shows that the list follows the order
    // of the queries.
    EXPECT_EQ(lines.filter(QStringLiteral(" → ")).size(), 40);
    EXPECT_TRUE(lines.filter(QStringLiteral("IMG_40.JPG")).size() == 1);
    EXPECT_TRUE(lines.filter(QStringLiteral("IMG_41.JPG")).isEmpty());
}

TEST(PhotosMissingLog, MatchesTheGoldenFile) {
    test::TempHome home;
    // Stops the clock at 10:20:30 on the fixed day, 1,230 seconds after kDay. With the real time
    // the log could not equal a stored file.
    PhotosMatcher::testing::setClock([] { return kDay.addSecs(1230); });
    FakePhotosLibrary photos;
    photos.add(FakePhotosLibrary::asset(uuid(1), 1), {sized("IMG_0001.JPG", 100)});
    // The "/L0/002" suffix keeps the identifier fetch from finding this item, so that the scan has
    // to find it by its UUID.
    photos.add(PhotosAsset{uuid(2) + "/L0/002", 2, kDay, false}, {sized("IMG_0002.MOV", 200, 2)});
    photos.add(FakePhotosLibrary::asset(uuid(3), 1, kDay.addSecs(3600)), {sized("Beach.jpg", 50)});
    photos.add(FakePhotosLibrary::asset(uuid(4), 2, kDay), {sized("Dune.mov", 10, 2)});
    test::Installed<PhotosLibrary> installed(&photos);
    // Each query leads to a different outcome: a is found by identifier, b only while scanning and
    // with size 1 against 200, c by name with an equal size, d by name with 11 against 10 bytes
    // and two hours between the dates, and e not at all. b is written out in full because query()
    // places each file under /Volumes/Card/.
    const QList<MissingQuery> queries = {
        query("/L/a", uuid(1) + ".jpeg", 100),
        {"/L/b", uuid(2) + ".mov", "/Users/x/Pictures/P.photoslibrary/originals/2/b.mov", 1,
         std::nullopt},
        query("/L/c", "Beach.jpg", 50),
        query("/L/d", "Dune.mov", 11, kDay.addSecs(7200)),
        query("/L/e", "Nowhere.mov", 5, kDay),
    };
    CancelToken token;
    PhotosMatcher::findMissing(queries, token, "Relink · Wedding");
    // The clock outlives this test, so it is put back before the first assertion that could leave
    // the function early. Otherwise later tests would run on the frozen time.
    PhotosMatcher::testing::setClock({});
    const QByteArray golden = test::readFile(QStringLiteral(MORAVELA_SOURCE_DIR) +
                                             "/tests/engines/photos/golden/photos-missing.log");
    // An empty golden file would match an empty log, so that comparison is ruled out first.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(QString::fromUtf8(test::readFile(PhotosMatcher::missingLogPath())),
              QString::fromUtf8(golden));
}

TEST(PhotosMissingLog, WithoutAccessNothingIsFoundAndTheStatusIsLogged) {
    test::TempHome home;
    FakePhotosLibrary photos;
    photos.add(FakePhotosLibrary::asset(uuid(1), 1), {sized("IMG_0001.JPG", 100)});
    // Status 2 is denied. The item and the query would match by identifier if access were given,
    // so the empty result can only come from the status.
    photos.setStatus(2);
    test::Installed<PhotosLibrary> installed(&photos);
    CancelToken token;
    EXPECT_TRUE(PhotosMatcher::findMissing({query("a", uuid(1) + ".jpeg")}, token, "x").isEmpty());
    EXPECT_EQ(photos.requests(), 0) << "never asks for access";
    // The status has to be looked at before the library is touched, so neither kind of fetch may
    // have happened. The log is still written and is the only place where the reason can be read.
    EXPECT_EQ(photos.fullFetches() + photos.identifierFetches(), 0);
    const QString log = QString::fromUtf8(test::readFile(PhotosMatcher::missingLogPath()));
    EXPECT_TRUE(log.contains("Authorization status: 2 (denied)\n"));
    EXPECT_TRUE(log.contains("PHAssets scanned: 0\n"));
}

// ---- Exporting an original -------------------------------------------------------------

class PhotoExportTest : public ::testing::Test {
  protected:
    // The tests compare whole messages, one of them as a literal English sentence, so the language
    // is fixed before each test.
    void SetUp() override { Lang::shared().setLanguage(AppLanguage::en); }
    // Not created by the fixture. When a test puts no file there first, the exporter has to make
    // the folder itself.
    QString folder() const { return dir.path() + QStringLiteral("/Archive"); }
    QStringList left() const { return test::entries(folder()); }

    test::TempHome home;
    QTemporaryDir dir;
    FakePhotosLibrary photos;
    // Comes after the fake in the class, so it is destroyed before the object whose address it was
    // given.
    test::Installed<PhotosLibrary> installed{&photos};
};

// Builds the candidate that a search would have returned, marked exact, so the export tests do not
// depend on the matcher. The item itself must be added to the fake separately.
PhotoCandidate candidateFor(int n, const QString& name, std::optional<qint64> size) {
    return PhotoCandidate{idOf(n), name, kDay, size, true};
}

TEST_F(PhotoExportTest, NamesAndNumbers) {
    struct Case {
        const char* why;
        QString wanted;
        QString resource;
        QList<std::pair<QString, qint64>> present;  // files already in the folder
        QString expected;
    };
    // The wanted name is kept if its extension equals the resource's apart from case; otherwise
    // the resource's name is used, reduced to its last component, so "../b.png" becomes "b.png". A
    // taken name gets a number from 2 upwards before the extension: with 3 and 4 bytes present and
    // 20 to export, "CLIP.JPG" and "CLIP 2.JPG" are both passed over and "CLIP 3.JPG" is written.
    const Case cases[] = {
        {"upper-case extension kept", "CLIP.JPG", "clip.jpg", {}, "CLIP.JPG"},
        {"other extension: the resource's name", "clip.mov", "IMG_1.HEIC", {}, "IMG_1.HEIC"},
        {"taken by another size", "CLIP.JPG", "clip.jpg", {{"CLIP.JPG", 3}}, "CLIP 2.JPG"},
        {"taken twice", "CLIP.JPG", "clip.jpg", {{"CLIP.JPG", 3}, {"CLIP 2.JPG", 4}}, "CLIP 3.JPG"},
        {"no extension", "CLIP", "CLIP", {{"CLIP", 3}}, "CLIP 2"},
        {"a name that would leave the folder", "a.jpg", "../b.png", {}, "b.png"},
    };
    // The fake is shared by all cases of the test, so each one adds an item with a number of its
    // own.
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Removes what the previous case exported. A leftover file of 20 bytes could be taken for
        // the export of the next case.
        QDir(folder()).removeRecursively();
        for (const auto& [name, size] : c.present) {
            ASSERT_TRUE(test::writeFile(folder() + '/' + name, QByteArray(size, 'p')));
        }
        photos.add(FakePhotosLibrary::asset(uuid(n), 1), {sized(c.resource, 20)});
        const Result<QString> exported =
            PhotoExporter::exportOriginal(candidateFor(n, c.resource, 20), c.wanted, 20, folder());
        ASSERT_TRUE(test::succeeded(exported));
        EXPECT_EQ(*exported, folder() + '/' + c.expected);
        EXPECT_EQ(QFileInfo(*exported).size(), 20);
        // Exactly one file more than before: nothing was overwritten, and no partly written file
        // was left beside the result.
        EXPECT_EQ(left().size(), c.present.size() + 1) << left().join(',').toStdString();
        ++n;
    }
}

TEST_F(PhotoExportTest, AFileOfTheResourceSizeIsTheExport) {
    // "CLIP.JPG" has 7 bytes and so counts as taken by something else. The next name, "CLIP
    // 2.JPG", has the 20 bytes of the resource and is returned as it stands. Size alone decides:
    // the file holds "o" where the resource holds "x", which is how the test sees that nothing was
    // copied.
    ASSERT_TRUE(test::writeFile(folder() + "/CLIP 2.JPG", QByteArray(20, 'o')));
    ASSERT_TRUE(test::writeFile(folder() + "/CLIP.JPG", QByteArray(7, 'o')));
    photos.add(FakePhotosLibrary::asset(uuid(1), 1), {sized("clip.jpg", 20)});
    const Result<QString> exported =
        PhotoExporter::exportOriginal(candidateFor(1, "clip.jpg", 20), "CLIP.JPG", 20, folder());
    ASSERT_TRUE(test::succeeded(exported));
    EXPECT_EQ(*exported, folder() + "/CLIP 2.JPG");
    EXPECT_EQ(test::readFile(*exported), QByteArray(20, 'o')) << "nothing was written";
    EXPECT_EQ(left().size(), 2);
}

TEST_F(PhotoExportTest, FailedWritesLeaveNothing) {
    struct Case {
        const char* why;
        FakeResource resource;
        QString message;
    };
    // Each fault breaks the copy at a different point: the first makes the library report an
    // error, while the second reports none and delivers 10 of the 20 bytes, so only the size check
    // afterwards can catch it.
    FakeResource failing = sized("a.jpg", 20);
    failing.fault = FakeResource::Fault::writeError;
    FakeResource shortened = sized("a.jpg", 20);
    shortened.fault = FakeResource::Fault::shortWrite;
    // No fault is set here. Zero bytes were promised and zero arrive, yet an empty export must be
    // refused even though both sizes agree.
    FakeResource empty = FakePhotosLibrary::resource("a.jpg", QByteArray());
    const Case cases[] = {
        {"the library's write error", failing, message(PhotosError::writeFailed)},
        {"a short write", shortened,
         trf("The exported file has the wrong size (%@ instead of %@).", byteCountText(10),
             byteCountText(20))},
        {"an empty file", empty,
         trf("The exported file has the wrong size (%@ instead of %@).", byteCountText(0),
             byteCountText(0))},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The candidate below carries the resource's own size, which is 0 for the empty one, while
        // the size passed separately stays 20. The expected message "0 instead of 0" shows that
        // the resource's size is the one compared.
        photos.add(FakePhotosLibrary::asset(uuid(n), 1), {c.resource});
        const Result<QString> exported = PhotoExporter::exportOriginal(
            candidateFor(n, "a.jpg", c.resource.resource.fileSize), "a.jpg", 20, folder());
        ASSERT_FALSE(exported.ok());
        EXPECT_EQ(exported.failure().message(), c.message);
        EXPECT_TRUE(left().isEmpty()) << left().join(',').toStdString();
        ++n;
    }
    // Number 99 was never added, as if the item had been deleted between the search and the
    // export.
    const Result<QString> gone =
        PhotoExporter::exportOriginal(candidateFor(99, "a.jpg", 20), "a.jpg", 20, folder());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.failure().message(), "This item is no longer in Photos.");
}

// The real library, read in place: an original whose file differs from the size the database
// records is refused and removed; one that is not in the package writes nothing.
TEST_F(PhotoExportTest, TheRealLibrary) {
    const QString package = test::testDataDir() + "/photos/Test-26.1.photoslibrary";
    ASSERT_TRUE(QFileInfo(package).isDir());
    const QStringList before = test::treeStamp(package);
    LinuxPhotosLibrary real(package);
    // Takes the place of the fixture's fake until the end of this test; being local, it is undone
    // before the fixture's own members are destroyed.
    test::Installed<PhotosLibrary> reader(&real);

    // The file in the package has 591,071 bytes, 2,931 more than the 588,140 recorded. The copy
    // itself succeeds, so the mismatch is found only afterwards and the finished file must be
    // deleted again.
    const Result<QString> wrong = PhotoExporter::exportOriginal(
        PhotoCandidate{
            "1EB2B765-0765-43BA-A90C-0D0580E6172C/L0/001", "Pumpkins3.jpg", {}, 588140, true},
        "Pumpkins3.jpg", 588140, folder());
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.failure().message(),
              trf("The exported file has the wrong size (%@ instead of %@).", byteCountText(591071),
                  byteCountText(588140)));
    EXPECT_TRUE(left().isEmpty()) << left().join(',').toStdString();

    // No size is given, so there is nothing to compare and the failure has to come from the
    // absence of the original file.
    const Result<QString> absent = PhotoExporter::exportOriginal(
        PhotoCandidate{"D05A5FE3-15FB-49A1-A15D-AB3DA6F8B068/L0/001", "DSC03584.dng", {}, {}, true},
        "DSC03584.dng", {}, folder());
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.failure().message(), message(PhotosError::notLocal));
    EXPECT_TRUE(left().isEmpty()) << left().join(',').toStdString();
    EXPECT_EQ(test::treeStamp(package), before);
}

TEST(PhotosMissingRealLibrary, FindsByIdentifierAndByName) {
    test::TempHome home;
    const QString package = test::testDataDir() + "/photos/Test-26.1.photoslibrary";
    ASSERT_TRUE(QFileInfo(package).isDir());
    LinuxPhotosLibrary real(package);
    test::Installed<PhotosLibrary> reader(&real);
    CancelToken token;
    // The two queries take different routes: the first has no size and is exact by its identifier
    // alone, the second has no date and so needs the equal size.
    const PhotoCandidates found =
        PhotosMatcher::findMissing({query("id", "E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51.jpeg"),
                                    query("name", "Tulips.jpg", 512561)},
                                   token, "Relink · Test");
    ASSERT_TRUE(found.contains("id"));
    EXPECT_EQ(found["id"].assetID, "E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51/L0/001");
    EXPECT_TRUE(found["id"].exact);
    ASSERT_TRUE(found.contains("name"));
    EXPECT_EQ(found["name"].originalName, "Tulips.jpg");
    EXPECT_EQ(found["name"].size, 512561);
    EXPECT_TRUE(found["name"].exact);
    const QString log = QString::fromUtf8(test::readFile(PhotosMatcher::missingLogPath()));
    // Checks the routes and not only the results: one match for each, and none that had to be made
    // by scanning for an identifier.
    EXPECT_TRUE(log.contains("(by ID 1, by scanning IDs 0, by name 1)")) << log.toStdString();
}

}  // namespace
}  // namespace moravela
