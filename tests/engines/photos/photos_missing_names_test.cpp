// Missing files looked up in Photos by name through the real reader: a Live Photo's still and
// its paired video, and names whose accents Photos and the editor keep in different forms.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "engines/photos/PhotosMatcher.h"
#include "engines/photos/PhotosMissing.h"
#include "platform/PhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/PhotosLibraryFixture.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

// A bare UUID of 36 characters. The reader's asset identifier is this plus "/L0/001", so each
// lookup and expectation below appends that suffix.
const QString kLive = QStringLiteral("11111111-2222-4333-8444-555566667777");
const QString kNames = QStringLiteral("22222222-2222-4333-8444-555566667777");
const QString kDecomposedItem = QStringLiteral("33333333-2222-4333-8444-555566667777");

// The name serves as the key too, so a result is found again under the very name that was asked
// for. Two queries of the same name in one call would share a key, which is why the cases below
// keep their spellings distinct.
MissingQuery query(const QString& name, std::optional<qint64> size,
                   std::optional<QDateTime> created = {}) {
    return MissingQuery{name, name, QStringLiteral("/Volumes/Card/DCIM/") + name, size, created};
}

// 600000000 seconds after 2001 began, as the fixture dates its items.
QDateTime itemDate() {
    // 600,000,000 seconds are 6,944 days and 38,400 seconds, which gives 6 January 2020, 10:40
    // UTC. Queries that carry no size depend on this date to match at all.
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(600000000);
}

TEST(PhotosMissingByName, ALivePhotosStillAndPairedVideoAreBothFound) {
    // The expectations are the same in both passes, so the order of the resources has to come from
    // the reader and not from the order of the database rows.
    for (const bool videoRowFirst : {true, false}) {
        SCOPED_TRACE(videoRowFirst ? "paired video's row first" : "still's row first");
        test::TempHome home;
        QTemporaryDir dir;
        const QString package = dir.filePath(QStringLiteral("Live.photoslibrary"));
        test::GeneratedPhoto live = test::generatedPhoto(kLive);
        live.originalName = QStringLiteral("IMG_0001.HEIC");
        // The two sizes differ so that a recorded size alone can tell the still from its video.
        // With equal sizes the exact cases below would not show which resource was compared.
        live.size = 2'000'000;
        live.pairedVideoSize = 3'000'000;
        live.pairedVideoFirst = videoRowFirst;
        ASSERT_TRUE(test::writePhotosLibrary(package, {live}));
        LinuxPhotosLibrary library(package);
        // Declared after the library whose address it takes, so it is destroyed first at the end
        // of each pass.
        test::Installed<PhotosLibrary> installed{&library};

        // The count is asserted before the indexing below, since a missing paired video would
        // otherwise read past the end of the list.
        const QList<PhotosResource> resources = library.resources(kLive + "/L0/001");
        ASSERT_EQ(resources.size(), 2);
        EXPECT_EQ(resources[0].type, 1) << "the original photo comes first";
        EXPECT_EQ(resources[0].originalFileName, QStringLiteral("IMG_0001.HEIC"));
        EXPECT_EQ(resources[1].type, 9);
        EXPECT_EQ(resources[1].originalFileName, QStringLiteral("IMG_0001.MOV"));

        struct Case {
            MissingQuery query;
            QString matched;
            bool exact;
        };
        // The first two cases are exact because the sizes agree: 3,000,000 bytes fits the video
        // and not the still. The third has no size and the item's own date, so it is only
        // probable, and its lower-case extension still selects the .MOV. The fourth is 3,600
        // seconds off, well within a day.
        const Case cases[] = {
            {query("IMG_0001.HEIC", 2'000'000), "IMG_0001.HEIC", true},
            {query("IMG_0001.MOV", 3'000'000), "IMG_0001.MOV", true},
            {query("img_0001.mov", std::nullopt, itemDate()), "IMG_0001.MOV", false},
            // A converted copy: neither extension, so the original stands for it.
            {query("IMG_0001.JPG", std::nullopt, itemDate().addSecs(3600)), "IMG_0001.HEIC", false},
        };
        QList<MissingQuery> queries;
        for (const Case& c : cases) {
            queries.push_back(c.query);
        }
        // One call answers the four queries, and one asset answers them all: being matched once
        // does not use an item up. "IMG_0001.MOV" and "img_0001.mov" stay separate because keys
        // are compared with case, unlike names.
        const PhotoCandidates found = PhotosMatcher::findMissing(queries, CancelToken(), "Live");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query.fileName.toStdString());
            ASSERT_TRUE(found.contains(c.query.key));
            EXPECT_EQ(found[c.query.key].assetID, kLive + "/L0/001");
            EXPECT_EQ(found[c.query.key].originalName, c.matched);
            EXPECT_EQ(found[c.query.key].exact, c.exact);
        }
    }
}

TEST(PhotosMissingByName, AccentsInEitherFormAreTheSameName) {
    // Four letters carry an accent here. The decomposed form stores each as a letter and a
    // combining mark, so it has 18 code units where the composed form has 14.
    const QString composed = QStringLiteral("\u00c9t\u00e9 \u00e0 No\u00ebl.jpg");
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    // Guards the test itself: if both forms were equal, the comparison of bases below would prove
    // nothing.
    ASSERT_NE(composed, decomposed);
    EXPECT_EQ(PhotosMatcher::base(decomposed), PhotosMatcher::base(composed));

    test::TempHome home;
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("Names.photoslibrary"));
    // One item recorded with composed accents, one with decomposed ones, as Photos may hold them.
    test::GeneratedPhoto first = test::generatedPhoto(kNames);
    first.originalName = composed;
    first.size = 4000;
    test::GeneratedPhoto second = test::generatedPhoto(kDecomposedItem);
    // Written with "e" and the combining grave accent U+0300, while a query below uses the single
    // character U+00E8.
    second.originalName = QStringLiteral("Cre\u0300me.jpg");
    second.size = 5000;
    ASSERT_TRUE(test::writePhotosLibrary(package, {first, second}));
    LinuxPhotosLibrary library(package);
    test::Installed<PhotosLibrary> installed{&library};

    struct Case {
        const char* label;
        MissingQuery query;
        QString asset;
    };
    // The last two queries look alike on screen but are different strings to QString, so they have
    // separate keys and both are expected to lead to the same item.
    const Case cases[] = {
        {"recorded decomposed, composed in Photos", query(decomposed, 4000), kNames},
        {"recorded composed, decomposed in Photos", query(QStringLiteral("Cr\u00e8me.jpg"), 5000),
         kDecomposedItem},
        {"both decomposed", query(QStringLiteral("Cre\u0300me.jpg"), 5000), kDecomposedItem},
    };
    QList<MissingQuery> queries;
    for (const Case& c : cases) {
        queries.push_back(c.query);
    }
    const PhotoCandidates found = PhotosMatcher::findMissing(queries, CancelToken(), "Names");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(found.contains(c.query.key));
        EXPECT_EQ(found[c.query.key].assetID, c.asset + "/L0/001");
        // None of these queries has a date, so a match can only come from an equal name and an
        // equal size. A comparison of raw code units would leave the first two unfound.
        EXPECT_TRUE(found[c.query.key].exact);
    }
}

// The real library of the test data lists a full-size render's row before its original's.
TEST(PhotosMissingByName, TheRealLibraryListsTheOriginalFirst) {
    const QString package = test::testDataDir() + QStringLiteral("/photos/Test-26.1.photoslibrary");
    ASSERT_TRUE(QFileInfo(package).isDir()) << "missing test data " << package.toStdString();
    // Taken before the reader opens the package, as the baseline for the last check.
    const QStringList before = test::treeStamp(package);
    test::TempHome home;
    {
        // The inner scope destroys the reader before the package is stamped again, so a change
        // made while closing would be noticed too.
        LinuxPhotosLibrary library(package);
        test::Installed<PhotosLibrary> installed{&library};
        const QString wedding = QStringLiteral("E9BC5C36-7CD1-40A1-A72B-8B8FAC227D51/L0/001");
        const QList<PhotosResource> resources = library.resources(wedding);
        // Both resources belong to one item. Type 5 is the full-size render, which has to follow
        // the original whatever the row order, because the first entry is the one checked against
        // the original's name and size.
        ASSERT_EQ(resources.size(), 2);
        EXPECT_EQ(resources[0].type, 1);
        EXPECT_EQ(resources[0].originalFileName, QStringLiteral("wedding.jpg"));
        EXPECT_EQ(resources[0].fileSize, 460483);
        EXPECT_EQ(resources[1].type, 5);

        const PhotoCandidates found = PhotosMatcher::findMissing(
            {query(QStringLiteral("wedding.jpg"), 460483)}, CancelToken(), "Real");
        ASSERT_TRUE(found.contains(QStringLiteral("wedding.jpg")));
        EXPECT_EQ(found[QStringLiteral("wedding.jpg")].assetID, wedding);
        EXPECT_EQ(found[QStringLiteral("wedding.jpg")].originalName, QStringLiteral("wedding.jpg"));
        EXPECT_TRUE(found[QStringLiteral("wedding.jpg")].exact);
    }
    EXPECT_EQ(test::treeStamp(package), before) << "the library is read in place, unchanged";
}

}  // namespace
}  // namespace moravela
