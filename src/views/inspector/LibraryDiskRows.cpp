/*
 * Shows where a library and its archive folder lie, as two flat buttons that open the file
 * manager. Signals from the store and a change of language all lead to reload(), which looks the
 * library up by its id again, keeps its path and archive state, and rewrites texts, icons and
 * colours from them. The click handlers read only those kept values, so a click acts on what the
 * rows last showed.
 */
#include "views/inspector/LibraryDiskRows.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "engines/archive/ArchiveManifest.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/common/Brand.h"
#include "views/common/RevealInFileManager.h"

namespace moravela {

namespace {

// Drawn at 32 pixels although the rows show it at 14: on a screen with a scale of 2 that is 28, so
// the icon is still scaled down, not up.
QIcon symbolIcon(DiskSymbol symbol, const QColor& color) {
    constexpr int kSize = 32;
    QPixmap pixmap(kSize, kSize);
    // A new pixmap starts with undefined pixels; without this fill they would show around the
    // symbol.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintDiskSymbol(painter, symbol, QRectF(0, 0, kSize, kSize), color);
    return QIcon(pixmap);
}

QToolButton* plainRow(QWidget* parent) {
    auto* row = new QToolButton(parent);
    row->setAutoRaise(true);
    row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->setFont(Brand::calloutFont());
    row->setIconSize(QSize(14, 14));
    row->setCursor(Qt::PointingHandCursor);
    return row;
}

// setColor() without a colour group sets all groups, so the colour also holds while the row is
// disabled, as it is for a disconnected archive.
void paint(QToolButton* row, const QColor& color) {
    QPalette palette = row->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    row->setPalette(palette);
}

}  // namespace

LibraryDiskRows::LibraryDiskRows(CatalogStore& store, const QString& libraryID, QWidget* parent)
    : QWidget(parent),
      store_(store),
      libraryID_(libraryID),
      libraryRow_(plainRow(this)),
      archiveRow_(plainRow(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(libraryRow_, 0, Qt::AlignLeft);
    layout->addWidget(archiveRow_, 0, Qt::AlignLeft);
    connect(libraryRow_, &QToolButton::clicked, this, [this] { revealLibrary(); });
    connect(archiveRow_, &QToolButton::clicked, this, [this] { revealArchive(); });
    connect(&store_, &CatalogStore::librariesChanged, this, [this] { reload(); });
    connect(&store_, &CatalogStore::mountedChanged, this, [this] { reload(); });
    connect(&store_, &CatalogStore::archivesChanged, this, [this] { reload(); });
    connect(&store_, &CatalogStore::presenceChanged, this, [this] { reload(); });
    // The rows' texts are made here, not by the inspector: a language chosen while the
    // inspector shows them has to remake them too.
    connect(&Lang::shared(), &Lang::languageChanged, this, [this] { reload(); });
    // The first fill: until a signal arrives, nothing else would give the rows their text.
    reload();
}

QString LibraryDiskRows::archiveText(const ArchiveDiskInfo& info) {
    using State = ArchiveDiskInfo::State;
    switch (info.state) {
        case State::none:
            return moravela::tr("Moravela Archive: none yet");
        case State::sameDisk:
            return trf("Moravela Archive: %@ (same disk)", info.disk);
        case State::otherDisk:
            return trf("Moravela Archive: %@ (other disk)", info.disk);
        case State::disconnected:
            // A folder whose disk neither the catalog nor the path names: no empty name.
            return info.disk.isEmpty() ? moravela::tr("Moravela Archive: not connected")
                                       : trf("Moravela Archive: %@ (not connected)", info.disk);
    }
    // Reached only by a value outside the enum.
    return QString();
}

void LibraryDiskRows::reload() {
    const QList<LibraryRecord> found = store_.records({libraryID_});
    if (found.isEmpty()) {
        // The library is no longer in the store. With an empty path revealLibrary() does nothing,
        // and the empty info is handled below like any other.
        libraryPath_.clear();
        info_ = {};
    } else {
        const LibraryRecord& record = found.first();
        libraryPath_ = store_.path(record);
        // Needs libraryPath_ from the line before, as the archive's state is worked out against
        // the library's own place.
        info_ = ArchiveDiskInfo::of(libraryID_, libraryPath_, ArchiveIndex::entries(),
                                    store_.volumes());
        libraryRow_->setText(trf("Library: %@", store_.diskName(record.volumeID)));
    }
    const QPalette& base = palette();
    libraryRow_->setToolTip(libraryPath_);
    libraryRow_->setIcon(symbolIcon(DiskSymbol::internalDrive, base.color(QPalette::WindowText)));

    using State = ArchiveDiskInfo::State;
    const ArchiveDiskCell::Tone tone =
        info_.state == State::disconnected ? ArchiveDiskCell::Tone::warning
        : info_.state == State::none       ? ArchiveDiskCell::Tone::secondary
                                           : ArchiveDiskCell::Tone::primary;
    // One colour for both text and icon, so a disconnected archive reads as a warning in both.
    const QColor color = ArchiveDiskCell::color(tone, base);
    archiveRow_->setText(archiveText(info_));
    archiveRow_->setToolTip(info_.folder);
    archiveRow_->setIcon(symbolIcon(info_.state == State::disconnected
                                        ? DiskSymbol::externalDriveUnplugged
                                        : DiskSymbol::archiveBox,
                                    color));
    paint(archiveRow_, color);
    // Only a folder on a connected disk can be shown; with no archive or an unplugged disk the row
    // is just information.
    archiveRow_->setEnabled(info_.state == State::sameDisk || info_.state == State::otherDisk);
}

void LibraryDiskRows::revealLibrary() const {
    if (!libraryPath_.isEmpty()) {
        RevealInFileManager::show(window(), {libraryPath_});
    }
}

void LibraryDiskRows::revealArchive() const {
    if (info_.folder.isEmpty() || info_.state == ArchiveDiskInfo::State::disconnected) {
        return;
    }
    // Falls back to the folder as recorded when it has no local form.
    RevealInFileManager::show(window(), {DiskPaths::toLocal(info_.folder).value_or(info_.folder)});
}

}  // namespace moravela
