#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>

#include "views/common/CatalogExportPanel.h"
#include "views/shell/QuitPrompt.h"

class QAction;
class QMessageBox;
class QToolBar;

namespace moravela {

class CatalogStore;
class JobsBar;
class RootView;
class SheetRegistry;
class StatusBar;

// The application's one main window: the File, Catalog and Help menus, one toolbar the mode
// fills, and the root view. Its title stays in English whatever the interface language.
// Closing it quits the application (settings window included), after the reminder about the
// application's own trash.
class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    // The panels and alerts the window opens, replaceable so that tests never block. An empty
    // member gets the standard one.
    struct Seams {
        QuitPrompt::Presenter quitPrompt;
        CatalogExportPanel::Seams exportPanel;
        // "Verify an Archive…": asks for a folder, then opens its verification sheet.
        std::function<void(CatalogStore& store, QWidget* parent)> chooseArchiveToVerify;
        std::function<void()> showSettings;
        // Ends the application once the window may close.
        std::function<void()> quit;
    };

    explicit MainWindow(CatalogStore& store, QWidget* parent = nullptr);
    MainWindow(CatalogStore& store, Seams seams, SheetRegistry* sheets = nullptr,
               QWidget* parent = nullptr);

    // The Catalog menu's rows, in menu order (dividers are null).
    enum CatalogRow {
        scanAllRow,
        verifyAllRow,
        checkAgainRow,
        archiveAllRow,
        exportCsvRow = 5,
        exportJsonRow,
        exportIssuesRow,
        orphansRow = 9,
        verifyArchiveRow,
        trashRow,
    };
    QAction* catalogAction(CatalogRow row) const;
    QAction* scanAllAction() const { return catalogAction(scanAllRow); }
    QAction* settingsAction() const { return settings_; }
    QAction* quitAction() const { return quit_; }
    QAction* aboutAction() const { return about_; }
    QToolBar* toolbar() const { return toolbar_; }
    RootView* rootView() const { return root_; }

    // The bars at the bottom of the mode shown now.
    StatusBar* statusLine() const;
    JobsBar* jobsBar() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenus();
    void retranslate();
    void updateEnabled();
    void exportCatalog(ExportFormat format);
    void showSaveFailure(const QString& reason);

    CatalogStore& store_;
    Seams seams_;
    QToolBar* toolbar_ = nullptr;
    RootView* root_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* catalogMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QList<QAction*> catalogRows_;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* about_ = nullptr;
    QPointer<QMessageBox> saveFailureBox_;
    bool quitting_ = false;
};

}  // namespace moravela
