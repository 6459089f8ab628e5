#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/Models.h"

namespace moravela {

// The category of a file inside a library or cache package. The first four are numbered like
// GeneratedKind and map onto the four fields of GeneratedSizes.
enum class FileCategory { render, cache, optimized, proxy, original };

// The generated kind of a category; none for original media.
std::optional<GeneratedKind> generatedKind(FileCategory category);

// The folder layout of Final Cut Pro library and cache packages. The first folder level below a
// package is an event folder; the names below may stand at any depth.
namespace FCPLayout {

inline constexpr char16_t kOriginalMedia[] = u"Original Media";
inline constexpr char16_t kRenderFiles[] = u"Render Files";
inline constexpr char16_t kPeaksData[] = u"Peaks Data";
inline constexpr char16_t kAnalysisFiles[] = u"Analysis Files";
inline constexpr char16_t kTranscodedMedia[] = u"Transcoded Media";
inline constexpr char16_t kHighQualityMedia[] = u"High Quality Media";
inline constexpr char16_t kProxyMedia[] = u"Proxy Media";
inline constexpr char16_t kEventDatabase[] = u"CurrentVersion.fcpevent";
inline constexpr char16_t kLibraryDatabase[] = u"CurrentVersion.flexolibrary";

// The components of path below root (empty pieces dropped); a path outside root gives its last
// component alone.
QStringList relativeComponents(const QString& path, const QString& root);

// The first rule that applies: "Render Files" (its "Peaks Data" is cache, anything else below
// it render, the folder itself nothing), "Analysis Files", "Transcoded Media" (only its "High
// Quality Media" and "Proxy Media"), "Original Media". Comparisons are exact.
std::optional<FileCategory> classify(const QStringList& components);

}  // namespace FCPLayout
}  // namespace moravela
