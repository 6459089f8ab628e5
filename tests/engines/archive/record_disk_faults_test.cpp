// On real disks: the disk that holds the trash's index and the link log fills up in the middle
// of a take-out, and a disk pulled out while the trash puts items back. Nothing is lost, nothing is
// half recorded, and the undo puts everything back once the disk has room again.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <QDir>
#include <memory>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinkScene.h"
#include "engines/archive/ArchiveLinker.h"
#include "engines/trash/MoraTrash.h"
#include "platform/FileClone.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "support/DiskFaults.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::links::lostOriginals;
using test::links::makeScene;
using test::links::Scene;
using test::links::snapshot;

// Puts the support folder (the trash's index, the link log and the journals) on the volume.
void supportFolderOn(const test::LoopVolume& volume) {
    const QString data = volume.path(QStringLiteral("home/.local/share"));
    QDir().mkpath(data);
    qputenv("XDG_DATA_HOME", data.toUtf8());
}

QStringList setAside() {
    return QDir(Paths::supportFolder()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files);
}

// Every entry recorded holds on disk: its link in place, its replaced item in the trash with
// its record.
void expectEntriesHold() {
    const QList<TrashItem> trash = MoraTrash::read();
    for (const ArchiveLinkBatch& batch : ArchiveLinker::loadLog()) {
        for (const ArchiveLinkEntry& entry : batch.entries) {
            EXPECT_EQ(ArchiveLinker::linkText(entry.linkPath), entry.newTarget)
                << entry.linkPath.toStdString();
            if (entry.trashID) {
                EXPECT_TRUE(std::any_of(trash.begin(), trash.end(), [&](const TrashItem& t) {
                    return t.id == *entry.trashID && SafeFs::lexists(t.trashedPath);
                })) << entry.linkPath.toStdString();
            }
        }
    }
}

class RecordDiskFaults : public ::testing::Test {
  protected:
    test::TempHome home;
};

TEST_F(RecordDiskFaults, ATakeOutWhoseRecordsDiskFillsUpLosesNothingAndIsUndoneWhole) {
    MORAVELA_REQUIRE_LOOP_VOLUME(support, LoopFs::ext4, 32, QStringLiteral("Support"));
    MORAVELA_REQUIRE_LOOP_VOLUME(media, LoopFs::ext4, 64, QStringLiteral("Media"));
    supportFolderOn(*support);
    // An earlier item, so that the trash's index exists and the take-out appends to it.
    ASSERT_TRUE(test::writeFile(media->path(QStringLiteral("loose.mov")), "loose"));
    const TrashItem loose = test::valueOf(
        MoraTrash::move(media->path(QStringLiteral("loose.mov")), QStringLiteral("r")));
    const Scene s =
        makeScene(media->path(QStringLiteral("lib")), media->path(QStringLiteral("vault")), true,
                  QStringLiteral("Film"), 1, 150);
    const QMap<QString, QString> before = snapshot(s);

    // The support disk fills up after a few changes, in the middle of the first group.
    std::unique_ptr<test::DiskFiller> filler;
    int changes = 0;
    ArchiveLinker::testing::Hooks hooks;
    hooks.beforeLink = [&](const QString&) {
        if (++changes == 20) {
            filler = std::make_unique<test::DiskFiller>(support->path(QStringLiteral("filler")));
        }
        return 0;
    };
    ArchiveLinkReport report;
    {
        const ArchiveLinker::testing::ScopedHooks scoped(hooks);
        report = ArchiveLinker::link({s.source()}, s.paths());
    }
    ASSERT_TRUE(filler && filler->ok());
    // The caller is told, and the run stopped short of the end.
    EXPECT_FALSE(report.errors.isEmpty());
    EXPECT_LT(report.linked, s.linkPaths.size());

    // Nothing set aside, nothing recorded that is not so on disk, nothing lost.
    EXPECT_TRUE(setAside().isEmpty()) << setAside().join(',').toStdString();
    EXPECT_TRUE(MoraTrash::read().contains(loose));
    expectEntriesHold();
    EXPECT_TRUE(lostOriginals(s).isEmpty()) << lostOriginals(s).join(',').toStdString();
    for (const QString& linkPath : s.linkPaths) {
        EXPECT_TRUE(SafeFs::lexists(linkPath)) << linkPath.toStdString();
    }

    filler->empty();
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
    EXPECT_TRUE(ArchiveLinkLog::journals().isEmpty());
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{loose});
    EXPECT_EQ(test::readFile(loose.trashedPath), "loose");
}

// The real renames, and the disk unplugged right after the first item went back: the flush
// that makes the restore durable cannot be made.
class UnplugAfterRename final : public FileCloneOps {
  public:
    explicit UnplugAfterRename(test::LoopVolume& volume) : volume_(volume) {}
    int cloneFile(int srcFd, int dstFd) override { return real_.cloneFile(srcFd, dstFd); }
    int renameNoReplace(const QByteArray& from, const QByteArray& to) override {
        if (!volume_.isMounted()) {
            return ENOENT;
        }
        const int error = real_.renameNoReplace(from, to);
        if (error == 0 && armed) {
            armed = false;
            unplugged = volume_.unmount();
        }
        return error;
    }
    int hardLink(const QByteArray& from, const QByteArray& to) override {
        return real_.hardLink(from, to);
    }
    bool armed = false;
    bool unplugged = false;

  private:
    test::LoopVolume& volume_;
    LinuxFileCloneOps real_;
};

TEST_F(RecordDiskFaults, ARestoreWhoseFlushFailsFailsWholeAndKeepsItsRecords) {
    MORAVELA_REQUIRE_LOOP_VOLUME(media, LoopFs::ext4, 32, QStringLiteral("Media"));
    QList<TrashItem> items;
    for (const char* name : {"a.mov", "b.mov", "c.mov"}) {
        const QString path = media->path(QStringLiteral("Day 1/") + QLatin1String(name));
        ASSERT_TRUE(test::writeFile(path, QByteArray("frames of ") + name));
        items.append(test::valueOf(MoraTrash::move(path, QStringLiteral("r"))));
    }
    const QList<TrashItem> listed = MoraTrash::read();
    ASSERT_EQ(listed.size(), 3);

    UnplugAfterRename ops(*media);
    bool restoredOk = true;
    {
        const test::Installed<FileCloneOps> installed(&ops);
        ops.armed = true;
        const Result<QStringList> restored =
            MoraTrash::restore({items[0].id, items[1].id, items[2].id});
        restoredOk = restored.ok();
        EXPECT_TRUE(restoredOk || !restored.failure().message().isEmpty());
    }
    ASSERT_TRUE(ops.unplugged);
    // The caller is told, and the index forgot nothing: every item keeps its record.
    EXPECT_FALSE(restoredOk);
    EXPECT_EQ(MoraTrash::read(), listed);

    ASSERT_TRUE(media->remount());
    // Each item is whole at one of its two places: back in the trash where its record says,
    // or at its original place where its way back to the trash was barred.
    for (const TrashItem& item : items) {
        const QByteArray expected = "frames of " + item.displayName().toUtf8();
        const bool inTrash = SafeFs::lexists(item.trashedPath);
        const bool atOrigin = SafeFs::lexists(item.originalPath);
        EXPECT_NE(inTrash, atOrigin) << item.originalPath.toStdString();
        EXPECT_EQ(test::readFile(inTrash ? item.trashedPath : item.originalPath), expected);
    }
    // The items that stayed in the trash come back with the next restore.
    QSet<QUuid> inTrash;
    for (const TrashItem& item : items) {
        if (SafeFs::lexists(item.trashedPath)) {
            inTrash.insert(item.id);
        }
    }
    EXPECT_FALSE(inTrash.isEmpty());
    EXPECT_TRUE(test::valueOf(MoraTrash::restore(inTrash)).isEmpty());
    for (const TrashItem& item : items) {
        EXPECT_EQ(test::readFile(item.originalPath), "frames of " + item.displayName().toUtf8());
    }
}

}  // namespace
}  // namespace moravela
