#pragma once

#include <QMainWindow>
#include <QPointer>

class QMessageBox;

namespace moravela {

class CatalogStore;

// The application's one main window. Its title stays in English whatever the interface
// language.
class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(CatalogStore& store, QWidget* parent = nullptr);

  private:
    void buildMenus();
    void showSaveFailure(const QString& reason);

    CatalogStore& store_;
    QPointer<QMessageBox> saveFailureBox_;
};

}  // namespace moravela
