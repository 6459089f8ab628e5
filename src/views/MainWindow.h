#pragma once

#include <QMainWindow>
#include <QPointer>

class QAction;
class QMessageBox;
class QTableView;

namespace moravela {

class CatalogStore;
class LibraryListModel;
class ScanStatusLine;

// The application's one main window: the "Catalog" menu, the list of catalogued libraries and
// the scan's status line. Its title stays in English whatever the interface language.
class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(CatalogStore& store, QWidget* parent = nullptr);

    QAction* scanAllAction() const { return scanAll_; }
    QTableView* libraryTable() const { return table_; }
    LibraryListModel* libraryModel() const { return model_; }
    ScanStatusLine* statusLine() const { return status_; }

  private:
    void buildMenus();
    void retranslate();
    void showSaveFailure(const QString& reason);

    CatalogStore& store_;
    QMenu* catalogMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* scanAll_ = nullptr;
    QAction* about_ = nullptr;
    LibraryListModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    ScanStatusLine* status_ = nullptr;
    QPointer<QMessageBox> saveFailureBox_;
};

}  // namespace moravela
