#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "model/Settings.h"

class QAction;
class QMessageBox;
class QToolBar;
class QVBoxLayout;

namespace moravela {

class CatalogStore;
class ModePicker;
class SheetRegistry;
class SheetRouter;

// The content of the main window: the view of the stored mode, and what exists once per
// window whatever the mode: the sheet router, the "Done" alert of finished detached jobs and
// the rescan of the libraries queued for the moment the application becomes active again.
// A mode switch deletes the other mode's view with its state.
class RootView final : public QWidget {
    Q_OBJECT
  public:
    RootView(CatalogStore& store, QToolBar& toolbar, SheetRegistry& sheets,
             QWidget* parent = nullptr);

    AppMode mode() const { return mode_; }
    QWidget* modeView() const { return view_; }
    ModePicker* modePicker() const { return picker_; }
    SheetRouter* router() const { return router_; }
    // The "Done" alert on screen, if any.
    QMessageBox* doneAlert() const { return done_; }

    // What the application's return to the front does: the queued libraries are taken out of
    // the store and rescanned; an empty queue starts nothing. True when a rescan started.
    bool rescanQueued();

  private:
    void scheduleMode();
    void showMode();
    void scheduleDone();
    void showDone();

    CatalogStore& store_;
    QToolBar& toolbar_;
    QVBoxLayout* column_;
    ModePicker* picker_;
    QAction* pickerAction_;
    SheetRouter* router_;
    AppMode mode_ = AppMode::checkup;
    QWidget* view_ = nullptr;
    QList<QAction*> modeActions_;
    QPointer<QMessageBox> done_;
    bool modeScheduled_ = false;
    bool doneScheduled_ = false;
};

}  // namespace moravela
