/*
 * Drives a dialog through a series of pages held in one column. A subclass takes the old page away
 * with dropScreen, puts the next one in with showScreen and, where that page shows progress, calls
 * startTicking, which repeats the subclass's tick until the next drop. Return and Escape are
 * caught here and passed on as screenKey.
 */
#include "views/common/PhaseSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/rushes/RushesParts.h"

namespace moravela {

PhaseSheet::PhaseSheet(QWidget* parent, int padding, int tickMilliseconds)
    : QDialog(parent), column_(new QVBoxLayout(this)), timer_(new QTimer(this)) {
    column_->setContentsMargins(padding, padding, padding, padding);
    timer_->setInterval(tickMilliseconds);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

void PhaseSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog hidden and shown again gets another show event; the flag keeps firstShown from
    // running twice.
    if (!shown_) {
        shown_ = true;
        firstShown();
    }
}

void PhaseSheet::keyPressEvent(QKeyEvent* event) {
    const bool escape = event->key() == Qt::Key_Escape;
    // Qt reports the main Return key and the keypad's Enter as different keys; both count as enter
    // here.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!escape && !enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
    screenKey(escape ? Key::escape : Key::enter);
}

void PhaseSheet::dropScreen() {
    // page_ is a QPointer and turns null once the page is deleted, so a drop with no page left
    // just stops the timer.
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    timer_->stop();
}

void PhaseSheet::showScreen(QWidget* page, int stretch) {
    // The page before is not removed here: without dropScreen first it would stay in the column,
    // with no pointer left to it.
    page_ = page;
    column_->addWidget(page, stretch);
    page->show();
}

void PhaseSheet::startTicking() {
    // The first tick is made by hand, since the timer fires only after a whole interval and the
    // page would show no progress until then.
    tick();
    timer_->start();
}

PhaseSheet::BackgroundButtons PhaseSheet::addBackgroundRow(QVBoxLayout* column, QWidget* page,
                                                           std::function<void()> background,
                                                           std::function<void()> stop) {
    auto* actions = new QHBoxLayout;
    QLabel* hint =
        RushesParts::label(page,
                           moravela::tr("You can close this window: the work goes on and its "
                                        "progress shows at the bottom of the main window."),
                           Brand::captionFont(), RushesParts::secondary());
    hint->setWordWrap(true);
    actions->addWidget(hint, 1);
    BackgroundButtons buttons{SheetParts::button(page, moravela::tr("Continue in Background")),
                              SheetParts::button(page, moravela::tr("Stop"))};
    buttons.background->setObjectName(QStringLiteral("continueInBackground"));
    buttons.stop->setObjectName(QStringLiteral("stopButton"));
    // The sheet is the context of both connections, so they end with it even if a callback
    // captured it.
    connect(buttons.background, &QPushButton::clicked, this, std::move(background));
    connect(buttons.stop, &QPushButton::clicked, this, std::move(stop));
    actions->addWidget(buttons.background);
    actions->addWidget(buttons.stop);
    column->addLayout(actions);
    return buttons;
}

}  // namespace moravela
