#include "views/DeleteLibrarySheet.h"
#include "views/OrphansSheet.h"
#include "views/SheetRegistry.h"
#include "views/TrashSheet.h"

namespace moravela {

namespace {

// A sheet without a payload: built from the store alone.
template <typename Dialog>
QDialog* plainSheet(CatalogStore& store, const ActiveSheet&, QWidget* parent) {
    return new Dialog(store, parent);
}

}  // namespace

// One line per feature sheet, for example:
//     registry.add(ActiveSheet::Kind::clean, sheet<CleanSheet, CleanRequest>);
// where sheet<Dialog, Request> builds Dialog(store, request, parent) from the carried request.
void registerFeatureSheets(SheetRegistry& registry) {
    registry.add(ActiveSheet::Kind::trash, plainSheet<TrashSheet>);
    registry.add(ActiveSheet::Kind::orphans, plainSheet<OrphansSheet>);
    registry.add(ActiveSheet::Kind::deleteLibrary,
                 [](CatalogStore& store, const ActiveSheet& sheet, QWidget* parent) -> QDialog* {
                     const auto* request = sheet.as<DeleteLibraryRequest>();
                     return request ? new DeleteLibrarySheet(store, *request, parent) : nullptr;
                 });
}

}  // namespace moravela
