// Moving a library package between real disks: every kind of item carried over, the original
// in the application's trash; and after a stop, a full disk, a disk that fails, an unreadable
// folder, Final Cut Pro opened, or a crash, the library still whole at its place and no half
// library under its name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <memory>

#include "engines/archive/LibraryMover.h"
#include "engines/copy/RushExporter.h"
#include "engines/scanning/VolumeScanner.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "support/CrashChild.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::uniqueLabel;
using test::fcp::Fill;
using test::fcp::LibraryFixture;

constexpr qint64 MiB = 1024 * 1024;

// What a tree holds: relative path to "F <sha256>", "L <text>" or "D".
using Snapshot = QMap<QString, QString>;

// Keys are paths relative to root, so trees at different places compare directly. Links are not
// followed into folders, and the System filter is needed because QDirIterator would otherwise skip
// dangling links. An item that is neither link, folder nor regular file, such as a pipe or a
// socket, gets no entry.
Snapshot snapshot(const QString& root) {
    Snapshot out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting off root leaves the leading slash, giving keys like "/Day/Original
        // Media/relative.mov". The lookups and removals in the tests rely on that slash, so root
        // must be passed without a trailing one.
        const QString relative = path.mid(root.size());
        // The link test has to come first: QFileInfo follows links, so a link to a file would
        // otherwise be recorded as a file with the target's hash and its text would go unchecked.
        if (SafeFs::isSymlink(path)) {
            out.insert(relative, QStringLiteral("L ") + QString::fromUtf8(*SafeFs::readLink(path)));
        } else if (QFileInfo(path).isDir()) {
            out.insert(relative, QStringLiteral("D"));
        } else if (QFileInfo(path).isFile()) {
            out.insert(relative, QStringLiteral("F ") + test::sha256sum(path));
        }
    }
    return out;
}

bool makeFifo(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

// Binding a Unix socket creates its node in the file system, and the node stays after the
// descriptor is closed, which leaves an item in the package that is not a regular file.
bool makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // sun_path is a small fixed array that also has to hold the ending zero, so a name as long as
    // the array is refused instead of being cut to another path.
    if (fd < 0 || name.size() >= qsizetype(sizeof(address.sun_path))) {
        return false;
    }
    qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// A library with stored files, a nested folder, a hidden file, an absolute link, a relative
// link and a dangling one. `files` stored files of `size` bytes each.
QString makeLibrary(const test::LoopVolume& disk, int files, qint64 size) {
    // The package sits in Jobs, one level below the disk's root. Tests with relative links count
    // on this depth: from a link's folder, two steps up is the package, three is Jobs and four is
    // the disk's root.
    const QString package = disk.path(QStringLiteral("Jobs/Film.fcpbundle"));
    LibraryFixture library(package);
    for (int i = 0; i < files; ++i) {
        library.storedMedia(QStringLiteral("Day"), QStringLiteral("clip%1.mov").arg(i), size,
                            Fill::data, 100 + i);
    }
    library.file(QStringLiteral("Day/Render Files/High Quality Media/r.mov"), 4096, Fill::data, 7);
    library.file(QStringLiteral(".hidden"), 10, Fill::data, 8);
    // This file lies beside Jobs, outside the package, so the link made next leads to something
    // the move does not carry along.
    test::fcp::writeFile(disk.path(QStringLiteral("Media/outside.mov")), 5000, Fill::data, 9);
    library.mediaLink(QStringLiteral("Day"), QStringLiteral("outside.mov"),
                      disk.path(QStringLiteral("Media/outside.mov")));
    // Links are placed in Day/Original Media, so two steps up is the package's root and the text
    // reaches the .hidden file written above. The target travels with the library, and the text
    // must survive a move unchanged.
    library.mediaLink(QStringLiteral("Day"), QStringLiteral("relative.mov"),
                      QStringLiteral("../../.hidden"));
    library.mediaLink(QStringLiteral("Day"), QStringLiteral("gone.mov"),
                      QStringLiteral("/Volumes/Offline Disk/gone.mov"));
    return package;
}

// Nothing but what was there before: no copy under the package's name, no hidden copy.
void expectNothingLeftIn(const QString& folder, const QStringList& before) {
    // The whole listing is compared, so before has to be taken on the same folder ahead of the
    // move. It then includes what the file system put there itself, such as lost+found on ext4.
    EXPECT_EQ(test::entries(folder), before);
}

// Where each link of the package leads, by its path in the package: the content hash of the
// file it reaches (a full path read as the editor's machine writes it, a relative one from the
// link's folder), or "missing" and the path it names.
QMap<QString, QString> linkTargets(const QString& package) {
    // Comparing what links reach, not what they say, lets a test accept a rewritten link as long
    // as it still leads to the same bytes. The link texts are covered by snapshot instead.
    QMap<QString, QString> out;
    QDirIterator it(package, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!SafeFs::isSymlink(path)) {
            continue;
        }
        const QString text = QString::fromUtf8(*SafeFs::readLink(path));
        // A full path falls back to its own text when it has no local form. A relative one is
        // joined to the link's folder and cleaned: "../../.hidden" in Day/Original Media becomes
        // .hidden at the package's root.
        const QString local =
            text.startsWith(QLatin1Char('/'))
                ? DiskPaths::toLocal(text).value_or(text)
                : QDir::cleanPath(QFileInfo(path).path() + QLatin1Char('/') + text);
        // The path stays in the value for a missing target, so two dangling links are equal only
        // if they name the same place. A dangling link to somewhere inside the package would
        // therefore differ after a move.
        out.insert(path.mid(package.size()), QFileInfo(local).isFile()
                                                 ? test::sha256sum(local)
                                                 : QStringLiteral("missing ") + local);
    }
    return out;
}

// Hidden partial items and move markers left anywhere below folder.
QStringList leftovers(const QString& folder) {
    // The search goes through the packages too, because a marker lies inside the library while a
    // partial copy lies beside it. Without the Hidden filter, names starting with a dot would be
    // passed over.
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.startsWith(PartialItems::prefix()) || name == LibraryMover::markerName()) {
            out.append(path);
        }
    }
    return out;
}

class LibraryMoverTest : public ::testing::Test {
  protected:
    // The language is shared by the whole process, and these tests compare report texts in
    // English, so it is set anew before each test whatever an earlier one chose.
    void SetUp() override { Lang::shared().setLanguage(AppLanguage::en); }
    test::TempHome home;
    CancelToken token;
    RushProgress progress;
};

// Items of each kind go in, and the package is photographed before the move. The same snapshot
// then serves twice: without the pipe and socket for the new place, and whole for the original in
// the trash.
TEST_F(LibraryMoverTest, ACopyToAnotherDiskCarriesEveryItemAndTrashesTheOriginal) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::btrfs, 600, uniqueLabel(QStringLiteral("dst")));
    // A size of 1048579 bytes is no multiple of a round buffer size, so the end of each clip is a
    // short piece that has to be copied as well.
    const QString package = makeLibrary(*source, 3, MiB + 3);
    const QString day = package + QStringLiteral("/Day/Original Media/");
    ASSERT_TRUE(makeFifo(day + QStringLiteral("pipe")));
    ASSERT_TRUE(makeSocket(package + QStringLiteral("/sock")));
    const Snapshot before = snapshot(package);
    // Both the size and the count must be taken now, because nothing is left at this path once the
    // move succeeds.
    const qint64 size = MoraTrash::diskSize(package);
    const Result<LibraryMover::TreeCount> counted = LibraryMover::count(package);
    ASSERT_TRUE(counted.ok());
    EXPECT_EQ(counted->links, 3);

    // Neither New nor Place exists yet, so the move has to create both levels itself.
    const QString into = target->path(QStringLiteral("New/Place"));
    const LibraryMover::Report report = LibraryMover::move(package, into, progress, token);

    EXPECT_EQ(report.errors, QStringList());
    EXPECT_EQ(report.newPath, into + QStringLiteral("/Film.fcpbundle"));
    // The flag marks a rename within one disk. It stays false here although the library has left
    // its old place, since it got to the new one by copying.
    EXPECT_FALSE(report.moved);
    EXPECT_EQ(report.linksChecked, 3);
    EXPECT_EQ(report.copiedBytes, counted->bytes);
    // Everything but the pipe and the socket, the links with their exact text.
    Snapshot expected = before;
    expected.remove(QStringLiteral("/Day/Original Media/pipe"));
    expected.remove(QStringLiteral("/sock"));
    EXPECT_EQ(snapshot(report.newPath), expected);
    EXPECT_EQ(snapshot(report.newPath).value(QStringLiteral("/Day/Original Media/relative.mov")),
              QStringLiteral("L ../../.hidden"));
    // Exactly one entry may be in the folder: a partial copy left beside the finished library
    // would show up here.
    EXPECT_EQ(test::entries(into), QStringList{QStringLiteral("Film.fcpbundle")});
    // Each byte counts twice in the progress, so the total is double the package's size on disk.
    // The amount done is checked only as a lower bound, against the bytes reported as copied.
    EXPECT_EQ(progress.total(), 2 * size);
    EXPECT_GE(progress.done(), 2 * report.copiedBytes);

    // The original waits in the application's trash of its own disk.
    EXPECT_FALSE(SafeFs::lexists(package));
    const QList<TrashItem> trash = MoraTrash::read();
    ASSERT_EQ(trash.size(), 1);
    EXPECT_EQ(trash.first().originalPath, package);
    EXPECT_EQ(trash.first().reason, QStringLiteral("Library moved to ") + report.newPath);
    // The original must stay on its own disk, which spares a second copy. The slash is added so
    // that a mount point whose name merely begins with the same characters does not match.
    EXPECT_TRUE(trash.first().trashedPath.startsWith(source->mountPoint() + QLatin1Char('/')));
    EXPECT_EQ(snapshot(trash.first().trashedPath), before);
}

TEST_F(LibraryMoverTest, OnItsOwnDiskTheLibraryIsRenamed) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("same")));
    const QString package = makeLibrary(*disk, 2, 1000);
    const Snapshot before = snapshot(package);
    // The 77 is a mark: a rename has no bytes to count, so the check of the total below shows that
    // the move left the caller's progress alone.
    progress.reset(77);
    const LibraryMover::Report report =
        LibraryMover::move(package, disk->path(QStringLiteral("Elsewhere")), progress, token);
    // The whole report is compared at once: the new path, moved set, and both counts zero. No
    // links are counted as checked although the library holds three, because nothing was copied.
    EXPECT_EQ(report, (LibraryMover::Report{
                          disk->path(QStringLiteral("Elsewhere/Film.fcpbundle")), 0, true, 0, {}}));
    EXPECT_EQ(snapshot(report.newPath), before);
    EXPECT_FALSE(SafeFs::lexists(package));
    EXPECT_EQ(progress.total(), 77);
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(LibraryMoverTest, ATakenNameIsRefusedBeforeAnythingIsCreated) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("taken")));
    const QString package = makeLibrary(*disk, 1, 1000);
    const QString into = disk->path(QStringLiteral("Other"));
    // An empty folder is enough to take the name; it does not have to hold a library. It carries
    // no move marker either, so it cannot pass for the remains of an interrupted move.
    ASSERT_TRUE(QDir().mkpath(into + QStringLiteral("/Film.fcpbundle")));
    const Snapshot before = snapshot(package);
    const LibraryMover::Report report = LibraryMover::move(package, into, progress, token);
    EXPECT_EQ(report.errors,
              QStringList{QStringLiteral("A library with this name is already there.")});
    // The path is reported even on a refusal, so the caller can tell which item is in the way.
    EXPECT_EQ(report.newPath, into + QStringLiteral("/Film.fcpbundle"));
    EXPECT_EQ(snapshot(package), before);
    EXPECT_EQ(test::entries(into + QStringLiteral("/Film.fcpbundle")), QStringList());
}

// A stop, a full disk, a disk whose sectors fail, and Final Cut Pro opened just before the
// original would leave: the library is whole at its place, nothing is left in the destination.
TEST_F(LibraryMoverTest, AFailedOrStoppedMoveLeavesTheLibraryAndNoHalfCopy) {
    // Each round builds its own disks, library and token, then lets one fault strike through a
    // hook, a cut device or the refusal callback. The checks after the move are shared, with
    // exceptions only where a fault makes one impossible.
    struct Fault {
        const char* name;
        enum Kind { stop, fullTarget, unreadableSource, finalCutOpened, changedMeanwhile } kind;
    };
    for (const Fault fault : {Fault{"stop", Fault::stop}, Fault{"target full", Fault::fullTarget},
                              Fault{"source disk cut", Fault::unreadableSource},
                              Fault{"Final Cut Pro opened", Fault::finalCutOpened},
                              Fault{"a file added meanwhile", Fault::changedMeanwhile}}) {
        SCOPED_TRACE(fault.name);
        MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
        MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("dst")));
        // Ten clips of 2 MiB make about 20 MiB to copy, so faults set to strike after 10 MiB hit
        // in the middle of the work.
        const QString package = makeLibrary(*source, 10, 2 * MiB);
        const Snapshot before = snapshot(package);
        const QStringList targetBefore = test::entries(target->mountPoint());
        // The fixture's token is not used here, because a cancelled one would carry over into the
        // following rounds and stop them as well.
        CancelToken stop;
        std::unique_ptr<test::DiskFiller> filler;
        qint64 written = 0;
        RushExporter::testing::Hooks hooks;
        // The hook adds up the pieces to know how far the copy has come. It captures these locals
        // by reference, so they are declared ahead of it and must outlive the move.
        hooks.afterPiece = [&](const QString&, qint64 bytes) {
            written += bytes;
            // The hook runs again after the threshold is passed, so the test for an existing
            // filler keeps the disk from being filled a second time.
            if (fault.kind == Fault::fullTarget && !filler && written >= 10 * MiB) {
                filler = std::make_unique<test::DiskFiller>(target->path(QStringLiteral("fill")));
            }
            if (fault.kind == Fault::stop && written >= 10 * MiB) {
                stop.cancel();
            }
            // The file is added while the copy is under way and only if it is not there yet, so
            // later pieces do not write it again.
            if (fault.kind == Fault::changedMeanwhile && written >= 10 * MiB &&
                !SafeFs::lexists(package + QStringLiteral("/Day/late.mov"))) {
                test::writeFile(package + QStringLiteral("/Day/late.mov"), "late");
            }
        };
        bool cut = false;
        if (fault.kind == Fault::unreadableSource) {
            ::sync();
            // The data has to be on the disk before its position can be asked for, as ext4 may
            // choose blocks only when it writes them out; hence the sync above. The cut starts at
            // clip6, the seventh of ten clips.
            const std::optional<qint64> at =
                test::physicalOffset(package + QStringLiteral("/Day/Original Media/clip6.mov"), 0);
            ASSERT_TRUE(at.has_value());
            // Pages still in the cache would let the copy read the files without touching the
            // failing sectors. The advice drops only pages already written out, which is another
            // reason for the sync before it.
            QDirIterator it(package, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (f.open(QIODevice::ReadOnly)) {
                    ::posix_fadvise(f.handle(), 0, 0, POSIX_FADV_DONTNEED);
                }
            }
            cut = source->cutDeviceAt(*at);
            ASSERT_TRUE(cut);
        }
        // A returned text refuses the move and becomes its error word for word, as checked below.
        // An empty optional lets the move go on, which is the answer in the other rounds.
        const LibraryMover::Refusal refusal = [&]() -> std::optional<QString> {
            if (fault.kind == Fault::finalCutOpened) {
                return QStringLiteral("Final Cut Pro is open.");
            }
            return std::nullopt;
        };
        const RushExporter::testing::ScopedHooks installed(hooks);
        const LibraryMover::Report report =
            LibraryMover::move(package, target->mountPoint(), progress, stop, refusal);

        // One failure gives one line, not one for each file that could no longer be copied. The
        // exact text is compared only for the faults whose wording does not depend on the system.
        ASSERT_EQ(report.errors.size(), 1);
        if (fault.kind == Fault::stop) {
            EXPECT_EQ(report.errors.first(), QStringLiteral("Cancelled."));
        }
        if (fault.kind == Fault::finalCutOpened) {
            EXPECT_EQ(report.errors.first(), QStringLiteral("Final Cut Pro is open."));
        }
        if (fault.kind == Fault::changedMeanwhile) {
            // The copy holds one file less than the library: it is not the library.
            EXPECT_EQ(
                report.errors.first(),
                QStringLiteral("The copy is not identical to the original, so it was removed."));
            // The added file belongs to the test, not to the library as it was, so it has to go
            // before the snapshot comparison below. That the removal succeeds also proves the hook
            // did write it.
            ASSERT_TRUE(QFile::remove(package + QStringLiteral("/Day/late.mov")));
        }
        // The filler writes into the destination's root, and the listing taken before the move
        // does not have it, so it must be released before the two are compared.
        filler.reset();
        expectNothingLeftIn(target->mountPoint(), targetBefore);
        EXPECT_TRUE(SafeFs::isDirectory(package));
        // A source with failing sectors cannot be read back in full, so in that round only the
        // presence of the package is checked.
        if (!cut) {
            EXPECT_EQ(snapshot(package), before);
        }
        EXPECT_TRUE(MoraTrash::read().isEmpty());
    }
}

// The folder is damaged on the unmounted disk and only then read again, so the move meets a real
// read error from the file system and not a matter of permissions.
TEST_F(LibraryMoverTest, AFolderThatCannotBeReadStopsTheMoveBeforeTheLibraryLeaves) {
    if (!test::canBreakFolders()) {
        GTEST_SKIP() << "debugfs (e2fsprogs) is not installed";
    }
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("brk")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("dst")));
    const QString package = makeLibrary(*source, 2, 1000);
    // The block size can be asked only while the disk is mounted, and the damage is done while it
    // is not, so it is read first and kept for the call below.
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(source->mountPoint()).constData(), &vfs), 0);
    ASSERT_TRUE(source->unmount());
    ASSERT_TRUE(test::breakFolder(*source, QStringLiteral("Jobs/Film.fcpbundle/Day/Render Files"),
                                  qint64(vfs.f_bsize)));
    // Mounting again makes the system read the damaged folder from the disk instead of from what
    // it still held in memory.
    ASSERT_TRUE(source->remount());
    const QStringList targetBefore = test::entries(target->mountPoint());

    const LibraryMover::Report report =
        LibraryMover::move(package, target->mountPoint(), progress, token);

    ASSERT_EQ(report.errors.size(), 1);
    // The folder is named by its path inside the package, followed by the reason. The reason is
    // not compared, only printed if the check fails.
    EXPECT_TRUE(report.errors.first().startsWith(QStringLiteral("Day/Render Files: ")))
        << report.errors.first().toStdString();
    // The damaged folder cannot be listed any more, so a snapshot of the library is no use here;
    // an intact folder beside it stands for the library still being in place.
    EXPECT_TRUE(SafeFs::isDirectory(package + QStringLiteral("/Day/Original Media")));
    expectNothingLeftIn(target->mountPoint(), targetBefore);
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(LibraryMoverTest, WithoutRoomNothingIsCopied) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    // The library's files come to only 1000 + 4096 + 10 = 5106 bytes, which this disk could hold.
    // The refusal thus shows that the move wants a reserve well beyond the library's size, and why
    // the other tests use much larger destinations.
    MORAVELA_REQUIRE_LOOP_VOLUME(small, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("small")));
    const QString package = makeLibrary(*source, 1, 1000);
    const LibraryMover::Report report =
        LibraryMover::move(package, small->path(QStringLiteral("In")), progress, token);
    ASSERT_EQ(report.errors.size(), 1);
    EXPECT_TRUE(report.errors.first().startsWith(QStringLiteral("Not enough room on ")));
    EXPECT_EQ(test::entries(small->path(QStringLiteral("In"))), QStringList());
    EXPECT_TRUE(SafeFs::isDirectory(package));
}

// Links written relative to the package: those that lead outside it would point nowhere from
// the new place, so they get the full path of the same file; those inside stay relative.
TEST_F(LibraryMoverTest, EveryLinkLeadsToTheSameFileAfterTheMove) {
    // Six links are tried, covering targets inside and outside the package, in relative and full
    // form, and one missing. The same set goes through a copy and a rename, since both have to
    // rewrite links.
    struct Case {
        const char* name;
        LoopFs from;
        std::optional<LoopFs> to;  // none: within the library's own disk
    };
    for (const Case c : {Case{"ext4 to btrfs", LoopFs::ext4, LoopFs::btrfs},
                         Case{"btrfs to ext4", LoopFs::btrfs, LoopFs::ext4},
                         Case{"within ext4", LoopFs::ext4, std::nullopt},
                         Case{"within btrfs", LoopFs::btrfs, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        MORAVELA_REQUIRE_LOOP_VOLUME(source, c.from, 160, uniqueLabel(QStringLiteral("rel")));
        std::unique_ptr<test::LoopVolume> other;
        if (c.to) {
            MORAVELA_REQUIRE_LOOP_VOLUME(target, *c.to, 600, uniqueLabel(QStringLiteral("rdst")));
            // The macro declares its volume inside this block, so it is handed to the outer
            // pointer to keep the disk there for the rest of the round. A null pointer afterwards
            // means a move within one disk.
            other = std::move(target);
        }
        const QString package = source->path(QStringLiteral("Jobs/Film.fcpbundle"));
        LibraryFixture library(package);
        library.storedMedia(QStringLiteral("Day"), QStringLiteral("stored.mov"), 3000, Fill::data,
                            1);
        library.file(QStringLiteral(".hidden"), 10, Fill::data, 2);
        test::fcp::writeFile(source->path(QStringLiteral("Footage/a.mov")), 5000, Fill::data, 3);
        test::fcp::writeFile(source->path(QStringLiteral("Footage/b.mov")), 6000, Fill::data, 4);
        const Result<QString> storedB =
            DiskPaths::toStored(source->path(QStringLiteral("Footage/b.mov")));
        // This link names a file of the package by its full path at the old place. Left as it is,
        // it would still point there after the move, so a relative text is expected from it below.
        const Result<QString> storedSelf =
            DiskPaths::toStored(package + QStringLiteral("/.hidden"));
        ASSERT_TRUE(storedB.ok() && storedSelf.ok());
        const QString day = QStringLiteral("Day");
        library.mediaLink(day, QStringLiteral("inside.mov"), QStringLiteral("../../.hidden"));
        // Four steps up from Day/Original Media is the disk's root, from where the path goes down
        // into Footage, outside the package.
        library.mediaLink(day, QStringLiteral("outside.mov"),
                          QStringLiteral("../../../../Footage/a.mov"));
        // Three steps up is Jobs, and the path then enters the package again by its name. The
        // target is inside although the text leaves the package, so it must be judged by where it
        // leads; the expected result is the short "../../.hidden".
        library.mediaLink(day, QStringLiteral("roundabout.mov"),
                          QStringLiteral("../../../Film.fcpbundle/.hidden"));
        library.mediaLink(day, QStringLiteral("self.mov"), *storedSelf);
        library.mediaLink(day, QStringLiteral("absolute.mov"), *storedB);
        library.mediaLink(day, QStringLiteral("gone.mov"),
                          QStringLiteral("../../../../Footage/gone.mov"));
        const QMap<QString, QString> before = linkTargets(package);
        ASSERT_EQ(before.size(), 6);

        // Both destinations are one level deeper than Jobs. An unchanged
        // "../../../../Footage/a.mov" would then lead to Elsewhere/Footage or New/Footage, where
        // there is nothing, so a link that was not rewritten cannot pass by chance.
        const QString into = other ? other->path(QStringLiteral("New/Place"))
                                   : source->path(QStringLiteral("Elsewhere/Deeper"));
        const LibraryMover::Report report = LibraryMover::move(package, into, progress, token);

        ASSERT_EQ(report.errors, QStringList());
        EXPECT_EQ(report.moved, !other);
        if (other) {
            EXPECT_EQ(report.linksChecked, 6);
        }
        // The comparison covers the missing target too: its value holds the resolved path, which
        // must still be the one on the source disk.
        EXPECT_EQ(linkTargets(report.newPath), before);
        const auto text = [&](const char* name) {
            return QString::fromUtf8(*SafeFs::readLink(
                report.newPath + QStringLiteral("/Day/Original Media/") + QLatin1String(name)));
        };
        EXPECT_EQ(text("inside.mov"), QStringLiteral("../../.hidden"));
        EXPECT_EQ(text("roundabout.mov"), QStringLiteral("../../.hidden"));
        EXPECT_EQ(text("self.mov"), QStringLiteral("../../.hidden"));
        EXPECT_EQ(text("absolute.mov"), *storedB);
        EXPECT_EQ(text("outside.mov"),
                  *DiskPaths::toStored(source->path(QStringLiteral("Footage/a.mov"))));
        // A link whose target is missing is rewritten like the others, so it will work again if
        // the file comes back to its old place.
        EXPECT_EQ(text("gone.mov"),
                  *DiskPaths::toStored(source->path(QStringLiteral("Footage/gone.mov"))));
        EXPECT_EQ(leftovers(into), QStringList());
        EXPECT_FALSE(SafeFs::lexists(package));
        if (other) {
            // The original, as it was, waits in the trash.
            const QList<TrashItem> trash = MoraTrash::read();
            ASSERT_EQ(trash.size(), 1);
            // The rewriting must happen in the copy alone: the original in the trash keeps its
            // relative text.
            EXPECT_EQ(
                QString::fromUtf8(*SafeFs::readLink(
                    trash.first().trashedPath + QStringLiteral("/Day/Original Media/outside.mov"))),
                QStringLiteral("../../../../Footage/a.mov"));
            // The trash belongs to the fixture's home and lasts through the loop, so it is emptied
            // here; otherwise the next round with two disks would find two items where it expects
            // one.
            ASSERT_TRUE(MoraTrash::eraseForever().ok());
        }
    }
}

// The destination disk pulled out mid-copy, its mount folder gone or left empty on the start-up
// disk: the move fails naming the disk, makes nothing there, and the library stays whole; once
// the disk is back the next move finishes.
TEST_F(LibraryMoverTest, APulledDestinationDiskIsNamedAndTheRetryFinishes) {
    // The disk disappears from inside the hook, so the move finds out while it is copying. Each
    // round then tries the same move again with the disk back in place.
    struct Case {
        const char* name;
        bool keepFolder;  // lazily detached, its empty mount folder left behind
    };
    for (const Case c : {Case{"unmounted", false}, Case{"lazily detached", true}}) {
        SCOPED_TRACE(c.name);
        MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("psrc")));
        MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600,
                                     uniqueLabel(QStringLiteral("pdst")));
        const QString package = makeLibrary(*source, 10, 2 * MiB);
        const Snapshot before = snapshot(package);
        const QString into = target->path(QStringLiteral("Jobs/Deep"));
        qint64 written = 0;
        bool pulled = false;
        RushExporter::testing::Hooks hooks;
        hooks.afterPiece = [&](const QString&, qint64 bytes) {
            written += bytes;
            // About 6 of 20 MiB are written by then. The flag keeps later calls from detaching the
            // disk again, and afterwards proves that the fault did strike.
            if (!pulled && written >= 6 * MiB) {
                pulled = true;
                if (c.keepFolder) {
                    // A lazy detach works even while files on the disk are open. From then on the
                    // path leads to the bare mount folder on the start-up disk, where creating the
                    // missing folders again would succeed without notice.
                    QProcess::execute(QStringLiteral("umount"),
                                      {QStringLiteral("-l"), target->mountPoint()});
                } else {
                    target->unmount();
                }
            }
        };
        LibraryMover::Report report;
        {
            // The braces end the life of the installed hooks, so the retry further down runs
            // without them.
            const RushExporter::testing::ScopedHooks installed(hooks);
            report = LibraryMover::move(package, into, progress, token);
        }
        ASSERT_TRUE(pulled);
        ASSERT_EQ(report.errors.size(), 1);
        // The user has to learn which disk is gone, so the line must carry its label; the rest of
        // the wording is left open.
        EXPECT_TRUE(report.errors.first().contains(target->label()))
            << report.errors.first().toStdString();
        // Nothing was made in the disk's place on the start-up disk.
        if (c.keepFolder) {
            EXPECT_EQ(test::entries(target->mountPoint()), QStringList());
        } else {
            EXPECT_FALSE(SafeFs::lexists(target->mountPoint()));
        }
        EXPECT_EQ(snapshot(package), before);
        EXPECT_TRUE(MoraTrash::read().isEmpty());

        ASSERT_TRUE(target->remount());
        // The failed run has already counted in the fixture's progress, so the retry gets an
        // object of its own.
        RushProgress again;
        const LibraryMover::Report retry = LibraryMover::move(package, into, again, token);
        EXPECT_EQ(retry.errors, QStringList());
        EXPECT_EQ(snapshot(retry.newPath), before);
        EXPECT_EQ(leftovers(target->mountPoint()), QStringList());
        EXPECT_FALSE(SafeFs::lexists(package));
        ASSERT_TRUE(MoraTrash::eraseForever().ok());
    }
}

// A failure says what failed, on which file or folder, and why, in the interface language.
TEST_F(LibraryMoverTest, FailuresNameTheFileAndSayWhyInTheInterfaceLanguage) {
    // Each round pairs one fault with another language, so the texts are checked as a user would
    // see them, with the path or file filled in.
    struct Case {
        const char* name;
        AppLanguage language;
        enum Fault { sourceGone, folderUnderAFile, fullDisk } fault;
    };
    for (const Case c : {Case{"library gone", AppLanguage::fr, Case::sourceGone},
                         Case{"folder under a file", AppLanguage::es, Case::folderUnderAFile},
                         Case{"full disk", AppLanguage::de, Case::fullDisk}}) {
        SCOPED_TRACE(c.name);
        MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("msrc")));
        MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600,
                                     uniqueLabel(QStringLiteral("mdst")));
        const QString package = makeLibrary(*source, 10, 2 * MiB);
        QString into = target->path(QStringLiteral("In"));
        // This is the path handed to the move. It differs from package in the first round only,
        // where it names a library that was never made; the real one stays as a witness that
        // nothing else was touched.
        QString lost = package;
        if (c.fault == Case::sourceGone) {
            lost = source->path(QStringLiteral("Jobs/Gone.fcpbundle"));
        }
        if (c.fault == Case::folderUnderAFile) {
            // A plain file stands where a folder would be needed, so creating "plain/In" fails
            // with ENOTDIR, the code used in the expected text below.
            ASSERT_TRUE(test::writeFile(target->path(QStringLiteral("plain")), "x"));
            into = target->path(QStringLiteral("plain/In"));
        }
        std::unique_ptr<test::DiskFiller> filler;
        qint64 written = 0;
        RushExporter::testing::Hooks hooks;
        hooks.afterPiece = [&](const QString&, qint64 bytes) {
            written += bytes;
            if (c.fault == Case::fullDisk && !filler && written >= 6 * MiB) {
                filler = std::make_unique<test::DiskFiller>(target->path(QStringLiteral("fill")));
            }
        };
        // The line is put into words during the move, so the language has to be set before it. It
        // can be set back straight after without changing the report.
        Lang::shared().setLanguage(c.language);
        LibraryMover::Report report;
        {
            const RushExporter::testing::ScopedHooks installed(hooks);
            report = LibraryMover::move(lost, into, progress, token);
        }
        Lang::shared().setLanguage(AppLanguage::en);
        filler.reset();
        ASSERT_EQ(report.errors.size(), 1);
        const QString line = report.errors.first();
        switch (c.fault) {
            case Case::sourceGone:
                EXPECT_EQ(
                    line,
                    QStringLiteral("La bibliothèque « %1 » n’est plus à sa place.").arg(lost));
                break;
            case Case::folderUnderAFile:
                EXPECT_EQ(line, QStringLiteral("No se pudo crear la carpeta «%1»: %2")
                                    .arg(into, systemErrorText(ENOTDIR)));
                break;
            case Case::fullDisk:
                // Which clip is being written when the space runs out is not fixed, so only the
                // start and the end of the line are compared, leaving the number open.
                EXPECT_TRUE(line.startsWith(QStringLiteral("Day/Original Media/clip")) &&
                            line.endsWith(QStringLiteral(".mov: das Volume ist voll")))
                    << line.toStdString();
                break;
        }
        EXPECT_TRUE(SafeFs::isDirectory(package));
        EXPECT_TRUE(MoraTrash::read().isEmpty());
    }
}

// ---- Crashes --------------------------------------------------------------------------

TEST(DISABLED_LibraryMoveChild, Run) {
    // The DISABLED_ prefix keeps googletest from running this in an ordinary pass; the crash tests
    // start it by its full name in a process of its own. A task is found only there.
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    CancelToken token;
    RushProgress progress;
    // The arguments are the package and the destination folder, in the order the crash tests list
    // them. The report is dropped, because the process is meant to be killed before the move
    // returns.
    LibraryMover::move(task->arguments.at(0), task->arguments.at(1), progress, token);
}

TEST(LibraryMoveCrash, AKilledCopyLeavesOnlyAHiddenCopyAndTheNextMoveSucceeds) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("dst")));
    test::TempHome home;
    const QString package = makeLibrary(*source, 4, MiB);
    const Snapshot before = snapshot(package);
    // The home's path goes along with the task, so that the child and this process work with the
    // same home. The kill comes at a named step inside the move, here after a file was copied.
    ASSERT_TRUE(test::runChildKilledAt(
        "libraryMove.fileCopied", QStringLiteral("DISABLED_LibraryMoveChild.Run"),
        {QStringLiteral("move"), home.path(), {package, target->mountPoint()}}));
    EXPECT_EQ(snapshot(package), before);
    QStringList left = test::entries(target->mountPoint());
    // ext4 makes this folder itself, so it is taken out before counting. What remains has to be a
    // single item with the temporary prefix.
    left.removeAll(QStringLiteral("lost+found"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().startsWith(RushExporter::temporaryPrefix()));
    CancelToken token;
    // The scanner must not offer the half copy as a library, which is what its hidden name is for.
    EXPECT_EQ(VolumeScanner::findBundles(test::listedVolume(*target), token).libraries,
              QStringList());

    RushProgress progress;
    const LibraryMover::Report report =
        LibraryMover::move(package, target->mountPoint(), progress, token);
    EXPECT_EQ(report.errors, QStringList());
    EXPECT_EQ(snapshot(report.newPath), before);
    EXPECT_FALSE(SafeFs::lexists(package));
}

// Killed at each step of the move, the next move of the same library into the same folder
// recognises what the killed run left and finishes it: one library at the new place, the
// original in the trash once, no partial copy or marker left, nothing lost.
TEST(LibraryMoveCrash, ARetryFinishesWhatAKilledMoveLeft) {
    // The steps differ by the kind of move: the copy steps occur between two disks, the rename
    // step within one, and the release in both.
    struct Case {
        const char* point;
        bool sameDisk;
    };
    for (const Case c :
         {Case{"libraryMove.fileCopied", false}, Case{"libraryMove.copyVerified", false},
          Case{"libraryMove.copyNamed", false}, Case{"libraryMove.released", false},
          Case{"libraryMove.renamed", true}, Case{"libraryMove.released", true}}) {
        SCOPED_TRACE(std::string(c.point) + (c.sameDisk ? " (same disk)" : " (other disk)"));
        MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("ksrc")));
        MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::btrfs, 600,
                                     uniqueLabel(QStringLiteral("kdst")));
        test::TempHome home;
        const QString package = makeLibrary(*source, 4, MiB);
        // A relative link out of the package, which the move rewrites.
        LibraryFixture(package).mediaLink(QStringLiteral("Day"), QStringLiteral("out.mov"),
                                          QStringLiteral("../../../../Media/outside.mov"));
        // The link out.mov may get a new text, so it is left out of the snapshots and checked by
        // what it reaches. The other items must match exactly, link texts included.
        const QMap<QString, QString> linksBefore = linkTargets(package);
        Snapshot before = snapshot(package);
        before.remove(QStringLiteral("/Day/Original Media/out.mov"));
        const QString into = c.sameDisk ? source->path(QStringLiteral("Moved"))
                                        : target->path(QStringLiteral("Moved"));
        ASSERT_TRUE(test::runChildKilledAt(c.point, QStringLiteral("DISABLED_LibraryMoveChild.Run"),
                                           {QStringLiteral("move"), home.path(), {package, into}}));
        // Killed, the run left a library whole somewhere.
        const QString newPath = into + QStringLiteral("/Film.fcpbundle");
        const bool atOld = SafeFs::isDirectory(package);
        const bool atNew = SafeFs::isDirectory(newPath);
        // Which of the two places holds the library depends on the step where the run was killed,
        // but at no step may both be empty.
        EXPECT_TRUE(atOld || atNew);

        CancelToken token;
        RushProgress progress;
        // The retry is given the old path even if the library has already left it. The move then
        // has to recognise its own work at the new place, and not report a missing library as it
        // does for a path that held none.
        const LibraryMover::Report report = LibraryMover::move(package, into, progress, token);
        EXPECT_EQ(report.errors, QStringList());
        Snapshot after = snapshot(report.newPath);
        after.remove(QStringLiteral("/Day/Original Media/out.mov"));
        EXPECT_EQ(after, before);
        EXPECT_EQ(linkTargets(report.newPath), linksBefore);
        EXPECT_FALSE(SafeFs::lexists(package));
        EXPECT_EQ(leftovers(into), QStringList());
        EXPECT_EQ(leftovers(report.newPath), QStringList());
        const QList<TrashItem> trash = MoraTrash::read();
        if (c.sameDisk) {
            EXPECT_TRUE(trash.isEmpty());
        } else {
            // Two runs worked on this library, yet the original may be in the trash only once,
            // whichever of them put it there.
            ASSERT_EQ(trash.size(), 1);
            EXPECT_EQ(trash.first().originalPath, package);
            Snapshot trashed = snapshot(trash.first().trashedPath);
            trashed.remove(QStringLiteral("/Day/Original Media/out.mov"));
            EXPECT_EQ(trashed, before);
        }
    }
}

// A complete copy a killed run left is taken only while it still is the library: after the
// library was worked on meanwhile, the older copy goes to the trash and the library is copied
// again, so neither version is lost.
TEST(LibraryMoveCrash, ARetryAfterTheLibraryChangedCopiesItAgain) {
    // The child is killed when its copy already has the final name, with the original still in
    // place. Editing the original then makes two differing versions, and the retry has to tell
    // them apart.
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("chsrc")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("chdst")));
    test::TempHome home;
    const QString package = makeLibrary(*source, 3, MiB);
    const QString into = target->path(QStringLiteral("Moved"));
    ASSERT_TRUE(test::runChildKilledAt("libraryMove.copyNamed",
                                       QStringLiteral("DISABLED_LibraryMoveChild.Run"),
                                       {QStringLiteral("move"), home.path(), {package, into}}));
    const QString newPath = into + QStringLiteral("/Film.fcpbundle");
    Snapshot older = snapshot(newPath);
    // The finished copy still carries the move's marker in its root, and the assertion proves it.
    // It is taken out of the expected snapshot, because the older copy must arrive in the trash
    // without it.
    ASSERT_TRUE(older.remove(QLatin1Char('/') + LibraryMover::markerName()) == 1);
    // The new content is as long as the old, 1 MiB, so comparing sizes or counting files would not
    // reveal the change.
    ASSERT_TRUE(test::writeFile(package + QStringLiteral("/Day/Original Media/clip1.mov"),
                                test::randomBytes(MiB, 77)));
    const Snapshot edited = snapshot(package);

    CancelToken token;
    RushProgress progress;
    const LibraryMover::Report report = LibraryMover::move(package, into, progress, token);
    EXPECT_EQ(report.errors, QStringList());
    EXPECT_EQ(snapshot(report.newPath), edited);
    EXPECT_FALSE(SafeFs::lexists(package));
    EXPECT_EQ(leftovers(into), QStringList());
    // The older copy and the original, each whole in the trash of its disk.
    QMap<QString, Snapshot> trashed;
    // The two items are told apart by where they stood: the older copy comes from the new place,
    // the edited original from the old one. A missing item would give an empty snapshot and fail
    // the comparison.
    for (const TrashItem& item : MoraTrash::read()) {
        trashed.insert(item.originalPath, snapshot(item.trashedPath));
    }
    EXPECT_EQ(trashed.value(package), edited);
    EXPECT_EQ(trashed.value(newPath), older);
}

}  // namespace
}  // namespace moravela
