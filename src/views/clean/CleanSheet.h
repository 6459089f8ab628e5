#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

#include "model/Models.h"
#include "model/StoreTypes.h"
#include "store/StoreOperations.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace moravela {

class CatalogStore;

// Moves the generated files of the chosen libraries to the system Trash: the recorded sizes
// of each kind for the connected libraries, the kinds to tick, a refusal while Final Cut Pro
// runs, then the store's clean operation and its report. No background job: the sheet stays
// open while the files move, and cannot be closed then.
class CleanSheet final : public QDialog {
    Q_OBJECT
  public:
    enum class Phase { confirm, working, done };

    CleanSheet(CatalogStore& store, const CleanRequest& request, QWidget* parent = nullptr);

    Phase phase() const { return phase_; }
    const QSet<GeneratedKind>& kinds() const { return kinds_; }
    bool finalCutRunning() const { return finalCutRunning_; }
    // The connected libraries among those asked for, in catalog order.
    QList<LibraryRecord> libraries() const;
    qint64 size(GeneratedKind kind) const;
    qint64 selectedTotal() const;

    QLabel* subtitle() const { return subtitle_; }
    QCheckBox* kindBox(GeneratedKind kind) const { return boxes_.value(kind); }
    QLabel* sizeLabel(GeneratedKind kind) const { return sizes_.value(kind); }
    QLabel* totalLabel() const { return total_; }
    QWidget* warningRow() const { return warning_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }
    QLabel* offlineNote() const { return offline_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* moveButton() const { return move_; }
    QLabel* doneTitle() const { return doneTitle_; }
    QLabel* doneSubtitle() const { return doneSubtitle_; }
    QLabel* refusalLabel() const { return refusal_; }
    QToolButton* errorsToggle() const { return errorsToggle_; }
    QPlainTextEdit* errorsText() const { return errorsText_; }
    QPushButton* doneButton() const { return done_; }

  public Q_SLOTS:
    // The move button: refuses while Final Cut Pro runs, else cleans what is connected now.
    void start();
    // Asks again whether Final Cut Pro runs.
    void checkFinalCut();
    // Escape: closes only while nothing is moving.
    void reject() override;

  private:
    QWidget* buildConfirm();
    QWidget* buildWorking();
    QWidget* buildDone();
    void refresh();
    // The store's answer on Final Cut Pro, while the choice shows.
    void followFinalCut();
    // The store's fresh look before the files move.
    void startChecked(bool finalCutRunning);
    void showReport(const CleanReport& report);
    // The done screen's texts in the job log, as the user reads them.
    void logReport(const CleanReport& report) const;

    CatalogStore& store_;
    CleanRequest request_;
    QSet<GeneratedKind> kinds_;
    Phase phase_ = Phase::confirm;
    bool finalCutRunning_ = false;

    QStackedWidget* pages_ = nullptr;
    QWidget* confirm_ = nullptr;
    QWidget* working_ = nullptr;
    QWidget* donePage_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QHash<GeneratedKind, QCheckBox*> boxes_;
    QHash<GeneratedKind, QLabel*> sizes_;
    QLabel* total_ = nullptr;
    QWidget* warning_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QLabel* offline_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* move_ = nullptr;
    QLabel* doneIcon_ = nullptr;
    QLabel* doneTitle_ = nullptr;
    QLabel* doneSubtitle_ = nullptr;
    QLabel* refusal_ = nullptr;
    QToolButton* errorsToggle_ = nullptr;
    QPlainTextEdit* errorsText_ = nullptr;
    QPushButton* done_ = nullptr;
};

}  // namespace moravela
