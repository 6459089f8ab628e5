// Partial items of killed runs on real disks: a copy killed at any point leaves its hidden
// partial file, and the next copy into that folder removes it; an item a live run holds (a
// copy under way, a lock held here), a name that is not exactly a partial name and a link's
// target are never touched.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QProcess>
#include <QUuid>
#include <future>
#include <thread>

#include "engines/archive/LibraryMover.h"
#include "engines/copy/GroupedCopies.h"
#include "engines/copy/PartialSweep.h"
#include "engines/copy/RushExporter.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "support/CrashChild.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::partialsIn;
using test::uniqueLabel;

constexpr qint64 MiB = 1024 * 1024;

// Crash points of the copy engine, reached through its per-thread hooks, so the copy itself
// runs unchanged in the child.
RushExporter::testing::Hooks killingHooks() {
    RushExporter::testing::Hooks hooks;
    hooks.afterPiece = [](const QString&, qint64 written) {
        if (written > 8 * MiB) {
            CrashPoint::reach("copy.midWrite");
        }
    };
    hooks.beforeReadBack = [](const QString&) { CrashPoint::reach("copy.beforeReadBack"); };
    hooks.beforeRename = [](const QString&) { CrashPoint::reach("copy.beforeRename"); };
    hooks.afterHashed = [](const QString&, qint64) { CrashPoint::reach("copy.midVerify"); };
    return hooks;
}

// The body of the child: only ever run by the crash tests below.
TEST(DISABLED_PartialSweepChild, Run) {
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    const QStringList& a = task->arguments;
    const RushExporter::testing::ScopedHooks hooks(killingHooks());
    CancelToken token;
    RushProgress progress;
    if (task->operation == QLatin1String("copy")) {
        (void)RushExporter::copyVerified(a.at(0), a.at(1), &progress, token);
    } else if (task->operation == QLatin1String("group")) {
        RushExporter::VerifiedCopyGroup group(&progress);
        (void)group.write(a.at(0), a.at(1), token);
        (void)group.verify(token);
    } else if (task->operation == QLatin1String("clone")) {
        (void)RushExporter::copyOrClone(a.at(0), a.at(1), &progress, token, true);
    } else if (task->operation == QLatin1String("move")) {
        LibraryMover::move(a.at(0), a.at(1), progress, token);
    }
}

class PartialSweepOnDisk : public ::testing::TestWithParam<LoopFs> {};

TEST_P(PartialSweepOnDisk, AKilledCopyLeavesItsPartialFileAndTheNextCopyThereRemovesIt) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, GetParam(), 160, uniqueLabel(QStringLiteral("sweep")));
    test::TempHome home;
    struct Case {
        const char* operation;
        const char* point;
        bool clonesOnly;
    };
    const Case cases[] = {
        {"copy", "copy.midWrite", false},        {"copy", "copy.beforeReadBack", false},
        {"copy", "copy.beforeRename", false},    {"group", "copy.midWrite", false},
        {"group", "copy.beforeReadBack", false}, {"group", "copy.beforeRename", false},
        {"clone", "copy.midVerify", true},       {"clone", "copy.beforeRename", true},
    };
    const QByteArray data = test::randomBytes(20 * MiB + 5, 3);
    const QString source = disk->path(QStringLiteral("Card/A001.mov"));
    ASSERT_TRUE(test::writeFile(source, data));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " killed at " + c.point);
        if (c.clonesOnly && GetParam() == LoopFs::ext4) {
            continue;  // ext4 cannot clone: the clone falls back to the copy tried above
        }
        const QString folder = disk->path(QStringLiteral("Archive %1").arg(++round));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString destination = folder + QStringLiteral("/A001.mov");
        ASSERT_TRUE(test::runChildKilledAt(
            c.point, QStringLiteral("DISABLED_PartialSweepChild.Run"),
            {QString::fromLatin1(c.operation), home.path(), {source, destination}}));

        // The fault: the copy's partial file is left, unnamed, as large as what was written.
        const QStringList left = partialsIn(folder);
        ASSERT_EQ(left.size(), 1) << test::entries(folder).join(',').toStdString();
        EXPECT_EQ(test::entries(folder), left);
        EXPECT_FALSE(PartialItems::isInUse(folder + QLatin1Char('/') + left.first()));

        // The next copy into that folder removes it, and only it.
        const QString other = disk->path(QStringLiteral("Card/B001.mov"));
        ASSERT_TRUE(test::writeFile(other, test::randomBytes(3000, round)));
        CancelToken token;
        const Result<QString> next =
            RushExporter::copyVerified(other, folder + QStringLiteral("/B001.mov"), nullptr, token);
        ASSERT_TRUE(next.ok()) << next.failure().message().toStdString();
        EXPECT_EQ(test::entries(folder), QStringList{QStringLiteral("B001.mov")});
        EXPECT_EQ(test::readFile(source), data);
    }
}

// The locks that tell a live copy from a leftover must last through every stage of the copy,
// also after its write descriptor is closed for the read-back: a sweep (another process
// starting, another run's copy) may come at any moment.
TEST_P(PartialSweepOnDisk, ACopyUnderWayKeepsItsPartialFileWhateverTheStage) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, GetParam(), 160, uniqueLabel(QStringLiteral("live")));
    const QByteArray data = test::randomBytes(12 * MiB + 1, 5);
    const QString source = disk->path(QStringLiteral("Card/A001.mov"));
    ASSERT_TRUE(test::writeFile(source, data));
    struct Stage {
        const char* name;
        std::function<void(RushExporter::testing::Hooks&, std::function<void()>)> pauseAt;
    };
    const Stage stages[] = {
        {"mid-write",
         [](RushExporter::testing::Hooks& h, std::function<void()> pause) {
             h.afterPiece = [pause](const QString&, qint64 written) {
                 if (written == 8 * MiB) {
                     pause();
                 }
             };
         }},
        {"before read-back",
         [](RushExporter::testing::Hooks& h, std::function<void()> pause) {
             h.beforeReadBack = [pause](const QString&) { pause(); };
         }},
        {"before rename",
         [](RushExporter::testing::Hooks& h, std::function<void()> pause) {
             h.beforeRename = [pause](const QString&) { pause(); };
         }},
    };
    int round = 0;
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        const QString folder = disk->path(QStringLiteral("Live %1").arg(++round));
        ASSERT_TRUE(QDir().mkpath(folder));
        std::promise<void> reached;
        std::promise<void> resume;
        std::shared_future<void> resumed = resume.get_future().share();
        const auto pause = [&reached, resumed] {
            reached.set_value();
            resumed.wait();
        };
        std::future<Result<QString>> copy = std::async(std::launch::async, [&] {
            RushExporter::testing::Hooks hooks;
            stage.pauseAt(hooks, pause);
            const RushExporter::testing::ScopedHooks installed(hooks);
            CancelToken token;
            return RushExporter::copyVerified(source, folder + QStringLiteral("/A001.mov"), nullptr,
                                              token);
        });
        reached.get_future().wait();
        const QStringList partial = partialsIn(folder);
        ASSERT_EQ(partial.size(), 1);
        EXPECT_TRUE(PartialItems::isInUse(folder + QLatin1Char('/') + partial.first()));
        const PartialSweep::Report swept = PartialSweep::sweepFolder(folder);
        EXPECT_EQ(swept.removed, 0);
        EXPECT_EQ(swept.inUse, 1);
        EXPECT_EQ(partialsIn(folder), partial);
        resume.set_value();
        const Result<QString> done = copy.get();
        ASSERT_TRUE(done.ok()) << done.failure().message().toStdString();
        EXPECT_EQ(test::entries(folder), QStringList{QStringLiteral("A001.mov")});
        EXPECT_EQ(test::readFile(folder + QStringLiteral("/A001.mov")), data);
    }
}

// A copy whose partial file the disk would not let go (here an append-only folder refuses the
// rename and the removal) leaves it behind in a folder already swept: the next copy there sweeps
// it again instead of waiting for the next start.
TEST_P(PartialSweepOnDisk, APartialFileTheDiskKeptIsSweptByTheNextCopyThere) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, GetParam(), 160, uniqueLabel(QStringLiteral("kept")));
    const QString folder = disk->path(QStringLiteral("Moravela Archive/Film"));
    ASSERT_TRUE(QDir().mkpath(folder));
    CancelToken token;
    const auto copy = [&](const QString& name, quint32 seed) {
        const QString source = disk->path(QStringLiteral("Card/") + name);
        EXPECT_TRUE(test::writeFile(source, test::randomBytes(5000, seed)));
        return RushExporter::copyVerified(source, folder + QLatin1Char('/') + name, nullptr, token);
    };
    ASSERT_TRUE(copy(QStringLiteral("A.mov"), 1).ok());
    const auto appendOnly = [&](bool on) {
        QProcess chattr;
        chattr.start(QStringLiteral("chattr"),
                     {on ? QStringLiteral("+a") : QStringLiteral("-a"), folder});
        return chattr.waitForFinished() && chattr.exitStatus() == QProcess::NormalExit &&
               chattr.exitCode() == 0;
    };
    if (!appendOnly(true)) {
        GTEST_SKIP() << "chattr +a is not available here";
    }
    const Result<QString> refused = copy(QStringLiteral("B.mov"), 2);
    ASSERT_TRUE(appendOnly(false));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().systemError(), EPERM);
    ASSERT_EQ(partialsIn(folder).size(), 1);

    ASSERT_TRUE(copy(QStringLiteral("C.mov"), 3).ok());
    EXPECT_EQ(test::entries(folder),
              (QStringList{QStringLiteral("A.mov"), QStringLiteral("C.mov")}));
}

TEST_P(PartialSweepOnDisk, OnlyUnheldItemsNamedExactlyAsPartialItemsGo) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, GetParam(), 160, uniqueLabel(QStringLiteral("names")));
    const QString folder = disk->path(QStringLiteral("Moravela Archive/Film"));
    const QString outside = disk->path(QStringLiteral("Elsewhere"));
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto partial = [] {
        return PartialItems::prefix() + QUuid::createUuid().toString(QUuid::WithoutBraces);
    };
    // A user's files and folders whose names only look like ours.
    const QStringList kept = {
        QStringLiteral(".moravela-partial-notes.txt"),
        PartialItems::prefix() + uuid + QStringLiteral(".mov"),
        QStringLiteral("moravela-partial-") + uuid,
        QStringLiteral(".moravela-in-1234ABCD-A001.mov"),
        QStringLiteral("A001.mov"),
    };
    for (const QString& name : kept) {
        ASSERT_TRUE(test::writeFile(folder + QLatin1Char('/') + name, "the user's"));
    }
    ASSERT_TRUE(QDir().mkpath(folder + QLatin1Char('/') + PartialItems::prefix() + uuid +
                              QStringLiteral(" folder")));
    // A link to a file and one to a folder, both named like partial items: each goes as a
    // link, what it leads to stays.
    ASSERT_TRUE(test::writeFile(outside + QStringLiteral("/clip.mov"), "kept"));
    const QString fileLink = partial();
    const QString folderLink = partial();
    ASSERT_TRUE(test::symlinkTo(outside + QStringLiteral("/clip.mov"),
                                folder + QLatin1Char('/') + fileLink));
    ASSERT_TRUE(test::symlinkTo(outside, folder + QLatin1Char('/') + folderLink));
    // A leftover folder whose content holds a link out of it.
    const QString leftoverFolder = partial();
    ASSERT_TRUE(test::writeFile(folder + QLatin1Char('/') + leftoverFolder + "/Day/a.mov", "x"));
    ASSERT_TRUE(test::symlinkTo(outside, folder + QLatin1Char('/') + leftoverFolder + "/out"));
    // A leftover file, and one a live run holds (its lock taken here).
    const QString leftover = partial();
    ASSERT_TRUE(test::writeFile(folder + QLatin1Char('/') + leftover, "unverified"));
    const QString held = partial();
    ASSERT_TRUE(test::writeFile(folder + QLatin1Char('/') + held, "being written"));
    const PartialLock lock = PartialLock::hold(folder + QLatin1Char('/') + held);
    ASSERT_TRUE(lock.held());
    // A pipe named like one: removed without waiting for a writer.
    const QString pipe = partial();
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QLatin1Char('/') + pipe).constData(), 0644), 0);

    const PartialSweep::Report report = PartialSweep::sweepFolder(folder);
    EXPECT_EQ(report.removed, 5);
    EXPECT_EQ(report.inUse, 1);
    EXPECT_EQ(report.failed, 0);
    QStringList expected = kept;
    expected << held << PartialItems::prefix() + uuid + QStringLiteral(" folder");
    expected.sort();
    QStringList now = test::entries(folder);
    now.sort();
    EXPECT_EQ(now, expected);
    for (const QString& name : kept) {
        EXPECT_EQ(test::readFile(folder + QLatin1Char('/') + name), "the user's");
    }
    EXPECT_EQ(test::readFile(folder + QLatin1Char('/') + held), "being written");
    EXPECT_EQ(test::entries(outside), QStringList{QStringLiteral("clip.mov")});
    EXPECT_EQ(test::readFile(outside + QStringLiteral("/clip.mov")), "kept");
}

TEST_P(PartialSweepOnDisk, AKilledLibraryMovesPartialFolderGoesWhole) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, GetParam(), 600, uniqueLabel(QStringLiteral("move")));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("from")));
    test::TempHome home;
    const QString package = other->path(QStringLiteral("Jobs/Film.fcpbundle"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::writeFile(package + QStringLiteral("/Day/Original Media/c%1.mov").arg(i),
                                    test::randomBytes(MiB, 20 + i)));
    }
    const QString into = disk->path(QStringLiteral("Jobs"));
    ASSERT_TRUE(QDir().mkpath(into));
    ASSERT_TRUE(test::runChildKilledAt("libraryMove.fileCopied",
                                       QStringLiteral("DISABLED_PartialSweepChild.Run"),
                                       {QStringLiteral("move"), home.path(), {package, into}}));
    const QStringList left = partialsIn(into);
    ASSERT_EQ(left.size(), 1);
    ASSERT_TRUE(SafeFs::isDirectory(into + QLatin1Char('/') + left.first()));

    const PartialSweep::Report report = PartialSweep::sweepFolder(into);
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(test::entries(into), QStringList());
    EXPECT_EQ(test::entries(package + QStringLiteral("/Day/Original Media")).size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Disks, PartialSweepOnDisk, ::testing::Values(LoopFs::ext4, LoopFs::btrfs),
                         [](const ::testing::TestParamInfo<LoopFs>& info) {
                             return test::fsName(info.param).toStdString();
                         });

// The folders a start sweeps: the places of partial items, on connected disks only.
TEST(PartialSweepStart, FoldersAreThePlacesOfPartialItemsOnConnectedDisks) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("start")));
    const QString root = disk->mountPoint();
    PartialSweep::StartPlaces places;
    places.mounted = {test::listedVolume(*disk)};
    places.libraryPaths = {root + QStringLiteral("/Jobs/Film.fcpbundle"),
                           root + QStringLiteral("/Jobs/Other.fcpbundle"),
                           QStringLiteral("/media/nobody/Gone Disk/Jobs/Old.fcpbundle")};
    places.archiveFolders = {root + QStringLiteral("/Moravela Archive/Film"),
                             root + QStringLiteral("/Chosen/Moravela Archive/Other/"),
                             QStringLiteral("/Volumes/Gone Disk/Moravela Archive/Old")};
    places.archiveParents = {root + QStringLiteral("/Chosen")};
    places.moviesFolder = QStringLiteral("/home/nobody/Movies");
    const QStringList expected = {
        root,
        root + QStringLiteral("/Moravela Archive"),
        root + QStringLiteral("/Chosen/Moravela Archive"),
        root + QStringLiteral("/Moravela Archive/Film"),
        root + QStringLiteral("/Chosen/Moravela Archive/Other"),
        root + QStringLiteral("/Jobs"),
    };
    EXPECT_EQ(PartialSweep::startFolders(places), expected);
}

}  // namespace
}  // namespace moravela
