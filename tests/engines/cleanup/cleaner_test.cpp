/*
 * Checks which files of a Final Cut Pro package count as generated, and what moving them to the
 * trash leaves behind. Package writes a sample layout to disk, Cleaner::targets() turns it into a
 * list of paths with a kind and a folder flag, and Cleaner::moveToTrash() takes that list and
 * returns a line for each failure, so an empty answer means that nothing failed. snapshot() and
 * readFile() record contents before and after a move. The tests that move files create a TempHome
 * first, so that the trash of the home folder is a temporary one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>

#include "engines/cleanup/Cleaner.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::readFile;
using test::writeFile;
using Kind = GeneratedKind;

// Relative path to content digest of every file below root (links as "->target").
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> out;
    // System is needed for links whose target is missing, which Qt leaves out otherwise. Without
    // FollowSymlinks the walk does not enter linked folders. A root that does not exist gives an
    // empty map.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(root).relativeFilePath(path);
        // Links are asked for first because isFile() and isDir() follow them: a link to a file
        // would otherwise be recorded by the content of its target.
        if (info.isSymLink()) {
            out.insert(rel, "->" + info.symLinkTarget().toUtf8());
        } else if (info.isFile()) {
            out.insert(
                rel, QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
        } else {
            // Folders get an entry too, so a folder that vanished shows up as a difference even if
            // it was empty.
            out.insert(rel, "dir");
        }
    }
    return out;
}

// isDir() is also true for a link to a folder, hence the second test. Hidden entries count as
// content, so a forgotten dot file makes the answer false.
bool isEmptyFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() &&
           QDir(path)
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty();
}

// A package laid out as Final Cut Pro lays it out, with the corner cases of the layout.
class Package {
  public:
    explicit Package(const QString& root) : root_(root) {
        file("CurrentVersion.flexolibrary", "db");
        file("Event A/CurrentVersion.fcpevent", "event");
        file("Event A/Original Media/clip.mov", QByteArray(3000, 'o'));
        // Inside original media nothing is ever a target, whatever its name.
        file("Event A/Original Media/Render Files/inside.bin", "keep");
        // The entries directly inside "Render Files" are targets one by one, loose and hidden
        // files included, except that "Peaks Data" counts as cache.
        file("Event A/Render Files/High Quality Media/r1.mov", QByteArray(2000, 'r'));
        file("Event A/Render Files/Peaks Data/p.peak", "peaks");
        file("Event A/Render Files/.hidden.bin", "hidden render");
        file("Event A/Render Files/frame.bin", "frame");
        file("Event A/Analysis Files/a.ana", "analysis");
        file("Event A/Transcoded Media/High Quality Media/o.mov", QByteArray(4000, 'q'));
        // "Transcoded Media" is judged by its direct children: the same names one level lower,
        // under "Other", are no targets.
        file("Event A/Transcoded Media/Other/Peaks Data/x", "not cache");
        file("Event A/Transcoded Media/Other/Proxy Media/y", "not proxy");
        // The proxies live elsewhere: the link is the target, not what it points to.
        file("../elsewhere/Proxy/p.mov", "proxy");
        // QFile::link() does not create the folder that is to hold the link. The link's target
        // sits beside the package, so a snapshot of the package does not cover the proxy file
        // itself.
        QDir().mkpath(path("Event A/Transcoded Media"));
        QFile::link(QDir::cleanPath(root_ + QStringLiteral("/../elsewhere/Proxy")),
                    path("Event A/Transcoded Media/Proxy Media"));
        // Depth decides here: this "Clip" is four levels below the package and is found, while the
        // one on the next line is at six and is not.
        file("Event B/Some/Render Files/Clip/c.bin", "shallow render");
        file("Event B/Some/Deep/Deeper/Render Files/Clip/c.bin", "too deep");
    }

    QString path(const QString& rel) const { return root_ + QLatin1Char('/') + rel; }
    const QString& root() const { return root_; }

  private:
    // Paths are relative to the package, and a leading "../" leads out of it. A failed write marks
    // the test as failed but lets the constructor go on.
    void file(const char* rel, const QByteArray& data) {
        EXPECT_TRUE(writeFile(path(QString::fromUtf8(rel)), data)) << rel;
    }
    QString root_;
};

struct Expected {
    const char* rel;
    Kind kind;
    // False for a link too, even one that points to a folder: moving it takes the link away and
    // leaves no empty folder in its place.
    bool isDirectory;
};

// Makes comparisons independent of the order in which folders are read. Strings compare by code
// unit, so "." comes before "H" and "H" before "f", which fixes the indexes used in the test with
// failing moves.
QList<CleanTarget> sorted(QList<CleanTarget> targets) {
    std::sort(targets.begin(), targets.end(),
              [](const CleanTarget& a, const CleanTarget& b) { return a.url < b.url; });
    return targets;
}

TEST(CleanerTest, TargetsFollowThePackageLayout) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Package package(dir.filePath(QStringLiteral("Lib.fcpbundle")));

    const Expected render[] = {
        {"Event A/Render Files/.hidden.bin", Kind::render, false},
        {"Event A/Render Files/High Quality Media", Kind::render, true},
        {"Event A/Render Files/frame.bin", Kind::render, false},
        {"Event B/Some/Render Files/Clip", Kind::render, true},
    };
    const Expected cache[] = {
        {"Event A/Analysis Files", Kind::cache, true},
        {"Event A/Render Files/Peaks Data", Kind::cache, true},
    };
    const Expected optimized[] = {
        {"Event A/Transcoded Media/High Quality Media", Kind::optimized, true},
    };
    const Expected proxy[] = {
        {"Event A/Transcoded Media/Proxy Media", Kind::proxy, false},
    };
    struct Case {
        QSet<Kind> kinds;
        QList<Expected> expected;
    };
    // The arrays arrive as bare pointers, so their lengths have to be passed along, paired with
    // them by position: {optimized, proxy} with {1, 1} takes one entry from each. A number larger
    // than its array would read past the end, so the sizes must follow when an array above
    // changes.
    const auto list = [](std::initializer_list<const Expected*> groups,
                         std::initializer_list<size_t> sizes) {
        QList<Expected> out;
        auto size = sizes.begin();
        for (const Expected* group : groups) {
            for (size_t i = 0; i < *size; ++i) {
                out.push_back(group[i]);
            }
            ++size;
        }
        return out;
    };
    const Case cases[] = {
        {{}, {}},
        {{Kind::render}, list({render}, {4})},
        {{Kind::cache}, list({cache}, {2})},
        {{Kind::optimized, Kind::proxy}, list({optimized, proxy}, {1, 1})},
        {{Kind::render, Kind::cache, Kind::optimized, Kind::proxy},
         list({render, cache, optimized, proxy}, {4, 2, 1, 1})},
    };
    for (const Case& c : cases) {
        QList<CleanTarget> expected;
        for (const Expected& e : c.expected) {
            expected.push_back({package.path(QString::fromUtf8(e.rel)), e.kind, e.isDirectory});
        }
        EXPECT_EQ(sorted(Cleaner::targets(package.root(), c.kinds)), sorted(expected))
            << "kinds: " << c.kinds.size();
    }
}

TEST(CleanerTest, AMissingRootOrAPackageWithoutGeneratedFilesGivesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QSet<Kind> all{Kind::render, Kind::cache, Kind::optimized, Kind::proxy};
    // A package that does not exist is no error: it has no targets, just like the one below that
    // holds nothing but original media.
    EXPECT_TRUE(Cleaner::targets(dir.filePath(QStringLiteral("None.fcpbundle")), all).isEmpty());
    ASSERT_TRUE(
        writeFile(dir.filePath(QStringLiteral("Plain.fcpbundle/E/Original Media/a.mov")), "a"));
    EXPECT_TRUE(Cleaner::targets(dir.filePath(QStringLiteral("Plain.fcpbundle")), all).isEmpty());
    EXPECT_TRUE(Cleaner::moveToTrash({}).isEmpty());
}

TEST(CleanerTest, TheCategoryRuleFirstMatchWins) {
    struct Case {
        QStringList components;
        // Tells "settled" apart from "nothing to say yet" when there is no kind: "Original Media"
        // is decided without a kind, so it is no target, while a bare "Render Files" is undecided.
        bool decided;
        std::optional<Kind> kind;
    };
    // "Peaks Data" below "Render Files" is cache because that rule comes before the one for
    // renders; "Analysis Files" in the same place is a render. A path through "Original Media"
    // that ends in "Transcoded Media/Proxy Media" is still called proxy, so leaving originals
    // alone depends on stopping at "Original Media" itself, where the answer is decided with no
    // kind.
    const Case cases[] = {
        {{"E", "Render Files"}, false, std::nullopt},
        {{"E", "Render Files", "Peaks Data"}, true, Kind::cache},
        {{"E", "Render Files", "Peaks Data", "x"}, true, Kind::cache},
        {{"E", "Render Files", "Analysis Files"}, true, Kind::render},
        {{"E", "Analysis Files", "Render Files"}, false, std::nullopt},
        {{"E", "Analysis Files"}, true, Kind::cache},
        {{"E", "Transcoded Media"}, false, std::nullopt},
        {{"E", "Transcoded Media", "High Quality Media"}, true, Kind::optimized},
        {{"E", "Transcoded Media", "Proxy Media"}, true, Kind::proxy},
        {{"E", "Transcoded Media", "Other", "Proxy Media"}, false, std::nullopt},
        {{"E", "Original Media"}, true, std::nullopt},
        {{"E", "Original Media", "Transcoded Media", "Proxy Media"}, true, Kind::proxy},
        {{"E", "render files", "x"}, false, std::nullopt},  // names are exact
        {{"E", "Peaks Data"}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that forgot to write the flag
        // would fail the check below.
        bool decided = !c.decided;
        EXPECT_EQ(Cleaner::kindOf(c.components, &decided), c.kind)
            << c.components.join('/').toStdString();
        EXPECT_EQ(decided, c.decided) << c.components.join('/').toStdString();
    }
}

TEST(CleanerTest, MovingEmptiesTheGeneratedFoldersAndKeepsTheirPlaces) {
    test::TempHome home;
    const Package package(home.path() + QStringLiteral("/Movies/Lib.fcpbundle"));
    const QMap<QString, QByteArray> before = snapshot(package.root());
    const QList<CleanTarget> targets =
        Cleaner::targets(package.root(), {Kind::render, Kind::cache, Kind::optimized, Kind::proxy});

    EXPECT_TRUE(Cleaner::moveToTrash(targets).isEmpty());

    // A folder target leaves an empty folder in its place, a file or a link leaves nothing.
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    for (const CleanTarget& target : targets) {
        if (target.isDirectory) {
            EXPECT_TRUE(isEmptyFolder(target.url)) << target.url.toStdString();
        } else {
            EXPECT_FALSE(QFileInfo::exists(target.url) || QFileInfo(target.url).isSymLink())
                << target.url.toStdString();
        }
    }
    // "Render Files" itself stays; the linked proxies are untouched; originals stay.
    EXPECT_TRUE(QFileInfo(package.path(QStringLiteral("Event A/Render Files"))).isDir());
    EXPECT_EQ(readFile(home.path() + QStringLiteral("/Movies/elsewhere/Proxy/p.mov")), "proxy");
    const QMap<QString, QByteArray> after = snapshot(package.root());
    for (const char* kept :
         {"Event A/Original Media/clip.mov", "Event A/Original Media/Render Files/inside.bin",
          "Event A/Transcoded Media/Other/Peaks Data/x",
          "Event B/Some/Deep/Deeper/Render Files/Clip/c.bin"}) {
        EXPECT_EQ(after.value(QString::fromUtf8(kept)), before.value(QString::fromUtf8(kept)))
            << kept;
    }
    // Everything that left the package is in the Trash, byte for byte.
    const QString trash = home.applicationSupport() + QStringLiteral("/Trash/files");
    // The names looked up here occur once among the targets. "High Quality Media" is not looked
    // up: it was trashed twice, from the renders and from the transcoded media, and one folder can
    // hold a name only once.
    EXPECT_EQ(readFile(trash + QStringLiteral("/frame.bin")), "frame");
    EXPECT_EQ(readFile(trash + QStringLiteral("/.hidden.bin")), "hidden render");
    EXPECT_EQ(readFile(trash + QStringLiteral("/Peaks Data/p.peak")), "peaks");
    EXPECT_EQ(readFile(trash + QStringLiteral("/Analysis Files/a.ana")), "analysis");
    EXPECT_TRUE(QFileInfo(trash + QStringLiteral("/Proxy Media")).isSymLink());
}

TEST(CleanerTest, ADanglingLinkIsTrashedToo) {
    test::TempHome home;
    const QString root = home.path() + QStringLiteral("/Lib.fcpbundle");
    QDir().mkpath(root + QStringLiteral("/E/Transcoded Media"));
    const QString link = root + QStringLiteral("/E/Transcoded Media/Proxy Media");
    // The target does not exist, so exists() is false for this link even while it is in place; the
    // check at the end therefore asks isSymLink().
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/Proxy"), link));

    const QList<CleanTarget> targets = Cleaner::targets(root, {Kind::proxy});
    ASSERT_EQ(targets, (QList<CleanTarget>{{link, Kind::proxy, false}}));
    EXPECT_TRUE(Cleaner::moveToTrash(targets).isEmpty());
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

// A move that fails leaves the item whole where it was and says so; the others still go.
TEST(CleanerTest, FailedMovesAreReportedInOrderAndLoseNothing) {
    test::TempHome home;
    const Package package(home.path() + QStringLiteral("/Lib.fcpbundle"));
    // Sorted, so the indexes are known: 0 is .hidden.bin, 1 the folder "High Quality Media", 2
    // frame.bin and 3 the folder "Clip" of Event B.
    const QList<CleanTarget> targets = sorted(Cleaner::targets(package.root(), {Kind::render}));
    ASSERT_EQ(targets.size(), 4);
    test::FakeSystemTrash trash;
    test::Installed<SystemTrash> installed(&trash);
    // The failures at 1 and 3 have a success between them, which shows that a failed move does not
    // end the run.
    trash.failFor(targets[1].url, QStringLiteral("Operation not permitted"));
    trash.failFor(targets[3].url, QStringLiteral("Operation not permitted"));
    const QMap<QString, QByteArray> before = snapshot(targets[1].url);
    const QByteArray lastBefore = readFile(targets[3].url + QStringLiteral("/c.bin"));

    const QStringList lines = Cleaner::moveToTrash(targets);

    EXPECT_EQ(lines, (QStringList{targets[1].url + QStringLiteral(": Operation not permitted"),
                                  targets[3].url + QStringLiteral(": Operation not permitted")}));
    EXPECT_EQ(snapshot(targets[1].url), before);
    // Two empty snapshots would be equal as well, so the comparison above counts only if there was
    // something to lose.
    EXPECT_FALSE(before.isEmpty());
    EXPECT_EQ(readFile(targets[3].url + QStringLiteral("/c.bin")), lastBefore);
    EXPECT_FALSE(QFileInfo::exists(targets[0].url));
    EXPECT_FALSE(QFileInfo::exists(targets[2].url));
    // Four attempts for four targets: none was skipped and a failed one was not tried again.
    EXPECT_EQ(trash.attempts().size(), 4);
}

// The library Final Cut Pro wrote, on a disk of its own: its render files go to that disk's
// trash, its folder comes back empty and its original media stay.
TEST(CleanerTest, CleansARealLibraryIntoItsOwnDisksTrash) {
    test::TempHome home;
    // The label gets six random hex digits, so disks of different runs do not share a name. At
    // twelve characters it stays within the sixteen that ext4 allows.
    MORAVELA_REQUIRE_LOOP_VOLUME(
        disk, test::LoopFs::ext4, 32,
        QStringLiteral("Clean-") + QUuid::createUuid().toString(QUuid::Id128).left(6));
    const QString source =
        test::testDataDir() + QStringLiteral("/fcp-library/Test Library.fcpbundle");
    const QString library = disk->path(QStringLiteral("Test Library.fcpbundle"));
    {
        QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString to = library + QLatin1Char('/') + QDir(source).relativeFilePath(from);
            if (QFileInfo(from).isDir()) {
                ASSERT_TRUE(QDir().mkpath(to));
            } else {
                // QFile::copy() does not create folders, so the parent has to be there first.
                ASSERT_TRUE(QDir().mkpath(QFileInfo(to).absolutePath()));
                ASSERT_TRUE(QFile::copy(from, to));
            }
        }
    }
    const QString thumbnails = library + QStringLiteral("/Event/Render Files/Thumbnail Media");
    const QMap<QString, QByteArray> render = snapshot(thumbnails);
    const QByteArray original =
        readFile(library + QStringLiteral("/Event/Original Media/test_1080p.mov"));
    ASSERT_FALSE(render.isEmpty());

    const QList<CleanTarget> targets = Cleaner::targets(library, {Kind::render, Kind::cache});
    // Cache is asked for as well, but this library has none, so the thumbnails folder is the one
    // target. The folder itself is expected, not the files in it.
    ASSERT_EQ(targets, (QList<CleanTarget>{{thumbnails, Kind::render, true}}));
    EXPECT_TRUE(Cleaner::moveToTrash(targets).isEmpty());

    EXPECT_TRUE(isEmptyFolder(thumbnails));
    // A mounted disk has a trash folder of its own with the user's number in its name, as the
    // freedesktop trash specification lays down. The files stay on the same disk that way.
    const QString trashed = disk->mountPoint() + QStringLiteral("/.Trash-") +
                            QString::number(::getuid()) + QStringLiteral("/files/Thumbnail Media");
    // The keys are relative to the folder given, so the two maps can be compared although the
    // folder now lies elsewhere.
    EXPECT_EQ(snapshot(trashed), render);
    EXPECT_EQ(readFile(library + QStringLiteral("/Event/Original Media/test_1080p.mov")), original);
    // Two empty reads would be equal too, so this makes sure that the clip had content to compare.
    EXPECT_FALSE(original.isEmpty());
}

}  // namespace
}  // namespace moravela
