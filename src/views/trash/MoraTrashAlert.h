#pragma once

#include <QList>
#include <functional>

#include "model/StoreTypes.h"

namespace moravela::MoraTrashAlert {

// Asks the user to confirm erasing the items for good, with the texts of
// MoraTrash::eraseConfirmation (a modal alert, main thread only). False without asking for an
// empty list.
bool confirmErase(const QList<TrashItem>& items);

// Runs work (the trash's file work: renames, erasing, the system Trash) on a thread of its own
// and returns when it is done, while the main thread goes on handling events: the windows keep
// drawing however slow the disk. Callers keep their buttons disabled meanwhile.
void runOffMainThread(const std::function<void()>& work);

}  // namespace moravela::MoraTrashAlert
