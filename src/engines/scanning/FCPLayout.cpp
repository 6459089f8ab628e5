/*
 * Tells from folder names alone what a file in a package is; the disk is not read. A path is cut
 * into components below its root, classify() turns these into a category, and generatedKind() maps
 * that to a generated kind.
 */
#include "engines/scanning/FCPLayout.h"

namespace moravela {

std::optional<GeneratedKind> generatedKind(FileCategory category) {
    switch (category) {
        case FileCategory::render:
            return GeneratedKind::render;
        case FileCategory::cache:
            return GeneratedKind::cache;
        case FileCategory::optimized:
            return GeneratedKind::optimized;
        case FileCategory::proxy:
            return GeneratedKind::proxy;
        case FileCategory::original:
            return std::nullopt;
    }
    return std::nullopt;
}

namespace FCPLayout {

QStringList relativeComponents(const QString& path, const QString& root) {
    // The closing slash keeps "/d/Lib2/x" from passing as lying below "/d/Lib".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (path.startsWith(prefix)) {
        return path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    // The root itself, given without a closing slash, also ends here and gives its own name.
    return {path.section(QLatin1Char('/'), -1)};
}

std::optional<FileCategory> classify(const QStringList& components) {
    const QStringView render(kRenderFiles);
    const QStringView transcoded(kTranscodedMedia);
    // The first "Render Files" decides, and it is tested before the other names: "Event", "Render
    // Files", "Peaks Data", "a" is cache, even with "Original Media" elsewhere in the path.
    const qsizetype renderAt = components.indexOf(render);
    if (renderAt >= 0) {
        if (renderAt + 1 >= components.size()) {
            return std::nullopt;
        }
        return components[renderAt + 1] == QStringView(kPeaksData) ? FileCategory::cache
                                                                   : FileCategory::render;
    }
    if (components.contains(QStringView(kAnalysisFiles))) {
        return FileCategory::cache;
    }
    const qsizetype transcodedAt = components.indexOf(transcoded);
    if (transcodedAt >= 0) {
        if (transcodedAt + 1 >= components.size()) {
            return std::nullopt;
        }
        const QString& next = components[transcodedAt + 1];
        if (next == QStringView(kHighQualityMedia)) {
            return FileCategory::optimized;
        }
        if (next == QStringView(kProxyMedia)) {
            return FileCategory::proxy;
        }
        // Ends the search: other content of "Transcoded Media" does not fall through to the
        // "Original Media" rule.
        return std::nullopt;
    }
    if (components.contains(QStringView(kOriginalMedia))) {
        return FileCategory::original;
    }
    return std::nullopt;
}

}  // namespace FCPLayout
}  // namespace moravela
