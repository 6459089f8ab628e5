// The export run's small copies, written in groups and made durable together, between real
// loop-mounted disks: a fault in one copy of a group fails that record alone, a disk that fills
// up within a group, a stop within a group, and many groups mixed with a large copy, all kept
// in the order of the records.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <cerrno>

#include "engines/copy/GroupedCopies.h"
#include "engines/copy/PartialSweep.h"
#include "model/Localization.h"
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

constexpr qint64 MiB = 1024 * 1024;

QString nameOf(int i) {
    return QStringLiteral("F%1.mov").arg(i, 3, 10, QLatin1Char('0'));
}

// A library of `sizes.size()` rushes F000.mov, F001.mov… on one disk, archived on another.
struct Scene {
    std::unique_ptr<test::LoopVolume> source;
    std::unique_ptr<test::LoopVolume> target;
    std::unique_ptr<LibraryFixture> library;
    QStringList sources;
    QString folder;

    void make(const QList<qint64>& sizes) {
        library = std::make_unique<LibraryFixture>(source->path("Lib.fcpbundle"));
        library->event("E");
        for (int i = 0; i < sizes.size(); ++i) {
            sources.append(library->storedMedia("E", nameOf(i), sizes[i], Fill::data, 500 + i));
        }
        folder = target->path("Moravela Archive/Lib");
    }
    Request request() const { return req({rushesOf("L", library->path())}, {{"L", folder}}); }

    // The names of the copies the manifest records, in its order.
    QStringList recorded() const {
        QStringList out;
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
        for (const ManifestEntry& e : manifest ? manifest->entries : QList<ManifestEntry>()) {
            out.append(QFileInfo(e.archivePath).fileName());
        }
        return out;
    }

    // Every copy in the folder holds its source's content and is in the inventory.
    void expectCopiesIntact(const QStringList& names) const {
        EXPECT_EQ(copiesIn(folder), names);
        const QHash<QString, QStringList> rows = inventoryRows(folder);
        EXPECT_EQ(rows.size(), names.size());
        for (const QString& name : names) {
            const QString copy = folder + "/" + name;
            EXPECT_EQ(sha256sum(copy), sha256sum(library->path() + "/E/Original Media/" + name))
                << name.toStdString();
            EXPECT_EQ(rows.value(name).value(3), sha256sum(copy)) << name.toStdString();
        }
        EXPECT_TRUE(partialsIn(folder).isEmpty());
    }
};

#define MORAVELA_EXPORT_SCENE(scene, targetMiB)                                                  \
    MORAVELA_REQUIRE_LOOP_VOLUME(scene##Source, LoopFs::ext4, 256, test::uniqueLabel("GrpSrc")); \
    MORAVELA_REQUIRE_LOOP_VOLUME(scene##Target, LoopFs::ext4, (targetMiB),                       \
                                 test::uniqueLabel("GrpDst"));                                   \
    Scene scene;                                                                                 \
    scene.source = std::move(scene##Source);                                                     \
    scene.target = std::move(scene##Target)

// A byte the disk changed in one copy of a group, and a source gone before its copy, fail those
// records alone: the other copies of the group are named, and the error lines and manifest
// entries keep the order of the records, though the later record failed first.
TEST(RushExportGroups, AFaultInOneCopyOfAGroupFailsThatRecordAlone) {
    MORAVELA_EXPORT_SCENE(scene, 64);
    TempHome home;
    scene.make({300'000, 310'000, 2 * MiB + 5, 320'000, 330'000, 340'000, 350'000, 360'000});
    const Request request = scene.request();
    const RushExporter::Plan plan = planOf(request);
    ASSERT_TRUE(QFile::remove(scene.sources[5]));

    RushExporter::testing::Hooks hooks;
    bool flipped = false;
    hooks.beforeReadBack = [&](const QString& temporary) {
        if (QFileInfo(temporary).size() == 2 * MiB + 5) {
            const std::optional<qint64> at = test::physicalOffset(temporary, MiB + 11);
            flipped = at && scene.target->flipDeviceByte(*at);
        }
    };
    RushExporter::testing::ScopedHooks scoped(hooks);
    RushProgress progress;
    CancelToken token;
    const RushExportResult r = exportPlan(request, plan, progress, token);

    ASSERT_TRUE(flipped);
    EXPECT_EQ(r.errors,
              (QStringList{nameOf(2) + ": " +
                               "The copy is not identical to the original, so it was removed.",
                           nameOf(5) + ": The file could not be read."}));
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.copied, 6);
    EXPECT_EQ(r.cloned, 0);
    const QStringList named = {nameOf(0), nameOf(1), nameOf(3), nameOf(4), nameOf(6), nameOf(7)};
    scene.expectCopiesIntact(named);
    EXPECT_EQ(scene.recorded(), named);
    EXPECT_EQ(r.manifests.keys(), QStringList{"L"});
}

// The disk fills up within a group: the copies that fit are named, every record that did not
// fit is one error line, in the order of the records, and nothing is left half written.
TEST(RushExportGroups, TheDiskFillingUpWithinAGroupFailsOnlyTheCopiesThatDidNotFit) {
    MORAVELA_EXPORT_SCENE(scene, 32);
    TempHome home;
    const std::optional<qint64> room = VolumeOps::availableSpace(scene.target->mountPoint());
    ASSERT_TRUE(room.has_value());
    // Four fit in the room; the fifth would not, even with the blocks kept for root.
    const qint64 size = *room * 2 / 9;
    ASSERT_LT(8 * size, RushExporter::kGroupBytes) << "one group";
    scene.make(QList<qint64>(8, size));
    const RushExportResult r = exportAll(scene.request()).result;

    QStringList expected;
    for (int i = 4; i < 8; ++i) {
        expected.append(nameOf(i) + ": " + systemErrorText(ENOSPC));
    }
    EXPECT_EQ(r.errors, expected);
    EXPECT_EQ(r.copied, 4);
    EXPECT_FALSE(r.cancelled);
    const QStringList named = {nameOf(0), nameOf(1), nameOf(2), nameOf(3)};
    scene.expectCopiesIntact(named);
    EXPECT_EQ(scene.recorded(), named);
}

// A stop while a group is written, or while its copies are read back: the run says it was
// cancelled, names only copies read back whole before the stop, records no manifest for the
// library and leaves no temporary file.
TEST(RushExportGroups, AStopWithinAGroupLeavesNoTemporaryFile) {
    enum class When { writingTheFourthCopy, beforeReadingBackTheThird };
    struct Case {
        const char* name;
        When when;
        QStringList named;
    };
    const Case cases[] = {
        {"while the fourth copy is written", When::writingTheFourthCopy, {}},
        {"as the third copy is about to be read back",
         When::beforeReadingBackTheThird,
         {nameOf(0), nameOf(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MORAVELA_EXPORT_SCENE(scene, 64);
        TempHome home;
        scene.make({MiB + 1, MiB + 2, MiB + 3, MiB + 4, MiB + 5, MiB + 6});
        RushProgress progress;
        CancelToken token;
        QSet<QString> written;
        int readBack = 0;
        RushExporter::testing::Hooks hooks;
        hooks.afterPiece = [&](const QString& temporary, qint64) {
            written.insert(temporary);
            if (c.when == When::writingTheFourthCopy && written.size() == 4) {
                token.cancel();
            }
        };
        hooks.beforeReadBack = [&](const QString&) {
            if (c.when == When::beforeReadingBackTheThird && ++readBack == 3) {
                token.cancel();
            }
        };
        RushExporter::testing::ScopedHooks scoped(hooks);
        const RushExportResult r = exportAll(scene.request(), progress, token).result;

        EXPECT_TRUE(r.cancelled);
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("\n").toStdString();
        EXPECT_EQ(r.copied, c.named.size());
        EXPECT_TRUE(r.manifests.isEmpty());
        EXPECT_FALSE(ArchiveManifest::read(scene.folder).has_value());
        scene.expectCopiesIntact(c.named);
        EXPECT_LE(progress.done(), progress.total());
    }
}

// A group's copies are written, flushed and closed, then read back on a worker: a sweep of the
// folder meanwhile (another run's copy, a start of the application) finds every one of them
// still held, though their write descriptors are closed, and removes none.
TEST(RushExportGroups, ASweepNeverTakesTheCopiesOfAGroupUnderWay) {
    MORAVELA_EXPORT_SCENE(scene, 64);
    TempHome home;
    scene.make({300'000, 310'000, 320'000, 330'000});
    QMutex lock;
    QList<PartialSweep::Report> sweeps;
    RushExporter::testing::Hooks hooks;
    hooks.beforeReadBack = [&](const QString&) {
        const PartialSweep::Report report = PartialSweep::sweepFolder(scene.folder);
        QMutexLocker locked(&lock);
        sweeps.append(report);
    };
    RushExporter::testing::ScopedHooks scoped(hooks);
    RushProgress progress;
    CancelToken token;
    SafeFs::FolderSyncs syncs;
    ASSERT_EQ(SafeFs::makePath(scene.folder), 0);
    RushExporter::GroupedCopies groups(progress, token, syncs);
    for (int i = 0; i < scene.sources.size(); ++i) {
        ASSERT_FALSE(groups.add(nameOf(i), scene.sources[i], scene.folder + "/" + nameOf(i),
                                QFileInfo(scene.sources[i]).size()));
    }
    ASSERT_FALSE(groups.finish());

    ASSERT_EQ(sweeps.size(), 4);
    for (const PartialSweep::Report& report : std::as_const(sweeps)) {
        EXPECT_EQ(report.removed, 0);
        EXPECT_EQ(report.inUse, 4);
    }
    EXPECT_EQ(copiesIn(scene.folder), (QStringList{nameOf(0), nameOf(1), nameOf(2), nameOf(3)}));
    EXPECT_TRUE(partialsIn(scene.folder).isEmpty());
}

// Many small files make several groups, one under way while the next is written, around a
// large file copied alone: every copy is named and recorded in the order of the records.
TEST(RushExportGroups, ManyGroupsAndALargeCopyKeepTheOrderOfTheRecords) {
    MORAVELA_EXPORT_SCENE(scene, 400);
    TempHome home;
    QList<qint64> sizes;
    for (int i = 0; i < 150; ++i) {
        sizes.append(i == 70 ? 72 * MiB : 20'000 + 4099 * i);
    }
    scene.make(sizes);
    RushProgress progress;
    CancelToken token;
    const RushExportResult r = exportAll(scene.request(), progress, token).result;

    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("\n").toStdString();
    EXPECT_EQ(r.copied, 150);
    EXPECT_EQ(progress.done(), progress.total());
    QStringList names;
    for (int i = 0; i < 150; ++i) {
        names.append(nameOf(i));
    }
    scene.expectCopiesIntact(names);
    EXPECT_EQ(scene.recorded(), names);
    EXPECT_EQ(QFileInfo(scene.folder + "/" + nameOf(0)).lastModified(),
              QFileInfo(scene.sources[0]).lastModified())
        << "a grouped copy keeps its source's dates";
}

}  // namespace
