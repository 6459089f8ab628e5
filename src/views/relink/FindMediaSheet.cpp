// The find-media sheet's states: searching → list found → relinking (the list stays, its
// buttons off) → result (the button reads "Done") → undo → the list found at the first search
// again. Every change of state happens on the main thread; the search, the copy and the undo
// run in the store's background work and come back through a guarded pointer, so a sheet
// closed meanwhile is never touched.

#include "views/relink/FindMediaSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/scanning/MediaFinder.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/NameForm.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/SheetParts.h"

namespace moravela {

namespace {

using Attributes = QHash<QString, CatalogStore::FileAttributes>;

// Builds the wrapping label used throughout the sheet and the banner; the default font argument
// leaves the choice to plainLabel. The caller adds the label to a layout.
QLabel* line(QWidget* parent, const QString& text, const QFont& font = {}) {
    QLabel* label = SheetParts::plainLabel(parent, font);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is returned.
QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/Volumes/A/clip.mov" gives "/Volumes/A". A file at the root, such as "/clip.mov", has its slash
// at 0 and gives "/" rather than an empty text; so does a path without a slash.
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QFont semibold(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

// ---- Banner ------------------------------------------------------------------------------

SearchSummaryBanner::SearchSummaryBanner(int found, int notFound, QWidget* parent)
    : QFrame(parent), allFound_(notFound == 0) {
    setObjectName(QStringLiteral("searchSummaryBanner"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    // The symbol is drawn beside the title, not written into it: no font of this computer
    // needs to have the glyph.
    const QFont titleFont = Brand::calloutFont(QFont::DemiBold);
    // One tone serves both the symbol and the title: green when nothing is left to find, orange as
    // soon as one file is not found, whatever the number found.
    const SheetParts::Tone tone = allFound_ ? SheetParts::Tone::green : SheetParts::Tone::orange;
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* symbol = new SheetParts::SymbolIcon(
        allFound_ ? Symbol::checkmarkCircleFill : Symbol::infoCircle,
        QFontMetrics(titleFont).height() - 2,
        [tone](const QPalette& palette) { return SheetParts::toneColor(palette, tone); }, this);
    symbol->setObjectName(QStringLiteral("bannerSymbol"));
    titleRow->addWidget(symbol, 0, Qt::AlignTop);
    title_ = line(this, titleText(found, notFound), titleFont);
    SheetParts::setTone(title_, tone);
    titleRow->addWidget(title_, 1);
    column->addLayout(titleRow);
    // No label is made when there is nothing to explain, so explanation_ is set only for a banner
    // with files not found.
    if (const std::optional<QString> text = explanationText(notFound)) {
        explanation_ = line(this, *text, Brand::calloutFont());
        SheetParts::setTone(explanation_, SheetParts::Tone::secondary);
        column->addWidget(explanation_);
    }
}

// With 3 found and 0 not found the title is "3 media files found"; with 2 and 1 it is "2 found · 1
// not found on connected disks". Only the first form needs a separate singular, as the second
// names no noun.
QString SearchSummaryBanner::titleText(int found, int notFound) {
    if (notFound == 0) {
        return found == 1 ? moravela::tr("1 media file found") : trf("%d media files found", found);
    }
    return trf("%d found · %d not found on connected disks", found, notFound);
}

// Singular and plural are two whole sentences, because the verbs and pronouns change along with
// the number. Zero or less gives no text.
std::optional<QString> SearchSummaryBanner::explanationText(int notFound) {
    if (notFound <= 0) {
        return std::nullopt;
    }
    if (notFound == 1) {
        return moravela::tr(
            "1 file is on none of your indexed disks: it was probably deleted, or it is on a "
            "disk that isn't connected or isn't indexed by Spotlight. Connect that disk, "
            "then use “Search in a Folder…”.");
    }
    return trf(
        "%d files are on none of your indexed disks: they were probably deleted, or they "
        "are on a disk that isn't connected or isn't indexed by Spotlight. Connect that "
        "disk, then use “Search in a Folder…”.",
        notFound);
}

// One line per disk that has a valid search time; a disk without one is left out, and if none has
// one the text is empty, which setSearched takes as nothing to show.
QString SearchSummaryBanner::searchedText(const QList<MediaFinder::DiskSearched>& disks) {
    QList<MediaFinder::DiskSearched> sorted;
    for (const MediaFinder::DiskSearched& disk : disks) {
        if (disk.searched.isValid()) {
            sorted.push_back(disk);
        }
    }
    // Sorted by name as the person's language orders it. The stable sort keeps disks of the same
    // name in the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    QStringList lines;
    for (const MediaFinder::DiskSearched& disk : std::as_const(sorted)) {
        lines.push_back(trf("“%@” last searched %@", disk.name, formatDate(disk.searched, true)));
    }
    return lines.join(QLatin1Char('\n'));
}

// The times matter only when something was not found, so a green banner ignores them. The label is
// created at the first text worth showing and reused by later calls, which replace its text
// instead of adding a second line.
void SearchSummaryBanner::setSearched(const QList<MediaFinder::DiskSearched>& disks) {
    const QString text = searchedText(disks);
    if (allFound_ || text.isEmpty()) {
        return;
    }
    if (searched_ == nullptr) {
        searched_ = line(this, QString(), Brand::calloutFont());
        SheetParts::setTone(searched_, SheetParts::Tone::secondary);
        layout()->addWidget(searched_);
    }
    searched_->setText(text);
}

void SearchSummaryBanner::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is taken from the palette at each paint, so a change of light or dark appearance
    // shows at the next one. The tint is 10% opaque and is drawn before the base class paints its
    // frame.
    QColor fill = allFound_ ? SystemColors::green(palette()) : SystemColors::orange(palette());
    fill.setAlphaF(0.1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    QFrame::paintEvent(event);
}

// ---- Sheet -------------------------------------------------------------------------------

FindMediaSheet::FindMediaSheet(CatalogStore& store, const FindMediaRequest& request,
                               QWidget* parent, Seams seams)
    : QDialog(parent), store_(store), request_(request), seams_(std::move(seams)) {
    setObjectName(QStringLiteral("findMediaSheet"));
    setWindowTitle(QStringLiteral("Moravela"));
    setMinimumSize(660, 440);
    resize(720, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    QLabel* expected = nullptr;
    column->addLayout(SheetParts::header(this, Symbol::magnifyingglassCircleFill,
                                         trf("Looking for “%@”", request_.issue.fileName),
                                         &expected));
    // header() hands back the subtitle label through its last argument. The path can be selected
    // so that the person can copy it.
    expected->setText(trf("Expected at %@", request_.issue.expectedPath));
    expected->setWordWrap(true);
    expected->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Holds the one part that changes with the state: refresh() replaces its single widget, while
    // the parts around it are built once here.
    middle_ = new QVBoxLayout;
    middle_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(middle_, 1);

    // Built once and kept outside middle_, so refresh() only shows or hides it.
    warning_ = new QWidget(this);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(8);
    warningRow->addWidget(new SheetParts::SymbolIcon(
                              Symbol::exclamationmarkTriangleFill, 16,
                              [](const QPalette&) { return QColor(255, 204, 0); }, warning_),
                          0, Qt::AlignTop);
    auto* warningColumn = new QVBoxLayout;
    warningColumn->setSpacing(4);
    warningColumn->addWidget(line(
        warning_,
        moravela::tr(
            "Final Cut Pro is open. Quit it before relinking so no open library is modified.")));
    checkAgain_ = SheetParts::button(warning_, moravela::tr("Check Again"));
    // The callback runs even if the answer is the same as before; followFinalCut() then does
    // nothing. If the store also sends its change signal, the second call finds no difference.
    connect(checkAgain_, &QPushButton::clicked, this,
            [this] { store_.refreshFinalCutRunning(this, [this](bool) { followFinalCut(); }); });
    warningColumn->addWidget(checkAgain_, 0, Qt::AlignLeft);
    warningRow->addLayout(warningColumn, 1);
    column->addWidget(warning_);

    QLabel* note =
        line(this,
             moravela::tr("The file found is copied into the library's folder in Moravela "
                          "Archive, then relinked. The original stays where it is."),
             Brand::calloutFont());
    SheetParts::setTone(note, SheetParts::Tone::secondary);
    column->addWidget(note);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    close_ = SheetParts::button(this, moravela::tr("Cancel"));
    // The same button has two meanings: with a report it ends the dialog as accepted, before that
    // as rejected. The test is made at the click, since report_ comes and goes with a relink and
    // its undo.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (report_) {
            accept();
        } else {
            reject();
        }
    });
    footer->addWidget(close_);
    column->addLayout(footer);

    // The store looks for Final Cut Pro on a worker while the sheet shows.
    finalCutRunning_ = store_.finalCutRunning().value_or(false);
    connect(&store_, &CatalogStore::finalCutRunningChanged, this, &FindMediaSheet::followFinalCut);
    store_.watchFinalCutRunning(this);
    // Shows the searching state at once, as neither results_ nor report_ is set yet. It needs
    // middle_, warning_ and close_, so it comes after they are built.
    refresh();

    // The search runs once per opening; a sheet closed before it ends drops its result and
    // stops a walk of a disk.
    const QString name = request_.issue.fileName;
    QPointer<FindMediaSheet> self(this);
    // A search given through the seams replaces the whole disk search. It reports no disks and no
    // progress, so the constructor returns before the ticker is made and the banner gets no search
    // times.
    if (seams_.search) {
        store_.runInBackground(
            CatalogStore::Priority::userInitiated,
            [search = seams_.search, name] {
                QStringList found = search(name);
                // File sizes and dates are read here on the worker too, so building the rows later
                // reads nothing from a disk that may be slow.
                Attributes facts = CatalogStore::readFileAttributes(found);
                return std::pair(std::move(found), std::move(facts));
            },
            [self](std::pair<QStringList, Attributes> found) {
                if (self) {
                    // Setting results_ is what ends the searching state: unset means still
                    // searching, while an empty list means that the search ended without a match.
                    self->results_ = std::move(found.first);
                    self->facts_ = std::move(found.second);
                    self->refresh();
                }
            });
        return;
    }
    // The mounted disks are copied before the work starts, so the worker does not read the store.
    // It also gets its own copies of the name and of the progress and token pointers, and never
    // uses the sheet.
    const QList<MountedVolume> disks = store_.mounted().values();
    store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [name, disks, progress = progress_, token = token_] {
            MediaFinder::DiskSearch search =
                MediaFinder::searchDisks({name}, disks, progress.get(), *token);
            // The matches are keyed by the folded form of the name, so each lookup must fold it in
            // the same way. A name that was not found gives an empty list here.
            Attributes facts =
                CatalogStore::readFileAttributes(search.found.value(NameForm::folded(name)));
            return std::pair(std::move(search), std::move(facts));
        },
        [self, name](const std::pair<MediaFinder::DiskSearch, Attributes>& found) {
            if (self) {
                self->results_ = found.first.found.value(NameForm::folded(name));
                self->searchedDisks_ = found.first.disks;
                self->facts_ = found.second;
                self->refresh();
            }
        });
    // The folder being walked, while the search looks at the disks themselves.
    auto* ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, [this, ticker] {
        // A finished search needs no more ticks, so the timer stops itself at the first one after
        // the results came.
        if (results_) {
            ticker->stop();
            return;
        }
        const QString current = progress_->current();
        // A refresh during the search, for instance when Final Cut Pro starts, makes a new label
        // with the Spotlight text; the next tick puts the folder back. The label is null outside
        // the searching state, hence the test.
        if (searchingText_ != nullptr && !current.isEmpty()) {
            // Cut in the middle to 420 pixels at most, which keeps the start of the path, where
            // the disk is, and the folder at its end.
            const QString folder =
                searchingText_->fontMetrics().elidedText(current, Qt::ElideMiddle, 420);
            searchingText_->setText(trf("Searching %@…", folder));
        }
    });
    ticker->start(250);
    // Closing the dialog does not have to destroy it, so the walk is stopped here, and in the
    // destructor for a sheet destroyed without being closed.
    connect(this, &QDialog::finished, this, [token = token_] { token->cancel(); });
}

FindMediaSheet::~FindMediaSheet() {
    token_->cancel();
}

// Gives the size and the date joined by a dot, or an empty text when the attributes could not be
// had, so the row simply has no details.
QString FindMediaSheet::fileDetails(const std::optional<CatalogStore::FileAttributes>& facts) {
    if (!facts) {
        return {};
    }
    QStringList parts;
    parts << byteCountText(facts->size);
    parts << trf("modified %@", formatDate(facts->modified, true));
    return parts.join(QStringLiteral(" · "));
}

// An unknown answer counts as not running. The sheet is rebuilt only when the answer changed, as a
// rebuild makes a new list and loses its scroll position.
void FindMediaSheet::followFinalCut() {
    const bool running = store_.finalCutRunning().value_or(false);
    if (running != finalCutRunning_) {
        finalCutRunning_ = running;
        refresh();
    }
}

void FindMediaSheet::relinkTo(const QString& path) {
    // The buttons are off in both cases already; the test also stops a second call that does not
    // come from an enabled button.
    if (working_ || finalCutRunning_) {
        return;
    }
    // The answer shown may be a second old: the store looks again before the relink.
    working_ = true;
    // Called after working_ is set, because the rows read it when they are built: the new relink
    // buttons come out disabled while the store looks.
    refresh();
    store_.refreshFinalCutRunning(this, [this, path](bool running) {
        // The check is over, so the flag is cleared before either way out. If Final Cut Pro was
        // found running, the buttons stay off through finalCutRunning_ and the warning appears;
        // otherwise relinkChecked() sets the flag again for the copy.
        working_ = false;
        if (running) {
            finalCutRunning_ = true;
            refresh();
            return;
        }
        relinkChecked(path);
    });
}

void FindMediaSheet::relinkChecked(const QString& path) {
    // A library a background job works on is not changed under it.
    if (store_.busyLibraries().contains(request_.libraryID)) {
        // The refusal is put in a report of its own, so it takes the ordinary result view: a
        // warning title with this error under it, and a "Done" button.
        RelinkReport refused;
        refused.errors.push_back(busyLibraryText());
        report_ = refused;
        refresh();
        return;
    }
    working_ = true;
    refresh();
    QPointer<FindMediaSheet> self(this);
    // The fix names the library, the link to repair and the file chosen for it. The copy gets a
    // new CancelToken instead of token_, so closing the sheet cancels the search but does not
    // cancel the copy through that token.
    store_.copyIntoArchiveAndRelink({MediaFix{request_.libraryID, request_.issue.linkPath, path}},
                                    {}, false, nullptr, std::make_shared<CancelToken>(), {},
                                    [self](const RelinkReport& report) {
                                        if (self) {
                                            // report_ is set before the refresh, so the view goes
                                            // straight from the list to the result without showing
                                            // the list enabled in between.
                                            self->report_ = report;
                                            self->working_ = false;
                                            self->refresh();
                                        }
                                    });
}

// The result view stays up while the undo runs, with its undo button off. Clearing report_
// afterwards is enough to bring the list back, since results_ and facts_ were kept from the
// search.
void FindMediaSheet::undoLastRelink() {
    working_ = true;
    refresh();
    QPointer<FindMediaSheet> self(this);
    store_.undoLastRelink([self](const RelinkReport&) {
        if (self) {
            self->working_ = false;
            self->report_.reset();
            self->refresh();
        }
    });
}

// Rebuilds the middle from the members alone. The order of the tests sets the state: a report
// comes first, then a search without results yet, then the list. Whoever changes results_,
// report_, working_ or finalCutRunning_ has to call this for the change to show.
void FindMediaSheet::refresh() {
    if (middleContent_ != nullptr) {
        middle_->removeWidget(middleContent_);
        middleContent_->hide();
        // Deleted later, not at once, because this can run inside the click of a button that
        // belongs to the old content. It is hidden first, since it lives on until control returns
        // to the event loop.
        middleContent_->deleteLater();
    }
    // These all point into the content being deleted. They are cleared before the new one is
    // built, and those that the new state does not have stay null or empty.
    searching_ = nullptr;
    searchingText_ = nullptr;
    banner_ = nullptr;
    listTitle_ = nullptr;
    relinkButtons_.clear();
    showButtons_.clear();
    resultTitle_ = nullptr;
    errorLines_.clear();
    undo_ = nullptr;
    open_ = nullptr;

    middleContent_ = new QWidget(this);
    auto* content = new QVBoxLayout(middleContent_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(14);
    if (report_) {
        content->addWidget(resultView(*report_, middleContent_), 0, Qt::AlignTop);
        content->addStretch(1);
    } else if (!results_) {
        searching_ = new QWidget(middleContent_);
        searching_->setMinimumHeight(120);
        auto* row = new QHBoxLayout(searching_);
        row->setSpacing(10);
        row->addStretch(1);
        auto* spinner = new QProgressBar(searching_);
        // A range from 0 to 0 makes the bar a busy indicator, as the length of the search is not
        // known.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(60);
        row->addWidget(spinner);
        QLabel* text = line(searching_, moravela::tr("Searching with Spotlight…"));
        text->setWordWrap(false);
        searchingText_ = text;
        SheetParts::setTone(text, SheetParts::Tone::secondary);
        row->addWidget(text);
        row->addStretch(1);
        content->addWidget(searching_);
        content->addStretch(1);
    } else {
        const bool found = !results_->isEmpty();
        // The banner counts media looked for, not matches. One file is looked for, so three
        // candidates still give 1 and 0, "1 media file found", and the title below reads "3
        // possible matches".
        banner_ = new SearchSummaryBanner(found ? 1 : 0, found ? 0 : 1, middleContent_);
        banner_->setSearched(searchedDisks_);
        content->addWidget(banner_);
        if (found) {
            listTitle_ = line(middleContent_,
                              results_->size() == 1
                                  ? moravela::tr("1 possible match")
                                  : trf("%d possible matches", static_cast<int>(results_->size())),
                              semibold(Brand::bodyFont()));
            content->addWidget(listTitle_);
            auto* scroll = new QScrollArea(middleContent_);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            // With the bar in place at all times, the rows keep the same width whether or not the
            // list overflows.
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            auto* rows = new QWidget(scroll);
            auto* list = new QVBoxLayout(rows);
            list->setContentsMargins(0, 0, 0, 0);
            list->setSpacing(0);
            for (const QString& path : *results_) {
                list->addWidget(matchRow(path, rows));
                auto* divider = new QFrame(rows);
                divider->setFrameShape(QFrame::HLine);
                divider->setFrameShadow(QFrame::Plain);
                list->addWidget(divider);
            }
            // Takes up the spare height, so a short list keeps its rows together at the top.
            list->addStretch(1);
            scroll->setWidget(rows);
            content->addWidget(scroll, 1);
        } else {
            content->addStretch(1);
        }
    }
    middle_->addWidget(middleContent_);

    // The warning is about relinking, so it goes once a result is shown, even if Final Cut Pro is
    // running; the undo button is disabled then instead.
    warning_->setVisible(finalCutRunning_ && !report_);
    close_->setText(report_ ? moravela::tr("Done") : moravela::tr("Cancel"));
    // Return closes the sheet only once a relink was made ("Done"); before, only Escape does.
    close_->setDefault(report_.has_value());
}

// Builds one candidate with its name, folder, details and two buttons. The buttons are also
// appended to showButtons_ and relinkButtons_, in the order of results_, so the same index gives
// the same file in all three.
QWidget* FindMediaSheet::matchRow(const QString& path, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(line(row, lastComponent(path), semibold(Brand::bodyFont())));
    QLabel* folder = line(row, folderOf(path));
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SheetParts::setTone(folder, SheetParts::Tone::secondary);
    texts->addWidget(folder);
    // The attributes are looked up by the exact path. A file without an entry still gets its row
    // and can be relinked; only its details are empty.
    const auto facts = facts_.constFind(path);
    QLabel* details =
        line(row, fileDetails(facts == facts_.constEnd()
                                  ? std::nullopt
                                  : std::optional<CatalogStore::FileAttributes>(*facts)));
    SheetParts::setTone(details, SheetParts::Tone::secondary);
    texts->addWidget(details);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    QPushButton* show = SheetParts::button(row, moravela::tr("Show in Finder"));
    // The path is captured by value, since the string passed in belongs to results_ and the click
    // comes long after this call.
    connect(show, &QPushButton::clicked, this,
            [this, path] { RevealInFileManager::show(this, {path}); });
    buttons->addWidget(show, 0, Qt::AlignRight);
    showButtons_.push_back(show);
    QPushButton* relink = SheetParts::button(row, moravela::tr("Copy into the Archive and Relink"));
    // Fixed when the row is built; a change of either flag reaches the button only through
    // refresh(), which makes a new row.
    relink->setEnabled(!finalCutRunning_ && !working_);
    connect(relink, &QPushButton::clicked, this, [this, path] { relinkTo(path); });
    buttons->addWidget(relink, 0, Qt::AlignRight);
    relinkButtons_.push_back(relink);
    layout->addLayout(buttons);
    return row;
}

// Fills resultTitle_, errorLines_, undo_ and open_, which refresh() has just cleared. One file
// relinked without errors reads "✓ 1 file relinked"; none relinked with an error reads "⚠ 0 files
// relinked", with the error below.
QWidget* FindMediaSheet::resultView(const RelinkReport& report, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The errors decide the symbol and the tone, not the count: a report with one file relinked
    // and one error is still orange.
    const bool clean = report.errors.isEmpty();
    const QString count = report.relinked == 1 ? moravela::tr("1 file relinked")
                                               : trf("%d files relinked", report.relinked);
    resultTitle_ = line(view, (clean ? QStringLiteral("✓ ") : QStringLiteral("⚠ ")) + count,
                        Brand::titleFont(19, QFont::DemiBold));
    SheetParts::setTone(resultTitle_, clean ? SheetParts::Tone::green : SheetParts::Tone::orange);
    column->addWidget(resultTitle_);
    for (const QString& error : report.errors) {
        QLabel* errorLine = line(view, error);
        errorLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
        SheetParts::setTone(errorLine, SheetParts::Tone::secondary);
        column->addWidget(errorLine);
        errorLines_.push_back(errorLine);
    }
    auto* buttons = new QHBoxLayout;
    undo_ = SheetParts::button(view, moravela::tr("Undo Last Relink"));
    // Undoing changes the library as relinking does, so it is held back for the same two reasons.
    undo_->setEnabled(!working_ && !finalCutRunning_);
    connect(undo_, &QPushButton::clicked, this, &FindMediaSheet::undoLastRelink);
    buttons->addWidget(undo_);
    open_ = SheetParts::button(view, moravela::tr("Open in Final Cut Pro"));
    // Opening does not close the sheet. Once Final Cut Pro is seen running, followFinalCut()
    // rebuilds this view with the undo button off.
    connect(open_, &QPushButton::clicked, this,
            [this] { store_.openInFinalCut({request_.libraryID}); });
    buttons->addWidget(open_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return view;
}

}  // namespace moravela
