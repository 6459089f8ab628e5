#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace moravela::ArchiveIntake {

// The folder panel of chooseOtherDisk: the parent window, the prompt of its confirming button
// and its message; the folder chosen, none when cancelled. Tests replace it.
using FolderPanel = std::function<std::optional<QString>(QWidget* parent, const QString& prompt,
                                                         const QString& message)>;
// A modal QFileDialog for one folder, which may be created in it.
FolderPanel standardFolderPanel();

// Lets the person choose where the libraries' "Moravela Archive" goes: a folder chosen inside
// an archive structure stands for the folder that holds it. The choice becomes the archive
// parent of every library among ids; no folder is created or moved here. True when a folder
// was chosen and stored. Main thread.
bool chooseOtherDisk(const QSet<QString>& ids, QWidget* parent = nullptr,
                     const FolderPanel& panel = standardFolderPanel());

}  // namespace moravela::ArchiveIntake
