#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "formats/CatalogExport.h"
#include "model/Models.h"

class QWidget;

namespace moravela {

class CatalogStore;

// Saving the catalog, or part of it, where the user chooses.
namespace CatalogExportPanel {

// One row per record, in the given order, as the store describes each library now.
QList<ExportRow> rows(const QList<LibraryRecord>& records, const CatalogStore& store,
                      bool includeIssues);

// Where the file goes and how a failure is told; tests answer without a window.
struct Seams {
    // The chosen file, or none when the user cancelled.
    std::function<std::optional<QString>(ExportFormat format, const QString& suggestedName)>
        chooseFile;
    std::function<void(const QString& path, const QString& reason)> showFailure;
};
Seams standardSeams(QWidget* parent);

// Asks where to save, then writes the file atomically: a failed write leaves the old file as
// it was and shows why. True when a file was written.
bool run(ExportFormat format, const QList<LibraryRecord>& records, const CatalogStore& store,
         const Seams& seams);

}  // namespace CatalogExportPanel
}  // namespace moravela
