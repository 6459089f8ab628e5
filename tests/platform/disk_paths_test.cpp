/*
 * These tests check how file paths are translated between the stored form, "/Volumes/<name>/...",
 * and the folder where a disk of that name is mounted here. The fixture creates folders in a
 * temporary directory and installs a fake list of volumes naming them, so no real disk is needed.
 * The path functions take no volume list as an argument; they are expected to work from the
 * installed one. Further tests cover paths on absent disks, symbolic links and the choice between
 * nested volumes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/MountedVolumes.h"
#include "platform/Volumes.h"
#include "support/FakePlatform.h"
#include "support/Volumes.h"

using namespace moravela;

namespace {

// The first argument is made from the name alone, so both "Card" volumes get the same one and
// differ just in their path.
MountedVolume volume(const QString& name, const QString& url, bool isRoot) {
    return test::mountedVolume(QStringLiteral("name:") + name, name, url, isRoot);
}

// Disks in folders of a temporary directory stand in for mounted volumes.
class DiskPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The temporary directory may itself be reached through a symbolic link. Since toStored
        // resolves folders, the expected paths have to start from the resolved form.
        base_ = QDir(dir_.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(base_ + "/media/anna/Rushes A/x"));
        ASSERT_TRUE(QDir().mkpath(base_ + "/media/anna/Card"));
        // The order matters: two volumes are called "Card", and the tests expect the stored name
        // to lead to the one listed first.
        volumes_ = {volume("Startup", "/", true),
                    volume("Rushes A", base_ + "/media/anna/Rushes A", false),
                    volume("Card", base_ + "/media/anna/Card", false),
                    volume("Card", base_ + "/media/bob/Card", false)};
        disks_.setVolumes(volumes_);
    }

    QTemporaryDir dir_;
    QString base_;
    QList<MountedVolume> volumes_;
    test::FakeMountedVolumes disks_;
    // Declared after disks_, so it is built later and destroyed earlier, and the fake outlives its
    // installation.
    test::Installed<MountedVolumes> installed_{&disks_};
};

}  // namespace

TEST_F(DiskPathsTest, StoredPathsBecomeLocalOnTheVolumeOfThatName) {
    struct Case {
        QString stored;
        std::optional<QString> local;
    };
    // The name between "/Volumes/" and the next slash picks the volume, and its mount path
    // replaces that part. For the start-up disk, mounted at "/",
    // "/Volumes/Startup/home/anna/a.mov" becomes "/home/anna/a.mov" without a doubled slash. A
    // name with no volume gives nullopt, whereas a path without the prefix or without a name comes
    // back unchanged.
    const Case cases[] = {
        {"/Volumes/Rushes A/x/y.mov", base_ + "/media/anna/Rushes A/x/y.mov"},
        {"/Volumes/Rushes A", base_ + "/media/anna/Rushes A"},
        {"/Volumes/Rushes A/", base_ + "/media/anna/Rushes A/"},
        {"/Volumes/Card/DCIM/1.jpg", base_ + "/media/anna/Card/DCIM/1.jpg"},  // first of its name
        {"/Volumes/Startup/home/anna/a.mov", "/home/anna/a.mov"},
        {"/Volumes/Gone/x/y.mov", std::nullopt},
        {"/Volumes/rushes a/x/y.mov", std::nullopt},  // names are compared exactly
        {"/home/anna/a.mov", "/home/anna/a.mov"},
        {"/Volumes", "/Volumes"},
        {"/Volumes/", "/Volumes/"},
        {"relative/Volumes/Rushes A/x", "relative/Volumes/Rushes A/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiskPaths::toLocal(c.stored), c.local) << c.stored.toStdString();
    }
}

TEST_F(DiskPathsTest, OfflineDisks) {
    EXPECT_TRUE(DiskPaths::isOnOfflineDisk("/Volumes/Gone/x/y.mov"));
    EXPECT_TRUE(DiskPaths::isOnOfflineDisk("/Volumes/Gone"));
    // A missing file is not enough: its disk is in the list, so the disk counts as present.
    EXPECT_FALSE(DiskPaths::isOnOfflineDisk("/Volumes/Rushes A/x/missing.mov"));
    EXPECT_FALSE(DiskPaths::isOnOfflineDisk(base_ + "/media/anna/Rushes A/x/missing.mov"));
    EXPECT_FALSE(DiskPaths::isOnOfflineDisk("/home/anna/missing.mov"));
    // A missing file below a plugged disk's mount folder, where no disk is mounted.
    EXPECT_TRUE(DiskPaths::isOnOfflineDisk("/media/anna/Unplugged/x/y.mov"));
    EXPECT_TRUE(DiskPaths::isOnOfflineDisk("/run/media/anna/Unplugged/y.mov"));
    EXPECT_TRUE(DiskPaths::isOnOfflineDisk("/mnt/unplugged/y.mov"));
    // Directly below /mnt there is no folder that could belong to a disk, unlike
    // "/mnt/unplugged/y.mov" above.
    EXPECT_FALSE(DiskPaths::isOnOfflineDisk("/mnt/y.mov"));
}

TEST_F(DiskPathsTest, LocalPathsOnOtherDisksAreStoredUnderVolumes) {
    struct Case {
        QString local;
        QString stored;
    };
    // A volume matches at a folder boundary, so "Rushes AB" is not taken for "Rushes A" followed
    // by a "B". The path need not exist: "new/folder/z.mov" was never created. Text already in the
    // stored form is left as it is.
    const Case cases[] = {
        {base_ + "/media/anna/Rushes A/x/y.mov", "/Volumes/Rushes A/x/y.mov"},
        {base_ + "/media/anna/Rushes A/new/folder/z.mov", "/Volumes/Rushes A/new/folder/z.mov"},
        {base_ + "/media/anna/Rushes A", "/Volumes/Rushes A"},
        {base_ + "/media/anna/Card/a.jpg", "/Volumes/Card/a.jpg"},
        {base_ + "/media/anna/Rushes AB/y.mov", base_ + "/media/anna/Rushes AB/y.mov"},
        {base_ + "/elsewhere/y.mov", base_ + "/elsewhere/y.mov"},  // the start-up disk
        {"/Volumes/Rushes A/x/y.mov", "/Volumes/Rushes A/x/y.mov"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiskPaths::toStored(c.local), c.stored) << c.local.toStdString();
        // Rows that were really translated must also translate back. This holds for the "Card" row
        // because it uses the first volume of that name.
        if (c.stored.startsWith("/Volumes/") && !c.local.startsWith("/Volumes/")) {
            EXPECT_EQ(DiskPaths::toLocal(c.stored), c.local);
        }
    }
}

TEST_F(DiskPathsTest, FoldersLeadingToThePathAreResolvedButNotTheFileItself) {
    const QString link = base_ + "/shortcut";
    // The link lies outside the volume but leads into it, so the stored path must name the disk
    // that really holds the file.
    ASSERT_TRUE(QFile::link(base_ + "/media/anna/Rushes A/x", link));
    EXPECT_EQ(DiskPaths::toStored(link + "/y.mov"), QStringLiteral("/Volumes/Rushes A/x/y.mov"));

    const QString fileLink = base_ + "/media/anna/Card/clip.mov";
    // The target lies on another volume and does not exist. Following the link would lose the Card
    // path, so the last component has to stay unresolved.
    ASSERT_TRUE(QFile::link(base_ + "/elsewhere.mov", fileLink));
    EXPECT_EQ(DiskPaths::toStored(fileLink), QStringLiteral("/Volumes/Card/clip.mov"));
}

TEST_F(DiskPathsTest, VolumeContainingPrefersTheDeepestVolume) {
    // Both "/" and the Rushes A folder contain this path, and the longer mount path wins. The
    // folder "none" does not exist, so the lookup must cope with missing components.
    const auto inner = VolumeOps::volumeContaining(base_ + "/media/anna/Rushes A/x/none/y.mov");
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->name, QStringLiteral("Rushes A"));
    const auto outer = VolumeOps::volumeContaining(base_ + "/other");
    ASSERT_TRUE(outer.has_value());
    EXPECT_TRUE(outer->isRoot);
    EXPECT_TRUE(VolumeOps::isOnStartupDisk(base_ + "/other"));
    EXPECT_FALSE(VolumeOps::isOnStartupDisk(base_ + "/media/anna/Card/a"));
}
