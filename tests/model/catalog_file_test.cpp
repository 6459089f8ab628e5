/*
 * Holds the bytes of JsonWriter and of the catalog encoding against what QJsonDocument produces.
 * The writer tests build a QJsonObject, walk it through writeValue into a JsonWriter and compare
 * the text taken from it with Qt's own; the Foundation layout is compared with a text spelled out
 * by hand. The catalog test compares CatalogFile::encode with toJson sent through QJsonDocument.
 * awkwardText feeds both halves, so one set of hard characters is tried in each layout.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <limits>

#include "model/CatalogFile.h"
#include "model/JsonWriter.h"
#include "model/Models.h"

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
    // Half a surrogate pair has no valid UTF-8 form, so the writer has to leave the normal path
    // just where QJsonDocument does.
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
            // The view only points into this array, so it has to be a named local that outlives
            // the call. Keys must be plain ASCII: a higher Latin-1 character would give a byte
            // that is not UTF-8.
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
        // Whatever is left is taken for a whole number. A null or a fraction would come out as 0,
        // toInteger's default, so the documents below hold neither.
        out.value(value.toInteger());
    }
}

TEST(JsonWriter, WritesWhatQJsonDocumentWritesInBothLayouts) {
    // The limits of qint64 need more digits than a double keeps: passed through one,
    // 9223372036854775807 would become 9223372036854775808. The empty containers, at the top and
    // nested, have no element to hang separators and indents on.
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
    // This layout puts a space on both sides of the colon, closes empty containers on one line and
    // ends without a line break.
    JsonWriter out = JsonWriter::foundationIndented();
    writeValue(out, document);
    const QByteArray text = out.take();
    // Texts are escaped as in the other layouts, slashes apart.
    const QByteArray awkward =
        QJsonDocument(QJsonArray{awkwardText()}).toJson(QJsonDocument::Compact).replace("/", "\\/");
    // awkward is a one-element array, so mid(1, size - 2) cuts off its two brackets and leaves the
    // quoted string: ["x"] becomes "x".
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
    // In JSON a slash can stand only inside a string, so replacing it in the finished bytes equals
    // escaping it while writing.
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
    // The offset is 3600 seconds, so this instant is 22:59:59 in UTC; both encoders must treat the
    // zone alike. verifiedAt likewise tries a part of a second, 890 milliseconds.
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
    // More than one element in a list brings out the separators between records, and a bare record
    // between two full ones shows that nothing carries over from one to the next.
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

}  // namespace
}  // namespace moravela
