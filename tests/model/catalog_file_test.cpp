#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cerrno>
#include <limits>

#include "model/CatalogFile.h"
#include "model/JsonWriter.h"
#include "model/Models.h"
#include "support/Files.h"

namespace moravela {
namespace {

// Texts QJsonDocument escapes or encodes in every way it has.
QString awkwardText() {
    QString text = QStringLiteral("plain \"quoted\" back\\slash a/b tab\t nl\n cr\r ff\f bs\b");
    text += QChar(0x01);
    text += QChar(0x1f);
    text += QChar(0x7f);
    text += QStringLiteral(" é 日本 ");
    text += QString::fromUcs4(U"\U0001F3AC");  // a pair of surrogates
    text += QChar(0xd800);                     // a high half alone
    text += QLatin1Char('x');
    text += QChar(0xdc00);  // a low half alone
    text += QChar(0xffff);
    text += QChar(0xd83c);  // a high half at the very end
    return text;
}

// Writes a parsed value through the writer: QJsonObject iterates its keys sorted.
void writeValue(JsonWriter& out, const QJsonValue& value) {
    if (value.isObject()) {
        out.beginObject();
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QByteArray key = it.key().toLatin1();
            out.key(std::string_view(key.constData(), size_t(key.size())));
            writeValue(out, it.value());
        }
        out.endObject();
    } else if (value.isArray()) {
        out.beginArray();
        for (const QJsonValue& element : value.toArray()) {
            writeValue(out, element);
        }
        out.endArray();
    } else if (value.isBool()) {
        out.value(value.toBool());
    } else if (value.isString()) {
        out.value(value.toString());
    } else {
        out.value(value.toInteger());
    }
}

TEST(JsonWriter, WritesWhatQJsonDocumentWritesInBothLayouts) {
    const QJsonObject documents[] = {
        QJsonObject{},
        QJsonObject{{QStringLiteral("empty list"), QJsonArray{}},
                    {QStringLiteral("empty object"), QJsonObject{}}},
        QJsonObject{
            {QStringLiteral("a"), awkwardText()},
            {QStringLiteral("b"), QJsonArray{1, QStringLiteral("two"), true, false}},
            {QStringLiteral("c"),
             QJsonObject{{QStringLiteral("d"), QJsonArray{QJsonArray{}, QJsonObject{}}},
                         {QStringLiteral("e"), QJsonArray{QJsonObject{{QStringLiteral("f"), 0}}}}}},
            {QStringLiteral("max"), QJsonValue(std::numeric_limits<qint64>::max())},
            {QStringLiteral("min"), QJsonValue(std::numeric_limits<qint64>::min())},
            {QStringLiteral("negative"), -42},
            {QStringLiteral("text"), QString()}},
    };
    for (const QJsonObject& document : documents) {
        for (const auto layout : {RecordFile::Layout::Pretty, RecordFile::Layout::Compact}) {
            const QByteArray expected = QJsonDocument(document).toJson(
                layout == RecordFile::Layout::Pretty ? QJsonDocument::Indented
                                                     : QJsonDocument::Compact);
            JsonWriter out(layout);
            writeValue(out, document);
            EXPECT_EQ(out.take(), expected);
        }
    }
}

TEST(JsonWriter, FoundationLayoutSpacesAndEscapesSlashes) {
    const QJsonObject document{
        {QStringLiteral("a"), QJsonArray{}},
        {QStringLiteral("b"),
         QJsonObject{{QStringLiteral("c"), QJsonArray{1, QStringLiteral("x/y")}}}},
        {QStringLiteral("d"), QJsonObject{}},
        {QStringLiteral("e"), awkwardText()},
    };
    JsonWriter out = JsonWriter::foundationIndented();
    writeValue(out, document);
    const QByteArray text = out.take();
    // Texts are escaped as in the other layouts, slashes apart.
    const QByteArray awkward =
        QJsonDocument(QJsonArray{awkwardText()}).toJson(QJsonDocument::Compact).replace("/", "\\/");
    EXPECT_EQ(text,
              "{\n"
              "  \"a\" : [],\n"
              "  \"b\" : {\n"
              "    \"c\" : [\n"
              "      1,\n"
              "      \"x\\/y\"\n"
              "    ]\n"
              "  },\n"
              "  \"d\" : {},\n"
              "  \"e\" : " +
                  awkward.mid(1, awkward.size() - 2) + "\n}");
}

// The encoding the catalog file had when it went through QJsonDocument.
QByteArray throughQJsonDocument(const Catalog& catalog) {
    return QJsonDocument(toJson(catalog)).toJson(QJsonDocument::Indented).replace("/", "\\/");
}

LibraryRecord fullRecord() {
    LibraryRecord r;
    r.volumeID = QStringLiteral("UUID-1");
    r.relativePath = QStringLiteral("Projects/Trip.fcpbundle");
    r.name = awkwardText();
    r.lastKnownPath = QStringLiteral("/media/disk/Projects/Trip.fcpbundle");
    r.totalSize = std::numeric_limits<qint64>::max();
    r.linkedMediaSize = -1;
    r.archivedLinkCount = 3;
    r.archiveCopyCount = 4;
    r.archiveMediaCount = 5;
    r.photosCount = 6;
    r.otherDiskCopies = 0;
    r.verifiedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    r.originalMediaSize = 123456789012;
    r.generated = {1, 2, 3, 4};
    r.media.internalCount = 7;
    r.media.externalCount = 8;
    r.media.offlineCount = 9;
    r.media.missingCount = 10;
    r.media.externalDisks = {QStringLiteral("Rushes 2"), awkwardText()};
    MediaIssue issue;
    issue.kind = MediaIssue::Kind::offline;
    issue.fileName = QStringLiteral("A001.mov");
    issue.linkPath = QStringLiteral("/media/disk/Projects/Trip.fcpbundle/Day/A001.mov");
    issue.expectedPath = awkwardText();
    issue.eventName = QStringLiteral("Day");
    r.media.issues = {issue, MediaIssue{}};
    r.eventCount = 2;
    r.cachePath = QStringLiteral("/media/disk/Trip.fcpcache");
    r.modified = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59), QTimeZone(3600));
    r.lastScanned = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return r;
}

TEST(CatalogFile, EncodesAsQJsonDocumentWithEscapedSlashes) {
    VolumeRecord bare;
    bare.id = QStringLiteral("name:/");
    bare.name = QStringLiteral("/");
    VolumeRecord full = bare;
    full.id = QStringLiteral("8F0C-UUID");
    full.isInternal = true;
    full.capacity = 4000787030016;
    full.available = 0;
    full.lastSeen = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    full.lastScanned = QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC);
    LibraryRecord empty;  // every optional absent, no date at all

    struct Case {
        const char* name;
        Catalog catalog;
    };
    const Case cases[] = {
        {"empty", Catalog{}},
        {"every optional set", Catalog{1, {full}, {fullRecord()}}},
        {"every optional absent", Catalog{7, {bare}, {empty}}},
        {"several of each", Catalog{1, {bare, full}, {fullRecord(), empty, fullRecord()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CatalogFile::encode(c.catalog), throughQJsonDocument(c.catalog));
    }
}

// ---- Reading ------------------------------------------------------------------------------

// How the catalog file was read before the direct reader: the reference it must agree with.
std::optional<Catalog> throughQJsonDocumentRead(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    return catalogFromJson(document.object());
}

// Every date of a catalog with its time spec: equal records may still hold dates of other
// specs, which later show or compare differently.
QStringList datesOf(const Catalog& catalog) {
    QStringList out;
    const auto add = [&out](const std::optional<QDateTime>& date) {
        out << (date ? date->toString(Qt::ISODateWithMs) + QString::number(date->timeSpec())
                     : QStringLiteral("-"));
    };
    for (const VolumeRecord& v : catalog.volumes) {
        add(v.lastSeen);
        add(v.lastScanned);
    }
    for (const LibraryRecord& r : catalog.libraries) {
        add(r.lastScanned);
        add(r.modified);
        add(r.verifiedAt);
    }
    return out;
}

void expectSame(const Catalog& got, const Catalog& want) {
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.volumes, want.volumes);
    EXPECT_EQ(got.libraries, want.libraries);
    EXPECT_EQ(datesOf(got), datesOf(want));
    // Texts unit for unit: a lone surrogate half must stay exactly where it was.
    for (qsizetype i = 0; i < std::min(got.libraries.size(), want.libraries.size()); ++i) {
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.libraries[i].name.utf16()),
                             got.libraries[i].name.size() * 2),
                  QByteArray(reinterpret_cast<const char*>(want.libraries[i].name.utf16()),
                             want.libraries[i].name.size() * 2));
    }
}

// Decodes text both ways: the same records or the same refusal. direct: the direct reader
// must answer itself rather than leave the text to the general reader.
void expectAgreement(const QByteArray& text, bool direct) {
    const std::optional<Catalog> reference = throughQJsonDocumentRead(text);
    const Result<Catalog> decoded = CatalogFile::decode(text);
    const std::optional<Catalog> fast = CatalogFile::decodeDirect(text);
    ASSERT_EQ(decoded.ok(), reference.has_value());
    if (reference) {
        expectSame(*decoded, *reference);
    }
    if (fast) {
        ASSERT_TRUE(reference) << "the direct reader took a text the general reader refuses";
        expectSame(*fast, *reference);
    }
    if (direct) {
        EXPECT_TRUE(fast) << "the direct reader left a plain catalog to the general reader";
    }
}

Catalog sampleCatalog() {
    VolumeRecord disk;
    disk.id = QStringLiteral("8F0C-UUID");
    disk.name = QStringLiteral("Rushes / 2");
    disk.lastMountPath = QStringLiteral("/media/editor/Rushes");
    disk.isInternal = true;
    disk.capacity = 4000787030016;
    disk.lastSeen = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    VolumeRecord bare;
    bare.id = QStringLiteral("name:/");
    LibraryRecord plain;
    plain.volumeID = disk.id;
    plain.relativePath = QStringLiteral("Plain.fcpbundle");
    plain.name = QStringLiteral("Plain");
    plain.lastScanned = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);
    return Catalog{1, {disk, bare}, {fullRecord(), plain}};
}

TEST(CatalogFile, DecodesWhatItEncodesAsTheGeneralReaderDoes) {
    LibraryRecord withoutIssues = fullRecord();
    withoutIssues.media = MediaSummary{};
    withoutIssues.name = QString();
    const Catalog cases[] = {
        Catalog{},
        sampleCatalog(),
        Catalog{-3, {}, {withoutIssues, withoutIssues}},
    };
    for (const Catalog& catalog : cases) {
        SCOPED_TRACE(catalog.libraries.size());
        const QByteArray text = CatalogFile::encode(catalog);
        expectAgreement(text, true);
        // Also as the general writer writes it, compact and with plain slashes.
        expectAgreement(QJsonDocument(toJson(catalog)).toJson(QJsonDocument::Compact), true);
        // The texts come back unit for unit, lone surrogate halves included.
        const std::optional<Catalog> back = CatalogFile::decodeDirect(text);
        ASSERT_TRUE(back);
        for (qsizetype i = 0; i < catalog.libraries.size(); ++i) {
            EXPECT_EQ(back->libraries[i].name, catalog.libraries[i].name);
            EXPECT_EQ(back->libraries[i].media, catalog.libraries[i].media);
        }
    }
}

struct Awkward {
    const char* name;
    QByteArray (*make)(QByteArray);  // from the encoded sample catalog
    bool direct;                     // the direct reader must answer itself
};

QByteArray replaced(QByteArray text, const char* from, const char* to) {
    EXPECT_TRUE(text.contains(from)) << from;
    return text.replace(from, to);
}

TEST(CatalogFile, AwkwardTextsDecodeAsTheGeneralReaderDecodesThem) {
    // The sample's first library's event count reads "eventCount": 2.
    const Awkward cases[] = {
        // Escapes and what texts may hold.
        {"escapes of every kind",
         [](QByteArray t) {
             return replaced(t, R"("name": "Plain")",
                             R"("name": "\"\\\/\b\f\n\r\t\u00e9\u0041\u20AC é日本")");
         },
         true},
        {"an escaped surrogate pair",
         [](QByteArray t) {
             return replaced(t, R"("name": "Plain")", R"("name": "\ud83c\udfac")");
         },
         true},
        {"a raw four-byte character",
         [](QByteArray t) {
             return replaced(t, R"("name": "Plain")", "\"name\": \"\xF0\x9F\x8E\xAC\"");
         },
         true},
        {"lone surrogate halves",
         [](QByteArray t) {
             return replaced(t, R"("name": "Plain")", R"("name": "\udc00x\ud800")");
         },
         true},
        {"a noncharacter",
         [](QByteArray t) {
             return replaced(t, R"("name": "Plain")", "\"name\": \"\xEF\xBF\xBF\"");
         },
         true},
        {"a raw control character",
         [](QByteArray t) { return replaced(t, R"("name": "Plain")", "\"name\": \"a\x01z\""); },
         false},
        {"an escape JSON does not define",
         [](QByteArray t) { return replaced(t, R"("name": "Plain")", R"("name": "\x")"); }, false},
        {"a short \\u escape",
         [](QByteArray t) { return replaced(t, R"("name": "Plain")", R"("name": "\u00")"); },
         false},
        {"invalid UTF-8",
         [](QByteArray t) { return replaced(t, R"("name": "Plain")", "\"name\": \"\xFF\""); },
         false},
        {"an overlong form",
         [](QByteArray t) { return replaced(t, R"("name": "Plain")", "\"name\": \"\xC0\xAF\""); },
         false},
        {"a surrogate in UTF-8",
         [](QByteArray t) {
             return replaced(t, R"("name": "Plain")", "\"name\": \"\xED\xA0\x80\"");
         },
         false},
        {"past U+10FFFF",
         [](QByteArray t) {
             return replaced(t, R"("name": "Plain")", "\"name\": \"\xF4\x90\x80\x80\"");
         },
         false},
        {"a cut character",
         [](QByteArray t) { return replaced(t, R"("name": "Plain")", "\"name\": \"\xE6\x97\""); },
         false},
        // Numbers.
        {"the largest 64-bit size",
         [](QByteArray t) {
             return replaced(t, R"("capacity": 4000787030016)",
                             R"("capacity": 9223372036854775807)");
         },
         true},
        {"one past the largest",
         [](QByteArray t) {
             return replaced(t, R"("capacity": 4000787030016)",
                             R"("capacity": 9223372036854775808)");
         },
         false},
        {"the smallest 64-bit size",
         [](QByteArray t) {
             return replaced(t, R"("capacity": 4000787030016)",
                             R"("capacity": -9223372036854775808)");
         },
         false},
        {"past the smallest",
         [](QByteArray t) {
             return replaced(t, R"("capacity": 4000787030016)",
                             R"("capacity": -9223372036854775809)");
         },
         false},
        {"2^53 + 1",
         [](QByteArray t) {
             return replaced(t, R"("capacity": 4000787030016)", R"("capacity": 9007199254740993)");
         },
         true},
        {"a fraction that is whole",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": 2.0)"); },
         false},
        {"an exponent",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": 2e0)"); },
         false},
        {"a real fraction",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": 2.5)"); },
         false},
        {"a dot without digits",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": 2.)"); },
         false},
        {"minus zero",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": -0)"); },
         true},
        {"a leading zero",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": 02)"); },
         false},
        {"a count beyond 32 bits",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2)", R"("eventCount": 2147483648)");
         },
         false},
        {"an infinite number",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": 1e400)"); },
         false},
        // Keys.
        {"a required key missing",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2,)", ""); }, false},
        {"optional keys missing",
         [](QByteArray t) { return replaced(t, R"("photosCount": 6,)", ""); }, true},
        {"an optional key null",
         [](QByteArray t) { return replaced(t, R"("photosCount": 6)", R"("photosCount": null)"); },
         true},
        {"a required key null",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": null)"); },
         false},
        {"extra keys of every type",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2,)",
                             R"("eventCount": 2, "future": {"a": [1, -2, true, false, null,
                                "\u00e9", {}, []]}, "zz": "x",)");
         },
         true},
        {"an extra key with a fraction",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2,)", R"("eventCount": 2, "ratio": 0.5,)");
         },
         false},
        {"a key given twice, the later wins",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2,)", R"("eventCount": "two", "eventCount": 2,)");
         },
         false},
        {"a key given twice, the later is wrong",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2,)", R"("eventCount": 2, "eventCount": "two",)");
         },
         false},
        {"invalid UTF-8 in an unknown key",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2,)", "\"x\xA9\": 1, \"eventCount\": 2,");
         },
         false},
        {"an escaped key",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("event\u0043ount": 2)"); },
         false},
        {"keys in another order",
         [](QByteArray t) {
             return replaced(t, R"("version": 1,)", "").replace("{\n", "{\n    \"version\": 1,\n");
         },
         true},
        // Types.
        {"a text as a number",
         [](QByteArray t) { return replaced(t, R"("name": "Plain")", R"("name": 5)"); }, false},
        {"a number as a text",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2)", R"("eventCount": "2")"); },
         false},
        {"a flag as a number",
         [](QByteArray t) { return replaced(t, R"("isInternal": true)", R"("isInternal": 1)"); },
         false},
        {"an unknown kind",
         [](QByteArray t) { return replaced(t, R"("kind": "offline")", R"("kind": "Offline")"); },
         false},
        {"a kind escaped",
         [](QByteArray t) {
             return replaced(t, R"("kind": "offline")", R"("kind": "\u006fffline")");
         },
         false},
        {"issues as an object",
         [](QByteArray t) { return replaced(t, R"("issues": [)", R"("issues": {"x": [)"); }, false},
        {"a list of disks holding a number",
         [](QByteArray t) {
             return replaced(t, R"("externalDisks": [)", R"("externalDisks": [1, )");
         },
         false},
        // Dates.
        {"a date with a fraction and an offset",
         [](QByteArray t) {
             return replaced(t, R"("2024-02-29T23:59:59Z")", R"("2024-03-01T01:59:59.250+02:00")");
         },
         true},
        {"a date at 24:00",
         [](QByteArray t) {
             return replaced(t, R"("2024-02-29T23:59:59Z")", R"("2024-02-29T24:00:00Z")");
         },
         false},
        {"a day that does not exist",
         [](QByteArray t) {
             return replaced(t, R"("2024-02-29T23:59:59Z")", R"("2023-02-29T23:59:59Z")");
         },
         false},
        {"a date without its zone",
         [](QByteArray t) {
             return replaced(t, R"("2024-02-29T23:59:59Z")", R"("2024-02-29T23:59:59")");
         },
         false},
        {"a date in lower case",
         [](QByteArray t) {
             return replaced(t, R"("2024-02-29T23:59:59Z")", R"("2024-02-29t23:59:59z")");
         },
         false},
        // The file around the object.
        {"a byte order mark", [](QByteArray t) { return "\xEF\xBB\xBF" + t; }, true},
        {"two byte order marks", [](QByteArray t) { return "\xEF\xBB\xBF\xEF\xBB\xBF" + t; },
         false},
        {"spaces around", [](QByteArray t) { return " \t\r\n" + t + "\n\n \t"; }, true},
        {"a vertical tab before", [](QByteArray t) { return "\v" + t; }, false},
        {"text after the object", [](QByteArray t) { return t + "x"; }, false},
        {"a second object after it", [](QByteArray t) { return t + t; }, false},
        {"a NUL after it", [](QByteArray t) { return t + QByteArray(1, '\0'); }, false},
        {"a trailing comma",
         [](QByteArray t) { return replaced(t, R"("eventCount": 2,)", R"("eventCount": 2,,)"); },
         false},
        {"an array at the top", [](QByteArray t) { return "[" + t + "]"; }, false},
        {"an empty file", [](QByteArray) { return QByteArray(); }, false},
        {"spaces only", [](QByteArray) { return QByteArray("  \n"); }, false},
        {"deep nesting in an extra key",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2,)",
                             "\"eventCount\": 2, \"deep\": " + QByteArray(1100, '[') +
                                 QByteArray(1100, ']') + ",");
         },
         false},
        {"nesting the general reader still takes",
         [](QByteArray t) {
             return replaced(t, R"("eventCount": 2,)",
                             "\"eventCount\": 2, \"deep\": " + QByteArray(200, '[') +
                                 QByteArray(200, ']') + ",");
         },
         false},
    };
    const QByteArray sample = CatalogFile::encode(sampleCatalog());
    for (const Awkward& c : cases) {
        SCOPED_TRACE(c.name);
        expectAgreement(c.make(sample), c.direct);
    }
    // Cut anywhere, the file decodes as the general reader decodes it: never.
    for (qsizetype at = 0; at < sample.size(); at += 7) {
        SCOPED_TRACE(at);
        EXPECT_FALSE(CatalogFile::decode(sample.left(at)));
        EXPECT_FALSE(CatalogFile::decodeDirect(sample.left(at)));
    }
}

// Damaged copies of the sample, a byte changed, added or dropped at random places: whatever
// the general reader makes of each, the direct reader makes the same or leaves it to it.
TEST(CatalogFile, DamagedTextsDecodeAsTheGeneralReaderDecodesThem) {
    const QByteArray sample = CatalogFile::encode(sampleCatalog());
    // Bytes that matter to a JSON reader, and a few that do not.
    const QByteArray alphabet =
        QByteArrayLiteral("{}[]\",:0123456789-.eE+ tfnul\\/\x01\xC3\xA9\xED\xFF");
    quint32 seed = 12345;
    const auto next = [&seed](quint32 below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 3000; ++round) {
        QByteArray text = sample;
        for (int change = 0, changes = 1 + int(next(3)); change < changes; ++change) {
            const qsizetype at = qsizetype(next(quint32(text.size())));
            const char byte = alphabet[qsizetype(next(quint32(alphabet.size())))];
            switch (next(3)) {
                case 0:
                    text[at] = byte;
                    break;
                case 1:
                    text.insert(at, byte);
                    break;
                default:
                    text.remove(at, 1);
                    break;
            }
        }
        SCOPED_TRACE(round);
        expectAgreement(text, false);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(CatalogFile, ReadingAMissingFileFailsAndAnUndecodableOneIsSetAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("catalog.json"));

    const Result<Catalog> missing = CatalogFile::read(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().systemError(), ENOENT);
    EXPECT_EQ(test::entries(dir.path()), QStringList());

    const QByteArray text = CatalogFile::encode(sampleCatalog());
    ASSERT_TRUE(test::writeFile(path, text));
    const Result<Catalog> read = CatalogFile::read(path);
    ASSERT_TRUE(read);
    expectSame(*read, *throughQJsonDocumentRead(text));
    EXPECT_EQ(test::readFile(path), text);

    // Valid JSON the direct reader leaves to the general one, and what neither can decode.
    const QByteArray unusual = replaced(text, R"("eventCount": 2)", R"("eventCount": 2.0)");
    ASSERT_TRUE(test::writeFile(path, unusual));
    ASSERT_TRUE(CatalogFile::read(path));
    EXPECT_EQ(test::readFile(path), unusual);

    const QByteArray cut = text.left(text.size() / 2);
    ASSERT_TRUE(test::writeFile(path, cut));
    EXPECT_FALSE(CatalogFile::read(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    const QStringList aside = test::entries(dir.path());
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(aside[0].startsWith(QStringLiteral("catalog.json.unreadable-")));
    EXPECT_EQ(test::readFile(dir.filePath(aside[0])), cut);

    // A FIFO under the name never blocks the reader.
    QDir(dir.path()).remove(aside[0]);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(CatalogFile::read(path));
}

}  // namespace
}  // namespace moravela
