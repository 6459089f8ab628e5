/*
 * Chooses the widget for each mode and implements PlainModeView. make() tries the factory
 * registered for the mode and otherwise builds ContentView or CheckupView. PlainModeView stacks a
 * library table with the empty-catalog view and switches between them as the store's libraries
 * change. Its row menu carries out nothing itself: each item fills in a request and hands it to
 * the store through setSheet().
 */
#include "views/ModeViews.h"

#include <QHeaderView>
#include <QMenu>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/CheckupView.h"
#include "views/ContentView.h"
#include "views/EmptyCatalogView.h"
#include "views/JobsBar.h"
#include "views/LibraryListModel.h"
#include "views/StatusBar.h"

namespace moravela {

namespace ModeViews {

namespace {
// Returns a reference, so set() can assign through it. Being local statics, the factories are
// built at first use, whatever the initialization order of other files.
ModeFactory& slot(AppMode mode) {
    static ModeFactory checkup;
    static ModeFactory advanced;
    return mode == AppMode::advanced ? advanced : checkup;
}

int& generationSlot(AppMode mode) {
    static int checkup = 0;
    static int advanced = 0;
    return mode == AppMode::advanced ? advanced : checkup;
}

}  // namespace

void set(AppMode mode, ModeFactory factory) {
    slot(mode) = std::move(factory);
    // Goes up even if the new factory is empty, which brings the built-in view back. Two calls for
    // one mode take its count from 0 to 2, and the other mode's count stays as it was.
    ++generationSlot(mode);
}

int generation(AppMode mode) {
    return generationSlot(mode);
}

ModeFactory factory(AppMode mode) {
    return slot(mode);
}

QWidget* make(AppMode mode, CatalogStore& store, QToolBar& toolbar, QWidget* parent) {
    // An empty std::function tests false, and a factory may also return null to decline; both lead
    // to the built-in view below.
    if (const ModeFactory& build = slot(mode)) {
        if (QWidget* view = build(store, toolbar, parent)) {
            return view;
        }
    }
    if (mode == AppMode::advanced) {
        return new ContentView(store, toolbar, parent);
    }
    return new CheckupView(store, toolbar, parent);
}

}  // namespace ModeViews

// Members are initialized in the order the class declares them, so stack_ has to stay declared
// before empty_ and table_, which take it as parent.
PlainModeView::PlainModeView(CatalogStore& store, AppMode mode, QWidget* parent)
    : QWidget(parent),
      store_(store),
      mode_(mode),
      stack_(new QStackedWidget(this)),
      empty_(new EmptyCatalogView(store, stack_)),
      table_(new QTableView(stack_)),
      model_(new LibraryListModel(store, this)),
      jobs_(new JobsBar(store, this)),
      status_(new StatusBar(store, this)) {
    setObjectName(mode == AppMode::advanced ? QStringLiteral("advancedView")
                                            : QStringLiteral("checkupView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setShowGrid(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(LibraryListModel::name, QHeaderView::Stretch);
    table_->horizontalHeader()->setDefaultSectionSize(180);
    stack_->addWidget(empty_);
    stack_->addWidget(table_);
    column->addWidget(stack_, 1);
    column->addWidget(jobs_);
    column->addWidget(status_);
    // The model connected to this signal earlier, in its own constructor, so its rows are already
    // reloaded when showContent() brings the table forward.
    connect(&store_, &CatalogStore::librariesChanged, this, &PlainModeView::showContent);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table_->indexAt(at);
        if (QMenu* menu = index.isValid() ? rowMenu(index.row()) : nullptr) {
            // rowMenu() leaves ownership to its caller. popup() returns at once, so the menu is
            // left to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // For a scroll area the requested position is in viewport coordinates, not those of
            // the table with its header.
            menu->popup(table_->viewport()->mapToGlobal(at));
        }
    });
    showContent();
}

QMenu* PlainModeView::rowMenu(int row) {
    // A row out of range gives an invalid index, whose data converts to an empty id and ends in
    // null.
    const QString id = model_->index(row, 0).data(LibraryListModel::idRole).toString();
    if (id.isEmpty()) {
        return nullptr;
    }
    // Must happen before selectedIDs() is read. With rows 1 to 3 selected, a click on row 2 keeps
    // all three, while a click on row 5 leaves only row 5.
    if (!table_->selectionModel()->isRowSelected(row, QModelIndex())) {
        table_->selectRow(row);
    }
    const QSet<QString> ids = selectedIDs();
    auto* menu = new QMenu(table_);
    QAction* remove = menu->addAction(moravela::tr("Delete the Library…"));
    remove->setObjectName(QStringLiteral("deleteLibraryAction"));
    // The menu items capture their ids by value. A reload while the menu is open resets the
    // selection, yet the items still act on what was chosen when it was built.
    connect(remove, &QAction::triggered, this, [this, id] {
        DeleteLibraryRequest request;
        request.libraryID = id;
        store_.setSheet(ActiveSheet(request));
    });
    // Each request carries a fresh id, so the sheet opens afresh.
    QAction* clean = menu->addAction(moravela::tr("Clean…"));
    clean->setObjectName(QStringLiteral("cleanAction"));
    connect(clean, &QAction::triggered, this, [this, ids] {
        CleanRequest request;
        request.libraryIDs = ids;
        store_.setSheet(ActiveSheet(request));
    });
    QAction* backups = menu->addAction(moravela::tr("Delete Selected Backups…"));
    backups->setObjectName(QStringLiteral("deleteBackupsAction"));
    connect(backups, &QAction::triggered, this, [this, ids] {
        BackupCleanupRequest request;
        request.selection = ids;
        store_.setSheet(ActiveSheet(request));
    });
    return menu;
}

QSet<QString> PlainModeView::selectedIDs() const {
    QSet<QString> ids;
    // selectedRows() gives one index for each fully selected row; a set keeps no order, so callers
    // cannot rely on the table's.
    for (const QModelIndex& row : table_->selectionModel()->selectedRows()) {
        ids.insert(row.data(LibraryListModel::idRole).toString());
    }
    return ids;
}

bool PlainModeView::showsEmptyCatalog() const {
    return stack_->currentWidget() == empty_;
}

void PlainModeView::showContent() {
    // The cast gives both branches a common type; the two widget pointers do not convert to each
    // other.
    stack_->setCurrentWidget(store_.libraries().isEmpty() ? static_cast<QWidget*>(empty_) : table_);
}

}  // namespace moravela
