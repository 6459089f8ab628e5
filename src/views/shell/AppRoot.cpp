/*
 * Connects the store to the user interface: operations for the views, disk events and alerts.
 * buildWindow() installs the hooks itself, but watchMounts() is a separate call that the
 * application has to make. The caller owns the returned window.
 */
#include "views/shell/AppRoot.h"

#include <utility>

#include "platform/MountWatcher.h"
#include "store/CatalogStore.h"
#include "views/shell/MainWindow.h"
#include "views/shell/QtTranslations.h"
#include "views/shell/StoreAlerts.h"

namespace moravela::AppRoot {

ContentView::Hooks contentHooks() {
    ContentView::Hooks hooks;
    // The toolbar shows none of the reports: the store updates the moved archives, the
    // catalog and the views as each relink ends.
    hooks.relinkMovedArchive = [](CatalogStore& store, const QString& libraryID,
                                  std::function<void()> done) {
        // The callback is moved into the lambda because the relink may end after this call has
        // returned. An empty one is allowed and skipped.
        store.relinkMovedArchive(libraryID,
                                 [done = std::move(done)](const ArchiveRelocation::Report&) {
                                     if (done) {
                                         done();
                                     }
                                 });
    };
    hooks.inspector = InspectorView::storeHooks();
    return hooks;
}

void installHooks() {
    ContentView::setHooks(contentHooks());
}

// The store is the receiver or context of all three connections, so they end with it and the
// captured reference is not used afterwards.
void watchMounts(MountWatcher& watcher, CatalogStore& store) {
    QObject::connect(&watcher, &MountWatcher::mounted, &store, &CatalogStore::volumeMounted);
    QObject::connect(&watcher, &MountWatcher::unmounted, &store, &CatalogStore::volumeUnmounted);
    QObject::connect(&watcher, &MountWatcher::renamed, &store, [&store] { store.volumeRenamed(); });
}

std::unique_ptr<MainWindow> buildWindow(CatalogStore& store) {
    // Hooks and translations come before the window, so that they are already in place for
    // anything it reads while being built.
    installHooks();
    QtTranslations::follow();
    auto window = std::make_unique<MainWindow>(store);
    StoreAlerts::install(store, window.get());
    return window;
}

}  // namespace moravela::AppRoot
