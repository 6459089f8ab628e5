#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "views/inspector/MediaSection.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace moravela {

class CatalogStore;
struct ArchiveLinkReport;

// The block of a library's detail that takes its rushes out into its archive folder (each
// becomes a link to its verified copy, the original going to the Moravela trash) and undoes
// the last such batch. It asks before a take-out, refuses while Final Cut Pro runs, and words
// the outcome in one line under its buttons. Hidden when the library has no archive and
// there is nothing to undo. The undo reverses only the batch the button was drawn for: when
// that batch is another library's, the button and the outcome name that library, and when
// another batch became the last one meanwhile, nothing is undone.
class ArchiveLinkButtons final : public QWidget {
    Q_OBJECT
  public:
    using Done = std::function<void(const ArchiveLinkReport&)>;
    using UndoDone = std::function<void(const ArchiveLinkReport&, bool otherBatchLast)>;
    // The two operations; the store's own unless a test replaces them. The undo gets the id of
    // the batch to reverse (none for a batch of an older log, which carries none).
    struct Runs {
        std::function<void(CatalogStore&, const QString& id, Done)> takeOut;
        std::function<void(CatalogStore&, const std::optional<QUuid>& batch, UndoDone)> undo;
    };
    static Runs storeRuns();

    // inFlight holds the libraries whose operation started in the inspector still runs; it
    // outlives this block, so reselecting the library cannot start a second run.
    ArchiveLinkButtons(CatalogStore& store, const LibraryRecord& lib, bool online,
                       MediaSection::InFlight inFlight, QWidget* parent = nullptr,
                       Runs runs = storeRuns());

    // Reads the archives index, the link log and the busy set again.
    void update(const LibraryRecord& lib, bool online);
    void run(bool undo);

    // The line shown for a finished operation.
    static QString outcome(const ArchiveLinkReport& report, bool undo);
    // The same for an undo of a batch that also or only changed the named other libraries.
    static QString undoOutcome(const ArchiveLinkReport& report, const QStringList& others);

    // ---- Parts, for tests ----
    QPushButton* takeOutButton() const { return takeOut_; }
    QPushButton* undoButton() const { return undo_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* messageLabel() const { return message_; }
    bool working() const;

  private:
    // The last batch of the link log, as the undo button was drawn for it.
    struct LastBatch {
        std::optional<QUuid> id;
        QSet<QString> libraries;
    };
    void confirmTakeOut();
    // The display names of the batch's libraries, sorted, when the batch is not this library's
    // alone; empty for this library's own batch.
    QStringList otherNames(const LastBatch& batch) const;
    void showMessage(const QString& text);

    CatalogStore& store_;
    LibraryRecord lib_;
    bool online_ = false;
    MediaSection::InFlight inFlight_;
    Runs runs_;
    QWidget* row_;
    QPushButton* takeOut_;
    QPushButton* undo_;
    QProgressBar* spinner_;
    QLabel* message_;
    QPointer<QWidget> focusReturn_;
    LastBatch batch_;
};

}  // namespace moravela
