/*
 * Tests the way from the text of a mount table to the list of volumes shown to the user.
 * MountTable parses the rows and filters out what is not a user's disk; VolumeScanner then asks a
 * reader for the facts of each remaining entry and works out name, id and the start-up disk. Most
 * tests pass in a made-up table, a reader and a home folder, so their results do not depend on the
 * disks of the machine. The last test scans the real machine and checks only what should hold
 * anywhere.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QHash>

#include "platform/MountedVolumes.h"
#include "platform/Volumes.h"

using namespace moravela;

namespace {

// Builds one row in the layout of /proc/self/mountinfo: line(30, "8:1", "/home", "ext4",
// "/dev/sda1") gives "30 1 8:1 / /home rw,relatime shared:30 - ext4 /dev/sda1 rw". The mount point
// goes in as it is, so a caller must write a space as \040 or the fields shift.
QByteArray line(int id, const char* devno, const char* mountPoint, const char* type,
                const char* source) {
    return QByteArray::number(id) + " 1 " + devno + " / " + mountPoint +
           " rw,relatime shared:" + QByteArray::number(id) + " - " + type + " " + source + " rw\n";
}

// An absent value means that the system did not report it, which differs from an empty label or
// from internal being false. The sizes are fixed so that tests can look for 1000 and 400 in the
// result.
VolumeFacts facts(std::optional<QString> uuid, std::optional<QString> label,
                  std::optional<bool> internal = std::nullopt) {
    VolumeFacts f;
    f.uuid = std::move(uuid);
    f.label = std::move(label);
    f.isInternal = internal;
    f.capacity = 1000;
    f.available = 400;
    return f;
}

// Keeps the list order, so one comparison checks both which volumes are listed and in what order.
QStringList mountPoints(const QList<MountedVolume>& volumes) {
    QStringList points;
    for (const MountedVolume& volume : volumes) {
        points << volume.url;
    }
    return points;
}

}  // namespace

TEST(MountTableTest, ParsesFieldsAndUndoesEscapes) {
    // The first row has an optional field before the lone hyphen and the others have none, so type
    // and source must be found from the hyphen, not by a fixed position. The doubled backslashes
    // are C++ escapes; the table holds \040 and the like, in octal.
    const QByteArray text =
        "36 35 98:0 /mnt1 /mnt/My\\040Disk rw,noatime master:1 - ext3 /dev/root "
        "rw,errors=continue\n"
        "garbage line\n"
        "40 27 0:45 / /media/u/Tab\\011Back\\134slash\\012nl rw - btrfs /dev/loop3 rw\n"
        "41 27 8:17 / /media/u/Caf\\303\\251 rw - exfat /dev/sdb1 rw\n";
    const QList<MountEntry> table = MountTable::parse(text);
    // Four rows go in and three come out: the garbage line is dropped without ending the parse.
    ASSERT_EQ(table.size(), 3);
    EXPECT_EQ(table[0].mountId, 36);
    EXPECT_EQ(table[0].parentId, 35);
    EXPECT_EQ(table[0].major, 98u);
    EXPECT_EQ(table[0].minor, 0u);
    EXPECT_EQ(table[0].root, QStringLiteral("/mnt1"));
    EXPECT_EQ(table[0].mountPoint, QStringLiteral("/mnt/My Disk"));
    EXPECT_EQ(table[0].fsType, QStringLiteral("ext3"));
    EXPECT_EQ(table[0].source, QStringLiteral("/dev/root"));
    EXPECT_EQ(table[1].mountPoint, QStringLiteral("/media/u/Tab\tBack\\slash\nnl"));
    EXPECT_EQ(table[1].fsType, QStringLiteral("btrfs"));
    // The escapes \303 and \251 are the two UTF-8 bytes of one letter, so they must be turned into
    // bytes first and decoded as text afterwards.
    EXPECT_EQ(table[2].mountPoint, QStringLiteral("/media/u/Café"));
}

// An escape is a backslash with three octal digits. The first text ends after two and the second
// has an x in the way, so both stay as they are; in the third, 040 is used up and "end" follows as
// plain text.
TEST(MountTableTest, UnescapeLeavesIncompleteEscapesAlone) {
    EXPECT_EQ(MountTable::unescape("a\\04"), QStringLiteral("a\\04"));
    EXPECT_EQ(MountTable::unescape("a\\0x9b"), QStringLiteral("a\\0x9b"));
    EXPECT_EQ(MountTable::unescape("\\040end"), QStringLiteral(" end"));
}

TEST(MountTableTest, FilterKeepsOnlyDisks) {
    struct Case {
        const char* mountPoint;
        const char* type;
        bool listed;
    };
    // Both type and place count. A tmpfs is left out even at an ordinary place such as /data/tmp,
    // and an ext4 is left out below /run, /boot or /snap. Places match whole path parts, so
    // /bootleg is listed although /boot is not. Below /run only what lies inside /run/media is
    // listed, not that folder itself. Network file systems such as nfs4 and fuse.sshfs count as
    // disks.
    const Case cases[] = {
        {"/", "ext4", true},
        {"/proc", "proc", false},
        {"/sys", "sysfs", false},
        {"/sys/fs/cgroup/cpu", "cgroup", false},
        {"/sys/fs/cgroup/unified", "cgroup2", false},
        {"/dev", "devtmpfs", false},
        {"/dev/shm", "tmpfs", false},
        {"/tmp", "tmpfs", false},
        {"/data/tmp", "tmpfs", false},
        {"/var/lib/docker/overlay2/x/merged", "overlay", false},
        {"/opt/app", "squashfs", false},
        {"/proc/sys/fs/binfmt_misc", "binfmt_misc", false},
        {"/sys/kernel/debug", "debugfs", false},
        {"/dev/pts", "devpts", false},
        {"/dev/hugepages", "hugetlbfs", false},
        {"/devices", "ext4", true},  // a folder that only begins like /dev
        {"/run", "ext4", false},
        {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", false},
        {"/run/media", "ext4", false},
        {"/run/media/anna/Rushes A", "exfat", true},
        {"/run/mediaX/anna", "ext4", false},
        {"/boot", "ext4", false},
        {"/boot/efi", "vfat", false},
        {"/bootleg", "ext4", true},
        {"/snap/core/123", "ext4", false},
        {"/snap", "ext4", false},
        {"/home", "ext4", true},
        {"/media/anna/Rushes A", "ext4", true},
        {"/mnt/nas", "nfs4", true},
        {"/mnt/photos", "fuse.sshfs", true},
    };
    for (const Case& c : cases) {
        // Only the mount point and the type are filled in, so these two must be enough for the
        // answer.
        MountEntry entry;
        entry.mountPoint = QString::fromUtf8(c.mountPoint);
        entry.fsType = QString::fromUtf8(c.type);
        EXPECT_EQ(MountTable::isUserVolume(entry), c.listed) << c.mountPoint << " " << c.type;
    }
}

TEST(VolumeScannerTableTest, ListsDisksInMountOrderWithIdsNamesAndStartUpDisk) {
    // Of these nine rows the filter drops /proc, /tmp and /boot, which leaves six to ask the
    // reader about. /mnt/broken then yields no facts, so five volumes are listed.
    const QByteArray text =
        line(21, "0:20", "/proc", "proc", "proc") + line(27, "254:0", "/", "ext4", "/dev/vda") +
        line(28, "0:25", "/tmp", "tmpfs", "tmpfs") + line(30, "8:1", "/home", "ext4", "/dev/sda1") +
        line(31, "8:17", "/media/anna/Rushes\\040A", "exfat", "/dev/sdb1") +
        line(32, "0:50", "/mnt/nas", "nfs4", "server:/export") +
        line(33, "8:33", "/media/anna/Untitled", "vfat", "/dev/sdc1") +
        line(34, "7:0", "/boot", "ext4", "/dev/vda1") +
        line(35, "8:49", "/mnt/broken", "ext4", "/dev/sdd1");
    // Keyed by the mount point after unescaping, hence the plain space in "Rushes A". An entry
    // without facts stands for a disk that could not be read.
    const QHash<QString, std::optional<VolumeFacts>> known = {
        {"/", facts("root-uuid", std::nullopt, true)},
        {"/home", facts("home-uuid", "Home")},
        {"/media/anna/Rushes A", facts("1234-ABCD", "Rushes A", false)},
        {"/mnt/nas", facts(std::nullopt, std::nullopt)},
        {"/media/anna/Untitled", facts(std::nullopt, "")},
        {"/mnt/broken", std::nullopt},
    };
    int asked = 0;
    // Reading facts is expected only for rows that passed the filter; the count and the check
    // inside catch a call for any other row.
    const auto reader = [&](const MountEntry& entry) -> std::optional<VolumeFacts> {
        ++asked;
        EXPECT_TRUE(MountTable::isUserVolume(entry)) << entry.mountPoint.toStdString();
        return known.value(entry.mountPoint);
    };
    // The home folder decides which volume is the start-up disk: /home/anna lies on /home, the
    // deepest listed mount point above it.
    const QList<MountedVolume> volumes =
        VolumeScanner::mountedVolumes(MountTable::parse(text), reader, "/home/anna");

    EXPECT_EQ(asked, 6);
    ASSERT_EQ(mountPoints(volumes), QStringList({"/", "/home", "/media/anna/Rushes A", "/mnt/nas",
                                                 "/media/anna/Untitled"}));

    // "/" is not the start-up disk here: the user's home folder lies on its own volume.
    EXPECT_EQ(volumes[0].id, QStringLiteral("root-uuid"));
    EXPECT_EQ(volumes[0].name, QStringLiteral("/"));
    EXPECT_FALSE(volumes[0].isRoot);
    // The reader reported this one as internal, and that holds although it is not the start-up
    // disk.
    EXPECT_TRUE(volumes[0].isInternal);

    EXPECT_EQ(volumes[1].name, QStringLiteral("Home"));
    EXPECT_TRUE(volumes[1].isRoot);
    EXPECT_TRUE(volumes[1].isInternal);  // not reported: the root flag
    EXPECT_EQ(volumes[1].capacity, 1000);
    EXPECT_EQ(volumes[1].available, 400);

    EXPECT_EQ(volumes[2].id, QStringLiteral("1234-ABCD"));
    EXPECT_EQ(volumes[2].name, QStringLiteral("Rushes A"));
    EXPECT_FALSE(volumes[2].isRoot);
    EXPECT_FALSE(volumes[2].isInternal);

    // Without UUID the id is made from the name; without label the name is the mount folder's.
    EXPECT_EQ(volumes[3].id, QStringLiteral("name:nas"));
    EXPECT_EQ(volumes[3].name, QStringLiteral("nas"));
    EXPECT_FALSE(volumes[3].isInternal);  // not reported, not the start-up disk
    // This disk reported an empty label, which is treated like a missing one: the name comes from
    // the mount folder and the id from the name.
    EXPECT_EQ(volumes[4].id, QStringLiteral("name:Untitled"));
}

// An id made from a name is not unique. Code that must tell two such volumes apart has to look at
// their mount points as well.
TEST(VolumeScannerTableTest, TwoVolumesWithoutUuidAndTheSameNameShareTheirId) {
    const QByteArray text = line(27, "254:0", "/", "ext4", "/dev/vda") +
                            line(40, "8:17", "/media/a/Card", "vfat", "/dev/sdb1") +
                            line(41, "8:33", "/media/b/Card", "vfat", "/dev/sdc1");
    const auto reader = [](const MountEntry&) { return facts(std::nullopt, std::nullopt); };
    const QList<MountedVolume> volumes =
        VolumeScanner::mountedVolumes(MountTable::parse(text), reader, "/root");
    ASSERT_EQ(volumes.size(), 3);
    // The home folder /root lies on "/", so this is the start-up disk. Without a label it takes
    // the computer's name, and its id is built from that name instead of from "/".
    EXPECT_EQ(volumes[0].id, "name:" + MountTable::unlabelledStartupName());
    EXPECT_TRUE(volumes[0].isRoot);
    EXPECT_EQ(volumes[1].id, QStringLiteral("name:Card"));
    EXPECT_EQ(volumes[2].id, volumes[1].id);
    EXPECT_NE(volumes[2].url, volumes[1].url);
}

// The start-up disk is named by its label, else by the computer's name, never "/"; without a
// UUID its id follows that name.
TEST(VolumeScannerTableTest, TheStartUpDiskIsNamedByItsLabelElseTheHostName) {
    const QString host = MountTable::unlabelledStartupName();
    // The cases below tell the computer's name from "/", which works only if that name is neither
    // empty nor "/" itself.
    ASSERT_FALSE(host.isEmpty());
    ASSERT_NE(host, QStringLiteral("/"));
    struct Case {
        const char* name;
        const char* home;  // the start-up disk is the volume of this folder
        std::optional<QString> rootLabel;
        std::optional<QString> rootUuid;
        QString startupPoint;
        QString startupName;
        QString startupId;
        QString rootName;  // the volume at "/", start-up disk or not
    };
    // The last case separates the two roles: with the home folder on /home, that volume takes the
    // computer's name and the volume at "/" is plainly called "/". The second case shows that a
    // UUID wins over the name for the id, while an empty label still gives way to the computer's
    // name.
    const Case cases[] = {
        {"unlabelled root", "/root", std::nullopt, std::nullopt, "/", host, "name:" + host, host},
        {"empty label", "/root", QString(), QStringLiteral("u-1"), "/", host, "u-1", host},
        {"labelled root", "/root", QStringLiteral("System"), std::nullopt, "/", "System",
         "name:System", "System"},
        {"home on its own volume", "/home/anna", std::nullopt, std::nullopt, "/home", host,
         "name:" + host, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is the same for every case; only the home folder and the facts of "/" vary.
        // The volume at /home never reports a label or UUID.
        const QByteArray text = line(27, "254:0", "/", "ext4", "/dev/vda") +
                                line(30, "8:1", "/home", "ext4", "/dev/sda1");
        const auto reader = [&](const MountEntry& entry) {
            return entry.mountPoint == QLatin1String("/") ? facts(c.rootUuid, c.rootLabel)
                                                          : facts(std::nullopt, std::nullopt);
        };
        const QList<MountedVolume> volumes =
            VolumeScanner::mountedVolumes(MountTable::parse(text), reader, c.home);
        ASSERT_EQ(volumes.size(), 2);
        for (const MountedVolume& volume : volumes) {
            if (volume.isRoot) {
                EXPECT_EQ(volume.url, c.startupPoint);
                EXPECT_EQ(volume.name, c.startupName);
                EXPECT_EQ(volume.id, c.startupId);
            }
            if (volume.url == QLatin1String("/")) {
                EXPECT_EQ(volume.name, c.rootName);
            }
        }
    }
}

TEST(VolumeScannerTableTest, BindMountsAreListedPerMountPointAndOvermountsOnce) {
    // The same device appears at two mount points, and both are listed. Another disk is then
    // mounted over /media/a/Disk, which hides row 40. The place is listed once, in the position of
    // row 42, and so after the bind mount.
    const QByteArray text = line(27, "254:0", "/", "ext4", "/dev/vda") +
                            line(40, "8:17", "/media/a/Disk", "ext4", "/dev/sdb1") +
                            line(41, "8:17", "/srv/disk-bind", "ext4", "/dev/sdb1") +
                            line(42, "8:33", "/media/a/Disk", "ext4", "/dev/sdc1");
    // Answers by source device, because rows 40 and 42 share their mount point and could not be
    // told apart by it.
    const auto reader = [](const MountEntry& entry) {
        return facts(entry.source == QLatin1String("/dev/sdb1") ? "uuid-b" : "uuid-c", "L");
    };
    const QList<MountedVolume> volumes =
        VolumeScanner::mountedVolumes(MountTable::parse(text), reader, "/root");
    ASSERT_EQ(mountPoints(volumes), QStringList({"/", "/srv/disk-bind", "/media/a/Disk"}));
    EXPECT_EQ(volumes[1].id, QStringLiteral("uuid-b"));
    EXPECT_EQ(volumes[2].id, QStringLiteral("uuid-c"));  // the disk mounted on top is visible
}

// With no rows there is also no volume that holds the home folder, and the scan must cope with
// finding no start-up disk.
TEST(VolumeScannerTableTest, EmptyTableGivesNoVolumes) {
    EXPECT_TRUE(VolumeScanner::mountedVolumes({}, &MountTable::readFacts, "/root").isEmpty());
}

// Uses the real mount table and the real facts, so it checks rules and no particular names: every
// volume has a name, an id and a capacity, and exactly one is the start-up disk.
TEST(VolumeScannerTest, ThisMachineListsTheStartUpDiskOnce) {
    const QList<MountedVolume> volumes = VolumeScanner::mountedVolumes();
    ASSERT_FALSE(volumes.isEmpty());
    int roots = 0;
    for (const MountedVolume& volume : volumes) {
        roots += volume.isRoot ? 1 : 0;
        EXPECT_FALSE(volume.name.isEmpty());
        if (volume.isRoot) {
            EXPECT_NE(volume.name, QStringLiteral("/"));
            // The name shown in texts about the disk is the same.
            EXPECT_EQ(VolumeOps::volumeName(volume.url), volume.name);
        }
        EXPECT_FALSE(volume.id.isEmpty());
        EXPECT_TRUE(volume.capacity.has_value());
        EXPECT_FALSE(volume.url.startsWith(QLatin1String("/proc")));
    }
    EXPECT_EQ(roots, 1);
    // The home folder of the tests may lie on a tmpfs, which holds no listed volume.
    const auto home = VolumeOps::volumeContaining(QDir::homePath());
    if (home) {
        EXPECT_TRUE(home->isRoot);
    }
}
