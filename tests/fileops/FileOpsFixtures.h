/*
 * Gives tests real disks and real write errors by driving the system tools mkfs.ext4, losetup,
 * mount and chattr through one process runner. A loop volume is built in stages, image, then
 * device, then mount, and its destructor undoes the stages in reverse using the state each one
 * recorded. Volumes and immutable folders both need root, and both tell the caller when they could
 * not be set up, so a test can skip. The small file and link builders create missing parent
 * folders first.
 */
#pragma once

// Real-file helpers for the file-operation tests: loop-mounted ext4 volumes, immutable
// folders for write failures, and small file builders.

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

namespace moravela::test {

inline bool runTool(const QString& program, const QStringList& arguments,
                    QString* output = nullptr) {
    // Fails alike for a program that cannot start, runs over 60 seconds, crashes or exits
    // non-zero. After a time-out, output is left untouched.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // Standard output comes first, then the error text, trimmed as one string. setUp relies on the
    // trimming: losetup prints the device name with a newline, which would spoil it as an
    // argument.
    if (output) {
        *output =
            QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError())
                .trimmed();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // WriteOnly without Append truncates, so an existing file is replaced rather than extended.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    // The marker text keeps a file that cannot be opened distinct from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool makeLink(const QString& target, const QString& linkPath) {
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    // The target is stored as given and need not exist, so dangling links can be made too. An
    // existing linkPath makes this fail.
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(linkPath).constData()) == 0;
}

// A small ext4 volume in a sparse image file, loop-mounted under
// /media/moravela-tests-H/<unique>. Everything is unmounted, detached and deleted when the
// object goes, also after a failed assertion.
class LoopVolume final {
  public:
    // Null with the reason in whyNot when this machine cannot give one (not root, no loop
    // devices, no mkfs.ext4).
    static std::unique_ptr<LoopVolume> create(const QString& label, QString* whyNot) {
        if (::geteuid() != 0) {
            *whyNot = QStringLiteral("loop-mounted volumes need root");
            return nullptr;
        }
        if (!QFile::exists(QStringLiteral("/dev/loop-control"))) {
            *whyNot = QStringLiteral("no loop devices (/dev/loop-control is missing)");
            return nullptr;
        }
        // From here on the object owns whatever setUp achieves, so returning null after a partial
        // setup still runs the destructor.
        std::unique_ptr<LoopVolume> volume(new LoopVolume(label));
        if (!volume->setUp(whyNot)) {
            return nullptr;
        }
        return volume;
    }

    ~LoopVolume() {
        if (mounted_) {
            unmount();
        }
        // The device must be detached after the unmount and before image_ deletes the backing
        // file, which happens once this body ends.
        if (!device_.isEmpty()) {
            runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), device_});
        }
        // rmdir removes empty folders only, so the shared parent stays while another volume still
        // has its folder there.
        QDir().rmdir(root_);
        QDir().rmdir(QStringLiteral("/media/moravela-tests-H"));
    }

    QString root() const { return root_; }
    QString label() const { return label_; }

    // Unmounts, keeping the mount folder: the disk is then disconnected.
    bool unmount() {
        ::sync();
        // A plain umount fails while something holds files open; the lazy form then detaches the
        // folder from the tree at once.
        if (!runTool(QStringLiteral("umount"), {root_})) {
            runTool(QStringLiteral("umount"), {QStringLiteral("-l"), root_});
        }
        mounted_ = false;
        return true;
    }

    bool mount() {
        // The loop device stays attached across unmount, so mounting again brings back the same
        // file system with its contents.
        mounted_ = runTool(QStringLiteral("mount"), {device_, root_});
        return mounted_;
    }

    bool remountReadOnly() {
        return runTool(QStringLiteral("mount"),
                       {QStringLiteral("-o"), QStringLiteral("remount,ro"), root_});
    }

  private:
    explicit LoopVolume(const QString& label) : label_(label) {}

    bool setUp(QString* whyNot) {
        if (!image_.isValid()) {
            *whyNot = QStringLiteral("no temporary folder for the disk image");
            return false;
        }
        const QString imagePath = image_.path() + QStringLiteral("/disk.img");
        QFile image(imagePath);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(48LL * 1024 * 1024)) {
            *whyNot = QStringLiteral("cannot make the disk image");
            return false;
        }
        image.close();
        QString output;
        if (!runTool(QStringLiteral("mkfs.ext4"),
                     {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), label_,
                      imagePath},
                     &output)) {
            *whyNot = QStringLiteral("mkfs.ext4 failed: ") + output;
            return false;
        }
        if (!runTool(QStringLiteral("losetup"),
                     {QStringLiteral("--find"), QStringLiteral("--show"), imagePath}, &output) ||
            !output.startsWith(QStringLiteral("/dev/"))) {
            *whyNot = QStringLiteral("no free loop device: ") + output;
            return false;
        }
        device_ = output;
        // Eight characters of a random UUID keep two volumes with the same label apart, as in
        // label "A" giving "A-" plus eight hex digits.
        root_ = QStringLiteral("/media/moravela-tests-H/") + label_ + QLatin1Char('-') +
                QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        QDir().mkpath(root_);
        if (!mount()) {
            *whyNot = QStringLiteral("cannot mount ") + device_;
            return false;
        }
        return true;
    }

    QString label_;
    QTemporaryDir image_{QDir::tempPath() + QStringLiteral("/moravela-tests-H-XXXXXX")};
    QString device_;
    QString root_;
    bool mounted_ = false;
};

// Makes a folder immutable (nothing inside it can be created, renamed or removed, not even
// by root) for as long as the object lives.
class ImmutableFolder final {
  public:
    explicit ImmutableFolder(const QString& folder) : folder_(folder) {
        // Without root the && stops before chattr runs. The flag guards the folder's entries;
        // files already inside can still be rewritten in place.
        ok_ =
            ::geteuid() == 0 && runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), folder_});
    }
    ~ImmutableFolder() {
        // The flag is cleared only if it was set here. This object must go before the folder is
        // deleted, since an immutable folder cannot be emptied.
        if (ok_) {
            runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), folder_});
        }
    }
    bool ok() const { return ok_; }

  private:
    QString folder_;
    bool ok_ = false;
};

}  // namespace moravela::test
