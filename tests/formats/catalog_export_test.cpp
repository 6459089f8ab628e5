/*
 * Holds the exporter's output to fixed expected text, so that a change in column order, quoting,
 * number or date format shows up as a failure. twoRows supplies the golden tests with one complete
 * library and one that has gaps and awkward text. The later tests take the parts one by one:
 * quoting of fields, the apostrophe before formulas and the suggested file names. In the catalog a
 * text cell gets its apostrophe first and its quotes second, which is why the apostrophe stands
 * inside the quotes in "'=HYPERLINK(""x"")".
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "formats/CatalogExport.h"

namespace moravela {
namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// One library with every field set, and one with the optional ones absent.
QList<ExportRow> twoRows(bool withIssues) {
    ExportRow full;
    // The comma and the quotes force the CSV field into quotes and double the inner ones.
    full.name = QStringLiteral("Wedding, \"final\"");
    full.disk = QStringLiteral("Studio");
    full.diskConnected = true;
    full.status = QStringLiteral("online");
    full.path = QStringLiteral("/media/ed/Studio/Wedding.fcpbundle");
    // The sizes differ from one another, so two swapped size columns would break the expected
    // text.
    full.sizeBytes = 2000;
    full.totalSizeBytes = 5000;
    full.renderBytes = 300;
    full.cacheBytes = 50;
    full.optimizedBytes = 7;
    full.proxyBytes = 8;
    // Appears in the JSON but has no column in the catalog CSV.
    full.originalMediaInLibraryBytes = 1200;
    full.events = 3;
    full.internalMedia = 4;
    full.externalMedia = 5;
    full.offlineMedia = 1;
    full.missingMedia = 1;
    full.externalMediaDisks = {QStringLiteral("Rushes A"), QStringLiteral("Rushes B")};
    full.modified = utc(2024, 5, 31, 8, 0, 0);
    full.lastScanned = utc(2024, 6, 1, 9, 26, 53);
    // Without this the issues stay unset. The catalog CSV has no column for them, so its test asks
    // for rows without issues.
    if (withIssues) {
        full.issues = QList<MediaIssue>{
            {MediaIssue::Kind::offline, QStringLiteral("A001.mov"),
             QStringLiteral("/Wedding.fcpbundle/Day 1/Original Media/A001.mov"),
             QStringLiteral("/Volumes/Rushes A/A001.mov"), QStringLiteral("Day 1")},
            {MediaIssue::Kind::missing, QStringLiteral("=cmd|calc.wav"),
             QStringLiteral("/Wedding.fcpbundle/Day 1/Original Media/x.wav"),
             QStringLiteral("/home/ed/x.wav"), QStringLiteral("Day 1")}};
    }
    ExportRow bare;
    // The texts of this row each carry a hazard for CSV: a leading "=", a carriage return with
    // line feed, and a leading "-" together with a semicolon and a line feed.
    bare.name = QStringLiteral("=HYPERLINK(\"x\")");
    bare.disk = QStringLiteral("Old\r\nDisk");
    bare.status = QStringLiteral("disk offline");
    bare.path = QStringLiteral("-rm;line\nfeed");
    // A negative number is written as plain -1. The apostrophe is for text cells, so the text "-2"
    // would get one.
    bare.sizeBytes = -1;
    bare.lastScanned = utc(2023, 1, 2, 3, 4, 5);
    if (withIssues) {
        // Set but empty: the JSON shows "issues" as an empty array, and the issues CSV gains no
        // row from this library.
        bare.issues = QList<MediaIssue>{};
    }
    return {full, bare};
}

TEST(CatalogExport, CatalogCsvGolden) {
    // In the second row the unset total size leaves nothing between two commas ("-1,,0"), and so
    // do the empty disk list and the unset date near the end. Line breaks inside quoted fields
    // stay as they were, "\r\n" included, while rows end in a plain "\n". Several disks share one
    // field, joined by " | ".
    const QByteArray expected =
        "Library,Disk,Status,Path,Library size (bytes),Total size (bytes),Render (bytes),"
        "Cache (bytes),Optimized (bytes),Proxy (bytes),Events,Internal media,External media,"
        "Offline media,Missing media,Media disks,Modified,Last scanned\n"
        "\"Wedding, \"\"final\"\"\",Studio,online,/media/ed/Studio/Wedding.fcpbundle,2000,5000,"
        "300,50,7,8,3,4,5,1,1,Rushes A | Rushes B,2024-05-31T08:00:00Z,2024-06-01T09:26:53Z\n"
        "\"'=HYPERLINK(\"\"x\"\")\",\"Old\r\nDisk\",disk offline,\"'-rm;line\nfeed\",-1,,0,0,0,0,"
        "0,0,0,0,0,,,2023-01-02T03:04:05Z\n";
    EXPECT_EQ(Exporter::catalogCsv(twoRows(false)), expected);
    // The general entry point must give the same bytes as the direct call.
    EXPECT_EQ(Exporter::data(ExportFormat::catalogCSV, twoRows(false)), expected);
}

TEST(CatalogExport, IssuesCsvGolden) {
    // One row for each issue, with the library and disk repeated. The kind is put into words,
    // offline as "disk offline" and missing as "missing or moved", and the link path is left out.
    const QByteArray expected =
        "Library,Disk,Event,File,Problem,Expected location\n"
        "\"Wedding, \"\"final\"\"\",Studio,Day 1,A001.mov,disk offline,/Volumes/Rushes A/A001.mov\n"
        "\"Wedding, \"\"final\"\"\",Studio,Day 1,'=cmd|calc.wav,missing or moved,/home/ed/x.wav\n";
    EXPECT_EQ(Exporter::issuesCsv(twoRows(true)), expected);
}

TEST(CatalogExport, CatalogJsonGolden) {
    // In a raw string the backslashes are literal, so "\/" and "\r\n" are the escapes that must
    // appear in the output. Keys are sorted, a colon has a space on both sides, and no line break
    // follows the last bracket. Optional values that are unset lose their key altogether: the
    // second object has no "modified" and no "totalSizeBytes".
    const QByteArray expected = R"json([
  {
    "cacheBytes" : 50,
    "disk" : "Studio",
    "diskConnected" : true,
    "events" : 3,
    "externalMedia" : 5,
    "externalMediaDisks" : [
      "Rushes A",
      "Rushes B"
    ],
    "internalMedia" : 4,
    "issues" : [
      {
        "eventName" : "Day 1",
        "expectedPath" : "\/Volumes\/Rushes A\/A001.mov",
        "fileName" : "A001.mov",
        "kind" : "offline",
        "linkPath" : "\/Wedding.fcpbundle\/Day 1\/Original Media\/A001.mov"
      },
      {
        "eventName" : "Day 1",
        "expectedPath" : "\/home\/ed\/x.wav",
        "fileName" : "=cmd|calc.wav",
        "kind" : "missing",
        "linkPath" : "\/Wedding.fcpbundle\/Day 1\/Original Media\/x.wav"
      }
    ],
    "lastScanned" : "2024-06-01T09:26:53Z",
    "missingMedia" : 1,
    "modified" : "2024-05-31T08:00:00Z",
    "name" : "Wedding, \"final\"",
    "offlineMedia" : 1,
    "optimizedBytes" : 7,
    "originalMediaInLibraryBytes" : 1200,
    "path" : "\/media\/ed\/Studio\/Wedding.fcpbundle",
    "proxyBytes" : 8,
    "renderBytes" : 300,
    "sizeBytes" : 2000,
    "status" : "online",
    "totalSizeBytes" : 5000
  },
  {
    "cacheBytes" : 0,
    "disk" : "Old\r\nDisk",
    "diskConnected" : false,
    "events" : 0,
    "externalMedia" : 0,
    "externalMediaDisks" : [],
    "internalMedia" : 0,
    "issues" : [],
    "lastScanned" : "2023-01-02T03:04:05Z",
    "missingMedia" : 0,
    "name" : "=HYPERLINK(\"x\")",
    "offlineMedia" : 0,
    "optimizedBytes" : 0,
    "originalMediaInLibraryBytes" : 0,
    "path" : "-rm;line\nfeed",
    "proxyBytes" : 0,
    "renderBytes" : 0,
    "sizeBytes" : -1,
    "status" : "disk offline"
  }
])json";
    const QByteArray json = Exporter::catalogJson(twoRows(true));
    // As std::string, a mismatch over several lines is reported as a readable diff.
    EXPECT_EQ(json.toStdString(), expected.toStdString());

    // Whatever our writer's spacing, a JSON reader gets the same values back, keys sorted.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonObject first = doc.array().at(0).toObject();
    EXPECT_EQ(first.value(QStringLiteral("path")).toString(),
              QStringLiteral("/media/ed/Studio/Wedding.fcpbundle"));
    EXPECT_FALSE(doc.array().at(1).toObject().contains(QStringLiteral("modified")));
    EXPECT_FALSE(doc.array().at(1).toObject().contains(QStringLiteral("totalSizeBytes")));
    QStringList keys;
    for (const char* key : {"cacheBytes",    "disk",           "diskConnected",
                            "events",        "externalMedia",  "externalMediaDisks",
                            "internalMedia", "issues",         "lastScanned",
                            "missingMedia",  "modified",       "name",
                            "offlineMedia",  "optimizedBytes", "originalMediaInLibraryBytes",
                            "path",          "proxyBytes",     "renderBytes",
                            "sizeBytes",     "status",         "totalSizeBytes"}) {
        keys << QString::fromUtf8(key);
    }
    // QJsonObject returns its keys sorted whatever their order in the text, so this checks which
    // keys exist. Their written order is held by the comparison with the golden text above.
    EXPECT_EQ(first.keys(), keys) << "21 keys, every one of them";
    // Guards the list in this test: an unsorted one could not match what keys() returns.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(CatalogExport, AnEmptyListGivesTheHeadersAndAnEmptyArray) {
    // A single line break means the header row and nothing after it.
    EXPECT_EQ(Exporter::catalogCsv({}).count('\n'), 1);
    EXPECT_TRUE(Exporter::catalogCsv({}).startsWith("Library,Disk,Status,Path,"));
    EXPECT_EQ(Exporter::issuesCsv({}),
              QByteArray("Library,Disk,Event,File,Problem,Expected location\n"));
    EXPECT_EQ(Exporter::catalogJson({}), QByteArray("[]"));
}

TEST(CatalogExport, CsvQuotesWhatWouldSplitAFieldOrARow) {
    struct Case {
        const char* field;
        const char* written;
    };
    // A semicolon is quoted although the separator is a comma, since some spreadsheet settings
    // split on it. A lone carriage return counts as a line break too, and an empty field is
    // written as nothing, not as a pair of quotes.
    const Case cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"cr\r\nlf", "\"cr\r\nlf\""},
        {"lone\rcr", "\"lone\rcr\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(Exporter::csv({{QString::fromUtf8(c.field)}}),
                  QString::fromUtf8(c.written) + QLatin1Char('\n'));
    }
    // Rows may differ in length, and the shorter one is not padded with commas.
    EXPECT_EQ(Exporter::csv({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c")}}),
              QStringLiteral("a,b\nc\n"));
}

TEST(CatalogExport, TextCellsThatReadAsFormulasGetAnApostrophe) {
    // The first character decides, so harmless text such as the phone number "+33 6" is marked as
    // well.
    for (const char* risky : {"=1+1", "+33 6", "-2", "@SUM(A1)", "\tTab", "\rCR"}) {
        EXPECT_EQ(Exporter::textCell(QString::fromUtf8(risky)),
                  QLatin1Char('\'') + QString::fromUtf8(risky));
    }
    // An equals sign further in, or after a space, changes nothing, and text that already starts
    // with an apostrophe gets no second one.
    for (const char* safe : {"Wedding", "", "a=b", " =x", "'quoted"}) {
        EXPECT_EQ(Exporter::textCell(QString::fromUtf8(safe)), QString::fromUtf8(safe));
    }
}

TEST(CatalogExport, FileNamesOfEachFormat) {
    // The day is passed in, so the names do not depend on the clock. Both catalog formats share a
    // name and differ in the extension, while the issues have a name of their own.
    const QDate day(2024, 5, 31);
    EXPECT_EQ(Exporter::suggestedFileName(ExportFormat::catalogCSV, day),
              QStringLiteral("Moravela Catalog 2024-05-31.csv"));
    EXPECT_EQ(Exporter::suggestedFileName(ExportFormat::catalogJSON, day),
              QStringLiteral("Moravela Catalog 2024-05-31.json"));
    EXPECT_EQ(Exporter::suggestedFileName(ExportFormat::issuesCSV, day),
              QStringLiteral("Moravela Media Issues 2024-05-31.csv"));
}

}  // namespace
}  // namespace moravela
