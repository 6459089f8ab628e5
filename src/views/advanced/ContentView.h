#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

#include "model/StoreTypes.h"
#include "views/advanced/LibraryTableModel.h"
#include "views/common/CatalogExportPanel.h"
#include "views/inspector/InspectorView.h"

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTableView;
class QToolBar;
class QToolButton;

namespace moravela {

class CatalogStore;
class EmptyCatalogView;
class JobsBar;
class ListedTotals;
class SidebarModel;
class StatusBar;

// The strip above the table: how to pick libraries, "Select All"/"Deselect All" over the
// listed rows (hidden selected ones stay), "Delete Selected Backups…" while a backup is
// selected, and "Clean…" for the whole selection.
class SelectionBar final : public QWidget {
    Q_OBJECT
  public:
    explicit SelectionBar(QWidget* parent = nullptr);

    // listed: how many rows the table lists; allListedSelected: whether every one of them is
    // selected; backupSelected: whether a selected library is an automatic backup.
    void show(int listed, bool allListedSelected, const QSet<QString>& selection,
              bool backupSelected, bool cleanBuilt, bool backupCleanupBuilt);

    QLabel* hint() const { return hint_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* deleteBackupsButton() const { return deleteBackups_; }
    QPushButton* cleanButton() const { return clean_; }

  Q_SIGNALS:
    void selectAllClicked();
    void deleteBackupsClicked();
    void cleanClicked();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* hint_;
    QPushButton* selectAll_;
    QPushButton* deleteBackups_;
    QPushButton* clean_;
};

// The advanced window's content: the sidebar (catalog filters, disks, trash footer), the
// archive filter, the selection bar and the library table (or the empty-catalog view), a
// column for the inspector, and the jobs and status bars; its items in the window's toolbar
// after the mode picker. The selection, the search, the filters and the sort order live here
// and start afresh with every new view.
class ContentView final : public QWidget {
    Q_OBJECT
  public:
    // Operations of features that are not wired in yet. Each unset member leaves what needs
    // it disabled (the relink of moved archives) or lets the registry decide (sheets).
    struct Hooks {
        // Relinks one library to its moved archive folder; done runs on the main thread.
        std::function<void(CatalogStore&, const QString& libraryID, std::function<void()> done)>
            relinkMovedArchive;
        // Whether a sheet kind can be opened. Unset: the shared registry has a sheet for it.
        std::function<bool(ActiveSheet::Kind)> sheetIsBuilt;
        // The save panels of the export menu. Unset: the standard panels.
        CatalogExportPanel::Seams exportPanel;
        // The inspector's parts that are not wired in yet (its sheetIsBuilt is this one's).
        InspectorView::Hooks inspector;
    };
    static void setHooks(Hooks hooks);
    static Hooks& hooks();

    ContentView(CatalogStore& store, QToolBar& toolbar, QWidget* parent = nullptr);
    ~ContentView() override;

    // ---- State ----
    const QSet<QString>& selection() const { return selection_; }
    void setSelection(const QSet<QString>& ids);
    const SidebarItem& sidebar() const;
    void setSidebar(const SidebarItem& item);
    void setSearch(const QString& text);
    void setArchiveFilter(ArchiveFilter filter);
    void setSortOrder(const SortOrder& order);
    const SortOrder& sortOrder() const;
    bool inspectorShown() const;

    // The window's title for the sidebar choice, and the listed count.
    QString title() const;
    QString subtitle() const;

    // ---- Parts, for tests ----
    LibraryTableModel* model() const { return model_; }
    LibraryFilterProxy* proxy() const { return proxy_; }
    ListedTotals* listedTotals() const { return listedTotals_; }
    SidebarModel* sidebarModel() const { return sidebarModel_; }
    QTableView* table() const { return table_; }
    QListView* sidebarList() const { return sidebarList_; }
    QPushButton* trashFooter() const { return trashFooter_; }
    QLineEdit* searchField() const { return search_; }
    QTabBar* archiveFilterBar() const { return archiveFilter_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    EmptyCatalogView* emptyView() const { return empty_; }
    QWidget* inspector() const { return inspector_; }
    InspectorView* inspectorView() const { return inspectorView_; }
    JobsBar* jobsBar() const { return jobs_; }
    StatusBar* statusBar() const { return status_; }
    bool showsEmptyCatalog() const;
    // True while the table's first rows are made ("Loading the catalog…" shows instead).
    bool showsLoading() const;

    QAction* relinkAllAction() const { return relinkAll_; }
    QToolButton* verifyButton() const { return verify_; }
    QAction* archiveAllAction() const { return archiveAll_; }
    QAction* scanAction() const { return scan_; }
    QAction* openAction() const { return open_; }
    QAction* cleanAction() const { return clean_; }
    QToolButton* exportButton() const { return export_; }
    QAction* inspectorAction() const { return inspectorToggle_; }

    // The row menu for those ids (none for no ids), and the disk menu of one disk; owned by
    // the caller.
    QMenu* rowMenu(const QSet<QString>& ids, QWidget* parent);
    // The library table header's menu: one checked item per column that can be hidden (all
    // but the check box and the name); unticking one hides it, for good (kept in the settings
    // under kHiddenColumnsKey as their keys, comma-separated). Owned by the caller.
    QMenu* columnsMenu(QWidget* parent);
    void setColumnHidden(int column, bool hidden);
    static constexpr const char* kHiddenColumnsKey = "hiddenLibraryColumns";
    // The stored key of a column that can be hidden; empty for the others.
    static QString columnKey(int column);
    // The columns the settings hide.
    static QSet<int> hiddenColumns();
    // Rows sampled to size a column to its content.
    static constexpr int kSizedRows = 200;
    QMenu* diskMenu(const QString& volumeID, QWidget* parent);
    // The export menu as it opens now (its header and three items).
    QMenu* exportMenu() const { return exportMenu_; }
    // The ids the menu or the primary action applies to when a row is used: the selection
    // when the row is selected, else the row alone.
    QSet<QString> idsForRow(int proxyRow) const;
    // Double-click and Return: opens the ids in Final Cut Pro.
    void primaryAction(int proxyRow);
    // Relinks every moved archive folder, one after the other; ignored while it runs and
    // while Final Cut Pro runs.
    void relinkAllMoved();
    bool relinkingMoved() const { return relinking_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildToolbar(QToolBar& toolbar);
    void applyHiddenColumns();
    QWidget* buildSidebar();
    QWidget* buildDetail();
    void retranslate();
    void refresh();
    void scheduleRefresh();
    void refreshToolbar();
    void updateTitle();
    void refreshInspector();
    // The table's selection made the window's: listed, the selected libraries' listed rows.
    void syncSelectionModel(const QList<int>& listed);
    // The listed rows (in order) of those libraries; anyBackup, when given, is set if one of
    // them (listed or not) is an automatic backup.
    QList<int> listedRowsOf(const QSet<QString>& ids, bool* anyBackup = nullptr) const;
    void toggle(const QString& id);
    void userSelectionChanged();
    void sidebarRowChosen();
    void showSidebarChoice();
    void sidebarRebuilt();
    void clicked(int column);
    void openRowMenu(const QPoint& viewportPos, bool keyboard);
    void openDiskMenu(const QPoint& pos);
    void rebuildExportMenu();
    void exportCatalog(ExportFormat format);
    void relinkNext(QStringList ids);
    bool built(ActiveSheet::Kind kind) const;
    QList<LibraryRecord> selectedRecords() const;

    CatalogStore& store_;
    QPointer<QWidget> window_;
    QSet<QString> selection_;
    SortOrder sortOrder_;
    LibraryTableModel* model_;
    LibraryFilterProxy* proxy_;
    ListedTotals* listedTotals_ = nullptr;
    SidebarModel* sidebarModel_;
    QSplitter* splitter_ = nullptr;
    QListView* sidebarList_ = nullptr;
    QPushButton* trashFooter_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    EmptyCatalogView* empty_ = nullptr;
    QLabel* loading_ = nullptr;
    QTabBar* archiveFilter_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
    QTableView* table_ = nullptr;
    QWidget* inspector_ = nullptr;
    InspectorView* inspectorView_ = nullptr;
    JobsBar* jobs_ = nullptr;
    StatusBar* status_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* relinkAll_ = nullptr;
    QToolButton* verify_ = nullptr;
    QMenu* verifyMenu_ = nullptr;
    QAction* archiveAll_ = nullptr;
    QAction* scan_ = nullptr;
    QAction* open_ = nullptr;
    QAction* clean_ = nullptr;
    QToolButton* export_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QAction* inspectorToggle_ = nullptr;
    bool relinking_ = false;
    bool syncing_ = false;
    bool inUserChange_ = false;
    bool refreshScheduled_ = false;
};

}  // namespace moravela
