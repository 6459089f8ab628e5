#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <functional>

#include "model/Models.h"
#include "model/StoreTypes.h"
#include "views/inspector/MediaSection.h"
#include "views/inspector/SummaryTotals.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace moravela {

class ArchiveLinkButtons;
class CatalogStore;
class InfoRow;
class LibraryDetail;
class MultiSelectionSummary;
class SectionTitle;
class StatusDot;
class StorageSection;

// The advanced window's right-hand pane: the overview of the listed libraries when nothing is
// selected, one library's detail, or a summary with batch actions for several. It reads the
// store again at most once per turn of the event loop after anything it shows changed.
class InspectorView final : public QScrollArea {
    Q_OBJECT
  public:
    using IdsCallback = std::function<void(const QSet<QString>&)>;

    // Parts of features that are not wired in yet. Each unset member leaves its slot empty or
    // its action disabled.
    struct Hooks {
        // The rows of a library's disk and of its archive folder's disk.
        std::function<QWidget*(CatalogStore&, const LibraryRecord&, QWidget* parent)> diskRows;
        // The rows that say where a library's rushes are, at the top of its media section.
        // inFlight is the pane's set of libraries whose operation runs.
        std::function<QWidget*(CatalogStore&, const LibraryRecord&, bool online,
                               MediaSection::InFlight inFlight, QWidget* parent)>
            rushPlaces;
        // The missing-media search the media section reads and starts.
        MissingMediaHooks missingMedia;
        // Whether a sheet kind can be opened. Unset: every kind can.
        std::function<bool(ActiveSheet::Kind)> sheetIsBuilt;
    };

    // The parts that are wired in, read from and started through the store: the disk rows
    // and the missing-media search with its results.
    static Hooks storeHooks();

    InspectorView(CatalogStore& store, Hooks hooks, QWidget* parent = nullptr);

    // The table's selection and the records of the rows it lists, in table order.
    void setState(const QSet<QString>& selection, const QList<LibraryRecord>& overview);
    // The same with the sums of the listed rows, kept by the caller as they change.
    void setStateBySums(const QSet<QString>& selection, const SummaryTotals& overview);
    void setCallbacks(IdsCallback onClean, IdsCallback onRelink);

    // What the pane shows now (one of them, or none while hidden).
    LibraryDetail* detail() const { return detail_; }
    MultiSelectionSummary* summary() const { return summary_; }
    // Reads the store now instead of at the next turn of the event loop.
    void rebuild();

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void scheduleRebuild();
    void discard();

    CatalogStore& store_;
    Hooks hooks_;
    IdsCallback onClean_;
    IdsCallback onRelink_;
    QSet<QString> selection_;
    SummaryTotals overview_;
    QWidget* content_;
    QVBoxLayout* stack_;
    QPointer<LibraryDetail> detail_;
    QPointer<MultiSelectionSummary> summary_;
    bool repaint_ = false;  // the palette changed: the parts are made anew
    MediaSection::InFlight relinking_ = std::make_shared<MediaSection::RelinkRuns>();
    bool scheduled_ = false;
};

// One library from top to bottom: header, disk rows, move, facts, storage, clean, media,
// export, archive links, delete. For the same library it updates in place, so its own state
// (a running rescan) and that of its sections survive store changes.
class LibraryDetail final : public QWidget {
    Q_OBJECT
  public:
    LibraryDetail(CatalogStore& store, const InspectorView::Hooks& hooks, const LibraryRecord& lib,
                  InspectorView::IdsCallback onClean, InspectorView::IdsCallback onRelink,
                  QWidget* parent = nullptr, MediaSection::InFlight inFlight = {});

    const QString& libraryID() const { return id_; }
    void update(const LibraryRecord& lib);
    bool rescanning() const { return rescanning_; }

    // ---- Parts, for tests ----
    QLabel* nameLabel() const { return name_; }
    QLabel* statusLabel() const { return statusText_; }
    StatusDot* statusDot() const { return dot_; }
    QLabel* pathLabel() const { return path_; }
    QPushButton* openButton() const { return open_; }
    QToolButton* revealButton() const { return reveal_; }
    QToolButton* rescanButton() const { return rescan_; }
    QProgressBar* rescanSpinner() const { return spinner_; }
    QPushButton* moveButton() const { return move_; }
    QPushButton* cleanButton() const { return clean_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* deleteButton() const { return delete_; }
    StorageSection* storage() const { return storage_; }
    MediaSection* media() const { return media_; }
    ArchiveLinkButtons* archiveLinks() const { return links_; }
    // The fact rows by their English label ("Library Size", "Modified"); null when not shown.
    InfoRow* fact(const QString& key) const;

  private:
    void retranslate();
    void startRescan();
    bool built(ActiveSheet::Kind kind) const;

    CatalogStore& store_;
    InspectorView::Hooks hooks_;
    InspectorView::IdsCallback onClean_;
    InspectorView::IdsCallback onRelink_;
    QString id_;
    LibraryRecord lib_;
    bool rescanning_ = false;
    QLabel* film_;
    QLabel* name_;
    StatusDot* dot_;
    QLabel* statusText_;
    QWidget* headerButtons_;
    QPushButton* open_;
    QToolButton* reveal_;
    QToolButton* rescan_;
    QProgressBar* spinner_;
    QPushButton* move_;
    SectionTitle* locationTitle_;
    QLabel* path_;
    QList<std::pair<QString, InfoRow*>> facts_;
    StorageSection* storage_;
    MediaSection* media_;
    QPushButton* clean_;
    QPushButton* export_;
    ArchiveLinkButtons* links_;
    QPushButton* delete_;
};

// Several libraries at once: the selected ones with batch actions, or (without callbacks)
// the overview of the listed libraries.
class MultiSelectionSummary final : public QWidget {
    Q_OBJECT
  public:
    MultiSelectionSummary(CatalogStore& store, const InspectorView::Hooks& hooks,
                          const QList<LibraryRecord>& libs, InspectorView::IdsCallback onClean,
                          InspectorView::IdsCallback onRelink, QWidget* parent = nullptr);
    // From sums kept elsewhere; ids are the libraries the actions apply to.
    MultiSelectionSummary(CatalogStore& store, const InspectorView::Hooks& hooks,
                          const SummaryTotals& totals, const QSet<QString>& ids,
                          InspectorView::IdsCallback onClean, InspectorView::IdsCallback onRelink,
                          QWidget* parent = nullptr);

    bool isOverview() const { return !onClean_; }
    // Whether it shows those sums as they stand now.
    bool shows(const SummaryTotals& totals, const CatalogStore& store) const {
        return totals == totals_ && totals.offlineDisks(store) == offlineDisks_;
    }

    // ---- Parts, for tests ----
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QList<QPushButton*> buttons() const { return buttons_; }
    QPushButton* button(const QString& englishText) const;
    StorageSection* storage() const { return storage_; }
    InfoRow* fact(const QString& key) const;

  private:
    InspectorView::IdsCallback onClean_;
    SummaryTotals totals_;
    int offlineDisks_ = 0;
    QLabel* title_;
    QLabel* subtitle_;
    QList<QPushButton*> buttons_;
    QList<std::pair<QString, InfoRow*>> facts_;
    StorageSection* storage_;
};

}  // namespace moravela
