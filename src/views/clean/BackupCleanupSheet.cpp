/*
 * Shows a dialog that works out which Final Cut backups of a selection can go, and hands them to
 * the store once the user confirms. The constructor builds every widget with the content hidden
 * behind a busy bar, then queues a first recompute. Recompute takes the inventory from the store,
 * looks for open backups in the background and passes the finished plan to display, which fills
 * the labels, disk lines, list and button. Ticking the checkbox runs the same path again. The plan
 * last displayed is kept as plan_, and confirm works from that copy, so what is deleted is what
 * the sheet listed.
 */
#include "views/clean/BackupCleanupSheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/SheetParts.h"
#include "views/common/Tint.h"

namespace moravela {

namespace {

// Moving a backup is a rename on its own disk: this long per backup, however big.
constexpr double kSecondsPerBackup = 0.1;

// The text colour of widget, taken from the palette in force now and after every change of
// appearance.
void setColor(QWidget* widget, std::function<QColor(const QPalette&)> color) {
    // Both roles are set because labels draw with WindowText, while item views and text fields
    // draw with Text.
    Tint::paint(widget, [color = std::move(color)](QPalette& palette) {
        const QColor chosen = color(palette);
        palette.setColor(QPalette::WindowText, chosen);
        palette.setColor(QPalette::Text, chosen);
    });
}

// For a colour that does not depend on the palette: the value is captured and the palette argument
// ignored.
void setColor(QWidget* widget, const QColor& color) {
    setColor(widget, [color](const QPalette&) { return color; });
}

// Plain text is forced because Qt labels otherwise guess the format, and a disk name containing
// something like <b> would be read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Sums in 64 bits, since a few backups can exceed what an int holds; an empty list gives 0.
qint64 bytesOf(const QList<BackupItem>& items) {
    qint64 sum = 0;
    for (const BackupItem& item : items) {
        sum += item.size;
    }
    return sum;
}

// The values are the tree's column indexes, so their order is the order on screen. Keep owner
// first and columnCount last: the loops that start at date mean "every column but the owner".
enum Column { owner, date, size, disk, columnCount };

// Appends one backup under a section. A null color leaves the row in the tree's normal text
// colour; otherwise the colour is copied into each cell, so the pointer need not outlive the call.
void addRow(QTreeWidgetItem* section, const BackupItem& item, const QColor* color) {
    auto* row = new QTreeWidgetItem(section);
    row->setText(owner, item.owner);
    QFont bold = Brand::calloutFont(QFont::DemiBold);
    row->setFont(owner, bold);
    row->setText(date, formatDate(item.date, true));
    row->setText(size, byteCountText(item.size));
    row->setTextAlignment(size, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(disk, item.disk);
    // Starts at date so that the owner's heavier font set above is not overwritten.
    for (int c = date; c < columnCount; ++c) {
        row->setFont(c, Brand::calloutFont());
    }
    if (color) {
        for (int c = 0; c < columnCount; ++c) {
            row->setForeground(c, *color);
        }
    }
}

}  // namespace

BackupCleanupSheet::BackupCleanupSheet(CatalogStore& store, const BackupCleanupRequest& request,
                                       QWidget* parent)
    : QDialog(parent), store_(store), request_(request) {
    setObjectName(QStringLiteral("backupCleanupSheet"));
    setWindowTitle(QStringLiteral("Moravela"));
    setMinimumSize(600, 360);
    resize(680, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* symbol = plainLabel(QStringLiteral("⟲"), this, Brand::titleFont(30));
    setColor(symbol, Brand::cyan());
    header->addWidget(symbol);
    header->addWidget(plainLabel(moravela::tr("Delete Final Cut Backups"), this,
                                 Brand::titleFont(19, QFont::DemiBold)),
                      1);
    column->addLayout(header);

    progress_ = new QProgressBar(this);
    // Equal minimum and maximum make Qt show a busy indicator, as the search for open backups
    // reports no progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMinimumHeight(120);
    column->addWidget(progress_);

    content_ = new QWidget(this);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    summary_ = plainLabel(QString(), content_, Brand::calloutFont(QFont::DemiBold));
    summary_->setWordWrap(true);
    rows->addWidget(summary_);
    disks_ = new QVBoxLayout;
    disks_->setSpacing(4);
    rows->addLayout(disks_);
    ignored_ = plainLabel(QString(), content_, Brand::captionFont());
    setColor(ignored_, SystemColors::secondary);
    rows->addWidget(ignored_);
    open_ = plainLabel(QString(), content_, Brand::captionFont());
    setColor(open_, SystemColors::orange);
    rows->addWidget(open_);

    goneBox_ = new QWidget(content_);
    auto* gone = new QVBoxLayout(goneBox_);
    gone->setContentsMargins(0, 0, 0, 0);
    gone->setSpacing(4);
    goneLine_ = plainLabel(QString(), goneBox_, Brand::calloutFont());
    goneLine_->setWordWrap(true);
    gone->addWidget(goneLine_);
    keepNewest_ =
        new QCheckBox(moravela::tr("Keep the most recent backup of the libraries that are gone "
                                   "anyway"),
                      goneBox_);
    connect(keepNewest_, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before recompute, which reads the member to build the new plan.
        keepNewestOfGone_ = on;
        recompute();
    });
    gone->addWidget(keepNewest_);
    rows->addWidget(goneBox_);

    listToggle_ = new QToolButton(content_);
    listToggle_->setText(moravela::tr("See the list"));
    listToggle_->setCheckable(true);
    listToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    listToggle_->setArrowType(Qt::RightArrow);
    listToggle_->setAutoRaise(true);
    rows->addWidget(listToggle_, 0, Qt::AlignLeft);
    list_ = new QTreeWidget(content_);
    list_->setColumnCount(columnCount);
    list_->setHeaderHidden(true);
    // Without root decoration the section headings have no arrow to fold them; display expands
    // them itself.
    list_->setRootIsDecorated(false);
    list_->setMinimumHeight(200);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->header()->setStretchLastSection(false);
    // The owner column takes the width left over; display fits the others to their contents.
    list_->header()->setSectionResizeMode(owner, QHeaderView::Stretch);
    list_->setVisible(false);
    connect(listToggle_, &QToolButton::toggled, this, [this](bool open) {
        listToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        list_->setVisible(open);
    });
    rows->addWidget(list_, 1);

    notice_ = new HeavyTaskNotice(HeavyTaskKind::deleteBackups, 0, 0, 0, content_);
    rows->addWidget(notice_);
    auto* note = plainLabel(moravela::tr("Everything goes to the Moravela trash of its own disk: "
                                         "nothing is copied, and you can put it back from the "
                                         "trash window."),
                            content_, Brand::captionFont());
    note->setWordWrap(true);
    setColor(note, SystemColors::secondary);
    rows->addWidget(note);
    // Stays hidden until display has a plan, so empty labels and zero counts are not seen.
    content_->setVisible(false);
    column->addWidget(content_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(moravela::tr("Cancel"), this);
    move_ = new QPushButton(this);
    // A sheet that deletes puts no button on Return.
    for (QPushButton* button : {cancel_, move_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    SheetParts::markDestructive(move_);
    move_->setText(trf("Move %d Backups to the Moravela Trash", 0));
    // Disabled until display finds at least one backup to delete.
    move_->setEnabled(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(move_, &QPushButton::clicked, this, &BackupCleanupSheet::confirm);
    buttons->addWidget(cancel_);
    buttons->addWidget(move_);
    column->addLayout(buttons);

    // The first plan is built once the sheet is on its way to the screen.
    QTimer::singleShot(0, this, &BackupCleanupSheet::recompute);
}

// Reads the labels back from the layout, so the result matches the latest plan. The pointers die
// at the next display, which deletes these labels.
QList<QLabel*> BackupCleanupSheet::diskLines() const {
    QList<QLabel*> out;
    for (int i = 0; i < disks_->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(disks_->itemAt(i)->widget())) {
            out.push_back(label);
        }
    }
    return out;
}

// Gathers the store's data here, then leaves the check for open backups to a background task. The
// plan itself is made in the completion callback, from values captured at this moment.
void BackupCleanupSheet::recompute() {
    const BackupInventory inventory = store_.backupInventory();
    int ignoredNormal = 0;
    // Selected libraries that are not backups are counted just for the note in the sheet.
    for (const LibraryRecord& record : store_.records(request_.selection)) {
        if (!CatalogStore::isBackup(record)) {
            ignoredNormal += 1;
        }
    }
    const bool keepNewest = keepNewestOfGone_;
    // The sheet can be closed and destroyed while the task runs; the guarded pointer then becomes
    // null and the result is dropped.
    QPointer<BackupCleanupSheet> self(this);
    const QSet<QString> selection = request_.selection;
    store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [all = inventory.all] {
            return BackupPlanner::openItems(all, BackupPlanner::openInFinalCut());
        },
        [self, selection, inventory, ignoredNormal, keepNewest](const QSet<QString>& open) {
            if (self) {
                self->display(BackupPlanner::plan(selection, inventory.all, inventory.owners,
                                                  ignoredNormal, keepNewest, open));
            }
        });
}

// Runs after each recompute, so it must replace everything the previous plan left behind.
void BackupCleanupSheet::display(const BackupPlan& plan) {
    plan_ = plan;
    const qint64 bytes = bytesOf(plan.toDelete);
    const int count = static_cast<int>(plan.toDelete.size());
    summary_->setText(
        trf("%d backups to delete (%@) · the most recent backup of %d libraries is kept.", count,
            byteCountText(bytes), static_cast<int>(plan.kept.size())));
    // takeAt hands over the layout item but not its widget, so both are deleted. Without the first
    // delete, old disk lines would remain visible as children of content_.
    while (QLayoutItem* item = disks_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const BackupPlan::Disk& disk : plan.perDisk()) {
        disks_->addWidget(plainLabel(
            QStringLiteral("⛁ ") +
                trf("%@: %d backups · %@", disk.disk, disk.count, byteCountText(disk.bytes)),
            content_, Brand::calloutFont()));
    }
    ignored_->setText(
        trf("%d selected libraries aren't backups: they are left alone.", plan.ignoredNormal));
    ignored_->setVisible(plan.ignoredNormal >= 1);
    open_->setText(trf("%d backups are open in Final Cut Pro: left alone.",
                       static_cast<int>(plan.openInFinalCut.size())));
    open_->setVisible(!plan.openInFinalCut.isEmpty());
    goneLine_->setText(
        trf("%d libraries are no longer in the catalog: all their selected backups "
            "can go.",
            static_cast<int>(plan.gone.size())));
    // The checkbox sits in this box, so it is offered just when the plan has libraries that are
    // gone.
    goneBox_->setVisible(!plan.gone.isEmpty());

    list_->clear();
    auto* deleted = new QTreeWidgetItem(list_, {moravela::tr("Deleted")});
    auto* kept = new QTreeWidgetItem(list_, {moravela::tr("Kept")});
    for (QTreeWidgetItem* section : {deleted, kept}) {
        // Spanning works only on an item already in a tree, which holds here because list_ was
        // given as the parent.
        section->setFirstColumnSpanned(true);
        section->setFont(0, Brand::captionFont(QFont::DemiBold));
        section->setFlags(Qt::ItemIsEnabled);
    }
    for (const BackupItem& item : plan.toDelete) {
        addRow(deleted, item, nullptr);
    }
    const QColor secondary = SystemColors::secondary(palette());
    for (const BackupItem& item : plan.kept) {
        addRow(kept, item, &secondary);
    }
    // Items start collapsed after each refill, and with no arrows the rows would be hard to reach.
    list_->expandAll();
    for (int c = date; c < columnCount; ++c) {
        list_->resizeColumnToContents(c);
    }

    // The time grows with the count and not with the bytes: 25 backups give 0.1 × 25 = 2.5
    // seconds, whatever their size.
    notice_->setEstimate(count, bytes, kSecondsPerBackup * count);
    move_->setText(trf("Move %d Backups to the Moravela Trash", count));
    move_->setEnabled(count > 0);
    progress_->setVisible(false);
    content_->setVisible(true);
}

void BackupCleanupSheet::confirm() {
    // Covers both a plan that has not arrived yet and one with nothing to delete; the sheet then
    // stays open.
    if (!plan_ || plan_->toDelete.isEmpty()) {
        return;
    }
    // Passes the displayed list without planning again, then closes the sheet as accepted.
    store_.deleteBackups(plan_->toDelete);
    accept();
}

}  // namespace moravela
