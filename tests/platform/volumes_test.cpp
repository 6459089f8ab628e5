/*
 * Compares what the program reports about mounted volumes with real file systems on loop devices,
 * using blkid, sysfs and the mount tools as independent sources. The tests follow a volume through
 * mounting, writing, unmounting and remounting, and ask again after each change, so an answer kept
 * too long shows up as a failure. They also cover the translation between local paths and the
 * stored form "/Volumes/<label>/...", which has to survive a disk that is away or mounted twice.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/MountedVolumes.h"
#include "platform/Volumes.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/Volumes.h"

using namespace moravela;
using moravela::test::LoopFs;

namespace {
using test::listedAt;
using test::uniqueLabel;
using test::writeSizedFile;

// Asks blkid for one tag of a device. The -p option probes the device itself and bypasses blkid's
// cache, which could still describe an earlier file system on a reused device. The result is empty
// when blkid can't run or the tag is missing, so a caller that compares with it should rule out an
// empty value first.
QString blkidValue(const QString& device, const char* tag) {
    QProcess process;
    process.start(QStringLiteral("blkid"),
                  {QStringLiteral("-p"), QStringLiteral("-s"), QLatin1String(tag),
                   QStringLiteral("-o"), QStringLiteral("value"), device});
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(RealVolumesTest, NewExt4VolumeIsListedWithItsUuidLabelAndSizes) {
    const QString label = uniqueLabel("Rushes A");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);

    const auto volume = listedAt(disk->mountPoint());
    ASSERT_TRUE(volume.has_value()) << disk->mountPoint().toStdString();
    const QString uuid = blkidValue(disk->device(), "UUID");
    ASSERT_FALSE(uuid.isEmpty());
    EXPECT_EQ(volume->id, uuid);
    EXPECT_EQ(volume->name, label);
    EXPECT_FALSE(volume->isRoot);
    EXPECT_FALSE(volume->isInternal);  // a disk image counts as plugged in
    ASSERT_TRUE(volume->capacity.has_value());
    ASSERT_TRUE(volume->available.has_value());
    // The image is 16 MiB, 16777216 bytes. The file system keeps part of it for its own records,
    // so the capacity is only bounded, between 8 MiB and the full size.
    EXPECT_GT(*volume->capacity, 8 << 20);
    EXPECT_LE(*volume->capacity, 16 << 20);
    EXPECT_GT(*volume->available, 0);
    EXPECT_LT(*volume->available, *volume->capacity);

    // Free space is read afresh at every call.
    ASSERT_TRUE(writeSizedFile(disk->path("clip.mov"), 4 << 20));
    const auto after = listedAt(disk->mountPoint());
    ASSERT_TRUE(after.has_value());
    // Writing 4 MiB has to lower the free space by at least 4194304 bytes. It may fall further, as
    // the new file's own records take space too, hence no exact match.
    EXPECT_LE(*after->available, *volume->available - (4 << 20));
    // A path that doesn't exist yet gets the free space of the volume it would be created on.
    EXPECT_EQ(VolumeOps::availableSpace(disk->path("not/yet/there")), after->available);

    ASSERT_TRUE(disk->unmount());
    EXPECT_FALSE(listedAt(disk->mountPoint()).has_value());
}

TEST(RealVolumesTest, UnlabelledVolumeIsNamedAfterItsMountFolder) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, QString());
    const auto volume = listedAt(disk->mountPoint());
    ASSERT_TRUE(volume.has_value());
    const QString folderName = QFileInfo(disk->mountPoint()).fileName();
    // With no label to show, the name falls back to the last part of the mount path.
    EXPECT_EQ(volume->name, folderName);
    EXPECT_EQ(volume->id, blkidValue(disk->device(), "UUID"));
    EXPECT_EQ(VolumeOps::volumeName(disk->path("a/b")), folderName);
}

TEST(RealVolumesTest, ReusedLoopDeviceIsReadAfresh) {
    QString firstDevice;
    QString firstId;
    {
        // The inner scope ends the first volume before the second is made, so its loop device can
        // be handed out again. Anything remembered under the device name would then give the first
        // disk's id or label.
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("First"));
        firstDevice = disk->device();
        const auto volume = listedAt(disk->mountPoint());
        ASSERT_TRUE(volume.has_value());
        firstId = volume->id;
    }
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("Second"));
    const auto volume = listedAt(disk->mountPoint());
    ASSERT_TRUE(volume.has_value());
    // uniqueLabel() is called a second time here, so it has to return the same label for the same
    // word within one run.
    EXPECT_EQ(volume->name, uniqueLabel("Second"));
    EXPECT_NE(volume->id, firstId);
    EXPECT_EQ(volume->id, blkidValue(disk->device(), "UUID"));
}

TEST(RealVolumesTest, VolumeOperationsAnswerForPathsThatDoNotExistYet) {
    const QString label = uniqueLabel("Dest");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    const QString missing = disk->path("Moravela Archive/Lib/clip.mov");
    // None of "Moravela Archive", "Lib" and "clip.mov" exists, so the search climbs three levels
    // and ends at the mount point.
    EXPECT_EQ(VolumeOps::existingAncestor(missing), disk->mountPoint());
    EXPECT_EQ(VolumeOps::volumeURL(missing), disk->mountPoint());
    EXPECT_EQ(VolumeOps::volumeName(missing), label);
    EXPECT_EQ(VolumeOps::volumeURL(disk->mountPoint()), disk->mountPoint());

    // A link elsewhere that leads onto the disk belongs to the disk.
    QTemporaryDir elsewhere;
    const QString link = elsewhere.path() + "/to-disk";
    ASSERT_TRUE(QFile::link(disk->mountPoint(), link));
    // Only the link itself exists on this path; "new/file" doesn't. The link has to be followed
    // before the volume is looked up, or the answer would be the disk of the temporary folder.
    EXPECT_EQ(VolumeOps::volumeURL(link + "/new/file"), disk->mountPoint());
    EXPECT_EQ(VolumeOps::volumeContaining(link + "/new/file")->url, disk->mountPoint());
}

TEST(RealVolumesTest, SameVolumeAcrossTwoDisks) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, LoopFs::ext4, 16, uniqueLabel("A"));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, LoopFs::ext4, 16, uniqueLabel("B"));
    ASSERT_TRUE(writeSizedFile(a->path("x/one.mov"), 1));

    struct Case {
        QString first;
        QString second;
        bool same;
    };
    // Files that don't exist yet count by the folder they would go into, as "y/not-yet.mov" shows.
    // The same relative path on two disks is still two volumes, and an empty path shares a volume
    // with nothing.
    const Case cases[] = {
        {a->path("x/one.mov"), a->path("x/one.mov"), true},
        {a->path("x/one.mov"), a->path("y/not-yet.mov"), true},
        {a->mountPoint(), a->path("x"), true},
        {a->path("x/one.mov"), b->path("x/one.mov"), false},
        {a->mountPoint(), b->mountPoint(), false},
        {a->path("x"), QDir::homePath(), false},
        {QString(), a->path("x"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeOps::sameVolume(c.first, c.second), c.same)
            << c.first.toStdString() << " | " << c.second.toStdString();
    }
}

// Unmounts a bind mount when the test ends, also when it fails.
class BindMount final {
  public:
    BindMount(const QString& from, const QString& to) : to_(to) {
        QDir().mkpath(to);
        ok_ = QProcess::execute("mount", {"--bind", from, to}) == 0;
    }
    // Unmounting comes before rmdir, which fails on a mount point. When the mount failed, only the
    // folder is left to remove.
    ~BindMount() {
        if (ok_) {
            QProcess::execute("umount", {to_});
        }
        QDir().rmdir(to_);
    }
    bool ok() const { return ok_; }

  private:
    QString to_;
    bool ok_ = false;
};

TEST(RealVolumesTest, BindMountOfAFolderIsAVolumeOfItsOwn) {
    const QString label = uniqueLabel("Bound");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    ASSERT_TRUE(writeSizedFile(disk->path("sub/a.mov"), 1));
    const QString bound = disk->mountPoint() + ".bind";  // removed with the disk after a crash
    // Declared after the disk, so it is destroyed first and the bind mount is gone before the disk
    // is cleaned up.
    BindMount bind(disk->path("sub"), bound);
    ASSERT_TRUE(bind.ok());

    const auto first = listedAt(disk->mountPoint());
    const auto second = listedAt(bound);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    // Both mounts show one file system, so the id is the same and can't tell them apart; whoever
    // needs one exact mount has to look at the mount point as well.
    EXPECT_EQ(first->id, second->id);
    EXPECT_EQ(second->name, label);
    // Renames between two mounts fail, so they are not one volume.
    EXPECT_FALSE(VolumeOps::sameVolume(disk->path("sub/a.mov"), bound + "/a.mov"));

    // Paths through the bind mount name the folder on the disk; reading prefers the whole disk.
    const QString stored = "/Volumes/" + label + "/sub/a.mov";
    // The bind mount starts at "sub", so that part has to be put back: "<bound>/a.mov" becomes
    // "/Volumes/<label>/sub/a.mov", the same as for the file reached through the whole disk.
    EXPECT_EQ(DiskPaths::toStored(bound + "/a.mov"), stored);
    EXPECT_EQ(DiskPaths::toStored(disk->path("sub/a.mov")), stored);
    EXPECT_EQ(DiskPaths::toLocal(stored), disk->path("sub/a.mov"));

    ASSERT_TRUE(disk->unmount());  // only the folder stays reachable
    // The bind mount keeps the file system in use after the disk's own mount has gone. The stored
    // path then resolves through it, with "sub" dropped again because the mount already starts
    // there.
    EXPECT_EQ(DiskPaths::toLocal(stored), bound + "/a.mov");
    EXPECT_TRUE(QFile::exists(bound + "/a.mov"));
}

// The parameters are the file system, the image size in MiB and whether cloning is expected to
// work.
class CloneSupportTest : public ::testing::TestWithParam<std::tuple<LoopFs, int, bool>> {};

TEST_P(CloneSupportTest, ProbeCloneOnTheVolume) {
    const auto [fs, size, clones] = GetParam();
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, fs, size, uniqueLabel("Cl"));
    ASSERT_TRUE(QDir().mkpath(disk->path("dest")));
    // "dest/not/yet" doesn't exist, so the probe has to run in a folder above it. That is why both
    // "dest" and the root of the disk are searched for leftovers below.
    EXPECT_EQ(VolumeOps::supportsCloning(disk->path("dest/not/yet")), clones);
    EXPECT_EQ(VolumeOps::supportsCloning(disk->mountPoint()), clones);  // cached
    // The probe leaves nothing behind.
    EXPECT_TRUE(QDir(disk->path("dest"))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    const QStringList rootEntries =
        QDir(disk->mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The root needn't be empty, as ext4 puts "lost+found" there, so only names with the program's
    // own prefix are refused.
    for (const QString& name : rootEntries) {
        EXPECT_FALSE(name.startsWith(".moravela")) << name.toStdString();
    }
    // Solid-state is read from the loop device's queue; unknown never happens for it.
    QFile rotational(
        QStringLiteral("/sys/block/%1/queue/rotational").arg(QFileInfo(disk->device()).fileName()));
    ASSERT_TRUE(rotational.open(QIODevice::ReadOnly));
    // For a device such as /dev/loop7 the file is /sys/block/loop7/queue/rotational, where "0"
    // means a disk that doesn't spin.
    EXPECT_EQ(VolumeOps::isSolidState(disk->path("x")), rotational.readAll().trimmed() == "0");
}

// ext4 can't share blocks between files, while btrfs and xfs can. Those two also refuse to format
// very small devices, hence their larger images.
INSTANTIATE_TEST_SUITE_P(FileSystems, CloneSupportTest,
                         ::testing::Values(std::make_tuple(LoopFs::ext4, 16, false),
                                           std::make_tuple(LoopFs::btrfs, 120, true),
                                           std::make_tuple(LoopFs::xfs, 300, true)),
                         [](const auto& info) {
                             // The name becomes part of the test's name, so it has to differ for
                             // each row and hold only letters, digits and underscores.
                             return test::fsName(std::get<0>(info.param)).toStdString();
                         });

TEST(RealVolumesTest, DiskPathsRoundTripAndOfflineDisk) {
    const QString label = uniqueLabel("Rushes A");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    ASSERT_TRUE(writeSizedFile(disk->path("x/y.mov"), 1));
    const QString stored = "/Volumes/" + label + "/x/y.mov";

    EXPECT_EQ(DiskPaths::toStored(disk->path("x/y.mov")), stored);
    EXPECT_EQ(DiskPaths::toLocal(stored), disk->path("x/y.mov"));
    // Neither "new" nor the file exists; the disk's mount point is enough to form the stored path.
    EXPECT_EQ(DiskPaths::toStored(disk->path("new/z.mov")), "/Volumes/" + label + "/new/z.mov");
    EXPECT_FALSE(DiskPaths::isOnOfflineDisk(stored));
    EXPECT_FALSE(DiskPaths::isOnOfflineDisk(disk->path("x/y.mov")));
    EXPECT_FALSE(VolumeOps::isOnStartupDisk(disk->path("x/y.mov")));

    // A file on the start-up disk is written as it is.
    QString startup;
    for (const MountedVolume& volume : VolumeScanner::mountedVolumes()) {
        if (volume.isRoot) {
            startup = volume.url;
        }
    }
    ASSERT_FALSE(startup.isEmpty());
    // A root of "/" would give "//no-such-folder-4242/a.mov" for process 4242; cleanPath makes the
    // double slash single, so the comparison with toStored() can be exact.
    const QString onStartup =
        QDir::cleanPath(startup + QStringLiteral("/no-such-folder-%1/a.mov").arg(::getpid()));
    EXPECT_TRUE(VolumeOps::isOnStartupDisk(onStartup));
    EXPECT_EQ(DiskPaths::toStored(onStartup), onStartup);

    ASSERT_TRUE(disk->unmount());
    // An absent disk gives no local path at all, not the old one, which could now lead into a
    // folder on the start-up disk.
    EXPECT_EQ(DiskPaths::toLocal(stored), std::nullopt);
    EXPECT_TRUE(DiskPaths::isOnOfflineDisk(stored));
    // The local form has to be recognised as well, although nothing is mounted at that path any
    // more.
    EXPECT_TRUE(DiskPaths::isOnOfflineDisk(disk->path("x/y.mov")));

    ASSERT_TRUE(disk->remount());
    // The disk is back at the same mount point, so the stored path has to resolve again without
    // anything being reset by hand.
    EXPECT_EQ(DiskPaths::toLocal(stored), disk->path("x/y.mov"));
    EXPECT_TRUE(QFile::exists(*DiskPaths::toLocal(stored)));
}
