#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace moravela {

class CatalogStore;

// What stands in place of the library list while the catalog holds no library: the logo
// mark, "No libraries yet", what a scan does, and "Scan Disks", disabled while a scan runs.
class EmptyCatalogView final : public QWidget {
    Q_OBJECT
  public:
    explicit EmptyCatalogView(CatalogStore& store, QWidget* parent = nullptr);

    QPushButton* scanButton() const { return scan_; }

  private:
    void retranslate();

    CatalogStore& store_;
    QLabel* title_;
    QLabel* description_;
    QPushButton* scan_;
};

}  // namespace moravela
