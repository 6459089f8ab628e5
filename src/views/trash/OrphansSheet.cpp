/*
 * Searches the connected disks for files that no online library refers to, lists them and moves
 * chosen ones to the Moravela trash. start() runs the search on a worker and moveSelected() the
 * moves; their answers come back through finished() and finishMove(), which replace files_ and the
 * table rows. refresh() derives the texts, the visible page and the enabled buttons from files_,
 * scanning_, moving_ and errors_, so a change to any of these is followed by a call to it. The
 * workers hold copies and a guarded pointer, so the sheet may be closed while they run.
 */
#include "views/trash/OrphansSheet.h"

#include <QAbstractTableModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "engines/scanning/RushInventory.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/SheetParts.h"

namespace moravela {

namespace {

constexpr int kShownErrors = 5;
constexpr int kRedrawMs = 300;

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/a.mov" has its slash at 0 and gives "/" instead of an empty folder; "/Volumes/A/a.mov" gives
// "/Volumes/A".
QString folderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

// The orphans in the order the search returned them; the columns do not sort.
class OrphanTableModel final : public SheetParts::RowsTableModel<OrphanFile> {
  public:
    // The order matches the titles given to the constructor; the last entry, columns, is the
    // number of columns, 4.
    enum Column { name, folder, size, modified, columns };

    explicit OrphanTableModel(QObject* parent = nullptr)
        : RowsTableModel({"Name", "Folder", "Size", "Modified"}, parent) {}

    void setFiles(const QList<OrphanFile>& files) {
        // The reset makes views drop what they know of the old rows, the selection included.
        beginResetModel();
        rows_ = files;
        endResetModel();
    }
    const OrphanFile& file(int row) const { return rows_.at(row); }

    QVariant data(const QModelIndex& index, int role) const override {
        const OrphanFile* row = rowAt(index);
        if (row == nullptr) {
            return {};
        }
        const OrphanFile& file = *row;
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
                case name:
                    return lastComponent(file.path);
                case folder:
                    return folderOf(file.path);
                case size:
                    return byteCountText(file.size);
                case modified:
                    return file.modified ? formatDate(*file.modified, false) : QStringLiteral("—");
                default:
                    return {};
            }
        }
        if (role == Qt::ToolTipRole && index.column() == name) {
            return file.path;
        }
        if (role == Qt::ForegroundRole && index.column() != name && index.column() != size) {
            return SystemColors::secondary(QGuiApplication::palette());
        }
        if (role == Qt::TextAlignmentRole && index.column() == size) {
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    }
};

int OrphansSheet::offlineLibraries(const CatalogStore& store) {
    int count = 0;
    for (const LibraryRecord& record : store.libraries()) {
        if (store.status(record) != LibraryStatus::online) {
            ++count;
        }
    }
    return count;
}

// Everything the slots and refresh() use is created before start() at the end, because start() can
// call finished() directly.
OrphansSheet::OrphansSheet(CatalogStore& store, QWidget* parent, Seams seams)
    : QDialog(parent), store_(store), seams_(std::move(seams)) {
    using namespace SheetParts;
    // Seams left empty get the real collector and file manager, so a caller can replace either one
    // alone.
    if (!seams_.collect) {
        seams_.collect = [](const QString& path) { return RushExporter::collect(path, {}); };
    }
    if (!seams_.reveal) {
        seams_.reveal = [this](const QStringList& paths) {
            RevealInFileManager::show(this, paths);
        };
    }
    setObjectName(QStringLiteral("orphansSheet"));
    setWindowTitle(moravela::tr("Orphan Rushes"));
    setFixedWidth(720);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    column->addLayout(
        header(this, Symbol::questionmarkFolderFill, moravela::tr("Orphan Rushes"), &header_));

    QLabel* explanation = plainLabel(this, Brand::captionFont());
    explanation->setWordWrap(true);
    explanation->setText(
        moravela::tr("Videos and sounds on the connected disks that no library in the catalog "
                     "uses. Check before removing anything: another editing app may use them."));
    setTone(explanation, Tone::secondary);
    column->addWidget(explanation);

    const SheetParts::WarningLine warning = SheetParts::warningLine(this);
    warning_ = warning.row;
    warningText_ = warning.text;
    column->addWidget(warning_);

    area_ = new QStackedWidget(this);
    area_->setFixedHeight(260);
    auto* searching = new QWidget(area_);
    auto* searchingRow = new QHBoxLayout(searching);
    searchingRow->setContentsMargins(0, 0, 0, 0);
    searchingRow->setSpacing(8);
    auto* spinner = new QProgressBar(searching);
    spinner->setRange(0, 0);  // a busy indicator: no amount is known
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 10);
    searchingRow->addWidget(spinner, 0, Qt::AlignTop);
    progressText_ = plainLabel(searching, Brand::captionFont());
    progressText_->setObjectName(QStringLiteral("orphansProgress"));
    setTone(progressText_, Tone::secondary);
    // The progress text changes length as the search goes on; ignoring its width keeps it from
    // pushing the layout about.
    progressText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    searchingRow->addWidget(progressText_, 1, Qt::AlignTop);
    // The first page has index 0 and the table index 1; refresh() picks them by number, so the
    // order of adding counts.
    area_->addWidget(searching);

    model_ = new OrphanTableModel(this);
    table_ = new QTableView(area_);
    table_->setObjectName(QStringLiteral("orphansTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    QHeaderView* columns = table_->horizontalHeader();
    columns->setSectionResizeMode(OrphanTableModel::name, QHeaderView::Stretch);
    columns->setSectionResizeMode(OrphanTableModel::folder, QHeaderView::Stretch);
    columns->setSectionResizeMode(OrphanTableModel::size, QHeaderView::Fixed);
    columns->setSectionResizeMode(OrphanTableModel::modified, QHeaderView::Fixed);
    columns->resizeSection(OrphanTableModel::size, 80);
    columns->resizeSection(OrphanTableModel::modified, 100);
    area_->addWidget(table_);
    column->addWidget(area_);

    errorText_ = plainLabel(this, Brand::captionFont());
    errorText_->setObjectName(QStringLiteral("orphansErrors"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(errorText_, Tone::orange);
    column->addWidget(errorText_);

    auto* buttons = new QHBoxLayout;
    show_ = button(this, moravela::tr("Show in Finder"));
    move_ = button(this, moravela::tr("Move to the Moravela Trash"));
    last_ = button(this, moravela::tr("Stop"));
    // Return presses the last button, Stop or Done; nothing that moves files answers it.
    last_->setDefault(true);
    buttons->addWidget(show_);
    buttons->addWidget(move_);
    buttons->addStretch(1);
    buttons->addWidget(last_);
    column->addLayout(buttons);

    connect(show_, &QPushButton::clicked, this, [this] { seams_.reveal(selection()); });
    connect(move_, &QPushButton::clicked, this, &OrphansSheet::moveSelected);
    // One button serves as Stop and Done; scanning_ decides at the click, as it does for the label
    // in refresh().
    connect(last_, &QPushButton::clicked, this, [this] {
        if (scanning_) {
            stop();
        } else {
            accept();
        }
    });
    // setModel() creates the selection model, so this connection has to come after it.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OrphansSheet::refresh);
    // A change of libraries or disks renews the warning and the buttons; the search is not run
    // again.
    connect(&store_, &CatalogStore::librariesChanged, this, &OrphansSheet::refresh);
    connect(&store_, &CatalogStore::mountedChanged, this, &OrphansSheet::refresh);
    connect(&store_, &CatalogStore::presenceChanged, this, &OrphansSheet::refresh);

    redraw_ = new QTimer(this);
    redraw_->setInterval(kRedrawMs);
    connect(redraw_, &QTimer::timeout, this, &OrphansSheet::drawProgress);

    start();
    refresh();
}

OrphansSheet::~OrphansSheet() {
    // A window closed from elsewhere (another sheet asked for) ends its search too.
    token_->cancel();
}

void OrphansSheet::start() {
    // The paths are collected here on the main thread; the worker gets plain copies and does not
    // touch the store.
    QStringList libraries;
    for (const LibraryRecord& record : store_.libraries()) {
        if (store_.status(record) == LibraryStatus::online) {
            libraries << store_.path(record);
        }
    }
    const QList<MountedVolume> disks = store_.mounted().values();
    auto collect = seams_.collect;
    auto progress = progress_;
    auto token = token_;
    QPointer<OrphansSheet> self(this);
    const bool started = store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [libraries, disks, collect, progress, token] {
            // The set is gathered whole, stop or not: a partial one would list files in use.
            QSet<QString> referenced;
            for (const QString& library : libraries) {
                for (const RushItem& rush : collect(library)) {
                    // The source path of each rush goes into a set, so a file used by several
                    // libraries is held once.
                    referenced.insert(rush.sourcePath);
                }
            }
            return OrphanFinder::scan(disks, referenced, *token, *progress);
        },
        [self](QList<OrphanFile> files) {
            // Null once the sheet is destroyed; the answer is then dropped.
            if (self) {
                self->finished(std::move(files));
            }
        });
    if (started) {
        redraw_->start();
        drawProgress();
    } else {
        // No job was taken, so the sheet ends its search state here with an empty list; otherwise
        // it would stay on the progress page.
        finished({});
    }
}

void OrphansSheet::finished(QList<OrphanFile> files) {
    redraw_->stop();
    files_ = std::move(files);
    model_->setFiles(files_);
    scanning_ = false;
    refresh();
}

// Asks the search to end and changes nothing else: scanning_ stays true, and the button reads
// Stop, until the answer reaches finished(). The rushes of all the online libraries are still
// gathered first, so this can take a while.
void OrphansSheet::stop() {
    token_->cancel();
}

QStringList OrphansSheet::selection() const {
    QStringList paths;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        paths << model_->file(index.row()).path;
    }
    return paths;
}

void OrphansSheet::select(const QStringList& paths) {
    QItemSelection rows;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (paths.contains(model_->file(row).path)) {
            // The range spans all columns, 0 to 3, because selectedRows() in selection() returns
            // rows that are selected in full.
            rows.select(model_->index(row, 0), model_->index(row, OrphanTableModel::columns - 1));
        }
    }
    // Replaces the former selection; paths not in the list are passed over, and with no match
    // nothing stays selected.
    table_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
}

void OrphansSheet::moveSelected() {
    const QStringList chosen = selection();
    if (chosen.isEmpty() || moving_) {
        return;
    }
    // Set before refresh(), so Move and the closing button are disabled for the length of the job.
    moving_ = true;
    errors_.clear();
    refresh();
    // The moves and the look at what is left run on a worker; the list follows the answer.
    struct Outcome {
        QStringList errors;
        QSet<QString> gone;  // chosen paths where nothing is left
    };
    const QString reason = moravela::tr("Orphan rush");
    QPointer<OrphansSheet> self(this);
    // Taken apart from the sheet: the answer needs the store even when self is null, so the store
    // must outlive the job.
    CatalogStore* store = &store_;
    const bool started = store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [chosen, reason] {
            Outcome outcome;
            // One failure does not end the loop; it adds a line with the file's name and the
            // message, and the next path is tried.
            for (const QString& path : chosen) {
                const Result<TrashItem> moved = MoraTrash::move(path, reason);
                if (!moved) {
                    outcome.errors
                        << lastComponent(path) + QStringLiteral(": ") + moved.failure().message();
                }
            }
            // The disk is asked after all the moves, and its answer decides, not the move results:
            // a file that failed to move because it had vanished gives an error line and still
            // leaves the list.
            const QHash<QString, CatalogStore::ItemLook> left = CatalogStore::lookAtItems(chosen);
            for (const QString& path : chosen) {
                if (!left.value(path).present) {
                    outcome.gone.insert(path);
                }
            }
            return outcome;
        },
        [self, store](const Outcome& outcome) {
            // The trash follows what happened on disk, also when the sheet is closed.
            store->reloadTrashItems();
            if (self) {
                self->finishMove(outcome.errors, outcome.gone);
            }
        });
    if (!started) {
        // No answer will come, so the flag is taken back here; left set, it would keep both
        // buttons disabled.
        moving_ = false;
        refresh();
    }
}

void OrphansSheet::finishMove(const QStringList& errors, const QSet<QString>& gone) {
    moving_ = false;
    errors_ = errors;
    // A file whose move failed is still there and stays listed; one that vanished leaves.
    QList<OrphanFile> kept;
    for (const OrphanFile& file : files_) {
        if (!gone.contains(file.path)) {
            kept.push_back(file);
        }
    }
    files_ = kept;
    model_->setFiles(files_);
    // The model reset dropped the selection without a selectionChanged signal, so the buttons need
    // this call.
    refresh();
}

// Called once when the search starts and then by the timer every 300 ms, so drawing does not
// depend on how fast the search moves on.
void OrphansSheet::drawProgress() {
    const QString text = progress_->prefix() + progress_->current();
    progressText_->setToolTip(text);
    progressText_->setText(
        progressText_->fontMetrics().elidedText(text, Qt::ElideMiddle, progressText_->width()));
}

void OrphansSheet::refresh() {
    qint64 total = 0;
    for (const OrphanFile& file : files_) {
        total += file.size;
    }
    header_->setText(scanning_ ? moravela::tr("Looking on the connected disks…")
                               : trf("%d files · %@", int(files_.size()), byteCountText(total)));
    const int offline = offlineLibraries(store_);
    warning_->setVisible(offline >= 1);
    warningText_->setText(
        trf("%d libraries are on a disconnected disk: their rushes may appear here.", offline));
    area_->setCurrentIndex(scanning_ ? 0 : 1);
    // While a search runs nothing counts as selected; during a move, showing files stays possible
    // but a second move does not.
    const bool selected = !scanning_ && table_->selectionModel()->hasSelection();
    show_->setEnabled(selected);
    move_->setEnabled(selected && !moving_);
    // Disabled during a move, so this button cannot close the sheet before the errors are shown.
    last_->setEnabled(!moving_);
    last_->setText(scanning_ ? moravela::tr("Stop") : moravela::tr("Done"));
    errorText_->setVisible(!errors_.isEmpty());
    errorText_->setText(errors_.mid(0, kShownErrors).join(QLatin1Char('\n')));
}

void OrphansSheet::keyPressEvent(QKeyEvent* event) {
    // The window closes only through "Done", never on Escape while a search runs.
    if (event->key() == Qt::Key_Escape) {
        // Accepted here, Escape does not reach QDialog, which would reject the dialog; this holds
        // after the search too.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace moravela
