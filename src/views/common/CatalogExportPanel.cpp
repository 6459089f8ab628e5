/*
 * Turns library records into export rows and saves them to a file the user picks. run drives the
 * path: it asks for a destination through one seam, builds the rows, has Exporter encode them and
 * hands the bytes to RecordFile, with the second seam telling of a failed write. Both window-bound
 * steps sit in the seams, so run opens no dialog itself.
 */
#include "views/common/CatalogExportPanel.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

#include "model/Localization.h"
#include "model/RecordFile.h"
#include "store/CatalogStore.h"

namespace moravela::CatalogExportPanel {

namespace {

QString statusWord(LibraryStatus status) {
    switch (status) {
        case LibraryStatus::online:
            return QStringLiteral("online");
        case LibraryStatus::notFound:
            return QStringLiteral("not found");
        // Leaves the switch for the return below it, so a value outside the listed cases also
        // reads as "disk offline".
        case LibraryStatus::diskOffline:
            break;
    }
    return QStringLiteral("disk offline");
}

}  // namespace

// Joins two sources: the record gives sizes, counts and dates, while the store gives disk name,
// connection, status and path at the time of the call.
QList<ExportRow> rows(const QList<LibraryRecord>& records, const CatalogStore& store,
                      bool includeIssues) {
    QList<ExportRow> out;
    out.reserve(records.size());
    for (const LibraryRecord& record : records) {
        ExportRow row;
        row.name = record.displayName();
        row.disk = store.diskName(record.volumeID);
        row.diskConnected = store.isOnline(record.volumeID);
        row.status = statusWord(store.status(record));
        row.path = store.path(record);
        row.sizeBytes = record.totalSize;
        // The total is set only when the linked media size is known: 40 GB in the library and 10
        // GB linked give 50 GB. Otherwise the field stays as ExportRow initialises it.
        if (record.linkedMediaSize) {
            row.totalSizeBytes = record.totalSize + *record.linkedMediaSize;
        }
        row.renderBytes = record.generated.render;
        row.cacheBytes = record.generated.cache;
        row.optimizedBytes = record.generated.optimized;
        row.proxyBytes = record.generated.proxy;
        row.originalMediaInLibraryBytes = record.originalMediaSize;
        row.events = record.eventCount;
        row.internalMedia = record.media.internalCount;
        row.externalMedia = record.media.externalCount;
        row.offlineMedia = record.media.offlineCount;
        row.missingMedia = record.media.missingCount;
        row.externalMediaDisks = record.media.externalDisks;
        row.modified = record.modified;
        row.lastScanned = record.lastScanned;
        if (includeIssues) {
            row.issues = record.media.issues;
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Both closures keep the bare parent pointer, so they must not be called once that widget is gone.
Seams standardSeams(QWidget* parent) {
    Seams seams;
    seams.chooseFile = [parent](ExportFormat format,
                                const QString& suggested) -> std::optional<QString> {
        const QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString path = QFileDialog::getSaveFileName(
            parent, QString(), QDir(start.isEmpty() ? QDir::homePath() : start).filePath(suggested),
            Exporter::fileFilter(format));
        // The dialog returns an empty string on cancel; none lets run tell that from a chosen
        // path.
        if (path.isEmpty()) {
            return std::nullopt;
        }
        return path;
    };
    seams.showFailure = [parent](const QString& path, const QString& reason) {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Moravela"));
        box.setText(trf("“%@” could not be saved.", QDir::toNativeSeparators(path)));
        box.setInformativeText(reason);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    };
    return seams;
}

// False covers both a cancelled choice and a failed write. chooseFile must be set, as it is called
// unchecked; showFailure may be empty, and a failure then shows only in the result.
bool run(ExportFormat format, const QList<LibraryRecord>& records, const CatalogStore& store,
         const Seams& seams) {
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const std::optional<QString> path =
        seams.chooseFile(format, Exporter::suggestedFileName(format, today));
    if (!path) {
        return false;
    }
    // The rows are read when the user confirmed, so the file shows the catalog of that moment.
    const QByteArray bytes =
        Exporter::data(format, rows(records, store, Exporter::includesIssues(format)));
    const Result<Done> written = RecordFile::writeAtomically(*path, bytes);
    if (!written) {
        if (seams.showFailure) {
            seams.showFailure(*path, written.failure().message());
        }
        return false;
    }
    return true;
}

}  // namespace moravela::CatalogExportPanel
