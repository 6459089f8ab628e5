/*
 * Shows, for one library, how many of its rushes lie inside it, in its archive folder, elsewhere,
 * in Photos and as extra copies, and starts the actions on them. The counts live in the store: a
 * store signal leads to reload, which takes a fresh copy of the library, redraws the rows with
 * render and lets runTasks ask for counts that are out of date. Clicks reveal a place, hand the
 * store a request for a sheet, or start slow work whose answer comes back through a guarded
 * callback. Moving an archive goes through a Final Cut Pro check, a folder choice, a measurement
 * and then the move. A banner offers to relink an archive found at a new place, and shares the set
 * of running relinks with the rest of the pane.
 */
#include "views/inspector/RushPlacesRows.h"

#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/ArchiveRelocation.h"
#include "engines/photos/PhotosMatcher.h"
#include "engines/photos/RushPlacesFinder.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/PhotosAuthorization.h"
#include "platform/Workspace.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "views/advanced/LibraryTableModel.h"
#include "views/common/RevealInFileManager.h"
#include "views/inspector/InspectorParts.h"

namespace moravela {

namespace {

// Kept untranslated and passed through tr where it is shown. Both the archive move and the relink
// of the banner refuse with this text.
const char* const kRefused = "Final Cut Pro is open. Quit it before relinking.";

// Stands in for a count that the store does not have yet. An online library shows an ellipsis,
// since runTasks asks for its count; an offline one shows a dash, since nothing is asked for until
// its disk is back.
QString placeholder(bool online) {
    return online ? QStringLiteral("\u2026") : QStringLiteral("\u2014");
}

// The icon takes its colour from the parent's palette once, at creation. Auto-default is off so
// that Return in a surrounding dialog does not press the button by accident.
QPushButton* smallButton(const QString& text, Symbol symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setFont(Brand::captionFont());
    button->setIcon(symbolIcon(symbol, parent->palette().color(QPalette::ButtonText), 12));
    return button;
}

// The colour is set as a palette role rather than a fixed colour, so the text follows a change
// between light and dark. Word wrap lets long translations grow downwards.
QLabel* captionLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(Brand::captionFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// A range of 0 to 0 turns the progress bar into a busy indicator without a percentage. It starts
// hidden, and the owner shows it for as long as its work runs.
QProgressBar* miniSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(22, 6);
    spinner->hide();
    return spinner;
}

}  // namespace

// ---- PlaceRow -----------------------------------------------------------------------------

PlaceRow::PlaceRow(QWidget* parent) : QAbstractButton(parent) {
    // Strong focus accepts both Tab and a click. QAbstractButton draws nothing itself, so
    // paintEvent has to show the focus ring.
    setFocusPolicy(Qt::StrongFocus);
    setFont(Brand::calloutFont());
    // A label too long for the inspector's width (French, German) wraps onto more lines
    // rather than being cut.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Layouts ask heightForWidth only when the size policy carries this flag; without it a wrapped
    // label would get the height of a single line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Replaces the whole content of the row, and may be called at each render even when nothing
// changed. The geometry is announced again because a longer label or value can change the number
// of lines, and so the height.
void PlaceRow::setRow(Symbol symbol, const QString& label, const QString& value,
                      const QString& help, bool enabled, bool warning) {
    symbol_ = symbol;
    label_ = label;
    value_ = value;
    warning_ = warning;
    setToolTip(help);
    // The text is painted, not held in child labels, so a screen reader gets it from here, for
    // example "In the library: 12".
    setAccessibleName(label + QStringLiteral(": ") + value);
    setEnabled(enabled);
    // leaveEvent ignores a disabled row, so a row disabled under the pointer would otherwise keep
    // its highlight and hand cursor.
    if (!enabled && hovering_) {
        hovering_ = false;
        setCursor(Qt::ArrowCursor);
    }
    updateGeometry();
    update();
}

// One colour for symbol, chevron and hover, so that a warning row stays orange under the pointer
// too.
QColor PlaceRow::accent() const {
    return warning_ ? SystemColors::orange(palette()) : Brand::cyan();
}

namespace {

// The row's parts across: padding, symbol and gap on the left; gap, value, gap, chevron and
// padding on the right; the label takes the rest.
constexpr int kRowPadding = 10;
// Covers the symbol and the gap after it: the symbol starts 1 px in and is at most 16 px wide,
// which leaves 9 px before the label.
constexpr int kRowSymbol = 26;
constexpr int kRowChevron = 9;
constexpr int kRowGap = 8;
constexpr int kRowVerticalPadding = 8;

}  // namespace

// Measured in bold because paintEvent draws the value in bold; the regular font would give too
// narrow a rectangle and cut the digits.
int PlaceRow::valueWidth() const {
    QFont bold = font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(value_);
}

// What remains for the label once the fixed parts and the value are taken off. For a row 300 px
// wide with a value of 20 px: 300 - 20 - 26 - 8 - 20 - 8 - 9 = 209. heightForWidth and paintEvent
// both use this result, so the text wraps when painted just as it was measured. The floor of 1
// keeps the rectangle valid in a very narrow row.
int PlaceRow::labelWidth(int width) const {
    return std::max(
        1, width - 2 * kRowPadding - kRowSymbol - kRowGap - valueWidth() - kRowGap - kRowChevron);
}

// The width at which the label fits on one line. The 4 px at the end are slack: labelWidth of this
// hint gives the label's own advance plus 4, so rounding does not force a wrap.
QSize PlaceRow::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = 2 * kRowPadding + kRowSymbol + metrics.horizontalAdvance(label_) + kRowGap +
                      valueWidth() + kRowGap + kRowChevron + 4;
    return {width, metrics.height() + 2 * kRowVerticalPadding};
}

// The width does not depend on the text, so a long label cannot widen the inspector; the row may
// shrink to 120 px and wrap instead.
QSize PlaceRow::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

bool PlaceRow::hasHeightForWidth() const {
    return true;
}

// The rectangle is very tall so that only its width limits the text. A label that wraps to 48 px
// gives a row of 48 + 2 * 8 = 64 px, and an empty label still gets the height of one line.
int PlaceRow::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, labelWidth(width), 100000), Qt::TextWordWrap, label_);
    return std::max(metrics.height(), wrapped.height()) + 2 * kRowVerticalPadding;
}

// Paints from the back to the front: tint, hover outline, focus ring, then symbol, chevron, value
// and label. Hover is tested before warning, as its tint is the stronger one.
void PlaceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor secondary = SystemColors::secondary(pal);
    QColor fill;
    if (hovering_) {
        fill = accent();
        fill.setAlphaF(0.12);
    } else if (warning_) {
        fill = SystemColors::orange(pal);
        fill.setAlphaF(0.08);
    } else {
        fill = secondary;
        fill.setAlphaF(0.06);
    }
    // Half a pixel inwards puts the centre of a 1 px pen in the middle of the edge pixels, so the
    // outline is sharp and not cut off by the widget's border.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, fill);
    if (hovering_) {
        painter.setPen(QPen(accent(), 1));
        painter.drawPath(shape);
    }
    if (hasFocus()) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 2));
        painter.drawPath(shape);
    }
    const bool on = isEnabled();
    const QRectF inner = QRectF(rect()).adjusted(kRowPadding, kRowVerticalPadding, -kRowPadding,
                                                 -kRowVerticalPadding);
    const qreal iconSize = std::min<qreal>(16, inner.height());
    paintSymbol(painter, symbol_,
                QRectF(inner.left() + 1, inner.center().y() - iconSize / 2, iconSize, iconSize),
                on ? accent() : secondary);
    const qreal chevron = kRowChevron;
    QColor chevronColor = accent();
    // A disabled row leads nowhere, so its chevron turns fully transparent. The space stays
    // reserved in valueRect, which keeps the values of enabled and disabled rows in one column.
    if (!on) {
        chevronColor.setAlphaF(0);
    }
    paintSymbol(painter, Symbol::chevronRight,
                QRectF(inner.right() - chevron, inner.center().y() - chevron / 2, chevron, chevron),
                chevronColor);
    QFont bold = font();
    bold.setBold(true);
    const qreal value = valueWidth();
    const QRectF valueRect(inner.right() - chevron - kRowGap - value, inner.top(), value,
                           inner.height());
    painter.setFont(bold);
    // The warning colour wins over the disabled look: files that need attention stay orange even
    // when the row cannot be clicked, for instance while the library is offline.
    painter.setPen(warning_ ? SystemColors::orange(pal)
                            : (on ? pal.color(QPalette::WindowText) : secondary));
    painter.drawText(valueRect, Qt::AlignVCenter | Qt::AlignRight, value_);
    painter.setFont(font());
    painter.setPen(on ? pal.color(QPalette::WindowText) : secondary);
    const QRectF labelRect(inner.left() + kRowSymbol, inner.top(), labelWidth(width()),
                           inner.height());
    // The wrap flag and the width must stay the same as in heightForWidth, or the lines would no
    // longer fit the height the layout gave the row.
    painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, label_);
}

// A disabled row takes neither highlight nor hand cursor, since a click on it does nothing.
void PlaceRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (isEnabled()) {
        hovering_ = true;
        setCursor(Qt::PointingHandCursor);
        update();
    }
}

void PlaceRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (isEnabled()) {
        hovering_ = false;
        setCursor(Qt::ArrowCursor);
        update();
    }
}

// Clears the highlight without waiting for a leave event, so a row hidden under the pointer does
// not come back highlighted.
void PlaceRow::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    if (hovering_) {
        hovering_ = false;
        setCursor(Qt::ArrowCursor);
    }
}

// ---- RushPlacesRows -----------------------------------------------------------------------

RushPlacesRows::Seams RushPlacesRows::platformSeams() {
    // The real folder dialog and the real time estimate. The rows reach both through seams_, so a
    // caller can pass others to the constructor. chooseFolder runs on the window's thread, but
    // seconds is called inside a background job, so a replacement must not touch widgets.
    Seams seams;
    seams.chooseFolder = [](const QString& message) -> std::optional<QString> {
        QFileDialog dialog(nullptr, message);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, moravela::tr("Choose"));
        // Cancelling and an empty selection both come back as no folder, which the caller takes as
        // a silent end of the move.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().first();
    };
    seams.seconds = [](qint64 bytes, const QString& from, const QString& to) {
        return HeavyTaskEstimate::seconds(bytes, from, to);
    };
    return seams;
}

// Joins what makes the counts out of date: the library, the signature of its record and whether it
// is online, for example "abc|42|true". Going offline and back changes the last part twice, so the
// counts are asked for again on return.
QString RushPlacesRows::refreshKey(const LibraryRecord& lib, bool online) {
    return lib.id() + QLatin1Char('|') + QString::number(RushPlacesFinder::signature(lib)) +
           QLatin1Char('|') + (online ? QStringLiteral("true") : QStringLiteral("false"));
}

// Builds the widgets once, mostly without text; render fills in texts, states and visibility
// later. Without a shared set of running relinks the rows make their own, so inFlight_ is never
// null.
RushPlacesRows::RushPlacesRows(CatalogStore& store, const LibraryRecord& lib, bool online,
                               QWidget* parent, Seams seams, MediaSection::InFlight inFlight)
    : QWidget(parent),
      store_(store),
      lib_(lib),
      id_(lib.id()),
      online_(online),
      seams_(std::move(seams)),
      inFlight_(inFlight ? std::move(inFlight) : std::make_shared<MediaSection::RelinkRuns>()) {
    setObjectName(QStringLiteral("rushPlaces"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = new QLabel(this);
    title_->setFont(Brand::calloutFont(QFont::DemiBold));
    titleSpinner_ = miniSpinner(this);
    titleRow->addWidget(title_);
    titleRow->addWidget(titleSpinner_, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    // A container that keeps the banner's place in the column, so render can remove a banner and
    // add another without working out a layout position.
    bannerSlot_ = new QWidget(this);
    auto* slot = new QVBoxLayout(bannerSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bannerSlot_);

    hint_ = captionLabel(this);
    hint_->setContentsMargins(0, 0, 0, 2);
    column->addWidget(hint_);

    library_ = new PlaceRow(this);
    archive_ = new PlaceRow(this);
    column->addWidget(library_);
    column->addWidget(archive_);

    // Button, spinner and message share one parent, so render hides them together when there is no
    // archive to move.
    moveGroup_ = new QWidget(this);
    auto* group = new QVBoxLayout(moveGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(4);
    auto* moveRow = new QHBoxLayout;
    move_ = smallButton(QString(), Symbol::externaldriveBadgePlus, moveGroup_);
    move_->setObjectName(QStringLiteral("moveArchiveButton"));
    move_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    move_->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
    moveSpinner_ = miniSpinner(moveGroup_);
    moveRow->addWidget(move_, 1);
    moveRow->addWidget(moveSpinner_, 0, Qt::AlignVCenter);
    group->addLayout(moveRow);
    moveMessage_ = captionLabel(moveGroup_);
    moveMessage_->hide();
    group->addWidget(moveMessage_);
    column->addWidget(moveGroup_);

    elsewhere_ = new PlaceRow(this);
    column->addWidget(elsewhere_);
    tidyRow_ = new QWidget(this);
    auto* tidy = new QHBoxLayout(tidyRow_);
    tidy->setContentsMargins(0, 0, 0, 0);
    tidy->addStretch(1);
    tidy_ = smallButton(QString(), Symbol::archivebox, tidyRow_);
    tidy_->setObjectName(QStringLiteral("tidyButton"));
    tidy->addWidget(tidy_);
    column->addWidget(tidyRow_);

    photos_ = new PlaceRow(this);
    column->addWidget(photos_);
    photosAsk_ = new QWidget(this);
    photosAsk_->setObjectName(QStringLiteral("photosAsk"));
    // A plain QWidget paints a style sheet background only with this attribute. The selector by
    // object name keeps the background off the labels and the button inside.
    photosAsk_->setAttribute(Qt::WA_StyledBackground);
    photosAsk_->setStyleSheet(
        QStringLiteral("#photosAsk { background: rgba(128,128,128,15); border-radius: 8px; }"));
    auto* ask = new QHBoxLayout(photosAsk_);
    ask->setContentsMargins(10, 8, 10, 8);
    ask->setSpacing(8);
    auto* askIcon = new QLabel(photosAsk_);
    askIcon->setFixedWidth(18);
    askIcon->setPixmap(symbolIcon(Symbol::photoOnRectangle, Brand::cyan()).pixmap(16, 16));
    photosAskLabel_ = new QLabel(photosAsk_);
    photosAskLabel_->setFont(Brand::calloutFont());
    allow_ = smallButton(QString(), Symbol::photoOnRectangle, photosAsk_);
    // smallButton sets an icon, but the same symbol already stands at the left of this row.
    allow_->setIcon(QIcon());
    allow_->setObjectName(QStringLiteral("allowPhotosButton"));
    ask->addWidget(askIcon);
    ask->addWidget(photosAskLabel_);
    ask->addStretch(1);
    ask->addWidget(allow_);
    column->addWidget(photosAsk_);

    duplicates_ = new PlaceRow(this);
    column->addWidget(duplicates_);

    // The paths are asked for at the click, not kept from the last render, so a disk that has gone
    // since then gives an empty list and nothing happens.
    connect(library_, &QAbstractButton::clicked, this, [this] {
        const QStringList urls = store_.onlineURLs({id_});
        if (!urls.isEmpty()) {
            RevealInFileManager::show(this, urls);
        }
    });
    connect(archive_, &QAbstractButton::clicked, this, [this] {
        const auto places = store_.rushPlaces().value(id_);
        const QString folder = places.archiveFolder.value_or(QString());
        // The folder comes from a link inside the library: only an existing folder is
        // handed to the desktop, which would open (or run) a file. Both on a worker.
        if (folder.isEmpty()) {
            return;
        }
        // The job captures the path by value and nothing of the rows, so it stays valid if they
        // are destroyed before it runs.
        store_.run(CatalogStore::Priority::userInitiated, [folder] {
            if (CatalogStore::lookAtItems({folder}).value(folder).folder) {
                Workspace::current().openByBundleID(folder, QString());
            }
        });
    });
    // Looks the entry up again, because the store may have replaced or dropped it since the row
    // was drawn.
    connect(elsewhere_, &QAbstractButton::clicked, this, [this] {
        const auto it = store_.rushPlaces().constFind(id_);
        if (it != store_.rushPlaces().cend() && it->firstElsewhere) {
            RevealInFileManager::show(this, {*it->firstElsewhere});
        }
    });
    // Changes no file here: it hands the store a request limited to this library and to the rushes
    // that lie elsewhere. The Photos and duplicates rows below likewise only set a sheet.
    connect(tidy_, &QPushButton::clicked, this, [this] {
        RushesRequest request;
        request.libraryIDs = {id_};
        request.mode = RushMode::moveOut;
        request.onlyElsewhere = true;
        store_.setSheet(ActiveSheet(request));
    });
    connect(photos_, &QAbstractButton::clicked, this, [this] {
        PhotosDeleteRequest request;
        request.libraryIDs = {id_};
        store_.setSheet(ActiveSheet(request));
    });
    connect(duplicates_, &QAbstractButton::clicked, this, [this] {
        DuplicatesRequest request;
        request.libraryID = id_;
        store_.setSheet(ActiveSheet(request));
    });
    connect(allow_, &QPushButton::clicked, this, &RushPlacesRows::askPhotosAccess);
    connect(move_, &QPushButton::clicked, this, &RushPlacesRows::moveArchive);

    // The braced list needs signals of one and the same pointer type; a signal with other
    // parameters needs a connect of its own. The signals are not tied to one library, so reload
    // also runs for changes elsewhere and has to stay cheap.
    for (auto signal : {&CatalogStore::rushPlacesChanged, &CatalogStore::computingPlacesChanged,
                        &CatalogStore::duplicatesChanged, &CatalogStore::computingDuplicatesChanged,
                        &CatalogStore::movedArchivesChanged, &CatalogStore::librariesChanged,
                        &CatalogStore::presenceChanged, &CatalogStore::mountedChanged,
                        &CatalogStore::photosAccessChanged}) {
        connect(&store_, signal, this, &RushPlacesRows::reload);
    }
    // Only draws what the store already knows. Counting starts in showEvent, because runTasks does
    // nothing while the rows are invisible.
    render();
}

// lib_ and online_ are copies, so they are renewed before the rows are drawn. If the library has
// left the store, its index is negative and the last copies stay in use.
void RushPlacesRows::reload() {
    // Found by the store's index, not by a walk over a catalog of thousands at every change.
    if (const int at = store_.libraryIndex(id_); at >= 0) {
        lib_ = store_.libraries().at(at);
        online_ = store_.status(lib_) == LibraryStatus::online;
    }
    render();
    runTasks();
}

void RushPlacesRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Whether Photos may be read, and which Photos library, is read again in the background
    // each time the rows appear; meanwhile they show the last answer.
    store_.refreshPhotosAccess();
    runTasks();
}

void RushPlacesRows::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Shown again, the counts are asked for again.
    lastKey_.reset();
    lastPhotosKey_.reset();
}

// Asks the store for counts, at most once per state: two remembered keys hold what was last asked
// for, and an unset key differs from any value. The first covers places and duplicates, the second
// a recount once Photos can be read.
void RushPlacesRows::runTasks() {
    if (!isVisible()) {
        return;
    }
    const QString key = refreshKey(lib_, online_);
    if (lastKey_ != key) {
        // Stored before the requests go out: a store signal raised by them comes back here through
        // reload, and the equal key then stops a second request. While offline the key is stored
        // too, but nothing is asked; coming online changes it.
        lastKey_ = key;
        if (online_) {
            store_.refreshRushPlaces(lib_, false);
            store_.refreshDuplicates(lib_, false);
        }
    }
    // The store's answer, never Photos itself: reading it loads the whole Photos library.
    const std::optional<int> access = store_.photosAccess();
    if (!access || !grantsAccess(*access)) {
        // Forgetting the key makes a later grant count as a change, so the recount below can start
        // then.
        lastPhotosKey_.reset();
        return;
    }
    const auto it = store_.rushPlaces().constFind(id_);
    const bool cached = it != store_.rushPlaces().cend();
    const bool computing = store_.computingPlaces().contains(id_);
    // True while an online library still lacks a Photos count and no count is running.
    const bool photosKey = !computing && online_ && (!cached || !it->inPhotos);
    // For a cached result without a Photos count, the key goes from unset to true and a recount
    // starts. While that runs the key is false, and a result with inPhotos keeps it false, so
    // nothing more is asked. Without a cached result the first request above is enough.
    if (lastPhotosKey_ != photosKey) {
        lastPhotosKey_ = photosKey;
        // A count made while Photos could not be read is made again now that it can.
        if (cached && !it->inPhotos && !computing && online_) {
            store_.refreshRushPlaces(lib_, true);
        }
    }
}

// Sets the rows from the store's present answers and the flags for moving, measuring and asking.
// Code that changes such a flag must do so first and then call this, or the buttons and spinners
// keep their old state.
void RushPlacesRows::render() {
    const auto it = store_.rushPlaces().constFind(id_);
    // Copied out of the store's hash, so the rest of the method does not depend on an iterator
    // that a change in the store could invalidate.
    const std::optional<RushPlaces> places =
        it != store_.rushPlaces().cend() ? std::optional<RushPlaces>(*it) : std::nullopt;
    const bool computing = store_.computingPlaces().contains(id_);

    title_->setText(moravela::tr("Where the rushes are"));
    titleSpinner_->setVisible(computing);

    // The banner, while the store lists a moved archive for the library.
    const QString moved = store_.movedArchives().value(id_);
    // The banner is rebuilt only when the folder changes or when it is missing; otherwise it is
    // kept, along with its message and the disk name it has read.
    if (moved != bannerFolder_ || (!moved.isEmpty() && !banner_)) {
        if (banner_) {
            // Deleted later, not at once, because render can be reached from the banner's own
            // summary callback.
            banner_->deleteLater();
            banner_ = nullptr;
        }
        bannerFolder_ = moved;
        if (!moved.isEmpty()) {
            // The banner copies this callback into its relink, which can finish after the rows are
            // gone, so the callback must check that they still exist.
            QPointer<RushPlacesRows> self(this);
            banner_ = new MovedArchiveBanner(
                store_, id_, moved,
                [self](const QString& summary) {
                    if (self) {
                        self->setMoveMessage(summary);
                    }
                },
                bannerSlot_, inFlight_);
            bannerSlot_->layout()->addWidget(banner_);
        }
    }
    if (banner_) {
        banner_->refresh();
    }
    bannerSlot_->setVisible(!moved.isEmpty());

    hint_->setText(moravela::tr("Click a row to open that place."));
    // Comes from the library record, not from the store's count of places, so this number shows at
    // once and also offline.
    const int inside = lib_.media.internalCount;
    library_->setRow(Symbol::booksVertical, moravela::tr("In the library"), QString::number(inside),
                     moravela::tr("Show the library in the Finder."), inside >= 1 && online_,
                     false);
    // Does not ask for online_, as the archive folder need not be on the library's disk. The click
    // itself looks whether the folder is there.
    archive_->setRow(Symbol::archivebox, moravela::tr("In Moravela Archive"),
                     places ? QString::number(places->inArchive) : placeholder(online_),
                     moravela::tr("Open this library's folder in the archive."),
                     places && places->archiveFolder && places->inArchive >= 1, false);

    moveGroup_->setVisible(places && places->archiveFolder && places->inArchive >= 1);
    move_->setText(moravela::tr("Move the Archive to Another Disk\u2026"));
    move_->setToolTip(moravela::tr(
        "Copies this library's archive folder to another disk (checked), points the library to "
        "it, then puts the old folder in the Moravela trash."));
    // The check for Final Cut Pro leaves the button enabled; moveArchive drops clicks made during
    // it.
    move_->setEnabled(online_ && !movingArchive_ && !measuring_);
    moveSpinner_->setVisible(measuring_);
    moveMessage_->setText(moveMessageText_.value_or(QString()));
    moveMessage_->setVisible(moveMessageText_.has_value());

    // One file elsewhere is enough to turn the row orange and show the tidy button. Clicking the
    // row also needs a known first file to reveal.
    const bool outside = places && places->elsewhere >= 1;
    elsewhere_->setRow(Symbol::link, moravela::tr("Elsewhere (linked)"),
                       places ? QString::number(places->elsewhere) : placeholder(online_),
                       moravela::tr("Show the first of these files in the Finder."),
                       outside && places->firstElsewhere.has_value(), outside);
    tidyRow_->setVisible(outside);
    tidy_->setText(moravela::tr("Tidy into the Archive\u2026"));
    tidy_->setToolTip(moravela::tr(
        "Each library keeps all its files either inside it or in its own folder in Moravela "
        "Archive. These files are copied into that folder and the library points to the copies; "
        "the originals stay where they are."));
    tidy_->setEnabled(online_);

    // Photos, as the store last read its access; "Checking…" until a first answer came back.
    const std::optional<int> access = store_.photosAccess();
    const int status = access.value_or(int(PhotosAuthorization::notDetermined));
    // A missing answer also gets the status notDetermined above, but it must not show the
    // permission button; hence the test for access as well. That leaves four cases: no answer yet,
    // not asked, granted and refused.
    const bool notAsked = access && status == int(PhotosAuthorization::notDetermined);
    photosAsk_->setVisible(notAsked);
    photos_->setVisible(!notAsked);
    photosAskLabel_->setText(moravela::tr("Also in Photos"));
    photosAsk_->setToolTip(
        moravela::tr("Moravela needs your permission to read Photos to count these rushes."));
    allow_->setText(moravela::tr("Allow Access\u2026"));
    allow_->setEnabled(!asking_);
    if (!access) {
        // This is the store's method, not the one of this class, which has Photos ask the user. A
        // change of the access it holds comes back through photosAccessChanged and reload.
        store_.askPhotosAccess();
        photos_->setRow(Symbol::photoOnRectangle, moravela::tr("Also in Photos"),
                        moravela::tr("Checking…"), QString(), false, false);
    } else if (grantsAccess(status)) {
        if (!places || !places->inPhotos) {
            photos_->setRow(Symbol::photoOnRectangle, moravela::tr("Also in Photos"),
                            QStringLiteral("\u2026"), QString(), false, false);
        } else {
            // inPhotos holds both kinds together: 12 in all with 9 exact gives "9 identical, 3
            // probable".
            const QString help =
                trf("%d identical, %d probable (edited or converted version).",
                    places->inPhotosExact, *places->inPhotos - places->inPhotosExact) +
                QLatin1Char(' ') +
                moravela::tr(
                    "Click to see them, open them in Photos, or delete the verified ones "
                    "from Photos.");
            photos_->setRow(Symbol::photoOnRectangle, moravela::tr("Also in Photos"),
                            QString::number(*places->inPhotos), help,
                            places->firstPhotosID.has_value(), false);
        }
    } else if (!notAsked) {
        // Refused access: the button would not help here, so the row shows a dash and its tooltip
        // names the setting to change.
        photos_->setRow(Symbol::photoOnRectangle, moravela::tr("Also in Photos"),
                        QStringLiteral("\u2014"),
                        moravela::tr("Allow Moravela to access Photos in System Settings \u25b8 "
                                     "Privacy & Security \u25b8 Photos to see this number."),
                        false, false);
    }

    // Copies elsewhere.
    const auto report = store_.duplicates().constFind(id_);
    const bool hasReport = report != store_.duplicates().cend();
    QString value;
    // Without a report the ellipsis means that one is being made, and the dash that none is under
    // way.
    if (!hasReport) {
        value = store_.computingDuplicates().contains(id_) ? QStringLiteral("\u2026")
                                                           : QStringLiteral("\u2014");
    } else if (report->extraCount() == 0) {
        value = QStringLiteral("0");
    } else {
        value = QString::number(report->extraCount()) + QStringLiteral(" \u00b7 ") +
                byteCountText(report->extraBytes());
    }
    // Copies whose content could not be compared are not counted: they are said apart.
    if (hasReport && report->toCheckCount() > 0) {
        // Four extra copies and two unchecked ones read as "4", the size and "2 to check"; no
        // extra copies and two unchecked ones read as "0" and "2 to check".
        value += QStringLiteral(" \u00b7 ") + trf("%d to check", report->toCheckCount());
    }
    // The row is orange when there are extra or unchecked copies, but opens only while the library
    // is online, as reviewing them needs its files.
    duplicates_->setRow(
        Symbol::docOnDoc, moravela::tr("Copies elsewhere (duplicates)"), value,
        moravela::tr("Other copies of these rushes on the connected disks (same name, size and "
                     "content). Click to review them and put the extra ones in the Moravela "
                     "trash."),
        online_ && hasReport && !report->groups.isEmpty(),
        hasReport && (report->extraCount() > 0 || report->toCheckCount() > 0));
}

// asking_ stays set through two waits, the user's answer and the store's new reading of the
// access, so the button cannot ask twice. The answer itself is ignored: the rows rely on what the
// store then reads.
void RushPlacesRows::askPhotosAccess() {
    if (asking_) {
        return;
    }
    asking_ = true;
    render();
    QPointer<RushPlacesRows> self(this);
    // The answer may take as long as the user does: asked away from the window's thread.
    const bool started = store_.runInBackground(
        CatalogStore::Priority::userInitiated, [] { return PhotosMatcher::requestAccess(); },
        [self](bool) {
            if (!self) {
                return;
            }
            // The store reads the new answer before the recount, so the rows show it at once.
            self->store_.refreshPhotosAccess([self] {
                // Checked a second time, since the rows may have been destroyed while the store
                // was reading.
                if (!self) {
                    return;
                }
                self->asking_ = false;
                self->store_.refreshRushPlaces(self->lib_, true);
                self->render();
            });
        });
    // No callback will come when the job did not start, so the flag is cleared here; otherwise the
    // button would stay disabled.
    if (!started) {
        asking_ = false;
        render();
    }
}

// Shared by the move and the banner's relink. The text stays under the button until another
// message replaces it.
void RushPlacesRows::setMoveMessage(const QString& text) {
    moveMessageText_ = text;
    render();
}

// The first of three stages: check Final Cut Pro, choose and measure, move. Each has its own flag,
// and a click during any of them is dropped.
void RushPlacesRows::moveArchive() {
    if (movingArchive_ || measuring_ || checkingFinalCut_) {
        return;
    }
    // The store looks for Final Cut Pro afresh, on a worker, before the folder is asked for.
    checkingFinalCut_ = true;
    store_.refreshFinalCutRunning(this, [this](bool running) {
        checkingFinalCut_ = false;
        if (running) {
            setMoveMessage(moravela::tr(kRefused));
            return;
        }
        chooseArchiveParent();
    });
}

void RushPlacesRows::chooseArchiveParent() {
    // Asked again because time has passed since the click, while the store was looking for Final
    // Cut Pro.
    if (movingArchive_ || measuring_) {
        return;
    }
    const std::optional<QString> chosen = seams_.chooseFolder(
        trf("Choose the disk (or folder) that will hold the \u201c%@\u201d folder.",
            QStringLiteral("Moravela Archive")));
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    const QString parent = ArchivePlaces::parentForArchive(*chosen);
    // The archive folder as the index says now, and measuring it (a large archive on a slow
    // disk takes a while): both away from the window's thread, the button showing a spinner
    // meanwhile.
    struct Measure {
        // The defaults describe a library without an archive folder: no size and no time, so no
        // warning is shown. files stays unset when the folder cannot be listed, which differs from
        // an empty folder with 0 entries.
        bool hasFolder = false;
        qint64 bytes = 0;
        std::optional<int> files;
        double seconds = 0;
    };
    measuring_ = true;
    render();
    QPointer<RushPlacesRows> self(this);
    // Copied so that the worker uses neither the rows nor their members; the id is copied into the
    // job for the same reason.
    const auto secondsOf = seams_.seconds;
    const bool started = store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [id = id_, parent, secondsOf] {
            Measure m;
            const QString folder = CatalogStore::readArchivesIndex(CatalogStore::supportFolder() +
                                                                   QStringLiteral("/archives.json"))
                                       .value(id);
            if (folder.isEmpty()) {
                return m;  // the move itself says that there is no archive folder yet
            }
            m.hasFolder = true;
            m.bytes = MoraTrash::diskSize(folder);
            const QDir dir(folder);
            if (dir.exists() && dir.isReadable()) {
                // Counts only the top level, hidden and system entries included: three clips and
                // one subfolder with ten files give 4. The size is measured separately.
                m.files = int(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot)
                                  .size());
            }
            m.seconds = secondsOf(m.bytes, folder, parent);
            return m;
        },
        [self, parent](const Measure& m) {
            if (!self) {
                return;
            }
            self->measuring_ = false;
            self->render();
            // The warning needs all three: a folder to move, a warning not switched off, and an
            // estimate that reaches the threshold. Otherwise the move starts without a question.
            if (m.hasFolder && !isHeavyTaskSilenced(HeavyTaskKind::moveArchive) &&
                m.seconds >= HeavyTaskEstimate::noticeThreshold) {
                QMessageBox box(QMessageBox::Warning,
                                moravela::tr("Move the Archive to Another Disk\u2026"),
                                moravela::tr("Move the Archive to Another Disk\u2026"),
                                QMessageBox::NoButton, self->window());
                box.setInformativeText(
                    trf("Heavy task: %@.",
                        HeavyTaskEstimate::summary(m.files, m.bytes, m.seconds)) +
                    QStringLiteral("\n\n") +
                    moravela::tr("This task can take a while. It runs in the background: you can "
                                 "keep using Moravela."));
                QPushButton* start = box.addButton(moravela::tr("Start"), QMessageBox::AcceptRole);
                QPushButton* cancel =
                    box.addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
                // Return starts the move, while Escape or closing the box cancels it.
                box.setDefaultButton(start);
                box.setEscapeButton(cancel);
                auto* silence = new QCheckBox(moravela::tr("Don't warn me again for this task"));
                box.setCheckBox(silence);
                box.exec();
                // Leaves before the check box is read, so ticking it and then cancelling does not
                // switch the warning off.
                if (box.clickedButton() != start) {
                    return;
                }
                if (silence->isChecked()) {
                    setHeavyTaskSilenced(HeavyTaskKind::moveArchive, true);
                }
                // exec runs its own event loop, in which the rows may have been destroyed.
                if (!self) {
                    return;
                }
            }
            self->startMove(parent);
        });
    if (!started) {
        measuring_ = false;
        render();
    }
}

// The flag is set before the message, because setMoveMessage renders and the button has to be
// disabled by then. Success and failure take the same way back: the flag is cleared first, then
// the report is shown as text.
void RushPlacesRows::startMove(const QString& parent) {
    movingArchive_ = true;
    setMoveMessage(moravela::tr("Moving the archive\u2026"));
    QPointer<RushPlacesRows> self(this);
    store_.moveArchive(id_, parent, [self](const ArchiveRelocation::Report& report) {
        if (!self) {
            return;
        }
        self->movingArchive_ = false;
        self->setMoveMessage(CatalogStore::relocationSummary(report));
    });
}

// ---- MovedArchiveBanner -------------------------------------------------------------------

QString MovedArchiveBanner::headline(const QString& diskName, const QString& folder) {
    // Only the last part of the folder's path is used; the middle is fixed text. A disk named
    // Rushes and a folder ending in Wedding give "Rushes/Moravela Archive/Wedding".
    return trf("Moved archive detected: %@",
               diskName + QStringLiteral("/Moravela Archive/") + QFileInfo(folder).fileName());
}

// The headline starts with "Checking…" in place of the disk name, which the store reads without
// holding up the window. The banner can be replaced before that answer comes, so the callback
// holds a QPointer.
MovedArchiveBanner::MovedArchiveBanner(CatalogStore& store, const QString& libraryID,
                                       const QString& folder,
                                       std::function<void(const QString&)> summary, QWidget* parent,
                                       MediaSection::InFlight inFlight)
    : QWidget(parent),
      store_(store),
      id_(libraryID),
      folder_(folder),
      summary_(std::move(summary)),
      inFlight_(inFlight ? std::move(inFlight) : std::make_shared<MediaSection::RelinkRuns>()) {
    setObjectName(QStringLiteral("movedArchiveBanner"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    const QColor orange = SystemColors::orange(palette());
    icon->setPixmap(symbolIcon(Symbol::arrowTriangleSwap, orange).pixmap(16, 16));
    headline_ = new QLabel(headline(moravela::tr("Checking…"), folder), this);
    headline_->setFont(Brand::calloutFont(QFont::DemiBold));
    headline_->setWordWrap(true);
    QPalette p = headline_->palette();
    p.setColor(QPalette::WindowText, orange);
    headline_->setPalette(p);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(headline_, 1);
    column->addLayout(top);
    auto* row = new QHBoxLayout;
    relink_ = new QPushButton(moravela::tr("Relink to the New Location"), this);
    relink_->setAutoDefault(false);
    spinner_ = miniSpinner(this);
    row->addWidget(relink_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    message_ = captionLabel(this);
    // Overrides the pale caption colour, so the outcome is easy to read on the orange tint.
    message_->setForegroundRole(QPalette::WindowText);
    message_->hide();
    column->addWidget(message_);
    connect(relink_, &QPushButton::clicked, this, &MovedArchiveBanner::relink);
    QPointer<MovedArchiveBanner> self(this);
    store_.readDiskNames({folder}, [self, folder](const QHash<QString, QString>& names) {
        if (self) {
            self->headline_->setText(headline(names.value(folder, folder), folder));
        }
    });
    refresh();
}

// Must run after each change to the set of running relinks. The rows call it at each render, so a
// banner built while its library is being relinked shows that too.
void MovedArchiveBanner::refresh() {
    relink_->setEnabled(!working());
    spinner_->setVisible(working());
}

void MovedArchiveBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = SystemColors::orange(palette());
    fill.setAlphaF(0.1);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, fill);
}

void MovedArchiveBanner::relink() {
    if (working()) {
        return;
    }
    // Marks the library as busy for all who share the set, before the first wait begins. Each way
    // out below has to remove the id again, or the library would stay busy.
    inFlight_->ids.insert(id_);
    refresh();
    QPointer<MovedArchiveBanner> self(this);
    // The store forgets the entry before it answers, so the banner is usually gone by then:
    // the block's move message shows the outcome too.
    auto summary = summary_;
    MediaSection::InFlight inFlight = inFlight_;
    const QString id = id_;
    // The store looks for Final Cut Pro afresh, on a worker, before anything changes; once
    // the answer is in, the relink goes on also when the banner was left meanwhile.
    CatalogStore* store = &store_;
    // The store, not the banner, is passed as the receiver, so the answer still arrives and the id
    // is still removed when the banner has gone.
    store_.refreshFinalCutRunning(store, [self, summary, inFlight, id, store](bool running) {
        if (running) {
            inFlight->ids.remove(id);
            if (!self) {
                // The banner was left meanwhile: the parts shown now read the set again.
                if (inFlight->ended) {
                    inFlight->ended();
                }
                return;
            }
            self->refresh();
            self->message_->setText(moravela::tr(kRefused));
            self->message_->show();
            return;
        }
        store->relinkMovedArchive(
            id, [self, summary, inFlight, id](const ArchiveRelocation::Report& report) {
                // Removed before the summary is passed on: the summary makes the rows render,
                // which refreshes a remaining banner, and that must no longer find the relink
                // running.
                inFlight->ids.remove(id);
                const QString text = CatalogStore::relocationSummary(report);
                if (summary) {
                    summary(text);
                }
                // The other parts of the pane that show the library busy read the set again.
                if (inFlight->ended) {
                    inFlight->ended();
                }
                // A banner that is still there shows the outcome itself and enables its button
                // again, so a failed relink can be retried.
                if (!self) {
                    return;
                }
                self->refresh();
                self->message_->setText(text);
                self->message_->show();
            });
    });
}

}  // namespace moravela
