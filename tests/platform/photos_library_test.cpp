/*
 * Tests the reading of a Photos library package: listing items, finding their originals, streaming
 * or copying them out, and choosing which library to use. The fixture tests read a stored package
 * in place and compare a stamp of its tree before and after each test. The other tests build small
 * packages in a temporary folder, to reach odd names, referenced disks and a database that changes
 * under the reader. Items are addressed by local identifier and their files by an index into the
 * item's resources, so most tests go from identifier to resource to bytes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "model/Settings.h"
#include "platform/MountedVolumes.h"
#include "platform/PhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/PhotosLibraryFixture.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

const QString kPackage = test::testDataDir() + QStringLiteral("/photos/Test-26.1.photoslibrary");

// A local identifier is the UUID followed by a fixed tail, so "X" becomes "X/L0/001".
QString id(const char* uuid) {
    return QString::fromLatin1(uuid) + QStringLiteral("/L0/001");
}

// The callback returns true for each asset so that the enumeration goes on to the end; the ids
// keep the order of the fetch.
QStringList identifiers(const PhotosFetch& fetch) {
    QStringList ids;
    fetch.enumerate([&](const PhotosAsset& asset) {
        ids << asset.localIdentifier;
        return true;
    });
    return ids;
}

// The test library is read in place; every test checks that nothing in it changed.
class PhotosLibraryReaderTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a missing
    // package.
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(kPackage).isDir()) << "missing test data " << kPackage.toStdString();
        before_ = test::treeStamp(kPackage);
    }
    // The fixture's library still exists at this point, so files it had put beside the database
    // while open would show up as well.
    void TearDown() override { EXPECT_EQ(test::treeStamp(kPackage), before_); }

    // The package is passed in here, whereas the access test below leaves the choice to the
    // default constructor.
    LinuxPhotosLibrary library_{kPackage};

  private:
    QStringList before_;
};

TEST_F(PhotosLibraryReaderTest, ReadsEveryItemButRecentlyDeletedOnes) {
    // Status 3 means a usable library. The access test below shows the others: 1 when none is
    // chosen and 2 when the chosen one cannot be read.
    EXPECT_EQ(library_.authorizationStatus(), 3);
    const auto all = library_.fetchAll(true);
    // The flag decides about one item of this package: 14 with it, 13 without. The last check of
    // this test names that item.
    const auto visible = library_.fetchAll(false);
    EXPECT_EQ(all->count(), 14);
    EXPECT_EQ(visible->count(), 13);
    const QStringList ids = identifiers(*all);
    EXPECT_EQ(ids.size(), 14);
    // Deleted items have to be missing from the listing and also when they are asked for by
    // identifier, since a caller may still hold an old one.
    for (const char* deleted :
         {"71E3E212-00EB-430D-8A63-5E294B268554", "6FD38366-3BF2-407D-81FE-7153EB6125B6"}) {
        EXPECT_FALSE(ids.contains(id(deleted)));
        EXPECT_TRUE(library_.fetch({id(deleted)}, true).isEmpty());
        EXPECT_TRUE(library_.resources(id(deleted)).isEmpty());
    }
    EXPECT_FALSE(identifiers(*visible).contains(id("A1DD1F98-2ECD-431F-9AC9-5AFEFE2D3A5C")));
}

TEST_F(PhotosLibraryReaderTest, ItemsCarryTheirKindDateAndOriginals) {
    const QList<PhotosAsset> found = library_.fetch(
        {id("1EB2B765-0765-43BA-A90C-0D0580E6172C"), id("8846E3E6-8AC8-4857-8448-E3D025784410")},
        true);
    // The checks by index below need both items, in the order in which they were asked for.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].mediaType, 1);
    ASSERT_TRUE(found[0].creationDate.has_value());
    // Comparing in UTC keeps the test independent of the machine's time zone. The last number of
    // the time is 22 milliseconds, so fractions of a second must survive the conversion.
    EXPECT_EQ(found[0].creationDate->toUTC(),
              QDateTime(QDate(2018, 9, 28), QTime(20, 9, 33, 22), Qt::UTC));
    EXPECT_FALSE(found[1].creationDate.has_value()) << "a date out of range is no date";

    const QList<PhotosResource> resources =
        library_.resources(id("1EB2B765-0765-43BA-A90C-0D0580E6172C"));
    ASSERT_EQ(resources.size(), 1) << "derivatives are skipped";
    // Type 1 is the original and type 4 the alternate of a RAW pair.
    EXPECT_EQ(resources[0].type, 1);
    EXPECT_EQ(resources[0].originalFileName, QStringLiteral("Pumpkins3.jpg"));
    // The recorded size differs from the file in the package, which the streaming test finds to be
    // 591071 bytes, 2931 more. So this number cannot be used to check a copy.
    EXPECT_EQ(resources[0].fileSize, 588140) << "the size is the database's";

    // A RAW pair: the original, then the alternate.
    const QList<PhotosResource> raw =
        library_.resources(id("A92D9C26-3A50-4197-9388-CB5F7DB9FA91"));
    ASSERT_EQ(raw.size(), 2);
    EXPECT_EQ(raw[1].type, 4);
    EXPECT_EQ(raw[1].fileSize, 16128420);
}

TEST_F(PhotosLibraryReaderTest, StreamsTheFileAsItIsOnDisk) {
    qint64 delivered = 0;
    QByteArray all;
    ASSERT_TRUE(test::succeeded(library_.streamResource(
        id("1EB2B765-0765-43BA-A90C-0D0580E6172C"), 0,
        [&](QByteArrayView piece) {
            delivered += piece.size();
            // The view does not own its bytes, so each piece is copied into the buffer inside the
            // callback.
            all += piece.toByteArray();
        },
        false)));
    // The count is that of the file on disk, not the 588140 that the resource reports.
    EXPECT_EQ(delivered, 591071);
    EXPECT_EQ(test::sha256Of(all),
              test::sha256sum(kPackage + "/originals/1/1EB2B765-0765-43BA-A90C-0D0580E6172C.jpeg"));
}

TEST_F(PhotosLibraryReaderTest, OriginalsThatAreNotInThePackageAreNotLocal) {
    struct Case {
        const char* uuid;
        int resource;
        const char* why;
    };
    // The resource number is a position in the item's resource list. The RAW case uses 1 because
    // its alternate comes second, after the original.
    const Case cases[] = {
        {"D05A5FE3-15FB-49A1-A15D-AB3DA6F8B068", 0, "a DNG of 4 MiB or more, absent"},
        {"8846E3E6-8AC8-4857-8448-E3D025784410", 0, "a TIFF of 4 MiB or more, absent"},
        {"4D521201-92AC-43E5-8F7C-59BC41C37A96", 1, "a RAW alternate, absent"},
        {"A1DD1F98-2ECD-431F-9AC9-5AFEFE2D3A5C", 0, "referenced on a disk of the Mac"},
        {"8E1D7BC9-9321-44F9-8CFB-4083F6B9232A", 0, "referenced in a Mac user's folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        bool called = false;
        // The last argument is true here, unlike in the other streaming tests, and the answer must
        // still be notLocal.
        const Result<Done> streamed = library_.streamResource(
            id(c.uuid), c.resource, [&](QByteArrayView) { called = true; }, true);
        ASSERT_FALSE(streamed.ok());
        EXPECT_EQ(streamed.failure(), PhotosError::notLocal);
        // No piece may arrive before the failure, or a caller would be left with part of a file it
        // has to throw away.
        EXPECT_FALSE(called);
    }
}

TEST_F(PhotosLibraryReaderTest, WritesAnOriginalAsANewFileAndNeverReplacesOne) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Pumpkins3.jpg"));
    ASSERT_TRUE(test::succeeded(
        library_.writeResource(id("1EB2B765-0765-43BA-A90C-0D0580E6172C"), 0, target, false)));
    EXPECT_EQ(QFileInfo(target).size(), 591071);
    // The size alone would not show damaged content, so the copy is compared with the original by
    // hash.
    EXPECT_EQ(test::sha256sum(target),
              test::sha256sum(kPackage + "/originals/1/1EB2B765-0765-43BA-A90C-0D0580E6172C.jpeg"));
    EXPECT_EQ(test::entries(dir.path()), QStringList{"Pumpkins3.jpg"})
        << "the verified copy's temporary name is gone";
    // The same call fails now only because the target exists. The earlier copy must keep its size.
    EXPECT_FALSE(
        library_.writeResource(id("1EB2B765-0765-43BA-A90C-0D0580E6172C"), 0, target, false).ok());
    EXPECT_EQ(QFileInfo(target).size(), 591071);

    const QString absent = dir.filePath(QStringLiteral("DSC03584.dng"));
    EXPECT_FALSE(
        library_.writeResource(id("D05A5FE3-15FB-49A1-A15D-AB3DA6F8B068"), 0, absent, true).ok());
    EXPECT_FALSE(QFileInfo::exists(absent)) << "nothing is left after a failed write";
    // The whole folder is listed because a leftover under a temporary name would escape the check
    // for the target itself.
    EXPECT_EQ(test::entries(dir.path()), QStringList{"Pumpkins3.jpg"});
}

TEST_F(PhotosLibraryReaderTest, DeletingIsRefusedWithAClearMessage) {
    // The call can return a number, but here it has to fail with a kind the caller can test and a
    // text that can be shown. The count afterwards proves that the package kept all its items.
    const Result<int> deleted = library_.deleteAssets({id("1EB2B765-0765-43BA-A90C-0D0580E6172C")});
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.failure(), PhotosError::deleteUnavailable);
    EXPECT_FALSE(deleted.failure().message().isEmpty());
    EXPECT_EQ(library_.fetchAll(true)->count(), 14);
}

TEST_F(PhotosLibraryReaderTest, ShowingRevealsTheOriginalOrElseThePackage) {
    test::FakeFileViewer viewer;
    // Puts the fake in place for this scope. It is declared after the viewer and so is destroyed
    // first, while the object it points to still exists.
    test::Installed<FileViewer> installed(&viewer);
    library_.show(id("1EB2B765-0765-43BA-A90C-0D0580E6172C"));
    library_.show(id("D05A5FE3-15FB-49A1-A15D-AB3DA6F8B068"));  // original not here
    library_.show(std::nullopt);
    // Text that is not an identifier must not become part of a path. Both this and the next call,
    // which starts with a real UUID, fall back to revealing the package.
    library_.show(QStringLiteral("../../../etc/passwd"));
    library_.show(QStringLiteral("1EB2B765-0765-43BA-A90C-0D0580E6172C/../../x"));
    const QString original = kPackage + "/originals/1/1EB2B765-0765-43BA-A90C-0D0580E6172C.jpeg";
    // Five calls give five entries. Only the first finds an original; the absent one, the empty
    // request and the two malformed ones give the package.
    EXPECT_EQ(viewer.revealed(),
              (QList<QStringList>{{original}, {kPackage}, {kPackage}, {kPackage}, {kPackage}}));
}

TEST(PhotosLibraryAccessTest, AccessDependsOnTheChosenLibrary) {
    // Comes before any library object, so that settings and the default location are looked up in
    // a temporary home and not in the user's.
    test::TempHome home;
    QTemporaryDir dir;
    // A new object is made for every check, so each one starts from the setting as it stands then.
    EXPECT_EQ(LinuxPhotosLibrary().authorizationStatus(), 1) << "none chosen";
    EXPECT_EQ(LinuxPhotosLibrary().requestAuthorization(), 1);

    Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey),
                       dir.filePath(QStringLiteral("Gone.photoslibrary")));
    EXPECT_EQ(LinuxPhotosLibrary().authorizationStatus(), 2) << "missing";

    const QString damaged = dir.filePath(QStringLiteral("Damaged.photoslibrary"));
    ASSERT_TRUE(QDir().mkpath(damaged + "/database"));
    // The file has the right place and name, but 8192 times 'x' is no SQLite header, so opening
    // the package has to end in status 2.
    ASSERT_TRUE(test::writeFile(damaged + "/database/Photos.sqlite", QByteArray(8192, 'x')));
    Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey), damaged);
    EXPECT_EQ(LinuxPhotosLibrary().authorizationStatus(), 2) << "damaged";

    const QString foreign = dir.filePath(QStringLiteral("Foreign.photoslibrary"));
    ASSERT_TRUE(QDir().mkpath(foreign + "/database"));
    // This database comes from the test package but holds other tables. It shows that the reader
    // looks at the schema and does not stop at a file that opens.
    ASSERT_TRUE(
        QFile::copy(kPackage + "/database/metaSchema.db", foreign + "/database/Photos.sqlite"));
    Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey), foreign);
    EXPECT_EQ(LinuxPhotosLibrary().authorizationStatus(), 2) << "unknown tables";

    Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey), kPackage);
    EXPECT_EQ(LinuxPhotosLibrary().authorizationStatus(), 3);
    // The default library is considered only when none is chosen, so the setting has to go before
    // the next step.
    Settings::remove(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey));

    const QString standard = home.path() + "/Pictures/Photos Library.photoslibrary";
    ASSERT_TRUE(test::writePhotosLibrary(
        standard, {test::generatedPhoto(QStringLiteral("0F0F0F0F-1111-2222-3333-444455556666"))}));
    EXPECT_EQ(LinuxPhotosLibrary::chosenLibrary(), standard) << "the default library";
    EXPECT_EQ(LinuxPhotosLibrary().authorizationStatus(), 3);
}

TEST(PhotosLibraryGeneratedTest, NamesAreNFCAndUnsafeNamesMakeNoPath) {
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("Made.photoslibrary"));
    test::GeneratedPhoto decomposed =
        test::generatedPhoto(QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666"));
    // The name is stored as "e" plus a combining accent, nine characters in all. It is expected
    // back with the single character U+00E9, which makes eight.
    decomposed.originalName = QStringLiteral("Cafe\u0301.jpg");
    decomposed.data = QByteArray(1000, 'a');
    test::GeneratedPhoto escaping =
        test::generatedPhoto(QStringLiteral("BBBBBBBB-1111-2222-3333-444455556666"));
    escaping.directory = QStringLiteral("../../..");
    escaping.fileName = QStringLiteral("secret");
    test::GeneratedPhoto badUUID = test::generatedPhoto(QStringLiteral("../not-a-uuid"));
    test::GeneratedPhoto shared =
        test::generatedPhoto(QStringLiteral("CCCCCCCC-1111-2222-3333-444455556666"));
    shared.shared = true;
    ASSERT_TRUE(test::writePhotosLibrary(package, {decomposed, escaping, badUUID, shared}));
    // A real file of that name lies beside the package, so there is something that must not be
    // read.
    ASSERT_TRUE(test::writeFile(dir.filePath(QStringLiteral("secret")), QByteArray(1000, 's')));

    LinuxPhotosLibrary library(package);
    const QStringList ids = identifiers(*library.fetchAll(true));
    // The item with the bad folder is still listed, because its UUID is valid. It is refused only
    // when its file is asked for.
    EXPECT_EQ(ids, (QStringList{decomposed.uuid + "/L0/001", escaping.uuid + "/L0/001"}))
        << "no item without a UUID, no shared item";
    // Calling value(0) gives an empty resource if the list is empty, so a failure shows as a wrong
    // name and not as a crash.
    EXPECT_EQ(library.resources(ids[0]).value(0).originalFileName, QStringLiteral("Caf\u00e9.jpg"));
    const Result<Done> streamed = library.streamResource(
        ids[1], 0, [](QByteArrayView) {}, false);
    EXPECT_FALSE(streamed.ok()) << "a folder that leaves the package is never read";
}

// An identifier becomes paths and requests: only a UUID and nothing else around it counts, a
// line break after it included.
TEST(PhotosLibraryGeneratedTest, IdentifiersAreExactUUIDsInCapitals) {
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("Made.photoslibrary"));
    // Only the first entry counts: its letters are hexadecimal and are merely turned into
    // capitals. The others fail by a line break, a space, a "G" and an underscore. The line break
    // matters because "$" in a regular expression also matches just before a final one.
    const QStringList stored = {
        QStringLiteral("aaaaaaaa-1111-2222-3333-44445555666f"),
        QStringLiteral("BBBBBBBB-1111-2222-3333-444455556666\n"),
        QStringLiteral(" CCCCCCCC-1111-2222-3333-444455556666"),
        QStringLiteral("DDDDDDDD-1111-2222-3333-44445555666G"),
        QStringLiteral("EEEEEEEE_1111-2222-3333-444455556666"),
    };
    QList<test::GeneratedPhoto> photos;
    for (const QString& uuid : stored) {
        photos << test::generatedPhoto(uuid);
    }
    ASSERT_TRUE(test::writePhotosLibrary(package, photos));

    LinuxPhotosLibrary library(package);
    EXPECT_EQ(identifiers(*library.fetchAll(true)),
              QStringList{QStringLiteral("AAAAAAAA-1111-2222-3333-44445555666F/L0/001")});
}

// A referenced original was recorded on the Mac, under "/Volumes/<disk>": it is read from that
// disk wherever it is mounted here, and is not local while the disk is away.
TEST(PhotosLibraryGeneratedTest, AReferencedOriginalIsReadFromItsDiskWhereverItIsMounted) {
    QTemporaryDir dir;
    // The temporary folder may itself be reached through a link. The canonical form lets the paths
    // below be compared as text.
    const QString base = QDir(dir.path()).canonicalPath();
    const QString package = base + QStringLiteral("/Made.photoslibrary");
    const QString disk = base + QStringLiteral("/media/anna/Photo Disk");
    const QByteArray data(3000, 'r');
    ASSERT_TRUE(test::writeFile(disk + QStringLiteral("/Shared/Beach.jpg"), data));
    test::GeneratedPhoto referenced =
        test::generatedPhoto(QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666"));
    // The disk's mount point replaces "/Volumes/Photo Disk", so this folder and Beach.jpg lead to
    // "/Shared/Beach.jpg" under the disk folder.
    referenced.directory = QStringLiteral("/Volumes/Photo Disk/Shared");
    referenced.fileName = QStringLiteral("Beach.jpg");
    test::GeneratedPhoto stepsOut =
        test::generatedPhoto(QStringLiteral("BBBBBBBB-1111-2222-3333-444455556666"));
    // This path would end at the same existing file, so only the ".." in it can be the reason for
    // the refusal.
    stepsOut.directory = QStringLiteral("/Volumes/Photo Disk/Shared/../Shared");
    stepsOut.fileName = QStringLiteral("Beach.jpg");
    ASSERT_TRUE(test::writePhotosLibrary(package, {referenced, stepsOut}));
    test::FakeMountedVolumes disks({test::mountedVolume(
        QStringLiteral("name:Photo Disk"), QStringLiteral("Photo Disk"), disk, false)});
    // Replaces the machine's real mounts with the fake list until the test ends, which makes the
    // disk folder count as a mounted volume.
    test::Installed<MountedVolumes> installed(&disks);

    LinuxPhotosLibrary library(package);
    const QString id = referenced.uuid + QStringLiteral("/L0/001");
    EXPECT_EQ(library.localFile(id, 0), disk + QStringLiteral("/Shared/Beach.jpg"));
    QByteArray streamed;
    ASSERT_TRUE(test::succeeded(library.streamResource(
        id, 0, [&](QByteArrayView piece) { streamed += piece.toByteArray(); }, false)));
    EXPECT_EQ(streamed, data);
    EXPECT_FALSE(library.localFile(stepsOut.uuid + QStringLiteral("/L0/001"), 0))
        << "a folder that steps back up is never followed";

    // The files stay where they are and only the list of volumes becomes empty. The same library
    // object must notice, so it may not rely on the path it found before.
    disks.setVolumes({});
    EXPECT_FALSE(library.localFile(id, 0));
    const Result<Done> unplugged = library.streamResource(
        id, 0, [](QByteArrayView) {}, false);
    ASSERT_FALSE(unplugged.ok());
    EXPECT_EQ(unplugged.failure(), PhotosError::notLocal);
}

TEST(PhotosLibraryGeneratedTest, AChangedDatabaseIsReadAgain) {
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("Made.photoslibrary"));
    ASSERT_TRUE(test::writePhotosLibrary(
        package, {test::generatedPhoto(QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666"))}));
    // One object is used for both fetches. The first one, with a count of 1, gives it rows that it
    // could wrongly keep.
    LinuxPhotosLibrary library(package);
    EXPECT_EQ(library.fetchAll(true)->count(), 1);
    QList<test::GeneratedPhoto> two{
        test::generatedPhoto(QStringLiteral("AAAAAAAA-1111-2222-3333-444455556666")),
        test::generatedPhoto(QStringLiteral("BBBBBBBB-1111-2222-3333-444455556666"))};
    ASSERT_TRUE(test::writePhotosLibrary(package, two));
    // Same size perhaps, but a later date: the reader must not keep the old rows.
    QFile database(package + "/database/Photos.sqlite");
    // Qt sets a file time only on an open file, so the database is opened just for that.
    ASSERT_TRUE(database.open(QIODevice::ReadWrite));
    // Sixty seconds ahead is clearly later than the first write, even where the file system stores
    // times coarsely.
    ASSERT_TRUE(database.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                     QFileDevice::FileModificationTime));
    database.close();
    // Goes from 1 to 2 without a new library object or any call to reload.
    EXPECT_EQ(library.fetchAll(true)->count(), 2);
}

}  // namespace
}  // namespace moravela
