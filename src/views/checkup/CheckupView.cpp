/*
 * Builds and fills the check-up pages: a home page with a progress summary, totals by step and the
 * filtered library list, and a page for one library with a card per step. Store signals don't
 * redraw at once: they note what changed and queue one refresh for the next turn of the event
 * loop, which either updates the changed home rows in place or rebuilds from the store's
 * check-ups. The choice between the empty, home and library pages is made in rebuild() from the
 * catalog and the open library's id, so opening and going back both pass through it. The home
 * figures come from the list model's sums, to which the view adds what it counted on disconnected
 * disks. A change of language or palette replaces the content of both pages, then fills it again.
 */
#include "views/checkup/CheckupView.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/checkup/CheckupListModel.h"
#include "views/common/Brand.h"
#include "views/common/EmptyCatalogView.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/Styles.h"
#include "views/common/Tint.h"
#include "views/shell/JobsBar.h"
#include "views/shell/SheetRegistry.h"
#include "views/shell/StatusBar.h"

namespace moravela {

namespace {

constexpr int kPageMaxWidth = 1000;

// The colour comes in by value, so the caller's own colour keeps its opacity. Alpha runs from 0
// (clear) to 1 (opaque).
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// The tone is resolved inside the callback, against the palette it is handed, rather than fixed
// here. Callers that want the caption font pass callout as false and set their font afterwards.
QLabel* mutedLabel(const QString& text, QWidget* parent, bool callout = true) {
    auto* label = new QLabel(text, parent);
    label->setFont(callout ? Brand::calloutFont() : Brand::bodyFont());
    Tint::paint(label, [](QPalette& palette) {
        palette.setColor(QPalette::WindowText, Brand::muted().resolve(palette));
    });
    return label;
}

// Without text at first: the label's owner sets it when there is something to show.
QLabel* titleLabel(int size, QWidget* parent, QFont::Weight weight = QFont::DemiBold) {
    auto* label = new QLabel(parent);
    label->setFont(Brand::titleFont(size, weight));
    return label;
}

// A rounded card on the surface colour, outlined with the line colour.
class Card final : public QFrame {
  public:
    Card(int radius, QWidget* parent) : QFrame(parent), radius_(radius) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A line one pixel wide is centred on its path, so half of it falls on each side. Moving
        // the shape in by half a pixel keeps the whole line within the widget, where it would
        // otherwise be clipped to half its width.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        painter.fillPath(shape, Brand::surface().resolve(palette()));
        painter.setPen(QPen(Brand::line().resolve(palette()), 1));
        painter.drawPath(shape);
    }

  private:
    int radius_;
};

// A page's content: at most kPageMaxWidth wide, centred, padded 24.
QWidget* centred(QWidget* content, QWidget* parent) {
    auto* outer = new QWidget(parent);
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(0, 0, 0, 0);
    content->setMaximumWidth(kPageMaxWidth);
    row->addStretch();
    // The content has the only stretch factor, so it takes the width first, up to its maximum.
    // What is left goes to the two sides: in a page 1400 wide the content gets 1000 and each side
    // 200.
    row->addWidget(content, 1);
    row->addStretch();
    return outer;
}

QScrollArea* scrollPage(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // The content follows the viewport's width, so long texts wrap again when the window narrows.
    // The scroll area owns the content from setWidget() on, until rebuildPages() takes it back.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(centred(content, scroll));
    return scroll;
}

QString stepTitle(CheckupStep step) {
    return moravela::tr(checkupStepTitle(step));
}

QString description(CheckupStep step) {
    // No default case, so that a compiler which checks enum switches can point out a step added
    // later without a text. The empty string after the switch covers a value outside the enum.
    switch (step) {
        case CheckupStep::clean:
            return moravela::tr(
                "Render, cache and analysis files. Final Cut Pro rebuilds them when needed.");
        case CheckupStep::gather:
            return moravela::tr(
                "Find the missing files, then copy the rushes that are elsewhere into “Moravela "
                "Archive” and point the library to them. The originals stay where they are.");
        case CheckupStep::lighten:
            return moravela::tr(
                "Take the rushes out of the library (copied into the archive first, checked, "
                "undoable) and delete the old automatic backups. The most recent backup is "
                "always kept.");
        case CheckupStep::duplicates:
            return moravela::tr(
                "Other copies of these rushes on your disks. The simplest name is kept, the "
                "others go to the Moravela trash.");
    }
    return {};
}

// What keys the library page's task: the record's scan date and media counts (the state the
// copies-elsewhere search caches by) and whether its disk is connected.
QString taskKey(const LibraryCheckup& item) {
    // The seed is constant, so equal fields give an equal key from one refresh to the next. The
    // online flag is part of the key so that connecting the disk, which turns "false" into "true",
    // makes a new key and lets the task run.
    const size_t hash = qHashMulti(0, item.lib.lastScanned, item.lib.media.internalCount,
                                   item.lib.media.externalCount);
    return item.lib.id() + QLatin1Char('|') + QString::number(hash) + QLatin1Char('|') +
           (item.online ? QStringLiteral("true") : QStringLiteral("false"));
}

CheckupView::Hooks& hookSlot() {
    // One set of hooks for the whole process, made at the first call and shared by every
    // CheckupView.
    static CheckupView::Hooks hooks;
    return hooks;
}

}  // namespace

// ---- ProgressRing --------------------------------------------------------------------------

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent), color_(Brand::cyan()) {
    setFixedSize(72, 72);
}

// The value is kept as given, and painting brings it into range. The label is independent of it:
// the ring doesn't work out its own text.
void ProgressRing::set(double value, const QString& label, const QColor& color) {
    value_ = value;
    label_ = label;
    color_ = color;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the pen's width of 7, so that the stroke's outer edge touches the widget's edge: in
    // 72 pixels the ring's centre line is 65 across.
    const QRectF ring = QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5);
    painter.setPen(QPen(Brand::line().resolve(palette()), 7));
    painter.drawEllipse(ring);
    // The lower bound leaves a dot at the top for a value of 0, drawn by the round cap, and the
    // upper one stops at a full turn. Angles are in sixteenths of a degree: 0.25 gives 0.25 * 360
    // * 16 = 1440, a quarter turn, negated below to run clockwise.
    const double fraction = std::clamp(value_, 0.001, 1.0);
    QPen arc(color_, 7);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // From the top, clockwise (Qt's angles run counter-clockwise from three o'clock).
    painter.drawArc(ring, 90 * 16, -static_cast<int>(fraction * 360 * 16));
    QFont font = Brand::titleFont(16, QFont::Bold);
    const QRectF inner = QRectF(rect()).adjusted(8, 8, -8, -8);
    // Shrinks a label such as "120/4500" to the 56 pixels inside the ring, measuring again before
    // each step. It takes at most four steps of a tenth, so about 66% of the first size (0.9 to
    // the fourth is 0.656), and doesn't go below 16 * 0.6 * 0.75 = 7.2 points. A label still too
    // wide then is drawn at that size.
    for (int step = 0; step < 4 && QFontMetricsF(font).horizontalAdvance(label_) > inner.width();
         ++step) {
        font.setPointSizeF(std::max(font.pointSizeF() * 0.9, 16 * 0.6 * 0.75));
    }
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(inner, Qt::AlignCenter, label_);
}

// ---- StepNumber ----------------------------------------------------------------------------

StepNumber::StepNumber(CheckupStep step, StepState state, QWidget* parent)
    : QWidget(parent), step_(step), state_(state) {
    setFixedSize(20, 20);
}

// The step is fixed for the widget's life; only its state changes, and with it the way it is
// painted.
void StepNumber::setState(StepState state) {
    state_ = state;
    update();
}

void StepNumber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QFont mark = font();
    mark.setBold(true);
    mark.setPixelSize(state_ == StepState::done ? 10 : 11);
    painter.setFont(mark);
    // Each branch draws its circle; those that break also leave the pen in the colour of the
    // number drawn after the switch. The done state returns early because its check mark takes the
    // number's place.
    switch (state_) {
        case StepState::done:
            painter.setPen(Qt::NoPen);
            painter.setBrush(SystemColors::green(palette()));
            painter.drawEllipse(circle);
            // The circle is 19 across, so an inset of 5 on each side leaves a 9 by 9 square for
            // the mark.
            paintSymbol(painter, Symbol::checkmark, circle.adjusted(5, 5, -5, -5), Qt::white);
            return;
        case StepState::todo:
            painter.setPen(Qt::NoPen);
            painter.setBrush(Brand::soft());
            painter.drawEllipse(circle);
            painter.setPen(Qt::white);
            break;
        case StepState::unknown:
            painter.setPen(QPen(Brand::line().resolve(palette()), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
            painter.setPen(Brand::fg().resolve(palette()));
            break;
    }
    // The number is the enum's own value. The rest of the view relies on these values too, taking
    // step minus 1 as an index.
    painter.drawText(rect(), Qt::AlignCenter, QString::number(static_cast<int>(step_)));
}

// ---- StepCard ------------------------------------------------------------------------------

StepCard::StepCard(CatalogStore& store, CheckupStep step, QWidget* parent)
    : QFrame(parent),
      store_(store),
      step_(step),
      number_(new StepNumber(step, StepState::unknown, this)),
      done_(new QLabel(this)),
      detail_(titleLabel(18, this)),
      actionsRow_(new QHBoxLayout),
      searching_(mutedLabel(QString(), this)) {
    // The card belongs to one step for its whole life, and the library comes later through
    // display(). Until then the detail line is empty, there is no button and the number is in its
    // unknown state.
    setMinimumHeight(170);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(number_);
    QLabel* title = mutedLabel(stepTitle(step).toUpper(), this, false);
    QFont caption = Brand::captionFont(QFont::DemiBold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title->setFont(caption);
    header->addWidget(title);
    header->addStretch();
    done_->setText(moravela::tr("Done"));
    done_->setFont(Brand::captionFont(QFont::DemiBold));
    Tint::paint(done_, [](QPalette& green) {
        green.setColor(QPalette::WindowText, SystemColors::green(green));
    });
    header->addWidget(done_);
    column->addLayout(header);
    detail_->setWordWrap(true);
    column->addWidget(detail_);
    // Heading and description depend on the step alone, so no member keeps them: a change of
    // language replaces the whole card.
    QLabel* text = mutedLabel(description(step), this);
    text->setWordWrap(true);
    column->addWidget(text);
    actionsRow_->setSpacing(8);
    searching_->setText(moravela::tr("Searching…"));
    column->addLayout(actionsRow_);
    column->addStretch();
}

void StepCard::display(const LibraryCheckup& item, bool isNext, bool busy, bool searching,
                       const std::function<bool(ActiveSheet::Kind)>& sheetIsBuilt) {
    // Kept as a copy because the buttons outlive this call: a click reads the item that was
    // displayed last.
    item_ = item;
    isNext_ = isNext;
    state_ = item.state(step_);
    number_->setState(state_);
    done_->setVisible(state_ == StepState::done);
    detail_->setText(item.detail(step_));

    const QList<StepActions::Action> actions = StepActions::buttons(step_, item);
    QStringList titles;
    QList<bool> prominent;
    for (const StepActions::Action& action : actions) {
        titles << action.title;
        // An action is prominent only when it is the primary one and this card is the advised
        // step, so the cards of the other steps show plain buttons. The flag is compared below
        // along with the titles, because the advice can move to another card while the titles stay
        // the same.
        prominent << (action.primary && isNext);
    }
    // Buttons are made again only when they change, so that keyboard focus survives redraws.
    if (titles != shownTitles_ || prominent != shownProminent_) {
        // Deleting a button takes it out of the layout, but its pointer would stay in buttons_,
        // which is why the list is cleared right after. The searching label is not deleted: it is
        // only taken out of the row, to be put back after the new buttons.
        qDeleteAll(buttons_);
        buttons_.clear();
        actionsRow_->removeWidget(searching_);
        for (qsizetype i = 0; i < actions.size(); ++i) {
            auto* button = new QPushButton(actions[i].title, this);
            // The object name is the title as displayed, so it follows the language.
            button->setObjectName(actions[i].title);
            // Lets Return press the button while it has the focus.
            button->setAutoDefault(true);
            if (prominent[i]) {
                MoraButtonStyle::apply(button);
            }
            // The handler keeps the action's place in the list, not the action itself.
            const int index = static_cast<int>(i);
            connect(button, &QPushButton::clicked, this, [this, index] {
                if (!item_) {
                    return;
                }
                // The actions are worked out again at the click, because display() may have taken
                // another item with the same titles and left the buttons as they were: a sheet
                // kept from their creation would then be for the earlier item. The bound check
                // covers a list that has become shorter.
                const QList<StepActions::Action> now = StepActions::buttons(step_, *item_);
                if (index < now.size()) {
                    store_.setSheet(now[index].sheet());
                }
            });
            actionsRow_->addWidget(button);
            buttons_ << button;
        }
        actionsRow_->addWidget(searching_);
        actionsRow_->addStretch();
        shownTitles_ = titles;
        shownProminent_ = prominent;
    }
    // Runs at each display, also when the buttons were kept, since a job starting or ending
    // changes what is enabled but not the titles. Both lists have the same length here: the
    // buttons were either just made from these actions or matched them title by title.
    for (qsizetype i = 0; i < buttons_.size(); ++i) {
        const ActiveSheet sheet = actions[i].sheet();
        buttons_[i]->setEnabled(!busy && sheetIsBuilt(sheet.kind));
    }
    // Every card is told about a running search, but only the duplicates card shows it.
    searching_->setVisible(step_ == CheckupStep::duplicates && searching);
    // The outline depends on isNext_ and state_, which no child widget repaints for the card.
    update();
}

void StepCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is 2 wide for the advised step and 1 otherwise. The shape moves in by half of
    // that, 1 or 0.5, to keep the line within the card.
    const qreal width = isNext_ ? 2 : 1;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 14,
                         14);
    painter.fillPath(shape, Brand::surface().resolve(palette()));
    // The advised step comes first in this choice, so its gradient wins over the colour of the
    // state. Then a step not done gets the plain line and a done one a green at half strength.
    if (isNext_) {
        QLinearGradient gradient = Brand::soft(layoutDirection());
        // In object mode the coordinates run from 0 to 1 over the painted shape, so the same
        // gradient spans a card of any size.
        gradient.setCoordinateMode(QGradient::ObjectMode);
        painter.setPen(QPen(QBrush(gradient), 2));
    } else if (state_ != StepState::done) {
        painter.setPen(QPen(Brand::line().resolve(palette()), 1));
    } else {
        painter.setPen(QPen(withAlpha(SystemColors::green(palette()), 0.5), 1));
    }
    painter.drawPath(shape);
}

// ---- CheckupView ---------------------------------------------------------------------------

void CheckupView::setHooks(Hooks hooks) {
    // Replaces the whole set, so a hook left empty in the new one goes back to the built-in
    // behaviour. Views already open follow as well, since they look the hooks up at each use.
    hookSlot() = std::move(hooks);
}

CheckupView::Hooks& CheckupView::hooks() {
    return hookSlot();
}

// Tells whether a button leading to this kind of sheet may be enabled. A hook, when set, answers
// alone; otherwise the kind needs a factory in the registry.
bool CheckupView::sheetIsBuilt(ActiveSheet::Kind kind) const {
    if (hooks().sheetIsBuilt) {
        return hooks().sheetIsBuilt(kind);
    }
    return static_cast<bool>(SheetRegistry::shared().factory(kind));
}

// The order in the body matters: both pages are built first, then the signals are connected, and
// rebuild() comes last because it writes into the widgets the build functions create.
CheckupView::CheckupView(CatalogStore& store, QToolBar& toolbar, QWidget* parent)
    : QWidget(parent),
      store_(store),
      stack_(new QStackedWidget(this)),
      empty_(new EmptyCatalogView(store, stack_)),
      homeScroll_(nullptr),
      pageScroll_(nullptr),
      jobs_(new JobsBar(store, this)),
      status_(new StatusBar(store, this)),
      toolbar_(&toolbar) {
    setObjectName(QStringLiteral("checkupView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(stack_, 1);
    column->addWidget(jobs_);
    column->addWidget(status_);
    stack_->addWidget(empty_);
    // The two scroll areas stay for the view's whole life, so the stack and the tests on its
    // current widget hold when rebuildPages() replaces what is inside them.
    homeScroll_ = scrollPage(buildHome(), stack_);
    pageScroll_ = scrollPage(buildLibraryPage(), stack_);
    stack_->addWidget(homeScroll_);
    stack_->addWidget(pageScroll_);

    scan_ = toolbar.addAction(moravela::tr("Scan Disks"));
    scan_->setToolTip(moravela::tr("Search every connected disk for libraries (⌘R)"));
    connect(scan_, &QAction::triggered, this, [this] {
        // The action is greyed by a queued refresh, a moment after the scan starts. This check
        // covers a second trigger in between.
        if (!store_.isScanning()) {
            store_.scanAll();
        }
    });
    // Reachable with Tab but not focused by a click, so that using the button leaves the keyboard
    // focus where it was. The toolbar may have no widget for an action, hence the test.
    if (QWidget* button = toolbar.widgetForAction(scan_)) {
        button->setFocusPolicy(Qt::TabFocus);
    }

    // These signals don't say which rows they concern, so each asks for a full rebuild. The list
    // deduces a single type, so a signal with other parameters can't join it and needs a connect
    // of its own.
    for (auto signal : {&CatalogStore::volumesChanged, &CatalogStore::mountedChanged,
                        &CatalogStore::presenceChanged, &CatalogStore::duplicatesChanged,
                        &CatalogStore::marksVersionChanged}) {
        connect(&store_, signal, this, &CheckupView::scheduleRebuild);
    }
    // A catalog of a hundred thousand libraries changes a few records at a time (a rescan, the
    // verification): the home list takes those rows only. The jobs, the scan state and the
    // searches running change what the hero and the buttons say, not the rows (a library's
    // page, which shows them, is read again whole).
    connect(&store_, &CatalogStore::librariesChanged, this, &CheckupView::scheduleRows);
    for (auto signal : {&CatalogStore::jobsChanged, &CatalogStore::scanningChanged,
                        &CatalogStore::computingDuplicatesChanged}) {
        connect(&store_, signal, this, &CheckupView::scheduleSummary);
    }
    connect(&Lang::shared(), &Lang::languageChanged, this, &CheckupView::retranslate);
    // Called directly rather than queued, so that the right page is there before the view is first
    // shown.
    rebuild();
}

void CheckupView::retranslate() {
    // The action sits in the toolbar, outside the pages, so building the pages again would not
    // reach it.
    scan_->setText(moravela::tr("Scan Disks"));
    scan_->setToolTip(moravela::tr("Search every connected disk for libraries (⌘R)"));
    rebuildPages();
}

void CheckupView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The flag turns a burst of palette changes into a single rebuild of the pages.
    if (event->type() == QEvent::PaletteChange && !pagesQueued_) {
        // Once the change has reached every child: nothing is deleted while it spreads.
        pagesQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            // Tested again when the timer fires: a change of language in the meantime has already
            // built the pages and cleared the flag.
            if (pagesQueued_) {
                rebuildPages();
            }
        });
    }
}

void CheckupView::rebuildPages() {
    pagesQueued_ = false;
    // The pages take their texts and tones as they are built: they are built again in the
    // language and the appearance in force, keeping the search, the switch and the row the
    // person chose.
    const QString query = search_->text();
    // These are read while the old widgets are still the members; from buildHome() on, the same
    // names point to the new ones.
    const bool inOrder = inOrder_->isChecked();
    const bool chosen = currentChosen_;
    const int row = list_->currentIndex().row();
    // takeWidget() hands the ownership over, so the old pages stay alive while the new ones are
    // built and must be deleted here.
    QWidget* oldHome = homeScroll_->takeWidget();
    QWidget* oldPage = pageScroll_->takeWidget();
    // The delegate, the proxy and the model are children of the view, not of the page. Deleting
    // the page doesn't free them, and a set would remain for each rebuild.
    CheckupRowDelegate* oldDelegate = delegate_;
    CheckupFilterProxy* oldProxy = proxy_;
    CheckupListModel* oldModel = model_;
    // The build functions append to these lists. Left uncleared, step minus 1 would still find the
    // labels of the deleted page.
    totalValues_.clear();
    totalDetails_.clear();
    cards_.clear();
    homeScroll_->setWidget(centred(buildHome(), homeScroll_));
    pageScroll_->setWidget(centred(buildLibraryPage(), pageScroll_));
    // The old list before what it shows, the proxy before its source.
    delete oldHome;
    delete oldPage;
    delete oldDelegate;
    delete oldProxy;
    delete oldModel;
    // Set before rebuild(), so that the signals have passed both values on to the new proxy by the
    // time the rows arrive.
    search_->setText(query);
    inOrder_->setChecked(inOrder);
    // pageTaskKey_ is left as it is, so an open library's page is filled again without starting
    // its task a second time.
    rebuild();
    currentChosen_ = chosen;
    // The new list had no current row whose id showHome() could keep, so the row is restored by
    // its number, provided the list is still that long. With a library's page open the home list
    // is empty and nothing is restored.
    if (chosen && row >= 0 && row < proxy_->rowCount()) {
        list_->setCurrentIndex(proxy_->index(row, 0));
    }
}

CheckupView::~CheckupView() {
    // QObject would cut the connections only in its own destructor, after the members of this
    // class are gone. Doing it first keeps a store signal from reaching a view half destroyed.
    store_.disconnect(this);
}

// Marks the whole list as out of date; the mark stays until rebuild() clears it, whatever smaller
// changes follow.
void CheckupView::scheduleRebuild() {
    fullPending_ = true;
    scheduleSummary();
}

void CheckupView::scheduleRows() {
    // Several changes can come before the queued refresh, so the ids add up: {A, B} then {B, C}
    // leaves A, B and C to update. Without a set of ids any record may have changed, and the whole
    // list is built again.
    if (const std::optional<QSet<QString>>& ids = store_.changedLibraryIDs()) {
        pendingRows_.unite(*ids);
    } else {
        fullPending_ = true;
    }
    scheduleSummary();
}

void CheckupView::scheduleSummary() {
    // One refresh answers every signal of the same turn: three job changes and a change of rows
    // cost one pass.
    if (rebuildQueued_) {
        return;
    }
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct call to rebuild(), for instance by opening a library, clears the flag, and the
        // timer then has nothing left to do.
        if (rebuildQueued_) {
            refresh();
        }
    });
}

void CheckupView::refresh() {
    // The home page on screen, built before: the rows that changed, then the summary.
    if (!fullPending_ && !openLibrary_ && stack_->currentWidget() == homeScroll_ &&
        !store_.libraries().isEmpty()) {
        rebuildQueued_ = false;
        scan_->setEnabled(!store_.isScanning());
        // Takes the ids and empties the member in one step, so that ids arriving from here on
        // count for the next refresh.
        const QSet<QString> ids = std::exchange(pendingRows_, {});
        // Without ids only the jobs, the scan or the searches changed, and the summary is enough.
        // When a row can't be updated in place, the rows already done don't matter: rebuild()
        // replaces them all.
        if (ids.isEmpty() || updateHomeRows(ids)) {
            showHomeSummary();
            return;
        }
    }
    rebuild();
}

void CheckupView::setOpenLibrary(const std::optional<QString>& id) {
    // Asking for the page already open changes nothing: no rebuild, and the focus stays where it
    // is.
    if (id == openLibrary_) {
        return;
    }
    openLibrary_ = id;
    if (!id) {
        // The search and the switch start afresh each time the home page comes back.
        search_->clear();
        inOrder_->setChecked(false);
    }
    rebuild();
    // The page is tested rather than the id, because rebuild() falls back to the home page when no
    // check-up has this id. The focus then stays where it was.
    if (showsLibraryPage()) {
        back_->setFocus();
    } else if (!id) {
        list_->setFocus();
    }
}

bool CheckupView::showsEmptyCatalog() const {
    return stack_->currentWidget() == empty_;
}

bool CheckupView::showsLibraryPage() const {
    return stack_->currentWidget() == pageScroll_;
}

void CheckupView::rebuild() {
    // Everything is read again below, so whatever was pending is covered. Clearing the flags first
    // also lets a change that arrives during the rebuild queue a new refresh.
    rebuildQueued_ = false;
    fullPending_ = false;
    pendingRows_.clear();
    scan_->setEnabled(!store_.isScanning());
    if (store_.libraries().isEmpty()) {
        stack_->setCurrentWidget(empty_);
        // Without an item, the handlers of the library page do nothing.
        pageItem_.reset();
        return;
    }
    // The kinds are read at each rebuild, not kept, so a change in them shows the next time.
    QList<LibraryCheckup> items = store_.checkups(CleanDefaults::kinds());
    if (openLibrary_) {
        for (const LibraryCheckup& item : std::as_const(items)) {
            if (item.lib.id() == *openLibrary_) {
                // The page is filled before it comes to the front, so it doesn't appear with the
                // previous library's content.
                showLibrary(item, Checkup::recommended(items, openLibrary_));
                stack_->setCurrentWidget(pageScroll_);
                return;
            }
        }
    }
    // Also reached when the open library is no longer among the check-ups. openLibrary_ keeps its
    // id in that case, so a later rebuild returns to the page if the library comes back.
    pageItem_.reset();
    // Forgetting the key makes the task run again the next time a library is opened, even the same
    // one.
    pageTaskKey_.clear();
    // Handed over: the home list keeps the check-ups as its rows without copying them.
    showHome(std::move(items));
    stack_->setCurrentWidget(homeScroll_);
}

// ---- Home page -----------------------------------------------------------------------------

QWidget* CheckupView::buildHome() {
    // Made without a parent: centred() puts it into a layout, which gives it one. This function
    // creates and connects the widgets, while the figures come from showHome() and
    // showHomeSummary().
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("checkupHome"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* hero = new Card(14, page);
    auto* heroRow = new QHBoxLayout(hero);
    heroRow->setContentsMargins(18, 18, 18, 18);
    heroRow->setSpacing(18);
    homeRing_ = new ProgressRing(hero);
    heroRow->addWidget(homeRing_);
    auto* heroText = new QVBoxLayout;
    heroText->setSpacing(4);
    heroTitle_ = titleLabel(22, hero);
    heroSubtitle_ = mutedLabel(QString(), hero);
    heroSubtitle_->setWordWrap(true);
    heroText->addWidget(heroTitle_);
    heroText->addWidget(heroSubtitle_);
    heroRow->addLayout(heroText, 1);
    spinner_ = mutedLabel(QStringLiteral("…"), hero);
    heroRow->addWidget(spinner_);
    run_ = new QPushButton(hero);
    run_->setObjectName(QStringLiteral("runCheckup"));
    connect(run_, &QPushButton::clicked, this, [this] {
        // Before any verification everything is read; afterwards the recent ones are skipped.
        store_.verifyAllLibraries(run_->property("resume").toBool());
    });
    heroRow->addWidget(run_);
    column->addWidget(hero);

    auto* totals = new QGridLayout;
    totals->setHorizontalSpacing(12);
    totals->setVerticalSpacing(12);
    for (CheckupStep step : allCheckupSteps()) {
        auto* card = new Card(12, page);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(14, 14, 14, 14);
        cardColumn->setSpacing(6);
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        // The number stays in its unknown state, a plain outlined digit, because a total over many
        // libraries has no state of its own.
        header->addWidget(new StepNumber(step, StepState::unknown, card));
        QLabel* title = mutedLabel(stepTitle(step).toUpper(), card, false);
        QFont caption = Brand::captionFont(QFont::DemiBold);
        caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        title->setFont(caption);
        header->addWidget(title);
        header->addStretch();
        cardColumn->addLayout(header);
        QLabel* value = titleLabel(24, card);
        QLabel* detail = mutedLabel(QString(), card, false);
        detail->setFont(Brand::captionFont());
        detail->setWordWrap(true);
        cardColumn->addWidget(value);
        cardColumn->addWidget(detail);
        // Appended in the order of allCheckupSteps() and read back at step minus 1, so that order
        // must follow the enum's values from 1 upwards. The grid's columns use the same numbers:
        // step 3 goes to column 2.
        totalValues_ << value;
        totalDetails_ << detail;
        totals->addWidget(card, 0, static_cast<int>(step) - 1);
        totals->setColumnStretch(static_cast<int>(step) - 1, 1);
    }
    column->addLayout(totals);

    auto* header = new QHBoxLayout;
    QLabel* listTitle = titleLabel(19, page);
    listTitle->setText(moravela::tr("Libraries to work on"));
    header->addWidget(listTitle);
    header->addWidget(
        mutedLabel(moravela::tr("sorted by space to free · pick the one you want"), page));
    header->addStretch();
    search_ = new QLineEdit(page);
    search_->setPlaceholderText(moravela::tr("Search"));
    search_->setFixedWidth(200);
    search_->setClearButtonEnabled(true);
    header->addWidget(search_);
    column->addLayout(header);

    auto* listCard = new Card(12, page);
    auto* listColumn = new QVBoxLayout(listCard);
    listColumn->setContentsMargins(1, 1, 1, 1);
    listColumn->setSpacing(0);
    emptyList_ = mutedLabel(QString(), listCard);
    emptyList_->setContentsMargins(14, 14, 14, 14);
    listColumn->addWidget(emptyList_);
    model_ = new CheckupListModel(this);
    proxy_ = new CheckupFilterProxy(this);
    proxy_->setSourceModel(model_);
    delegate_ = new CheckupRowDelegate(this);
    list_ = new QListView(listCard);
    list_->setObjectName(QStringLiteral("checkupList"));
    list_->setModel(proxy_);
    list_->setItemDelegate(delegate_);
    list_->setFrameShape(QFrame::NoFrame);
    // The list then measures one row and takes it for all, which matters with a very long catalog.
    // It requires the delegate to give every row the same height.
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->viewport()->setAutoFillBackground(false);
    listColumn->addWidget(list_);
    // The card is as tall as its rows: the page scrolls, not the list.
    listCard->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(listCard);
    connect(delegate_, &CheckupRowDelegate::openRequested, this,
            [this](const QString& id) { setOpenLibrary(id); });
    // The proxy passes the role on to its source, so the id can be read from the filtered index
    // directly.
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        setOpenLibrary(index.data(CheckupListModel::idRole).toString());
    });
    // Return opens the current row (QListView's own "activated" depends on the style).
    list_->installEventFilter(this);
    // Until the person moves it, the current row is the first one, the advised library, also
    // when a scan puts another library first: Return then opens what the page advises.
    connect(list_, &QListView::pressed, this, [this] { currentChosen_ = true; });

    auto* footer = new QHBoxLayout;
    footer->setSpacing(16);
    footer->addStretch();
    inOrder_ = new QCheckBox(page);
    inOrder_->setFont(Brand::calloutFont());
    footer->addWidget(inOrder_);
    offlineNote_ = mutedLabel(QString(), page);
    footer->addWidget(offlineNote_);
    footer->addStretch();
    column->addLayout(footer);
    column->addStretch(1);

    // Brings the list into line with the rows the proxy now lets through: message, visibility,
    // height and current row. It works everything out from the present state, so running it more
    // than once for the same change gives the same result.
    const auto refilter = [this] {
        const bool listed = proxy_->rowCount() > 0;
        if (!listed) {
            // An empty list has two meanings. If some library still needs work, the search hides
            // it; if none does, there is nothing to list.
            emptyList_->setText(toWorkOnCount_ > 0
                                    ? moravela::tr("No library matches.")
                                    : moravela::tr("Every connected library is in order."));
        }
        emptyList_->setVisible(!listed);
        list_->setVisible(listed);
        // The height is set by hand since the list doesn't scroll by itself: 3 rows make 3 * 58 +
        // 2 = 176 pixels.
        list_->setFixedHeight(proxy_->rowCount() * CheckupRowDelegate::rowHeight + 2);
        // A row the person chose stays current as long as it is listed; once filtered out, the
        // first row replaces it.
        if (listed && (!currentChosen_ || !list_->currentIndex().isValid())) {
            list_->setCurrentIndex(proxy_->index(0, 0));
        }
    };
    // The lambda is captured by value because the local one ends with buildHome(). It holds only
    // the view, and reads the widgets through the members at each call.
    connect(search_, &QLineEdit::textChanged, this, [this, refilter](const QString& text) {
        proxy_->setQuery(text);
        refilter();
    });
    connect(inOrder_, &QCheckBox::toggled, this, [this, refilter](bool on) {
        proxy_->setShowInOrder(on);
        refilter();
    });
    // A reset runs refilter from within setItems(), before showHome() has finished, so the counts
    // it reads must already be set by then.
    connect(proxy_, &QAbstractItemModel::modelReset, this, refilter);
    // A row updated in place may leave or join the filtered list.
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, refilter);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, refilter);
    return page;
}

bool CheckupView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true ends the event here, so the list doesn't act on Return as well and
            // open the library twice.
            openCurrentRow();
            return true;
        }
        // These keys are only noted: the event goes on to the list, which moves the current row
        // itself. From then on refreshes keep that row instead of going back to the first.
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End ||
            key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            currentChosen_ = true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CheckupView::openCurrentRow() {
    const QModelIndex index = list_->currentIndex();
    // There is no current row when the list is empty; Return then does nothing.
    if (index.isValid()) {
        setOpenLibrary(index.data(CheckupListModel::idRole).toString());
    }
}

// The steps depend on their order: the counts and the advised library are taken while the items
// are still here, then the model takes the items over, then the current row is put back, and the
// summary reads the model's new sums.
void CheckupView::showHome(QList<LibraryCheckup> items) {
    // What the updates by rows need until the next build: the backups by owner (a main
    // library's backup figures), and the libraries that are not listed.
    {
        QList<LibraryRecord> backups;
        for (const LibraryRecord& record : store_.libraries()) {
            if (CatalogStore::isBackup(record)) {
                backups.append(record);
            }
        }
        // Kept between builds, and so only as fresh as the last one. That is why updateHomeRows()
        // refuses a changed backup and leaves it to a full rebuild.
        backupOwners_ = Checkup::backupsByOwner(backups);
    }
    // Libraries on disconnected disks have no row, so the model's sums leave them out; the view
    // counts them here for the footer and for the date of the last check-up.
    offlineCount_ = 0;
    offlineOldest_.reset();
    toWorkOnCount_ = 0;  // read by the list's filter when the list is reset
    // One name per disk, not per library.
    QHash<QString, QString> disks;
    for (const LibraryCheckup& item : std::as_const(items)) {
        if (item.online && item.nextStep()) {
            ++toWorkOnCount_;
        }
        if (!item.online) {
            ++offlineCount_;
            // Keeps the earliest date. A library that was never verified has none and is passed
            // over, rather than counting as the oldest.
            if (item.lib.verifiedAt &&
                (!offlineOldest_ || *item.lib.verifiedAt < *offlineOldest_)) {
                offlineOldest_ = item.lib.verifiedAt;
            }
        } else if (!disks.contains(item.lib.volumeID)) {
            disks.insert(item.lib.volumeID, store_.diskName(item.lib.volumeID));
        }
    }

    // The list, keeping the current row across redraws.
    const QString current = list_->currentIndex().data(CheckupListModel::idRole).toString();
    // Chosen before the items are moved into the model, after which there is nothing left to
    // choose from. The result is a copy, so its id can still be read in the same call that moves
    // the list.
    const std::optional<LibraryCheckup> advised = Checkup::recommended(items);
    model_->setItems(std::move(items),
                     advised ? std::optional<QString>(advised->lib.id()) : std::nullopt, disks);
    // The current row is found by its id in the model's rows, then placed in the filtered
    // list, rather than by asking every filtered row for its id.
    if (proxy_->rowCount() > 0) {
        // The reset dropped the current row. Without a choice by the person it becomes the first
        // one, even if that is now another library.
        if (!currentChosen_) {
            list_->setCurrentIndex(proxy_->index(0, 0));
        } else if (!current.isEmpty()) {
            const int source = model_->rowOf(current);
            const QModelIndex kept =
                source < 0 ? QModelIndex() : proxy_->mapFromSource(model_->index(source, 0));
            // Not valid when the library has left the list or is hidden by the filter. The first
            // row, which refilter set during the reset, then remains current.
            if (kept.isValid()) {
                list_->setCurrentIndex(kept);
            }
        }
    }
    showHomeSummary();
}

// Returns false for whatever an update in place can't express, possibly after some rows have
// changed already; the caller must then rebuild. The kinds are read once, so every row of the pass
// is measured alike.
bool CheckupView::updateHomeRows(const QSet<QString>& ids) {
    const QSet<GeneratedKind> kinds = CleanDefaults::kinds();
    for (const QString& id : ids) {
        const int at = store_.libraryIndex(id);
        // The library has left the catalog, and its row can only go with a full rebuild.
        if (at < 0) {
            return false;
        }
        const LibraryRecord& lib = store_.libraries().at(at);
        if (CatalogStore::isBackup(lib)) {
            return false;  // it counts in its owner's row
        }
        // Also refused when the library has no row yet, for instance one just found by a scan.
        if (!model_->updateRow(store_.checkup(lib, kinds, backupOwners_),
                               store_.diskName(lib.volumeID))) {
            return false;
        }
    }
    // An update can move another library to the top. Unless the person chose a row, the first one
    // is made current again.
    if (proxy_->rowCount() > 0 && (!currentChosen_ || !list_->currentIndex().isValid())) {
        list_->setCurrentIndex(proxy_->index(0, 0));
    }
    return true;
}

void CheckupView::showHomeSummary() {
    // The list keeps its sums as its rows change: nothing here walks the rows.
    const CheckupTotals& totals = model_->totals();
    const int total = totals.rows;
    const int done = totals.done;
    // The earliest date over connected and disconnected libraries together: verified two days ago
    // on an absent disk and five days ago on a connected one gives five days. It stays empty only
    // when no library was ever verified.
    std::optional<QDateTime> oldest = offlineOldest_;
    if (const std::optional<QDateTime> listed = totals.oldestVerified();
        listed && (!oldest || *listed < *oldest)) {
        oldest = listed;
    }
    const qint64 cleanBytes = totals.cleanBytes;
    const int cleanCount = totals.cleanCount;
    const int missing = totals.missing;
    const int elsewhere = totals.elsewhere;
    const qint64 insideBytes = totals.insideBytes;
    const int oldBackups = totals.oldBackups;
    const int searched = totals.searched;
    const int extraCopies = totals.extraCopies;
    // Counted again from the sums, because an update by rows doesn't go through showHome() and
    // would leave the old number.
    toWorkOnCount_ = total - done;

    // Hero.
    homeRing_->set(total == 0 ? 0.0 : double(done) / total,
                   QString::number(done) + QLatin1Char('/') + QString::number(total),
                   SystemColors::green(palette()));
    // A total of 0 means that no listed library is connected, not that the catalog is empty:
    // rebuild() shows another page for that.
    heroTitle_->setText(total == 0  ? moravela::tr("Connect a disk to start")
                        : done == 1 ? moravela::tr("1 library is in order")
                                    : trf("%d libraries are in order", done));
    const bool verifying = store_.isVerifyingAll();
    if (verifying) {
        heroSubtitle_->setText(
            moravela::tr("Check-up running in the background… You can already work on a library."));
    } else if (!oldest) {
        heroSubtitle_->setText(
            moravela::tr("The check-up reads every connected library (nothing is "
                         "copied or deleted), one after the other."));
    } else {
        heroSubtitle_->setText(
            trf("Check-up done %@ · %d to work on", formatRelative(*oldest), total - done));
    }
    spinner_->setVisible(verifying);
    run_->setVisible(!verifying);
    // True as long as no verification date is known. It decides the button's text and look and,
    // through the "resume" property, whether a click reads everything or skips the recent ones.
    const bool first = !oldest;
    // The button is touched only the first time, when the property is not set, or when the answer
    // flips. The property holds the opposite of first, so equal values mean a flip: with false
    // stored and a first date just arrived, first is false too, and the button changes to "Run the
    // Check-up Again".
    if (run_->property("resume").isNull() || run_->property("resume").toBool() == first) {
        run_->setProperty("resume", !first);
        run_->setText(first ? moravela::tr("Run the Check-up")
                            : moravela::tr("Run the Check-up Again"));
        if (first) {
            MoraButtonStyle::apply(run_);
        } else {
            // A null style puts the button back on the application's style, and the font is then
            // set explicitly.
            run_->setStyle(nullptr);
            run_->setFont(Brand::bodyFont());
        }
    }

    // Totals, over the connected libraries.
    const auto set = [this](CheckupStep step, const QString& value, const QString& detail) {
        // Relies on buildHome() having filled both lists in step order.
        totalValues_[static_cast<int>(step) - 1]->setText(value);
        totalDetails_[static_cast<int>(step) - 1]->setText(detail);
    };
    set(CheckupStep::clean, byteCountText(cleanBytes),
        cleanCount == 1 ? moravela::tr("in 1 library") : trf("in %d libraries", cleanCount));
    set(CheckupStep::gather,
        QString::number(missing) + QStringLiteral(" · ") + QString::number(elsewhere),
        moravela::tr("missing · outside the archive"));
    set(CheckupStep::lighten, byteCountText(insideBytes),
        trf("rushes in the libraries · %d old backups", oldBackups));
    set(CheckupStep::duplicates, searched > 0 ? QString::number(extraCopies) : QStringLiteral("—"),
        searched > 0 ? moravela::tr("in the libraries already opened")
                     : moravela::tr("searched library by library"));

    // The message is set again because refilter may have run with the old count. When the last
    // library to work on becomes in order, its row leaves the list while toWorkOnCount_ is still
    // 1, giving "No library matches."; with the count now 0, the text becomes the right one.
    if (proxy_->rowCount() == 0) {
        emptyList_->setText(toWorkOnCount_ > 0
                                ? moravela::tr("No library matches.")
                                : moravela::tr("Every connected library is in order."));
    }

    // Footer.
    const int offline = offlineCount_;
    // With nothing in order the switch would add no row, so it is hidden.
    inOrder_->setVisible(done > 0);
    inOrder_->setText(trf("Also show the libraries in order (%d)", done));
    offlineNote_->setVisible(offline >= 1);
    offlineNote_->setText(offline == 1
                              ? moravela::tr("1 library is on a disk that isn't connected.")
                              : trf("%d libraries are on disks that aren't connected.", offline));
}

// ---- Library page --------------------------------------------------------------------------

QWidget* CheckupView::buildLibraryPage() {
    // Builds the page once for whichever library is opened: the handlers look up pageItem_ and
    // nextID_ at the click, so showLibrary() can change the library without connecting anything
    // again.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("checkupLibrary"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    back_ = new QPushButton(QStringLiteral("‹ ") + moravela::tr("Check-up"), page);
    connect(back_, &QPushButton::clicked, this, [this] { setOpenLibrary(std::nullopt); });
    top->addWidget(back_);
    pageTitle_ = titleLabel(22, page);
    top->addWidget(pageTitle_);
    pageSubtitle_ = mutedLabel(QString(), page, false);
    top->addWidget(pageSubtitle_);
    top->addStretch();
    reveal_ = new QPushButton(moravela::tr("Show in Finder"), page);
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (!pageItem_) {
            return;
        }
        const QStringList paths = store_.onlineURLs({pageItem_->lib.id()});
        // Without a path there is nothing to show, and the click has no effect.
        if (!paths.isEmpty()) {
            RevealInFileManager::show(this, paths);
        }
    });
    top->addWidget(reveal_);
    openInFcp_ = new QPushButton(moravela::tr("Open in Final Cut Pro"), page);
    connect(openInFcp_, &QPushButton::clicked, this, [this] {
        if (pageItem_) {
            store_.openInFinalCut({pageItem_->lib.id()});
        }
    });
    top->addWidget(openInFcp_);
    column->addLayout(top);

    pageOffline_ = new QLabel(page);
    pageOffline_->setWordWrap(true);
    pageOffline_->setContentsMargins(14, 14, 14, 14);
    // A label doesn't paint its background by default; without this the orange tint set on the
    // Window colour would not appear.
    pageOffline_->setAutoFillBackground(true);
    Tint::paint(pageOffline_, [](QPalette& orange) {
        orange.setColor(QPalette::Window, withAlpha(SystemColors::orange(orange), 0.12));
    });
    column->addWidget(pageOffline_);

    auto* hero = new Card(14, page);
    pageHero_ = hero;
    auto* heroRow = new QHBoxLayout(hero);
    heroRow->setContentsMargins(18, 18, 18, 18);
    heroRow->setSpacing(18);
    pageRing_ = new ProgressRing(hero);
    heroRow->addWidget(pageRing_);
    auto* heroText = new QVBoxLayout;
    heroText->setSpacing(4);
    pageHeroTitle_ = titleLabel(21, hero);
    pageHeroSubtitle_ = mutedLabel(QString(), hero);
    pageHeroSubtitle_->setWordWrap(true);
    heroText->addWidget(pageHeroTitle_);
    heroText->addWidget(pageHeroSubtitle_);
    heroRow->addLayout(heroText, 1);
    continue_ = new QPushButton(moravela::tr("Continue"), hero);
    continue_->setObjectName(QStringLiteral("continue"));
    continue_->setAutoDefault(true);
    MoraButtonStyle::apply(continue_);
    connect(continue_, &QPushButton::clicked, this, [this] {
        // The step and its action are taken from the item shown at the time of the click, as in
        // the cards. A library in order has no next step, and a step may have no primary action;
        // the click does nothing in either case.
        if (!pageItem_ || !pageItem_->nextStep()) {
            return;
        }
        if (const auto action = StepActions::primary(*pageItem_->nextStep(), *pageItem_)) {
            store_.setSheet(action->sheet());
        }
    });
    heroRow->addWidget(continue_);
    column->addWidget(hero);

    auto* gridHost = new QWidget(page);
    pageGrid_ = gridHost;
    auto* grid = new QGridLayout(gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    for (CheckupStep step : allCheckupSteps()) {
        auto* card = new StepCard(store_, step, gridHost);
        // Two cards per row: step 3 has index 2 and goes to row 1, column 0, under step 1.
        const int index = static_cast<int>(step) - 1;
        grid->addWidget(card, index / 2, index % 2);
        cards_ << card;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(gridHost);

    auto* footer = new QHBoxLayout;
    footerBack_ =
        new QPushButton(QStringLiteral("‹ ") + moravela::tr("Back to the Check-up"), page);
    footerBack_->setFont(Brand::calloutFont());
    connect(footerBack_, &QPushButton::clicked, this, [this] { setOpenLibrary(std::nullopt); });
    footer->addWidget(footerBack_);
    footer->addStretch();
    nextLabel_ = mutedLabel(QString(), page);
    footer->addWidget(nextLabel_);
    go_ = new QPushButton(moravela::tr("Go"), page);
    go_->setFont(Brand::calloutFont());
    connect(go_, &QPushButton::clicked, this, [this] {
        if (nextID_) {
            setOpenLibrary(*nextID_);
        }
    });
    footer->addWidget(go_);
    column->addLayout(footer);
    column->addStretch();
    return page;
}

// Called at each rebuild while the page is open, not just on opening, so it must leave the page
// right whatever it showed before. The page's task is held back by its key at the end.
void CheckupView::showLibrary(const LibraryCheckup& item,
                              const std::optional<LibraryCheckup>& next) {
    // A copy, because the item belongs to a list that ends with rebuild(), while the buttons need
    // it later.
    pageItem_ = item;
    const QString id = item.lib.id();
    const QString disk = store_.diskName(item.lib.volumeID);
    pageTitle_->setText(item.lib.displayName());
    pageSubtitle_->setText(disk + QStringLiteral(" · ") + byteCountText(item.lib.totalSize));
    reveal_->setEnabled(item.online);
    openInFcp_->setEnabled(item.online);

    // For a disconnected library the note takes the place of the hero and the cards. The title and
    // the way back stay, so the person can still leave the page.
    pageOffline_->setVisible(!item.online);
    pageOffline_->setText(trf("Connect the disk “%@” to work on this library.", disk));
    pageHero_->setVisible(item.online);
    pageGrid_->setVisible(item.online);

    const bool busy = store_.busyLibraries().contains(id);
    const std::optional<CheckupStep> nextStep = item.nextStep();
    const int done = item.doneCount();
    // Dividing by 4.0 keeps the fraction: 3 steps done give 0.75, where whole numbers would give
    // 0.
    pageRing_->set(done / 4.0, QString::number(done) + QStringLiteral("/4"),
                   nextStep ? Brand::cyan() : SystemColors::green(palette()));
    if (nextStep) {
        pageHeroTitle_->setText(trf("Advised now: %@", stepTitle(*nextStep)));
        pageHeroSubtitle_->setText(moravela::tr("You can do the steps in any order."));
    } else {
        pageHeroTitle_->setText(moravela::tr("This library is in order"));
        pageHeroSubtitle_->setText(
            moravela::tr("Everything is in the library or in its folder in Moravela Archive."));
    }
    continue_->setVisible(nextStep.has_value());
    // Stays false when the step has no primary action or its sheet can't be opened, so "Continue"
    // is then visible but greyed.
    bool continueBuilt = false;
    if (nextStep) {
        if (const auto action = StepActions::primary(*nextStep, item)) {
            continueBuilt = sheetIsBuilt(action->sheet().kind);
        }
    }
    continue_->setEnabled(!busy && continueBuilt);
    const bool searching = store_.computingDuplicates().contains(id);
    const auto built = [this](ActiveSheet::Kind kind) { return sheetIsBuilt(kind); };
    for (StepCard* card : cards_) {
        // An empty nextStep equals no step, so no card is marked as advised when the library is in
        // order.
        card->display(item, nextStep == card->step(), busy, searching, built);
    }

    // Only the id is kept: the check-up itself is read again when that library is opened.
    nextID_ = next ? std::optional<QString>(next->lib.id()) : std::nullopt;
    nextLabel_->setVisible(next.has_value());
    go_->setVisible(next.has_value());
    if (next) {
        nextLabel_->setText(trf("Advised next: %@", next->lib.displayName()));
    }

    const QString key = taskKey(item);
    // A refresh caused by a job or by the search itself finds the same key and starts nothing. A
    // rescan that changes the scan date or the media counts gives a new key, and the task runs
    // again on the new record. The key is stored before the task starts, so the task is already
    // known if the page is refreshed.
    if (key != pageTaskKey_) {
        pageTaskKey_ = key;
        runPageTask(item);
    }
}

void CheckupView::runPageTask(const LibraryCheckup& item) {
    // Nothing can be read from an absent disk. The stored key says "false", so the task gets its
    // turn when the disk is connected.
    if (!item.online) {
        return;
    }
    CatalogStore* store = &store_;
    // Copied for the completion below, which can run long after the item is gone.
    const LibraryRecord lib = item.lib;
    // When archivedLinkCount tests false the library is rescanned first, and the search for copies
    // waits for the end of that scan. Otherwise the search is asked for at once.
    if (!lib.archivedLinkCount) {
        // The completion holds the store and the record, never this page: a page closed in
        // the meantime still asks for the search, and nothing touches a deleted widget.
        store_.rescan({lib.id()}, [store, lib] { store->refreshDuplicates(lib, false); });
        return;
    }
    store_.refreshDuplicates(lib, false);
}

QLabel* CheckupView::totalValue(CheckupStep step) const {
    // value() gives a null pointer for an index outside the list, where the subscript operator
    // would require a valid one.
    return totalValues_.value(static_cast<int>(step) - 1);
}

QLabel* CheckupView::totalDetail(CheckupStep step) const {
    return totalDetails_.value(static_cast<int>(step) - 1);
}

}  // namespace moravela
