#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "engines/archive/ArchiveMover.h"
#include "model/Models.h"
#include "model/RushProgress.h"
#include "model/StoreTypes.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace moravela {

class CatalogStore;

// The copies of one library's rushes found elsewhere: one column per disk, and apart the copies
// that lie in a "Moravela Archive" folder, each part with its own choice and its own
// confirmation. Chosen copies go to the application's trash of their own disk; the sheet stays
// open to show what happened. The search belongs to the store (asked for when the sheet opens,
// or for a folder the person picks); the move runs on the store's pool, never on the main
// thread, because it reads every chosen copy and its kept file whole before anything moves.
// Return opens the move confirmation; Escape is "Done", except while a move runs.
class DuplicatesSheet final : public QDialog {
    Q_OBJECT
  public:
    // The windows it asks through and the engine it runs; tests answer without windows.
    struct Seams {
        // True when the person confirms. Unset: the alerts.
        std::function<bool(int count)> confirmMove;
        std::function<bool(int count, const QString& folders)> confirmArchive;
        // The folder to search; none when cancelled. Unset: the folder panel.
        std::function<std::optional<QString>()> chooseFolder;
        // Unset: the file manager.
        std::function<void(const QStringList& paths)> reveal;
        // Runs on a worker. Unset: DuplicateTrasher::trash.
        std::function<ArchiveMover::Result(const QSet<QString>& paths,
                                           const DuplicateReport& report, RushProgress& progress,
                                           const CancelToken& token)>
            trash;
    };

    // One copy with the name of the rush it copies, in report order.
    struct Pair {
        DuplicateCopy copy;
        QString of;
    };
    static QList<Pair> allCopies(const std::optional<DuplicateReport>& report);
    // The distinct disks of the copies outside archive folders, in character-code order.
    static QStringList disks(const QList<Pair>& pairs);
    // The archive folders of the chosen archive copies, once each, sorted, joined by ", ".
    static QString archiveFolders(const QList<Pair>& pairs, const QSet<QString>& chosen);
    // The report less the copies in gone, and less the groups left without copies.
    static DuplicateReport pruned(const DuplicateReport& report, const QSet<QString>& gone);
    // The line shown after a move: the count, the bytes and the first three failures.
    static QString resultText(const ArchiveMover::Result& result);

    DuplicatesSheet(CatalogStore& store, const DuplicatesRequest& request,
                    QWidget* parent = nullptr, Seams seams = {});
    ~DuplicatesSheet() override;

    const QSet<QString>& selected() const { return selected_; }
    const QSet<QString>& selectedArchive() const { return selectedArchive_; }
    const std::optional<QString>& message() const { return message_; }
    bool isMoving() const { return moving_; }

    // The actions, as their buttons start them.
    void searchFolder();
    void deselectAll();
    // Asks, then moves the chosen copies (of the disk columns, or of the archive section).
    void confirmAndMove();
    void confirmAndMoveArchive();
    // Asks the move to stop after the copy it is looking at.
    void stop();

    // One disk column as shown.
    struct Column {
        QString disk;
        QLabel* title = nullptr;
        QLabel* count = nullptr;
        QLabel* free = nullptr;
        QCheckBox* all = nullptr;
    };
    const QList<Column>& columns() const { return columns_; }
    // The checkboxes of a copy (one per row that shows it).
    QList<QCheckBox*> boxes(const QString& path) const { return boxes_.values(path); }
    // The "used by" lines of a copy's rows.
    QList<QLabel*> usedLines(const QString& path) const { return usedLines_.values(path); }

    QLabel* subtitle() const { return subtitle_; }
    QProgressBar* spinner() const { return spinner_; }
    QPushButton* searchButton() const { return search_; }
    QWidget* warning() const { return warning_; }
    QLabel* warningLine() const { return warningText_; }
    QLabel* emptyLine() const { return empty_; }
    QWidget* archiveSection() const { return archive_; }
    QPushButton* archiveButton() const { return archiveButton_; }
    QScrollArea* diskRow() const { return diskScroll_; }
    QLabel* messageLine() const { return messageText_; }
    QWidget* movingRow() const { return movingRow_; }
    QLabel* movingLine() const { return movingText_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* deselectButton() const { return deselect_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* moveButton() const { return move_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::optional<LibraryRecord> library() const;
    std::optional<DuplicateReport> report() const;
    // Builds the lists again when the report shown differs from the store's.
    void rebuild();
    void buildArchiveSection(const QList<Pair>& pairs);
    void buildColumns(const QList<Pair>& pairs);
    void readFreeSpace();
    // Brings every state, text and button in line with the selections and the store.
    void refresh();
    void toggle(const QString& path, bool archive, bool on);
    void startMove(const QSet<QString>& paths);
    void finishMove(const QSet<QString>& paths, const ArchiveMover::Result& result);
    void drawProgress();

    CatalogStore& store_;
    DuplicatesRequest request_;
    Seams seams_;
    QSet<QString> selected_;
    QSet<QString> selectedArchive_;
    std::optional<QString> message_;
    bool moving_ = false;
    std::optional<std::optional<DuplicateReport>> shown_;
    std::shared_ptr<RushProgress> progress_ = std::make_shared<RushProgress>();
    std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
    quint64 freeRound_ = 0;

    QLabel* subtitle_;
    QProgressBar* spinner_;
    QPushButton* search_;
    QWidget* warning_;
    QLabel* warningText_;
    QStackedWidget* area_;
    QLabel* empty_;
    QWidget* copies_;
    QVBoxLayout* copiesColumn_;
    QWidget* archive_ = nullptr;
    QPushButton* archiveButton_ = nullptr;
    QScrollArea* diskScroll_ = nullptr;
    QList<Column> columns_;
    QMultiHash<QString, QCheckBox*> boxes_;
    QMultiHash<QString, QLabel*> usedLines_;
    QLabel* messageText_;
    QWidget* movingRow_;
    QProgressBar* movingBar_;
    QLabel* movingText_;
    QPushButton* stop_;
    QPushButton* deselect_;
    QPushButton* done_;
    QPushButton* move_;
    QTimer* redraw_;
};

}  // namespace moravela
