/*
 * Shows the items of the application's trash in a table and in one row for each disk, and runs
 * putting back, emptying and erasing on a worker thread. The store's list is the source: an action
 * passes item ids to MoraTrash, then calls reload(), and the store's change signal refills the
 * model, restores the selection by id and rebuilds the disk rows. working_, errors_ and result_
 * are the shared state that refresh() turns into enabled buttons and visible lines, so a change to
 * them shows only after refresh(). The constructor builds the widgets and connects the signals
 * before it touches the trash folders.
 */
#include "views/trash/TrashSheet.h"

#include <QAbstractTableModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "engines/archive/ArchivePlaces.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/SheetParts.h"
#include "views/trash/MoraTrashAlert.h"

namespace moravela {

namespace {

// Limits the error lines drawn by refresh(); errors() still returns the whole list.
constexpr int kShownErrors = 5;

qint64 totalSize(const QList<TrashItem>& items) {
    qint64 sum = 0;
    for (const TrashItem& item : items) {
        sum += item.size;
    }
    return sum;
}

// The file jobs receive these ids instead of the items, so a worker does not depend on a list that
// a reload may replace.
QSet<QUuid> idsOf(const QList<TrashItem>& items) {
    QSet<QUuid> ids;
    for (const TrashItem& item : items) {
        ids.insert(item.id);
    }
    return ids;
}

// The count is narrowed to int because the format takes it as %d.
QString countAndSize(qsizetype count, qint64 bytes) {
    return trf("%d items · %@", int(count), byteCountText(bytes));
}

// The disk an item is shown under. An item on a disk that is not connected keeps the name its
// trashed path gives: a lookup would reach the start-up disk, which does not hold it.
QString diskColumnText(const TrashItem& item) {
    const MoraTrash::Disk disk = MoraTrash::disk(item);
    if (!disk.connected) {
        return disk.name;
    }
    return ArchivePlaces::volumeName(item.trashedPath);
}

}  // namespace

// The table's least width: with the window's margins, the window's least width.
constexpr int kTableWidth = 716;

// The table of every item, newest first; what each row shows is worked out once per reload.
class TrashTableModel final : public SheetParts::RowsTableModel<TrashItem> {
  public:
    // The order must match the titles given to the constructor below. The last value is no column
    // but their count, 5, used as a loop bound and, less one, as the last column's index.
    enum Column { name, disk, reason, size, date, columns };

    explicit TrashTableModel(QObject* parent = nullptr)
        : RowsTableModel({"Name", "Disk", "Reason", "Size", "Date"}, parent) {}

    // Resetting the model clears the view's selection, so the store's signal handlers read the
    // selected ids before this call and select them again after it.
    void setItems(const QList<TrashItem>& items) {
        beginResetModel();
        rows_ = TrashSheet::tableOrder(items);
        disks_.clear();
        // Walks the sorted rows_, not the incoming items, so that disks_[i] belongs to rows_[i].
        for (const TrashItem& item : rows_) {
            disks_.push_back(diskColumnText(item));
        }
        endResetModel();
    }
    const TrashItem& item(int row) const { return rows_.at(row); }
    // Gives -1 for an id no longer listed, which select() relies on to skip items that have left
    // the trash.
    int rowOf(const QUuid& id) const {
        for (int i = 0; i < rows_.size(); ++i) {
            if (rows_[i].id == id) {
                return i;
            }
        }
        return -1;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const TrashItem* row = rowAt(index);
        if (row == nullptr) {
            return {};
        }
        const TrashItem& item = *row;
        const int column = index.column();
        if (role == Qt::DisplayRole) {
            switch (column) {
                case name:
                    return item.displayName();
                case disk:
                    return disks_.at(index.row());
                case reason:
                    return item.reason;
                case size:
                    return byteCountText(item.size);
                case date:
                    return formatDate(item.date, true);
                default:
                    return {};
            }
        }
        // The name column may be narrower than its text, so its tooltip carries the full original
        // path, or explains why there is none.
        if (role == Qt::ToolTipRole && column == name) {
            return item.originalPath.isEmpty()
                       ? moravela::tr(
                             "Origin unknown: it can't be put back, only emptied or erased.")
                       : item.originalPath;
        }
        if (role == Qt::ForegroundRole && (column == disk || column == reason || column == date)) {
            return SystemColors::secondary(QGuiApplication::palette());
        }
        if (role == Qt::TextAlignmentRole && column == size) {
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    }

  private:
    // The disk name of each row, parallel to rows_. Kept here because data() is called at every
    // repaint, and finding the disk again each time would be wasteful.
    QStringList disks_;
};

// Groups by a linear search on the disk's name. Items on Beta, alpha and Beta again give two
// groups, Beta with the first and third item and alpha with the second; an empty list gives no
// group.
QList<TrashSheet::DiskGroup> TrashSheet::byDisk(const QList<TrashItem>& items) {
    QList<DiskGroup> groups;
    for (const TrashItem& item : items) {
        const MoraTrash::Disk disk = MoraTrash::disk(item);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const DiskGroup& g) { return g.disk == disk.name; });
        if (group == groups.end()) {
            // The first item found on a disk also decides the connected state of its group; later
            // items are only appended.
            groups.push_back({disk.name, {item}, disk.connected});
        } else {
            group->items.push_back(item);
        }
    }
    // An accented letter may be stored as one code point or as a letter plus a combining mark.
    // Composing both names first makes the two spellings sort alike.
    std::stable_sort(groups.begin(), groups.end(), [](const DiskGroup& a, const DiskGroup& b) {
        return QString::compare(a.disk.normalized(QString::NormalizationForm_C),
                                b.disk.normalized(QString::NormalizationForm_C),
                                Qt::CaseSensitive) < 0;
    });
    return groups;
}

QList<TrashItem> TrashSheet::tableOrder(const QList<TrashItem>& items) {
    // Sorts a copy, so the store's list keeps its own order. Items dated 3 May, 5 May and 3 May
    // come out as 5 May, then the two of 3 May in the order they came.
    QList<TrashItem> rows = items;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TrashItem& a, const TrashItem& b) { return a.date > b.date; });
    return rows;
}

// The order of the steps matters: widgets first, since refresh() writes to them; then the
// connections, so that reloads reach the table; then the work on the trash folders, whose outcome
// the final refresh() shows.
TrashSheet::TrashSheet(CatalogStore& store, QWidget* parent, Seams seams)
    : QDialog(parent), store_(store), seams_(std::move(seams)) {
    using namespace SheetParts;
    // Unset seams are filled in here, so the rest of the class can call both without testing them.
    if (!seams_.confirmErase) {
        seams_.confirmErase = &MoraTrashAlert::confirmErase;
    }
    if (!seams_.reveal) {
        seams_.reveal = [this](const QStringList& paths) {
            RevealInFileManager::show(this, paths);
        };
    }
    setObjectName(QStringLiteral("trashSheet"));
    setWindowTitle(moravela::tr("Moravela Trash"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    column->addLayout(
        header(this, Symbol::trashCircleFill, moravela::tr("Moravela Trash"), &header_));

    QLabel* explanation = plainLabel(this, Brand::captionFont());
    explanation->setWordWrap(true);
    explanation->setText(moravela::tr(
        "Files Moravela set aside stay here, on their own disk, until you empty this trash "
        "into each disk's Trash. Nothing is copied to your Mac. You can put them back where "
        "they were."));
    setTone(explanation, Tone::secondary);
    column->addWidget(explanation);

    disks_ = new QWidget(this);
    diskColumn_ = new QVBoxLayout(disks_);
    diskColumn_->setContentsMargins(0, 0, 0, 0);
    diskColumn_->setSpacing(6);
    column->addWidget(disks_);

    model_ = new TrashTableModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("trashTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->setFixedHeight(240);
    // The window is at least this wide and wider when the buttons' texts need it (French,
    // German): its least width follows its layout, so a button is never cut.
    table_->setMinimumWidth(kTableWidth);
    // The name takes what is left; the other columns are as wide as their texts, so a reason
    // or a date is never cut (the tooltip of a name gives its whole original path).
    QHeaderView* columns = table_->horizontalHeader();
    // A stretched last section would override the resize mode set below for the date column and
    // take room meant for the name.
    columns->setStretchLastSection(false);
    for (int c = 0; c < TrashTableModel::columns; ++c) {
        columns->setSectionResizeMode(
            c, c == TrashTableModel::name ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    column->addWidget(table_);

    resultRow_ = new QWidget(this);
    auto* resultLayout = new QHBoxLayout(resultRow_);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(6);
    resultLayout->addWidget(new SymbolIcon(
        Symbol::checkmarkCircleFill, 16, [](const QPalette& p) { return SystemColors::green(p); },
        resultRow_));
    resultText_ = plainLabel(resultRow_, Brand::calloutFont());
    resultText_->setObjectName(QStringLiteral("trashResult"));
    resultText_->setWordWrap(true);
    setTone(resultText_, Tone::green);
    resultLayout->addWidget(resultText_, 1);
    column->addWidget(resultRow_);

    errorText_ = plainLabel(this, Brand::captionFont());
    errorText_->setObjectName(QStringLiteral("trashErrors"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(errorText_, Tone::orange);
    column->addWidget(errorText_);

    auto* buttons = new QHBoxLayout;
    putBack_ = button(this, moravela::tr("Put Back"));
    show_ = button(this, moravela::tr("Show in Finder"));
    // This button and the next get their texts from refresh(), because the wording depends on
    // whether rows are selected.
    toTrash_ = button(this, QString());
    erase_ = button(this, QString());
    setTone(erase_, Tone::red);
    done_ = button(this, moravela::tr("Done"));
    // Return closes the window; nothing that moves or erases files answers it.
    done_->setDefault(true);
    buttons->addWidget(putBack_);
    buttons->addWidget(show_);
    buttons->addStretch(1);
    buttons->addWidget(toTrash_);
    buttons->addWidget(erase_);
    buttons->addWidget(done_);
    column->addLayout(buttons);

    connect(putBack_, &QPushButton::clicked, this, &TrashSheet::putBack);
    // Walks the store's list instead of the chosen set, so the paths come in list order; a set of
    // ids has none. It reveals where the files are now, not where they came from.
    connect(show_, &QPushButton::clicked, this, [this] {
        QStringList paths;
        const QSet<QUuid> chosen = selection();
        for (const TrashItem& item : store_.trashItems()) {
            if (chosen.contains(item.id)) {
                paths << item.trashedPath;
            }
        }
        seams_.reveal(paths);
    });
    // The targets are worked out at the click, from the selection of that moment.
    connect(toTrash_, &QPushButton::clicked, this, [this] { emptyToTrash(targets()); });
    connect(erase_, &QPushButton::clicked, this, [this] { erase(targets()); });
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    // Must follow setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TrashSheet::refresh);
    // The ids are read before setItems() clears the selection. refresh() comes last, because the
    // rebuilt disk rows start with enabled buttons and a job may be running.
    connect(&store_, &CatalogStore::trashItemsChanged, this, [this] {
        const QSet<QUuid> kept = selection();
        model_->setItems(store_.trashItems());
        select(kept);
        rebuildDiskRows();
        refresh();
    });
    // The items are the same, but a disk coming or going changes their disk names and whether a
    // disk row offers buttons, so both are computed again.
    connect(&store_, &CatalogStore::mountedChanged, this, [this] {
        const QSet<QUuid> kept = selection();
        model_->setItems(store_.trashItems());
        select(kept);
        rebuildDiskRows();
        refresh();
    });

    // Files found in the trash folders without a record are listed before anything else.
    QStringList roots;
    for (const MountedVolume& volume : store_.mounted()) {
        roots << volume.url;
    }
    // Empty until the job fills it from the other thread. It is read right after
    // runOffMainThread(), which therefore has to return only once the job has ended.
    std::optional<Result<int>> adopted;
    // Set by hand around the job: a store signal handled meanwhile calls refresh(), which then
    // keeps the file actions disabled.
    working_ = true;
    MoraTrashAlert::runOffMainThread([&] { adopted = MoraTrash::adoptUnlisted(roots); });
    working_ = false;
    if (!adopted->ok()) {
        errors_ << adopted->failure().message();
    }
    model_->setItems(store_.trashItems());
    // The adopted files were recorded by the job, so the store has to read its list again before
    // they can appear.
    reload();
    // Runs after the reload because it searches the store's items, and before the last refresh()
    // so that its result and errors are shown.
    finishInterruptedErasing();
    rebuildDiskRows();
    refresh();
}

void TrashSheet::finishInterruptedErasing() {
    // The user confirmed these erasures before they were stopped (a crash, a disk pulled out):
    // what is left can only be erased, so the window finishes the job and says so.
    QList<TrashItem> interrupted;
    for (const TrashItem& item : store_.trashItems()) {
        // An item on a disk that is away stays marked as erasing, and gets its turn when the
        // window is next opened with that disk connected.
        if (item.erasing && MoraTrash::disk(item).connected) {
            interrupted.push_back(item);
        }
    }
    if (interrupted.isEmpty()) {
        return;
    }
    std::optional<Result<MoraTrash::EraseResult>> erased;
    working_ = true;
    MoraTrashAlert::runOffMainThread(
        [&, ids = idsOf(interrupted)] { erased = MoraTrash::eraseForever(ids); });
    working_ = false;
    if (erased->ok()) {
        // Appended, not assigned: errors_ may already hold the failure from adopting unlisted
        // files.
        errors_ << (*erased)->errors;
        // With nothing erased there is no result line, only the errors that explain it.
        if ((*erased)->erased >= 1) {
            result_ = trf("Finished erasing %d items whose erasing was interrupted: %@",
                          (*erased)->erased, (*erased)->summary());
        }
    } else {
        errors_ << erased->failure().message();
    }
    reload();
}

TrashSheet::~TrashSheet() = default;

QAbstractItemModel* TrashSheet::model() const {
    return model_;
}

QSet<QUuid> TrashSheet::selection() const {
    QSet<QUuid> ids;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        ids.insert(model_->item(index.row()).id);
    }
    return ids;
}

// Replaces the whole selection. Ids without a row are skipped, so an empty set, as the actions
// pass after their work, simply clears it.
void TrashSheet::select(const QSet<QUuid>& ids) {
    QItemSelection rows;
    for (const QUuid& id : ids) {
        const int row = model_->rowOf(id);
        if (row >= 0) {
            // selectedRows() counts a row only when each of its columns is selected, so the range
            // runs from column 0 to 4; selecting the name cell alone would leave selection()
            // empty.
            rows.select(model_->index(row, 0), model_->index(row, TrashTableModel::columns - 1));
        }
    }
    table_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
}

// No selection means the whole trash, items on disconnected disks included. refresh() words the
// two buttons to match this choice.
QList<TrashItem> TrashSheet::targets() const {
    const QSet<QUuid> chosen = selection();
    if (chosen.isEmpty()) {
        return store_.trashItems();
    }
    QList<TrashItem> items;
    for (const TrashItem& item : store_.trashItems()) {
        if (chosen.contains(item.id)) {
            items.push_back(item);
        }
    }
    return items;
}

// Refreshes once with the flag set, so the buttons are disabled before the job starts. The flag is
// cleared without a second refresh: the caller must reload and refresh itself. The job runs off
// the main thread and must not touch widgets.
void TrashSheet::work(const std::function<void()>& job) {
    working_ = true;
    refresh();
    MoraTrashAlert::runOffMainThread(job);
    working_ = false;
}

// Only asks the store to read its list again; the table and the disk rows follow through the
// handler of trashItemsChanged.
void TrashSheet::reload() {
    store_.reloadTrashItems();
}

void TrashSheet::putBack() {
    const QSet<QUuid> chosen = selection();
    if (chosen.isEmpty()) {
        return;
    }
    std::optional<Result<QStringList>> restored;
    work([&] { restored = MoraTrash::restore(chosen); });
    // The first star opens the optional, the second the Result. A successful call can still carry
    // messages, so both outcomes end up as the list of errors.
    errors_ = restored->ok() ? **restored : QStringList{restored->failure().message()};
    reload();
    select({});
    refresh();
}

void TrashSheet::emptyToTrash(const QList<TrashItem>& items) {
    std::optional<Result<MoraTrash::EmptyResult>> emptied;
    // idsOf() runs before the job starts, so the worker holds its own set and never reads the
    // caller's list.
    work([&, ids = idsOf(items)] { emptied = MoraTrash::emptyToSystemTrashReport(ids); });
    // Only what moved is counted; the disks whose items stayed are named.
    result_.reset();
    if (emptied->ok()) {
        errors_ = (*emptied)->errors;
        // An empty summary leaves the result unset, and refresh() then hides its row instead of
        // showing a bare check mark.
        if (const QString summary = (*emptied)->summary(); !summary.isEmpty()) {
            result_ = summary;
        }
    } else {
        errors_ = QStringList{emptied->failure().message()};
    }
    reload();
    select({});
    refresh();
}

void TrashSheet::erase(const QList<TrashItem>& items) {
    // The empty test comes first, so the alert never opens for nothing. A refusal returns before
    // any change: the selection and the previous messages stay.
    if (items.isEmpty() || !seams_.confirmErase(items)) {
        return;
    }
    std::optional<Result<MoraTrash::EraseResult>> erased;
    work([&, ids = idsOf(items)] { erased = MoraTrash::eraseForever(ids); });
    if (erased->ok()) {
        errors_ = (*erased)->errors;
        // Partial success shows both lines: with three items chosen, one erased and two failed,
        // the result tells of the one and errors_ holds what was reported for the others.
        if ((*erased)->erased >= 1) {
            result_ = (*erased)->summary();
        } else {
            result_.reset();
        }
    } else {
        errors_ = QStringList{erased->failure().message()};
        result_.reset();
    }
    reload();
    select({});
    refresh();
}

// Builds the rows anew from the store's list. Call refresh() afterwards, since new buttons do not
// know whether a job is running.
void TrashSheet::rebuildDiskRows() {
    using namespace SheetParts;
    // takeAt() hands over the layout item but not its widget, so both are deleted. The labels and
    // buttons are children of the row and go with it.
    while (QLayoutItem* item = diskColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The pointers kept here led into the rows just deleted, and refresh() follows them.
    diskRowWidgets_.clear();
    const QList<DiskGroup> groups = byDisk(store_.trashItems());
    for (const DiskGroup& group : groups) {
        auto* row = new QWidget(disks_);
        row->setObjectName(QStringLiteral("trashDiskRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        // The selector by object name keeps the background and the round corners off the labels
        // and buttons inside the row.
        row->setStyleSheet(
            QStringLiteral("#trashDiskRow { border-radius: 8px; "
                           "background: rgba(128, 128, 128, 15); }"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(10);
        layout->addWidget(new SymbolIcon(
            Symbol::externaldrive, 18, [](const QPalette&) { return Brand::cyan(); }, row));
        QLabel* name = plainLabel(row, Brand::calloutFont(QFont::DemiBold));
        name->setText(group.disk);
        layout->addWidget(name);
        QLabel* summary = plainLabel(row, Brand::calloutFont());
        summary->setText(countAndSize(group.items.size(), totalSize(group.items)));
        setTone(summary, Tone::secondary);
        layout->addWidget(summary);
        layout->addStretch(1);
        // Its pointers start as null. A connected disk fills the two buttons, a disconnected one
        // the label, and refresh() relies on null to tell a missing button.
        DiskRowWidgets widgets;
        widgets.disk = group.disk;
        widgets.summary = summary;
        if (group.connected) {
            widgets.toTrash = button(row, moravela::tr("Move to This Disk's Trash"));
            widgets.erase = button(row, moravela::tr("Erase Permanently…"));
            setTone(widgets.erase, Tone::red);
            // Each button keeps its own copy of the list, because group ends with this function.
            // The copy stays current because the rows are rebuilt whenever the store reports a
            // change.
            const QList<TrashItem> items = group.items;
            connect(widgets.toTrash, &QPushButton::clicked, this,
                    [this, items] { emptyToTrash(items); });
            connect(widgets.erase, &QPushButton::clicked, this, [this, items] { erase(items); });
            layout->addWidget(widgets.toTrash);
            layout->addWidget(widgets.erase);
        } else {
            widgets.disconnected = plainLabel(row, Brand::calloutFont());
            widgets.disconnected->setText(moravela::tr("Disconnected: kept for later"));
            setTone(widgets.disconnected, Tone::secondary);
            layout->addWidget(widgets.disconnected);
        }
        diskColumn_->addWidget(row);
        diskRowWidgets_.push_back(widgets);
    }
    disks_->setVisible(!groups.isEmpty());
}

// Draws the header, the buttons and the messages from the store, the selection, working_, result_
// and errors_, changing none of them, so it can be called at any time once the widgets exist.
void TrashSheet::refresh() {
    const QList<TrashItem>& items = store_.trashItems();
    header_->setText(items.isEmpty() ? moravela::tr("Empty")
                                     : countAndSize(items.size(), totalSize(items)));
    const bool selected = table_->selectionModel()->hasSelection();
    putBack_->setEnabled(selected && !working_);
    // Not tied to working_: showing files moves nothing, so it stays available during a job.
    show_->setEnabled(selected);
    toTrash_->setText(selected ? moravela::tr("Selection to Its Disk's Trash")
                               : moravela::tr("Move to Each Disk's Trash"));
    erase_->setText(selected ? moravela::tr("Erase Selection Permanently…")
                             : moravela::tr("Erase Permanently…"));
    toTrash_->setEnabled(!items.isEmpty() && !working_);
    erase_->setEnabled(!items.isEmpty() && !working_);
    for (const DiskRowWidgets& row : std::as_const(diskRowWidgets_)) {
        for (QPushButton* b : {row.toTrash, row.erase}) {
            if (b) {
                b->setEnabled(!working_);
            }
        }
    }
    // Keeps the button from closing the window while a job is still to hand its outcome back to
    // it.
    done_->setEnabled(!working_);
    resultRow_->setVisible(result_.has_value());
    resultText_->setText(result_.value_or(QString()));
    errorText_->setVisible(!errors_.isEmpty());
    // With seven errors the first five are drawn, one to a line; mid() returns the whole list when
    // it is shorter.
    errorText_->setText(errors_.mid(0, kShownErrors).join(QLatin1Char('\n')));
}

void TrashSheet::keyPressEvent(QKeyEvent* event) {
    // The window closes only through "Done": Escape must not dismiss it mid-decision.
    if (event->key() == Qt::Key_Escape) {
        // Accepted and not passed on: QDialog would answer Escape by rejecting the dialog. Other
        // keys still reach it, so Return can press the default button.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace moravela
