#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

#include "engines/archive/ArchiveDiskInfo.h"

class QPainter;

namespace moravela {

// The small drive and box symbols of the archive disk column and the library rows, drawn in
// code like the other symbols.
enum class DiskSymbol { none, internalDrive, externalDrive, externalDriveUnplugged, archiveBox };
void paintDiskSymbol(QPainter& painter, DiskSymbol symbol, const QRectF& rect, const QColor& color);

// One cell of the "Archive Disk" column: "—" without an archive, "Same disk", the other disk's
// name, or that name (or "Not connected") in orange when the disk is unplugged.
class ArchiveDiskCell final : public QWidget {
    Q_OBJECT
  public:
    enum class Tone { secondary, primary, warning };
    struct Content {
        QString text;
        DiskSymbol symbol = DiskSymbol::none;
        Tone tone = Tone::secondary;
        QString toolTip;

        bool operator==(const Content&) const = default;
    };
    // What the cell shows for a value; the table model hands it out through its roles.
    static Content content(const ArchiveDiskInfo& info);
    // The cell's own words in the interface language, looked up once for many cells.
    struct Words {
        QString sameDisk;
        QString notConnected;
        QString disconnected;  // with a %@ for the folder
    };
    static Words words();
    static Content content(const ArchiveDiskInfo& info, const Words& words);
    static QColor color(Tone tone, const QPalette& palette);

    explicit ArchiveDiskCell(const ArchiveDiskInfo& info, QWidget* parent = nullptr);
    const Content& shown() const { return content_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Content content_;
};

}  // namespace moravela
