// The three screens of the relink window: review (the search line, the list of issues, the
// warnings and options, the buttons), working (the progress of a relink or an undo) and done
// (the report).

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "engines/archive/ArchiveMover.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "views/common/Brand.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/SheetParts.h"
#include "views/inspector/InspectorParts.h"
#include "views/relink/ChooseOtherDisk.h"
#include "views/relink/FindMediaSheet.h"
#include "views/relink/IssueList.h"
#include "views/relink/IssueRow.h"
#include "views/relink/RelinkDialog.h"
#include "views/relink/RelinkParts.h"

namespace moravela {

using Phase = RelinkSheet::Phase;
using RelinkParts::iconLine;
using RushesParts::label;
using RushesParts::Paint;

namespace {

// The limit given to the CappedScrollArea on the done screen, so that a long list of errors
// scrolls inside its own area and the advice and buttons below it stay in reach.
constexpr int kErrorAreaHeight = 200;

// The layout is installed on the widget by its constructor, so the widget must not have one yet.
// The margins are zero because these stacks are nested (page, then block), and default margins
// would add up at each level.
QVBoxLayout* stackOf(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// The colour is worked out from the palette handed in when the Paint is called, not when the
// widget is built, so it can differ between light and dark palettes.
Paint red() {
    return [](const QPalette& p) { return SystemColors::red(p); };
}

// The object name is set here so that each call site has to give one; the screens name their
// buttons as they create them.
QPushButton* plainButton(QWidget* parent, const QString& text, const QString& name) {
    QPushButton* button = SheetParts::button(parent, text);
    button->setObjectName(name);
    return button;
}

// A count with its symbol and tooltip, in the search line.
QWidget* countLabel(QWidget* parent, const char* symbol, int count, Paint paint,
                    const QString& help, const QString& name) {
    // The outer box carries the caller's name and the number inside is named "count" in each of
    // them. To reach one number, find the box first and then its "count" child.
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    QFont font = Brand::bodyFont();
    font.setWeight(QFont::Medium);
    row->addWidget(new RelinkParts::Icon(QString::fromLatin1(symbol),
                                         QFontMetrics(font).height() - 2, paint, box));
    QLabel* number = label(box, QString::number(count), font);
    number->setObjectName(QStringLiteral("count"));
    row->addWidget(number);
    box->setToolTip(help);
    return box;
}

}  // namespace

// ---- Review --------------------------------------------------------------------------------

QWidget* RelinkDialog::reviewView() {
    // The helpers append to the same column, so the order of these calls is the order on the
    // screen from top to bottom. Each one decides for itself whether it has anything to show; a
    // helper with nothing to say adds no widget and leaves no gap.
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("reviewScreen"));
    QVBoxLayout* column = stackOf(page, 12);
    addSearchLine(column, page);
    addPhotosResult(column, page);
    const RelinkSheet::Counts counts = sheet_->counts();
    // The banner needs final figures, so it stays away while a search runs, and it has nothing to
    // sum up when no file is missing. Identical files and files to check both count as found: 3
    // verified, 2 to check and 1 not found give the banner 5 and 1.
    if (!sheet_->searching() && !sheet_->missing().isEmpty()) {
        column->addWidget(
            new SearchSummaryBanner(counts.verified + counts.check, counts.notFound, page));
    }
    addList(column, page);
    addLegend(column, page);
    addWarnings(column, page);
    addReviewButtons(column, page);
    return page;
}

// Builds one of two left halves, a spinner with a text while searching or the three counts
// afterwards, followed by the same two search buttons. The line and both buttons are kept in
// members so that other methods of the dialog can reach them.
void RelinkDialog::addSearchLine(QVBoxLayout* column, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("searchLine"));
    searchLine_ = line;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QFont medium = Brand::bodyFont();
    medium.setWeight(QFont::Medium);
    const bool searching = sheet_->searching();
    if (searching) {
        auto* spinner = new QProgressBar(line);
        spinner->setObjectName(QStringLiteral("searchSpinner"));
        // A range of 0 to 0 puts a QProgressBar in its busy state, which moves without showing a
        // value. The search gives no share of work done here, so there is no figure to set.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 10);
        row->addWidget(spinner);
        // The namespace is spelled out because inside a QDialog subclass a bare tr() would find
        // QObject::tr() first and skip the app's own lookup.
        QLabel* words = label(line, moravela::tr("Looking for the missing files…"), medium);
        words->setObjectName(QStringLiteral("searchingText"));
        row->addWidget(words);
    } else {
        // These counts are shown only once the search is over; until then they could still change,
        // and a "Not found" figure would speak too early.
        const RelinkSheet::Counts counts = sheet_->counts();
        row->addWidget(countLabel(line, "checkmark.circle.fill", counts.verified,
                                  RushesParts::green(), moravela::tr("Identical"),
                                  QStringLiteral("verifiedCount")));
        row->addWidget(countLabel(line, "exclamationmark.circle.fill", counts.check,
                                  RushesParts::orange(), moravela::tr("To check"),
                                  QStringLiteral("checkCount")));
        row->addWidget(countLabel(line, "questionmark.circle.fill", counts.notFound, red(),
                                  moravela::tr("Not found"), QStringLiteral("notFoundCount")));
    }
    row->addStretch(1);
    // Both searches look for missing files, so they are off when there are none, and also while a
    // search is running, so that a second one can't be started from here on top of it.
    const bool enabled = !searching && !sheet_->missing().isEmpty();
    photosButton_ =
        plainButton(line, moravela::tr("Also Search in Photos"), QStringLiteral("searchPhotos"));
    photosButton_->setIcon(
        symbolIcon(Symbol::photoOnRectangle, palette().color(QPalette::ButtonText)));
    photosButton_->setToolTip(
        moravela::tr("Looks for the missing files in the Photos app (read only). Found files are "
                     "exported from Photos when you relink."));
    photosButton_->setEnabled(enabled);
    // The dialog is the context object of the connection, so Qt drops it when the dialog goes and
    // the lambda can't run with a dead this.
    connect(photosButton_, &QPushButton::clicked, this, [this] { sheet_->searchPhotos(); });
    row->addWidget(photosButton_);
    folderButton_ =
        plainButton(line, moravela::tr("Search in a Folder…"), QStringLiteral("searchFolder"));
    folderButton_->setEnabled(enabled);
    connect(folderButton_, &QPushButton::clicked, this, &RelinkDialog::searchFolder);
    row->addWidget(folderButton_);
    column->addWidget(line);
}

// Shows up to two lines: what Photos gave, and whether it may be read. Photos not readable and 0
// found gives the hint alone; readable and 0 found gives a grey result line; not readable but 4
// found gives the cyan result and the hint.
void RelinkDialog::addPhotosResult(QVBoxLayout* column, QWidget* parent) {
    const RelinkSheet::State& st = sheet_->state();
    // An empty photosFound means that there is no result to report, which is not the same as a
    // result of 0. During a search an older figure would mislead, so nothing is shown then either.
    if (!st.photosFound || st.photosSearching) {
        return;
    }
    const int found = *st.photosFound;
    // Three answers are possible: yes, no, and not known yet. value_or(false) treats the unknown
    // as unreadable for the result line, while the test on access further down keeps it apart from
    // a real refusal, so the user isn't sent to System Settings for nothing.
    const std::optional<bool> access = sheet_->photosReadable();
    const bool readable = access.value_or(false);
    // Unread, Photos told nothing: "none found" would claim what no one looked at. A count
    // above zero still comes from a search that did read it.
    if (readable || found > 0) {
        QWidget* result = iconLine(
            parent, QStringLiteral("photo.on.rectangle"), sheet_->photosFoundText(),
            found == 0 ? RushesParts::secondary() : RushesParts::cyan(), Brand::calloutFont());
        result->setObjectName(QStringLiteral("photosResult"));
        column->addWidget(result);
    }
    if (!access) {
        // The store reads whether Photos may be read on a worker; the sheet redraws when it
        // comes.
        QLabel* checking = label(parent, moravela::tr("Photos access: checking…"),
                                 Brand::calloutFont(), RushesParts::secondary());
        checking->setObjectName(QStringLiteral("photosAccessChecking"));
        column->addWidget(checking);
    } else if (!readable) {
        QLabel* hint = label(parent,
                             moravela::tr("Moravela can't read Photos. Allow it in System "
                                          "Settings ▸ Privacy & Security ▸ Photos."),
                             Brand::calloutFont(), RushesParts::orange());
        hint->setObjectName(QStringLiteral("photosAccessHint"));
        hint->setWordWrap(true);
        column->addWidget(hint);
    }
}

// With no items a centred text takes the place of the list and list_ is not set here. Otherwise
// the list is given the number of rows and two callbacks, one that builds a row and one that
// estimates its height, instead of finished widgets.
void RelinkDialog::addList(QVBoxLayout* column, QWidget* parent) {
    const QList<RelinkItem>& items = sheet_->state().items;
    if (items.isEmpty()) {
        QLabel* empty = label(parent, moravela::tr("No missing media in this selection."), {},
                              RushesParts::secondary());
        empty->setObjectName(QStringLiteral("emptyText"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(120);
        column->addWidget(empty, 1);
        return;
    }
    list_ = new IssueList(parent);
    const bool searching = sheet_->searching();
    // Both callbacks look items up by index in the sheet's current state, so the number given here
    // must match that list. If the items change, the rows have to be set again, or at() would be
    // asked for an index out of range.
    list_->setRows(
        int(items.size()),
        [this](int index, QWidget* rowParent) { return issueRow(index, rowParent); },
        [this, searching](int index, int width) {
            // The estimate needs the same Data that issueRow() fills for the same index. A field
            // added to one and not to the other would let the estimated height drift from that of
            // the real row. The searching flag is the one read when the list was built.
            const RelinkItem& item = sheet_->state().items.at(index);
            IssueRow::Data data{item.issue, item.libraryName, sheet_->match(item),
                                sheet_->state().checked.contains(item.id()), searching};
            return IssueRow::estimateHeight(data, width);
        });
    // The list, like the empty text above, gets the stretch of the column, so it takes the spare
    // height and the lines below keep their natural size.
    column->addWidget(list_, 1);
}

QWidget* RelinkDialog::issueRow(int index, QWidget* parent) {
    // A copy, not a reference: the actions below capture the item and run long after this call,
    // when the sheet's list may have been replaced. They hand the sheet the item or its id, never
    // the row index, so a change in the order of rows can't hit the wrong file.
    const RelinkItem item = sheet_->state().items.at(index);
    IssueRow::Data data{item.issue, item.libraryName, sheet_->match(item),
                        sheet_->state().checked.contains(item.id()), sheet_->searching()};
    IssueRow::Actions actions;
    // A row's action may be called when the dialog is already gone. The QPointer turns null at
    // that point, and the actions that go through the dialog test it before they touch the sheet.
    QPointer<RelinkDialog> self(this);
    actions.setChecked = [self, item](bool on) {
        if (self) {
            self->sheet_->setChecked(item.id(), on);
        }
    };
    actions.pick = [self, item](const QString& path) {
        if (self) {
            self->sheet_->pick(item, path);
        }
    };
    actions.place = [sheet = sheet_](const QString& path) { return sheet->candidatePlace(path); };
    actions.choose = [self, item] {
        if (self) {
            self->chooseFile(item);
        }
    };
    actions.reveal = [self](const QString& path) { RevealInFileManager::show(self, {path}); };
    return new IssueRow(std::move(data), std::move(actions), parent);
}

// Explains the three symbols used in the search line. Symbols, colours and words are written out
// in both places, so a change to one status has to be made in addSearchLine() too.
void RelinkDialog::addLegend(QVBoxLayout* column, QWidget* parent) {
    auto* legend = new QWidget(parent);
    legend->setObjectName(QStringLiteral("legend"));
    auto* row = new QHBoxLayout(legend);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    const QFont callout = Brand::calloutFont();
    // Captures by reference, which holds because the lambda is only called inside this method,
    // while legend, row and callout still exist.
    const auto part = [&](const char* symbol, const QString& text, Paint paint) {
        auto* box = new QWidget(legend);
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        line->addWidget(new RelinkParts::Icon(QString::fromLatin1(symbol),
                                              QFontMetrics(callout).height() - 2, paint, box));
        line->addWidget(label(box, text, callout));
        row->addWidget(box);
    };
    part("questionmark.circle.fill", moravela::tr("Not found"), red());
    part("exclamationmark.circle.fill", moravela::tr("To check"), RushesParts::orange());
    part("checkmark.circle.fill", moravela::tr("Identical"), RushesParts::green());
    QLabel* meaning =
        label(legend,
              moravela::tr("Identical = same name and same size as the original Final Cut "
                           "recorded."),
              callout, RushesParts::secondary());
    meaning->setWordWrap(true);
    // The sentence takes the width left by the three parts and wraps inside it, so a long
    // translation makes the legend taller instead of widening the window.
    row->addWidget(meaning, 1);
    column->addWidget(legend);
}

// Adds the lines between the legend and the buttons. The checkbox, the archive disk and the note
// are there each time; the Final Cut warning, the space problems, the error and the time notice
// depend on the sheet's state.
void RelinkDialog::addWarnings(QVBoxLayout* column, QWidget* parent) {
    const RelinkSheet::State& st = sheet_->state();
    const QFont callout = Brand::calloutFont();
    // 6. Final Cut Pro open.
    if (st.finalCutRunning) {
        auto* warning = new QWidget(parent);
        warning->setObjectName(QStringLiteral("finalCutWarning"));
        auto* row = new QHBoxLayout(warning);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new RelinkParts::Icon(QStringLiteral("exclamationmark.triangle.fill"),
                                             QFontMetrics(Brand::bodyFont()).height(),
                                             RushesParts::yellow(), warning),
                       0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(4);
        QLabel* text =
            label(warning, moravela::tr("Final Cut Pro is open. Quit it before relinking so no "
                                        "open library is modified."));
        text->setWordWrap(true);
        words->addWidget(text);
        QPushButton* again =
            plainButton(warning, moravela::tr("Check Again"), QStringLiteral("checkAgain"));
        // Asks the sheet to look again rather than hiding the warning here. The warning is drawn
        // from finalCutRunning, so it goes when a redraw finds that flag cleared.
        connect(again, &QPushButton::clicked, this, [this] { sheet_->checkFinalCut(); });
        words->addWidget(again, 0, Qt::AlignLeft);
        row->addLayout(words, 1);
        column->addWidget(warning);
    }
    // 7. Space problems.
    for (const QString& problem : st.spaceProblems) {
        auto* row = new QHBoxLayout;
        QWidget* line = iconLine(parent, QStringLiteral("exclamationmark.triangle.fill"), problem,
                                 RushesParts::orange(), callout);
        line->setObjectName(QStringLiteral("spaceProblem"));
        row->addWidget(line, 1);
        QPushButton* choose =
            plainButton(parent, moravela::tr("Choose…"), QStringLiteral("chooseOtherDisk"));
        connect(choose, &QPushButton::clicked, this, [this] {
            // A copy of the ids, so the set stays the same while the choice is open. A function
            // set in seams_ takes the place of the real panel and has to answer the same way: true
            // when a disk was chosen.
            const QSet<QString> ids = sheet_->request().libraryIDs;
            const bool chosen = seams_.chooseOtherDisk ? seams_.chooseOtherDisk(ids)
                                                       : ArchiveIntake::chooseOtherDisk(ids, this);
            // Giving up the choice leaves the problems on the screen. After a choice they are
            // dropped together, since they were worked out for the former disk.
            if (chosen) {
                sheet_->clearSpaceProblems();
            }
        });
        row->addWidget(choose, 0, Qt::AlignTop);
        column->addLayout(row);
    }
    // 8. Move option.
    auto* move = new QCheckBox(
        moravela::tr("Move instead of copying when the file is on the archive's disk and it "
                     "can't make instant copies (saves space)"),
        parent);
    move->setObjectName(QStringLiteral("moveSameDisk"));
    // The state is set before the signal is connected. The other way round, merely drawing a
    // ticked box would emit toggled and report a change the user did not make.
    move->setChecked(st.moveSameDisk);
    move->setToolTip(moravela::tr(
        "A file already on the archive's disk is moved into the archive: instant, nothing is "
        "copied. If another library still uses it, it is copied instead. Files inside a "
        "library or in Photos are never moved."));
    connect(move, &QCheckBox::toggled, this, [this](bool on) { sheet_->setMoveSameDisk(on); });
    column->addWidget(move);
    // 9. Archive disk.
    QLabel* disks = label(parent, sheet_->archiveDiskLine(), callout, RushesParts::secondary());
    disks->setObjectName(QStringLiteral("archiveDiskLine"));
    column->addWidget(disks);
    // 10. Error line.
    if (st.errorText) {
        QWidget* error = iconLine(parent, QStringLiteral("exclamationmark.triangle.fill"),
                                  *st.errorText, RushesParts::orange(), Brand::bodyFont());
        error->setObjectName(QStringLiteral("errorLine"));
        column->addWidget(error);
    }
    // 11. What happens.
    QLabel* note =
        label(parent,
              moravela::tr("The file found is copied into the library's folder in Moravela "
                           "Archive, then relinked. The original stays where it is."),
              {}, RushesParts::secondary());
    note->setWordWrap(true);
    column->addWidget(note);
    // 12. Time notice.
    // The estimate comes from a worker; the review is drawn again when it is in.
    const QList<RelinkItem> toRelink = sheet_->toRelink();
    // Two conditions: something is ticked to relink, and the estimate has arrived. Until
    // relinkSeconds() has a value the notice is left out, rather than shown with a made-up time.
    if (!toRelink.isEmpty()) {
        if (const std::optional<double> seconds = sheet_->relinkSeconds()) {
            auto* notice = new HeavyTaskNotice(HeavyTaskKind::relink, int(toRelink.size()),
                                               sheet_->relinkBytes(), *seconds, parent);
            notice->setObjectName(QStringLiteral("heavyTaskNotice"));
            column->addWidget(notice);
        }
    }
}

// Undo stands alone on the left and appears only when there is something to undo; the stretch
// pushes Cancel and Relink to the right.
void RelinkDialog::addReviewButtons(QVBoxLayout* column, QWidget* parent) {
    const RelinkSheet::State& st = sheet_->state();
    auto* row = new QHBoxLayout;
    if (st.canUndo) {
        undoButton_ =
            plainButton(parent, moravela::tr("Undo Last Relink"), QStringLiteral("undoButton"));
        connect(undoButton_, &QPushButton::clicked, this, [this] { sheet_->undo(); });
        row->addWidget(undoButton_);
    }
    row->addStretch(1);
    cancelButton_ = plainButton(parent, moravela::tr("Cancel"), QStringLiteral("cancelButton"));
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancelButton_);
    const int count = int(sheet_->toRelink().size());
    relinkButton_ =
        plainButton(parent, sheet_->relinkButtonTitle(), QStringLiteral("relinkButton"));
    relinkButton_->setDefault(true);
    // With nothing to relink, or while matches may still change, the button stays visible but off.
    // The click goes through relinkIfAllowed() rather than straight to the sheet.
    relinkButton_->setEnabled(count > 0 && !sheet_->searching());
    connect(relinkButton_, &QPushButton::clicked, this, &RelinkDialog::relinkIfAllowed);
    row->addWidget(relinkButton_);
    column->addLayout(row);
}

// ---- Working -------------------------------------------------------------------------------

QWidget* RelinkDialog::workingView() {
    const RelinkSheet::State& st = sheet_->state();
    const bool job = st.jobID.has_value();
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("workingScreen"));
    QVBoxLayout* column = stackOf(page, 14);
    column->addStretch(1);
    auto* block = new QWidget(page);
    QVBoxLayout* stack = stackOf(block, 8);
    bar_ = new QProgressBar(block);
    bar_->setObjectName(QStringLiteral("workingBar"));
    bar_->setTextVisible(false);
    if (job) {
        // A thousand steps rather than a hundred, so the bar moves smoothly on long jobs. tick()
        // scales the fraction by the same 1000, so the two numbers must change together.
        bar_->setRange(0, 1000);
    } else {
        bar_->setRange(0, 0);  // an undo tells no progress
    }
    stack->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QFont callout = Brand::calloutFont();
    workingText_ = label(block, QString(), callout);
    workingText_->setObjectName(QStringLiteral("workingText"));
    row->addWidget(workingText_);
    if (job) {
        auto* item = new RushesParts::ElidedLabel(Qt::ElideMiddle, block);
        item->setObjectName(QStringLiteral("workingItem"));
        item->setFont(callout);
        SheetParts::setTone(item, SheetParts::Tone::secondary);
        // item_ is held as a more general type, so what the elided label alone can do is set
        // through the local pointer here, and tick() has to cast back.
        item_ = item;
        row->addWidget(item, 1);
        // Digits of equal width keep the label from jittering as the percentage counts up.
        percent_ = label(block, QString(), RushesParts::monospacedDigits(callout));
        percent_->setObjectName(QStringLiteral("workingPercent"));
        row->addWidget(percent_);
    } else {
        row->addStretch(1);
    }
    stack->addLayout(row);
    column->addWidget(block);
    if (job) {
        column->addWidget(iconLine(
            page, QStringLiteral("hourglass"),
            moravela::tr("This can take a while: every file is copied into the archive and "
                         "checked, which takes several minutes for big rushes or a slow disk."),
            RushesParts::secondary(), Brand::bodyFont()));
        // addBackgroundRow() puts the row into the column itself and hands back the two buttons.
        // Return then means "continue in the background", so pressing it by reflex can't stop a
        // running relink.
        const BackgroundButtons buttons = addBackgroundRow(
            column, page, [this] { continueInBackground(); }, [this] { sheet_->stop(); });
        backgroundButton_ = buttons.background;
        backgroundButton_->setDefault(true);
        stopButton_ = buttons.stop;
    }
    column->addStretch(1);
    return page;
}

// Refreshes the working screen in place, without rebuilding it. It leaves at once when there is no
// bar, and after the text when the work has no job id, since workingView() makes the item and
// percent labels for a job only.
void RelinkDialog::tick() {
    if (!bar_) {
        return;
    }
    const RelinkSheet::State& st = sheet_->state();
    workingText_->setText(st.workingText.isEmpty() ? moravela::tr("Relinking…") : st.workingText);
    if (!st.jobID) {
        return;
    }
    const double fraction = sheet_->progressFraction();
    // The fraction runs from 0 to 1. At 0.4567 the bar is set to 457 of 1000 and the label below
    // shows 46, both rounded to the nearest whole number.
    bar_->setValue(int(std::lround(fraction * 1000)));
    const QString item = st.progress->prefix() + st.progress->current();
    // The cast is right because workingView() puts nothing but an ElidedLabel into item_. Another
    // widget type there would break this line without a compiler error.
    static_cast<RushesParts::ElidedLabel*>(item_.data())->setFullText(item);
    item_->setVisible(!item.isEmpty());
    percent_->setText(QLocale().toString(int(std::lround(fraction * 100))) + QLocale().percent());
}

// ---- Done ----------------------------------------------------------------------------------

QWidget* RelinkDialog::doneView() {
    const RelinkSheet::State& st = sheet_->state();
    // Without a report an empty one stands in, which has no errors and so draws the plain success
    // screen without the optional lines.
    const RelinkReport report = st.report.value_or(RelinkReport{});
    const bool undo = st.undoReport;
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("doneScreen"));
    QVBoxLayout* column = stackOf(page, 14);
    // Errors alone decide between the green tick and the orange mark; files that were moved or
    // copied make no difference to it.
    const bool clean = report.errors.isEmpty();

    auto* headline = new QWidget(page);
    headline->setObjectName(QStringLiteral("doneHeadline"));
    auto* top = new QHBoxLayout(headline);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(12);
    top->addWidget(
        new RelinkParts::Icon(clean ? QStringLiteral("checkmark.circle.fill")
                                    : QStringLiteral("exclamationmark.circle.fill"),
                              28, clean ? RushesParts::green() : RushesParts::orange(), headline),
        0, Qt::AlignVCenter);
    doneTitle_ = label(headline, sheet_->doneTitle(), Brand::titleFont(19, QFont::DemiBold));
    doneTitle_->setObjectName(QStringLiteral("doneTitle"));
    top->addWidget(doneTitle_, 1);
    column->addWidget(headline);

    if (report.moved) {
        // Two separate tests: the report may hold no move at all, and moveSummary() may find
        // nothing worth saying about the one it holds.
        if (const std::optional<QString> moved = ArchiveMover::moveSummary(*report.moved)) {
            QWidget* line = iconLine(page, QStringLiteral("arrow.right.doc.on.clipboard"), *moved,
                                     {}, Brand::bodyFont());
            line->setObjectName(QStringLiteral("movedLine"));
            column->addWidget(line);
        }
    }
    if (report.movedInstantly >= 1) {
        QWidget* line = iconLine(
            page, QStringLiteral("bolt.fill"),
            trf("%d files moved into the archive on the same disk (instant, nothing copied).",
                report.movedInstantly),
            {}, Brand::bodyFont());
        line->setObjectName(QStringLiteral("movedInstantlyLine"));
        column->addWidget(line);
    }
    if (!clean) {
        QFont medium = Brand::bodyFont();
        medium.setWeight(QFont::Medium);
        QLabel* count =
            label(page, trf("%d items could not be changed", int(report.errors.size())), medium);
        count->setObjectName(QStringLiteral("errorCount"));
        column->addWidget(count);
        auto* area = new RushesParts::CappedScrollArea(kErrorAreaHeight, page);
        area->setObjectName(QStringLiteral("errorArea"));
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // One error per line in a single label, so the user can select several of them with the
        // mouse and copy them in one go.
        QLabel* text = label(area, report.errors.join(QLatin1Char('\n')));
        text->setObjectName(QStringLiteral("errorText"));
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        area->setWidget(text);
        column->addWidget(area);
    }
    QLabel* advice =
        label(page,
              moravela::tr("Open the library in Final Cut Pro to check the clips. If Final Cut "
                           "still shows them as missing, use File ▸ Relink Files."),
              {}, RushesParts::secondary());
    advice->setWordWrap(true);
    column->addWidget(advice);
    // A refused "Undo Last Relink" (Final Cut Pro open) says why here.
    if (st.errorText) {
        QWidget* error = iconLine(page, QStringLiteral("exclamationmark.triangle.fill"),
                                  *st.errorText, RushesParts::orange(), Brand::bodyFont());
        error->setObjectName(QStringLiteral("errorLine"));
        column->addWidget(error);
    }
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // After an undo the report is about the undo itself, so neither a second undo nor the button
    // to open the library is offered, even if canUndo is set.
    if (st.canUndo && !undo) {
        undoButton_ =
            plainButton(page, moravela::tr("Undo Last Relink"), QStringLiteral("undoButton"));
        connect(undoButton_, &QPushButton::clicked, this, [this] { sheet_->undo(); });
        buttons->addWidget(undoButton_);
    }
    buttons->addStretch(1);
    const QSet<QString>& ids = sheet_->request().libraryIDs;
    // Opening is offered for exactly one library; with several it would be unclear which one the
    // button means. The handler reads the request again when clicked, because ids is a local
    // reference.
    if (!undo && ids.size() == 1) {
        openButton_ =
            plainButton(page, moravela::tr("Open in Final Cut Pro"), QStringLiteral("openButton"));
        connect(openButton_, &QPushButton::clicked, this,
                [this] { store_.openInFinalCut(sheet_->request().libraryIDs); });
        buttons->addWidget(openButton_);
    }
    doneButton_ = plainButton(page, moravela::tr("Done"), QStringLiteral("doneButton"));
    doneButton_->setDefault(true);
    connect(doneButton_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(doneButton_);
    column->addLayout(buttons);
    return page;
}

}  // namespace moravela
