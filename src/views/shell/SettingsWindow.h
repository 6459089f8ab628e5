#pragma once

#include <QWidget>

#include <optional>

#include "model/Models.h"
#include "store/CatalogStore.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace moravela {

// The settings window: interface language, appearance, scanning newly connected disks, the
// kinds of generated files the clean sheets tick by default, and where the catalog is kept.
// Every choice is written at once; a value written elsewhere shows at once. There is one
// window; asking for it again raises it.
class SettingsWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    // Opens the one settings window, or raises it when it is open. It opens over over (the
    // main window) and stays on that window's screen; without one, on the active window's.
    static SettingsWindow* showShared(QWidget* over = nullptr);
    static SettingsWindow* shared();  // null when never opened or closed since

    // A section of its own, after the standard ones (other subsystems add theirs).
    void addSection(const QString& title, QWidget* content);

    QComboBox* languagePicker() const { return language_; }
    QPushButton* appearanceButton(const QString& raw) const;
    QCheckBox* autoScanSwitch() const { return autoScan_; }
    QCheckBox* cleanKindSwitch(GeneratedKind kind) const;
    QPushButton* showCatalogButton() const { return showCatalog_; }
    // The Photos library Moravela reads ("Checking…" while it is looked for on a worker), the
    // note shown when it cannot be read, and the button that chooses it.
    QLabel* photosLibraryLabel() const { return photosLibrary_; }
    QLabel* photosNote() const { return photosNote_; }
    QPushButton* choosePhotosButton() const { return choosePhotos_; }

  private:
    void showStored();
    // Looks for the chosen Photos library and whether it can be read on a worker; the answer
    // shows when it comes, unless another check was asked for meanwhile.
    void checkPhotosLibrary();
    void showPhotosLibrary();
    void retranslate();
    QGroupBox* section(QWidget* content);

    QVBoxLayout* column_;
    QGroupBox* languageBox_;
    QGroupBox* appearanceBox_;
    QGroupBox* scanningBox_;
    QGroupBox* cleanBox_;
    QGroupBox* dataBox_;
    QGroupBox* photosBox_;
    QLabel* photosLibrary_;
    QLabel* photosNote_;
    // The last answer of the Photos check; none while one runs.
    std::optional<CatalogStore::PhotosLibraryCheck> photosCheck_;
    quint64 photosCheckRound_ = 0;
    QPushButton* choosePhotos_;
    QLabel* languageLabel_;
    QComboBox* language_;
    QLabel* appearanceLabel_;
    QButtonGroup* appearance_;
    QPushButton* automatic_;
    QPushButton* light_;
    QPushButton* dark_;
    QLabel* appearanceNote_;
    QCheckBox* autoScan_;
    QLabel* scanNote_;
    QList<QCheckBox*> cleanKinds_;
    QLabel* catalogLabel_;
    QPushButton* showCatalog_;
    QLabel* dataNote_;
};

}  // namespace moravela
