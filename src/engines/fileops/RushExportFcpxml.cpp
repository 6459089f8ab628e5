// The one place the export run meets the FCPXML writer.

#include "engines/fileops/RushExportRun.h"
#include "formats/FCPXMLWriter.h"

namespace moravela::RushExporter {

FcpxmlWrite standardFcpxmlWriter() {
    return [](const ArchiveManifest& manifest, const QHash<QString, RushKind>& kinds,
              const QString& folder) {
        // kinds is keyed by link path; the document names archived files.
        QList<FCPXMLWriter::Media> media;
        media.reserve(manifest.entries.size());
        for (const ManifestEntry& entry : manifest.entries) {
            const auto known = kinds.constFind(entry.linkPath);
            media.push_back({entry.archivePath, known != kinds.constEnd()
                                                    ? std::optional<RushKind>(*known)
                                                    : std::nullopt});
        }
        FCPXMLWriter::write(manifest.libraryName, media, folder);
    };
}

}  // namespace moravela::RushExporter
