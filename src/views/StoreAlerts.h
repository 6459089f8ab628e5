#pragma once

#include "store/StoreOperations.h"

class QWidget;

namespace moravela {

class CatalogStore;

// Shows the store's alerts as modal message boxes over parent.
namespace StoreAlerts {

// The message box's answer for one alert: the index of the button pressed (0 for the
// default button of an alert without buttons).
int present(const StoreAlert& alert, QWidget* parent);

// Makes present the store's alert presenter; parent must outlive the store's use of it.
void install(CatalogStore& store, QWidget* parent);

}  // namespace StoreAlerts
}  // namespace moravela
