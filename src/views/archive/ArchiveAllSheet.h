#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <functional>

#include "engines/archive/ArchiveAllPlanner.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace moravela {

class CatalogStore;
class HeavyTaskNotice;

// "Archive Everything": plans the archiving of every main library that still has rushes to
// archive, shows per library what would be cloned, moved and copied and per disk the room the
// copies need, lets the person choose copy only or take out and untick libraries, then starts
// the run as a detached job and closes. Each switch of the choice plans afresh; only the
// newest plan is shown, whatever order the plans end in.
class ArchiveAllSheet final : public QDialog {
    Q_OBJECT
  public:
    // The planner, replaceable for tests; unset means ArchiveAllPlanner::plan.
    struct Seams {
        std::function<ArchiveAllPlan(const QList<ArchiveAllLibrary>& libraries, bool takeOut)> plan;
    };

    ArchiveAllSheet(CatalogStore& store, QWidget* parent = nullptr, Seams seams = {});

    bool takeOut() const { return takeOut_; }
    bool isLoading() const { return loading_; }
    const QList<ArchiveAllEntry>& entries() const { return entries_; }
    const QList<ArchiveAllDisk>& disks() const { return disks_; }
    int offline() const { return offline_; }
    // The entries ticked that fit, in plan order.
    QList<ArchiveAllEntry> chosen() const;
    // The line under an entry's name: files and size, then what is cloned, moved and copied.
    static QString parts(const ArchiveAllEntry& entry);

    QRadioButton* copyOnlyChoice() const { return copyOnly_; }
    QRadioButton* takeOutChoice() const { return takeOutChoice_; }
    QLabel* subtitle() const { return subtitle_; }
    QLabel* explanation() const { return explanation_; }
    QProgressBar* spinner() const { return spinner_; }
    QList<QCheckBox*> checkBoxes() const { return boxes_; }
    QWidget* diskRows() const { return diskRows_; }
    HeavyTaskNotice* notice() const { return notice_; }
    QLabel* finalCutWarning() const { return finalCut_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }

  public Q_SLOTS:
    // Plans afresh with the choice now.
    void load();
    // Brings the button, the notice and the warning in line with the state now.
    void refresh();

  private:
    void setTakeOut(bool takeOut);
    void showPlan();
    void start();

    CatalogStore& store_;
    Seams seams_;
    bool takeOut_ = false;
    bool loading_ = true;
    // Between the click on start and the store's fresh look for Final Cut Pro.
    bool starting_ = false;
    quint64 generation_ = 0;
    QList<ArchiveAllEntry> entries_;
    QList<ArchiveAllDisk> disks_;
    // Library id to the estimated seconds of its copies, worked out with the plan.
    QHash<QString, double> seconds_;
    int offline_ = 0;

    QLabel* subtitle_;
    QRadioButton* copyOnly_;
    QRadioButton* takeOutChoice_;
    QLabel* explanation_;
    QProgressBar* spinner_;
    QWidget* diskRows_;
    QVBoxLayout* diskLayout_;
    QScrollArea* list_;
    QList<QCheckBox*> boxes_;
    HeavyTaskNotice* notice_;
    QLabel* finalCut_;
    QPushButton* cancel_;
    QPushButton* start_;
};

}  // namespace moravela
