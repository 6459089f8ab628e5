#include "layers/IncludeLayers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <optional>

namespace moravela::test {

namespace {

const QStringList kLayers = {QStringLiteral("model"),   QStringLiteral("platform"),
                             QStringLiteral("formats"), QStringLiteral("engines"),
                             QStringLiteral("store"),   QStringLiteral("views"),
                             QStringLiteral("app")};

// The folder a path below the root belongs to: its first component, or "engines/<name>".
std::optional<QString> folderOf(const QString& relative) {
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
    return static_cast<int>(kLayers.indexOf(folder.section(QLatin1Char('/'), 0, 0)));
}

// Folder cycles, each reported once as "a -> b -> a" starting from its smallest folder.
QStringList cycles(const QHash<QString, QSet<QString>>& edges) {
    QStringList found;
    QSet<QString> reported;
    QStringList folders = edges.keys();
    folders.sort();
    for (const QString& start : folders) {
        // Depth-first search for paths back to start through folders greater than start, so
        // every cycle is found from its smallest member only.
        QStringList path{start};
        std::function<void(const QString&)> visit = [&](const QString& from) {
            QStringList next = edges.value(from).values();
            next.sort();
            for (const QString& to : next) {
                if (to == start) {
                    const QString text = (path + QStringList{start}).join(QStringLiteral(" -> "));
                    if (!reported.contains(text)) {
                        reported.insert(text);
                        found << QStringLiteral("folders include each other: ") + text;
                    }
                } else if (to > start && !path.contains(to)) {
                    path << to;
                    visit(to);
                    path.removeLast();
                }
            }
        };
        visit(start);
    }
    return found;
}

}  // namespace

QStringList includeLayerViolations(const QString& root) {
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"([^"]+)")re"));
    const QDir base(root);
    QStringList violations;
    QHash<QString, QSet<QString>> edges;

    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << base.relativeFilePath(it.next());
    }
    files.sort();

    for (const QString& file : files) {
        const std::optional<QString> from = folderOf(file);
        if (!from) {
            violations << file + QStringLiteral(": lies in no layer");
            continue;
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
                continue;
            }
            if (*to != *from) {
                edges[*from].insert(*to);
            }
        }
    }
    return violations + cycles(edges);
}

}  // namespace moravela::test
