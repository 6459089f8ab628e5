/*
 * Asks for consent before trash items are erased and reports the answer. It erases nothing itself,
 * so the caller has to act on a true result.
 */
#include "views/MoraTrashAlert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "engines/fileops/MoraTrash.h"
#include "model/Localization.h"

namespace moravela::MoraTrashAlert {

bool confirmErase(const QList<TrashItem>& items) {
    if (items.isEmpty()) {
        return false;
    }
    const MoraTrash::EraseConfirmation texts = MoraTrash::eraseConfirmation(items);
    QMessageBox alert;
    alert.setIcon(QMessageBox::Critical);
    alert.setText(texts.message);
    alert.setInformativeText(texts.informativeText);
    QPushButton* cancel = alert.addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* erase =
        alert.addButton(moravela::tr("Erase Permanently"), QMessageBox::DestructiveRole);
    // Return must never erase: Cancel is the default button and Escape cancels.
    erase->setAutoDefault(false);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    // Blocks in a nested event loop until the alert is closed.
    alert.exec();
    // Compares the button because exec() returns an opaque value for custom buttons; every way out
    // other than the erase button gives false.
    return alert.clickedButton() == erase;
}

}  // namespace moravela::MoraTrashAlert
