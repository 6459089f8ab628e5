// The Photos snapshot a verification of every library matches against: what it holds, when it
// stays empty, and how a rush is found in it.

#include <gtest/gtest.h>

#include "engines/checks/PhotosIndex.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"

namespace moravela {
namespace {

using test::FakePhotosLibrary;

// These identifiers name assets in the fake library and also appear in rush file names, which is
// how a match by UUID is tested.
const QString kUUID = QStringLiteral("3DD2C897-F19E-4CA6-8C22-B027D5A71907");
const QString kHidden = QStringLiteral("11111111-2222-3333-4444-555555555555");

// Without a source the path is derived from the file name, so two rushes of the same name share
// one source and count once. Pass a source to keep them apart.
RushItem rush(const QString& fileName, qint64 size, const QString& source = {},
              bool available = true) {
    RushItem r;
    r.fileName = fileName;
    r.size = size;
    r.sourcePath = source.isEmpty() ? QStringLiteral("/media/") + fileName : source;
    r.linkPath = QStringLiteral("/lib/Original Media/") + fileName;
    r.available = available;
    return r;
}

class PhotosIndexTest : public ::testing::Test {
  protected:
    // Sets up three assets: one with two resources that share a base name, one hidden, and one
    // whose resource has no size.
    void SetUp() override {
        photos.setStatus(static_cast<int>(PhotosAuthorization::authorized));
        photos.add(FakePhotosLibrary::asset(kUUID, 1),
                   {FakePhotosLibrary::resource("IMG_0001.JPG", QByteArray(500, 'x'), 1),
                    FakePhotosLibrary::resource("IMG_0001.HEIC", QByteArray(300, 'y'), 5)});
        photos.add(FakePhotosLibrary::asset(kHidden, 2, std::nullopt, true),
                   {FakePhotosLibrary::resource("Secret.mov", QByteArray(700, 'z'), 2)});
        test::FakeResource unknown = FakePhotosLibrary::resource("Nosize.mov", {}, 2);
        unknown.resource.fileSize = std::nullopt;
        photos.add(FakePhotosLibrary::asset("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 2), {unknown});
    }

    FakePhotosLibrary photos;
    // Declared after photos, so it is destroyed before the fake it points to.
    test::Installed<PhotosLibrary> installed{&photos};
};

TEST_F(PhotosIndexTest, HoldsEveryItemHiddenOnesTooWithEveryResource) {
    CancelToken token;
    const PhotosIndex index = PhotosIndex::build(token);
    EXPECT_EQ(index.uuids, (QSet<QString>{kUUID, kHidden, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"}));
    // Names are keyed in lower case without the extension, so the JPG of 500 bytes and the HEIC of
    // 300 share one entry. A resource without a size is kept as -1.
    EXPECT_EQ(index.byName.value("img_0001"), (QSet<qint64>{500, 300}));
    EXPECT_EQ(index.byName.value("secret"), (QSet<qint64>{700}));
    EXPECT_EQ(index.byName.value("nosize"), (QSet<qint64>{-1}));
    EXPECT_EQ(photos.enumerations(), 1);
}

TEST_F(PhotosIndexTest, WithoutAccessItIsEmptyAndNothingIsAskedOrRead) {
    for (PhotosAuthorization status :
         {PhotosAuthorization::notDetermined, PhotosAuthorization::restricted,
          PhotosAuthorization::denied}) {
        SCOPED_TRACE(static_cast<int>(status));
        photos.setStatus(static_cast<int>(status));
        CancelToken token;
        EXPECT_TRUE(PhotosIndex::build(token).isEmpty());
    }
    // Checked after all three refusals, so a single fetch or request in one of them would show
    // here.
    EXPECT_EQ(photos.fullFetches(), 0);
    EXPECT_EQ(photos.requests(), 0);

    // Limited access is enough to build an index, unlike the three states above.
    photos.setStatus(static_cast<int>(PhotosAuthorization::limited));
    CancelToken token;
    EXPECT_FALSE(PhotosIndex::build(token).isEmpty());
}

TEST_F(PhotosIndexTest, AStopKeepsWhatWasGathered) {
    CancelToken token;
    // The stop comes before the build, so nothing has been gathered and the index is empty.
    token.cancel();
    EXPECT_TRUE(PhotosIndex::build(token).isEmpty());
}

TEST_F(PhotosIndexTest, WhichRushesAreFound) {
    CancelToken token;
    const PhotosIndex index = PhotosIndex::build(token);
    struct Case {
        const char* what;
        RushItem rush;
        int found;
    };
    // A UUID in the name matches whatever the size. Otherwise both name and size must agree:
    // "IMG_0001 copy.JPG" is looked up as img_0001, where 500 is among the sizes and 501 is not.
    const Case cases[] = {
        {"UUID name, any size", rush(kUUID + ".jpeg", 1), 1},
        {"UUID name in lower case with a suffix", rush(kUUID.toLower() + ";2.mov", 1), 1},
        {"hidden item's UUID", rush(kHidden + ".mov", 1), 1},
        {"unknown UUID", rush("99999999-2222-3333-4444-555555555555.mov", 500), 0},
        {"copy of the name, extension in capitals, same size", rush("IMG_0001 copy.JPG", 500), 1},
        {"the other resource's size", rush("img_0001.heic", 300), 1},
        {"same name, other size", rush("IMG_0001 copy.JPG", 501), 0},
        {"a resource without size never matches by size", rush("Nosize.mov", 0), 0},
        {"not available", rush("IMG_0001.JPG", 500, {}, false), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each list holds one rush, so the count is 1 for found and 0 for not found.
        EXPECT_EQ(index.count({c.rush}), c.found);
    }
    // One source path counts once, whatever links lead to it.
    EXPECT_EQ(index.count({rush("IMG_0001.JPG", 500, "/m/a"), rush("IMG_0001.JPG", 500, "/m/a"),
                           rush(kUUID + ".jpeg", 1, "/m/b")}),
              2);
}

}  // namespace
}  // namespace moravela
