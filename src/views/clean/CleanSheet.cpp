/*
 * Lets the user choose kinds of generated files, moves them to the Trash and shows what came of
 * it, on three stacked pages that follow phase_: confirm, working and done. The confirm page is
 * redrawn by refresh() from the store's records whenever the store reports a change or a box is
 * ticked. start() switches to the working page and asks again about Final Cut Pro; startChecked()
 * then either returns to the confirm page or hands the ids and kinds_ to the store, whose report
 * ends in showReport(). Watching for Final Cut Pro is tied to the confirm phase, so each way in or
 * out of it must also start or stop the watch.
 */
#include "views/clean/CleanSheet.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "store/JobLog.h"
#include "views/common/Brand.h"
#include "views/common/Tint.h"

namespace moravela {

namespace {

// The two texts are source strings for translation: buildConfirm() passes them through
// moravela::tr() when it makes the row, so the table itself can stay constant.
struct KindText {
    GeneratedKind kind;
    const char* title;
    const char* description;
};

// The order here is the order of the rows. buildConfirm() makes a size label for each entry and
// refresh() looks the labels up by the same table without a null check, so both must keep looping
// over this one list.
const KindText kKinds[] = {
    {GeneratedKind::render, "Render Files", "Rebuilt by Final Cut Pro when you play or export."},
    {GeneratedKind::cache, "Cache & Analysis",
     "Waveforms and analysis data, rebuilt automatically."},
    {GeneratedKind::optimized, "Optimized Media",
     "ProRes copies, can be recreated from the originals."},
    {GeneratedKind::proxy, "Proxy Media",
     "Lightweight copies, can be recreated from the originals."},
};

// The text colour of widget, taken from the palette in force now and after every change of
// appearance.
void setColor(QWidget* widget, std::function<QColor(const QPalette&)> color) {
    // The function is kept by value, so whatever it captures has to stay valid for as long as the
    // colour may be taken again.
    Tint::paint(widget, [color = std::move(color)](QPalette& palette) {
        const QColor chosen = color(palette);
        // No colour group is named, so the active, inactive and disabled states all get the same
        // colour. DiscSymbol reads WindowText when it paints.
        palette.setColor(QPalette::WindowText, chosen);
        palette.setColor(QPalette::Text, chosen);
    });
}

// Ignores the palette it is given, so the colour stays the same in the light and the dark
// appearance.
void setColor(QWidget* widget, const QColor& color) {
    setColor(widget, [color](const QPalette&) { return color; });
}

// QLabel guesses the format of its text by default. Library names and messages come from outside
// this code, so plain text is forced and a name such as "<b>Trip</b>" shows its characters as they
// are.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The sheet's 34-point symbol: a filled disc of the label's text colour with a trash can, a
// check mark or an exclamation mark cut out of it (the label's text names which).
class DiscSymbol final : public QLabel {
  public:
    using QLabel::QLabel;
    // Fixed, because QLabel would otherwise measure the symbol's name as if it were text to show.
    QSize sizeHint() const override { return {34, 34}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    // QLabel's own painting is not called, so the name in text() picks the drawing and never
    // appears on screen.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so changing the label's palette or its text is enough to change the
        // symbol.
        const QColor color = palette().color(QPalette::WindowText);
        const QRectF disc(0, 0, 34, 34);
        if (text() == QLatin1String("check")) {
            paintSymbol(painter, Symbol::checkmarkCircleFill, disc, color);
            return;
        }
        // Without a pen the disc has no outline and fills the 34-point square exactly; the pen for
        // the strokes is set after it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(disc);
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        if (text() == QLatin1String("trash")) {
            painter.drawLine(QPointF(10, 11), QPointF(24, 11));
            painter.drawLine(QPointF(14.5, 8.5), QPointF(19.5, 8.5));
            // The can is open at the top, where the lid line runs, and tapers from 10 points wide
            // at y 13 to 8 points at y 25.
            painter.drawPolyline(QPolygonF{{12, 13}, {13, 25}, {21, 25}, {22, 13}});
        } else {
            // Reached for every name other than "check" and "trash", the empty one included, which
            // the done page's icon has until a report arrives.
            painter.drawLine(QPointF(17, 8.5), QPointF(17, 19.5));
            // With the round cap a single point becomes a dot as wide as the pen, 2.2 points.
            painter.drawPoint(QPointF(17, 25));
        }
    }
};

QLabel* symbolLabel(const QString& name, const QColor& color, QWidget* parent) {
    auto* label = new DiscSymbol(name, parent);
    label->setFixedSize(34, 34);
    setColor(label, color);
    return label;
}

QFont monospacedDigits(QFont font) {
    // Digits of equal width, so the sizes line up.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

}  // namespace

// kinds_ is filled before the body runs because buildConfirm() ticks the boxes from it. The three
// pages must exist before the signals are connected and before followFinalCut() runs, since
// refresh() uses their labels directly.
CleanSheet::CleanSheet(CatalogStore& store, const CleanRequest& request, QWidget* parent)
    : QDialog(parent), store_(store), request_(request), kinds_(CleanDefaults::kinds()) {
    setObjectName(QStringLiteral("cleanSheet"));
    setWindowTitle(QStringLiteral("Moravela"));
    setFixedWidth(500);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 22, 22, 22);
    pages_ = new QStackedWidget(this);
    confirm_ = buildConfirm();
    working_ = buildWorking();
    donePage_ = buildDone();
    // The first page added becomes the current one, which matches the initial Phase::confirm.
    pages_->addWidget(confirm_);
    pages_->addWidget(working_);
    pages_->addWidget(donePage_);
    outer->addWidget(pages_);

    // These may arrive in any phase. refresh() writes only to widgets of the confirm page, so a
    // change during the move or on the done page leaves what is on screen alone.
    connect(&store_, &CatalogStore::librariesChanged, this, &CleanSheet::refresh);
    connect(&store_, &CatalogStore::mountedChanged, this, &CleanSheet::refresh);
    connect(&store_, &CatalogStore::presenceChanged, this, &CleanSheet::refresh);
    // The store looks for Final Cut Pro on a worker while the choice shows.
    connect(&store_, &CatalogStore::finalCutRunningChanged, this, &CleanSheet::followFinalCut);
    // Ended by start() when the confirm page is left and begun again by startChecked() if the
    // sheet has to come back to it.
    store_.watchFinalCutRunning(this);
    // Also gives the subtitle, sizes, total and move button their first texts, through refresh().
    followFinalCut();
}

// Lays out the page once. Labels made here with an empty text get it from refresh(), which can
// then run as often as needed without creating widgets.
QWidget* CleanSheet::buildConfirm() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(symbolLabel(QStringLiteral("trash"), SystemColors::orange(palette()), page));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = plainLabel(moravela::tr("Clean generated files"), page);
    title->setFont(Brand::titleFont(19, QFont::DemiBold));
    subtitle_ = plainLabel(QString(), page);
    subtitle_->setObjectName(QStringLiteral("cleanSubtitle"));
    setColor(subtitle_, SystemColors::secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* box = new QFrame(page);
    box->setObjectName(QStringLiteral("cleanKinds"));
    QColor fill = SystemColors::secondary(palette());
    // The alpha would be lost in the usual "#rrggbb" form. HexArgb keeps it: 0.08 of full strength
    // becomes the leading "14" in "#14rrggbb".
    fill.setAlphaF(0.08);
    // The selector names the frame by its object name, so the labels, boxes and dividers inside do
    // not take on the background.
    box->setStyleSheet(QStringLiteral("#cleanKinds { background: %1; border-radius: 8px; }")
                           .arg(fill.name(QColor::HexArgb)));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Puts a divider before every row but the first, so four kinds get three dividers and none at
    // the edges.
    bool first = true;
    for (const KindText& text : kKinds) {
        if (!first) {
            auto* divider = new QFrame(box);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            setColor(divider, [](const QPalette& p) { return Brand::line().resolve(p); });
            rows->addWidget(divider);
        }
        first = false;
        auto* row = new QHBoxLayout;
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto* check = new QCheckBox(box);
        // Must come before the connect below. A toggled signal at this point would run refresh()
        // while total_, warning_ and move_ are still null.
        check->setChecked(kinds_.contains(text.kind));
        // The kind is copied into the lambda because the function outlives the loop variable.
        // kinds_ is changed first, so refresh() already counts the new choice.
        connect(check, &QCheckBox::toggled, this, [this, kind = text.kind](bool on) {
            if (on) {
                kinds_.insert(kind);
            } else {
                kinds_.remove(kind);
            }
            refresh();
        });
        boxes_.insert(text.kind, check);
        row->addWidget(check, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(plainLabel(moravela::tr(text.title), box));
        auto* description = plainLabel(moravela::tr(text.description), box);
        description->setFont(Brand::captionFont());
        setColor(description, SystemColors::secondary);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        auto* size = plainLabel(QString(), box);
        size->setFont(monospacedDigits(size->font()));
        size->setAlignment(Qt::AlignRight | Qt::AlignTop);
        sizes_.insert(text.kind, size);
        row->addWidget(size, 0, Qt::AlignTop);
        rows->addLayout(row);
    }
    column->addWidget(box);

    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(plainLabel(moravela::tr("Space to free"), page));
    totalRow->addStretch(1);
    total_ = plainLabel(QString(), page);
    total_->setFont(monospacedDigits(Brand::titleFont(19, QFont::DemiBold)));
    totalRow->addWidget(total_);
    column->addLayout(totalRow);

    // A widget of its own rather than a bare layout, so refresh() can hide the sign, the text and
    // the button in one call.
    warning_ = new QWidget(page);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(8);
    auto* triangle = plainLabel(QStringLiteral("⚠"), warning_);
    setColor(triangle, QColor(0xFF, 0xCC, 0x00));
    warningRow->addWidget(triangle, 0, Qt::AlignTop);
    auto* warningTexts = new QVBoxLayout;
    warningTexts->setSpacing(4);
    auto* warningText = plainLabel(
        moravela::tr("Final Cut Pro is open. Quit it before cleaning so no open library is "
                     "modified."),
        warning_);
    warningText->setWordWrap(true);
    warningText->setFont(Brand::calloutFont());
    warningTexts->addWidget(warningText);
    checkAgain_ = new QPushButton(moravela::tr("Check Again"), warning_);
    // Push buttons in a dialog take Return when they have the focus unless this is turned off.
    // Here and on Cancel it is off, which leaves Return to the move button.
    checkAgain_->setAutoDefault(false);
    connect(checkAgain_, &QPushButton::clicked, this, &CleanSheet::checkFinalCut);
    warningTexts->addWidget(checkAgain_, 0, Qt::AlignLeft);
    warningRow->addLayout(warningTexts, 1);
    column->addWidget(warning_);

    offline_ = plainLabel(QString(), page);
    offline_->setObjectName(QStringLiteral("cleanOffline"));
    offline_->setWordWrap(true);
    offline_->setFont(Brand::calloutFont());
    setColor(offline_, SystemColors::secondary);
    column->addWidget(offline_);

    auto* note = plainLabel(
        moravela::tr("Files go to the Trash, so you can still restore them. Space on the disk is "
                     "freed once you empty the Trash. Final Cut Pro rebuilds what it needs."),
        page);
    note->setWordWrap(true);
    note->setFont(Brand::captionFont());
    setColor(note, SystemColors::secondary);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(moravela::tr("Cancel"), page);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    move_ = new QPushButton(page);
    // Return presses this button, but QDialog does nothing for a disabled default button, so the
    // conditions set in refresh() hold for the keyboard too.
    move_->setDefault(true);
    connect(move_, &QPushButton::clicked, this, &CleanSheet::start);
    buttons->addWidget(cancel_);
    buttons->addWidget(move_);
    column->addLayout(buttons);
    return page;
}

QWidget* CleanSheet::buildWorking() {
    auto* page = new QWidget(this);
    page->setMinimumHeight(120);
    auto* row = new QHBoxLayout(page);
    row->setSpacing(12);
    row->addStretch(1);
    auto* spinner = new QProgressBar(page);
    // An empty range makes the bar a busy indicator; the move reports no progress, only its end.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(80);
    spinner->setTextVisible(false);
    row->addWidget(spinner);
    row->addWidget(plainLabel(moravela::tr("Moving generated files to the Trash…"), page));
    row->addStretch(1);
    return page;
}

// Built along with the other pages but left without texts; showReport() fills them and decides
// which of the optional parts are visible.
QWidget* CleanSheet::buildDone() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    doneIcon_ = symbolLabel(QString(), SystemColors::green(palette()), page);
    header->addWidget(doneIcon_);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    doneTitle_ = plainLabel(QString(), page);
    doneTitle_->setFont(Brand::titleFont(19, QFont::DemiBold));
    doneSubtitle_ = plainLabel(QString(), page);
    setColor(doneSubtitle_, SystemColors::secondary);
    titles->addWidget(doneTitle_);
    titles->addWidget(doneSubtitle_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    refusal_ = plainLabel(QString(), page);
    refusal_->setObjectName(QStringLiteral("cleanRefusal"));
    refusal_->setWordWrap(true);
    setColor(refusal_, SystemColors::orange);
    column->addWidget(refusal_);

    errorsToggle_ = new QToolButton(page);
    errorsToggle_->setCheckable(true);
    // The list starts closed. Setting the state it already has emits no signal, so the arrow below
    // and the hidden text further down are set by hand to match.
    errorsToggle_->setChecked(false);
    errorsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    errorsToggle_->setArrowType(Qt::RightArrow);
    errorsToggle_->setAutoRaise(true);
    column->addWidget(errorsToggle_, 0, Qt::AlignLeft);
    errorsText_ = new QPlainTextEdit(page);
    errorsText_->setReadOnly(true);
    errorsText_->setMaximumHeight(160);
    errorsText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(Brand::captionFont().pointSizeF());
    errorsText_->setFont(mono);
    errorsText_->setVisible(false);
    connect(errorsToggle_, &QToolButton::toggled, this, [this](bool open) {
        errorsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        errorsText_->setVisible(open);
        // The sheet's width is fixed, so this changes its height to make room for the list or to
        // give the room back.
        adjustSize();
    });
    column->addWidget(errorsText_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    done_ = new QPushButton(moravela::tr("Done"), page);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done_);
    column->addLayout(buttons);
    return page;
}

// Worked out anew on each call and not cached, so the result can differ between two calls when a
// disk is unplugged in between. Callers that need one consistent view keep the returned list.
QList<LibraryRecord> CleanSheet::libraries() const {
    QList<LibraryRecord> out;
    for (const LibraryRecord& record : store_.records(request_.libraryIDs)) {
        if (store_.status(record) == LibraryStatus::online) {
            out.push_back(record);
        }
    }
    return out;
}

// Adds up the sizes recorded in the catalogue; nothing is measured on disk here. Libraries that
// are not connected add nothing.
qint64 CleanSheet::size(GeneratedKind kind) const {
    qint64 sum = 0;
    for (const LibraryRecord& record : libraries()) {
        sum += record.generated.size(kind);
    }
    return sum;
}

// Depends on both the ticked boxes and the connected libraries. With 3 GB of render files and 1 GB
// of proxies, only the first ticked, it gives 3 GB; with no box ticked it gives 0.
qint64 CleanSheet::selectedTotal() const {
    qint64 sum = 0;
    for (const GeneratedKind kind : kinds_) {
        sum += size(kind);
    }
    return sum;
}

// Rewrites everything on the confirm page that can change. It keeps no state of its own, so it may
// be called at any time and any number of times once the pages exist.
void CleanSheet::refresh() {
    const QList<LibraryRecord> libs = libraries();
    // Only a single library is named. With none connected the count text is used, so first() is
    // never called on an empty list.
    subtitle_->setText(libs.size() == 1 ? libs.first().displayName()
                                        : librariesCount(static_cast<int>(libs.size())));
    for (const KindText& text : kKinds) {
        const qint64 bytes = size(text.kind);
        QLabel* label = sizes_.value(text.kind);
        label->setText(bytes < 1 ? QStringLiteral("—") : byteCountText(bytes));
        // Set again on each pass because the function captures this pass's byte count; an earlier
        // one would keep choosing the colour for the old size.
        setColor(label, [bytes](const QPalette& p) {
            return bytes < 1 ? SystemColors::secondary(p) : p.color(QPalette::Text);
        });
    }
    const qint64 total = selectedTotal();
    total_->setText(byteCountText(total));
    warning_->setVisible(finalCutRunning_);
    // Counted against the ids asked for: five requested with three connected gives two skipped. An
    // id the store has no record for counts as skipped as well.
    const int skipped = static_cast<int>(request_.libraryIDs.size() - libs.size());
    offline_->setVisible(skipped > 0);
    offline_->setText(
        skipped == 1
            ? moravela::tr("1 selected library is not connected and will be skipped.")
            : trf("%d selected libraries are not connected and will be skipped.", skipped));
    move_->setText(trf("Move %@ to Trash", byteCountText(total)));
    // A total of zero covers both no box ticked and nothing recorded for the ticked kinds. start()
    // checks this state again, so these conditions guard it too.
    move_->setEnabled(total > 0 && !finalCutRunning_ && !libs.isEmpty());
}

// Answers that arrive after the confirm page is left are dropped, so finalCutRunning_ keeps its
// value during the move and on the done page.
void CleanSheet::followFinalCut() {
    if (phase_ != Phase::confirm) {
        return;
    }
    // No answer yet counts as not running, so the warning does not flash up when the sheet opens.
    // start() does not rely on this and asks afresh.
    finalCutRunning_ = store_.finalCutRunning().value_or(false);
    refresh();
}

void CleanSheet::checkFinalCut() {
    // The answer is taken from the store through followFinalCut(), so this path and the watch's
    // signal update the page in the same way.
    store_.refreshFinalCutRunning(this, [this](bool) { followFinalCut(); });
}

// A public slot, so it can be called without the button. The checks repeat the button's
// conditions, and the phase check makes a second call during the move do nothing.
void CleanSheet::start() {
    if (phase_ != Phase::confirm || finalCutRunning_ || !move_->isEnabled()) {
        return;
    }
    // The sheet shows the work at once; the store looks for Final Cut Pro afresh before the
    // files move, and the choice comes back with the warning when it runs.
    phase_ = Phase::working;
    pages_->setCurrentWidget(working_);
    // The choice is no longer on screen; the single look asked for next replaces the watch.
    store_.unwatchFinalCutRunning(this);
    store_.refreshFinalCutRunning(this, [this](bool running) { startChecked(running); });
}

// Second half of start(), run once the fresh answer is there. The connected libraries are also
// read again, since a disk may have gone away while the sheet waited.
void CleanSheet::startChecked(bool finalCutRunning) {
    QSet<QString> ids;
    for (const LibraryRecord& record : libraries()) {
        ids.insert(record.id());
    }
    if (finalCutRunning || ids.isEmpty()) {
        // The phase has to be set back before followFinalCut() is called, which returns at once in
        // any other phase and would leave the warning and button out of date.
        phase_ = Phase::confirm;
        pages_->setCurrentWidget(confirm_);
        store_.watchFinalCutRunning(this);
        followFinalCut();
        return;
    }
    // The report can arrive after the sheet has been destroyed, for instance along with its
    // parent. The guarded pointer is then null and the report is ignored.
    QPointer<CleanSheet> self(this);
    store_.clean(ids, kinds_, [self](const CleanReport& report) {
        if (self) {
            self->showReport(report);
        }
    });
}

// Last step of the move. It sets the phase first, which lets reject() close the sheet again.
void CleanSheet::showReport(const CleanReport& report) {
    phase_ = Phase::done;
    const bool clean = report.errors.isEmpty();
    // The text selects the drawing in DiscSymbol; the colour is set separately on the next line.
    doneIcon_->setText(clean ? QStringLiteral("check") : QStringLiteral("exclamation"));
    setColor(doneIcon_, clean ? SystemColors::green : SystemColors::orange);
    doneTitle_->setText(trf("%@ moved to the Trash", byteCountText(report.freed)));
    doneSubtitle_->setText(report.cleanedLibraries == 1
                               ? moravela::tr("1 library cleaned")
                               : trf("%d libraries cleaned", report.cleanedLibraries));
    refusal_->setText(report.refusal);
    refusal_->setVisible(!report.refusal.isEmpty());
    errorsToggle_->setText(
        trf("%d items could not be moved", static_cast<int>(report.errors.size())));
    errorsToggle_->setVisible(!clean);
    errorsText_->setPlainText(report.errors.join(QLatin1Char('\n')));
    // Has to follow the lines above, because logReport() reads the title, subtitle and error
    // heading back from the labels.
    logReport(report);
    pages_->setCurrentWidget(donePage_);
    // Takes Return over from the move button, which is now on a hidden page.
    done_->setDefault(true);
    done_->setFocus();
    adjustSize();
}

// The errors are added one per line under their heading, and the refusal and the errors appear
// only if there are any.
void CleanSheet::logReport(const CleanReport& report) const {
    QStringList names;
    for (const LibraryRecord& record : libraries()) {
        names.append(record.displayName());
    }
    QStringList texts{doneTitle_->text(), doneSubtitle_->text()};
    if (!report.refusal.isEmpty()) {
        texts.append(report.refusal);
    }
    if (!report.errors.isEmpty()) {
        texts.append(errorsToggle_->text());
        texts.append(report.errors);
    }
    // For two libraries named A and B the entry is headed "Clean · A, B", with the first word
    // translated.
    JobLog::append(moravela::tr("Clean") + QStringLiteral(" · ") + names.join(QStringLiteral(", ")),
                   texts.join(QLatin1Char('\n')));
}

// Escape, Cancel and the window's own close button all arrive here, as QDialog's close event calls
// reject(). Returning without the base call keeps the sheet open.
void CleanSheet::reject() {
    // While the files move there is no button to close with.
    if (phase_ == Phase::working) {
        return;
    }
    QDialog::reject();
}

}  // namespace moravela
