/*
 * Runs CatalogStore against a catalog file on disk and checks loading, saving, disk notifications,
 * library status, backup names, removal and failed saves. The store learns what is mounted by
 * calling a provider function, so a test edits a shared list of disks and then refreshes or
 * notifies the store. Hooks stand in for the bundle search, the trash and the index upkeep, and
 * record their calls. Outcomes are read from the store, from signal spies and from a second store
 * opened on the same file. Disk notifications, presence checks and background saves finish later,
 * so tests wait for them while the event loop runs before they look.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

#include "engines/trash/MoraTrash.h"
#include "model/RecordFile.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/Files.h"
#include "support/ScanRecorder.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {
using test::mountedVolume;
using test::readFile;
using test::writeFile;

// These ids equal those of the three volumes in the fixture catalog, in file order, so the
// constants and the JSON must change together. A disk without a UUID is known by its name, in the
// form "name:Disk 10".
const QString kDiskA = QStringLiteral("6F0C2A4E-1B7D-4C33-9A4E-2F1D8B7C5E01");
const QString kDisk10 = QStringLiteral("name:Disk 10");
const QString kRootDisk = QStringLiteral("D1E2F3A4-0000-4000-8000-00000000ROOT");

// Starts from the source path the compiler recorded, so given an absolute path there the fixtures
// are found from whatever working directory the tests run in. The source tree must still be
// present at run time.
QString fixturePath() {
    return QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
           QStringLiteral("/fixtures/catalog.json");
}

// Puts the sample catalog where the store will look for it, so it must run before the store is
// constructed. The assertion leaves this helper alone when it fails; the calling test carries on.
void installFixture() {
    QFile::remove(CatalogStore::catalogPath());
    // QFile::copy refuses to replace an existing file, which is why the target is removed first.
    ASSERT_TRUE(QFile::copy(fixturePath(), CatalogStore::catalogPath()));
    // A copy takes over the permissions of its source. Setting them here keeps the catalog
    // writable even when the source tree is read-only.
    QFile::setPermissions(CatalogStore::catalogPath(), QFile::ReadOwner | QFile::WriteOwner);
}

// The disks "mounted" for a store; tests change them between refreshes.
struct FakeDisks {
    // Shared between the test and the providers it hands out, so an edit made after the store was
    // built shows up in the next listing. The provider can run on a worker, so tests edit the list
    // before they notify the store and wait for the listing to end before the next edit.
    std::shared_ptr<QList<MountedVolume>> list = std::make_shared<QList<MountedVolume>>();
    CatalogStore::MountedVolumesProvider provider() const {
        // Capturing the pointer rather than this object keeps the list alive for as long as the
        // store holds the provider. The call returns a copy, so the receiver has its own snapshot.
        auto l = list;
        return [l] { return *l; };
    }
};

// Builds a record the way a scan might have left it. For "Projects/Here.fcpbundle" the name
// becomes "Here" and, without a third argument, the last known path becomes
// "/old/Projects/Here.fcpbundle".
LibraryRecord library(const QString& volumeID, const QString& relativePath,
                      const QString& lastKnownPath = QString()) {
    LibraryRecord r;
    r.volumeID = volumeID;
    r.relativePath = relativePath;
    r.name = QFileInfo(relativePath).completeBaseName();
    r.lastKnownPath =
        lastKnownPath.isEmpty() ? QStringLiteral("/old/") + relativePath : lastKnownPath;
    // A fixed UTC time in whole seconds, so two records built from the same arguments compare
    // equal, also after a trip through the file.
    r.lastScanned = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    return r;
}

// Sets the id, the name and a mount path derived from the name, such as "/media/editor/Disk 2".
// The other fields keep the defaults of the record, as for a disk that was not refreshed yet.
VolumeRecord volumeRecord(const QString& id, const QString& name) {
    VolumeRecord v;
    v.id = id;
    v.name = name;
    v.lastMountPath = QStringLiteral("/media/editor/") + name;
    return v;
}

// Base of the store tests. The members exist before the test body starts and outlive the stores
// created as locals in it, so a store does not lose its home or its disk list while it runs.
class CatalogStoreTest : public ::testing::Test {
  protected:
    test::TempHome home;
    FakeDisks disks;
};

// ---- Loading ---------------------------------------------------------------------------

TEST_F(CatalogStoreTest, LoadsTheCatalogFileInOrderWithTheLatestScanDate) {
    installFixture();
    // No disk is mounted, so nothing refreshes the records and the values checked below are those
    // of the file.
    CatalogStore store(disks.provider());

    ASSERT_EQ(store.volumes().size(), 3);
    ASSERT_EQ(store.libraries().size(), 4);
    EXPECT_EQ(store.volumes()[0].name, QStringLiteral("Rushes A"));
    EXPECT_EQ(store.volumes()[1].id, kDisk10);
    const LibraryRecord& wedding = store.libraries()[0];
    // A library id is the volume id, a bar and the path relative to that volume. Other tests build
    // ids by hand in this form.
    EXPECT_EQ(wedding.id(), kDiskA + QStringLiteral("|Projects/Wedding.fcpbundle"));
    // 5000000000 is above 4294967295, the largest unsigned 32-bit number, so a size narrowed on
    // the way in would show here.
    EXPECT_EQ(wedding.generated.proxy, Q_INT64_C(5000000000));
    ASSERT_EQ(wedding.media.issues.size(), 1);
    EXPECT_EQ(wedding.media.issues[0].expectedPath,
              QStringLiteral("/Volumes/Rushes B/Card 3/A003C012.mov"));
    // The count is optional: a library with two photo items holds 2, while one whose record lacks
    // the key holds no value, which is not the same as 0.
    EXPECT_EQ(store.libraries()[2].photosCount, 2);
    EXPECT_FALSE(store.libraries()[0].photosCount.has_value());
    // Two disks were scanned, the third never: the later of the two dates.
    EXPECT_EQ(store.lastScanDate(), QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_TRUE(store.mounted().isEmpty());
}

// A first launch has no file. That is a normal empty start, and merely opening the store must not
// create one.
TEST_F(CatalogStoreTest, NoCatalogFileGivesAnEmptyCatalogAndWritesNothing) {
    CatalogStore store(disks.provider());
    EXPECT_TRUE(store.volumes().isEmpty());
    EXPECT_TRUE(store.libraries().isEmpty());
    EXPECT_FALSE(store.lastScanDate().has_value());
    EXPECT_FALSE(QFileInfo::exists(CatalogStore::catalogPath()));
}

TEST_F(CatalogStoreTest, AnyVersionNumberIsRead) {
    QByteArray data = readFile(fixturePath());
    // The replacement matches bytes, so it depends on the fixture spelling the key with one space
    // after the colon.
    data.replace("\"version\": 1", "\"version\": 7");
    ASSERT_TRUE(writeFile(CatalogStore::catalogPath(), data));
    CatalogStore store(disks.provider());
    EXPECT_EQ(store.libraries().size(), 4);
}

// One way to spoil the fixture. The damage is a plain function pointer, so the lambdas given for
// it cannot capture anything.
struct UnreadableCase {
    // Becomes part of the test name, so it must be unique within its suite and hold just letters,
    // digits and underscores.
    const char* name;
    QByteArray (*damage)(QByteArray);
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct. It has to stay in the same namespace as the type.
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the common fixture with the parameter, so a test body has the temporary home and disk list
// as well as GetParam().
class UnreadableCatalogTest : public CatalogStoreTest,
                              public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableCatalogTest, StartsEmptyAndKeepsTheFileAside) {
    // Kept in memory so the file set aside can be compared with it byte for byte.
    const QByteArray damaged = GetParam().damage(readFile(fixturePath()));
    ASSERT_TRUE(writeFile(CatalogStore::catalogPath(), damaged));

    CatalogStore store(disks.provider());
    EXPECT_TRUE(store.libraries().isEmpty());
    EXPECT_TRUE(store.volumes().isEmpty());
    EXPECT_FALSE(store.lastScanDate().has_value());

    // The user's records are not lost: the unreadable file was renamed, and a save writes a
    // new catalog beside it instead of over it.
    EXPECT_FALSE(QFileInfo::exists(CatalogStore::catalogPath()));
    // The name is matched with a wildcard because the part after the hyphen is chosen by the
    // store. Exactly one match also shows that the file was set aside once.
    const QStringList aside = QDir(CatalogStore::supportFolder())
                                  .entryList({QStringLiteral("catalog.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(CatalogStore::supportFolder() + QLatin1Char('/') + aside[0]), damaged);
    EXPECT_TRUE(store.save());
    EXPECT_EQ(readFile(CatalogStore::supportFolder() + QLatin1Char('/') + aside[0]), damaged);
}

// The first case is no longer JSON at all. The other three still parse as JSON but break one
// field: a missing key, an unknown word and a wrong type. One bad field is enough to make the
// whole catalog unreadable; the good records are not loaded without it.
INSTANTIATE_TEST_SUITE_P(
    Damage, UnreadableCatalogTest,
    ::testing::Values(
        UnreadableCase{"TruncatedJson", [](QByteArray d) { return d.left(d.size() / 2); }},
        UnreadableCase{"SecondLibraryWithoutLastScanned",
                       [](QByteArray d) {
                           // Each search begins one byte after the previous hit, or it would find
                           // the same key again. The third occurrence is the one that gets
                           // damaged.
                           const qsizetype first = d.indexOf("\"lastScanned\"");
                           const qsizetype second = d.indexOf("\"lastScanned\"", first + 1);
                           const qsizetype third = d.indexOf("\"lastScanned\"", second + 1);
                           // The 13 bytes are the 11 letters of the key plus its two quotes. The
                           // value after it stays, so the text remains valid JSON with the
                           // expected key absent.
                           return d.replace(third, 13, "\"scannedWhen\"");
                       }},
        UnreadableCase{"IssueKindWithACapital",
                       [](QByteArray d) {
                           // Kinds are matched with their case, so "Offline" is an unknown kind
                           // and not another spelling of "offline".
                           return d.replace("\"kind\": \"offline\"", "\"kind\": \"Offline\"");
                       }},
        UnreadableCase{"SizeWrittenAsText",
                       [](QByteArray d) {
                           // A number in quotes is a string in JSON, and it is refused rather than
                           // converted.
                           return d.replace("\"totalSize\": 8192", "\"totalSize\": \"8192\"");
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Saving ----------------------------------------------------------------------------

TEST_F(CatalogStoreTest, SaveWritesPrettySortedJsonWithEscapedSlashesThatReadsBack) {
    installFixture();
    QList<LibraryRecord> before;
    QList<VolumeRecord> volumesBefore;
    {
        CatalogStore store(disks.provider());
        before = store.libraries();
        volumesBefore = store.volumes();
        // With the fixture gone, whatever is read back afterwards must have been written by this
        // save.
        QFile::remove(CatalogStore::catalogPath());
        ASSERT_TRUE(store.save());
    }
    const QByteArray written = readFile(CatalogStore::catalogPath());
    EXPECT_TRUE(written.contains("\"relativePath\": \"Projects\\/Wedding.fcpbundle\""));
    // With the slash escaped, the text between the two words reads s\/W. Finding s/W would mean
    // that a slash was written bare.
    EXPECT_FALSE(written.contains("s/W"));
    // A line break and four spaces before the key are the indentation of the first level.
    EXPECT_TRUE(written.contains("\n    \"libraries\": ["));
    // Sorted keys give libraries, version, volumes; the last two share the v, and e comes before
    // o. The first occurrence of each key is compared.
    EXPECT_LT(written.indexOf("\"libraries\""), written.indexOf("\"version\""));
    EXPECT_LT(written.indexOf("\"version\""), written.indexOf("\"volumes\""));
    // Absent optional fields are left out.
    EXPECT_EQ(written.count("\"photosCount\""), 1);

    CatalogStore reread(disks.provider());
    // The comparison covers whole records, so a field that is written but not read, or the
    // reverse, makes the lists differ.
    EXPECT_EQ(reread.libraries(), before);
    EXPECT_EQ(reread.volumes(), volumesBefore);
}

// ---- Mounted disks and disk records ------------------------------------------------------

TEST_F(CatalogStoreTest, AMountedCataloguedDiskGetsItsCurrentValuesAndTheCatalogIsSaved) {
    installFixture();
    *disks.list = {mountedVolume(kDiskA, QStringLiteral("Rushes A renamed"),
                                 QStringLiteral("/run/media/editor/Rushes A renamed"), false,
                                 Q_INT64_C(4000000000000), std::nullopt)};
    // Taken before the store starts, because the constructor itself refreshes the mounted disks
    // and stamps lastSeen.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    CatalogStore store(disks.provider());

    const VolumeRecord& a = store.volumes()[0];
    EXPECT_EQ(a.name, QStringLiteral("Rushes A renamed"));
    EXPECT_EQ(a.lastMountPath, QStringLiteral("/run/media/editor/Rushes A renamed"));
    EXPECT_EQ(a.capacity, Q_INT64_C(4000000000000));
    // The mounted disk reports no value here, and the record ends up without one too, although its
    // capacity is known.
    EXPECT_FALSE(a.available.has_value());
    ASSERT_TRUE(a.lastSeen.has_value());
    // The second of slack accepts a time stored in whole seconds: with a start at 12:00:00.7, a
    // lastSeen of 12:00:00 still passes.
    EXPECT_GE(*a.lastSeen, before.addSecs(-1));
    // What only a scan knows stays.
    EXPECT_FALSE(a.isInternal);
    EXPECT_EQ(a.lastScanned, QDateTime(QDate(2025, 1, 31), QTime(9, 5), Qt::UTC));
    // Disks that are not mounted are untouched.
    EXPECT_FALSE(store.volumes()[1].lastSeen.has_value());

    CatalogStore reread(disks.provider());
    EXPECT_EQ(reread.volumes()[0].name, QStringLiteral("Rushes A renamed"));
}

// A connected disk that the catalog does not know gives no reason to save. The bytes must stay the
// same after both the start and an explicit refresh.
TEST_F(CatalogStoreTest, NoCataloguedDiskMountedWritesNothing) {
    installFixture();
    const QByteArray before = readFile(CatalogStore::catalogPath());
    *disks.list = {
        mountedVolume(QStringLiteral("OTHER"), QStringLiteral("Other"), QStringLiteral("/mnt/o"))};
    CatalogStore store(disks.provider());
    store.refreshMounted();
    EXPECT_EQ(readFile(CatalogStore::catalogPath()), before);
}

// Mounted disks are kept by id, so a second disk with the id X has no place of its own. The first
// one listed wins and the later one is ignored.
TEST_F(CatalogStoreTest, TwoDisksWithTheSameIdKeepTheFirstListed) {
    *disks.list = {
        mountedVolume(QStringLiteral("X"), QStringLiteral("First"), QStringLiteral("/mnt/1")),
        mountedVolume(QStringLiteral("X"), QStringLiteral("Second"), QStringLiteral("/mnt/2"))};
    CatalogStore store(disks.provider());
    ASSERT_EQ(store.mounted().size(), 1);
    EXPECT_EQ(store.mounted().value(QStringLiteral("X")).name, QStringLiteral("First"));
}

TEST_F(CatalogStoreTest, StartUpReadsTheTrashThenStartsTheDiskUpkeepWithoutScanning) {
    // The hooks hold references to this log and to the set below. Both are declared before the
    // store, so they are destroyed after it.
    QStringList calls;
    // A is mounted and GONE is not, so the log must show GONE being unloaded and must not mention
    // A.
    QSet<QString> loaded = {QStringLiteral("A"), QStringLiteral("GONE")};
    CatalogStore::Hooks hooks;
    hooks.readTrashItems = [&] {
        calls << QStringLiteral("trash");
        return QList<TrashItem>{TrashItem{}};
    };
    hooks.loadedVolumeIndexes = [&] { return loaded; };
    hooks.unloadVolumeIndex = [&](const QString& id) {
        calls << QStringLiteral("unload ") + id;
        // Taking the id out keeps the answer of loadedVolumeIndexes true to what was unloaded, in
        // case the store asks again.
        loaded.remove(id);
    };
    hooks.detectMovedArchives = [&](CatalogStore&) { calls << QStringLiteral("detect"); };
    hooks.refreshVolumeIndexes = [&](CatalogStore&, const QSet<QString>& force) {
        // Logs the size of the forced set. At start-up it is empty, hence the expected "index 0".
        calls << QStringLiteral("index %1").arg(force.size());
    };
    test::ScanRecorder scans;
    hooks.findBundles = scans.hook();
    *disks.list = {
        mountedVolume(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("/mnt/a"))};
    CatalogStore store(disks.provider(), hooks);
    // The whole log is compared, so an extra call, a missing one or another order fails. Indexes
    // of absent disks go before moved archives are looked for, and the refresh comes last.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("trash"), QStringLiteral("unload GONE"),
                                  QStringLiteral("detect"), QStringLiteral("index 0")}));
    EXPECT_EQ(store.trashItems().size(), 1);
    // A run starts at once when disks are queued: none was.
    EXPECT_FALSE(store.isScanning());
}

TEST_F(CatalogStoreTest, WithoutHooksStartUpReadsTheApplicationTrash) {
    const QString trash = CatalogStore::supportFolder() + QStringLiteral("/Trash");
    ASSERT_TRUE(QDir().mkpath(trash));
    ASSERT_TRUE(writeFile(trash + QStringLiteral("/clip.mov"), "clip"));
    // The clip was put into the folder by hand, so it has to be taken into the trash listing
    // before read() reports it.
    MoraTrash::adoptUnlisted({});
    // Makes sure there is something to compare; otherwise two empty lists would satisfy the last
    // check.
    ASSERT_EQ(MoraTrash::read().size(), 1);
    CatalogStore store(disks.provider());
    EXPECT_EQ(store.trashItems(), MoraTrash::read());
}

TEST_F(CatalogStoreTest, MountedAnnouncesOnlyRealChanges) {
    *disks.list = {
        mountedVolume(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("/mnt/a"))};
    CatalogStore store(disks.provider());
    // The spies are attached after construction, so what the store announced while starting is not
    // counted.
    QSignalSpy mounted(&store, &CatalogStore::mountedChanged);
    QSignalSpy volumes(&store, &CatalogStore::volumesChanged);
    // The same unchanged list arrives by both routes: refreshMounted applies it before returning,
    // volumeRenamed through a worker. Neither may announce anything.
    store.refreshMounted();
    store.volumeRenamed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }));
    EXPECT_EQ(mounted.count(), 0);
    disks.list->push_back(
        mountedVolume(QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("/mnt/b")));
    store.refreshMounted();
    EXPECT_EQ(mounted.count(), 1);
    // Disk B is mounted but not catalogued, so the mounted disks change while the disk records do
    // not.
    EXPECT_EQ(volumes.count(), 0);
}

// A setter whose value can be compared emits its signal when the value differs. The sheet is
// announced on each assignment, even when nothing replaces nothing.
TEST_F(CatalogStoreTest, EqualAssignmentsAreSilentAndUncomparableOnesAlwaysAnnounce) {
    installFixture();
    CatalogStore store(disks.provider());
    QSignalSpy libraries(&store, &CatalogStore::librariesChanged);
    QSignalSpy sheet(&store, &CatalogStore::sheetChanged);
    QSignalSpy message(&store, &CatalogStore::scanMessageChanged);

    // Passes a separate list with equal content, so it is the content that decides.
    store.setLibraries(QList<LibraryRecord>(store.libraries()));
    store.setScanMessage(QString());
    EXPECT_EQ(libraries.count(), 0);
    EXPECT_EQ(message.count(), 0);

    QList<LibraryRecord> changed = store.libraries();
    // A single nested field is enough to make the lists differ. This relies on the fixture giving
    // its fourth library some other value than 0.
    changed[3].media.missingCount = 0;
    store.setLibraries(changed);
    EXPECT_EQ(libraries.count(), 1);

    store.setSheet(std::nullopt);
    store.setSheet(std::nullopt);
    EXPECT_EQ(sheet.count(), 2);
}

// ---- Mount notifications and "autoScanOnMount" -------------------------------------------

struct AutoScanCase {
    const char* name;
    // No value means that the setting was not written at all, which has to stay distinct from a
    // stored false.
    std::optional<QVariant> stored;
    // The expected outcome: whether mounting a new disk starts a scan.
    bool scans;
};
void PrintTo(const AutoScanCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoScanTest : public CatalogStoreTest, public ::testing::WithParamInterface<AutoScanCase> {};

TEST_P(AutoScanTest, AMountScansTheNewNonStartUpDisksUnlessTurnedOff) {
    if (GetParam().stored) {
        Settings::setValue(QStringLiteral("autoScanOnMount"), *GetParam().stored);
    }
    test::ScanRecorder scans;
    CatalogStore::Hooks hooks;
    hooks.findBundles = scans.hook();
    *disks.list = {
        mountedVolume(QStringLiteral("ROOT"), QStringLiteral("System"), QStringLiteral("/"), true),
        mountedVolume(QStringLiteral("OLD"), QStringLiteral("Old"), QStringLiteral("/mnt/old"))};
    // Listing the disks here makes ROOT and OLD already known, so neither counts as new when the
    // notification comes.
    CatalogStore store(disks.provider(), hooks);
    EXPECT_FALSE(store.isScanning()) << "disks connected at launch are not scanned";

    const MountedVolume fresh =
        mountedVolume(QStringLiteral("NEW"), QStringLiteral("New"), QStringLiteral("/mnt/new"));
    disks.list->push_back(fresh);
    QSignalSpy scanning(&store, &CatalogStore::scanningChanged);
    // The disks are listed on a worker: the scan starts once that list is applied.
    store.volumeMounted(fresh);
    // The notification returns while the listing is still pending. The list is applied later, once
    // the event loop runs.
    EXPECT_TRUE(store.isListingMounted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }));

    EXPECT_EQ(CatalogStore::autoScanOnMount(), GetParam().scans);
    // A short scan may be over by the time it is looked for, so the recorded signals tell whether
    // one started rather than the current state.
    EXPECT_EQ(!scanning.isEmpty(), GetParam().scans);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }));
    if (GetParam().scans) {
        // The new disk alone is searched. ROOT and OLD were in the same listing but were known
        // before.
        EXPECT_EQ(scans.searched(), QList<MountedVolume>{fresh});
    } else {
        EXPECT_TRUE(scans.searched().isEmpty());
    }
    EXPECT_TRUE(store.mounted().contains(QStringLiteral("NEW")));
}

// A missing setting means on, and so does the text "false": the scan is turned off by a stored
// boolean false, not by a string that spells it.
INSTANTIATE_TEST_SUITE_P(Setting, AutoScanTest,
                         ::testing::Values(AutoScanCase{"Absent", std::nullopt, true},
                                           AutoScanCase{"True", QVariant(true), true},
                                           AutoScanCase{"False", QVariant(false), false},
                                           AutoScanCase{"StoredAsText",
                                                        QVariant(QStringLiteral("false")), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogStoreTest, AStartUpDiskMountedLaterIsNotScanned) {
    test::ScanRecorder scans;
    CatalogStore::Hooks hooks;
    hooks.findBundles = scans.hook();
    CatalogStore store(disks.provider(), hooks);
    // The last argument marks the start-up disk. The setting is left unset, which allows scans, so
    // it is this mark that keeps the disk from being scanned.
    const MountedVolume root =
        mountedVolume(QStringLiteral("ROOT"), QStringLiteral("System"), QStringLiteral("/"), true);
    disks.list->push_back(root);
    store.volumeMounted(root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }));
    ASSERT_TRUE(store.mounted().contains(QStringLiteral("ROOT")));
    // A run starts at once when disks are queued: none was.
    EXPECT_FALSE(store.isScanning());
}

TEST_F(CatalogStoreTest, UnmountAndRenameRefreshButNeverScan) {
    test::ScanRecorder scans;
    // Counts the passes that look for moved archives, which take place at start and after each
    // applied listing.
    int detections = 0;
    CatalogStore::Hooks hooks;
    hooks.findBundles = scans.hook();
    hooks.detectMovedArchives = [&](CatalogStore&) { ++detections; };
    CatalogStore store(disks.provider(), hooks);

    // A disk without a UUID renamed gets a new id: it appears as a new disk, yet a rename
    // scans nothing.
    *disks.list = {mountedVolume(QStringLiteral("name:Renamed"), QStringLiteral("Renamed"),
                                 QStringLiteral("/mnt/renamed"))};
    store.volumeRenamed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }));
    EXPECT_TRUE(store.isOnline(QStringLiteral("name:Renamed")));
    disks.list->clear();
    // An unmount is reported by mount path, not by disk id. The store works out what is gone from
    // the new listing.
    store.volumeUnmounted(QStringLiteral("/mnt/renamed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }));
    EXPECT_FALSE(store.isOnline(QStringLiteral("name:Renamed")));
    // A run starts at once when disks are queued: none was.
    EXPECT_FALSE(store.isScanning());
    // Three passes: one at start, one for the rename and one for the unmount.
    EXPECT_EQ(detections, 3);
}

// A disk notification lists the disks on a worker, so a slow mount table never holds the
// window; a listing that comes back after a newer one is dropped, and the disk a mount
// brought is scanned once, from the list that shows it.
TEST_F(CatalogStoreTest, AnOlderDiskListingNeverOverwritesANewerOne) {
    test::ScanRecorder scans;
    CatalogStore::Hooks hooks;
    hooks.findBundles = scans.hook();
    // Starts at zero, so the first acquire blocks until the test releases it. It is shared, like
    // the counter and the lists, because a worker may still be using it when the test body ends.
    auto slow = std::make_shared<QSemaphore>(0);
    // Atomic because the provider raises it on worker threads while the test reads it.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto lists = std::make_shared<QList<QList<MountedVolume>>>();
    const MountedVolume fresh =
        mountedVolume(QStringLiteral("NEW"), QStringLiteral("New"), QStringLiteral("/mnt/new"));
    const MountedVolume old =
        mountedVolume(QStringLiteral("OLD"), QStringLiteral("Old"), QStringLiteral("/mnt/old"));
    // The start lists {old}; the first notification's listing sees {} but hangs; the second
    // one's sees {old, fresh}.
    *lists = {{old}, {}, {old, fresh}};
    // Calls are numbered from 0. The constructor makes call 0, the unmount makes call 1, which
    // hangs, and the mount makes call 2, which returns at once with the newest list.
    CatalogStore store(
        [slow, calls, lists] {
            const int call = (*calls)++;
            if (call == 1) {
                slow->acquire();
            }
            // Call numbers past the end get the last list: call 3 gives min(3, 2) = 2, again the
            // old and the new disk.
            return lists->value(std::min(call, int(lists->size()) - 1));
        },
        hooks);
    ASSERT_TRUE(store.isOnline(old.id));
    store.volumeUnmounted(old.url);
    // The counter reaches 2 once the unmount's listing has entered the provider. Without this wait
    // the mount's listing could take number 1 and hang in its place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *calls == 2; }));
    store.volumeMounted(fresh);
    // The new disk goes online while the older listing is still blocked, so listings do not wait
    // for one another.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.isOnline(fresh.id); }));
    EXPECT_TRUE(store.isListingMounted()) << "the first listing still runs";
    slow->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isListingMounted(); }));
    // Gives a result that was delivered late the chance to be applied, so the checks below would
    // notice it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.isOnline(old.id)) << "the older, empty list was applied";
    EXPECT_TRUE(store.isOnline(fresh.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }));
    EXPECT_EQ(scans.searched(), QList<MountedVolume>{fresh});
}

// ---- Status and paths --------------------------------------------------------------------

TEST_F(CatalogStoreTest, StatusAndPathFollowTheMountedDisks) {
    // Status depends on what exists on the file system, so the bundles are real folders below
    // temporary ones.
    QTemporaryDir mountA;
    QTemporaryDir startUp;
    ASSERT_TRUE(QDir().mkpath(mountA.path() + QStringLiteral("/Projects/Here.fcpbundle")));
    ASSERT_TRUE(QDir().mkpath(startUp.path() + QStringLiteral("/Movies/Home.fcpbundle")));
    // An offline library whose last known path happens to exist.
    QTemporaryDir stale;
    ASSERT_TRUE(QDir().mkpath(stale.path() + QStringLiteral("/Gone.fcpbundle")));

    // The start-up disk is mounted at "/", so its relative paths are absolute paths without the
    // leading slash: "/tmp/x" becomes "tmp/x/Movies/Home.fcpbundle".
    const QString rootRelative = startUp.path().mid(1) + QStringLiteral("/Movies/Home.fcpbundle");
    const LibraryRecord here =
        library(QStringLiteral("A"), QStringLiteral("Projects/Here.fcpbundle"));
    const LibraryRecord deleted =
        library(QStringLiteral("A"), QStringLiteral("Projects/Deleted.fcpbundle"));
    const LibraryRecord home = library(QStringLiteral("ROOT"), rootRelative);
    const LibraryRecord offline = library(QStringLiteral("B"), QStringLiteral("Gone.fcpbundle"),
                                          stale.path() + QStringLiteral("/Gone.fcpbundle"));

    *disks.list = {
        mountedVolume(QStringLiteral("A"), QStringLiteral("A"), mountA.path() + QLatin1Char('/')),
        mountedVolume(QStringLiteral("ROOT"), QStringLiteral("System"), QStringLiteral("/"), true)};
    CatalogStore store(disks.provider());
    // The status is what the store's last look at the catalogued packages found.
    QSignalSpy looked(&store, &CatalogStore::presenceChanged);
    store.setLibraries({here, deleted, home, offline});
    // The look at the packages finishes later and announces itself, so the status is read after
    // the signal, with ten seconds allowed.
    store.refreshPresence();
    ASSERT_TRUE(looked.wait(10000));

    // The rows point at the records declared above rather than copying them, so those must outlive
    // the loop.
    struct Row {
        const LibraryRecord* record;
        QString path;
        LibraryStatus status;
    };
    // A's mount path ends in a slash, yet the joined path has just one. For the offline library
    // the path falls back to the last known one, and its status stays diskOffline although that
    // folder exists: a missing disk outweighs a path that can be found.
    const Row rows[] = {
        {&here, mountA.path() + QStringLiteral("/Projects/Here.fcpbundle"), LibraryStatus::online},
        {&deleted, mountA.path() + QStringLiteral("/Projects/Deleted.fcpbundle"),
         LibraryStatus::notFound},
        {&home, QLatin1Char('/') + rootRelative, LibraryStatus::online},
        {&offline, offline.lastKnownPath, LibraryStatus::diskOffline},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record->relativePath.toStdString());
        EXPECT_EQ(store.path(*row.record), row.path);
        EXPECT_EQ(store.status(*row.record), row.status);
    }
}

// A catalog written when an unlabelled start-up disk without a UUID was called "/": its
// libraries were filed under "name:/". They follow the disk to its new id, once.
class OldStartupIdTest : public CatalogStoreTest {
  protected:
    // Installs the older catalog in place of the usual fixture. One test also calls it directly to
    // restore the file between its cases.
    void SetUp() override {
        QFile::remove(CatalogStore::catalogPath());
        ASSERT_TRUE(QFile::copy(QFileInfo(fixturePath()).absolutePath() +
                                    QStringLiteral("/catalog-unlabelled-root.json"),
                                CatalogStore::catalogPath()));
        QFile::setPermissions(CatalogStore::catalogPath(), QFile::ReadOwner | QFile::WriteOwner);
    }
    // Reduces the records to their disk ids in catalog order, so a single comparison shows where
    // each library is filed.
    static QStringList volumeIDs(const QList<LibraryRecord>& records) {
        QStringList out;
        for (const LibraryRecord& r : records) {
            out << r.volumeID;
        }
        return out;
    }
    // The id a start-up disk without a UUID gets from the name "editor-laptop", in place of the
    // old "name:/".
    const QString hostID = QStringLiteral("name:editor-laptop");
};

TEST_F(OldStartupIdTest, TheLibrariesOfTheOldIdFollowTheStartUpDisk) {
    *disks.list = {
        mountedVolume(hostID, QStringLiteral("editor-laptop"), QStringLiteral("/"), true)};
    CatalogStore store(disks.provider());
    // The first library belongs to another disk and stays put. The two filed under the old id
    // move, and the order is kept.
    EXPECT_EQ(volumeIDs(store.libraries()), QStringList({kDiskA, hostID, hostID}));
    EXPECT_EQ(store.libraries()[1].relativePath,
              QStringLiteral("home/editor/Movies/Holiday.fcpbundle"));
    // The event count came from the old record, so the whole record moved and not just its path.
    EXPECT_EQ(store.libraries()[2].eventCount, 7);
    // Still two disks: the start-up disk takes the place of the old entry instead of being added
    // beside it.
    ASSERT_EQ(store.volumes().size(), 2);
    EXPECT_EQ(store.volumes()[1].id, hostID);
    EXPECT_EQ(store.volumes()[1].name, QStringLiteral("editor-laptop"));
    // Checks just that the disk counts as connected. Whether the bundle is found depends on the
    // machine running the test.
    EXPECT_NE(store.status(store.libraries()[1]), LibraryStatus::diskOffline);

    // Saved so: the old id is gone from the file, and a store started afresh reads the same.
    EXPECT_FALSE(readFile(CatalogStore::catalogPath()).contains("name:\\/\""));
    CatalogStore reread(disks.provider());
    EXPECT_EQ(reread.libraries(), store.libraries());
}

TEST_F(OldStartupIdTest, RecordsStayWhereAVolumeStillGoesByTheOldId) {
    struct Case {
        const char* name;
        QList<MountedVolume> mounted;
    };
    const Case cases[] = {
        // The home folder on its own volume: "/" is still the unlabelled volume "/".
        {"root volume still named so",
         {mountedVolume(QStringLiteral("name:/"), QStringLiteral("/"), QStringLiteral("/")),
          mountedVolume(hostID, QStringLiteral("editor-laptop"), QStringLiteral("/home"), true)}},
        // A start-up disk with a UUID is another disk than the one filed by name.
        {"start-up disk with a uuid",
         {mountedVolume(kRootDisk, QStringLiteral("System"), QStringLiteral("/"), true)}},
        {"no start-up disk listed", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the old catalog back, because the store of the previous case may have saved over
        // it.
        SetUp();
        *disks.list = c.mounted;
        CatalogStore store(disks.provider());
        EXPECT_EQ(volumeIDs(store.libraries()),
                  QStringList({kDiskA, QStringLiteral("name:/"), QStringLiteral("name:/")}));
    }
}

// Sets up a catalog in which one library is filed twice, under the old id and the new one. Moving
// the old record would give both the same id, so one of them has to go.
TEST_F(OldStartupIdTest, ALibraryAlreadyFiledUnderTheNewIdKeepsItsNewerRecord) {
    *disks.list = {
        mountedVolume(hostID, QStringLiteral("editor-laptop"), QStringLiteral("/"), true)};
    {
        // This store has already moved the records at start, so entry 1 carries the new id when it
        // is copied below.
        CatalogStore first(disks.provider());
        QList<LibraryRecord> libraries = first.libraries();
        LibraryRecord newer = libraries[1];
        newer.eventCount = 42;
        // The copy was taken first and keeps the new id, while the original is put back under the
        // old one. With the copy appended, the file holds four libraries, the old record in second
        // place and the newer one last.
        libraries[1].volumeID = QStringLiteral("name:/");
        libraries.append(newer);
        first.setLibraries(libraries);
        first.setVolumes(first.volumes() + QList<VolumeRecord>{volumeRecord("name:/", "/")});
        ASSERT_TRUE(first.save());
    }
    CatalogStore store(disks.provider());
    ASSERT_EQ(volumeIDs(store.libraries()), QStringList({kDiskA, hostID, hostID}));
    // The old record in second place was dropped, not the newer one. The last entry therefore
    // moved from index 3 to 2 and still has its count of 42.
    EXPECT_EQ(store.libraries()[2].eventCount, 42);
    // The re-added "name:/" entry made three disks in the file; it is gone again after loading.
    EXPECT_EQ(store.volumes().size(), 2);
}

// Asks for the fourth library, then the first, then one that does not exist. The answer is the
// first and the fourth: the catalog decides the order, and an id without a record is skipped.
TEST_F(CatalogStoreTest, RecordsKeepCatalogOrderAndIgnoreUnknownIds) {
    installFixture();
    CatalogStore store(disks.provider());
    const QList<LibraryRecord> all = store.libraries();
    const QList<LibraryRecord> some =
        store.records({all[3].id(), all[0].id(), QStringLiteral("nowhere|x.fcpbundle")});
    ASSERT_EQ(some.size(), 2);
    EXPECT_EQ(some[0], all[0]);
    EXPECT_EQ(some[1], all[3]);
}

// The name of a mounted disk goes before the stored one, and an id known to neither gets a fixed
// text. Being in the catalog does not make a disk online.
TEST_F(CatalogStoreTest, DiskNamesComeFromTheMountedDiskThenTheCatalog) {
    installFixture();
    *disks.list = {
        mountedVolume(kDisk10, QStringLiteral("Disk 10 now"), QStringLiteral("/mnt/d10"))};
    CatalogStore store(disks.provider());
    EXPECT_EQ(store.diskName(kDisk10), QStringLiteral("Disk 10 now"));
    EXPECT_EQ(store.diskName(kDiskA), QStringLiteral("Rushes A"));
    EXPECT_EQ(store.diskName(QStringLiteral("never seen")), QStringLiteral("Unknown disk"));
    EXPECT_TRUE(store.isOnline(kDisk10));
    EXPECT_FALSE(store.isOnline(kDiskA));
}

// ---- Main and backup libraries -----------------------------------------------------------

TEST(BackupNames, TheTwoPatterns) {
    struct Row {
        const char* name;
        bool backup;
    };
    // A name is a backup in two forms. One ends in a space and a bracketed date, so a missing
    // space or a trailing " copy" rules it out. The other is the entire name: eight digits, four
    // digits, GMT in capitals, a sign and a number. "2024051_1000_GMT+2" fails with seven digits,
    // and "Old " in front fails as well.
    const Row rows[] = {
        {"Project (2024-05-01 10-00-00)", true}, {"Project (2024-05-01)", true},
        {"Project 2024-05-01", false},           {"Project(2024-05-01)", false},
        {"Project (2024-05-01) copy", false},    {"20240501_1000_GMT+2", true},
        {"20240501_1000_GMT-10", true},          {"20240501_1000_GMT", false},
        {"20240501_1000_gmt+2", false},          {"Old 20240501_1000_GMT+2", false},
        {"2024051_1000_GMT+2", false},           {"Wedding", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CatalogStore::hasBackupName(QString::fromUtf8(row.name)), row.backup) << row.name;
    }
}

// The quick rejection of names that cannot match keeps every answer of the two patterns.
TEST(BackupNames, AgreeWithThePatternsAlone) {
    // The Unicode option lets \d match decimal digits of other scripts, not just 0 to 9. The $
    // also matches before one final line break, so "20240501_1000_GMT+2" followed by one break is
    // a match and by two is not.
    const QRegularExpression automatic(QStringLiteral(R"(^\d{8}_\d{4}_GMT[+-]\d+$)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    // Text may follow the date inside the brackets, even a line break, as long as it holds no
    // closing bracket. The leading space is part of the pattern.
    const QRegularExpression datedCopy(QStringLiteral(R"( \(\d{4}-\d{2}-\d{2}[^)]*\)$)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    // Names near the edges where a shortcut could differ from the patterns: trailing spaces and
    // line breaks, a missing bracket, Arabic-Indic digits, endings that look right on an otherwise
    // wrong name, and an empty name.
    const QStringList names = {
        QStringLiteral("Project (2024-05-01 10-00-00)"),
        QStringLiteral("Project (2024-05-01)\n"),
        QStringLiteral("Project (2024-05-01)\n\n"),
        QStringLiteral("Project (2024-05-01) "),
        QStringLiteral("Project (2024-05-01\n)"),
        QStringLiteral("Project (2024-05-01"),
        QStringLiteral("Project (\u0662\u0660\u0662\u0664-05-01)"),
        QStringLiteral("20240501_1000_GMT+2"),
        QStringLiteral("20240501_1000_GMT+2\n"),
        QStringLiteral("20240501_1000_GMT+2\n\n"),
        QStringLiteral("\u0662\u0660\u0662\u0664\u0660\u0665\u0660\u0661_1000_GMT+2"),
        QStringLiteral("20240501_1000_GMT"),
        QStringLiteral("20240501_1000_gmt+2"),
        QStringLiteral("_GMT+2)"),
        QStringLiteral(")"),
        QStringLiteral(")\n"),
        QString(),
        QStringLiteral("Wedding"),
        QStringLiteral("Wedding (copy)"),
    };
    for (const QString& name : names) {
        // The expected answer is computed from the patterns, so a name can be added to the list
        // without working out its result.
        EXPECT_EQ(CatalogStore::hasBackupName(name),
                  automatic.match(name).hasMatch() || datedCopy.match(name).hasMatch())
            << name.toStdString();
    }
}

TEST_F(CatalogStoreTest, MainAndBackupLibrariesSplitTheCatalogInOrder) {
    installFixture();
    CatalogStore store(disks.provider());
    QList<LibraryRecord> all = store.libraries();
    // A library inside a backup folder is a backup whatever its name.
    LibraryRecord inFolder =
        library(kDiskA, QStringLiteral("Final Cut Backups 2/Wedding.fcpbundle"));
    all.push_back(inFolder);
    store.setLibraries(all);

    // The four fixture libraries split two and two. The appended one is the third backup, and
    // comes last because both lists keep the order of the catalog.
    const QList<LibraryRecord> mains = store.mainLibraries();
    const QList<LibraryRecord> backups = store.backupLibraries();
    ASSERT_EQ(mains.size(), 2);
    EXPECT_EQ(mains[0].name, QStringLiteral("Wedding"));
    EXPECT_EQ(mains[1].name, QStringLiteral("Holiday"));
    ASSERT_EQ(backups.size(), 3);
    EXPECT_EQ(backups[0].name, QStringLiteral("20250130_1822_GMT+1"));
    EXPECT_EQ(backups[1].name, QStringLiteral("Wedding (2024-05-01 10-00-00)"));
    // Compared by id because its name is "Wedding", the same as that of the first main library.
    EXPECT_EQ(backups[2].id(), inFolder.id());
}

// ---- Sorted disks ------------------------------------------------------------------------

TEST_F(CatalogStoreTest, SortedVolumesPutMountedDisksFirstThenNaturalNameOrder) {
    CatalogStore store(disks.provider());
    // Given out of order on purpose: a plain text comparison would put "Disk 10" before "Disk 2"
    // and the capitals before "alpha".
    store.setVolumes({volumeRecord(QStringLiteral("10"), QStringLiteral("Disk 10")),
                      volumeRecord(QStringLiteral("alpha"), QStringLiteral("alpha")),
                      volumeRecord(QStringLiteral("zeta"), QStringLiteral("Zeta")),
                      volumeRecord(QStringLiteral("2"), QStringLiteral("Disk 2")),
                      volumeRecord(QStringLiteral("beta"), QStringLiteral("Beta"))});
    *disks.list = {
        mountedVolume(QStringLiteral("zeta"), QStringLiteral("Zeta"), QStringLiteral("/z"))};
    // The disk was listed after the store had started, so the store learns of it here.
    store.refreshMounted();
    QStringList names;
    for (const VolumeRecord& v : store.sortedVolumes()) {
        names << v.name;
    }
    // Zeta leads because it is mounted, although its name sorts last. The rest ignore case, alpha
    // before Beta, and compare numbers by value, 2 before 10.
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("Beta"),
                           QStringLiteral("Disk 2"), QStringLiteral("Disk 10")}));
}

// ---- Removing from the catalog -----------------------------------------------------------

TEST_F(CatalogStoreTest, RemovingTheOnlyLibraryOfADiskForgetsTheDisk) {
    installFixture();
    CatalogStore store(disks.provider());
    // The id is copied out first because its record is about to be removed. This library is the
    // last one on its disk.
    const QString inDisk10 = store.libraries()[2].id();
    QSignalSpy volumes(&store, &CatalogStore::volumesChanged);
    store.removeFromCatalog({inDisk10});

    EXPECT_EQ(store.libraries().size(), 3);
    QStringList ids;
    for (const VolumeRecord& v : store.volumes()) {
        ids << v.id;
    }
    EXPECT_EQ(ids, (QStringList{kDiskA, kRootDisk}));
    // Dropping the disk is announced once.
    EXPECT_EQ(volumes.count(), 1);

    CatalogStore reread(disks.provider());
    EXPECT_EQ(reread.libraries(), store.libraries());
    EXPECT_EQ(reread.volumes(), store.volumes());
}

// Queues twenty saves without waiting between them, where save number i holds i libraries. The
// file must end with the twentieth state, and each request must be answered in the order it was
// made.
TEST_F(CatalogStoreTest, BackgroundSavesWriteTheLastStateAndAnswerInOrder) {
    CatalogStore store(disks.provider());
    QStringList answered;
    for (int i = 1; i <= 20; ++i) {
        QList<LibraryRecord> libraries;
        for (int n = 0; n < i; ++n) {
            libraries.append(library(QStringLiteral("d"), QStringLiteral("L%1.fcpbundle").arg(n)));
        }
        store.setLibraries(libraries);
        // The number is captured by value because the answer may arrive after the loop has moved
        // on.
        store.saveInBackground([&answered, i] { answered.append(QString::number(i)); });
    }
    // The answers arrive through the event loop, so the test lets it run until all twenty are in
    // or thirty seconds have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() == 20; }, 30000));
    QStringList expected;
    for (int i = 1; i <= 20; ++i) {
        expected.append(QString::number(i));
    }
    // Compares the order as well as the count: "1" to "20", with no answer missing or overtaking
    // another.
    EXPECT_EQ(answered, expected);
    EXPECT_TRUE(store.lastSaveError().isEmpty());
    CatalogStore reread(disks.provider());
    EXPECT_EQ(reread.libraries(), store.libraries());
    EXPECT_EQ(reread.libraries().size(), 20);
}

// No library matches the id, yet the call still tidies up: the disk without libraries is dropped
// and the catalog is written.
TEST_F(CatalogStoreTest, RemovingAnUnknownIdStillSavesAndDropsDisksWithoutLibraries) {
    CatalogStore store(disks.provider());
    store.setVolumes({volumeRecord(QStringLiteral("used"), QStringLiteral("Used")),
                      volumeRecord(QStringLiteral("empty"), QStringLiteral("Empty"))});
    store.setLibraries({library(QStringLiteral("used"), QStringLiteral("A.fcpbundle")),
                        library(QStringLiteral("used"), QStringLiteral("B.fcpbundle"))});
    // Setting the lists changes memory alone. The file that appears later therefore comes from the
    // removal.
    ASSERT_FALSE(QFileInfo::exists(CatalogStore::catalogPath()));

    store.removeFromCatalog({QStringLiteral("used|Nothing.fcpbundle")});
    EXPECT_EQ(store.libraries().size(), 2);
    ASSERT_EQ(store.volumes().size(), 1);
    EXPECT_EQ(store.volumes()[0].id, QStringLiteral("used"));
    // The file is written in the background.
    CatalogStore::waitForSaves();
    EXPECT_TRUE(QFileInfo::exists(CatalogStore::catalogPath()));
}

// ---- Save failures -----------------------------------------------------------------------

// Makes the support folder refuse the next writes, and undoes it (mounts included) however
// the test ends.
class WriteBlocker final {
  public:
    // Three causes of a failed write: a folder sitting at the path of the catalog, a folder that
    // cannot be written to, and a volume without room.
    enum class Kind { catalogIsAFolder, readOnlyFolder, diskFull };

    explicit WriteBlocker(const QString& folder) : folder_(folder) {}
    ~WriteBlocker() { lift(); }
    // Not copyable, because each copy would undo the same mounts and permissions in its
    // destructor.
    WriteBlocker(const WriteBlocker&) = delete;
    WriteBlocker& operator=(const WriteBlocker&) = delete;

    // Looks at the effective user, since that is the one the permission checks go by.
    static bool isRoot() { return ::geteuid() == 0; }

    // A small file system over the folder, before anything is written to it.
    bool mountSmallVolume() {
        // The mount hides what the folder held before, so it has to come before the fixture is
        // installed. Its 64k hold the fixture but not the enlarged catalog of the failure test.
        if (!run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                  QStringLiteral("size=64k"), QStringLiteral("tmpfs"), folder_})) {
            return false;
        }
        mounts_ = 1;
        return true;
    }

    // Sets up one kind of failure and returns whether it is in place, so a test can stop instead
    // of checking a save that was not blocked.
    bool block(Kind kind) {
        switch (kind) {
            case Kind::catalogIsAFolder:
                // The file has to go first, or no folder could be created under its name. A folder
                // there stops the save for root as well.
                QFile::remove(CatalogStore::catalogPath());
                blockedByFolder_ =
                    QDir().mkpath(CatalogStore::catalogPath() + QStringLiteral("/x"));
                return blockedByFolder_;
            // An ordinary user loses the right to write but keeps reading and entering the folder,
            // so the catalog in it can still be compared.
            case Kind::readOnlyFolder:
                if (!isRoot()) {
                    // Permissions bind every user but root.
                    chmodded_ = QFile::setPermissions(folder_, QFile::ReadOwner | QFile::ExeOwner);
                    return chmodded_;
                }
                // Binding the folder onto itself turns it into a mount of its own, which can then
                // be made read-only without touching the rest of the file system.
                if (!run({QStringLiteral("--bind"), folder_, folder_})) {
                    return false;
                }
                // Counted before the read-only step, so lift() removes the mount even when that
                // step fails.
                ++mounts_;
                return run({QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), folder_});
            case Kind::diskFull:
                return mounts_ > 0;  // filled by the catalog that is saved next
        }
        return false;
    }

    // Undoes what was set up and clears each mark as it goes. An explicit call followed by the
    // destructor therefore does nothing twice.
    void lift() {
        if (blockedByFolder_) {
            // Clears the path so that the next save can put a file there.
            QDir(CatalogStore::catalogPath()).removeRecursively();
            blockedByFolder_ = false;
        }
        if (chmodded_) {
            QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            chmodded_ = false;
        }
        // One unmount for each mount made. The count drops whether or not the command succeeds, so
        // the loop ends.
        for (; mounts_ > 0; --mounts_) {
            if (QProcess::execute(QStringLiteral("umount"), {folder_}) != 0) {
                // A plain unmount is refused while something still uses the folder. The lazy form
                // detaches it now and finishes when the last user is gone.
                QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder_});
            }
        }
    }

  private:
    // True when the command ran and exited with 0. A program that cannot be started gives a
    // negative result and counts as a failure too.
    bool run(const QStringList& args) {
        return QProcess::execute(QStringLiteral("mount"), args) == 0;
    }

    QString folder_;
    // How many mounts lie over the folder and still have to be undone.
    int mounts_ = 0;
    bool chmodded_ = false;
    bool blockedByFolder_ = false;
};

struct SaveFailureCase {
    const char* name;
    WriteBlocker::Kind kind;
};
void PrintTo(const SaveFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveFailureTest : public CatalogStoreTest,
                        public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailureTest, IsReportedOnceAndKeepsBothCatalogs) {
    const WriteBlocker::Kind kind = GetParam().kind;
    // Declared before the store so that a small volume can be in place before the first file is
    // written.
    WriteBlocker blocker(CatalogStore::supportFolder());
    if (kind == WriteBlocker::Kind::diskFull) {
        if (!WriteBlocker::isRoot() || !blocker.mountSmallVolume()) {
            GTEST_SKIP() << "filling a disk needs root to mount a small tmpfs";
        }
    }
    // Tries a bind mount on a throwaway folder and undoes it at once, before that folder is
    // deleted.
    if (kind == WriteBlocker::Kind::readOnlyFolder && WriteBlocker::isRoot()) {
        // Checked here so that a machine without mount rights skips instead of failing.
        QTemporaryDir probe;
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("--bind"), probe.path(), probe.path()}) != 0) {
            GTEST_SKIP() << "a read-only folder for root needs the right to bind-mount";
        }
        QProcess::execute(QStringLiteral("umount"), {probe.path()});
    }
    installFixture();
    CatalogStore store(disks.provider());
    // Rewrites the fixture in the store's own format, which gives the bytes that must survive the
    // failed saves.
    ASSERT_TRUE(store.save());
    const QByteArray onDisk = readFile(CatalogStore::catalogPath());

    QList<LibraryRecord> grown = store.libraries();
    // 200 more records make the catalog outgrow the 64k volume, which is what makes the disk-full
    // save fail. The other two kinds fail at any size.
    for (int i = 0; i < 200; ++i) {
        grown.push_back(library(kDiskA, QStringLiteral("Many/Library %1.fcpbundle").arg(i)));
    }
    store.setLibraries(grown);
    QSignalSpy failed(&store, &CatalogStore::saveFailed);
    // Blocked after the good save and before the next one, so the store goes from a catalog it
    // could write to one it cannot.
    ASSERT_TRUE(blocker.block(kind));

    EXPECT_FALSE(store.save());
    const Result<Done> again = store.save();
    ASSERT_FALSE(again.ok());
    // The result handed to the caller and the error the store remembers carry the same text.
    EXPECT_EQ(again.failure().message(), store.lastSaveError());
    store.removeFromCatalog({grown[0].id()});
    // Repeated failures give a single signal, so the user is not told again for each attempt.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_FALSE(failed[0][0].toString().isEmpty());
    EXPECT_FALSE(store.lastSaveError().isEmpty());
    // Nothing is lost: memory holds the newest catalog, the disk the last one written.
    EXPECT_EQ(store.libraries().size(), grown.size() - 1);
    // When the catalog path is a folder, the old file was removed to make room for it, so there
    // are no bytes left to compare.
    if (kind != WriteBlocker::Kind::catalogIsAFolder) {
        EXPECT_EQ(readFile(CatalogStore::catalogPath()), onDisk);
        // Hidden files are listed too, so a half-written temporary file left behind by a failed
        // save would show up.
        EXPECT_EQ(QDir(CatalogStore::supportFolder()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("catalog.json")});
    }

    blocker.lift();
    if (kind == WriteBlocker::Kind::diskFull) {
        return;  // the small volume is gone with its files
    }
    // With the obstacle gone, the same store can save again without being restarted, and it writes
    // the newest state from memory.
    EXPECT_TRUE(store.save());
    CatalogStore reread(disks.provider());
    EXPECT_EQ(reread.libraries(), store.libraries());
}

// The first case works for every user, and the second picks permissions or a mount depending on
// the user. The third is skipped without root.
INSTANTIATE_TEST_SUITE_P(
    Faults, SaveFailureTest,
    ::testing::Values(SaveFailureCase{"CatalogPathIsAFolder", WriteBlocker::Kind::catalogIsAFolder},
                      SaveFailureCase{"ReadOnlyFolder", WriteBlocker::Kind::readOnlyFolder},
                      SaveFailureCase{"DiskFull", WriteBlocker::Kind::diskFull}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure is reported once until a save succeeds. The success in the middle ends that silence,
// so the next failure is announced anew.
TEST_F(CatalogStoreTest, AFailureAfterASuccessfulSaveIsReportedAgain) {
    CatalogStore store(disks.provider());
    store.setLibraries({library(QStringLiteral("d"), QStringLiteral("A.fcpbundle"))});
    QSignalSpy failed(&store, &CatalogStore::saveFailed);
    {
        // The inner block limits how long the path stays blocked: the destructor lifts it at the
        // closing brace, before the save that should succeed.
        WriteBlocker blocker(CatalogStore::supportFolder());
        ASSERT_TRUE(blocker.block(WriteBlocker::Kind::catalogIsAFolder));
        EXPECT_FALSE(store.save());
    }
    EXPECT_TRUE(store.save());
    // A successful save clears the remembered error, so the text describes the present state and
    // not an old one.
    EXPECT_TRUE(store.lastSaveError().isEmpty());
    {
        WriteBlocker blocker(CatalogStore::supportFolder());
        ASSERT_TRUE(blocker.block(WriteBlocker::Kind::catalogIsAFolder));
        EXPECT_FALSE(store.save());
    }
    // One signal for each of the two failures, because they are separated by a successful save.
    EXPECT_EQ(failed.count(), 2);
}

}  // namespace
}  // namespace moravela
