#pragma once

#include <QDialog>
#include <optional>

#include "engines/cleanup/BackupPlanner.h"
#include "model/StoreTypes.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace moravela {

class CatalogStore;
class HeavyTaskNotice;

// "Delete Final Cut Backups": what deleting the chosen backups would do (the newest backup of
// every catalogued library stays, those Final Cut Pro holds open stay), then the backup
// deletion job. No button answers Return: this sheet deletes.
class BackupCleanupSheet final : public QDialog {
    Q_OBJECT
  public:
    BackupCleanupSheet(CatalogStore& store, const BackupCleanupRequest& request,
                       QWidget* parent = nullptr);

    const std::optional<BackupPlan>& plan() const { return plan_; }
    bool keepNewestOfGone() const { return keepNewestOfGone_; }
    // Rebuilds the plan: the inventory now, then the packages Final Cut Pro holds open on a
    // worker. The plan on screen stays until the new one replaces it.
    void recompute();

    QProgressBar* progress() const { return progress_; }
    QLabel* summary() const { return summary_; }
    QList<QLabel*> diskLines() const;
    QLabel* ignoredLine() const { return ignored_; }
    QLabel* openLine() const { return open_; }
    QWidget* goneBox() const { return goneBox_; }
    QLabel* goneLine() const { return goneLine_; }
    QCheckBox* keepNewestBox() const { return keepNewest_; }
    QToolButton* listToggle() const { return listToggle_; }
    QTreeWidget* list() const { return list_; }
    HeavyTaskNotice* notice() const { return notice_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* moveButton() const { return move_; }

  private:
    void display(const BackupPlan& plan);
    void confirm();

    CatalogStore& store_;
    BackupCleanupRequest request_;
    bool keepNewestOfGone_ = false;
    std::optional<BackupPlan> plan_;

    QProgressBar* progress_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* summary_ = nullptr;
    QVBoxLayout* disks_ = nullptr;
    QLabel* ignored_ = nullptr;
    QLabel* open_ = nullptr;
    QWidget* goneBox_ = nullptr;
    QLabel* goneLine_ = nullptr;
    QCheckBox* keepNewest_ = nullptr;
    QToolButton* listToggle_ = nullptr;
    QTreeWidget* list_ = nullptr;
    HeavyTaskNotice* notice_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* move_ = nullptr;
};

}  // namespace moravela
