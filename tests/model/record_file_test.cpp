/*
 * Exercises the way records reach disk and come back: a sample catalog passes through toJson,
 * RecordFile and the decoder, and both the written text and the values read are compared. Failures
 * matter as much: undecodable content must survive under another name, a failed write must report
 * a message, and wrong types must be refused. Fixture tests work in a temporary folder of their
 * own, so no files pass between them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include "model/Models.h"
#include "model/RecordFile.h"

namespace moravela {
namespace {

// Fits catalogFromJson to the decoder that readRecords expects. For a document that holds an
// array, object() returns an empty object, so the catalog decoder then sees no keys.
std::optional<Catalog> decodeCatalog(const QJsonDocument& d) {
    return catalogFromJson(d.object());
}

// Several tests lean on these details: photosCount stays unset so that its key can be checked as
// absent, and the single library holds one issue, which the decoding cases edit by index 0.
Catalog sampleCatalog() {
    Catalog c;
    VolumeRecord v;
    v.id = QStringLiteral("5B1E-UUID");
    v.name = QStringLiteral("Rushes A");
    v.lastMountPath = QStringLiteral("/media/user/Rushes A");
    v.isInternal = false;
    // This is 2^53 + 1, the first whole number a double cannot hold; a path through double would
    // turn it into 9007199254740992.
    v.capacity = Q_INT64_C(9007199254740993);
    v.lastSeen = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    c.volumes.push_back(v);

    LibraryRecord r;
    r.volumeID = v.id;
    r.relativePath = QStringLiteral("Jobs/Wedding «été».fcpbundle");
    r.name = QStringLiteral("Wedding «été»");
    r.lastKnownPath = v.lastMountPath + QLatin1Char('/') + r.relativePath;
    r.totalSize = Q_INT64_C(9007199254740993);
    r.linkedMediaSize = Q_INT64_C(9223372036854775807);
    r.archiveCopyCount = 3;
    r.archiveMediaCount = 7;
    r.originalMediaSize = 12;
    r.generated = {1, 2, 3, Q_INT64_C(4000000000000)};
    r.media.internalCount = 2;
    r.media.missingCount = 1;
    r.media.externalDisks = {QStringLiteral("Rushes B")};
    r.media.issues.push_back({MediaIssue::Kind::missing, QStringLiteral("A001.mov"),
                              QStringLiteral("/lib/Original Media/A001.mov"),
                              QStringLiteral("/media/user/Rushes B/A001.mov"),
                              QStringLiteral("Day 1")});
    r.eventCount = 2;
    r.cachePath = QStringLiteral("/media/user/Rushes A/Wedding.fcpcache");
    r.modified = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59), Qt::UTC);
    r.lastScanned = QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0), Qt::UTC);
    c.libraries.push_back(r);
    return c;
}

class RecordFileTest : public ::testing::Test {
  protected:
    // The test framework builds a new fixture for each test, and QTemporaryDir deletes the folder
    // with its contents when the fixture goes.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(RecordFileTest, CatalogRoundTripsExactly) {
    const Catalog c = sampleCatalog();
    ASSERT_TRUE(RecordFile::writeJson(path("catalog.json"), QJsonDocument(toJson(c)),
                                      RecordFile::Layout::Pretty));
    // The raw text is checked before decoding, because a writer and a reader that share a mistake
    // would still agree with each other.
    QFile f(path("catalog.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("9007199254740993")) << "64-bit sizes are written exactly";
    EXPECT_TRUE(text.contains("\"2026-01-01T00:00:00Z\""));
    EXPECT_FALSE(text.contains("photosCount")) << "absent optionals are left out";
    EXPECT_LT(text.indexOf("\"libraries\""), text.indexOf("\"version\"")) << "keys are sorted";

    auto back = RecordFile::readRecords<Catalog>(path("catalog.json"), decodeCatalog);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, 1);
    EXPECT_EQ(back->volumes, c.volumes);
    EXPECT_EQ(back->libraries, c.libraries);
    EXPECT_EQ(back->libraries[0].totalSize, Q_INT64_C(9007199254740993));
}

// The fraction is cut, not rounded: 750 ms past midnight is written as 00:00:00Z. A record held
// with milliseconds therefore does not equal its copy read back from disk.
TEST_F(RecordFileTest, DatesLoseTheirFraction) {
    Catalog c = sampleCatalog();
    c.libraries[0].lastScanned = QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 750), Qt::UTC);
    const QJsonObject o = toJson(c.libraries[0]);
    EXPECT_EQ(o.value("lastScanned").toString(), QStringLiteral("2026-01-01T00:00:00Z"));
}

TEST_F(RecordFileTest, AnUndecodableCatalogIsSetAsideNotLost) {
    QJsonObject o = toJson(sampleCatalog());
    QJsonArray libs = o.value("libraries").toArray();
    QJsonObject lib = libs[0].toObject();
    // The text stays valid JSON and only the decoder refuses it, so this covers records that parse
    // but lack a required key.
    lib.remove("eventCount");
    // QJsonObject and QJsonArray hold values, so each changed copy has to be put back into its
    // parent, from the inside out.
    libs[0] = lib;
    o["libraries"] = libs;
    const QByteArray original = QJsonDocument(o).toJson();
    QFile f(path("catalog.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(original);
    // Closing flushes the buffered bytes; without it readRecords could meet a file that is still
    // incomplete.
    f.close();

    EXPECT_FALSE(RecordFile::readRecords<Catalog>(path("catalog.json"), decodeCatalog));
    EXPECT_FALSE(QFileInfo::exists(path("catalog.json")));
    // The end of the new name is matched by wildcard, and exactly one such file may exist.
    const QStringList aside = QDir(dir.path()).entryList({"catalog.json.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), original) << "the user's records are still on disk";
}

// A missing file yields no records and must leave nothing behind, while a file that does not parse
// is set aside like an undecodable one.
TEST_F(RecordFileTest, NotJsonIsSetAsideAndMissingIsJustEmpty) {
    EXPECT_FALSE(RecordFile::readRecords<Catalog>(path("none.json"), decodeCatalog));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    QFile f(path("catalog.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    EXPECT_FALSE(RecordFile::readRecords<Catalog>(path("catalog.json"), decodeCatalog));
    EXPECT_EQ(QDir(dir.path()).entryList({"catalog.json.unreadable-*"}).size(), 1);
}

// A record's name on a disk others write may hold a FIFO: reading it must not wait for a writer.
TEST_F(RecordFileTest, AFifoUnderARecordsNameReadsAsUnreadableAtOnce) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.json")).constData(), 0600), 0);
    // A plain blocking open would wait here for a writer that never comes, so a mistake shows as a
    // hanging test rather than a failed expectation.
    const RecordFile::ReadResult r = RecordFile::readJson(path("fifo.json"));
    EXPECT_EQ(r.status, RecordFile::ReadStatus::Unreadable);
}

// Each case changes one thing in a good record. Optional fields may be absent or null and unknown
// keys are ignored, but a missing required key, a number given as text, a fraction in a size or an
// enumeration name in the wrong case makes the whole record unreadable.
TEST(RecordDecoding, StrictAboutTypesAndEnumerations) {
    const QJsonObject good = toJson(sampleCatalog().libraries[0]);
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        bool readable;
    } cases[] = {
        {"unknown key ignored", [](QJsonObject& o) { o["shinyNewField"] = 3; }, true},
        {"photosCount absent", [](QJsonObject& o) { o.remove("photosCount"); }, true},
        {"optional null", [](QJsonObject& o) { o["cachePath"] = QJsonValue(); }, true},
        {"eventCount absent", [](QJsonObject& o) { o.remove("eventCount"); }, false},
        {"size as text", [](QJsonObject& o) { o["totalSize"] = "12"; }, false},
        {"size with fraction", [](QJsonObject& o) { o["totalSize"] = 1.5; }, false},
        {"date not ISO", [](QJsonObject& o) { o["lastScanned"] = "yesterday"; }, false},
        {"capitalised issue kind",
         [](QJsonObject& o) {
             // Every level is copied out, changed and stored again, since editing a copy alone
             // would leave the record as it was.
             QJsonObject m = o["media"].toObject();
             QJsonArray issues = m["issues"].toArray();
             QJsonObject i = issues[0].toObject();
             i["kind"] = "Missing";
             issues[0] = i;
             m["issues"] = issues;
             o["media"] = m;
         },
         false},
        {"generated lacks proxy",
         [](QJsonObject& o) {
             QJsonObject g = o["generated"].toObject();
             g.remove("proxy");
             o["generated"] = g;
         },
         false},
    };
    for (const Case& c : cases) {
        QJsonObject o = good;
        c.change(o);
        EXPECT_EQ(libraryRecordFromJson(o).has_value(), c.readable) << c.name;
    }
}

TEST_F(RecordFileTest, AFailedWriteLeavesTheOldFile) {
    ASSERT_TRUE(RecordFile::writeAtomically(path("log.json"), "old"));
    // The parent folder does not exist and is not created, so the write fails; the caller gets a
    // message, and log.json beside it keeps its text.
    const Result<Done> written =
        RecordFile::writeAtomically(path("missing-folder/log.json"), "new");
    ASSERT_FALSE(written.ok());
    EXPECT_FALSE(written.failure().message().isEmpty());
    QFile f(path("log.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
}

// A file rewritten from the kept texts of its elements reads, byte for byte, as the whole
// array encoded at once, whatever the elements hold: older versions read the same file.
TEST(RecordText, AnArrayJoinedFromItsElementsIsTheWholeArraysText) {
    // Containers inside an element test the indentation, which must be one level deeper than when
    // the element is encoded alone, and empty ones test their own layout.
    QJsonObject nested;
    nested.insert(QStringLiteral("empty list"), QJsonArray());
    nested.insert(QStringLiteral("empty object"), QJsonObject());
    nested.insert(QStringLiteral("list"),
                  QJsonArray{1, QStringLiteral("two"), QJsonObject{{QStringLiteral("k"), true}}});
    // Quotes, line breaks, a control character, non-ASCII letters and a number beyond double
    // precision must come out the same on both routes.
    const QJsonObject text{
        {QStringLiteral("path"), QStringLiteral("/media/a \"b\"\n\tc/«été»/日本/\u0001.mov")},
        {QStringLiteral("size"), Q_INT64_C(9007199254740993)},
        {QStringLiteral("none"), QJsonValue::Null}};
    const struct Case {
        const char* name;
        QList<QJsonObject> elements;
    } cases[] = {
        {"none", {}},
        {"one empty object", {QJsonObject()}},
        {"one", {text}},
        {"nested containers", {nested, text, nested}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray array;
        QList<QByteArray> texts;
        // Both forms are built from the same elements in the same order, so a difference can only
        // come from the encoding or the joining.
        for (const QJsonObject& element : c.elements) {
            array.append(element);
            texts.append(RecordFile::prettyElement(element));
        }
        EXPECT_EQ(RecordFile::prettyArray(texts),
                  RecordFile::encode(QJsonDocument(array), RecordFile::Layout::Pretty));
    }
}

// Every atomic write gives the file another stamp, even with the same bytes; a missing file
// has none.
TEST_F(RecordFileTest, EachWriteGivesTheFileAnotherStamp) {
    const QString file = path("records.json");
    EXPECT_EQ(RecordFile::stamp(file), std::nullopt);
    ASSERT_TRUE(RecordFile::writeAtomically(file, "[\n]\n").ok());
    const std::optional<QByteArray> first = RecordFile::stamp(file);
    ASSERT_TRUE(first.has_value());
    // Asking twice without a write gives the same stamp, which shows that the later difference
    // comes from the write.
    EXPECT_EQ(RecordFile::stamp(file), first);
    // The same bytes are written again, so a stamp made from the content alone would fail the next
    // check.
    ASSERT_TRUE(RecordFile::writeAtomically(file, "[\n]\n").ok());
    EXPECT_NE(RecordFile::stamp(file), first);
}

}  // namespace
}  // namespace moravela
