/*
 * Runs the test::fcp helpers in a temporary folder and reads back from disk what they wrote. One
 * test builds an archive folder from two rushes, then compares the file sizes, the order of keys
 * in the raw manifest text and the parsed values. The other writes three files of equal size and
 * compares their bytes, which ties the content to the seed.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "support/LibraryFixture.h"

namespace moravela {
namespace {

// Other tools read what this fixture writes: the archive folder and its manifest must look
// like the ones the export writes.
TEST(ArchiveFixtureTest, WritesCopiesAndAManifestWithSortedKeys) {
    QTemporaryDir dir;
    const QString library = dir.filePath("Lib.fcpbundle");
    // The second path of a rush ends up as sourcePath in the manifest. The first rush repeats its
    // library path there and carries a hash, while the second points to another volume and has
    // none.
    const QList<test::fcp::ArchivedRush> rushes = {
        {library + "/Day/Original Media/a.mov", library + "/Day/Original Media/a.mov", "a.mov",
         5000, true, QString(64, QLatin1Char('a'))},
        {library + "/Day/Original Media/B.mov", "/Volumes/Rushes/B.mov", "B.mov", 7000, false, ""},
    };
    const QString folder = test::fcp::makeArchiveFolder(
        dir.filePath("Disk"), "Lib", "VOL|Lib.fcpbundle", "Lib", library, rushes);
    ASSERT_EQ(folder, dir.filePath("Disk/Moravela Archive/Lib"));
    EXPECT_EQ(QFileInfo(folder + "/a.mov").size(), 5000);
    EXPECT_EQ(QFileInfo(folder + "/B.mov").size(), 7000);

    QFile file(folder + "/.moravela-manifest.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The order is checked in the raw bytes because QJsonObject sorts its keys, so the parsed
    // object would look right whatever the file held.
    EXPECT_LT(text.indexOf("\"date\""), text.indexOf("\"entries\""));
    EXPECT_LT(text.indexOf("\"entries\""), text.indexOf("\"libraryID\""));
    const QJsonObject manifest = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(manifest.value("date").toString(), QStringLiteral("2026-01-02T03:04:05Z"));
    EXPECT_EQ(manifest.value("libraryID").toString(), QStringLiteral("VOL|Lib.fcpbundle"));
    EXPECT_EQ(manifest.value("libraryPath").toString(), library);
    const QJsonArray entries = manifest.value("entries").toArray();
    ASSERT_EQ(entries.size(), 2);
    // Entries keep the order of the list passed in: a plain byte sort would put B.mov first, as
    // 'B' comes before 'a'.
    const QJsonObject second = entries[1].toObject();
    EXPECT_EQ(second.value("archivePath").toString(), folder + "/B.mov");
    EXPECT_EQ(second.value("sourcePath").toString(), QStringLiteral("/Volumes/Rushes/B.mov"));
    EXPECT_EQ(second.value("size").toInteger(), 7000);
    EXPECT_FALSE(second.value("inside").toBool());
    EXPECT_FALSE(second.contains("moveFrom"));
}

TEST(ArchiveFixtureTest, DataFillDiffersBySeed) {
    QTemporaryDir dir;
    // Seeds 1, 2 and 1: the first and third files must match, the second must differ.
    const QString a = test::fcp::writeFile(dir.filePath("a"), 300000, test::fcp::Fill::data, 1);
    const QString b = test::fcp::writeFile(dir.filePath("b"), 300000, test::fcp::Fill::data, 2);
    const QString c = test::fcp::writeFile(dir.filePath("c"), 300000, test::fcp::Fill::data, 1);
    QFile fa(a), fb(b), fc(c);
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) &&
                fc.open(QIODevice::ReadOnly));
    const QByteArray da = fa.readAll();
    EXPECT_EQ(da.size(), 300000);
    EXPECT_NE(da, fb.readAll());
    EXPECT_EQ(da, fc.readAll());
}

}  // namespace
}  // namespace moravela
