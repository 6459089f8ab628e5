/*
 * Builds the About window afresh on each call and shows it without blocking the caller. Logo,
 * name, version and credits are stacked from top to bottom, and the logo and version are left out
 * when the application has none. The window deletes itself once closed, so nothing is kept between
 * calls, and two calls open two windows.
 */
#include "views/shell/AboutDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/Localization.h"

namespace moravela::About {

QString credits() {
    return moravela::tr("Made by the Moravela team.") + QStringLiteral("\n\n") +
           moravela::tr("Fonts: Fredoka and Figtree, SIL Open Font License 1.1.");
}

void show(QWidget* parent, const QIcon& logo) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("aboutDialog"));
    dialog->setWindowTitle(QStringLiteral("Moravela"));
    auto* layout = new QVBoxLayout(dialog);

    // A logo passed in wins over the application's window icon. If both are null, no label is
    // added, so no empty gap appears.
    QIcon icon = logo.isNull() ? QApplication::windowIcon() : logo;
    if (!icon.isNull()) {
        auto* image = new QLabel(dialog);
        image->setPixmap(icon.pixmap(96, 96));
        image->setAlignment(Qt::AlignHCenter);
        layout->addWidget(image);
    }
    auto* name = new QLabel(QStringLiteral("Moravela"), dialog);
    QFont nameFont = name->font();
    nameFont.setPointSize(18);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);

    const QString version = QApplication::applicationVersion();
    if (!version.isEmpty()) {
        auto* versionLabel = new QLabel(version, dialog);
        versionLabel->setAlignment(Qt::AlignHCenter);
        layout->addWidget(versionLabel);
    }

    auto* creditsLabel = new QLabel(credits(), dialog);
    creditsLabel->setObjectName(QStringLiteral("aboutCredits"));
    QFont creditsFont = QApplication::font();
    creditsFont.setPointSize(12);
    creditsFont.setWeight(QFont::Medium);
    creditsLabel->setFont(creditsFont);
    QPalette palette = creditsLabel->palette();
    // Changes one role in a copy of the label's palette; the blue is fixed and stays the same in
    // light and dark themes.
    palette.setColor(QPalette::WindowText, QColor(10, 108, 255));
    creditsLabel->setPalette(palette);
    creditsLabel->setAlignment(Qt::AlignHCenter);
    creditsLabel->setWordWrap(true);
    layout->addWidget(creditsLabel);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(moravela::tr("OK"));
    // accept() closes the dialog, which also frees it because of WA_DeleteOnClose.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);

    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace moravela::About
