/*
 * Keeps one replaceable factory and one counter for each mode in function-local statics, and
 * builds a mode's view from them or from the standard classes.
 */
#include "views/shell/ModeViews.h"

#include "store/CatalogStore.h"
#include "views/advanced/ContentView.h"
#include "views/checkup/CheckupView.h"

namespace moravela {

namespace ModeViews {

namespace {
// Returns a reference, so that set can write through it.
ModeFactory& slot(AppMode mode) {
    static ModeFactory checkup;
    static ModeFactory advanced;
    return mode == AppMode::advanced ? advanced : checkup;
}

int& generationSlot(AppMode mode) {
    static int checkup = 0;
    static int advanced = 0;
    return mode == AppMode::advanced ? advanced : checkup;
}

}  // namespace

// The counter also rises when an empty factory restores the standard view, so holders notice that
// change too.
void set(AppMode mode, ModeFactory factory) {
    slot(mode) = std::move(factory);
    ++generationSlot(mode);
}

int generation(AppMode mode) {
    return generationSlot(mode);
}

ModeFactory factory(AppMode mode) {
    return slot(mode);
}

// An unset factory, or one that returns null, falls back to the standard view.
QWidget* make(AppMode mode, CatalogStore& store, QToolBar& toolbar, QWidget* parent) {
    if (const ModeFactory& build = slot(mode)) {
        if (QWidget* view = build(store, toolbar, parent)) {
            return view;
        }
    }
    if (mode == AppMode::advanced) {
        return new ContentView(store, toolbar, parent);
    }
    return new CheckupView(store, toolbar, parent);
}

}  // namespace ModeViews

}  // namespace moravela
