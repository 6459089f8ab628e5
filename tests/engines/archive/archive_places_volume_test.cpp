/*
 * Mounts small loop volumes and checks, on real file systems, where archive folders are placed,
 * how questions about a disk are answered for paths not created yet, when a copy is refused for
 * lack of room, and how manifest paths under /Volumes are read on the local mount. Each test first
 * asks for a volume, which the macro hands over as `disk`, and builds its paths from it. The first
 * test adds a temporary home, because the index entries and chosen parents it stores decide what
 * its later calls return.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::LoopFs;
using test::uniqueLabel;
using test::writeFile;

TEST(ArchivePlacesOnRealDisks, EachDiskKeepsItsOwnArchiveAndTheStartupDiskUsesMovies) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("Rushes"));
    test::TempHome home;
    QTemporaryDir startup;  // on the start-up disk, like the home folder
    // The start-up case expects the Movies folder, which holds only if the temporary folder and
    // the home folder are one volume. With a separate mount for temporary files the library would
    // count as being on another disk.
    ASSERT_TRUE(ArchivePlaces::volumeURL(startup.path()) ==
                ArchivePlaces::volumeURL(QDir::homePath()))
        << "the temporary folder must share the home folder's disk";

    const QString onDisk = disk->path(QStringLiteral("Jobs/Wedding.fcpbundle"));
    const QString notYet = disk->path(QStringLiteral("Later/Trip.fcpbundle"));
    const QString onStartup = startup.filePath(QStringLiteral("Wedding.fcpbundle"));
    ASSERT_TRUE(QDir().mkpath(onDisk));
    ASSERT_TRUE(QDir().mkpath(onStartup));
    const QString archiveRoot = disk->mountPoint() + QStringLiteral("/Moravela Archive/");

    struct Case {
        const char* label;
        QString libraryPath;
        QString name;
        QString expected;
    };
    // The second case also shows the name rule: in "A/B: C " the slash and the colon each become a
    // dash and the trailing blank goes, which gives "A-B- C".
    const QList<Case> cases = {
        {"library on another disk", onDisk, "Wedding", archiveRoot + "Wedding"},
        {"library not created yet", notYet, "A/B: C ", archiveRoot + "A-B- C"},
        {"library on the start-up disk", onStartup, "Wedding",
         Paths::moviesFolder() + "/Moravela Archive/Wedding"},
    };
    for (const Case& c : cases) {
        // The label makes an id of its own for each case, so no index entry or chosen parent
        // answers in place of the disk rule.
        EXPECT_EQ(ArchivePlaces::folder(QStringLiteral("id ") + QLatin1String(c.label), c.name,
                                        c.libraryPath)
                      .toStdString(),
                  c.expected.toStdString())
            << c.label;
    }

    // An existing indexed folder on the other disk wins for the library of the start-up disk;
    // a parent chosen on the start-up disk then sends it back there.
    const QString id = QStringLiteral("startup|Wedding.fcpbundle");
    // The name differs from the plain "Wedding" the rule would build, so getting it back proves
    // that the index was read.
    const QString indexed = archiveRoot + QStringLiteral("Wedding (2)");
    ASSERT_TRUE(QDir().mkpath(indexed));
    ArchiveIndex::set(indexed, id);
    EXPECT_EQ(ArchivePlaces::folder(id, QStringLiteral("Wedding"), onStartup), indexed);
    // The index still names the folder on the other disk here. It loses because the chosen parent
    // lies on a different disk.
    ArchivePlaces::setOverride(startup.path(), {id});
    EXPECT_EQ(ArchivePlaces::folder(id, QStringLiteral("Wedding"), onStartup),
              startup.path() + QStringLiteral("/Moravela Archive/Wedding"));
    // The parent is back on the indexed folder's disk. The indexed folder wins again although it
    // lies beside "Other" and not inside it.
    ArchivePlaces::setOverride(disk->mountPoint() + QStringLiteral("/Moravela Archive/Other"),
                               {id});
    EXPECT_EQ(ArchivePlaces::folder(id, QStringLiteral("Wedding"), onStartup), indexed);
}

TEST(ArchivePlacesOnRealDisks, DiskOperationsAnswerForPathsThatDoNotExistYet) {
    const QString label = uniqueLabel("ArchDisk");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    QTemporaryDir startup;
    // Nothing below the mount point exists, so each answer has to come from the nearest existing
    // parent, the mount point itself.
    const QString future = disk->path(QStringLiteral("Moravela Archive/Lib/clip.mov"));

    EXPECT_EQ(ArchivePlaces::existing(future), disk->mountPoint());
    EXPECT_EQ(ArchivePlaces::volumeURL(future), disk->mountPoint());
    EXPECT_EQ(ArchivePlaces::volumeName(future), label);
    EXPECT_TRUE(ArchivePlaces::sameVolume(future, disk->mountPoint()));
    EXPECT_FALSE(ArchivePlaces::sameVolume(future, startup.path()));
    EXPECT_FALSE(ArchivePlaces::supportsCloning(future)) << "ext4 makes no clones";
}

TEST(ArchivePlacesOnRealDisks, SpaceRuleReadsTheDestinationDisk) {
    const QString label = uniqueLabel("Small");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    Lang::shared().setLanguage(AppLanguage::en);
    Lang::shared().setSystemEnvironment({"en-US"},
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    const QString destination = disk->path(QStringLiteral("Moravela Archive/Lib"));

    // Zero bytes pass even though a 16 MB disk can never keep 500 MB free; a single byte is
    // already refused.
    EXPECT_FALSE(ArchivePlaces::spaceProblem(0, destination));
    const std::optional<QString> message = ArchivePlaces::spaceProblem(1, destination);
    const QString oneByte = byteCountText(1);
    // Reset before the assertion: a failing ASSERT_TRUE leaves the test at once and would keep the
    // environment set for later tests.
    Lang::shared().resetSystemEnvironment();
    ASSERT_TRUE(message);
    // The free space stands between this start and the checked ending, and is left out because it
    // depends on the file system.
    const QString expectedStart =
        QStringLiteral("Not enough room on %1: %2 needed and 500 MB kept free, ")
            .arg(label, oneByte);
    EXPECT_TRUE(message->startsWith(expectedStart)) << message->toStdString();
    EXPECT_TRUE(
        message->endsWith(QStringLiteral(" left. Choose another disk or free some space.")));
}

TEST(ArchivePlacesOnRealDisks, ManifestPathsOfOtherDisksAreReadOnTheirMount) {
    const QString label = uniqueLabel("Arch");
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, label);
    QTemporaryDir startup;
    const QString lib = QDir(startup.path()).canonicalPath() + QStringLiteral("/Lib.fcpbundle");
    ASSERT_TRUE(QDir().mkpath(lib + QStringLiteral("/E/Original Media")));
    const QString arch = disk->path(QStringLiteral("Moravela Archive/Lib"));
    ASSERT_TRUE(writeFile(arch + QStringLiteral("/a.mov"), "a"));

    // The manifest records the disk under /Volumes and its label, while the disk is really mounted
    // at another path here.
    const QString stored =
        QStringLiteral("/Volumes/") + label + QStringLiteral("/Moravela Archive/Lib");
    ArchiveManifest m;
    m.libraryID = QStringLiteral("V|Lib.fcpbundle");
    m.libraryPath = lib;
    m.date = QDateTime::currentDateTimeUtc();
    ManifestEntry good;
    good.linkPath = lib + QStringLiteral("/E/Original Media/a.mov");
    good.archivePath = stored + QStringLiteral("/a.mov");
    // Link and disk are fine in this entry; only its archive path, outside "Moravela Archive/Lib",
    // may exclude it.
    ManifestEntry escape = good;
    escape.linkPath = lib + QStringLiteral("/E/Original Media/b.mov");
    escape.archivePath = QStringLiteral("/Volumes/") + label + QStringLiteral("/elsewhere/b.mov");
    m.entries = {good, escape};

    EXPECT_TRUE(ArchiveManifest::archivePathIsInside(good.archivePath, arch));
    EXPECT_FALSE(ArchiveManifest::archivePathIsInside(escape.archivePath, arch));
    const QList<ManifestEntry> trusted = m.trustedEntries(lib, arch);
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(trusted[0].archivePath, arch + QStringLiteral("/a.mov")) << "made local";

    // With the disk gone its label leads to no mount, so even the entry accepted above is refused.
    ASSERT_TRUE(disk->unmount());
    EXPECT_FALSE(ArchiveManifest::archivePathIsInside(good.archivePath, arch))
        << "nothing on an offline disk is acted upon";
    EXPECT_TRUE(m.trustedEntries(lib, arch).isEmpty());
}

}  // namespace
}  // namespace moravela
