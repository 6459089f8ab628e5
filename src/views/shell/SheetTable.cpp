/*
 * Ties kinds of feature sheets to functions that build their dialogs. registerFeatureSheets gives
 * the registry one function pointer per kind, made from one of two templates: sheet reads a
 * request out of the sheet value, plainSheet ignores the value. Registering builds no dialog; the
 * store, the value and the parent widget come in as arguments when a function is called.
 */
#include "views/archive/ArchiveAllSheet.h"
#include "views/archive/MoveLibrarySheet.h"
#include "views/archive/VerifyArchiveSheet.h"
#include "views/clean/BackupCleanupSheet.h"
#include "views/clean/CleanSheet.h"
#include "views/copies/DuplicatesSheet.h"
#include "views/deletelibrary/DeleteLibrarySheet.h"
#include "views/photos/PhotosDeleteSheet.h"
#include "views/relink/DeleteInFinalCutSheet.h"
#include "views/relink/FindMediaSheet.h"
#include "views/relink/RelinkDialog.h"
#include "views/rushes/RushesDialog.h"
#include "views/shell/SheetRegistry.h"
#include "views/trash/OrphansSheet.h"
#include "views/trash/TrashSheet.h"

namespace moravela {

namespace {

// Builds Dialog(store, request, parent) from the request the sheet value carries.
template <typename Dialog, typename Request>
QDialog* sheet(CatalogStore& store, const ActiveSheet& value, QWidget* parent) {
    // A value that yields no such Request gives null instead of a dialog, so the caller must be
    // ready for null.
    const Request* request = value.as<Request>();
    return request ? new Dialog(store, *request, parent) : nullptr;
}

// A sheet without a payload: built from the store alone.
template <typename Dialog>
QDialog* plainSheet(CatalogStore& store, const ActiveSheet&, QWidget* parent) {
    return new Dialog(store, parent);
}

}  // namespace

// One line per feature sheet.
void registerFeatureSheets(SheetRegistry& registry) {
    // The compiler does not check that a kind and its Request type belong together: a wrong pair
    // still builds as long as the dialog's constructor accepts the request, so change both in
    // step.
    registry.add(ActiveSheet::Kind::clean, sheet<CleanSheet, CleanRequest>);
    registry.add(ActiveSheet::Kind::backupCleanup, sheet<BackupCleanupSheet, BackupCleanupRequest>);
    registry.add(ActiveSheet::Kind::deleteLibrary, sheet<DeleteLibrarySheet, DeleteLibraryRequest>);
    registry.add(ActiveSheet::Kind::trash, plainSheet<TrashSheet>);
    registry.add(ActiveSheet::Kind::orphans, plainSheet<OrphansSheet>);
    registry.add(ActiveSheet::Kind::photosDelete, sheet<PhotosDeleteSheet, PhotosDeleteRequest>);
    registry.add(ActiveSheet::Kind::archiveAll, plainSheet<ArchiveAllSheet>);
    registry.add(ActiveSheet::Kind::moveLibrary, sheet<MoveLibrarySheet, MoveLibraryRequest>);
    registry.add(ActiveSheet::Kind::relink, sheet<RelinkDialog, RelinkRequest>);
    registry.add(ActiveSheet::Kind::find, sheet<FindMediaSheet, FindMediaRequest>);
    registry.add(ActiveSheet::Kind::deleteInFinalCut,
                 sheet<DeleteInFinalCutSheet, DeleteInFinalCutRequest>);
    registry.add(ActiveSheet::Kind::duplicates, sheet<DuplicatesSheet, DuplicatesRequest>);
    registry.add(ActiveSheet::Kind::rushes, sheet<RushesDialog, RushesRequest>);
    registry.add(ActiveSheet::Kind::verify, sheet<VerifyArchiveSheet, VerifyRequest>);
}

}  // namespace moravela
