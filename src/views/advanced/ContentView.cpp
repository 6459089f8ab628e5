/*
 * Runs the advanced window: a sidebar of choices, the library table, an inspector, and the toolbar
 * that acts on them. The proxy holds the sidebar choice, search and archive filter and decides
 * which rows are listed; selection_ holds the chosen library ids, including those that filters
 * hide. Changes to either end in refresh(), which brings ticks, highlight, selection bar, toolbar,
 * title and inspector back in line. Actions hand the store a request for a sheet or call it
 * directly. syncing_ and inUserChange_ keep the table's own selection signals and refresh() from
 * answering each other.
 */
#include "views/advanced/ContentView.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "views/advanced/ListedTotals.h"
#include "views/advanced/SidebarModel.h"
#include "views/common/Brand.h"
#include "views/common/EmptyCatalogView.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/Styles.h"
#include "views/shell/JobsBar.h"
#include "views/shell/SheetRegistry.h"
#include "views/shell/StatusBar.h"

namespace moravela {

namespace {

constexpr int kInspectorWidth = 330;
constexpr int kSidebarMin = 210;
constexpr int kSidebarIdeal = 240;
constexpr int kSidebarMax = 320;

// Turns a row's tone into a colour of the palette passed in, so a caller that altered its copy for
// a selected row gets colours made from that copy. The last return answers for a number cast to
// Tone that matches none of the cases.
QColor toneColor(Tone tone, const QPalette& palette) {
    switch (tone) {
        case Tone::primary:
            return palette.color(QPalette::Text);
        case Tone::secondary:
            return SystemColors::secondary(palette);
        case Tone::faint: {
            // Faint is the secondary colour with its alpha set to one half, so the row's
            // background shows through.
            QColor c = SystemColors::secondary(palette);
            c.setAlphaF(0.5);
            return c;
        }
        case Tone::red:
            return SystemColors::red(palette);
        case Tone::orange:
            return SystemColors::orange(palette);
        case Tone::green:
            return SystemColors::green(palette);
        case Tone::blue:
            return Brand::blue();
    }
    return palette.color(QPalette::Text);
}

// Draws a symbol by name at the leading edge of rect; returns the width used.
qreal drawSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    // A name without a symbol draws nothing and returns 0, so the text that follows moves up to
    // the edge by that width. In a cell 26 high, the symbol is 14 square and begins 6 below the
    // top.
    const std::optional<Symbol> symbol = symbolNamed(name);
    const qreal size = std::min<qreal>(14, rect.height());
    if (!symbol) {
        return 0;
    }
    paintSymbol(painter, *symbol, QRectF(rect.left(), rect.center().y() - size / 2, size, size),
                color);
    return size;
}

// Draws text at x within rect, elided to what is left; returns the new x.
qreal drawText(QPainter& painter, const QString& text, qreal x, const QRectF& rect,
               const QColor& color, Qt::Alignment align = Qt::AlignLeft) {
    // The text is measured with the font the painter has now: callers must set the font before the
    // call, or the cut and the returned x would belong to another font.
    const QFontMetricsF metrics(painter.font());
    const qreal room = rect.right() - x;
    // With no room left x comes back as it was, so a chain of calls can run past the end of a cell
    // without drawing outside it.
    if (room <= 0) {
        return x;
    }
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    painter.setPen(color);
    painter.drawText(QRectF(x, rect.top(), room, rect.height()), align | Qt::AlignVCenter, shown);
    // Advances by the width of the shortened text, so the next piece begins where this one ends.
    // The sum fits text drawn from the left.
    return x + metrics.horizontalAdvance(shown);
}

// Paints every cell of the library table; no widget per row.
class LibraryCellDelegate final : public QStyledItemDelegate {
  public:
    LibraryCellDelegate(const LibraryFilterProxy& proxy, QObject* parent)
        : QStyledItemDelegate(parent), proxy_(proxy) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The style is asked for the cell's background alone: the text and the check box are
        // painted by hand below, and must not also come from the style.
        opt.text.clear();
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        const auto* model = qobject_cast<const LibraryTableModel*>(proxy_.sourceModel());
        // index belongs to the proxy, while rowAt() counts rows of the source model. Without this
        // mapping a sorted or filtered table would paint another library's data.
        const QModelIndex source = proxy_.mapToSource(index);
        if (!model || !source.isValid()) {
            return;
        }
        const LibraryRow& row = model->rowAt(source.row());
        // On a selected row everything is drawn in the selection's text colour, so nothing
        // disappears into the highlight.
        QPalette palette = option.palette;
        if (option.state & QStyle::State_Selected) {
            const QColor onHighlight = palette.color(QPalette::HighlightedText);
            palette.setColor(QPalette::Text, onHighlight);
            palette.setColor(QPalette::PlaceholderText, onHighlight);
        }
        const QRectF rect = QRectF(option.rect).adjusted(6, 0, -6, 0);
        // Saved after the early return above, so that each save meets its restore. Font, pen and
        // brush changed for one cell would otherwise carry over to the next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Tones travel through the model as integers under a role. The result goes straight to
        // toneColor(), which has an answer for a number outside the enum.
        const auto tone = [&index](int role = LibraryTableModel::toneRole) {
            return static_cast<Tone>(index.data(role).toInt());
        };
        switch (index.column()) {
            case LibraryTableModel::checkColumn: {
                QStyleOptionButton box;
                // A box 14 square about the middle of the cell. It only shows the state: the press
                // on it is caught in eventFilter(), which toggles the library's id.
                box.rect =
                    QRect(option.rect.center().x() - 7, option.rect.center().y() - 7, 14, 14);
                box.state =
                    QStyle::State_Enabled |
                    (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                           : QStyle::State_Off);
                box.palette = palette;
                box.palette.setColor(QPalette::Highlight, Brand::blue());
                style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
                break;
            }
            case LibraryTableModel::libraryColumn: {
                // On a selected row the symbol takes the palette's text colour, replaced above by
                // the highlight's, in place of its tone.
                const bool selected = option.state & QStyle::State_Selected;
                const qreal used = drawSymbol(
                    *painter, QStringLiteral("film.stack"), rect,
                    selected ? palette.color(QPalette::Text) : toneColor(tone(), palette));
                QFont font = painter->font();
                font.setWeight(QFont::Medium);
                painter->setFont(font);
                drawText(*painter, row.name(), rect.left() + used + 8, rect,
                         palette.color(QPalette::Text));
                break;
            }
            case LibraryTableModel::diskColumn: {
                // The dot takes its diameter and 6 more from the left edge, and the disk's name
                // starts after that.
                const qreal d = StatusDot::diameter;
                painter->setPen(Qt::NoPen);
                painter->setBrush(toneColor(tone(), palette));
                painter->drawEllipse(QRectF(rect.left(), rect.center().y() - d / 2, d, d));
                drawText(*painter, row.diskName, rect.left() + d + 6, rect,
                         palette.color(QPalette::Text));
                break;
            }
            case LibraryTableModel::archiveDiskColumn:
            case LibraryTableModel::librarySizeColumn:
            case LibraryTableModel::totalSizeColumn:
            case LibraryTableModel::reclaimableColumn:
            case LibraryTableModel::modifiedColumn:
                drawText(*painter, index.data().toString(), rect.left(), rect,
                         toneColor(tone(), palette));
                break;
            case LibraryTableModel::archiveColumn: {
                // The model's opacity multiplies the alpha that the tone already has. A faint tone
                // of 0.5 with an opacity of 0.5 ends at 0.25.
                QColor color = toneColor(tone(), palette);
                color.setAlphaF(color.alphaF() *
                                index.data(LibraryTableModel::opacityRole).toReal());
                qreal x = rect.left();
                const qreal used = drawSymbol(
                    *painter, index.data(LibraryTableModel::symbolRole).toString(), rect, color);
                x = drawText(*painter, index.data().toString(), x + used + 4, rect, color);
                // Counts and tones are two parallel lists. value(i) gives an empty value, read as
                // 0, when there are fewer tones than counts, where an index would run past the
                // end.
                const QStringList counts = index.data(LibraryTableModel::countsRole).toStringList();
                const QVariantList tones = index.data(LibraryTableModel::countTonesRole).toList();
                for (int i = 0; i < counts.size(); ++i) {
                    x = drawText(*painter, QStringLiteral(" \u00B7 ") + counts[i], x + 4, rect,
                                 toneColor(static_cast<Tone>(tones.value(i).toInt()), palette));
                }
                break;
            }
            // Each badge is a symbol of 13, a gap of 3 and its text, then the spacing to the next.
            // From x = 6 the text starts at 22, and the x it returns leads to the following badge.
            case LibraryTableModel::mediaColumn: {
                qreal x = rect.left();
                for (const MediaBadge::Item& item :
                     MediaBadge::items(row.record.media, Lang::shared().locale())) {
                    const QColor color = SheetParts::toneColor(palette, item.tone);
                    const qreal size = 13;
                    paintSymbol(*painter, item.symbol,
                                QRectF(x, rect.center().y() - size / 2, size, size), color);
                    x = drawText(*painter, item.text, x + size + 3, rect, color) +
                        MediaBadge::spacing;
                }
                break;
            }
            default:
                break;
        }
        painter->restore();
    }

  private:
    const LibraryFilterProxy& proxy_;
};

// Headings, catalog rows with their count badges, and disk rows with their status line.
class SidebarDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Sets the heights that paint() divides up: 26 for a heading, 40 for a disk with its two
    // lines, 28 for the other rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        Q_UNUSED(option);
        if (index.data(SidebarModel::headingRole).toBool()) {
            return {100, 26};
        }
        return {100, index.data(SidebarModel::diskRole).toBool() ? 40 : 28};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QPalette& palette = option.palette;
        const QRectF rect = QRectF(option.rect).adjusted(10, 0, -10, 0);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Headings are finished here: they have neither highlight, symbol nor count. The painter
        // is restored before this return as well.
        if (index.data(SidebarModel::headingRole).toBool()) {
            painter->setFont(Brand::captionFont(QFont::DemiBold));
            drawText(*painter, index.data().toString(), rect.left(), rect.adjusted(0, 6, 0, 0),
                     SystemColors::secondary(palette));
            painter->restore();
            return;
        }
        if (option.state & QStyle::State_Selected) {
            QColor fill = Brand::blue();
            fill.setAlphaF(0.22);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(QRectF(option.rect).adjusted(4, 1, -4, -1), 6, 6);
        }
        const bool disk = index.data(SidebarModel::diskRole).toBool();
        const bool online = index.data(SidebarModel::onlineRole).toBool();
        // Fades what is drawn from here on for a disk that is not connected. The highlight is
        // painted before it and keeps its strength, so the chosen row stays easy to find.
        if (disk && !online) {
            painter->setOpacity(0.75);
        }
        const QColor symbolColor =
            !disk || online ? Brand::blue() : SystemColors::secondary(palette);
        drawSymbol(*painter, index.data(SidebarModel::symbolRole).toString(),
                   QRectF(rect.left(), rect.top(), 18, rect.height()), symbolColor);
        const int count = index.data(SidebarModel::countRole).toInt();
        const QString countText = Lang::shared().locale().toString(count);
        painter->setFont(Brand::calloutFont());
        const qreal countWidth = QFontMetricsF(painter->font()).horizontalAdvance(countText);
        // The name starts 26 in, clear of the symbol, and stops 14 plus the count's width before
        // the right edge. The badge takes 8 plus that width, which leaves a gap of 6 between them.
        // The room is kept even when no count is drawn.
        QRectF textRect = rect.adjusted(26, 0, -(countWidth + 14), 0);
        // A disk shows its count even at 0 and without a pill behind it; the other rows show
        // theirs on a pill, and only above 0.
        if (disk || count > 0) {
            const QRectF badge(rect.right() - countWidth - 8, rect.center().y() - 9, countWidth + 8,
                               18);
            if (!disk) {
                QColor fill = SystemColors::secondary(palette);
                fill.setAlphaF(0.18);
                painter->setPen(Qt::NoPen);
                painter->setBrush(fill);
                painter->drawRoundedRect(badge, 9, 9);
            }
            painter->setPen(SystemColors::secondary(palette));
            painter->drawText(badge, Qt::AlignCenter, countText);
        }
        painter->setFont(Brand::bodyFont());
        if (disk) {
            const QRectF top(textRect.left(), textRect.top() + 3, textRect.width(),
                             textRect.height() / 2 - 2);
            drawText(*painter, index.data().toString(), top.left(), top,
                     palette.color(QPalette::Text));
            painter->setFont(Brand::captionFont());
            const QRectF bottom(textRect.left(), top.bottom(), textRect.width(),
                                textRect.height() / 2 - 2);
            drawText(*painter, index.data(SidebarModel::statusLineRole).toString(), bottom.left(),
                     bottom, SystemColors::secondary(palette));
        } else {
            drawText(*painter, index.data().toString(), textRect.left(), textRect,
                     palette.color(QPalette::Text));
        }
        painter->restore();
    }
};

// Gives the English text that title() passes to the translation. A disk has no fixed title:
// title() takes its name from the store before it would come here.
const char* sidebarTitle(SidebarItem::Kind kind) {
    switch (kind) {
        case SidebarItem::Kind::all:
            return "All Libraries";
        case SidebarItem::Kind::toClean:
            return "To Clean";
        case SidebarItem::Kind::issues:
            return "Media Issues";
        case SidebarItem::Kind::backups:
            return "Automatic Backups";
        case SidebarItem::Kind::volume:
            break;
    }
    return "";
}

}  // namespace

// ---- Selection bar ------------------------------------------------------------------------

SelectionBar::SelectionBar(QWidget* parent)
    : QWidget(parent),
      hint_(new QLabel(this)),
      selectAll_(new QPushButton(this)),
      deleteBackups_(new QPushButton(this)),
      clean_(new QPushButton(this)) {
    setObjectName(QStringLiteral("selectionBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(12);
    auto* symbol = new QLabel(this);
    symbol->setFixedSize(16, 16);
    // 32 by 32 pixels at a ratio of 2 make a symbol 16 by 16 in size that stays sharp on dense
    // screens. The coordinates below are in that smaller size.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        // The painter ends with this block: a pixmap should not be copied into the label while a
        // painter is still active on it.
        QPainter painter(&pixmap);
        paintSymbol(painter, Symbol::checklist, QRectF(0, 0, 16, 16), Brand::blue());
    }
    symbol->setPixmap(pixmap);
    hint_->setWordWrap(true);
    hint_->setFont(Brand::calloutFont());
    hint_->setForegroundRole(QPalette::PlaceholderText);
    for (QPushButton* button : {selectAll_, deleteBackups_, clean_}) {
        button->setAutoDefault(false);
    }
    MoraButtonStyle::apply(clean_, false);
    row->addWidget(symbol);
    row->addWidget(hint_, 1);
    row->addSpacing(8);
    row->addWidget(selectAll_);
    row->addWidget(deleteBackups_);
    row->addWidget(clean_);
    // The bar decides nothing: its clicks go out as signals, and the view that owns the selection
    // acts on them.
    connect(selectAll_, &QPushButton::clicked, this, &SelectionBar::selectAllClicked);
    connect(deleteBackups_, &QPushButton::clicked, this, &SelectionBar::deleteBackupsClicked);
    connect(clean_, &QPushButton::clicked, this, &SelectionBar::cleanClicked);
}

// Sets the bar anew from values the caller worked out, texts included, so it also serves after a
// change of language. listed counts the rows in the table, while selection may hold libraries the
// filters hide.
void SelectionBar::show(int listed, bool allListedSelected, const QSet<QString>& selection,
                        bool backupSelected, bool cleanBuilt, bool backupCleanupBuilt) {
    hint_->setText(
        moravela::tr("Check the libraries to clean (or Select All), then click Clean "
                     "to choose which render files to remove."));
    selectAll_->setText(allListedSelected ? moravela::tr("Deselect All")
                                          : moravela::tr("Select All"));
    selectAll_->setEnabled(listed > 0);
    deleteBackups_->setText(moravela::tr("Delete Selected Backups…"));
    deleteBackups_->setToolTip(moravela::tr(
        "Deletes the selected Final Cut backups, keeping the most recent backup of each library."));
    // Hidden when no selected library is a backup; with one selected but no sheet to open, it is
    // shown disabled.
    deleteBackups_->setVisible(backupSelected);
    deleteBackups_->setEnabled(backupCleanupBuilt);
    // Counts the whole selection, hidden libraries included, since Clean acts on all of them.
    // Three selected with one listed reads 3.
    clean_->setText(selection.isEmpty() ? moravela::tr("Clean…")
                                        : trf("Clean (%d)…", static_cast<int>(selection.size())));
    clean_->setToolTip(moravela::tr("Remove generated files from the selected libraries"));
    clean_->setEnabled(!selection.isEmpty() && cleanBuilt);
}

void SelectionBar::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    // The colours are resolved against the palette at each paint, so a switch between light and
    // dark needs no extra step. The second rectangle is the line along the bottom edge.
    painter.fillRect(rect(), Brand::surface().resolve(palette()));
    painter.fillRect(QRect(0, height() - 1, width(), 1), Brand::line().resolve(palette()));
}

// ---- Advanced window ----------------------------------------------------------------------

void ContentView::setHooks(Hooks hooks) {
    ContentView::hooks() = std::move(hooks);
}

// One set of hooks serves all views and is made at first use. The inspector's part is copied when
// a view is built, so setHooks() must run before that to reach it; the others are looked up at the
// time of use.
ContentView::Hooks& ContentView::hooks() {
    static Hooks current;
    return current;
}

// Builds in an order that later steps need: proxy and sidebar model first, then the widgets that
// show them, then the toolbar, and the remaining signals after that. retranslate() comes near the
// end because it touches widgets from each of those steps and runs the first full refresh().
ContentView::ContentView(CatalogStore& store, QToolBar& toolbar, QWidget* parent)
    : QWidget(parent),
      store_(store),
      sortOrder_{{SortKey::name, Qt::AscendingOrder}},
      // A large catalog's rows are made on a worker: the window shows at once, its table once
      // they are in. A small one's are made here, the table complete from the start.
      model_(new LibraryTableModel(store, this,
                                   store.libraries().size() > LibraryTableModel::kRowsMadeAtOnce
                                       ? LibraryTableModel::FirstRows::onWorker
                                       : LibraryTableModel::FirstRows::now,
                                   sortOrder_)),
      proxy_(new LibraryFilterProxy(this)),
      sidebarModel_(new SidebarModel(store, this)) {
    setObjectName(QStringLiteral("advancedView"));
    proxy_->setSourceModel(model_);
    listedTotals_ = new ListedTotals(*proxy_, this);
    sidebarModel_->refreshFreeSpaceWhileShown(this);
    // Rows that come and go with the filters change the table's own selection; that is no
    // choice of the user's, and the window's selection stays as it was. Connected before the
    // table's selection model, so these run first.
    connect(proxy_, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { syncing_ = true; });
    connect(proxy_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { syncing_ = true; });
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { syncing_ = true; });
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { syncing_ = true; });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(buildSidebar());
    auto* right = new QWidget(splitter_);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    auto* detailRow = new QHBoxLayout;
    detailRow->setSpacing(0);
    detailRow->addWidget(buildDetail(), 1);
    inspector_ = new QWidget(right);
    inspector_->setObjectName(QStringLiteral("inspector"));
    inspector_->setFixedWidth(kInspectorWidth);
    auto* inspectorColumn = new QVBoxLayout(inspector_);
    inspectorColumn->setContentsMargins(0, 0, 0, 0);
    // A copy of the shared hooks, with the question whether a sheet exists sent to this view's
    // built(). Inspector, toolbar and menus thus enable their actions by the same answer.
    InspectorView::Hooks inspectorHooks = hooks().inspector;
    inspectorHooks.sheetIsBuilt = [this](ActiveSheet::Kind kind) { return built(kind); };
    inspectorView_ = new InspectorView(store_, std::move(inspectorHooks), inspector_);
    inspectorView_->setCallbacks(
        [this](const QSet<QString>& ids) {
            // Each request gets a fresh id, so asking twice for the same libraries still makes two
            // different requests.
            store_.setSheet(ActiveSheet(CleanRequest{QUuid::createUuid(), ids}));
        },
        [this](const QSet<QString>& ids) {
            store_.setSheet(ActiveSheet(RelinkRequest{QUuid::createUuid(), ids, false}));
        });
    inspectorColumn->addWidget(inspectorView_);
    auto* divider = new QFrame(right);
    divider->setFrameShape(QFrame::VLine);
    divider->setObjectName(QStringLiteral("inspectorDivider"));
    detailRow->addWidget(divider);
    detailRow->addWidget(inspector_);
    rightColumn->addLayout(detailRow, 1);
    jobs_ = new JobsBar(store_, right);
    status_ = new StatusBar(store_, right);
    rightColumn->addWidget(jobs_);
    rightColumn->addWidget(status_);
    splitter_->addWidget(right);
    // When the window grows or shrinks, the right side takes the change and the sidebar keeps its
    // width.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({kSidebarIdeal, 1000});
    column->addWidget(splitter_);

    buildToolbar(toolbar);
    // The divider is hidden with the inspector, or a stray line would stay at the edge. This must
    // follow buildToolbar(), which makes the action; the action starts checked and both widgets
    // start visible, so no first call is needed.
    connect(inspectorToggle_, &QAction::toggled, this, [this, divider](bool shown) {
        inspector_->setVisible(shown);
        divider->setVisible(shown);
    });

    // A reset is read at once. The finer changes of the proxy below can arrive in bursts and go
    // through a refresh that is queued once.
    connect(model_, &QAbstractItemModel::modelReset, this, &ContentView::refresh);
    // The proxy announces a refilter range by range; it is read again once it is done.
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &ContentView::scheduleRefresh);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &ContentView::scheduleRefresh);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &ContentView::scheduleRefresh);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &ContentView::scheduleRefresh);
    // The rows change in place after a rescan; the ticks are this view's own doing.
    connect(proxy_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // An announcement that names just the check state is left alone. refresh() sets
                // the ticks itself, and answering them with another refresh could go on without
                // end.
                if (roles != QList<int>{Qt::CheckStateRole}) {
                    scheduleRefresh();
                }
            });
    connect(sidebarModel_, &SidebarModel::rebuilt, this, &ContentView::sidebarRebuilt);
    // A disk row changed in place: its name may be the title's.
    connect(sidebarModel_, &QAbstractItemModel::dataChanged, this, &ContentView::updateTitle);
    // These store changes alter what the toolbar and the trash footer offer, not which rows are
    // listed, so the cheaper refreshToolbar() is enough.
    for (auto signal : {&CatalogStore::scanningChanged, &CatalogStore::jobsChanged,
                        &CatalogStore::movedArchivesChanged, &CatalogStore::trashItemsChanged,
                        &CatalogStore::librariesChanged}) {
        connect(&store_, signal, this, &ContentView::refreshToolbar);
    }
    connect(&Lang::shared(), &Lang::languageChanged, this, &ContentView::retranslate);
    // Fills in the texts and runs refresh() first; then the row of the current choice is marked in
    // the sidebar.
    retranslate();
    showSidebarChoice();
    // Remembered for the destructor, which puts the plain title back. updateTitle() renews it when
    // the view sits in another window by then.
    window_ = window();
}

// disconnect(this) cuts the links that end at this view, lambdas with this as their context
// included. The links between the models and the widgets themselves are untouched.
ContentView::~ContentView() {
    // The models go with the children, after this body: nothing they announce on their way
    // out may reach this half-destroyed view.
    proxy_->disconnect(this);
    model_->disconnect(this);
    sidebarModel_->disconnect(this);
    sidebarList_->selectionModel()->disconnect(this);
    table_->selectionModel()->disconnect(this);
    // The title names the advanced window's choice only while that window is shown.
    if (window_ && window_ != this) {
        window_->setWindowTitle(QStringLiteral("Moravela"));
    }
}

// A hook, when set, gives the whole answer; otherwise a sheet counts as built when the registry
// has a factory for its kind. The menus and the toolbar disable actions whose sheet could not
// open.
bool ContentView::built(ActiveSheet::Kind kind) const {
    if (hooks().sheetIsBuilt) {
        return hooks().sheetIsBuilt(kind);
    }
    return static_cast<bool>(SheetRegistry::shared().factory(kind));
}

QWidget* ContentView::buildSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(kSidebarMin);
    sidebar->setMaximumWidth(kSidebarMax);
    sidebar->setAutoFillBackground(true);
    sidebar->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 6, 16, 4);
    header->setSpacing(8);
    header->addWidget(new VelunarMark(26, sidebar));
    auto* product = new QLabel(QStringLiteral("Moravela"), sidebar);
    product->setFont(Brand::titleFont(20, QFont::Bold));
    header->addWidget(product);
    header->addStretch(1);
    column->addLayout(header);

    sidebarList_ = new QListView(sidebar);
    sidebarList_->setObjectName(QStringLiteral("sidebarList"));
    sidebarList_->setModel(sidebarModel_);
    sidebarList_->setItemDelegate(new SidebarDelegate(sidebarList_));
    sidebarList_->setFrameShape(QFrame::NoFrame);
    sidebarList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebarList_->setContextMenuPolicy(Qt::CustomContextMenu);
    sidebarList_->setFocusPolicy(Qt::StrongFocus);
    // setModel() gives the list its selection model, so this has to come after it; a later
    // setModel() would bring a new one without this connection.
    connect(sidebarList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ContentView::sidebarRowChosen);
    connect(sidebarList_, &QWidget::customContextMenuRequested, this, &ContentView::openDiskMenu);
    column->addWidget(sidebarList_, 1);

    trashFooter_ = new QPushButton(sidebar);
    trashFooter_->setObjectName(QStringLiteral("trashFooter"));
    trashFooter_->setFlat(true);
    trashFooter_->setAutoDefault(false);
    trashFooter_->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 16px;"));
    connect(trashFooter_, &QPushButton::clicked, this,
            [this] { store_.setSheet(ActiveSheet::plain(ActiveSheet::Kind::trash)); });
    column->addWidget(trashFooter_);
    return sidebar;
}

// Builds the three pages of the stack: the empty catalog, the content with filter, selection bar
// and table, and the loading note. refresh() picks the page.
QWidget* ContentView::buildDetail() {
    stack_ = new QStackedWidget(this);
    empty_ = new EmptyCatalogView(store_, stack_);
    auto* content = new QWidget(stack_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    archiveFilter_ = new QTabBar(content);
    archiveFilter_->setObjectName(QStringLiteral("archiveFilter"));
    archiveFilter_->setExpanding(false);
    archiveFilter_->setDrawBase(false);
    archiveFilter_->setFocusPolicy(Qt::TabFocus);
    // The tabs stand in the order of allArchiveFilters(), and their index is the only link to a
    // filter: retranslate(), setArchiveFilter() and the handler below count on it.
    for (int i = 0; i < allArchiveFilters().size(); ++i) {
        archiveFilter_->addTab(QString());
    }
    // Connected after the tabs are added. QTabBar makes its first tab current and announces that,
    // which would reach setArchiveFilter() and refresh() before the table exists.
    connect(archiveFilter_, &QTabBar::currentChanged, this, [this](int i) {
        if (i >= 0 && i < allArchiveFilters().size()) {
            setArchiveFilter(allArchiveFilters()[i]);
        }
    });
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(12, 6, 12, 6);
    filterRow->addWidget(archiveFilter_);
    filterRow->addStretch(1);
    column->addLayout(filterRow);

    selectionBar_ = new SelectionBar(content);
    // Works on the listed rows and leaves hidden selected ones alone. With A and B listed and A
    // and C selected, not all listed rows are selected, so the click gives A, B and C; the next
    // click removes A and B and leaves C. An empty table never counts as all selected.
    connect(selectionBar_, &SelectionBar::selectAllClicked, this, [this] {
        const QStringList listed = proxy_->listedIDs();
        bool all = !listed.isEmpty();
        for (const QString& id : listed) {
            all = all && selection_.contains(id);
        }
        QSet<QString> next = selection_;
        for (const QString& id : listed) {
            if (all) {
                next.remove(id);
            } else {
                next.insert(id);
            }
        }
        setSelection(next);
    });
    connect(selectionBar_, &SelectionBar::deleteBackupsClicked, this, [this] {
        // The request carries the selection as it is at the click. It may hold more than backups:
        // the button appears as soon as one selected library is a backup.
        store_.setSheet(ActiveSheet(BackupCleanupRequest{QUuid::createUuid(), selection_}));
    });
    connect(selectionBar_, &SelectionBar::cleanClicked, this, [this] {
        store_.setSheet(ActiveSheet(CleanRequest{QUuid::createUuid(), selection_}));
    });
    column->addWidget(selectionBar_);

    table_ = new QTableView(content);
    table_->setObjectName(QStringLiteral("libraryTable"));
    table_->setModel(proxy_);
    table_->setItemDelegate(new LibraryCellDelegate(*proxy_, table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    // Qt's own header sorting would reverse the whole list; the proxy sorts by the sort order.
    table_->setSortingEnabled(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(26);
    table_->setContextMenuPolicy(Qt::DefaultContextMenu);
    table_->setFocusPolicy(Qt::StrongFocus);
    // Rows are chosen whole: Tab leaves the table for the inspector instead of walking its
    // cells, so the keyboard reaches the selected library's actions.
    table_->setTabKeyNavigation(false);
    // Focus given to the whole view lands in the table, where the arrow keys and Space work.
    setFocusProxy(table_);
    QHeaderView* header = table_->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(22);
    // The library's name takes whatever the other columns leave; each of those is as wide as
    // its content (sampled rows and its title), so the table fits beside the inspector
    // without scrolling sideways. Columns the user does not need can be hidden from the
    // header's menu.
    header->setStretchLastSection(false);
    // Bounds how many rows are measured for a column's width, so sizing does not grow with the
    // catalog.
    header->setResizeContentsPrecision(kSizedRows);
    for (int c = 0; c < LibraryTableModel::columnCount_; ++c) {
        header->setSectionResizeMode(c, c == LibraryTableModel::libraryColumn
                                            ? QHeaderView::Stretch
                                            : QHeaderView::ResizeToContents);
    }
    table_->setColumnWidth(LibraryTableModel::checkColumn, 22);
    // Overrides the mode set in the loop: a column sized to its content would not keep the 22
    // given here.
    header->setSectionResizeMode(LibraryTableModel::checkColumn, QHeaderView::Fixed);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
        QMenu* menu = columnsMenu(header);
        // popup() returns at once and the menu outlives this handler, so it deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(header->mapToGlobal(at));
    });
    applyHiddenColumns();
    // Matches the order the constructor starts with, by name and ascending. The indicator is only
    // a mark here, since the table's own sorting is off.
    header->setSortIndicator(LibraryTableModel::libraryColumn, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this, &ContentView::clicked);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ContentView::userSelectionChanged);
    connect(table_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { primaryAction(index.row()); });
    // Both are watched because the events arrive at different widgets: mouse presses at the
    // viewport, keys and the context menu at the table itself.
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    column->addWidget(table_, 1);

    loading_ = new QLabel(stack_);
    loading_->setObjectName(QStringLiteral("catalogLoading"));
    loading_->setAlignment(Qt::AlignCenter);
    loading_->setForegroundRole(QPalette::PlaceholderText);
    // The order of the pages matters: refresh() fetches the content page as number 1.
    stack_->addWidget(empty_);
    stack_->addWidget(content);
    stack_->addWidget(loading_);
    return stack_;
}

// Fills a toolbar that belongs to the window. Texts are left empty for retranslate(), and states
// for refreshToolbar(), both of which run before the constructor ends.
void ContentView::buildToolbar(QToolBar& toolbar) {
    const auto reachable = [&toolbar](QAction* action) {
        // The toolbar makes its buttons unreachable by Tab; every one of ours is.
        if (QWidget* button = toolbar.widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
        }
    };
    toolbar.setToolButtonStyle(Qt::ToolButtonTextOnly);
    relinkAll_ = toolbar.addAction(QString());
    connect(relinkAll_, &QAction::triggered, this, &ContentView::relinkAllMoved);
    reachable(relinkAll_);

    verify_ = new QToolButton(&toolbar);
    verify_->setObjectName(QStringLiteral("verifyAll"));
    verify_->setPopupMode(QToolButton::MenuButtonPopup);
    verifyMenu_ = new QMenu(verify_);
    // Order matters here: retranslate() labels these two by position. The first passes true and
    // resumes, the second passes false and checks everything again.
    QAction* resume = verifyMenu_->addAction(QString());
    QAction* again = verifyMenu_->addAction(QString());
    connect(resume, &QAction::triggered, this, [this] { store_.verifyAllLibraries(true); });
    connect(again, &QAction::triggered, this, [this] { store_.verifyAllLibraries(false); });
    verify_->setMenu(verifyMenu_);
    // Clicking the button itself runs the menu's first item.
    connect(verify_, &QToolButton::clicked, resume, &QAction::trigger);
    reachable(toolbar.addWidget(verify_));
    verify_->setFocusPolicy(Qt::TabFocus);

    archiveAll_ = toolbar.addAction(QString());
    connect(archiveAll_, &QAction::triggered, this,
            [this] { store_.setSheet(ActiveSheet::plain(ActiveSheet::Kind::archiveAll)); });
    reachable(archiveAll_);
    scan_ = toolbar.addAction(QString());
    // The action is disabled while a scan runs; the question is asked again here, at the moment it
    // is triggered.
    connect(scan_, &QAction::triggered, this, [this] {
        if (!store_.isScanning()) {
            store_.scanAll();
        }
    });
    reachable(scan_);
    open_ = toolbar.addAction(QString());
    connect(open_, &QAction::triggered, this, [this] { store_.openInFinalCut(selection_); });
    reachable(open_);
    clean_ = toolbar.addAction(QString());
    connect(clean_, &QAction::triggered, this, [this] {
        // With nothing selected in the To Clean list, the button means the whole list, as it is
        // filtered at the click. Elsewhere it takes the selection. refreshToolbar() uses the same
        // condition for the button's text and state, so the two must change together.
        const bool cleanAll = sidebar().kind == SidebarItem::Kind::toClean && selection_.isEmpty();
        QSet<QString> ids = selection_;
        if (cleanAll) {
            const QStringList listed = proxy_->listedIDs();
            ids = QSet<QString>(listed.begin(), listed.end());
        }
        store_.setSheet(ActiveSheet(CleanRequest{QUuid::createUuid(), ids}));
    });
    reachable(clean_);

    export_ = new QToolButton(&toolbar);
    export_->setObjectName(QStringLiteral("export"));
    export_->setPopupMode(QToolButton::InstantPopup);
    exportMenu_ = new QMenu(export_);
    export_->setMenu(exportMenu_);
    // Filled each time it opens, so its heading and texts fit the selection and language of that
    // moment.
    connect(exportMenu_, &QMenu::aboutToShow, this, &ContentView::rebuildExportMenu);
    reachable(toolbar.addWidget(export_));
    export_->setFocusPolicy(Qt::TabFocus);

    inspectorToggle_ = toolbar.addAction(QString());
    inspectorToggle_->setCheckable(true);
    inspectorToggle_->setChecked(true);
    reachable(inspectorToggle_);

    search_ = new QLineEdit(&toolbar);
    search_->setObjectName(QStringLiteral("search"));
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(240);
    search_->setFocusPolicy(Qt::StrongFocus);
    connect(search_, &QLineEdit::textChanged, this, &ContentView::setSearch);
    toolbar.addWidget(search_);
}

// The one place where the fixed texts of the toolbar, tabs and loading page are set; the
// constructor calls it and so does each change of language. The closing refresh() renews the texts
// that contain counts or depend on the selection.
void ContentView::retranslate() {
    for (int i = 0; i < allArchiveFilters().size(); ++i) {
        archiveFilter_->setTabText(i, label(allArchiveFilters()[i]));
    }
    verify_->setText(moravela::tr("Verify All Libraries"));
    verify_->setToolTip(
        moravela::tr("Checks every connected library in the background: where "
                     "its files are, and how many are also in Photos."));
    verifyMenu_->actions()[0]->setText(
        moravela::tr("Resume (skip libraries checked in the last 12 hours)"));
    verifyMenu_->actions()[1]->setText(moravela::tr("Check Everything Again"));
    relinkAll_->setToolTip(
        moravela::tr("Some archive folders were moved to another disk: point "
                     "each library to its new location."));
    archiveAll_->setText(moravela::tr("Archive Everything…"));
    archiveAll_->setToolTip(
        moravela::tr("Archives every connected library that isn't archived "
                     "yet, one after the other (a recap first)."));
    scan_->setText(moravela::tr("Scan Disks"));
    scan_->setToolTip(moravela::tr("Search every connected disk for libraries (⌘R)"));
    open_->setText(moravela::tr("Open in Final Cut Pro"));
    open_->setToolTip(moravela::tr("Open the selected libraries in Final Cut Pro"));
    export_->setText(moravela::tr("Export"));
    export_->setToolTip(moravela::tr("Export the catalog"));
    inspectorToggle_->setText(moravela::tr("Inspector"));
    inspectorToggle_->setToolTip(moravela::tr("Show or hide details"));
    search_->setPlaceholderText(moravela::tr("Search libraries"));
    loading_->setText(moravela::tr("Loading the catalog…"));
    refresh();
}

// Works out the toolbar and the trash footer from the store, the selection and the sidebar choice.
// It keeps nothing of its own, so it can be called at any time once the widgets exist.
void ContentView::refreshToolbar() {
    const QHash<QString, QString>& moved = store_.movedArchives();
    relinkAll_->setText(trf("Relink All Moved Archives (%d)", static_cast<int>(moved.size())));
    // Offered from two moved archives on; for a single one the button stays hidden.
    relinkAll_->setVisible(moved.size() >= 2);
    relinkAll_->setEnabled(static_cast<bool>(hooks().relinkMovedArchive));
    verify_->setEnabled(!store_.isVerifyingAll());
    archiveAll_->setEnabled(built(ActiveSheet::Kind::archiveAll));
    scan_->setEnabled(!store_.isScanning());
    open_->setEnabled(!selection_.isEmpty());
    const bool cleanAll = sidebar().kind == SidebarItem::Kind::toClean && selection_.isEmpty();
    clean_->setText(cleanAll ? moravela::tr("Clean All…") : moravela::tr("Clean"));
    clean_->setToolTip(cleanAll
                           ? moravela::tr("Remove generated files from every library in this list")
                           : moravela::tr("Remove generated files from the selected libraries"));
    // Needs the sheet and something to clean: a listed row when the button means the whole list,
    // otherwise a selection. With the To Clean list empty and nothing selected it is disabled.
    clean_->setEnabled(built(ActiveSheet::Kind::clean) &&
                       (cleanAll ? proxy_->rowCount() > 0 : !selection_.isEmpty()));
    qint64 trash = 0;
    for (const TrashItem& item : store_.trashItems()) {
        trash += item.size;
    }
    trashFooter_->setVisible(!store_.trashItems().isEmpty());
    trashFooter_->setText(trf("Moravela Trash · %@", byteCountText(trash)));
    trashFooter_->setEnabled(built(ActiveSheet::Kind::trash));
}

// Gathers a burst of signals into one refresh: forty changed ranges in a row set the flag once and
// start one timer, which fires when control is back in the event loop. As its context is this
// view, the timer does not call into it once it is deleted.
void ContentView::scheduleRefresh() {
    if (refreshScheduled_) {
        return;
    }
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct refresh() in between has already cleared the flag, and then the timer has
        // nothing left to do.
        if (refreshScheduled_) {
            refresh();
        }
    });
}

// Brings everything on screen in line with selection_, the proxy's rows and the store. It starts
// by clearing the flag, which makes a queued refresh needless.
void ContentView::refresh() {
    refreshScheduled_ = false;
    // Loading is asked first: until the rows are in, neither the table nor the note on an empty
    // catalog would be right.
    stack_->setCurrentWidget(model_->isLoading()            ? static_cast<QWidget*>(loading_)
                             : store_.libraries().isEmpty() ? static_cast<QWidget*>(empty_)
                                                            : stack_->widget(1));
    model_->setChecked(selection_);
    // From the selected rows alone: the listed ones are all selected when as many selected
    // ones are listed.
    bool backup = false;
    const QList<int> listedSelected = listedRowsOf(selection_, &backup);
    // When the user has just changed the table's selection, it already shows the result and is
    // left alone. In other cases the guard raised by the proxy's signals is lowered here and the
    // highlight is set from selection_.
    if (!inUserChange_) {
        syncing_ = false;
        syncSelectionModel(listedSelected);
    }
    const int listed = proxy_->rowCount();
    // The selection is a set, so no row is counted twice and equal numbers mean that all listed
    // rows are selected. With 5 rows listed and 7 libraries selected, 5 of them listed, the button
    // offers to deselect.
    selectionBar_->show(listed, listed > 0 && listedSelected.size() == listed, selection_, backup,
                        built(ActiveSheet::Kind::clean), built(ActiveSheet::Kind::backupCleanup));
    refreshToolbar();
    updateTitle();
    refreshInspector();
}

void ContentView::refreshInspector() {
    if (!inspectorView_) {
        return;
    }
    // The listed rows' sums are kept as the rows change; nothing here visits every row.
    inspectorView_->setStateBySums(selection_, listedTotals_->totals());
}

QString ContentView::title() const {
    const SidebarItem& item = sidebar();
    if (item.kind == SidebarItem::Kind::volume) {
        return store_.diskName(item.volumeID);
    }
    return moravela::tr(sidebarTitle(item.kind));
}

QString ContentView::subtitle() const {
    // Not "0 libraries" while the rows are still being made.
    return model_->isLoading() ? moravela::tr("Loading the catalog…")
                               : librariesCount(proxy_->rowCount());
}

void ContentView::updateTitle() {
    // The desktop's title bars have no subtitle: it follows the title after a dash.
    if (QWidget* w = window(); w && w != this) {
        w->setWindowTitle(title() + QStringLiteral(" \u2014 ") + subtitle());
        window_ = w;
    }
}

bool ContentView::showsEmptyCatalog() const {
    return stack_->currentWidget() == empty_;
}

bool ContentView::showsLoading() const {
    return stack_->currentWidget() == loading_;
}

bool ContentView::inspectorShown() const {
    return inspectorToggle_->isChecked();
}

// ---- Selection ----------------------------------------------------------------------------

void ContentView::setSelection(const QSet<QString>& ids) {
    // Takes the ids as given. Those without a row in the catalog or the table stay in the set and
    // are passed over when the highlight is worked out.
    selection_ = ids;
    refresh();
}

// Returns the proxy rows of those ids that are listed, in ascending order, which
// syncSelectionModel() needs to find neighbours. anyBackup, if given, is only ever raised to true,
// so the caller starts it at false; it also counts selected backups that the filters hide.
QList<int> ContentView::listedRowsOf(const QSet<QString>& ids, bool* anyBackup) const {
    // Found through the ids kept with the rows, never by a walk of every listed row.
    QList<int> listed;
    listed.reserve(ids.size());
    for (const QString& id : ids) {
        const int row = model_->rowOf(id);
        // An id may have left the catalog while it was still selected.
        if (row < 0) {
            continue;
        }
        if (anyBackup) {
            *anyBackup = *anyBackup || model_->rowAt(row).isBackup;
        }
        // The proxy gives an invalid index for a row it filters out; such a library is selected
        // but not listed.
        const QModelIndex index = proxy_->mapFromSource(model_->index(row, 0));
        if (index.isValid()) {
            listed.push_back(index.row());
        }
    }
    std::sort(listed.begin(), listed.end());
    return listed;
}

void ContentView::syncSelectionModel(const QList<int>& listed) {
    QItemSelectionModel* model = table_->selectionModel();
    // Nothing to select and nothing to clear: a repaint is enough.
    if (selection_.isEmpty() && !model->hasSelection()) {
        table_->viewport()->update();
        return;
    }
    // The selected rows in runs of neighbouring listed rows.
    QItemSelection rows;
    // Joins neighbours so the selection model gets few ranges. Rows 2, 3 and 7 become two: 2 to 3,
    // and 7 alone. With all rows selected it is a single one.
    for (qsizetype i = 0; i < listed.size();) {
        qsizetype last = i;
        while (last + 1 < listed.size() && listed[last + 1] == listed[last] + 1) {
            ++last;
        }
        rows.select(proxy_->index(listed[i], 0),
                    proxy_->index(listed[last], LibraryTableModel::columnCount_ - 1));
        i = last + 1;
    }
    syncing_ = true;
    // The blocker keeps the change from userSelectionChanged(), but the table does not hear of it
    // either, so it is repainted by hand below.
    const QSignalBlocker blocker(model);
    model->select(rows, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
    table_->viewport()->update();
}

void ContentView::userSelectionChanged() {
    // Changes that come from filtering or from syncSelectionModel() are not the user's and must
    // not overwrite selection_.
    if (syncing_) {
        return;
    }
    QSet<QString> listedSelected;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        listedSelected.insert(index.data(LibraryTableModel::idRole).toString());
    }
    // The selection signal does not tell which keys were held, so the state of the keyboard is
    // asked for.
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    QSet<QString> next;
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) {
        // Adding to or taking from the selection keeps what the table does not list.
        next = selection_;
        // Takes out what is listed and puts back what the table now shows as selected. With A and
        // H selected, H hidden and A, B and C listed, a Ctrl click on B leaves H, then adds A and
        // B: A, B and H. A plain click on B gives B alone.
        for (const QString& id : proxy_->listedIDs()) {
            next.remove(id);
        }
        next.unite(listedSelected);
    } else {
        next = listedSelected;
    }
    // The table shows this already; selecting again from inside its own announcement would
    // pull the ground from under the click or key being handled.
    selection_ = next;
    // Tells refresh() to leave the table's selection alone. The flag is lowered right after the
    // call, so it covers this one refresh and no queued one.
    inUserChange_ = true;
    refresh();
    inUserChange_ = false;
}

void ContentView::toggle(const QString& id) {
    QSet<QString> next = selection_;
    // remove() returns false when the id was not in the set, and then it is added.
    if (!next.remove(id)) {
        next.insert(id);
    }
    setSelection(next);
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->viewport() && (event->type() == QEvent::MouseButtonPress ||
                                          event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = table_->indexAt(mouse->position().toPoint());
        if (index.isValid() && index.column() == LibraryTableModel::checkColumn &&
            mouse->button() == Qt::LeftButton) {
            // The checkbox adds or removes its row alone, whatever else is selected.
            if (event->type() == QEvent::MouseButtonPress) {
                toggle(index.data(LibraryTableModel::idRole).toString());
            }
            return true;
        }
    }
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Space toggles the current row and is kept from the table, whose own handling would
        // change the selection in its own way. With a modifier held the key goes on to the table.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            const QModelIndex current = table_->currentIndex();
            if (current.isValid()) {
                toggle(current.data(LibraryTableModel::idRole).toString());
            }
            return true;
        }
    }
    if (watched == table_ && event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        const bool keyboard = menu->reason() == QContextMenuEvent::Keyboard;
        // The event's position counts from the table's corner, header included, while indexAt()
        // counts from the viewport below the header.
        openRowMenu(table_->viewport()->mapFrom(table_, menu->pos()), keyboard);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Decides what an action on one row applies to: the whole selection if the row is part of it,
// otherwise that row alone. With A and B selected, a menu opened on B covers both, one on C covers
// only C, and the selection itself stays. A row outside the table gives an empty set, on which the
// callers do nothing.
QSet<QString> ContentView::idsForRow(int proxyRow) const {
    if (proxyRow < 0 || proxyRow >= proxy_->rowCount()) {
        return {};
    }
    const QString id = proxy_->index(proxyRow, 0).data(LibraryTableModel::idRole).toString();
    return selection_.contains(id) ? selection_ : QSet<QString>{id};
}

void ContentView::primaryAction(int proxyRow) {
    const QSet<QString> ids = idsForRow(proxyRow);
    if (!ids.isEmpty()) {
        store_.openInFinalCut(ids);
    }
}

// ---- Sidebar, filters and sort ------------------------------------------------------------

const SidebarItem& ContentView::sidebar() const {
    return proxy_->sidebar();
}

// Changes the choice and clears the selection, so that an action cannot reach libraries picked
// under the previous choice. Choosing the same item again keeps the selection and just marks its
// row.
void ContentView::setSidebar(const SidebarItem& item) {
    if (item == proxy_->sidebar()) {
        showSidebarChoice();
        return;
    }
    selection_.clear();
    // The To Clean list opens with the largest reclaimable size on top. The order is set before
    // the filter changes and stays when another choice follows.
    if (item.kind == SidebarItem::Kind::toClean) {
        sortOrder_ = {{SortKey::reclaimable, Qt::DescendingOrder}};
        proxy_->setSortOrder(sortOrder_);
        table_->horizontalHeader()->setSortIndicator(LibraryTableModel::reclaimableColumn,
                                                     Qt::DescendingOrder);
    }
    proxy_->setSidebar(item);
    showSidebarChoice();
    refresh();
}

void ContentView::sidebarRebuilt() {
    // The sidebar's rows were made anew: its current row is chosen again. The table is read
    // again only when the choice itself had to change (its disk left the catalog); the rows
    // of a choice that stays follow their own changes.
    const int row = sidebarModel_->rowOf(proxy_->sidebar());
    if (row < 0) {
        showSidebarChoice();
        return;
    }
    const QModelIndex index = sidebarModel_->index(row, 0);
    if (sidebarList_->currentIndex() != index) {
        // Without the blocker, currentChanged would call sidebarRowChosen(), which leads back into
        // setSidebar(). The list does not hear of the change either, so it is repainted by hand.
        const QSignalBlocker blocker(sidebarList_->selectionModel());
        sidebarList_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        sidebarList_->viewport()->update();
    }
    // A disk's name may have changed with it.
    updateTitle();
}

// Marks the row of the proxy's choice in the sidebar and refreshes. When that row is gone, the
// default item becomes the choice first, so table, title and sidebar still agree.
void ContentView::showSidebarChoice() {
    int row = sidebarModel_->rowOf(proxy_->sidebar());
    if (row < 0) {
        // The chosen disk left the catalog.
        proxy_->setSidebar({});
        row = sidebarModel_->rowOf({});
    }
    const QModelIndex index = sidebarModel_->index(row, 0);
    if (sidebarList_->currentIndex() != index) {
        const QSignalBlocker blocker(sidebarList_->selectionModel());
        sidebarList_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        sidebarList_->viewport()->update();
    }
    refresh();
}

// Runs when the current row changes by click or key. A row that stands for no item cannot be
// chosen: the mark goes back to the choice in force.
void ContentView::sidebarRowChosen() {
    const std::optional<SidebarItem> item = sidebarModel_->item(sidebarList_->currentIndex().row());
    if (item) {
        setSidebar(*item);
    } else {
        showSidebarChoice();
    }
}

// Called by code and by the field's own signal. A new text is only put into the field, whose
// textChanged calls this again; on that second pass the texts are equal and the filter is applied.
// Field and filter thus cannot differ, and the filter is applied once.
void ContentView::setSearch(const QString& text) {
    if (search_->text() != text) {
        search_->setText(text);
        return;
    }
    proxy_->setSearch(text);
    refresh();
}

void ContentView::setArchiveFilter(ArchiveFilter filter) {
    const int i = static_cast<int>(allArchiveFilters().indexOf(filter));
    // Goes the same way round as setSearch(): the tab is switched first, and its currentChanged
    // comes back here to apply the filter.
    if (archiveFilter_->currentIndex() != i) {
        archiveFilter_->setCurrentIndex(i);
        return;
    }
    proxy_->setArchiveFilter(filter);
    refresh();
}

const SortOrder& ContentView::sortOrder() const {
    return sortOrder_;
}

// Leaves the mark in the header alone: clicked() sets it for a click, and a caller who sets an
// order directly has to do so as well.
void ContentView::setSortOrder(const SortOrder& order) {
    sortOrder_ = order;
    proxy_->setSortOrder(order);
    refresh();
}

// Handles a click on a column title. QHeaderView moves its sort mark by itself on a click, so each
// path through here puts the mark where the real order is.
void ContentView::clicked(int column) {
    const std::optional<SortKey> key = LibraryTableModel::sortKey(column);
    QHeaderView* header = table_->horizontalHeader();
    if (!key) {
        // A click on a column without a key leaves the order and its indicator as they were.
        if (!sortOrder_.isEmpty()) {
            for (int c = 0; c < LibraryTableModel::columnCount_; ++c) {
                // The order knows keys and the header knows columns, so the column of the leading
                // key is searched for.
                if (LibraryTableModel::sortKey(c) == sortOrder_.first().key) {
                    header->setSortIndicator(c, sortOrder_.first().order);
                }
            }
        }
        return;
    }
    // The proxy works out the next order from the current one. It must not come back empty,
    // because its first entry is read below for the direction of the mark.
    setSortOrder(LibraryFilterProxy::clicked(sortOrder_, *key));
    header->setSortIndicator(column, sortOrder_.first().order);
}

// ---- Menus --------------------------------------------------------------------------------

QString ContentView::columnKey(int column) {
    // These names are written to the settings. Changing one would make a column that a user has
    // hidden show again, while the columns themselves may be renumbered freely.
    switch (column) {
        case LibraryTableModel::diskColumn:
            return QStringLiteral("disk");
        case LibraryTableModel::archiveDiskColumn:
            return QStringLiteral("archiveDisk");
        case LibraryTableModel::librarySizeColumn:
            return QStringLiteral("librarySize");
        case LibraryTableModel::totalSizeColumn:
            return QStringLiteral("totalSize");
        case LibraryTableModel::reclaimableColumn:
            return QStringLiteral("reclaimable");
        case LibraryTableModel::archiveColumn:
            return QStringLiteral("archive");
        case LibraryTableModel::mediaColumn:
            return QStringLiteral("media");
        case LibraryTableModel::modifiedColumn:
            return QStringLiteral("modified");
        default:
            return QString();  // the check box and the name always show
    }
}

QSet<int> ContentView::hiddenColumns() {
    QSet<int> hidden;
    // Splitting an empty setting gives a list with one empty string, and that would match the
    // empty key of the check box and the name. The isEmpty() test below keeps those two from being
    // hidden. Names in the setting that fit no column are passed over.
    const QStringList keys =
        Settings::textValue(QString::fromLatin1(kHiddenColumnsKey)).split(QLatin1Char(','));
    for (int c = 0; c < LibraryTableModel::columnCount_; ++c) {
        if (!columnKey(c).isEmpty() && keys.contains(columnKey(c))) {
            hidden.insert(c);
        }
    }
    return hidden;
}

void ContentView::setColumnHidden(int column, bool hidden) {
    if (columnKey(column).isEmpty()) {
        return;
    }
    // Reads the stored set, changes one column and writes the whole back in column order, so the
    // text does not depend on the order of the clicks. With disk hidden, hiding media as well
    // stores both names, joined by a comma.
    QSet<int> all = hiddenColumns();
    if (hidden) {
        all.insert(column);
    } else {
        all.remove(column);
    }
    QStringList keys;
    for (int c = 0; c < LibraryTableModel::columnCount_; ++c) {
        if (all.contains(c)) {
            keys << columnKey(c);
        }
    }
    Settings::setValue(QString::fromLatin1(kHiddenColumnsKey), keys.join(QLatin1Char(',')));
    applyHiddenColumns();
}

void ContentView::applyHiddenColumns() {
    const QSet<int> hidden = hiddenColumns();
    for (int c = 0; c < LibraryTableModel::columnCount_; ++c) {
        // Sets each column both ways, so one that is no longer in the stored set appears again.
        table_->setColumnHidden(c, hidden.contains(c));
    }
}

QMenu* ContentView::columnsMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("columnsMenu"));
    const QSet<int> hidden = hiddenColumns();
    for (int c = 0; c < LibraryTableModel::columnCount_; ++c) {
        if (columnKey(c).isEmpty()) {
            continue;
        }
        QAction* action =
            menu->addAction(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        // Ticked means shown, the reverse of what is stored. The tick is set before the connection
        // below, or building the menu would already write to the settings.
        action->setCheckable(true);
        action->setChecked(!hidden.contains(c));
        action->setData(c);
        connect(action, &QAction::toggled, this,
                [this, c](bool shown) { setColumnHidden(c, !shown); });
    }
    return menu;
}

// Builds the menu for a fixed set of libraries and leaves showing and deleting it to the caller.
// The actions capture their own copy of ids, so they act on what the menu was opened for even if
// the selection changes meanwhile. An empty set gives no menu.
QMenu* ContentView::rowMenu(const QSet<QString>& ids, QWidget* parent) {
    if (ids.isEmpty()) {
        return nullptr;
    }
    const QList<LibraryRecord> records = store_.records(ids);
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("rowMenu"));
    connect(menu->addAction(moravela::tr("Open in Final Cut Pro")), &QAction::triggered, this,
            [this, ids] { store_.openInFinalCut(ids); });
    connect(menu->addAction(moravela::tr("Show in Finder")), &QAction::triggered, this,
            [this, ids] {
                // Asked for at the click and not when the menu is built, as a disk may go in
                // between. With no library online nothing happens.
                const QStringList paths = store_.onlineURLs(ids);
                if (!paths.isEmpty()) {
                    RevealInFileManager::show(this, paths);
                }
            });
    menu->addSeparator();
    QAction* clean = menu->addAction(moravela::tr("Clean Generated Files…"));
    clean->setEnabled(built(ActiveSheet::Kind::clean));
    connect(clean, &QAction::triggered, this, [this, ids] {
        store_.setSheet(ActiveSheet(CleanRequest{QUuid::createUuid(), ids}));
    });
    // A menu reads a single '&' as the mark of a shortcut letter: doubled, it shows as itself.
    QAction* relink = menu->addAction(moravela::tr("Find & Relink Missing Media…")
                                          .replace(QLatin1Char('&'), QStringLiteral("&&")));
    // One library with at least one missing file is enough to offer the search, though the request
    // carries all of ids.
    bool missing = false;
    for (const LibraryRecord& record : records) {
        missing = missing || record.media.missingCount >= 1;
    }
    relink->setEnabled(missing && built(ActiveSheet::Kind::relink));
    connect(relink, &QAction::triggered, this, [this, ids] {
        store_.setSheet(ActiveSheet(RelinkRequest{QUuid::createUuid(), ids, false}));
    });
    QAction* rushes = menu->addAction(moravela::tr("Export Rushes…"));
    rushes->setEnabled(built(ActiveSheet::Kind::rushes));
    connect(rushes, &QAction::triggered, this, [this, ids] {
        store_.setSheet(ActiveSheet(RushesRequest{QUuid::createUuid(), ids, std::nullopt, false}));
    });
    connect(menu->addAction(moravela::tr("Rescan")), &QAction::triggered, this,
            [this, ids] { store_.rescan(ids); });
    menu->addSeparator();
    // At once and without confirmation: only the catalog changes, nothing on disk.
    connect(menu->addAction(moravela::tr("Remove from Catalog")), &QAction::triggered, this,
            [this, ids] {
                // Deselected before they leave the catalog, so that a refresh set off by the
                // removal does not count them as selected any more.
                selection_.subtract(ids);
                store_.removeFromCatalog(ids);
            });
    bool backup = false;
    for (const LibraryRecord& record : records) {
        if (CatalogStore::isBackup(record)) {
            backup = true;
            break;
        }
    }
    // Left out of the menu, not just disabled, when none of the libraries is a backup.
    if (backup) {
        QAction* backups = menu->addAction(moravela::tr("Delete Selected Backups…"));
        backups->setEnabled(built(ActiveSheet::Kind::backupCleanup));
        connect(backups, &QAction::triggered, this, [this, ids] {
            store_.setSheet(ActiveSheet(BackupCleanupRequest{QUuid::createUuid(), ids}));
        });
    }
    // What follows deals with one library at a time, and its requests carry a single id instead of
    // a set.
    if (ids.size() == 1) {
        const QString id = *ids.begin();
        QAction* move = menu->addAction(moravela::tr("Move the Library to Another Disk…"));
        move->setEnabled(built(ActiveSheet::Kind::moveLibrary));
        connect(move, &QAction::triggered, this, [this, id] {
            store_.setSheet(ActiveSheet(MoveLibraryRequest{QUuid::createUuid(), id}));
        });
        // The sheet searches when it opens, so it needs the library's disk; a report cached
        // or not.
        QAction* copies = menu->addAction(moravela::tr("Copies elsewhere (duplicates)"));
        // The list is tested first: records may be empty if the library has just left the catalog,
        // and first() needs an element.
        copies->setEnabled(!records.isEmpty() &&
                           store_.status(records.first()) == LibraryStatus::online &&
                           built(ActiveSheet::Kind::duplicates));
        connect(copies, &QAction::triggered, this, [this, id] {
            store_.setSheet(ActiveSheet(DuplicatesRequest{QUuid::createUuid(), id}));
        });
        QAction* remove = menu->addAction(moravela::tr("Delete the Library…"));
        remove->setObjectName(QStringLiteral("destructive"));
        remove->setEnabled(built(ActiveSheet::Kind::deleteLibrary));
        QFont font = remove->font();
        font.setBold(true);
        remove->setFont(font);
        connect(remove, &QAction::triggered, this, [this, id] {
            store_.setSheet(ActiveSheet(DeleteLibraryRequest{QUuid::createUuid(), id}));
        });
    }
    return menu;
}

void ContentView::openRowMenu(const QPoint& viewportPos, bool keyboard) {
    // The menu key carries no useful position, so the current row is taken instead and the menu
    // opens at the middle of its cell. A mouse click on the empty part of the table opens nothing.
    QModelIndex index = keyboard ? table_->currentIndex() : table_->indexAt(viewportPos);
    if (!index.isValid()) {
        return;
    }
    QMenu* menu = rowMenu(idsForRow(index.row()), this);
    if (!menu) {
        return;
    }
    // popup() does not wait for a choice, so the menu has to delete itself once closed; until then
    // this view owns it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint at = keyboard ? table_->visualRect(index).center() : viewportPos;
    menu->popup(table_->viewport()->mapToGlobal(at));
}

QMenu* ContentView::diskMenu(const QString& volumeID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("diskMenu"));
    const bool online = store_.isOnline(volumeID);
    QAction* scan = menu->addAction(moravela::tr("Scan This Disk"));
    // Scanning needs the disk connected and no other scan running; reindexing below asks only for
    // the disk.
    scan->setEnabled(online && !store_.isScanning());
    connect(scan, &QAction::triggered, this, [this, volumeID] { store_.scan(volumeID); });
    QAction* reindex = menu->addAction(moravela::tr("Reindex This Disk"));
    reindex->setEnabled(online);
    reindex->setToolTip(
        moravela::tr("Lists the files of this disk (name and size) so Moravela "
                     "finds copies and missing files there even when Spotlight "
                     "can't search it."));
    // QMenu shows no tooltips of its actions unless told to.
    menu->setToolTipsVisible(true);
    connect(reindex, &QAction::triggered, this,
            [this, volumeID] { store_.refreshVolumeIndexes({volumeID}); });
    menu->addSeparator();
    QAction* remove = menu->addAction(moravela::tr("Remove from Catalog"));
    remove->setObjectName(QStringLiteral("destructive"));
    connect(remove, &QAction::triggered, this, [this, volumeID] {
        // If the disk to be removed is the current choice, the sidebar goes back to the default
        // item first, so the table is not left filtered by a disk that is gone.
        if (sidebar() == SidebarItem::volume(volumeID)) {
            setSidebar({});
        }
        store_.removeVolume(volumeID);
    });
    return menu;
}

void ContentView::openDiskMenu(const QPoint& pos) {
    const QModelIndex index = sidebarList_->indexAt(pos);
    const std::optional<VolumeRecord> volume = sidebarModel_->volume(index.row());
    if (!index.isValid() || !volume) {
        return;
    }
    QMenu* menu = diskMenu(volume->id, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(sidebarList_->viewport()->mapToGlobal(pos));
}

// No selection stands for the whole catalog, as the heading of the export menu says.
QList<LibraryRecord> ContentView::selectedRecords() const {
    return selection_.isEmpty() ? store_.libraries() : store_.records(selection_);
}

void ContentView::rebuildExportMenu() {
    // clear() also deletes the actions this menu owns, and their connections with them, so opening
    // it again and again does not pile them up.
    exportMenu_->clear();
    exportMenu_->addSection(selection_.isEmpty()
                                ? moravela::tr("All libraries")
                                : trf("%d selected", static_cast<int>(selection_.size())));
    connect(exportMenu_->addAction(moravela::tr("Catalog as CSV…")), &QAction::triggered, this,
            [this] { exportCatalog(ExportFormat::catalogCSV); });
    connect(exportMenu_->addAction(moravela::tr("Catalog as JSON…")), &QAction::triggered, this,
            [this] { exportCatalog(ExportFormat::catalogJSON); });
    connect(exportMenu_->addAction(moravela::tr("Media Issues as CSV…")), &QAction::triggered, this,
            [this] { exportCatalog(ExportFormat::issuesCSV); });
}

// Test code or another host can replace the export's outside steps: if the hook has a chooseFile,
// its whole set is used, otherwise the standard one for this window.
void ContentView::exportCatalog(ExportFormat format) {
    // The selected libraries, hidden ones included; with none selected, the whole catalog
    // whatever the filters list.
    const CatalogExportPanel::Seams seams = hooks().exportPanel.chooseFile
                                                ? hooks().exportPanel
                                                : CatalogExportPanel::standardSeams(window());
    CatalogExportPanel::run(format, selectedRecords(), store_, seams);
}

// ---- Moved archives -----------------------------------------------------------------------

void ContentView::relinkAllMoved() {
    // A second click while a run goes on is ignored: the run visits every folder once.
    if (relinking_ || !hooks().relinkMovedArchive) {
        return;
    }
    // Taken at once, so that a click before the store's look for Final Cut Pro comes back is
    // ignored too; nothing is relinked while the editor runs.
    relinking_ = true;
    // The answer may come later, so the rest runs in the callback. relinking_ is lowered on both
    // ways out: here when the editor runs, otherwise in relinkNext() at the end of the list.
    store_.refreshFinalCutRunning(this, [this](bool running) {
        if (running) {
            relinking_ = false;
            return;
        }
        // The ids are taken once, at the start; an archive that is found to have moved during the
        // run waits for the next click.
        relinkNext(store_.movedArchives().keys());
    });
}

// Relinks one archive and goes on with the rest when the hook reports back, so they run one after
// the other. With A, B and C it starts A while the callback holds B and C, and the call with an
// empty list ends the run. The hook has to call back for each archive, because the button is
// ignored until then.
void ContentView::relinkNext(QStringList ids) {
    if (ids.isEmpty()) {
        relinking_ = false;
        return;
    }
    const QString id = ids.takeFirst();
    // The view may be deleted while an archive is being relinked, for instance by a switch of
    // mode. The callback then finds a null pointer and the run ends there.
    QPointer<ContentView> self(this);
    hooks().relinkMovedArchive(store_, id, [self, ids] {
        if (self) {
            self->relinkNext(ids);
        }
    });
}

}  // namespace moravela
