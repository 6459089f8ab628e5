// The room check of a plan on real disks: clones need nothing, a copy onto the same disk
// without clones needs room unless the take-out moves it, disks are added up, and what is
// archived already is never counted.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engines/archive/ArchivePlaces.h"
#include "store/rushes/RushesSheet.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::LoopVolume;
using test::fcp::Fill;

constexpr qint64 kSize = 1 << 20;

RushExporter::Planned planned(const QString& source, const QString& folder,
                              const QString& name = {}) {
    RushExporter::Planned p;
    p.item.linkPath = source;
    p.item.sourcePath = source;
    p.item.fileName = name.isEmpty() ? source.section(QLatin1Char('/'), -1) : name;
    p.item.size = QFileInfo(source).size();
    p.item.available = true;
    p.keptSource = source;
    p.keptName = p.item.fileName;
    p.folder = folder;
    return p;
}

QString rush(const QString& path, quint64 seed) {
    return test::fcp::writeFile(path, kSize, Fill::data, seed);
}

struct Expected {
    int problems = 0;
    bool allClones = false;
    bool sameDiskNoClone = false;
};

void expect(const RushesSheet::Assessment& a, const Expected& e) {
    EXPECT_EQ(a.problems.size(), e.problems) << a.problems.join('\n').toStdString();
    EXPECT_EQ(a.allClones, e.allClones);
    EXPECT_EQ(a.sameDiskNoClone, e.sameDiskNoClone);
}

TEST(RushesAssess, ASameDiskCloneNeedsNoRoom) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::btrfs, 160, test::uniqueLabel("rsclone"));
    const QString folder = disk->path("Moravela Archive/Film");
    const RushExporter::Plan plan = {
        {"lib", {planned(rush(disk->path("Footage/a.mov"), 1), folder)}}};
    // The disk has far less than the 500 MB margin free: any byte counted would give a message.
    for (bool move : {false, true}) {
        SCOPED_TRACE(move);
        expect(RushesSheet::assess(plan, move), {0, true, false});
    }
}

TEST(RushesAssess, ASameDiskCopyWithoutClonesNeedsRoomUnlessTheTakeOutMovesIt) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, test::uniqueLabel("rsnoclone"));
    const QString folder = disk->path("Moravela Archive/Film");
    const QString a = rush(disk->path("Footage/a.mov"), 1);
    // Two names of one content, planned under one kept source: counted once.
    const RushExporter::Plan plan = {
        {"lib", {planned(a, folder), planned(a, folder, QStringLiteral("a copy.mov"))}}};
    const RushesSheet::Assessment copying = RushesSheet::assess(plan, false);
    expect(copying, {1, false, true});
    EXPECT_EQ(copying.problems.value(0), ArchivePlaces::spaceProblem(kSize, folder).value_or(""));
    EXPECT_TRUE(copying.problems.value(0).contains(disk->label()));
    expect(RushesSheet::assess(plan, true), {0, false, true});
}

TEST(RushesAssess, TwoArchiveFoldersOnOneDiskGiveOneMessage) {
    test::TempHome home;
    QTemporaryDir sources;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("rstwo"));
    const QString one = disk->path("Moravela Archive/One");
    const QString two = disk->path("Moravela Archive/Two");
    const RushExporter::Plan plan = {
        {"one", {planned(rush(sources.path() + "/a.mov", 1), one)}},
        {"two", {planned(rush(sources.path() + "/b.mov", 2), two)}},
    };
    const RushesSheet::Assessment found = RushesSheet::assess(plan, true);
    expect(found, {1, false, false});
    // The needed bytes of both folders, measured on the disk they share.
    const std::optional<QString> both = ArchivePlaces::spaceProblem(2 * kSize, one);
    ASSERT_TRUE(both);
    EXPECT_EQ(found.problems.value(0), *both);
}

TEST(RushesAssess, EverythingArchivedGivesNoFlagAndNoMessage) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("rsdone"));
    const QString folder = disk->path("Moravela Archive/Film");
    const QString a = rush(disk->path("Footage/a.mov"), 1);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(a, folder + QStringLiteral("/a.mov")));
    const RushExporter::Plan plan = {{"lib", {planned(a, folder)}}};
    const RushesSheet::Assessment found = RushesSheet::assess(plan, false);
    expect(found, {0, false, false});
    EXPECT_EQ(found.already, QSet<QString>{plan.value("lib")[0].copyKey()});
}

TEST(RushesAssess, AFolderOnAnotherDiskWithRoomGetsNoMessage) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel("rsroom"));
    const QString a = rush(disk->path("Footage/a.mov"), 1);
    // The temporary folder's disk has room for a megabyte and the margin on any test machine
    // that can run these tests.
    QTemporaryDir archive;
    const RushExporter::Plan plan = {{"lib", {planned(a, archive.path() + "/Archive")}}};
    expect(RushesSheet::assess(plan, false), {0, false, false});
}

}  // namespace
}  // namespace moravela
