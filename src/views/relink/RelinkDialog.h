#pragma once

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <optional>

#include "model/StoreTypes.h"
#include "store/relink/RelinkSheet.h"
#include "views/common/PhaseSheet.h"
#include "views/relink/IssueList.h"

class QTimer;
class QVBoxLayout;

namespace moravela {

class CatalogStore;

// The window of "Find & Relink Missing Media": the header, then the screen of the sheet
// state's phase (review, working, done), built again from the state whenever it or the store's
// matches change.
//
// Keys: review, Return relinks (when the relink button is enabled) and Escape closes; working,
// Return continues in the background and Escape stops (a relink; an undo takes no key); done,
// Return is "Done" and Escape does nothing.
class RelinkDialog final : public PhaseSheet {
    Q_OBJECT
  public:
    struct Seams {
        // The open panel of "Choose…" in an issue row: gets its message, returns the chosen
        // file or none. Unset: the platform's file dialog.
        std::function<std::optional<QString>(const QString& message)> chooseFile;
        // The folder panel of "Search in a Folder…". Unset: the platform's folder dialog.
        std::function<std::optional<QString>()> chooseFolder;
        // "Choose…" beside a space problem: true when another parent folder was chosen. Unset:
        // ArchiveIntake::chooseOtherDisk with its folder panel.
        std::function<bool(const QSet<QString>& ids)> chooseOtherDisk;
    };

    // With start set, the sheet starts (lists the issues, searches) the first time the window
    // is shown.
    RelinkDialog(CatalogStore& store, const RelinkRequest& request, QWidget* parent = nullptr,
                 bool start = true, Seams seams = {});
    ~RelinkDialog() override;

    RelinkSheet& sheet() { return *sheet_; }

    // The widgets of the screen shown now, for tests; null when that screen is not shown.
    QWidget* searchLine() const { return searchLine_; }
    QPushButton* photosButton() const { return photosButton_; }
    QPushButton* folderButton() const { return folderButton_; }
    QPushButton* relinkButton() const { return relinkButton_; }
    QPushButton* undoButton() const { return undoButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    QPushButton* openButton() const { return openButton_; }
    QPushButton* backgroundButton() const { return backgroundButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    IssueList* issueList() const { return list_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* workingLabel() const { return workingText_; }
    QLabel* itemLabel() const { return item_; }
    QLabel* doneTitle() const { return doneTitle_; }

    static constexpr int kTickMilliseconds = 500;

  public Q_SLOTS:
    // Builds the screen of the phase again from the state.
    void redraw();
    // Reads the running relink's progress into the working screen.
    void tick() override;

  protected:
    void screenKey(Key key) override;
    void firstShown() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* header(QWidget* parent);
    QWidget* reviewView();
    QWidget* workingView();
    QWidget* doneView();
    void addSearchLine(QVBoxLayout* column, QWidget* parent);
    void addPhotosResult(QVBoxLayout* column, QWidget* parent);
    void addList(QVBoxLayout* column, QWidget* parent);
    void addLegend(QVBoxLayout* column, QWidget* parent);
    void addWarnings(QVBoxLayout* column, QWidget* parent);
    void addReviewButtons(QVBoxLayout* column, QWidget* parent);
    QWidget* issueRow(int index, QWidget* parent);

    void relinkIfAllowed();
    void continueInBackground();
    void chooseFile(const RelinkItem& item);
    void searchFolder();

    CatalogStore& store_;
    Seams seams_;
    RelinkSheet* sheet_;
    bool startOnShow_;
    QPointer<QWidget> searchLine_;
    QPointer<QPushButton> photosButton_;
    QPointer<QPushButton> folderButton_;
    QPointer<QPushButton> relinkButton_;
    QPointer<QPushButton> undoButton_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QPushButton> doneButton_;
    QPointer<QPushButton> openButton_;
    QPointer<QPushButton> backgroundButton_;
    QPointer<QPushButton> stopButton_;
    QPointer<IssueList> list_;
    QPointer<QProgressBar> bar_;
    QPointer<QLabel> percent_;
    QPointer<QLabel> workingText_;
    QPointer<QLabel> item_;
    QPointer<QLabel> doneTitle_;
    int scrolled_ = 0;
    // Whether the working screen shown now is a relink's (with its job) or an undo's.
    bool shownJob_ = false;
};

}  // namespace moravela
