/*
 * These tests check that disk images mounted through loop devices are fully removed, both by the
 * destructor of LoopVolume and by removeStale after a process that was killed. Each one looks at
 * four traces: the mount, the loop device, the image file and the folder. The second test builds
 * the leftovers by hand, with another process as their owner, and calls removeStale once while
 * that process runs and once after its end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "platform/Volumes.h"
#include "support/LoopVolume.h"

using namespace moravela;
using moravela::test::LoopFs;
using moravela::test::LoopVolume;

namespace {

// Reads the mount table anew on each call and compares whole paths, so the folder must be spelled
// as the table has it.
bool mountedAt(const QString& folder) {
    for (const MountEntry& entry : MountTable::read()) {
        if (entry.mountPoint == folder) {
            return true;
        }
    }
    return false;
}

// Lists the loop devices attached to the image; the text is empty when there are none.
QString loopOf(const QString& image) {
    QProcess losetup;
    losetup.start("losetup", {"-j", image});
    losetup.waitForFinished();
    return QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(LoopVolumeTest, DestructorLeavesNothingBehind) {
    // Both paths are copied out of the block, because the volume that knows them is gone when they
    // are checked.
    QString mountPoint;
    QString image;
    {
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::btrfs, 120, "Harness");
        mountPoint = disk->mountPoint();
        image = disk->imagePath();
        EXPECT_TRUE(mountedAt(mountPoint));
        EXPECT_FALSE(loopOf(image).isEmpty());
        // Unmounting must keep the image, or the remount below would have nothing to mount.
        ASSERT_TRUE(disk->unmount());
        EXPECT_FALSE(mountedAt(mountPoint));
        EXPECT_FALSE(QFileInfo::exists(mountPoint));  // an unplugged disk's folder goes too
        ASSERT_TRUE(disk->remount());
        EXPECT_TRUE(mountedAt(mountPoint));
    }
    EXPECT_FALSE(mountedAt(mountPoint));
    EXPECT_TRUE(loopOf(image).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(image));
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

TEST(LoopVolumeTest, WhatAKilledRunLeftIsRemovedAndLiveVolumesStay) {
    MORAVELA_REQUIRE_LOOP_VOLUME(live, LoopFs::ext4, 16, "Live");

    // A process that is killed before the clean-up stands in for a killed test run; while it
    // runs, other test processes leave its volume alone.
    QProcess owner;
    // The sleep just has to outlast the test's set-up; it is killed long before its 600 seconds
    // are over.
    owner.start("sleep", {"600"});
    ASSERT_TRUE(owner.waitForStarted());
    // The name carries the owner's process number, which is how removeStale can tell whose volume
    // it is.
    const QString name = LoopVolume::ownerTag(owner.processId()) + "-0";
    const QString folder = LoopVolume::rootFolder() + "/" + name;
    const QString image = folder + ".img";
    const QString bind = folder + ".bind";
    QFile file(image);
    // 16 << 20 is 16 MiB, set as the file's size without writing data.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(16 << 20));
    file.close();
    // mkfs.ext4 needs -F here, as the target is an ordinary file and not a block device.
    ASSERT_EQ(QProcess::execute("mkfs.ext4", {"-q", "-F", image}), 0);
    QProcess losetup;
    losetup.start("losetup", {"--find", "--show", image});
    ASSERT_TRUE(losetup.waitForFinished());
    const QString device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(device.startsWith("/dev/loop"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(bind));
    ASSERT_EQ(QProcess::execute("mount", {device, folder}), 0);
    // A second mount of the same file system keeps it in use, so the clean-up has to undo both
    // before the loop device can be released.
    ASSERT_EQ(QProcess::execute("mount", {"--bind", folder, bind}), 0);

    LoopVolume::removeStale();
    EXPECT_TRUE(mountedAt(folder));  // its owner still runs

    owner.kill();
    // Waiting also collects the ended process; until then its number would still exist as a
    // zombie.
    ASSERT_TRUE(owner.waitForFinished());
    LoopVolume::removeStale();

    EXPECT_FALSE(mountedAt(folder));
    EXPECT_FALSE(mountedAt(bind));
    EXPECT_TRUE(loopOf(image).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(image));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(bind));
    // This volume belongs to the running test process, so neither call may touch it.
    EXPECT_TRUE(mountedAt(live->mountPoint()));
    EXPECT_FALSE(loopOf(live->imagePath()).isEmpty());
}
