#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/RushBringIn.h"
#include "engines/archive/RushExportRun.h"
#include "engines/copy/RushAnalyzer.h"
#include "engines/copy/RushExporter.h"
#include "engines/photos/PhotosMatcher.h"
#include "model/Models.h"
#include "model/RushModel.h"
#include "model/RushProgress.h"
#include "model/StoreTypes.h"

namespace moravela {

class CatalogStore;

// The words and the symbol each operation of the rushes sheet shows.
QString title(RushMode mode);
QString symbolName(RushMode mode);

// The state of the rushes sheet without its window: the rushes of the chosen libraries, their
// groups of identical content, the plan and its room check, the Photos check, and the three
// operations (copy only, take out, bring in) with the take-out after a copy and the undo.
//
// Every value lives in a State the sheet shares with the runs it starts. A run that goes on
// after the window closed ("Continue in Background") keeps that State alive and writes into it,
// never into the sheet, and ends its job in the store, so its summary reaches the "Done" alert.
// Derived values are computed afresh from the State on every read. Main thread only; the file
// work runs on the store's pools and comes back to the main thread.
class RushesSheet final : public QObject {
    Q_OBJECT
  public:
    enum class Phase { loading, setup, working, done };
    enum class PhotosState { idle, checking, denied, done };

    // What the last take-out did with the items that left the libraries, as its link-log batch
    // recorded it: the link report counts the files sent to the Moravela trash together with
    // the files moved into the archive folder on their own disk, which leave nothing in the
    // trash and free no space there.
    struct TakeOutFacts {
        int trashed = 0;  // replaced by a link, the file now in the Moravela trash
        qint64 trashedBytes = 0;
        int movedInside = 0;  // stored inside a library, moved into the archive folder
        qint64 movedInsideBytes = 0;
        int movedLinked = 0;  // linked from outside the library, moved into the archive folder
        qint64 movedLinkedBytes = 0;

        int moved() const { return movedInside + movedLinked; }
        qint64 movedBytes() const { return movedInsideBytes + movedLinkedBytes; }
        bool operator==(const TakeOutFacts&) const = default;
    };

    struct State {
        Phase phase = Phase::loading;
        QString loadingText;
        QList<LibraryRushes> libraries;
        QList<RushGroup> groups;
        QHash<QString, QString> keep;  // group id to the name its copy gets
        QSet<QString> userChosen;
        RushMode mode = RushMode::copy;
        bool onlyElsewhere = false;
        QSet<RushKind> kinds = {RushKind::video, RushKind::photo, RushKind::audio};
        QHash<QString, QString> folders;  // library id to archive folder path
        QStringList spaceIssues;
        bool allClones = false;
        bool sameDiskNoClone = false;
        bool moveInstead = true;
        std::optional<QUuid> jobID;
        PhotosState photosState = PhotosState::idle;
        RushProgressPtr photosProgress = std::make_shared<RushProgress>();
        PhotosMatches inPhotos;
        std::optional<qint64> photosAssetCount;
        bool showPhotosList = true;
        QSet<QString> alreadyInArchive;
        // Whether Photos may be read (a PhotosAuthorization number), as the store or this
        // sheet's own check last read it; none until the store's first answer came back.
        std::optional<int> photosAuth;
        bool onlyInPhotos = false;
        QSet<QString> archived;  // link paths already pointing into their archive
        bool writeFCPXML = true;
        bool cleanAfter = false;
        RushProgressPtr progress = std::make_shared<RushProgress>();
        CancelTokenPtr token = std::make_shared<CancelToken>();
        std::optional<RushExportResult> result;
        std::optional<ArchiveLinkReport> linkReport;
        std::optional<BringInReport> bringReport;
        std::optional<ArchiveLinkReport> undoReport;
        bool linking = false;
        bool finalCutRunning = false;
        std::optional<QString> note;
        bool confirmTakeOut = false;
        bool showPhotosDelete = false;

        // The link-log batch of this sheet's last take-out or bring-in: the only one its undo
        // may reverse.
        std::optional<QUuid> batch;
        // The link paths of the last copy's plan: the only items its take-out replaces.
        QSet<QString> plannedLinks;
        // Of the last take-out; none until one ran (or for a report set from outside).
        std::optional<TakeOutFacts> takeOutFacts;
        // When the last copy wrote FCPXML files: the kind of each planned rush by link path,
        // per library, to write them again once files were moved into the archive or back.
        std::optional<QHash<QString, QHash<QString, RushKind>>> fcpxmlKinds;
    };

    // The result screen's words: the header and one line per fact of the outcome.
    enum class Tone { green, orange, secondary, cyan };
    struct Line {
        QString symbol;
        QString text;
        Tone tone = Tone::secondary;
        bool operator==(const Line&) const = default;
    };
    struct Outcome {
        bool ok = true;
        QString title;
        QString subtitle;
        QList<Line> lines;
    };

    // What the room check found for a plan.
    struct Assessment {
        QSet<QString> already;
        QStringList problems;
        bool allClones = false;
        bool sameDiskNoClone = false;
        bool operator==(const Assessment&) const = default;
    };

    struct ArchiveDisk {
        QString name;
        QStringList folders;
        bool operator==(const ArchiveDisk&) const = default;
    };

    RushesSheet(CatalogStore& store, RushesRequest request, QObject* parent = nullptr);
    ~RushesSheet() override;

    const RushesRequest& request() const { return request_; }
    const State& state() const;

    // ---- What the user changes; each re-assesses the plan when its key changed.
    void setMode(RushMode mode);
    void setOnlyElsewhere(bool on);
    void setKinds(const QSet<RushKind>& kinds);
    void setKind(RushKind kind, bool on);
    void setKeep(const QString& groupID, const QString& name);
    void setMoveInstead(bool on);
    void setOnlyInPhotos(bool on);
    void setWriteFCPXML(bool on);
    void setCleanAfter(bool on);
    void setShowPhotosList(bool on);
    void setConfirmTakeOut(bool on);
    void setShowPhotosDelete(bool on);
    // Reads the free space of the archive folders' disks again (the setup screen asks now and
    // then); when it changed since the last reading, the plan's room is checked again and the
    // change announced. True when it changed.
    bool recheckRoom();
    // Looks again whether Final Cut Pro runs (the footer's "Check Again").
    void checkFinalCut();
    // Cancels the sheet's token (the loading screen's Cancel, the working screen's Stop).
    void cancel();

    // Tests and previews write values directly; settled() then re-assesses the plan and
    // announces the change, as every setter does.
    State& stateForTests();
    void settled();

    // Replaces the archive folders by the rule's folder of each loaded library.
    void refreshFolders();
    // Makes folder the archive parent of every loaded library, at once and for good (closing
    // the sheet keeps it); a chosen "Moravela Archive" folder stands for its parent, so the
    // archives land inside it.
    void chooseDestination(const QString& folder);
    // Removes the archive parent of every loaded library: each is archived on its own disk again.
    void useEachLibrarysDisk();
    // Whether some loaded library has an archive parent of its own.
    bool hasArchiveOverride() const;
    // Where the folder panel opens: two levels above one archive folder; empty without one.
    QString destinationStart() const;

    // ---- Derived values.
    QList<LibraryRecord> libs() const;
    QHash<QString, QString> libraryNames() const;
    QSet<QString> exactInPhotos() const;
    QSet<QString> excluded() const;
    RushExporter::Plan plan() const;
    int alreadyCount() const;
    // How long copying bytes from the first library to its archive folder may take, worked
    // out on a worker once per plan; none until it came (changed).
    std::optional<double> copySeconds(qint64 bytes) const;
    QString planKey() const;
    qint64 bringBytes() const;
    QList<RushItem> items(RushKind kind) const;
    QList<RushItem> selectedItems() const;
    int unavailableCount() const;
    QList<RushGroup> duplicateGroups() const;
    QList<RushGroup> sharedGroups() const;
    std::optional<qint64> freeSpace() const;
    QList<ArchiveDisk> archiveDisks() const;
    std::optional<qint64> bringInSpaceProblem() const;
    QString startTitle() const;
    bool canStart() const;
    // The libraries a take-out changes, each name quoted, as a list of the interface language
    // ("“Alpha”, “Beta” and “Gamma”").
    QString takeOutLibraryNames() const;
    // An assessment of the current plan runs and its result has not come back yet.
    bool isAssessing() const;
    // The outcome of the last bring-in, else of the last copy or take-out; none before a run.
    std::optional<Outcome> outcome() const;

    // ---- Work.
    // Lists the rushes, groups them, notes the archived links and goes to the setup screen;
    // starts the Photos check when Photos may be asked.
    void load();
    void checkPhotos();
    void start();
    void takeOutNow();
    void undo();

    // The room check of a plan; reads the disks, touches no state. Any thread.
    static Assessment assess(const RushExporter::Plan& plan, bool moveSameDisk);
    // The job summary of an export: plural forms only, at most three errors. Files recorded to
    // be moved count as moved unless movesMade is false (the take-out that moves them did not
    // run).
    static QString exportSummary(const RushExportResult& result, bool movesMade = true);
    // Strings in code-point order after canonical composition.
    static bool plainLess(const QString& a, const QString& b);

    struct Shared;

  Q_SIGNALS:
    // Any value of the state changed.
    void changed();

  private:
    RushesRequest request_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace moravela
