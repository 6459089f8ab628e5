#include "views/PhotosDeleteSheet.h"
#include "views/SheetRegistry.h"

namespace moravela {

// One line per feature sheet, for example:
//     registry.add(ActiveSheet::Kind::clean, sheet<CleanSheet, CleanRequest>);
// where sheet<Dialog, Request> builds Dialog(store, request, parent) from the carried request.
void registerFeatureSheets(SheetRegistry& registry) {
    registry.add(ActiveSheet::Kind::photosDelete,
                 [](CatalogStore& store, const ActiveSheet& sheet, QWidget* parent) -> QDialog* {
                     const PhotosDeleteRequest* request = sheet.as<PhotosDeleteRequest>();
                     return new PhotosDeleteSheet(store, request ? *request : PhotosDeleteRequest{},
                                                  parent);
                 });
}

}  // namespace moravela
