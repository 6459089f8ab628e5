#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace moravela::About {

// The credits text of the About window, translated at the moment of the call.
QString credits();
// Opens the About window with the product's name, logo (when there is one) and credits.
void show(QWidget* parent, const QIcon& logo = QIcon());

}  // namespace moravela::About
