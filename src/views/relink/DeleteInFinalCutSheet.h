#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include "model/Models.h"
#include "model/StoreTypes.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace moravela {

class CatalogStore;

// "Delete in Final Cut": Moravela never changes Final Cut Pro's database, so this sheet only
// prepares the deletion the person makes there: it lists the library's missing media, puts
// their names on the clipboard, queues the library for a rescan when the person comes back and
// opens it in Final Cut Pro.
class DeleteInFinalCutSheet final : public QDialog {
    Q_OBJECT
  public:
    DeleteInFinalCutSheet(CatalogStore& store, const DeleteInFinalCutRequest& request,
                          QWidget* parent = nullptr);

    // The library's missing media (offline media are not), in the library's order, marked as
    // verified missing or not.
    QList<MediaIssue> missing() const;
    // The names put on the clipboard: each file name without its extension, in order, repeats
    // kept, one per line.
    static QString clipboardText(const QList<MediaIssue>& missing);

    QListWidget* list() const { return list_; }
    QLabel* copiedLabel() const { return copied_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* goButton() const { return go_; }

  private:
    // Copies the names, queues the rescan, opens the library in Final Cut Pro, closes.
    void go();

    CatalogStore& store_;
    DeleteInFinalCutRequest request_;
    QListWidget* list_ = nullptr;
    QLabel* copied_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* go_ = nullptr;
};

}  // namespace moravela
