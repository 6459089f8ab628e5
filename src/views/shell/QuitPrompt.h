#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/StoreTypes.h"

class QMessageBox;
class QWidget;

namespace moravela {

class CatalogStore;

// The reminder about the application's own trash when the application is about to quit. The
// items still take space on their disks; the user may move them to each disk's Trash, erase
// them for good (after a confirmation), keep them for later or stay in the application.
namespace QuitPrompt {

// One disk's share of the trash.
struct DiskLine {
    QString name;
    qint64 bytes = 0;
    bool connected = false;
};

// What the prompt shows, read afresh from the trash index when it opens.
struct Plan {
    QList<TrashItem> items;
    qint64 totalBytes = 0;
    QList<DiskLine> disks;  // largest first
    QString message;
    QString informativeText;
};

// None for an empty list (the application quits without a word).
// Each item's disk is the one MoraTrash::disk names.
std::optional<Plan> plan(const QList<TrashItem>& items);

enum class Choice { moveToDiskTrash, erase, keep, cancel };

// Where the prompt's alerts are shown; tests answer them without a window.
struct Presenter {
    std::function<Choice(const Plan& plan)> ask;
    // The erase confirmation for the items that can be erased now.
    std::function<bool(const QList<TrashItem>& items)> confirmErase;
    // The lines of the items that stayed, shown before the application quits.
    std::function<void(const QStringList& errors)> showErrors;
};
Presenter standardPresenter(QWidget* parent);
// The prompt's alert: the first button is the default, Escape cancels. The button pressed
// reads as a choice (cancel when none was).
QMessageBox* makeAlert(const Plan& plan, QWidget* parent);
Choice choice(const QMessageBox& alert);

// Runs the prompt; true when the application may quit. Emptying and erasing touch exactly the
// items listed when the prompt opened, of connected disks, after the store stopped its work.
bool run(CatalogStore& store, const Presenter& presenter);

}  // namespace QuitPrompt
}  // namespace moravela
