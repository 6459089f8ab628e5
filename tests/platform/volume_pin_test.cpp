/*
 * Pins a destination folder to the disk it lies on and checks that the pin holds only while that
 * same disk is mounted there. Each test pins a path on a loop volume, changes what is mounted at
 * that place, and then asks both check() and makeFolders(). The two have to agree, because
 * creating folders on the wrong disk is the harm the pin prevents.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "platform/VolumePin.h"
#include "support/LoopVolume.h"

using namespace moravela;
using moravela::test::LoopFs;
using moravela::test::uniqueLabel;

TEST(VolumePinTest, PinnedFolderStaysValidWhileItsDiskIsThere) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("Pin A"));
    // The folder doesn't exist yet. Pinning works from the path alone, and makeFolders() creates
    // the folder further down.
    const auto pinned = VolumePin::pin(disk->path("Moravela Archive/Trip"));
    ASSERT_TRUE(pinned.ok()) << pinned.failure().message().toStdString();
    EXPECT_EQ(pinned->mountPoint, disk->mountPoint());
    EXPECT_FALSE(pinned->volumeId.isEmpty());
    EXPECT_TRUE(VolumePin::check(*pinned).ok());

    ASSERT_TRUE(VolumePin::makeFolders(*pinned).ok());
    EXPECT_TRUE(QFileInfo(disk->path("Moravela Archive/Trip")).isDir());
    EXPECT_TRUE(VolumePin::check(VolumePin::below(*pinned, QStringLiteral("a.mov"))).ok());
}

// The disk pulled out: its mount folder is gone or stands empty on the start-up disk. Nothing may
// be created there in its place, and the check names the disk.
TEST(VolumePinTest, UnpluggedDiskIsNeverStoodInForByTheStartupDisk) {
    const QString label = uniqueLabel("Pin B");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    ASSERT_TRUE(QDir().mkpath(disk->path("Moravela Archive")));
    const auto pinned = VolumePin::pin(disk->path("Moravela Archive/Trip"));
    ASSERT_TRUE(pinned.ok());

    ASSERT_TRUE(disk->unmount());
    struct Case {
        const char* name;
        bool leaveEmptyMountFolder;
    };
    // The order matters: the second case creates the mount folder and leaves it there, so the case
    // without a folder has to run first.
    for (const Case& c : {Case{"mount folder gone", false}, Case{"empty mount folder", true}}) {
        SCOPED_TRACE(c.name);
        if (c.leaveEmptyMountFolder) {
            ASSERT_TRUE(QDir().mkpath(disk->mountPoint()));
        }
        const auto checked = VolumePin::check(*pinned);
        ASSERT_FALSE(checked.ok());
        EXPECT_TRUE(checked.failure().message().contains(label))
            << checked.failure().message().toStdString();
        EXPECT_FALSE(VolumePin::makeFolders(*pinned).ok());
        EXPECT_FALSE(QFileInfo::exists(disk->path("Moravela Archive")));
    }
    // rmdir removes only an empty folder, so its success also shows that neither case wrote
    // anything into the mount folder.
    ASSERT_TRUE(QDir().rmdir(disk->mountPoint()));
    ASSERT_TRUE(disk->remount());
    EXPECT_TRUE(VolumePin::check(*pinned).ok());
}

TEST(VolumePinTest, AnotherDiskMountedAtTheSameFolderDoesNotMatch) {
    MORAVELA_REQUIRE_LOOP_VOLUME(first, LoopFs::ext4, 16, uniqueLabel("Pin C"));
    MORAVELA_REQUIRE_LOOP_VOLUME(second, LoopFs::ext4, 16, uniqueLabel("Pin D"));
    const auto pinned = VolumePin::pin(first->path("Moravela Archive"));
    ASSERT_TRUE(pinned.ok());
    const QString place = first->mountPoint();
    ASSERT_TRUE(first->unmount());
    // A bind mount needs an existing folder as its target, and unmounting may have removed it.
    ASSERT_TRUE(QDir().mkpath(place));
    ASSERT_EQ(::system(("mount --bind '" + second->mountPoint() + "' '" + place + "'")
                           .toLocal8Bit()
                           .constData()),
              0);
    // The path is the pinned one and a disk is mounted there, so only the identity of the volume
    // can tell the two apart.
    EXPECT_FALSE(VolumePin::check(*pinned).ok());
    EXPECT_FALSE(VolumePin::makeFolders(*pinned).ok());
    // The bind mount and the second disk's own mount show the same file system, so a folder
    // created through the pinned path would appear here too.
    EXPECT_FALSE(QFileInfo::exists(second->path("Moravela Archive")));
    // The bind mount has to go first, since a folder that is still a mount point can't be removed.
    ASSERT_EQ(::system(("umount '" + place + "'").toLocal8Bit().constData()), 0);
    QDir().rmdir(place);
}
