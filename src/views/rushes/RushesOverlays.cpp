/*
 * Builds the two windows that sit over the rushes sheet and ties them to flags in the sheet's
 * state. attach() listens for the sheet's changed signal and opens a window when its flag is set
 * and none of its kind is up. When a window finishes, its handler clears the flag through the
 * sheet, so a later change can open a new one. The windows hold the sheet weakly and delete
 * themselves on closing.
 */
#include "views/rushes/RushesOverlays.h"

#include <QPushButton>
#include <QUuid>
#include <QWidget>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "store/rushes/RushesSheet.h"

namespace moravela::RushesOverlays {

QMessageBox* takeOutConfirmation(RushesSheet& sheet, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    // Window modality needs a parent window to block; without one the box blocks the whole
    // application instead.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setText(moravela::tr("Take the rushes out of the library?"));
    box->setInformativeText(
        trf("The rushes stored inside %@ go to the Moravela trash and are replaced by links to "
            "their copy in the archive. Final Cut Pro still finds them and the library becomes "
            "lighter. You can undo it, and nothing is deleted until you empty the Moravela "
            "trash.",
            sheet.takeOutLibraryNames()));
    QPushButton* takeOut =
        box->addButton(moravela::tr("Take Out of the Library"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(takeOut);
    box->setEscapeButton(cancel);
    QPointer<RushesSheet> target(&sheet);
    QObject::connect(box, &QMessageBox::finished, box, [box, takeOut, target] {
        // With buttons added by text, the value finished carries is opaque, so the answer is read
        // from the clicked button; Escape counts as Cancel.
        const bool confirmed = box->clickedButton() == takeOut;
        if (!target) {
            return;
        }
        // The flag goes down before the take-out starts, so a change reported by takeOutNow() no
        // longer asks for a confirmation.
        target->setConfirmTakeOut(false);
        if (confirmed) {
            target->takeOutNow();
        }
    });
    return box;
}

PhotosDeleteSheet* photosDelete(CatalogStore& store, RushesSheet& sheet, QWidget* parent,
                                PhotosDeleteSheet::Seams seams) {
    PhotosDeleteRequest request;
    request.id = QUuid::createUuid();
    request.libraryIDs = sheet.request().libraryIDs;
    auto* window = new PhotosDeleteSheet(store, request, parent, std::move(seams));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<RushesSheet> target(&sheet);
    QObject::connect(window, &QDialog::finished, window, [target] {
        if (target) {
            target->setShowPhotosDelete(false);
        }
    });
    return window;
}

void attach(CatalogStore& store, RushesSheet& sheet, QWidget* parent) {
    // The handler's captures are const, so the window pointers live in shared holders it can still
    // write to. Each QPointer turns null when its window deletes itself, which is what allows the
    // next one to open.
    auto alert = std::make_shared<QPointer<QMessageBox>>();
    auto photos = std::make_shared<QPointer<PhotosDeleteSheet>>();
    // parent is the connection's context: the handler goes away with it, and unlike in the two
    // builders it must not be null.
    QObject::connect(&sheet, &RushesSheet::changed, parent,
                     [&store, &sheet, parent, alert, photos] {
                         if (sheet.state().confirmTakeOut && !*alert) {
                             *alert = takeOutConfirmation(sheet, parent);
                             (*alert)->open();
                         }
                         if (sheet.state().showPhotosDelete && !*photos) {
                             *photos = photosDelete(store, sheet, parent);
                             (*photos)->open();
                         }
                     });
}

}  // namespace moravela::RushesOverlays
