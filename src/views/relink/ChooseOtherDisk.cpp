/*
 * Asks for a folder through a replaceable panel and records it as the archive's place for a set of
 * libraries. The panel only returns a path or nothing; chooseOtherDisk derives the archive's
 * parent from it and stores that, so a cancelled panel leaves the stored places as they were.
 */
#include "views/relink/ChooseOtherDisk.h"

#include <QFileDialog>

#include "engines/archive/ArchivePlaces.h"
#include "model/Localization.h"

namespace moravela::ArchiveIntake {

FolderPanel standardFolderPanel() {
    return [](QWidget* parent, const QString& prompt,
              const QString& message) -> std::optional<QString> {
        QFileDialog dialog(parent, message);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, prompt);
        dialog.setWindowModality(Qt::WindowModal);
        // exec() blocks until the dialog closes, so the dialog can live on the stack.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().first();
    };
}

bool chooseOtherDisk(const QSet<QString>& ids, QWidget* parent, const FolderPanel& panel) {
    const std::optional<QString> chosen =
        panel(parent, moravela::tr("Choose"),
              trf("Choose where to create the “%@” folder.", ArchivePlaces::archiveRootName));
    if (!chosen || chosen->isEmpty()) {
        return false;
    }
    ArchivePlaces::setOverride(ArchivePlaces::parentForArchive(*chosen), ids);
    return true;
}

}  // namespace moravela::ArchiveIntake
