#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <functional>
#include <optional>

#include "model/StoreTypes.h"
#include "store/rushes/RushesSheet.h"
#include "views/common/PhaseSheet.h"

class QTimer;
class QVBoxLayout;

namespace moravela {

class CatalogStore;

// The window of the rushes sheet: it shows the screen of the sheet state's phase (loading,
// setup, working, result) and calls the state's actions. Every change of the state redraws the
// current screen.
//
// Keys: loading, Escape cancels and closes; setup, Return starts (when allowed) and Escape
// closes without cancelling; working, Escape stops and Return does nothing; while linking no
// key acts; result, Return is "Done" and Escape does nothing.
class RushesDialog final : public PhaseSheet {
    Q_OBJECT
  public:
    struct Seams {
        // The folder panel: gets the folder to open in (may be empty), returns the chosen
        // folder or none when cancelled. Unset means the platform's folder dialog.
        std::function<std::optional<QString>(const QString& start)> chooseFolder;
        // Where Photos access is granted; unset means the settings window at its Photos
        // library, which stands for the system's privacy settings here.
        std::function<void()> openPhotosSettings;
    };

    // With load set, the loading starts the first time the window is shown.
    RushesDialog(CatalogStore& store, const RushesRequest& request, QWidget* parent = nullptr,
                 bool load = true, Seams seams = {});
    ~RushesDialog() override;

    RushesSheet& sheet() { return *sheet_; }
    // The setup screen's scroll area, the start button and the progress bar of the screen shown
    // now; null when that screen is not shown.
    QScrollArea* setupScroll() const { return scroll_; }
    QPushButton* startButton() const { return start_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* statusLabel() const { return status_; }

    static constexpr int kWidth = 600;
    static constexpr int kScrollHeight = 500;
    static constexpr int kBringInRows = 60;
    static constexpr int kDuplicateCards = 40;
    static constexpr int kSharedRows = 12;
    static constexpr int kPhotosRows = 80;
    // How often the setup screen reads the destination disk's free space again.
    static constexpr int kRoomCheckMilliseconds = 2000;

    // The rushes found in Photos, each source once, exact matches first, then by name.
    QList<RushItem> photosMatchedItems() const;

  public Q_SLOTS:
    // Builds the screen of the phase again from the state.
    void redraw();
    // Reads the running job's progress into the working screen.
    void tick() override;

  protected:
    void screenKey(Key key) override;
    void firstShown() override;

  private:
    QWidget* loadingView();
    QWidget* setupView();
    QWidget* workingView();
    QWidget* doneView();

    QWidget* header(QWidget* parent);
    QWidget* modeSection(QWidget* parent);
    QWidget* destinationSection(QWidget* parent);
    QWidget* kindsSection(QWidget* parent);
    QWidget* bringInSection(QWidget* parent);
    QWidget* afterSection(QWidget* parent);
    QWidget* duplicatesSection(QWidget* parent);
    QWidget* photosSection(QWidget* parent);
    void addPhotosResult(QVBoxLayout* column, QWidget* parent);
    QWidget* photosList(QWidget* parent, const QList<RushItem>& matched);
    void openPhotosSettings();
    QWidget* duplicateCard(QWidget* parent, const RushGroup& group);
    void addFooter(QVBoxLayout* column, QWidget* parent);
    void addErrorList(QVBoxLayout* column, QWidget* parent);
    void addDoneButtons(QVBoxLayout* column, QWidget* parent);

    void chooseDestination();
    void showInFileManager();
    void startIfAllowed();

    CatalogStore& store_;
    Seams seams_;
    RushesSheet* sheet_;
    bool loadOnShow_;
    QPointer<QScrollArea> scroll_;
    QPointer<QPushButton> start_;
    QPointer<QProgressBar> bar_;
    QPointer<QLabel> percent_;
    QPointer<QLabel> status_;
    QPointer<QLabel> loadingText_;
    QPointer<QProgressBar> photosBar_;
};

}  // namespace moravela
