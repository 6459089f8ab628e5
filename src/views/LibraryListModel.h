#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include "engines/archive/ArchiveDiskInfo.h"
#include "model/Models.h"

namespace moravela {

class CatalogStore;

// The catalogued libraries in catalog order, one row each: name, disk, status, package size
// and the disk of the archive folder. The rows are read again whenever the store's libraries,
// disks, mounted disks, the libraries found present or the archives index change, and when
// the interface language changes.
class LibraryListModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { name, disk, status, size, archiveDisk, columnCount_ };
    // The library id of a row, for views that keep a selection.
    static constexpr int idRole = Qt::UserRole + 1;

    explicit LibraryListModel(CatalogStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The text shown for a status.
    static QString statusText(LibraryStatus status);
    // The archive column's roles, as ArchiveDiskCell shows the value.
    static QVariant archiveData(const ArchiveDiskInfo& info, int role);

  private:
    struct Row {
        QString id;
        QString name;
        QString disk;
        QString path;
        LibraryStatus status = LibraryStatus::diskOffline;
        qint64 size = 0;
        ArchiveDiskInfo archive;
    };

    void reload();

    CatalogStore& store_;
    QList<Row> rows_;
};

}  // namespace moravela
