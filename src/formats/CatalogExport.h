#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/Models.h"

namespace moravela {

// The files the catalog can be saved as, for use outside the application. Nothing reads them
// back. Their column names, status and problem words are fixed English texts.
enum class ExportFormat { catalogCSV, catalogJSON, issuesCSV };

// One exported library, as its catalog record and the store describe it at export time.
struct ExportRow {
    QString name;
    QString disk;
    bool diskConnected = false;
    QString status;  // "online", "not found" or "disk offline"
    QString path;
    qint64 sizeBytes = 0;
    std::optional<qint64> totalSizeBytes;  // absent while the linked media size is unknown
    qint64 renderBytes = 0;
    qint64 cacheBytes = 0;
    qint64 optimizedBytes = 0;
    qint64 proxyBytes = 0;
    qint64 originalMediaInLibraryBytes = 0;
    int events = 0;
    int internalMedia = 0;
    int externalMedia = 0;
    int offlineMedia = 0;
    int missingMedia = 0;
    QStringList externalMediaDisks;
    std::optional<QDateTime> modified;
    QDateTime lastScanned;
    std::optional<QList<MediaIssue>> issues;  // only when issues are included
};

namespace Exporter {

// CSV text of rows of fields: a field holding a comma, a double quote, a semicolon, a line
// feed or a carriage return is quoted with its double quotes doubled (a lone CR would split
// the row in most readers); fields joined by ",", rows by a line feed, one line feed at the
// end.
QString csv(const QList<QStringList>& rows);

// A text cell as a spreadsheet may read it safely: one that begins with "=", "+", "-", "@", a
// tab or a carriage return gets a leading apostrophe, so a name read from a foreign disk is
// never taken for a formula.
QString textCell(const QString& text);

// The file's bytes (UTF-8, no byte-order mark). The JSON lists every row with its issues when
// the rows carry them; the media-issues CSV needs rows built with issues.
QByteArray catalogCsv(const QList<ExportRow>& rows);
QByteArray catalogJson(const QList<ExportRow>& rows);
QByteArray issuesCsv(const QList<ExportRow>& rows);
QByteArray data(ExportFormat format, const QList<ExportRow>& rows);

// Whether rows of this format carry the issues.
bool includesIssues(ExportFormat format);
// "Moravela Catalog 2024-05-31.csv" and its kin, for the date given (UTC day).
QString suggestedFileName(ExportFormat format, const QDate& day);
// The save panel's file filter of the format.
QString fileFilter(ExportFormat format);

}  // namespace Exporter
}  // namespace moravela
