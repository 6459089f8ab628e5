/*
 * Keeps the view of the stored mode in place and reacts to three outside signals: a settings
 * change, a change of the store's job summaries and the application becoming active. The first two
 * only set a flag and post a zero-delay timer, so a burst of them ends in a single showMode or
 * showDone; activation calls rescanQueued directly. showMode treats a view and the toolbar items
 * it added as one unit, hidden, shown or thrown away together. The "Done" alerts form a chain in
 * which closing one schedules the next.
 */
#include "views/shell/RootView.h"

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/shell/ModePicker.h"
#include "views/shell/ModeViews.h"
#include "views/shell/SheetRouter.h"

namespace moravela {

RootView::RootView(CatalogStore& store, QToolBar& toolbar, SheetRegistry& sheets, QWidget* parent)
    : QWidget(parent),
      store_(store),
      toolbar_(toolbar),
      column_(new QVBoxLayout(this)),
      picker_(new ModePicker(&toolbar)),
      router_(nullptr) {
    setObjectName(QStringLiteral("rootView"));
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The picker's action must be in the toolbar before showMode first runs: showMode gives a mode
    // every action that appears while its view is built, and would otherwise hide the picker along
    // with that view.
    pickerAction_ = toolbar_.addWidget(picker_);
    router_ = new SheetRouter(store_, this, sheets);

    mode_ = storedAppMode();
    showMode();

    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("appMode")) {
            scheduleMode();
        }
    });
    connect(&store_, &CatalogStore::jobSummariesChanged, this, &RootView::scheduleDone);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    rescanQueued();
                }
            });
    // Summaries that were in the store before the connection above was made raise no signal here,
    // so the first alert is scheduled by hand.
    if (!store_.jobSummaries().isEmpty()) {
        scheduleDone();
    }
}

bool RootView::rescanQueued() {
    QSet<QString> queued;
    // Emptied before the rescan starts: a second return meanwhile does not queue them again.
    std::swap(queued, store_.rescanOnReturn());
    if (queued.isEmpty()) {
        return false;
    }
    store_.rescan(queued);
    return true;
}

void RootView::scheduleMode() {
    if (modeScheduled_) {
        return;
    }
    modeScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        modeScheduled_ = false;
        // The stored mode is read when the timer fires, not when the setting changed: a switch to
        // the other mode and back before then finds mode_ still equal and leaves the view alone.
        if (storedAppMode() != mode_ || view_ == nullptr) {
            mode_ = storedAppMode();
            showMode();
        }
    });
}

QWidget* RootView::keptView(AppMode mode) const {
    return kept(mode).view;
}

void RootView::showMode() {
    // Painting stays off until the end of the method, so hiding one view and showing the other
    // appear as one step.
    setUpdatesEnabled(false);
    const AppMode other = mode_ == AppMode::advanced ? AppMode::checkup : AppMode::advanced;
    // The other mode's view and its toolbar items step aside, kept as they are.
    if (Kept& away = kept(other); away.view) {
        away.view->hide();
        for (const QPointer<QAction>& action : std::as_const(away.actions)) {
            if (action) {
                action->setVisible(false);
            }
        }
    }
    Kept& shown = kept(mode_);
    if (shown.view && shown.generation != ModeViews::generation(mode_)) {
        // Another factory was set for the mode since: its view replaces the kept one.
        for (const QPointer<QAction>& action : std::as_const(shown.actions)) {
            if (action) {
                toolbar_.removeAction(action);
                action->deleteLater();
            }
        }
        column_->removeWidget(shown.view);
        shown.view->hide();
        shown.view->deleteLater();
        // An empty slot sends control into the building branch below, which a replaced view thus
        // shares with a mode shown for the first time.
        shown = Kept{};
    }
    if (!shown.view) {
        // The toolbar is compared before and after the build to learn which actions belong to the
        // view: with picker before and picker, a, b after, a and b are recorded. Hidden actions of
        // the other mode are in the first list too, so they are not claimed.
        const QList<QAction*> before = toolbar_.actions();
        shown.generation = ModeViews::generation(mode_);
        shown.view = ModeViews::make(mode_, store_, toolbar_, this);
        for (QAction* action : toolbar_.actions()) {
            if (!before.contains(action)) {
                shown.actions.push_back(action);
            }
        }
        column_->addWidget(shown.view);
    }
    for (const QPointer<QAction>& action : std::as_const(shown.actions)) {
        if (action) {
            action->setVisible(true);
        }
    }
    view_ = shown.view;
    view_->show();
    // A view with a keyboard entry point (the advanced window's table) takes the focus from
    // the mode picker, so the arrows move through the libraries at once.
    if (view_->focusProxy()) {
        view_->setFocus(Qt::OtherFocusReason);
    }
    setUpdatesEnabled(true);
}

void RootView::scheduleDone() {
    if (doneScheduled_) {
        return;
    }
    doneScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        doneScheduled_ = false;
        showDone();
    });
}

void RootView::showDone() {
    // One alert at a time: while done_ is set, further summaries wait in the store, and the
    // finished handler below asks again.
    if (done_ || store_.jobSummaries().isEmpty()) {
        return;
    }
    auto* alert = new QMessageBox(window());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("doneAlert"));
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(moravela::tr("Done"));
    alert->setText(moravela::tr("Done"));
    alert->setInformativeText(store_.jobSummaries().first());
    alert->setStandardButtons(QMessageBox::Ok);
    alert->button(QMessageBox::Ok)->setText(moravela::tr("OK"));
    alert->setWindowModality(Qt::WindowModal);
    done_ = alert;
    // Each dismissal removes exactly the summary it showed; the next one follows.
    connect(alert, &QDialog::finished, this, [this] {
        // The alert object still exists at this point, so done_ is cleared by hand; left set, it
        // would make the next showDone return without showing the following summary.
        done_ = nullptr;
        if (!store_.jobSummaries().isEmpty()) {
            store_.dismissJobSummary();
        }
        scheduleDone();
    });
    alert->open();
}

}  // namespace moravela
