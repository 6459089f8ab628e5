#pragma once

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

#include "model/StoreTypes.h"

class QAbstractItemModel;
class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace moravela {

class CatalogStore;
class TrashTableModel;

// The window of the application's own trash: every item the tools set aside, one row per disk,
// and the actions that put items back, hand them to their disks' Trash or erase them for good.
// All file work is done by MoraTrash on a thread of its own (the window keeps drawing, its
// actions disabled meanwhile), always with explicit item ids; after each action the store's
// list is read again from the index file. On opening it finishes erasures that were stopped.
class TrashSheet final : public QDialog {
    Q_OBJECT
  public:
    // How the window asks before erasing and how it shows files; tests answer without windows.
    struct Seams {
        // True only when the person chose to erase the items. Unset: the erase alert.
        std::function<bool(const QList<TrashItem>& items)> confirmErase;
        // Unset: the file manager.
        std::function<void(const QStringList& paths)> reveal;
    };

    // The items of one disk, keyed by the name MoraTrash::disk gives them.
    struct DiskGroup {
        QString disk;
        QList<TrashItem> items;
        bool connected = false;
    };
    // Disks in plain code-point order of their composed names ("Beta" before "alpha"); the
    // items of each in list order.
    static QList<DiskGroup> byDisk(const QList<TrashItem>& items);
    // Newest first; items of equal date keep their list order.
    static QList<TrashItem> tableOrder(const QList<TrashItem>& items);

    TrashSheet(CatalogStore& store, QWidget* parent = nullptr, Seams seams = {});
    ~TrashSheet() override;

    // The ids of the selected rows, and selecting rows by id (tests).
    QSet<QUuid> selection() const;
    void select(const QSet<QUuid>& ids);

    // The actions, as the buttons start them.
    void putBack();
    void emptyToTrash(const QList<TrashItem>& items);
    void erase(const QList<TrashItem>& items);

    const QStringList& errors() const { return errors_; }
    const std::optional<QString>& result() const { return result_; }

    QLabel* headerLine() const { return header_; }
    QLabel* resultLine() const { return resultText_; }
    QLabel* errorLines() const { return errorText_; }
    QTableView* table() const { return table_; }
    QAbstractItemModel* model() const;
    QPushButton* putBackButton() const { return putBack_; }
    QPushButton* showButton() const { return show_; }
    QPushButton* trashButton() const { return toTrash_; }
    QPushButton* eraseButton() const { return erase_; }
    QPushButton* doneButton() const { return done_; }
    // One row per disk: its name label, and its two buttons (absent while disconnected).
    struct DiskRowWidgets {
        QString disk;
        QLabel* summary = nullptr;
        QPushButton* toTrash = nullptr;
        QPushButton* erase = nullptr;
        QLabel* disconnected = nullptr;
    };
    const QList<DiskRowWidgets>& diskRows() const { return diskRowWidgets_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void reload();
    void refresh();
    void work(const std::function<void()>& job);
    void finishInterruptedErasing();
    void rebuildDiskRows();
    QList<TrashItem> targets() const;

    CatalogStore& store_;
    Seams seams_;
    QStringList errors_;
    std::optional<QString> result_;
    bool working_ = false;

    QLabel* header_;
    QWidget* disks_;
    QVBoxLayout* diskColumn_;
    QList<DiskRowWidgets> diskRowWidgets_;
    TrashTableModel* model_;
    QTableView* table_;
    QWidget* resultRow_;
    QLabel* resultText_;
    QLabel* errorText_;
    QPushButton* putBack_;
    QPushButton* show_;
    QPushButton* toTrash_;
    QPushButton* erase_;
    QPushButton* done_;
};

}  // namespace moravela
