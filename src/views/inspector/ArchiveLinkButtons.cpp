#include "views/inspector/ArchiveLinkButtons.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinker.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/advanced/LibraryTableModel.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"

namespace moravela {

namespace {

// The id and the libraries of the batch an undo would reverse now; no libraries when there is
// none. The log is only loaded when it can be undone, so an unreadable one is never touched
// from here.
std::pair<std::optional<QUuid>, QSet<QString>> lastBatch() {
    QSet<QString> ids;
    if (!ArchiveLinkLog::canUndo()) {
        return {std::nullopt, ids};
    }
    const QList<ArchiveLinkBatch> batches = ArchiveLinkLog::load();
    if (batches.isEmpty()) {
        return {std::nullopt, ids};
    }
    for (const ArchiveLinkEntry& entry : batches.last().entries) {
        ids.insert(entry.library);
    }
    return {batches.last().id, ids};
}

QString quotedList(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) {
        quoted.append(QStringLiteral("\u201c") + name + QStringLiteral("\u201d"));
    }
    return quoted.join(QStringLiteral(", "));
}

}  // namespace

ArchiveLinkButtons::Runs ArchiveLinkButtons::storeRuns() {
    Runs runs;
    runs.takeOut = [](CatalogStore& store, const QString& id, Done done) {
        store.linkToArchive({id}, std::move(done));
    };
    runs.undo = [](CatalogStore& store, const std::optional<QUuid>& batch, UndoDone done) {
        if (batch) {
            store.undoArchiveLink(*batch, std::move(done));
        } else {
            store.undoArchiveLink(
                [done = std::move(done)](const ArchiveLinkReport& report) { done(report, false); });
        }
    };
    return runs;
}

ArchiveLinkButtons::ArchiveLinkButtons(CatalogStore& store, const LibraryRecord& lib, bool online,
                                       MediaSection::InFlight inFlight, QWidget* parent, Runs runs)
    : QWidget(parent),
      store_(store),
      lib_(lib),
      online_(online),
      inFlight_(inFlight ? std::move(inFlight) : std::make_shared<MediaSection::RelinkRuns>()),
      runs_(std::move(runs)) {
    setObjectName(QStringLiteral("archiveLinkButtons"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    // Side by side the two labels are wider than the pane in most languages: they wrap.
    takeOut_ = new SheetParts::WrapButton(row_);
    takeOut_->setObjectName(QStringLiteral("takeOutButton"));
    takeOut_->setAutoDefault(false);
    undo_ = new SheetParts::WrapButton(row_);
    undo_->setObjectName(QStringLiteral("undoLinkButton"));
    undo_->setAutoDefault(false);
    spinner_ = new QProgressBar(row_);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(28, 8);
    row->addWidget(takeOut_);
    row->addWidget(undo_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(row_);
    message_ = new QLabel(this);
    message_->setFont(Brand::captionFont());
    message_->setForegroundRole(QPalette::PlaceholderText);
    message_->setWordWrap(true);
    message_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    message_->hide();
    column->addWidget(message_);

    connect(takeOut_, &QPushButton::clicked, this, &ArchiveLinkButtons::confirmTakeOut);
    connect(undo_, &QPushButton::clicked, this, [this] { run(true); });
    connect(&store_, &CatalogStore::archiveDisksChanged, this, [this](const QSet<QString>& ids) {
        if (ids.contains(lib_.id())) {
            update(lib_, online_);
        }
    });
    update(lib, online);
}

bool ArchiveLinkButtons::working() const {
    return inFlight_->ids.contains(lib_.id());
}

void ArchiveLinkButtons::update(const LibraryRecord& lib, bool online) {
    lib_ = lib;
    online_ = online;
    // The store's answer, resolved on a worker whenever the archives index, the disks or the
    // library's record change.
    const bool hasArchive = store_.archiveDisk(lib.id()).has_value();
    auto [batchID, batch] = lastBatch();
    // A batch of an older log without an id can be told from a newer one by its libraries only:
    // it is offered only where it is this library's alone.
    const bool canUndo =
        !batch.isEmpty() && (batchID || (batch.size() == 1 && batch.contains(lib.id())));
    if (!working()) {
        batch_ = {batchID, batch};
    }
    setVisible(hasArchive || canUndo);
    takeOut_->setVisible(hasArchive);
    undo_->setVisible(canUndo);
    spinner_->setVisible(working());
    takeOut_->setText(moravela::tr("Take Out of the Library\u2026"));
    takeOut_->setToolTip(
        moravela::tr("Replaces the rushes stored inside the library with links to their copies "
                     "in the archive. They go to the Moravela trash, and you can undo it."));
    const QStringList others = otherNames({batchID, batch});
    undo_->setText(others.isEmpty() ? moravela::tr("Undo Last Relinking")
                                    : trf("Undo Last Relinking of %@", quotedList(others)));

    const QSet<QString> busy = store_.busyLibraries();
    row_->setEnabled(!working() && online && !busy.contains(lib.id()));
    // The batch an undo reverses may be another library's: it waits while that one is worked on.
    bool batchHeld = false;
    for (const QString& id : batch) {
        batchHeld = batchHeld || busy.contains(id) || inFlight_->ids.contains(id);
    }
    undo_->setEnabled(!batchHeld);
}

QStringList ArchiveLinkButtons::otherNames(const LastBatch& batch) const {
    QStringList names;
    QSet<QString> others = batch.libraries;
    if (others.isEmpty() || others == QSet<QString>{lib_.id()}) {
        return names;  // this library's own batch, or none
    }
    for (const LibraryRecord& record : store_.records(others)) {
        names.append(record.displayName());
        others.remove(record.id());
    }
    // A library no longer catalogued is named after its package.
    for (const QString& id : std::as_const(others)) {
        const QString relative = id.section(QLatin1Char('|'), 1);
        names.append(QFileInfo(relative).completeBaseName());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ArchiveLinkButtons::showMessage(const QString& text) {
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
}

void ArchiveLinkButtons::confirmTakeOut() {
    QMessageBox box(QMessageBox::Question, moravela::tr("Take the rushes out of the library?"),
                    moravela::tr("Take the rushes out of the library?"), QMessageBox::NoButton,
                    window());
    box.setInformativeText(
        trf("The rushes stored inside \u201c%@\u201d go to the Moravela trash and are replaced by "
            "links to their copy in the archive. Final Cut Pro still finds them and the library "
            "becomes lighter. You can undo it, and nothing is deleted until you empty the "
            "Moravela trash.",
            lib_.displayName()));
    QPushButton* confirm =
        box.addButton(moravela::tr("Take Out of the Library"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.setEscapeButton(cancel);
    QPointer<ArchiveLinkButtons> self(this);
    box.exec();
    if (self && box.clickedButton() == confirm) {
        run(false);
    }
}

QString ArchiveLinkButtons::outcome(const ArchiveLinkReport& report, bool undo) {
    if (!report.errors.isEmpty()) {
        return report.errors.mid(0, 3).join(QLatin1Char('\n'));
    }
    if (undo) {
        return undoOutcome(report, {});
    }
    // Files moved into the archive folder on their own disk left the library without going to
    // the trash: they free no space, and the text must not say they are in the trash.
    const int movedInside = report.takenOut - report.trashed;
    if (movedInside <= 0) {
        return trf("%d rushes taken out of the library \u00b7 %@ in the Moravela trash (undoable).",
                   report.linked, byteCountText(report.trashedBytes));
    }
    QStringList lines{trf("%d rushes taken out of the library (undoable).", report.linked)};
    if (report.trashed > 0) {
        lines << trf("%@ in the Moravela trash.", byteCountText(report.trashedBytes));
    }
    lines << trf(
        "%d rushes were moved from the library into the archive folder on the same disk, "
        "and the library points to them there. None of them went to the Moravela trash: "
        "the library is %@ lighter, and the disk's free space stays the same.",
        movedInside, byteCountText(report.freed - report.trashedBytes));
    return lines.join(QLatin1Char('\n'));
}

QString ArchiveLinkButtons::undoOutcome(const ArchiveLinkReport& report,
                                        const QStringList& others) {
    if (!report.errors.isEmpty()) {
        return report.errors.mid(0, 3).join(QLatin1Char('\n'));
    }
    if (others.isEmpty()) {
        return trf("%d links put back.", report.linked);
    }
    return trf("%d links put back in %@.", report.linked, quotedList(others));
}

void ArchiveLinkButtons::run(bool undo) {
    const QString id = lib_.id();
    if (working()) {
        return;
    }
    inFlight_->ids.insert(id);
    // The buttons are disabled while it runs: the block holds the keyboard focus meanwhile
    // and hands it back, so Tab goes on from the same place afterwards. The window's own focus
    // counts, active or not: the confirmation just closed, and the window system may hand the
    // window its activation back only later.
    if (QWidget* focused = window()->focusWidget(); focused == takeOut_ || focused == undo_) {
        focusReturn_ = focused;
        setFocus(Qt::OtherFocusReason);
    }
    update(lib_, online_);
    QPointer<ArchiveLinkButtons> self(this);
    MediaSection::InFlight inFlight = inFlight_;
    // What ends the run in this block, once its line is known.
    auto finish = [self, inFlight, id](const QString& line) {
        inFlight->ids.remove(id);
        if (!self) {
            // The block was left meanwhile: the one shown now reads the set again.
            if (inFlight->ended) {
                inFlight->ended();
            }
            return;
        }
        self->showMessage(line);
        self->update(self->lib_, self->online_);
        if (self->focusReturn_ && self->window()->focusWidget() == self.data() &&
            self->focusReturn_->isEnabled() && self->focusReturn_->isVisible()) {
            self->focusReturn_->setFocus(Qt::OtherFocusReason);
        }
        self->focusReturn_ = nullptr;
    };
    // The store looks for Final Cut Pro afresh, on a worker, before anything changes; once
    // the answer is in, the run goes on also when the block was left meanwhile.
    CatalogStore* store = &store_;
    const Runs runs = runs_;
    const std::optional<QUuid> batch = batch_.id;
    const QStringList others = undo ? otherNames(batch_) : QStringList();
    store_.refreshFinalCutRunning(store, [=](bool finalCutRunning) {
        if (finalCutRunning) {
            finish(moravela::tr("Final Cut Pro is open. Quit it before relinking."));
            return;
        }
        if (undo) {
            // Only the batch the button named is undone: the store refuses when another batch
            // became the last one since.
            runs.undo(*store, batch,
                      [finish, others](const ArchiveLinkReport& report, bool otherBatchLast) {
                          finish(otherBatchLast
                                     ? moravela::tr("The last change was made by another "
                                                    "operation, so nothing was undone.")
                                     : undoOutcome(report, others));
                      });
        } else {
            runs.takeOut(*store, id, [finish](const ArchiveLinkReport& report) {
                finish(outcome(report, false));
            });
        }
    });
}

}  // namespace moravela
