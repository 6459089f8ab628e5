/*
 * Builds the settings controls and ties them both ways to the stored values: a user's action
 * writes to Settings or Lang, and their change signals bring the controls back in line through
 * showStored and retranslate. The constructor creates the widgets mostly without text, then calls
 * retranslate, showStored and checkPhotosLibrary, which rely on every control being there. The
 * Photos library is the one asynchronous part: a check is started, "Checking…" stands in for the
 * result, and a numbered round decides whether an answer still counts.
 */
#include "views/shell/SettingsWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "model/Localization.h"
#include "model/PhotosAuthorization.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"
#include "views/common/ScreenFit.h"

namespace moravela {

namespace {

// The window deletes itself on close, and the QPointer then turns null by itself, which is how
// shared reports a closed window and showShared knows to build a new one.
QPointer<SettingsWindow>& sharedWindow() {
    static QPointer<SettingsWindow> window;
    return window;
}

const QString kCleanKindsKey = QStringLiteral("defaultCleanKinds");
const QString kAppearanceKey = QStringLiteral("appearance");
const QString kAutoScanKey = QStringLiteral("autoScanOnMount");
// Where the Photos library the person chose is kept (the Photos layer reads the same key).
const QString kPhotosLibraryKey = QStringLiteral("photosLibraryPath");

// Both the display of the ticks and the rewrite after a click start from this value, so with
// nothing stored the first click changes the default pair instead of an empty list.
QString storedCleanKinds() {
    return Settings::textValue(kCleanKindsKey, QStringLiteral("cache,render"));
}

QLabel* note(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(Brand::captionFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settingsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(480);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 8, 16, 8);
    column_->setSpacing(10);

    // Language: each language in its own words; only "System" is translated.
    auto* languageRow = new QWidget(this);
    auto* languageLayout = new QHBoxLayout(languageRow);
    languageLayout->setContentsMargins(0, 0, 0, 0);
    languageLabel_ = new QLabel(languageRow);
    language_ = new QComboBox(languageRow);
    for (AppLanguage lang : allAppLanguages()) {
        // The raw value travels as item data, so finding and storing a language does not depend on
        // the visible text, which changes for the first entry when the language does.
        language_->addItem(displayName(lang), rawValue(lang));
    }
    languageLayout->addWidget(languageLabel_);
    languageLayout->addStretch(1);
    languageLayout->addWidget(language_);
    languageBox_ = section(languageRow);
    // QComboBox emits activated for a choice by the user but not for setCurrentIndex, so
    // showStored can move the selection without setting the language again.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        if (auto lang = appLanguageFromRaw(language_->itemData(index).toString())) {
            Lang::shared().setLanguage(*lang);
        }
    });

    // Appearance: applied at once when the choice changes.
    auto* appearanceContent = new QWidget(this);
    auto* appearanceColumn = new QVBoxLayout(appearanceContent);
    appearanceColumn->setContentsMargins(0, 0, 0, 0);
    auto* appearanceRow = new QHBoxLayout;
    appearanceLabel_ = new QLabel(appearanceContent);
    appearanceRow->addWidget(appearanceLabel_);
    appearanceRow->addStretch(1);
    appearance_ = new QButtonGroup(this);
    automatic_ = new QPushButton(appearanceContent);
    light_ = new QPushButton(appearanceContent);
    dark_ = new QPushButton(appearanceContent);
    // The ids 0, 1 and 2 go to automatic, light and dark. A click casts the id to AppAppearance
    // and showStored casts the other way to find the button, so the order of this list must match
    // the values of the enum.
    int id = 0;
    for (QPushButton* button : {automatic_, light_, dark_}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        appearance_->addButton(button, id++);
        appearanceRow->addWidget(button);
    }
    appearanceColumn->addLayout(appearanceRow);
    appearanceNote_ = note(appearanceContent);
    appearanceColumn->addWidget(appearanceNote_);
    appearanceBox_ = section(appearanceContent);
    connect(appearance_, &QButtonGroup::idClicked, this, [](int chosen) {
        const AppAppearance value = static_cast<AppAppearance>(chosen);
        // Clicking the button that is already checked emits idClicked too; the comparison keeps
        // that from writing the same value and waking every listener of the settings.
        if (Settings::textValue(kAppearanceKey) != rawValue(value)) {
            Settings::setValue(kAppearanceKey, rawValue(value));
        }
    });

    // Scanning.
    auto* scanning = new QWidget(this);
    auto* scanningColumn = new QVBoxLayout(scanning);
    scanningColumn->setContentsMargins(0, 0, 0, 0);
    autoScan_ = new QCheckBox(scanning);
    scanNote_ = note(scanning);
    scanningColumn->addWidget(autoScan_);
    scanningColumn->addWidget(scanNote_);
    scanningBox_ = section(scanning);
    // Unlike toggled, clicked is not emitted by setChecked, so refreshing the box from the stored
    // value does not write it back.
    connect(autoScan_, &QCheckBox::clicked, this,
            [](bool on) { Settings::setValue(kAutoScanKey, on); });

    // The kinds the clean sheets tick by default, rewritten sorted and without repeats.
    auto* clean = new QWidget(this);
    auto* cleanColumn = new QVBoxLayout(clean);
    cleanColumn->setContentsMargins(0, 0, 0, 0);
    // The boxes are stored in the order of allGeneratedKinds. cleanKindSwitch and retranslate find
    // a box by that position, so nothing else may be put into cleanKinds_.
    for (GeneratedKind kind : allGeneratedKinds()) {
        auto* box = new QCheckBox(clean);
        cleanKinds_.push_back(box);
        cleanColumn->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [kind](bool on) {
            // The list is read again at each click and only this kind is changed in it, so ticks
            // stored elsewhere since the window opened are kept.
            Settings::setValue(kCleanKindsKey,
                               withCleanKind(storedCleanKinds(), rawValue(kind), on));
        });
    }
    cleanBox_ = section(clean);

    // Photos: the copy of a Photos library this computer reads.
    auto* photos = new QWidget(this);
    auto* photosRow = new QHBoxLayout(photos);
    photosRow->setContentsMargins(0, 0, 0, 0);
    photosLibrary_ = new QLabel(photos);
    photosLibrary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    choosePhotos_ = new QPushButton(photos);
    choosePhotos_->setAutoDefault(false);
    photosRow->addWidget(photosLibrary_, 1);
    photosRow->addWidget(choosePhotos_);
    auto* photosSection = new QWidget(this);
    auto* photosColumn = new QVBoxLayout(photosSection);
    photosColumn->setContentsMargins(0, 0, 0, 0);
    photosColumn->addWidget(photos);
    photosNote_ = note(photosSection);
    photosNote_->hide();
    photosColumn->addWidget(photosNote_);
    photosBox_ = section(photosSection);
    connect(choosePhotos_, &QPushButton::clicked, this, [this] {
        // The panel opens at the library last found; none while a check runs.
        const QString chosen = QFileDialog::getExistingDirectory(
            this, moravela::tr("Photos library"), photosCheck_ ? photosCheck_->path : QString());
        // A cancelled panel returns an empty string and leaves the stored path alone. A chosen
        // path is only stored here; the change signal of its key starts the check, just as it does
        // for a path written elsewhere.
        if (!chosen.isEmpty()) {
            Settings::setValue(kPhotosLibraryKey, chosen);
        }
    });

    // Data.
    auto* data = new QWidget(this);
    auto* dataColumn = new QVBoxLayout(data);
    dataColumn->setContentsMargins(0, 0, 0, 0);
    auto* catalogRow = new QHBoxLayout;
    catalogLabel_ = new QLabel(data);
    showCatalog_ = new QPushButton(data);
    showCatalog_->setAutoDefault(false);
    catalogRow->addWidget(catalogLabel_);
    catalogRow->addStretch(1);
    catalogRow->addWidget(showCatalog_);
    dataColumn->addLayout(catalogRow);
    dataNote_ = note(data);
    dataColumn->addWidget(dataNote_);
    dataBox_ = section(data);
    connect(showCatalog_, &QPushButton::clicked, this,
            [this] { RevealInFileManager::show(this, {CatalogStore::catalogPath()}); });

    // The stretch comes after the standard sections, which were simply appended. From here on
    // section finds it as the last item and inserts before it.
    column_->addStretch(1);
    // Escape and Ctrl+W close the window, as in other settings windows of the desktop.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, &SettingsWindow::showStored);
    connect(&Settings::notifier(), &Settings::Notifier::changed, this, [this](const QString& key) {
        if (key == kPhotosLibraryKey) {
            checkPhotosLibrary();
        }
    });
    connect(&Lang::shared(), &Lang::languageChanged, this, &SettingsWindow::retranslate);
    // The texts come first; the photos label reads "Checking…" at this point since no answer
    // exists yet, and checkPhotosLibrary then asks for one.
    retranslate();
    showStored();
    checkPhotosLibrary();
}

void SettingsWindow::checkPhotosLibrary() {
    // Dropping the old answer first makes showPhotosLibrary fall back to "Checking…" and hide the
    // note, so the path of the previous library is not shown as the current one.
    photosCheck_.reset();
    // Each check carries its own number. If library A starts round 1 and library B round 2, the
    // answer for A finds 1 against 2 and is dropped, even when it arrives after the one for B.
    const quint64 round = ++photosCheckRound_;
    showPhotosLibrary();
    CatalogStore::checkChosenPhotosLibrary(
        this, [this, round](const CatalogStore::PhotosLibraryCheck& check) {
            if (round != photosCheckRound_) {
                return;  // another library was chosen meanwhile: its own check answers
            }
            photosCheck_ = check;
            showPhotosLibrary();
        });
}

void SettingsWindow::showPhotosLibrary() {
    if (!photosCheck_) {
        photosLibrary_->setText(moravela::tr("Checking…"));
        photosNote_->hide();
        return;
    }
    const bool none = photosCheck_->path.isEmpty();
    photosLibrary_->setText(none ? moravela::tr("None chosen") : photosCheck_->path);
    photosNote_->setText(moravela::tr("Moravela can't read this Photos library."));
    // With no library chosen the label already says so, and the status is not consulted; the note
    // appears only for a path that was found but may not be read.
    photosNote_->setVisible(!none && !grantsAccess(photosCheck_->status));
}

SettingsWindow* SettingsWindow::shared() {
    return sharedWindow();
}

SettingsWindow* SettingsWindow::showShared(QWidget* over) {
    QPointer<SettingsWindow>& window = sharedWindow();
    if (!window) {
        window = new SettingsWindow;
    }
    // Taken before show, which would make it false. Placement and the focus on the language picker
    // belong to opening only: a request for a window already visible raises it without moving it
    // or taking the focus from the control in use.
    const bool opening = !window->isVisible();
    if (opening) {
        ScreenFit::keep(window, over ? over->window() : QApplication::activeWindow());
    }
    window->show();
    if (opening) {
        window->languagePicker()->setFocus();
    }
    window->raise();
    window->activateWindow();
    return window;
}

QGroupBox* SettingsWindow::section(QWidget* content) {
    auto* box = new QGroupBox(this);
    auto* layout = new QVBoxLayout(box);
    // Adding the content to the layout makes the box its parent, so the box owns it and deletes it
    // with itself.
    layout->addWidget(content);
    // Sections keep their order: each new one goes before the closing stretch.
    const int at = column_->count() > 0 && column_->itemAt(column_->count() - 1)->spacerItem()
                       ? column_->count() - 1
                       : column_->count();
    // With the six standard sections and the stretch the count is 7 and item 6 is the spacer, so a
    // new box goes in at 6 and the stretch moves to 7. While the constructor is still adding
    // sections the last item is a box, and the new one is appended.
    column_->insertWidget(at, box);
    return box;
}

void SettingsWindow::addSection(const QString& title, QWidget* content) {
    content->setParent(this);
    section(content)->setTitle(title);
}

// Anything other than "light" and "dark", an unknown or empty string included, gives the automatic
// button.
QPushButton* SettingsWindow::appearanceButton(const QString& raw) const {
    if (raw == QLatin1String("light")) {
        return light_;
    }
    if (raw == QLatin1String("dark")) {
        return dark_;
    }
    return automatic_;
}

QCheckBox* SettingsWindow::cleanKindSwitch(GeneratedKind kind) const {
    // A kind missing from the list has index -1, for which value returns null instead of failing;
    // callers passing a kind from allGeneratedKinds get its box.
    return cleanKinds_.value(allGeneratedKinds().indexOf(kind));
}

void SettingsWindow::showStored() {
    // findData gives -1 for a language without an entry; the first entry, "System", is then
    // selected instead of leaving the box blank.
    const int lang = language_->findData(rawValue(Lang::shared().language()));
    language_->setCurrentIndex(std::max(0, lang));
    appearance_->button(static_cast<int>(storedAppearance()))->setChecked(true);
    autoScan_->setChecked(CatalogStore::autoScanOnMount());
    const QString kinds = storedCleanKinds();
    for (GeneratedKind kind : allGeneratedKinds()) {
        cleanKindSwitch(kind)->setChecked(hasCleanKind(kinds, rawValue(kind)));
    }
}

void SettingsWindow::retranslate() {
    setWindowTitle(moravela::tr("Settings"));
    languageBox_->setTitle(moravela::tr("Language"));
    languageLabel_->setText(moravela::tr("Language"));
    // Only entry 0 is renamed, which relies on allAppLanguages listing the system choice first.
    language_->setItemText(0, displayName(AppLanguage::system));
    appearanceBox_->setTitle(moravela::tr("Appearance"));
    photosBox_->setTitle(moravela::tr("Photos library"));
    choosePhotos_->setText(moravela::tr("Choose…"));
    // Redraws the last answer, or "Checking…", in the new language without starting another check.
    showPhotosLibrary();
    appearanceLabel_->setText(moravela::tr("Day / Night"));
    automatic_->setText(moravela::tr("Automatic"));
    light_->setText(moravela::tr("Light"));
    dark_->setText(moravela::tr("Dark"));
    appearanceNote_->setText(moravela::tr("Automatic follows the macOS setting."));
    scanningBox_->setTitle(moravela::tr("Scanning"));
    autoScan_->setText(moravela::tr("Scan disks automatically when they are connected"));
    scanNote_->setText(moravela::tr(
        "For best results, give Moravela Full Disk Access in System Settings ▸ Privacy & "
        "Security."));
    cleanBox_->setTitle(moravela::tr("Checked by default when cleaning"));
    // Matched to the boxes by position, so the names must follow the order of allGeneratedKinds,
    // and a new kind needs a name here or the loop would read past the array.
    const char* names[] = {"Render Files", "Cache & Analysis", "Optimized Media", "Proxy Media"};
    for (int i = 0; i < cleanKinds_.size(); ++i) {
        // "&" would read as a keyboard mnemonic.
        cleanKinds_[i]->setText(
            moravela::tr(names[i]).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    dataBox_->setTitle(moravela::tr("Data"));
    catalogLabel_->setText(moravela::tr("Catalog"));
    showCatalog_->setText(moravela::tr("Show in Finder"));
    dataNote_->setText(moravela::tr("Your catalog is stored only on this Mac."));
}

}  // namespace moravela
