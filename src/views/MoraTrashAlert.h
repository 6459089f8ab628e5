#pragma once

#include <QList>

#include "model/StoreTypes.h"

namespace moravela::MoraTrashAlert {

// Asks the user to confirm erasing the items for good, with the texts of
// MoraTrash::eraseConfirmation (a modal alert, main thread only). False without asking for an
// empty list.
bool confirmErase(const QList<TrashItem>& items);

}  // namespace moravela::MoraTrashAlert
