#pragma once

#include <QString>
#include <memory>

namespace moravela::test {

enum class LoopFs { ext4, btrfs, xfs };  // ext4 cannot clone files; btrfs and xfs can

class LoopVolume;

// The outcome of making a volume: the volume, or why there is none.
struct LoopVolumeResult {
    std::unique_ptr<LoopVolume> volume;
    QString reason;       // set when volume is null
    bool failed = false;  // true: the machine could, but something broke (a test failure)
};

// A real disk for tests: a sparse image file formatted with a file system and a label, attached
// to a loop device and mounted under /media/moravela-tests/<unique>. The destructor always
// unmounts, detaches and deletes it; what a killed test run left behind is removed the next time
// a volume is made. Needs root, /dev/loop-control and the mkfs tool of the file system.
class LoopVolume final {
  public:
    // Sizes: ext4 from 16 MiB, btrfs from 120 MiB, xfs from 300 MiB.
    static LoopVolumeResult make(LoopFs fs, int sizeMiB, const QString& label);
    ~LoopVolume();
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    // Where the volume is mounted (also while it is unplugged: where it was).
    const QString& mountPoint() const { return mountPoint_; }
    // mountPoint() + "/" + relative.
    QString path(const QString& relative) const;
    const QString& device() const { return device_; }
    const QString& label() const { return label_; }
    const QString& imagePath() const { return image_; }
    LoopFs fs() const { return fs_; }
    bool isMounted() const { return mounted_; }

    // Unplugs the disk: unmounts it and removes its mount folder, keeping the loop device.
    bool unmount();
    // Plugs it in again at the same mount point.
    bool remount();

    // Flips one byte on the disk itself, under the file system and its cache. The kernel
    // refuses writes to a mounted block device, so the byte is changed in the image the loop
    // device reads from.
    bool flipDeviceByte(qint64 offset) const;
    // Shrinks the device under the mounted file system: every read beyond `bytes` fails with
    // an I/O error, as on a disk with bad sectors.
    bool cutDeviceAt(qint64 bytes) const;

    // The folder all test volumes are mounted in.
    static QString rootFolder();
    // Unmounts, detaches and deletes what processes that no longer run left in rootFolder().
    static void removeStale();
    // "<pid>-<start time>": the beginning of the names a running process gives its volumes.
    static QString ownerTag(qint64 pid);

  private:
    LoopVolume() = default;
    bool mountNow(QString* error);

    LoopFs fs_ = LoopFs::ext4;
    QString label_;
    QString image_;
    QString device_;
    QString mountPoint_;
    bool mounted_ = false;
};

QString fsName(LoopFs fs);

// A volume label no other test process uses at the same time (they share the mount table):
// base and the process id, within the 16 characters ext4 keeps for short bases. The same base
// gives the same label within one process.
QString uniqueLabel(const QString& base);

}  // namespace moravela::test

// Declares `std::unique_ptr<LoopVolume> var`, mounted; skips the test with the reason when this
// machine cannot make loop volumes (set MORAVELA_REQUIRE_REAL_DISKS=1 to make that a failure).
#define MORAVELA_REQUIRE_LOOP_VOLUME(var, fs, sizeMiB, label)                         \
    ::moravela::test::LoopVolumeResult var##LoopResult_ =                             \
        ::moravela::test::LoopVolume::make((fs), (sizeMiB), (label));                 \
    if (!var##LoopResult_.volume) {                                                   \
        if (var##LoopResult_.failed) {                                                \
            GTEST_FAIL() << "loop volume: " << var##LoopResult_.reason.toStdString(); \
        } else {                                                                      \
            GTEST_SKIP() << "no loop volume on this machine: "                        \
                         << var##LoopResult_.reason.toStdString();                    \
        }                                                                             \
    }                                                                                 \
    std::unique_ptr<::moravela::test::LoopVolume> var = std::move(var##LoopResult_.volume)
