// The Photos section of the rushes window: the Photos check, where the rushes are (library,
// archive, Photos), the matched rushes, and what to do with the identical ones.

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "model/Localization.h"
#include "model/PhotosAuthorization.h"
#include "views/common/Brand.h"
#include "views/common/SheetParts.h"
#include "views/inspector/InspectorParts.h"
#include "views/rushes/RushesDialog.h"
#include "views/rushes/RushesParts.h"
#include "views/shell/SettingsWindow.h"

namespace moravela {

using namespace RushesParts;
using PhotosState = RushesSheet::PhotosState;

namespace {

// Installs a column on the widget without outer margins, so nested sections line up with their
// surroundings; spacing applies between the rows alone.
QVBoxLayout* stackOf(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A word on a faint capsule: the place chips and badges.
class Capsule final : public QLabel {
  public:
    // The opacity is that of the fill, not of the text. The object name set here is a default,
    // which badge() and the chip row replace with their own.
    Capsule(const QString& text, double opacity, const QFont& font, QWidget* parent)
        : QLabel(text, parent), opacity_(opacity) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        setObjectName(QStringLiteral("capsule"));
        setAlignment(Qt::AlignCenter);
    }
    // The padding is made of contents margins, which QLabel counts in its size hint: the capsule
    // grows around the word, while the fill still covers the whole rectangle.
    void setPadding(int horizontal, int vertical) {
        setContentsMargins(horizontal, vertical, horizontal, vertical);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = SystemColors::secondary(palette());
            fill.setAlphaF(opacity_);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            const QRectF box(rect());
            // A radius of half the height makes the ends full half circles: a chip 20 high gets a
            // radius of 10.
            painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        }
        QLabel::paintEvent(event);
    }

  private:
    double opacity_;
};

Capsule* badge(QWidget* parent, const QString& text) {
    QFont font = Brand::captionFont(QFont::Medium);
    // The size is set in pixels and replaces the one the caption font came with, so the badges
    // stay smaller than the file name in the same row.
    font.setPixelSize(9);
    auto* result = new Capsule(text, 0.15, font, parent);
    result->setPadding(5, 1);
    result->setObjectName(QStringLiteral("placeBadge"));
    return result;
}

// The caption about Photos access, or none; while the store has not read it yet, that it is
// being read.
QString accessCaption(std::optional<int> auth, PhotosState state, std::optional<qint64> assets) {
    // No value means that the status has not been read yet, which differs from "not determined",
    // where the user has not been asked.
    if (!auth) {
        return moravela::tr("Photos access: checking…");
    }
    switch (static_cast<PhotosAuthorization>(*auth)) {
        case PhotosAuthorization::notDetermined:
            return moravela::tr(
                "Photos access: not asked yet. Moravela will ask when it checks Photos.");
        case PhotosAuthorization::restricted:
            return moravela::tr("Photos access: restricted on this Mac.");
        case PhotosAuthorization::denied:
            return moravela::tr("Photos access: denied.");
        case PhotosAuthorization::authorized:
            // An authorized status with a count of exactly 0 is reported as probably not granted.
            // A count that is not known yet gives no caption, so the warning doesn't show before
            // there is a number to judge by.
            return assets && *assets == 0
                       ? moravela::tr(
                             "Moravela sees 0 items in Photos: access is probably not granted.")
                       : QString();
        case PhotosAuthorization::limited:
            // Once the check is done, addPhotosResult() ends with its own, longer note on limited
            // access, so the short caption stays out to avoid saying it twice.
            return state == PhotosState::done
                       ? QString()
                       : moravela::tr(
                             "Photos access: limited to the photos you shared with Moravela.");
    }
    // Reached when the stored number matches none of the cases; the caller then shows no caption
    // row.
    return {};
}

}  // namespace

void RushesDialog::openPhotosSettings() {
    // A handler given through the seams replaces the default entirely.
    if (seams_.openPhotosSettings) {
        seams_.openPhotosSettings();
        return;
    }
    // Here the stand-in for the system's privacy settings is our own choice of Photos library.
    if (SettingsWindow* settings = SettingsWindow::showShared()) {
        // Puts the keyboard on the Photos choice, so the user lands on the setting that matters;
        // showShared() may give no window, and then nothing happens.
        settings->choosePhotosButton()->setFocus();
    }
}

// Collects the rushes found in Photos, one for each source path. When two libraries hold the same
// path, the item of the library that comes first in the state is kept, and with it the library
// name that photosList() shows.
QList<RushItem> RushesDialog::photosMatchedItems() const {
    const RushesSheet::State& st = sheet_->state();
    QList<RushItem> matched;
    QSet<QString> seen;
    for (const LibraryRushes& library : st.libraries) {
        for (const RushItem& item : library.items) {
            if (st.inPhotos.contains(item.sourcePath) && !seen.contains(item.sourcePath)) {
                seen.insert(item.sourcePath);
                matched << item;
            }
        }
    }
    // Identical files come first, then names in ascending order. An identical B.mov, a probable
    // A.mov and an identical C.mov come out as B, C, A. The comparison is by character code, so
    // capitals sort before small letters. Being stable, the sort leaves equal names in library
    // order.
    std::stable_sort(matched.begin(), matched.end(), [&](const RushItem& a, const RushItem& b) {
        const bool exactA = st.inPhotos.value(a.sourcePath).exact;
        const bool exactB = st.inPhotos.value(b.sourcePath).exact;
        if (exactA != exactB) {
            return exactA;
        }
        return a.fileName < b.fileName;
    });
    return matched;
}

// Builds the section as a snapshot of the sheet's state: an access caption where one applies, then
// the content for the current check state. The buttons don't alter these widgets; they call the
// sheet or open the settings.
QWidget* RushesDialog::photosSection(QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("photosSection"));
    QVBoxLayout* column = stackOf(section, 8);
    column->addWidget(new SectionTitle(moravela::tr("Photos app"), section));

    // The other two states speak for themselves: a running check shows its bar, and a denied one
    // has its own message and settings button, so a caption here would repeat them.
    if (st.photosState == PhotosState::idle || st.photosState == PhotosState::done) {
        const QString caption = accessCaption(st.photosAuth, st.photosState, st.photosAssetCount);
        if (!caption.isEmpty()) {
            auto* row = new QHBoxLayout;
            QLabel* words = label(section, caption, Brand::captionFont(), secondary());
            words->setObjectName(QStringLiteral("photosAccessCaption"));
            words->setWordWrap(true);
            row->addWidget(words, 1);
            // The settings button needs a status that is known and has been decided. While access
            // was not asked for, the check itself brings up the question, and there is nothing to
            // change in the settings yet.
            if (st.photosAuth &&
                *st.photosAuth != static_cast<int>(PhotosAuthorization::notDetermined)) {
                QPushButton* open = SheetParts::button(section, moravela::tr("Open Settings"));
                open->setObjectName(QStringLiteral("openSettings"));
                connect(open, &QPushButton::clicked, this, &RushesDialog::openPhotosSettings);
                row->addWidget(open, 0, Qt::AlignTop);
            }
            column->addLayout(row);
        }
    }

    switch (st.photosState) {
        case PhotosState::idle: {
            auto* row = new QHBoxLayout;
            QLabel* ask =
                label(section,
                      moravela::tr("Check whether some of these rushes are also in the Photos app "
                                   "of this Mac."),
                      Brand::calloutFont());
            ask->setWordWrap(true);
            row->addWidget(ask, 1);
            QPushButton* check = SheetParts::button(section, moravela::tr("Check Photos"));
            check->setObjectName(QStringLiteral("checkPhotos"));
            // Both this button and "Check Again" in the denied state start the same check; the
            // sheet decides which state follows.
            connect(check, &QPushButton::clicked, this, [this] { sheet_->checkPhotos(); });
            row->addWidget(check);
            column->addLayout(row);
            QLabel* note =
                label(section,
                      moravela::tr("Moravela only reads the photo library, after you allow it. It "
                                   "recognizes media imported from Photos and compares the "
                                   "original file name, the size and the date."),
                      Brand::captionFont(), secondary());
            note->setWordWrap(true);
            column->addWidget(note);
            break;
        }
        case PhotosState::checking: {
            // The bar is a child of section, so photosBar_ refers to a live bar only as long as
            // this section exists. The range counts in thousandths: a quarter of the work is 250.
            photosBar_ = new QProgressBar(section);
            photosBar_->setObjectName(QStringLiteral("photosBar"));
            photosBar_->setRange(0, 1000);
            photosBar_->setTextVisible(false);
            column->addWidget(photosBar_);
            column->addWidget(label(section, moravela::tr("Looking in Photos…"),
                                    Brand::calloutFont(), secondary()));
            break;
        }
        case PhotosState::denied: {
            column->addWidget(
                iconLine(section, QStringLiteral("exclamationmark.triangle.fill"),
                         moravela::tr("Moravela can't read Photos. Allow it in System "
                                      "Settings ▸ Privacy & Security ▸ Photos."),
                         orange(), Brand::calloutFont()));
            auto* row = new QHBoxLayout;
            QPushButton* open = SheetParts::button(section, moravela::tr("Open Settings"));
            open->setObjectName(QStringLiteral("openSettings"));
            connect(open, &QPushButton::clicked, this, &RushesDialog::openPhotosSettings);
            QPushButton* again = SheetParts::button(section, moravela::tr("Check Again"));
            again->setObjectName(QStringLiteral("checkPhotosAgain"));
            // Access may have been granted in the settings meanwhile, so the check can be repeated
            // from here without going back to the idle view.
            connect(again, &QPushButton::clicked, this, [this] { sheet_->checkPhotos(); });
            row->addWidget(open);
            row->addWidget(again);
            row->addStretch(1);
            column->addLayout(row);
            break;
        }
        case PhotosState::done:
            addPhotosResult(column, section);
            break;
    }
    return section;
}

// Fills in the outcome of a finished check. With no match it is a single line; otherwise come the
// counts by place, the details, the optional list and the actions for identical files. The note on
// limited access closes both variants, as a partial view of Photos can also explain an empty
// result.
void RushesDialog::addPhotosResult(QVBoxLayout* column, QWidget* parent) {
    const RushesSheet::State& st = sheet_->state();
    const QFont callout = Brand::calloutFont();
    if (st.inPhotos.isEmpty()) {
        column->addWidget(iconLine(parent, QStringLiteral("checkmark.circle.fill"),
                                   moravela::tr("None of these rushes is in Photos."), green(),
                                   callout));
    } else {
        // Where the rushes are, each content once.
        int inLibrary = 0;
        int inArchive = 0;
        QSet<QString> seen;
        for (const LibraryRushes& library : st.libraries) {
            for (const RushItem& item : library.items) {
                // An unavailable item is skipped before its path is marked as seen, so an
                // available item with the same path in a later library still counts.
                if (!item.available || seen.contains(item.sourcePath)) {
                    continue;
                }
                seen.insert(item.sourcePath);
                // The two counts are independent. An item stored inside the library and present in
                // the archive adds 1 to both, and a link that is not archived adds to neither. The
                // archive is looked up by link path, whereas duplicates and Photos matches go by
                // source path.
                inLibrary += item.inside ? 1 : 0;
                inArchive += st.archived.contains(item.linkPath) ? 1 : 0;
            }
        }
        const QList<RushItem> matched = photosMatchedItems();
        // The probable matches are what remains after the exact ones: 12 matches with 9 exact
        // leave 3. This relies on exactInPhotos() returning a subset of inPhotos.
        const int exact = static_cast<int>(sheet_->exactInPhotos().size());
        const int probable = static_cast<int>(st.inPhotos.size()) - exact;
        // Matched items belong to a library and are in Photos already, so being in the archive is
        // the one condition left to test.
        const int threePlaces = static_cast<int>(std::count_if(
            matched.cbegin(), matched.cend(),
            [&](const RushItem& item) { return st.archived.contains(item.linkPath); }));

        auto* chips = new QWidget(parent);
        chips->setObjectName(QStringLiteral("placesSummary"));
        auto* chipRow = new QHBoxLayout(chips);
        chipRow->setContentsMargins(0, 0, 0, 0);
        chipRow->setSpacing(6);
        const QFont medium = Brand::calloutFont(QFont::Medium);
        // The Photos figure takes in exact and probable matches alike, so it can be higher than
        // the number of files that may be deleted from Photos.
        const std::pair<QString, int> places[] = {
            {moravela::tr("Library"), inLibrary},
            {moravela::tr("Archive"), inArchive},
            {moravela::tr("Photos"), static_cast<int>(st.inPhotos.size())}};
        for (int i = 0; i < 3; ++i) {
            // The dot goes before a chip and is left out for the first, so three chips get two
            // dots.
            if (i > 0) {
                chipRow->addWidget(label(chips, QStringLiteral("·"), medium, secondary()));
            }
            auto* chip =
                new Capsule(places[i].first + QLatin1Char(' ') + QString::number(places[i].second),
                            0.12, medium, chips);
            chip->setPadding(8, 3);
            chip->setObjectName(QStringLiteral("placeChip"));
            chipRow->addWidget(chip);
        }
        // The stretch takes the spare width, which keeps the chips at their natural size on the
        // left.
        chipRow->addStretch(1);
        column->addWidget(chips);
        // Exact and probable matches get separate lines, and a count of zero gets none. The
        // singular has its own text because the plural form carries a number placeholder.
        if (exact > 0) {
            column->addWidget(iconLine(
                parent, QStringLiteral("photo.on.rectangle"),
                exact == 1 ? moravela::tr("1 rush is also in Photos (the very same file).")
                           : trf("%d rushes are also in Photos (the very same file).", exact),
                {}, callout));
        }
        if (probable >= 1) {
            column->addWidget(iconLine(
                parent, QStringLiteral("questionmark.circle"),
                probable == 1
                    ? moravela::tr("1 more is probably there, as an edited or converted version.")
                    : trf("%d more are probably there, as an edited or converted version.",
                          probable),
                {}, callout));
        }
        if (threePlaces > 0) {
            column->addWidget(iconLine(
                parent, QStringLiteral("square.stack.3d.up.fill"),
                threePlaces == 1
                    ? moravela::tr("1 rush exists in 3 places: library, archive and Photos.")
                    : trf("%d rushes exist in 3 places: library, archive and Photos.", threePlaces),
                cyan(), callout));
        }
        auto* disclosure = new QToolButton(parent);
        disclosure->setObjectName(QStringLiteral("photosSeeWhichOnes"));
        disclosure->setText(moravela::tr("See which ones"));
        disclosure->setFont(callout);
        disclosure->setCheckable(true);
        // The checked state is set before the signal is connected, so building the button doesn't
        // report a toggle back to the sheet.
        disclosure->setChecked(st.showPhotosList);
        disclosure->setAutoRaise(true);
        disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The arrow and the list below both come from the state at build time, and the handler
        // changes neither. They follow a click once the section is built again from the new state.
        disclosure->setArrowType(st.showPhotosList ? Qt::DownArrow : Qt::RightArrow);
        connect(disclosure, &QToolButton::toggled, this,
                [this](bool on) { sheet_->setShowPhotosList(on); });
        column->addWidget(disclosure);
        if (st.showPhotosList) {
            column->addWidget(photosList(parent, matched));
        }
        // Deleting and choosing where to keep files are offered for identical files alone; with
        // nothing but probable matches neither appears, as an edited or converted version is not a
        // copy of the rush.
        if (exact > 0) {
            QPushButton* remove = SheetParts::button(parent, moravela::tr("Delete from Photos…"));
            remove->setObjectName(QStringLiteral("photosDelete"));
            remove->setToolTip(
                moravela::tr("Only the items whose copy in the library or its archive folder "
                             "is verified identical can be deleted from Photos. Nothing is "
                             "ever deleted automatically."));
            // The click just raises the flag in the sheet. RushesOverlays::attach() reacts to the
            // sheet's change by opening the window, and clears the flag when that closes.
            connect(remove, &QPushButton::clicked, this,
                    [this] { sheet_->setShowPhotosDelete(true); });
            column->addWidget(remove, 0, Qt::AlignLeft);
            // The choice decides whether identical rushes are copied to the archive, so it is left
            // out in the bringIn mode.
            if (st.mode != RushMode::bringIn) {
                auto* picker = new QWidget(parent);
                picker->setObjectName(QStringLiteral("keepPicker"));
                QVBoxLayout* stack = stackOf(picker, 4);
                stack->addWidget(
                    label(picker, moravela::tr("Where to keep the identical ones?"), callout));
                auto* both = new QRadioButton(moravela::tr("In the archive and in Photos"), picker);
                auto* only = new QRadioButton(moravela::tr("Only in Photos (not copied)"), picker);
                only->setObjectName(QStringLiteral("onlyInPhotos"));
                (st.onlyInPhotos ? only : both)->setChecked(true);
                // A button group is exclusive by default, so checking one choice unchecks the
                // other.
                auto* group = new QButtonGroup(picker);
                group->addButton(both);
                group->addButton(only);
                // Listening to one button is enough: picking "In the archive and in Photos"
                // unchecks this one, which arrives as false. The connection comes after the
                // initial check, so building the picker doesn't write to the sheet.
                connect(only, &QRadioButton::toggled, this,
                        [this](bool on) { sheet_->setOnlyInPhotos(on); });
                stack->addWidget(both);
                stack->addWidget(only);
                QLabel* note =
                    label(picker,
                          moravela::tr("To keep them only in the archive, copy them, then use "
                                       "“Delete from Photos…” at the end. Photos asks for "
                                       "confirmation and keeps them 30 days in “Recently "
                                       "Deleted”."),
                          Brand::captionFont(), secondary());
                note->setWordWrap(true);
                stack->addWidget(note);
                column->addWidget(picker);
            }
        }
    }
    // An empty status compares unequal to any number, so an unread status shows no note and needs
    // no separate test.
    if (st.photosAuth == static_cast<int>(PhotosAuthorization::limited)) {
        QLabel* limited =
            label(parent,
                  moravela::tr("Moravela only sees the photos you shared with it. To check "
                               "everything, choose “Full Access” in System Settings ▸ Privacy "
                               "& Security ▸ Photos."),
                  Brand::captionFont(), orange());
        limited->setWordWrap(true);
        column->addWidget(limited);
    }
}

// Lists the matched rushes in the order given, up to kPhotosRows, with a closing line for the
// remainder. It expects the result of photosMatchedItems(): each item is taken to be in Photos,
// and whether the match is exact is looked up again by source path.
QWidget* RushesDialog::photosList(QWidget* parent, const QList<RushItem>& matched) {
    const RushesSheet::State& st = sheet_->state();
    const QHash<QString, QString> names = sheet_->libraryNames();
    auto* list = new QWidget(parent);
    list->setObjectName(QStringLiteral("photosList"));
    QVBoxLayout* rows = stackOf(list, 3);
    // Replaces the zero margins from stackOf() with a gap of 4 above the first row, to set the
    // list off from the disclosure button.
    rows->setContentsMargins(0, 4, 0, 0);
    const int n = static_cast<int>(matched.size());
    // Since exact matches are sorted to the front, it is the probable ones that drop off first
    // when the limit cuts the list.
    for (int i = 0; i < std::min(n, kPhotosRows); ++i) {
        const RushItem& item = matched.at(i);
        const bool exact = st.inPhotos.value(item.sourcePath).exact;
        auto* rowWidget = new QWidget(list);
        rowWidget->setObjectName(QStringLiteral("photosRow"));
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(symbolIcon(
            rowWidget,
            exact ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("questionmark.circle"),
            12, exact ? cyan() : secondary()));
        // Cutting in the middle keeps both the start of the name and its extension, and the
        // tooltip has the whole. The font is set before the text because the shortening measures
        // with the current font.
        auto* name = new ElidedLabel(Qt::ElideMiddle, rowWidget);
        name->setFont(Brand::captionFont());
        // An explicit minimum takes precedence over the label's own hint of 20, so the badges
        // can't squeeze the name to almost nothing. The stretch below then gives it the spare
        // width.
        name->setMinimumWidth(120);
        name->setFullText(item.fileName);
        row->addWidget(name, 1);
        auto* badges = new QHBoxLayout;
        badges->setSpacing(3);
        // A library badge is shown in either case, as the item comes from one; the wording tells a
        // file stored inside it from a link to a file elsewhere.
        badges->addWidget(badge(
            rowWidget, item.inside ? moravela::tr("Library") : moravela::tr("Library (link)")));
        if (st.archived.contains(item.linkPath)) {
            badges->addWidget(badge(rowWidget, moravela::tr("Archive")));
        }
        // This badge needs no test, because the rows are built from matched items.
        badges->addWidget(badge(rowWidget, moravela::tr("Photos")));
        row->addLayout(badges);
        row->addWidget(label(rowWidget,
                             exact ? moravela::tr("Identical") : moravela::tr("Probable"),
                             Brand::captionFont(), secondary()));
        // The library name helps to tell rows apart when several libraries are open, and would be
        // the same in each row with just one. An id without a known name adds no label.
        if (st.libraries.size() > 1 && names.contains(item.libraryID)) {
            row->addWidget(
                label(rowWidget, names.value(item.libraryID), Brand::captionFont(), secondary()));
        }
        rows->addWidget(rowWidget);
    }
    // The remainder is the total less the rows shown, so with 3 matches beyond the limit the line
    // reads "and 3 more". At exactly the limit there is no such line.
    if (n > kPhotosRows) {
        QLabel* more =
            label(list, trf("and %d more", n - kPhotosRows), Brand::captionFont(), secondary());
        more->setObjectName(QStringLiteral("morePhotos"));
        rows->addWidget(more);
    }
    return list;
}

}  // namespace moravela
