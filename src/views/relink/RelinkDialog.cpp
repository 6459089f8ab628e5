/*
 * Shows the relink window as a view of RelinkSheet's state: the sheet holds the phase and the
 * running job, and redraw() turns them into a review, working or done screen. Clicks and keys go
 * back to the sheet, whose changed signal leads to the next redraw(), so no result is written into
 * the widgets directly. The widget pointers belong to the screen shown now and are cleared before
 * the next one is built. Questions to the user pass through the seams when these are set,
 * otherwise through Qt's file dialogs.
 */
#include "views/relink/RelinkDialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "platform/FileViewer.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/relink/ChooseOtherDisk.h"
#include "views/relink/IssueList.h"
#include "views/relink/IssueRow.h"
#include "views/relink/RelinkParts.h"

namespace moravela {

using Phase = RelinkSheet::Phase;

namespace {

constexpr int kPadding = 24;

}  // namespace

// The sheet is a QObject child of the dialog and is destroyed with it. It must exist before
// header() runs, which reads its subtitle, and before redraw(), which reads its state.
RelinkDialog::RelinkDialog(CatalogStore& store, const RelinkRequest& request, QWidget* parent,
                           bool start, Seams seams)
    : PhaseSheet(parent, kPadding, kTickMilliseconds),
      store_(store),
      seams_(std::move(seams)),
      sheet_(new RelinkSheet(store, request, this)),
      startOnShow_(start) {
    setObjectName(QStringLiteral("relinkSheet"));
    // Qualified, because inside a QObject class a plain tr would find QObject's own translation
    // function and not the one of the namespace.
    setWindowTitle(moravela::tr("Find & Relink Missing Media"));
    setMinimumSize(820, 520);
    resize(940, 700);
    column_->setSpacing(14);
    // The header is added once, outside the part that redraw() replaces, so its subtitle keeps the
    // text it has now.
    column_->addWidget(header(this));
    // The sheet also announces the store's changes of matches and searches.
    connect(sheet_, &RelinkSheet::changed, this, &RelinkDialog::redraw);
    // Gives the window a screen at once; the sheet itself starts later, in firstShown().
    redraw();
}

RelinkDialog::~RelinkDialog() = default;

void RelinkDialog::firstShown() {
    if (startOnShow_) {
        sheet_->start();
    }
}

// ---- Frame ---------------------------------------------------------------------------------

QWidget* RelinkDialog::header(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("relinkHeader"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(
        new RelinkParts::Icon(QStringLiteral("link.circle.fill"), 34, RushesParts::blue(), box), 0,
        Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(RushesParts::label(box, moravela::tr("Find & Relink Missing Media"),
                                         Brand::titleFont(19, QFont::DemiBold)));
    QLabel* subtitle = RushesParts::label(box, sheet_->subtitle(), {}, RushesParts::secondary());
    subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    return box;
}

// Rebuilds the whole screen, except while the same kind of run goes on working: then tick()
// refreshes the existing widgets. A switch between a relink and an undo changes shownJob_ and so
// forces a rebuild.
void RelinkDialog::redraw() {
    const RelinkSheet::State& st = sheet_->state();
    // While the same run works, only its texts and counters change: keep the screen still.
    if (st.phase == Phase::working && page_ && bar_ && shownJob_ == st.jobID.has_value()) {
        tick();
        return;
    }
    shownJob_ = st.jobID.has_value();
    // The list goes away with its screen, so its scroll position is saved first. scrolled_ keeps
    // its value through a phase without a list.
    if (list_) {
        scrolled_ = list_->verticalScrollBar()->value();
    }
    dropScreen();
    // A QPointer empties itself only once its widget is destroyed. Clearing them here keeps the
    // accessors and the key handling from reaching a widget of the screen just dropped.
    searchLine_ = nullptr;
    photosButton_ = nullptr;
    folderButton_ = nullptr;
    relinkButton_ = nullptr;
    undoButton_ = nullptr;
    cancelButton_ = nullptr;
    doneButton_ = nullptr;
    openButton_ = nullptr;
    backgroundButton_ = nullptr;
    stopButton_ = nullptr;
    list_ = nullptr;
    bar_ = nullptr;
    percent_ = nullptr;
    workingText_ = nullptr;
    item_ = nullptr;
    doneTitle_ = nullptr;
    QWidget* page = nullptr;
    switch (st.phase) {
        case Phase::review:
            page = reviewView();
            break;
        case Phase::working:
            page = workingView();
            break;
        case Phase::done:
            page = doneView();
            break;
    }
    showScreen(page, 1);
    // The position can be set only now that the new list is on the screen; the scroll bar limits a
    // value beyond its range.
    if (list_ && scrolled_ > 0) {
        list_->verticalScrollBar()->setValue(scrolled_);
    }
    if (bar_) {
        startTicking();
    }
}

// ---- Keys ----------------------------------------------------------------------------------

void RelinkDialog::screenKey(Key key) {
    const bool escape = key == Key::escape;
    const bool enter = key == Key::enter;
    switch (sheet_->state().phase) {
        // Return takes the same path as the button's rule: relinkIfAllowed() does nothing while
        // the button is absent or disabled.
        case Phase::review:
            if (escape) {
                reject();
            } else {
                relinkIfAllowed();
            }
            return;
        case Phase::working:
            if (!sheet_->state().jobID) {
                return;  // an undo cannot be stopped or sent away
            }
            if (enter) {
                continueInBackground();
            } else {
                sheet_->stop();
            }
            return;
        case Phase::done:
            if (enter) {
                accept();
            }
            return;
    }
}

void RelinkDialog::closeEvent(QCloseEvent* event) {
    // Closing the window while a relink runs sends it to the background, so its summary
    // still reaches the "Done" alert.
    if (sheet_->state().phase == Phase::working) {
        // Unlike the keys, this does not look at jobID, so closing during an undo detaches as
        // well.
        sheet_->detach();
    }
    QDialog::closeEvent(event);
}

void RelinkDialog::relinkIfAllowed() {
    if (relinkButton_ && relinkButton_->isEnabled()) {
        sheet_->relink();
    }
}

void RelinkDialog::continueInBackground() {
    // Detached before the dialog closes, so the sheet has already let go of the run when the
    // window goes.
    sheet_->detach();
    reject();
}

// ---- Actions that ask the user first ------------------------------------------------------

void RelinkDialog::chooseFile(const RelinkItem& item) {
    const QString message = trf("Choose the file to use for “%@”.", item.issue.fileName);
    std::optional<QString> chosen;
    if (seams_.chooseFile) {
        chosen = seams_.chooseFile(message);
    } else {
        QFileDialog panel(this);
        panel.setFileMode(QFileDialog::ExistingFile);
        panel.setWindowTitle(message);
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty()) {
            chosen = panel.selectedFiles().first();
        }
    }
    // No value and an empty path both mean that nothing was chosen; the sheet is then left as it
    // was.
    if (chosen && !chosen->isEmpty()) {
        sheet_->chooseFile(item, *chosen);
    }
}

void RelinkDialog::searchFolder() {
    std::optional<QString> chosen;
    if (seams_.chooseFolder) {
        chosen = seams_.chooseFolder();
    } else {
        QFileDialog panel(this);
        panel.setFileMode(QFileDialog::Directory);
        // Lists folders alone in the panel; the chosen one comes back as the first selected file.
        panel.setOption(QFileDialog::ShowDirsOnly, true);
        panel.setLabelText(QFileDialog::Accept, moravela::tr("Search"));
        panel.setWindowTitle(
            moravela::tr("Choose a folder or disk where the missing files might be."));
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty()) {
            chosen = panel.selectedFiles().first();
        }
    }
    if (chosen && !chosen->isEmpty()) {
        sheet_->searchFolder(*chosen);
    }
}

}  // namespace moravela
