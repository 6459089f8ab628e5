/*
 * Shows what archiving the store's candidate libraries would involve and starts it for the ticked
 * ones. Opening the sheet or switching between copying and taking out calls load(), which has a
 * plan worked out in the background; its result is kept and showPlan() builds the disk and library
 * rows from it. Ticks, job changes and the state of Final Cut Pro lead to refresh(), which derives
 * the totals, texts and start button from the current state. start() relies on that button state,
 * once on the click and again after the store has looked for Final Cut Pro anew.
 */
#include "views/archive/ArchiveAllSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "views/common/Brand.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/SheetParts.h"

namespace moravela {

namespace {

using SheetParts::plainLabel;
using SheetParts::setTone;
using SheetParts::Tone;

// The palette is not used; the parameter is there because the header and the symbol icons are
// given a function as their colour.
QColor cyan(const QPalette&) {
    return Brand::cyan();
}

// A plan with the time each entry's copies would take, worked out beside the plan so the
// sheet never asks a disk on the main thread.
struct TimedPlan {
    ArchiveAllPlan plan;
    QHash<QString, double> seconds;  // library id to the estimate of its copy bytes
};

}  // namespace

ArchiveAllSheet::ArchiveAllSheet(CatalogStore& store, QWidget* parent, Seams seams)
    : QDialog(parent),
      store_(store),
      seams_(std::move(seams)),
      subtitle_(nullptr),
      copyOnly_(new QRadioButton(this)),
      takeOutChoice_(new QRadioButton(this)),
      explanation_(plainLabel(this, Brand::captionFont())),
      spinner_(new QProgressBar(this)),
      diskRows_(new QWidget(this)),
      diskLayout_(new QVBoxLayout(diskRows_)),
      list_(new QScrollArea(this)),
      notice_(new HeavyTaskNotice(HeavyTaskKind::archiveAll, 0, 0, 0, this)),
      finalCut_(plainLabel(this, Brand::calloutFont())),
      cancel_(SheetParts::button(this, moravela::tr("Cancel"))),
      start_(new QPushButton(this)) {
    setObjectName(QStringLiteral("archiveAllSheet"));
    setWindowTitle(moravela::tr("Archive Everything"));
    setMinimumSize(680, 520);
    resize(760, 600);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    // header() receives the address of subtitle_, which is null until then, so this call has to
    // come before the first use of the label.
    column->addLayout(SheetParts::header(this, Symbol::archiveboxFill,
                                         moravela::tr("Archive Everything"), &subtitle_, 30, cyan,
                                         Qt::AlignTop));
    subtitle_->setObjectName(QStringLiteral("subtitle"));

    auto* picker = new QHBoxLayout;
    picker->setSpacing(8);
    picker->addWidget(new QLabel(moravela::tr("What do you want to do?"), this));
    copyOnly_->setObjectName(QStringLiteral("copyOnly"));
    copyOnly_->setText(moravela::tr("Copy only"));
    copyOnly_->setChecked(true);
    takeOutChoice_->setObjectName(QStringLiteral("takeOut"));
    takeOutChoice_->setText(moravela::tr("Take out of the library"));
    auto* group = new QButtonGroup(this);
    group->addButton(copyOnly_);
    group->addButton(takeOutChoice_);
    picker->addWidget(copyOnly_);
    picker->addWidget(takeOutChoice_);
    picker->addStretch(1);
    column->addLayout(picker);

    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setWordWrap(true);
    setTone(explanation_, Tone::secondary);
    column->addWidget(explanation_);

    spinner_->setObjectName(QStringLiteral("planSpinner"));
    // Equal limits of 0 turn the bar into a busy indicator, as the plan reports no progress.
    spinner_->setRange(0, 0);
    spinner_->setFormat(moravela::tr("Looking at the libraries…"));
    spinner_->setTextVisible(true);
    spinner_->setMinimumHeight(200);
    column->addWidget(spinner_);

    diskRows_->setObjectName(QStringLiteral("diskRows"));
    diskLayout_->setContentsMargins(0, 0, 0, 0);
    diskLayout_->setSpacing(4);
    column->addWidget(diskRows_);

    list_->setObjectName(QStringLiteral("entryList"));
    list_->setWidgetResizable(true);
    list_->setMinimumHeight(240);
    column->addWidget(list_, 1);

    column->addWidget(notice_);
    finalCut_->setObjectName(QStringLiteral("finalCutWarning"));
    finalCut_->setWordWrap(true);
    finalCut_->setText(QStringLiteral("⚠ ") +
                       moravela::tr("Final Cut Pro is open. Quit it before relinking."));
    setTone(finalCut_, Tone::orange);
    column->addWidget(finalCut_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    start_->setObjectName(QStringLiteral("startButton"));
    start_->setAutoDefault(false);
    start_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(start_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(start_, &QPushButton::clicked, this, &ArchiveAllSheet::start);
    // One button is enough to listen to: the two exclude each other, so choosing "Copy only"
    // switches this one off and sends false.
    connect(takeOutChoice_, &QRadioButton::toggled, this, &ArchiveAllSheet::setTakeOut);
    // A job that starts or ends can change which libraries are busy, and with that whether the
    // start button may be used.
    connect(&store_, &CatalogStore::jobsChanged, this, &ArchiveAllSheet::refresh);
    // The store looks for Final Cut Pro on a worker while the sheet shows.
    connect(&store_, &CatalogStore::finalCutRunningChanged, this, &ArchiveAllSheet::refresh);
    store_.watchFinalCutRunning(this);

    // Comes last because it goes on to showPlan() and refresh(), which use the widgets and layouts
    // made above.
    load();
}

// An entry without enough room is left out even if its tick is set, since the tick and the room
// are kept separately.
QList<ArchiveAllEntry> ArchiveAllSheet::chosen() const {
    QList<ArchiveAllEntry> out;
    for (const ArchiveAllEntry& entry : entries_) {
        if (entry.checked && entry.fits) {
            out.append(entry);
        }
    }
    return out;
}

// The file count and total are shown in any case, the three ways of transfer only when they have
// bytes. An entry with nothing but copyBytes thus reads as its total followed by "copied".
QString ArchiveAllSheet::parts(const ArchiveAllEntry& entry) {
    QStringList parts{trf("%d files · %@", entry.files, byteCountText(entry.totalBytes()))};
    if (entry.cloneBytes > 0) {
        parts.append(trf("instant copy %@", byteCountText(entry.cloneBytes)));
    }
    if (entry.moveBytes > 0) {
        parts.append(trf("moved %@", byteCountText(entry.moveBytes)));
    }
    if (entry.copyBytes > 0) {
        parts.append(trf("copied %@", byteCountText(entry.copyBytes)));
    }
    return parts.join(QStringLiteral(" · "));
}

// A real switch asks for a new plan, whose entries replace the old ones along with any ticks
// changed by hand.
void ArchiveAllSheet::setTakeOut(bool takeOut) {
    if (takeOut == takeOut_) {
        return;
    }
    takeOut_ = takeOut;
    load();
}

void ArchiveAllSheet::load() {
    loading_ = true;
    // Identifies this request. If rounds 5 and 6 are both under way, generation_ is 6 and the
    // result of 5 is dropped, whichever finishes first.
    const quint64 round = ++generation_;
    const CatalogStore::ArchiveCandidates candidates = store_.archiveCandidates();
    offline_ = candidates.offline;
    // Ids, names and paths are copied out of the store here, so the background work needs neither
    // the store nor the sheet.
    QList<ArchiveAllLibrary> libraries;
    for (const LibraryRecord& record : candidates.libraries) {
        libraries.append({record.id(), record.displayName(), store_.path(record)});
    }
    const bool takeOut = takeOut_;
    // A plan function handed in through the seams takes the place of ArchiveAllPlanner.
    auto plan = seams_.plan;
    // The sheet may be destroyed before the plan is ready; the pointer is then null and the result
    // is discarded.
    QPointer<ArchiveAllSheet> sheet(this);
    store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [libraries, takeOut, plan] {
            TimedPlan timed;
            timed.plan =
                plan ? plan(libraries, takeOut) : ArchiveAllPlanner::plan(libraries, takeOut);
            // Only copied bytes are given to the estimate; cloned and moved bytes add no time to
            // it.
            for (const ArchiveAllEntry& entry : std::as_const(timed.plan.entries)) {
                timed.seconds.insert(
                    entry.libraryID,
                    HeavyTaskEstimate::seconds(entry.copyBytes, entry.path, entry.folder));
            }
            return timed;
        },
        [sheet, round](TimedPlan timed) {
            // A plan asked for before the last switch describes a choice no longer made.
            if (!sheet || round != sheet->generation_) {
                return;
            }
            sheet->entries_ = timed.plan.entries;
            sheet->disks_ = timed.plan.disks;
            sheet->seconds_ = timed.seconds;
            sheet->loading_ = false;
            sheet->showPlan();
        });
    // loading_ is still set for a plan under way, so this shows the spinner. The callback calls
    // showPlan() again with the finished plan.
    showPlan();
}

void ArchiveAllSheet::showPlan() {
    spinner_->setVisible(loading_);
    diskRows_->setVisible(!loading_);
    list_->setVisible(!loading_);
    // takeAt() hands over the layout item but does not delete it or its widget, so both are
    // deleted here. Otherwise old disk rows would remain as children of diskRows_.
    while (QLayoutItem* item = diskLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These pointers belong to the old rows, which setWidget() deletes further down. During
    // loading those rows stay in list_, hidden, so the list of boxes must already be empty.
    boxes_.clear();
    if (loading_) {
        refresh();
        return;
    }
    for (const ArchiveAllDisk& disk : std::as_const(disks_)) {
        auto* row = new QWidget(diskRows_);
        row->setFont(Brand::calloutFont());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new SheetParts::SymbolIcon(Symbol::externaldrive, 16, cyan, row));
        auto* name = plainLabel(row, Brand::calloutFont(QFont::DemiBold));
        name->setText(disk.name);
        line->addWidget(name);
        line->addStretch(1);
        auto* room = plainLabel(row, Brand::calloutFont());
        room->setObjectName(QStringLiteral("diskRoom"));
        // A disk whose free space is unknown shows "?" rather than a zero that would look like a
        // full disk.
        room->setText(trf("needed %@ · free %@", byteCountText(disk.needed),
                          disk.free ? byteCountText(*disk.free) : QStringLiteral("?")));
        setTone(room, Tone::secondary);
        line->addWidget(room);
        diskLayout_->addWidget(row);
    }

    auto* content = new QWidget(list_);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(8);
    for (qsizetype at = 0; at < entries_.size(); ++at) {
        const ArchiveAllEntry& entry = entries_[at];
        auto* row = new QWidget(content);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* box = new QCheckBox(row);
        // Set before toggled is connected, so building the rows does not run refresh() once for
        // each ticked entry.
        box->setChecked(entry.checked);
        box->setEnabled(entry.fits);
        // The position is captured instead of the entry, because a later plan replaces entries_
        // and a reference would dangle. The range check covers a shorter new list.
        connect(box, &QCheckBox::toggled, this, [this, at](bool on) {
            if (at < entries_.size()) {
                entries_[at].checked = on;
            }
            refresh();
        });
        boxes_.append(box);
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = plainLabel(row, Brand::calloutFont(QFont::DemiBold));
        name->setText(entry.name);
        texts->addWidget(name);
        auto* detail = plainLabel(row, Brand::captionFont());
        detail->setObjectName(QStringLiteral("entryParts"));
        detail->setText(parts(entry));
        setTone(detail, Tone::secondary);
        texts->addWidget(detail);
        if (!entry.fits) {
            auto* noRoom = plainLabel(row, Brand::captionFont());
            noRoom->setObjectName(QStringLiteral("noRoom"));
            noRoom->setText(trf("Not enough room on %@: skipped.", entry.disk));
            setTone(noRoom, Tone::orange);
            texts->addWidget(noRoom);
        }
        line->addLayout(texts, 1);
        auto* disk = plainLabel(row, Brand::captionFont());
        disk->setText(entry.disk);
        setTone(disk, Tone::secondary);
        line->addWidget(disk, 0, Qt::AlignTop);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    // The scroll area takes ownership of the new content and deletes the previous one with its
    // check boxes. The layout is already in place, which QScrollArea needs to show the content.
    list_->setWidget(content);
    refresh();
}

// Works everything out from the current members and the store without keeping a result of its own,
// so it can be called at any time and as often as needed.
void ArchiveAllSheet::refresh() {
    // While loading, entries_ may still hold the plan of the previous choice, so 0 is shown
    // instead of its size.
    subtitle_->setText(
        trf("%d libraries to archive · %d offline (skipped) · Final Cut backups "
            "left out",
            loading_ ? 0 : int(entries_.size()), offline_));
    explanation_->setText(
        takeOut_ ? moravela::tr("The rushes are copied into the archive and checked. Then the "
                                "ones stored inside the library go to the Moravela trash and "
                                "are replaced by links to the archive: Final Cut Pro still "
                                "finds them and the library becomes light. This can be undone.")
                 : moravela::tr("The rushes are copied into the archive and checked. The "
                                "library stays exactly as it is: nothing is removed from it."));
    const QList<ArchiveAllEntry> picked = chosen();
    int files = 0;
    qint64 bytes = 0;
    double seconds = 0;
    bool busy = false;
    const QSet<QString> running = store_.busyLibraries();
    for (const ArchiveAllEntry& entry : picked) {
        files += entry.files;
        bytes += entry.totalBytes();
        // A library without an estimate adds 0 seconds.
        seconds += seconds_.value(entry.libraryID);
        // One busy library holds back the whole start: with three picked and one in use, the
        // button stays off until that job ends or the library is unticked.
        busy = busy || running.contains(entry.libraryID);
    }
    notice_->setEstimate(files, bytes, seconds);
    notice_->setVisible(!loading_);
    // Final Cut Pro matters only when rushes are taken out, since a plain copy leaves the library
    // as it is. An answer not known yet counts as not running.
    const bool finalCutBlocks = takeOut_ && store_.finalCutRunning().value_or(false);
    finalCut_->setVisible(finalCutBlocks);
    start_->setText(trf("Archive %d Libraries", int(picked.size())));
    start_->setEnabled(!loading_ && !starting_ && !picked.isEmpty() && !finalCutBlocks && !busy);
}

void ArchiveAllSheet::start() {
    // Brings the button up to date first, because its enabled state is the single test for whether
    // a start is allowed.
    refresh();
    if (!start_->isEnabled()) {
        return;
    }
    // The answer shown may be a second old: the store looks again before anything starts.
    starting_ = true;
    // With starting_ set this disables the button, so a second click cannot begin another start
    // while the answer is awaited.
    refresh();
    // The callback ignores its argument, as refresh() reads the answer from the store. starting_
    // has to be cleared before that call, or the button would stay disabled and nothing would ever
    // start.
    store_.refreshFinalCutRunning(this, [this](bool) {
        starting_ = false;
        refresh();
        // Ticks, the plan or the busy libraries may have changed during the wait, so all
        // conditions are tested again. If one fails, the sheet stays open.
        if (!start_->isEnabled()) {
            return;
        }
        // The choice is read now, not at the click, so it matches the state that was just tested.
        store_.archiveAll(chosen(), takeOut_, offline_);
        accept();
    });
}

}  // namespace moravela
