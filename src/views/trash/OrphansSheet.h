#pragma once

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "engines/checks/OrphanFinder.h"
#include "model/RushModel.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;

namespace moravela {

class CatalogStore;
class OrphanTableModel;

// The orphan rushes tool: once, when it opens, it gathers what the online libraries use and
// walks the disks mounted then, in one task on the store's pool for work the person started;
// then it lists the large videos and sounds no library uses, so that chosen ones can be set
// aside, each in the application's trash of its own disk, from where they can be put back.
class OrphansSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Seams {
        // The rushes of one library package, on the worker. Unset: RushExporter::collect.
        std::function<QList<RushItem>(const QString& libraryPath)> collect;
        // Unset: the file manager.
        std::function<void(const QStringList& paths)> reveal;
    };

    // The catalogued libraries that are not online: what they use may be listed.
    static int offlineLibraries(const CatalogStore& store);

    OrphansSheet(CatalogStore& store, QWidget* parent = nullptr, Seams seams = {});
    ~OrphansSheet() override;

    bool isScanning() const { return scanning_; }
    // While the selected files move to the trash, on a worker.
    bool isMoving() const { return moving_; }
    const QList<OrphanFile>& files() const { return files_; }
    QStringList selection() const;
    void select(const QStringList& paths);
    const QStringList& errors() const { return errors_; }

    // Asks the search to stop; the window keeps it open until the search returns.
    void stop();
    // Sets the selected files aside, each on its own disk, without asking: they can be put back.
    void moveSelected();

    QLabel* headerLine() const { return header_; }
    QWidget* warning() const { return warning_; }
    QLabel* warningLine() const { return warningText_; }
    QLabel* progressLine() const { return progressText_; }
    QTableView* table() const { return table_; }
    QLabel* errorLines() const { return errorText_; }
    QPushButton* showButton() const { return show_; }
    QPushButton* moveButton() const { return move_; }
    // "Stop" while searching, "Done" afterwards.
    QPushButton* lastButton() const { return last_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void start();
    void finished(QList<OrphanFile> files);
    void refresh();
    void drawProgress();
    // The files moved away (or gone meanwhile) leave the list; the others stay with the errors.
    void finishMove(const QStringList& errors, const QSet<QString>& gone);

    CatalogStore& store_;
    Seams seams_;
    std::shared_ptr<RushProgress> progress_ = std::make_shared<RushProgress>();
    std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
    bool scanning_ = true;
    bool moving_ = false;
    QList<OrphanFile> files_;
    QStringList errors_;

    QLabel* header_;
    QWidget* warning_;
    QLabel* warningText_;
    QStackedWidget* area_;
    QLabel* progressText_;
    OrphanTableModel* model_;
    QTableView* table_;
    QLabel* errorText_;
    QPushButton* show_;
    QPushButton* move_;
    QPushButton* last_;
    QTimer* redraw_;
};

}  // namespace moravela
