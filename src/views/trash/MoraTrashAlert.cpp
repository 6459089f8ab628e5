#include "views/trash/MoraTrashAlert.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <memory>

#include "engines/trash/MoraTrash.h"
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
    alert.exec();
    return alert.clickedButton() == erase;
}

void runOffMainThread(const std::function<void()>& work) {
    std::unique_ptr<QThread> thread(QThread::create(work));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // User input still reaches the windows, whose actions stay disabled until this returns;
    // the loop ends once the thread has finished.
    if (!thread->isFinished()) {
        loop.exec();
    }
    thread->wait();
}

}  // namespace moravela::MoraTrashAlert
