// The archive-everything plan on real disks: what each library would clone, move or copy into
// its archive folder, and which libraries a disk has room for, first come first served.

#include <gtest/gtest.h>

#include <QDir>
#include <functional>
#include <memory>

#include "engines/archive/ArchiveAllPlanner.h"
#include "engines/archive/ArchiveAllRun.h"
#include "engines/archive/ArchivePlaces.h"
#include "platform/Volumes.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::LoopVolume;
using test::fcp::Fill;
using test::fcp::LibraryFixture;

constexpr qint64 MiB = 1024 * 1024;

// The disks every case uses: one that cannot clone (its free space well above the copy
// margin, files sparse so they take none of it), one that clones.
struct Disks {
    // Borrowed from the test class, which owns both volumes until the suite ends. SetUp stops the
    // test when there are none, so a build function may use both pointers without a null check.
    LoopVolume* plain = nullptr;
    LoopVolume* cloning = nullptr;
};

// The parts of an entry a case decides.
struct Row {
    // Rows are compared as a whole list, so their order counts too: it has to match the order in
    // which the plan lists its entries.
    QString id;
    int files = 0;
    qint64 clone = 0;
    qint64 move = 0;
    qint64 copy = 0;
    bool fits = true;
    bool operator==(const Row&) const = default;
};
// GoogleTest finds this by argument lookup and uses it to print a failed list comparison in words
// instead of raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.id.toStdString() << " files " << r.files << " clone " << r.clone << " move " << r.move
        << " copy " << r.copy << (r.fits ? " fits" : " does not fit");
}

struct DiskRow {
    QString name;
    qint64 needed = 0;
    bool operator==(const DiskRow&) const = default;
};
void PrintTo(const DiskRow& d, std::ostream* os) {
    *os << d.name.toStdString() << " needs " << d.needed;
}

// The build function returns the libraries together with the result, because some expected sizes
// depend on the free space it measures while laying out the files.
struct Expected {
    QList<ArchiveAllLibrary> libraries;
    QList<Row> rows;
    QList<DiskRow> disks;
};

// Calling build also writes the files of the case to the disks, so it has to run before the plan
// is made, on disks already emptied. The takeOut flag goes to the planner unchanged.
struct Case {
    const char* name;
    bool takeOut;
    std::function<Expected(const Disks&)> build;
};

// Puts the bundle at the top of the disk, so its archive folder is expected at "Moravela
// Archive/<name>" on the same disk. The id joins the disk label and the bundle's file name with a
// bar, as in "label|Film.fcpbundle". The fixture ends with this function; later steps work on the
// returned path alone.
ArchiveAllLibrary library(const LoopVolume& disk, const QString& name) {
    const QString path = disk.path(name + QStringLiteral(".fcpbundle"));
    LibraryFixture fixture(path);
    return {disk.label() + QLatin1Char('|') + name + QStringLiteral(".fcpbundle"), name, path};
}

// The result ends in a slash, so callers append a bare file name.
QString event(const ArchiveAllLibrary& l) {
    return l.path + QStringLiteral("/Day/Original Media/");
}

const Case kCases[] = {
    {"a disk with room for either library but not both admits the first only", false,
     [](const Disks& d) {
         const qint64 free = VolumeOps::availableSpace(d.plain->mountPoint()).value_or(0);
         // Six tenths of the room above the margin: one such file fits, two need twelve tenths.
         // With 500 MiB above the margin each is 300 MiB; the first leaves 200 MiB, too little for
         // the second. Multiplying before dividing keeps the rounding small.
         const qint64 each = (free - ArchivePlaces::spaceMargin) * 6 / 10;
         const ArchiveAllLibrary first = library(*d.plain, QStringLiteral("RoomFirst"));
         const ArchiveAllLibrary second = library(*d.plain, QStringLiteral("RoomSecond"));
         test::fcp::writeFile(event(first) + QStringLiteral("a.mov"), each, Fill::sparse);
         test::fcp::writeFile(event(second) + QStringLiteral("b.mov"), each, Fill::sparse);
         // The second library keeps its entry and its full copy size and is only marked as not
         // fitting. The disk's need counts the admitted library alone.
         return Expected{{first, second},
                         {{first.id, 1, 0, 0, each, true}, {second.id, 1, 0, 0, each, false}},
                         {{d.plain->label(), each}}};
     }},
    {"a smaller library after one that does not fit still gets the room", false,
     [](const Disks& d) {
         const qint64 free = VolumeOps::availableSpace(d.plain->mountPoint()).value_or(0);
         const ArchiveAllLibrary huge = library(*d.plain, QStringLiteral("Huge"));
         const ArchiveAllLibrary small = library(*d.plain, QStringLiteral("Small"));
         // A file as large as all the free space cannot fit once the margin is kept back. Being
         // sparse, it reports that size while taking almost no blocks, so the disk can still hold
         // it.
         test::fcp::writeFile(event(huge) + QStringLiteral("a.mov"), free, Fill::sparse);
         test::fcp::writeFile(event(small) + QStringLiteral("b.mov"), MiB, Fill::sparse);
         // The refused library must not use up room or end the admission: the small one behind it
         // still fits, and the disk needs 1 MiB, not the sum of both.
         return Expected{{huge, small},
                         {{huge.id, 1, 0, 0, free, false}, {small.id, 1, 0, 0, MiB, true}},
                         {{d.plain->label(), MiB}}};
     }},
    {"a disk for which nothing fits is not listed", false,
     [](const Disks& d) {
         const qint64 free = VolumeOps::availableSpace(d.plain->mountPoint()).value_or(0);
         const ArchiveAllLibrary huge = library(*d.plain, QStringLiteral("Alone"));
         test::fcp::writeFile(event(huge) + QStringLiteral("a.mov"), free, Fill::sparse);
         // The library is still reported as not fitting, while the disk list stays empty because
         // no admitted library uses that disk.
         return Expected{{huge}, {{huge.id, 1, 0, 0, free, false}}, {}};
     }},
    {"sources on a cloning archive disk need no room", true,
     [](const Disks& d) {
         const ArchiveAllLibrary l = library(*d.cloning, QStringLiteral("Clones"));
         test::fcp::writeFile(event(l) + QStringLiteral("a.mov"), 3 * MiB, Fill::data, 1);
         test::fcp::writeFile(event(l) + QStringLiteral("b.wav"), MiB, Fill::data, 2);
         // Even on take-out these files count as cloned rather than moved: 3 MiB and 1 MiB give 4
         // MiB. The disk is listed with a need of 0, so being listed depends on an admitted
         // library and not on bytes to write.
         return Expected{{l}, {{l.id, 2, 4 * MiB, 0, 0, true}}, {{d.cloning->label(), 0}}};
     }},
    {"copy only: a source on a disk that cannot clone is copied", false,
     [](const Disks& d) {
         const ArchiveAllLibrary l = library(*d.plain, QStringLiteral("CopyOnly"));
         test::fcp::writeFile(event(l) + QStringLiteral("a.mov"), 2 * MiB, Fill::sparse);
         return Expected{{l}, {{l.id, 1, 0, 0, 2 * MiB, true}}, {{d.plain->label(), 2 * MiB}}};
     }},
    {"take out: the same source is moved and needs no room", true,
     [](const Disks& d) {
         const ArchiveAllLibrary l = library(*d.plain, QStringLiteral("TakeOut"));
         test::fcp::writeFile(event(l) + QStringLiteral("a.mov"), 2 * MiB, Fill::sparse);
         // Same layout as the case before, with only takeOut changed: the 2 MiB go from the copy
         // column to the move column, and the need falls to 0, since a move within one disk writes
         // no second copy.
         return Expected{{l}, {{l.id, 1, 0, 2 * MiB, 0, true}}, {{d.plain->label(), 0}}};
     }},
    {"two links to one file count once", false,
     [](const Disks& d) {
         // The source lies on the cloning disk but the library, and so its archive folder, is on
         // the plain one. A clone cannot cross file systems, so the file is copied.
         const QString shared = d.cloning->path(QStringLiteral("Shared/clip.mov"));
         test::fcp::writeFile(shared, 5 * MiB, Fill::data, 9);
         const ArchiveAllLibrary l = library(*d.plain, QStringLiteral("TwoLinks"));
         test::fcp::makeLink(event(l) + QStringLiteral("clip.mov"), shared);
         test::fcp::makeLink(event(l) + QStringLiteral("again.mov"), shared);
         // One file and 5 MiB, not two and 10 MiB, because both links lead to the same source.
         return Expected{{l}, {{l.id, 1, 0, 0, 5 * MiB, true}}, {{d.plain->label(), 5 * MiB}}};
     }},
    {"a library whose rushes are all archived, and one without rushes, get no entry", false,
     [](const Disks& d) {
         const ArchiveAllLibrary done = library(*d.plain, QStringLiteral("Done"));
         test::fcp::writeFile(event(done) + QStringLiteral("a.mov"), MiB, Fill::sparse);
         // A file of the same name and size already in the library's archive folder leaves nothing
         // to do for it.
         test::fcp::writeFile(d.plain->path(QStringLiteral("Moravela Archive/Done/a.mov")), MiB,
                              Fill::sparse);
         const ArchiveAllLibrary empty = library(*d.plain, QStringLiteral("Empty"));
         return Expected{{done, empty}, {}, {}};
     }},
};

// Holds the two volumes for the whole suite. They are static, so whatever a case writes stays on
// them until the test body clears it.
class ArchiveAllPlannerOnDisks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto plain = LoopVolume::make(LoopFs::ext4, 700, test::uniqueLabel(QStringLiteral("plan")));
        auto cloning =
            LoopVolume::make(LoopFs::btrfs, 200, test::uniqueLabel(QStringLiteral("clon")));
        // Both volumes or neither: when one is lacking, the function returns before any release,
        // and a volume that was made goes away with its local holder. The reason kept is the plain
        // disk's if that one is lacking, otherwise the cloning disk's.
        if (!plain.volume || !cloning.volume) {
            reason = new QString(plain.volume ? cloning.reason : plain.reason);
            failed = plain.failed || cloning.failed;
            return;
        }
        // Ownership passes to the static pointers here, and TearDownTestSuite deletes them.
        plainDisk = plain.volume.release();
        cloningDisk = cloning.volume.release();
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also serves a suite whose volumes could
        // not be made.
        delete plainDisk;
        delete cloningDisk;
        delete reason;
        plainDisk = cloningDisk = nullptr;
        reason = nullptr;
    }
    void SetUp() override {
        // Checking one pointer is enough, as both are set together. A setup that failed is
        // reported as a failure, and a machine that merely cannot provide the volumes skips the
        // test. GTEST_FAIL returns, so the skip below is not reached after it.
        if (plainDisk == nullptr) {
            if (failed) {
                GTEST_FAIL() << "loop volume: " << reason->toStdString();
            }
            GTEST_SKIP() << "no loop volume on this machine: " << reason->toStdString();
        }
    }

    static inline LoopVolume* plainDisk = nullptr;
    static inline LoopVolume* cloningDisk = nullptr;
    static inline QString* reason = nullptr;
    static inline bool failed = false;
    test::TempHome home;
};

TEST_F(ArchiveAllPlannerOnDisks, PlansEachLibraryAndAdmitsFirstComeFirstServed) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case on empty disks.
        for (LoopVolume* disk : {plainDisk, cloningDisk}) {
            for (const QString& name : test::entries(disk->mountPoint())) {
                // The ext4 file system makes this folder itself, so it is left in place.
                if (name != QLatin1String("lost+found")) {
                    // An entry is either a folder or a file. This call handles the folder and the
                    // next one the file; the call that does not apply has no effect.
                    QDir(disk->path(name)).removeRecursively();
                    QFile::remove(disk->path(name));
                }
            }
        }
        const Expected expected = c.build(Disks{plainDisk, cloningDisk});
        const ArchiveAllPlan plan = ArchiveAllPlanner::plan(expected.libraries, c.takeOut);

        QList<Row> rows;
        for (const ArchiveAllEntry& e : plan.entries) {
            rows.append({e.libraryID, e.files, e.cloneBytes, e.moveBytes, e.copyBytes, e.fits});
            // An entry starts out ticked exactly when its library fits.
            EXPECT_EQ(e.checked, e.fits);
            // The archive folder lies beside the bundle: "/disk/Film.fcpbundle" gives
            // "/disk/Moravela Archive/Film".
            EXPECT_EQ(e.folder,
                      QFileInfo(e.path).path() + QStringLiteral("/Moravela Archive/") + e.name);
        }
        EXPECT_EQ(rows, expected.rows);
        QList<DiskRow> disks;
        for (const ArchiveAllDisk& d : plan.disks) {
            disks.append({d.name, d.needed});
            // Only the presence of the free space is checked, because the amount differs from run
            // to run.
            EXPECT_TRUE(d.free.has_value());
        }
        EXPECT_EQ(disks, expected.disks);
    }
}

TEST(ArchiveAllPlanner, NothingToPlanGivesAnEmptyPlan) {
    test::TempHome home;
    QTemporaryDir dir;
    const ArchiveAllLibrary gone{QStringLiteral("x|Gone.fcpbundle"), QStringLiteral("Gone"),
                                 dir.path() + QStringLiteral("/Gone.fcpbundle")};
    // The bundle was not created in the temporary folder, so a library that is gone gives no entry
    // rather than an error or one that does not fit.
    EXPECT_EQ(ArchiveAllPlanner::plan({gone}, true), ArchiveAllPlan{});
    EXPECT_EQ(ArchiveAllPlanner::plan({}, false), ArchiveAllPlan{});
}

// At its turn a library is planned again: each copy needs room once, however many of its
// items share the source, and on take-out a file another library links to is copied, not moved.
TEST(ArchiveAllRunNeeds, EachCopyCountsOnceAndAFileAnotherLibraryUsesIsCopied) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, test::uniqueLabel(QStringLiteral("need")));
    test::TempHome home;
    const QString used = disk->path(QStringLiteral("Media/used.mov"));
    test::fcp::writeFile(used, 1000, Fill::data, 1);
    const ArchiveAllLibrary film = library(*disk, QStringLiteral("Film"));
    test::fcp::writeFile(event(film) + QStringLiteral("own.mov"), 2000, Fill::data, 2);
    test::fcp::makeLink(event(film) + QStringLiteral("used.mov"), used);
    test::fcp::makeLink(event(film) + QStringLiteral("again.mov"), used);
    const ArchiveAllLibrary other = library(*disk, QStringLiteral("Other"));
    test::fcp::makeLink(event(other) + QStringLiteral("used.mov"), used);
    const QList<LibraryReference> catalog{{film.id, film.path, {}}, {other.id, other.path, {}}};
    const QString folder = disk->path(QStringLiteral("Moravela Archive/Film"));
    const ArchiveAllPlanner::LibraryPlan planned = ArchiveAllPlanner::planLibrary(film, folder);
    // Three items for two sources: used.mov and again.mov stay separate here, so it is left to
    // needs() to count their shared file once.
    ASSERT_EQ(planned.items.size(), 3);

    // Without take-out both sources are copied: 2000 for own.mov and 1000 for the shared file,
    // whose second link adds nothing. The list of files to move is empty.
    EXPECT_EQ(ArchiveAllRun::needs(planned.items, {}, folder, false, film.id, catalog),
              (ArchiveAllRun::Needs{3000, {}}));
    // On take-out own.mov is moved and costs no room. The shared file is still linked from the
    // other library in the catalog, so its 1000 bytes are copied.
    EXPECT_EQ(ArchiveAllRun::needs(planned.items, {}, folder, true, film.id, catalog),
              (ArchiveAllRun::Needs{1000, {event(film) + QStringLiteral("own.mov")}}));
    // Without the other library the shared file is moved as well.
    EXPECT_EQ(ArchiveAllRun::needs(planned.items, {}, folder, true, film.id, {catalog.first()}),
              (ArchiveAllRun::Needs{0, {event(film) + QStringLiteral("own.mov"), used}}));
}

}  // namespace
}  // namespace moravela
