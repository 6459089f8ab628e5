/*
 * Sets a film library on disk against a fake Photos library and checks which Photos items may be
 * deleted because the very same file is kept. The fixture's helpers store or link a rush and
 * return its bytes, which a test hands to the fake library unchanged, altered or marked as not
 * local. A run then yields rows holding the item, the kept copy if there is one, and a refusal or
 * none. Files and links have to be in place, and the archive folder registered under the library's
 * identifier, before the run.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "engines/archive/ArchiveManifest.h"
#include "engines/photos/PhotosDeleteCheck.h"
#include "engines/scanning/RushInventory.h"
#include "model/Localization.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::FakePhotosLibrary;
using test::FakeResource;

// Zero-pads the number to eight decimal digits, which are valid hex digits too, so uuid(1) is
// 00000001-1111-2222-3333-444455556666 and has the shape of a UUID.
QString uuid(int n) {
    return QStringLiteral("%1-1111-2222-3333-444455556666").arg(n, 8, 10, QLatin1Char('0'));
}
QString asset(int n) {
    return uuid(n) + QStringLiteral("/L0/001");
}

// A library whose rushes are named after Photos items (so each matches its item through the
// identifier lookup), some stored inside, some linked into its archive folder or elsewhere.
class PhotosDeleteCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        library_ = std::make_unique<test::fcp::LibraryFixture>(dir_.filePath("Film.fcpbundle"));
        library_->event("Day 1");
    }

    // A file stored inside the library; returns its content.
    QByteArray inside(int n, qint64 size = 4096) {
        const QString path =
            library_->storedMedia("Day 1", uuid(n) + ".jpg", size, test::fcp::Fill::data, n);
        // The bytes are read back from disk, so a photo made from them matches the stored file
        // exactly.
        return test::readFile(path);
    }
    // A link to a file outside any archive.
    QByteArray outside(int n) {
        const QString target = test::fcp::writeFile(dir_.filePath(uuid(n) + ".jpg"), 4096,
                                                    test::fcp::Fill::data, 100 + n);
        library_->mediaLink("Day 1", uuid(n) + ".jpg", target);
        return test::readFile(target);
    }
    // Links into an archive folder registered for the library, its manifest recording hashes.
    QHash<int, QByteArray> archived(const QList<std::pair<int, QString>>& rushes) {
        QList<test::fcp::ArchivedRush> entries;
        for (const auto& [n, hash] : rushes) {
            const QString link = library_->path() + "/Day 1/Original Media/" + uuid(n) + ".jpg";
            entries.push_back(
                {link, "/src/" + uuid(n) + ".jpg", uuid(n) + ".jpg", 4096, false, hash});
        }
        const QString folder = test::fcp::makeArchiveFolder(dir_.path(), "Film", kID, "Film",
                                                            library_->path(), entries);
        // Registered under the same identifier that run() passes, which ties the folder to this
        // library.
        ArchiveIndex::set(folder, kID);
        QHash<int, QByteArray> contents;
        for (const auto& [n, hash] : rushes) {
            library_->mediaLink("Day 1", uuid(n) + ".jpg", folder + "/" + uuid(n) + ".jpg");
            contents.insert(n, test::readFile(folder + "/" + uuid(n) + ".jpg"));
        }
        return contents;
    }
    // Adds an item whose single resource bears the rush's own file name; with local false, its
    // original is only in iCloud.
    void photo(int n, const QByteArray& data, bool local = true) {
        FakeResource resource = FakePhotosLibrary::resource(uuid(n) + ".jpg", data);
        resource.local = local;
        photos_.add(FakePhotosLibrary::asset(uuid(n), 1), {resource});
    }
    QList<PhotosDeletable> run(const CancelToken& token = {}) {
        return PhotosDeleteCheck::candidates(library_->path(), kID, token);
    }

    const QString kID = QStringLiteral("vol|Film.fcpbundle");
    test::TempHome home_;
    QTemporaryDir dir_;
    std::unique_ptr<test::fcp::LibraryFixture> library_;
    FakePhotosLibrary photos_;
    // Declared after photos_, so it is destroyed while the library it points to still exists.
    test::Installed<PhotosLibrary> installed_{&photos_};
};

TEST_F(PhotosDeleteCheckTest, EachVerdictInItsPlace) {
    const QByteArray identical = inside(1);
    photo(1, identical);
    photo(2, inside(2) + "more");  // another size: a probable match
    photo(3, outside(3));
    QByteArray garbage = inside(4);
    // Flipping the lowest bit of one byte keeps the length at 4096, so the sizes agree and only
    // the content can tell the two apart.
    garbage[10] = garbage[10] ^ 1;
    photo(4, garbage);  // the right size, other bytes
    // Rushes 7 and 8 are both iCloud-only and differ in the recorded fingerprint, which decides
    // between refusal and acceptance when there is no local original to hash.
    const QHash<int, QByteArray> copies =
        archived({{5, ""}, {6, test::sha256Of("x")}, {7, ""}, {8, test::sha256Of("y")}});
    photo(5, copies[5]);         // archived, compared by content
    photo(6, copies[6]);         // archived, its recorded fingerprint differs
    photo(7, copies[7], false);  // only in iCloud, no fingerprint
    photo(8, copies[8], false);  // only in iCloud, a fingerprint recorded

    struct Expected {
        int n;
        std::optional<QString> refusal;
        bool compared;
    };
    // The order is part of the check, as rows are compared by index: accepted items come first (1,
    // 5, 8), then the refused ones (2, 3, 4, 6, 7).
    const Expected expected[] = {
        {1, std::nullopt, true},
        {5, std::nullopt, true},
        {8, std::nullopt, true},
        {2, tr("Not the very same file (probably an edited or converted version)."), false},
        {3, tr("No copy in the library or in its archive folder."), false},
        {4, tr("The content differs from the kept copy."), true},
        {6, tr("The content differs from the kept copy."), true},
        {7,
         tr("The Photos original is only in iCloud and the kept copy has no recorded "
            "fingerprint."),
         true},
    };
    const QList<PhotosDeletable> rows = run();
    // Stops the test on a wrong count, since the loop below indexes the rows by the table's
    // length.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].n);
        EXPECT_EQ(rows[i].assetID, asset(expected[i].n));
        EXPECT_EQ(rows[i].check.refusal, expected[i].refusal);
        EXPECT_EQ(rows[i].kept.has_value(), expected[i].compared);
        EXPECT_EQ(rows[i].name, uuid(expected[i].n) + ".jpg");
    }
    EXPECT_EQ(rows[0].kept, library_->path() + "/Day 1/Original Media/" + uuid(1) + ".jpg");
    // A row's id joins the asset with the kept path, or with the file name when no copy was
    // compared, as for item 2.
    EXPECT_EQ(rows[0].id(), asset(1) + "|" + *rows[0].kept);
    EXPECT_EQ(rows[3].id(), asset(2) + "|" + uuid(2) + ".jpg");
}

TEST_F(PhotosDeleteCheckTest, OneRowPerItemDecidedByTheFirstRush) {
    // Two rushes, one UUID: the first in inventory order makes the row, even refused (the
    // edited one has another size), and the other gets none.
    photo(1, inside(1));
    library_->storedMedia("Day 1", uuid(1) + ";2.jpg", 5000, test::fcp::Fill::data, 1);
    const QList<RushItem> inventory = RushExporter::collect(library_->path(), kID);
    ASSERT_EQ(inventory.size(), 2);
    const QList<PhotosDeletable> rows = run();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, inventory[0].fileName);
    // Works for either inventory order: if the 4096-byte file comes first the row is verified, and
    // if the 5000-byte one does, it is refused.
    EXPECT_EQ(rows[0].check.isVerified(), inventory[0].size == 4096);
}

TEST_F(PhotosDeleteCheckTest, ChunksFromAnotherThreadGiveTheSameDigest) {
    const QByteArray data = inside(1, 300'000);
    photo(1, data);
    photos_.setCallbacksOnOtherThread(true);
    EXPECT_EQ(PhotosDeleteCheck::localSHA256(asset(1), data.size()), test::sha256Of(data));
    // One byte more than the item holds gives no digest rather than the digest of what arrived,
    // and so does asset 9, which was never added.
    EXPECT_EQ(PhotosDeleteCheck::localSHA256(asset(1), data.size() + 1), std::nullopt);
    EXPECT_EQ(PhotosDeleteCheck::localSHA256(asset(9), data.size()), std::nullopt);
    const QList<PhotosDeletable> rows = run();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].check.isVerified());
}

TEST_F(PhotosDeleteCheckTest, AStopWhileHashingRefusesThatRowAndEndsTheRun) {
    photo(1, inside(1, 9'000'000));
    photo(2, inside(2));
    CancelToken token;
    // The stop arrives from inside the hashing. Although the bytes are identical, an unfinished
    // comparison must not count as a match, so the row is refused as differing.
    photos_.setOnChunk([&] { token.cancel(); });
    const QList<PhotosDeletable> rows = run(token);
    ASSERT_EQ(rows.size(), 1) << "the run stops before the next item's row";
    EXPECT_EQ(rows[0].check.refusal, tr("The content differs from the kept copy."));

    CancelToken before;
    before.cancel();
    // The old hook refers to the first token, so it is cleared; a token cancelled beforehand must
    // give no rows at all.
    photos_.setOnChunk({});
    EXPECT_TRUE(run(before).isEmpty());
}

TEST_F(PhotosDeleteCheckTest, NoMatchNoRow) {
    // A rush with no Photos item gives no row, not even a refused one, because there is nothing to
    // delete.
    inside(1);
    EXPECT_TRUE(run().isEmpty());
}

}  // namespace
}  // namespace moravela
