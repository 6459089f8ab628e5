#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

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
// there is nothing to undo.
class ArchiveLinkButtons final : public QWidget {
    Q_OBJECT
  public:
    using Done = std::function<void(const ArchiveLinkReport&)>;
    // The two operations; the store's own unless a test replaces them.
    struct Runs {
        std::function<void(CatalogStore&, const QString& id, Done)> takeOut;
        std::function<void(CatalogStore&, Done)> undo;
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

    // ---- Parts, for tests ----
    QPushButton* takeOutButton() const { return takeOut_; }
    QPushButton* undoButton() const { return undo_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* messageLabel() const { return message_; }
    bool working() const;

  private:
    void confirmTakeOut();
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
};

}  // namespace moravela
