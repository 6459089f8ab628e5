/*
 * Checks how a library's media links are sorted into archived and elsewhere, and how many of its
 * media are also in Photos. Each test gets a real library bundle in a temporary folder and a fake
 * Photos library, and each call to compute reads both afresh. One test therefore changes the
 * Photos status, the archive index and the folders between calls and compares the answers.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "engines/archive/ArchiveManifest.h"
#include "engines/photos/RushPlacesFinder.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::FakePhotosLibrary;

class RushPlacesFinderTest : public ::testing::Test {
  protected:
    // Built here, inside the temporary folder, with one event that the links below are added to.
    void SetUp() override {
        library_ = std::make_unique<test::fcp::LibraryFixture>(dir_.filePath("Film.fcpbundle"));
        library_->event("Day");
    }
    const QString kID = QStringLiteral("vol|Film.fcpbundle");
    test::TempHome home_;
    QTemporaryDir dir_;
    std::unique_ptr<test::fcp::LibraryFixture> library_;
    FakePhotosLibrary photos_;
    test::Installed<PhotosLibrary> installed_{&photos_};
};

TEST_F(RushPlacesFinderTest, CountsLinksAndPhotosMatches) {
    // Links into "Moravela Archive" count as archived, another link as elsewhere, a link to
    // nothing as neither.
    const QString archive = dir_.filePath("Disk/Moravela Archive/Film");
    // All linked files have 2,000 bytes, so in the search of Photos a size of 2,000 is an exact
    // match and any other size can be probable at best.
    const QString a = test::fcp::writeFile(archive + "/A.mov", 2000, test::fcp::Fill::data, 1);
    test::fcp::writeFile(archive + "/B.mov", 2000, test::fcp::Fill::data, 2);
    const QString other =
        test::fcp::writeFile(dir_.filePath("Other/C.mov"), 2000, test::fcp::Fill::data, 3);
    library_->mediaLink("Day", "A.mov", a);
    library_->mediaLink("Day", "B.mov", archive + "/B.mov");
    library_->mediaLink("Day", "C.mov", other);
    library_->mediaLink("Day", "D.mov", dir_.filePath("gone.mov"));
    // Lies in the library itself and is no link, so it must raise neither count.
    library_->storedMedia("Day", "E.mov", 3000);
    // 10 bytes against 2,000, so only the date can support the match: the item is dated now, and
    // the file was written moments ago.
    photos_.add(FakePhotosLibrary::asset("AAAAAAAA-1111-2222-3333-444455556666", 2,
                                         QDateTime::currentDateTimeUtc()),
                {FakePhotosLibrary::resource("A.mov", QByteArray(10, 'x'), 2)});  // probable
    photos_.add(FakePhotosLibrary::asset("BBBBBBBB-1111-2222-3333-444455556666", 2),
                {FakePhotosLibrary::resource("C.MOV", QByteArray(2000, 'x'), 2)});  // exact

    // Without access the number in Photos is unknown, which is an empty optional and not 0, and no
    // fetch may be tried. The links are counted all the same.
    photos_.setStatus(2);
    RushPlaces places = RushPlacesFinder::compute(library_->path(), kID, 42);
    EXPECT_EQ(places.signature, 42);
    EXPECT_EQ(places.inArchive, 2);
    EXPECT_EQ(places.elsewhere, 1);
    EXPECT_EQ(places.firstElsewhere, other);
    EXPECT_EQ(places.archiveFolder, archive) << "the folder of the first archived link";
    EXPECT_FALSE(places.inPhotos.has_value()) << "no access";
    EXPECT_EQ(photos_.fullFetches(), 0);

    // Access is given now. Both items count as found, but one of them is exact.
    photos_.setStatus(4);
    places = RushPlacesFinder::compute(library_->path(), kID, 42);
    EXPECT_EQ(places.inPhotos, 2);
    EXPECT_EQ(places.inPhotosExact, 1);
    EXPECT_EQ(places.firstPhotosID, "BBBBBBBB-1111-2222-3333-444455556666/L0/001")
        << "an exact match is preferred to an earlier probable one";

    const QString registered = dir_.filePath("Registered");
    QDir().mkpath(registered);
    // A folder registered for this library's ID comes before the one derived from the links, but
    // only while it exists: once it is removed, the answer falls back to the links' folder
    // although the index was not changed.
    ArchiveIndex::set(registered, kID);
    EXPECT_EQ(RushPlacesFinder::compute(library_->path(), kID, 1).archiveFolder, registered);
    QDir(registered).removeRecursively();
    EXPECT_EQ(RushPlacesFinder::compute(library_->path(), kID, 1).archiveFolder, archive);
}

TEST_F(RushPlacesFinderTest, AnUnreadableLibraryCountsNothing) {
    // The Photos status is left as the fake starts with it, so the count is a known 0 here and not
    // the empty optional of missing access.
    const RushPlaces places = RushPlacesFinder::compute(dir_.filePath("Missing.fcpbundle"), kID, 7);
    EXPECT_EQ(places.inArchive, 0);
    EXPECT_EQ(places.elsewhere, 0);
    EXPECT_EQ(places.inPhotos, 0);
    EXPECT_FALSE(places.archiveFolder || places.firstElsewhere || places.firstPhotosID);
}

}  // namespace
}  // namespace moravela
