// The export run between real loop-mounted disks: generated libraries archived on another disk
// and checked against sha256sum, a destination that fills up, a full disk at the end of a run,
// and files moved rather than copied on the archive's own disk.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "model/Localization.h"
#include "platform/FileClone.h"
#include "platform/Volumes.h"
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

// Runs the export against freshly made loop volumes and compares what it reports with what lies on
// disk. Each test builds libraries with generated content, turns them into a request that maps
// every library to an archive folder, and calls exportAll. It then checks the outcome's counters
// and errors, the copies in the folder, the inventory rows and the manifest against each other.
// The contents are seeded, so an equal size and seed give the same bytes, and a test chooses
// through them which files count as duplicates.
constexpr qint64 MiB = 1024 * 1024;

TEST(RushExportOnDisks, GeneratedLibrariesArchivedOnAnotherDiskMatchSha256sum) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 200, test::uniqueLabel("Footage"));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::xfs, 300, test::uniqueLabel("Arch"));
    TempHome home;
    test::fcp::LibraryShape shape;
    shape.events = 2;
    shape.storedMedia = 3;
    shape.links = 3;
    // The odd 123 bytes keep the size off a whole MiB, so a copy made in blocks has to get a short
    // last piece right: 3145851 bytes in all.
    shape.mediaSize = 3 * MiB + 123;
    shape.fill = Fill::data;
    Request request;
    QList<LibraryRushes> libraries;
    for (int i = 1; i <= 3; ++i) {
        const QString package = source->path(QString("Projects/Job %1.fcpbundle").arg(i));
        ASSERT_FALSE(test::fcp::generateLibrary(package, shape, source->path("Media")).isEmpty());
        // Contents of their own beside the shared ones the generator makes.
        for (int k = 0; k < 2; ++k) {
            // Size and seed both depend on i and k, so these six files differ from each other:
            // library 1 gets MiB + 17 bytes from seed 1010, library 3 ends with MiB + 52 bytes
            // from seed 1031.
            test::fcp::writeFile(package + QString("/Day 1/Original Media/Own %1.mov").arg(k),
                                 MiB + 17 * i + k, Fill::data, 1000 + 10 * i + k);
        }
        libraries.append(rushesOf(QString("id %1").arg(i), package));
    }
    request.libraries = libraries;
    // The names are worked out from the whole list in one call and looked up by library ID, the
    // same key the request uses for its folders.
    const QHash<QString, QString> names = RushExporter::folderNames(libraries);
    for (const LibraryRushes& l : libraries) {
        request.folders.insert(l.libraryID,
                               target->path("Moravela Archive/" + names.value(l.libraryID)));
    }

    RushProgress progress;
    CancelToken token;
    const Outcome o = exportAll(request, progress, token);
    EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join("\n").toStdString();
    EXPECT_FALSE(o.result.cancelled);
    EXPECT_EQ(o.result.skipped, 3 * 2 * 2) << "the missing and the offline link of every event";
    // A clone shares blocks within one file system, so nothing can be cloned from the ext4 volume
    // to the xfs one.
    EXPECT_EQ(o.result.cloned, 0);
    EXPECT_GT(o.result.duplicatesSkipped, 0);
    // Skipped links and duplicates must not leave the bar short of its end.
    EXPECT_EQ(progress.done(), progress.total());
    ASSERT_EQ(o.result.folders.size(), 3);

    for (const LibraryRushes& l : libraries) {
        const QString folder = request.folders.value(l.libraryID);
        SCOPED_TRACE(folder.toStdString());
        // The inventory lists every copy in the folder, with its true hash and size.
        const QHash<QString, QStringList> rows = inventoryRows(folder);
        // The keys of a QHash come in no fixed order, so they are sorted before being compared
        // with the folder's list.
        QStringList listed = rows.keys();
        listed.sort();
        EXPECT_EQ(listed, copiesIn(folder));
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
            const QString copy = folder + "/" + it.key();
            const QStringList& row = it.value();
            // This stops the test on a short row, because the checks below index into it: 2 is the
            // size, 3 the fingerprint and 5 the path of the original.
            ASSERT_EQ(row.size(), 9);
            EXPECT_EQ(row[3], sha256sum(copy)) << it.key().toStdString();
            EXPECT_EQ(row[2].toLongLong(), QFileInfo(copy).size());
            EXPECT_EQ(sha256sum(row[5]), row[3]) << "the original holds the same content";
        }
        // Every planned rush is recorded, pointing at a copy of its own content.
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
        ASSERT_TRUE(manifest.has_value());
        // The manifest has an entry for each planned rush, duplicates included, while the
        // inventory has one row for each copy. Several entries can therefore lead to the same row.
        EXPECT_EQ(manifest->entries.size(), o.plan.value(l.libraryID).size());
        for (const ManifestEntry& e : manifest->entries) {
            // The lookup goes by the copy's file name. A missing row gives an empty string here,
            // so the comparison fails instead of reading out of range.
            EXPECT_EQ(e.hash, rows.value(QFileInfo(e.archivePath).fileName()).value(3));
            EXPECT_EQ(sha256sum(e.sourcePath), e.hash) << e.sourcePath.toStdString();
        }
        EXPECT_TRUE(partialsIn(folder).isEmpty());
    }
}

TEST(RushExportOnDisks, ADestinationThatFillsUpLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 128, test::uniqueLabel("Footage"));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 32, test::uniqueLabel("Small"));
    TempHome home;
    // The free space is measured before anything is written, because the size of B.mov is derived
    // from it.
    const std::optional<qint64> room = VolumeOps::availableSpace(target->mountPoint());
    ASSERT_TRUE(room.has_value());
    LibraryFixture lib(source->path("Lib.fcpbundle"));
    lib.event("E");
    QHash<QString, QString> sources;
    const struct {
        const char* name;
        // B.mov is 8 MiB larger than the room on the empty disk, so it can never fit. The other
        // three need about 9 MiB together and do fit.
        qint64 size;
    } files[] = {
        {"A.mov", 4 * MiB}, {"B.mov", *room + 8 * MiB}, {"C.mov", 4 * MiB}, {"D.mov", MiB + 1}};
    for (quint64 seed = 0; const auto& f : files) {
        // Each file takes the next seed. With a shared one, A.mov and C.mov, both 4 MiB, would be
        // identical and one would be dropped as a duplicate.
        const QString path = lib.storedMedia("E", f.name, f.size, Fill::data, ++seed);
        sources.insert(f.name, sha256sum(path));
    }
    const QString folder = target->path("Moravela Archive/Lib");
    const Outcome o = exportAll(req({rushesOf("L", lib.path())}, {{"L", folder}}));

    EXPECT_EQ(o.result.errors, QStringList{"B.mov: " + systemErrorText(ENOSPC)});
    // C.mov and D.mov come after the failure and still succeed, which needs the space taken by the
    // unfinished B.mov to be given back first.
    EXPECT_EQ(o.result.copied, 3);
    EXPECT_FALSE(o.result.cancelled);
    EXPECT_EQ(copiesIn(folder), (QStringList{"A.mov", "C.mov", "D.mov"}));
    EXPECT_TRUE(partialsIn(folder).isEmpty());
    for (auto it = sources.constBegin(); it != sources.constEnd(); ++it) {
        EXPECT_EQ(sha256sum(lib.path() + "/E/Original Media/" + it.key()), it.value())
            << "the original is untouched";
    }
    const QHash<QString, QStringList> rows = inventoryRows(folder);
    EXPECT_EQ(rows.size(), 3);
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        EXPECT_EQ(it.value().value(3), sources.value(it.key()));
        EXPECT_EQ(sha256sum(folder + "/" + it.key()), sources.value(it.key()));
    }
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->entries.size(), 3);
    // One failed file does not withhold the library's manifest: it is reported with the three
    // files that were archived.
    EXPECT_EQ(o.result.manifests.keys(), QStringList{"L"});
}

TEST(RushExportOnDisks, AFullDiskKeepsTheFolderPreviousManifestAndInventory) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("Full"));
    TempHome home;
    // The language is shared by the whole process. A destructor restores it even when a failed
    // ASSERT returns early, so later tests don't inherit French.
    struct LanguageReset {
        ~LanguageReset() {
            Lang::shared().setLanguage(AppLanguage::system);
            Lang::shared().resetSystemEnvironment();
        }
    } reset;
    Lang::shared().setSystemEnvironment({"en"}, QLocale("en_US"));
    Lang::shared().setLanguage(AppLanguage::en);

    LibraryFixture lib(disk->path("Lib.fcpbundle"));
    lib.event("E");
    lib.storedMedia("E", "A.mov", 2 * MiB, Fill::data, 1);
    lib.storedMedia("E", "B.mov", MiB, Fill::data, 2);
    const QString folder = disk->path("Moravela Archive/Lib");
    Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
    ASSERT_TRUE(exportAll(request).result.errors.isEmpty());
    // Both files are kept byte for byte, as the failing run below must leave them exactly as they
    // are.
    const QByteArray manifestBefore = test::readFile(folder + "/" + ArchiveManifest::fileName);
    const QByteArray inventoryBefore = test::readFile(folder + "/Inventory.csv");
    ASSERT_FALSE(manifestBefore.isEmpty());
    ASSERT_FALSE(inventoryBefore.isEmpty());

    // The inventory's file name follows the language, so the next run would replace Inventory.csv
    // with Inventaire.csv. That makes it visible if the old one is removed before the new one is
    // written.
    Lang::shared().setLanguage(AppLanguage::fr);
    {
        // The filler lives only in this block, and the run after the block counts on having room
        // again.
        test::DiskFiller filler(disk->path("filler"));
        ASSERT_TRUE(filler.ok());
        ASSERT_EQ(VolumeOps::availableSpace(disk->mountPoint()), 0);
        ::sleep(1);  // a new manifest would carry another date
        const Outcome o = exportAll(request);
        // Both media files are recognised as archived and need no space, so the run gets as far as
        // writing its records before the full disk stops it.
        EXPECT_EQ(o.result.alreadyArchived, 2);
        EXPECT_TRUE(o.result.manifests.isEmpty()) << "no take-out after a manifest not written";
        EXPECT_EQ(o.result.errors, QStringList{folder + "/" + ArchiveManifest::fileName + ": " +
                                               systemErrorText(ENOSPC)});
        EXPECT_EQ(test::readFile(folder + "/" + ArchiveManifest::fileName), manifestBefore);
        EXPECT_EQ(test::readFile(folder + "/Inventory.csv"), inventoryBefore);
        EXPECT_FALSE(QFileInfo::exists(folder + "/Inventaire.csv"));
        EXPECT_EQ(inventoryOf(folder).size(), 3) << "the old inventory still reads";
        EXPECT_EQ(copiesIn(folder), (QStringList{"A.mov", "B.mov"}));
    }
    // With room again, the next run records everything.
    const Outcome o = exportAll(request);
    EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join("\n").toStdString();
    EXPECT_EQ(o.result.manifests.keys(), QStringList{"L"});
    // Once the new inventory can be written, the one under the English name goes, so the folder
    // does not keep two.
    EXPECT_FALSE(QFileInfo::exists(folder + "/Inventory.csv"));
    EXPECT_EQ(inventoryOf(folder).size(), 3);
    EXPECT_NE(test::readFile(folder + "/" + ArchiveManifest::fileName), manifestBefore);
}

TEST(RushExportOnDisks, FilesOnTheArchiveDiskAreMovedWhereNoCloneCanBeMade) {
    struct Case {
        LoopFs fs;
        int sizeMiB;
        // Whether the file system can share blocks between files. It selects which half of the
        // checks below applies.
        bool clones;
    };
    for (const Case& c : {Case{LoopFs::ext4, 32, false}, Case{LoopFs::btrfs, 120, true}}) {
        SCOPED_TRACE(test::fsName(c.fs).toStdString());
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, c.fs, c.sizeMiB, test::uniqueLabel("Same"));
        TempHome home;
        LibraryFixture lib(disk->path("Libs/Lib.fcpbundle"));
        lib.event("E");
        const QString in = lib.storedMedia("E", "In.mov", 300000, Fill::data, 1);
        // Same size and seed as In.mov, so this is a duplicate of it inside the same library.
        const QString inCopy = lib.storedMedia("E", "In copy.mov", 300000, Fill::data, 1);
        const QString out =
            test::fcp::writeFile(disk->path("Footage/Out.mov"), 200000, Fill::data, 2);
        lib.mediaLink("E", "Out.mov", out);
        LibraryFixture otherLib(disk->path("Libs/Other.fcpbundle"));
        otherLib.event("E");
        const QString other = otherLib.storedMedia("E", "Other.mov", 100000, Fill::data, 3);
        // The link leads from one library to a file stored inside another, on the same disk.
        lib.mediaLink("E", "Other.mov", other);
        const QString folder = disk->path("Moravela Archive/Lib");
        Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
        // All four files are offered for moving. Which of them really are moved is the export's
        // decision, and that is what the checks below pin down.
        request.movable = {in, inCopy, out, other};
        const QByteArray inBytes = test::readFile(in);

        const Outcome o = exportAll(request);
        EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join("\n").toStdString();
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
        ASSERT_TRUE(manifest.has_value());
        const QHash<QString, QStringList> rows = inventoryRows(folder);
        if (c.clones) {
            EXPECT_EQ(o.result.moved, 0);
            // Four files make three clones, since In copy.mov shares the archive copy of In.mov.
            EXPECT_EQ(o.result.cloned, 3);
            EXPECT_TRUE(o.result.sameDiskCopies.isEmpty());
            EXPECT_EQ(copiesIn(folder), (QStringList{"In.mov", "Other.mov", "Out.mov"}));
            for (const ManifestEntry& e : manifest->entries) {
                EXPECT_FALSE(e.moveFrom.has_value());
            }
            continue;
        }
        EXPECT_EQ(o.result.moved, 2);
        // In.mov and Out.mov: 300000 + 200000 bytes. The duplicate's 300000 are not counted.
        EXPECT_EQ(o.result.movedBytes, 500000);
        EXPECT_EQ(o.result.copied, 1) << "a file inside another library is never moved";
        EXPECT_EQ(o.result.sameDiskCopies, QStringList{other});
        // The export only records the moves. The originals stay in place, and just the real copy
        // is in the folder.
        EXPECT_EQ(copiesIn(folder), QStringList{"Other.mov"}) << "nothing moved yet";
        EXPECT_EQ(test::readFile(in), inBytes);
        // The moved files' own entries come first and carry where to move them from.
        ASSERT_EQ(manifest->entries.size(), 4);
        const QList<ManifestEntry>& e = manifest->entries;
        EXPECT_EQ(e[0].linkPath, in);
        EXPECT_EQ(e[0].moveFrom, in);
        // The manifest leaves the fingerprint of a file to be moved empty, although the inventory
        // does list it.
        EXPECT_EQ(e[0].hash, "");
        EXPECT_EQ(e[1].moveFrom, out);
        // The entry already names the place in the archive, where no file lies yet.
        EXPECT_EQ(e[1].archivePath, folder + "/Out.mov");
        EXPECT_EQ(e[2].linkPath, inCopy);
        // The duplicate's entry points to the place planned for In.mov, so both library files lead
        // to one archived file.
        EXPECT_EQ(e[2].archivePath, folder + "/In.mov");
        EXPECT_FALSE(e[2].moveFrom.has_value()) << "its duplicate is not moved too";
        EXPECT_FALSE(e[3].moveFrom.has_value());
        EXPECT_EQ(e[3].hash, sha256sum(other));
        // The inventory lists every file's fingerprint, read before the take-out moves it.
        EXPECT_EQ(rows.value("In.mov").value(3), sha256sum(in));
        EXPECT_EQ(rows.value("Out.mov").value(3), sha256sum(out));
        // Column 7 names the duplicates that a row stands for.
        EXPECT_EQ(rows.value("In.mov").value(7), "In copy.mov");
    }
}

}  // namespace
