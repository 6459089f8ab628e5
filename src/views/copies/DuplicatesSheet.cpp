/*
 * Shows the copies of a library's rushes found elsewhere and moves the ticked ones to the trash.
 * The data belongs to the store: rebuild() turns its current report into an archive section and
 * one column per disk, and refresh() then sets ticks, texts and enabled states from the sheet's
 * own state, so it has to run after rebuild(). Ticks live as paths in two sets, one for archive
 * copies and one for the rest, each with its own button and confirmation. A confirmed move runs in
 * the background on copies of what it needs, then updates the store and, if the sheet is still
 * open, the sheet.
 */
#include "views/copies/DuplicatesSheet.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engines/cleanup/Duplicates.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/SheetParts.h"
#include "views/trash/OrphansSheet.h"

namespace moravela {

namespace {

using namespace SheetParts;

// Limits the error lines under a result, so a move with many failures doesn't fill the sheet.
constexpr int kShownErrors = 3;
// Progress is polled: a timer at this interval has drawProgress read the object the background
// work writes to.
constexpr int kRedrawMs = 300;
constexpr int kColumnWidth = 260;

// Without a slash the search gives -1, so the cut starts at 0 and the whole path comes back.
// "/disk/a/clip.mov" gives "clip.mov".
QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/disk/a/clip.mov" gives "/disk/a". A slash at position 0 gives "/" instead of an empty text,
// and so does a path without any slash.
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A scroll area that lets the panel behind it show through.
QScrollArea* clearScrollArea(QWidget* parent) {
    // Clearing the viewport is half of it: the widget later put inside must have its own fill
    // turned off too, after setWidget.
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QFont semibold(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

// The rounded panel behind the archive section and each disk column.
class Panel final : public QFrame {
  public:
    explicit Panel(QWidget* parent) : QFrame(parent) {}

  protected:
    // The fill is taken from the palette at each paint, so the panel follows a change between
    // light and dark without being told.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = SystemColors::secondary(palette());
        fill.setAlphaF(0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// A borderless button drawn as a magnifying glass: shows one copy in the file manager.
class RevealButton final : public QAbstractButton {
  public:
    explicit RevealButton(QWidget* parent) : QAbstractButton(parent) {
        // The drawing below uses fixed coordinates that rely on this size: the lens spans 3 to
        // 11.5 and the handle ends at 15.
        setFixedSize(18, 18);
        setCursor(Qt::PointingHandCursor);
        setToolTip(moravela::tr("Show in Finder"));
        // The button has no text, so this name is what a screen reader can announce.
        setAccessibleName(moravela::tr("Show in Finder"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(underMouse() ? Brand::blue() : SystemColors::secondary(palette()), 1.6,
                            Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(3, 3, 8.5, 8.5));
        painter.drawLine(QPointF(10.5, 10.5), QPointF(15, 15));
    }
};

// Blocks until the question is answered. True comes only from the move button; Escape counts as
// Cancel, while Return accepts because the move is the default.
bool askMove(QWidget* parent, int count) {
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Question);
    alert.setWindowTitle(moravela::tr("Copies Elsewhere"));
    alert.setText(trf("Move %d copies to the Moravela trash?", count));
    alert.setInformativeText(
        moravela::tr("The copy kept in the library or its archive folder doesn't move. You can put "
                     "them back from the Moravela trash until you empty it."));
    QPushButton* move =
        alert.addButton(moravela::tr("Move to the Moravela Trash"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert.addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
    alert.setDefaultButton(move);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == move;
}

// Like askMove, but it names the archive folders concerned, and both Return and Escape lead to
// Cancel.
bool askArchive(QWidget* parent, int count, const QString& folders) {
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowTitle(moravela::tr("Copies Elsewhere"));
    alert.setText(trf("Delete %d copies from Moravela Archive?", count));
    alert.setInformativeText(
        trf("These copies were put in the archive by Moravela. No library points to them now, "
            "but they may be the archive of another library (folder: %@). You can put them back "
            "from the Moravela trash.",
            folders));
    QPushButton* move =
        alert.addButton(moravela::tr("Move to the Moravela Trash"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert.addButton(moravela::tr("Cancel"), QMessageBox::RejectRole);
    // A move out of an archive answers no Return of its own.
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == move;
}

// Gives no value when the panel is cancelled, so the caller can tell that from a chosen folder and
// start no search.
std::optional<QString> askFolder(QWidget* parent) {
    QFileDialog panel(parent, moravela::tr("Choose a folder or disk to look for other copies."));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, moravela::tr("Search"));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return panel.selectedFiles().first();
}

}  // namespace

// ---- Derived values ----------------------------------------------------------------------

QList<DuplicatesSheet::Pair> DuplicatesSheet::allCopies(
    const std::optional<DuplicateReport>& report) {
    // Flattens the groups in report order, giving each copy its group's name. Nothing is merged: a
    // path present in two groups gives two pairs. No report gives an empty list, like a report
    // without groups.
    QList<Pair> pairs;
    if (report) {
        for (const DuplicateGroup& group : report->groups) {
            for (const DuplicateCopy& copy : group.copies) {
                pairs.push_back({copy, group.name});
            }
        }
    }
    return pairs;
}

QStringList DuplicatesSheet::disks(const QList<Pair>& pairs) {
    QStringList names;
    for (const Pair& pair : pairs) {
        // Archive copies are left out because they have their own section; a disk that holds
        // nothing else gets no column.
        if (!pair.copy.archiveFolder && !names.contains(pair.copy.disk)) {
            names.push_back(pair.copy.disk);
        }
    }
    std::sort(names.begin(), names.end());  // character codes: "Beta" before "alpha"
    return names;
}

// Names the folders of the ticked archive copies for the confirmation, each once and sorted: ticks
// in folders B, A and B give "A, B".
QString DuplicatesSheet::archiveFolders(const QList<Pair>& pairs, const QSet<QString>& chosen) {
    QStringList folders;
    for (const Pair& pair : pairs) {
        if (pair.copy.archiveFolder && chosen.contains(pair.copy.path) &&
            !folders.contains(*pair.copy.archiveFolder)) {
            folders.push_back(*pair.copy.archiveFolder);
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders.join(QStringLiteral(", "));
}

// Returns a new report without the copies in gone and leaves the given one as it was, since the
// loop works on a copy of each group. A group that loses its last copy is dropped: with copies a
// and b, removing a keeps the group and removing both removes it.
DuplicateReport DuplicatesSheet::pruned(const DuplicateReport& report, const QSet<QString>& gone) {
    DuplicateReport out;
    out.signature = report.signature;
    for (DuplicateGroup group : report.groups) {
        group.copies.removeIf(
            [&gone](const DuplicateCopy& copy) { return gone.contains(copy.path); });
        if (!group.copies.isEmpty()) {
            out.groups.push_back(group);
        }
    }
    return out;
}

// The singular text is for exactly one copy; zero takes the plural form. Errors follow on lines of
// their own, the first three at most: with five errors, the last two are not shown.
QString DuplicatesSheet::resultText(const ArchiveMover::Result& result) {
    QString text = result.moved == 1 ? trf("1 copy moved to the Moravela trash (%@).",
                                           byteCountText(result.bytes))
                                     : trf("%d copies moved to the Moravela trash (%@).",
                                           result.moved, byteCountText(result.bytes));
    if (!result.errors.isEmpty()) {
        text += QLatin1Char('\n') + result.errors.mid(0, kShownErrors).join(QLatin1Char('\n'));
    }
    return text;
}

// ---- The sheet ---------------------------------------------------------------------------

DuplicatesSheet::DuplicatesSheet(CatalogStore& store, const DuplicatesRequest& request,
                                 QWidget* parent, Seams seams)
    : QDialog(parent), store_(store), request_(request), seams_(std::move(seams)) {
    // A caller can supply its own questions, file manager call and trash work. Whatever it leaves
    // empty is filled in here, so the other methods can call a seam without checking it.
    if (!seams_.confirmMove) {
        seams_.confirmMove = [this](int count) { return askMove(this, count); };
    }
    if (!seams_.confirmArchive) {
        seams_.confirmArchive = [this](int count, const QString& folders) {
            return askArchive(this, count, folders);
        };
    }
    if (!seams_.chooseFolder) {
        seams_.chooseFolder = [this] { return askFolder(this); };
    }
    if (!seams_.reveal) {
        seams_.reveal = [this](const QStringList& paths) {
            RevealInFileManager::show(this, paths);
        };
    }
    if (!seams_.trash) {
        // Captures nothing, unlike the seams above: startMove runs it in the background, where the
        // sheet may be gone before it returns.
        seams_.trash = [](const QSet<QString>& paths, const DuplicateReport& report,
                          RushProgress& progress, const CancelToken& token) {
            return DuplicateTrasher::trash(paths, report, progress, token);
        };
    }
    setObjectName(QStringLiteral("duplicatesSheet"));
    setWindowTitle(moravela::tr("Copies Elsewhere"));
    setMinimumSize(760, 540);
    resize(900, 660);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    // Header: symbol, title and library, the search's spinner and the folder search.
    QHBoxLayout* header =
        SheetParts::header(this, Symbol::squareStack, moravela::tr("Copies Elsewhere"), &subtitle_,
                           30, [](const QPalette&) { return Brand::cyan(); });
    subtitle_->setObjectName(QStringLiteral("libraryName"));
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName(QStringLiteral("searchSpinner"));
    spinner_->setRange(0, 0);  // busy: no amount is known
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 8);
    header->addWidget(spinner_, 0, Qt::AlignVCenter);
    search_ = button(this, moravela::tr("Search in a Folder…"));
    search_->setObjectName(QStringLiteral("searchFolder"));
    header->addWidget(search_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    QLabel* explanation = plainLabel(this, Brand::calloutFont());
    explanation->setWordWrap(true);
    explanation->setText(moravela::tr(
        "Same name, same size and same content as a rush kept in the library or its archive "
        "folder. Files used by another library, inside a library or in Photos are never "
        "offered."));
    setTone(explanation, Tone::secondary);
    column->addWidget(explanation);

    // What a library on an unplugged disk uses cannot be known: its copies may be listed.
    const SheetParts::WarningLine warning = SheetParts::warningLine(this);
    warning_ = warning.row;
    warningText_ = warning.text;
    warningText_->setObjectName(QStringLiteral("offlineLine"));
    column->addWidget(warning_);

    area_ = new QStackedWidget(this);
    empty_ = plainLabel(area_);
    empty_->setObjectName(QStringLiteral("emptyLine"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setMinimumHeight(160);
    setTone(empty_, Tone::secondary);
    area_->addWidget(empty_);
    copies_ = new QWidget(area_);
    copiesColumn_ = new QVBoxLayout(copies_);
    copiesColumn_->setContentsMargins(0, 0, 0, 0);
    copiesColumn_->setSpacing(12);
    area_->addWidget(copies_);
    column->addWidget(area_, 1);

    messageText_ = plainLabel(this, Brand::calloutFont());
    messageText_->setObjectName(QStringLiteral("resultLine"));
    messageText_->setWordWrap(true);
    messageText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(messageText_);

    // While a move runs: how far it got and its stop.
    movingRow_ = new QWidget(this);
    auto* movingLine = new QHBoxLayout(movingRow_);
    movingLine->setContentsMargins(0, 0, 0, 0);
    movingLine->setSpacing(8);
    movingBar_ = new QProgressBar(movingRow_);
    movingBar_->setTextVisible(false);
    movingBar_->setFixedSize(120, 8);
    movingLine->addWidget(movingBar_);
    movingText_ = plainLabel(movingRow_, Brand::captionFont());
    movingText_->setObjectName(QStringLiteral("movingLine"));
    // The width of the text is ignored by the layout, so a long file name can't widen the sheet.
    // drawProgress cuts the text to whatever width the label gets.
    movingText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTone(movingText_, Tone::secondary);
    movingLine->addWidget(movingText_, 1);
    stop_ = button(movingRow_, moravela::tr("Stop"));
    stop_->setObjectName(QStringLiteral("stopButton"));
    movingLine->addWidget(stop_);
    column->addWidget(movingRow_);

    auto* buttons = new QHBoxLayout;
    deselect_ = button(this, moravela::tr("Deselect All"));
    done_ = button(this, moravela::tr("Done"));
    // Created without text, because refresh() writes the label with its count and size.
    move_ = button(this, QString());
    move_->setObjectName(QStringLiteral("moveButton"));
    // Return opens the move's confirmation, which asks before anything moves.
    move_->setDefault(true);
    buttons->addWidget(deselect_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    buttons->addWidget(move_);
    column->addLayout(buttons);

    connect(search_, &QPushButton::clicked, this, &DuplicatesSheet::searchFolder);
    connect(deselect_, &QPushButton::clicked, this, &DuplicatesSheet::deselectAll);
    // Closing has nothing to save: ticks that were not moved go away with the sheet.
    connect(done_, &QPushButton::clicked, this, &QDialog::reject);
    connect(move_, &QPushButton::clicked, this, &DuplicatesSheet::confirmAndMove);
    connect(stop_, &QPushButton::clicked, this, &DuplicatesSheet::stop);
    // rebuild() comes first because refresh() works on the check boxes and columns it creates.
    connect(&store_, &CatalogStore::duplicatesChanged, this, [this] {
        rebuild();
        refresh();
    });
    // These signals change what is enabled or said, not which copies are listed, so refreshing is
    // enough and the lists keep their widgets.
    for (auto signal : {&CatalogStore::computingDuplicatesChanged, &CatalogStore::librariesChanged,
                        &CatalogStore::mountedChanged, &CatalogStore::presenceChanged}) {
        connect(&store_, signal, this, &DuplicatesSheet::refresh);
    }
    // Created stopped: startMove starts it and finishMove stops it.
    redraw_ = new QTimer(this);
    redraw_->setInterval(kRedrawMs);
    connect(redraw_, &QTimer::timeout, this, &DuplicatesSheet::drawProgress);

    rebuild();
    refresh();
    // The store reuses its report while the library did not change, else searches again.
    if (const std::optional<LibraryRecord> lib = library()) {
        store_.refreshDuplicates(*lib, false);
    }
}

DuplicatesSheet::~DuplicatesSheet() {
    // Closed from elsewhere mid-move: the move ends after its current copy, and the store still
    // reads the trash again and prunes the report when it returns.
    token_->cancel();
}

// Looked up again at each call, so a renamed library shows its new name and a removed one gives no
// value.
std::optional<LibraryRecord> DuplicatesSheet::library() const {
    const QList<LibraryRecord> records = store_.records({request_.libraryID});
    return records.isEmpty() ? std::nullopt : std::optional(records.first());
}

// Returns a copy of the store's report, or no value when the store holds none for this library.
std::optional<DuplicateReport> DuplicatesSheet::report() const {
    const auto found = store_.duplicates().constFind(request_.libraryID);
    return found == store_.duplicates().constEnd() ? std::nullopt : std::optional(*found);
}

// Replaces the lists only when the report differs from the one on screen; an equal one keeps the
// widgets, and with them their scroll positions. The ticks survive a rebuild because they are kept
// as paths and not in the boxes.
void DuplicatesSheet::rebuild() {
    const std::optional<DuplicateReport> now = report();
    if (shown_ && *shown_ == now) {
        return;
    }
    shown_ = now;
    // These hold pointers to widgets inside the two containers deleted next, so they are emptied
    // along with them; refresh() would otherwise follow pointers to deleted boxes and labels.
    boxes_.clear();
    usedLines_.clear();
    columns_.clear();
    // Only the store's signals and a finished move rebuild, never a click inside these lists.
    delete archive_;
    archive_ = nullptr;
    // The button was a child of the archive section and went with it, so its pointer is just
    // reset.
    archiveButton_ = nullptr;
    delete diskScroll_;
    diskScroll_ = nullptr;
    const QList<Pair> pairs = allCopies(now);
    buildArchiveSection(pairs);
    buildColumns(pairs);
    // The columns are new and their free space lines hidden, so the question is asked again for
    // them.
    readFreeSpace();
}

void DuplicatesSheet::buildArchiveSection(const QList<Pair>& pairs) {
    QList<Pair> archived;
    for (const Pair& pair : pairs) {
        if (pair.copy.archiveFolder) {
            archived.push_back(pair);
        }
    }
    // Without archive copies, archive_ and archiveButton_ stay null, which refresh() checks before
    // using them.
    if (archived.isEmpty()) {
        return;
    }
    archive_ = new Panel(copies_);
    archive_->setObjectName(QStringLiteral("archiveSection"));
    auto* section = new QVBoxLayout(archive_);
    section->setContentsMargins(10, 10, 10, 10);
    section->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(new SymbolIcon(
        Symbol::archiveboxFill, 16, [](const QPalette& p) { return p.color(QPalette::WindowText); },
        archive_));
    QLabel* title = plainLabel(archive_, semibold(Brand::bodyFont()));
    title->setText(moravela::tr("In Moravela Archive"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    section->addLayout(titleRow);
    QLabel* note = plainLabel(archive_, Brand::captionFont());
    note->setWordWrap(true);
    note->setText(
        moravela::tr("Copies put away by Moravela, often used by several libraries. "
                     "Delete them only if you want to."));
    setTone(note, Tone::secondary);
    section->addWidget(note);

    auto* scroll = clearScrollArea(archive_);
    // Limits the height of the archive list, which scrolls beyond it and leaves the room to the
    // disk columns.
    scroll->setMaximumHeight(130);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const Pair& pair : archived) {
        const DuplicateCopy& copy = pair.copy;
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* box = new QCheckBox(list);
        box->setEnabled(copy.usedBy.isEmpty());
        // Listens to clicked, which a user's click emits and setChecked doesn't. refresh() can
        // therefore set the boxes without coming back into toggle(). The path is captured by
        // value, as the pair it comes from is gone by the time of the click.
        connect(box, &QCheckBox::clicked, this,
                [this, path = copy.path](bool on) { toggle(path, true, on); });
        boxes_.insert(copy.path, box);
        row->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        QLabel* first = plainLabel(list, semibold(Brand::captionFont()));
        first->setText(pair.of + QStringLiteral(" · ") + copy.disk + QStringLiteral(" · ") +
                       trf("folder “%@”", *copy.archiveFolder));
        first->setToolTip(copy.path);
        texts->addWidget(first);
        QLabel* second = plainLabel(list, Brand::captionFont());
        if (copy.usedBy.isEmpty()) {
            second->setText(moravela::tr("No library points to this copy."));
            setTone(second, Tone::secondary);
        } else {
            second->setText(
                trf("Used by: %@ (can't be deleted here)", copy.usedBy.join(QStringLiteral(", "))));
            setTone(second, Tone::orange);
            // Being in this map is how refresh() knows that a copy is in use and that its box must
            // stay disabled.
            usedLines_.insert(copy.path, second);
        }
        texts->addWidget(second);
        row->addLayout(texts, 1);
        QLabel* size = plainLabel(list, Brand::captionFont());
        size->setText(byteCountText(copy.size));
        setTone(size, Tone::secondary);
        row->addWidget(size, 0, Qt::AlignTop);
        QPushButton* show = button(list, moravela::tr("Show in Finder"));
        show->setFont(Brand::captionFont());
        connect(show, &QPushButton::clicked, this,
                [this, path = copy.path] { seams_.reveal({path}); });
        row->addWidget(show, 0, Qt::AlignTop);
        rows->addLayout(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget turns it on
    section->addWidget(scroll);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    archiveButton_ = button(archive_, QString());
    archiveButton_->setObjectName(QStringLiteral("archiveButton"));
    archiveButton_->setFont(Brand::captionFont());
    connect(archiveButton_, &QPushButton::clicked, this, &DuplicatesSheet::confirmAndMoveArchive);
    buttonRow->addWidget(archiveButton_);
    section->addLayout(buttonRow);
    // Placed at index 0, so the section stands above the disk columns whatever the layout already
    // holds.
    copiesColumn_->insertWidget(0, archive_);
}

// Makes one panel per disk, in the order given by disks(), going through the whole list of pairs
// for each and keeping those of that disk outside the archive.
void DuplicatesSheet::buildColumns(const QList<Pair>& pairs) {
    const QStringList names = disks(pairs);
    if (names.isEmpty()) {
        return;
    }
    diskScroll_ = clearScrollArea(copies_);
    diskScroll_->setObjectName(QStringLiteral("diskColumns"));
    diskScroll_->setMinimumHeight(240);
    // The strip scrolls sideways through the disks, while each panel scrolls its own rows up and
    // down.
    diskScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* strip = new QWidget(diskScroll_);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(12);
    for (const QString& disk : names) {
        Column shown;
        shown.disk = disk;
        auto* panel = new Panel(strip);
        panel->setFixedWidth(kColumnWidth);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(6);
        auto* head = new QVBoxLayout;
        head->setSpacing(2);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(new SymbolIcon(
            Symbol::externaldrive, 16,
            [](const QPalette& p) { return p.color(QPalette::WindowText); }, panel));
        shown.title = plainLabel(panel, semibold(Brand::bodyFont()));
        shown.title->setText(disk);
        titleRow->addWidget(shown.title, 1);
        head->addLayout(titleRow);
        shown.count = plainLabel(panel, Brand::captionFont());
        head->addWidget(shown.count);
        shown.free = plainLabel(panel, Brand::captionFont());
        setTone(shown.free, Tone::secondary);
        // Stays hidden until readFreeSpace() has an answer for this disk.
        shown.free->hide();
        head->addWidget(shown.free);
        shown.all = new QCheckBox(moravela::tr("All of this disk"), panel);
        shown.all->setFont(Brand::captionFont());
        head->addWidget(shown.all);
        column->addLayout(head);
        auto* divider = new QFrame(panel);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        setTone(divider, Tone::secondary);
        column->addWidget(divider);

        auto* scroll = clearScrollArea(panel);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* list = new QWidget(scroll);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        qint64 total = 0;
        int count = 0;
        int toCheck = 0;
        for (const Pair& pair : pairs) {
            const DuplicateCopy& copy = pair.copy;
            if (copy.archiveFolder || copy.disk != disk) {
                continue;
            }
            // Only a copy whose content was found equal counts in the total.
            if (copy.toCheck) {
                ++toCheck;
            } else {
                ++count;
                total += copy.size;
            }
            auto* line = new QHBoxLayout;
            line->setSpacing(6);
            auto* box = new QCheckBox(list);
            box->setEnabled(copy.usedBy.isEmpty());
            connect(box, &QCheckBox::clicked, this,
                    [this, path = copy.path](bool on) { toggle(path, false, on); });
            boxes_.insert(copy.path, box);
            line->addWidget(box, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            QLabel* name = plainLabel(list, semibold(Brand::captionFont()));
            name->setText(lastComponent(copy.path));
            // A long name must not push the row wider than the fixed panel; the label takes the
            // width that is left.
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(name);
            auto* folder = new SheetParts::PathLabel(folderOf(copy.path), list);
            folder->setFont(Brand::captionFont());
            folder->setToolTip(copy.path);
            setTone(folder, Tone::secondary);
            texts->addWidget(folder);
            QLabel* facts = plainLabel(list, Brand::captionFont());
            facts->setText(copy.modified ? byteCountText(copy.size) + QStringLiteral(" · ") +
                                               formatDate(*copy.modified, false)
                                         : byteCountText(copy.size));
            setTone(facts, Tone::secondary);
            texts->addWidget(facts);
            if (copy.toCheck) {
                QLabel* check = plainLabel(list, Brand::captionFont());
                check->setObjectName(QStringLiteral("toCheckLine"));
                check->setWordWrap(true);
                check->setText(moravela::tr(
                    "To check: its content could not be read to the end to compare it."));
                setTone(check, Tone::orange);
                texts->addWidget(check);
            }
            if (!copy.usedBy.isEmpty()) {
                QLabel* used = plainLabel(list, Brand::captionFont());
                used->setWordWrap(true);
                used->setText(trf("used by %@", copy.usedBy.join(QStringLiteral(", "))));
                setTone(used, Tone::orange);
                // Recorded as in the archive section, so refresh() keeps this box disabled.
                usedLines_.insert(copy.path, used);
                texts->addWidget(used);
            }
            line->addLayout(texts, 1);
            auto* reveal = new RevealButton(list);
            connect(reveal, &QAbstractButton::clicked, this,
                    [this, path = copy.path] { seams_.reveal({path}); });
            line->addWidget(reveal, 0, Qt::AlignTop);
            rows->addLayout(line);
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        list->setAutoFillBackground(false);
        list->setAutoFillBackground(false);  // setWidget turns it on
        column->addWidget(scroll, 1);
        shown.count->setText(toCheck == 0
                                 ? trf("%d copies · %@", count, byteCountText(total))
                                 : trf("%d copies · %@", count, byteCountText(total)) +
                                       QStringLiteral(" · ") + trf("%d to check", toCheck));
        // Reads the report at the time of the click rather than the pairs the column was built
        // from. Copies in use by a library are passed over, as their own boxes can't be ticked;
        // those still to check are included. The single refresh() at the end then sets the boxes.
        connect(shown.all, &QCheckBox::clicked, this, [this, disk](bool on) {
            for (const Pair& pair : allCopies(report())) {
                if (!pair.copy.archiveFolder && pair.copy.disk == disk &&
                    pair.copy.usedBy.isEmpty()) {
                    if (on) {
                        selected_.insert(pair.copy.path);
                    } else {
                        selected_.remove(pair.copy.path);
                    }
                }
            }
            refresh();
        });
        row->addWidget(panel);
        // The stored struct holds pointers into the panel, through which refresh() and the free
        // space answer reach its labels and its box.
        columns_.push_back(shown);
    }
    row->addStretch(1);
    diskScroll_->setWidget(strip);
    strip->setAutoFillBackground(false);
    copiesColumn_->addWidget(diskScroll_, 1);
}

void DuplicatesSheet::readFreeSpace() {
    // Asked of each disk on the store's pool: a slow or stuck disk never holds up the window.
    QHash<QString, QString> firstCopy;
    // One path per disk is enough to ask about the disk, so the first copy met stands for it.
    for (const Pair& pair : allCopies(report())) {
        if (!pair.copy.archiveFolder && !firstCopy.contains(pair.copy.disk)) {
            firstCopy.insert(pair.copy.disk, pair.copy.path);
        }
    }
    if (firstCopy.isEmpty()) {
        return;
    }
    // Numbers the request, since a rebuild can replace the columns while an answer is on its way.
    // If a second request raises the number to 2, the answer to number 1 is dropped and the newer
    // one fills the lines.
    const quint64 round = ++freeRound_;
    QPointer<DuplicatesSheet> self(this);
    store_.readFreeSpace(firstCopy, [self, round](QHash<QString, qint64> free) {
        // The sheet can be closed before the answer comes; the QPointer is then null and must be
        // tested before the round is read through it.
        if (!self || round != self->freeRound_) {
            return;
        }
        for (const Column& column : std::as_const(self->columns_)) {
            const auto bytes = free.constFind(column.disk);
            // A disk missing from the answer has its line hidden instead of showing an amount that
            // isn't known.
            column.free->setVisible(bytes != free.constEnd());
            if (bytes != free.constEnd()) {
                column.free->setText(trf("%@ free", byteCountText(*bytes)));
            }
        }
    });
}

void DuplicatesSheet::toggle(const QString& path, bool archive, bool on) {
    // The two sets stay apart so that a move started from one button never takes copies ticked for
    // the other.
    QSet<QString>& set = archive ? selectedArchive_ : selected_;
    if (on) {
        set.insert(path);
    } else {
        set.remove(path);
    }
    refresh();
}

// Derives every visible state from the store, the two sets, moving_ and message_, and keeps
// nothing of its own, so it can be called after any change and any number of times. It neither
// creates nor deletes widgets.
void DuplicatesSheet::refresh() {
    const std::optional<LibraryRecord> lib = library();
    subtitle_->setText(lib ? lib->displayName() : QString());
    const bool computing = store_.computingDuplicates().contains(request_.libraryID);
    spinner_->setVisible(computing);
    // searchFolder() tests the same two conditions again before it acts.
    search_->setEnabled(!computing && !moving_);

    const int offline = OrphansSheet::offlineLibraries(store_);
    warning_->setVisible(offline >= 1);
    warningText_->setText(
        trf("%d libraries are on a disconnected disk: their rushes may appear here.", offline));

    const QList<Pair> pairs = allCopies(report());
    if (pairs.isEmpty()) {
        // An empty list means two things: the search still runs, or it ended without a result.
        empty_->setText(computing ? moravela::tr("Looking for other copies…")
                                  : moravela::tr("No other copy found."));
        area_->setCurrentWidget(empty_);
    } else {
        area_->setCurrentWidget(copies_);
    }

    // Counted over the pairs, as shown: a path listed twice counts twice.
    const auto bytes = [&pairs](const QSet<QString>& paths) {
        qint64 total = 0;
        for (const Pair& pair : pairs) {
            if (paths.contains(pair.copy.path)) {
                total += pair.copy.size;
            }
        }
        return total;
    };
    for (auto it = boxes_.cbegin(); it != boxes_.cend(); ++it) {
        QCheckBox* box = it.value();
        // boxes_ mixes both kinds of copies, so the box's place in the widget tree tells which set
        // its tick comes from.
        const bool archive = archive_ && archive_->isAncestorOf(box);
        box->setChecked((archive ? selectedArchive_ : selected_).contains(it.key()));
        const bool used = usedLines_.contains(it.key());
        box->setEnabled(!used && !moving_);
    }
    for (const Column& column : std::as_const(columns_)) {
        // The copies of this disk that can be ticked: outside the archive and used by no library.
        QSet<QString> deletable;
        for (const Pair& pair : pairs) {
            if (!pair.copy.archiveFolder && pair.copy.disk == column.disk &&
                pair.copy.usedBy.isEmpty()) {
                deletable.insert(pair.copy.path);
            }
        }
        column.all->setEnabled(!deletable.isEmpty() && !moving_);
        // Ticked when the selection contains the whole of deletable: with a and b deletable and a
        // alone selected, it is off. The test for empty is needed because an empty set is
        // contained in any set, which would tick the box of a disk with nothing to delete.
        column.all->setChecked(!deletable.isEmpty() && selected_.contains(deletable));
    }
    if (archiveButton_) {
        archiveButton_->setText(
            trf("Delete These Archive Copies… (%d)", int(selectedArchive_.size())));
        // While a move runs, the controls that could start another or change the choice are
        // disabled here and below; Stop is left.
        archiveButton_->setEnabled(!selectedArchive_.isEmpty() && !moving_);
    }

    messageText_->setVisible(message_.has_value());
    messageText_->setText(message_.value_or(QString()));
    movingRow_->setVisible(moving_);
    deselect_->setEnabled((!selected_.isEmpty() || !selectedArchive_.isEmpty()) && !moving_);
    done_->setEnabled(!moving_);
    move_->setText(trf("Move to the Moravela Trash (%d · %@)", int(selected_.size()),
                       byteCountText(bytes(selected_))));
    move_->setEnabled(!selected_.isEmpty() && !moving_);
}

// Does nothing during a move or while a search for this library already runs. The search gives
// nothing back here: a changed report reaches the sheet through the store's duplicatesChanged
// signal.
void DuplicatesSheet::searchFolder() {
    if (moving_ || store_.computingDuplicates().contains(request_.libraryID)) {
        return;
    }
    const std::optional<LibraryRecord> lib = library();
    if (!lib) {
        return;
    }
    // No folder means the panel was cancelled, and the current report stays as it is.
    if (const std::optional<QString> folder = seams_.chooseFolder()) {
        store_.refreshDuplicates(*lib, false, *folder);
    }
}

void DuplicatesSheet::deselectAll() {
    // Clears the archive ticks too, as its button sits below both lists.
    selected_.clear();
    selectedArchive_.clear();
    refresh();
}

// Repeats the conditions that enable the button, so that a call by another way can't start a
// second move or an empty one.
void DuplicatesSheet::confirmAndMove() {
    if (moving_ || selected_.isEmpty()) {
        return;
    }
    if (seams_.confirmMove(int(selected_.size()))) {
        startMove(selected_);
    }
}

void DuplicatesSheet::confirmAndMoveArchive() {
    if (moving_ || selectedArchive_.isEmpty()) {
        return;
    }
    // The folders are read from the current report for the ticked paths, so the question names
    // where the copies are.
    if (seams_.confirmArchive(int(selectedArchive_.size()),
                              archiveFolders(allCopies(report()), selectedArchive_))) {
        startMove(selectedArchive_);
    }
}

void DuplicatesSheet::stop() {
    // Only asks: the background work holds the same token and ends by itself, and finishMove then
    // brings the sheet back. This line and the destructor use token_ unchecked, so it must point
    // to a token even before the first move.
    token_->cancel();
}

// Marks the sheet as moving, then runs the trash work in the background and hands its outcome to
// finish. Without a report there is nothing to check the paths against, and it returns before any
// state changes.
void DuplicatesSheet::startMove(const QSet<QString>& paths) {
    const std::optional<DuplicateReport> current = report();
    if (!current) {
        return;
    }
    moving_ = true;
    // A new token for each move, so a stop asked of an earlier one can't end this one.
    token_ = std::make_shared<CancelToken>();
    progress_->reset(std::max<qint64>(paths.size(), 1));
    // moving_ is already true here, so this call shows the progress row and disables the controls
    // before the work is queued.
    refresh();
    redraw_->start();
    // Draws at once instead of leaving the previous move's text up until the first tick of the
    // timer, 300 ms later.
    drawProgress();

    struct Outcome {
        ArchiveMover::Result result;
        QSet<QString> gone;  // chosen paths where nothing is left
    };
    // Copies of what the work needs, progress and token being shared pointers. The background
    // function never reaches into the sheet, which may be deleted while it runs.
    auto trash = seams_.trash;
    auto progress = progress_;
    auto token = token_;
    const DuplicateReport report = *current;
    const QString id = request_.libraryID;
    // A plain pointer, used when the work returns: the store has to outlive the move, while the
    // sheet doesn't have to.
    CatalogStore* store = &store_;
    QPointer<DuplicatesSheet> self(this);
    // Keeps its own copy of paths. The argument is a reference to selected_ or selectedArchive_,
    // the very sets finishMove takes these paths out of.
    const auto finish = [self, store, id, paths](const Outcome& outcome) {
        // The trash and the report follow what happened on disk, also when the sheet is closed.
        store->reloadTrashItems();
        if (store->duplicates().contains(id) && !outcome.gone.isEmpty()) {
            // Starts from the report the store holds now and not the one from the start of the
            // move, so a newer one isn't overwritten with old content. The reports of other
            // libraries go back unchanged.
            QHash<QString, DuplicateReport> reports = store->duplicates();
            reports.insert(id, pruned(reports.value(id), outcome.gone));
            store->setDuplicates(reports);
        }
        if (self) {
            self->finishMove(paths, outcome.result);
        }
    };
    const bool started = store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [trash, progress, token, report, paths] {
            Outcome outcome;
            outcome.result = trash(paths, report, *progress, *token);
            const QStringList moved(paths.begin(), paths.end());
            // What is gone is read from the disk and not deduced from the result, which may cover
            // a stopped or partly failed move. With 5 paths chosen and 2 no longer there, those 2
            // leave the report and the other 3 stay listed.
            const QHash<QString, CatalogStore::ItemLook> looks = CatalogStore::lookAtItems(moved);
            for (const QString& path : moved) {
                if (!looks.value(path).present) {
                    outcome.gone.insert(path);
                }
            }
            return outcome;
        },
        finish);
    if (!started) {
        // When the work can't be queued, finishing with an empty outcome resets the sheet.
        // Otherwise moving_ would stay true and Done and the lists would stay disabled.
        finish({});
    }
}

// Ends the moving state and shows the result. The timer stops and moving_ goes false before
// refresh(), which hides the progress row and enables the controls from that flag.
void DuplicatesSheet::finishMove(const QSet<QString>& paths, const ArchiveMover::Result& result) {
    redraw_->stop();
    moving_ = false;
    message_ = resultText(result);
    // Removes the ticks of the whole request, also of copies that didn't move; those have to be
    // ticked again for another try. Ticks in the other set remain, unless they are for the same
    // paths.
    selected_.subtract(paths);
    selectedArchive_.subtract(paths);
    rebuild();
    refresh();
}

void DuplicatesSheet::drawProgress() {
    // Never below 1, as it is the divisor below.
    const qint64 total = std::max<qint64>(progress_->total(), 1);
    movingBar_->setRange(0, 1000);
    // The bar has a fixed scale of 1000 steps whatever the count: 3 of 12 gives 250. The clamp
    // keeps the value on the scale if done should exceed the total.
    movingBar_->setValue(int(std::clamp<qint64>(progress_->done() * 1000 / total, 0, 1000)));
    const QString text = trf("Moving · %@", progress_->current());
    // The tooltip keeps the whole text, since the label may show it cut in the middle.
    movingText_->setToolTip(text);
    movingText_->setText(
        movingText_->fontMetrics().elidedText(text, Qt::ElideMiddle, movingText_->width()));
}

void DuplicatesSheet::keyPressEvent(QKeyEvent* event) {
    // A move runs to its end or its stop: the window stays until it returns.
    if (event->key() == Qt::Key_Escape && moving_) {
        event->accept();
        return;
    }
    // Other keys, and Escape outside a move, keep QDialog's behaviour: Escape rejects the dialog
    // and Return presses the default button.
    QDialog::keyPressEvent(event);
}

}  // namespace moravela
