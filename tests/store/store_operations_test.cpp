/*
 * Drives a CatalogStore through cleaning generated files, opening libraries in the editor and
 * writing the open log, using packages on disk. The base fixture gives the store a list of disks,
 * a rescan hook that analyses packages again, and an alert presenter that records each alert and
 * answers with a preset button. Tests first mount disks, then create packages and add records,
 * then call the store. Cleaning and opening finish later, so tests run the event loop or wait for
 * the worker pool before they check results. The second fixture adds three libraries of different
 * versions and one on an unplugged disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>
#include <optional>

#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {
using test::mountedVolume;
using test::readFile;
using test::writeFile;
using Kind = GeneratedKind;
using test::FakeFileViewer;
using test::FakeRunningApplications;
using test::FakeSystemTrash;
using test::FakeWorkspace;
using test::Installed;

const QSet<Kind> kAllKinds{Kind::render, Kind::cache, Kind::optimized, Kind::proxy};

// The record a scan would make of the package now.
LibraryRecord analysed(const MountedVolume& disk, const QString& package,
                       const std::optional<QString>& cache) {
    // The result is unwrapped unchecked, so the package has to be on disk and analysable when this
    // is called.
    return LibraryAnalyzer::analyze(package, disk, cache).value();
}

// Builds a catalog record by hand and leaves the generated sizes unset; tests that clean fill them
// from an analysis, because the freed amount is worked out from them.
LibraryRecord library(const MountedVolume& disk, const QString& path) {
    LibraryRecord r;
    r.volumeID = disk.id;
    // Paths are kept relative to the disk. On the root disk "/home/u/Trip.fcpbundle" only loses
    // its leading slash; on a disk at "/mnt/x" the path "/mnt/x/A.fcpbundle" becomes
    // "A.fcpbundle".
    r.relativePath = disk.isRoot ? path.mid(1) : QDir(disk.url).relativeFilePath(path);
    r.name = QFileInfo(path).completeBaseName();
    r.lastKnownPath = path;
    r.lastScanned = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    return r;
}

// A store over chosen disks whose rescan analyses the packages again.
class StoreOperationsTest : public ::testing::Test {
  protected:
    // The hooks go in through the constructor, so they are complete before the store is made; the
    // alert presenter is set on the finished store.
    void SetUp() override {
        CatalogStore::Hooks hooks;
        // Does the rescan at once on the calling thread but reports completion later. Records that
        // weren't asked for keep their values, and the whole list is written back in its old
        // order.
        hooks.rescan = [this](CatalogStore& store, const QSet<QString>& ids,
                              std::function<void()> done) {
            // Noted before any work, so a test can check both how many rescans were asked for and
            // which ids each of them covered.
            rescans.push_back(ids);
            QList<LibraryRecord> libraries = store.libraries();
            for (LibraryRecord& record : libraries) {
                // Offline libraries are left alone: their package can't be reached, and the
                // unchecked value() below needs a successful analysis.
                if (ids.contains(record.id()) && store.status(record) == LibraryStatus::online) {
                    record = LibraryAnalyzer::analyze(store.path(record),
                                                      store.mounted().value(record.volumeID),
                                                      record.cachePath)
                                 .value();
                    // Added on top of the real size, so a test can make a rescan find more than
                    // the record held before cleaning. With the default of 0 the analysis stands
                    // as it is.
                    record.generated.render += growth;
                }
            }
            // The new sizes are stored before the completion is queued, so whoever runs after the
            // rescan reads the fresh figures from the catalog.
            store.setLibraries(libraries);
            store.save();
            // Queued rather than called, so the completion runs from the event loop after this
            // hook has returned. The store is the receiver, so Qt drops the call if the store is
            // destroyed first.
            QMetaObject::invokeMethod(&store, std::move(done), Qt::QueuedConnection);
        };
        // The lambda reads the fixture's list on each call, so a test changes the mounted disks by
        // assigning to it; the store needs no new provider.
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
        // Answers immediately with the preset button index, so code that asks the user continues
        // within the same call and no window is needed.
        store->setAlertPresenter([this](const StoreAlert& alert) {
            alerts.push_back(alert);
            return choice;
        });
    }

    void TearDown() override {
        // The store is shut down and destroyed here, while the temporary home, the disk list and
        // the fakes its lambdas and workers use still exist.
        store->shutdown(CatalogStore::kQuitWait);
        store.reset();
    }

    // Appends at the end, which fixes the catalog order that several tests rely on. A record with
    // the same id is not looked for or replaced.
    void add(const LibraryRecord& record) {
        QList<LibraryRecord> libraries = store->libraries();
        libraries.push_back(record);
        store->setLibraries(libraries);
    }

    // The list is replaced before the refresh, since the store gets its disks through the provider
    // that reads it.
    void mount(const QList<MountedVolume>& now) {
        disks = now;
        store->refreshMounted();
    }

    // Turns the asynchronous clean into a plain call by running the event loop until the report is
    // there, for up to 60 seconds. After a timeout the test is marked failed and an empty report
    // is returned, so the caller's checks still run.
    CleanReport clean(const QSet<QString>& ids, const QSet<Kind>& kinds) {
        std::optional<CleanReport> report;
        store->clean(ids, kinds, [&](const CleanReport& r) { report = r; });
        EXPECT_FALSE(report.has_value()) << "the report arrives after the call returned";
        EXPECT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 60000));
        return report.value_or(CleanReport{});
    }

    // Empty parts are dropped, so the newline at the end of the log doesn't count as a line:
    // "a\nb\n" gives two entries.
    QStringList logLines() const {
        return QString::fromUtf8(readFile(CatalogStore::openLogPath()))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    test::TempHome home;
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    QList<QSet<QString>> rescans;
    // Extra render bytes that the rescan hook adds to each library it analyses.
    qint64 growth = 0;
    QList<StoreAlert> alerts;
    // Index of the button the presenter answers with. In the update alert 0 opens anyway, 1 shows
    // the library and 2 cancels.
    int choice = 0;
    // Declared before the object that installs it, so the fake outlives its installation when
    // members are destroyed in reverse order.
    FakeRunningApplications running;
    Installed<RunningApplications> runningInstalled{&running};
};

// A library with render, cache and optimised files, and a separate cache package.
struct LibraryOnDisk {
    // Writes every file with its own size and letter, so a test that reads one back can tell which
    // file it is and that it is whole. The cache package lies beside the library and matters only
    // to records whose cachePath names it.
    LibraryOnDisk(const QString& folder, const QString& name) {
        package = folder + QLatin1Char('/') + name + QStringLiteral(".fcpbundle");
        cache = folder + QLatin1Char('/') + name + QStringLiteral(".fcpcache");
        writeFile(package + QStringLiteral("/Event/Render Files/Clip A/r1.bin"),
                  QByteArray(5000, 'a'));
        writeFile(package + QStringLiteral("/Event/Render Files/Clip A/r2.bin"),
                  QByteArray(3000, 'b'));
        // Lies inside the render folder but counts as cache: cleaning only the render kind has to
        // leave it, while cleaning render and cache takes it as an item of its own.
        writeFile(package + QStringLiteral("/Event/Render Files/Peaks Data/p"),
                  QByteArray(700, 'p'));
        writeFile(package + QStringLiteral("/Event/Transcoded Media/High Quality Media/o.mov"),
                  QByteArray(900, 'o'));
        writeFile(package + QStringLiteral("/Event/Original Media/clip.mov"),
                  QByteArray(4000, 'c'));
        writeFile(cache + QStringLiteral("/Event/Render Files/Clip B/r3.bin"),
                  QByteArray(2000, 'd'));
    }
    QString package;
    QString cache;
};

// ---- Clean --------------------------------------------------------------------------------

TEST_F(StoreOperationsTest, CleaningMovesRenderFilesIntoTheTrashOfEachLibrarysDisk) {
    // A file system of its own is needed here, because the trash is chosen by disk. The random
    // part keeps labels of different runs apart, and at 7 + 6 = 13 characters the label fits the
    // 16 that ext4 allows.
    MORAVELA_REQUIRE_LOOP_VOLUME(
        disk, test::LoopFs::ext4, 16,
        QStringLiteral("Rushes-") + QUuid::createUuid().toString(QUuid::Id128).left(6));
    const MountedVolume external =
        mountedVolume(QStringLiteral("EXT-1"), disk->label(), disk->mountPoint(), false);
    const MountedVolume startup =
        mountedVolume(QStringLiteral("ROOT"), QStringLiteral("System"), QStringLiteral("/"), true);
    mount({startup, external});

    const LibraryOnDisk onDisk(disk->mountPoint(), QStringLiteral("Wedding"));
    // The temporary home belongs to the disk mounted at "/", so this library takes the path
    // through the home trash.
    const LibraryOnDisk inHome(home.path() + QStringLiteral("/Videos"), QStringLiteral("Trip"));
    LibraryRecord wedding = library(external, onDisk.package);
    wedding.cachePath = onDisk.cache;
    // Measured before cleaning and kept in the local record, because it later serves as the
    // expected freed amount.
    wedding.generated = analysed(external, onDisk.package, onDisk.cache).generated;
    // Render files of the library and of its cache package are both counted.
    ASSERT_GT(wedding.generated.render,
              analysed(external, onDisk.package, std::nullopt).generated.render);
    LibraryRecord trip = library(startup, inHome.package);
    trip.generated = analysed(startup, inHome.package, std::nullopt).generated;
    ASSERT_GT(trip.generated.render, 0);
    add(wedding);
    add(trip);

    const CleanReport report = clean({wedding.id(), trip.id()}, {Kind::render});

    EXPECT_EQ(report.cleanedLibraries, 2);
    // Freed is the recorded size minus what the rescan finds. Both libraries have no render bytes
    // left afterwards, so the full recorded sizes add up, including the part from the cache
    // package.
    EXPECT_EQ(report.freed, wedding.generated.render + trip.generated.render);
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    EXPECT_TRUE(report.refusal.isEmpty());

    // The folders are back, empty; the other kinds and the originals stay.
    for (const QString& folder : {onDisk.package + QStringLiteral("/Event/Render Files/Clip A"),
                                  onDisk.cache + QStringLiteral("/Event/Render Files/Clip B"),
                                  inHome.package + QStringLiteral("/Event/Render Files/Clip A")}) {
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_TRUE(QDir(folder).isEmpty()) << folder.toStdString();
    }
    EXPECT_EQ(readFile(onDisk.package + QStringLiteral("/Event/Render Files/Peaks Data/p")),
              QByteArray(700, 'p'));
    EXPECT_EQ(readFile(onDisk.package + QStringLiteral("/Event/Original Media/clip.mov")),
              QByteArray(4000, 'c'));

    // The external library's files are in that disk's trash, the other's in the home trash.
    const QString diskTrash = disk->mountPoint() + QStringLiteral("/.Trash-") +
                              QString::number(::getuid()) + QStringLiteral("/files/");
    // The clip folder was moved whole, so its files keep their paths below it in the trash. The
    // empty folder checked above is a new one in its place.
    EXPECT_EQ(readFile(diskTrash + QStringLiteral("Clip A/r1.bin")), QByteArray(5000, 'a'));
    EXPECT_EQ(readFile(diskTrash + QStringLiteral("Clip A/r2.bin")), QByteArray(3000, 'b'));
    EXPECT_EQ(readFile(diskTrash + QStringLiteral("Clip B/r3.bin")), QByteArray(2000, 'd'));
    const QString homeTrash = home.applicationSupport() + QStringLiteral("/Trash/files/");
    // Both libraries have a folder called "Clip A". They go to different trashes, so neither needs
    // another name.
    EXPECT_EQ(readFile(homeTrash + QStringLiteral("Clip A/r1.bin")), QByteArray(5000, 'a'));

    // Each library was re-analysed on its own, and the catalog holds the new sizes.
    EXPECT_EQ(rescans, (QList<QSet<QString>>{{wedding.id()}, {trip.id()}}));
    EXPECT_EQ(store->records({wedding.id()}).first().generated.render, 0);
    // Cache files were not among the chosen kinds, so their recorded size is the same after the
    // rescan. The next check makes sure that this is not just zero equal to zero.
    EXPECT_EQ(store->records({wedding.id()}).first().generated.cache, wedding.generated.cache);
    EXPECT_GT(wedding.generated.cache, 0);
}

TEST_F(StoreOperationsTest, CleaningEdgeCases) {
    // An ordinary folder in the temporary home is enough as a disk here, since the test doesn't
    // look at which trash receives the files.
    const MountedVolume disk = mountedVolume(QStringLiteral("D1"), QStringLiteral("Disk"),
                                             home.path() + QStringLiteral("/d1"), false);
    mount({disk});
    const LibraryOnDisk a(disk.url, QStringLiteral("A"));
    LibraryRecord record = library(disk, a.package);
    record.generated = analysed(disk, a.package, std::nullopt).generated;
    add(record);
    LibraryRecord offline = record;
    // No mounted disk has this id, so the copy is offline. The id is built from volume and
    // relative path, so the copy is also a separate catalog entry.
    offline.volumeID = QStringLiteral("GONE");
    offline.relativePath = QStringLiteral("B.fcpbundle");
    add(offline);

    // Nothing online: an empty report, and nothing rescanned.
    CleanReport report = clean({offline.id(), QStringLiteral("D1|Nope.fcpbundle")}, kAllKinds);
    EXPECT_EQ(report, CleanReport{});
    EXPECT_TRUE(rescans.isEmpty());

    // A rescan that finds more than was recorded frees nothing, never a negative amount.
    growth = 1000000;
    report = clean({record.id()}, {Kind::render});
    EXPECT_EQ(report.cleanedLibraries, 1);
    EXPECT_EQ(report.freed, 0);
}

TEST_F(StoreOperationsTest, AGoneCachePackageLeavesTheLibraryPackageToClean) {
    const MountedVolume disk = mountedVolume(QStringLiteral("D1"), QStringLiteral("Disk"),
                                             home.path() + QStringLiteral("/d1"), false);
    mount({disk});
    const LibraryOnDisk a(disk.url, QStringLiteral("A"));
    // The record below still names this package, as it would after someone deleted the cache
    // outside the program.
    QDir(a.cache).removeRecursively();
    LibraryRecord record = library(disk, a.package);
    record.cachePath = a.cache;
    record.generated = analysed(disk, a.package, std::nullopt).generated;
    record.generated.render += 2000;  // recorded when the cache package was still there
    add(record);

    const CleanReport report = clean({record.id()}, {Kind::render});
    EXPECT_EQ(report.cleanedLibraries, 1);
    // The rescan finds no render files, so the extra 2000 recorded for the lost cache package
    // count as freed along with the files really moved.
    EXPECT_EQ(report.freed, record.generated.render);
    EXPECT_TRUE(report.errors.isEmpty());
    // Putting back emptied folders must not bring a missing cache package into being.
    EXPECT_FALSE(QFileInfo::exists(a.cache));
}

// A library where no item could be moved is not cleaned: it is not counted, every item
// stays whole and each one is reported.
TEST_F(StoreOperationsTest, ALibraryWhereEveryMoveFailedIsNotCountedAsCleaned) {
    const MountedVolume disk = mountedVolume(QStringLiteral("D1"), QStringLiteral("Disk"),
                                             home.path() + QStringLiteral("/d1"), false);
    mount({disk});
    const LibraryOnDisk a(disk.url, QStringLiteral("A"));
    const LibraryOnDisk b(disk.url, QStringLiteral("B"));
    LibraryRecord ra = library(disk, a.package);
    ra.generated = analysed(disk, a.package, std::nullopt).generated;
    LibraryRecord rb = library(disk, b.package);
    rb.generated = analysed(disk, b.package, std::nullopt).generated;
    add(ra);
    add(rb);
    // Both libraries use this trash until the test ends. Only paths registered with failFor are
    // refused, so B's items go through.
    FakeSystemTrash trash;
    Installed<SystemTrash> installed(&trash);
    // Failures are set for whole folders, since a folder is what gets moved. These two are all
    // that the render and cache kinds select in A, so nothing of A can be moved.
    trash.failFor(a.package + QStringLiteral("/Event/Render Files/Clip A"),
                  QStringLiteral("Read-only file system"));
    trash.failFor(a.package + QStringLiteral("/Event/Render Files/Peaks Data"),
                  QStringLiteral("Read-only file system"));

    const CleanReport report = clean({ra.id(), rb.id()}, {Kind::render, Kind::cache});

    EXPECT_EQ(report.cleanedLibraries, 1);
    // A adds nothing to the total although its record holds render and cache bytes; only what left
    // B counts.
    EXPECT_EQ(report.freed, rb.generated.render + rb.generated.cache);
    // An error is the item's path, a colon and the reason. Comparing the whole list also shows
    // that B reported none, and that A's render item comes before its cache item.
    EXPECT_EQ(report.errors,
              (QStringList{a.package + QStringLiteral("/Event/Render Files/Clip A: Read-only file "
                                                      "system"),
                           a.package + QStringLiteral("/Event/Render Files/Peaks Data: Read-only "
                                                      "file system")}));
    EXPECT_EQ(readFile(a.package + QStringLiteral("/Event/Render Files/Clip A/r1.bin")),
              QByteArray(5000, 'a'));
    EXPECT_EQ(readFile(a.package + QStringLiteral("/Event/Render Files/Peaks Data/p")),
              QByteArray(700, 'p'));
    EXPECT_TRUE(QDir(b.package + QStringLiteral("/Event/Render Files/Clip A")).isEmpty());
}

// Cleaning changes libraries: it refuses while Final Cut Pro runs, also when the editor was
// started after the caller's own check, just before a library is touched.
TEST_F(StoreOperationsTest, CleaningRefusesWhileFinalCutProRuns) {
    const MountedVolume disk = mountedVolume(QStringLiteral("D1"), QStringLiteral("Disk"),
                                             home.path() + QStringLiteral("/d1"), false);
    mount({disk});
    const LibraryOnDisk a(disk.url, QStringLiteral("A"));
    const LibraryOnDisk b(disk.url, QStringLiteral("B"));
    LibraryRecord ra = library(disk, a.package);
    ra.generated = analysed(disk, a.package, std::nullopt).generated;
    LibraryRecord rb = library(disk, b.package);
    rb.generated = analysed(disk, b.package, std::nullopt).generated;
    add(ra);
    add(rb);
    const QString refusal = QStringLiteral(
        "Final Cut Pro is open. Quit it before cleaning so no open library is modified.");
    const QString clipA = a.package + QStringLiteral("/Event/Render Files/Clip A/r1.bin");
    const QString clipB = b.package + QStringLiteral("/Event/Render Files/Clip A/r1.bin");

    struct Case {
        const char* name;
        int runningFromQuery;  // 1: at the call; 2: before the first library; 3: the second
        int cleaned;
        bool aMoved;
    };
    // The editor is asked about once at the call and once before each library. With two libraries
    // the third query falls after A was cleaned and before B is touched, so one library counts and
    // B stays.
    const Case cases[] = {
        {"running when called", 1, 0, false},
        {"started before the first library", 2, 0, false},
        {"started between the libraries", 3, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because a case that got as far as A has moved its files
        // away.
        writeFile(clipA, QByteArray(5000, 'a'));
        writeFile(clipB, QByteArray(5000, 'a'));
        // The fake's query count goes on across cases, so the start is set relative to it: after 4
        // queries, a value of 2 makes the editor run from query 6.
        running.startFinalCutAtQuery(running.queries() + c.runningFromQuery);
        rescans.clear();

        const CleanReport report = clean({ra.id(), rb.id()}, {Kind::render});

        // The refusal is reported even when a library was already cleaned, beside the count of
        // those finished. Stopping halfway is not an error, so the error list stays empty.
        EXPECT_EQ(report.refusal, refusal);
        EXPECT_EQ(report.cleanedLibraries, c.cleaned);
        EXPECT_TRUE(report.errors.isEmpty());
        EXPECT_EQ(QFileInfo::exists(clipA), !c.aMoved);
        EXPECT_TRUE(QFileInfo::exists(clipB));
        // A library that was not touched is not rescanned either.
        EXPECT_EQ(rescans.size(), c.cleaned);
    }
    running.setFinalCutRunning(false);
}

// ---- Locations and opening ----------------------------------------------------------------

class OpenInFinalCutTest : public StoreOperationsTest {
  protected:
    // The base setup runs first, because it creates the store that mount and add work on.
    void SetUp() override {
        StoreOperationsTest::SetUp();
        disk = mountedVolume(QStringLiteral("D1"), QStringLiteral("Disk"),
                             home.path() + QStringLiteral("/d1"), false);
        mount({disk});
        for (const char* name : {"Old", "Current", "Newer"}) {
            const QString path = disk.url + QLatin1Char('/') + QString::fromUtf8(name) +
                                 QStringLiteral(".fcpbundle");
            // An otherwise empty folder is enough for a library here; only the version file
            // written below is read from it.
            QDir().mkpath(path);
            records.push_back(library(disk, path));
            add(records.back());
        }
        // The editor version after the semicolon decides whether a library needs an update. An
        // editor at 11.1.2 is newer than "Old" at 10.4.10 but has no update to ask for with 11.1
        // or 12.0; one at 13.0 is newer than all three.
        test::writeTextPlist(path(0) + QStringLiteral("/CurrentVersion.plist"),
                             QStringLiteral("catalogVersion"), QStringLiteral("942; 10.4.10 (1)"));
        test::writeTextPlist(path(1) + QStringLiteral("/CurrentVersion.plist"),
                             QStringLiteral("catalogVersion"), QStringLiteral("1000; 11.1 (1)"));
        test::writeTextPlist(path(2) + QStringLiteral("/CurrentVersion.plist"),
                             QStringLiteral("catalogVersion"), QStringLiteral("1100; 12.0 (1)"));
        // Kept out of the records list, so ids() covers only the three online libraries and a test
        // adds this one when it wants it.
        offline = library(disk, disk.url + QStringLiteral("/Gone.fcpbundle"));
        offline.volumeID = QStringLiteral("UNPLUGGED");
        add(offline);
    }

    QString path(int i) const { return store->path(records[i]); }
    QSet<QString> ids() const {
        QSet<QString> out;
        for (const LibraryRecord& r : records) {
            out.insert(r.id());
        }
        return out;
    }
    // Only tells the fixture's workspace about the bundle. A test must also install that
    // workspace, or the store keeps asking the platform's own.
    QString installEditor(const QString& version) {
        const QString bundle = test::writeEditorBundle(home.path(), version);
        workspace.setEditor(bundle);
        return bundle;
    }

    MountedVolume disk;
    QList<LibraryRecord> records;
    LibraryRecord offline;
    FakeWorkspace workspace;
    FakeFileViewer viewer;
    Installed<FileViewer> viewerInstalled{&viewer};
};

TEST_F(OpenInFinalCutTest, OnlineURLsKeepCatalogOrderAndLeaveOutTheRest) {
    QSet<QString> all = ids();
    all.insert(offline.id());
    all.insert(QStringLiteral("D1|Unknown.fcpbundle"));
    // The ids come from an unordered set, yet the result follows the catalog; offline and unknown
    // ids are left out without an error.
    EXPECT_EQ(store->onlineURLs(all), (QStringList{path(0), path(1), path(2)}));
    EXPECT_TRUE(store->onlineURLs({offline.id()}).isEmpty());
}

// On Linux the editor is never installed: the user is told, and the log says why.
TEST_F(OpenInFinalCutTest, WithoutTheEditorInstalledTheUserIsToldAndTheLogSaysSo) {
    // The fixture's workspace is not installed in this test, so the store asks the real one, which
    // finds no editor.
    store->openInFinalCut({records[0].id()});

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0],
              (StoreAlert{QStringLiteral("Open in Final Cut Pro"),
                          QStringLiteral("Final Cut Pro isn't installed on this computer."),
                          {}}));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    // The time is in UTC down to the second, as in "2025-01-01T00:00:00Z", followed by one space
    // and the text. A single line shows that no attempt to open was logged.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ Final Cut Pro not found$)"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
}

// The store's own texts are looked up like every other, in the interface language.
TEST_F(OpenInFinalCutTest, TheAlertSpeaksTheInterfaceLanguage) {
    Lang::shared().setLanguage(AppLanguage::fr);
    store->openInFinalCut({records[0].id()});
    // The language is shared by the whole process. It is put back before the checks, since a
    // failed ASSERT leaves the test at once and later tests would run in French.
    Lang::shared().setLanguage(AppLanguage::en);

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0],
              (StoreAlert{QStringLiteral("Ouvrir dans Final Cut Pro"),
                          QStringLiteral("Final Cut Pro n'est pas installé sur cet ordinateur."),
                          {}}));
}

TEST_F(OpenInFinalCutTest, OnlyDisconnectedLibrariesAreNamedInOneAlert) {
    Installed<Workspace> installed(&workspace);
    installEditor(QStringLiteral("11.1"));
    LibraryRecord other = offline;
    // A different relative path gives the copy an id of its own, so the catalog holds two
    // disconnected libraries.
    other.relativePath = QStringLiteral("Second.fcpbundle");
    other.name = QStringLiteral("Second");
    add(other);

    store->openInFinalCut({offline.id(), other.id()});

    // One alert covers both libraries, their names joined by a comma in catalog order, and the log
    // likewise gets a single line.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Open in Final Cut Pro"));
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("“Gone, Second” can't be opened: its disk isn't connected or the "
                             "library was moved. Rescan the disk."));
    EXPECT_TRUE(workspace.opened().isEmpty());
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].endsWith(
        QStringLiteral(" not opened (disk not connected or library not found): Gone, Second")));
}

TEST_F(OpenInFinalCutTest, TheUpdateAlertOffersOpeningShowingOrCancelling) {
    Installed<Workspace> installed(&workspace);
    const QString editor = installEditor(QStringLiteral("11.1.2"));
    const QStringList buttons{QStringLiteral("Open Anyway"), QStringLiteral("Show in File Manager"),
                              QStringLiteral("Cancel")};
    const QString informative =
        QStringLiteral("Open it from Final Cut (File ▸ Open Library) to see the update request.");

    struct Case {
        const char* name;
        int choice;
        QStringList opened;
        QList<QStringList> revealed;
    };
    const Case cases[] = {
        {"cancel", 2, {}, {}},
        {"show only the outdated one", 1, {}, {{path(0)}}},
        {"open all anyway", 0, {path(0), path(1), path(2)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own workspace and viewer, so calls recorded by one can't satisfy the
        // next. They replace the fixture's until the end of the loop body.
        FakeWorkspace fresh;
        fresh.setEditor(editor);
        Installed<Workspace> again(&fresh);
        FakeFileViewer freshViewer;
        Installed<FileViewer> viewerAgain(&freshViewer);
        alerts.clear();
        choice = c.choice;
        QStringList expectedOpened;
        for (const QString& p : c.opened) {
            // The fake workspace records an opened library as its path, a bar and the editor
            // bundle.
            expectedOpened.push_back(p + QLatin1Char('|') + editor);
        }

        store->openInFinalCut(ids());

        // Checked before any waiting: the question is asked within the call, while opening and
        // showing happen afterwards.
        ASSERT_GE(alerts.size(), 1);
        EXPECT_EQ(alerts[0], (StoreAlert{QStringLiteral("“Old” must be updated by Final Cut"),
                                         informative, buttons}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return fresh.opened().size() == expectedOpened.size() &&
                       freshViewer.revealed().size() == c.revealed.size();
            },
            20000));
        // When nothing is expected, the wait above is satisfied at once. Draining the pool gives a
        // wrongly started open or show the time to be recorded before the lists are compared.
        store->pool(CatalogStore::Priority::userInitiated).waitForDone();
        EXPECT_EQ(fresh.opened(), expectedOpened);
        EXPECT_EQ(freshViewer.revealed(), c.revealed);
    }
}

// "Show in File Manager" on a desktop where nothing can show the library says so in a second
// alert, in the words the views' own "show" buttons use, rather than doing nothing; the real
// Linux viewer is asked with a PATH that holds no file manager, no bus client and no xdg-open.
TEST_F(OpenInFinalCutTest, ShowingAnOutdatedLibraryNothingCanShowSaysSo) {
    Installed<Workspace> installed(&workspace);
    installEditor(QStringLiteral("11.1.2"));
    // This text names the package with its extension, while the update alert names the library
    // without it.
    const StoreAlert failure{QStringLiteral("No file manager could show “Old.fcpbundle”."),
                             FileViewer::failureAdvice(),
                             {}};
    ASSERT_TRUE(failure.informativeText.contains(QStringLiteral("xdg-utils")));
    QTemporaryDir emptyPath;
    ASSERT_TRUE(emptyPath.isValid());
    const struct {
        const char* name;
        std::optional<bool> fakeAnswer;  // none: the real Linux viewer
        bool told;
    } cases[] = {
        {"the file manager shows it", true, false},
        {"no file manager could show it", false, true},
        {"nothing installed on this computer", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileViewer fake;
        fake.setAnswer(c.fakeAnswer.value_or(true));
        // A null pointer installs no fake, which leaves the platform's viewer in use.
        Installed<FileViewer> viewerAgain(c.fakeAnswer ? &fake : nullptr);
        const QByteArray savedPath = qgetenv("PATH");
        if (!c.fakeAnswer) {
            qputenv("PATH", emptyPath.path().toUtf8());
        }
        alerts.clear();
        choice = 1;

        store->openInFinalCut(ids());
        ASSERT_GE(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QStringLiteral("“Old” must be updated by Final Cut"));
        // The viewer is asked on a worker, and its failure comes back to this thread as an event.
        // The pool has to finish first and the events run after that, or the second alert would be
        // missed.
        store->pool(CatalogStore::Priority::userInitiated).waitForDone();
        QCoreApplication::processEvents();
        // Restored only once the worker is done, because the real viewer searches PATH for its
        // programs while it runs.
        qputenv("PATH", savedPath);

        ASSERT_EQ(alerts.size(), c.told ? 2 : 1);
        if (c.told) {
            EXPECT_EQ(alerts[1], failure);
        }
        if (c.fakeAnswer) {
            // The fake is asked once, with the outdated library alone, whether it reports success
            // or failure.
            EXPECT_EQ(fake.revealed(), QList<QStringList>{{path(0)}});
        }
        EXPECT_TRUE(workspace.opened().isEmpty());
    }
}

TEST_F(OpenInFinalCutTest, SeveralOutdatedLibrariesAreCountedAndUnreadableVersionsNeverAsk) {
    Installed<Workspace> installed(&workspace);
    installEditor(QStringLiteral("13.0"));
    // Without this file the version of "Current" is unknown and it is not counted. "Old" and
    // "Newer" are both below 13.0, which gives the 2 in the message.
    QFile::remove(path(1) + QStringLiteral("/CurrentVersion.plist"));
    choice = 2;

    store->openInFinalCut(ids());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("2 libraries must be updated by Final Cut"));

    // An editor whose version cannot be read asks nothing.
    alerts.clear();
    // No bundle is ever written at this path, so there is no version to compare with and the
    // libraries open without a question.
    workspace.setEditor(home.path() + QStringLiteral("/Broken.app"));
    store->openInFinalCut(ids());
    EXPECT_TRUE(alerts.isEmpty());
    // The first call was cancelled and opened nothing, so all three entries come from this second
    // call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace.opened().size() == 3; }, 20000));
}

TEST_F(OpenInFinalCutTest, AnOpenedLibraryIsLoggedAndTheEditorBroughtToTheFront) {
    Installed<Workspace> installed(&workspace);
    const QString editor = installEditor(QStringLiteral("11.1"));
    running.setFinalCutRunning(true);

    // With at least one library to open, the disconnected one is passed over: no alert names it,
    // and the log holds only the two lines of the opened library.
    store->openInFinalCut({records[1].id(), offline.id()});

    EXPECT_TRUE(alerts.isEmpty());
    // Bringing the editor to the front is the last step, so once it is recorded the open and both
    // log lines are there too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.activated().isEmpty(); }, 20000));
    EXPECT_EQ(workspace.opened(), (QStringList{path(1) + QLatin1Char('|') + editor}));
    EXPECT_EQ(workspace.activated(), (QStringList{QStringLiteral("com.apple.FinalCut")}));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" open ") + path(1) + QStringLiteral(" with ") +
                                  editor + QStringLiteral(" (Final Cut running: true)")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("   → sent to Final Cut Pro")))
        << lines[1].toStdString();
    running.setFinalCutRunning(false);
}

TEST_F(OpenInFinalCutTest, AFailedOpenTriesTheFallbackAndTellsTheUserWhenThatFailsToo) {
    Installed<Workspace> installed(&workspace);
    installEditor(QStringLiteral("11.1"));
    // Text, domain and code of the error. The log shows all three, ending in "[QProcess 0]", while
    // the alert for the user carries only the text.
    workspace.setOpenError(WorkspaceError{QStringLiteral("The application could not be launched"),
                                          QStringLiteral("QProcess"), 0});

    struct Case {
        bool fallbackSucceeds;
        const char* fallbackLine;
        int alerts;
    };
    for (const Case& c : {Case{true, "ok", 0}, Case{false, "failed", 1}}) {
        SCOPED_TRACE(c.fallbackLine);
        // Removed so that each case starts with no lines and the wait for exactly three, the
        // attempt, the error and the fallback, holds for both.
        QFile::remove(CatalogStore::openLogPath());
        alerts.clear();
        workspace.setFallbackSucceeds(c.fallbackSucceeds);
        // The fake keeps its list across cases; comparing from this position on leaves out what
        // the earlier case added.
        const int before = static_cast<int>(workspace.fallbackOpened().size());

        store->openInFinalCut({records[1].id()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().size() == 3; }, 20000));
        // Whatever the workers posted has arrived once they are done and events ran.
        store->pool(CatalogStore::Priority::userInitiated).waitForDone();
        QCoreApplication::processEvents();

        EXPECT_EQ(workspace.fallbackOpened().mid(before),
                  (QStringList{path(1) + QStringLiteral("|com.apple.FinalCut")}));
        const QStringList lines = logLines();
        EXPECT_TRUE(lines[1].endsWith(
            QStringLiteral("   → error: The application could not be launched [QProcess 0]")))
            << lines[1].toStdString();
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral("   → fallback open -b: ") +
                                      QString::fromUtf8(c.fallbackLine)))
            << lines[2].toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == c.alerts; }, 5000));
        if (c.alerts == 1) {
            // The user hears the reason of the first failure, not of the fallback, and only when
            // both ways failed.
            EXPECT_EQ(alerts[0],
                      (StoreAlert{QStringLiteral("Open in Final Cut Pro"),
                                  QStringLiteral("Final Cut Pro couldn't open “Current.fcpbundle”: "
                                                 "The application could not be launched"),
                                  {}}));
        }
    }
}

// ---- Open log ------------------------------------------------------------------------------

TEST_F(StoreOperationsTest, TheOpenLogIsRecreatedWithOneLineAfterItWasDeleted) {
    // Makes sure there is a log to delete, so that the next entry has to create the file anew.
    CatalogStore::logOpen(QStringLiteral("first"));
    ASSERT_TRUE(QFile::remove(CatalogStore::openLogPath()));
    CatalogStore::logOpen(QStringLiteral("Final Cut Pro not found"));
    const QByteArray content = readFile(CatalogStore::openLogPath());
    // Both ends of the pattern are anchored, so text left over from the first entry would make the
    // match fail.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ Final Cut Pro not found\n$)"))
            .match(QString::fromUtf8(content))
            .hasMatch())
        << content.toStdString();
}

// Whatever the log held, readable or not, stays in front of the new line.
TEST_F(StoreOperationsTest, TheOpenLogIsAppendedToEvenWhenItsOldContentCannotBeRead) {
    QByteArray old("2024-01-01T00:00:00Z open /Volumes/A/Lib.fcpbundle\n");
    // The length is given because the bytes contain a zero, where a plain C string would end; 17
    // also takes in the zero that closes the literal. Bytes such as 0xff are not valid UTF-8, so
    // decoding the log and writing it back would change it.
    old.append("\xff\xfe\x00 not text \xc3\x28\n", 17);
    // Large, and without a newline at the end: the new entry has to follow directly, with nothing
    // put between.
    old.append(QByteArray(100000, 'x'));
    const QString path = CatalogStore::openLogPath();
    ASSERT_TRUE(writeFile(path, old));
    // For an ordinary user, opening the file for reading now fails, so the entries can only get in
    // by appending.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0200), 0);  // write-only

    CatalogStore::logOpen(QStringLiteral("open B"));
    CatalogStore::logOpen(QStringLiteral("  → sent to Final Cut Pro"));

    // Reading is allowed again only for the checks below.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    const QByteArray now = readFile(path);
    // Stops the test on a mismatch, since the next step cuts the new entries off by the old
    // length.
    ASSERT_TRUE(now.startsWith(old));
    const QStringList added = QString::fromUtf8(now.mid(old.size())).split(QLatin1Char('\n'));
    // Two entries that each end in a newline split into three parts, the last one empty.
    ASSERT_EQ(added.size(), 3);
    EXPECT_TRUE(added[0].endsWith(QStringLiteral("Z open B")));
    // Three spaces come before the arrow: one after the time and two from the text itself. The
    // same holds for the result lines in the opening tests.
    EXPECT_TRUE(added[1].endsWith(QStringLiteral("Z   → sent to Final Cut Pro")));
    EXPECT_EQ(added[2], QString());
}

}  // namespace
}  // namespace moravela
