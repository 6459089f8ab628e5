// The working and result screens of the rushes window.

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/SheetParts.h"
#include "views/rushes/RushesDialog.h"
#include "views/rushes/RushesParts.h"

namespace moravela {

using namespace RushesParts;
using Phase = RushesSheet::Phase;

namespace {

constexpr int kErrorListHeight = 160;
// The undo message has no scroll area, so doneView() joins at most this many of its errors; with 5
// errors the first 3 appear.
constexpr int kUndoErrorLines = 3;

// Installs the new column as the widget's layout, so the widget must not have one yet. Qt frees
// the layout together with the widget.
QVBoxLayout* stackOf(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Done over total read together: a total of 0, or done past total, counts as finished.
double fractionOf(const RushProgress& progress) {
    const auto [done, total] = progress.counts();
    if (total <= 0) {
        return 1.0;
    }
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    // std::clamp would let a NaN through, since comparisons with it are false, and tick() needs a
    // finite number to round. So 30 of 40 gives 0.75, and 50 of 40 gives 1.0.
    return std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
}

// The ok flag picks the symbol and its colour together, and is also kept as a dynamic property, so
// the result can be read from the widget without looking at its icon.
QWidget* doneHeader(QWidget* parent, bool ok, const QString& title, const QString& subtitle) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("doneHeader"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(symbolIcon(box,
                              ok ? QStringLiteral("checkmark.circle.fill")
                                 : QStringLiteral("exclamationmark.circle.fill"),
                              34, ok ? green() : orange()),
                   0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel* titleLabel = label(box, title, Brand::titleFont(19, QFont::DemiBold));
    titleLabel->setObjectName(QStringLiteral("doneTitle"));
    titles->addWidget(titleLabel);
    QLabel* subtitleLabel = label(box, subtitle, {}, secondary());
    subtitleLabel->setObjectName(QStringLiteral("doneSubtitle"));
    titles->addWidget(subtitleLabel);
    row->addLayout(titles, 1);
    box->setProperty("ok", ok);
    return box;
}

// The secondary tone leaves the switch for the final return, which also answers for a value
// outside the enumeration. Without a default label, the compiler can warn when a new tone is not
// handled.
Paint paintOf(RushesSheet::Tone tone) {
    switch (tone) {
        case RushesSheet::Tone::green:
            return green();
        case RushesSheet::Tone::orange:
            return orange();
        case RushesSheet::Tone::cyan:
            return cyan();
        case RushesSheet::Tone::secondary:
            break;
    }
    return secondary();
}

// The lines of one report, 7 apart.
class Lines {
  public:
    // The parent owns the box, so a Lines object may be a short-lived local: its widgets outlive
    // it.
    explicit Lines(QWidget* parent) : box_(new QWidget(parent)), stack_(stackOf(box_, 7)) {
        box_->setObjectName(QStringLiteral("summaryLines"));
    }
    void add(const QString& symbol, const QString& text, Paint paint) {
        stack_->addWidget(iconLine(box_, symbol, text, paint, Brand::calloutFont()));
    }
    QWidget* widget() const { return box_; }

  private:
    // Must stay declared before stack_: members are initialised in this order, and stack_ is built
    // on box_.
    QWidget* box_;
    QVBoxLayout* stack_;
};

}  // namespace

// ---- Working ------------------------------------------------------------------------------

QWidget* RushesDialog::workingView() {
    // Builds one of two pages. While linking there is nothing to count, so the page is a spinner
    // and returns early without setting bar_, status_ or percent_. Otherwise the three are created
    // together, because tick() tests bar_ alone before it uses them all.
    const RushesSheet::State& st = sheet_->state();
    auto* page = new QWidget(this);
    QVBoxLayout* column = stackOf(page, 16);
    column->addWidget(header(page));
    if (st.linking) {
        auto* row = new QWidget(page);
        row->setObjectName(QStringLiteral("linkingRow"));
        row->setMinimumHeight(60);
        auto* line = new QHBoxLayout(row);
        line->setSpacing(10);
        line->addStretch(1);
        auto* spinner = new QProgressBar(row);
        // An empty range from 0 to 0 turns a QProgressBar into a busy indicator with no value.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(60);
        line->addWidget(spinner);
        line->addWidget(label(row, moravela::tr("Taking the rushes out of the library…")));
        line->addStretch(1);
        column->addWidget(row);
        return page;
    }
    auto* progress = new QWidget(page);
    QVBoxLayout* stack = stackOf(progress, 8);
    bar_ = new QProgressBar(progress);
    bar_->setObjectName(QStringLiteral("workingBar"));
    // Thousandths rather than percents make the bar move in finer steps; tick() scales its
    // fraction to the same 1000, so both must change together.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    stack->addWidget(bar_);
    auto* row = new QHBoxLayout;
    auto* status = new ElidedLabel(Qt::ElideMiddle, progress);
    status->setFont(Brand::calloutFont());
    SheetParts::setTone(status, SheetParts::Tone::secondary);
    status->setObjectName(QStringLiteral("workingStatus"));
    // tick() turns status_ back into an ElidedLabel with a static_cast, which checks nothing, so
    // no other kind of widget may be stored here.
    status_ = status;
    row->addWidget(status, 1);
    QFont digits = Brand::calloutFont();
    // Digits of equal width keep the label from changing size, and the status text beside it from
    // shifting, as 41 becomes 47.
    digits = monospacedDigits(digits);
    percent_ = label(progress, QString(), digits, secondary());
    percent_->setObjectName(QStringLiteral("workingPercent"));
    row->addWidget(percent_);
    stack->addLayout(row);
    column->addWidget(progress);

    // Both actions read the sheet when they run, not when the page is built, so a job id set later
    // is still found. The first hands that id to detachJob() before closing, and just closes if
    // there is none; the second asks the sheet to cancel and does not itself close the dialog.
    addBackgroundRow(
        column, page,
        [this] {
            if (const std::optional<QUuid> job = sheet_->state().jobID) {
                store_.detachJob(*job);
            }
            reject();
        },
        [this] { sheet_->cancel(); });
    return page;
}

// Copies the shared counters into whichever bars exist. The two bars are tested separately, so a
// page may have either one, both or neither.
void RushesDialog::tick() {
    const RushesSheet::State& st = sheet_->state();
    if (photosBar_) {
        const auto [done, total] = st.photosProgress->counts();
        // A total of 0 leaves this bar empty, whereas fractionOf() fills the working bar in the
        // same case. With 3 of 8 the value is 375; a count past the total stops at 1000.
        photosBar_->setValue(total <= 0 ? 0
                                        : static_cast<int>(std::lround(
                                              std::min(1.0, double(done) / double(total)) * 1000)));
    }
    if (!bar_) {
        return;
    }
    const double fraction = fractionOf(*st.progress);
    bar_->setValue(static_cast<int>(std::lround(fraction * 1000)));
    const QString item = st.progress->prefix() + st.progress->current();
    // The label gets the whole text each time and shortens it in the middle, so the start of the
    // sentence and the end of the item's name stay readable.
    static_cast<ElidedLabel*>(status_.data())
        ->setFullText(st.mode == RushMode::bringIn
                          ? trf("Copying into the library and checking %@", item)
                          : trf("Copying and checking %@", item));
    const QLocale locale = QLocale::system();
    // Rounds to the nearest percent, so a fraction of 0.996 already reads 100. The digits and the
    // percent sign both come from the system locale.
    percent_->setText(locale.toString(static_cast<int>(std::lround(fraction * 100))) +
                      locale.percent());
}

// ---- Result -------------------------------------------------------------------------------

QWidget* RushesDialog::doneView() {
    // Stacks the outcome, the note, the undo report and the errors, each left out when the state
    // has none. The button row is added in every case, so the page can be closed even when the
    // rest is empty.
    const RushesSheet::State& st = sheet_->state();
    auto* page = new QWidget(this);
    QVBoxLayout* column = stackOf(page, 14);
    if (const std::optional<RushesSheet::Outcome> outcome = sheet_->outcome()) {
        column->addWidget(doneHeader(page, outcome->ok, outcome->title, outcome->subtitle));
        Lines lines(page);
        for (const RushesSheet::Line& line : outcome->lines) {
            lines.add(line.symbol, line.text, paintOf(line.tone));
        }
        column->addWidget(lines.widget());
    }
    if (st.note) {
        QWidget* note =
            iconLine(page, QStringLiteral("info.circle"), *st.note, {}, Brand::calloutFont());
        note->setObjectName(QStringLiteral("note"));
        column->addWidget(note);
    }
    if (st.undoReport) {
        // A failed undo shows its errors in place of the success count, never both. These errors
        // stay out of addErrorList(), which gathers those of the other reports.
        const QStringList& errors = st.undoReport->errors;
        QWidget* undone = iconLine(
            page, QStringLiteral("arrow.uturn.backward.circle"),
            errors.isEmpty() ? trf("Undone: %d rushes are back as before.", st.undoReport->linked)
                             : QStringList(errors.mid(0, kUndoErrorLines)).join(QLatin1Char('\n')),
            {}, Brand::calloutFont());
        undone->setObjectName(QStringLiteral("undoOutcome"));
        column->addWidget(undone);
    }
    addErrorList(column, page);
    addDoneButtons(column, page);
    return page;
}

// Merges the errors of the copy, link and bring-in reports into one folded list, in that order.
// Two copy errors and one link error give a title that counts 3; with none at all the column gets
// no widget.
void RushesDialog::addErrorList(QVBoxLayout* column, QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    QStringList errors;
    if (st.result) {
        errors += st.result->errors;
    }
    if (st.linkReport) {
        errors += st.linkReport->errors;
    }
    if (st.bringReport) {
        errors += st.bringReport->errors;
    }
    if (errors.isEmpty()) {
        return;
    }
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("errorList"));
    QVBoxLayout* stack = stackOf(group, 4);
    auto* toggle = new QToolButton(group);
    toggle->setObjectName(QStringLiteral("errorToggle"));
    toggle->setText(
        trf("%d items could not be copied or relinked", static_cast<int>(errors.size())));
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    stack->addWidget(toggle);
    auto* area = new CappedScrollArea(kErrorListHeight, group);
    area->setObjectName(QStringLiteral("errorArea"));
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-width font comes with its own size, so it is brought to the caption size
    // to match the text around it.
    mono.setPointSizeF(Brand::captionFont().pointSizeF());
    QLabel* text = label(area, errors.join(QLatin1Char('\n')), mono);
    text->setObjectName(QStringLiteral("errorText"));
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    area->setWidget(text);
    // Hidden to agree with the unchecked toggle and its right-pointing arrow; the handler below
    // then changes arrow and area together.
    area->hide();
    stack->addWidget(area);
    // With group as the context object, the connection ends when the group is destroyed, so the
    // captured toggle and area are not used after that. adjustSize() lets the dialog grow or
    // shrink with the list.
    connect(toggle, &QToolButton::toggled, group, [toggle, area, this](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        area->setVisible(open);
        adjustSize();
    });
    column->addWidget(group);
}

void RushesDialog::addDoneButtons(QVBoxLayout* column, QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    auto* row = new QHBoxLayout;
    // Takes the action as auto because each lambda has a type of its own. The captures by
    // reference are used only while this method runs; the action itself is copied into the
    // connection, so it must not refer to locals.
    auto add = [&](const QString& text, const QString& name, auto action) {
        QPushButton* button = SheetParts::button(parent, text);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button);
    };
    if (st.result) {
        add(moravela::tr("Show in Finder"), QStringLiteral("showInFinder"),
            [this] { showInFileManager(); });
        // Offered only before any link report exists, and only if the copy left manifests and at
        // least 1 byte inside the library. The click sets a confirmation flag on the sheet and
        // does not start the removal from here.
        if (!st.linkReport && !st.result->manifests.isEmpty() && st.result->insideBytes >= 1) {
            add(moravela::tr("Take Out of the Library Now"), QStringLiteral("takeOutNow"),
                [this] { sheet_->setConfirmTakeOut(true); });
        }
        // Needs at least one exact match in Photos, and is left out when the sheet is in its
        // onlyInPhotos state.
        if (!sheet_->exactInPhotos().isEmpty() && !st.onlyInPhotos) {
            add(moravela::tr("Delete from Photos…"), QStringLiteral("deleteFromPhotos"),
                [this] { sheet_->setShowPhotosDelete(true); });
        }
    }
    // Something must really have changed: 0 taken out and 2 repointed add up to 2, which is
    // enough, and so is one rush brought in. Once an undo report exists the button is gone, so the
    // same change is not undone twice.
    const bool undoable =
        (st.linkReport && st.linkReport->takenOut + st.linkReport->repointed >= 1) ||
        (st.bringReport && st.bringReport->broughtIn >= 1);
    if (!st.undoReport && undoable) {
        add(moravela::tr("Undo"), QStringLiteral("undoButton"), [this] { sheet_->undo(); });
    }
    // The stretch keeps the actions on the left and pushes the closing button to the right edge.
    row->addStretch(1);
    // "Done" is the default button; Return reaches it through the window's key rule.
    QPushButton* done = SheetParts::button(parent, moravela::tr("Done"));
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);
    column->addLayout(row);
}

// Tries the folders the copy reported first, then falls back on the chosen destinations. Without a
// result, or with neither kind of folder, the click does nothing.
void RushesDialog::showInFileManager() {
    const RushesSheet::State& st = sheet_->state();
    if (!st.result) {
        return;
    }
    if (!st.result->folders.isEmpty()) {
        RevealInFileManager::show(this, st.result->folders);
        return;
    }
    // The fallback uses the first entry of the map and opens its parent, since the folder itself
    // may not exist: path() on /Volumes/A/Rushes gives /Volumes/A. The check must come first, as
    // an empty map has no first entry to read.
    if (st.folders.isEmpty()) {
        return;
    }
    // Nothing was written: show where the archives would be.
    RevealInFileManager::show(this, {QFileInfo(st.folders.cbegin().value()).path()});
}

}  // namespace moravela
