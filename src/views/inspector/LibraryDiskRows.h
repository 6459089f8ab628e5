#pragma once

#include <QString>
#include <QToolButton>
#include <QWidget>

#include "engines/archive/ArchiveDiskInfo.h"
#include "model/Models.h"
#include "views/common/ArchiveDiskCell.h"

namespace moravela {

class CatalogStore;

// The two rows under a library's header: the library's disk and its archive's disk, each a
// plain button that shows the item in the file manager. The value is worked out when the
// catalog, the mounted disks or the archives index change, never while painting.
class LibraryDiskRows final : public QWidget {
    Q_OBJECT
  public:
    LibraryDiskRows(CatalogStore& store, const QString& libraryID, QWidget* parent = nullptr);

    // The archive row's text for a value.
    static QString archiveText(const ArchiveDiskInfo& info);

    const ArchiveDiskInfo& info() const { return info_; }
    QToolButton* libraryRow() const { return libraryRow_; }
    QToolButton* archiveRow() const { return archiveRow_; }

  private:
    void reload();
    void revealLibrary() const;
    void revealArchive() const;

    CatalogStore& store_;
    QString libraryID_;
    QString libraryPath_;
    ArchiveDiskInfo info_;
    QToolButton* libraryRow_;
    QToolButton* archiveRow_;
};

}  // namespace moravela
