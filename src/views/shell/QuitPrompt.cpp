/*
 * Decides whether the application may quit while its own trash holds items. run reads the trash,
 * plan turns the items into the text to show, and the presenter asks; run then carries out the
 * choice and returns true to quit or false to stay. Moving and erasing first shut the store down,
 * then work off the main thread on the ids of the items the user was shown. The presenter's
 * functions are the only dialogs, so run can be driven without any window.
 */
#include "views/shell/QuitPrompt.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/trash/MoraTrashAlert.h"

namespace moravela::QuitPrompt {

namespace {

QSet<QUuid> idsOf(const QList<TrashItem>& items) {
    QSet<QUuid> ids;
    for (const TrashItem& item : items) {
        ids.insert(item.id);
    }
    return ids;
}

}  // namespace

// Nothing is returned for an empty list, which run takes as leave to quit without asking. Sizes
// are summed by disk name: items of 2 GB on A, 5 GB on B and 1 GB on A give a total of 8 GB and
// the lines B with 5, then A with 3.
std::optional<Plan> plan(const QList<TrashItem>& items) {
    if (items.isEmpty()) {
        return std::nullopt;
    }
    Plan out;
    out.items = items;
    for (const TrashItem& item : items) {
        out.totalBytes += item.size;
        const MoraTrash::Disk disk = MoraTrash::disk(item);
        auto it = std::find_if(out.disks.begin(), out.disks.end(),
                               [&](const DiskLine& line) { return line.name == disk.name; });
        if (it == out.disks.end()) {
            out.disks.push_back({disk.name, 0, disk.connected});
            // Adding a line may move the list's storage, so the iterator is taken again.
            it = out.disks.end() - 1;
        }
        it->bytes += item.size;
    }
    // A stable sort keeps disks of equal size in the order their items came.
    std::stable_sort(out.disks.begin(), out.disks.end(),
                     [](const DiskLine& a, const DiskLine& b) { return a.bytes > b.bytes; });
    QStringList lines;
    for (const DiskLine& line : std::as_const(out.disks)) {
        // A disconnected disk shows no size of its own, though its bytes do count in the total.
        lines << (line.connected ? trf("%@: %@", line.name, byteCountText(line.bytes))
                                 : trf("%@: disconnected, kept for later", line.name));
    }
    out.message = moravela::tr("Empty the Moravela trash?");
    out.informativeText =
        trf("%d items (%@) are waiting in the Moravela trash. They stay on their own disk: "
            "nothing is copied to your Mac.",
            items.size(), byteCountText(out.totalBytes)) +
        QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
        moravela::tr(
            "Space is only freed when you empty the Finder's Trash, or with “Erase "
            "Permanently”.");
    return out;
}

bool run(CatalogStore& store, const Presenter& presenter) {
    const std::optional<Plan> shown = plan(MoraTrash::read());
    if (!shown) {
        return true;
    }
    switch (presenter.ask(*shown)) {
        case Choice::keep:
            return true;
        case Choice::cancel:
            return false;
        case Choice::moveToDiskTrash: {
            // Workers still running could be moving items into the trash: they stop first.
            store.shutdown(CatalogStore::kQuitWait);
            std::optional<Result<QStringList>> emptied;
            // The ids are gathered before the work starts, so items that reached the trash after
            // the prompt was filled are left alone. The result is written by reference and read
            // right below, which relies on the helper returning only once the work is done.
            MoraTrashAlert::runOffMainThread(
                [&, ids = idsOf(shown->items)] { emptied = MoraTrash::emptyToSystemTrash(ids); });
            // A failure of the whole operation becomes a list of one message, shown the same way
            // as errors on single items. Neither stops the quit.
            const QStringList errors =
                emptied->ok() ? **emptied : QStringList{emptied->failure().message()};
            if (!errors.isEmpty() && presenter.showErrors) {
                presenter.showErrors(errors);
            }
            return true;
        }
        case Choice::erase: {
            // Only what can be erased now is confirmed: items of unplugged disks stay.
            QList<TrashItem> connected;
            for (const TrashItem& item : shown->items) {
                if (MoraTrash::disk(item).connected) {
                    connected.push_back(item);
                }
            }
            // With every disk of the listed items unplugged there is nothing to confirm, and the
            // application quits with the trash unchanged.
            if (connected.isEmpty()) {
                return true;
            }
            // Refusing here cancels the quit. The store is shut down only after this answer, so a
            // refusal leaves its workers running.
            if (!presenter.confirmErase(connected)) {
                return false;
            }
            store.shutdown(CatalogStore::kQuitWait);
            std::optional<Result<MoraTrash::EraseResult>> erased;
            MoraTrashAlert::runOffMainThread(
                [&, ids = idsOf(connected)] { erased = MoraTrash::eraseForever(ids); });
            const QStringList errors =
                erased->ok() ? (*erased)->errors : QStringList{erased->failure().message()};
            if (!errors.isEmpty() && presenter.showErrors) {
                presenter.showErrors(errors);
            }
            return true;
        }
    }
    // Reached just for a value outside the enum, which then keeps the application open.
    return false;
}

// The caller owns the box and must delete it unless the parent does. Each button carries its
// Choice as a property, so reading the answer depends neither on the translated text nor on the
// button order.
QMessageBox* makeAlert(const Plan& plan, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("quitPrompt"));
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Moravela"));
    box->setText(plan.message);
    box->setInformativeText(plan.informativeText);
    QPushButton* move =
        box->addButton(moravela::tr("Move to Each Disk's Trash"), QMessageBox::AcceptRole);
    QPushButton* erase =
        box->addButton(moravela::tr("Erase Permanently…"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(moravela::tr("Keep for Later"), QMessageBox::ActionRole);
    QPushButton* cancel = box->addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
    move->setProperty("quitChoice", static_cast<int>(Choice::moveToDiskTrash));
    erase->setProperty("quitChoice", static_cast<int>(Choice::erase));
    keep->setProperty("quitChoice", static_cast<int>(Choice::keep));
    cancel->setProperty("quitChoice", static_cast<int>(Choice::cancel));
    // These buttons would otherwise become the default when they take the focus.
    for (QPushButton* b : {erase, keep, cancel}) {
        b->setAutoDefault(false);
    }
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    return box;
}

// A box that ended without a clicked button counts as cancel, so the application stays open.
Choice choice(const QMessageBox& alert) {
    const QAbstractButton* clicked = alert.clickedButton();
    if (!clicked) {
        return Choice::cancel;
    }
    return static_cast<Choice>(clicked->property("quitChoice").toInt());
}

// The functions keep the parent pointer, so the parent must outlive the presenter.
Presenter standardPresenter(QWidget* parent) {
    Presenter presenter;
    presenter.ask = [parent](const Plan& plan) {
        // The box is freed after its choice has been read; otherwise each refused quit would leave
        // one more child on the parent.
        std::unique_ptr<QMessageBox> box(makeAlert(plan, parent));
        box->exec();
        return choice(*box);
    };
    presenter.confirmErase = [](const QList<TrashItem>& items) {
        return MoraTrashAlert::confirmErase(items);
    };
    presenter.showErrors = [parent](const QStringList& errors) {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Moravela"));
        box.setText(moravela::tr("Some items stay in the Moravela trash."));
        box.setInformativeText(errors.join(QLatin1Char('\n')));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    };
    return presenter;
}

}  // namespace moravela::QuitPrompt
