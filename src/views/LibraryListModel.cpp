#include "views/LibraryListModel.h"

#include "model/Formatting.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"

namespace moravela {

LibraryListModel::LibraryListModel(CatalogStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {
    reload();
    connect(&store_, &CatalogStore::librariesChanged, this, &LibraryListModel::reload);
    connect(&store_, &CatalogStore::volumesChanged, this, &LibraryListModel::reload);
    connect(&store_, &CatalogStore::mountedChanged, this, &LibraryListModel::reload);
    connect(&store_, &CatalogStore::presenceChanged, this, &LibraryListModel::reload);
    connect(&Lang::shared(), &Lang::languageChanged, this, [this] {
        reload();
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
    return QString();
}

void LibraryListModel::reload() {
    // Runs on the main thread at every change: everything here is read from the store, whose
    // status never touches the disk.
    QList<Row> rows;
    rows.reserve(store_.libraries().size());
    for (const LibraryRecord& record : store_.libraries()) {
        rows.push_back({record.id(), record.displayName(), store_.diskName(record.volumeID),
                        store_.path(record), store_.status(record), record.totalSize});
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LibraryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const Row& row = rows_[index.row()];
    if (role == idRole) {
        return row.id;
    }
    if (role == Qt::ToolTipRole && index.column() == name) {
        return row.path;
    }
    if (role == Qt::TextAlignmentRole && index.column() == size) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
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
        default:
            return {};
    }
}

}  // namespace moravela
