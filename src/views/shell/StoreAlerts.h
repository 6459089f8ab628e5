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
// The same with a checkbox titled checkboxText under the text; its state comes back with the
// button.
WarningAnswer presentWarning(const StoreAlert& alert, const QString& checkboxText, QWidget* parent);

// Makes present and presentWarning the store's presenters; parent must outlive the store's use of
// it.
void install(CatalogStore& store, QWidget* parent);

}  // namespace StoreAlerts
}  // namespace moravela
