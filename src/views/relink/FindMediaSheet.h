#pragma once

#include <QDialog>
#include <QFrame>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "engines/archive/Relinker.h"
#include "engines/scanning/MediaFinder.h"
#include "model/StoreTypes.h"
#include "store/CatalogStore.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace moravela {

// The found / not-found banner of missing media: green when every file was found, orange
// with the explanation otherwise.
class SearchSummaryBanner final : public QFrame {
    Q_OBJECT
  public:
    SearchSummaryBanner(int found, int notFound, QWidget* parent = nullptr);

    static QString titleText(int found, int notFound);
    // None when every file was found.
    static std::optional<QString> explanationText(int notFound);
    // When each disk looked at for the files not found was searched, one line per disk in
    // the order of their names; empty when there is none.
    static QString searchedText(const QList<MediaFinder::DiskSearched>& disks);

    // Adds the searched line under the explanation (only while a file is not found).
    void setSearched(const QList<MediaFinder::DiskSearched>& disks);

    QLabel* title() const { return title_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* searched() const { return searched_; }
    bool allFound() const { return allFound_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* title_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* searched_ = nullptr;
    bool allFound_ = true;
};

// "Looking for “A001.MOV”": looks for one missing file by its name on every indexed disk,
// once per opening, lists what it found, and copies the chosen file into the library's
// archive folder and relinks the library's link to that copy, with undo. A search or relink
// still running when the sheet closes has its result dropped.
class FindMediaSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Seams {
        // Every file of that name on the connected disks, on a worker. Unset:
        // MediaFinder::searchDisks over the store's connected disks.
        std::function<QStringList(const QString& fileName)> search;
    };
    FindMediaSheet(CatalogStore& store, const FindMediaRequest& request, QWidget* parent = nullptr,
                   Seams seams = {});
    ~FindMediaSheet() override;

    // The size and modification date of a found file ("1.2 MB · modified …"); empty when its
    // attributes could not be read.
    static QString fileDetails(const std::optional<CatalogStore::FileAttributes>& facts);

    const std::optional<QStringList>& results() const { return results_; }
    // The disks looked at for the file beyond the file search and the indexes.
    const QList<MediaFinder::DiskSearched>& searchedDisks() const { return searchedDisks_; }
    const std::optional<RelinkReport>& report() const { return report_; }
    bool finalCutRunning() const { return finalCutRunning_; }
    bool working() const { return working_; }

    QWidget* searchingRow() const { return searching_; }
    SearchSummaryBanner* banner() const { return banner_; }
    QLabel* listTitle() const { return listTitle_; }
    QList<QPushButton*> relinkButtons() const { return relinkButtons_; }
    QList<QPushButton*> showButtons() const { return showButtons_; }
    QWidget* finalCutWarning() const { return warning_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }
    QLabel* resultTitle() const { return resultTitle_; }
    QList<QLabel*> errorLines() const { return errorLines_; }
    QPushButton* undoButton() const { return undo_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* closeButton() const { return close_; }

    // Copies the path into the archive and relinks to it (the match row's button).
    void relinkTo(const QString& path);
    // Undoes the last relink, then shows the list found at the first search again.
    void undoLastRelink();

  private:
    void refresh();
    // The store's answer on Final Cut Pro; redraws when it changed.
    void followFinalCut();
    // The relink once the store found Final Cut Pro closed.
    void relinkChecked(const QString& path);
    QWidget* matchRow(const QString& path, QWidget* parent);
    QWidget* resultView(const RelinkReport& report, QWidget* parent);

    CatalogStore& store_;
    FindMediaRequest request_;
    Seams seams_;
    std::optional<QStringList> results_;
    // What each row shows of its file, read with the search on its worker: a redraw never
    // asks the disk.
    QHash<QString, CatalogStore::FileAttributes> facts_;
    QList<MediaFinder::DiskSearched> searchedDisks_;
    // The search's own: a sheet closed during a walk of a disk stops it.
    std::shared_ptr<RushProgress> progress_ = std::make_shared<RushProgress>();
    std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
    QLabel* searchingText_ = nullptr;
    std::optional<RelinkReport> report_;
    bool finalCutRunning_ = false;
    bool working_ = false;

    QVBoxLayout* middle_ = nullptr;
    QWidget* middleContent_ = nullptr;
    QWidget* searching_ = nullptr;
    SearchSummaryBanner* banner_ = nullptr;
    QLabel* listTitle_ = nullptr;
    QList<QPushButton*> relinkButtons_;
    QList<QPushButton*> showButtons_;
    QWidget* warning_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QLabel* resultTitle_ = nullptr;
    QList<QLabel*> errorLines_;
    QPushButton* undo_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace moravela
