// Deleting a library: the plan on two real disks (the library's and its archive's) and the
// move of the ticked items into the application's trash, with its faults.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <functional>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/cleanup/DeletionPlan.h"
#include "engines/trash/MoraTrash.h"
#include "formats/PropertyList.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "support/CrashChild.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using Kind = DeletionItem::Kind;
using test::LoopFs;
using test::writeFile;

// The identity the editor records in the test libraries and copies into their backups.
const QString kLibraryIdentity = QStringLiteral("9A3C1F52-0B7E-4D61-8E2A-5C4B3D2E1F00");

// Without a value the key is left out altogether, which is not the same as an empty or a wrong
// one. The folder name is taken as a property list value and not as a string, so a test can also
// store a number there. eventOrder is written in each case, so the file has content even when both
// other keys are left out.
QByteArray settingsWith(const std::optional<PropertyList::Value>& backupFolderName,
                        const std::optional<QString>& identity = kLibraryIdentity) {
    PropertyList::Value root = PropertyList::Value::fromDictionary({});
    root.insert(QStringLiteral("eventOrder"), PropertyList::Value::fromInt(1));
    if (backupFolderName) {
        root.insert(QStringLiteral("backupFolderName"), *backupFolderName);
    }
    if (identity) {
        root.insert(QStringLiteral("libraryID"), PropertyList::Value::fromString(*identity));
    }
    return PropertyList::write(root, PropertyList::Format::xml);
}

// A library package with one stored file and, unless settings is empty, its "Settings.plist"
// (by default one that records kLibraryIdentity).
QString makeLibrary(const QString& path, const QByteArray& settings = settingsWith(std::nullopt)) {
    // The default settings record the identity but no backup folder name, so the name to look for
    // falls back to that of the package. The path is returned so that the call can stand where the
    // path is needed.
    writeFile(path + QStringLiteral("/Event/Original Media/clip.mov"), QByteArray(4000, 'c'));
    if (!settings.isEmpty()) {
        writeFile(path + QStringLiteral("/Settings.plist"), settings);
    }
    return path;
}

// A backup package that, unless settings is empty, records what the library recorded (by
// default kLibraryIdentity), as the editor copies the library's "Settings.plist" into it.
QString makeBackup(const QString& folder, const QString& name,
                   const QByteArray& settings = settingsWith(std::nullopt)) {
    const QString path = folder + QLatin1Char('/') + name;
    writeFile(path + QStringLiteral("/CurrentVersion.flexolibrary"), QByteArray(1000, 'b'));
    if (!settings.isEmpty()) {
        writeFile(path + QStringLiteral("/Settings.plist"), settings);
    }
    return path;
}

// The items as "kind path checked size".
QStringList describe(const QList<DeletionItem>& items) {
    QStringList out;
    for (const DeletionItem& item : items) {
        const char* kind = item.kind == Kind::library  ? "library"
                           : item.kind == Kind::backup ? "backup"
                                                       : "archive";
        // A line holds the kind, the path and the tick. The size is compared apart, against
        // MoraTrash::diskSize(), and the flags unassigned and available have checks of their own.
        out.append(
            QStringLiteral("%1 %2 %3")
                .arg(QLatin1String(kind), item.path, item.checked ? "checked" : "unchecked"));
    }
    return out;
}

// Asked anew at each call, because the folder follows HOME and one test below changes HOME
// halfway.
QString movies() {
    return Paths::moviesFolder();
}

TEST(BackupFolderName, OnlyOnePlainFolderNameIsTaken) {
    test::TempHome home;
    const struct {
        const char* label;
        // Two levels of "none": the outer one means no file, the inner one a file without the key.
        // The loop turns the outer one into an empty byte array, for which makeLibrary() writes no
        // "Settings.plist".
        std::optional<std::optional<PropertyList::Value>> settings;  // none: no file at all
        QString expected;
    } cases[] = {
        {"no Settings.plist", std::nullopt, QStringLiteral("Wedding")},
        {"no key", std::optional<PropertyList::Value>(), QStringLiteral("Wedding")},
        {"a number", PropertyList::Value::fromInt(7), QStringLiteral("Wedding")},
        {"a name", PropertyList::Value::fromString(QStringLiteral("Wedding 2")),
         QStringLiteral("Wedding 2")},
        {"leads upwards", PropertyList::Value::fromString(QStringLiteral("../../Projects")),
         QStringLiteral("Wedding")},
        {"two components", PropertyList::Value::fromString(QStringLiteral("a/b")),
         QStringLiteral("Wedding")},
        {"dot", PropertyList::Value::fromString(QStringLiteral(".")), QStringLiteral("Wedding")},
        {"dot dot", PropertyList::Value::fromString(QStringLiteral("..")),
         QStringLiteral("Wedding")},
        {"empty", PropertyList::Value::fromString(QString()), QStringLiteral("Wedding")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The package is called "Wedding" in each case, since the fallback depends on it, so a
        // numbered folder keeps the cases apart on disk.
        const QString library = home.path() + QStringLiteral("/%1/Wedding.fcpbundle").arg(++n);
        makeLibrary(library, c.settings ? settingsWith(*c.settings) : QByteArray());
        EXPECT_EQ(DeletionPlan::backupFolderName(library), c.expected);
    }
    // Not a property list at all.
    const QString broken = makeLibrary(home.path() + QStringLiteral("/broken/Trip.fcpbundle"),
                                       "<?xml version=\"1.0\"?><plist><dict><key>");
    // The XML breaks off in the middle of a key. It is treated like a missing file: the package
    // name is used and no error comes out.
    EXPECT_EQ(DeletionPlan::backupFolderName(broken), QStringLiteral("Trip"));
    // What Final Cut Pro wrote itself, read in place.
    EXPECT_EQ(DeletionPlan::backupFolderName(test::testDataDir() +
                                             QStringLiteral("/fcp-library/Test Library.fcpbundle")),
              QStringLiteral("Test Library 4"));
}

// Two real disks: "Lib" holds the library, "Arch" its archive folder and other libraries.
class DeletionPlanDisks : public ::testing::Test {
  protected:
    // A member, so each test gets a new home, and with it an archive index, a Movies folder and an
    // application trash that no other test has touched. It is in place before SetUp() of the
    // derived fixture runs.
    test::TempHome home;
};

TEST_F(DeletionPlanDisks, BackupsComeFromMoviesThenTheLibrarysDiskAndOnlyByTheirOwnName) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel(QStringLiteral("Lib")));
    const struct {
        const char* label;
        std::optional<PropertyList::Value> name;
        QString package;
        QString folder;  // where its backups are
    } cases[] = {
        {"its own name", PropertyList::Value::fromString(QStringLiteral("Wedding 4")),
         QStringLiteral("Wedding"), QStringLiteral("Wedding 4")},
        {"no key", std::nullopt, QStringLiteral("Trip"), QStringLiteral("Trip")},
        {"leads upwards", PropertyList::Value::fromString(QStringLiteral("../../Projects")),
         QStringLiteral("Film"), QStringLiteral("Film")},
        {"two components", PropertyList::Value::fromString(QStringLiteral("a/b")),
         QStringLiteral("Docs"), QStringLiteral("Docs")},
    };
    // What a name that leads out of "Final Cut Backups" would reach.
    const QString victim =
        makeBackup(home.path() + QStringLiteral("/Projects"), QStringLiteral("Client.fcpbundle"));
    // The folder that "a/b" would reach if it were taken as a path. Its package records the right
    // identity, so the check of the name alone keeps it out of the plan.
    makeBackup(movies() + QStringLiteral("/Final Cut Backups/a/b"), QStringLiteral("x.fcpbundle"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one disk and clean up nothing in between; different package and folder
        // names keep the backups of one case out of the plans of the next.
        const QString library =
            makeLibrary(disk->path(c.package + QStringLiteral(".fcpbundle")), settingsWith(c.name));
        // The four places a backup can lie in, made in the order in which the plan lists them:
        // Movies before the library's disk, and in each the ".localized" folder before the plain
        // one.
        const QString moviesLocalized =
            movies() + QStringLiteral("/Final Cut Backups.localized/") + c.folder;
        const QString moviesPlain = movies() + QStringLiteral("/Final Cut Backups/") + c.folder;
        const QString diskLocalized =
            disk->path(QStringLiteral("Final Cut Backups.localized/")) + c.folder;
        const QString diskPlain = disk->path(QStringLiteral("Final Cut Backups/")) + c.folder;
        const QString b1 = makeBackup(moviesLocalized, QStringLiteral("2026-01-02.fcpbundle"));
        const QString b2 = makeBackup(moviesPlain, QStringLiteral("2026-01-03.fcpbundle"));
        const QString b3 = makeBackup(diskLocalized, QStringLiteral("2026-01-04.fcpbundle"));
        const QString b4 = makeBackup(diskPlain, QStringLiteral("2026-01-05.fcpbundle"));
        // Other cases of the suffix and other files are no backups.
        makeBackup(diskPlain, QStringLiteral("Old.FCPBUNDLE"));
        writeFile(diskPlain + QStringLiteral("/notes.txt"), "n");

        const DeletionPlan plan =
            DeletionPlan::build(QStringLiteral("lib|") + c.package, library, {});
        EXPECT_EQ(describe(plan.items),
                  (QStringList{QStringLiteral("library %1 checked").arg(library),
                               QStringLiteral("backup %1 checked").arg(b1),
                               QStringLiteral("backup %1 checked").arg(b2),
                               QStringLiteral("backup %1 checked").arg(b3),
                               QStringLiteral("backup %1 checked").arg(b4)}));
        // Sizes are what the trash itself measures for the same path, so the figure in the plan
        // and the one in the trash agree.
        EXPECT_EQ(plan.items[0].size, MoraTrash::diskSize(library));
        EXPECT_EQ(plan.items[1].size, MoraTrash::diskSize(b1));
        EXPECT_TRUE(plan.sharedArchiveFiles.isEmpty());
    }
    EXPECT_TRUE(SafeFs::exists(victim));
}

TEST_F(DeletionPlanDisks, ALinkedBackupFolderIsNotFollowed) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel(QStringLiteral("Lib")));
    const QString library = makeLibrary(disk->path(QStringLiteral("Wedding.fcpbundle")));
    const QString elsewhere = disk->path(QStringLiteral("Projects"));
    // This backup records the same identity as the library, so the link is the one thing that
    // keeps it out of the plan.
    makeBackup(elsewhere, QStringLiteral("Client.fcpbundle"));
    QDir().mkpath(disk->path(QStringLiteral("Final Cut Backups")));
    ASSERT_TRUE(
        test::symlinkTo(elsewhere, disk->path(QStringLiteral("Final Cut Backups/Wedding"))));

    const DeletionPlan plan = DeletionPlan::build(QStringLiteral("lib|w"), library, {});
    EXPECT_EQ(describe(plan.items), QStringList{QStringLiteral("library %1 checked").arg(library)});
}

TEST_F(DeletionPlanDisks, OnTheStartUpDiskOnlyMoviesIsSearchedWhateverItsRoot) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel(QStringLiteral("Boot")));
    // The home folder on the loop disk makes it the start-up disk, with a root that is not "/".
    const QByteArray oldHome = qgetenv("HOME");
    const QString userHome = disk->path(QStringLiteral("home/editor"));
    QDir().mkpath(userHome + QStringLiteral("/Videos"));
    // From here until HOME is put back, both movies() and build() find the Movies folder on the
    // loop disk. The backup below has to be made after this line, and the plan built before the
    // restore, or the two would look in different places.
    qputenv("HOME", userHome.toUtf8());
    const QString library = makeLibrary(disk->path(QStringLiteral("Wedding.fcpbundle")));
    const QString inMovies = makeBackup(movies() + QStringLiteral("/Final Cut Backups/Wedding"),
                                        QStringLiteral("1.fcpbundle"));
    // On any other disk this folder would be searched, as the first test of this fixture shows.
    // Here it belongs to the start-up disk, and its backup is missing from the expected plan.
    makeBackup(disk->path(QStringLiteral("Final Cut Backups/Wedding")),
               QStringLiteral("2.fcpbundle"));

    const DeletionPlan plan = DeletionPlan::build(QStringLiteral("lib|w"), library, {});
    // Put back before the checks, so that what follows, the end of the fixture included, finds the
    // home it started with.
    qputenv("HOME", oldHome);
    EXPECT_EQ(describe(plan.items),
              (QStringList{QStringLiteral("library %1 checked").arg(library),
                           QStringLiteral("backup %1 checked").arg(inMovies)}));
}

// The archive folder of "Wedding" on the disk "Arch", with its manifest, inventory and two
// clips, and what the other libraries of the catalog do with it.
class ArchiveItems : public DeletionPlanDisks {
  public:
    // The disks are members because they have to stay mounted for the whole test, which a variable
    // in SetUp() would not do. Skipping here also skips the body of the test, so the tests can use
    // both volumes without asking. The archive path is only worked out, not created: a test that
    // needs the folder makes it itself.
    void SetUp() override {
        libraryDisk =
            test::LoopVolume::make(LoopFs::ext4, 32, test::uniqueLabel(QStringLiteral("Lib")));
        archiveDisk =
            test::LoopVolume::make(LoopFs::ext4, 32, test::uniqueLabel(QStringLiteral("Arch")));
        if (!libraryDisk.volume || !archiveDisk.volume) {
            GTEST_SKIP() << "no loop volume on this machine: "
                         << (libraryDisk.reason + archiveDisk.reason).toStdString();
        }
        library = makeLibrary(libraryDisk.volume->path(QStringLiteral("Wedding.fcpbundle")));
        archive = archiveDisk.volume->path(QStringLiteral("Moravela Archive/Wedding"));
    }

    QString entry(const QString& name) const { return archive + QLatin1Char('/') + name; }
    // The "{}" serves as a manifest that lists no copies, so nothing is marked as used because of
    // it. The clips differ in size, so a mix-up would show in the sizes of the items.
    void fillArchive() {
        writeFile(entry(QStringLiteral(".moravela-manifest.json")), "{}");
        writeFile(entry(QStringLiteral("Inventory.csv")), "a,b\n");
        writeFile(entry(QStringLiteral("clip1.mov")), QByteArray(3000, '1'));
        writeFile(entry(QStringLiteral("clip2.mov")), QByteArray(5000, '2'));
    }
    // Another library on the archive disk whose rush links to the entry.
    LibraryReference linking(const QString& name, const QString& target) const {
        const QString other = archiveDisk.volume->path(name + QStringLiteral(".fcpbundle"));
        QDir().mkpath(other + QStringLiteral("/Event/Original Media"));
        test::symlinkTo(target, other + QStringLiteral("/Event/Original Media/") +
                                    QFileInfo(target).fileName());
        // The list of missing media is left empty, so the use of the file can be found only by
        // reading the link inside the package.
        return {QStringLiteral("arch|") + name, other, {}};
    }

    test::LoopVolumeResult libraryDisk;
    test::LoopVolumeResult archiveDisk;
    QString library;
    QString archive;
    // The id under which the archive index records the folder. build() has to be given the same
    // one, or the archive is not offered.
    const QString id = QStringLiteral("lib|Wedding.fcpbundle");
};

TEST_F(ArchiveItems, OnlyTheRecordedFolderIsOfferedLessWhatOthersUse) {
    const struct {
        const char* label;
        // A function and not ready-made data, because each case has to write its files after the
        // loop has cleared the disks and given it a fresh index. It returns the other libraries
        // that build() is told about.
        std::function<QList<LibraryReference>(ArchiveItems&)> arrange;
        QStringList offered;  // archive item paths, relative to the archive folder ("" = itself)
        QStringList shared;
    } cases[] = {
        {"no index entry, a folder at the default place",
         [](ArchiveItems& t) {
             // The folder is full and lies where archives usually do, yet it is not offered: a
             // folder counts only when the index names it for this library.
             t.fillArchive();
             return QList<LibraryReference>{};
         },
         {},
         {}},
        {"a stale index entry",
         [](ArchiveItems& t) {
             t.fillArchive();
             // The index names a folder that does not exist. The one at the default place is not
             // tried in its stead.
             ArchiveIndex::set(t.archive + QStringLiteral(" (moved)"), t.id);
             return QList<LibraryReference>{};
         },
         {},
         {}},
        {"an empty folder",
         [](ArchiveItems& t) {
             QDir().mkpath(t.archive);
             // An empty folder that is recorded is still offered, as a whole; the empty string in
             // the expected list stands for the archive folder itself.
             ArchiveIndex::set(t.archive, t.id);
             return QList<LibraryReference>{};
         },
         {QString()},
         {}},
        {"nothing shared; its own links and other catalogued names do not count",
         [](ArchiveItems& t) {
             t.fillArchive();
             ArchiveIndex::set(t.archive, t.id);
             test::symlinkTo(t.entry(QStringLiteral("clip1.mov")),
                             t.library + QStringLiteral("/Event/Original Media/clip1.mov"));
             // Uses by the library being deleted do not count, neither its link to clip1 nor its
             // missing clip2. "clip1.mov.bak" begins like clip1.mov but is another file, so paths
             // have to match whole and not by their beginning.
             return QList<LibraryReference>{
                 {t.id, t.library, {t.entry(QStringLiteral("clip2.mov"))}},
                 {QStringLiteral("x|offline"),
                  std::nullopt,
                  {t.archive + QStringLiteral("/clip1.mov.bak")}}};
         },
         {QString()},
         {}},
        {"shared through another library's link, an offline library's missing media and a "
         "catalogued backup",
         [](ArchiveItems& t) {
             t.fillArchive();
             writeFile(t.entry(QStringLiteral("clip3.mov")), "3");
             ArchiveIndex::set(t.archive, t.id);
             const QString backup = t.libraryDisk.volume->path(
                 QStringLiteral("Final Cut Backups/Wedding/2026.fcpbundle"));
             QDir().mkpath(backup + QStringLiteral("/Event/Original Media"));
             writeFile(backup + QStringLiteral("/Settings.plist"), settingsWith(std::nullopt));
             test::symlinkTo(t.entry(QStringLiteral("clip3.mov")),
                             backup + QStringLiteral("/Event/Original Media/clip3.mov"));
             // Each clip is used in one way: clip1 through Trailer's link, clip2 as missing media
             // of a library that has no path, clip3 through the link in a backup. Once something
             // is shared, the folder is no longer offered as a whole, and what remains is listed
             // entry by entry. The backup is ticked for deletion itself, yet its use of clip3
             // still protects the file.
             return QList<LibraryReference>{
                 {t.id, t.library, {}},
                 t.linking(QStringLiteral("Trailer"), t.entry(QStringLiteral("clip1.mov"))),
                 {QStringLiteral("gone|Old.fcpbundle"),
                  std::nullopt,
                  {t.entry(QStringLiteral("clip2.mov"))}},
                 {QStringLiteral("lib|Final Cut Backups/Wedding/2026.fcpbundle"), backup, {}}};
         },
         {QStringLiteral(".moravela-manifest.json"), QStringLiteral("Inventory.csv")},
         {QStringLiteral("clip1.mov"), QStringLiteral("clip2.mov"), QStringLiteral("clip3.mov")}},
        {"every entry shared",
         [](ArchiveItems& t) {
             // There is no manifest or inventory here, so with both clips in use nothing is left
             // to offer and the plan has no archive item.
             writeFile(t.entry(QStringLiteral("clip1.mov")), "1");
             writeFile(t.entry(QStringLiteral("clip2.mov")), "2");
             ArchiveIndex::set(t.archive, t.id);
             return QList<LibraryReference>{
                 t.linking(QStringLiteral("A"), t.entry(QStringLiteral("clip1.mov"))),
                 t.linking(QStringLiteral("B"), t.entry(QStringLiteral("clip2.mov")))};
         },
         {},
         {QStringLiteral("clip1.mov"), QStringLiteral("clip2.mov")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempHome fresh;  // a fresh archives index
        // Also removes the libraries that linking() put on this disk. The removal tries to take
        // the mount point folder with it, so the next line makes sure that it exists.
        QDir(archiveDisk.volume->mountPoint()).removeRecursively();
        QDir().mkpath(archiveDisk.volume->mountPoint());
        QDir(libraryDisk.volume->path(QStringLiteral("Final Cut Backups"))).removeRecursively();
        // One case puts a link here. remove() takes away the link and not the archived file it
        // points to.
        QFile::remove(library + QStringLiteral("/Event/Original Media/clip1.mov"));
        const QList<LibraryReference> others = c.arrange(*this);

        const DeletionPlan plan = DeletionPlan::build(id, library, others);
        QStringList expected{QStringLiteral("library %1 checked").arg(library)};
        for (const QString& relative : c.offered) {
            expected.append(QStringLiteral("archive %1 unchecked")
                                .arg(relative.isEmpty() ? archive : entry(relative)));
        }
        // The case is recognised by the word "backup" in its label: a label that gains or loses
        // that word changes what is expected. The backup goes in at 1 because it is listed after
        // the library and before the archive.
        if (QString(c.label).contains(QLatin1String("backup"))) {
            expected.insert(1, QStringLiteral("backup %1 checked")
                                   .arg(libraryDisk.volume->path(QStringLiteral(
                                       "Final Cut Backups/Wedding/2026.fcpbundle"))));
        }
        EXPECT_EQ(describe(plan.items), expected);
        QStringList shared;
        for (const QString& relative : c.shared) {
            shared.append(entry(relative));
        }
        EXPECT_EQ(plan.sharedArchiveFiles, shared);
        // With some entries shared, each offered entry has its own size and not that of the whole
        // folder.
        for (const DeletionItem& item : plan.items) {
            EXPECT_EQ(item.size, MoraTrash::diskSize(item.path)) << item.path.toStdString();
        }
    }
}

TEST_F(ArchiveItems, AnUndecodableIndexOrAnUnlistableFolderOffersNoArchive) {
    fillArchive();
    // An index that cannot be decoded counts as no record, so the library is the one item left,
    // although the archive folder is full.
    test::writeFile(ArchiveIndex::path(), "{ not json");
    EXPECT_EQ(DeletionPlan::build(id, library, {}).items.size(), 1);

    // The first half has already been checked at this point; only the half that needs a damaged
    // folder is skipped.
    if (!test::canBreakFolders()) {
        GTEST_SKIP() << "debugfs is missing: no folder can be broken";
    }
    QFile::remove(ArchiveIndex::path());
    ArchiveIndex::set(archive, id);
    test::LoopVolume& disk = *archiveDisk.volume;
    // The block size has to be read while the disk is mounted, because breakFolder() works on the
    // unmounted volume below.
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk.mountPoint()).constData(), &vfs), 0);
    const auto blockSize = static_cast<qint64>(vfs.f_bsize);
    // The order matters: the folder is damaged with the disk unmounted, and mounting it again
    // makes the kernel read the damaged folder from the disk instead of from its cache.
    ASSERT_TRUE(disk.unmount());
    ASSERT_TRUE(test::breakFolder(disk, QStringLiteral("Moravela Archive/Wedding"), blockSize));
    ASSERT_TRUE(disk.remount());
    const DeletionPlan plan = DeletionPlan::build(id, library, {});
    // A folder that cannot be listed is not taken for an empty one, which would be offered as a
    // whole: what is in it, and who uses it, is unknown.
    EXPECT_EQ(describe(plan.items), QStringList{QStringLiteral("library %1 checked").arg(library)});
    EXPECT_TRUE(plan.sharedArchiveFiles.isEmpty());
}

TEST_F(ArchiveItems, AnOfflineLibraryIsShownButNeverReadOrMoved) {
    // Another disk of the same name sits at the folder of the library's disk: nothing there is
    // measured, searched or offered, but the backups in Movies still are.
    writeFile(library + QStringLiteral("/Settings.plist"),
              settingsWith(PropertyList::Value::fromString(QStringLiteral("Impostor"))));
    // This backup would be found if the disk were searched. It is absent below, where the plan has
    // two items.
    makeBackup(libraryDisk.volume->path(QStringLiteral("Final Cut Backups/Wedding")),
               QStringLiteral("1.fcpbundle"));
    const QString inMovies = makeBackup(movies() + QStringLiteral("/Final Cut Backups/Wedding"),
                                        QStringLiteral("2.fcpbundle"));

    // The false says that the library's disk is not there. The settings in the package are then
    // left unread: the backup is looked for under "Wedding", from the package name, and not under
    // "Impostor".
    DeletionPlan plan = DeletionPlan::build(id, library, {}, false);
    ASSERT_EQ(plan.items.size(), 2);
    EXPECT_EQ(plan.items[0].path, library);
    EXPECT_EQ(plan.items[0].size, 0);
    EXPECT_FALSE(plan.items[0].checked);
    EXPECT_FALSE(plan.items[0].available);
    EXPECT_EQ(plan.items[1].path, inMovies);

    // Its own identity cannot be read: the backup cannot be told to be its own, and is not
    // ticked for it.
    EXPECT_TRUE(plan.items[1].unassigned);
    EXPECT_FALSE(plan.items[1].checked);

    // Even ticked by hand, the library stays; the backup ticked by hand goes.
    plan.items[0].checked = true;
    plan.items[1].checked = true;
    // The library is passed over without a line, so being unavailable is not reported as a
    // failure. The tick alone does not decide: an item also has to be available.
    EXPECT_TRUE(DeletionPlan::execute(plan.items, QStringLiteral("Wedding")).isEmpty());
    EXPECT_TRUE(SafeFs::exists(library));
    EXPECT_FALSE(SafeFs::exists(inMovies));
}

// Libraries of the same name share one backup folder, the one in "Movies" above all: a backup
// goes with the library whose identity it records, as Final Cut Pro wrote it into the real
// library's "Settings.plist", and one that records none is shown but never ticked.
TEST_F(DeletionPlanDisks, BackupsGoWithTheLibraryTheyRecordAndUnknownOnesAreNeverTicked) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, test::uniqueLabel(QStringLiteral("Lib")));
    const QByteArray real = test::readFile(
        test::testDataDir() + QStringLiteral("/fcp-library/Test Library.fcpbundle/Settings.plist"));
    ASSERT_FALSE(real.isEmpty());
    const QString library = makeLibrary(disk->path(QStringLiteral("Test Library.fcpbundle")), real);
    // The identity is given in lower case here, the form in which recordedIdentity() returns it.
    // The second case below writes that form into a backup, which has to be recognised as the
    // library's own.
    ASSERT_EQ(DeletionPlan::recordedIdentity(library),
              QStringLiteral("55b00a49-84cd-4f0a-88a8-1845a6c89aa1"));
    // The folder Final Cut Pro named after the library, as its settings say.
    const QString folder = movies() + QStringLiteral("/Final Cut Backups/Test Library 4");
    const PropertyList::Value name =
        PropertyList::Value::fromString(QStringLiteral("Test Library 4"));
    // Three outcomes: a backup with the same identity is ticked, one with another identity is left
    // out of the plan, and one without a usable identity is listed but marked unassigned.
    const struct {
        const char* name;
        QByteArray settings;   // empty: no "Settings.plist" at all
        const char* expected;  // "checked", "unassigned" or "absent"
    } cases[] = {
        {"its own, as written by Final Cut Pro", real, "checked"},
        {"its own, the identity in lower case",
         settingsWith(name, QStringLiteral("55b00a49-84cd-4f0a-88a8-1845a6c89aa1")), "checked"},
        {"the same-named library of another disk",
         settingsWith(name, QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")), "absent"},
        {"no settings", QByteArray(), "unassigned"},
        {"settings without an identity", settingsWith(name, std::nullopt), "unassigned"},
        {"an identity that is no identity", settingsWith(name, QStringLiteral("Test Library")),
         "unassigned"},
    };
    QHash<QString, QString> expected;
    // The counter numbers the packages in the order of the cases, so 2026-01-01 is the library's
    // own and 2026-01-03 that of the other library. The second loop starts again at 0 to find the
    // same names.
    int n = 0;
    for (const auto& c : cases) {
        const QString backup =
            makeBackup(folder, QStringLiteral("2026-01-0%1.fcpbundle").arg(++n), c.settings);
        expected.insert(backup, QLatin1String(c.expected));
    }

    const DeletionPlan plan =
        DeletionPlan::build(QStringLiteral("lib|Test Library.fcpbundle"), library, {});
    QHash<QString, QString> got;
    for (const DeletionItem& item : plan.items) {
        if (item.kind == Kind::backup) {
            // unassigned is asked first and hides the tick, which is why the loop below checks
            // separately that such an item is not ticked.
            got.insert(item.path, item.unassigned ? QStringLiteral("unassigned")
                                  : item.checked  ? QStringLiteral("checked")
                                                  : QStringLiteral("unchecked"));
        }
    }
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString backup = folder + QStringLiteral("/2026-01-0%1.fcpbundle").arg(++n);
        // A backup that is in no item gets the default "absent", so a missing entry is compared
        // like the other outcomes.
        EXPECT_EQ(got.value(backup, QStringLiteral("absent")), QLatin1String(c.expected));
        if (got.value(backup) == QLatin1String("unassigned")) {
            const auto item = std::find_if(plan.items.begin(), plan.items.end(),
                                           [&](const DeletionItem& i) { return i.path == backup; });
            EXPECT_FALSE(item->checked);
        }
    }

    // The other library's backup stays whatever is ticked.
    QList<DeletionItem> all = plan.items;
    for (DeletionItem& item : all) {
        // Whatever is listed gets a tick except the library, the unassigned backups included. The
        // other library's backup is still out of reach, since execute() gets just the items of the
        // plan and that one is not among them.
        item.checked = item.kind != Kind::library;
    }
    EXPECT_TRUE(DeletionPlan::execute(all, QStringLiteral("Test Library")).isEmpty());
    EXPECT_TRUE(SafeFs::exists(folder + QStringLiteral("/2026-01-03.fcpbundle")));
    EXPECT_FALSE(SafeFs::exists(folder + QStringLiteral("/2026-01-01.fcpbundle")));
}

// A library whose disk is not connected still uses files of the archive folder: the copies its
// own archive manifest lists, the targets its take-outs wrote into the link log, its missing
// media (under any Unicode form of the name), and whatever an online library links to inside a
// subfolder. Each stays, named by its users; the rest is offered unticked.
TEST_F(ArchiveItems, FilesAnOfflineLibraryUsesAreMarkedWithItsIdentityAndStay) {
    // Each file has one story. clip1 is listed by Trip's manifest, clip2 is the target of a
    // take-out of Trip, clip5 is an entry of Old in Wedding's manifest, Café.mov is missing media
    // of Trip, and Day 1/clip6 is linked to by Trailer. Those stay. clip3 is Wedding's own entry
    // and clip4 belongs to a take-out that was undone, so both are offered.
    fillArchive();
    writeFile(entry(QStringLiteral("clip3.mov")), "3");
    writeFile(entry(QStringLiteral("clip4.mov")), "4");
    writeFile(entry(QStringLiteral("clip5.mov")), "5");
    writeFile(entry(QStringLiteral("Caf\u00e9.mov")), "cafe");
    writeFile(entry(QStringLiteral("Day 1/clip6.mov")), "6");
    ArchiveIndex::set(archive, id);
    QFile::remove(entry(QStringLiteral(".moravela-manifest.json")));  // a real one follows
    const QString tripID = QStringLiteral("gone|Trip.fcpbundle");
    const QString oldID = QStringLiteral("gone|Old.fcpbundle");
    // The test never creates this path, so nothing can be learned from the package itself; the
    // manifests, the log and the catalog have to do.
    const QString tripPackage = QStringLiteral("/media/offline/Trip.fcpbundle");

    // Trip's own archive folder lists one of Wedding's files as its copy.
    const QString tripArchive = archiveDisk.volume->path(QStringLiteral("Moravela Archive/Trip"));
    ArchiveManifest tripManifest;
    tripManifest.libraryID = tripID;
    tripManifest.libraryName = QStringLiteral("Trip");
    tripManifest.libraryPath = tripPackage;
    tripManifest.date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The copy named here, clip1.mov, lies in Wedding's folder and not in Trip's own. The
    // manifests of other libraries therefore have to be read as well, and their entries compared
    // with this folder.
    tripManifest.entries = {{tripPackage + QStringLiteral("/Event/Original Media/clip1.mov"),
                             QStringLiteral("/src/clip1.mov"), entry(QStringLiteral("clip1.mov")),
                             QString(64, QLatin1Char('a')), 3000, true, std::nullopt}};
    // The folder is made first, as the manifest is written into it; the index then leads from
    // Trip's id to it.
    QDir().mkpath(tripArchive);
    tripManifest.write(tripArchive);
    ArchiveIndex::set(tripArchive, tripID);
    // Old shares Wedding's folder: its entries there are its own, Wedding's are not.
    ArchiveManifest shared;
    shared.libraryID = id;
    shared.libraryName = QStringLiteral("Wedding");
    shared.libraryPath = library;
    shared.date = tripManifest.date;
    // The package an entry belongs to decides whose it is. clip3 has its place inside Wedding's
    // package, so it is no foreign use; clip5 has its place inside Old.fcpbundle, although both
    // stand in a manifest that carries Wedding's id.
    shared.entries = {{library + QStringLiteral("/Event/Original Media/clip3.mov"),
                       QStringLiteral("/src/clip3.mov"), entry(QStringLiteral("clip3.mov")),
                       QString(64, QLatin1Char('b')), 1, true, std::nullopt},
                      {QStringLiteral("/media/offline/Old.fcpbundle/Event/clip5.mov"),
                       QStringLiteral("/src/clip5.mov"), entry(QStringLiteral("clip5.mov")),
                       QString(64, QLatin1Char('c')), 1, true, std::nullopt}};
    shared.write(archive);
    // The same folder is recorded for both libraries: Old, known to share it, and Wedding, for
    // which the plan is built.
    ArchiveIndex::set(archive, oldID);
    ArchiveIndex::set(archive, id);
    // A take-out of Trip linked to clip2; an undone one to clip4 no longer counts.
    ArchiveLinkBatch kept;
    kept.date = tripManifest.date;
    kept.id = QUuid::createUuid();
    kept.entries = {{tripID, tripPackage + QStringLiteral("/Event/clip2.mov"), std::nullopt,
                     std::nullopt, entry(QStringLiteral("clip2.mov")), std::nullopt, std::nullopt}};
    // Copied before it is changed, so kept goes on pointing to clip2 while this batch gets an id,
    // a target and an undone mark of its own.
    ArchiveLinkBatch undone = kept;
    undone.id = QUuid::createUuid();
    undone.undone = true;
    undone.entries[0].newTarget = entry(QStringLiteral("clip4.mov"));
    ASSERT_TRUE(ArchiveLinkLog::save({kept, undone}).ok());

    // Trip's missing file is spelt in the decomposed form, while the file on disk has the composed
    // one. Old has neither a path nor missing media here, so the manifest in Wedding's folder is
    // what ties it to clip5.
    const QList<LibraryReference> others = {
        {id, library, {}},
        {tripID, std::nullopt, {entry(QStringLiteral("Cafe\u0301.mov"))}},
        {oldID, std::nullopt, {}},
        linking(QStringLiteral("Trailer"), entry(QStringLiteral("Day 1/clip6.mov")))};
    const DeletionPlan plan = DeletionPlan::build(id, library, others);

    const QString trailerID = QStringLiteral("arch|Trailer");
    // The keys are entries directly inside the archive folder: a link to Day 1/clip6.mov marks the
    // whole of "Day 1". Paths appear as they are on disk, so Café.mov is composed although Trip
    // names it otherwise.
    const QMap<QString, QStringList> users = {
        {entry(QStringLiteral("Caf\u00e9.mov")), {tripID}},
        {entry(QStringLiteral("Day 1")), {trailerID}},
        {entry(QStringLiteral("clip1.mov")), {tripID}},
        {entry(QStringLiteral("clip2.mov")), {tripID}},
        {entry(QStringLiteral("clip5.mov")), {oldID}},
    };
    EXPECT_EQ(plan.sharedUsers, users);
    // The list is the sorted keys of the map, capitals first: Café.mov, Day 1, clip1, clip2,
    // clip5.
    EXPECT_EQ(plan.sharedArchiveFiles, users.keys());
    QStringList offered;
    for (const DeletionItem& item : plan.items) {
        if (item.kind == Kind::archive) {
            EXPECT_FALSE(item.checked);
            offered.append(QFileInfo(item.path).fileName());
        }
    }
    EXPECT_EQ(offered, (QStringList{QStringLiteral(".moravela-manifest.json"),
                                    QStringLiteral("Inventory.csv"), QStringLiteral("clip3.mov"),
                                    QStringLiteral("clip4.mov")}));

    // Ticking every item offered still leaves each used file where the users expect it.
    QList<DeletionItem> all = plan.items;
    for (DeletionItem& item : all) {
        item.checked = true;
    }
    EXPECT_TRUE(DeletionPlan::execute(all, QStringLiteral("Wedding")).isEmpty());
    for (const QString& path : users.keys()) {
        EXPECT_TRUE(SafeFs::exists(path)) << path.toStdString();
    }
    // Not just present but unchanged, byte for byte.
    EXPECT_EQ(test::readFile(entry(QStringLiteral("clip1.mov"))), QByteArray(3000, '1'));
    // An unused entry did move, so the others are still there because they were held back and not
    // because the run did nothing.
    EXPECT_FALSE(SafeFs::exists(entry(QStringLiteral("clip4.mov"))));
}

// Adds nothing to the fixture; it gives the tests that move things a suite name of their own.
class Execute : public ArchiveItems {};

TEST_F(Execute, MovesTheTickedItemsWithOneReasonAndPassesOverTheRest) {
    fillArchive();
    ArchiveIndex::set(archive, id);
    const QString b1 =
        makeBackup(libraryDisk.volume->path(QStringLiteral("Final Cut Backups/Wedding")),
                   QStringLiteral("1.fcpbundle"));
    const QString b2 = makeBackup(movies() + QStringLiteral("/Final Cut Backups/Wedding"),
                                  QStringLiteral("2.fcpbundle"));
    const DeletionPlan plan = DeletionPlan::build(id, library, {});
    // In this order: the library, the backup in Movies (b2), the one on the library's disk (b1)
    // and the archive folder, which is not ticked.
    ASSERT_EQ(plan.items.size(), 4);
    QDir(b2).removeRecursively();  // someone else removed it meanwhile

    EXPECT_TRUE(DeletionPlan::execute(plan.items, QStringLiteral("Wedding")).isEmpty());
    EXPECT_FALSE(SafeFs::lexists(library));
    EXPECT_FALSE(SafeFs::lexists(b1));
    EXPECT_TRUE(SafeFs::exists(entry(QStringLiteral("clip1.mov"))));  // unticked
    const QList<TrashItem> trashed = MoraTrash::read();
    // Two of the four: b2 was gone by then, which gives neither an entry nor a line, and the
    // archive folder had no tick.
    ASSERT_EQ(trashed.size(), 2);
    for (const TrashItem& item : trashed) {
        EXPECT_EQ(item.reason, QStringLiteral("Library deleted: Wedding"));
        EXPECT_TRUE(SafeFs::exists(item.trashedPath));
    }
    // The trash lists the items in the order in which they were moved, the library first.
    EXPECT_EQ(trashed[0].originalPath, library);
    EXPECT_EQ(trashed[0].size, plan.items[0].size);

    // Nothing ticked: nothing moved, nothing said.
    QList<DeletionItem> none = plan.items;
    for (DeletionItem& item : none) {
        item.checked = false;
    }
    EXPECT_TRUE(DeletionPlan::execute(none, QStringLiteral("Wedding")).isEmpty());
    EXPECT_EQ(MoraTrash::read().size(), 2);
}

TEST_F(Execute, AReadOnlyDiskGivesItsLineAndTheOthersStillMove) {
    fillArchive();
    ArchiveIndex::set(archive, id);
    const QString b1 =
        makeBackup(libraryDisk.volume->path(QStringLiteral("Final Cut Backups/Wedding")),
                   QStringLiteral("1.fcpbundle"));
    DeletionPlan plan = DeletionPlan::build(id, library, {});
    ASSERT_EQ(plan.items.size(), 3);
    plan.items[2].checked = true;  // the archive folder, on the other disk
    const QByteArray mountPoint = QFile::encodeName(archiveDisk.volume->mountPoint());
    // Remounting read-only makes moves on the archive's disk fail, while the library and its
    // backup, on the other disk, can still go.
    ASSERT_EQ(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);

    const QStringList lines = DeletionPlan::execute(plan.items, QStringLiteral("Wedding"));
    ::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT, nullptr);
    // The disk has been made writable again before this ASSERT, which leaves the test when it
    // fails.
    ASSERT_EQ(lines.size(), 1);
    // A line begins with the file name of the item: the archive folder is called "Wedding", while
    // a line for the library begins with "Wedding.fcpbundle".
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Wedding: "))) << lines[0].toStdString();
    EXPECT_TRUE(SafeFs::exists(entry(QStringLiteral("clip2.mov"))));
    EXPECT_FALSE(SafeFs::lexists(library));
    EXPECT_FALSE(SafeFs::lexists(b1));
    EXPECT_EQ(MoraTrash::read().size(), 2);
}

TEST_F(Execute, AFullDiskMovesNothingAndSaysSo) {
    // No backups and no archive here, so the library is the one item and one line is the most that
    // can come back.
    const DeletionPlan plan = DeletionPlan::build(id, library, {});
    const QString before =
        test::sha256sum(library + QStringLiteral("/Event/Original Media/clip.mov"));
    test::DiskFiller filler(libraryDisk.volume->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());

    const QStringList lines = DeletionPlan::execute(plan.items, QStringLiteral("Wedding"));
    // The space is given back before the checks, since a failing ASSERT would leave the test at
    // once.
    filler.empty();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Wedding.fcpbundle: ")))
        << lines[0].toStdString();
    // The digest shows that the failed move left the clip as it was, not just that a file of that
    // name is there.
    EXPECT_EQ(test::sha256sum(library + QStringLiteral("/Event/Original Media/clip.mov")), before);
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(Execute, AnotherDiskMountedAtTheSameFolderIsNeverTouched) {
    // Built while the right disk is mounted, so the plan can remember which disk the library was
    // found on. The ticks and paths stay valid afterwards; only the disk behind the path changes.
    const DeletionPlan plan = DeletionPlan::build(id, library, {});
    // The library's disk leaves; a disk with the same layout mounts at its folder.
    MORAVELA_REQUIRE_LOOP_VOLUME(impostor, LoopFs::ext4, 32, libraryDisk.volume->label());
    // The same package at the same relative path: path and name match the plan, and the disk is
    // the one difference left to notice.
    makeLibrary(impostor->path(QStringLiteral("Wedding.fcpbundle")));
    const QString folder = libraryDisk.volume->mountPoint();
    ASSERT_TRUE(libraryDisk.volume->unmount());
    QDir().mkpath(folder);
    const QByteArray target = QFile::encodeName(folder);
    // A bind mount shows the other disk at the folder of the library's disk and leaves it
    // reachable at its own mount point, where its library is looked for afterwards.
    ASSERT_EQ(::mount(QFile::encodeName(impostor->mountPoint()).constData(), target.constData(),
                      nullptr, MS_BIND, nullptr),
              0);

    const QStringList lines = DeletionPlan::execute(plan.items, QStringLiteral("Wedding"));
    ::umount(target.constData());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("Wedding.fcpbundle: It is no longer on the disk it was "
                                       "found on: it stays where it is."));
    EXPECT_TRUE(SafeFs::exists(impostor->path(QStringLiteral("Wedding.fcpbundle"))));
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    // rmdir() removes only an empty folder, so nothing is lost if something is still mounted or
    // stored there.
    QDir().rmdir(folder);
    ASSERT_TRUE(libraryDisk.volume->remount());
    EXPECT_TRUE(SafeFs::exists(library));
}

// The body of the child of the interruption test: deletes the library it is given.
TEST(DISABLED_CrashChild, Run) {
    // There is a task only when the test below has started this program as its child; otherwise
    // the body is skipped. The DISABLED_ prefix keeps googletest from running it in a normal run.
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    const QString library = task->arguments.at(0);
    // The child builds a plan of its own from the path alone. No archive is recorded for "lib|x",
    // so the plan consists of the library and its backups.
    const DeletionPlan plan = DeletionPlan::build(QStringLiteral("lib|x"), library, {});
    // The answer is not looked at, because the parent has this process killed at "trash.moved", in
    // the middle of the run.
    DeletionPlan::execute(plan.items, QStringLiteral("Wedding"));
}

TEST_F(Execute, AnInterruptedRunLosesNothingAndASecondRunFinishesIt) {
    const QString backup =
        makeBackup(libraryDisk.volume->path(QStringLiteral("Final Cut Backups/Wedding")),
                   QStringLiteral("1.fcpbundle"));
    const QByteArray clip =
        test::readFile(library + QStringLiteral("/Event/Original Media/clip.mov"));
    // The plan the sheet holds across its runs, built while the library could still be read.
    const DeletionPlan plan = DeletionPlan::build(id, library, {});
    ASSERT_EQ(plan.items.size(), 2);
    // The second run relies on this tick: without it the backup would be passed over and the last
    // checks would fail.
    ASSERT_TRUE(plan.items[1].checked);
    // The child gets the same home, so both processes share one trash list. The library goes as
    // its argument.
    ASSERT_TRUE(test::runChildKilledAt("trash.moved", QStringLiteral("DISABLED_CrashChild.Run"),
                                       {QStringLiteral("delete"), home.path(), {library}}));

    // The library left its place for the trash of its disk, where the trash finds it again.
    EXPECT_FALSE(SafeFs::lexists(library));
    // The backup comes after the library in the plan, so the run was cut off before reaching it.
    EXPECT_TRUE(SafeFs::exists(backup));
    // One package found without an entry: the kill fell between the move and the listing in the
    // trash.
    EXPECT_EQ(MoraTrash::adoptUnlisted({libraryDisk.volume->mountPoint()}).value(), 1);
    const QList<TrashItem> adopted = MoraTrash::read();
    ASSERT_EQ(adopted.size(), 1);
    // The original place is known again although the list had no entry for it, so the item can
    // still be put back where it was.
    EXPECT_EQ(adopted[0].originalPath, library);
    EXPECT_EQ(
        test::readFile(adopted[0].trashedPath + QStringLiteral("/Event/Original Media/clip.mov")),
        clip);

    // The same plan again: what moved already is passed over, the rest follows.
    EXPECT_TRUE(DeletionPlan::execute(plan.items, QStringLiteral("Wedding")).isEmpty());
    EXPECT_FALSE(SafeFs::lexists(backup));
    // The adopted library and the backup. The second run adds no second entry for what had already
    // moved.
    EXPECT_EQ(MoraTrash::read().size(), 2);
}

}  // namespace
}  // namespace moravela
