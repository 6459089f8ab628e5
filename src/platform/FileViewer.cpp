/*
 * Shows files in the desktop's file manager by running command line tools. LinuxFileViewer::plan
 * only builds the commands, and reveal runs them: first the same D-Bus request through dbus-send
 * and then gdbus, stopping at the first success, and otherwise xdg-open on the parent folders. The
 * failure texts are separate, for a caller to show when reveal returns false.
 */
#include "platform/FileViewer.h"
#include "model/Localization.h"
#include "platform/QuietCommand.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <atomic>

namespace moravela {

namespace {

std::atomic<FileViewer*>& installed() {
    static std::atomic<FileViewer*> implementation{nullptr};
    return implementation;
}

// In milliseconds, and given to each command separately, so a reveal that falls through several of
// them can take a multiple of this.
constexpr int kCallTimeoutMs = 10000;

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kObject = QStringLiteral("/org/freedesktop/FileManager1");
const QString kMethod = QStringLiteral("org.freedesktop.FileManager1.ShowItems");

// dbus-send separates the elements of an array argument by commas, so a comma inside a
// path is sent percent-encoded, which file managers decode like any other escape.
QString uriOf(const QString& path) {
    QString uri = QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded));
    uri.replace(QLatin1Char(','), QStringLiteral("%2C"));
    return uri;
}

// A text in GVariant's notation for gdbus: single quotes, with quote and backslash escaped.
QString gvariantString(const QString& text) {
    QString out = text;
    // Backslashes go first; the other way round, those added before quotes would be doubled and
    // the quote would end the text early.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

bool runs(const QStringList& command) {
    return runQuietly(command, kCallTimeoutMs);
}

}  // namespace

FileViewer& FileViewer::current() {
    static LinuxFileViewer standard;
    FileViewer* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void FileViewer::install(FileViewer* implementation) {
    installed().store(implementation);
}

QString FileViewer::failureText(const QStringList& paths) {
    // Only a single item is named; any other count, zero included, gets the counted text.
    if (paths.size() == 1) {
        return trf("No file manager could show “%@”.", QFileInfo(paths.first()).fileName());
    }
    return trf("No file manager could show the %d items.", static_cast<int>(paths.size()));
}

QString FileViewer::failureAdvice() {
    return moravela::tr(
        "Moravela asks the desktop's file manager to show items, or else opens their folder "
        "with xdg-open. Neither answered on this computer. Install a file manager (such as "
        "Nautilus, Dolphin or Thunar) and the xdg-utils package, then try again.");
}

LinuxFileViewer::Plan LinuxFileViewer::plan(const QStringList& paths) {
    Plan plan;
    if (paths.isEmpty()) {
        return plan;
    }
    QStringList uris;
    QStringList quoted;
    for (const QString& path : paths) {
        uris.push_back(uriOf(path));
        quoted.push_back(gvariantString(uris.back()));
    }
    // All URIs travel as one comma-separated argument. The empty string at the end is the startup
    // ID that ShowItems takes as its second parameter.
    plan.showItems.push_back({QStringLiteral("dbus-send"), QStringLiteral("--session"),
                              QStringLiteral("--print-reply"), QStringLiteral("--dest=") + kService,
                              QStringLiteral("--type=method_call"), kObject, kMethod,
                              QStringLiteral("array:string:") + uris.join(QLatin1Char(',')),
                              QStringLiteral("string:")});
    // The same call in gdbus notation, where the array is a bracketed list of quoted texts and the
    // empty startup ID is written as two quotes.
    plan.showItems.push_back(
        {QStringLiteral("gdbus"), QStringLiteral("call"), QStringLiteral("--session"),
         QStringLiteral("--dest"), kService, QStringLiteral("--object-path"), kObject,
         QStringLiteral("--method"), kMethod,
         QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']'),
         QStringLiteral("''")});
    // Each parent folder is opened once, in order of first appearance: /p/a.jpg, /p/b.jpg and
    // /q/c.jpg give one command for /p and one for /q.
    QSet<QString> seen;
    for (const QString& path : paths) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!seen.contains(parent)) {
            seen.insert(parent);
            plan.openFolders.push_back({QStringLiteral("xdg-open"), parent});
        }
    }
    return plan;
}

bool LinuxFileViewer::reveal(const QStringList& paths) {
    // Nothing to show counts as success, so no failure is reported for an empty selection.
    if (paths.isEmpty()) {
        return true;
    }
    const Plan steps = plan(paths);
    for (const QStringList& command : steps.showItems) {
        if (runs(command)) {
            return true;
        }
    }
    bool opened = !steps.openFolders.isEmpty();
    for (const QStringList& command : steps.openFolders) {
        // The command stands left of && so that it runs even after an earlier folder failed;
        // swapped, the first failure would skip the rest. The result is true only if every folder
        // opened.
        opened = runs(command) && opened;
    }
    return opened;
}

}  // namespace moravela
