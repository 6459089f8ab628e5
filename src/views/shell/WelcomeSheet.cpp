/*
 * Builds a fixed-width introduction dialog and shows it until the user has pressed its button
 * once. The constructor lays out the texts and wires the button to onClose_; presentIfNeeded()
 * checks the stored flag, supplies the onClose_ that sets it, and opens the sheet. Since reject()
 * does nothing, Escape and the window's close button leave the sheet open, and the flag is set on
 * the button's path alone.
 */
#include "views/shell/WelcomeSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engines/checkup/Checkup.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "views/checkup/CheckupView.h"
#include "views/common/Brand.h"
#include "views/common/Styles.h"
#include "views/common/Tint.h"

namespace moravela {

namespace {

const QString kWelcomeShown = QStringLiteral("welcomeShown");

// The font set here is a starting point: the subtitle replaces it with the body font after the
// call.
QLabel* muted(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Brand::calloutFont());
    label->setWordWrap(true);
    Tint::paint(label, [](QPalette& palette) {
        palette.setColor(QPalette::WindowText, Brand::muted().resolve(palette));
    });
    return label;
}

// There is no default case, so a compiler that checks enum switches can point out a step added
// without a text; the empty return serves a value outside the list.
QString stepText(CheckupStep step) {
    switch (step) {
        case CheckupStep::clean:
            return moravela::tr("Remove the render files Final Cut Pro can rebuild.");
        case CheckupStep::gather:
            return moravela::tr(
                "Find the missing files and gather every rush into “Moravela Archive”.");
        case CheckupStep::lighten:
            return moravela::tr(
                "Take the rushes out of the library and delete old backups (the latest is "
                "kept).");
        case CheckupStep::duplicates:
            return moravela::tr("Put the extra copies of your rushes in the Moravela trash.");
    }
    return {};
}

}  // namespace

WelcomeSheet::WelcomeSheet(std::function<void()> onClose, QWidget* parent)
    : QDialog(parent), onClose_(std::move(onClose)), start_(new QPushButton(this)) {
    setObjectName(QStringLiteral("welcomeSheet"));
    setWindowTitle(moravela::tr("Welcome to Moravela"));
    setModal(true);
    setFixedWidth(540);
    setFont(Brand::bodyFont());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new VelunarMark(48, this));
    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(2);
    auto* title = new QLabel(moravela::tr("Welcome to Moravela"), this);
    title->setFont(Brand::titleFont(26, QFont::Bold));
    QPalette titlePalette = title->palette();
    // The text is drawn with the WindowText brush, and a gradient needs a brush where a plain
    // colour will not do.
    titlePalette.setBrush(QPalette::WindowText, QBrush(Brand::gradient()));
    title->setPalette(titlePalette);
    headerText->addWidget(title);
    QLabel* subtitle =
        muted(moravela::tr("Your Final Cut Pro libraries, tidy in four steps."), this);
    subtitle->setFont(Brand::bodyFont());
    headerText->addWidget(subtitle);
    header->addLayout(headerText, 1);
    column->addLayout(header);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(12);
    for (CheckupStep step : allCheckupSteps()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        // Top alignment keeps the number beside the step's title when the text below wraps to
        // several lines.
        row->addWidget(new StepNumber(step, StepState::todo, this), 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        auto* name = new QLabel(moravela::tr(checkupStepTitle(step)), this);
        QFont semibold = Brand::bodyFont();
        semibold.setWeight(QFont::DemiBold);
        name->setFont(semibold);
        text->addWidget(name);
        text->addWidget(muted(stepText(step), this));
        row->addLayout(text, 1);
        steps->addLayout(row);
    }
    column->addLayout(steps);

    column->addWidget(muted(
        moravela::tr(
            "Start with the check-up: Moravela reads your libraries without changing anything, "
            "then advises one library at a time. Nothing is deleted without your confirmation, "
            "and the Moravela trash can put everything back."),
        this));
    column->addWidget(muted(
        moravela::tr("Prefer the full list? Choose “Advanced” at the top of the window."), this));

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    start_->setText(moravela::tr("Get Started"));
    start_->setObjectName(QStringLiteral("getStarted"));
    start_->setDefault(true);
    start_->setAutoDefault(true);
    MoraButtonStyle::apply(start_);
    // onClose_ is looked up at the click, so it may be set after construction; while it is empty
    // the button does nothing.
    connect(start_, &QPushButton::clicked, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });
    bottom->addWidget(start_);
    column->addLayout(bottom);
}

WelcomeSheet* WelcomeSheet::presentIfNeeded(QWidget* window) {
    if (Settings::boolValue(kWelcomeShown, false)) {
        return nullptr;
    }
    // The callback needs the sheet's own pointer, so the sheet is built with an empty one and gets
    // the real one next.
    auto* sheet = new WelcomeSheet({}, window);
    sheet->onClose_ = [sheet] {
        Settings::setValue(kWelcomeShown, true);
        sheet->hide();
        // This runs inside the button's click and inside onClose_ itself; deleting at once would
        // destroy both while they are in use, so deletion waits for the event loop.
        sheet->deleteLater();
    };
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    // Returns at once, without waiting for an answer; the caller gets a sheet that is still open.
    sheet->open();
    sheet->start_->setFocus();
    return sheet;
}

}  // namespace moravela
