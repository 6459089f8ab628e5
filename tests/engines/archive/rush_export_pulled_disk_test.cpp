// The export run when the archive disk is pulled out: before the run, while a copy is made (the
// copy's file open, so the disk goes with a lazy unmount), and after the manifest was written.
// Nothing may be written in the disk's place on the start-up disk, nothing recorded for copies
// that are not on the disk, the caller hears which disk went, and once the disk is back the same
// export finishes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>

#include "engines/archive/ArchiveManifest.h"
#include "model/Localization.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/RushExportFixture.h"
#include "support/TestEnvironment.h"

using namespace moravela;
using namespace moravela::test::exportrun;
using moravela::test::LoopFs;
using moravela::test::sha256sum;
using moravela::test::TempHome;
using moravela::test::fcp::Fill;
using moravela::test::fcp::LibraryFixture;

namespace {

constexpr qint64 MiB = 1024 * 1024;

enum class Pull { beforeRun, atFirstCopy, afterManifest };

struct PullCase {
    const char* name;
    LoopFs fs;
    int sizeMiB;
    Pull pull;
};

const PullCase kCases[] = {
    {"ext4 before the run", LoopFs::ext4, 48, Pull::beforeRun},
    {"ext4 at the first copy", LoopFs::ext4, 48, Pull::atFirstCopy},
    {"ext4 after the manifest", LoopFs::ext4, 48, Pull::afterManifest},
    {"btrfs before the run", LoopFs::btrfs, 128, Pull::beforeRun},
    {"btrfs at the first copy", LoopFs::btrfs, 128, Pull::atFirstCopy},
    {"btrfs after the manifest", LoopFs::btrfs, 128, Pull::afterManifest},
};

bool mentions(const QStringList& lines, const QString& text) {
    for (const QString& line : lines) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

TEST(RushExportPulledDisk, NothingIsWrittenInThePlaceOfAPulledDiskAndARetryFinishes) {
    for (const PullCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, c.fs, c.sizeMiB, test::uniqueLabel("Pulled"));
        TempHome home;
        Lang::shared().setLanguage(AppLanguage::en);
        QTemporaryDir libraryDisk;
        LibraryFixture lib(libraryDisk.filePath("Lib.fcpbundle"));
        lib.event("E");
        QHash<QString, QString> sources;
        for (int i = 1; i <= 3; ++i) {
            const QString name = QStringLiteral("clip%1.mov").arg(i);
            sources.insert(name,
                           sha256sum(lib.storedMedia("E", name, 2 * MiB + i, Fill::data, 30 + i)));
        }
        const QString mountPoint = disk->mountPoint();
        const QString folder = disk->path("Moravela Archive/Lib");
        Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});

        std::atomic<bool> pulled = false;
        const auto pull = [&] {
            if (!pulled.exchange(true)) {
                EXPECT_TRUE(disk->unmount());
            }
        };
        RushExporter::testing::Hooks hooks;
        if (c.pull == Pull::beforeRun) {
            pull();
        } else if (c.pull == Pull::atFirstCopy) {
            hooks.beforeRename = [&](const QString&) { pull(); };
        } else {
            request.writeFCPXML = true;
            request.fcpxml = [&](const ArchiveManifest&, const QHash<QString, RushKind>&,
                                 const QString&) { pull(); };
        }
        Outcome o;
        {
            const RushExporter::testing::ScopedHooks installed(hooks);
            o = exportAll(request);
        }
        ASSERT_TRUE(pulled);

        // No folder stood in for the disk, and the caller reads its name.
        EXPECT_FALSE(QFileInfo::exists(mountPoint)) << "made again on the start-up disk";
        const QString named =
            c.pull == Pull::beforeRun ? QFileInfo(mountPoint).fileName() : disk->label();
        EXPECT_TRUE(mentions(o.result.errors, "“" + named + "”"))
            << o.result.errors.join('\n').toStdString();
        if (c.pull == Pull::afterManifest) {
            EXPECT_EQ(o.result.manifests.keys(), QStringList{"L"});
        } else {
            EXPECT_TRUE(o.result.manifests.isEmpty()) << "a take-out would follow it";
            EXPECT_FALSE(ArchiveIndex::folder("L").has_value());
        }

        ASSERT_TRUE(disk->remount());
        if (c.pull == Pull::atFirstCopy) {
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + ArchiveManifest::fileName))
                << "no manifest for copies the disk may not hold";
        }
        if (c.pull == Pull::afterManifest) {
            EXPECT_TRUE(inventoryOf(folder).isEmpty()) << "the inventory came after the pull";
        }

        // Back in place, the same export finishes and every copy holds its content.
        request.fcpxml = {};
        request.writeFCPXML = false;
        const Outcome again = exportAll(request);
        EXPECT_TRUE(again.result.errors.isEmpty()) << again.result.errors.join('\n').toStdString();
        EXPECT_EQ(again.result.manifests.keys(), QStringList{"L"});
        EXPECT_EQ(ArchiveIndex::folder("L"), folder);
        // A copy whose disk went before its name was given leaves its hidden, unverified
        // partial item on the disk, never a named copy; the retry copies it again.
        QStringList copies = copiesIn(folder);
        for (const QString& partial : partialsIn(folder)) {
            copies.removeAll(partial);
        }
        EXPECT_EQ(copies, (QStringList{"clip1.mov", "clip2.mov", "clip3.mov"}));
        for (auto it = sources.constBegin(); it != sources.constEnd(); ++it) {
            EXPECT_EQ(sha256sum(folder + "/" + it.key()), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(inventoryRows(folder).size(), 3);
    }
}

// A folder outside any "Moravela Archive" whose parent is gone (the disk's folder the user chose
// is missing) is not made either; a folder whose parent exists is made as before.
TEST(RushExportPulledDisk, AFolderIsMadeOnlyBelowAParentThatExists) {
    TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    QTemporaryDir libraryDisk;
    QTemporaryDir elsewhere;
    LibraryFixture lib(libraryDisk.filePath("Lib.fcpbundle"));
    lib.event("E");
    lib.storedMedia("E", "A.mov", MiB, Fill::data, 5);
    const QString missingParent = elsewhere.filePath("Gone Disk/Moravela Archive/Lib");
    const Outcome refused = exportAll(req({rushesOf("L", lib.path())}, {{"L", missingParent}}));
    EXPECT_EQ(refused.result.copied, 0);
    EXPECT_TRUE(refused.result.manifests.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath("Gone Disk")));
    ASSERT_EQ(refused.result.errors.size(), 1);
    EXPECT_TRUE(refused.result.errors.first().contains("is not connected"))
        << refused.result.errors.first().toStdString();

    const QString made = elsewhere.filePath("Moravela Archive/Lib");
    const Outcome o = exportAll(req({rushesOf("L", lib.path())}, {{"L", made}}));
    EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join('\n').toStdString();
    EXPECT_EQ(copiesIn(made), QStringList{"A.mov"});
}

// A file of the kept name and size already in the archive that the disk cannot read: the line
// names that file and the system's reason, not "differs" or a bare "could not be read", and
// nothing is copied beside it.
TEST(RushExportPulledDisk, AnUnreadableFileAlreadyInTheArchiveIsNamedWithWhy) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, test::uniqueLabel("BadCopy"));
    TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    QTemporaryDir libraryDisk;
    LibraryFixture lib(libraryDisk.filePath("Lib.fcpbundle"));
    lib.event("E");
    const QString source = lib.storedMedia("E", "A.mov", 2 * MiB, Fill::data, 7);
    const QString folder = disk->path("Moravela Archive/Lib");
    ASSERT_TRUE(test::writeFile(disk->path("pad"), QByteArray(4 * MiB, 'p')));
    const QString existing = folder + "/A.mov";
    ASSERT_TRUE(test::writeFile(existing, test::randomBytes(2 * MiB, 8)));
    ::sync();
    const std::optional<qint64> at = test::physicalOffset(existing, 0);
    if (!at) {
        GTEST_SKIP() << "the file system does not tell where the file lies";
    }
    {
        const int fd = ::open(QFile::encodeName(existing).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    ASSERT_TRUE(disk->cutDeviceAt(*at));
    const QString before = sha256sum(source);

    const Outcome o = exportAll(req({rushesOf("L", lib.path())}, {{"L", folder}}));
    ASSERT_EQ(o.result.errors.size(), 1) << o.result.errors.join('\n').toStdString();
    EXPECT_TRUE(o.result.errors.first().startsWith("A.mov: The file “" + existing +
                                                   "” already in the archive could not be read ("))
        << o.result.errors.first().toStdString();
    EXPECT_EQ(o.result.copied, 0);
    EXPECT_TRUE(o.result.manifests.isEmpty() ||
                ArchiveManifest::read(folder).value_or(ArchiveManifest{}).entries.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + "/A (2).mov"));
    EXPECT_EQ(sha256sum(source), before);
}

}  // namespace
