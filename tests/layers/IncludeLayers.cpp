/*
 * Checks the quoted includes of a source tree against a fixed order of layers. Each file is
 * reduced to its folder, an include that names a file in the tree is reduced the same way, and the
 * positions of both folders in the order lists decide whether the include may stand. The engine
 * folders share one layer, so a second list ranks them among themselves. Breaches are collected as
 * text, and the walk goes on after each.
 */
#include "layers/IncludeLayers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <optional>

namespace moravela::test {

namespace {

// The position is the rank: layerOf() returns the index, so moving an entry changes which includes
// are allowed.
const QStringList kLayers = {QStringLiteral("model"),   QStringLiteral("platform"),
                             QStringLiteral("formats"), QStringLiteral("engines"),
                             QStringLiteral("store"),   QStringLiteral("views"),
                             QStringLiteral("app")};

// The engine folders, lowest first: each may include the ones before it, never one after it.
const QStringList kEngineFolders = {
    QStringLiteral("scanning"), QStringLiteral("copy"),    QStringLiteral("trash"),
    QStringLiteral("archive"),  QStringLiteral("photos"),  QStringLiteral("media"),
    QStringLiteral("checks"),   QStringLiteral("cleanup"), QStringLiteral("checkup")};

// The folder a path below the root belongs to: its first component, or "engines/<name>".
std::optional<QString> folderOf(const QString& relative) {
    // "model/Record.h" gives "model" and "engines/copy/Copy.h" gives "engines/copy". A file
    // directly in the root or directly in engines/ has no folder that can be ranked, so it gives
    // nothing.
    const QStringList parts = relative.split(QLatin1Char('/'));
    if (parts.size() < 2 || !kLayers.contains(parts[0])) {
        return std::nullopt;
    }
    if (parts[0] == QLatin1String("engines")) {
        if (parts.size() < 3) {
            return std::nullopt;
        }
        return parts[0] + QLatin1Char('/') + parts[1];
    }
    return parts[0];
}

int layerOf(const QString& folder) {
    // Cuts "engines/copy" down to "engines", index 3, so all engine folders rank alike here.
    return static_cast<int>(kLayers.indexOf(folder.section(QLatin1Char('/'), 0, 0)));
}

// The place of an engine folder in their order; -1 for a folder the order does not know.
int engineOrderOf(const QString& folder) {
    return static_cast<int>(kEngineFolders.indexOf(folder.section(QLatin1Char('/'), 1, 1)));
}

}  // namespace

QStringList includeLayerViolations(const QString& root) {
    // Matches quoted includes at the start of a line, spaces allowed; the angle-bracket form is
    // passed over.
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"([^"]+)")re"));
    const QDir base(root);
    QStringList violations;

    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << base.relativeFilePath(it.next());
    }
    // The directory walk promises no order; sorting keeps the report the same from run to run.
    files.sort();

    QSet<QString> unplaced;
    for (const QString& file : files) {
        const std::optional<QString> from = folderOf(file);
        if (!from) {
            violations << file + QStringLiteral(": lies in no layer");
            continue;
        }
        // The set limits this to one line per folder, however many files it holds. The file's
        // includes are still read, since its layer is known.
        if (from->startsWith(QLatin1String("engines/")) && engineOrderOf(*from) < 0 &&
            !unplaced.contains(*from)) {
            unplaced.insert(*from);
            violations << *from + QStringLiteral(": an engine folder the order does not place");
        }
        QFile source(base.filePath(file));
        if (!source.open(QIODevice::ReadOnly)) {
            violations << file + QStringLiteral(": cannot be read");
            continue;
        }
        int lineNumber = 0;
        while (!source.atEnd()) {
            ++lineNumber;
            const QString line = QString::fromUtf8(source.readLine());
            const QRegularExpressionMatch match = include.match(line);
            if (!match.hasMatch()) {
                continue;
            }
            const QString target = match.captured(1);
            // Generated files (moc output) and system headers lie outside the tree.
            if (!QFileInfo::exists(base.filePath(target))) {
                continue;
            }
            const std::optional<QString> to = folderOf(target);
            const QString where =
                QStringLiteral("%1:%2 includes \"%3\"").arg(file).arg(lineNumber).arg(target);
            if (!to) {
                violations << where + QStringLiteral(", which lies in no layer");
                continue;
            }
            if (layerOf(*to) > layerOf(*from)) {
                violations << where +
                                  QStringLiteral(", which points up from %1 to %2").arg(*from, *to);
                // One include yields at most one line, so the engine order is tried only when the
                // layers allow it.
                continue;
            }
            // Both folders must have a place: with -1 for an unknown one the comparison would mean
            // nothing, and that folder has its own line already.
            if (*to != *from && to->startsWith(QLatin1String("engines/")) &&
                from->startsWith(QLatin1String("engines/")) && engineOrderOf(*to) >= 0 &&
                engineOrderOf(*from) >= 0 && engineOrderOf(*to) > engineOrderOf(*from)) {
                violations << where + QStringLiteral(
                                          ", which points up from %1 to %2 in the "
                                          "order of the engine folders")
                                          .arg(*from, *to);
            }
        }
    }
    return violations;
}

}  // namespace moravela::test
