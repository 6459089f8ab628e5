/*
 * Asks the current FileViewer to show some paths and, if it cannot, opens a warning with advice.
 * show() drives the other functions and does not wait for the user to close the box.
 */
#include "views/RevealInFileManager.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include "model/Localization.h"
#include "platform/FileViewer.h"

namespace moravela::RevealInFileManager {

QString failureText(const QStringList& paths) {
    if (paths.size() == 1) {
        // A single item is named without its folder: “/data/a.txt” appears as “a.txt”.
        return trf("No file manager could show “%@”.", QFileInfo(paths.first()).fileName());
    }
    return trf("No file manager could show the %d items.", static_cast<int>(paths.size()));
}

QString failureAdvice() {
    return moravela::tr(
        "Moravela asks the desktop's file manager to show items, or else opens their folder "
        "with xdg-open. Neither answered on this computer. Install a file manager (such as "
        "Nautilus, Dolphin or Thunar) and the xdg-utils package, then try again.");
}

QMessageBox* failureMessage(QWidget* parent, const QStringList& paths) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("revealFailure"));
    // The box deletes itself once closed, so a caller should not hold on to the plain pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Window modality needs a parent window to block; without one the box blocks the whole
    // application.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setText(failureText(paths));
    box->setInformativeText(failureAdvice());
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

bool show(QWidget* parent, const QStringList& paths) {
    if (paths.isEmpty()) {
        // Nothing to show counts as success, so no message appears.
        return true;
    }
    if (FileViewer::current().reveal(paths)) {
        return true;
    }
    QWidget* over = parent ? parent->window() : nullptr;
    failureMessage(over, paths)->open();
    return false;
}

}  // namespace moravela::RevealInFileManager
