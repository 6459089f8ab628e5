// Gathering found media into an archive folder on real disks: the way each file goes in, the
// stop, the Photos exports, and the faults (full archive disk, source disk failing, a child
// killed midway), after which nothing is lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "engines/archive/Relinker.h"
#include "engines/copy/RushExporter.h"
#include "engines/media/GatherScene.h"
#include "engines/media/MediaMatcher.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/Volumes.h"
#include "support/CrashChild.h"
#include "support/DiskFaults.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::readFile;
using test::uniqueLabel;
using test::gather::makeScene;
using test::gather::Scene;

constexpr qint64 MiB = 1024 * 1024;

class ArchiveGatheringTest : public ::testing::Test {
  protected:
    void SetUp() override { Lang::shared().setLanguage(AppLanguage::en); }
    test::TempHome home;
};

// The files of a folder that are not the manifest.
QStringList archived(const QString& folder) {
    QStringList names = test::entries(folder);
    names.removeAll(QStringLiteral(".moravela-manifest.json"));
    return names;
}

QStringList manifestLinks(const QString& folder) {
    QStringList links;
    if (const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder)) {
        for (const ManifestEntry& e : manifest->entries) {
            links << e.linkPath;
        }
    }
    return links;
}

TEST_F(ArchiveGatheringTest, AStopAtTheThirdOfFiveLeavesTheRestAlone) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel("GSrc"));
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 64, uniqueLabel("GArc"));
    QTemporaryDir libraryDisk;
    Scene s = makeScene(libraryDisk.path(), archive->mountPoint());
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("clip%1.mov").arg(i);
        s.addFound(name, source->path("Card/" + name), test::randomBytes(3 * MiB, i));
    }
    CancelToken token;
    RushProgress progress;
    QStringList texts;
    RushExporter::testing::Hooks hooks;
    hooks.afterPiece = [&](const QString&, qint64) {
        if (texts.last() == QStringLiteral("Copying into the archive… 3 of 5")) {
            token.cancel();
        }
    };
    RushExporter::testing::ScopedHooks installed(hooks);

    const ArchiveGathering::Gathered g = ArchiveGathering::gather(
        s.request, &progress, token, [&](const QString& text) { texts << text; });

    EXPECT_EQ(g.errors, (QStringList{"clip3.mov: Cancelled.",
                                     "Stopped: the files not copied yet were left as they were."}));
    EXPECT_TRUE(g.stopped);
    EXPECT_EQ(g.relinks.size(), 2);
    EXPECT_EQ(archived(s.folder), (QStringList{"clip1.mov", "clip2.mov"}));
    EXPECT_EQ(manifestLinks(s.folder), (QStringList{s.link("clip1.mov"), s.link("clip2.mov")}));
    EXPECT_EQ(progress.done(), 3 * 3 * MiB) << "each file counted once, the failed one too";
    EXPECT_EQ(progress.total(), 5 * 3 * MiB);
    for (auto it = s.originalSha.cbegin(); it != s.originalSha.cend(); ++it) {
        EXPECT_EQ(test::sha256sum(it.key()), it.value());
    }
    EXPECT_FALSE(ArchiveGathering::trashOriginals(s.request, g, g.errors).has_value());
}

TEST_F(ArchiveGatheringTest, TwoLinksToOneMovableFileMoveItOnce) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GMove"));
    QTemporaryDir libraryDisk;
    Scene s = makeScene(libraryDisk.path(), archive->mountPoint());
    const QString found = archive->path("Card/take.mov");
    s.addFound("take.mov", found, "take");
    s.addFound("take copy.mov", found, "take");
    s.request.moveSameDisk = true;
    CancelToken token;

    const ArchiveGathering::Gathered g = ArchiveGathering::gather(s.request, nullptr, token);

    EXPECT_TRUE(g.errors.isEmpty()) << g.errors.join('\n').toStdString();
    EXPECT_EQ(g.movedInstantly, 2);
    EXPECT_FALSE(QFileInfo::exists(found));
    const QString moved = s.folder + "/take.mov";
    EXPECT_EQ(readFile(moved), "take");
    EXPECT_EQ(g.relinks, (QList<MediaFix>{{s.libraryID, s.link("take.mov"), moved},
                                          {s.libraryID, s.link("take copy.mov"), moved}}));
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(s.folder);
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->entries.size(), 2);
    for (const ManifestEntry& e : manifest->entries) {
        EXPECT_EQ(e.hash, QString()) << "no fingerprint for a move";
        EXPECT_EQ(e.sourcePath, found);
        EXPECT_EQ(e.archivePath, moved);
        EXPECT_EQ(e.size, 4);
    }
    EXPECT_TRUE(g.sameDiskOriginals.isEmpty());
}

TEST_F(ArchiveGatheringTest, AFileAnotherLibraryUsesIsCopiedAndKept) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GKeep"));
    QTemporaryDir libraryDisk;
    Scene s = makeScene(libraryDisk.path(), archive->mountPoint());
    const QString shared = archive->path("Card/shared.mov");
    const QString own = archive->path("Card/own.mov");
    s.addFound("shared.mov", shared, "shared");
    s.addFound("own.mov", own, "own");
    s.addFound("inside.mov", libraryDisk.path() + "/Old.fcpbundle/Media/inside.mov", "inside");
    // own.mov's name is taken in the folder by another file: it is copied under a number.
    ASSERT_TRUE(test::writeFile(s.folder + "/own.mov", "another file"));
    s.request.libraries.append(
        test::gather::otherLibraryUsing(libraryDisk.path() + "/Other.fcpbundle", shared));
    s.request.moveSameDisk = true;
    CancelToken token;

    const ArchiveGathering::Gathered g = ArchiveGathering::gather(s.request, nullptr, token);
    ASSERT_TRUE(g.errors.isEmpty()) << g.errors.join('\n').toStdString();
    EXPECT_EQ(g.movedInstantly, 0);
    EXPECT_EQ(readFile(s.folder + "/shared.mov"), "shared");
    EXPECT_EQ(readFile(s.folder + "/own (2).mov"), "own");
    EXPECT_EQ(readFile(s.folder + "/inside.mov"), "inside");
    EXPECT_EQ(QSet<QString>(g.sameDiskOriginals.begin(), g.sameDiskOriginals.end()),
              (QSet<QString>{shared, own}));

    const std::optional<ArchiveMover::Result> moved =
        ArchiveGathering::trashOriginals(s.request, g, {});
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->moved, 1);
    EXPECT_EQ(moved->kept, 1);
    EXPECT_EQ(readFile(shared), "shared") << "another library uses it";
    EXPECT_FALSE(QFileInfo::exists(own));
    const QList<TrashItem> trash = MoraTrash::read();
    ASSERT_EQ(trash.size(), 1);
    EXPECT_EQ(trash[0].originalPath, own);
    EXPECT_EQ(trash[0].reason, "Moved into Moravela Archive");
    EXPECT_TRUE(QFileInfo::exists(libraryDisk.path() + "/Old.fcpbundle/Media/inside.mov"));
}

TEST_F(ArchiveGatheringTest, AnExportWhoseFingerprintFailsStaysUnrecorded) {
    QTemporaryDir disk;
    Scene s = makeScene(disk.path(), disk.path());
    test::FakePhotosLibrary photos;
    const QString id = QStringLiteral("11111111-2222-4333-8444-555555555555");
    photos.add(test::FakePhotosLibrary::asset(id, 1),
               {test::FakePhotosLibrary::resource("IMG_1.JPG", QByteArray(9000, 'p'))});
    photos.add(test::FakePhotosLibrary::asset(id.left(35) + "6", 1),
               {test::FakePhotosLibrary::resource("IMG_2.JPG", QByteArray(100, 'q'))});
    test::Installed<PhotosLibrary> installed(&photos);
    const PhotoCandidate one{id + "/L0/001", "IMG_1.JPG", {}, 9000, true};
    const PhotoCandidate two{id.left(35) + "6/L0/001", "IMG_2.JPG", {}, 100, true};
    ASSERT_TRUE(test::symlinkTo("/gone/a.jpg", s.link("a.jpg")));
    ASSERT_TRUE(test::symlinkTo("/gone/b.jpg", s.link("b.jpg")));
    s.request.photos = {{s.libraryID, s.link("b.jpg"), "b.jpg", 100, two},
                        {s.libraryID, s.link("a.jpg"), "a.jpg", 9000, one}};
    CancelToken token;
    // The stop comes while the second item is written: its export is whole, its fingerprint
    // is not made.
    int chunks = 0;
    photos.setOnChunk([&] {
        if (++chunks == 2) {
            token.cancel();
        }
    });
    RushProgress progress;
    const ArchiveGathering::Gathered g = ArchiveGathering::gather(s.request, &progress, token);
    EXPECT_EQ(g.errors, QStringList{"a.jpg: Cancelled."});
    EXPECT_EQ(g.relinks, (QList<MediaFix>{{s.libraryID, s.link("b.jpg"), s.folder + "/b.jpg"}}));
    EXPECT_EQ(readFile(s.folder + "/a.jpg").size(), 9000) << "the export stays";
    EXPECT_EQ(manifestLinks(s.folder), QStringList{s.link("b.jpg")});
    const ManifestEntry recorded = ArchiveManifest::read(s.folder)->entries.first();
    EXPECT_EQ(recorded.sourcePath, "photos:" + two.assetID);
    EXPECT_EQ(recorded.hash, test::sha256Of(QByteArray(100, 'q')));
    EXPECT_EQ(progress.done(), 9100);
}

// With the move option on the archive's own disk (ext4, no clones), a file that lies inside a
// package or a trash is someone else's: it is copied, and its original stays where it is.
TEST_F(ArchiveGatheringTest, AFileInsideAPackageOrATrashIsCopiedNeverMoved) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GProt"));
    QTemporaryDir libraryDisk;
    Scene s = makeScene(libraryDisk.path(), archive->mountPoint());
    const QStringList found = {
        archive->path("Old.fcpcache/Media/cache.mov"),
        archive->path(".Trash-0/files/trashed.mov"),
        archive->path(".Moravela Trash/kept.mov"),
        archive->path("Other.fcpbundle/Event/Original Media/other.mov"),
    };
    for (const QString& path : found) {
        s.addFound(QFileInfo(path).fileName(), path, QFileInfo(path).fileName().toUtf8());
    }
    s.addFound("free.mov", archive->path("Card/free.mov"), "free");
    s.request.moveSameDisk = true;
    CancelToken token;

    const ArchiveGathering::Gathered g = ArchiveGathering::gather(s.request, nullptr, token);
    ASSERT_TRUE(g.errors.isEmpty()) << g.errors.join('\n').toStdString();
    EXPECT_EQ(g.movedInstantly, 1) << "only the file in a plain folder is moved";
    EXPECT_FALSE(QFileInfo::exists(archive->path("Card/free.mov")));
    for (const QString& path : found) {
        SCOPED_TRACE(path.toStdString());
        const QString name = QFileInfo(path).fileName();
        EXPECT_EQ(readFile(s.folder + "/" + name), name.toUtf8());
        EXPECT_EQ(test::sha256sum(path), s.originalSha.value(path)) << "the original stays";
    }
    EXPECT_TRUE(g.sameDiskOriginals.isEmpty());
    EXPECT_FALSE(ArchiveGathering::trashOriginals(s.request, g, {}).has_value());
    for (const QString& path : found) {
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
}

// What the review saw of a found file is checked again right before the file is taken: a file
// overwritten since, or one taken as proven beside a twin that differs in the middle, is left
// out with the reason, and the other files of the run go in as usual.
TEST_F(ArchiveGatheringTest, AFileChangedSinceItsReviewIsLeftOutWithTheReason) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel("RvSrc"));
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 64, uniqueLabel("RvArc"));
    const QByteArray clip = test::randomBytes(1'500'000, 21);
    QByteArray rewrittenStart = clip;
    rewrittenStart[10] = static_cast<char>(rewrittenStart[10] ^ 0x5a);
    const QByteArray big = test::randomBytes(3 * MiB, 22);
    QByteArray midDamaged = big;
    midDamaged[3 * MiB / 2] = static_cast<char>(midDamaged[3 * MiB / 2] ^ 0x5a);
    const QString changed = tr("The file changed after it was reviewed: it was left out.");
    struct Case {
        const char* name;
        QByteArray reviewed;             // the file when it was reviewed
        std::optional<QByteArray> now;   // what it holds at the relink (none: unchanged)
        std::optional<QByteArray> twin;  // a twin seen with the same size and samples
        bool move;
        QString error;  // after "clip.mov: "; empty when it goes in
    };
    const Case cases[] = {
        {"overwritten with 100 bytes", clip, QByteArray(100, 'x'), std::nullopt, false,
         trf("The file changed after it was reviewed (%@ then, %@ now): it was left out.",
             byteCountText(1'500'000), byteCountText(100))},
        {"overwritten with 100 bytes, on the archive's disk with the move on", clip,
         QByteArray(100, 'x'), std::nullopt, true,
         trf("The file changed after it was reviewed (%@ then, %@ now): it was left out.",
             byteCountText(1'500'000), byteCountText(100))},
        {"rewritten at its start, same size", clip, rewrittenStart, std::nullopt, false, changed},
        {"removed", clip, QByteArray(), std::nullopt, false, changed},
        {"proven beside a twin that differs in the middle", big, std::nullopt, midDamaged, false,
         tr("Another file found for it has the same size but other content: choose one by "
            "hand.")},
        {"proven beside an equal twin", big, std::nullopt, big, false, QString()},
        {"unchanged", clip, std::nullopt, std::nullopt, true, QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case archives into a folder of its own (the parent of an archive folder is
        // never made by the run).
        const QString round = QStringLiteral("r%1/").arg(n);
        ASSERT_TRUE(QDir().mkpath(archive->path(round)));
        QTemporaryDir libraryDisk;
        Scene s = makeScene(libraryDisk.path(), archive->path(QStringLiteral("r%1").arg(n++)));
        const test::LoopVolume& home = c.move ? *archive : *source;
        const QString found = home.path(round + "Card/clip.mov");
        const QString other = home.path(round + "Card/other.mov");
        s.addFound("clip.mov", found, c.reviewed);
        s.addFound("other.mov", other, "other");
        s.request.moveSameDisk = c.move;
        ArchiveGathering::Reviewed review{
            qint64(c.reviewed.size()), MediaMatcher::quickFingerprint(found), {}};
        if (c.twin) {
            const QString twin = source->path(round + "Backup/clip.mov");
            ASSERT_TRUE(test::writeFile(twin, *c.twin));
            ASSERT_EQ(MediaMatcher::quickFingerprint(twin), review.fingerprint);
            review.twins = {twin};
        }
        s.request.reviewed.insert(ArchiveGathering::reviewKey(s.request.fixes.first()), review);
        s.request.reviewed.insert(ArchiveGathering::reviewKey(s.request.fixes.last()),
                                  {qint64(5), MediaMatcher::quickFingerprint(other), {}});
        if (c.now) {
            if (c.now->isEmpty()) {
                ASSERT_TRUE(QFile::remove(found));
            } else {
                ASSERT_TRUE(test::writeFile(found, *c.now));
            }
        }
        const QByteArray before = QFileInfo::exists(found) ? readFile(found) : QByteArray();
        CancelToken token;

        const ArchiveGathering::Gathered g = ArchiveGathering::gather(s.request, nullptr, token);

        const bool taken = c.error.isEmpty();
        if (taken) {
            EXPECT_TRUE(g.errors.isEmpty()) << g.errors.join('\n').toStdString();
            EXPECT_EQ(g.relinks.size(), 2);
            EXPECT_EQ(readFile(s.folder + "/clip.mov"), c.reviewed);
        } else {
            EXPECT_EQ(g.errors, QStringList{"clip.mov: " + c.error});
            EXPECT_EQ(
                g.relinks,
                (QList<MediaFix>{{s.libraryID, s.link("other.mov"), s.folder + "/other.mov"}}));
            EXPECT_EQ(manifestLinks(s.folder), QStringList{s.link("other.mov")});
            EXPECT_EQ(archived(s.folder), QStringList{"other.mov"});
            EXPECT_EQ(QFileInfo::exists(found) ? readFile(found) : QByteArray(), before)
                << "the file left out is left as it is";
        }
        EXPECT_EQ(g.movedInstantly, c.move ? (taken ? 2 : 1) : 0);
    }
}

// A symbolic link the person picked by hand, with the move on the archive's own disk (ext4, no
// clones): the link is never renamed into the archive, where it would dangle, nor recorded as
// a copy. What it leads to is copied, never moved, and stays where it is; a link that leads to
// no file is refused with a line.
TEST_F(ArchiveGatheringTest, APickedLinkIsNeverTakenForTheFileItLeadsTo) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GLink"));
    const QByteArray clip = test::randomBytes(2'500'000, 31);
    struct Case {
        const char* name;
        QString target;  // the link's text
        bool leadsToFile;
    };
    const Case cases[] = {
        {"an absolute link to a file on the archive's disk", archive->path("r0/Card/clip.mov"),
         true},
        {"a relative link", QStringLiteral("../Card/clip.mov"), true},
        {"a link that leads nowhere", QStringLiteral("../Card/gone.mov"), false},
        {"a link to a folder", QStringLiteral("../Card"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case archives into a folder of its own (the parent of an archive folder is
        // never made by the run).
        const QString round = QStringLiteral("r%1/").arg(n);
        ASSERT_TRUE(QDir().mkpath(archive->path(round)));
        QTemporaryDir libraryDisk;
        Scene s = makeScene(libraryDisk.path(), archive->path(QStringLiteral("r%1").arg(n++)));
        const QString file = archive->path(round + "Card/clip.mov");
        ASSERT_TRUE(test::writeFile(file, clip));
        const QString picked = archive->path(round + "Picks/clip.mov");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(picked).path()));
        ASSERT_TRUE(test::symlinkTo(c.target, picked));
        const QByteArray linkBefore = SafeFs::readLink(picked).value_or(QByteArray());
        // The library's missing link, and the pick for it (never written through).
        ASSERT_TRUE(
            test::symlinkTo(QStringLiteral("/Volumes/Gone Card/clip.mov"), s.link("clip.mov")));
        s.request.fixes.append({s.libraryID, s.link("clip.mov"), picked});
        s.request.moveSameDisk = true;
        CancelToken token;

        const ArchiveGathering::Gathered g = ArchiveGathering::gather(s.request, nullptr, token);

        EXPECT_EQ(SafeFs::readLink(picked), linkBefore) << "the person's link stays";
        EXPECT_EQ(readFile(file), clip) << "what it leads to stays where it is";
        EXPECT_EQ(g.movedInstantly, 0);
        EXPECT_TRUE(g.sameDiskOriginals.isEmpty());
        EXPECT_FALSE(ArchiveGathering::trashOriginals(s.request, g, g.errors).has_value());
        if (c.leadsToFile) {
            EXPECT_TRUE(g.errors.isEmpty()) << g.errors.join('\n').toStdString();
            const QString copy = s.folder + "/clip.mov";
            EXPECT_TRUE(MediaMatcher::isRegularFile(copy)) << "a copy, not a link";
            EXPECT_EQ(readFile(copy), clip);
            EXPECT_EQ(g.relinks, (QList<MediaFix>{{s.libraryID, s.link("clip.mov"), copy}}));
            const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(s.folder);
            ASSERT_TRUE(manifest.has_value());
            ASSERT_EQ(manifest->entries.size(), 1);
            EXPECT_EQ(manifest->entries.first().sourcePath, file);
            EXPECT_EQ(manifest->entries.first().size, clip.size());
            EXPECT_EQ(manifest->entries.first().hash, test::sha256Of(clip));
        } else {
            EXPECT_EQ(g.errors,
                      QStringList{"clip.mov: " +
                                  tr("The file chosen is a link to something that is not a file: "
                                     "choose the file itself.")});
            EXPECT_TRUE(g.relinks.isEmpty());
            EXPECT_TRUE(archived(s.folder).isEmpty());
        }
    }
}

// A stop between two Photos exports leaves the rest unexported and says so.
TEST_F(ArchiveGatheringTest, AStopAmongThePhotosExportsIsReported) {
    QTemporaryDir disk;
    Scene s = makeScene(disk.path(), disk.path());
    test::FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installed(&photos);
    QList<PhotoFix> fixes;
    for (int i = 1; i <= 3; ++i) {
        const QString id = QStringLiteral("11111111-2222-4333-8444-55555555555%1").arg(i);
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        photos.add(test::FakePhotosLibrary::asset(id, 1),
                   {test::FakePhotosLibrary::resource(name, QByteArray(100 * i, 'p'))});
        ASSERT_TRUE(test::symlinkTo("/gone/" + name, s.link(name)));
        fixes.append({s.libraryID, s.link(name), name, 100 * i,
                      PhotoCandidate{id + "/L0/001", name, {}, 100 * i, true}});
    }
    s.request.photos = fixes;
    CancelToken token;
    int asked = 0;
    photos.setOnResources([&] {
        if (++asked == 2) {
            token.cancel();
        }
    });

    const ArchiveGathering::Gathered g = ArchiveGathering::gather(s.request, nullptr, token);
    EXPECT_EQ(g.errors, (QStringList{"p2.jpg: Cancelled.",
                                     "Stopped: the files not copied yet were left as they were."}));
    EXPECT_TRUE(g.stopped);
    EXPECT_EQ(g.relinks, (QList<MediaFix>{{s.libraryID, s.link("p1.jpg"), s.folder + "/p1.jpg"}}));
    EXPECT_FALSE(QFileInfo::exists(s.folder + "/p3.jpg"));
}

enum class Fault { fullArchive, failingSource };

class GatheringFaults : public ArchiveGatheringTest, public ::testing::WithParamInterface<Fault> {};

// Three files of 10 MiB (two pieces each): the fault strikes the second. It fails with a line; the
// others are gathered; every original is untouched; nothing half-written is left; nothing goes to
// the trash.
TEST_P(GatheringFaults, NothingIsLostAndTheCallerIsTold) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 64, uniqueLabel("GFull"));
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel("GCut"));
    QTemporaryDir libraryDisk;
    Scene s = makeScene(libraryDisk.path(), archive->mountPoint());
    ASSERT_TRUE(test::writeFile(source->path("pad"), QByteArray(4 * MiB, 'p')));
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("clip%1.mov").arg(i);
        s.addFound(name, source->path("Card/" + name), test::randomBytes(10 * MiB, 20 + i));
    }
    s.request.moveSameDisk = true;
    std::unique_ptr<test::DiskFiller> filler;
    QString currentText;
    // Whether clip1's data lie wholly before the fault, so that it must be gathered: the full
    // archive strikes the second file; a cut disk fails every file whose data lie beyond it.
    bool firstBeforeFault = true;
    RushExporter::testing::Hooks hooks;
    if (GetParam() == Fault::fullArchive) {
        hooks.afterPiece = [&](const QString&, qint64) {
            if (!filler && currentText.endsWith(QStringLiteral("2 of 3"))) {
                filler = std::make_unique<test::DiskFiller>(archive->path("fill"));
            }
        };
    } else {
        ::sync();
        const std::optional<qint64> at = test::physicalOffset(source->path("Card/clip2.mov"), MiB);
        if (!at) {
            GTEST_SKIP() << "the file system does not tell where the file lies";
        }
        for (int i = 1; i <= 3; ++i) {
            const int fd =
                ::open(QFile::encodeName(source->path(QStringLiteral("Card/clip%1.mov").arg(i)))
                           .constData(),
                       O_RDONLY);
            ASSERT_GE(fd, 0);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        const std::optional<qint64> firstEnd =
            test::physicalOffset(source->path("Card/clip1.mov"), 10 * MiB - 1);
        firstBeforeFault = firstEnd && *firstEnd < *at;
        ASSERT_TRUE(source->cutDeviceAt(*at));
    }
    RushExporter::testing::ScopedHooks installed(hooks);
    CancelToken token;
    const ArchiveGathering::Gathered g = ArchiveGathering::gather(
        s.request, nullptr, token, [&](const QString& text) { currentText = text; });
    filler.reset();

    ASSERT_FALSE(g.errors.isEmpty());
    EXPECT_EQ(g.errors.filter(QRegularExpression("^clip2\\.mov: ")).size(), 1)
        << g.errors.join('\n').toStdString();
    EXPECT_FALSE(archived(s.folder).contains("clip2.mov"));
    EXPECT_TRUE(archived(s.folder).filter(".moravela-partial").isEmpty());
    EXPECT_EQ(archived(s.folder).contains("clip1.mov"), firstBeforeFault);
    EXPECT_FALSE(manifestLinks(s.folder).contains(s.link("clip2.mov")));
    QHash<QString, QString> foundFor;
    for (const MediaFix& fix : s.request.fixes) {
        foundFor.insert(fix.linkPath, fix.newPath);
    }
    for (const MediaFix& fix : g.relinks) {
        EXPECT_NE(fix.linkPath, s.link("clip2.mov"));
        EXPECT_EQ(test::sha256sum(fix.newPath), s.originalSha.value(foundFor.value(fix.linkPath)));
    }
    if (GetParam() == Fault::fullArchive) {
        for (auto it = s.originalSha.cbegin(); it != s.originalSha.cend(); ++it) {
            EXPECT_EQ(test::sha256sum(it.key()), it.value());
        }
    } else {
        for (int i : {1, 2, 3}) {
            EXPECT_TRUE(QFileInfo::exists(source->path(QStringLiteral("Card/clip%1.mov").arg(i))));
        }
    }
    EXPECT_FALSE(ArchiveGathering::trashOriginals(s.request, g, g.errors).has_value());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Faults, GatheringFaults,
                         ::testing::Values(Fault::fullArchive, Fault::failingSource),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return info.param == Fault::fullArchive ? std::string("FullArchive")
                                                                     : std::string("FailingSource");
                         });

// ---- A child killed midway -------------------------------------------------------------

// One whole run as the store makes it: gather, relink, then the same-disk originals.
void runWhole(const ArchiveGathering::Request& request) {
    CancelToken token;
    const ArchiveGathering::Gathered g = ArchiveGathering::gather(request, nullptr, token);
    QStringList errors = g.errors;
    QStringList relinkErrors;
    if (!g.relinks.isEmpty()) {
        relinkErrors = Relinker::apply(g.relinks).errors;
    }
    ArchiveGathering::closeJournal(g, relinkErrors);
    errors += relinkErrors;
    ArchiveGathering::trashOriginals(request, g, errors);
}

// What the application's start does after a killed gathering: take over its journal, relink.
void resumeWhole() {
    const ArchiveGathering::Gathered g = ArchiveGathering::resume();
    EXPECT_TRUE(g.errors.isEmpty()) << g.errors.join('\n').toStdString();
    const QStringList relinkErrors =
        g.relinks.isEmpty() ? QStringList() : Relinker::apply(g.relinks).errors;
    EXPECT_TRUE(relinkErrors.isEmpty()) << relinkErrors.join('\n').toStdString();
    ArchiveGathering::closeJournal(g, relinkErrors);
}

// Where a link leads on this computer; empty when it leads nowhere.
QString linkedFile(const QString& linkPath) {
    const std::optional<QString> target =
        DiskPaths::toLocal(QFile::decodeName(SafeFs::readLink(linkPath).value_or(QByteArray())));
    return target && QFileInfo::exists(*target) ? *target : QString();
}

// The scene of the crash tests: three found files on the archive's own disk (ext4, which
// cannot clone), each name already taken in the folder by another file, so each is copied
// under a numbered name and its original goes to the trash after a run without an error.
Scene crashScene(const QString& libraryRoot, const test::LoopVolume& archive) {
    Scene s = makeScene(libraryRoot, archive.mountPoint());
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("clip%1.mov").arg(i);
        if (!QFileInfo::exists(s.folder + '/' + name)) {
            EXPECT_TRUE(test::writeFile(s.folder + '/' + name, "an older file"));
        }
        s.addFound(name, archive.path("Card/" + name), test::randomBytes(MiB + i, 40 + i));
    }
    s.request.moveSameDisk = true;
    return s;
}

TEST(DISABLED_GatherCrashChild, Run) {
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    const QStringList& a = task->arguments;
    Scene s = makeScene(a.at(0), a.at(1));
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("clip%1.mov").arg(i);
        s.request.fixes.append({s.libraryID, s.link(name), a.at(1) + "/Card/" + name});
    }
    s.request.moveSameDisk = true;
    runWhole(s.request);
}

class GatherCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(GatherCrash, NothingIsLostAndARepeatedRunFinishes) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GCrash"));
    test::TempHome home;
    QTemporaryDir libraryDisk;
    const Scene s = crashScene(libraryDisk.path(), *archive);
    ASSERT_TRUE(test::runChildKilledAt(
        GetParam(), "DISABLED_GatherCrashChild.Run",
        {"gather", home.path(), {libraryDisk.path(), archive->mountPoint()}}));

    // Every original is in place or in the trash with its record; every link is as before or
    // leads to a gathered copy of its file.
    const auto check = [&] {
        // What a kill left in a trash folder without its record is adopted, as the trash
        // window does.
        ASSERT_TRUE(test::succeeded(MoraTrash::adoptUnlisted({archive->mountPoint()})));
        const QList<TrashItem> trash = MoraTrash::read();
        for (auto it = s.originalSha.cbegin(); it != s.originalSha.cend(); ++it) {
            QString where = it.key();
            for (const TrashItem& item : trash) {
                if (item.originalPath == it.key() && QFileInfo::exists(item.trashedPath)) {
                    where = item.trashedPath;
                }
            }
            EXPECT_EQ(test::sha256sum(where), it.value()) << it.key().toStdString();
        }
        for (int i = 0; i < s.request.fixes.size(); ++i) {
            const MediaFix& fix = s.request.fixes[i];
            const QByteArray text = SafeFs::readLink(fix.linkPath).value_or(QByteArray());
            if (text == s.linkTexts.value(fix.linkPath)) {
                continue;
            }
            const std::optional<QString> target = DiskPaths::toLocal(QFile::decodeName(text));
            ASSERT_TRUE(target.has_value()) << text.toStdString();
            EXPECT_TRUE(target->startsWith(s.folder + '/')) << target->toStdString();
            EXPECT_EQ(test::sha256sum(*target), s.originalSha.value(fix.newPath));
        }
    };
    check();

    // The repeated run reuses the copies already made and finishes the work.
    ArchiveGathering::Request again = s.request;
    again.fixes.clear();
    for (const MediaFix& fix : s.request.fixes) {
        if (QFileInfo::exists(fix.newPath)) {
            again.fixes.append(fix);
        }
    }
    runWhole(again);
    check();
    QStringList names = archived(s.folder);
    names.sort();
    EXPECT_EQ(names, (QStringList{"clip1 (2).mov", "clip1.mov", "clip2 (2).mov", "clip2.mov",
                                  "clip3 (2).mov", "clip3.mov"}));
    for (const MediaFix& fix : s.request.fixes) {
        const std::optional<QString> target = DiskPaths::toLocal(
            QFile::decodeName(SafeFs::readLink(fix.linkPath).value_or(QByteArray())));
        ASSERT_TRUE(target.has_value());
        EXPECT_TRUE(target->startsWith(s.folder + '/')) << target->toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Points, GatherCrash,
                         ::testing::Values("gather.fileIn", "relink.logged", "relink.replaced",
                                           "trash.moved", "trash.recorded"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return QString::fromLatin1(info.param)
                                 .replace(QLatin1Char('.'), QLatin1Char('_'))
                                 .toStdString();
                         });

// ---- Moves killed midway ------------------------------------------------------------------

// Three found files on the archive's own disk (ext4, which cannot clone) under names free in the
// folder: each is moved in with one rename.
Scene moveScene(const QString& libraryRoot, const QString& archiveRoot, bool writeFiles) {
    Scene s = makeScene(libraryRoot, archiveRoot);
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("clip%1.mov").arg(i);
        const QString found = archiveRoot + "/Card/" + name;
        if (writeFiles) {
            s.addFound(name, found, test::randomBytes(MiB + i, 60 + i));
        } else {
            s.request.fixes.append({s.libraryID, s.link(name), found});
        }
    }
    s.request.moveSameDisk = true;
    return s;
}

TEST(DISABLED_GatherMoveCrashChild, Run) {
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    runWhole(moveScene(task->arguments.at(0), task->arguments.at(1), false).request);
}

class GatherMoveCrash : public ::testing::TestWithParam<const char*> {};

// A gathering killed between moving a file into the archive and relinking its link: the start
// of the application finds every moved file recorded and its link leading to it, every other
// file where it was found; the next run then gathers the rest.
TEST_P(GatherMoveCrash, EveryMovedFileIsRecordedAndLinkedAfterTheNextStart) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GMove"));
    test::TempHome home;
    QTemporaryDir libraryDisk;
    const Scene s = moveScene(libraryDisk.path(), archive->mountPoint(), true);
    ASSERT_TRUE(test::runChildKilledAt(
        GetParam(), "DISABLED_GatherMoveCrashChild.Run",
        {"gather", home.path(), {libraryDisk.path(), archive->mountPoint()}}));
    int movedBeforeTheKill = 0;
    for (const MediaFix& fix : s.request.fixes) {
        movedBeforeTheKill += QFileInfo::exists(fix.newPath) ? 0 : 1;
    }
    // Killed with the first move journalled but not made, nothing moved yet.
    EXPECT_EQ(movedBeforeTheKill == 0, std::string(GetParam()) == "gather.journalled");

    resumeWhole();
    for (const MediaFix& fix : s.request.fixes) {
        SCOPED_TRACE(fix.linkPath.toStdString());
        if (QFileInfo::exists(fix.newPath)) {
            EXPECT_EQ(test::sha256sum(fix.newPath), s.originalSha.value(fix.newPath));
            EXPECT_EQ(SafeFs::readLink(fix.linkPath), s.linkTexts.value(fix.linkPath));
            continue;
        }
        const QString target = linkedFile(fix.linkPath);
        ASSERT_FALSE(target.isEmpty()) << "the moved file's link leads nowhere";
        EXPECT_TRUE(target.startsWith(s.folder + '/')) << target.toStdString();
        EXPECT_EQ(test::sha256sum(target), s.originalSha.value(fix.newPath));
        EXPECT_TRUE(manifestLinks(s.folder).contains(fix.linkPath));
    }
    EXPECT_TRUE(test::entries(ArchiveGathering::journalFolder()).isEmpty());

    // The next run gathers what was not moved yet; then every link leads to its content.
    ArchiveGathering::Request again = s.request;
    again.fixes.clear();
    for (const MediaFix& fix : s.request.fixes) {
        if (QFileInfo::exists(fix.newPath)) {
            again.fixes.append(fix);
        }
    }
    runWhole(again);
    for (const MediaFix& fix : s.request.fixes) {
        const QString target = linkedFile(fix.linkPath);
        ASSERT_FALSE(target.isEmpty()) << fix.linkPath.toStdString();
        EXPECT_EQ(test::sha256sum(target), s.originalSha.value(fix.newPath));
        EXPECT_TRUE(manifestLinks(s.folder).contains(fix.linkPath));
    }
    EXPECT_TRUE(test::entries(ArchiveGathering::journalFolder()).isEmpty());
}

// The same kill, then a gathering of the remaining files without a start in between: it takes
// the killed run's moves over itself.
TEST_P(GatherMoveCrash, TheNextGatheringFinishesTheKilledOne) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GMove2"));
    test::TempHome home;
    QTemporaryDir libraryDisk;
    const Scene s = moveScene(libraryDisk.path(), archive->mountPoint(), true);
    ASSERT_TRUE(test::runChildKilledAt(
        GetParam(), "DISABLED_GatherMoveCrashChild.Run",
        {"gather", home.path(), {libraryDisk.path(), archive->mountPoint()}}));
    ArchiveGathering::Request again = s.request;
    again.fixes.clear();
    for (const MediaFix& fix : s.request.fixes) {
        if (QFileInfo::exists(fix.newPath)) {
            again.fixes.append(fix);
        }
    }
    runWhole(again);
    for (const MediaFix& fix : s.request.fixes) {
        const QString target = linkedFile(fix.linkPath);
        ASSERT_FALSE(target.isEmpty()) << fix.linkPath.toStdString();
        EXPECT_EQ(test::sha256sum(target), s.originalSha.value(fix.newPath));
        EXPECT_TRUE(manifestLinks(s.folder).contains(fix.linkPath));
    }
    EXPECT_TRUE(test::entries(ArchiveGathering::journalFolder()).isEmpty());
}

// Killed after a move while the library's own disk then goes away: the start passes the move
// over without dropping it, and relinks it once the library's disk is back.
TEST(GatherMoveCrashOffline, AMoveWaitsForTheLibrarysDisk) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 32, uniqueLabel("GMoveA"));
    MORAVELA_REQUIRE_LOOP_VOLUME(libraryDisk, LoopFs::ext4, 32, uniqueLabel("GMoveL"));
    test::TempHome home;
    const Scene s = moveScene(libraryDisk->mountPoint(), archive->mountPoint(), true);
    ASSERT_TRUE(test::runChildKilledAt(
        "gather.moved", "DISABLED_GatherMoveCrashChild.Run",
        {"gather", home.path(), {libraryDisk->mountPoint(), archive->mountPoint()}}));
    const MediaFix& first = s.request.fixes.first();
    ASSERT_FALSE(QFileInfo::exists(first.newPath)) << "the kill came after the first move";

    ASSERT_TRUE(libraryDisk->unmount());
    resumeWhole();
    EXPECT_FALSE(test::entries(ArchiveGathering::journalFolder()).isEmpty())
        << "the move waits for its library";
    EXPECT_TRUE(manifestLinks(s.folder).contains(first.linkPath)) << "and is recorded";

    ASSERT_TRUE(libraryDisk->remount());
    resumeWhole();
    const QString target = linkedFile(first.linkPath);
    EXPECT_TRUE(target.startsWith(s.folder + '/')) << target.toStdString();
    EXPECT_EQ(test::sha256sum(target), s.originalSha.value(first.newPath));
    EXPECT_TRUE(test::entries(ArchiveGathering::journalFolder()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Points, GatherMoveCrash,
                         ::testing::Values("gather.journalled", "gather.moved", "gather.fileIn",
                                           "relink.logged", "relink.replaced"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return QString::fromLatin1(info.param)
                                 .replace(QLatin1Char('.'), QLatin1Char('_'))
                                 .toStdString();
                         });

// ---- The archive disk pulled out -------------------------------------------------------------

enum class Pull { beforeRun, atSecondCopy };

struct PullCase {
    const char* name;
    LoopFs fs;
    int sizeMiB;
    Pull pull;
};

// Three found files on the start-up disk are copied onto the archive disk; the disk goes before
// the run, or while the second copy is named (its file open: a lazy unmount). Nothing is made in
// the disk's place, nothing is recorded or relinked for it, the line names the disk, and with the
// disk back the same gathering finishes.
TEST_F(ArchiveGatheringTest, APulledArchiveDiskGetsNothingInItsPlaceAndARetryFinishes) {
    const PullCase cases[] = {
        {"ext4 before the run", LoopFs::ext4, 32, Pull::beforeRun},
        {"ext4 at the second copy", LoopFs::ext4, 32, Pull::atSecondCopy},
        {"btrfs before the run", LoopFs::btrfs, 128, Pull::beforeRun},
        {"btrfs at the second copy", LoopFs::btrfs, 128, Pull::atSecondCopy},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.name);
        MORAVELA_REQUIRE_LOOP_VOLUME(archive, c.fs, c.sizeMiB, uniqueLabel("GPull"));
        test::TempHome caseHome;  // an archives index of its own
        QTemporaryDir libraryDisk;
        QTemporaryDir card;
        Scene s = makeScene(libraryDisk.path(), archive->mountPoint());
        for (int i = 1; i <= 3; ++i) {
            const QString name = QStringLiteral("clip%1.mov").arg(i);
            s.addFound(name, card.filePath(name), test::randomBytes(2 * MiB + i, 80 + i));
        }
        s.request.moveSameDisk = true;
        const QString mountPoint = archive->mountPoint();

        int renames = 0;
        bool pulled = false;
        RushExporter::testing::Hooks hooks;
        if (c.pull == Pull::beforeRun) {
            pulled = archive->unmount();
        } else {
            hooks.beforeRename = [&](const QString&) {
                if (++renames == 2) {
                    pulled = archive->unmount();
                }
            };
        }
        ArchiveGathering::Gathered g;
        {
            const RushExporter::testing::ScopedHooks installed(hooks);
            CancelToken token;
            g = ArchiveGathering::gather(s.request, nullptr, token);
        }
        ASSERT_TRUE(pulled);

        EXPECT_FALSE(QFileInfo::exists(mountPoint)) << "made again on the start-up disk";
        const QString named =
            c.pull == Pull::beforeRun ? QFileInfo(mountPoint).fileName() : archive->label();
        EXPECT_FALSE(g.errors.filter("“" + named + "”").isEmpty())
            << g.errors.join('\n').toStdString();
        EXPECT_TRUE(g.relinks.isEmpty());
        EXPECT_TRUE(g.entries.value(s.libraryID).isEmpty());
        EXPECT_FALSE(ArchiveIndex::folder(s.libraryID).has_value());
        EXPECT_FALSE(ArchiveGathering::trashOriginals(s.request, g, g.errors).has_value());
        for (auto it = s.originalSha.cbegin(); it != s.originalSha.cend(); ++it) {
            EXPECT_EQ(test::sha256sum(it.key()), it.value());
        }

        ASSERT_TRUE(archive->remount());
        EXPECT_FALSE(QFileInfo::exists(s.folder + "/" + ArchiveManifest::fileName));
        CancelToken token;
        const ArchiveGathering::Gathered again =
            ArchiveGathering::gather(s.request, nullptr, token);
        EXPECT_TRUE(again.errors.isEmpty()) << again.errors.join('\n').toStdString();
        EXPECT_EQ(again.relinks.size(), 3);
        EXPECT_EQ(manifestLinks(s.folder).size(), 3);
        EXPECT_EQ(ArchiveIndex::folder(s.libraryID), s.folder);
        for (const MediaFix& fix : again.relinks) {
            EXPECT_TRUE(fix.newPath.startsWith(s.folder + '/'));
            EXPECT_EQ(test::sha256sum(fix.newPath),
                      s.originalSha.value(card.filePath(QFileInfo(fix.linkPath).fileName())));
        }
    }
}

}  // namespace
}  // namespace moravela
