// The relink sheet end to end on real disks: the library and its archive on an ext4 disk, found
// media on a btrfs disk, a Photos item from the fake Photos layer and a library whose disk is
// unplugged; the relink, its undo, a stop midway, a run that goes on in the background, and a
// chosen file that belongs to a package or a trash.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>

#include "engines/archive/Relinker.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/relink/RelinkHarness.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::uniqueLabel;
using test::relink::Harness;
using test::relink::issue;

QByteArray linkText(const QString& link) {
    return SafeFs::readLink(link).value_or(QByteArray("<no link>"));
}

// Where the link leads on this machine, however its text names the disk.
QString leadsTo(const QString& link) {
    return DiskPaths::toLocal(QFile::decodeName(linkText(link))).value_or(QString());
}

// Room for the half-gigabyte margin every gathering keeps free on the archive's disk.
constexpr int kArchiveMiB = 700;

QString photoID(int n) {
    return QStringLiteral("11111111-2222-4333-8444-55555555555%1").arg(n);
}

// The library "Film" at the root of the archive disk, its links to files gone from an old
// card, and what the editor recorded of each.
class RelinkRuns : public ::testing::Test {
  protected:
    struct Found {
        QString name;
        QString path;     // empty for a Photos item, or for nothing found when data is empty
        QByteArray data;  // empty: nothing found and no size recorded
    };

    // Catalogues Film with one missing link per file, records their sizes, places the files
    // (the disk search finds them) and seeds the Photos items.
    void scene(const test::LoopVolume& archive, const QList<Found>& files) {
        const MountedVolume volume = h.mount(archive);
        test::fcp::LibraryFixture library(archive.path("Film.fcpbundle"));
        QStringList known;
        int photo = 0;
        for (const Found& f : files) {
            const std::optional<qint64> size =
                f.data.isEmpty() ? std::nullopt : std::optional<qint64>(f.data.size());
            ASSERT_TRUE(library.original("Day 1", f.name, {size, std::nullopt, std::nullopt, 2.0}));
            library.mediaLink("Day 1", f.name, "/Volumes/Old Card/" + f.name);
            if (f.data.isEmpty()) {
                continue;
            }
            if (f.path.isEmpty()) {
                h.photos.add(test::FakePhotosLibrary::asset(photoID(++photo), 1),
                             {test::FakePhotosLibrary::resource(f.name, f.data)});
            } else {
                ASSERT_TRUE(test::writeFile(f.path, f.data));
                known.append(f.path);
            }
        }
        h.locator.setKnown(known);
        film = h.catalogue(volume, "Film", [&](const QString& package) {
            QList<MediaIssue> issues;
            for (const Found& f : files) {
                issues.append(issue(package, f.name));
                before.insert(issues.last().linkPath, linkText(issues.last().linkPath));
            }
            return issues;
        });
    }
    QString link(const QString& name) const {
        return h.packageOf(film) + "/Day 1/Original Media/" + name;
    }
    // Opens the sheet on Film and a library whose disk is unplugged, with the Photos search.
    std::unique_ptr<RelinkSheet> opened() {
        const MountedVolume gone = h.folderDisk("Unplugged");
        away = h.catalogue(gone, "Away", [](const QString& package) {
            return QList<MediaIssue>{issue(package, "x.mov")};
        });
        h.unmount(gone.id);
        std::unique_ptr<RelinkSheet> sheet = h.open({film, away}, true);
        EXPECT_TRUE(Harness::started(*sheet));
        EXPECT_TRUE(Harness::idle(*sheet));
        return sheet;
    }

    Harness h;
    QString film;
    QString away;
    QMap<QString, QByteArray> before;  // link path to its text before the run
};

// A file on the archive's disk is moved (ext4 cannot clone), one on another disk is copied and
// verified, a Photos item is exported; every link leads to its archive copy; the undo restores
// every link to the byte.
TEST_F(RelinkRuns, MovesCopiesExportsRelinksAndUndoes) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, kArchiveMiB, uniqueLabel("rlArc"));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::btrfs, 160, uniqueLabel("rlOth"));
    h.mount(*other);
    const QByteArray moved = test::randomBytes(3'000'000, 1);
    const QByteArray copied = test::randomBytes(2'000'000, 2);
    const QByteArray photo = test::randomBytes(5000, 3);
    scene(*archive, {{"a.mov", archive->path("Card/a.mov"), moved},
                     {"b.mov", other->path("Card/b.mov"), copied},
                     {"p.jpg", {}, photo}});
    std::unique_ptr<RelinkSheet> sheet = opened();

    EXPECT_EQ(sheet->state().errorText, "1 selected library is not connected and will be skipped.");
    ASSERT_EQ(sheet->state().items.size(), 3);
    EXPECT_EQ(sheet->state().photosFound, 1);
    EXPECT_EQ(sheet->photosFoundText(), "1 missing file found in Photos.");
    EXPECT_EQ(sheet->counts(), (RelinkSheet::Counts{3, 0, 0}));
    ASSERT_EQ(sheet->toRelink().size(), 3) << "every proven file is ticked";
    EXPECT_EQ(sheet->relinkBytes(), copied.size() + photo.size()) << "the move costs nothing";

    sheet->relink();
    ASSERT_EQ(sheet->state().phase, RelinkSheet::Phase::working)
        << sheet->state().spaceProblems.join('\n').toStdString()
        << sheet->state().errorText.value_or("").toStdString();
    ASSERT_EQ(h.store->jobs().size(), 1);
    EXPECT_EQ(h.store->jobs().first().title, "Relinking · " + librariesCount(2));
    EXPECT_EQ(h.store->jobs().first().libraryIDs, QSet<QString>{film});
    ASSERT_TRUE(Harness::ended(*sheet));

    const RelinkReport report = sheet->state().report.value_or(RelinkReport{});
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    EXPECT_EQ(report.relinked, 3);
    EXPECT_EQ(report.movedInstantly, 1);
    EXPECT_FALSE(sheet->state().undoReport);
    EXPECT_EQ(sheet->doneTitle(), "3 files relinked");
    EXPECT_TRUE(sheet->state().canUndo);
    EXPECT_DOUBLE_EQ(sheet->progressFraction(), 1.0);

    const QString folder = archive->path("Moravela Archive/Film");
    EXPECT_EQ(leadsTo(link("a.mov")), folder + "/a.mov");
    EXPECT_EQ(leadsTo(link("b.mov")), folder + "/b.mov");
    EXPECT_EQ(leadsTo(link("p.jpg")), folder + "/p.jpg");
    EXPECT_FALSE(QFileInfo::exists(archive->path("Card/a.mov"))) << "moved, not copied";
    EXPECT_EQ(test::readFile(folder + "/a.mov"), moved);
    EXPECT_EQ(test::readFile(other->path("Card/b.mov")), copied) << "the original stays";
    EXPECT_EQ(test::sha256sum(folder + "/b.mov"), test::sha256Of(copied));
    EXPECT_EQ(test::readFile(folder + "/p.jpg"), photo);
    EXPECT_TRUE(h.store->match(issue(h.packageOf(film), "a.mov"), film) == std::nullopt)
        << "the relinked links' matches are forgotten";

    sheet->undo();
    ASSERT_TRUE(Harness::ended(*sheet));
    EXPECT_TRUE(sheet->state().undoReport);
    EXPECT_EQ(sheet->state().report->relinked, 3);
    EXPECT_EQ(sheet->doneTitle(), "3 links restored");
    EXPECT_FALSE(sheet->state().canUndo);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        EXPECT_EQ(linkText(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(test::readFile(folder + "/a.mov"), moved) << "the archive copies stay";
}

// "Stop" while the second file goes in: the first is relinked, the second is not recorded, the
// third is left alone, and the report says the run stopped.
TEST_F(RelinkRuns, AStopAtTheSecondFileLeavesTheThirdAlone) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, kArchiveMiB, uniqueLabel("rlStop"));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::btrfs, 160, uniqueLabel("rlStopB"));
    h.mount(*other);
    scene(*archive, {{"a.mov", other->path("Card/a.mov"), test::randomBytes(1'000'000, 4)},
                     {"p1.jpg", {}, test::randomBytes(4000, 5)},
                     {"p2.jpg", {}, test::randomBytes(6000, 6)}});
    std::unique_ptr<RelinkSheet> sheet = opened();
    ASSERT_EQ(sheet->toRelink().size(), 3);

    // The export asks Photos for an item's resources before writing it: the first time is the
    // first Photos item, the second file of the run.
    std::atomic<CancelToken*> stopper{nullptr};
    std::atomic<int> asked{0};
    h.photos.setOnResources([&] {
        if (++asked == 1) {
            while (stopper.load() == nullptr) {
                QThread::msleep(1);
            }
            stopper.load()->cancel();
        }
    });
    sheet->relink();
    stopper = sheet->state().token.get();
    ASSERT_TRUE(Harness::ended(*sheet));

    const RelinkReport report = *sheet->state().report;
    EXPECT_EQ(report.relinked, 1);
    EXPECT_EQ(report.errors, (QStringList{"p1.jpg: Cancelled.",
                                          "Stopped: the files not copied yet were left as they "
                                          "were."}));
    EXPECT_EQ(sheet->doneTitle(), "1 file relinked");
    const QString folder = archive->path("Moravela Archive/Film");
    EXPECT_EQ(leadsTo(link("a.mov")), folder + "/a.mov");
    EXPECT_EQ(linkText(link("p1.jpg")), before.value(link("p1.jpg")));
    EXPECT_EQ(linkText(link("p2.jpg")), before.value(link("p2.jpg")));
    EXPECT_FALSE(QFileInfo::exists(folder + "/p2.jpg")) << "the third file is left alone";
    EXPECT_TRUE(h.store->jobs().isEmpty());
}

// After "Continue in Background" the sheet is gone; the run ends its job and its summary waits
// for the "Done" alert.
TEST_F(RelinkRuns, ARunWhoseSheetClosedEndsItsJobWithTheSummary) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::btrfs, kArchiveMiB, uniqueLabel("rlBack"));
    scene(*archive, {{"a.mov", archive->path("Card/a.mov"), test::randomBytes(500'000, 7)}});
    std::unique_ptr<RelinkSheet> sheet = opened();
    ASSERT_EQ(sheet->toRelink().size(), 1);
    sheet->relink();
    sheet->detach();
    ASSERT_EQ(h.store->jobs().size(), 1);
    EXPECT_TRUE(h.store->jobs().first().detached);
    sheet.reset();

    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->jobs().isEmpty(); }, 120000));
    EXPECT_EQ(h.store->jobSummaries(),
              QStringList{"Relinking · " + librariesCount(2) + "\n1 file relinked"});
    EXPECT_EQ(leadsTo(link("a.mov")), archive->path("Moravela Archive/Film/a.mov"));
}

// With "Move instead of copying", a file chosen by hand inside a package or a trash on the
// archive's own disk is copied: the original stays where it was and nothing goes to the trash.
TEST_F(RelinkRuns, AChosenFileInsideAPackageOrATrashIsCopiedNeverMoved) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, kArchiveMiB, uniqueLabel("rlProt"));
    const QByteArray cached = test::randomBytes(300'000, 8);
    const QByteArray trashed = test::randomBytes(200'000, 9);
    scene(*archive, {{"a.mov", {}, {}}, {"b.mov", {}, {}}});
    const QString inCache = archive->path("Film.fcpcache/Transcoded/a.mov");
    const QString inTrash = archive->path(".Trash-0/files/b.mov");
    ASSERT_TRUE(test::writeFile(inCache, cached));
    ASSERT_TRUE(test::writeFile(inTrash, trashed));
    std::unique_ptr<RelinkSheet> sheet = opened();
    ASSERT_EQ(sheet->state().items.size(), 2);
    sheet->chooseFile(sheet->state().items[0], inCache);
    sheet->chooseFile(sheet->state().items[1], inTrash);
    ASSERT_EQ(sheet->toRelink().size(), 2);
    ASSERT_TRUE(sheet->state().moveSameDisk);
    EXPECT_EQ(sheet->relinkBytes(), cached.size() + trashed.size());

    sheet->relink();
    ASSERT_TRUE(Harness::ended(*sheet));
    const RelinkReport report = *sheet->state().report;
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    EXPECT_EQ(report.relinked, 2);
    EXPECT_EQ(report.movedInstantly, 0);
    EXPECT_FALSE(report.moved.has_value()) << "no original goes to the trash";
    EXPECT_EQ(test::readFile(inCache), cached);
    EXPECT_EQ(test::readFile(inTrash), trashed);
    const QString folder = archive->path("Moravela Archive/Film");
    EXPECT_EQ(leadsTo(link("a.mov")), folder + "/a.mov");
    EXPECT_EQ(test::readFile(folder + "/b.mov"), trashed);
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

}  // namespace
}  // namespace moravela
