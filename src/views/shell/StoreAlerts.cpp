/*
 * Turns the store's alerts into blocking message boxes and hands back the index of the pressed
 * button. install() gives the store two callbacks; both end in exec(), which fills the box, runs
 * it and maps the pressed button to its place in alert.buttons.
 */
#include "views/shell/StoreAlerts.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "store/CatalogStore.h"

namespace moravela::StoreAlerts {

namespace {

int exec(QMessageBox& box, const StoreAlert& alert);

}  // namespace

int present(const StoreAlert& alert, QWidget* parent) {
    QMessageBox box(parent);
    return exec(box, alert);
}

WarningAnswer presentWarning(const StoreAlert& alert, const QString& checkboxText,
                             QWidget* parent) {
    QMessageBox box(parent);
    auto* check = new QCheckBox(checkboxText, &box);
    box.setCheckBox(check);
    const int button = exec(box, alert);
    // The checkbox is read whatever button was pressed, and before box, its owner, goes out of
    // scope.
    return {button, check->isChecked()};
}

namespace {

int exec(QMessageBox& box, const StoreAlert& alert) {
    box.setIcon(QMessageBox::Warning);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    if (alert.buttons.isEmpty()) {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return 0;
    }
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        // The first button is the default; the last one cancels (Escape).
        const bool last = i == alert.buttons.size() - 1;
        QPushButton* button = box.addButton(
            alert.buttons[i], last && i > 0 ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        buttons.push_back(button);
        if (i == 0) {
            box.setDefaultButton(button);
        }
        if (last && i > 0) {
            box.setEscapeButton(button);
        }
    }
    box.exec();
    const qsizetype chosen = buttons.indexOf(box.clickedButton());
    // A box closed with no listed button counts as the last one: with three buttons the answer is
    // 2, the cancelling choice.
    return chosen < 0 ? static_cast<int>(alert.buttons.size() - 1) : static_cast<int>(chosen);
}

}  // namespace

void install(CatalogStore& store, QWidget* parent) {
    // Reads as null once the widget is destroyed; a box shown after that has no parent.
    QPointer<QWidget> guard(parent);
    store.setAlertPresenter(
        [guard](const StoreAlert& alert) { return present(alert, guard.data()); });
    store.setWarningPresenter([guard](const StoreAlert& alert, const QString& checkboxText) {
        return presentWarning(alert, checkboxText, guard.data());
    });
}

}  // namespace moravela::StoreAlerts
