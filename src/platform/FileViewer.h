#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace moravela {

// The desktop's file manager, asked to show items selected in their folders.
class FileViewer {
  public:
    virtual ~FileViewer() = default;

    // Shows the items selected; returns at once when the list is empty. True when the file
    // manager (or at least the folder of each item) was opened. It waits for programs and the
    // session bus (seconds, when they hang): call it off the main thread.
    virtual bool reveal(const QStringList& paths) = 0;

    // What to tell the user when reveal answered false: the text names the item (or counts
    // them), the advice says what to install.
    static QString failureText(const QStringList& paths);
    static QString failureAdvice();

    static FileViewer& current();
    // Installs an implementation (tests); null restores the Linux one.
    static void install(FileViewer* implementation);
};

// Linux: the file manager's D-Bus method org.freedesktop.FileManager1.ShowItems, sent with
// dbus-send or else gdbus; when neither reaches a file manager, xdg-open of each item's
// parent folder.
class LinuxFileViewer final : public FileViewer {
  public:
    bool reveal(const QStringList& paths) override;

    // The commands tried in turn, each a program followed by its arguments: the D-Bus calls
    // first, then one xdg-open per distinct parent folder (all of those are run).
    struct Plan {
        QList<QStringList> showItems;
        QList<QStringList> openFolders;
    };
    static Plan plan(const QStringList& paths);
};

}  // namespace moravela
