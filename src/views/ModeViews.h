#pragma once

#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

#include "model/Settings.h"

class QMenu;
class QStackedWidget;
class QTableView;
class QToolBar;

namespace moravela {

class CatalogStore;
class EmptyCatalogView;
class JobsBar;
class LibraryListModel;
class StatusBar;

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

// The list of catalogued libraries, or the empty-catalog view while the catalog holds none,
// over the jobs bar and the status bar.
class PlainModeView final : public QWidget {
    Q_OBJECT
  public:
    PlainModeView(CatalogStore& store, AppMode mode, QWidget* parent = nullptr);

    AppMode mode() const { return mode_; }
    QTableView* table() const { return table_; }
    LibraryListModel* model() const { return model_; }
    EmptyCatalogView* emptyView() const { return empty_; }
    JobsBar* jobsBar() const { return jobs_; }
    StatusBar* statusBar() const { return status_; }
    bool showsEmptyCatalog() const;
    // The menu of the row under a click; null below the last row. The caller owns it. A row
    // outside the selection becomes the selection first (as a right click does); "Delete the
    // Library…" acts on that row's library, the cleaning and backup items on the selection.
    QMenu* rowMenu(int row);
    // The library ids of the selected rows.
    QSet<QString> selectedIDs() const;

  private:
    void showContent();

    CatalogStore& store_;
    AppMode mode_;
    QStackedWidget* stack_;
    EmptyCatalogView* empty_;
    QTableView* table_;
    LibraryListModel* model_;
    JobsBar* jobs_;
    StatusBar* status_;
};

}  // namespace moravela
