/*
 * Checks how many of a library's media files are counted, how many of those have a copy in its
 * archive folder, and how many are links straight into that folder. A scene in a temporary
 * directory holds one library and one archive folder; each case lays out files on it and states
 * the three counts it expects. The archive folder has to be registered under the library's id
 * before counting, otherwise its files do not matter. The last test takes the longer way through
 * the full analysis and expects the resulting record to carry the counts.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "engines/archive/ArchiveCounts.h"
#include "engines/archive/ArchiveManifest.h"
#include "support/LibraryFixture.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::fcp::Fill;
using test::fcp::LibraryFixture;

// One library "Lib" with an event "Day", and the folder its archive is registered at.
struct Scene {
    Scene()
        : root(dir.path()),
          library(root + QStringLiteral("/Work/Lib.fcpbundle")),
          archive(root + QStringLiteral("/Archive/Moravela Archive/Lib")) {
        library.event(QStringLiteral("Day"));
    }

    // Registers the archive folder (created empty) at path, the archive's own place unless
    // another path is given.
    void registerArchive(const QString& path = QString()) {
        const QString folder = path.isEmpty() ? archive : path;
        // Creates the real folder even when another path is registered. That other path is a link
        // leading to the same place, and the index gets it as given, unresolved.
        QDir().mkpath(archive);
        ArchiveIndex::set(folder, id);
    }
    // Returns the written file's path so that a case can use it directly as a link target. It does
    // not register the folder; that is a separate step.
    QString inArchive(const QString& relative, qint64 size) {
        return test::fcp::writeFile(archive + QLatin1Char('/') + relative, size, Fill::data, 7);
    }
    QString media(const QString& name) const {
        return library.path() + QStringLiteral("/Day/Original Media/") + name;
    }
    // The library path is a parameter so that a case can write a manifest naming a place where the
    // library no longer is.
    void writeManifest(const QString& libraryPath, const QList<test::fcp::ArchivedRush>& rushes) {
        test::fcp::writeBytes(
            archive + QStringLiteral("/.moravela-manifest.json"),
            test::fcp::manifestJson(id, QStringLiteral("Lib"), libraryPath, archive, rushes,
                                    QDateTime::currentDateTimeUtc()));
    }

    // Members are built in the order declared here, and each path needs the one before it: root
    // comes from dir, then library and archive from root. Reordering them would read a member
    // before it exists.
    test::TempHome home;
    QTemporaryDir dir;
    QString root;
    LibraryFixture library;
    QString archive;
    // Disk id, a bar, then the bundle's path below the disk's root. The analysis test gets the
    // same id from a disk called DISK that is mounted at root.
    const QString id = QStringLiteral("DISK|Work/Lib.fcpbundle");
};

// The name becomes part of the GoogleTest test name, so it has to be unique and made of letters
// and digits, without spaces.
struct CountsCase {
    const char* name;
    std::function<void(Scene&)> build;
    int media;
    int copies;
    int links;
};
void PrintTo(const CountsCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveCountsTest : public ::testing::TestWithParam<CountsCase> {};

TEST_P(ArchiveCountsTest, CountsWhatTheArchiveFolderHolds) {
    Scene scene;
    GetParam().build(scene);
    const LibraryAnalyzer::ArchiveCounts counts =
        LibraryAnalyzer::archiveCounts(scene.library.path(), scene.id, QStringLiteral("Lib"));
    EXPECT_EQ(counts.media, GetParam().media);
    EXPECT_EQ(counts.copies, GetParam().copies);
    EXPECT_EQ(counts.linksIntoArchive, GetParam().links);
    // The counts are nested: a link into the archive is also a copy, and a copy is also a media
    // file.
    EXPECT_LE(counts.linksIntoArchive, counts.copies);
    EXPECT_LE(counts.copies, counts.media);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveCountsTest,
    ::testing::Values(
        CountsCase{"NoArchiveFolder",
                   [](Scene& s) {
                       // Nothing is registered here, so the stored files and the link count as
                       // media only.
                       s.library.storedMedia("Day", "a.mov", 100);
                       s.library.storedMedia("Day", "b.mov", 200);
                       s.library.mediaLink("Day", "c.mov",
                                           test::fcp::writeFile(s.root + "/Footage/c.mov", 300));
                       // Files of the same names elsewhere are no archive.
                       test::fcp::writeFile(s.root + "/Footage/a.mov", 100);
                   },
                   3, 0, 0},
        CountsCase{"LinkIntoTheArchiveFolder",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.mediaLink("Day", "a.mov", s.inArchive("a.mov", 100));
                       // A link into the archive counts at any depth, unlike the match by name
                       // further down, which does not look into subfolders.
                       s.library.mediaLink("Day", "b.mov", s.inArchive("Deep/b.mov", 100));
                   },
                   2, 2, 2},
        CountsCase{"LinkThroughALinkToTheArchiveDisk",
                   [](Scene& s) {
                       s.registerArchive();
                       s.inArchive("a.mov", 100);
                       test::fcp::makeLink(s.root + "/Alias", s.root + "/Archive");
                       // The link's text names the alias, so the target has to be resolved before
                       // it can be seen to lie in the archive folder.
                       s.library.mediaLink("Day", "a.mov",
                                           s.root + "/Alias/Moravela Archive/Lib/a.mov");
                   },
                   1, 1, 1},
        CountsCase{"ArchiveFolderRegisteredThroughALink",
                   [](Scene& s) {
                       test::fcp::makeLink(s.root + "/Alias", s.root + "/Archive");
                       // The reverse of the case before: now the registered path goes through the
                       // alias and has to be resolved before the two are compared.
                       s.registerArchive(s.root + "/Alias/Moravela Archive/Lib");
                       // The link names the folder's real place.
                       s.library.mediaLink("Day", "a.mov", s.inArchive("a.mov", 100));
                   },
                   1, 1, 1},
        CountsCase{"StoredFileWithACopyOfTheSameNameInAnyCase",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.MOV", 300);
                       // Names match without regard to case and the size is equal, so this is a
                       // copy. The link count stays 0 because the library still holds its own
                       // file.
                       s.inArchive("clip.mov", 300);
                   },
                   1, 1, 0},
        CountsCase{"LinkedFileCopiedUnderItsLinkName",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.mediaLink("Day", "Shot.mov",
                                           test::fcp::writeFile(s.root + "/Footage/A001.mov", 300));
                       // The match uses the link's name, Shot.mov, and not its target's name,
                       // A001.mov.
                       s.inArchive("SHOT.mov", 300);
                   },
                   1, 1, 0},
        CountsCase{"SameNameOtherSize",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.mov", 300);
                       // One byte of difference is enough to rule out a match by name.
                       s.inArchive("Clip.mov", 301);
                   },
                   1, 0, 0},
        CountsCase{"CopyInASubfolderNotInTheManifest",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.mov", 300);
                       // Name and size both agree, but a file in a subfolder counts only if the
                       // manifest lists it.
                       s.inArchive("Day/Clip.mov", 300);
                   },
                   1, 0, 0},
        CountsCase{"CopyInASubfolderListedInTheManifest",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.mov", 300);
                       s.inArchive("Day/Clip.mov", 300);
                       s.writeManifest(s.library.path(), {{s.media("Clip.mov"), s.media("Clip.mov"),
                                                           "Day/Clip.mov", 300, true, ""}});
                   },
                   1, 1, 0},
        CountsCase{"ManifestCopyDeleted",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.mov", 300);
                       // The manifest entry alone proves nothing: the file it names was not
                       // written, so there is no copy.
                       s.writeManifest(s.library.path(), {{s.media("Clip.mov"), s.media("Clip.mov"),
                                                           "Day/Clip.mov", 300, true, ""}});
                   },
                   1, 0, 0},
        CountsCase{"ManifestCopyReplacedByAnotherSize",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.mov", 300);
                       // The file exists, but with 299 bytes where the manifest records 300, so
                       // the entry no longer vouches for it.
                       s.inArchive("Day/Clip.mov", 299);
                       s.writeManifest(s.library.path(), {{s.media("Clip.mov"), s.media("Clip.mov"),
                                                           "Day/Clip.mov", 300, true, ""}});
                   },
                   1, 0, 0},
        CountsCase{"ManifestWrittenBeforeTheLibraryMoved",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.mov", 300);
                       s.inArchive("Day/Clip.mov", 300);
                       const QString old = s.root + "/Old Place/Lib.fcpbundle";
                       const QString link = old + "/Day/Original Media/Clip.mov";
                       // The entry's paths start with the old bundle path. Only the part inside
                       // the bundle, "Day/Original Media/Clip.mov", still agrees with the
                       // library's present place, and that is enough for a match.
                       s.writeManifest(old, {{link, link, "Day/Clip.mov", 300, true, ""}});
                   },
                   1, 1, 0},
        CountsCase{"ManifestEntryLeadingOutOfTheArchiveIsNotTrusted",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Clip.mov", 300);
                       test::fcp::writeFile(s.root + "/Elsewhere/Clip.mov", 300);
                       s.writeManifest(s.library.path(),
                                       {{s.media("Clip.mov"), s.media("Clip.mov"),
                                         "../../../Elsewhere/Clip.mov", 300, true, ""}});
                   },
                   1, 0, 0},
        CountsCase{"HiddenArchiveFilesNeverMatchByName",
                   [](Scene& s) {
                       s.registerArchive();
                       // A link whose target has a hidden name, and an archive file of that
                       // name and size.
                       s.library.mediaLink("Day", "Clip.mov",
                                           test::fcp::writeFile(s.root + "/Footage/.take.mov", 50));
                       s.inArchive(".take.mov", 50);
                       s.writeManifest(s.library.path(), {});
                   },
                   1, 0, 0},
        CountsCase{"MissingAndOfflineMediaCountNowhere",
                   [](Scene& s) {
                       s.registerArchive();
                       s.library.storedMedia("Day", "Here.mov", 10);
                       s.library.mediaLink("Day", "Gone.mov", s.root + "/Footage/Gone.mov");
                       s.library.mediaLink("Day", "Away.mov", "/Volumes/Nowhere Disk/Away.mov");
                       // Links into the archive whose copy is gone are missing too.
                       s.library.mediaLink("Day", "Lost.mov", s.archive + "/Lost.mov");
                       // Empty archive files with the names of missing media: if a missing file's
                       // size were read as 0, they would match by name and size and be counted as
                       // copies.
                       s.inArchive("Gone.mov", 0);
                       s.inArchive("Away.mov", 0);
                   },
                   1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveCountsHookTest, AnalysedLibrariesCarryTheCounts) {
    Scene scene;
    scene.registerArchive();
    scene.library.mediaLink("Day", "a.mov", scene.inArchive("a.mov", 100));
    scene.library.storedMedia("Day", "b.mov", 200);
    scene.inArchive("b.mov", 200);
    // Three media files in all: a.mov is a link into the archive, b.mov is stored with a copy of
    // equal name and size, and c.mov has none. That makes 1 link, 2 copies and 3 media files.
    scene.library.storedMedia("Day", "c.mov", 300);
    // The real counts, with nothing installed.
    MountedVolume disk;
    disk.id = QStringLiteral("DISK");
    disk.name = QStringLiteral("Disk");
    disk.url = scene.root;
    const LibraryRecord record = LibraryAnalyzer::analyze(scene.library.path(), disk, {}).value();
    // The archive folder is looked up by this id, so with another id the counts below would say
    // nothing about the scene.
    ASSERT_EQ(record.id(), scene.id);
    EXPECT_EQ(record.archivedLinkCount, 1);
    EXPECT_EQ(record.archiveCopyCount, 2);
    EXPECT_EQ(record.archiveMediaCount, 3);
    EXPECT_EQ(record.archiveState(), LibraryRecord::ArchiveState::partialOf(2, 3));
}

}  // namespace
}  // namespace moravela
