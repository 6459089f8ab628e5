/*
 * Lists the Photos items that match rushes of the requested libraries and deletes the ticked ones
 * after a confirmation. load gathers the rows in a background job, showRows builds their widgets,
 * and render brings buttons, texts and boxes into line with the state fields. The ticks live in
 * selected_ as row ids, not in the boxes, so they outlast a rebuild of the list. After a deletion
 * the rows are loaded again instead of being edited in place. Both background answers go through a
 * QPointer, because the sheet may be gone when they arrive.
 */
#include "views/photos/PhotosDeleteSheet.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "engines/photos/PhotosMatcher.h"
#include "engines/photos/PhotosOpener.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/Tint.h"

// The sheet's states: loading (the first check, or a reload after a deletion: the list keeps
// its previous rows), ready (ticking), confirming, deleting (then a reload). "Done" or Escape
// stops any running check and closes.

namespace moravela {

namespace {

// What the background check hands back. granted tells a refused access from an empty result: the
// first leaves the rows as they were and shows a message, the second replaces them with none.
struct Loaded {
    bool granted = false;
    QList<PhotosDeletable> rows;
};

// True only when the delete button itself was clicked; Cancel and Escape both give false.
bool askToDelete(QWidget* parent, int count) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(trf("Delete %d items from Photos?", count));
    box.setInformativeText(
        moravela::tr("The items go to “Recently Deleted” in Photos (recoverable for 30 days). The "
                     "copies in the archive don't move."));
    QPushButton* remove =
        box.addButton(moravela::tr("Delete from Photos"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
    // A push button in a dialog is auto-default, so Return could still press one of them with no
    // default button set.
    remove->setAutoDefault(false);
    cancel->setAutoDefault(false);
    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == remove;
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // A sheet that deletes puts no button on Return.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

PhotosDeleteSheet::PhotosDeleteSheet(CatalogStore& store, PhotosDeleteRequest request,
                                     QWidget* parent, Seams seams)
    : QDialog(parent), store_(store), request_(std::move(request)), seams_(std::move(seams)) {
    // deleteTicked calls confirm without testing it, so an empty one is filled in here.
    if (!seams_.confirm) {
        seams_.confirm = askToDelete;
    }
    setWindowTitle(moravela::tr("Also in Photos"));
    setMinimumSize(680, 460);
    resize(760, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(moravela::tr("Also in Photos"), this);
    QFont titleFont = title->font();
    if (Brand::hasFredoka()) {
        titleFont.setFamily(Brand::fredokaFamily());
    }
    titleFont.setPointSize(19);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    QStringList names;
    for (const LibraryRecord& record : store_.records(request_.libraryIDs)) {
        names << record.displayName();
    }
    auto* libraries = new QLabel(names.join(QStringLiteral(", ")), this);
    libraries->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(libraries);
    header->addLayout(titles, 1);
    spinner_ = new QLabel(QStringLiteral("…"), this);
    header->addWidget(spinner_);
    open_ = plainButton(moravela::tr("Open in Photos"), this);
    header->addWidget(open_);
    layout->addLayout(header);

    auto* note = new QLabel(
        moravela::tr(
            "Only the items whose copy in the library or its archive folder is verified "
            "identical can be deleted from Photos. Nothing is ever deleted automatically."),
        this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);

    listArea_ = new QStackedWidget(this);
    placeholder_ = new QLabel(this);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setMinimumHeight(160);
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(280);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setSpacing(8);
    scroll->setWidget(list_);
    // The order counts: render picks the pages by index, 0 for the placeholder and 1 for the list.
    listArea_->addWidget(placeholder_);
    listArea_->addWidget(scroll);
    layout->addWidget(listArea_, 1);

    messageLabel_ = new QLabel(this);
    messageLabel_->setWordWrap(true);
    layout->addWidget(messageLabel_);

    auto* buttons = new QHBoxLayout;
    selectAll_ = plainButton(moravela::tr("Select All"), this);
    deselectAll_ = plainButton(moravela::tr("Deselect All"), this);
    done_ = plainButton(moravela::tr("Done"), this);
    delete_ = plainButton(QString(), this);
    buttons->addWidget(selectAll_);
    buttons->addWidget(deselectAll_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    buttons->addWidget(delete_);
    layout->addLayout(buttons);

    // Shows the item of the first row; the arrow on each line opens that line's own item.
    connect(open_, &QPushButton::clicked, this, [this] {
        if (!rows_.isEmpty()) {
            PhotosOpener::show(rows_.first().assetID);
        }
    });
    connect(selectAll_, &QPushButton::clicked, this, [this] {
        // Starts from nothing, so the result is exactly the verified rows now listed and refused
        // ones stay unticked.
        selected_.clear();
        for (const PhotosDeletable& row : std::as_const(rows_)) {
            if (row.check.isVerified()) {
                selected_.insert(row.id());
            }
        }
        showRows();
        render();
    });
    connect(deselectAll_, &QPushButton::clicked, this, [this] {
        selected_.clear();
        showRows();
        render();
    });
    connect(done_, &QPushButton::clicked, this, &PhotosDeleteSheet::reject);
    connect(delete_, &QPushButton::clicked, this, &PhotosDeleteSheet::deleteTicked);

    // render reaches for nearly all the widgets above and load calls it again, so both wait until
    // everything is built.
    render();
    load();
}

// Covers a sheet destroyed without reject. The running job shares the token, so it can still read
// it after the sheet is gone.
PhotosDeleteSheet::~PhotosDeleteSheet() {
    token_->cancel();
}

void PhotosDeleteSheet::reject() {
    // A check still running stops at its next test; its answer finds no sheet.
    token_->cancel();
    QDialog::reject();
}

// A tick is accepted only for a listed, verified row; anything else removes the id. It calls
// render but not showRows, which would delete the very box whose toggled signal is being handled.
void PhotosDeleteSheet::setTicked(const QString& rowID, bool ticked) {
    const bool verified = std::any_of(rows_.begin(), rows_.end(), [&](const PhotosDeletable& row) {
        return row.id() == rowID && row.check.isVerified();
    });
    if (ticked && verified) {
        selected_.insert(rowID);
    } else {
        selected_.remove(rowID);
    }
    render();
}

void PhotosDeleteSheet::load() {
    loading_ = true;
    render();
    // Ids and paths are worked out before the job starts, so the job carries copies and touches
    // neither the store nor the sheet. Libraries that are not online are left out and contribute
    // no rows.
    QList<std::pair<QString, QString>> libraries;  // id, path
    for (const LibraryRecord& record : store_.records(request_.libraryIDs)) {
        if (store_.status(record) == LibraryStatus::online) {
            libraries.push_back({record.id(), store_.path(record)});
        }
    }
    // The job keeps its own reference to the token, since it may outlive the sheet.
    const std::shared_ptr<CancelToken> token = token_;
    QPointer<PhotosDeleteSheet> sheet(this);
    store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [libraries, token] {
            Loaded loaded;
            // Access comes first: without it no library is checked and the answer carries no rows.
            loaded.granted = PhotosMatcher::requestAccess();
            if (!loaded.granted) {
                return loaded;
            }
            for (const auto& [id, path] : libraries) {
                loaded.rows += PhotosDeleteCheck::candidates(path, id, *token);
            }
            return loaded;
        },
        [sheet](const Loaded& loaded) {
            if (!sheet) {
                return;
            }
            sheet->loading_ = false;
            if (!loaded.granted) {
                sheet->message_ = moravela::tr(
                    "Moravela can't read Photos. Allow it in System Settings ▸ Privacy & "
                    "Security ▸ Photos.");
            } else {
                sheet->rows_ = loaded.rows;
                QSet<QString> verified;
                for (const PhotosDeletable& row : loaded.rows) {
                    if (row.check.isVerified()) {
                        verified.insert(row.id());
                    }
                }
                // The list stays tickable during a reload, so ticks are kept where the new rows
                // still allow them: with A and B ticked and B and C now verified, B remains. This
                // precedes showRows, which reads selected_ for the boxes.
                sheet->selected_.intersect(verified);
                sheet->showRows();
            }
            sheet->render();
        });
}

void PhotosDeleteSheet::deleteTicked() {
    // render disables the button in these same states; the test here also stops a direct call,
    // such as a second one while a deletion runs.
    if (selected_.isEmpty() || loading_ || deleting_) {
        return;
    }
    QStringList ids;
    for (const PhotosDeletable& row : std::as_const(rows_)) {
        // The verification is tested again here, so an id in selected_ is not enough by itself.
        // Two ticked rows with the same asset put its id in the list once.
        if (row.check.isVerified() && selected_.contains(row.id()) && !ids.contains(row.assetID)) {
            ids << row.assetID;
        }
    }
    // Declining returns before any state has changed, so the ticks stay.
    if (ids.isEmpty() || !seams_.confirm(this, static_cast<int>(selected_.size()))) {
        return;
    }
    // Set before render, which then disables the delete button until the answer arrives.
    deleting_ = true;
    render();
    QPointer<PhotosDeleteSheet> sheet(this);
    store_.runInBackground(
        CatalogStore::Priority::userInitiated, [ids] { return PhotosMatcher::deleteAssets(ids); },
        [sheet](const Result<int>& outcome) {
            if (sheet) {
                sheet->deleted(outcome);
            }
        });
}

// Runs after success and failure alike: the ticks are dropped, the store refreshes the libraries'
// rush places and the rows are checked again. After a failure the items therefore have to be
// ticked anew.
void PhotosDeleteSheet::deleted(const Result<int>& outcome) {
    deleting_ = false;
    if (outcome) {
        // The items Photos reports deleted, which may be fewer than those asked for.
        const int count = *outcome;
        message_ = count == 1 ? moravela::tr("1 item moved to “Recently Deleted” in Photos.")
                              : trf("%d items moved to “Recently Deleted” in Photos.", count);
    } else {
        message_ = outcome.failure().message();
    }
    selected_.clear();
    for (const LibraryRecord& record : store_.records(request_.libraryIDs)) {
        store_.refreshRushPlaces(record, true);
    }
    // Shows the old rows unticked while the new check runs. A successful load leaves message_
    // alone, so the outcome stays readable beside the new list.
    showRows();
    load();
}

void PhotosDeleteSheet::showRows() {
    // Emptied first, because it holds plain pointers to boxes that the loop below deletes and
    // render walks through it.
    checks_.clear();
    // takeAt hands over the layout item but not its widget, so both are deleted. The closing
    // stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const PhotosDeletable& row : std::as_const(rows_)) {
        auto* line = new QWidget(list_);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* check = new QCheckBox(line);
        check->setEnabled(row.check.isVerified());
        // Set before the signal is connected, so building a ticked row does not run setTicked.
        check->setChecked(selected_.contains(row.id()));
        // render finds the id of each box through this property.
        check->setProperty("rowID", row.id());
        // Copied for the handler, because a reload replaces rows_.
        const QString id = row.id();
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) { setTicked(id, on); });
        checks_ << check;
        layout->addWidget(check, 0, Qt::AlignTop);

        auto* names = new QVBoxLayout;
        auto* name = new QLabel(row.name, line);
        QFont bold = name->font();
        bold.setWeight(QFont::DemiBold);
        name->setFont(bold);
        auto* detail = new QLabel(line);
        if (row.check.isVerified()) {
            // The folder that holds the kept copy: "/A/B/clip.mov" gives "/A/B". Without a kept
            // path the text ends in an empty folder.
            const QString folder = row.kept ? QFileInfo(*row.kept).path() : QString();
            detail->setText(QStringLiteral("✔ ") + trf("Identical to the kept copy: %@", folder));
            Tint::paint(detail, [](QPalette& palette) {
                palette.setColor(QPalette::WindowText, SystemColors::green(palette));
            });
        } else {
            detail->setText(*row.check.refusal);
            detail->setForegroundRole(QPalette::PlaceholderText);
            name->setEnabled(false);  // drawn fainter: it cannot be deleted
        }
        detail->setWordWrap(true);
        names->addWidget(name);
        names->addWidget(detail);
        layout->addLayout(names, 1);
        auto* size = new QLabel(byteCountText(row.size), line);
        size->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(size, 0, Qt::AlignTop);
        auto* open = new QToolButton(line);
        open->setText(QStringLiteral("↗"));
        open->setToolTip(moravela::tr("Open in Photos"));
        open->setAutoRaise(true);
        const QString assetID = row.assetID;
        connect(open, &QToolButton::clicked, this, [assetID] { PhotosOpener::show(assetID); });
        layout->addWidget(open, 0, Qt::AlignTop);
        listLayout_->addWidget(line);
    }
    // Takes up the spare height, so a few rows stay together at the top.
    listLayout_->addStretch(1);
}

// Can be called at any time and any number of times: it reads the state and changes only widgets.
// It builds no rows, so a change of rows_ needs showRows as well.
void PhotosDeleteSheet::render() {
    const bool anyVerified = std::any_of(
        rows_.begin(), rows_.end(), [](const PhotosDeletable& r) { return r.check.isVerified(); });
    spinner_->setVisible(loading_);
    open_->setEnabled(!rows_.isEmpty());
    // Chosen by the rows and not by loading_, so a reload keeps the previous list in view. The
    // placeholder's text tells a check under way from an empty result.
    listArea_->setCurrentIndex(rows_.isEmpty() ? 0 : 1);
    placeholder_->setText(loading_ ? moravela::tr("Checking the rushes found in Photos…")
                                   : moravela::tr("None of these rushes is in Photos."));
    messageLabel_->setVisible(message_.has_value());
    messageLabel_->setText(message_.value_or(QString()));
    selectAll_->setEnabled(anyVerified);
    deselectAll_->setEnabled(!selected_.isEmpty());
    delete_->setText(trf("Delete from Photos (%d)…", static_cast<int>(selected_.size())));
    // Ticks alone are not enough: during a reload the rows may be out of date, and during a
    // deletion a second one must not start.
    delete_->setEnabled(!selected_.isEmpty() && !loading_ && !deleting_);
    for (QCheckBox* check : std::as_const(checks_)) {
        // Without it setChecked would emit toggled on a change, and setTicked would call render
        // again from inside this loop.
        const QSignalBlocker quiet(check);
        check->setChecked(selected_.contains(check->property("rowID").toString()));
    }
}

}  // namespace moravela
