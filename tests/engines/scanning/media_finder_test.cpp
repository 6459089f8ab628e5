/*
 * Checks how MediaFinder turns wanted file names into candidate paths, taken from the installed
 * FileLocator and from the shared VolumeIndexes registry. Tests that expect hits plant real files
 * in a temporary folder, tell the fake locator which paths it knows, fill the registry and then
 * search. Expected results put locator paths before index paths, without excluded folders, repeats
 * or anything that is not a regular file now. The last test walks a chosen folder directly and
 * needs neither source.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "engines/scanning/MediaFinder.h"
#include "engines/scanning/VolumeIndex.h"
#include "platform/Paths.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"

namespace moravela {
namespace {
using test::writeFile;

// VolumeIndexes::shared() outlives the fixture, so a disk left by one test would add its paths to
// the searches of the next. Clearing in SetUp also covers entries left by tests outside this
// class.
class MediaFinderTest : public ::testing::Test {
  protected:
    void SetUp() override { VolumeIndexes::shared().clear(); }
    void TearDown() override { VolumeIndexes::shared().clear(); }

    // Loads an index of one disk listing those paths (all under root).
    static void loadIndex(const QString& id, const QString& root, const QStringList& paths) {
        // The key is what follows the last slash, lower-cased: /media/u/B/Card/CLIP.mov is filed
        // under clip.mov. Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
        // The size is a constant 1 because these tests compare paths only.
        VolumeIndex index;
        index.volumeID = id;
        index.volumePath = root;
        for (const QString& path : paths) {
            index.byName[path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower()].append(
                {path, 1});
            ++index.files;
        }
        VolumeIndexes::shared().put(index, root);
    }

    // The path below the test's temporary folder.
    QString at(const char* path) const { return dir.path() + QString::fromUtf8(path); }
    // A regular file at each of those paths below the temporary folder; their full paths.
    QStringList files(std::initializer_list<const char*> paths) const {
        QStringList made;
        for (const char* path : paths) {
            made << at(path);
            // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function that
            // returns void.
            EXPECT_TRUE(writeFile(made.last(), "clip"));
        }
        return made;
    }

    QTemporaryDir dir;
    // Declared before installed, which is given its address: members are destroyed in reverse
    // order, so the fake is still there when installed goes.
    test::FakeFileLocator fake;
    test::FakeFileLocator* locator = &fake;
    test::Installed<FileLocator> installed{&fake};
};

TEST(MediaFinderExcluded, LibraryCacheAndTrashPathsOnly) {
    struct Case {
        const char* path;
        bool excluded;
    };
    // Matching works on path components: Wedding.fcpbundle above the file excludes it, while
    // Myfcpbundle lacks the dot and does not. Photo libraries pass here, although the folder walk
    // in the last test leaves them out.
    const Case cases[] = {
        {"/media/u/Rushes/Day 1/clip.mov", false},
        {"/media/u/Rushes/Wedding.fcpbundle/Day 1/Original Media/clip.mov", true},
        {"/media/u/Rushes/Trip.fcpcache/Render Files/clip.mov", true},
        {"/media/u/Rushes/.Trashes/501/clip.mov", true},
        {"/home/u/.Trash/clip.mov", true},
        {"/home/u/.local/share/Trash/files/clip.mov", false},
        {"/media/u/Rushes/.TrashCan/clip.mov", true},  // any component that begins with .Trash
        {"/media/u/Rushes/Myfcpbundle/clip.mov", false},
        {"/media/u/Rushes/Wedding.fcpbundle", false},           // the package itself, not inside it
        {"/media/u/Rushes/Wedding.FCPBUNDLE/clip.mov", false},  // the test is case-sensitive
        {"/media/u/Rushes/Photos.photoslibrary/originals/clip.mov", false},
        {"/media/u/Rushes/.Moravela Trash/2026/clip.mov", true},
        {"/media/u/Rushes/Moravela Trash/clip.mov", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaFinder::isExcluded(QString::fromUtf8(c.path)), c.excluded) << c.path;
    }
    // The application's own trash in its support folder.
    const QString support = Paths::supportFolder();
    // The pair pins the component boundary: a plain prefix test for the support folder plus /Trash
    // would also take /Trashy/clip.mov.
    EXPECT_TRUE(MediaFinder::isExcluded(support + QStringLiteral("/Trash/x/clip.mov")));
    EXPECT_FALSE(MediaFinder::isExcluded(support + QStringLiteral("/Trashy/clip.mov")));
}

TEST_F(MediaFinderTest, OneNameFileSearchFirstThenWhatOnlyTheIndexesKnow) {
    locator->setKnown(files({
        "/media/u/A/Day 1/clip.mov",
        "/media/u/A/Wedding.fcpbundle/Original Media/clip.mov",
        "/home/u/.Trash/CLIP.MOV",
        "/media/u/A/Myfcpbundle/Clip.mov",
        "/media/u/A/other.mov",
    }));
    loadIndex("B", at("/media/u/B"),
              files({"/media/u/B/Card/CLIP.mov", "/media/u/B/.Trashes/501/clip.mov",
                     "/media/u/B/Trip.fcpcache/clip.mov"}));
    loadIndex("A", at("/media/u/A"),
              {at("/media/u/A/Day 1/clip.mov")});  // also found by the search

    QStringList found = MediaFinder::search(QStringLiteral("Clip.MOV"));
    // The locator keeps two paths after the package and .Trash copies are dropped, and disk B adds
    // its Card file. The path disk A lists is already among the locator's and must not count
    // twice.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found.mid(0, 2), (QStringList{at("/media/u/A/Day 1/clip.mov"),
                                            at("/media/u/A/Myfcpbundle/Clip.mov")}));
    EXPECT_EQ(found[2], at("/media/u/B/Card/CLIP.mov"));
    EXPECT_EQ(locator->findAsked(), QList<QStringList>{{"Clip.MOV"}});
}

TEST_F(MediaFinderTest, NothingAnsweredAndNothingIndexedGivesNothing) {
    EXPECT_TRUE(MediaFinder::search(QStringLiteral("clip.mov")).isEmpty());
    EXPECT_TRUE(MediaFinder::search(QStringList{"clip.mov", "b.wav"}).isEmpty());
}

TEST_F(MediaFinderTest, OnlyRegularFilesThatExistNowAreCandidates) {
    // The file search and a week-old index both list things that are no clip any more.
    const QStringList real = files({"/media/u/A/Day 1/clip.mov", "/media/u/B/Card/clip.mov"});
    const QString gone = at("/media/u/A/Day 2/clip.mov");
    const QString folder = at("/media/u/A/Day 3/clip.mov");
    const QString link = at("/media/u/A/Day 4/clip.mov");
    const QString fifo = at("/media/u/B/Card 2/clip.mov");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The target exists, so following the link would succeed; the path must be dropped for being a
    // link, not for being broken.
    ASSERT_TRUE(test::symlinkTo(real[0], link));
    ASSERT_TRUE(QDir().mkpath(at("/media/u/B/Card 2")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    locator->setKnown({real[0], gone, folder, link});
    loadIndex("B", at("/media/u/B"), {real[1], fifo, at("/media/u/B/Card 3/clip.mov")});

    // mdfind answers from the locator alone, so real[1], known only to disk B, is absent here and
    // appears in search.
    EXPECT_EQ(MediaFinder::mdfind({QStringLiteral("clip.mov")}), QStringList{real[0]});
    EXPECT_EQ(MediaFinder::search(QStringLiteral("clip.mov")), real);
    EXPECT_EQ(MediaFinder::search(QStringList{"CLIP.mov"}),
              (QHash<QString, QStringList>{{"clip.mov", real}}));
    locator->setKnown({gone});
    VolumeIndexes::shared().clear();
    EXPECT_TRUE(MediaFinder::search(QStringList{"clip.mov"}).isEmpty())
        << "a name whose paths are all gone has no entry";
}

// Names are made distinct before they are cut into groups of at most forty. Forty-one names given
// twice therefore make queries of 40 and 1; grouping first would give 40, 40 and 2.
TEST_F(MediaFinderTest, ManyNamesGoFortyToAQueryEachDistinctNameOnce) {
    const auto names = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i) {
            list << QStringLiteral("clip%1.mov").arg(i);
        }
        return list;
    };
    struct Case {
        const char* label;
        QStringList names;
        QList<qsizetype> groupSizes;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {"a.mov"}, {1}},
        {"twice the same", {"a.mov", "a.mov"}, {1}},
        {"forty", names(40), {40}},
        {"forty-one", names(41), {40, 1}},
        {"forty-one and repeats", names(41) + names(41), {40, 1}},
        {"eighty-one", names(81), {40, 40, 1}},
    };
    for (const Case& c : cases) {
        // A new fake for each case starts without recorded queries, so the sizes belong to this
        // case alone. It is declared before freshInstalled because that object is given its
        // address.
        test::FakeFileLocator fresh;
        const test::Installed<FileLocator> freshInstalled(&fresh);
        locator = &fresh;
        EXPECT_TRUE(MediaFinder::search(c.names).isEmpty()) << c.label;
        QList<qsizetype> sizes;
        QStringList asked;
        for (const QStringList& query : locator->findAsked()) {
            sizes << query.size();
            asked << query;
        }
        EXPECT_EQ(sizes, c.groupSizes) << c.label;
        // Sorting both sides checks which names were asked, not their order; a repeated or lost
        // name still shows as a difference.
        std::sort(asked.begin(), asked.end());
        QStringList distinct = c.names;
        distinct.removeDuplicates();
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(asked, distinct) << c.label;
    }
}

TEST_F(MediaFinderTest, ManyNamesFiledUnderLowerCasedNamesWithoutRepeats) {
    locator->setKnown(files({
        "/media/u/A/Day 1/A001.MOV",
        "/media/u/A/Day 2/a001.mov",
        "/media/u/A/Wedding.fcpbundle/Original Media/a001.mov",
        "/media/u/A/sound.WAV",
    }));
    // A search does not exclude $RECYCLE.BIN, so that path is kept, while the .Trash one is
    // dropped.
    loadIndex("B", at("/media/u/B"),
              files({"/media/u/B/a001.mov", "/media/u/B/$RECYCLE.BIN/x/A001.MOV",
                     "/media/u/B/.Trash/a001.mov"}));
    loadIndex("A", at("/media/u/A"), {at("/media/u/A/Day 1/A001.MOV")});

    const QHash<QString, QStringList> found =
        MediaFinder::search(QStringList{"A001.MOV", "Sound.wav", "missing.mov", "A001.MOV"});
    // Keys are lower-cased names. missing.mov found nothing and gets no key, and Day 1/A001.MOV
    // stands once though both sources list it.
    const QHash<QString, QStringList> expected = {
        {"a001.mov",
         {at("/media/u/A/Day 1/A001.MOV"), at("/media/u/A/Day 2/a001.mov"),
          at("/media/u/B/a001.mov"), at("/media/u/B/$RECYCLE.BIN/x/A001.MOV")}},
        {"sound.wav", {at("/media/u/A/sound.WAV")}},
    };
    ASSERT_EQ(found.keys().size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QStringList got = found.value(it.key());
        // The file search comes first; the order between groups is not defined.
        EXPECT_EQ(got, it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(locator->findAsked().size(), 1);
}

TEST_F(MediaFinderTest, IndexPathsAreFiledUnderTheSearchedNameSearchPathsUnderTheirOwn) {
    // Only the key of an index list ties its paths to a name: an index written by an earlier
    // version under another rule still files its paths under the name searched for.
    const QStringList real = files({"/media/u/B/Take 1.MOV", "/media/u/A/TAKE.mov"});
    VolumeIndex index;
    index.volumeID = QStringLiteral("B");
    index.volumePath = at("/media/u/B");
    // Take 1.MOV is filed under take.mov on purpose, a key that loadIndex would not make from this
    // path.
    index.byName.insert(QStringLiteral("take.mov"), {{real[0], 1}});
    VolumeIndexes::shared().put(index, at("/media/u/B"));
    locator->setKnown({real[1]});

    const QHash<QString, QStringList> found = MediaFinder::search(QStringList{"TAKE.mov"});
    // The locator's path comes first, filed by its own name in lower case. real[0] follows because
    // its index key matched, though its own name would give take 1.mov.
    EXPECT_EQ(found, (QHash<QString, QStringList>{{"take.mov", {real[1], real[0]}}}));
}

TEST(MediaFinderFolder, WalksTheChosenFolderForRegularFilesOfTheLowerCasedNames) {
    QTemporaryDir folder;
    const QString root = folder.path();
    struct Item {
        const char* path;
        bool returned;
    };
    // The walk leaves out hidden names and packages, including an upper-case .FCPCACHE and the
    // photo library, both of which isExcluded would let through. Myfcpbundle has no extension and
    // is walked.
    const Item items[] = {
        {"clip.mov", true},
        {"Day 1/CLIP.MOV", true},
        {"Day 1/deep/er/clip.mov", true},
        {"Myfcpbundle/clip.mov", true},
        {".hidden/clip.mov", false},
        {"Day 1/.clip.mov", false},
        {"Wedding.fcpbundle/Original Media/clip.mov", false},
        {"Editor.app/Contents/clip.mov", false},
        {"Trip.FCPCACHE/clip.mov", false},
        {"Photos.photoslibrary/originals/clip.mov", false},
        {".Trash/clip.mov", false},
        {"other.mov", false},
    };
    for (const Item& item : items) {
        ASSERT_TRUE(writeFile(root + QLatin1Char('/') + QLatin1String(item.path), "x"));
    }
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Folder/clip.mov")));  // a folder
    // A link to a file of that name, a link to a folder holding one, and a pipe of that name.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Links")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Pipes")));
    ASSERT_TRUE(
        QFile::link(root + QStringLiteral("/clip.mov"), root + QStringLiteral("/Links/clip.mov")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Day 1"), root + QStringLiteral("/Linked Day")));
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(root + QStringLiteral("/Pipes/clip.mov")).constData(), 0600), 0);

    // Wanted names are compared with the lower-cased file name, so clip.mov also finds Day
    // 1/CLIP.MOV, while the second name can match nothing and must not add a key.
    const QHash<QString, QStringList> found =
        MediaFinder::searchFolder(root, {QStringLiteral("clip.mov"), QStringLiteral("CLIP.MOV")});
    QStringList expected;
    for (const Item& item : items) {
        if (item.returned) {
            expected << root + QLatin1Char('/') + QLatin1String(item.path);
        }
    }
    ASSERT_EQ(found.keys(), QStringList{QStringLiteral("clip.mov")});
    QStringList got = found.value(QStringLiteral("clip.mov"));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);

    // Names are matched in lower case only, and an unreadable folder gives nothing.
    EXPECT_TRUE(MediaFinder::searchFolder(root, {QStringLiteral("CLIP.MOV")}).isEmpty());
    EXPECT_TRUE(MediaFinder::searchFolder(QStringLiteral("/nonexistent/folder"),
                                          {QStringLiteral("clip.mov")})
                    .isEmpty());
}

}  // namespace
}  // namespace moravela
