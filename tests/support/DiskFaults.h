#pragma once

#include <QString>

namespace moravela::test {

class LoopVolume;

// Whether breakFolder can work here: it needs debugfs (e2fsprogs).
bool canBreakFolders();

// Zeroes the first block of a folder on an ext4 loop volume that is unplugged at the moment
// (LoopVolume::unmount), so that listing the folder fails with a disk error once the volume is
// plugged in again. relative is the folder's path on the volume, "" for its root; blockSize
// is the file system's block size (statvfs f_bsize, read while it was mounted).
bool breakFolder(const LoopVolume& disk, const QString& relative, qint64 blockSize);

}  // namespace moravela::test
