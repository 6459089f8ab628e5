// The search of the disks on real volumes: names whose accents are recorded in one Unicode form
// and written on the disk in the other, and files moved after the disk was indexed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include "engines/media/MediaMatcher.h"
#include "engines/scanning/MediaFinder.h"
#include "engines/scanning/VolumeIndex.h"
#include "model/NameForm.h"
#include "support/FakeFileLocator.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

QString composed(const char* text) {
    return QString::fromUtf8(text).normalized(QString::NormalizationForm_C);
}
QString decomposed(const char* text) {
    return QString::fromUtf8(text).normalized(QString::NormalizationForm_D);
}

// The bytes of a path as the disk keeps them.
QByteArray bytesOf(const QString& path) {
    return QFile::encodeName(path);
}

// A recorded name and the name the file has on the disk: the same name in two forms.
struct FormCase {
    const char* label;
    QString recorded;
    QString onDisk;
    // Inference looks for the recorded name itself in a folder: letter case counts there.
    bool sameCase = true;
};

std::vector<FormCase> formCases() {
    return {
        {"recorded decomposed, composed on the disk", decomposed("Été à Noël.mov"),
         composed("Été à Noël.mov")},
        {"recorded composed, decomposed on the disk", composed("Café Crème.MOV"),
         decomposed("Café Crème.MOV")},
        {"recorded decomposed in capitals, composed on the disk", decomposed("ÉCOLE.mov"),
         composed("école.mov"), false},
    };
}

class MediaFinderDisksTest : public ::testing::Test {
  protected:
    void SetUp() override { VolumeIndexes::shared().clear(); }
    void TearDown() override { VolumeIndexes::shared().clear(); }

    test::FakeFileLocator locator;  // covers no disk: the indexes and the walks answer
    test::Installed<FileLocator> installed{&locator};
};

TEST_F(MediaFinderDisksTest, NamesInEitherFormAreFoundByIndexFolderAndInference) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, test::uniqueLabel("Forms"));
    const MountedVolume volume = test::listedVolume(*disk);
    CancelToken token;
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.label);
        VolumeIndexes::shared().clear();
        const QString folder = disk->path(QStringLiteral("Moved ") + c.label);
        const QString file = folder + QLatin1Char('/') + c.onDisk;
        ASSERT_TRUE(test::writeFile(file, "clip"));
        // ext4 keeps the bytes it is given: the file's name really is in the other form.
        ASSERT_NE(bytesOf(c.recorded), bytesOf(c.onDisk));
        ASSERT_EQ(::access(bytesOf(file).constData(), F_OK), 0);
        ASSERT_NE(::access(bytesOf(folder + QLatin1Char('/') + c.recorded).constData(), F_OK), 0);
        const QString key = NameForm::folded(c.recorded);

        // The folder search.
        EXPECT_EQ(MediaFinder::searchFolder(folder, {key}).value(key), QStringList{file});

        // The index of the disk, and an index file written before names were composed, which
        // holds the name as the disk kept it.
        VolumeIndexes::shared().put(
            VolumeIndex::build(volume.id, disk->mountPoint(), nullptr, token), disk->mountPoint());
        EXPECT_EQ(MediaFinder::search(QStringList{c.recorded}).value(key), QStringList{file});
        EXPECT_EQ(MediaFinder::search(c.recorded), QStringList{file});
        VolumeIndex old;
        old.volumeID = volume.id;
        old.volumePath = disk->mountPoint();
        old.built = QDateTime::currentDateTimeUtc();
        old.byName[c.onDisk.toLower()].append({file, 4});
        old.files = 1;
        VolumeIndexes::shared().put(old, disk->mountPoint());
        EXPECT_EQ(VolumeIndexes::shared().lookup(c.recorded).value(0).path, file);

        if (!c.sameCase) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
            continue;
        }
        // Folder inference: a sibling of the missing file was found in the moved folder, so the
        // file is looked for there under its recorded name.
        const QString expected = QStringLiteral("/Volumes/Card/DCIM/");
        const QString sibling = folder + QStringLiteral("/A001.mov");
        ASSERT_TRUE(test::writeFile(sibling, "sibling"));
        MediaIssue found{MediaIssue::Kind::missing, QStringLiteral("A001.mov"),
                         QStringLiteral("/x/Trip.fcpbundle/Day/Original Media/A001.mov"),
                         expected + QStringLiteral("A001.mov"), QStringLiteral("Day")};
        MediaIssue named{MediaIssue::Kind::missing, c.recorded,
                         QStringLiteral("/x/Trip.fcpbundle/Day/Original Media/") + c.recorded,
                         expected + c.recorded, QStringLiteral("Day")};
        QHash<QString, MediaMatch> table;
        table[found.linkPath].candidates = {sibling};
        table = MediaMatcher::finalize(table, {found, named});
        EXPECT_EQ(table[named.linkPath].candidates, QStringList{file});
        // Found by its name alone (no size was recorded): chosen, but not proven.
        EXPECT_EQ(table[named.linkPath].chosen, std::optional<QString>(file));
        EXPECT_EQ(table[named.linkPath].status, MatchStatus::check)
            << "the single file of its name in the inferred folder";
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

TEST_F(MediaFinderDisksTest, AFileMovedAfterIndexingIsFoundOnTheDiskItself) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, test::uniqueLabel("Moved"));
    const MountedVolume volume = test::listedVolume(*disk);
    const QString before = disk->path("Cards/Day 1/A001.MOV");
    const QString after = disk->path("Sorted/2026/Trip/A001.MOV");
    ASSERT_TRUE(test::writeFile(before, "clip"));
    ASSERT_TRUE(test::writeFile(disk->path("Sorted/readme.txt"), "x"));
    CancelToken token;
    const VolumeIndex index = VolumeIndex::build(volume.id, disk->mountPoint(), nullptr, token);

    struct Case {
        const char* label;
        bool indexed;
        bool moved;
        bool cancelled;
        QStringList found;
        bool walked;
        bool listed;
    };
    const Case cases[] = {
        {"indexed, unchanged since", true, false, false, {before}, false, false},
        {"indexed, then moved into a new folder", true, true, false, {after}, true, true},
        {"no index of the disk", false, true, false, {after}, true, true},
        {"moved, the search stopped", true, true, true, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VolumeIndexes::shared().clear();
        QDir().mkpath(disk->path("Cards/Day 1"));
        if (QFile::exists(after)) {
            ASSERT_TRUE(QDir().rename(after, before));
        }
        ASSERT_TRUE(QDir(disk->path("Sorted/2026")).removeRecursively());
        // Dates of folders are kept to the millisecond; the index must be older than the move.
        QThread::msleep(20);
        VolumeIndex fresh = index;
        fresh.built = QDateTime::currentDateTimeUtc();
        if (c.indexed) {
            VolumeIndexes::shared().put(fresh, disk->mountPoint());
        }
        QThread::msleep(20);
        if (c.moved) {
            ASSERT_TRUE(QDir().mkpath(disk->path("Sorted/2026/Trip")));
            ASSERT_TRUE(QDir().rename(before, after));
        }
        CancelToken stop;
        if (c.cancelled) {
            stop.cancel();
        }
        RushProgress progress;
        const MediaFinder::DiskSearch search =
            MediaFinder::searchDisks({QStringLiteral("a001.mov")}, {volume}, &progress, stop);
        EXPECT_EQ(search.found.value(QStringLiteral("a001.mov")), c.found);
        if (!c.cancelled && !c.moved) {
            EXPECT_TRUE(search.disks.isEmpty()) << "everything was found by the index";
            continue;
        }
        ASSERT_EQ(search.disks.size(), c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(search.disks[0].volumeID, volume.id);
            EXPECT_EQ(search.disks[0].name, volume.name);
            EXPECT_EQ(search.disks[0].walked, c.walked);
            EXPECT_GE(search.disks[0].searched, fresh.built);
            EXPECT_TRUE(progress.current().startsWith(disk->mountPoint()))
                << "the walk names the folder it is in";
        }
    }
}

TEST_F(MediaFinderDisksTest, AnUnchangedIndexSaysWhenItWasBuiltAndNothingIsWalked) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, test::uniqueLabel("Kept"));
    const MountedVolume volume = test::listedVolume(*disk);
    ASSERT_TRUE(test::writeFile(disk->path("Cards/Day 1/A001.MOV"), "clip"));
    QThread::msleep(20);
    CancelToken token;
    const VolumeIndex index = VolumeIndex::build(volume.id, disk->mountPoint(), nullptr, token);
    VolumeIndexes::shared().put(index, disk->mountPoint());
    EXPECT_FALSE(VolumeIndexes::shared().changedSinceBuilt(volume.id, token));
    RushProgress progress;
    const MediaFinder::DiskSearch search =
        MediaFinder::searchDisks({QStringLiteral("Lost.mov")}, {volume}, &progress, token);
    EXPECT_TRUE(search.found.isEmpty());
    ASSERT_EQ(search.disks.size(), 1);
    EXPECT_FALSE(search.disks[0].walked);
    EXPECT_EQ(search.disks[0].searched, index.built);
    EXPECT_TRUE(progress.current().isEmpty()) << "no folder was walked";

    // A file deleted since leaves its folder changed: the disk is looked at again.
    QThread::msleep(20);
    ASSERT_TRUE(QFile::remove(disk->path("Cards/Day 1/A001.MOV")));
    EXPECT_TRUE(VolumeIndexes::shared().changedSinceBuilt(volume.id, token));
    EXPECT_TRUE(VolumeIndexes::shared().changedSinceBuilt(QStringLiteral("other"), token))
        << "a disk without an index";
}

TEST_F(MediaFinderDisksTest, TheStartupDiskIsWalkedInItsHomeFoldersOnly) {
    test::TempHome home;
    const QString clip = home.path() + QStringLiteral("/Movies/Imports/A001.MOV");
    ASSERT_TRUE(test::writeFile(clip, "clip"));
    ASSERT_TRUE(test::writeFile(home.path() + QStringLiteral("/.hidden/A001.MOV"), "clip"));
    MountedVolume startup;
    startup.id = QStringLiteral("startup");
    startup.name = QStringLiteral("Computer");
    startup.url = QStringLiteral("/");
    startup.isRoot = true;
    startup.isInternal = true;
    CancelToken token;
    const MediaFinder::DiskSearch search =
        MediaFinder::searchDisks({QStringLiteral("A001.MOV")}, {startup}, nullptr, token);
    EXPECT_EQ(search.found.value(QStringLiteral("a001.mov")), QStringList{clip});
    ASSERT_EQ(search.disks.size(), 1);
    EXPECT_TRUE(search.disks[0].walked);
    EXPECT_EQ(search.disks[0].name, QStringLiteral("Computer"));
}

}  // namespace
}  // namespace moravela
