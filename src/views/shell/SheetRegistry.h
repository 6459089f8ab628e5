#pragma once

#include <QDialog>
#include <QHash>
#include <functional>

#include "model/StoreTypes.h"

class QLabel;
class QPushButton;

namespace moravela {

class CatalogStore;

// Builds the dialog of one feature sheet for the sheet value the store holds, as a child of
// the main window. The router shows it window-modal and deletes it when it closes.
using SheetFactory =
    std::function<QDialog*(CatalogStore& store, const ActiveSheet& sheet, QWidget* parent)>;

// Which dialog each kind of sheet opens. A kind without a factory opens a placeholder with
// "Close", so every opener can be tried before its sheet exists.
class SheetRegistry final {
  public:
    // The registry of the application, filled with the feature sheets on first use.
    static SheetRegistry& shared();

    void add(ActiveSheet::Kind kind, SheetFactory factory);
    void remove(ActiveSheet::Kind kind);
    // Null when the kind has no sheet yet.
    SheetFactory factory(ActiveSheet::Kind kind) const;
    // The kind's dialog, or the placeholder.
    QDialog* make(CatalogStore& store, const ActiveSheet& sheet, QWidget* parent) const;

  private:
    QHash<int, SheetFactory> factories_;
};

// Registers every feature sheet, one line per sheet (in SheetTable.cpp).
void registerFeatureSheets(SheetRegistry& registry);

// Stands in for a sheet that is not built yet: says so and closes.
class PlaceholderSheet final : public QDialog {
    Q_OBJECT
  public:
    PlaceholderSheet(const ActiveSheet& sheet, QWidget* parent = nullptr);

    QPushButton* closeButton() const { return close_; }

  private:
    QPushButton* close_;
};

}  // namespace moravela
