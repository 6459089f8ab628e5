#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "model/StoreTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace moravela {

class CatalogStore;
class HeavyTaskNotice;

// "Move the Library to Another Disk": the person picks a connected disk (the library's folder
// layout there is proposed) or any folder, and whether its archive folder goes along; the
// sheet shows the library's size, how long a copy would take, and why a move is not possible
// (Final Cut Pro open, not enough room, the library's own folder), then starts the move as a
// detached job and closes. Everything that reads a disk runs in the background.
class MoveLibrarySheet final : public QDialog {
    Q_OBJECT
  public:
    // The folder panel, replaceable for tests: the chosen folder, or none when cancelled.
    struct Seams {
        std::function<std::optional<QString>(QWidget* parent, const QString& start)> chooseFolder;
    };

    MoveLibrarySheet(CatalogStore& store, const MoveLibraryRequest& request,
                     QWidget* parent = nullptr, Seams seams = {});

    const QString& volumeID() const { return volumeID_; }
    const std::optional<QString>& folder() const { return folder_; }
    bool alsoArchive() const;
    const std::optional<qint64>& size() const { return size_; }
    const std::optional<QString>& spaceProblem() const { return spaceProblem_; }
    // True when the destination is the library's present folder, or the library is unknown.
    bool isCurrentFolder() const;
    // The destinations proposed for a disk: the library's folder layout there when it is a
    // folder, otherwise the disk's root ("Movies" in the home folder for the start-up disk).
    // None for a disk not mounted. Nothing is read: pickDisk asks the store which one holds.
    struct FolderChoice {
        QString layout;
        QString otherwise;
        bool operator==(const FolderChoice&) const = default;
    };
    std::optional<FolderChoice> folderChoice(const QString& volumeID) const;

    // Picks a disk as the picker does, and the proposal for it once the store looked whether
    // the layout is there.
    void pickDisk(const QString& volumeID);
    // Runs the folder panel and takes the folder chosen, with the disk that holds it once the
    // store found it (the picker reads "Checking…" until then).
    void chooseFolder();

    QComboBox* diskPicker() const { return disks_; }
    QLabel* subtitle() const { return subtitle_; }
    QLabel* folderLabel() const { return folderLabel_; }
    QPushButton* chooseButton() const { return choose_; }
    QCheckBox* archiveBox() const { return archive_; }
    HeavyTaskNotice* notice() const { return notice_; }
    QLabel* finalCutWarning() const { return finalCut_; }
    QLabel* roomWarning() const { return room_; }
    QPushButton* moveButton() const { return move_; }
    QPushButton* cancelButton() const { return cancel_; }

  public Q_SLOTS:
    void refresh();

  private:
    std::optional<LibraryRecord> record() const;
    void setFolder(const std::optional<QString>& folder);
    // Asks in the background whether the destination shares the library's disk, whether it
    // has room and how long a copy would take.
    void checkDestination();
    // The picker once the store found the disk that holds a chosen folder; shown is the row
    // it showed before, kept when no mounted disk holds it.
    void showDiskHolding(const std::optional<QString>& volumeID, int shown);
    void move();

    CatalogStore& store_;
    MoveLibraryRequest request_;
    Seams seams_;
    QString volumeID_;
    std::optional<QString> folder_;
    std::optional<qint64> size_;
    // What the last check of the destination found; absent until it came back.
    std::optional<bool> sameDisk_;
    std::optional<QString> spaceProblem_;
    double seconds_ = 0;
    quint64 checkRound_ = 0;
    // Counts the disks picked and folders chosen, so that a late look at a layout is dropped.
    quint64 pickRound_ = 0;
    // Between the click on move and the store's fresh look for Final Cut Pro.
    bool starting_ = false;
    bool filling_ = false;

    QLabel* subtitle_;
    QComboBox* disks_;
    QLabel* folderLabel_;
    QPushButton* choose_;
    QCheckBox* archive_;
    HeavyTaskNotice* notice_;
    QLabel* finalCut_;
    QLabel* room_;
    QPushButton* cancel_;
    QPushButton* move_;
};

}  // namespace moravela
