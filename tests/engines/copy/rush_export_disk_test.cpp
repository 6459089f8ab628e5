// The copy engine on real loop-mounted volumes: a full disk, a failing source disk, a disk that
// returns other bytes than were written, clones on btrfs and xfs, and none on ext4.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engines/copy/RushAnalyzer.h"
#include "engines/copy/RushExporter.h"
#include "platform/Volumes.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/RushExportFixture.h"

using namespace moravela;
using namespace moravela::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// How many pages of a file (of its first `within` bytes, when given) are in the page cache.
qint64 residentPages(const QString& path, qint64 within = -1) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    qint64 resident = 0;
    if (size > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return -1;
        }
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> pages(static_cast<size_t>((size + page - 1) / page));
        if (::mincore(map, static_cast<size_t>(size), pages.data()) == 0) {
            const size_t counted =
                within < 0
                    ? pages.size()
                    : std::min(pages.size(), static_cast<size_t>((within + page - 1) / page));
            for (size_t i = 0; i < counted; ++i) {
                resident += pages[i] & 1;
            }
        } else {
            resident = -1;
        }
        ::munmap(map, static_cast<size_t>(size));
    }
    ::close(fd);
    return resident;
}

TEST(RushExportDisk, AFullDestinationLeavesNothingBehind) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QString());
    QTemporaryDir from;
    const QString source = from.path() + "/big.mov";
    const QByteArray data = randomBytes(48 * MiB, 31);
    ASSERT_TRUE(writeFile(source, data));
    const QString sourceHash = sha256sum(source);
    const QDateTime sourceDate = QFileInfo(source).lastModified();
    const std::optional<qint64> freeBefore = VolumeOps::availableSpace(disk->mountPoint());
    ASSERT_TRUE(freeBefore.has_value());
    ASSERT_LT(*freeBefore, data.size());
    // The margin rule would have refused this copy.
    EXPECT_FALSE(RushExporter::hasRoom(data.size(), disk->mountPoint()));

    CancelToken token;
    RushProgress progress;
    const Result<QString> result =
        RushExporter::copyVerified(source, disk->path("big.mov"), &progress, token);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().systemError(), ENOSPC);
    EXPECT_GT(progress.done(), 0) << "the disk filled up during the copy, not before";
    EXPECT_FALSE(QFileInfo::exists(disk->path("big.mov")));
    EXPECT_TRUE(test::exportrun::partialsIn(disk->mountPoint()).isEmpty());
    EXPECT_EQ(sha256sum(source), sourceHash);
    EXPECT_EQ(QFileInfo(source).lastModified(), sourceDate);
    ::sync();
    const std::optional<qint64> freeAfter = VolumeOps::availableSpace(disk->mountPoint());
    ASSERT_TRUE(freeAfter.has_value());
    EXPECT_GE(*freeAfter, *freeBefore - MiB) << "the partial copy's room was given back";
}

// A group of copies flushed together: each is still read back from the disk, so a byte the
// disk changed fails that copy alone; a stop during the read-back, or a group given up, leaves
// no temporary file.
TEST(RushExportDisk, AGroupOfCopiesIsVerifiedCopyByCopyFromTheDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 96, QString());
    QTemporaryDir from;
    QStringList sources;
    for (int i = 0; i < 3; ++i) {
        sources.append(from.path() + QStringLiteral("/r%1.mov").arg(i));
        ASSERT_TRUE(writeFile(sources.last(), randomBytes((3 + i) * MiB + 17, 60 + i)));
    }
    const auto copyName = [&](const char* prefix, int i) {
        return disk->path(QStringLiteral("%1%2.mov").arg(QLatin1String(prefix)).arg(i));
    };
    RushProgress progress;
    CancelToken token;
    int readBack = 0;
    RushExporter::testing::Hooks hooks;
    hooks.beforeReadBack = [&](const QString& temporary) {
        ++readBack;
        EXPECT_EQ(residentPages(temporary), 0) << "read back from the disk";
        if (readBack == 2) {
            const std::optional<qint64> at = physicalOffset(temporary, MiB + 5);
            EXPECT_TRUE(at && disk->flipDeviceByte(*at));
        }
    };
    RushExporter::testing::ScopedHooks scoped(hooks);
    {
        RushExporter::VerifiedCopyGroup group(&progress);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(group.write(sources[i], copyName("c", i), token).ok());
        }
        EXPECT_FALSE(QFileInfo::exists(copyName("c", 0)))
            << "no copy has its name before it is verified";
        const QList<Result<QString>> results = group.verify(token);
        ASSERT_EQ(results.size(), 3);
        for (int i : {0, 2}) {
            ASSERT_TRUE(results[i].ok());
            EXPECT_EQ(*results[i], sha256sum(sources[i]));
            EXPECT_EQ(sha256sum(copyName("c", i)), sha256sum(sources[i]));
        }
        EXPECT_TRUE(!results[1].ok() && results[1].failure() == RushExportError::mismatch);
        EXPECT_FALSE(QFileInfo::exists(copyName("c", 1)));
    }
    EXPECT_EQ(readBack, 3);
    EXPECT_TRUE(entries(disk->mountPoint()).filter(".moravela").isEmpty());

    // Stopped before the read-back: nothing is named, nothing is left.
    {
        RushExporter::VerifiedCopyGroup group(&progress);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(group.write(sources[i], copyName("s", i), token).ok());
        }
        CancelToken stopped;
        stopped.cancel();
        for (const Result<QString>& result : group.verify(stopped)) {
            EXPECT_TRUE(!result.ok() && result.failure() == RushExportError::cancelled);
        }
    }
    EXPECT_TRUE(entries(disk->mountPoint()).filter(".moravela").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copyName("s", 0)));

    // Written and never verified: the group removes them when it goes.
    {
        RushExporter::VerifiedCopyGroup group(&progress);
        ASSERT_TRUE(group.write(sources[0], copyName("d", 0), token).ok());
        ASSERT_TRUE(group.write(sources[1], copyName("d", 1), token).ok());
        EXPECT_EQ(group.size(), 2);
        EXPECT_EQ(group.bytes(), QFileInfo(sources[0]).size() + QFileInfo(sources[1]).size());
    }
    EXPECT_TRUE(entries(disk->mountPoint()).filter(".moravela").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copyName("d", 0)));
}

// Writes a 20 MiB file on disk (after some padding, so it lies well inside the volume), drops
// its cached pages so reads go to the disk, then cuts the disk after the start of the file:
// reading its middle and end fails with an I/O error. False when the file system does not tell
// where the file lies or a step failed.
bool writeFileWithUnreadableEnd(const test::LoopVolume& disk, const QString& path, int seed) {
    if (!writeFile(disk.path("pad"), QByteArray(4 * MiB, 'p')) ||
        !writeFile(path, randomBytes(20 * MiB, seed))) {
        return false;
    }
    ::sync();
    const std::optional<qint64> cut = physicalOffset(path, 9 * MiB);
    if (!cut) {
        return false;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return disk.cutDeviceAt(*cut);
}

TEST(RushExportDisk, ASourceReadErrorFailsTheCopyCleanly) {
    MORAVELA_REQUIRE_LOOP_VOLUME(sourceDisk, LoopFs::ext4, 64, QString());
    MORAVELA_REQUIRE_LOOP_VOLUME(destinationDisk, LoopFs::xfs, 300, QString());
    const QString source = sourceDisk->path("rush.mov");
    if (!writeFileWithUnreadableEnd(*sourceDisk, source, 41)) {
        GTEST_SKIP() << "the file system does not tell where the file lies";
    }

    CancelToken token;
    RushProgress progress;
    const Result<QString> result =
        RushExporter::copyVerified(source, destinationDisk->path("rush.mov"), &progress, token);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().systemError(), EIO) << result.failure().message().toStdString();
    EXPECT_FALSE(result.failure().message().isEmpty());
    EXPECT_TRUE(entries(destinationDisk->mountPoint()).isEmpty());
}

// A fingerprint of the samples that could be read would stand for another file's content: a
// file whose middle or end cannot be read has none, so it never passes as its archive copy.
TEST(RushExportDisk, AFileWithAnUnreadableSampleHasNoQuickFingerprint) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, QString());
    const QString source = disk->path("rush.mov");
    if (!writeFileWithUnreadableEnd(*disk, source, 43)) {
        GTEST_SKIP() << "the file system does not tell where the file lies";
    }
    EXPECT_FALSE(RushAnalyzer::quickFingerprint(source).has_value());
    // The padding before the cut still reads whole, so it still has one.
    EXPECT_TRUE(RushAnalyzer::quickFingerprint(disk->path("pad")).has_value());
}

TEST(RushExportDisk, VerificationReadsTheDiskNotTheCache) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, QString());
    QTemporaryDir from;
    const QString source = from.path() + "/a.mov";
    ASSERT_TRUE(writeFile(source, randomBytes(12 * MiB, 51)));

    // The disk keeps another byte than was written while the written one is still cached: only
    // a read-back that bypasses the cache sees it.
    qint64 residentBeforeReadBack = -2;
    bool flipped = false;
    RushExporter::testing::Hooks hooks;
    hooks.beforeReadBack = [&](const QString& temporary) {
        residentBeforeReadBack = residentPages(temporary);
        const std::optional<qint64> at = physicalOffset(temporary, 7 * MiB + 3);
        flipped = at && disk->flipDeviceByte(*at);
        if (!flipped) {
            ADD_FAILURE() << "offset " << (at ? *at : -1) << " errno " << errno;
        }
    };
    RushExporter::testing::ScopedHooks scoped(hooks);
    CancelToken token;
    const Result<QString> result =
        RushExporter::copyVerified(source, disk->path("a.mov"), nullptr, token);
    EXPECT_EQ(residentBeforeReadBack, 0) << "the copy's pages were dropped before the read-back";
    ASSERT_TRUE(flipped);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure() == RushExportError::mismatch);
    EXPECT_EQ(result.failure().message(),
              "The copy is not identical to the original, so it was removed.");
    EXPECT_TRUE(entries(disk->mountPoint()).filter(".moravela").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(disk->path("a.mov")));
}

// A large copy is read back part by part while the rest of it is still being written; each
// part comes from the disk, its pages dropped first. A byte the disk changed in the first part,
// or a stop while it is read back, fails the copy and leaves nothing.
TEST(RushExportDisk, ALargeCopyIsReadBackFromTheDiskWhileTheRestIsWritten) {
    enum class Fault { none, flipped, stopped };
    for (const Fault fault : {Fault::none, Fault::flipped, Fault::stopped}) {
        SCOPED_TRACE(fault == Fault::none      ? "none"
                     : fault == Fault::flipped ? "flipped"
                                               : "stopped");
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 400, QString());
        QTemporaryDir from;
        const QString source = from.path() + "/large.mov";
        constexpr qint64 size = 160 * MiB;
        ASSERT_TRUE(writeFile(source, randomBytes(size, 71)));

        std::mutex mutex;
        std::condition_variable firstPart;
        bool firstPartSeen = false;
        qint64 sizeAtFirstPart = -1;
        qint64 residentAtFirstPart = -2;
        bool flipped = false;
        CancelToken token;
        RushExporter::testing::Hooks hooks;
        hooks.afterPiece = [&](const QString&, qint64 written) {
            // Near its end the writing waits for the first part's read-back to begin.
            if (written == size - 8 * MiB) {
                std::unique_lock lock(mutex);
                firstPart.wait_for(lock, std::chrono::seconds(60), [&] { return firstPartSeen; });
            }
        };
        hooks.beforeReadBack = [&](const QString& temporary) {
            std::lock_guard lock(mutex);
            if (firstPartSeen) {
                return;
            }
            sizeAtFirstPart = QFileInfo(temporary).size();
            residentAtFirstPart = residentPages(temporary, 64 * MiB);
            if (fault == Fault::flipped) {
                const std::optional<qint64> at = physicalOffset(temporary, 5 * MiB + 7);
                flipped = at && disk->flipDeviceByte(*at);
            } else if (fault == Fault::stopped) {
                token.cancel();
            }
            firstPartSeen = true;
            firstPart.notify_all();
        };
        RushExporter::testing::ScopedHooks scoped(hooks);
        RushProgress progress;
        const Result<QString> result =
            RushExporter::copyVerified(source, disk->path("large.mov"), &progress, token);

        ASSERT_TRUE(firstPartSeen);
        EXPECT_LT(sizeAtFirstPart, size) << "read back while still being written";
        EXPECT_GE(sizeAtFirstPart, 64 * MiB);
        EXPECT_EQ(residentAtFirstPart, 0) << "the part's pages were dropped before its read-back";
        if (fault == Fault::none) {
            ASSERT_TRUE(result.ok()) << result.failure().message().toStdString();
            EXPECT_EQ(*result, sha256sum(source));
            EXPECT_EQ(sha256sum(disk->path("large.mov")), *result);
            EXPECT_EQ(progress.done(), 2 * size);
            continue;
        }
        ASSERT_FALSE(result.ok());
        if (fault == Fault::flipped) {
            EXPECT_TRUE(flipped);
            EXPECT_TRUE(result.failure() == RushExportError::mismatch);
        } else {
            EXPECT_TRUE(result.failure() == RushExportError::cancelled);
        }
        EXPECT_TRUE(entries(disk->mountPoint()).filter(".moravela").isEmpty());
        EXPECT_FALSE(QFileInfo::exists(disk->path("large.mov")));
    }
}

TEST(RushExportDisk, StopAtHalfALargeFileBetweenTwoDisks) {
    MORAVELA_REQUIRE_LOOP_VOLUME(sourceDisk, LoopFs::xfs, 300, QString());
    MORAVELA_REQUIRE_LOOP_VOLUME(destinationDisk, LoopFs::btrfs, 120, QString());
    const QString source = sourceDisk->path("large.mov");
    const QByteArray data = randomBytes(32 * MiB, 61);
    ASSERT_TRUE(writeFile(source, data));
    RushProgress progress;
    CancelToken token;
    qint64 doneAtStop = -1;
    RushExporter::testing::Hooks hooks;
    hooks.afterPiece = [&](const QString&, qint64 written) {
        if (written >= 16 * MiB && doneAtStop < 0) {
            token.cancel();
            doneAtStop = progress.done();
        }
    };
    RushExporter::testing::ScopedHooks scoped(hooks);
    const auto result =
        RushExporter::copyOrClone(source, destinationDisk->path("large.mov"), &progress, token);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure() == RushExportError::cancelled);
    EXPECT_EQ(doneAtStop, 16 * MiB);
    EXPECT_EQ(progress.done(), doneAtStop);
    EXPECT_TRUE(entries(destinationDisk->mountPoint()).isEmpty());
    EXPECT_EQ(readFile(source), data);
}

// --- clones ---

TEST(RushExportDisk, ClonesOnVolumesThatCloneAndCopiesElsewhere) {
    struct Case {
        LoopFs fs;
        int sizeMiB;
        bool clones;
    };
    for (const Case& c : {Case{LoopFs::btrfs, 120, true}, Case{LoopFs::xfs, 300, true},
                          Case{LoopFs::ext4, 64, false}}) {
        SCOPED_TRACE(fsName(c.fs).toStdString());
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, c.fs, c.sizeMiB, QString());
        const QString source = disk->path("A001.mov");
        const QByteArray data = randomBytes(10 * MiB + 17, 71);
        ASSERT_TRUE(writeFile(source, data));
        QDir().mkpath(disk->path("Moravela Archive/Lib"));
        const QString destination = disk->path("Moravela Archive/Lib/A001.mov");
        RushProgress progress;
        CancelToken token;
        const Result<RushExporter::CopyOutcome> result =
            RushExporter::copyOrClone(source, destination, &progress, token);
        ASSERT_TRUE(result.ok()) << result.failure().message().toStdString();
        EXPECT_EQ(result->cloned, c.clones);
        EXPECT_EQ(result->hash, sha256sum(source));
        EXPECT_EQ(sha256sum(destination), result->hash);
        // Source and clone hashed, or copy written and read back.
        EXPECT_EQ(progress.done(), 2 * data.size());
        EXPECT_EQ(entries(disk->path("Moravela Archive/Lib")), QStringList{"A001.mov"});
        EXPECT_EQ(QFileInfo(destination).lastModified(), QFileInfo(source).lastModified());
    }
}

TEST(RushExportDisk, TwoCloningVolumesGetACopy) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, LoopFs::btrfs, 120, QString());
    MORAVELA_REQUIRE_LOOP_VOLUME(b, LoopFs::xfs, 300, QString());
    ASSERT_TRUE(writeFile(a->path("x.mov"), randomBytes(3 * MiB, 81)));
    CancelToken token;
    const auto result =
        RushExporter::copyOrClone(a->path("x.mov"), b->path("x.mov"), nullptr, token);
    ASSERT_TRUE(result.ok()) << result.failure().message().toStdString();
    EXPECT_FALSE(result->cloned);
    EXPECT_EQ(result->hash, sha256sum(a->path("x.mov")));
}

TEST(RushExportDisk, CloneFaults) {
    // A clone that reads back differently is removed and the source stays intact; a stop during
    // the verification of a clone; a file that appears under the final name.
    enum class Fault { corrupted, stopped, taken };
    for (const Fault fault : {Fault::corrupted, Fault::stopped, Fault::taken}) {
        SCOPED_TRACE(static_cast<int>(fault));
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::btrfs, 120, QString());
        const QString source = disk->path("a.mov");
        const QByteArray data = randomBytes(9 * MiB, 91);
        ASSERT_TRUE(writeFile(source, data));
        const QString destination = disk->path("b.mov");
        CancelToken token;
        RushExporter::testing::Hooks hooks;
        hooks.beforeReadBack = [&](const QString& temporary) {
            if (fault == Fault::corrupted) {
                // Written through the file system: copy-on-write keeps the source's bytes.
                QFile t(temporary);
                ASSERT_TRUE(t.open(QIODevice::ReadWrite));
                ASSERT_TRUE(t.seek(4 * MiB));
                ASSERT_TRUE(t.putChar('\x5a' ^ data[4 * MiB]));
                t.close();
            } else if (fault == Fault::stopped) {
                token.cancel();
            }
        };
        hooks.beforeRename = [&](const QString&) {
            if (fault == Fault::taken) {
                writeFile(destination, "theirs");
            }
        };
        RushExporter::testing::ScopedHooks scoped(hooks);
        const auto result = RushExporter::copyOrClone(source, destination, nullptr, token);
        ASSERT_FALSE(result.ok());
        switch (fault) {
            case Fault::corrupted:
                EXPECT_TRUE(result.failure() == RushExportError::mismatch);
                EXPECT_FALSE(QFileInfo::exists(destination));
                break;
            case Fault::stopped:
                EXPECT_TRUE(result.failure() == RushExportError::cancelled);
                EXPECT_FALSE(QFileInfo::exists(destination));
                break;
            case Fault::taken:
                EXPECT_EQ(result.failure().systemError(), EEXIST);
                EXPECT_EQ(readFile(destination), "theirs");
                break;
        }
        EXPECT_TRUE(test::exportrun::partialsIn(disk->mountPoint()).isEmpty());
        EXPECT_EQ(readFile(source), data);
    }
}

TEST(RushExportDisk, CloneFaultsWhileSourceAndCloneAreBothRead) {
    // The source and the clone are hashed at once. Once each has hashed its first piece (both
    // readers under way), the user stops, or a byte of the clone beyond what its reader can
    // hold in its ring is changed through the file system. Either way the clone is removed,
    // nothing gets the name and the source stays as it was; a stop is honoured by both within
    // that one piece.
    enum class Fault { stopped, changed };
    for (const Fault fault : {Fault::stopped, Fault::changed}) {
        SCOPED_TRACE(fault == Fault::stopped ? "stopped" : "changed");
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::btrfs, 200, QString());
        const QString source = disk->path("a.mov");
        const qint64 piece = RushExporter::chunkSize;
        const QByteArray data = randomBytes(12 * piece, 97);
        ASSERT_TRUE(writeFile(source, data));
        const QString destination = disk->path("b.mov");
        RushProgress progress;
        CancelToken token;
        std::mutex mutex;
        std::condition_variable bothThere;
        int there = 0;
        QString clone;
        bool changed = false;
        RushExporter::testing::Hooks hooks;
        hooks.afterHashed = [&](const QString& file, qint64 hashed) {
            if (hashed != piece) {
                return;
            }
            std::unique_lock lock(mutex);
            if (file != source) {
                clone = file;
            }
            if (++there < 2) {
                bothThere.wait_for(lock, std::chrono::seconds(20), [&] { return there == 2; });
                return;
            }
            // The second file to get here acts for both, before either goes on.
            if (fault == Fault::stopped) {
                token.cancel();
            } else {
                QFile t(clone);
                changed = t.open(QIODevice::ReadWrite) && t.seek(11 * piece + 5) &&
                          t.putChar('\x5a' ^ data[11 * piece + 5]);
            }
            bothThere.notify_all();
        };
        const RushExporter::testing::ScopedHooks scoped(hooks);
        const auto result = RushExporter::copyOrClone(source, destination, &progress, token);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(there, 2);
        if (fault == Fault::stopped) {
            EXPECT_TRUE(result.failure() == RushExportError::cancelled);
            EXPECT_EQ(progress.done(), 2 * piece);
        } else {
            EXPECT_TRUE(changed);
            EXPECT_TRUE(result.failure() == RushExportError::mismatch);
        }
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_TRUE(test::exportrun::partialsIn(disk->mountPoint()).isEmpty());
        EXPECT_EQ(entries(disk->mountPoint()), QStringList{"a.mov"});
        EXPECT_EQ(readFile(source), data);
    }
}

TEST(RushExportDisk, RoomRuleKeepsTheMargin) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, QString());
    const std::optional<qint64> free = VolumeOps::availableSpace(disk->path("not/made/yet"));
    ASSERT_TRUE(free.has_value());
    ASSERT_GT(*free, 0);
    // A volume this small never has the margin to spare.
    EXPECT_FALSE(RushExporter::hasRoom(1, disk->mountPoint()));
    EXPECT_TRUE(RushExporter::hasRoom(0, disk->mountPoint()));
    EXPECT_EQ(RushExporter::spaceMargin, 500'000'000);
}

}  // namespace
