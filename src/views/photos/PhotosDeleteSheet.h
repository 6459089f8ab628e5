#pragma once

#include <QDialog>
#include <QList>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

#include "engines/photos/PhotosDeleteCheck.h"
#include "model/Models.h"
#include "model/Result.h"
#include "model/StoreTypes.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QCheckBox;

namespace moravela {

class CatalogStore;

// Lists the Photos items that match rushes of the request's libraries, with the verdict on
// each, and deletes from Photos the verified items the person ticks, after a confirmation.
// Nothing is ticked by default; a refused item can never be ticked; no button answers Return.
class PhotosDeleteSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Seams {
        // Asks "Delete %d items from Photos?"; true to delete. Unset: a message box.
        std::function<bool(QWidget* parent, int count)> confirm;
    };

    PhotosDeleteSheet(CatalogStore& store, PhotosDeleteRequest request, QWidget* parent = nullptr,
                      Seams seams = {});
    ~PhotosDeleteSheet() override;

    const QList<PhotosDeletable>& rows() const { return rows_; }
    const QSet<QString>& selected() const { return selected_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& message() const { return message_; }
    const CancelToken& token() const { return *token_; }

    // Ticks or unticks a row by its id (what its checkbox does).
    void setTicked(const QString& rowID, bool ticked);
    QList<QCheckBox*> checkBoxes() const { return checks_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* deselectAllButton() const { return deselectAll_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* openButton() const { return open_; }

    // Asks for access and checks every online library of the request, one after another.
    void load();
    // Deletes the ticked verified items after the confirmation.
    void deleteTicked();

    void reject() override;

  private:
    void render();
    void showRows();
    void deleted(const Result<int>& outcome);

    CatalogStore& store_;
    PhotosDeleteRequest request_;
    Seams seams_;
    std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
    QList<PhotosDeletable> rows_;
    QSet<QString> selected_;
    bool loading_ = true;
    bool deleting_ = false;
    std::optional<QString> message_;

    QLabel* spinner_;
    QPushButton* open_;
    QStackedWidget* listArea_;
    QLabel* placeholder_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* messageLabel_;
    QPushButton* selectAll_;
    QPushButton* deselectAll_;
    QPushButton* done_;
    QPushButton* delete_;
    QList<QCheckBox*> checks_;
};

}  // namespace moravela
