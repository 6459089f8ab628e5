#pragma once

#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

namespace moravela::RevealInFileManager {

// Asks the desktop's file manager to show the items selected in their folders. When nothing
// could show them (no file manager answers and no program opens folders), the user is told so
// in a message over parent, naming what to install: a click that does nothing at all would
// read as a fault of Moravela. True when the items were shown.
bool show(QWidget* parent, const QStringList& paths);

// The message for items no file manager could show; shown window-modal over parent (or
// application-modal without one), deleted when closed.
QMessageBox* failureMessage(QWidget* parent, const QStringList& paths);

// Its words: the text names the item (or counts them), the informative text what to install.
QString failureText(const QStringList& paths);
QString failureAdvice();

}  // namespace moravela::RevealInFileManager
