/*
 * Lets the person pick a destination for a library, checks it on a worker and hands the move to
 * the store. Picking a disk or a folder ends in setFolder, which stores the destination and starts
 * checkDestination; refresh then derives the labels, the warnings and the button from the fields.
 * Two counters, one for picks and one for checks, let late background answers be told from current
 * ones and dropped. A click on the button asks the store about Final Cut Pro once more and tests
 * the conditions again before the move is requested.
 */
#include "views/archive/MoveLibrarySheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engines/archive/ArchivePlaces.h"
#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/Paths.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "views/common/Brand.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/SheetParts.h"

namespace moravela {

namespace {

using SheetParts::plainLabel;
using SheetParts::setTone;
using SheetParts::Tone;

// Cuts a path at its last slash: "/Volumes/A/Films/X" gives "/Volumes/A/Films", "/X" gives "/",
// and a bare "X" gives an empty string, which folderChoice relies on for a library at the top of
// its disk.
QString withoutLastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? (slash == 0 ? QStringLiteral("/") : QString()) : path.left(slash);
}

// The path is cleaned so that it carries no trailing slash, apart from "/" itself.
QString diskRoot(const MountedVolume& disk) {
    return disk.isRoot ? QStringLiteral("/") : QDir::cleanPath(disk.url);
}

// Used when no panel is given through Seams. A cancelled panel and an empty selection both come
// back as none, so the caller has one case to handle.
std::optional<QString> defaultPanel(QWidget* parent, const QString& start) {
    QFileDialog panel(parent);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, moravela::tr("Choose"));
    if (!start.isEmpty()) {
        panel.setDirectory(start);
    }
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QDir::cleanPath(panel.selectedFiles().first());
}

// Carries the worker's findings back to the sheet in one value. On the same disk only sameDisk is
// set; problem and seconds keep their defaults, meaning no obstacle and no copying time.
struct DestinationCheck {
    bool sameDisk = false;
    std::optional<QString> problem;
    double seconds = 0;
};

}  // namespace

MoveLibrarySheet::MoveLibrarySheet(CatalogStore& store, const MoveLibraryRequest& request,
                                   QWidget* parent, Seams seams)
    : QDialog(parent),
      store_(store),
      request_(request),
      seams_(std::move(seams)),
      subtitle_(nullptr),
      disks_(new QComboBox(this)),
      folderLabel_(plainLabel(this)),
      choose_(SheetParts::button(this, moravela::tr("Choose…"))),
      archive_(new QCheckBox(this)),
      notice_(new HeavyTaskNotice(HeavyTaskKind::moveLibrary, std::nullopt, 0, 0, this)),
      finalCut_(plainLabel(this, Brand::calloutFont())),
      room_(plainLabel(this, Brand::calloutFont())),
      cancel_(SheetParts::button(this, moravela::tr("Cancel"))),
      move_(new QPushButton(this)) {
    setObjectName(QStringLiteral("moveLibrarySheet"));
    setWindowTitle(moravela::tr("Move the Library to Another Disk"));
    setMinimumWidth(560);
    resize(620, 420);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    // The header creates the subtitle label and stores it through the pointer, so subtitle_ is
    // null before this call and refresh must not run earlier.
    column->addLayout(SheetParts::header(
        this, Symbol::externaldriveBadgePlus, moravela::tr("Move the Library to Another Disk"),
        &subtitle_, 30, [](const QPalette&) { return Brand::cyan(); }, Qt::AlignTop));
    subtitle_->setObjectName(QStringLiteral("subtitle"));

    auto* diskRow = new QHBoxLayout;
    diskRow->addWidget(new QLabel(moravela::tr("Disk"), this));
    disks_->setObjectName(QStringLiteral("diskPicker"));
    disks_->setPlaceholderText(moravela::tr("Checking…"));
    diskRow->addWidget(disks_, 1);
    column->addLayout(diskRow);

    auto* folderRow = new QHBoxLayout;
    folderLabel_->setObjectName(QStringLiteral("folderLabel"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(Brand::calloutFont().pointSizeF());
    folderLabel_->setFont(mono);
    folderLabel_->setWordWrap(true);
    // Holds the path to two lines of text plus 4 pixels: with a line spacing of 16 that is 36. A
    // longer path can still be read in the tooltip that refresh sets.
    folderLabel_->setMaximumHeight(QFontMetrics(mono).lineSpacing() * 2 + 4);
    choose_->setObjectName(QStringLiteral("chooseButton"));
    folderRow->addWidget(folderLabel_, 1);
    folderRow->addWidget(choose_, 0, Qt::AlignTop);
    column->addLayout(folderRow);

    archive_->setObjectName(QStringLiteral("alsoArchive"));
    archive_->setText(moravela::tr("Also move its Moravela Archive to this disk"));
    column->addWidget(archive_);
    for (const char* text :
         {"The library's links to its archive are full paths: they keep working wherever the "
          "library goes. Move the archive too only if you want both on the same disk.",
          "On the same disk it's a simple move. On another disk the library is copied and "
          "checked, then the original goes to the Moravela trash of its disk (undoable)."}) {
        auto* note = plainLabel(this, Brand::captionFont());
        note->setWordWrap(true);
        note->setText(moravela::tr(text));
        setTone(note, Tone::secondary);
        column->addWidget(note);
    }

    column->addWidget(notice_);
    finalCut_->setObjectName(QStringLiteral("finalCutWarning"));
    finalCut_->setWordWrap(true);
    finalCut_->setText(QStringLiteral("⚠ ") +
                       moravela::tr("Final Cut Pro is open. Quit it before relinking."));
    setTone(finalCut_, Tone::orange);
    column->addWidget(finalCut_);
    room_->setObjectName(QStringLiteral("roomWarning"));
    room_->setWordWrap(true);
    setTone(room_, Tone::orange);
    column->addWidget(room_);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    move_->setObjectName(QStringLiteral("moveButton"));
    move_->setText(moravela::tr("Move"));
    move_->setAutoDefault(false);
    move_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(move_);
    column->addLayout(buttons);

    // The disks by name in plain text order, each with its free space when known.
    QList<MountedVolume> mounted = store_.mounted().values();
    std::sort(mounted.begin(), mounted.end(),
              [](const MountedVolume& a, const MountedVolume& b) { return a.name < b.name; });
    filling_ = true;
    for (const MountedVolume& disk : std::as_const(mounted)) {
        QString text = disk.name;
        if (disk.available) {
            text += QStringLiteral(" · ") + trf("%@ free", byteCountText(*disk.available));
        }
        // The disk's id travels as item data, so two disks with the same name stay distinct and
        // pickDisk can find a row by id.
        disks_->addItem(text, disk.id);
    }
    filling_ = false;

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(move_, &QPushButton::clicked, this, &MoveLibrarySheet::move);
    connect(choose_, &QPushButton::clicked, this, &MoveLibrarySheet::chooseFolder);
    connect(disks_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Only a choice made by the person may reach pickDisk. Without the filling_ test, code
        // that merely moves the picker would replace a chosen folder with the disk's proposal;
        // index -1 is the row-less "Checking…" state.
        if (!filling_ && index >= 0) {
            pickDisk(disks_->itemData(index).toString());
        }
    });
    // Both signals can change what the button depends on: whether a job holds the library, and
    // where the library is or whether it is still known.
    connect(&store_, &CatalogStore::jobsChanged, this, &MoveLibrarySheet::refresh);
    connect(&store_, &CatalogStore::librariesChanged, this, &MoveLibrarySheet::refresh);
    // The store looks for Final Cut Pro on a worker while the sheet shows.
    connect(&store_, &CatalogStore::finalCutRunningChanged, this, &MoveLibrarySheet::refresh);
    store_.watchFinalCutRunning(this);

    const std::optional<LibraryRecord> lib = record();
    if (lib) {
        pickDisk(lib->volumeID);
        const QString path = store_.path(*lib);
        // Measuring may outlast the sheet, so the callback holds a guarded pointer that turns null
        // when the sheet is deleted.
        QPointer<MoveLibrarySheet> sheet(this);
        store_.runInBackground(
            CatalogStore::Priority::utility, [path] { return MoraTrash::diskSize(path); },
            [sheet](qint64 size) {
                if (sheet) {
                    sheet->size_ = size;
                    // A check asked for before the size was known stopped early, so it has to be
                    // started again here.
                    sheet->checkDestination();
                }
            });
    }
    refresh();
}

// Looks the library up afresh on each call instead of keeping a copy, so a library that changed or
// vanished while the sheet is open is noticed. None when the store has no such record.
std::optional<LibraryRecord> MoveLibrarySheet::record() const {
    const QList<LibraryRecord> found = store_.records({request_.libraryID});
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return found.first();
}

bool MoveLibrarySheet::alsoArchive() const {
    return archive_->isChecked();
}

// Without a library or a folder the answer is true, which keeps the button off in refresh.
// Otherwise the paths are compared as text: a library at "/Volumes/A/Films/X" matches the folder
// "/Volumes/A/Films", so folder_ must hold a cleaned path.
bool MoveLibrarySheet::isCurrentFolder() const {
    const std::optional<LibraryRecord> lib = record();
    if (!lib || !folder_) {
        return true;
    }
    return withoutLastComponent(store_.path(*lib)) == *folder_;
}

std::optional<MoveLibrarySheet::FolderChoice> MoveLibrarySheet::folderChoice(
    const QString& volumeID) const {
    const std::optional<LibraryRecord> lib = record();
    const auto disk = store_.mounted().constFind(volumeID);
    if (!lib || disk == store_.mounted().constEnd()) {
        return std::nullopt;
    }
    const QString root = diskRoot(*disk);
    const QString relativeFolder = withoutLastComponent(lib->relativePath);
    FolderChoice choice;
    // For "Films/Jobs/X" and a disk at "/Volumes/B" this gives "/Volumes/B/Films/Jobs". For a
    // library at the top of its disk the relative folder is empty, and cleaning drops the slash
    // left over, giving "/Volumes/B".
    choice.layout = QDir::cleanPath(root + QLatin1Char('/') + relativeFolder);
    choice.otherwise = disk->isRoot ? QDir::cleanPath(Paths::moviesFolder()) : root;
    return choice;
}

void MoveLibrarySheet::pickDisk(const QString& volumeID) {
    volumeID_ = volumeID;
    const int index = disks_->findData(volumeID);
    // When the picker itself made the call, the row is already current. Other callers need it
    // moved, with filling_ set so that the change does not call back into this method.
    if (index >= 0 && index != disks_->currentIndex()) {
        filling_ = true;
        disks_->setCurrentIndex(index);
        filling_ = false;
    }
    // Whether the layout is there is asked on a worker; no destination until the answer,
    // and a folder the person chooses meanwhile wins over it.
    const quint64 round = ++pickRound_;
    const std::optional<FolderChoice> choice = folderChoice(volumeID);
    // Clearing the folder also outdates any check still running for the previous destination, and
    // the button stays off until a new folder is set.
    setFolder(std::nullopt);
    if (!choice) {
        return;
    }
    QPointer<MoveLibrarySheet> sheet(this);
    store_.lookAtItemsInBackground(
        {choice->layout},
        [sheet, round, choice](const QHash<QString, CatalogStore::ItemLook>& looks) {
            // Picking one disk as round 1 and another as round 2 makes the first answer arrive
            // with 1 against 2, so it is dropped. The pointer is tested first because the round is
            // read through it.
            if (!sheet || round != sheet->pickRound_) {
                return;
            }
            sheet->setFolder(looks.value(choice->layout).folder ? choice->layout
                                                                : choice->otherwise);
        });
}

void MoveLibrarySheet::chooseFolder() {
    const auto panel = seams_.chooseFolder ? seams_.chooseFolder : defaultPanel;
    const std::optional<QString> chosen = panel(this, folder_.value_or(QString()));
    // A cancelled panel changes nothing, not even the round, so a look at a layout still under way
    // keeps its right to set the folder.
    if (!chosen) {
        return;
    }
    // Raised before the folder is set, so a pending layout answer can no longer overwrite the
    // person's choice.
    const quint64 round = ++pickRound_;
    setFolder(QDir::cleanPath(*chosen));
    // The picker follows the folder's disk, which the store finds on a worker: it reads
    // "Checking…" meanwhile and goes back to the disk it showed when no mounted disk holds the
    // folder. The folder chosen stays the destination.
    const int shown = disks_->currentIndex();
    filling_ = true;
    disks_->setCurrentIndex(-1);
    filling_ = false;
    QPointer<MoveLibrarySheet> sheet(this);
    const bool started =
        store_.findDiskHolding(*chosen, [sheet, round, shown](std::optional<QString> volumeID) {
            if (sheet && round == sheet->pickRound_) {
                sheet->showDiskHolding(volumeID, shown);
            }
        });
    // If the search did not start, the earlier row is restored at once instead of leaving the
    // picker on "Checking…".
    if (!started) {
        showDiskHolding(std::nullopt, shown);
    }
    refresh();
}

// Touches only the picker and volumeID_, never folder_. When no disk was found, volumeID_ keeps
// its earlier value, in step with the restored row.
void MoveLibrarySheet::showDiskHolding(const std::optional<QString>& volumeID, int shown) {
    if (volumeID) {
        volumeID_ = *volumeID;
    }
    filling_ = true;
    disks_->setCurrentIndex(volumeID ? disks_->findData(*volumeID) : shown);
    filling_ = false;
    refresh();
}

// The one place that assigns folder_, so each change of destination, clearing included, drops the
// old findings and asks again.
void MoveLibrarySheet::setFolder(const std::optional<QString>& folder) {
    folder_ = folder;
    checkDestination();
}

void MoveLibrarySheet::checkDestination() {
    // Old findings go first: a warning or an estimate for the previous folder must not show beside
    // the new one.
    sameDisk_.reset();
    spaceProblem_.reset();
    seconds_ = 0;
    // Raised even when the method returns early below, so that a check running for an earlier
    // folder cannot fill in its result after the folder was cleared.
    const quint64 round = ++checkRound_;
    const std::optional<LibraryRecord> lib = record();
    if (!lib || !folder_ || !size_) {
        refresh();
        return;
    }
    // The worker gets its own copies of the paths and the size, and so reads no field of the sheet
    // from another thread.
    const QString from = store_.path(*lib);
    const QString to = *folder_;
    const qint64 size = *size_;
    QPointer<MoveLibrarySheet> sheet(this);
    store_.runInBackground(
        CatalogStore::Priority::userInitiated,
        [from, to, size] {
            DestinationCheck check;
            check.sameDisk = ArchivePlaces::sameVolume(from, to);
            // Room and copying time matter only when data crosses to another disk; on the same one
            // both are skipped.
            if (!check.sameDisk) {
                check.problem = ArchivePlaces::spaceProblem(size, to);
                check.seconds = HeavyTaskEstimate::seconds(size, from, to);
            }
            return check;
        },
        [sheet, round](const DestinationCheck& check) {
            if (!sheet || round != sheet->checkRound_) {
                return;  // a later destination was chosen meanwhile
            }
            sheet->sameDisk_ = check.sameDisk;
            sheet->spaceProblem_ = check.problem;
            sheet->seconds_ = check.seconds;
            sheet->refresh();
        });
    // Shows the state in between: with sameDisk_ empty the notice stays hidden until the answer
    // arrives.
    refresh();
}

// Rebuilds everything shown from the fields and the store's present state, so it may be called at
// any time and in any number. It starts no check itself.
void MoveLibrarySheet::refresh() {
    const std::optional<LibraryRecord> lib = record();
    QString subtitle = lib ? lib->displayName() : QString();
    if (size_) {
        subtitle += QStringLiteral(" · ") + byteCountText(*size_);
    }
    subtitle_->setText(subtitle);
    const QString shown = folder_.value_or(QStringLiteral("—"));
    folderLabel_->setText(shown);
    folderLabel_->setToolTip(shown);

    // The estimate needs all four: the library, the folder, the size and the finished check. Until
    // then seconds_ is only a reset 0, not a result.
    const bool known = lib && folder_ && size_ && sameDisk_.has_value();
    notice_->setEstimate(std::nullopt, size_.value_or(0), known ? seconds_ : 0);
    notice_->setVisible(known);
    // While the store has no answer yet, Final Cut Pro counts as not running; move asks again
    // before anything starts.
    const bool finalCutRunning = store_.finalCutRunning().value_or(false);
    finalCut_->setVisible(finalCutRunning);
    room_->setText(spaceProblem_ ? QStringLiteral("⚠ ") + *spaceProblem_ : QString());
    room_->setVisible(spaceProblem_.has_value());
    // Every condition must hold at once. A library taken by another job switches the button off,
    // and the jobsChanged signal brings the next evaluation.
    move_->setEnabled(folder_ && !starting_ && !finalCutRunning && !spaceProblem_ &&
                      !isCurrentFolder() && !store_.busyLibraries().contains(request_.libraryID));
}

void MoveLibrarySheet::move() {
    // Conditions are evaluated anew before the button's state is trusted as the test, since it
    // reflects the last refresh.
    refresh();
    if (!move_->isEnabled() || !folder_) {
        return;
    }
    // The answer shown may be a second old: the store looks again before the move starts.
    starting_ = true;
    // With starting_ set this disables the button, so a second click cannot request the move twice
    // while the store looks.
    refresh();
    store_.refreshFinalCutRunning(this, [this](bool) {
        // Must be cleared before the refresh, or the button would stay off and the test below
        // would end each attempt.
        starting_ = false;
        refresh();
        // Final Cut Pro may have been opened or the destination changed during the wait. The sheet
        // then stays open, showing the present state.
        if (!move_->isEnabled() || !folder_) {
            return;
        }
        // Folder and archive choice are read now, not at the click, so the request matches what
        // was just tested.
        store_.moveLibrary(request_.libraryID, *folder_, alsoArchive());
        accept();
    });
}

}  // namespace moravela
