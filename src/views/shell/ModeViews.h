#pragma once

#include <QWidget>
#include <functional>

#include "model/Settings.h"

class QToolBar;

namespace moravela {

class CatalogStore;

// Builds the view of one mode. It may add its own items to the window's toolbar after the
// mode picker; they are removed with the view when the mode changes.
using ModeFactory =
    std::function<QWidget*(CatalogStore& store, QToolBar& toolbar, QWidget* parent)>;

// Which view each mode shows: the guided check-up and the advanced window, unless a factory
// was set for the mode (tests put their own views in).
namespace ModeViews {
void set(AppMode mode, ModeFactory factory);
ModeFactory factory(AppMode mode);
// Counts the factories set for the mode: a view built before the last one was set is built
// again.
int generation(AppMode mode);
QWidget* make(AppMode mode, CatalogStore& store, QToolBar& toolbar, QWidget* parent);
}  // namespace ModeViews

}  // namespace moravela
