#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

#include "engines/archive/Relinker.h"
#include "engines/media/MediaMatcher.h"
#include "model/Models.h"
#include "model/OriginalInfo.h"
#include "model/RushProgress.h"
#include "model/StoreTypes.h"

namespace moravela {

class CatalogStore;

// One line of the relink sheet: an offline or missing media file of one library.
struct RelinkItem {
    MediaIssue issue;
    QString libraryID;
    QString libraryName;  // the library's display name

    // The library id, "|" and the issue's link path: what the sheet's sets of ticked and
    // unticked items hold.
    QString id() const;
    bool operator==(const RelinkItem&) const = default;
};

// The one-line description of a file from its size and creation date: "1.5 GB · created …",
// either part alone, or "unknown" with neither.
QString describe(const std::optional<qint64>& size, const std::optional<QDateTime>& created);

// The state of the "Find & Relink Missing Media" sheet without its window: the media issues of
// the chosen libraries with their matches (kept by the store), the items ticked for relinking,
// the searches (the disks, a folder, Photos), the relink of the ticked files into the archive
// folders as a background job, and the undo of the last relink.
//
// Every value lives in a State the sheet shares with the runs it starts. A relink that goes on
// after the window closed ("Continue in Background") keeps that State alive and writes into it,
// never into the sheet, and ends its job in the store, so its summary reaches the "Done" alert.
// Derived values are computed afresh from the State and the store on every read. Main thread
// only; the file work runs on the store's pools and comes back to the main thread.
class RelinkSheet final : public QObject {
    Q_OBJECT
  public:
    enum class Phase {
        review,   // the list of issues with their candidates and the action buttons
        working,  // a relink or an undo runs
        done,     // the report of the last relink or undo (State::report, State::undoReport)
    };

    struct State {
        QList<RelinkItem> items;  // set once by start(), in the item order
        QSet<QString> checked;    // item ids ticked for relinking
        QSet<QString> unchecked;  // item ids the user unticked: autoCheck never ticks them again
        Phase phase = Phase::review;
        // With the done phase: the report of the run, and whether it came from an undo.
        std::optional<RelinkReport> report;
        bool undoReport = false;
        bool folderSearching = false;
        bool finalCutRunning = false;  // as found at the last start, relink, undo or check
        bool canUndo = false;          // the relink log has a batch not undone
        std::optional<QString> errorText;
        bool photosSearching = false;
        std::optional<int> photosFound;  // none until a Photos search has ended
        QString workingText;
        QStringList spaceProblems;  // from the last relink attempt
        bool moveSameDisk = true;
        std::optional<QUuid> jobID;  // the running relink's job
        RushProgressPtr progress = std::make_shared<RushProgress>();
        CancelTokenPtr token = std::make_shared<CancelToken>();
    };

    // Over the missing items: how many matches are verified, to check, and not found (an item
    // without a match counts as not found).
    struct Counts {
        int verified = 0;
        int check = 0;
        int notFound = 0;
        bool operator==(const Counts&) const = default;
    };

    // Keeps the request; reads and starts nothing.
    RelinkSheet(CatalogStore& store, RelinkRequest request, QObject* parent = nullptr);
    ~RelinkSheet() override;

    const RelinkRequest& request() const { return request_; }
    CatalogStore& store() const;
    const State& state() const;
    // Tests and previews write values directly, then call settled() to announce the change.
    State& stateForTests();
    void settled();

    // ---- What the user changes.
    // The item's checkbox: ticking removes the id from unchecked, unticking adds it there.
    void setChecked(const QString& itemID, bool on);
    // A candidate picked in the item's row: chosen in the store, the item ticked.
    void pick(const RelinkItem& item, const QString& path);
    // A file chosen by hand for the item ("Choose…"): an empty match is stored first when the
    // item has none, then the file is chosen and the item ticked.
    void chooseFile(const RelinkItem& item, const QString& path);
    void setMoveSameDisk(bool on);
    // Looks again whether Final Cut Pro runs ("Check Again").
    void checkFinalCut();
    // Another parent folder was chosen for the archive folders: the room problems go.
    void clearSpaceProblems();
    // "Continue in Background": the relink's job is marked detached; the run goes on.
    void detach();
    // "Stop": the relink stops before the next file; the sheet shows its report then.
    void stop();

    // ---- Derived values.
    // A folder or Photos search runs, or the store searches one of the request's libraries.
    bool searching() const;
    // The items whose issue is missing, in list order (offline items are only listed).
    QList<RelinkItem> missing() const;
    // The store's match for the item, a copy.
    std::optional<MediaMatch> match(const RelinkItem& item) const;
    // The item's match has a chosen path or a Photos item.
    bool canFix(const RelinkItem& item) const;
    // The ticked missing items that can be fixed, in list order.
    QList<RelinkItem> toRelink() const;
    // The bytes a relink of toRelink would copy: a file moved on its library's archive disk
    // adds nothing (one inside a package or a trash, or a link, is copied), a Photos item its
    // size (else the recorded size).
    qint64 relinkBytes() const;
    // The chosen file of the first item to relink that has one: the estimate's source.
    std::optional<QString> relinkSource() const;
    // The archive folder of the request's first library in catalog order: the estimate's
    // destination.
    std::optional<QString> relinkDestination() const;
    // How long the relink of toRelink may take (relinkBytes from relinkSource to
    // relinkDestination), worked out on a worker once per plan; none until it came (changed).
    std::optional<double> relinkSeconds() const;
    Counts counts() const;
    // The one library's display name, the counted libraries text, or "No library selected.".
    QString subtitle() const;
    // "Archive on the disk: %@" with the names of the archive folders' disks, sorted, each once.
    QString archiveDiskLine() const;
    // "Copy into the Archive and Relink 1 File" or "… %d Files".
    QString relinkButtonTitle() const;
    // The Photos result line for photosFound; empty while there is none.
    QString photosFoundText() const;
    // Whether Photos may be read (authorised or limited), as the store last read it; none
    // until its first answer came back (asked for then, followed through changed).
    std::optional<bool> photosReadable() const;
    // The done screen's headline: files relinked, or links restored after an undo.
    QString doneTitle() const;
    // The relink's progress as a fraction capped at 1 (a division without a number counts 1).
    double progressFraction() const;

    // What a candidate's row shows of its file: its disk's name, its folder as the editor's
    // machine writes it, and its size and dates.
    struct CandidatePlace {
        QString disk;
        QString folder;
        FileFacts file;
    };
    // Looks at the disk for it (rows built without a sheet).
    static CandidatePlace lookUpCandidate(const QString& path);
    // A folder as the editor's machine writes it ("/Volumes/<disk>/…"), else as it is.
    static QString storedFolder(const QString& folder);
    // The same from the sheet's state: looked up once per file and kept until the disks
    // change, so that redrawing the rows reads nothing.
    CandidatePlace candidatePlace(const QString& path) const;

    // Ticks the items that need no decision (verified: a proven file, or an exact Photos item)
    // unless the user unticked them, then drops ticks that can no longer be fixed.
    void autoCheck();

    // ---- Work.
    // Checks Final Cut Pro and the undo log, lists the items of the connected libraries,
    // searches each connected library's missing media one after the other, pre-ticks, then
    // searches Photos on request. done (optional) runs on the main thread at the end.
    void start(std::function<void()> done = {});
    // Looks for the missing files in Photos; returns at once.
    void searchPhotos();
    // Looks in the folder for the missing files not verified yet; returns at once. False (and
    // nothing changes) when every missing file is verified.
    bool searchFolder(const QString& folder);
    // Refusals (Final Cut Pro, nothing ticked, room, busy), then the relink as a background
    // job titled "Relinking · %@"; returns at once.
    void relink();
    // Undoes the last relink batch of the relink log; refused while Final Cut Pro runs or a
    // library of that batch is busy. Returns at once.
    void undo();

    // What Final Cut Pro recorded for an original: size · duration · date; empty for nothing.
    static QString expectedParts(const OriginalInfo& original);
    // The job summary of a relink report: the count line, the moves, at most three errors.
    static QString summary(const RelinkReport& report);
    // The item order: missing before offline, then by file name in code-point order after
    // canonical composition; equal items keep their order.
    static bool isBefore(const RelinkItem& a, const RelinkItem& b);
    static void sortItems(QList<RelinkItem>& items);

    struct Shared;

  Q_SIGNALS:
    // Any value of the state changed, or the store's matches or searches did.
    void changed();

  private:
    RelinkRequest request_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace moravela
