/*
 * Checks the life of a disk's file index: the walk that builds it, its JSON file, the packed form,
 * the registry that answers name lookups, and the rules for when a disk is indexed again. The
 * build tests lay out a tree of files, links and pipes, then compare the listed paths with a table
 * or with the output of find. The storage tests write index files, good and broken, and read them
 * back through VolumeIndex and PackedIndex. The last tests pass in a fixed time, so the seven-day
 * limit can be checked at its edge.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>

#include "engines/scanning/VolumeIndex.h"
#include "model/NameForm.h"
#include "model/RecordFile.h"
#include "store/CatalogStore.h"
#include "store/VolumeIndexTask.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::LoopFs;
using test::uniqueLabel;
using test::writeFile;

// What a disk holds for the walk's rules, and whether each file is listed.
enum class Kind { file, linkToFile, linkToFolder, pipe };
// One row of the tree: the path is relative to the disk's root and in UTF-8, and listed says
// whether a build must contain it.
struct Item {
    const char* path;
    Kind kind;
    bool listed;
};

const Item kTree[] = {
    {"clip.mov", Kind::file, true},
    {"other/Clip.MOV", Kind::file, true},
    {".hidden.mov", Kind::file, true},
    {"empty.txt", Kind::file, true},
    {"._clip.mov", Kind::file, false},
    {".DS_Store", Kind::file, false},
    {"Day 1/.DS_Store", Kind::file, false},
    {"Day 1/._A001.mov", Kind::file, false},
    {"Day 1/A001.mov", Kind::file, true},
    {"Editor.app/Contents/MacOS/editor", Kind::file, true},
    {"Wedding.fcpbundle/Day 1/Original Media/A001.mov", Kind::file, false},
    {"Upper.FCPBundle/x.mov", Kind::file, false},
    {"Trip.fcpcache/Render Files/r.mov", Kind::file, false},
    {"Photos Library.photoslibrary/originals/IMG_0001.JPG", Kind::file, false},
    {"Myfcpbundle/y.mov", Kind::file, true},
    {".Moravela Trash/gone.mov", Kind::file, false},
    {"$RECYCLE.BIN/S-1-5/old.mov", Kind::file, false},
    {".Trashes/501/old.mov", Kind::file, false},
    {".trashes/kept.mov", Kind::file, true},
    {".Spotlight-V100/Store-V2/db", Kind::file, false},
    {".fseventsd/0001", Kind::file, false},
    {".TemporaryItems/tmp.mov", Kind::file, false},
    {".DocumentRevisions-V100/rev", Kind::file, false},
    {"System Volume Information/IndexerVolumeGuid", Kind::file, false},
    {"Deep/a/b/c/d/e/f/g/deep.mov", Kind::file, true},
    {"Été/Café Crème.MOV", Kind::file, true},
    {"link.mov", Kind::linkToFile, false},
    {"linked folder", Kind::linkToFolder, false},
    {"pipe", Kind::pipe, false},
};

// Lays the tree out below root; each file's size is its path length, so sizes tell files apart.
void makeTree(const QString& root) {
    // A fatal assertion here returns from makeTree only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    for (const Item& item : kTree) {
        const QString path = root + QLatin1Char('/') + QString::fromUtf8(item.path);
        switch (item.kind) {
            case Kind::file:
                // The length is counted in UTF-8 bytes: clip.mov gets 8 bytes, and Été/Café
                // Crème.MOV gets 22 for its 18 characters. Even empty.txt is therefore not empty;
                // it holds 9 bytes.
                ASSERT_TRUE(writeFile(path, QByteArray(int(std::strlen(item.path)), 'x')))
                    << item.path;
                break;
            case Kind::linkToFile:
                ASSERT_TRUE(QFile::link(root + QStringLiteral("/clip.mov"), path));
                break;
            case Kind::linkToFolder:
                ASSERT_TRUE(QFile::link(root + QStringLiteral("/Day 1"), path));
                break;
            case Kind::pipe:
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                break;
        }
    }
}

// A set hides a path listed twice, so callers also compare index.files with the size of the
// expected set.
QSet<QString> listedPaths(const VolumeIndex& index) {
    QSet<QString> paths;
    for (const auto& list : index.byName) {
        for (const VolumeIndex::Entry& entry : list) {
            paths.insert(entry.path);
        }
    }
    return paths;
}

QSet<QString> expectedPaths(const QString& root) {
    QSet<QString> paths;
    for (const Item& item : kTree) {
        if (item.listed) {
            paths.insert(root + QLatin1Char('/') + QString::fromUtf8(item.path));
        }
    }
    return paths;
}

// The rule for what the walk leaves out, stated on whole paths below root: a skipped folder
// name or a package anywhere above the file, or an AppleDouble or Finder file name.
bool skippedByRule(const QString& root, const QString& path) {
    // These names are compared as written, while the package endings below are compared in lower
    // case. Changing the walk's rules means changing this list and kTree too, as the tests hold
    // the build against both.
    static const QSet<QString> skippedFolders = {".Trashes",
                                                 ".Spotlight-V100",
                                                 ".fseventsd",
                                                 ".Moravela Trash",
                                                 ".TemporaryItems",
                                                 ".DocumentRevisions-V100",
                                                 "System Volume Information",
                                                 "$RECYCLE.BIN"};
    // Skipping root.size() + 1 characters drops the root and the slash after it, so root must come
    // without a trailing slash. For Day 1/._A001.mov below root the parts are Day 1 and
    // ._A001.mov.
    const QStringList parts = path.mid(root.size() + 1).split(QLatin1Char('/'));
    // The loop stops before the last part, because the folder rules apply to what lies above the
    // file and not to the file's own name.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString lower = parts[i].toLower();
        if (skippedFolders.contains(parts[i]) || lower.endsWith(QLatin1String(".fcpbundle")) ||
            lower.endsWith(QLatin1String(".fcpcache")) ||
            lower.endsWith(QLatin1String(".photoslibrary"))) {
            return true;
        }
    }
    return parts.last().startsWith(QLatin1String("._")) ||
           parts.last() == QLatin1String(".DS_Store");
}

// "size path" lines of find on one file system, as the benchmark compares against, in the
// order find met the files.
QList<QPair<QString, qint64>> findFiles(const QString& root) {
    QProcess find;
    // Records end in a zero byte because a file name may hold a line break but never a zero byte.
    // With -xdev find stays on the root's file system, as the walk is expected to.
    find.start(QStringLiteral("find"),
               {root, QStringLiteral("-xdev"), QStringLiteral("-type"), QStringLiteral("f"),
                QStringLiteral("-printf"), QStringLiteral("%s %p\\0")});
    find.waitForFinished(60000);
    QList<QPair<QString, qint64>> files;
    for (const QByteArray& line : find.readAllStandardOutput().split('\0')) {
        // The size holds no blank, so the first one ends it and later blanks belong to the path:
        // "12 /m/Day 1/a" gives 12 and /m/Day 1/a. The empty piece after the last zero byte has no
        // blank and is dropped.
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0) {
            files.append({QString::fromUtf8(line.mid(blank + 1)), line.left(blank).toLongLong()});
        }
    }
    return files;
}

class VolumeIndexTest : public ::testing::Test {
  protected:
    // The registry is shared by the whole process, so disks put there by one test would otherwise
    // answer lookups in the next.
    void SetUp() override { VolumeIndexes::shared().clear(); }
    void TearDown() override { VolumeIndexes::shared().clear(); }

    // A fixture member exists before SetUp runs and until after TearDown, so it is in place for
    // everything a test body saves or loads.
    test::TempHome home;
};

TEST(VolumeIndexWalkable, FolderNamesAndPackages) {
    struct Case {
        const char* path;
        bool walkable;
    };
    // Only the last component is judged, and an ending must be a real extension at the end:
    // Myfcpbundle and Wedding.fcpbundle.old are walked. A trailing slash must not hide the package
    // name before it.
    const Case cases[] = {
        {"/media/u/Disk/Day 1", true},
        {"/media/u/Disk/.Trashes", false},
        {"/media/u/Disk/.trashes", true},  // the names are compared exactly
        {"/media/u/Disk/.Spotlight-V100", false},
        {"/media/u/Disk/.fseventsd", false},
        {"/media/u/Disk/.Moravela Trash", false},
        {"/media/u/Disk/.moravela trash", true},
        {"/media/u/Disk/.TemporaryItems", false},
        {"/media/u/Disk/.DocumentRevisions-V100", false},
        {"/media/u/Disk/System Volume Information", false},
        {"/media/u/Disk/$RECYCLE.BIN", false},
        {"/media/u/Disk/$Recycle.Bin", true},
        {"/media/u/Disk/Jobs/Wedding.fcpbundle", false},
        {"/media/u/Disk/Jobs/Wedding.FcpBundle", false},
        {"/media/u/Disk/Jobs/Trip.fcpcache", false},
        {"/media/u/Disk/Photos Library.photoslibrary", false},
        {"/media/u/Disk/Photos Library.photoslibrary/", false},
        {"/media/u/Disk/Myfcpbundle", true},
        {"/media/u/Disk/Wedding.fcpbundle.old", true},
        {"/media/u/Disk/Editor.app", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeIndex::walkable(QString::fromUtf8(c.path)), c.walkable) << c.path;
    }
}

TEST_F(VolumeIndexTest, BuildListsRegularFilesByLowerCasedName) {
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    ASSERT_NO_FATAL_FAILURE(makeTree(disk.path()));
    // Far deeper than the walk keeps folders open: the same rules hold down there.
    QString deep = disk.path() + QStringLiteral("/Archive");
    // Makes one chain of sixty nested folders, Archive/L0 down to Archive/.../L59, with files that
    // must be listed and files that must be skipped at its end.
    for (int level = 0; level < 60; ++level) {
        deep += QStringLiteral("/L%1").arg(level);
    }
    ASSERT_TRUE(writeFile(deep + QStringLiteral("/Deep Clip.mov"), "deep"));
    ASSERT_TRUE(writeFile(deep + QStringLiteral("/._Deep Clip.mov"), "apple double"));
    ASSERT_TRUE(writeFile(deep + QStringLiteral("/.Trashes/gone.mov"), "gone"));
    ASSERT_TRUE(writeFile(deep + QStringLiteral("/Old.fcpbundle/x.mov"), "library"));
    ASSERT_TRUE(writeFile(deep + QStringLiteral("/Sub/Deeper.mov"), "deeper"));
    // kTree knows nothing of the deep chain, so its two listed files are added by hand; the other
    // three made there must stay out.
    QSet<QString> expected = expectedPaths(disk.path());
    expected << deep + QStringLiteral("/Deep Clip.mov") << deep + QStringLiteral("/Sub/Deeper.mov");
    CancelToken token;
    RushProgress progress;
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const VolumeIndex index =
        VolumeIndex::build(QStringLiteral("name:Rushes"), disk.path(), &progress, token);

    EXPECT_EQ(index.volumeID, QStringLiteral("name:Rushes"));
    EXPECT_EQ(index.volumePath, disk.path());
    // The build time must fall between the moment before the call and now, with one millisecond of
    // slack at the lower end.
    EXPECT_GE(index.built, before.addMSecs(-1));
    EXPECT_LE(index.built, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(listedPaths(index), expected);
    // listedPaths is a set and would hide repeats; the count shows that each file was counted
    // once.
    EXPECT_EQ(index.files, expected.size());

    // Names differing only in case share one list; sizes are the files' own.
    const QList<VolumeIndex::Entry> clips = index.byName.value(QStringLiteral("clip.mov"));
    // The two are clip.mov with 8 bytes and other/Clip.MOV with 14, so an entry carrying the other
    // file's size would be noticed. ._clip.mov has another name and is skipped anyway.
    ASSERT_EQ(clips.size(), 2);
    for (const VolumeIndex::Entry& entry : clips) {
        EXPECT_EQ(entry.size, QFileInfo(entry.path).size()) << entry.path.toStdString();
    }
    EXPECT_FALSE(index.byName.contains(QStringLiteral("Clip.MOV")));
    // value(0) gives a default entry when the list is empty, so a missing key fails the comparison
    // instead of reading past the end. The path keeps its capitals and accents; only the key is
    // lower-cased.
    EXPECT_EQ(index.byName.value(QStringLiteral("café crème.mov")).value(0).path,
              disk.path() + QStringLiteral("/Été/Café Crème.MOV"));
    EXPECT_EQ(index.byName.value(QStringLiteral("empty.txt")).value(0).size,
              qint64(std::strlen("empty.txt")));

    // The progress counters stay as made; only the current folder is shown.
    EXPECT_EQ(progress.done(), 0);
    EXPECT_EQ(progress.total(), 1);
    EXPECT_TRUE(progress.current().startsWith(disk.path() + QLatin1Char('/')));
}

// Every file is filed under its name's composed form, lower-cased, whatever bytes the disk
// keeps: plain ASCII names (the characters around 'A'..'Z' included, which must stay as they
// are), composed and decomposed accents, names that mix both, and characters outside the
// basic plane. The key is the one NameForm gives for the name as it was written.
TEST_F(VolumeIndexTest, BuildFilesEveryNameUnderItsComposedLowerCasedForm) {
    struct Case {
        const char* name;  // UTF-8, as written on the disk
        const char* key;   // UTF-8, the key expected
    };
    // The third row uses the neighbours of the letter ranges: only Z becomes z, while @, [, the
    // backquote and { stay. In the decomposed row e followed by the combining accent cc 81 must
    // become the single character c3 a9 in the key.
    const Case cases[] = {
        {"A001C002_230512_R1AB.MOV", "a001c002_230512_r1ab.mov"},
        {"clip.mov", "clip.mov"},
        {"@[`{Z~]^_ az AZ.mxf", "@[`{z~]^_ az az.mxf"},
        {"Tab\tDel\x7f.wav", "tab\tdel\x7f.wav"},
        {"Caf\xc3\xa9 CR\xc3\x88ME.mov", "caf\xc3\xa9 cr\xc3\xa8me.mov"},        // composed
        {"Cafe\xcc\x81 CRE\xcc\x80ME 2.mov", "caf\xc3\xa9 cr\xc3\xa8me 2.mov"},  // decomposed
        {"\xc3\x89t\xc3\xa9 E\xcc\x81te\xcc\x81.MOV", "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9.mov"},
        {"\xc3\x85ngstr\xc3\xb6m.wav", "\xc3\xa5ngstr\xc3\xb6m.wav"},
        {"\xf0\x9f\x8e\xac Take.MOV", "\xf0\x9f\x8e\xac take.mov"},
        {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91.mov",
         "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1.mov"},
    };
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const QByteArray root = QFile::encodeName(disk.path());
    for (const Case& c : cases) {
        // Written byte for byte, so a decomposed name stays decomposed on the disk.
        const QByteArray name = c.name;
        // Opened through the system call with the raw bytes, because passing the name through a
        // QString file call could let the encoding step change its form.
        const int fd = ::open((root + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << c.name;
        // The content is the name itself, so the size expected later is the name's length in
        // bytes.
        ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
        ::close(fd);
    }
    CancelToken token;
    const VolumeIndex index =
        VolumeIndex::build(QStringLiteral("forms"), disk.path(), nullptr, token);

    EXPECT_EQ(index.files, qint64(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = c.name;
        const QString written = QString::fromUtf8(name);
        const QString key = QString::fromUtf8(c.key);
        // Checks the helper and the build separately: if this fails the folding is wrong, and if
        // only the lookup below fails the build files the name differently.
        EXPECT_EQ(NameForm::folded(written), key);
        const QList<VolumeIndex::Entry> entries = index.byName.value(key);
        ASSERT_EQ(entries.size(), 1);
        // The path must keep the form found on the disk, so that it still opens the file; only the
        // key is composed and lower-cased.
        EXPECT_EQ(entries[0].path, disk.path() + QLatin1Char('/') + written);
        EXPECT_EQ(entries[0].size, name.size());
    }
    // Only those keys: no name is filed under a second form.
    EXPECT_EQ(index.byName.size(), qsizetype(std::size(cases)));
}

TEST_F(VolumeIndexTest, BuildOfAnUnreadableRootIsEmptyAndACancelledBuildStopsAtOnce) {
    CancelToken token;
    const VolumeIndex missing = VolumeIndex::build(
        QStringLiteral("X"), QStringLiteral("/nonexistent/moravela/disk"), nullptr, token);
    // A root that cannot be read gives an index with no files but with its path filled in, not an
    // error, so a caller cannot tell it from an empty disk by the list alone.
    EXPECT_EQ(missing.files, 0);
    EXPECT_TRUE(missing.byName.isEmpty());
    EXPECT_EQ(missing.volumePath, QStringLiteral("/nonexistent/moravela/disk"));

    QTemporaryDir disk;
    ASSERT_NO_FATAL_FAILURE(makeTree(disk.path()));
    // The token is cancelled before the call, so not even the files directly below the root may be
    // listed.
    token.cancel();
    const VolumeIndex stopped =
        VolumeIndex::build(QStringLiteral("X"), disk.path(), nullptr, token);
    EXPECT_EQ(stopped.files, 0);
    EXPECT_TRUE(stopped.byName.isEmpty());

    // A root given with a trailing slash gives the same paths.
    CancelToken fresh;
    // Needs a new token, since the first one is already cancelled. The slash must be dropped from
    // volumePath too; otherwise paths would differ by a double slash and volumePath would not
    // equal the plain root.
    const VolumeIndex slashed =
        VolumeIndex::build(QStringLiteral("X"), disk.path() + QLatin1Char('/'), nullptr, fresh);
    EXPECT_EQ(slashed.volumePath, disk.path());
    EXPECT_EQ(listedPaths(slashed), expectedPaths(disk.path()));
}

// Stays mounted inside the disk while it lives.
struct InnerMount {
    QString folder;
    bool mounted = false;
    explicit InnerMount(const QString& at) : folder(at) {
        QDir().mkpath(folder);
        // Mounting needs rights that an ordinary user may lack, so failure is only recorded here
        // and the test asserts on the flag.
        mounted =
            ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") == 0;
    }
    ~InnerMount() {
        // Unmounts only what this object mounted. The detaching form also works while something
        // still uses the folder, and as inner is declared after disk, it runs before the outer
        // disk is let go.
        if (mounted) {
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        }
    }
};

TEST_F(VolumeIndexTest, BuildOnARealDiskListsWhatFindListsLessTheSkippedNames) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 200, uniqueLabel("Index"));
    ASSERT_NO_FATAL_FAILURE(makeTree(disk->mountPoint()));
    // Thousands of files, so that the walk hands them over in several batches, and a name in
    // every card folder.
    for (int i = 0; i < 9000; ++i) {
        // Integer division puts a hundred files in each folder: i from 0 to 99 goes to C0, and
        // 8999 goes to C89, which makes ninety folders.
        const QString card = disk->path(QStringLiteral("Cards/C%1/").arg(i / 100));
        // Sizes vary between 0 and 6 bytes: i = 3 gives 3, i = 4 gives 0 because it is no multiple
        // of three, and i = 21 gives 0 as a multiple of seven. Empty files must be listed like the
        // others.
        ASSERT_TRUE(writeFile(card + QStringLiteral("clip%1.MP4").arg(i),
                              QByteArray(i % 3 ? 0 : i % 7, 'c')));
        if (i % 100 == 0) {
            ASSERT_TRUE(writeFile(card + QStringLiteral("Same.MOV"), "same"));
        }
    }
    InnerMount inner(disk->path(QStringLiteral("Other Disk")));
    ASSERT_TRUE(inner.mounted) << "cannot mount a tmpfs inside the disk";
    // This file lies on the inner file system, so neither find with -xdev nor the build may report
    // it.
    ASSERT_TRUE(writeFile(disk->path(QStringLiteral("Other Disk/elsewhere.mov")), "e"));

    CancelToken token;
    RushProgress progress;
    const VolumeIndex index =
        VolumeIndex::build(QStringLiteral("uuid"), disk->mountPoint(), &progress, token);

    const QList<QPair<QString, qint64>> found = findFiles(disk->mountPoint());
    // Were find missing or had it failed, the list would be empty; stopping here gives a clearer
    // failure than the comparisons below.
    ASSERT_FALSE(found.isEmpty());
    QHash<QString, qint64> expected;
    QStringList same;  // in the order find met them
    for (const auto& [path, size] : found) {
        // find knows nothing of the skipped names, so its list is cut down by skippedByRule before
        // it is compared with the index.
        if (!skippedByRule(disk->mountPoint(), path)) {
            expected.insert(path, size);
        }
        if (path.endsWith(QLatin1String("/Same.MOV"))) {
            same << path;
        }
    }
    EXPECT_EQ(index.files, expected.size());
    EXPECT_EQ(listedPaths(index), QSet<QString>(expected.keyBegin(), expected.keyEnd()));
    for (const auto& list : index.byName) {
        for (const VolumeIndex::Entry& entry : list) {
            // The default of -1 cannot equal a real size, so a path find did not report fails here
            // even if its file is empty.
            EXPECT_EQ(entry.size, expected.value(entry.path, -1)) << entry.path.toStdString();
        }
    }
    // The table's own expectations hold on the real disk too, the inner disk is left out.
    for (const QString& path : expectedPaths(disk->mountPoint())) {
        EXPECT_TRUE(expected.contains(path)) << path.toStdString();
    }
    EXPECT_FALSE(index.byName.contains(QStringLiteral("elsewhere.mov")));

    // One name's files keep the order of the walk, which is find's order too.
    QStringList listedSame;
    for (const VolumeIndex::Entry& entry : index.byName.value(QStringLiteral("same.mov"))) {
        listedSame << entry.path;
    }
    // One Same.MOV was written for each i that is a multiple of 100, and 9000 / 100 is 90. The
    // equal lists then show that joining the batches did not disturb the order within one name.
    EXPECT_EQ(same.size(), 90);
    EXPECT_EQ(listedSame, same);
}

TEST_F(VolumeIndexTest, SavedFileIsCompactJsonNamedAfterTheVolumeIdAndReadsBack) {
    VolumeIndex index;
    // The id contains a slash, which cannot stand in a file name; the file is therefore called
    // name:Rushes_2024.json, while the id inside keeps the slash.
    index.volumeID = QStringLiteral("name:Rushes/2024");
    index.volumePath = QStringLiteral("/media/u/Rushes");
    // The 750 milliseconds are there to be lost: the file stores whole seconds.
    index.built = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 750), Qt::UTC);
    index.files = 3;
    // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a size cut to 32 bits
    // on the way out or back would show.
    index.byName.insert(QStringLiteral("clip.mov"),
                        {{QStringLiteral("/media/u/Rushes/a/Clip.mov"), Q_INT64_C(5000000000)},
                         {QStringLiteral("/media/u/Rushes/b/clip.mov"), 0}});
    index.byName.insert(QStringLiteral("été.wav"),
                        {{QStringLiteral("/media/u/Rushes/été.wav"), 7}});

    ASSERT_TRUE(index.save());
    const QString path =
        CatalogStore::supportFolder() + QStringLiteral("/Volume Index/name:Rushes_2024.json");
    EXPECT_EQ(VolumeIndex::filePath(index.volumeID), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // Indented JSON would contain line breaks and a blank after each colon. The test data must
    // hold neither sequence itself, and the colon in the id is followed by a letter.
    EXPECT_FALSE(data.contains('\n'));
    EXPECT_FALSE(data.contains(": "));
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    EXPECT_EQ(object.value(QStringLiteral("built")).toString(),
              QStringLiteral("2025-03-01T09:30:00Z"));
    EXPECT_EQ(object.value(QStringLiteral("files")).toInteger(), 3);
    EXPECT_EQ(object.value(QStringLiteral("byName"))
                  .toObject()
                  .value(QStringLiteral("clip.mov"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("size"))
                  .toInteger(),
              Q_INT64_C(5000000000));

    const std::optional<VolumeIndex> read = VolumeIndex::load(index.volumeID);
    ASSERT_TRUE(read.has_value());
    // The index read back equals the saved one except for the fraction of a second, so the
    // expected copy has its time cut to 09:30:00.
    VolumeIndex expected = index;
    expected.built = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    EXPECT_EQ(*read, expected);
}

TEST_F(VolumeIndexTest, MissingOrUndecodableFilesReadAsNoIndex) {
    // Nothing has been saved in this test, so the folder has to be made before files can be
    // written into it by hand.
    QDir().mkpath(VolumeIndex::folder());
    // Reports success only when every byte was accepted. The file object is destroyed on return,
    // which flushes and closes it before load reads the file.
    const auto write = [](const QString& id, const QByteArray& data) {
        QFile f(VolumeIndex::filePath(id));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    };
    struct Case {
        const char* label;
        QByteArray data;
    };
    // Each row after the first two is valid JSON with one fault, so a refusal can be traced to
    // that field. The label serves as the id, which gives each row its own file.
    const Case cases[] = {
        {"not json", "{\"volumeID\": "},
        {"an array", "[]"},
        {"built missing", R"({"volumeID":"A","volumePath":"/m","files":0,"byName":{}})"},
        {"built not a date",
         R"({"volumeID":"A","volumePath":"/m","built":"soon","files":0,"byName":{}})"},
        {"files a fraction",
         R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z","files":1.5,"byName":{}})"},
        {"list not an array",
         R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z","files":0,"byName":{"a":{}}})"},
        {"entry without size",
         R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z","files":1,"byName":{"a":[{"path":"/m/a"}]}})"},
    };
    EXPECT_FALSE(VolumeIndex::load(QStringLiteral("never written")).has_value());
    for (const Case& c : cases) {
        const QString id = QString::fromUtf8(c.label);
        ASSERT_TRUE(write(id, c.data));
        EXPECT_FALSE(VolumeIndex::load(id).has_value()) << c.label;
    }
    // The control for the rows above: a complete file is read, the unknown key extra is ignored,
    // and an id inside that differs from the one asked for does not prevent reading.
    ASSERT_TRUE(write(QStringLiteral("good"),
                      R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z",)"
                      R"("files":1,"byName":{"a":[{"path":"/m/a","size":2}]},"extra":true})"));
    const std::optional<VolumeIndex> good = VolumeIndex::load(QStringLiteral("good"));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->byName.value(QStringLiteral("a")).value(0).size, 2);
}

TEST_F(VolumeIndexTest, PackedFormAnswersEveryNameAsTheGeneralReaderDoes) {
    // Files the application wrote (names with quotes, backslashes, line breaks, accents,
    // characters beyond 16 bits, a file at the root) and files written by hand (escapes,
    // spaces, other key orders, unknown keys); then files no reader takes.
    VolumeIndex saved;
    saved.volumeID = QStringLiteral("written");
    saved.volumePath = QStringLiteral("/media/u/Ré");
    saved.built = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    // Matches the entries below: three under clip.mov and one under each of the other four names.
    saved.files = 7;
    // The two files of folder a stand apart with one of folder b between them, so a packed form
    // that grouped entries by folder would change the order and fail.
    saved.byName.insert(QStringLiteral("clip.mov"),
                        {{QStringLiteral("/media/u/Ré/a/Clip.mov"), Q_INT64_C(5000000000)},
                         {QStringLiteral("/media/u/Ré/b/clip.MOV"), 0},
                         {QStringLiteral("/media/u/Ré/a/clip.mov"), 3}});
    saved.byName.insert(QStringLiteral("a\"b\\c.mov"),
                        {{QStringLiteral("/media/u/Ré/a\"b\\c.mov"), 1}});
    saved.byName.insert(QStringLiteral("line\nbreak.mov"),
                        {{QStringLiteral("/media/u/Ré/x/line\nbreak.mov"), 2}});
    saved.byName.insert(QStringLiteral("🎬 été.wav"),
                        {{QStringLiteral("/media/u/Ré/🎬 Été.wav"), 4}});
    // The folder part of this path is just the root slash, and it lies outside volumePath, so
    // packing may not assume that paths begin with the volume's path.
    saved.byName.insert(QStringLiteral("top.mov"), {{QStringLiteral("/top.mov"), 5}});
    ASSERT_TRUE(saved.save());

    QDir().mkpath(VolumeIndex::folder());
    const auto write = [](const QString& id, const QByteArray& data) {
        QFile f(VolumeIndex::filePath(id));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    };
    struct Case {
        const char* id;
        QByteArray data;  // empty: the file saved above
        bool readable;
    };
    // The row by hand covers what the application's own output may not: escaped letters and
    // slashes, a surrogate pair, an empty list, a path without a slash, a negative size, nested
    // unknown values and a fraction in the time. The last row is a complete object followed by
    // stray text, which must be refused as a whole.
    const Case cases[] = {
        {"written", {}, true},
        {"by hand",
         "{ \"byName\" : { \"\\u00e9t\\u00e9.wav\" : [ { \"size\" : 9, \"path\" : "
         "\"\\/m\\/\\u00c9t\\u00e9.wav\", \"note\": [1, {\"x\": null}] } ],\n"
         "\"\\ud83c\\udfac\": [], \"b\": [{\"path\": \"b\", \"size\": -1}] },\n"
         "\"files\": 2, \"built\": \"2025-03-01T09:30:00.250Z\", \"volumePath\": \"/m\", "
         "\"volumeID\": \"by hand\", \"extra\": {\"deep\": [true, false, 1e3]} }",
         true},
        {"not json", "{\"volumeID\": ", false},
        {"an array", "[]", false},
        {"built missing", R"({"volumeID":"A","volumePath":"/m","files":0,"byName":{}})", false},
        {"files a fraction",
         R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z","files":1.5,"byName":{}})",
         false},
        {"list not an array",
         R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z","files":0,"byName":{"a":{}}})",
         false},
        {"entry without size",
         R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z","files":1,"byName":{"a":[{"path":"/m/a"}]}})",
         false},
        {"trailing text",
         R"({"volumeID":"A","volumePath":"/m","built":"2025-03-01T09:30:00Z","files":0,"byName":{}} x)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromUtf8(c.id);
        if (!c.data.isEmpty()) {
            ASSERT_TRUE(write(id, c.data));
        }
        QFile file(VolumeIndex::filePath(id));
        // The general reader has to go first: loading an unreadable file through PackedIndex
        // removes it from this path, and then there would be nothing left to compare with.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::optional<VolumeIndex> general =
            VolumeIndex::fromJson(QJsonDocument::fromJson(file.readAll()));
        file.close();
        ASSERT_EQ(general.has_value(), c.readable);

        const std::optional<PackedIndex> packed = PackedIndex::load(id);
        // Both readers must agree on which files are readable at all, not only on the content of
        // the good ones.
        ASSERT_EQ(packed.has_value(), c.readable);
        if (!c.readable) {
            // Set aside as before, so that a rebuild does not write over it unseen.
            EXPECT_FALSE(QFileInfo::exists(VolumeIndex::filePath(id)));
            continue;
        }
        EXPECT_EQ(packed->volumeID, general->volumeID);
        EXPECT_EQ(packed->volumePath, general->volumePath);
        EXPECT_EQ(packed->built, general->built);
        EXPECT_EQ(packed->files, general->files);
        // A name with an empty list still counts, so the file written by hand has three names.
        // find returns an empty list for such a name and for an absent one alike; only this count
        // tells them apart.
        EXPECT_EQ(packed->names(), general->byName.size());
        for (auto it = general->byName.constBegin(); it != general->byName.constEnd(); ++it) {
            EXPECT_EQ(packed->find(it.key()), it.value()) << it.key().toStdString();
        }
        EXPECT_TRUE(packed->find(QStringLiteral("absent.mov")).isEmpty());
        // The value packed in memory answers the same.
        const PackedIndex repacked = PackedIndex::pack(*general);
        for (auto it = general->byName.constBegin(); it != general->byName.constEnd(); ++it) {
            EXPECT_EQ(repacked.find(it.key()), it.value()) << it.key().toStdString();
        }
    }
}

TEST_F(VolumeIndexTest, LookupAnswersFromEveryLoadedDiskUnderItsCurrentMountPath) {
    VolumeIndex moved;  // built at one path, loaded while the disk is mounted at another
    moved.volumeID = QStringLiteral("A");
    moved.volumePath = QStringLiteral("/media/u/Rushes");
    // The first path lies below volumePath and must come back below the new mount path; the second
    // lies elsewhere and must stay as it is.
    moved.byName.insert(QStringLiteral("clip.mov"),
                        {{QStringLiteral("/media/u/Rushes/a/Clip.mov"), 10},
                         {QStringLiteral("/elsewhere/clip.mov"), 11}});
    moved.byName.insert(QStringLiteral("a.wav"), {{QStringLiteral("/media/u/Rushes/a.wav"), 1}});
    VolumeIndex other;
    other.volumeID = QStringLiteral("B");
    other.volumePath = QStringLiteral("/media/u/Backup");
    other.byName.insert(QStringLiteral("clip.mov"),
                        {{QStringLiteral("/media/u/Backup/clip.mov"), 12}});
    VolumeIndexes& registry = VolumeIndexes::shared();
    // The second argument is where the disk is mounted now. /media/u/Rushes/a/Clip.mov is
    // therefore answered as /media/u/Rushes1/a/Clip.mov, while disk B, put at its own path, is
    // unchanged.
    registry.put(moved, QStringLiteral("/media/u/Rushes1"));
    registry.put(other, QStringLiteral("/media/u/Backup"));

    using Entries = QList<VolumeIndex::Entry>;
    struct Case {
        const char* name;
        Entries expected;
    };
    // Names are matched in any case but only as a whole: clip does not find clip.mov, and an empty
    // name finds nothing.
    const Case cases[] = {
        {"CLIP.MOV",
         {{QStringLiteral("/media/u/Rushes1/a/Clip.mov"), 10},
          {QStringLiteral("/elsewhere/clip.mov"), 11},
          {QStringLiteral("/media/u/Backup/clip.mov"), 12}}},
        {"clip.mov",
         {{QStringLiteral("/media/u/Rushes1/a/Clip.mov"), 10},
          {QStringLiteral("/elsewhere/clip.mov"), 11},
          {QStringLiteral("/media/u/Backup/clip.mov"), 12}}},
        {"A.wav", {{QStringLiteral("/media/u/Rushes1/a.wav"), 1}}},
        {"clip", {}},
        {"", {}},
    };
    // Sorted on both sides because the order in which the disks answer is not part of what is
    // checked here.
    const auto sorted = [](Entries entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path < b.path; });
        return entries;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(registry.lookup(QString::fromUtf8(c.name))), sorted(c.expected)) << c.name;
    }

    // A later index of a disk replaces the earlier one; a removed disk answers no more.
    moved.byName.clear();
    // The same id is put again with no names, so a registry that merged the two indexes would
    // still answer for a.wav.
    registry.put(moved, QStringLiteral("/media/u/Rushes1"));
    EXPECT_EQ(registry.lookup(QStringLiteral("a.wav")), Entries{});
    registry.remove(QStringLiteral("B"));
    // Empty for two reasons that must both hold: disk A's list was replaced by nothing, and disk B
    // was removed.
    EXPECT_EQ(registry.lookup(QStringLiteral("clip.mov")), Entries{});
    // A disk whose index lists no files is still registered.
    EXPECT_EQ(registry.volumeIDs(), QSet<QString>{QStringLiteral("A")});
}

TEST(VolumeIndexFreshness, SevenDaysToTheSecond) {
    const QDateTime now(QDate(2025, 3, 8), QTime(12, 0), Qt::UTC);
    struct Case {
        qint64 ageSeconds;
        bool fresh;
    };
    // Seven days are 7 * 86400 = 604800 seconds, and the limit itself still counts as fresh. A
    // negative age is fresh too, so a clock set back does not cause a rebuild.
    const Case cases[] = {
        {0, true},           {3600, true},
        {604800 - 1, true},  {604800, true},  // exactly seven days old
        {604800 + 1, false}, {30 * 86400, false},
        {-3600, true},  // built "later" than now: a clock set back
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeIndexTask::isFresh(now.addSecs(-c.ageSeconds), now), c.fresh)
            << c.ageSeconds;
    }
    // One millisecond past the limit is already too old, so the age must not be cut to whole
    // seconds before it is compared.
    EXPECT_FALSE(VolumeIndexTask::isFresh(now.addSecs(-604800).addMSecs(-1), now));
}

TEST(VolumeIndexSelection, ForcedMissingAndStaleDisksInTableOrderNeverTheStartupDisk) {
    const QDateTime now(QDate(2025, 3, 8), QTime(12, 0), Qt::UTC);
    // The id also serves as name and path end, so a wrong selection can be read directly from the
    // ids in a failure message.
    const auto disk = [](const char* id, bool isRoot = false) {
        MountedVolume v;
        v.id = QString::fromUtf8(id);
        v.name = v.id;
        v.url = QStringLiteral("/media/u/") + v.id;
        v.isRoot = isRoot;
        return v;
    };
    // The order matters: the selection must come back in this order, whatever the reason each disk
    // was chosen for.
    const QList<MountedVolume> candidates = {disk("fresh"),      disk("stale"), disk("none"),
                                             disk("root", true), disk("week"),  disk("forced")};
    // stale is one second past the limit and week exactly on it, so only the first is due. none
    // has no entry at all and is due for that reason. root is ninety days old and would be chosen
    // by age alone.
    const QHash<QString, QDateTime> built = {
        {QStringLiteral("fresh"), now.addSecs(-3600)},
        {QStringLiteral("stale"), now.addSecs(-604801)},
        {QStringLiteral("root"), now.addSecs(-90 * 86400)},
        {QStringLiteral("week"), now.addSecs(-604800)},
        {QStringLiteral("forced"), now.addSecs(-60)},
    };
    // An empty optional means that no index exists, which the selection must treat as due, not as
    // an error.
    const auto builtOf = [&](const QString& id) -> std::optional<QDateTime> {
        if (!built.contains(id)) {
            return std::nullopt;
        }
        return built.value(id);
    };
    struct Case {
        QSet<QString> force;
        QStringList expected;
    };
    // Forcing adds a fresh disk but cannot bring in the startup disk or an id that is not among
    // the candidates. In the last row fresh comes before stale and week after none, so forced
    // disks take their place in the table and are not put in front or at the end.
    const Case cases[] = {
        {{}, {"stale", "none"}},
        {{"forced"}, {"stale", "none", "forced"}},
        {{"root"}, {"stale", "none"}},
        {{"unplugged"}, {"stale", "none"}},
        {{"fresh", "week"}, {"fresh", "stale", "none", "week"}},
    };
    for (const Case& c : cases) {
        QStringList ids;
        for (const MountedVolume& v :
             VolumeIndexTask::selectForRebuild(candidates, c.force, builtOf, now)) {
            ids << v.id;
        }
        EXPECT_EQ(ids, c.expected) << QStringList(c.force.values()).join(',').toStdString();
    }
}

}  // namespace
}  // namespace moravela
