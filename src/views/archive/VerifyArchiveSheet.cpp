/*
 * Asks for a folder to check, then opens a dialog that runs one background check on it and turns
 * the results into a verdict, a table of problems and a log entry. The constructor builds a
 * progress half and an outcome half and starts the check at once. The worker shares only a
 * progress object and a cancel token with the dialog, and a timer polls the progress. The
 * completion callback, or a refused start, leads to finished(), which stores the results and swaps
 * the halves. Stopping only sets the token, so the outcome still arrives through that same path.
 */
#include "views/archive/VerifyArchiveSheet.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "model/Localization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "store/JobLog.h"
#include "views/common/SheetParts.h"

namespace moravela {

namespace {

// The worker never signals the sheet: drawProgress() reads the shared progress at this interval,
// so thousands of small files cost no more redraws than a few large ones.
constexpr int kRedrawMs = 250;
constexpr int kBarSteps = 1000;
constexpr int kWidth = 520;
constexpr int kListHeight = 200;

}  // namespace

namespace ArchiveTools {

std::optional<QString> standardPanel(QWidget* parent, const QString& startFolder,
                                     const QString& message) {
    QFileDialog panel(parent, message, startFolder);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own panel: the platform's may ignore the confirming button's text.
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setLabelText(QFileDialog::Accept, moravela::tr("Verify"));
    // exec() blocks until the panel closes. The second test guards constFirst(), which must not be
    // called on an empty list.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return panel.selectedFiles().constFirst();
}

void chooseArchiveToVerify(CatalogStore& store, QWidget* parent, const FolderPanel& panel) {
    // An unset value, or one that is not a string, leaves the start folder empty, which the panel
    // type takes as no preference.
    const QVariant destination = Settings::value(QStringLiteral("rushesDestination"));
    const QString start =
        destination.typeId() == QMetaType::QString ? destination.toString() : QString();
    const QString message =
        trf("Choose an “%@” folder or one of its library folders.", "Moravela Archive");
    // An empty std::function tests false, so the default argument falls back to the standard
    // panel. A panel that returns an empty string is treated below like a cancel.
    const std::optional<QString> chosen =
        panel ? panel(parent, start, message) : standardPanel(parent, start, message);
    if (chosen && !chosen->isEmpty()) {
        VerifyRequest request;
        request.root = *chosen;
        store.setSheet(ActiveSheet(request));
    }
}

}  // namespace ArchiveTools

VerifyArchiveSheet::VerifyArchiveSheet(CatalogStore& store, const VerifyRequest& request,
                                       QWidget* parent, Seams seams)
    : QDialog(parent), store_(store), root_(request.root), seams_(std::move(seams)) {
    using namespace SheetParts;
    // Must be filled in before start(), which copies this function into the worker's task and
    // calls it without testing it.
    if (!seams_.verify) {
        seams_.verify = ArchiveVerifier::verify;
    }
    setObjectName(QStringLiteral("verifyArchiveSheet"));
    setWindowTitle(moravela::tr("Verify an Archive"));
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    column->addLayout(
        header(this, Symbol::checkmarkShieldFill, moravela::tr("Verify an Archive"), &path_));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(Brand::calloutFont().pointSizeF());
    path_->setFont(mono);
    path_->setToolTip(root_);
    // The width is fixed, so eliding once is enough. 44 is the left and right margins of 22; 520 -
    // 44 - 46 leaves 430 pixels for the path, and the tooltip holds it in full.
    path_->setText(QFontMetrics(mono).elidedText(root_, Qt::ElideMiddle, kWidth - 44 - 46));

    checking_ = new QWidget(this);
    auto* checkingColumn = new QVBoxLayout(checking_);
    checkingColumn->setContentsMargins(0, 0, 0, 0);
    checkingColumn->setSpacing(6);
    bar_ = new QProgressBar(checking_);
    bar_->setRange(0, kBarSteps);
    bar_->setTextVisible(false);
    checkingColumn->addWidget(bar_);
    progressText_ = plainLabel(checking_, Brand::calloutFont());
    progressText_->setObjectName(QStringLiteral("verifyProgress"));
    // With an Ignored width the label takes what the layout gives and a long path cannot push it
    // wider. drawProgress() then elides to that width.
    progressText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTone(progressText_, Tone::secondary);
    checkingColumn->addWidget(progressText_);
    column->addWidget(checking_);

    outcome_ = new QWidget(this);
    auto* outcomeColumn = new QVBoxLayout(outcome_);
    outcomeColumn->setContentsMargins(0, 0, 0, 0);
    outcomeColumn->setSpacing(6);
    stopped_ = plainLabel(outcome_, Brand::calloutFont());
    stopped_->setText(moravela::tr("Stopped."));
    outcomeColumn->addWidget(stopped_);
    verdictRow_ = new QWidget(outcome_);
    auto* verdictLayout = new QHBoxLayout(verdictRow_);
    verdictLayout->setContentsMargins(0, 0, 0, 0);
    verdictLayout->setSpacing(6);
    verdict_ = plainLabel(verdictRow_, Brand::calloutFont());
    verdict_->setObjectName(QStringLiteral("verifyVerdict"));
    verdict_->setWordWrap(true);
    verdictLayout->addWidget(verdict_, 1);
    outcomeColumn->addWidget(verdictRow_);
    problems_ = new QTableWidget(0, 3, outcome_);
    problems_->setObjectName(QStringLiteral("verifyProblems"));
    problems_->setFixedHeight(kListHeight);
    problems_->horizontalHeader()->hide();
    problems_->verticalHeader()->hide();
    problems_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    problems_->setSelectionMode(QAbstractItemView::NoSelection);
    problems_->setWordWrap(false);
    problems_->setTextElideMode(Qt::ElideMiddle);
    problems_->setShowGrid(false);
    problems_->setFocusPolicy(Qt::NoFocus);
    problems_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    problems_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    problems_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    outcomeColumn->addWidget(problems_);
    column->addWidget(outcome_);
    outcome_->hide();

    auto* buttons = new QHBoxLayout;
    last_ = button(this, moravela::tr("Stop"));
    // The default button is the one Return presses, so Return stops a running check and closes the
    // sheet afterwards.
    last_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(last_);
    column->addLayout(buttons);
    // One button serves both phases. isChecking() turns false when finished() stores the results,
    // which is the same call that changes the text to "Done".
    connect(last_, &QPushButton::clicked, this, [this] {
        if (isChecking()) {
            stop();
        } else {
            accept();
        }
    });

    redraw_ = new QTimer(this);
    redraw_->setInterval(kRedrawMs);
    connect(redraw_, &QTimer::timeout, this, &VerifyArchiveSheet::drawProgress);
    // Has to stay last: when the store refuses the task, start() calls finished() directly, and
    // that uses redraw_, the button and the outcome widgets built above.
    start();
}

VerifyArchiveSheet::~VerifyArchiveSheet() {
    // Closed from elsewhere (another sheet asked for): the check ends too.
    token_->cancel();
}

void VerifyArchiveSheet::start() {
    // The callback may come after the sheet is gone. QPointer then reads null and the results are
    // dropped.
    QPointer<VerifyArchiveSheet> self(this);
    // The task captures copies and shared pointers, never "this": the token and progress stay
    // alive for the worker even when the sheet is destroyed in the middle of a check.
    const bool started = store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [verify = seams_.verify, root = root_, token = token_, progress = progress_] {
            return verify(root, *token, *progress);
        },
        [self](QList<VerifyResult> results) {
            if (self) {
                self->finished(std::move(results));
            }
        });
    if (started) {
        redraw_->start();
        drawProgress();
    } else {
        // Without a task no callback will come. Finishing with an empty list takes the sheet out
        // of its checking state, so that the button can close it.
        finished({});
    }
}

void VerifyArchiveSheet::stop() {
    // Only raises the flag. The sheet counts as checking until the worker returns and finished()
    // runs with what it has.
    token_->cancel();
}

void VerifyArchiveSheet::drawProgress() {
    // The total can still be zero before the worker has set it; at least 1 avoids dividing by
    // zero. With 30 done of 120 the fraction is 0.25 and the bar stands at 250 of 1000.
    const qint64 total = std::max<qint64>(1, progress_->total());
    const double fraction =
        std::clamp(static_cast<double>(progress_->done()) / static_cast<double>(total), 0.0, 1.0);
    bar_->setValue(static_cast<int>(fraction * kBarSteps));
    const QString text = trf("Checking %@", progress_->prefix() + progress_->current());
    progressText_->setToolTip(text);
    progressText_->setText(
        progressText_->fontMetrics().elidedText(text, Qt::ElideMiddle, progressText_->width()));
}

void VerifyArchiveSheet::finished(QList<VerifyResult> results) {
    using namespace SheetParts;
    redraw_->stop();
    // Read from the token, not from the results: a Stop pressed after the last file but before
    // this call still counts as stopped.
    const bool stopped = token_->isCancelled();
    // Taken now because results is moved into results_ further down and must not be read after
    // that.
    const int total = static_cast<int>(results.size());
    // Files moved back out of the archive by an undo are listed, but they are not lost.
    QList<VerifyResult> listed;
    std::copy_if(results.begin(), results.end(), std::back_inserter(listed),
                 [](const VerifyResult& r) { return r.state != VerifyResult::State::ok; });
    const int bad =
        static_cast<int>(std::count_if(listed.cbegin(), listed.cend(), [](const VerifyResult& r) {
            return r.state == VerifyResult::State::damaged ||
                   r.state == VerifyResult::State::missing || r.state == VerifyResult::State::link;
        }));
    // A link in the archive folder is no copy: it is counted apart, never as intact.
    const int links =
        static_cast<int>(std::count_if(listed.cbegin(), listed.cend(), [](const VerifyResult& r) {
            return r.state == VerifyResult::State::link;
        }));
    // What remains of the listed rows once damaged, missing and link are taken out. With 10
    // results, of which 1 is damaged, 1 is a link and 2 were moved back, listed holds 4, bad is 2,
    // links is 1 and movedBack is 2. Links are part of bad; their own count only picks the
    // wording.
    const int movedBack = static_cast<int>(listed.size()) - bad;
    // From here on isChecking() is false and the button closes the sheet.
    results_ = std::move(results);

    // A stopped check never reads as a complete one: "Stopped." comes first and the green
    // verdict is not shown.
    stopped_->setVisible(stopped);
    // Deleting a widget also takes it out of its layout, and deleting null does nothing, so the
    // first call needs no test.
    delete verdictIcon_;
    verdictIcon_ = nullptr;
    auto* verdictLayout = static_cast<QHBoxLayout*>(verdictRow_->layout());
    const auto icon = [&](Symbol symbol, std::function<QColor(const QPalette&)> color) {
        verdictIcon_ = new SymbolIcon(symbol, 16, std::move(color), verdictRow_);
        verdictLayout->insertWidget(0, verdictIcon_, 0, Qt::AlignTop);
    };
    verdictRow_->setVisible(true);
    // Tested first, since an empty result also has no bad files and would otherwise read as "All 0
    // files are intact."
    if (total == 0) {
        icon(Symbol::questionmarkCircle,
             [](const QPalette& p) { return toneColor(p, Tone::secondary); });
        verdict_->setText(moravela::tr("No inventory found in this folder."));
        setTone(verdict_, Tone::secondary);
    } else if (bad == 0) {
        if (stopped) {
            verdictRow_->setVisible(false);
        } else {
            icon(Symbol::checkmarkCircleFill,
                 [](const QPalette& p) { return toneColor(p, Tone::green); });
            verdict_->setText(movedBack == 0
                                  ? trf("All %d files are intact.", total)
                                  : trf("%d files are intact; %d were moved back out of the "
                                        "archive.",
                                        total - movedBack, movedBack));
            setTone(verdict_, Tone::green);
        }
    } else {
        icon(Symbol::exclamationmarkTriangleFill,
             [](const QPalette& p) { return toneColor(p, Tone::orange); });
        verdict_->setText(links == 0 ? trf("%d of %d files are damaged or missing.", bad, total)
                                     : trf("%d of %d files are damaged, missing or only links: the "
                                           "archive holds no copy of these.",
                                           bad, total));
        setTone(verdict_, Tone::orange);
    }
    problems_->setRowCount(static_cast<int>(listed.size()));
    const QPalette palette = QGuiApplication::palette();
    for (int row = 0; row < listed.size(); ++row) {
        const VerifyResult& r = listed[row];
        auto* name = new QTableWidgetItem(r.name);
        name->setToolTip(r.name);
        auto* state = new QTableWidgetItem(ArchiveVerifier::stateText(r));
        state->setForeground(toneColor(
            palette, r.state == VerifyResult::State::movedBack ? Tone::secondary : Tone::orange));
        auto* folder = new QTableWidgetItem(r.folder);
        folder->setForeground(toneColor(palette, Tone::secondary));
        problems_->setItem(row, 0, name);
        problems_->setItem(row, 1, state);
        problems_->setItem(row, 2, folder);
    }
    problems_->setVisible(!listed.isEmpty());
    QStringList texts;
    if (stopped) {
        texts.append(moravela::tr("Stopped."));
    }
    // A stopped check whose files read intact so far shows no verdict.
    if (total == 0 || bad != 0 || !stopped) {
        // Reached in just the cases where the verdict row is visible, so the log says what the
        // sheet says.
        texts.append(verdict_->text());
    }
    for (const VerifyResult& r : listed) {
        texts.append(r.name + QStringLiteral(": ") + ArchiveVerifier::stateText(r));
    }
    JobLog::append(windowTitle() + QStringLiteral(" · ") + root_, texts.join(QLatin1Char('\n')));
    checking_->hide();
    outcome_->show();
    last_->setText(moravela::tr("Done"));
}

void VerifyArchiveSheet::keyPressEvent(QKeyEvent* event) {
    // No button answers Escape: the sheet closes only through "Done".
    if (event->key() == Qt::Key_Escape) {
        // Accepting keeps the key from travelling on to a parent widget, and not calling the base
        // class keeps QDialog from rejecting the sheet.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace moravela
