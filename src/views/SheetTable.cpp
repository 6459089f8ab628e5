#include "views/SheetRegistry.h"

#include "views/DeleteLibrarySheet.h"
#include "views/PhotosDeleteSheet.h"

namespace moravela {

// One line per feature sheet, for example:
//     registry.add(ActiveSheet::Kind::clean, sheet<CleanSheet, CleanRequest>);
// where sheet<Dialog, Request> builds Dialog(store, request, parent) from the carried request.
void registerFeatureSheets(SheetRegistry& registry) {
    registry.add(ActiveSheet::Kind::deleteLibrary,
                 [](CatalogStore& store, const ActiveSheet& sheet, QWidget* parent) -> QDialog* {
                     const auto* request = sheet.as<DeleteLibraryRequest>();
                     return request ? new DeleteLibrarySheet(store, *request, parent) : nullptr;
                 });
    registry.add(ActiveSheet::Kind::photosDelete,
                 [](CatalogStore& store, const ActiveSheet& sheet, QWidget* parent) -> QDialog* {
                     const auto* request = sheet.as<PhotosDeleteRequest>();
                     return request ? new PhotosDeleteSheet(store, *request, parent) : nullptr;
                 });
}

}  // namespace moravela
