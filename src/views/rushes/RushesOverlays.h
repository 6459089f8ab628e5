#pragma once

#include <QMessageBox>
#include <QPointer>

#include "views/photos/PhotosDeleteSheet.h"

class QWidget;

namespace moravela {

class CatalogStore;
class RushesSheet;

// The two windows the rushes sheet shows over itself: the confirmation before a take-out from
// its result screen, and the "Delete from Photos" sheet. Each is shown while the sheet's flag
// (confirmTakeOut, showPhotosDelete) is set, and clears it when it closes.
namespace RushesOverlays {

// The confirmation, not yet shown: "Take Out of the Library" answers Return and calls
// takeOutNow(); "Cancel" answers Escape and does nothing. Deletes itself once closed.
QMessageBox* takeOutConfirmation(RushesSheet& sheet, QWidget* parent);

// The Photos-delete sheet for every library the rushes sheet was opened for (online or not),
// from a fresh request; shown window-modal over parent. Deletes itself once closed.
PhotosDeleteSheet* photosDelete(CatalogStore& store, RushesSheet& sheet, QWidget* parent,
                                PhotosDeleteSheet::Seams seams = {});

// Presents each of the two while its flag is set, for as long as sheet and parent live.
void attach(CatalogStore& store, RushesSheet& sheet, QWidget* parent);

}  // namespace RushesOverlays
}  // namespace moravela
