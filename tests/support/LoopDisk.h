#pragma once

#include <QString>
#include <QTemporaryDir>

#include "core/Models.h"

namespace moravela::test {

// A small real volume for tests that span disks: an image file formatted with the given file
// system (label = name), attached to a loop device and mounted at "<temporary folder>/<name>".
// Everything is undone by the destructor, also after a failed assertion. Needs root and loop
// devices; when they are missing, ok() is false and skipReason() says why.
class LoopDisk final {
  public:
    explicit LoopDisk(const QString& name, const QString& fileSystem = QStringLiteral("ext4"),
                      int megabytes = 64);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool ok() const { return mounted_; }
    QString skipReason() const { return reason_; }

    QString name() const { return name_; }
    QString mountPoint() const { return mountPoint_; }
    QString imagePath() const { return image_; }
    QString device() const { return device_; }
    // The volume as the disk list gives it (an id of its own, not the start-up disk).
    MountedVolume volume() const;

    // Unmounts the volume (lazily when asked: the mount folder at once becomes a plain empty
    // folder even while files stay open) and keeps the image for remount().
    bool unmount(bool lazy = false);
    bool remount(const QString& options = QString());

    // The ext4 block that holds the first data block of the folder at a path inside the
    // volume, by the file system's own map (the volume must be unmounted).
    qint64 firstBlockOf(const QString& relativePath) const;
    // Overwrites one block of the unmounted image with zeros: a real on-disk fault for the
    // next mount to meet.
    bool zeroBlock(qint64 block, int blockSize = 4096) const;

  private:
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr) const;
    bool attach();

    QString name_;
    QString fileSystem_;
    QTemporaryDir dir_;
    QString image_;
    QString mountPoint_;
    QString device_;
    bool mounted_ = false;
    QString reason_;
};

}  // namespace moravela::test
