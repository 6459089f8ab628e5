#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "model/Models.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace moravela {

class CatalogStore;
class InfoRow;
class MissingChecks;

// What the missing-media search found for one issue.
struct IssueMatchState {
    enum class Status { notFound, check, verified };
    Status status = Status::notFound;
    QString path;  // the chosen path, else the first candidate; empty without one
};

// The parts of the missing-media search the media section reads. Unset: no search is
// started, no result is known.
struct MissingMediaHooks {
    std::function<void(CatalogStore&, const QString& libraryID)> findMissing;
    // Found and not found of the library's last search.
    std::function<std::optional<std::pair<int, int>>(const CatalogStore&, const QString& libraryID)>
        summary;
    std::function<std::optional<IssueMatchState>(const CatalogStore&, const QString& libraryID,
                                                 const MediaIssue& issue)>
        match;
    // How many missing files of the library have a verified match with a path.
    std::function<int(const CatalogStore&, const QString& libraryID)> verifiedCount;
    // Copies the verified files into the library's archive and relinks them; done runs on the
    // main thread with the relinked count and the errors. Unset: the button stays hidden.
    std::function<void(CatalogStore&, const QString& libraryID,
                       std::function<void(int relinked, const QStringList& errors)> done)>
        relinkVerified;
    // The banner stating a search's result; unset: none is shown.
    std::function<QWidget*(const CatalogStore&, const QString& libraryID, int found, int notFound,
                           QWidget* parent)>
        summaryBanner;
};

// The offline and missing files of one library, as rows drawn by MediaIssueDelegate.
class MediaIssuesModel final : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        detailRole = Qt::UserRole + 1,
        detailToneRole,
        symbolRole,
        toneRole,
        missingRole,
        helpRole
    };
    using Tone = SheetParts::Tone;
    using MatchOf = std::function<std::optional<IssueMatchState>(const MediaIssue&)>;

    explicit MediaIssuesModel(QObject* parent = nullptr);

    void setIssues(const QList<MediaIssue>& issues, MatchOf match);
    const MediaIssue& issue(int row) const { return issues_[row]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The symbol, its tone and help, and the detail line of one issue.
    static Symbol symbolFor(const MediaIssue& issue, const std::optional<IssueMatchState>& match);
    static Tone toneFor(const MediaIssue& issue, const std::optional<IssueMatchState>& match);
    static QString helpFor(const std::optional<IssueMatchState>& match);
    static QString detailFor(const MediaIssue& issue, const std::optional<IssueMatchState>& match);
    static Tone detailToneFor(const MediaIssue& issue, const std::optional<IssueMatchState>& match);

  private:
    QList<MediaIssue> issues_;
    QList<std::optional<IssueMatchState>> matches_;
};

// Paints an issue row: status symbol, file name, detail line and, for a missing file, the
// "Find…" button; a press on the button asks for the find sheet.
class MediaIssueDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit MediaIssueDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Where the "Find…" button of a row lies.
    static QRect findButtonRect(const QRect& row, const QFont& font);

  Q_SIGNALS:
    void findRequested(const QModelIndex& index);
};

// Where a library's media are and what is wrong with them, with the actions that repair them.
class MediaSection final : public QWidget {
    Q_OBJECT
  public:
    using IdsCallback = std::function<void(const QSet<QString>&)>;
    static constexpr int shownIssues = 30;

    // Libraries whose verified relink runs; shared by the whole inspector, so that leaving a
    // library and coming back never starts a second copy of the same files.
    struct RelinkRuns {
        QSet<QString> ids;
        std::function<void()> ended;  // tells the pane to read the store again
    };
    using InFlight = std::shared_ptr<RelinkRuns>;

    MediaSection(CatalogStore& store, const MissingMediaHooks& hooks, const LibraryRecord& lib,
                 bool online, IdsCallback onRelink, QWidget* rushPlaces, QWidget* parent = nullptr,
                 InFlight inFlight = {});

    // The same library as the store holds it now; showAll stays as it is.
    void update(const LibraryRecord& lib, bool online);
    bool showAll() const { return showAll_; }

    // ---- Parts, for tests ----
    QLabel* stateLine() const { return stateLine_; }
    QListView* issueList() const { return list_; }
    MediaIssuesModel* issues() const { return model_; }
    QPushButton* showAllButton() const { return showAllButton_; }
    QPushButton* findButton() const { return find_; }
    QPushButton* relinkVerifiedButton() const { return relinkVerified_; }
    QProgressBar* relinkVerifiedSpinner() const { return relinkSpinner_; }
    QLabel* message() const { return message_; }
    // The block that marks missing files as checked; hidden without missing files.
    MissingChecks* missingChecks() const { return checks_; }
    bool working() const { return inFlight_->ids.contains(lib_.id()); }
    // The outcome texts of a copy-and-relink.
    static QString outcome(int relinked, const QStringList& errors);
    QPushButton* photosButton() const { return photos_; }
    QWidget* searching() const { return searching_; }
    QWidget* legend() const { return legend_; }
    InfoRow* count(const QString& key) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void openFind(int row);
    void startSearch();
    void relinkVerified();
    void showMessage(const QString& text, bool ok);

    CatalogStore& store_;
    MissingMediaHooks hooks_;
    IdsCallback onRelink_;
    LibraryRecord lib_;
    bool online_ = false;
    // Whether the store held this library's search result when the section last looked: a
    // result dropped meanwhile (an undo forgets it) is searched for again.
    bool hadMatches_ = false;
    bool showAll_ = false;
    QList<std::pair<QString, InfoRow*>> counts_;
    QLabel* stateLine_;
    QWidget* searching_;
    QLabel* searchingText_;
    QWidget* banner_ = nullptr;
    QVBoxLayout* bannerSlot_;
    QListView* list_;
    MediaIssuesModel* model_;
    QPushButton* showAllButton_;
    QWidget* relinkRow_;
    QPushButton* relinkVerified_;
    QProgressBar* relinkSpinner_;
    QLabel* message_;
    MissingChecks* checks_;
    InFlight inFlight_;
    QWidget* legend_;
    QPushButton* find_;
    QPushButton* photos_;
    QLabel* footnote_;
};

}  // namespace moravela
