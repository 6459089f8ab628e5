/*
 * Shows a library's media counts and its missing or offline files, and starts the searches and
 * relinks for them. MediaSection::update() turns a record and the store's search state into what
 * is visible; the constructor, the button that shows all issues and both ends of a relink run go
 * through it. It fills MediaIssuesModel with issues paired with their matches, and
 * MediaIssueDelegate paints them and reports clicks on its painted button, which lead to
 * openFind(). The ids of libraries being relinked sit in a shared object that a running relink
 * holds too, so it stays valid after the section is gone.
 */
#include "views/inspector/MediaSection.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Styles.h"
#include "views/inspector/InspectorParts.h"
#include "views/inspector/MissingChecks.h"

namespace moravela {

namespace {

constexpr int kRowPadding = 6;
constexpr int kSymbolSize = 14;
constexpr int kSpacing = 8;

// Works on the text alone and never touches the disk, so it also serves files that are gone:
// "/Volumes/A/clip.mov" gives "/Volumes/A".
QString folderOf(const QString& path) {
    return QFileInfo(path).path();
}

QWidget* symbolText(Symbol symbol, const QColor& color, const QString& text, const QFont& font,
                    QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(box);
    icon->setPixmap(symbolIcon(symbol, color, 12).pixmap(12, 12));
    auto* label = new QLabel(text, box);
    label->setFont(font);
    row->addWidget(icon);
    row->addWidget(label);
    return box;
}

}  // namespace

// ---- MediaIssuesModel -----------------------------------------------------------------------

MediaIssuesModel::MediaIssuesModel(QObject* parent) : QAbstractListModel(parent) {}

// Keeps matches_ parallel to issues_: entry n of one belongs to entry n of the other, and data()
// relies on it. The lookup runs once per issue here, so painting and measuring never call it. The
// reset also clears the view's current row, which update() puts back.
void MediaIssuesModel::setIssues(const QList<MediaIssue>& issues, MatchOf match) {
    beginResetModel();
    issues_ = issues;
    matches_.clear();
    matches_.reserve(issues.size());
    for (const MediaIssue& issue : issues_) {
        // Offline files, or a call without a lookup, get an empty entry instead of none, so that
        // the two lists keep the same length.
        matches_.push_back(match && issue.kind == MediaIssue::Kind::missing
                               ? match(issue)
                               : std::optional<IssueMatchState>());
    }
    endResetModel();
}

// A flat list: rows exist only under the invalid root index, and a row has no children.
int MediaIssuesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(issues_.size());
}

QVariant MediaIssuesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= issues_.size()) {
        return {};
    }
    const MediaIssue& issue = issues_[index.row()];
    const std::optional<IssueMatchState>& match = matches_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return issue.fileName;
        case Qt::ToolTipRole:
        case helpRole:
            return helpFor(match);
        case detailRole:
            return detailFor(issue, match);
        case detailToneRole:
            // Symbols and tones travel as plain integers; the delegate casts them back to the same
            // enums.
            return int(detailToneFor(issue, match));
        case symbolRole:
            return int(symbolFor(issue, match));
        case toneRole:
            return int(toneFor(issue, match));
        case missingRole:
            return issue.kind == MediaIssue::Kind::missing;
        default:
            return {};
    }
}

// An offline disk wins over any match. No match yet gives the open question mark, a search that
// ended without a find the filled one.
Symbol MediaIssuesModel::symbolFor(const MediaIssue& issue,
                                   const std::optional<IssueMatchState>& match) {
    if (issue.kind == MediaIssue::Kind::offline) {
        return Symbol::boltHorizontalCircleFill;
    }
    if (!match) {
        return Symbol::questionmarkCircle;
    }
    switch (match->status) {
        case IssueMatchState::Status::notFound:
            return Symbol::questionmarkCircleFill;
        case IssueMatchState::Status::check:
            return Symbol::exclamationmarkTriangle;
        case IssueMatchState::Status::verified:
            return Symbol::checkmarkCircleFill;
    }
    return Symbol::questionmarkCircle;
}

// Tests in the same order as symbolFor(), so shape and colour agree: a match to check gives the
// triangle in orange, a verified one the check mark in green.
MediaIssuesModel::Tone MediaIssuesModel::toneFor(const MediaIssue& issue,
                                                 const std::optional<IssueMatchState>& match) {
    if (issue.kind == MediaIssue::Kind::offline) {
        return Tone::orange;
    }
    if (!match) {
        return Tone::secondary;
    }
    switch (match->status) {
        case IssueMatchState::Status::notFound:
            return Tone::red;
        case IssueMatchState::Status::check:
            return Tone::orange;
        case IssueMatchState::Status::verified:
            return Tone::green;
    }
    return Tone::secondary;
}

QString MediaIssuesModel::helpFor(const std::optional<IssueMatchState>& match) {
    if (!match) {
        return QString();
    }
    switch (match->status) {
        case IssueMatchState::Status::notFound:
            return moravela::tr("Not found");
        case IssueMatchState::Status::check:
            return moravela::tr("To check");
        case IssueMatchState::Status::verified:
            return moravela::tr("Identical");
    }
    return QString();
}

// A match counts as found only with a path and a status other than notFound. A verified match at
// "/Volumes/B/clip.mov" reads "Found in /Volumes/B"; a match with an empty path falls through to
// the expected folder, as if there were none.
QString MediaIssuesModel::detailFor(const MediaIssue& issue,
                                    const std::optional<IssueMatchState>& match) {
    if (issue.kind == MediaIssue::Kind::offline) {
        return trf("Disk %@ not connected", LibraryAnalyzer::diskLabel(issue.expectedPath));
    }
    if (match && !match->path.isEmpty() && match->status != IssueMatchState::Status::notFound) {
        return trf("Found in %@", folderOf(match->path));
    }
    return trf("Not found at %@", folderOf(issue.expectedPath));
}

// Colours the line only where detailFor() says the file was found. A file not found keeps the
// secondary tone here, although its symbol is red.
MediaIssuesModel::Tone MediaIssuesModel::detailToneFor(
    const MediaIssue& issue, const std::optional<IssueMatchState>& match) {
    if (issue.kind == MediaIssue::Kind::missing && match && !match->path.isEmpty()) {
        if (match->status == IssueMatchState::Status::verified) {
            return Tone::green;
        }
        if (match->status == IssueMatchState::Status::check) {
            return Tone::orange;
        }
    }
    return Tone::secondary;
}

// ---- MediaIssueDelegate ---------------------------------------------------------------------

MediaIssueDelegate::MediaIssueDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Used both for painting and for hit testing, so both have to pass the same row and font or clicks
// would miss the button. QRect::right() is the last pixel inside: for a row 300 wide from 0 and a
// button 60 wide, the left edge is 299 - 60 = 239.
QRect MediaIssueDelegate::findButtonRect(const QRect& row, const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(moravela::tr("Find\u2026")) + 16;
    const int height = metrics.height() + 6;
    return QRect(row.right() - width, row.top() + kRowPadding, width, height);
}

namespace {

struct RowLayout {
    QRect symbol, name, detail, button;
};

// The geometry behind both paint() and sizeHint(); a change made in only one of them would cut off
// or overlap rows. For a row 298 wide with a button 60 wide, the button starts at 237, the text at
// 13 + 1 + 8 = 22 and ends before 233, so it is 211 wide.
RowLayout layoutRow(const QRect& rect, bool missing, const QString& name, const QString& detail) {
    RowLayout l;
    const QFont callout = Brand::calloutFont();
    const QFont caption = Brand::captionFont();
    l.button = missing ? MediaIssueDelegate::findButtonRect(rect, callout) : QRect();
    l.symbol = QRect(rect.left(), rect.top() + kRowPadding + 1, kSymbolSize, kSymbolSize);
    const int left = l.symbol.right() + 1 + kSpacing;
    const int right = missing ? l.button.left() - 4 : rect.right();
    // Keeps the width positive when the pane is narrower than symbol and button together.
    const int width = std::max(20, right - left);
    const QFontMetrics nameMetrics(callout);
    const QRect nameBox = nameMetrics.boundingRect(QRect(0, 0, width, nameMetrics.height() * 2),
                                                   Qt::TextWordWrap | Qt::TextWrapAnywhere, name);
    // The bounding box can grow beyond the rectangle it was given, so the limit of two lines has
    // to be applied here.
    l.name = QRect(left, rect.top() + kRowPadding, width,
                   std::min(nameBox.height(), nameMetrics.height() * 2));
    const QFontMetrics detailMetrics(caption);
    // The 10000 is only room to measure in: the detail line wraps as often as it needs and is not
    // cut.
    const QRect detailBox = detailMetrics.boundingRect(
        QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::TextWrapAnywhere, detail);
    // bottom() is the last pixel of the name, so + 1 steps below it and + 2 is the gap.
    l.detail = QRect(left, l.name.bottom() + 1 + 2, width, detailBox.height());
    return l;
}

}  // namespace

void MediaIssueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    painter->save();
    const QPalette& palette = option.palette;
    // The list has selection switched off, so this tint is what shows which row the Return key
    // will act on.
    if (option.state & QStyle::State_HasFocus) {
        QColor focus = Brand::blue();
        focus.setAlphaF(0.18f);
        painter->fillRect(option.rect, focus);
    }
    const bool missing = index.data(MediaIssuesModel::missingRole).toBool();
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString detail = index.data(MediaIssuesModel::detailRole).toString();
    const RowLayout l = layoutRow(option.rect, missing, name, detail);
    painter->setRenderHint(QPainter::Antialiasing);
    paintSymbol(
        *painter, Symbol(index.data(MediaIssuesModel::symbolRole).toInt()), l.symbol,
        SheetParts::toneColor(
            palette, MediaIssuesModel::Tone(index.data(MediaIssuesModel::toneRole).toInt())));
    painter->setFont(Brand::calloutFont());
    painter->setPen(palette.color(QPalette::Text));
    // Twice the width stands for the two lines the name may take. Cutting in the middle keeps the
    // start of the name and its extension readable.
    const QString elided =
        QFontMetrics(Brand::calloutFont()).elidedText(name, Qt::ElideMiddle, l.name.width() * 2);
    painter->drawText(l.name, Qt::TextWordWrap | Qt::TextWrapAnywhere, elided);
    painter->setFont(Brand::captionFont());
    painter->setPen(SheetParts::toneColor(
        palette, MediaIssuesModel::Tone(index.data(MediaIssuesModel::detailToneRole).toInt())));
    painter->drawText(l.detail, Qt::TextWordWrap | Qt::TextWrapAnywhere, detail);
    // Only a picture of a button, drawn by the style, so a long list needs no widget per row. Its
    // clicks are found again in editorEvent().
    if (missing) {
        QStyleOptionButton button;
        button.rect = l.button;
        button.text = moravela::tr("Find\u2026");
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        button.palette = palette;
        button.fontMetrics = QFontMetrics(Brand::calloutFont());
        painter->setFont(Brand::calloutFont());
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
    }
    QColor line = Brand::line().resolve(palette);
    painter->setPen(line);
    // Drawn on the row's last pixel, which sizeHint() adds for it.
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

// The height follows from the width, since name and detail wrap. The view may ask with an empty
// rectangle, and then 298 is assumed. The height of 10 passed on has no effect, as layoutRow()
// uses only the top and the horizontal edges.
QSize MediaIssueDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const int width = option.rect.width() > 0 ? option.rect.width() : 298;
    const RowLayout l =
        layoutRow(QRect(0, 0, width, 10), index.data(MediaIssuesModel::missingRole).toBool(),
                  index.data(Qt::DisplayRole).toString(),
                  index.data(MediaIssuesModel::detailRole).toString());
    // A short text can end above the button, so the lower of the two counts. With a lowest pixel
    // of 40 the row is 40 + 1 + 6 + 1 = 48 high: the step past that pixel, the padding and the
    // separator line.
    const int bottom = std::max(l.detail.bottom(), l.button.isValid() ? l.button.bottom() : 0);
    return QSize(width, bottom + 1 + kRowPadding + 1);
}

// Acts on the release inside the button's rectangle. Returning true ends the handling there; other
// events, and rows of offline files, which have no button, go to the base class.
bool MediaIssueDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease &&
        index.data(MediaIssuesModel::missingRole).toBool()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (findButtonRect(option.rect, Brand::calloutFont())
                .contains(mouse->position().toPoint())) {
            Q_EMIT findRequested(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- MediaSection ---------------------------------------------------------------------------

MediaSection::MediaSection(CatalogStore& store, const MissingMediaHooks& hooks,
                           const LibraryRecord& lib, bool online, IdsCallback onRelink,
                           QWidget* rushPlaces, QWidget* parent, InFlight inFlight)
    : QWidget(parent),
      store_(store),
      hooks_(hooks),
      onRelink_(std::move(onRelink)),
      lib_(lib),
      inFlight_(inFlight ? std::move(inFlight) : std::make_shared<RelinkRuns>()) {
    setObjectName(QStringLiteral("mediaSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionTitle(moravela::tr("Media"), this));
    if (rushPlaces) {
        // The section becomes the owner of the widget handed in.
        rushPlaces->setParent(this);
        column->addWidget(rushPlaces);
    }
    // The order matters: update() addresses these rows by index, 0 to 4. The English key is kept
    // beside each row so that count() finds it in any language.
    for (const char* key : {"Inside the library", "Linked, found", "On a disconnected disk",
                            "Missing or moved", "Media disks"}) {
        auto* row = new InfoRow(moravela::tr(key), QString(), this);
        counts_.push_back({QString::fromUtf8(key), row});
        column->addWidget(row);
    }
    stateLine_ = new QLabel(this);
    stateLine_->setFont(Brand::calloutFont());
    stateLine_->setContentsMargins(0, 4, 0, 0);
    column->addWidget(stateLine_);

    searching_ = new QWidget(this);
    auto* searchRow = new QHBoxLayout(searching_);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(8);
    auto* spinner = new QProgressBar(searching_);
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 8);
    searchingText_ = new QLabel(searching_);
    searchingText_->setFont(Brand::calloutFont());
    searchingText_->setForegroundRole(QPalette::PlaceholderText);
    searchRow->addStretch(1);
    searchRow->addWidget(spinner);
    searchRow->addWidget(searchingText_);
    searchRow->addStretch(1);
    column->addWidget(searching_);
    // An empty layout that holds the banner's place in the column, since update() deletes and
    // remakes the banner itself.
    bannerSlot_ = new QVBoxLayout;
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerSlot_);

    relinkRow_ = new QWidget(this);
    auto* relinkRow = new QHBoxLayout(relinkRow_);
    relinkRow->setContentsMargins(0, 0, 0, 0);
    relinkRow->setSpacing(8);
    relinkVerified_ = new QPushButton(relinkRow_);
    relinkVerified_->setAutoDefault(false);
    MoraButtonStyle::apply(relinkVerified_, true);
    connect(relinkVerified_, &QPushButton::clicked, this, &MediaSection::relinkVerified);
    relinkSpinner_ = new QProgressBar(relinkRow_);
    relinkSpinner_->setObjectName(QStringLiteral("relinkVerifiedSpinner"));
    relinkSpinner_->setRange(0, 0);
    relinkSpinner_->setTextVisible(false);
    relinkSpinner_->setFixedSize(28, 8);
    relinkRow->addWidget(relinkVerified_, 1);
    relinkRow->addWidget(relinkSpinner_, 0, Qt::AlignVCenter);
    column->addWidget(relinkRow_);
    message_ = new QLabel(this);
    message_->setFont(Brand::calloutFont());
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until the first outcome. update() takes an empty text to mean that there is nothing
    // to show.
    message_->hide();
    column->addWidget(message_);
    checks_ = new MissingChecks(store_, lib, this);
    column->addWidget(checks_);

    model_ = new MediaIssuesModel(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("mediaIssues"));
    list_->setModel(model_);
    auto* delegate = new MediaIssueDelegate(list_);
    list_->setItemDelegate(delegate);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Names and details wrap to different heights, so the view must ask for each row's size.
    list_->setUniformItemSizes(false);
    list_->setResizeMode(QListView::Adjust);
    list_->viewport()->setAutoFillBackground(false);
    list_->setContentsMargins(0, 4, 0, 0);
    list_->installEventFilter(this);
    connect(delegate, &MediaIssueDelegate::findRequested, this,
            [this](const QModelIndex& index) { openFind(index.row()); });
    column->addWidget(list_);

    showAllButton_ = new SheetParts::WrapButton(this);
    showAllButton_->setFlat(true);
    showAllButton_->setAutoDefault(false);
    showAllButton_->setForegroundRole(QPalette::Link);
    // The flag stays set, so later updates keep the full list too.
    connect(showAllButton_, &QPushButton::clicked, this, [this] {
        showAll_ = true;
        update(lib_, online_);
    });
    column->addWidget(showAllButton_, 0, Qt::AlignLeft);

    legend_ = new QWidget(this);
    auto* legendRow = new QHBoxLayout(legend_);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(10);
    legendRow->addStretch(1);
    // The legend's icons take their colours once, here; update() does not redraw them for a new
    // palette.
    const QPalette& p = palette();
    legendRow->addWidget(symbolText(Symbol::questionmarkCircleFill, SystemColors::red(p),
                                    moravela::tr("Not found"), Brand::captionFont(), legend_));
    legendRow->addWidget(symbolText(Symbol::exclamationmarkTriangle, SystemColors::orange(p),
                                    moravela::tr("To check"), Brand::captionFont(), legend_));
    legendRow->addWidget(symbolText(Symbol::checkmarkCircleFill, SystemColors::green(p),
                                    moravela::tr("Identical"), Brand::captionFont(), legend_));
    legendRow->addStretch(1);
    column->addWidget(legend_);

    // A button reads a single '&' as the mark of a shortcut letter: doubled, it shows as itself.
    find_ = new SheetParts::WrapButton(moravela::tr("Find & Relink Missing Media\u2026")
                                           .replace(QLatin1Char('&'), QStringLiteral("&&")),
                                       this);
    find_->setAutoDefault(false);
    // The callback may be unset, and calling an empty std::function would throw.
    connect(find_, &QPushButton::clicked, this, [this] {
        if (onRelink_) {
            onRelink_({lib_.id()});
        }
    });
    photos_ = new SheetParts::WrapButton(moravela::tr("Also Search in Photos\u2026"), this);
    photos_->setAutoDefault(false);
    photos_->setToolTip(
        moravela::tr("Looks for the missing files in the Photos app (read only). "
                     "Found files are exported from Photos when you relink."));
    connect(photos_, &QPushButton::clicked, this, [this] {
        store_.setSheet(ActiveSheet(RelinkRequest{QUuid::createUuid(), {lib_.id()}, true}));
    });
    column->addWidget(find_);
    column->addWidget(photos_);

    footnote_ = new QLabel(this);
    footnote_->setFont(Brand::calloutFont());
    footnote_->setForegroundRole(QPalette::PlaceholderText);
    footnote_->setWordWrap(true);
    footnote_->setText(
        moravela::tr("Moravela looks for the missing files on your disks and puts them back in "
                     "the library. You can also use File \u25b8 Relink Files in Final Cut Pro."));
    column->addWidget(footnote_);

    // Has to come after all widgets are made, as it touches nearly all of them, and before
    // startSearch(), which reads the online_ set here.
    update(lib, online);
    startSearch();
}

// Runs once on creation and again from update() when the library's matches have vanished. Without
// missing files or without the hook it does nothing.
void MediaSection::startSearch() {
    // An offline library starts no search: its disks cannot be looked at anyway.
    if (online_ && lib_.media.missingCount > 0 && hooks_.findMissing) {
        hooks_.findMissing(store_, lib_.id());
    }
}

InfoRow* MediaSection::count(const QString& key) const {
    for (const auto& [name, row] : counts_) {
        if (name == key) {
            // Asks whether the row would be visible within the section, so the answer does not
            // depend on the section itself being on screen.
            return row->isVisibleTo(this) ? row : nullptr;
        }
    }
    return nullptr;
}

// Brings every part in line with the record and the store. The section also calls it with its own
// lib_ and online_ to redraw when only the store's matches or a relink run changed.
void MediaSection::update(const LibraryRecord& lib, bool online) {
    lib_ = lib;
    online_ = online;
    const MediaSummary& m = lib.media;
    const QString id = lib.id();
    counts_[0].second->setValue(QString::number(m.internalCount));
    counts_[1].second->setValue(QString::number(m.externalCount));
    counts_[2].second->setValue(QString::number(m.offlineCount));
    counts_[2].second->setVisible(m.offlineCount > 0);
    counts_[3].second->setValue(QString::number(m.missingCount));
    counts_[3].second->setVisible(m.missingCount > 0);
    counts_[4].second->setValue(m.externalDisks.join(QStringLiteral(", ")));
    counts_[4].second->setVisible(!m.externalDisks.isEmpty());

    // Most of what follows depends on this: without offline or missing files, the list, its
    // legend, the banner and the relink row are all hidden.
    const bool issues = m.offlineCount + m.missingCount > 0;
    stateLine_->setVisible(!issues);
    if (!issues) {
        // Tells a healthy library from an empty one: 12 files inside and 3 linked give the green
        // line, 0 and 0 the secondary one.
        const bool any = m.internalCount + m.externalCount > 0;
        QPalette p = stateLine_->palette();
        p.setColor(QPalette::WindowText,
                   any ? SystemColors::green(palette()) : SystemColors::secondary(palette()));
        stateLine_->setPalette(p);
        stateLine_->setText(any ? moravela::tr("All media is linked correctly.")
                                : moravela::tr("No media in this library."));
    }
    const bool looking = issues && store_.matchingLibraries().contains(id);
    // An undo of a relink forgets the library's search, and the rescan before it brings the
    // files back as missing: the rows would read "Not found" for files that are there.
    const bool hasMatches = store_.matches().contains(id);
    // Reacts to the moment the matches vanish, not to their absence. The flag is cleared before
    // the search starts, so an update that the search sets off does not start another. While a
    // search runs, the other branch clears it too, so one that ends without a result is not
    // repeated.
    if (hadMatches_ && !hasMatches && !looking) {
        hadMatches_ = false;
        startSearch();
    } else {
        hadMatches_ = hasMatches;
    }
    searching_->setVisible(looking);
    searchingText_->setText(moravela::tr("Looking for the missing files\u2026"));
    // Deleting the widget also takes it out of the layout. The pointer must be cleared, as there
    // may be no new banner and the next update deletes it again.
    delete banner_;
    banner_ = nullptr;
    // One hook gives the numbers, the other draws them; with either unset there is no banner.
    if (issues && !looking && hooks_.summary && hooks_.summaryBanner) {
        if (const auto summary = hooks_.summary(store_, id)) {
            banner_ = hooks_.summaryBanner(store_, id, summary->first, summary->second, this);
            bannerSlot_->addWidget(banner_);
        }
    }

    // Counted only when the relink hook is set as well, so the button is not offered without an
    // action behind it.
    const int verified = issues && hooks_.verifiedCount && hooks_.relinkVerified
                             ? hooks_.verifiedCount(store_, id)
                             : 0;
    relinkRow_->setVisible(verified > 0);
    relinkVerified_->setVisible(verified > 0);
    // The spinner sits inside relinkRow_, so it is seen only while there are verified files too.
    relinkSpinner_->setVisible(working());
    if (verified > 0) {
        relinkVerified_->setText(
            verified == 1
                ? moravela::tr("Copy into the archive and relink the 1 verified file")
                : trf("Copy into the archive and relink the %d verified files", verified));
    }
    relinkVerified_->setEnabled(online && !working());
    // The line of the last run stays through later updates while issues remain, and hides when
    // none are left.
    message_->setVisible(issues && !message_->text().isEmpty());
    checks_->setVisible(m.missingCount > 0);
    checks_->update(lib);

    const QList<MediaIssue> shown =
        showAll_ || m.issues.size() <= shownIssues ? m.issues : m.issues.mid(0, shownIssues);
    MediaIssuesModel::MatchOf match;
    if (hooks_.match) {
        // Used only during setIssues() below, which does not keep it, so capturing this is enough.
        match = [this, id](const MediaIssue& issue) { return hooks_.match(store_, id, issue); };
    }
    // Filling the model resets the list and would lose the keyboard's place. The row number is
    // remembered, not the file: row 3 is restored if 4 rows remain, and with only 3 rows left
    // there is no current row.
    const int current = list_->currentIndex().row();
    model_->setIssues(issues ? shown : QList<MediaIssue>(), match);
    if (current >= 0 && current < model_->rowCount()) {
        list_->setCurrentIndex(model_->index(current));
    }
    list_->setVisible(issues);
    // The list is as tall as its rows: the pane scrolls, not the list.
    int height = 0;
    for (int r = 0; r < model_->rowCount(); ++r) {
        // Added up row by row because heights differ: rows of 40 and 56 give a list 100 high with
        // the 4 below.
        height += list_->sizeHintForRow(r);
    }
    list_->setFixedHeight(height + 4);

    // Offered only when the list above was really cut short.
    showAllButton_->setVisible(issues && shown.size() < m.issues.size());
    showAllButton_->setText(trf("Show all %d", int(m.issues.size())));
    legend_->setVisible(issues && store_.matches().contains(id));
    find_->setVisible(m.missingCount > 0);
    photos_->setVisible(m.missingCount > 0);
    // This one needs the caller's callback, while the Photos search goes through the store and
    // needs only the library online.
    find_->setEnabled(online && onRelink_);
    photos_->setEnabled(online);
}

// Any error switches to the longer form: 3 relinked with 5 errors gives "3 files relinked · 5
// items could not be changed", then the first 3 errors on a line each. The count still covers all
// of them.
QString MediaSection::outcome(int relinked, const QStringList& errors) {
    if (errors.isEmpty()) {
        return relinked == 1 ? moravela::tr("1 file relinked") : trf("%d files relinked", relinked);
    }
    return trf("%d files relinked", relinked) + QStringLiteral(" \u00b7 ") +
           trf("%d items could not be changed", int(errors.size())) + QLatin1Char('\n') +
           errors.mid(0, 3).join(QLatin1Char('\n'));
}

// Shows the label at once; an update() that follows may hide it again if no issues are left. The
// "ok" property keeps the outcome readable without going by colour or glyph.
void MediaSection::showMessage(const QString& text, bool ok) {
    const QColor color = ok ? SystemColors::green(palette()) : SystemColors::orange(palette());
    const QString glyph = ok ? QStringLiteral("\u2714 ") : QStringLiteral("\u26a0 ");
    QPalette p = message_->palette();
    p.setColor(QPalette::WindowText, color);
    message_->setPalette(p);
    message_->setProperty("ok", ok);
    message_->setText(glyph + text);
    message_->setVisible(true);
}

// Runs in steps: mark the library as busy, ask whether Final Cut Pro is open, relink, report. Each
// way out after the mark goes through finish, which removes it; a path that skipped finish would
// leave the library blocked for further relinks.
void MediaSection::relinkVerified() {
    const QString id = lib_.id();
    // The set is shared, so this also stops a second run started from another section for the same
    // library.
    if (!hooks_.relinkVerified || inFlight_->ids.contains(id)) {
        return;
    }
    // Goes in before the redraw, so the redraw already sees the run.
    inFlight_->ids.insert(id);
    update(lib_, online_);
    // The section can be destroyed before the answer comes. The callbacks therefore hold this
    // guarded pointer and their own copies of the shared set and the id, and no bare this.
    QPointer<MediaSection> self(this);
    InFlight inFlight = inFlight_;
    const auto finish = [self, inFlight, id](const QString& line, bool ok) {
        // Comes first, so the library is free again whether or not the section still exists.
        inFlight->ids.remove(id);
        if (!self) {
            // The section was left meanwhile: the one shown now reads the set again.
            if (inFlight->ended) {
                inFlight->ended();
            }
            return;
        }
        // The text is set before the update, which decides from it whether the message shows.
        self->showMessage(line, ok);
        self->update(self->lib_, self->online_);
    };
    // The store looks for Final Cut Pro afresh, on a worker, before anything changes; once
    // the answer is in, the relink goes on also when the section was left meanwhile.
    CatalogStore* store = &store_;
    // Copied, because hooks_ goes away with the section while the relink may still have to start.
    const auto relink = hooks_.relinkVerified;
    // The store is passed as the context, not the section, so leaving the section does not tie the
    // answer to its lifetime.
    store_.refreshFinalCutRunning(store, [finish, store, relink, id](bool finalCutRunning) {
        // Ends the run before any file is changed.
        if (finalCutRunning) {
            finish(moravela::tr("Final Cut Pro is open. Quit it before relinking so no open "
                                "library is modified."),
                   false);
            return;
        }
        relink(*store, id, [finish](int relinked, const QStringList& errors) {
            finish(outcome(relinked, errors), errors.isEmpty());
        });
    });
}

// Reached from the painted button and from the Return key. The row is -1 when the list has no
// current row, and rows of offline files are passed over because there is nothing to find for them
// until their disk is back.
void MediaSection::openFind(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    const MediaIssue& issue = model_->issue(row);
    if (issue.kind != MediaIssue::Kind::missing) {
        return;
    }
    store_.setSheet(ActiveSheet(FindMediaRequest{issue, lib_.id()}));
}

// Gives the keyboard the same action as the painted button, which cannot take focus itself. The
// key is used up even when openFind() does nothing, so it goes no further than the list.
bool MediaSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openFind(list_->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace moravela
