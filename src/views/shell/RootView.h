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
// Each mode's view is built the first time its mode is shown and kept: a switch hides one view
// and its toolbar items and shows the other's, so it costs no build and keeps each view's
// state (its search, its selection, its page).
class RootView final : public QWidget {
    Q_OBJECT
  public:
    RootView(CatalogStore& store, QToolBar& toolbar, SheetRegistry& sheets,
             QWidget* parent = nullptr);

    AppMode mode() const { return mode_; }
    QWidget* modeView() const { return view_; }
    // The view kept for a mode, null before the mode was first shown.
    QWidget* keptView(AppMode mode) const;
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
    // Per mode (checkup, advanced): the kept view, its toolbar items and the factory
    // generation it was built with.
    struct Kept {
        QPointer<QWidget> view;
        QList<QPointer<QAction>> actions;
        int generation = 0;
    };
    Kept kept_[2];
    Kept& kept(AppMode mode) { return kept_[mode == AppMode::advanced ? 1 : 0]; }
    const Kept& kept(AppMode mode) const { return kept_[mode == AppMode::advanced ? 1 : 0]; }
    QPointer<QMessageBox> done_;
    bool modeScheduled_ = false;
    bool doneScheduled_ = false;
};

}  // namespace moravela
