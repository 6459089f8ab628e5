/*
 * Shows a library's missing media and hands the deletion over to Final Cut Pro, changing no media
 * itself. The constructor fills the list from missing(), and the main button leads to go(), which
 * reads missing() again, puts the names on the clipboard, queues the library for a rescan and
 * opens it. The store is the source of both readings, so the list on screen is a snapshot while
 * the clipboard gets the state at the click.
 */
#include "views/relink/DeleteInFinalCutSheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"

namespace moravela {

namespace {

// Cuts at the last dot only: "A001.C002.mov" gives "A001.C002", and a name without a dot comes
// back whole. A name whose only dot is its first character gives an empty string.
QString withoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QLabel* calloutLine(QWidget* parent, const QString& text, QFont::Weight weight = QFont::Normal) {
    QLabel* label = SheetParts::plainLabel(parent, Brand::calloutFont(weight));
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

DeleteInFinalCutSheet::DeleteInFinalCutSheet(CatalogStore& store,
                                             const DeleteInFinalCutRequest& request,
                                             QWidget* parent)
    : QDialog(parent), store_(store), request_(request) {
    setObjectName(QStringLiteral("deleteInFinalCutSheet"));
    setWindowTitle(QStringLiteral("Moravela"));
    setMinimumSize(560, 460);
    resize(620, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    // The store may no longer hold the library; the subtitle is then empty, and missing() returns
    // an empty list, which leaves the main button off.
    const QList<LibraryRecord> records = store_.records({request_.libraryID});
    QLabel* subtitle = nullptr;
    column->addLayout(SheetParts::header(this, Symbol::filmStack,
                                         moravela::tr("Delete in Final Cut"), &subtitle));
    subtitle->setText(records.isEmpty() ? QString() : records.first().displayName());

    column->addWidget(calloutLine(this, moravela::tr("Moravela never changes Final Cut's database "
                                                     "itself. These missing media are removed in "
                                                     "Final Cut, by you.")));

    list_ = new QListWidget(this);
    list_->setMinimumHeight(160);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    for (const MediaIssue& issue : missing()) {
        auto* item = new QListWidgetItem(list_);
        auto* row = new QWidget(list_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 2, 6, 2);
        QLabel* name = SheetParts::plainLabel(row, Brand::calloutFont(QFont::DemiBold));
        name->setText(issue.fileName);
        QLabel* event = SheetParts::plainLabel(row, Brand::calloutFont());
        event->setText(issue.eventName);
        SheetParts::setTone(event, SheetParts::Tone::secondary);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(event);
        // The item itself has no text, since the row widget draws everything; the link path is
        // kept as its data so that an item can still be told from another with the same file name.
        item->setData(Qt::UserRole, issue.linkPath);
        // A list item does not take its size from the widget set on it, so the row's own hint is
        // passed on. Without it the row could be cut off.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    column->addWidget(list_, 1);

    QLabel* warning = calloutLine(
        this, QStringLiteral("⚠ ") + moravela::tr("They may be used in projects: their clips will "
                                                  "disappear from those projects."));
    SheetParts::setTone(warning, SheetParts::Tone::orange);
    column->addWidget(warning);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(4);
    steps->addWidget(calloutLine(this, moravela::tr("In Final Cut Pro:"), QFont::DemiBold));
    steps->addWidget(
        calloutLine(this, moravela::tr("1. Select the library (or the event) in the sidebar.")));
    steps->addWidget(calloutLine(this, moravela::tr("2. Search the browser by name (the names are "
                                                    "in the clipboard) or show the missing media "
                                                    "only.")));
    steps->addWidget(calloutLine(
        this, moravela::tr("3. Select the clips, then File ▸ Move to Trash (Cmd-Delete).")));
    QLabel* undo = calloutLine(this, moravela::tr("Cmd-Z undoes it in Final Cut, and Final Cut "
                                                  "keeps automatic backups of the library."));
    SheetParts::setTone(undo, SheetParts::Tone::secondary);
    steps->addWidget(undo);
    column->addLayout(steps);

    auto* footer = new QHBoxLayout;
    copied_ = calloutLine(this, QStringLiteral("✓ ") + moravela::tr("Names copied"));
    SheetParts::setTone(copied_, SheetParts::Tone::green);
    // Hidden until go() has filled the clipboard.
    copied_->setVisible(false);
    footer->addWidget(copied_);
    footer->addStretch(1);
    cancel_ = SheetParts::button(this, moravela::tr("Cancel"));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel_);
    go_ = SheetParts::button(this, moravela::tr("Copy the Names and Open in Final Cut"));
    // Decided once, from the list just built. The catalog can change while the sheet is open,
    // which is why go() checks for an empty list again.
    go_->setEnabled(list_->count() > 0);
    // Return acts only when there is something to copy: the button is the default then.
    go_->setDefault(go_->isEnabled());
    connect(go_, &QPushButton::clicked, this, &DeleteInFinalCutSheet::go);
    footer->addWidget(go_);
    column->addLayout(footer);
}

// Reads the store at each call and keeps nothing, so two calls can differ if a scan ends between
// them. Issues of another kind are skipped and the order of the record is kept.
QList<MediaIssue> DeleteInFinalCutSheet::missing() const {
    QList<MediaIssue> out;
    const QList<LibraryRecord> records = store_.records({request_.libraryID});
    if (records.isEmpty()) {
        return out;
    }
    for (const MediaIssue& issue : records.first().media.issues) {
        if (issue.kind == MediaIssue::Kind::missing) {
            out.push_back(issue);
        }
    }
    return out;
}

// "A001.mov" followed by "A001.mxf" gives "A001" on two lines: the extension is what told them
// apart. An empty list gives an empty string.
QString DeleteInFinalCutSheet::clipboardText(const QList<MediaIssue>& missing) {
    QStringList names;
    for (const MediaIssue& issue : missing) {
        names.push_back(withoutExtension(issue.fileName));
    }
    return names.join(QLatin1Char('\n'));
}

void DeleteInFinalCutSheet::go() {
    const QList<MediaIssue> issues = missing();
    // Nothing is missing any more: the clipboard keeps what it held and the sheet stays open.
    if (issues.isEmpty()) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(clipboardText(issues));
    copied_->setVisible(true);
    // Queued before Final Cut Pro is opened, so the library is already waiting for its rescan when
    // the person comes back.
    store_.rescanOnReturn().insert(request_.libraryID);
    store_.openInFinalCut({request_.libraryID});
    accept();
}

}  // namespace moravela
