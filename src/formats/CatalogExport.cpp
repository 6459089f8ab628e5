#include "formats/CatalogExport.h"

#include <array>
#include <cstdio>
#include <vector>

namespace moravela::Exporter {

namespace {

const QString kDiskSeparator = QStringLiteral(" | ");

bool needsQuotes(const QString& field) {
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\n' || u == u';' || u == u'\r') {
            return true;
        }
    }
    return false;
}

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
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second());
}

// ---- JSON ----------------------------------------------------------------------------------
// Pretty-printed as the platform encoder writes it: one member per line, two spaces per level,
// " : " between key and value, "/" escaped, keys sorted. QJsonDocument writes neither the
// spaced colon nor the escaped slash.

class JsonWriter {
  public:
    explicit JsonWriter(qsizetype reserve) { out_.reserve(reserve); }

    QByteArray take() { return std::move(out_); }

    void beginArray() { open('['); }
    void beginObject() { open('{'); }
    void endArray() { close(']'); }
    void endObject() { close('}'); }

    void key(const char* name) {
        element();
        out_ += '"';
        out_ += name;
        out_ += "\" : ";
        afterKey_ = true;
    }
    void string(const QString& text) {
        element();
        out_ += '"';
        const QByteArray utf8 = text.toUtf8();
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '/':
                    out_ += "\\/";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                default:
                    if (c < 0x20) {
                        char buffer[8];
                        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                        out_ += buffer;
                    } else {
                        out_ += ch;
                    }
            }
        }
        out_ += '"';
    }
    void number(qint64 n) {
        element();
        out_ += QByteArray::number(n);
    }
    void boolean(bool b) {
        element();
        out_ += b ? "true" : "false";
    }

  private:
    // Before a value or a key: a comma after the previous member, a new line and the indent.
    // A value that follows its key stays on the key's line.
    void element() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!stack_.empty()) {
            if (stack_.back()) {
                out_ += ',';
            }
            stack_.back() = true;
            out_ += '\n';
            indent(stack_.size());
        }
    }
    void open(char bracket) {
        element();
        out_ += bracket;
        stack_.push_back(false);
    }
    void close(char bracket) {
        const bool hadMembers = stack_.back();
        stack_.pop_back();
        if (hadMembers) {
            out_ += '\n';
            indent(stack_.size());
        }
        out_ += bracket;
    }
    void indent(size_t level) { out_.append(static_cast<qsizetype>(level * 2), ' '); }

    QByteArray out_;
    std::vector<bool> stack_;
    bool afterKey_ = false;
};

void writeIssue(JsonWriter& json, const MediaIssue& issue) {
    json.beginObject();
    json.key("eventName");
    json.string(issue.eventName);
    json.key("expectedPath");
    json.string(issue.expectedPath);
    json.key("fileName");
    json.string(issue.fileName);
    json.key("kind");
    json.string(issue.kind == MediaIssue::Kind::offline ? QStringLiteral("offline")
                                                        : QStringLiteral("missing"));
    json.key("linkPath");
    json.string(issue.linkPath);
    json.endObject();
}

// The members in sorted key order.
void writeRow(JsonWriter& json, const ExportRow& row) {
    json.beginObject();
    json.key("cacheBytes");
    json.number(row.cacheBytes);
    json.key("disk");
    json.string(row.disk);
    json.key("diskConnected");
    json.boolean(row.diskConnected);
    json.key("events");
    json.number(row.events);
    json.key("externalMedia");
    json.number(row.externalMedia);
    json.key("externalMediaDisks");
    json.beginArray();
    for (const QString& disk : row.externalMediaDisks) {
        json.string(disk);
    }
    json.endArray();
    json.key("internalMedia");
    json.number(row.internalMedia);
    if (row.issues) {
        json.key("issues");
        json.beginArray();
        for (const MediaIssue& issue : *row.issues) {
            writeIssue(json, issue);
        }
        json.endArray();
    }
    json.key("lastScanned");
    json.string(isoDateTime(row.lastScanned));
    json.key("missingMedia");
    json.number(row.missingMedia);
    if (row.modified) {
        json.key("modified");
        json.string(isoDateTime(*row.modified));
    }
    json.key("name");
    json.string(row.name);
    json.key("offlineMedia");
    json.number(row.offlineMedia);
    json.key("optimizedBytes");
    json.number(row.optimizedBytes);
    json.key("originalMediaInLibraryBytes");
    json.number(row.originalMediaInLibraryBytes);
    json.key("path");
    json.string(row.path);
    json.key("proxyBytes");
    json.number(row.proxyBytes);
    json.key("renderBytes");
    json.number(row.renderBytes);
    json.key("sizeBytes");
    json.number(row.sizeBytes);
    json.key("status");
    json.string(row.status);
    if (row.totalSizeBytes) {
        json.key("totalSizeBytes");
        json.number(*row.totalSizeBytes);
    }
    json.endObject();
}

}  // namespace

QString textCell(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    const char16_t first = text.front().unicode();
    if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
        first == u'\r') {
        return QLatin1Char('\'') + text;
    }
    return text;
}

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
        if (!row.issues) {
            continue;
        }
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
    qsizetype issues = 0;
    for (const ExportRow& row : rows) {
        issues += row.issues ? row.issues->size() : 0;
    }
    JsonWriter json(rows.size() * 900 + issues * 260 + 16);
    json.beginArray();
    for (const ExportRow& row : rows) {
        writeRow(json, row);
    }
    json.endArray();
    return json.take();
}

QByteArray data(ExportFormat format, const QList<ExportRow>& rows) {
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

bool includesIssues(ExportFormat format) {
    return format != ExportFormat::catalogCSV;
}

QString suggestedFileName(ExportFormat format, const QDate& day) {
    const QString date = day.toString(Qt::ISODate);
    switch (format) {
        case ExportFormat::catalogCSV:
            return QStringLiteral("Moravela Catalog ") + date + QStringLiteral(".csv");
        case ExportFormat::catalogJSON:
            return QStringLiteral("Moravela Catalog ") + date + QStringLiteral(".json");
        case ExportFormat::issuesCSV:
            break;
    }
    return QStringLiteral("Moravela Media Issues ") + date + QStringLiteral(".csv");
}

QString fileFilter(ExportFormat format) {
    return format == ExportFormat::catalogJSON ? QStringLiteral("JSON (*.json)")
                                               : QStringLiteral("CSV (*.csv)");
}

}  // namespace moravela::Exporter
