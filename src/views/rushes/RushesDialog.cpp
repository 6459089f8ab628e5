/*
 * Draws the window that copies rushes into an archive, takes them out of a library or brings them
 * into it. The sheet holds the state and does the work; the dialog turns that state into one
 * screen per phase and sends each click or key back to the sheet. Its changed signal leads to
 * redraw(), which throws the old screen away and builds a new one, so widgets keep no state of
 * their own. Pointers to parts of a screen are therefore valid only until the next redraw() and
 * are cleared there first. The setup screen depends on the mode: its sections and its footer
 * differ between archiving and bringing in.
 */
#include "views/rushes/RushesDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/RushBringIn.h"
#include "engines/copy/RushPlan.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/FileViewer.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "views/common/Brand.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/SheetParts.h"
#include "views/inspector/InspectorParts.h"
#include "views/rushes/RushesOverlays.h"
#include "views/rushes/RushesParts.h"

namespace moravela {

using namespace RushesParts;
using Phase = RushesSheet::Phase;

namespace {

constexpr int kPadding = 22;
// Given to PhaseSheet together with the padding. At 250 ms a screen with a bar is refreshed four
// times a second; redraw() starts the ticking only for such screens.
constexpr int kTickMilliseconds = 250;

// A button that never takes Return for itself: the window decides what Return does.
QPushButton* plainButton(QWidget* parent, const QString& text, const QString& name) {
    QPushButton* button = SheetParts::button(parent, text);
    button->setObjectName(name);
    return button;
}

// Margins are zero because these columns sit inside one another and default margins would add up.
// A caller that wants some sets them afterwards, as setupView() does on the right and the bring-in
// list at the top.
QVBoxLayout* columnOf(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// The switch has no default, so a compiler can warn when a kind is added and not named here. The
// empty text after it covers a value outside the enum.
QString kindTitle(RushKind kind) {
    switch (kind) {
        case RushKind::video:
            return moravela::tr("Video");
        case RushKind::photo:
            return moravela::tr("Photos");
        case RushKind::audio:
            return moravela::tr("Audio");
        case RushKind::other:
            return moravela::tr("Motion and other files");
    }
    return {};
}

// Has to cover the same kinds as kindTitle(); a kind left out would get an empty symbol name next
// to its title.
QString kindSymbol(RushKind kind) {
    switch (kind) {
        case RushKind::video:
            return QStringLiteral("film");
        case RushKind::photo:
            return QStringLiteral("photo");
        case RushKind::audio:
            return QStringLiteral("waveform");
        case RushKind::other:
            return QStringLiteral("doc");
    }
    return {};
}

// Both fields start at zero, so a sum over no items is already right and needs no special case.
struct Amount {
    int count = 0;
    qint64 bytes = 0;
};

}  // namespace

RushesDialog::RushesDialog(CatalogStore& store, const RushesRequest& request, QWidget* parent,
                           bool load, Seams seams)
    : PhaseSheet(parent, kPadding, kTickMilliseconds),
      store_(store),
      seams_(std::move(seams)),
      sheet_(new RushesSheet(store, request, this)),
      loadOnShow_(load) {
    setObjectName(QStringLiteral("rushesSheet"));
    setWindowTitle(moravela::tr("Rushes"));
    setFixedWidth(kWidth);
    // The main loop of the window: the sheet changes something, emits changed, and the screen is
    // drawn again from its state. It is connected before the first redraw() below and before any
    // loading, so no change is missed.
    connect(sheet_, &RushesSheet::changed, this, &RushesDialog::redraw);
    // The footer says when another operation holds one of the libraries.
    connect(&store_, &CatalogStore::jobsChanged, this, [this] {
        // Only the setup screen has the footer line about busy libraries. In the other phases a
        // redraw would rebuild the screen with nothing new on it.
        if (sheet_->state().phase == Phase::setup) {
            redraw();
        }
    });
    RushesOverlays::attach(store_, *sheet_, this);
    // Other programs fill and free the destination disk while the setup screen shows: its
    // room is read again now and then, and checked again when it changed.
    auto* room = new QTimer(this);
    room->setObjectName(QStringLiteral("roomCheck"));
    room->setInterval(kRoomCheckMilliseconds);
    connect(room, &QTimer::timeout, this, [this] { sheet_->recheckRoom(); });
    room->start();
    // Draws the first screen already in the constructor, so the dialog has its content and its
    // size before it is shown.
    redraw();
}

RushesDialog::~RushesDialog() = default;

void RushesDialog::firstShown() {
    if (loadOnShow_) {
        sheet_->load();
    }
}

// Replaces the whole screen, except that on the loading screen only the text is changed. The order
// counts: read the scroll position, drop the old screen, clear the pointers into it, build the new
// one, then scroll, start ticking and fit the height.
void RushesDialog::redraw() {
    const RushesSheet::State& st = sheet_->state();
    // The loading screen only changes its text: keep the window still.
    if (st.phase == Phase::loading && page_ && loadingText_) {
        loadingText_->setText(st.loadingText.isEmpty()
                                  ? moravela::tr("Listing the rushes of each library…")
                                  : st.loadingText);
        return;
    }
    // Read before dropScreen(), as the scroll bar belongs to the screen that is about to go.
    // Without this a ticked box far down the setup list would throw the user back to the top.
    const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
    dropScreen();
    // Cleared together after the drop, so none of them points into the old screen. The method that
    // builds the new screen sets those it has; setupView() for instance sets scroll_ and start_,
    // and a null pointer then tells that a part isn't there.
    scroll_ = nullptr;
    start_ = nullptr;
    bar_ = nullptr;
    percent_ = nullptr;
    status_ = nullptr;
    loadingText_ = nullptr;
    photosBar_ = nullptr;
    QWidget* page = nullptr;
    switch (st.phase) {
        case Phase::loading:
            page = loadingView();
            break;
        case Phase::setup:
            page = setupView();
            break;
        case Phase::working:
            page = workingView();
            break;
        case Phase::done:
            page = doneView();
            break;
    }
    showScreen(page);
    if (scroll_ && scrolled > 0) {
        // The content needs its size first. A scroll bar cuts a value to its range, and with a
        // range still at 0 to 0 a saved 180 would become 0.
        scroll_->widget()->adjustSize();
        scroll_->verticalScrollBar()->setValue(scrolled);
    }
    if (bar_ || photosBar_) {
        startTicking();
    }
    // The height follows the screen; the width stays.
    adjustSize();
}

// ---- Keys ---------------------------------------------------------------------------------

void RushesDialog::screenKey(Key key) {
    const bool escape = key == Key::escape;
    const bool enter = key == Key::enter;
    const RushesSheet::State& st = sheet_->state();
    switch (st.phase) {
        case Phase::loading:
            if (escape) {
                sheet_->cancel();
                reject();
            }
            return;
        case Phase::setup:
            if (escape) {
                reject();
            } else {
                // Any key other than Escape counts as Return here, so a key added to Key would
                // start the work unless this branch is changed.
                startIfAllowed();
            }
            return;
        case Phase::working:
            // Escape only asks the sheet to cancel; the window stays open and moves on when the
            // sheet reports a new phase. While linking is set the key is swallowed, so that step
            // isn't cut short from here.
            if (escape && !st.linking) {
                sheet_->cancel();
            }
            return;
        case Phase::done:
            if (enter) {
                accept();
            }
            return;
    }
}

void RushesDialog::startIfAllowed() {
    // The disabled button alone would not be enough: Return reaches this through screenKey()
    // without passing the button, so the test is made again at the moment of starting.
    if (sheet_->canStart()) {
        sheet_->start();
    }
}

// ---- Header and loading -------------------------------------------------------------------

QWidget* RushesDialog::header(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(symbolIcon(box, QStringLiteral("archivebox.fill"), 34, blue()), 0,
                   Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(box, moravela::tr("Rushes"), Brand::titleFont(19, QFont::DemiBold)));
    const QList<LibraryRecord> libs = sheet_->libs();
    QLabel* subtitle = label(box,
                             libs.size() == 1 ? libs.first().displayName()
                                              : librariesCount(static_cast<int>(libs.size())),
                             {}, secondary());
    subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    return box;
}

// Kept apart from the text it shows: the label goes into loadingText_, and as long as the phase
// stays the same redraw() only writes into it. The default sentence is written in both places and
// should stay the same in both.
QWidget* RushesDialog::loadingView() {
    auto* page = new QWidget(this);
    QVBoxLayout* column = columnOf(page, 16);
    column->addWidget(header(page));
    auto* progress = new QWidget(page);
    progress->setMinimumHeight(80);
    auto* row = new QHBoxLayout(progress);
    row->setSpacing(10);
    row->addStretch(1);
    auto* spinner = new QProgressBar(progress);
    // The empty range makes the bar move without a value, because the number of rushes to list
    // isn't known beforehand.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(60);
    row->addWidget(spinner);
    const QString& text = sheet_->state().loadingText;
    loadingText_ = label(
        progress, text.isEmpty() ? moravela::tr("Listing the rushes of each library…") : text);
    loadingText_->setObjectName(QStringLiteral("loadingText"));
    row->addWidget(loadingText_);
    row->addStretch(1);
    column->addWidget(progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = plainButton(page, moravela::tr("Cancel"), QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // The same two steps as Escape in screenKey(): first stop the listing, then close. Closing
        // alone would not tell the sheet to stop.
        sheet_->cancel();
        reject();
    });
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    return page;
}

// ---- Setup --------------------------------------------------------------------------------

QWidget* RushesDialog::setupView() {
    const RushMode mode = sheet_->state().mode;
    const bool archives = mode != RushMode::bringIn;
    auto* page = new QWidget(this);
    QVBoxLayout* column = columnOf(page, 14);
    column->addWidget(header(page));

    scroll_ = new CappedScrollArea(kScrollHeight, page);
    scroll_->setObjectName(QStringLiteral("setupScroll"));
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* sections = new QWidget(scroll_);
    sections->setObjectName(QStringLiteral("sections"));
    QVBoxLayout* list = columnOf(sections, 18);
    // Leaves eight pixels on the right, so the sections don't touch the scroll bar.
    list->setContentsMargins(0, 0, 8, 0);
    list->addWidget(modeSection(sections));
    list->addWidget(photosSection(sections));
    if (archives) {
        list->addWidget(destinationSection(sections));
    }
    list->addWidget(kindsSection(sections));
    if (!archives) {
        list->addWidget(bringInSection(sections));
    }
    // Either kind of group is enough to show the section; with both lists empty it would be a
    // title over nothing.
    if (archives && (!sheet_->duplicateGroups().isEmpty() || !sheet_->sharedGroups().isEmpty())) {
        list->addWidget(duplicatesSection(sections));
    }
    if (archives) {
        list->addWidget(afterSection(sections));
    }
    list->addStretch(1);
    scroll_->setWidget(sections);
    column->addWidget(scroll_);
    addFooter(column, page);
    return page;
}

// Shows a card for each mode, then how the selected rushes are spread now, and one more option
// when taking out. Choosing a card only tells the sheet; the other sections follow when the window
// is drawn again.
QWidget* RushesDialog::modeSection(QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("modeSection"));
    QVBoxLayout* column = columnOf(section, 8);
    column->addWidget(new SectionTitle(moravela::tr("What do you want to do?"), section));
    // The texts are kept as untranslated literals, because the table is static and built once.
    // They are translated while the cards are drawn, so each redraw uses the language in force at
    // that time.
    struct Card {
        RushMode mode;
        const char* title;
        const char* symbol;
        const char* description;
    };
    static const Card cards[] = {
        {RushMode::copy, "Copy only", "doc.on.doc",
         "The rushes are copied into the archive and checked. The library stays exactly as it "
         "is: nothing is removed from it."},
        {RushMode::moveOut, "Take out of the library", "arrow.up.forward.square",
         "The rushes are copied into the archive and checked. Then the ones stored inside the "
         "library go to the Moravela trash and are replaced by links to the archive: Final Cut "
         "Pro still finds them and the library becomes light. This can be undone."},
        {RushMode::bringIn, "Bring into the library", "arrow.down.backward.square",
         "The rushes the library only links to (archive, other disk) are copied inside the "
         "library and checked, then they replace the links: the library no longer needs the "
         "archive or the external disk. The outside files stay where they are. This can be "
         "undone."},
    };
    for (const Card& card : cards) {
        auto* button = new ModeCard(moravela::tr(card.title), QString::fromLatin1(card.symbol),
                                    moravela::tr(card.description), st.mode == card.mode, section);
        button->setObjectName(QStringLiteral("modeCard-") + rawValue(card.mode));
        // A copy for the lambda, which runs later, when the loop variable is gone.
        const RushMode mode = card.mode;
        connect(button, &QAbstractButton::clicked, this, [this, mode] { sheet_->setMode(mode); });
        column->addWidget(button);
    }
    Amount inside;
    Amount outside;
    // Splits the selected items by where they are stored and adds up number and size on each side.
    // Two items of 3 GB inside and one of 5 GB outside give 2 with 6 GB and 1 with 5 GB.
    for (const RushItem& item : sheet_->selectedItems()) {
        Amount& amount = item.inside ? inside : outside;
        amount.count += 1;
        amount.bytes += item.size;
    }
    QLabel* now = label(
        section,
        trf("Right now: %d rushes stored inside the library (%@) · %d linked from "
            "outside (%@).",
            inside.count, byteCountText(inside.bytes), outside.count, byteCountText(outside.bytes)),
        Brand::captionFont(), secondary());
    now->setWordWrap(true);
    column->addWidget(now);
    if (st.mode == RushMode::moveOut) {
        auto* row = new QHBoxLayout;
        // The box has no text of its own because a QCheckBox doesn't wrap long text; wrapping
        // labels stand beside it instead. The accessible name gives screen readers the words the
        // box lacks.
        auto* box = new QCheckBox(section);
        box->setObjectName(QStringLiteral("onlyElsewhere"));
        box->setChecked(st.onlyElsewhere);
        box->setAccessibleName(moravela::tr("Only tidy the files located elsewhere"));
        connect(box, &QCheckBox::toggled, this, [this](bool on) { sheet_->setOnlyElsewhere(on); });
        row->addWidget(box, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(label(section, moravela::tr("Only tidy the files located elsewhere")));
        QLabel* detail =
            label(section,
                  moravela::tr("The rushes inside the library and those already in its "
                               "archive folder stay as they are."),
                  Brand::captionFont(), secondary());
        detail->setWordWrap(true);
        words->addWidget(detail);
        row->addLayout(words, 1);
        column->addLayout(row);
    }
    return section;
}

// Lists each archive disk with its folders, then the buttons to change the place. The choice
// itself is made in chooseDestination(), which the footer uses as well.
QWidget* RushesDialog::destinationSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("destinationSection"));
    QVBoxLayout* column = columnOf(section, 6);
    column->addWidget(new SectionTitle(moravela::tr("Destination"), section));
    for (const RushesSheet::ArchiveDisk& disk : sheet_->archiveDisks()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolIcon(section, QStringLiteral("externaldrive"), 16, cyan()), 0,
                       Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        lines->addWidget(label(section, trf("Archive on the disk: %@", disk.name),
                               Brand::calloutFont(QFont::DemiBold)));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(Brand::captionFont().pointSizeF());
        for (const QString& folder : disk.folders) {
            // Cut in the middle, so that both the disk at the start and the library folder at the
            // end of a long path can still be read.
            auto* path = new ElidedLabel(Qt::ElideMiddle, section);
            path->setObjectName(QStringLiteral("archiveFolder"));
            path->setFont(mono);
            SheetParts::setTone(path, SheetParts::Tone::secondary);
            path->setFullText(folder);
            lines->addWidget(path);
        }
        row->addLayout(lines, 1);
        column->addLayout(row);
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* choose =
        plainButton(section, moravela::tr("Choose…"), QStringLiteral("chooseDestination"));
    connect(choose, &QPushButton::clicked, this, &RushesDialog::chooseDestination);
    buttons->addWidget(choose);
    // The way back to the default, shown only while one chosen place overrides the libraries' own
    // disks; without an override it would change nothing.
    if (sheet_->hasArchiveOverride()) {
        QPushButton* each = plainButton(section, moravela::tr("Use Each Library's Disk"),
                                        QStringLiteral("useEachLibrarysDisk"));
        connect(each, &QPushButton::clicked, this, [this] { sheet_->useEachLibrarysDisk(); });
        buttons->addWidget(each);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    QLabel* explanation =
        label(section,
              moravela::tr("By default each library is archived on its own disk, in "
                           "“Moravela Archive/<library>”: one archive per disk."),
              Brand::captionFont(), secondary());
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    return section;
}

// Asks for a folder and passes it to the sheet. A function in seams_ replaces the panel when one
// is set. Either way, no answer or an empty path leaves the destination as it was.
void RushesDialog::chooseDestination() {
    const QString start = sheet_->destinationStart();
    std::optional<QString> chosen;
    if (seams_.chooseFolder) {
        chosen = seams_.chooseFolder(start);
    } else {
        QFileDialog panel(this);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly, true);
        panel.setLabelText(QFileDialog::Accept, moravela::tr("Choose"));
        panel.setWindowTitle(trf("Choose where to create the “%@” folder.",
                                 QString::fromUtf8(ArchivePlaces::archiveRootName)));
        // With an empty start the panel keeps its own default directory.
        if (!start.isEmpty()) {
            panel.setDirectory(start);
        }
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty()) {
            chosen = panel.selectedFiles().first();
        }
    }
    if (chosen && !chosen->isEmpty()) {
        sheet_->chooseDestination(*chosen);
    }
}

// One row per kind with its checkbox, symbol, title and amount. The amounts are added up from the
// sheet's items at each redraw, so ticking a box has no need to update a label here.
QWidget* RushesDialog::kindsSection(QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    auto* box = new TintedBox(0.08, 8, parent);
    box->setObjectName(QStringLiteral("kindsSection"));
    QVBoxLayout* rows = columnOf(box, 0);
    const QList<RushKind>& kinds = allRushKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        const RushKind kind = kinds.at(i);
        auto* rowWidget = new QWidget(box);
        rowWidget->setObjectName(QStringLiteral("kind-") + rawValue(kind));
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(10, 7, 10, 7);
        row->setSpacing(10);
        auto* check = new QCheckBox(rowWidget);
        check->setObjectName(QStringLiteral("kindCheck"));
        // Set before the connection is made; otherwise building the row for a ticked kind would
        // call setKind() and report a change that nobody made.
        check->setChecked(st.kinds.contains(kind));
        check->setAccessibleName(kindTitle(kind));
        connect(check, &QCheckBox::toggled, this,
                [this, kind](bool on) { sheet_->setKind(kind, on); });
        row->addWidget(check);
        QWidget* icon = symbolIcon(rowWidget, kindSymbol(kind), 16, secondary());
        // The symbols differ in width, so a fixed column is needed for the titles to start at the
        // same place.
        icon->setFixedWidth(18);
        row->addWidget(icon);
        row->addWidget(label(rowWidget, kindTitle(kind)));
        row->addStretch(1);
        Amount amount;
        for (const RushItem& item : sheet_->items(kind)) {
            amount.count += 1;
            amount.bytes += item.size;
        }
        QLabel* value =
            label(rowWidget,
                  amount.count == 0 ? QStringLiteral("—")
                                    : QLocale().toString(amount.count) + QStringLiteral(" · ") +
                                          byteCountText(amount.bytes),
                  {}, amount.count == 0 ? secondary() : Paint{});
        value->setObjectName(QStringLiteral("kindAmount"));
        QFont digits = value->font();
        digits = monospacedDigits(digits);
        value->setFont(digits);
        row->addWidget(value);
        rows->addWidget(rowWidget);
        // The divider goes between rows only, so the last row gets none: four kinds make three
        // dividers.
        if (i + 1 < kinds.size()) {
            auto* divider = new QFrame(box);
            divider->setFrameShape(QFrame::HLine);
            divider->setObjectName(QStringLiteral("divider"));
            SheetParts::setTone(divider, SheetParts::Tone::secondary);
            rows->addWidget(divider);
        }
    }
    return box;
}

// Lists the rushes that would be copied into the library, given the ticked kinds. With none left
// it says so and returns early, so the disclosure button never opens an empty list.
QWidget* RushesDialog::bringInSection(QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("bringInSection"));
    QVBoxLayout* column = columnOf(section, 8);
    column->addWidget(new SectionTitle(moravela::tr("Bring into the library"), section));
    const QList<RushItem> candidates = RushBringIn::candidates(st.libraries, st.kinds);
    const int n = static_cast<int>(candidates.size());
    if (n == 0) {
        column->addWidget(
            iconLine(section, QStringLiteral("checkmark.circle.fill"),
                     moravela::tr("All these rushes are already stored inside the library: "
                                  "there is nothing to bring in."),
                     green(), Brand::calloutFont()));
        return section;
    }
    column->addWidget(iconLine(
        section, QStringLiteral("arrow.down.backward.square"),
        n == 1
            ? moravela::tr("1 rush is linked from outside and will be copied inside the library.")
            : trf("%d rushes are linked from outside and will be copied inside the library.", n),
        {}, Brand::calloutFont()));
    auto* disclosure = new QToolButton(section);
    disclosure->setObjectName(QStringLiteral("seeWhichOnes"));
    disclosure->setText(moravela::tr("See which ones"));
    disclosure->setFont(Brand::calloutFont());
    disclosure->setCheckable(true);
    // The open state lives in the sheet, not in the button, because the button is replaced at each
    // redraw. A click stores the flag, and the arrow and the list are then drawn from it.
    disclosure->setChecked(st.showPhotosList);
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(st.showPhotosList ? Qt::DownArrow : Qt::RightArrow);
    connect(disclosure, &QToolButton::toggled, this,
            [this](bool on) { sheet_->setShowPhotosList(on); });
    column->addWidget(disclosure);
    if (st.showPhotosList) {
        auto* list = new QWidget(section);
        list->setObjectName(QStringLiteral("bringInList"));
        QVBoxLayout* rows = columnOf(list, 3);
        rows->setContentsMargins(0, 4, 0, 0);
        // Builds a limited number of rows, as thousands of linked files would mean thousands of
        // widgets. The rest is summed up below: with 10 candidates over the limit the last line
        // says "and 10 more".
        for (int i = 0; i < std::min(n, kBringInRows); ++i) {
            const RushItem& item = candidates.at(i);
            auto* rowWidget = new QWidget(list);
            rowWidget->setObjectName(QStringLiteral("bringInRow"));
            auto* row = new QHBoxLayout(rowWidget);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(label(rowWidget, item.fileName, Brand::captionFont()));
            row->addStretch(1);
            // Cut on the left, so the folder closest to the file stays readable. The path is
            // without the file name, which already stands on the left: "/Volumes/A/day1/clip.mov"
            // gives "/Volumes/A/day1".
            auto* folder = new ElidedLabel(Qt::ElideLeft, rowWidget);
            folder->setFont(Brand::captionFont());
            folder->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            folder->setMaximumWidth(260);
            folder->setMinimumWidth(120);
            SheetParts::setTone(folder, SheetParts::Tone::secondary);
            folder->setFullText(QFileInfo(item.sourcePath).path());
            row->addWidget(folder);
            rows->addWidget(rowWidget);
        }
        if (n > kBringInRows) {
            QLabel* more = label(list, trf("and %d more", n - kBringInRows), Brand::captionFont(),
                                 secondary());
            more->setObjectName(QStringLiteral("andMore"));
            rows->addWidget(more);
        }
        column->addWidget(list);
    }
    return section;
}

// The FCPXML option is for copying and taking out alike. The one about render files is added for
// taking out only, the mode in which the library is made lighter.
QWidget* RushesDialog::afterSection(QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("afterSection"));
    QVBoxLayout* column = columnOf(section, 8);
    column->addWidget(new SectionTitle(moravela::tr("Options"), section));
    auto* fcpxml = new QCheckBox(
        moravela::tr("Write an FCPXML of the clips, to open them in another editor"), section);
    fcpxml->setObjectName(QStringLiteral("writeFCPXML"));
    fcpxml->setChecked(st.writeFCPXML);
    connect(fcpxml, &QCheckBox::toggled, this, [this](bool on) { sheet_->setWriteFCPXML(on); });
    column->addWidget(fcpxml);
    if (st.mode == RushMode::moveOut) {
        auto* clean =
            new QCheckBox(moravela::tr("Then move the render files to the Trash"), section);
        clean->setObjectName(QStringLiteral("cleanAfter"));
        clean->setChecked(st.cleanAfter);
        connect(clean, &QCheckBox::toggled, this, [this](bool on) { sheet_->setCleanAfter(on); });
        column->addWidget(clean);
    }
    return section;
}

// ---- Footer -------------------------------------------------------------------------------

void RushesDialog::addFooter(QVBoxLayout* column, QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    const QFont callout = Brand::calloutFont();
    QFont big = Brand::titleFont(19, QFont::DemiBold);
    // Equal digit widths keep the large figure steady when the amount changes from one redraw to
    // the next.
    big = monospacedDigits(big);
    auto amountRow = [&](const QString& title, qint64 bytes) {
        auto* row = new QHBoxLayout;
        row->addWidget(label(parent, title));
        row->addStretch(1);
        QLabel* value = label(parent, byteCountText(bytes), big);
        value->setObjectName(QStringLiteral("footerAmount"));
        row->addWidget(value);
        column->addLayout(row);
    };
    if (st.mode == RushMode::bringIn) {
        amountRow(moravela::tr("To bring into the library"), sheet_->bringBytes());
        // A value means there is too little room, and it holds the free bytes for the text. No
        // value means there is no problem, so no line is drawn.
        if (const std::optional<qint64> free = sheet_->bringInSpaceProblem()) {
            column->addWidget(iconLine(
                parent, QStringLiteral("exclamationmark.triangle.fill"),
                trf("Not enough room on the library's disk (%@ free).", byteCountText(*free)),
                orange(), callout));
        }
    } else {
        // Counts what is really left to copy: the plan together with what the archive already
        // holds. The amount, the detail line and the time estimate all use this one result, so
        // they can't disagree.
        const RushExporter::CopyCount toCopy =
            RushExporter::toCopy(sheet_->plan(), st.alreadyInArchive);
        amountRow(moravela::tr("To copy"), toCopy.bytes);
        if (!st.folders.isEmpty()) {
            auto* lines = new QWidget(parent);
            QVBoxLayout* words = columnOf(lines, 2);
            words->addWidget(
                label(lines,
                      trf("To copy: %d files (%@) · already in the archive: %d", toCopy.count,
                          byteCountText(toCopy.bytes), sheet_->alreadyCount()),
                      callout));
            words->addWidget(
                label(lines, moravela::tr("Only files not already in the archive will be copied."),
                      callout, secondary()));
            column->addWidget(lines);
        }
        // Instant copies need no time estimate, so the two lines exclude each other. If it is
        // neither a clone nor a copy with a known time yet, no line is shown at all.
        if (st.allClones) {
            column->addWidget(
                iconLine(parent, QStringLiteral("bolt.fill"),
                         moravela::tr("Same disk: instant copy that takes no extra space."), cyan(),
                         callout));
        } else if (const std::optional<double> seconds = sheet_->copySeconds(toCopy.bytes)) {
            // Worked out on a worker: the screen is drawn again when it is in.
            auto* notice = new HeavyTaskNotice(HeavyTaskKind::rushes, toCopy.count, toCopy.bytes,
                                               *seconds, parent);
            notice->setObjectName(QStringLiteral("heavyTaskNotice"));
            column->addWidget(notice);
        }
        // Offered only when taking out, and only when source and archive share a disk that can't
        // clone. With clones a copy is already instant, and a plain copy must leave the library's
        // files where they are.
        if (st.mode == RushMode::moveOut && st.sameDiskNoClone) {
            auto* row = new QHBoxLayout;
            auto* box = new QCheckBox(parent);
            box->setObjectName(QStringLiteral("moveInstead"));
            box->setChecked(st.moveInstead);
            box->setAccessibleName(moravela::tr("Move instead of copying (same disk, instant)"));
            connect(box, &QCheckBox::toggled, this,
                    [this](bool on) { sheet_->setMoveInstead(on); });
            row->addWidget(box, 0, Qt::AlignTop);
            auto* words = new QVBoxLayout;
            words->setSpacing(2);
            words->addWidget(label(
                parent, moravela::tr("Move instead of copying (same disk, instant)"), callout));
            QLabel* detail = label(
                parent,
                moravela::tr(
                    "This disk can't make instant copies: the files are moved into the archive "
                    "(instant, no extra space) and the library points to them. Undo puts each file "
                    "back. Files another library uses are copied instead."),
                Brand::captionFont(), secondary());
            detail->setWordWrap(true);
            words->addWidget(detail);
            row->addLayout(words, 1);
            column->addLayout(row);
        }
        // Every issue has its own button, and all of them open the same choice as the destination
        // section, so a new place applies to the whole run.
        for (const QString& issue : st.spaceIssues) {
            auto* row = new QHBoxLayout;
            row->addWidget(iconLine(parent, QStringLiteral("exclamationmark.triangle.fill"), issue,
                                    orange(), callout),
                           1);
            QPushButton* choose =
                plainButton(parent, moravela::tr("Choose…"), QStringLiteral("chooseOther"));
            connect(choose, &QPushButton::clicked, this, &RushesDialog::chooseDestination);
            row->addWidget(choose, 0, Qt::AlignTop);
            column->addLayout(row);
        }
        const std::optional<qint64> free = sheet_->freeSpace();
        // One figure can only speak for one disk, so the line is left out when the archives are
        // spread over several. It also gives way to the space issues, which already tell about
        // room, and to a free space that isn't known.
        if (st.spaceIssues.isEmpty() && free && sheet_->archiveDisks().size() == 1) {
            QWidget* line = iconLine(parent, QStringLiteral("internaldrive"),
                                     trf("%@ free on the destination disk", byteCountText(*free)),
                                     secondary(), callout);
            line->setObjectName(QStringLiteral("freeSpace"));
            column->addWidget(line);
        }
    }
    if (const int unavailable = sheet_->unavailableCount(); unavailable >= 1) {
        column->addWidget(iconLine(
            parent, QStringLiteral("info.circle"),
            unavailable == 1
                ? moravela::tr("1 rush is missing or on a disconnected disk and will be skipped.")
                : trf("%d rushes are missing or on a disconnected disk and will be skipped.",
                      unavailable),
            secondary(), callout));
    }
    // Libraries asked for, less those the sheet could list: 5 requested and 3 listed give 2 that
    // are skipped. The request keeps the full number, so the difference shows up without a
    // separate list.
    const int offline =
        static_cast<int>(sheet_->request().libraryIDs.size() - sheet_->libs().size());
    if (offline >= 1) {
        column->addWidget(iconLine(
            parent, QStringLiteral("info.circle"),
            offline == 1
                ? moravela::tr("1 selected library is not connected and will be skipped.")
                : trf("%d selected libraries are not connected and will be skipped.", offline),
            secondary(), callout));
    }
    const QSet<QString> busy = store_.busyLibraries();
    // One busy library among those loaded is enough for the line. The set is read from the store
    // at each redraw, and the jobsChanged connection in the constructor makes sure that happens
    // when a job starts or ends.
    const bool isBusy =
        std::any_of(st.libraries.cbegin(), st.libraries.cend(),
                    [&](const LibraryRushes& l) { return busy.contains(l.libraryID); });
    if (isBusy) {
        column->addWidget(
            iconLine(parent, QStringLiteral("hourglass"), busyLibraryText(), orange(), callout));
    }
    // Copying leaves the library as it is, so an open Final Cut Pro matters only for the two modes
    // that change it.
    if (st.mode != RushMode::copy && st.finalCutRunning) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolIcon(parent, QStringLiteral("exclamationmark.triangle.fill"),
                                  QFontMetrics(callout).height(), yellow()));
        QLabel* words =
            label(parent,
                  moravela::tr("Final Cut Pro is open. Quit it first: it must not use the "
                               "library while Moravela changes it."),
                  callout);
        words->setObjectName(QStringLiteral("finalCutRunning"));
        words->setWordWrap(true);
        row->addWidget(words, 1);
        QPushButton* again =
            plainButton(parent, moravela::tr("Check Again"), QStringLiteral("checkAgain"));
        connect(again, &QPushButton::clicked, this, [this] { sheet_->checkFinalCut(); });
        row->addWidget(again);
        column->addLayout(row);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel =
        plainButton(parent, moravela::tr("Cancel"), QStringLiteral("cancelButton"));
    // Closes without sheet_->cancel(), unlike the loading screen, since in this phase the user is
    // only choosing and no listing or copying has to be stopped.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    start_ = plainButton(parent, sheet_->startTitle(), QStringLiteral("startButton"));
    // The state is fixed when the footer is drawn, so it follows the sheet through redraw(). The
    // click goes to startIfAllowed(), the same way Return takes, and is tested once more there.
    start_->setEnabled(sheet_->canStart());
    connect(start_, &QPushButton::clicked, this, &RushesDialog::startIfAllowed);
    buttons->addWidget(start_);
    column->addLayout(buttons);
}

}  // namespace moravela
