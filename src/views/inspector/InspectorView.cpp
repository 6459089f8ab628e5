/*
 * Shows the current selection in a scrolling pane: one library in full detail, several as sums
 * with shared actions, none as an overview. Store signals, a new state and a change of language or
 * palette do not redraw at once; they go through scheduleRebuild, which folds them into one later
 * rebuild. That rebuild updates the detail in place while its library stays the same and otherwise
 * replaces it. Buttons hand their work to the store, a sheet or a callback. The record of running
 * operations is kept by the view and passed to each new detail, so it survives a change of
 * selection.
 */
#include "views/inspector/InspectorView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/archive/Relinker.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/SheetParts.h"
#include "views/common/Styles.h"
#include "views/common/Tint.h"
#include "views/inspector/ArchiveLinkButtons.h"
#include "views/inspector/InspectorParts.h"
#include "views/inspector/LibraryDiskRows.h"
#include "views/inspector/RushPlacesRows.h"
#include "views/relink/FindMediaSheet.h"

namespace moravela {

namespace {

constexpr int kPadding = 16;
constexpr int kSpacing = 18;
// Name of the dynamic property that holds a button's English text, so a button can be found by it
// in whatever language it is shown.
const char* const kEnglish = "englishText";

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Its label wraps rather than widening the pane (German and French labels are longer than it).
QPushButton* labelledButton(const char* english, Symbol symbol, QWidget* parent) {
    auto* button = new SheetParts::WrapButton(parent);
    button->setProperty(kEnglish, QString::fromUtf8(english));
    // The icon's colour is taken from the palette now and stays fixed, one reason why a palette
    // change makes the parts anew. The visible text is left empty here; LibraryDetail::update()
    // writes it in the current language.
    button->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::ButtonText)));
    button->setAutoDefault(false);
    return button;
}

QToolButton* iconButton(Symbol symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::ButtonText)));
    button->setAutoRaise(true);
    // By default a tool button takes the focus by Tab only; this lets a click give it the focus
    // too.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel* makeTitleLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(Brand::titleFont(19, QFont::DemiBold));
    label->setWordWrap(true);
    return label;
}

QLabel* secondaryLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(Brand::calloutFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// Looks a row up by its English key and treats a hidden row like a missing one. Visibility is
// asked relative to the parent, so a row counts as shown even while the pane itself is not on
// screen.
InfoRow* findFact(const QList<std::pair<QString, InfoRow*>>& facts, const QString& key) {
    for (const auto& [name, row] : facts) {
        if (name == key) {
            return row->isVisibleTo(row->parentWidget()) ? row : nullptr;
        }
    }
    return nullptr;
}

QSet<QString> idsOf(const QList<LibraryRecord>& libs) {
    QSet<QString> ids;
    ids.reserve(libs.size());
    for (const LibraryRecord& lib : libs) {
        ids.insert(lib.id());
    }
    return ids;
}

}  // namespace

// ---- InspectorView --------------------------------------------------------------------------

InspectorView::Hooks InspectorView::storeHooks() {
    // Wires the sections to the real store. sheetIsBuilt is left unset, which the code below reads
    // as every sheet being available.
    Hooks hooks;
    hooks.diskRows = [](CatalogStore& store, const LibraryRecord& lib, QWidget* parent) {
        return new LibraryDiskRows(store, lib.id(), parent);
    };
    hooks.rushPlaces = [](CatalogStore& store, const LibraryRecord& lib, bool online,
                          MediaSection::InFlight inFlight, QWidget* parent) -> QWidget* {
        return new RushPlacesRows(store, lib, online, parent, RushPlacesRows::platformSeams(),
                                  std::move(inFlight));
    };
    MissingMediaHooks& media = hooks.missingMedia;
    media.findMissing = [](CatalogStore& store, const QString& id) {
        store.findMissing(id, false);
    };
    media.summary = [](const CatalogStore& store,
                       const QString& id) -> std::optional<std::pair<int, int>> {
        // No summary gives no value, which keeps "not searched" apart from a search that found 0
        // and missed 0.
        if (const auto summary = store.summary(id)) {
            return std::pair(summary->found, summary->notFound);
        }
        return std::nullopt;
    };
    media.match = [](const CatalogStore& store, const QString& id,
                     const MediaIssue& issue) -> std::optional<IssueMatchState> {
        const std::optional<MediaMatch> match = store.match(issue, id);
        // An issue without a match gives no state at all, which is different from a match whose
        // status is notFound.
        if (!match) {
            return std::nullopt;
        }
        IssueMatchState state;
        // Verified and check keep their meaning; whatever other status a match has is shown as not
        // found.
        state.status = match->status == MatchStatus::verified ? IssueMatchState::Status::verified
                       : match->status == MatchStatus::check  ? IssueMatchState::Status::check
                                                              : IssueMatchState::Status::notFound;
        // The chosen path wins, then the first candidate. With neither, value(0) on the empty list
        // gives an empty path instead of reading out of range.
        state.path = match->chosen.value_or(match->candidates.value(0));
        return state;
    };
    // Counts the same list that relinkVerified takes its fixes from, so the two agree as long as
    // the store does not change in between.
    media.verifiedCount = [](const CatalogStore& store, const QString& id) {
        return int(store.verifiedFixes({id}).size());
    };
    media.relinkVerified = [](CatalogStore& store, const QString& id,
                              std::function<void(int, const QStringList&)> done) {
        // The fixes are read when the button is pressed, so a search that ended meanwhile
        // counts; nothing stops this run and it has no job of its own.
        store.copyIntoArchiveAndRelink(store.verifiedFixes({id}), {}, false, nullptr,
                                       std::make_shared<CancelToken>(), {},
                                       [done = std::move(done)](const RelinkReport& report) {
                                           done(report.relinked, report.errors);
                                       });
    };
    media.summaryBanner = [](const CatalogStore& store, const QString& id, int found, int notFound,
                             QWidget* parent) -> QWidget* {
        auto* banner = new SearchSummaryBanner(found, notFound, parent);
        // The banner gets only the two counts when it is made; the disks that were searched are
        // read from the store here.
        banner->setSearched(store.searchedDisks(id));
        return banner;
    };
    return hooks;
}

InspectorView::InspectorView(CatalogStore& store, Hooks hooks, QWidget* parent)
    : QScrollArea(parent),
      store_(store),
      hooks_(std::move(hooks)),
      content_(new QWidget(this)),
      stack_(new QVBoxLayout(content_)) {
    setObjectName(QStringLiteral("inspectorView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack_->setSpacing(kSpacing);
    // The stretch stays last: rebuild() inserts its widget at index 0, so the content sits at the
    // top and spare height gathers below it.
    stack_->addStretch(1);
    content_->setAutoFillBackground(true);
    Tint::paint(content_,
                [](QPalette& p) { p.setColor(QPalette::Window, Brand::surface().resolve(p)); });
    setWidget(content_);

    // These signals often arrive in bursts. Each one only asks for a rebuild, so a burst within
    // one pass of the event loop costs a single redraw.
    for (auto signal :
         {&CatalogStore::librariesChanged, &CatalogStore::volumesChanged,
          &CatalogStore::mountedChanged, &CatalogStore::jobsChanged, &CatalogStore::presenceChanged,
          &CatalogStore::marksVersionChanged, &CatalogStore::matchesChanged,
          &CatalogStore::matchingLibrariesChanged, &CatalogStore::archivesChanged}) {
        connect(&store_, signal, this, &InspectorView::scheduleRebuild);
    }
    // The callback sits in an object shared with the sections, so it holds the view weakly and
    // does nothing once the view is gone.
    QPointer<InspectorView> self(this);
    relinking_->ended = [self] {
        if (self) {
            self->scheduleRebuild();
        }
    };
    connect(&Lang::shared(), &Lang::languageChanged, this, [this] {
        // Every text is written again: the summary is made anew and the detail refreshes.
        if (summary_) {
            discard();
        }
        scheduleRebuild();
    });
}

void InspectorView::setState(const QSet<QString>& selection, const QList<LibraryRecord>& overview) {
    // Only the sums are kept, not the records; they are shown when nothing is selected.
    setStateBySums(selection, SummaryTotals::of(overview));
}

void InspectorView::setStateBySums(const QSet<QString>& selection, const SummaryTotals& overview) {
    selection_ = selection;
    overview_ = overview;
    scheduleRebuild();
}

void InspectorView::setCallbacks(IdsCallback onClean, IdsCallback onRelink) {
    onClean_ = std::move(onClean);
    onRelink_ = std::move(onRelink);
    // The detail and the summary copied the old callbacks when they were made, so they are dropped
    // at once; the new ones are taken over in the rebuild that follows.
    discard();
    scheduleRebuild();
}

// Runs rebuild() once control returns to the event loop, so it is cheap to call many times and
// from inside a signal. The timer is bound to this view and does not fire after its destruction.
void InspectorView::scheduleRebuild() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct call of rebuild() clears the flag in the meantime, and the timer then has
        // nothing left to do.
        if (scheduled_) {
            rebuild();
        }
    });
}

// Deletes at once, so the old widget has left the layout before a new one is inserted. Deleting
// null does nothing, so it can be called when either or both are absent.
void InspectorView::discard() {
    delete detail_;
    delete summary_;
}

void InspectorView::rebuild() {
    // Cleared first, so that a signal sent during the rebuild can schedule another one instead of
    // being swallowed.
    scheduled_ = false;
    // After a palette change even the detail of the same library has to go, since updating it in
    // place would keep icons in the old colours.
    if (repaint_) {
        repaint_ = false;
        discard();
    }
    // Nothing is built for a hidden pane; showEvent() asks for a rebuild when it appears again.
    if (!isVisible()) {
        discard();
        return;
    }
    // What is shown depends on the records the store returns, not on the number of selected ids:
    // two ids of which the store returns one record show that library's detail.
    const QList<LibraryRecord> records = store_.records(selection_);
    if (records.size() == 1) {
        const LibraryRecord& lib = records.front();
        // The same library is updated in place, which keeps the state of its sections, such as a
        // running rescan, through the many store signals.
        if (detail_ && detail_->libraryID() == lib.id()) {
            detail_->update(lib);
            return;
        }
        discard();
        detail_ = new LibraryDetail(store_, hooks_, lib, onClean_, onRelink_, content_, relinking_);
        stack_->insertWidget(0, detail_);
        return;
    }
    // The summary keeps no state: it is made anew from the records and the store, unless it
    // shows the same sums already (the listed libraries changed elsewhere, or not at all).
    if (records.isEmpty()) {
        if (summary_ && summary_->isOverview() && summary_->shows(overview_, store_)) {
            return;
        }
        discard();
        // The overview gets no ids and empty callbacks, since it shows no action buttons.
        summary_ = new MultiSelectionSummary(store_, hooks_, overview_, {}, IdsCallback(),
                                             IdsCallback(), content_);
    } else {
        // A summary of several libraries is made anew on each rebuild, without comparing its sums:
        // equal sums could belong to other ids, and its buttons act on the ids they captured.
        discard();
        summary_ =
            new MultiSelectionSummary(store_, hooks_, records, onClean_, onRelink_, content_);
    }
    stack_->insertWidget(0, summary_);
}

void InspectorView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // With nothing shown there is nothing in old colours; parts made later read the new palette by
    // themselves.
    if (event->type() == QEvent::PaletteChange && (detail_ || summary_)) {
        // The parts took their tones and symbols from the old palette: they are made anew
        // from the store, as for another selection, once the change has reached them all.
        repaint_ = true;
        scheduleRebuild();
    }
}

void InspectorView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // The contents may have been dropped while the pane was hidden, and changes in that time drew
    // nothing.
    scheduleRebuild();
}

void InspectorView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // Hiding the pane forgets the detail's and its sections' state; a minimised window
    // (a hide the window system sends) keeps it.
    if (!event->spontaneous()) {
        discard();
    }
}

// ---- LibraryDetail --------------------------------------------------------------------------

LibraryDetail::LibraryDetail(CatalogStore& store, const InspectorView::Hooks& hooks,
                             const LibraryRecord& lib, InspectorView::IdsCallback onClean,
                             InspectorView::IdsCallback onRelink, QWidget* parent,
                             MediaSection::InFlight inFlight)
    : QWidget(parent),
      store_(store),
      hooks_(hooks),
      onClean_(std::move(onClean)),
      onRelink_(std::move(onRelink)),
      id_(lib.id()),
      lib_(lib) {
    setObjectName(QStringLiteral("libraryDetail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);

    // 1. Header: symbol, name, status; then open, reveal and rescan.
    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    film_ = new QLabel(this);
    film_->setFixedSize(28, 28);
    top->addWidget(film_, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    name_ = makeTitleLabel(this);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name_);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    dot_ = new StatusDot(QColor(), this);
    statusText_ = secondaryLabel(this);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(statusText_, 1);
    names->addLayout(statusRow);
    top->addLayout(names, 1);
    header->addLayout(top);
    // The header's buttons share one holder, so update() can switch them off together when the
    // library is not online.
    headerButtons_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(headerButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    open_ = new QPushButton(headerButtons_);
    open_->setAutoDefault(false);
    MoraButtonStyle::apply(open_, false);
    reveal_ = iconButton(Symbol::folder, headerButtons_);
    reveal_->setObjectName(QStringLiteral("revealButton"));
    rescan_ = iconButton(Symbol::arrowClockwise, headerButtons_);
    rescan_->setObjectName(QStringLiteral("rescanButton"));
    spinner_ = new QProgressBar(headerButtons_);
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(28, 8);
    spinner_->hide();
    buttons->addWidget(open_);
    buttons->addWidget(reveal_);
    buttons->addWidget(rescan_);
    buttons->addWidget(spinner_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    header->addWidget(headerButtons_);
    column->addLayout(header);
    connect(open_, &QPushButton::clicked, this, [this] { store_.openInFinalCut({id_}); });
    connect(reveal_, &QToolButton::clicked, this, [this] {
        const QStringList urls = store_.onlineURLs({id_});
        // The list is read at the click, so a disk that went away since the last update gives an
        // empty list and no action.
        if (!urls.isEmpty()) {
            RevealInFileManager::show(this, urls);
        }
    });
    connect(rescan_, &QToolButton::clicked, this, &LibraryDetail::startRescan);

    // 2. The disk rows, when the archive part is wired in.
    if (hooks_.diskRows) {
        // The hook may be unset or return null; in both cases the rows are left out and the layout
        // simply closes up.
        if (QWidget* rows = hooks_.diskRows(store_, lib, this)) {
            column->addWidget(rows);
        }
    }

    // 3. Move.
    move_ = labelledButton("Move the Library to Another Disk\u2026", Symbol::externaldriveBadgePlus,
                           this);
    column->addWidget(move_, 0, Qt::AlignLeft);
    connect(move_, &QPushButton::clicked, this, [this] {
        store_.setSheet(ActiveSheet(MoveLibraryRequest{QUuid::createUuid(), id_}));
    });
    column->addWidget(divider(this));

    // 5. Facts.
    auto* facts = new QVBoxLayout;
    facts->setSpacing(6);
    locationTitle_ = new SectionTitle(QString(), this);
    facts->addWidget(locationTitle_);
    path_ = secondaryLabel(this);
    QFont mono = Brand::calloutFont();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    path_->setFont(mono);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    facts->addWidget(path_);
    // The order is fixed: update() addresses these rows by index, from 0 for the library size to 5
    // for the cache. A key added in the middle would shift values into the wrong rows.
    for (const char* key :
         {"Library Size", "Total Size", "Events", "Modified", "Scanned", "Cache"}) {
        auto* row = new InfoRow(QString(), QString(), this);
        facts_.push_back({QString::fromUtf8(key), row});
        facts->addWidget(row);
    }
    column->addLayout(facts);
    column->addWidget(divider(this));

    // 7, 8. Storage and clean.
    storage_ = new StorageSection(this);
    column->addWidget(storage_);
    clean_ = labelledButton("Clean Generated Files\u2026", Symbol::trash, this);
    column->addWidget(clean_);
    connect(clean_, &QPushButton::clicked, this, [this] {
        // The callback may be empty. update() disables the button then as well, and this check
        // keeps a click from calling an empty function.
        if (onClean_) {
            onClean_({id_});
        }
    });
    column->addWidget(divider(this));

    // 10. Media.
    const bool online = store_.status(lib) == LibraryStatus::online;
    // The rush places are optional and null without a hook. The in-flight record is copied here
    // and not moved, because the archive buttons below need it too; all of them must see the same
    // running operations.
    media_ = new MediaSection(
        store_, hooks_.missingMedia, lib, online, onRelink_,
        hooks_.rushPlaces ? hooks_.rushPlaces(store_, lib, online, inFlight, this) : nullptr, this,
        inFlight);
    column->addWidget(media_);
    column->addWidget(divider(this));

    // 12. Export rushes.
    export_ = labelledButton("Export Rushes\u2026", Symbol::archivebox, this);
    column->addWidget(export_);
    connect(export_, &QPushButton::clicked, this, [this] {
        RushesRequest request;
        request.libraryIDs = {id_};
        store_.setSheet(ActiveSheet(request));
    });

    // 13. Take the rushes out into the archive and undo it.
    links_ = new ArchiveLinkButtons(store_, lib, online, std::move(inFlight), this);
    column->addWidget(links_);

    // 14. Delete.
    delete_ = labelledButton("Delete the Library\u2026", Symbol::trash, this);
    SheetParts::markDestructive(delete_);
    // Replaces the icon from labelledButton(), which was drawn in the normal button text colour.
    delete_->setIcon(symbolIcon(Symbol::trash, SystemColors::red(palette())));
    column->addWidget(delete_);
    connect(delete_, &QPushButton::clicked, this, [this] {
        store_.setSheet(ActiveSheet(DeleteLibraryRequest{QUuid::createUuid(), id_}));
    });

    // Comes last because update() writes to nearly every widget made above; until it runs, the
    // buttons have no text and the fact rows no labels.
    update(lib);
}

// Without a hook each sheet counts as built; with one, buttons whose sheet is not ready stay
// disabled.
bool LibraryDetail::built(ActiveSheet::Kind kind) const {
    return !hooks_.sheetIsBuilt || hooks_.sheetIsBuilt(kind);
}

InfoRow* LibraryDetail::fact(const QString& key) const {
    return findFact(facts_, key);
}

// Starts one rescan at a time: the flag is set before the store is called and cleared only in its
// callback, and update() turns it into the spinner and the disabled button.
void LibraryDetail::startRescan() {
    if (rescanning_) {
        return;
    }
    rescanning_ = true;
    update(lib_);
    // Selecting another library deletes this detail while the rescan goes on, so the callback has
    // to check that it still exists.
    QPointer<LibraryDetail> self(this);
    store_.rescan({id_}, [self] {
        if (!self) {
            return;
        }
        self->rescanning_ = false;
        // The record may have changed meanwhile: show what the store holds now.
        const QList<LibraryRecord> now = self->store_.records({self->id_});
        // If the library has left the store meanwhile, the last known record is shown again, which
        // at least ends the spinner.
        self->update(now.isEmpty() ? self->lib_ : now.front());
    });
}

// Writes each text, value and enabled state from the record and the store, so it can be repeated
// at will. The record must be of the library this detail was made for: id_ does not change, and
// the buttons act on id_.
void LibraryDetail::update(const LibraryRecord& lib) {
    lib_ = lib;
    const LibraryStatus status = store_.status(lib);
    const bool online = status == LibraryStatus::online;
    const QPalette& p = palette();

    film_->setPixmap(
        symbolIcon(Symbol::filmStack, online ? Brand::blue() : SystemColors::secondary(p), 28)
            .pixmap(28, 28));
    name_->setText(lib.displayName());
    // Starts from the online wording and colour; the two other states overwrite both together.
    const char* word = "Connected";
    QColor dotColor = SystemColors::green(p);
    if (status == LibraryStatus::notFound) {
        word = "Not found";
        dotColor = SystemColors::red(p);
    } else if (status == LibraryStatus::diskOffline) {
        word = "Disk offline";
        dotColor = p.color(QPalette::PlaceholderText);
    }
    dot_->setColor(dotColor);
    statusText_->setText(moravela::tr(word) + QStringLiteral(" \u00b7 ") +
                         store_.diskName(lib.volumeID));

    // A focused button that becomes disabled would drop the focus to nowhere; the rescan
    // button keeps it while its spinner shows.
    headerButtons_->setEnabled(online);
    open_->setText(moravela::tr("Open in Final Cut Pro"));
    reveal_->setToolTip(moravela::tr("Show in Finder"));
    rescan_->setToolTip(moravela::tr("Rescan this library"));
    rescan_->setEnabled(!rescanning_);
    spinner_->setVisible(rescanning_);

    move_->setText(moravela::tr("Move the Library to Another Disk\u2026"));
    // Moving needs a reachable library, no running work on it and a built sheet. The busy set is
    // read on each update, and the jobs signal brings such an update.
    move_->setEnabled(online && !store_.busyLibraries().contains(id_) &&
                      built(ActiveSheet::Kind::moveLibrary));

    locationTitle_->setTitle(moravela::tr("Location"));
    path_->setText(store_.path(lib));
    for (const auto& [key, row] : facts_) {
        row->setLabel(moravela::tr(key));
    }
    InfoRow* size = facts_[0].second;
    size->setValue(byteCountText(lib.totalSize));
    size->setHelp(moravela::tr("The .fcpbundle package alone."));
    InfoRow* total = facts_[1].second;
    // A size of 40 GB with 60 GB of linked media shows 100 GB. A known linked size of 0 still
    // shows the library's own size; only an unknown one gives the dash and the hint to rescan.
    if (lib.linkedMediaSize) {
        total->setValue(byteCountText(lib.totalSize + *lib.linkedMediaSize));
        total->setHelp(
            moravela::tr("The library plus all its linked media that exist (archive "
                         "included), each file counted once."));
    } else {
        total->setValue(QStringLiteral("\u2014"));
        total->setHelp(moravela::tr("Rescan the library to compute it."));
    }
    facts_[2].second->setValue(QString::number(lib.eventCount));
    // Hidden instead of left blank when there is no date; fact() then returns null for this row.
    facts_[3].second->setVisible(lib.modified.has_value());
    if (lib.modified) {
        facts_[3].second->setValue(formatDate(*lib.modified, true));
    }
    facts_[4].second->setValue(formatRelative(lib.lastScanned));
    // The row says only that a cache path is set, not where it leads, so its text is constant and
    // its visibility carries the information.
    facts_[5].second->setVisible(lib.cachePath.has_value());
    facts_[5].second->setValue(moravela::tr("Stored outside the library"));

    // Redraws with the sizes of the previous update first; the next call replaces them with those
    // of this record.
    storage_->retranslate();
    storage_->setSizes(lib.generated, lib.originalMediaSize, lib.totalSize);
    clean_->setText(moravela::tr("Clean Generated Files\u2026"));
    const GeneratedSizes& g = lib.generated;
    // At least one generated kind must have a size: 0, 0, 5 and 0 bytes enable the button, four
    // zeros do not. Copied-in originals do not count, as they are not generated.
    clean_->setEnabled(online && g.render + g.cache + g.optimized + g.proxy > 0 && onClean_ &&
                       built(ActiveSheet::Kind::clean));
    export_->setText(moravela::tr("Export Rushes\u2026"));
    // Media inside the library or linked from outside is enough, so a library with 0 internal and
    // 3 external files can be exported.
    export_->setEnabled(online && lib.media.internalCount + lib.media.externalCount > 0 &&
                        built(ActiveSheet::Kind::rushes));
    media_->update(lib, online);
    links_->update(lib, online);
    delete_->setText(moravela::tr("Delete the Library\u2026"));
    delete_->setEnabled(online && built(ActiveSheet::Kind::deleteLibrary));
}

// ---- MultiSelectionSummary ------------------------------------------------------------------

MultiSelectionSummary::MultiSelectionSummary(CatalogStore& store, const InspectorView::Hooks& hooks,
                                             const QList<LibraryRecord>& libs,
                                             InspectorView::IdsCallback onClean,
                                             InspectorView::IdsCallback onRelink, QWidget* parent)
    : MultiSelectionSummary(store, hooks, SummaryTotals::of(libs), idsOf(libs), std::move(onClean),
                            std::move(onRelink), parent) {}

// Takes finished sums, so the overview can be drawn without any records. Everything shown is fixed
// here: there is no update method, and a change in the store is shown by replacing the whole
// widget.
MultiSelectionSummary::MultiSelectionSummary(CatalogStore& store, const InspectorView::Hooks& hooks,
                                             const SummaryTotals& totals, const QSet<QString>& ids,
                                             InspectorView::IdsCallback onClean,
                                             InspectorView::IdsCallback onRelink, QWidget* parent)
    : QWidget(parent),
      onClean_(std::move(onClean)),
      totals_(totals),
      offlineDisks_(totals.offlineDisks(store)) {
    setObjectName(QStringLiteral("selectionSummary"));
    // Holds the hooks by reference, so it may be used only while this constructor runs. The
    // buttons get its result as a plain bool, not the lambda itself.
    const auto built = [&hooks](ActiveSheet::Kind kind) {
        return !hooks.sheetIsBuilt || hooks.sheetIsBuilt(kind);
    };
    const bool missing = totals.withMissing > 0;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    title_ = makeTitleLabel(this);
    subtitle_ = secondaryLabel(this);
    if (isOverview()) {
        title_->setText(moravela::tr("Overview"));
        subtitle_->setText(moravela::tr("Select a library to see its details."));
    } else {
        title_->setText(trf("%d libraries selected", totals.libraries));
        subtitle_->setText(moravela::tr("Actions apply to every selected library."));
    }
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    column->addLayout(titles);

    if (!isOverview()) {
        // One button a line: side by side they ask for more than the pane's width in every
        // language.
        auto* row = new QVBoxLayout;
        row->setSpacing(6);
        // Makes one button, stores its English text for button() and ties the action to the click.
        // Whether it is enabled is decided once, here.
        const auto add = [&](const char* english, bool enabled, std::function<void()> action) {
            auto* button = new SheetParts::WrapButton(moravela::tr(english), this);
            button->setProperty(kEnglish, QString::fromUtf8(english));
            button->setAutoDefault(false);
            button->setEnabled(enabled);
            connect(button, &QPushButton::clicked, this, std::move(action));
            row->addWidget(button, 0, Qt::AlignLeft);
            buttons_.push_back(button);
        };
        // The click handlers live longer than this constructor, so they capture a pointer to the
        // store and their own copy of the ids.
        CatalogStore* s = &store;
        add("Open in Final Cut Pro", true, [s, ids] { s->openInFinalCut(ids); });
        add("Clean\u2026", built(ActiveSheet::Kind::clean), [this, ids] { onClean_(ids); });
        add("Export Rushes\u2026", built(ActiveSheet::Kind::rushes), [s, ids] {
            RushesRequest request;
            request.libraryIDs = ids;
            s->setSheet(ActiveSheet(request));
        });
        // The button is left out, not disabled, when no callback is given or no selected library
        // has missing media; button() then returns null for it.
        if (onRelink && missing) {
            add("Relink\u2026", built(ActiveSheet::Kind::relink),
                [onRelink, ids] { onRelink(ids); });
        }
        column->addLayout(row);
    }
    column->addWidget(divider(this));

    auto* facts = new QVBoxLayout;
    facts->setSpacing(6);
    // Keeps the English text as the row's key, so fact() finds the row in whatever language its
    // label is shown.
    const auto fact = [&](const char* english, const QString& value) {
        auto* row = new InfoRow(moravela::tr(english), value, this);
        facts_.push_back({QString::fromUtf8(english), row});
        facts->addWidget(row);
    };
    fact("Libraries", QString::number(totals.libraries));
    fact("Total size", byteCountText(totals.totalSize));
    fact("Reclaimable", byteCountText(totals.reclaimable));
    fact("Libraries with media issues", QString::number(totals.withIssues));
    fact("Media issues", QString::number(totals.issues));
    // Shown only when there is something to report, unlike the counts above, which also show 0.
    if (offlineDisks_ > 0) {
        fact("Disks offline", QString::number(offlineDisks_));
    }
    column->addLayout(facts);
    column->addWidget(divider(this));
    storage_ = new StorageSection(this);
    storage_->setSizes(totals.generated, totals.original, totals.totalSize);
    column->addWidget(storage_);
}

QPushButton* MultiSelectionSummary::button(const QString& englishText) const {
    for (QPushButton* b : buttons_) {
        if (b->property(kEnglish).toString() == englishText) {
            return b;
        }
    }
    return nullptr;
}

// Takes the English key as well, and gives null for a row that was not added, such as "Disks
// offline" when no disk is missing.
InfoRow* MultiSelectionSummary::fact(const QString& key) const {
    return findFact(facts_, key);
}

}  // namespace moravela
