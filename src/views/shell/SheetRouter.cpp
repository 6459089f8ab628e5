/*
 * Keeps the dialog on screen in step with the sheet named by the store. Changes of the store are
 * gathered into one deferred sync, which compares ids and closes, opens or leaves the dialog. The
 * other way round, a dialog the user closes clears the sheet in the store.
 */
#include "views/shell/SheetRouter.h"

#include <QDialog>
#include <QTimer>

#include "store/CatalogStore.h"
#include "views/common/ScreenFit.h"
#include "views/shell/SheetRegistry.h"

namespace moravela {

SheetRouter::SheetRouter(CatalogStore& store, QWidget* window, SheetRegistry& registry)
    : QObject(window), store_(store), window_(window), registry_(registry) {
    connect(&store_, &CatalogStore::sheetChanged, this, &SheetRouter::schedule);
    // A sheet set before the connection was made sends no signal here.
    if (store_.sheet()) {
        schedule();
    }
}

void SheetRouter::schedule() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        sync();
    });
}

void SheetRouter::closeOpen() {
    if (!dialog_) {
        id_.clear();
        return;
    }
    QDialog* old = dialog_;
    dialog_ = nullptr;
    id_.clear();
    // Unheard: the store already names another sheet, or none.
    old->disconnect(this);
    old->close();
    old->deleteLater();
}

void SheetRouter::sync() {
    const std::optional<ActiveSheet>& sheet = store_.sheet();
    if (!sheet) {
        closeOpen();
        return;
    }
    const QString id = sheet->id();
    // The id alone decides: a new sheet value with the same id leaves the open dialog untouched.
    if (dialog_ && id == id_) {
        return;
    }
    closeOpen();
    QDialog* dialog = registry_.make(store_, *sheet, window_->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    ScreenFit::keep(dialog, window_->window());
    dialog_ = dialog;
    id_ = id;
    connect(dialog, &QDialog::finished, this, [this, dialog, id] {
        if (dialog_ == dialog) {
            dialog_ = nullptr;
            id_.clear();
        }
        // If the store moved on to sheet B while A was being closed, the ids differ and B is left
        // in place for the pending sync to open.
        if (store_.sheet() && store_.sheet()->id() == id) {
            store_.setSheet(std::nullopt);
        }
    });
    dialog->open();
}

}  // namespace moravela
