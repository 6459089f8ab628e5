/*
 * Turns export rows into the bytes of a CSV or JSON file. data picks the builder for a format. The
 * CSV builders collect a header and lines of text cells, then hand the table to csv, which does
 * all the quoting; the JSON builder streams each row through writeRow and writeIssue. An optional
 * value that is absent becomes an empty CSV cell but leaves its JSON member out. Nothing is kept
 * between calls.
 */
#include "formats/CatalogExport.h"

#include "model/JsonWriter.h"

namespace moravela::Exporter {

namespace {

// Joins several disk names inside one CSV cell, as in "A | B". It holds none of the characters
// that force quotes.
const QString kDiskSeparator = QStringLiteral(" | ");

bool needsQuotes(const QString& field) {
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        // The semicolon is included because spreadsheets in some locales split fields on it.
        if (u == u',' || u == u'"' || u == u'\n' || u == u';' || u == u'\r') {
            return true;
        }
    }
    return false;
}

// Puts quotes around a field only when needed, doubling those inside: a"b becomes "a""b", while
// plain text is appended unchanged.
void appendField(QString& out, const QString& field) {
    if (!needsQuotes(field)) {
        out += field;
        return;
    }
    out += QLatin1Char('"');
    for (const QChar c : field) {
        if (c == QLatin1Char('"')) {
            out += QLatin1Char('"');
        }
        out += c;
    }
    out += QLatin1Char('"');
}

QString isoDateTime(const QDateTime& date) {
    // Converted to UTC before it is split into parts, since the text ends in a fixed Z. Fractions
    // of a second are dropped, so 12:00:05.900 is written as 12:00:05Z.
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second());
}

// The JSON file is laid out as Foundation's encoder writes it, which tools written for these
// exports expect (see JsonWriter::foundationIndented), with the members in sorted key order.

void writeIssue(JsonWriter& json, const MediaIssue& issue) {
    // The order of the calls is the order in the file, so a new member belongs at its sorted
    // place. The same holds for writeRow.
    json.beginObject();
    json.key("eventName");
    json.value(issue.eventName);
    json.key("expectedPath");
    json.value(issue.expectedPath);
    json.key("fileName");
    json.value(issue.fileName);
    json.key("kind");
    json.value(issue.kind == MediaIssue::Kind::offline ? QStringLiteral("offline")
                                                       : QStringLiteral("missing"));
    json.key("linkPath");
    json.value(issue.linkPath);
    json.endObject();
}

void writeRow(JsonWriter& json, const ExportRow& row) {
    json.beginObject();
    json.key("cacheBytes");
    json.value(row.cacheBytes);
    json.key("disk");
    json.value(row.disk);
    json.key("diskConnected");
    json.value(row.diskConnected);
    json.key("events");
    json.value(row.events);
    json.key("externalMedia");
    json.value(row.externalMedia);
    json.key("externalMediaDisks");
    // Written even when there are no disks, as an empty array.
    json.beginArray();
    for (const QString& disk : row.externalMediaDisks) {
        json.value(disk);
    }
    json.endArray();
    json.key("internalMedia");
    json.value(row.internalMedia);
    // Absent issues leave the member out, while an empty list is written as an empty array. A
    // reader can thus tell "not included" from "none found".
    if (row.issues) {
        json.key("issues");
        json.beginArray();
        for (const MediaIssue& issue : *row.issues) {
            writeIssue(json, issue);
        }
        json.endArray();
    }
    json.key("lastScanned");
    json.value(isoDateTime(row.lastScanned));
    json.key("missingMedia");
    json.value(row.missingMedia);
    // Left out rather than written as null; totalSizeBytes below is treated the same way.
    if (row.modified) {
        json.key("modified");
        json.value(isoDateTime(*row.modified));
    }
    json.key("name");
    json.value(row.name);
    json.key("offlineMedia");
    json.value(row.offlineMedia);
    json.key("optimizedBytes");
    json.value(row.optimizedBytes);
    json.key("originalMediaInLibraryBytes");
    json.value(row.originalMediaInLibraryBytes);
    json.key("path");
    json.value(row.path);
    json.key("proxyBytes");
    json.value(row.proxyBytes);
    json.key("renderBytes");
    json.value(row.renderBytes);
    json.key("sizeBytes");
    json.value(row.sizeBytes);
    json.key("status");
    json.value(row.status);
    if (row.totalSizeBytes) {
        json.key("totalSizeBytes");
        json.value(*row.totalSizeBytes);
    }
    json.endObject();
}

}  // namespace

QString textCell(const QString& text) {
    // Must come before front(), which needs a non-empty string.
    if (text.isEmpty()) {
        return text;
    }
    const char16_t first = text.front().unicode();
    if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
        first == u'\r') {
        // The apostrophe has to be added before csv quotes the field, so that it lands inside the
        // quotes: =A1,B1 becomes '=A1,B1 here and "'=A1,B1" in the file.
        return QLatin1Char('\'') + text;
    }
    return text;
}

// No rows give an empty text, and a row without fields gives just its line feed.
QString csv(const QList<QStringList>& rows) {
    QString out;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0) {
                out += QLatin1Char(',');
            }
            appendField(out, row[i]);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QByteArray catalogCsv(const QList<ExportRow>& rows) {
    QList<QStringList> table;
    table.reserve(rows.size() + 1);
    // These 18 titles must stay in the same order as the cells built in the loop below; nothing
    // checks that they match. Two row fields, diskConnected and originalMediaInLibraryBytes, go to
    // the JSON only.
    table.push_back({QStringLiteral("Library"), QStringLiteral("Disk"), QStringLiteral("Status"),
                     QStringLiteral("Path"), QStringLiteral("Library size (bytes)"),
                     QStringLiteral("Total size (bytes)"), QStringLiteral("Render (bytes)"),
                     QStringLiteral("Cache (bytes)"), QStringLiteral("Optimized (bytes)"),
                     QStringLiteral("Proxy (bytes)"), QStringLiteral("Events"),
                     QStringLiteral("Internal media"), QStringLiteral("External media"),
                     QStringLiteral("Offline media"), QStringLiteral("Missing media"),
                     QStringLiteral("Media disks"), QStringLiteral("Modified"),
                     QStringLiteral("Last scanned")});
    for (const ExportRow& row : rows) {
        // Only text cells pass through textCell. Numbers and dates are produced here, and an
        // apostrophe before them would turn them into text. An unknown total size gives an empty
        // cell, which differs from a known size of 0. The disk names are joined first, so only the
        // start of the whole list is tested.
        table.push_back({textCell(row.name), textCell(row.disk), textCell(row.status),
                         textCell(row.path), QString::number(row.sizeBytes),
                         row.totalSizeBytes ? QString::number(*row.totalSizeBytes) : QString(),
                         QString::number(row.renderBytes), QString::number(row.cacheBytes),
                         QString::number(row.optimizedBytes), QString::number(row.proxyBytes),
                         QString::number(row.events), QString::number(row.internalMedia),
                         QString::number(row.externalMedia), QString::number(row.offlineMedia),
                         QString::number(row.missingMedia),
                         textCell(row.externalMediaDisks.join(kDiskSeparator)),
                         row.modified ? isoDateTime(*row.modified) : QString(),
                         isoDateTime(row.lastScanned)});
    }
    return csv(table).toUtf8();
}

QByteArray issuesCsv(const QList<ExportRow>& rows) {
    QList<QStringList> table;
    table.push_back({QStringLiteral("Library"), QStringLiteral("Disk"), QStringLiteral("Event"),
                     QStringLiteral("File"), QStringLiteral("Problem"),
                     QStringLiteral("Expected location")});
    for (const ExportRow& row : rows) {
        // A row built without issues adds no line, nor does one with an empty list. If no row has
        // issues, the file is the header line alone.
        if (!row.issues) {
            continue;
        }
        // Prepared once for each library, as every issue line repeats them.
        const QString name = textCell(row.name);
        const QString disk = textCell(row.disk);
        for (const MediaIssue& issue : *row.issues) {
            table.push_back({name, disk, textCell(issue.eventName), textCell(issue.fileName),
                             issue.kind == MediaIssue::Kind::offline
                                 ? QStringLiteral("disk offline")
                                 : QStringLiteral("missing or moved"),
                             textCell(issue.expectedPath)});
        }
    }
    return csv(table).toUtf8();
}

QByteArray catalogJson(const QList<ExportRow>& rows) {
    JsonWriter json = JsonWriter::foundationIndented();
    json.beginArray();
    for (const ExportRow& row : rows) {
        writeRow(json, row);
    }
    json.endArray();
    return json.take();
}

QByteArray data(ExportFormat format, const QList<ExportRow>& rows) {
    // There is no default case, so a compiler can warn when a new format is not handled. The empty
    // result after the switch is reached only by a value outside the enumeration.
    switch (format) {
        case ExportFormat::catalogCSV:
            return catalogCsv(rows);
        case ExportFormat::catalogJSON:
            return catalogJson(rows);
        case ExportFormat::issuesCSV:
            return issuesCsv(rows);
    }
    return {};
}

// True for the JSON as well as for the issues CSV. Rows for either should be built with their
// issues: without them the JSON omits the member and the issues CSV has no lines.
bool includesIssues(ExportFormat format) {
    return format != ExportFormat::catalogCSV;
}

QString suggestedFileName(ExportFormat format, const QDate& day) {
    // ISO form, year first, makes files sort by day when sorted by name. The day is used as given,
    // with no time zone conversion.
    const QString date = day.toString(Qt::ISODate);
    switch (format) {
        case ExportFormat::catalogCSV:
            return QStringLiteral("Moravela Catalog ") + date + QStringLiteral(".csv");
        case ExportFormat::catalogJSON:
            return QStringLiteral("Moravela Catalog ") + date + QStringLiteral(".json");
        case ExportFormat::issuesCSV:
            // Leaves the switch for the final return, which therefore also serves any value
            // outside the enumeration.
            break;
    }
    return QStringLiteral("Moravela Media Issues ") + date + QStringLiteral(".csv");
}

QString fileFilter(ExportFormat format) {
    // The pattern must agree with the extension that suggestedFileName gives for the same format.
    return format == ExportFormat::catalogJSON ? QStringLiteral("JSON (*.json)")
                                               : QStringLiteral("CSV (*.csv)");
}

}  // namespace moravela::Exporter
