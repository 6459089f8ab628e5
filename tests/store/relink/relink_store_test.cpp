// The store's candidates added by hand, from a folder and from Photos (the fake Photos layer),
// and the choices made while a library is being scored again.

#include <gtest/gtest.h>

#include <QTest>

#include "engines/archive/Relinker.h"
#include "store/relink/RelinkHarness.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"

namespace moravela {
namespace {

using test::relink::Harness;
using test::relink::issue;

int photosSearch(Harness& h, const QSet<QString>& ids) {
    std::optional<int> found;
    h.store->findInPhotos(ids, [&](int n) { found = n; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, 120000));
    return found.value_or(-1);
}

void folderResults(Harness& h, const QHash<QString, QStringList>& found, const QSet<QString>& ids) {
    bool done = false;
    h.store->addSearchResults(found, ids, [&] { done = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 120000));
}

MediaMatch matchOf(Harness& h, const QString& id, const MediaIssue& i) {
    return h.store->match(i, id).value_or(MediaMatch{});
}

MediaMatch recorded(qint64 size) {
    MediaMatch match;
    match.original = OriginalInfo{size, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return match;
}

class RelinkStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = h.folderDisk(QStringLiteral("Media"));
        film = h.catalogue(disk, QStringLiteral("Film"), [this](const QString& package) {
            a = issue(package, QStringLiteral("a.mov"));
            p = issue(package, QStringLiteral("p.jpg"));
            return QList<MediaIssue>{a, p};
        });
    }
    // A file of its own content (its path's first letter repeated).
    QString file(const QString& relative, qint64 size) {
        const QString path = h.home.path() + QStringLiteral("/found/") + relative;
        EXPECT_TRUE(test::writeFile(path, QByteArray(size, relative.at(0).toLatin1())));
        return path;
    }

    Harness h;
    MountedVolume disk;
    QString film;
    MediaIssue a;
    MediaIssue p;
};

TEST_F(RelinkStoreTest, PhotosRefusedGivesZeroAndChangesNothing) {
    h.photos.add(test::FakePhotosLibrary::asset("11111111-2222-4333-8444-555555555555", 1),
                 {test::FakePhotosLibrary::resource("p.jpg", QByteArray(300, 'p'))});
    h.photos.setRequestAnswer(static_cast<int>(PhotosAuthorization::denied));
    h.setMatches(film, {{a.linkPath, recorded(100)}, {p.linkPath, recorded(300)}});
    const auto before = h.store->matches();

    EXPECT_EQ(photosSearch(h, {film}), 0);
    EXPECT_EQ(h.store->matches(), before);
}

// A file whose only evidence was a Photos item drops back to not found when a later Photos
// search no longer finds it.
TEST_F(RelinkStoreTest, ASecondPhotosSearchWithoutTheItemDropsAPhotosOnlyFile) {
    h.photos.add(test::FakePhotosLibrary::asset("11111111-2222-4333-8444-555555555555", 1),
                 {test::FakePhotosLibrary::resource("p.jpg", QByteArray(300, 'p'))});
    h.setMatches(film, {{a.linkPath, recorded(100)}, {p.linkPath, recorded(300)}});

    EXPECT_EQ(photosSearch(h, {film}), 1);
    MediaMatch found = matchOf(h, film, p);
    ASSERT_TRUE(found.photo.has_value());
    EXPECT_TRUE(found.photo->exact);
    EXPECT_EQ(found.status, MatchStatus::verified);
    EXPECT_FALSE(found.chosen.has_value());
    EXPECT_EQ(matchOf(h, film, a).status, MatchStatus::notFound);

    test::FakePhotosLibrary emptied;
    test::Installed<PhotosLibrary> installed(&emptied);
    EXPECT_EQ(photosSearch(h, {film}), 0);
    found = matchOf(h, film, p);
    EXPECT_FALSE(found.photo.has_value());
    EXPECT_EQ(found.status, MatchStatus::notFound);
}

// A library never searched is searched on the disks first, so the Photos queries carry what
// the editor recorded: the item of the recorded size is exact, the one of the recorded day
// probable; without those facts neither name would be taken.
TEST_F(RelinkStoreTest, ANeverSearchedLibraryIsSearchedFirstAndItsQueriesCarryTheRecordedFacts) {
    test::fcp::LibraryFixture library(h.packageOf(film));
    const QDateTime day = QDateTime(QDate(2024, 5, 6), QTime(10, 0), Qt::UTC);
    ASSERT_TRUE(library.original("Day 1", "a.mov", {4096, day, day, 3.0}));
    ASSERT_TRUE(library.original("Day 1", "p.jpg", {5000, day, day, std::nullopt}));
    h.photos.add(test::FakePhotosLibrary::asset("11111111-2222-4333-8444-555555555555", 2),
                 {test::FakePhotosLibrary::resource("a.mov", QByteArray(4096, 'a'), 2)});
    h.photos.add(test::FakePhotosLibrary::asset("11111111-2222-4333-8444-555555555556", 1,
                                                day.addSecs(3600)),
                 {test::FakePhotosLibrary::resource("p.jpg", QByteArray(999, 'p'))});
    ASSERT_FALSE(h.store->matches().contains(film));

    EXPECT_EQ(photosSearch(h, {film}), 2);
    ASSERT_TRUE(h.store->matches().contains(film));
    const MediaMatch movie = matchOf(h, film, a);
    ASSERT_TRUE(movie.original.has_value());
    EXPECT_EQ(movie.original->size, 4096);
    ASSERT_TRUE(movie.photo.has_value());
    EXPECT_TRUE(movie.photo->exact);
    EXPECT_EQ(movie.status, MatchStatus::verified);
    const MediaMatch photo = matchOf(h, film, p);
    ASSERT_TRUE(photo.photo.has_value());
    EXPECT_FALSE(photo.photo->exact);
    EXPECT_EQ(photo.status, MatchStatus::check);
}

TEST_F(RelinkStoreTest, AChoiceComesFirstIsVerifiedOnlyByTheRecordedSizeAndClearingKeepsTheStatus) {
    const QString candidate = file("a.mov", 50);
    const QString same = file("other/a.mov", 100);
    const QString larger = file("third/a.mov", 101);
    MediaMatch match = recorded(100);
    match.candidates = {candidate};
    match.chosen = candidate;
    match.status = MatchStatus::check;
    h.setMatches(film, {{a.linkPath, match}});

    h.store->choose(same, a, film);
    MediaMatch now = matchOf(h, film, a);
    EXPECT_EQ(now.candidates, (QStringList{same, candidate}));
    EXPECT_EQ(now.chosen, same);
    EXPECT_EQ(now.status, MatchStatus::verified);

    h.store->choose(larger, a, film);
    now = matchOf(h, film, a);
    EXPECT_EQ(now.candidates, (QStringList{larger, same, candidate}));
    EXPECT_EQ(now.status, MatchStatus::check) << "a verified match chosen anew is checked again";

    h.store->choose(same, a, film);
    EXPECT_EQ(matchOf(h, film, a).candidates, (QStringList{larger, same, candidate}))
        << "a candidate is not added twice";
    h.store->choose(std::nullopt, a, film);
    now = matchOf(h, film, a);
    EXPECT_FALSE(now.chosen.has_value());
    EXPECT_EQ(now.status, MatchStatus::verified) << "clearing keeps the status";

    // Size unknown: a choice is only to check.
    h.setMatches(film, {{a.linkPath, MediaMatch{}}});
    h.store->choose(same, a, film);
    EXPECT_EQ(matchOf(h, film, a).status, MatchStatus::check);

    // Nothing for a file or a library without a match.
    const auto before = h.store->matches();
    h.store->choose(same, p, film);
    h.store->choose(same, a, QStringLiteral("unknown"));
    EXPECT_EQ(h.store->matches(), before);
}

TEST_F(RelinkStoreTest, FolderResultsAreAddedOnceAndScoredAgain) {
    const QString known = file("one/a.mov", 100);
    const QString more = file("two/a.mov", 100);
    const QString photo = file("two/p.jpg", 7);
    MediaMatch match = recorded(100);
    match.candidates = {known};
    match.status = MatchStatus::verified;
    match.chosen = known;
    h.setMatches(film, {{a.linkPath, match}});

    folderResults(h, {{"a.mov", {known, more}}, {"p.jpg", {photo}}}, {film});
    const MediaMatch movie = matchOf(h, film, a);
    EXPECT_EQ(QSet<QString>(movie.candidates.cbegin(), movie.candidates.cend()),
              (QSet<QString>{known, more}));
    EXPECT_EQ(movie.candidates.size(), 2);
    EXPECT_EQ(movie.chosen, known) << "the earlier chosen file is still a candidate";
    EXPECT_EQ(movie.status, MatchStatus::check) << "two files of the recorded size that differ";
    const MediaMatch added = matchOf(h, film, p);
    EXPECT_EQ(added.candidates, QStringList{photo});
    EXPECT_FALSE(added.original.has_value()) << "a match made here has no recorded facts";

    // A library never searched gets an entry, whether or not its disk is connected.
    const QString away = h.catalogue(
        test::mountedVolume("ID-Gone", "Gone", h.home.path() + "/gone"), QStringLiteral("Away"),
        [](const QString& package) { return QList<MediaIssue>{issue(package, "a.mov")}; });
    h.unmount("ID-Gone");
    folderResults(h, {{"a.mov", {more}}}, {away});
    ASSERT_TRUE(h.store->matches().contains(away));
    EXPECT_EQ(h.store->matches().value(away).size(), 1);
}

// A pick made while a search of the library scores its matches is applied again to what that
// search stores; without it, the search ending later would drop the pick.
TEST_F(RelinkStoreTest, AChoiceMadeWhileTheLibraryIsScoredSurvivesTheScoring) {
    const QString picked = file("picked/a.mov", 100);
    const QString other = file("folder/p.jpg", 7);
    h.setMatches(film, {{a.linkPath, recorded(100)}, {p.linkPath, MediaMatch{}}});

    // A folder search: its table is taken before the pick, its result comes after.
    bool done = false;
    h.store->addSearchResults({{"p.jpg", {other}}}, {film}, [&] { done = true; });
    h.store->choose(picked, a, film);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    MediaMatch now = matchOf(h, film, a);
    EXPECT_EQ(now.chosen, picked);
    EXPECT_TRUE(now.candidates.contains(picked));
    EXPECT_EQ(now.status, MatchStatus::verified);
    EXPECT_EQ(matchOf(h, film, p).candidates, QStringList{other});

    // A Photos search, and another pick made meanwhile.
    const QString second = file("second/a.mov", 100);
    std::optional<int> found;
    h.store->findInPhotos({film}, [&](int n) { found = n; });
    h.store->choose(second, a, film);
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, 60000));
    EXPECT_EQ(matchOf(h, film, a).chosen, second);

    // The disk search of a library never searched: a file chosen by hand for an item that had
    // no match yet.
    h.store->forgetMatches({film});
    bool searched = false;
    h.store->findMissing(film, false, [&] { searched = true; });
    ASSERT_TRUE(h.store->matchingLibraries().contains(film));
    h.store->addEmptyMatch(a, film);
    h.store->choose(picked, a, film);
    ASSERT_TRUE(QTest::qWaitFor([&] { return searched; }, 60000));
    now = matchOf(h, film, a);
    EXPECT_EQ(now.chosen, picked);
    EXPECT_EQ(now.candidates, QStringList{picked});
    EXPECT_TRUE(h.store->matches().value(film).contains(p.linkPath)) << "the search stored";
}

}  // namespace
}  // namespace moravela
