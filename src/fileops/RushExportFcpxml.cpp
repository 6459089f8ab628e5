// The one place the export run meets the FCPXML writer.

#include "fileops/FCPXMLWriter.h"
#include "fileops/RushExportRun.h"

namespace moravela::RushExporter {

FcpxmlWrite standardFcpxmlWriter() {
    return [](const ArchiveManifest& manifest, const QHash<QString, RushKind>& kinds,
              const QString& folder) { FCPXMLWriter::write(manifest, kinds, folder); };
}

}  // namespace moravela::RushExporter
