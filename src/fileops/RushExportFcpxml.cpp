// The one place the export run meets the FCPXML writer.

#include "fileops/RushExportRun.h"

#if __has_include("fileops/FCPXMLWriter.h")
#include "fileops/FCPXMLWriter.h"
#define MORAVELA_FCPXML_WRITER 1
#else
#define MORAVELA_FCPXML_WRITER 0
#endif

namespace moravela::RushExporter {

FcpxmlWrite standardFcpxmlWriter() {
#if MORAVELA_FCPXML_WRITER
    return [](const ArchiveManifest& manifest, const QHash<QString, RushKind>& kinds,
              const QString& folder) { FCPXMLWriter::write(manifest, kinds, folder); };
#else
    return [](const ArchiveManifest&, const QHash<QString, RushKind>&, const QString&) {};
#endif
}

bool hasFcpxmlWriter() {
    return MORAVELA_FCPXML_WRITER != 0;
}

}  // namespace moravela::RushExporter
