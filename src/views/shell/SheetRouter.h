#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QWidget;

namespace moravela {

class CatalogStore;
class SheetRegistry;

// The one presenter of feature sheets: it shows the sheet the store names as a window-modal
// dialog of the window. A value with the id of the open sheet keeps that sheet and its state;
// another id closes the open one (unheard) and opens a fresh dialog; no value closes it. A
// dialog that closes clears the store's sheet only while the store still names that dialog,
// so closing A after B was asked for never clears B. Several changes within one turn of the
// event loop give one rebuild.
class SheetRouter final : public QObject {
    Q_OBJECT
  public:
    SheetRouter(CatalogStore& store, QWidget* window, SheetRegistry& registry);

    QDialog* openDialog() const { return dialog_; }
    const QString& openID() const { return id_; }
    // Brings the dialog in line with the store now (tests, and the first showing).
    void sync();

  private:
    void schedule();
    void closeOpen();

    CatalogStore& store_;
    QWidget* window_;
    SheetRegistry& registry_;
    QPointer<QDialog> dialog_;
    QString id_;
    bool scheduled_ = false;
};

}  // namespace moravela
