#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

#include "engines/cleanup/DeletionPlan.h"
#include "model/StoreTypes.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace moravela {

class CatalogStore;

// Deletes one catalogued library with its automatic backups and, when ticked, its archive
// folder: the plan is built once in the background when the sheet opens, the person unticks
// what should stay, and the ticked items go to the application's trash of their own disk.
// Afterwards the trash index is read again and the library and backups that are gone leave
// the catalog, also when the sheet was closed meanwhile. No button answers Return.
class DeleteLibrarySheet final : public QDialog {
    Q_OBJECT
  public:
    // The engine's two steps, replaceable for tests; unset means DeletionPlan itself.
    struct Seams {
        std::function<DeletionPlan(const QString& libraryID, const QString& libraryPath,
                                   const QList<LibraryReference>& others, bool diskConnected)>
            build;
        std::function<QStringList(const QList<DeletionItem>& items, const QString& libraryName)>
            execute;
    };

    DeleteLibrarySheet(CatalogStore& store, const DeleteLibraryRequest& request,
                       QWidget* parent = nullptr, Seams seams = {});

    const std::optional<DeletionPlan>& plan() const { return plan_; }
    const QStringList& errors() const { return errors_; }
    bool isWorking() const { return working_; }
    // The sum of the ticked items' sizes.
    qint64 chosenBytes() const;

    QPushButton* deleteButton() const { return delete_; }
    QPushButton* cancelButton() const { return cancel_; }
    QList<QCheckBox*> checkBoxes() const { return boxes_; }
    QLabel* sharedNote() const { return shared_; }
    QLabel* finalCutNote() const { return finalCut_; }
    QLabel* errorLines() const { return errorLines_; }
    QProgressBar* spinner() const { return spinner_; }

  public Q_SLOTS:
    // Brings the button, its title and the warnings in line with the state now.
    void refresh();

  private:
    void load();
    void showPlan();
    // The display names of the libraries with these ids, sorted, each once.
    QStringList userNames(const QStringList& ids) const;
    // The delete button: the store looks for Final Cut Pro afresh, then removeChecked moves
    // the checked items unless it runs.
    void remove();
    void removeChecked();
    // Back to the choice: the boxes of connected items can be ticked again.
    void endWork();
    void finishRun(const QStringList& lines);

    CatalogStore& store_;
    DeleteLibraryRequest request_;
    Seams seams_;
    std::optional<DeletionPlan> plan_;
    QStringList errors_;
    bool working_ = false;

    QLabel* name_;
    QProgressBar* spinner_;
    QScrollArea* list_;
    QVBoxLayout* rows_;
    QList<QCheckBox*> boxes_;
    QLabel* shared_;
    QLabel* finalCut_;
    QLabel* errorLines_;
    QPushButton* cancel_;
    QPushButton* delete_;
};

}  // namespace moravela
