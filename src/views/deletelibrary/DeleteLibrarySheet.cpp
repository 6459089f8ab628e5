/*
 * Shows what deleting one library would move to the trash, lets the user tick items, then moves
 * them and updates the catalog. The constructor lays out the widgets and calls load(), which has a
 * DeletionPlan built in the background; showPlan() turns it into rows whose boxes write back into
 * plan_. plan_, working_ and errors_ are the shared state, and refresh() derives the button and
 * the warnings from them and the store, so it follows every change to them. Deleting goes from
 * remove() over a fresh look for Final Cut Pro to removeChecked() and ends in finishRun().
 * Background results reach the sheet through a QPointer, since it may be gone by then.
 */
#include "views/deletelibrary/DeleteLibrarySheet.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/common/Tint.h"

namespace moravela {

namespace {

// The failure lines shown at most.
constexpr int kShownErrors = 5;

// The red disc with a bin in the header, drawn in code like the other symbols.
class TrashDisc final : public QWidget {
  public:
    // The size is fixed because paintEvent draws the bin at coordinates meant for a 30 by 30
    // square; they do not scale.
    explicit TrashDisc(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::red(palette()));
        painter.drawEllipse(QRectF(rect()));
        painter.setBrush(Qt::white);
        // Lid, handle and can.
        painter.drawRoundedRect(QRectF(8, 8.5, 14, 2.2), 1, 1);
        painter.drawRect(QRectF(13, 6.5, 4, 2.2));
        QPainterPath can;
        // The can tapers around x = 15, the middle of the disc: 11 wide at the top (9.5 to 20.5)
        // and 8.8 at the bottom (10.6 to 19.4).
        can.moveTo(9.5, 11.8);
        can.lineTo(20.5, 11.8);
        can.lineTo(19.4, 23);
        can.lineTo(10.6, 23);
        can.closeSubpath();
        painter.drawPath(can);
    }
};

// An orange warning line with the triangle in front of it.
QLabel* warningLabel(QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // The text can contain library names, so it is shown as plain text: a name with angle brackets
    // must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Brand::calloutFont());
    Tint::paint(label, [](QPalette& palette) {
        palette.setColor(QPalette::WindowText, SystemColors::orange(palette));
    });
    // The label starts hidden and takes no room in the layout until showPlan() or refresh() has
    // something to warn about.
    label->hide();
    return label;
}

// Alpha and Beta become “Alpha”, “Beta”; an empty list gives an empty string, so callers choose
// another sentence for that case.
QString quotedNames(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) {
        quoted.append(QStringLiteral("\u201c") + name + QStringLiteral("\u201d"));
    }
    return quoted.join(QStringLiteral(", "));
}

// The switch has no default, so a compiler can warn when a new kind lacks a title; the return
// after it covers values outside the enum.
QString kindTitle(DeletionItem::Kind kind) {
    switch (kind) {
        case DeletionItem::Kind::library:
            return moravela::tr("The library");
        case DeletionItem::Kind::backup:
            return moravela::tr("Final Cut backup");
        case DeletionItem::Kind::archive:
            return moravela::tr("Its Moravela Archive folder");
    }
    return {};
}

}  // namespace

// The store is kept by reference and must outlive the sheet. rows_ stays null until showPlan()
// creates the list's content.
DeleteLibrarySheet::DeleteLibrarySheet(CatalogStore& store, const DeleteLibraryRequest& request,
                                       QWidget* parent, Seams seams)
    : QDialog(parent),
      store_(store),
      request_(request),
      seams_(std::move(seams)),
      name_(new QLabel(this)),
      spinner_(new QProgressBar(this)),
      list_(new QScrollArea(this)),
      rows_(nullptr),
      shared_(warningLabel(this, QStringLiteral("sharedNote"))),
      finalCut_(warningLabel(this, QStringLiteral("finalCutNote"))),
      errorLines_(new QLabel(this)),
      cancel_(new QPushButton(this)),
      delete_(new QPushButton(this)) {
    setObjectName(QStringLiteral("deleteLibrarySheet"));
    setWindowTitle(moravela::tr("Delete the Library"));
    setMinimumSize(620, 420);
    resize(700, 480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new TrashDisc(this), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(moravela::tr("Delete the Library"), this);
    title->setFont(Brand::titleFont(19, QFont::DemiBold));
    name_->setObjectName(QStringLiteral("libraryName"));
    name_->setTextFormat(Qt::PlainText);
    const auto secondary = [](QPalette& palette) {
        palette.setColor(QPalette::WindowText, SystemColors::secondary(palette));
    };
    Tint::paint(name_, secondary);
    titles->addWidget(title);
    titles->addWidget(name_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* note = new QLabel(moravela::tr("Everything checked goes to the Moravela trash of its "
                                         "own disk: nothing is copied, and you can put it back "
                                         "from the trash window until you empty it."),
                            this);
    note->setWordWrap(true);
    note->setFont(Brand::calloutFont());
    Tint::paint(note, secondary);
    column->addWidget(note);

    spinner_->setObjectName(QStringLiteral("planSpinner"));
    // A range of 0 to 0 makes the bar a busy indicator, as building the plan reports no progress.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setMinimumHeight(160);
    column->addWidget(spinner_);

    list_->setObjectName(QStringLiteral("planList"));
    // The content follows the width of the scroll area, which lets the wrapped notes reflow when
    // the sheet is resized.
    list_->setWidgetResizable(true);
    list_->setMinimumHeight(220);
    list_->hide();
    column->addWidget(list_, 1);
    column->addWidget(shared_);
    column->addWidget(finalCut_);

    errorLines_->setObjectName(QStringLiteral("errorLines"));
    errorLines_->setTextFormat(Qt::PlainText);
    errorLines_->setWordWrap(true);
    errorLines_->setFont(Brand::captionFont());
    Tint::paint(errorLines_, [](QPalette& orange) {
        orange.setColor(QPalette::WindowText, SystemColors::orange(orange));
    });
    errorLines_->hide();
    column->addWidget(errorLines_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setText(moravela::tr("Cancel"));
    delete_->setObjectName(QStringLiteral("deleteButton"));
    // A sheet that deletes answers Return with nothing.
    for (QPushButton* button : {cancel_, delete_}) {
        // Both calls are needed: push buttons in a dialog are auto-default from the start, and
        // such a button becomes the default as soon as it gets the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    SheetParts::markDestructive(delete_);
    buttons->addWidget(cancel_);
    buttons->addWidget(delete_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(delete_, &QPushButton::clicked, this, &DeleteLibrarySheet::remove);
    // The slots take nothing from these signals: refresh() asks the store again each time, so the
    // button follows jobs and catalog changes while the sheet is open.
    connect(&store_, &CatalogStore::jobsChanged, this, &DeleteLibrarySheet::refresh);
    connect(&store_, &CatalogStore::librariesChanged, this, &DeleteLibrarySheet::refresh);
    // The store looks for Final Cut Pro on a worker while the sheet shows.
    connect(&store_, &CatalogStore::finalCutRunningChanged, this, &DeleteLibrarySheet::refresh);
    store_.watchFinalCutRunning(this);

    // The first refresh fills in the name and leaves the delete button disabled, since plan_ is
    // still empty, before load() starts the background work.
    refresh();
    load();
}

// Returns 0 until the plan is there. With items of 40, 10 and 5 bytes and the second one unticked,
// the result is 45.
qint64 DeleteLibrarySheet::chosenBytes() const {
    qint64 total = 0;
    if (plan_) {
        for (const DeletionItem& item : plan_->items) {
            if (item.checked) {
                total += item.size;
            }
        }
    }
    return total;
}

// Recomputes everything shown from the current state and changes none of it, so it can be called
// at any time and repeatedly.
void DeleteLibrarySheet::refresh() {
    const QList<LibraryRecord> records = store_.records({request_.libraryID});
    name_->setText(records.isEmpty() ? QString() : records.first().displayName());
    // No answer yet counts as not running here; remove() has the store look again before anything
    // moves.
    const bool finalCutRunning = store_.finalCutRunning().value_or(false);
    finalCut_->setText(QStringLiteral("⚠ ") +
                       moravela::tr("Final Cut Pro is open. Quit it before relinking."));
    finalCut_->setVisible(finalCutRunning);
    const qint64 bytes = chosenBytes();
    delete_->setText(trf("Move to the Moravela Trash (%@)", byteCountText(bytes)));
    // Deleting needs a plan, a ticked total above 0, no run in progress, Final Cut Pro not known
    // to be open and a library no other job holds. The plan_ test also keeps the button off while
    // the spinner shows.
    delete_->setEnabled(plan_ && bytes > 0 && !working_ && !finalCutRunning &&
                        !store_.busyLibraries().contains(request_.libraryID));
    // Of seven failures the first five are shown; errors_ still holds all seven for errors().
    errorLines_->setText(errors_.mid(0, kShownErrors).join(QLatin1Char('\n')));
    errorLines_->setVisible(!errors_.isEmpty());
}

void DeleteLibrarySheet::load() {
    const QList<LibraryRecord> records = store_.records({request_.libraryID});
    if (records.isEmpty()) {
        return;  // the spinner stays; only Cancel is left
    }
    const LibraryRecord& record = records.first();
    const QString libraryID = record.id();
    const QString libraryPath = QDir::cleanPath(store_.path(record));
    // On Linux another disk of the same name may be mounted at the folder of a disk that is
    // not connected: nothing at such a library's path is read or moved.
    const bool connected = store_.isOnline(record.volumeID);
    QList<LibraryReference> others;
    for (const LibraryRecord& other : store_.libraries()) {
        LibraryReference reference;
        reference.id = other.id();
        // Only an online library gets a path. For any other the path stays at its default, while
        // the expected paths of its media issues, which come from the catalog record, are still
        // added below.
        if (store_.status(other) == LibraryStatus::online) {
            reference.path = store_.path(other);
        }
        for (const MediaIssue& issue : other.media.issues) {
            reference.issues.append(issue.expectedPath);
        }
        others.append(reference);
    }
    // Copied into a local because naming seams_ in the worker's lambda would capture this, and the
    // sheet may be closed while the worker runs. Everything else the worker uses is a copied local
    // as well.
    auto build = seams_.build;
    QPointer<DeleteLibrarySheet> sheet(this);
    store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [=] {
            return build ? build(libraryID, libraryPath, others, connected)
                         : DeletionPlan::build(libraryID, libraryPath, others, connected);
        },
        [sheet](DeletionPlan plan) {
            // A closed sheet drops the plan. Otherwise plan_ is set first, because showPlan()
            // dereferences it without a test.
            if (sheet) {
                sheet->plan_ = std::move(plan);
                sheet->showPlan();
            }
        });
}

QStringList DeleteLibrarySheet::userNames(const QStringList& ids) const {
    QStringList names;
    for (const QString& id : ids) {
        // An id has a bar before the package's path, and section() takes all that follows the
        // first bar: from "disk|Films/Trip.fcpbundle" the name becomes "Trip".
        const QList<LibraryRecord> records = store_.records({id});
        // A library no longer catalogued is named after its package.
        names.append(records.isEmpty()
                         ? QFileInfo(id.section(QLatin1Char('|'), 1)).completeBaseName()
                         : records.first().displayName());
    }
    // std::unique only drops equal neighbours, so the sort has to come first. Two libraries with
    // the same display name appear as one.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Requires plan_ to be set. It replaces the spinner with one row per planned item, followed by one
// per shared archive file.
void DeleteLibrarySheet::showPlan() {
    spinner_->hide();
    auto* content = new QWidget(list_);
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(8, 8, 8, 8);
    rows_->setSpacing(8);
    // boxes_ runs parallel to plan_->items: the box at an index belongs to the item at that index,
    // which endWork() relies on.
    boxes_.clear();
    const auto secondary = [](QPalette& palette) {
        palette.setColor(QPalette::WindowText, SystemColors::secondary(palette));
    };
    // One row: its box, its kind over its path and its notes, its size (none below 0).
    const auto addRow = [&](DeletionItem::Kind kindOf, const QString& pathOf, qint64 bytes,
                            const QStringList& notes, QCheckBox* box) {
        auto* row = new QWidget(content);
        row->setFont(Brand::calloutFont());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        box->setParent(row);
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* kind = new QLabel(kindTitle(kindOf), row);
        kind->setFont(Brand::calloutFont(QFont::DemiBold));
        auto* path = new SheetParts::PathLabel(pathOf, row, 80);
        path->setFont(Brand::captionFont());
        Tint::paint(path, secondary);
        texts->addWidget(kind);
        texts->addWidget(path);
        for (const QString& text : notes) {
            auto* note = new QLabel(text, row);
            note->setObjectName(QStringLiteral("itemNote"));
            note->setTextFormat(Qt::PlainText);
            note->setWordWrap(true);
            note->setFont(Brand::captionFont());
            Tint::paint(note, secondary);
            texts->addWidget(note);
        }
        line->addLayout(texts, 1);
        if (bytes < 0) {
            rows_->addWidget(row);  // it stays: its size is not part of what goes
            return;
        }
        auto* size = new QLabel(byteCountText(bytes), row);
        size->setObjectName(QStringLiteral("itemSize"));
        // Digits of one width, so that the sizes line up.
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font comes with its own size, so it takes the callout size to match
        // the rest of the row.
        digits.setPointSizeF(Brand::calloutFont().pointSizeF());
        size->setFont(digits);
        Tint::paint(size, secondary);
        line->addWidget(size, 0, Qt::AlignTop);
        rows_->addWidget(row);
    };
    for (qsizetype at = 0; at < plan_->items.size(); ++at) {
        const DeletionItem& item = plan_->items[at];
        auto* box = new QCheckBox(content);
        // Set before toggled is connected, so the initial state does not trigger a refresh for
        // each row.
        box->setChecked(item.checked);
        box->setEnabled(item.available && !working_);
        // The lambda keeps the index, not a reference to the item, which would dangle if the list
        // were replaced or reallocated. The bounds test covers a plan that has become shorter.
        connect(box, &QCheckBox::toggled, this, [this, at](bool on) {
            if (plan_ && at < plan_->items.size()) {
                plan_->items[at].checked = on;
            }
            refresh();
        });
        // Only the boxes of planned items are kept. The boxes of shared files further down stay
        // out, so endWork() cannot enable them.
        boxes_.append(box);
        QStringList notes;
        if (!item.available) {
            notes.append(moravela::tr("Disk offline"));
        }
        if (item.unassigned) {
            notes.append(
                moravela::tr("This backup does not record which library it belongs to: "
                             "it is not ticked. Tick it only if it is this library's."));
        }
        addRow(item.kind, item.path, item.size, notes, box);
    }
    // What other libraries use stays, shown with their names and a box that cannot be ticked.
    for (const QString& path : std::as_const(plan_->sharedArchiveFiles)) {
        auto* box = new QCheckBox(content);
        box->setObjectName(QStringLiteral("sharedBox"));
        box->setChecked(false);
        box->setEnabled(false);
        // A path without an entry in sharedUsers yields an empty list, and the row then says
        // "another library" without a name.
        const QStringList users = userNames(plan_->sharedUsers.value(path));
        addRow(DeletionItem::Kind::archive, path, -1,
               {users.isEmpty() ? moravela::tr("Used by another library: it stays.")
                                : trf("Used by %@: it stays.", quotedNames(users))},
               box);
    }
    rows_->addStretch(1);
    // The scroll area takes ownership of the content, which is handed over once its layout is
    // filled.
    list_->setWidget(content);
    list_->show();
    if (!plan_->sharedArchiveFiles.isEmpty()) {
        // Gathers the users of all shared files, each id once: with one file used by A and B and
        // another by B, the note counts two files and names A and B.
        QStringList ids;
        for (const QStringList& users : std::as_const(plan_->sharedUsers)) {
            for (const QString& id : users) {
                if (!ids.contains(id)) {
                    ids.append(id);
                }
            }
        }
        const QStringList names = userNames(ids);
        shared_->setText(
            QStringLiteral("⚠ ") +
            (names.isEmpty()
                 ? trf("%d files of its archive folder are used by another library: they stay.",
                       plan_->sharedArchiveFiles.size())
                 : trf("%d files of its archive folder are used by %@: they stay.",
                       plan_->sharedArchiveFiles.size(), quotedNames(names))));
        shared_->show();
    }
    // Brings the button's total in line with the ticks the plan came with, which raised no signal
    // above.
    refresh();
}

void DeleteLibrarySheet::remove() {
    const QList<LibraryRecord> records = store_.records({request_.libraryID});
    // working_ blocks a second run while the first is under way; the other tests repeat the
    // button's conditions on the state at the moment of the click.
    if (!plan_ || records.isEmpty() || working_ || store_.finalCutRunning().value_or(false)) {
        return;
    }
    // The sheet shows the work at once; the answer on Final Cut Pro may be a second old, so
    // the store looks again before anything moves.
    working_ = true;
    // With the boxes disabled the choice cannot change while the store looks, so removeChecked()
    // takes the items as they were ticked at the click.
    for (QCheckBox* box : std::as_const(boxes_)) {
        box->setEnabled(false);
    }
    refresh();
    store_.refreshFinalCutRunning(this, [this](bool running) {
        if (running) {
            // Nothing has moved yet: the ticks are kept, and the refresh in endWork() shows the
            // Final Cut Pro warning if the store still reports it running.
            endWork();
            return;
        }
        removeChecked();
    });
}

void DeleteLibrarySheet::endWork() {
    working_ = false;
    if (plan_) {
        // Pairs boxes and items by index, within the shorter of the two lists. Boxes of items that
        // are not available stay disabled.
        for (qsizetype at = 0; at < boxes_.size() && at < plan_->items.size(); ++at) {
            boxes_[at]->setEnabled(plan_->items[at].available);
        }
    }
    refresh();
}

void DeleteLibrarySheet::removeChecked() {
    const QList<LibraryRecord> records = store_.records({request_.libraryID});
    // The library may have left the catalog while the store was looking. working_ is already true
    // here, so leaving early has to go through endWork(), or the sheet would stay locked.
    if (!plan_ || records.isEmpty()) {
        endWork();
        return;
    }
    const QString name = records.first().displayName();
    // The worker gets its own copy of the items, because plan_ goes away with the sheet.
    const QList<DeletionItem> items = plan_->items;
    auto execute = seams_.execute;
    QPointer<DeleteLibrarySheet> sheet(this);
    // The store is captured as a plain pointer, so the completion step can update the catalog
    // without going through the sheet.
    CatalogStore* store = &store_;
    struct Outcome {
        QStringList lines;
        QSet<QString> gone;
    };
    store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [=] {
            Outcome outcome;
            // All items are passed, unticked ones included; their checked flags tell which are
            // meant.
            outcome.lines = execute ? execute(items, name) : DeletionPlan::execute(items, name);
            // Archive items never take a record with them; an item of a disk that was not
            // connected took nothing either.
            QStringList moved;
            for (const DeletionItem& item : items) {
                if (item.checked && item.available && item.kind != DeletionItem::Kind::archive) {
                    moved << item.path;
                }
            }
            // The disk decides what is gone, not the failure lines. If the library moved and a
            // backup failed, only the library's path ends up in gone, and the backup keeps its
            // record.
            const QHash<QString, CatalogStore::ItemLook> looks = CatalogStore::lookAtItems(moved);
            for (const QString& path : std::as_const(moved)) {
                if (!looks.value(path).present) {
                    outcome.gone.insert(QDir::cleanPath(path));
                }
            }
            return outcome;
        },
        [sheet, store](Outcome outcome) {
            // The catalog follows what happened on disk also when the sheet was closed.
            store->reloadTrashItems();
            // Records are matched by path, so a backup catalogued as a library of its own leaves
            // the catalog too. Both sides go through cleanPath, so a trailing or doubled slash
            // does not prevent a match.
            QSet<QString> ids;
            for (const LibraryRecord& record : store->libraries()) {
                if (store->isOnline(record.volumeID) &&
                    outcome.gone.contains(QDir::cleanPath(store->path(record)))) {
                    ids.insert(record.id());
                }
            }
            if (!ids.isEmpty()) {
                store->removeFromCatalog(ids);
            }
            if (sheet) {
                // Comes last, after the catalog is up to date, because a run without failures
                // closes the sheet here.
                sheet->finishRun(outcome.lines);
            }
        });
}

// No lines means success, and the sheet closes as accepted. Otherwise it stays open with the
// failures listed and the choice available again.
void DeleteLibrarySheet::finishRun(const QStringList& lines) {
    errors_ = lines;
    if (errors_.isEmpty()) {
        // Cleared before accept(), so whoever reacts to the closing sheet no longer finds
        // isWorking() true.
        working_ = false;
        accept();
        return;
    }
    // errors_ has to be set before this call, since the refresh inside endWork() puts the lines on
    // screen.
    endWork();
}

}  // namespace moravela
