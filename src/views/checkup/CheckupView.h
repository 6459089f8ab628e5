#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "engines/checkup/Checkup.h"
#include "model/StoreTypes.h"

class QAction;
class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolBar;

namespace moravela {

class CatalogStore;
class CheckupFilterProxy;
class CheckupListModel;
class CheckupRowDelegate;
class EmptyCatalogView;
class JobsBar;
class StatusBar;

// A ring with a short label in the middle: the track, then the arc from the top, clockwise.
class ProgressRing final : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressRing(QWidget* parent = nullptr);
    void set(double value, const QString& label, const QColor& color);
    double value() const { return value_; }
    const QString& label() const { return label_; }
    const QColor& color() const { return color_; }
    QSize sizeHint() const override { return {72, 72}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double value_ = 0;
    QString label_;
    QColor color_;
};

// A step's number in a circle: filled green with a check when done, the brand gradient when
// to do, outlined when it cannot be judged yet.
class StepNumber final : public QWidget {
    Q_OBJECT
  public:
    StepNumber(CheckupStep step, StepState state, QWidget* parent = nullptr);
    void setState(StepState state);
    StepState state() const { return state_; }
    QSize sizeHint() const override { return {20, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CheckupStep step_;
    StepState state_;
};

// The card of one step on a library's page: number, title, detail, description and the
// step's buttons, each of which only opens a sheet.
class StepCard final : public QFrame {
    Q_OBJECT
  public:
    StepCard(CatalogStore& store, CheckupStep step, QWidget* parent = nullptr);
    void display(const LibraryCheckup& item, bool isNext, bool busy, bool searching,
                 const std::function<bool(ActiveSheet::Kind)>& sheetIsBuilt);

    CheckupStep step() const { return step_; }
    bool isNext() const { return isNext_; }
    StepState state() const { return state_; }
    QList<QPushButton*> buttons() const { return buttons_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* doneLabel() const { return done_; }
    QLabel* searchingLabel() const { return searching_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CatalogStore& store_;
    CheckupStep step_;
    bool isNext_ = false;
    StepState state_ = StepState::unknown;
    StepNumber* number_;
    QLabel* done_;
    QLabel* detail_;
    QHBoxLayout* actionsRow_;
    QList<QPushButton*> buttons_;
    QStringList shownTitles_;
    QList<bool> shownProminent_;
    QLabel* searching_;
    std::optional<LibraryCheckup> item_;
};

// The guided check-up: the home page with its ranked list, or one library's page, over the
// jobs and status bars; its "Scan Disks" in the window's toolbar. It reads the store again at
// most once per event-loop turn after any change, so scans, verifications, searches and disks
// show at once.
class CheckupView final : public QWidget {
    Q_OBJECT
  public:
    // Operations of features that are not wired in yet; unset members are safe defaults.
    struct Hooks {
        // Whether a sheet kind can be opened. Unset: the shared registry has a sheet for it.
        std::function<bool(ActiveSheet::Kind)> sheetIsBuilt;
    };
    static void setHooks(Hooks hooks);
    static Hooks& hooks();

    CheckupView(CatalogStore& store, QToolBar& toolbar, QWidget* parent = nullptr);
    ~CheckupView() override;

    // Navigation: none shows the home page.
    const std::optional<QString>& openLibrary() const { return openLibrary_; }
    void setOpenLibrary(const std::optional<QString>& id);
    // Reads the store now instead of at the next turn of the event loop.
    void rebuild();

    // ---- Parts, for tests ----
    bool showsEmptyCatalog() const;
    EmptyCatalogView* emptyView() const { return empty_; }
    JobsBar* jobsBar() const { return jobs_; }
    bool showsLibraryPage() const;
    QAction* scanAction() const { return scan_; }
    // Home page.
    ProgressRing* homeRing() const { return homeRing_; }
    QLabel* heroTitle() const { return heroTitle_; }
    QLabel* heroSubtitle() const { return heroSubtitle_; }
    QPushButton* runButton() const { return run_; }
    QLabel* totalValue(CheckupStep step) const;
    QLabel* totalDetail(CheckupStep step) const;
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    CheckupListModel* listModel() const { return model_; }
    CheckupFilterProxy* listProxy() const { return proxy_; }
    QLabel* emptyListLabel() const { return emptyList_; }
    QCheckBox* inOrderSwitch() const { return inOrder_; }
    QLabel* offlineNote() const { return offlineNote_; }
    // Library page.
    QLabel* pageTitle() const { return pageTitle_; }
    QLabel* pageOfflineNote() const { return pageOffline_; }
    ProgressRing* pageRing() const { return pageRing_; }
    QLabel* pageHeroTitle() const { return pageHeroTitle_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* openInFinalCutButton() const { return openInFcp_; }
    QPushButton* backButton() const { return back_; }
    QLabel* nextLabel() const { return nextLabel_; }
    QPushButton* goButton() const { return go_; }
    QList<StepCard*> cards() const { return cards_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // What the next turn of the event loop reads again: everything, the rows of the libraries
    // replaced in place, or only the hero and the buttons (jobs, scan state).
    void scheduleRebuild();
    void scheduleRows();
    void scheduleSummary();
    void refresh();
    // Updates the home list by the rows of those libraries; false when it must be built again
    // (a library left or joined the list, a backup changed).
    bool updateHomeRows(const QSet<QString>& ids);
    // The hero, the totals and the footer, from the home list's rows.
    void showHomeSummary();
    void retranslate();
    void rebuildPages();
    QWidget* buildHome();
    QWidget* buildLibraryPage();
    void showHome(QList<LibraryCheckup> items);
    void showLibrary(const LibraryCheckup& item, const std::optional<LibraryCheckup>& next);
    void runPageTask(const LibraryCheckup& item);
    void openCurrentRow();
    bool sheetIsBuilt(ActiveSheet::Kind kind) const;

    CatalogStore& store_;
    std::optional<QString> openLibrary_;
    bool rebuildQueued_ = false;
    bool fullPending_ = true;
    QSet<QString> pendingRows_;
    // Kept from the last build of the home list, for the updates by rows in between.
    QHash<QString, QList<LibraryRecord>> backupOwners_;
    int offlineCount_ = 0;
    std::optional<QDateTime> offlineOldest_;
    bool pagesQueued_ = false;
    QStackedWidget* stack_;
    EmptyCatalogView* empty_;
    QScrollArea* homeScroll_;
    QScrollArea* pageScroll_;
    JobsBar* jobs_;
    StatusBar* status_;
    QPointer<QToolBar> toolbar_;
    QAction* scan_ = nullptr;
    QList<QAction*> toolbarActions_;

    ProgressRing* homeRing_ = nullptr;
    QLabel* heroTitle_ = nullptr;
    QLabel* heroSubtitle_ = nullptr;
    QPushButton* run_ = nullptr;
    QLabel* spinner_ = nullptr;
    QList<QLabel*> totalValues_;
    QList<QLabel*> totalDetails_;
    QLineEdit* search_ = nullptr;
    QListView* list_ = nullptr;
    CheckupListModel* model_ = nullptr;
    CheckupFilterProxy* proxy_ = nullptr;
    CheckupRowDelegate* delegate_ = nullptr;
    QLabel* emptyList_ = nullptr;
    QCheckBox* inOrder_ = nullptr;
    QLabel* offlineNote_ = nullptr;
    int toWorkOnCount_ = 0;
    bool currentChosen_ = false;  // the person moved the list's current row

    QLabel* pageTitle_ = nullptr;
    QLabel* pageSubtitle_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* openInFcp_ = nullptr;
    QLabel* pageOffline_ = nullptr;
    QWidget* pageHero_ = nullptr;
    QWidget* pageGrid_ = nullptr;
    ProgressRing* pageRing_ = nullptr;
    QLabel* pageHeroTitle_ = nullptr;
    QLabel* pageHeroSubtitle_ = nullptr;
    QPushButton* continue_ = nullptr;
    QList<StepCard*> cards_;
    QPushButton* back_ = nullptr;
    QPushButton* footerBack_ = nullptr;
    QLabel* nextLabel_ = nullptr;
    QPushButton* go_ = nullptr;
    std::optional<QString> nextID_;
    std::optional<LibraryCheckup> pageItem_;
    QString pageTaskKey_;
};

}  // namespace moravela
