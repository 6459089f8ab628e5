// The one place the export run meets the FCPXML writer.

#include "engines/archive/RushExportRun.h"
#include "formats/FCPXMLWriter.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela::RushExporter {

namespace {

// Whether a path as a manifest writes it leads to something on this machine.
bool isHere(const QString& storedPath) {
    const std::optional<QString> local = DiskPaths::toLocal(storedPath);
    return local && SafeFs::exists(*local);
}

}  // namespace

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

void rewriteFcpxml(const QString& folder, const QHash<QString, RushKind>& kinds,
                   const FcpxmlWrite& fcpxml) {
    std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    if (!manifest) {
        return;
    }
    for (ManifestEntry& entry : manifest->entries) {
        if (entry.moveFrom && !isHere(entry.archivePath) && isHere(*entry.moveFrom)) {
            entry.archivePath = *entry.moveFrom;
        }
    }
    (fcpxml ? fcpxml : standardFcpxmlWriter())(*manifest, kinds, folder);
}

}  // namespace moravela::RushExporter
