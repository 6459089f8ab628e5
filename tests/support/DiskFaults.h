#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace moravela::test {

class LoopVolume;

// Whether breakFolder can work here: it needs debugfs (e2fsprogs).
bool canBreakFolders();

// Zeroes the first block of a folder on an ext4 loop volume that is unplugged at the moment
// (LoopVolume::unmount), so that listing the folder fails with a disk error once the volume is
// plugged in again. relative is the folder's path on the volume, "" for its root; blockSize
// is the file system's block size (statvfs f_bsize, read while it was mounted).
bool breakFolder(const LoopVolume& disk, const QString& relative, qint64 blockSize);

// Where the byte at `logical` of a file lies on its device; none when the file system cannot
// tell (FIEMAP).
std::optional<qint64> physicalOffset(const QString& file, qint64 logical);

// Takes every free block of the disk that holds path, reserves included (the tests run as
// root): one large file at path, then one-block files "<path>.0", "<path>.1"…, each forced to
// the disk, until not one more fits even after a sync. The files go with the object.
class DiskFiller final {
  public:
    explicit DiskFiller(const QString& path);
    ~DiskFiller() { empty(); }
    DiskFiller(const DiskFiller&) = delete;
    DiskFiller& operator=(const DiskFiller&) = delete;

    // False when not even the first file could be made.
    bool ok() const { return ok_; }
    // Gives the room back now.
    void empty();

  private:
    QStringList files_;
    bool ok_ = false;
};

}  // namespace moravela::test
