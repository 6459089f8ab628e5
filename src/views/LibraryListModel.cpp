/*
 * Turns the store's libraries into table cells by way of a snapshot. reload() copies names, paths,
 * statuses, sizes and archive details into rows_, and the cell methods answer from those rows
 * without asking the store again. Each signal connected in the constructor leads to the same full
 * reload, and the model reset around the swap makes attached views read everything anew. Status
 * and header texts are translated when asked for, so they follow the current language.
 */
#include "views/LibraryListModel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include "engines/archive/ArchiveManifest.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "views/ArchiveDiskCell.h"

namespace moravela {

LibraryListModel::LibraryListModel(CatalogStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {
    // The signals below report later changes only, so the first fill is done by hand.
    reload();
    connect(&store_, &CatalogStore::librariesChanged, this, &LibraryListModel::reload);
    connect(&store_, &CatalogStore::volumesChanged, this, &LibraryListModel::reload);
    connect(&store_, &CatalogStore::mountedChanged, this, &LibraryListModel::reload);
    connect(&store_, &CatalogStore::presenceChanged, this, &LibraryListModel::reload);
    connect(&store_, &CatalogStore::archivesChanged, this, &LibraryListModel::reload);
    connect(&Lang::shared(), &Lang::languageChanged, this, [this] {
        reload();
        // The last section is columnCount_ - 1: the enum counts name as 0 up to archiveDisk as 4,
        // which makes columnCount_ 5 and the range 0 to 4.
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
    });
}

QString LibraryListModel::statusText(LibraryStatus status) {
    switch (status) {
        case LibraryStatus::online:
            return moravela::tr("Connected");
        case LibraryStatus::notFound:
            return moravela::tr("Not found");
        case LibraryStatus::diskOffline:
            return moravela::tr("Disk offline");
    }
    // Reached only by a value outside the three enumerators. With no default case, a compiler that
    // warns about switches can point out a status added later.
    return QString();
}

void LibraryListModel::reload() {
    // Runs on the main thread at every change: everything but the archive column is read
    // from the store, whose status never touches the disk. The archive column reads the index
    // once and looks at each archive folder here, so that painting never does.
    const QMap<QString, QString> index = ArchiveIndex::entries();
    // Built aside first, so rows_ stays whole and matches what the views know while the store and
    // the archive folders are being read.
    QList<Row> rows;
    rows.reserve(store_.libraries().size());
    for (const LibraryRecord& record : store_.libraries()) {
        const QString path = store_.path(record);
        rows.push_back({record.id(), record.displayName(), store_.diskName(record.volumeID), path,
                        store_.status(record), record.totalSize,
                        ArchiveDiskInfo::of(record.id(), path, index, store_.volumes())});
    }
    // rows_ may change only between these two calls. A reset invalidates the indexes views hold
    // and clears their selection, so a view that wants to keep it has to find its rows again
    // through idRole.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QVariant LibraryListModel::archiveData(const ArchiveDiskInfo& info, int role) {
    const ArchiveDiskCell::Content cell = ArchiveDiskCell::content(info);
    switch (role) {
        case Qt::DisplayRole:
            return cell.text;
        case Qt::ToolTipRole:
            // An invalid QVariant means there is no tool tip, as opposed to one with empty text.
            return cell.toolTip.isEmpty() ? QVariant() : QVariant(cell.toolTip);
        case Qt::ForegroundRole:
            // The palette is read on each call, so a changed color scheme shows at the next
            // repaint.
            return ArchiveDiskCell::color(cell.tone, QGuiApplication::palette());
        case Qt::DecorationRole: {
            if (cell.symbol == DiskSymbol::none) {
                return {};
            }
            QPixmap pixmap(28, 28);
            // A new QPixmap has undefined contents; without this fill the area around the symbol
            // could show garbage.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            paintDiskSymbol(painter, cell.symbol, QRectF(0, 0, 28, 28),
                            ArchiveDiskCell::color(cell.tone, QGuiApplication::palette()));
            return pixmap;
        }
        default:
            return {};
    }
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is itself a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LibraryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked against the snapshot; an unknown column falls through to the default
    // case at the end.
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const Row& row = rows_[index.row()];
    // Answered before any look at the column, so every cell of a row yields the library's id.
    if (role == idRole) {
        return row.id;
    }
    if (role == Qt::ToolTipRole && index.column() == name) {
        return row.path;
    }
    if (role == Qt::TextAlignmentRole && index.column() == size) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Has to come before the display-role filter below, because this column also answers with a
    // color, a symbol and a tool tip.
    if (index.column() == archiveDisk) {
        return archiveData(row.archive, role);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case name:
            return row.name;
        case disk:
            return row.disk;
        case status:
            return statusText(row.status);
        case size:
            return byteCountText(row.size);
        default:
            return {};
    }
}

QVariant LibraryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        // The base class handles the rest, such as the row numbers of a vertical header.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case name:
            return moravela::tr("Library");
        case disk:
            return moravela::tr("Disk");
        case status:
            return moravela::tr("Status");
        case size:
            return moravela::tr("Library Size");
        case archiveDisk:
            return moravela::tr("Archive Disk");
        default:
            return {};
    }
}

}  // namespace moravela
