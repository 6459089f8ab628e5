/*
 * Shows the missing files of one library as rows with checkboxes and lets the user mark them as
 * checked or take the marks back. The marks live in the shared VerifiedMissing, not in this
 * widget, which holds only a copy of the library and the link paths ticked so far. A click handler
 * changes the marks, clears the ticks, raises the store's marks version and ends in refresh(),
 * which rebuilds what is shown from the library copy, the marks and the ticks. Row widgets are
 * made on demand and reused, so a row stands for whichever file refresh() last gave it.
 */
#include "views/inspector/MissingChecks.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include "engines/media/VerifiedMissing.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/inspector/InspectorParts.h"

namespace moravela {

namespace {

// Three of them share a line: their labels wrap rather than pushing past the pane.
QPushButton* smallButton(QWidget* parent) {
    auto* button = new SheetParts::WrapButton(parent);
    // Inside a dialog, an auto-default button could be pressed by the Enter key; these act on a
    // click of their own only.
    button->setAutoDefault(false);
    button->setFont(Brand::captionFont());
    return button;
}

// A file name on one line, shortened in its middle to the room the row leaves it.
class MiddleElidedLabel final : public QLabel {
  public:
    using QLabel::QLabel;
    // QLabel would ask for the width of the whole text; 40 pixels let the layout squeeze the name,
    // and paintEvent shortens it to fit.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent* event) override {
        Q_UNUSED(event);
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // Elided at paint time against the current width, so a resize needs no extra work and
        // text() keeps the full name.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

}  // namespace

MissingChecks::MissingChecks(CatalogStore& store, const LibraryRecord& lib, QWidget* parent)
    : QWidget(parent), store_(store), lib_(lib) {
    setObjectName(QStringLiteral("missingChecks"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    title_ = new QLabel(this);
    title_->setFont(Brand::calloutFont(QFont::DemiBold));
    column->addWidget(title_);
    // Holds the place between title and buttons; it stays empty until row() adds to it.
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);
    column->addLayout(rows_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    markSelected_ = smallButton(this);
    markAll_ = smallButton(this);
    unmark_ = smallButton(this);
    buttons->addWidget(markSelected_);
    buttons->addWidget(markAll_);
    buttons->addWidget(unmark_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(markSelected_, &QPushButton::clicked, this, [this] {
        QList<MediaIssue> chosen;
        // Walks the missing files rather than the ticks: the marks need the whole issue, and a
        // ticked path that is no longer missing drops out here.
        for (const MediaIssue& issue : missing()) {
            if (selected_.contains(issue.linkPath)) {
                chosen.push_back(issue);
            }
        }
        mark(chosen);
    });
    // Takes all missing files of the library, including those beyond the shownRows limit that have
    // no row.
    connect(markAll_, &QPushButton::clicked, this, [this] { mark(missing()); });
    connect(unmark_, &QPushButton::clicked, this, &MissingChecks::removeMarks);

    note_ = new QLabel(this);
    note_->setFont(Brand::captionFont());
    note_->setForegroundRole(QPalette::PlaceholderText);
    note_->setWordWrap(true);
    column->addWidget(note_);

    deleteInFinalCut_ = smallButton(this);
    deleteInFinalCut_->setIcon(
        symbolIcon(Symbol::filmStack, palette().color(QPalette::ButtonText), 12));
    column->addWidget(deleteInFinalCut_, 0, Qt::AlignLeft);
    connect(deleteInFinalCut_, &QPushButton::clicked, this, [this] {
        store_.setSheet(ActiveSheet(DeleteInFinalCutRequest{QUuid::createUuid(), lib_.id()}));
    });

    // Must come last: it sets the texts and enabled states of the widgets created above.
    refresh();
}

QList<MediaIssue> MissingChecks::missing() const {
    QList<MediaIssue> out;
    for (const MediaIssue& issue : lib_.media.issues) {
        if (issue.kind == MediaIssue::Kind::missing) {
            out.push_back(issue);
        }
    }
    return out;
}

// The ticks are kept: selected_ holds link paths, not row numbers, so a file that moves in the
// list stays ticked.
void MissingChecks::update(const LibraryRecord& lib) {
    lib_ = lib;
    refresh();
}

void MissingChecks::mark(const QList<MediaIssue>& issues) {
    // What the store's search learnt about each original (its size and creation date) goes
    // into the mark, so the file can still be recognised should it ever turn up again.
    const QHash<QString, MediaMatch> found = store_.matches().value(lib_.id());
    QList<VerifiedMissingMark> marks;
    marks.reserve(issues.size());
    for (const MediaIssue& issue : issues) {
        VerifiedMissingMark mark;
        mark.linkPath = issue.linkPath;
        mark.fileName = issue.fileName;
        mark.expectedPath = issue.expectedPath;
        const auto match = found.constFind(issue.linkPath);
        // A file the search has no original for is still marked, just without size and creation
        // date. The same holds for the whole list when the store has no matches for this library.
        if (match != found.constEnd() && match->original) {
            mark.size = match->original->size;
            mark.created = match->original->created;
        }
        mark.markedAt = QDateTime::currentDateTime();
        marks.push_back(mark);
    }
    // A failed save keeps the marks in memory; the next change writes them all.
    VerifiedMissing::shared().mark(marks, lib_.id());
    selected_.clear();
    // The marks are kept outside the store, so the version is raised by hand, after the change, to
    // make it visible there.
    store_.setMarksVersion(store_.marksVersion() + 1);
    refresh();
}

// Works on the ticked files, or on the whole library when none is ticked. With marks on A, B and C
// and only A ticked, A loses its mark; with no tick, all three do.
void MissingChecks::removeMarks() {
    QSet<QString> paths = selected_;
    if (paths.isEmpty()) {
        // Also the marks of files that left the list since: nothing is left behind.
        for (const QString& path : VerifiedMissing::shared().marks(lib_.id()).keys()) {
            paths.insert(path);
        }
    }
    VerifiedMissing::shared().unmark(paths, lib_.id());
    selected_.clear();
    store_.setMarksVersion(store_.marksVersion() + 1);
    refresh();
}

// Creates rows up to the index: asking for row 2 of an empty list makes rows 0, 1 and 2. The
// reference points into rowWidgets_, so a later call that adds a row can leave it dangling.
MissingChecks::Row& MissingChecks::row(int index) {
    while (rowWidgets_.size() <= index) {
        Row r;
        r.box = new QWidget(this);
        auto* line = new QHBoxLayout(r.box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        r.check = new QCheckBox(r.box);
        r.name = new MiddleElidedLabel(r.box);
        r.name->setFont(Brand::captionFont());
        // The name's own width is ignored; with the stretch of 1 below, it gets what the checkbox
        // and the mark leave over.
        r.name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        r.checked = new QWidget(r.box);
        auto* checkedRow = new QHBoxLayout(r.checked);
        checkedRow->setContentsMargins(0, 0, 0, 0);
        checkedRow->setSpacing(3);
        const QColor secondary = SystemColors::secondary(palette());
        auto* seal = new QLabel(r.checked);
        seal->setPixmap(symbolIcon(Symbol::checkmarkSeal, secondary, 12).pixmap(12, 12));
        auto* word = new QLabel(r.checked);
        word->setObjectName(QStringLiteral("checkedWord"));
        word->setFont(Brand::captionFont());
        QPalette p = word->palette();
        p.setColor(QPalette::WindowText, secondary);
        word->setPalette(p);
        checkedRow->addWidget(seal);
        checkedRow->addWidget(word);
        line->addWidget(r.check);
        line->addWidget(r.name, 1);
        line->addWidget(r.checked);
        rows_->addWidget(r.box);
        // The handler keeps the row's number, not a reference, because the list may move its
        // elements as it grows. It looks up the path at each toggle, since refresh() can give the
        // row another file.
        const int at = int(rowWidgets_.size());
        connect(r.check, &QCheckBox::toggled, this, [this, at](bool on) {
            const QString& path = rowWidgets_[at].linkPath;
            if (on) {
                selected_.insert(path);
            } else {
                selected_.remove(path);
            }
            markSelected_->setEnabled(!selected_.isEmpty());
        });
        rowWidgets_.push_back(r);
    }
    return rowWidgets_[index];
}

void MissingChecks::refresh() {
    const QList<MediaIssue> files = missing();
    const QHash<QString, VerifiedMissingMark> marks = VerifiedMissing::shared().marks(lib_.id());
    title_->setText(moravela::tr("Missing media"));
    const int shown = int(std::min<qsizetype>(files.size(), shownRows));
    for (int i = 0; i < shown; ++i) {
        Row& r = row(i);
        const MediaIssue& issue = files[i];
        r.linkPath = issue.linkPath;
        {
            // Ticking the box here only mirrors selected_; unblocked, it would run the toggled
            // handler as if the user had clicked.
            const QSignalBlocker quiet(r.check);
            r.check->setChecked(selected_.contains(issue.linkPath));
        }
        r.name->setText(issue.fileName);
        r.name->setToolTip(issue.fileName);
        const auto mark = marks.constFind(issue.linkPath);
        r.checked->setVisible(mark != marks.constEnd());
        if (mark != marks.constEnd()) {
            // Finds the label by the object name set in row(); the two strings must stay the same.
            r.checked->findChild<QLabel*>(QStringLiteral("checkedWord"))
                ->setText(moravela::tr("Checked"));
            r.checked->setToolTip(trf("Marked as checked on %@", formatDate(mark->markedAt, true)));
        }
        r.box->show();
    }
    // Spare rows are hidden and kept for reuse. Going from five files to two hides rows 2 to 4,
    // and their empty link path tells rowCount() and checkedLabel() that they are unused.
    for (int i = shown; i < rowWidgets_.size(); ++i) {
        rowWidgets_[i].box->hide();
        rowWidgets_[i].linkPath.clear();
    }
    // Rows are made when first needed, after the buttons: Tab goes through them first, as
    // they are drawn.
    QList<QWidget*> order;
    for (const Row& r : std::as_const(rowWidgets_)) {
        order.push_back(r.check);
    }
    order << markSelected_ << markAll_ << unmark_ << deleteInFinalCut_;
    // Each call links one neighbouring pair, so the pairs must run from first to last to form the
    // chain. Without rows, the order of creation already fits.
    for (qsizetype i = 1; i < order.size() && !rowWidgets_.isEmpty(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    markSelected_->setText(moravela::tr("Mark as Checked"));
    markSelected_->setEnabled(!selected_.isEmpty());
    markAll_->setText(moravela::tr("Mark All Checked"));
    unmark_->setText(moravela::tr("Remove the Mark"));
    // Depends on the library's marks, not on the ticks, so marks of files no longer listed can
    // still be removed.
    unmark_->setEnabled(!marks.isEmpty());
    note_->setText(
        moravela::tr("A checked missing media no longer keeps the library from being "
                     "\u201cArchived\u201d. Nothing changes in the library."));
    deleteInFinalCut_->setText(moravela::tr("Delete in Final Cut\u2026"));
    deleteInFinalCut_->setToolTip(
        moravela::tr("Lists these media, copies their names and opens the library in Final Cut "
                     "so you can remove them there."));
}

// Counts the rows in use; rowWidgets_ may be longer, as it never shrinks.
int MissingChecks::rowCount() const {
    int n = 0;
    for (const Row& r : rowWidgets_) {
        n += r.linkPath.isEmpty() ? 0 : 1;
    }
    return n;
}

// Null past the last row made, but a hidden spare row still returns its box. The row must not be
// negative.
QCheckBox* MissingChecks::checkBox(int row) const {
    return row < rowWidgets_.size() ? rowWidgets_[row].check : nullptr;
}

QWidget* MissingChecks::checkedLabel(int row) const {
    if (row >= rowWidgets_.size() || rowWidgets_[row].linkPath.isEmpty()) {
        return nullptr;
    }
    QWidget* label = rowWidgets_[row].checked;
    // Asks whether the label would show if this widget did, so the answer also holds while the
    // section itself is not on screen.
    return label->isVisibleTo(this) ? label : nullptr;
}

void MissingChecks::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = SystemColors::secondary(palette());
    // A 6 % tint lets the background through; the child widgets are painted on top of it.
    fill.setAlphaF(0.06);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, fill);
}

}  // namespace moravela
