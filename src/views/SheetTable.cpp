#include "views/BackupCleanupSheet.h"
#include "views/CleanSheet.h"
#include "views/DeleteLibrarySheet.h"
#include "views/PhotosDeleteSheet.h"
#include "views/SheetRegistry.h"

namespace moravela {

namespace {

// Builds Dialog(store, request, parent) from the request the sheet value carries.
template <typename Dialog, typename Request>
QDialog* sheet(CatalogStore& store, const ActiveSheet& value, QWidget* parent) {
    const Request* request = value.as<Request>();
    return request ? new Dialog(store, *request, parent) : nullptr;
}

}  // namespace

// One line per feature sheet.
void registerFeatureSheets(SheetRegistry& registry) {
    registry.add(ActiveSheet::Kind::clean, sheet<CleanSheet, CleanRequest>);
    registry.add(ActiveSheet::Kind::backupCleanup, sheet<BackupCleanupSheet, BackupCleanupRequest>);
    registry.add(ActiveSheet::Kind::deleteLibrary, sheet<DeleteLibrarySheet, DeleteLibraryRequest>);
    registry.add(ActiveSheet::Kind::photosDelete, sheet<PhotosDeleteSheet, PhotosDeleteRequest>);
}

}  // namespace moravela
