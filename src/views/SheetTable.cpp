#include "views/SheetRegistry.h"

namespace moravela {

// One line per feature sheet, for example:
//     registry.add(ActiveSheet::Kind::clean, sheet<CleanSheet, CleanRequest>);
// where sheet<Dialog, Request> builds Dialog(store, request, parent) from the carried request.
void registerFeatureSheets(SheetRegistry& registry) {
    Q_UNUSED(registry);
}

}  // namespace moravela
