#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/archive/ArchiveManifest.h"
#include "engines/cleanup/Duplicates.h"
#include "engines/fileops/MoraTrash.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::fcp::Fill;
using test::fcp::LibraryFixture;

constexpr qint64 kSize = 3 << 20;  // past 2 MiB: the quick fingerprint skips the middle MiB

QString copyOf(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    EXPECT_TRUE(QFile::copy(from, to)) << to.toStdString();
    return to;
}

// A library "Trip" on disk A keeps clip.mov and a002.mov inside and arch.mov in its archive;
// disk B holds files of the same names.
TEST(DuplicateFinderTest, FindsTheCopiesAndMovesOnlyTheExtraOnesThatAreIdentical) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(a, test::LoopFs::ext4, 64,
                                 test::uniqueLabel(QStringLiteral("dupA")));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, test::LoopFs::ext4, 96,
                                 test::uniqueLabel(QStringLiteral("dupB")));

    const QString id = QStringLiteral("A-ID|Trip.fcpbundle");
    LibraryFixture library(a->path(QStringLiteral("Trip.fcpbundle")));
    const QString clip = library.storedMedia(QStringLiteral("Day 1"), QStringLiteral("clip.mov"),
                                             kSize, Fill::data, 1);
    const QString a002 = library.storedMedia(QStringLiteral("Day 1"), QStringLiteral("a002.mov"),
                                             4096, Fill::data, 2);
    const QString archive = a->path(QStringLiteral("Moravela Archive/Trip"));
    const QString arch =
        test::fcp::writeFile(archive + QStringLiteral("/arch.mov"), 5000, Fill::data, 3);
    library.mediaLink(QStringLiteral("Day 1"), QStringLiteral("arch.mov"), arch);
    ArchiveIndex::set(archive, id);

    const DuplicateFinder::KeptRushes own = DuplicateFinder::keptRushes(library.path(), id);
    ASSERT_EQ(own.rushes.size(), 3);
    EXPECT_EQ(own.archiveFolder, archive);

    // Disk B.
    const QString card = copyOf(clip, b->path(QStringLiteral("Card/Clip.MOV")));
    const QString used = copyOf(clip, b->path(QStringLiteral("Used/clip.mov")));
    const QString expected = copyOf(clip, b->path(QStringLiteral("Expected/clip.mov")));
    const QString inArchive =
        copyOf(clip, b->path(QStringLiteral("Moravela Archive/Trip 2021/Day 1/clip.mov")));
    const QString inPackage = copyOf(clip, b->path(QStringLiteral("Old.fcpbundle/clip.mov")));
    const QString inTrash = copyOf(clip, b->path(QStringLiteral(".Moravela Trash/clip.mov")));
    const QString ownArchive = copyOf(clip, archive + QStringLiteral("/clip.mov"));
    const QString other =
        test::fcp::writeFile(b->path(QStringLiteral("Other/clip.mov")), kSize, Fill::data, 9);
    const QString middle = copyOf(clip, b->path(QStringLiteral("Middle/clip.mov")));
    {
        QFile f(middle);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(kSize / 2);
        f.write("X");
    }
    const QString hard = a->path(QStringLiteral("Hard/clip.mov"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(hard).path()));
    ASSERT_EQ(::link(QFile::encodeName(clip).constData(), QFile::encodeName(hard).constData()), 0);
    const QString a002Copy = copyOf(a002, b->path(QStringLiteral("Card/A002.mov")));
    // The library's own folder seen through a bind mount elsewhere.
    QTemporaryDir bindDir;
    const bool bound =
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("--bind"), QFileInfo(clip).path(), bindDir.path()}) == 0;
    const QString throughBind = bindDir.path() + QStringLiteral("/clip.mov");

    QStringList candidates = {card,       used,  expected, inArchive, inPackage, inTrash,
                              ownArchive, other, middle,   hard,      clip};
    if (bound) {
        candidates.push_back(throughBind);
    }
    const QHash<QString, QStringList> found = {{QStringLiteral("clip.mov"), candidates},
                                               {QStringLiteral("a002.mov"), {a002Copy}}};

    LibraryFixture second(b->path(QStringLiteral("Second.fcpbundle")));
    second.mediaLink(QStringLiteral("Day"), QStringLiteral("clip.mov"), used);
    const QList<DuplicateFinder::LibraryTarget> targets = {
        {id, QStringLiteral("Trip"), library.path(), {}},
        {QStringLiteral("B-ID|Second.fcpbundle"),
         QStringLiteral("Backups \u2014 Second"),
         second.path(),
         {}},
        {QStringLiteral("C-ID|Offline.fcpbundle"),
         QStringLiteral("Offline"),
         std::nullopt,
         {expected}},
    };
    const QHash<QString, QStringList> others = DuplicateFinder::otherTargets(targets, id);

    DuplicateReport report;
    report.groups =
        DuplicateFinder::groups(own.rushes, library.path(), own.archiveFolder, found, others);
    if (bound) {
        QProcess::execute(QStringLiteral("umount"), {bindDir.path()});
    }
    ASSERT_EQ(report.groups.size(), 2);
    EXPECT_EQ(report.groups[0].name, QStringLiteral("a002.mov"));
    const DuplicateGroup& group = report.groups[1];
    EXPECT_EQ(group.name, QStringLiteral("clip.mov")) << "the library's form of the name";
    EXPECT_EQ(group.kept, clip);
    QStringList paths;
    for (const DuplicateCopy& copy : group.copies) {
        paths << copy.path;
    }
    QStringList expectedPaths = {card, expected, inArchive, middle, used};
    std::sort(expectedPaths.begin(), expectedPaths.end());
    EXPECT_EQ(paths, expectedPaths)
        << "no package, trash, own archive, differing file, hard link or bind-mounted path";
    for (const DuplicateCopy& copy : group.copies) {
        SCOPED_TRACE(copy.path.toStdString());
        EXPECT_EQ(copy.size, kSize);
        EXPECT_EQ(copy.disk, ArchivePlaces::volumeName(copy.path));
        EXPECT_EQ(copy.usedBy, copy.path == used       ? QStringList{"Backups \u2014 Second"}
                               : copy.path == expected ? QStringList{"Offline"}
                                                       : QStringList{});
        EXPECT_EQ(copy.archiveFolder, copy.path == inArchive
                                          ? std::optional<QString>(QStringLiteral("Trip 2021"))
                                          : std::nullopt);
    }
    EXPECT_EQ(report.extraCount(), 3);  // card, middle and a002's copy
    EXPECT_EQ(report.extraBytes(), 2 * kSize + 4096);

    // Nothing selected: nothing moves.
    EXPECT_EQ(DuplicateTrasher::trash({}, report), ArchiveMover::Result{});

    const ArchiveMover::Result moved =
        DuplicateTrasher::trash({card, used, middle, inArchive, expected}, report);
    EXPECT_EQ(moved.moved, 2) << "the extra copy and the archive copy";
    EXPECT_EQ(moved.bytes, 2 * kSize);
    EXPECT_EQ(moved.kept, 0);
    EXPECT_EQ(moved.errors, QStringList{DuplicateTrasher::notIdenticalLine(middle)});
    EXPECT_FALSE(QFile::exists(card));
    EXPECT_FALSE(QFile::exists(inArchive));
    for (const QString& stays : {used, expected, middle, clip}) {
        EXPECT_TRUE(QFile::exists(stays)) << stays.toStdString();
    }
    bool reasonFound = false;
    for (const TrashItem& item : MoraTrash::read()) {
        reasonFound = reasonFound || (item.originalPath == card &&
                                      item.reason == QStringLiteral("Extra copy of clip.mov"));
    }
    EXPECT_TRUE(reasonFound);

    // The kept file gone since the report: its copies stay, even when selected.
    ASSERT_TRUE(QFile::remove(a002));
    const ArchiveMover::Result none = DuplicateTrasher::trash({a002Copy}, report);
    EXPECT_EQ(none.moved, 0);
    EXPECT_TRUE(none.errors.isEmpty());
    EXPECT_TRUE(QFile::exists(a002Copy));
}

TEST(DuplicateFinderTest, ArchiveFolderNames) {
    struct Case {
        const char* path;
        std::optional<QString> folder;
    };
    const Case cases[] = {
        {"/media/B/Moravela Archive/Trip 2021/Day 1/clip.mov", QStringLiteral("Trip 2021")},
        {"/media/B/Moravela Archive//Trip/clip.mov", QStringLiteral("Trip")},
        {"/media/B/Moravela Archive/", QString()},
        {"/media/B/Moravela Archives/Trip/clip.mov", std::nullopt},
        {"/media/B/Card/clip.mov", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DuplicateFinder::archiveFolderOf(QString::fromUtf8(c.path)), c.folder) << c.path;
    }
}

TEST(DuplicateFinderTest, GroupsSortByNameWithNumbersByValueIgnoringCase) {
    QTemporaryDir dir;
    const QString lib = dir.path() + QStringLiteral("/L.fcpbundle");
    QList<RushItem> rushes;
    QHash<QString, QStringList> found;
    int seed = 1;
    for (const QString& name : {QStringLiteral("clip 10.mov"), QStringLiteral("Clip 9.mov"),
                                QStringLiteral("b.mov"), QStringLiteral("A.mov")}) {
        RushItem rush;
        rush.fileName = name;
        rush.sourcePath = lib + QStringLiteral("/E/Original Media/") + name;
        rush.inside = true;
        rush.available = true;
        rush.size = 100;
        const QByteArray data = test::randomBytes(100, static_cast<quint32>(seed++));
        ASSERT_TRUE(test::writeFile(rush.sourcePath, data));
        const QString copy = dir.path() + QStringLiteral("/copies/") + name;
        ASSERT_TRUE(test::writeFile(copy, data));
        found[name.toLower()] = {copy};
        rushes.push_back(rush);
    }
    const QList<DuplicateGroup> groups = DuplicateFinder::groups(rushes, lib, {}, found, {});
    QStringList names;
    for (const DuplicateGroup& g : groups) {
        names << g.name;
    }
    EXPECT_EQ(names, (QStringList{"A.mov", "b.mov", "Clip 9.mov", "clip 10.mov"}));
}

}  // namespace
}  // namespace moravela
