#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

namespace moravela::RevealInFileManager {

// Asks the desktop's file manager to show the items selected in their folders, and returns at
// once: the programs and the session bus are asked off the main thread, so a file manager or a
// bus slow to answer never holds the window. When nothing could show them (no file manager
// answers and no program opens folders), the user is told so in a message over parent's
// window once the answer is in (none when that window was closed meanwhile): a click that
// does nothing at all would read as a fault of Moravela. The future gives true when the items
// were shown; it ends on the main thread, after the message is up.
QFuture<bool> show(QWidget* parent, const QStringList& paths);

// How many requests still wait for their answer (asked, not yet reported on the main thread).
int pending();

// The message for items no file manager could show; shown window-modal over parent (or
// application-modal without one), deleted when closed.
QMessageBox* failureMessage(QWidget* parent, const QStringList& paths);

// Its words: the text names the item (or counts them), the informative text what to install.
QString failureText(const QStringList& paths);
QString failureAdvice();

}  // namespace moravela::RevealInFileManager
