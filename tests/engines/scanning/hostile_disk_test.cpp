// Disks as a careful user's disks may be: entries named like libraries that are no folders,
// links that lead to the start-up disk or to other disks, disks unplugged while they are read,
// links to disks that are not plugged in.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "engines/scanning/LibraryAnalyzer.h"
#include "engines/scanning/RushInventory.h"
#include "engines/scanning/VolumeScanner.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::LoopVolume;
using test::fcp::LibraryFixture;

// Every file or folder this process opens on one mount, seen through fanotify: a watch that
// does not depend on what the walk itself reports.
class OpenWatch final {
  public:
    // The mark covers the whole mount that holds the path, not just that folder. Marking a mount
    // needs privileges, so a failure is kept in reason_ for the caller to report, and the object
    // stays usable but not watching.
    explicit OpenWatch(const QString& mountPoint) {
        // FAN_NONBLOCK lets the reading loop in seenByThisProcess end once the queue is empty.
        // Without it the last read would wait for an event that may never come.
        fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd_ < 0) {
            reason_ = QStringLiteral("fanotify_init: ") + QString::fromLocal8Bit(strerror(errno));
            return;
        }
        // FAN_ONDIR is what makes opening and listing folders count. Without it a walk that only
        // listed folders would go unseen.
        if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN | FAN_ACCESS | FAN_ONDIR,
                            AT_FDCWD, QFile::encodeName(mountPoint).constData()) != 0) {
            // The text is built before close, since close may change errno.
            reason_ = QStringLiteral("fanotify_mark: ") + QString::fromLocal8Bit(strerror(errno));
            ::close(fd_);
            // Back to -1, so that isWatching is false and the destructor does not close the
            // descriptor a second time.
            fd_ = -1;
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The object owns its descriptor, and a copy would close it twice.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool isWatching() const { return fd_ >= 0; }
    const QString& reason() const { return reason_; }

    // The paths this process opened or read on the mount since the watch began.
    QStringList seenByThisProcess() {
        // Reading drains the queue, so a second call returns only what happened after the first. A
        // path may appear several times, once for each event that the kernel did not merge.
        QStringList seen;
        // The buffer is read as event structures, so it must have their alignment. One read may
        // deliver several events of varying length.
        alignas(fanotify_event_metadata) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            ssize_t left = n;
            while (FAN_EVENT_OK(event, left)) {
                // A queue overflow is reported as an event without a descriptor, and there is no
                // path to look up for it.
                if (event->fd >= 0) {
                    // The mark reports opens by other processes too, such as desktop indexers.
                    // These are left out of the list, but their descriptors are closed below all
                    // the same, or they would pile up in this process.
                    if (event->pid == ::getpid()) {
                        char path[4096] = {};
                        const QByteArray link = "/proc/self/fd/" + QByteArray::number(event->fd);
                        // readlink adds no terminating zero, so the returned length decides how
                        // much of the buffer is the path.
                        const ssize_t length = ::readlink(link.constData(), path, sizeof path - 1);
                        seen << (length > 0 ? QString::fromLocal8Bit(path, length)
                                            : QStringLiteral("(unknown)"));
                    }
                    ::close(event->fd);
                }
                event = FAN_EVENT_NEXT(event, left);
            }
        }
        return seen;
    }

  private:
    int fd_ = -1;
    QString reason_;
};

// The root must have no trailing slash, because one separator is cut after it: "/mnt/d" and
// "/mnt/d/Jobs/One" give "Jobs/One". A set is returned so that comparisons do not depend on the
// order of the walk.
QSet<QString> relative(const QString& root, const QStringList& paths) {
    QSet<QString> out;
    for (const QString& p : paths) {
        out.insert(p.mid(root.size() + 1));
    }
    return out;
}

// Opening a pipe for reading normally waits for a writer, so a scanner that opened this entry
// could hang instead of failing.
bool makeFifo(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

// Binding is what creates the entry on the disk. The entry stays there after the descriptor is
// closed, so no listener is needed.
bool makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The name must be shorter than sun_path, so that one of the zeros from the initialisation
    // remains as its end. Longer names are refused, not cut.
    if (name.size() >= qsizetype(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), name.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Creating a device node needs privileges, so this returns false for an ordinary user.
bool makeDeviceNode(const QString& path) {
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// The target folder must exist before the mount. QProcess::execute returns a negative value when
// the command cannot be started, so comparing with 0 covers that case as well as a failed mount.
bool bindMount(const QString& from, const QString& to) {
    return QDir().mkpath(to) &&
           QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), from, to}) == 0;
}

// ---- Entries named like libraries ----------------------------------------------------------

TEST(HostileDiskTest, OnlyTheRealLibrariesAreCataloguedAndNothingOutsideTheDiskIsOpened) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("Shared Disk"));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::ext4, 32, QStringLiteral("Not To Read"));
    // A real library on the second disk gives a walk that strays there something to find and to
    // open.
    LibraryFixture untouched(other->path("Theirs.fcpbundle"));
    untouched.event(QStringLiteral("Day"));
    untouched.storedMedia(QStringLiteral("Day"), QStringLiteral("a.mov"), 4096);

    LibraryFixture one(disk->path("Jobs/One.fcpbundle"));
    one.event(QStringLiteral("Day"));
    one.storedMedia(QStringLiteral("Day"), QStringLiteral("clip.mov"), 4096);
    // A media link to a whole folder of another disk is one target, never walked.
    one.mediaLink(QStringLiteral("Day"), QStringLiteral("folder.mov"), other->mountPoint());
    LibraryFixture two(disk->path("Two.fcpbundle"));
    two.event(QStringLiteral("Day"));
    // The other disk mounted inside a library package is not walked either.
    const QString inside = two.path() + QStringLiteral("/Day/Original Media/mounted");
    ASSERT_TRUE(bindMount(other->mountPoint(), inside));
    // The destructor unmounts on every way out, also when an ASSERT returns early. It is declared
    // after the disks and so runs before they are torn down, when the bind mount would still keep
    // one of them busy.
    struct Unbind {
        QString point;
        ~Unbind() { QProcess::execute(QStringLiteral("umount"), {point}); }
    } unbind{inside};

    const QString jobs = disk->path("Jobs");
    // The links lead to the start-up disk, to the other disk's top, to a library on it and, for
    // Loop, to the link itself, which can never be resolved.
    ASSERT_FALSE(test::fcp::makeLink(jobs + "/Root.fcpbundle", "/").isEmpty());
    ASSERT_FALSE(test::fcp::makeLink(jobs + "/Other.fcpbundle", other->mountPoint()).isEmpty());
    ASSERT_FALSE(
        test::fcp::makeLink(jobs + "/Theirs.fcpcache", other->path("Theirs.fcpbundle")).isEmpty());
    ASSERT_FALSE(test::fcp::makeLink(jobs + "/Loop.fcpbundle", "Loop.fcpbundle").isEmpty());
    ASSERT_TRUE(makeFifo(jobs + "/Pipe.fcpbundle"));
    ASSERT_TRUE(makeSocket(jobs + "/Socket.fcpbundle"));
    ASSERT_TRUE(makeDeviceNode(jobs + "/Device.fcpbundle"));

    // The watch starts only now, because building the fixtures above opens files on the other disk
    // and would be reported as well.
    OpenWatch watch(other->mountPoint());
    if (!watch.isWatching()) {
        GTEST_SKIP() << "no fanotify on this machine: " << watch.reason().toStdString();
    }
    const MountedVolume volume = test::listedVolume(*disk);
    CancelToken token;
    const VolumeScanner::FoundBundles found = VolumeScanner::findBundles(volume, token);
    EXPECT_TRUE(found.complete());
    EXPECT_EQ(relative(disk->mountPoint(), found.libraries),
              (QSet<QString>{"Jobs/One.fcpbundle", "Two.fcpbundle"}));
    EXPECT_TRUE(found.caches.isEmpty());

    for (const QString& library : found.libraries) {
        SCOPED_TRACE(library.toStdString());
        const Result<LibraryRecord> record = LibraryAnalyzer::analyze(library, volume, {});
        ASSERT_TRUE(record.ok()) << record.failure().message().toStdString();
        EXPECT_EQ(record->eventCount, 1);
        EXPECT_LT(record->totalSize, 1'000'000);
        // The result is not needed here. The call is made so that the watch sees whatever the
        // inventory opens.
        RushExporter::collect(library, record->id());
    }
    const Result<LibraryRecord> first =
        LibraryAnalyzer::analyze(disk->path("Jobs/One.fcpbundle"), volume, {});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->media.internalCount, 1);
    EXPECT_EQ(first->media.externalCount, 1);
    // The folder link counts as one external item and is enough to name the disk it leads to.
    EXPECT_EQ(first->media.externalDisks, QStringList{QStringLiteral("Not To Read")});

    // Asked directly, the analyser and the inventory take none of them for a package.
    for (const char* name : {"Root", "Other", "Loop", "Pipe", "Socket", "Device"}) {
        SCOPED_TRACE(name);
        const QString path = jobs + QLatin1Char('/') + QLatin1String(name) + ".fcpbundle";
        const Result<LibraryRecord> record = LibraryAnalyzer::analyze(path, volume, {});
        ASSERT_FALSE(record.ok());
        EXPECT_EQ(record.failure(), AnalysisError::packageGone);
        EXPECT_TRUE(RushExporter::collect(path, QStringLiteral("x")).isEmpty());
    }
    const Result<LibraryRecord> withCache = LibraryAnalyzer::analyze(
        disk->path("Two.fcpbundle"), volume, jobs + QStringLiteral("/Theirs.fcpcache"));
    ASSERT_TRUE(withCache.ok());
    // A link in place of a cache package does not fail the analysis. The record is made as if no
    // cache had been given.
    EXPECT_FALSE(withCache->cachePath.has_value());

    // This check stands last, so that it covers the search, the analyses and the inventories
    // above.
    EXPECT_EQ(watch.seenByThisProcess(), QStringList());
}

// ---- Names that are not text ---------------------------------------------------------------

TEST(HostileDiskTest, ALibraryWhoseNameIsNotTextIsLeftOutAndNamed) {
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Good.fcpbundle")));
    // "Caf\xe9" in Latin-1: no UTF-8 text; below it a library with a valid name.
    for (const char* name : {"/Caf\xe9.fcpbundle", "/Old \xff", "/Old \xff/Inner.fcpbundle"}) {
        ASSERT_EQ(::mkdir((root + name).constData(), 0755), 0) << name;
    }
    CancelToken token;
    const auto found = VolumeScanner::findBundlesIn(dir.path(), false, token);
    EXPECT_TRUE(found.complete());
    EXPECT_EQ(relative(dir.path(), found.libraries), QSet<QString>{"Good.fcpbundle"});
    // Each invalid byte is shown as U+FFFD, so these are names for display and do not lead back to
    // the entry. The folder "Old \xff" is not listed itself; the library below it is, although its
    // own name is valid.
    EXPECT_EQ(relative(dir.path(), found.unreadableNames),
              (QSet<QString>{QStringLiteral("Caf\uFFFD.fcpbundle"),
                             QStringLiteral("Old \uFFFD/Inner.fcpbundle")}));
}

// ---- Disks that go away --------------------------------------------------------------------

TEST(HostileDiskTest, AnAnalysisOfADiskUnpluggedOrAPackageGoneIsNoRecord) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QStringLiteral("Pulled Disk"));
    LibraryFixture library(disk->path("Lib.fcpbundle"));
    library.event(QStringLiteral("Day"));
    const MountedVolume volume = test::listedVolume(*disk);
    // This first success shows that the later failures come from the missing disk and not from the
    // fixture.
    ASSERT_TRUE(LibraryAnalyzer::analyze(library.path(), volume, {}).ok());

    const Result<LibraryRecord> missing =
        LibraryAnalyzer::analyze(disk->path("Gone.fcpbundle"), volume, {});
    ASSERT_FALSE(missing.ok());
    // While the volume is mounted, a missing path means that the package is gone. Once it is
    // unmounted, the same kind of failed lookup must be reported as diskGone.
    EXPECT_EQ(missing.failure(), AnalysisError::packageGone);

    ASSERT_TRUE(disk->unmount());
    // Also with an empty mount folder left behind, where the package path leads nowhere.
    for (bool emptyFolder : {false, true}) {
        SCOPED_TRACE(emptyFolder);
        if (emptyFolder) {
            ASSERT_TRUE(QDir().mkpath(volume.url));
        }
        const Result<LibraryRecord> gone = LibraryAnalyzer::analyze(library.path(), volume, {});
        ASSERT_FALSE(gone.ok());
        EXPECT_EQ(gone.failure(), AnalysisError::diskGone);
    }
    // rmdir removes only an empty folder, so nothing is lost if something is mounted there again.
    QDir().rmdir(volume.url);
}

// ---- Links to disks that are not plugged in ------------------------------------------------

TEST(HostileDiskTest, OfflineLinksNameTheirDiskOnEveryMountRoot) {
    QTemporaryDir dir;
    LibraryFixture library(dir.filePath("Lib.fcpbundle"));
    library.event(QStringLiteral("Day"));
    const QString user = QStringLiteral("moravela-nobody");
    // The disk name sits at a different depth under each root: after the user name in /media and
    // /run/media, but directly below /mnt and /Volumes. A wrong depth would report the user or
    // "Day 1" as the disk.
    library.mediaLink("Day", "a.mov", "/media/" + user + "/Field Disk A/Day 1/a.mov");
    library.mediaLink("Day", "b.mov", "/run/media/" + user + "/Field Disk B/b.mov");
    library.mediaLink("Day", "c.mov", "/mnt/Field Disk C/Cards/c.mov");
    library.mediaLink("Day", "d.mov", "/Volumes/Field Disk D/d.mov");
    // The volume is filled in by hand, because a temporary folder is not a mounted disk of its
    // own.
    MountedVolume volume;
    volume.id = QStringLiteral("folder");
    volume.name = QStringLiteral("Folder");
    volume.url = dir.path();
    const Result<LibraryRecord> record = LibraryAnalyzer::analyze(library.path(), volume, {});
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->media.offlineCount, 4);
    EXPECT_EQ(record->media.missingCount, 0);
    EXPECT_EQ(record->media.externalDisks,
              (QStringList{"Field Disk A", "Field Disk B", "Field Disk C", "Field Disk D"}));
}

}  // namespace
}  // namespace moravela
