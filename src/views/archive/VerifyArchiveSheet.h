#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "engines/checks/ArchiveVerifier.h"
#include "model/StoreTypes.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QWidget;

namespace moravela {

class CatalogStore;

// "Verify an Archive…": asks for a folder, then opens its verification sheet.
namespace ArchiveTools {

// The folder panel: one folder, no files; none when the person cancels. startFolder is empty
// when the system may choose.
using FolderPanel = std::function<std::optional<QString>(
    QWidget* parent, const QString& startFolder, const QString& message)>;
// The standard panel (a QFileDialog whose confirming button reads "Verify").
std::optional<QString> standardPanel(QWidget* parent, const QString& startFolder,
                                     const QString& message);
// Runs the panel, starting in the folder "rushesDestination" names when it names one, and
// opens the verification sheet for the folder chosen; a cancel changes nothing.
void chooseArchiveToVerify(CatalogStore& store, QWidget* parent, const FolderPanel& panel = {});

}  // namespace ArchiveTools

// Checks every file the inventories below a folder list, once, when it opens, in one task on
// the store's pool for work the person started: a progress bar with "Stop", then the verdict
// and the damaged and missing files. Closes only through "Done" (Return); Escape does nothing.
class VerifyArchiveSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Seams {
        // The check, on the worker. Unset: ArchiveVerifier::verify.
        std::function<QList<VerifyResult>(const QString& root, const CancelToken& token,
                                          RushProgress& progress)>
            verify;
    };

    VerifyArchiveSheet(CatalogStore& store, const VerifyRequest& request, QWidget* parent = nullptr,
                       Seams seams = {});
    ~VerifyArchiveSheet() override;

    bool isChecking() const { return !results_.has_value(); }
    const std::optional<QList<VerifyResult>>& results() const { return results_; }
    // Asks the check to stop; the sheet shows what it returns.
    void stop();

    QLabel* pathLine() const { return path_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* progressLine() const { return progressText_; }
    QLabel* stoppedLine() const { return stopped_; }
    QLabel* verdictLine() const { return verdict_; }
    QTableWidget* problems() const { return problems_; }
    // "Stop" while checking, "Done" afterwards.
    QPushButton* lastButton() const { return last_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void start();
    void finished(QList<VerifyResult> results);
    void drawProgress();

    CatalogStore& store_;
    QString root_;
    Seams seams_;
    std::shared_ptr<RushProgress> progress_ = std::make_shared<RushProgress>();
    std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
    std::optional<QList<VerifyResult>> results_;

    QLabel* path_;
    QWidget* checking_;
    QProgressBar* bar_;
    QLabel* progressText_;
    QWidget* outcome_;
    QLabel* stopped_;
    QWidget* verdictRow_;
    QWidget* verdictIcon_ = nullptr;
    QLabel* verdict_;
    QTableWidget* problems_;
    QPushButton* last_;
    QTimer* redraw_;
};

}  // namespace moravela
