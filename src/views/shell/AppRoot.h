#pragma once

#include <memory>

#include "views/advanced/ContentView.h"

namespace moravela {

class CatalogStore;
class MainWindow;
class MountWatcher;

// Where the application's objects are put together, so that main and the tests build the
// same window with the same operations wired in. A hook left unset here leaves its button
// greyed out in the application even when a view test that sets it passes.
namespace AppRoot {

// The advanced window's operations, each wired to the store.
ContentView::Hooks contentHooks();

// Installs the hooks every view reads (the advanced window's, the inspector's).
void installHooks();

// Disks plugged, unplugged or renamed while the application runs reach the store.
void watchMounts(MountWatcher& watcher, CatalogStore& store);

// The main window over store with the hooks installed, Qt's own texts in the interface
// language and the store's alerts shown over it;
// the window must outlive the store's use of it (until the store shuts down).
std::unique_ptr<MainWindow> buildWindow(CatalogStore& store);

}  // namespace AppRoot
}  // namespace moravela
