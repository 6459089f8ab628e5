#include "model/CatalogFile.h"

#include "model/JsonWriter.h"
#include "model/RecordFile.h"

// Every object's members are written in the sorted order QJsonObject keeps, optional ones
// only when set, as toJson writes them; the catalog file tests compare both encodings.

namespace moravela::CatalogFile {

namespace {

template <typename T>
void optional(JsonWriter& out, std::string_view key, const std::optional<T>& value) {
    if (value) {
        out.key(key);
        out.value(*value);
    }
}

void optionalDate(JsonWriter& out, std::string_view key, const std::optional<QDateTime>& date) {
    if (date) {
        out.key(key);
        out.value(RecordFile::isoDate(*date));
    }
}

void write(JsonWriter& out, const GeneratedSizes& s) {
    out.beginObject();
    out.key("cache");
    out.value(s.cache);
    out.key("optimized");
    out.value(s.optimized);
    out.key("proxy");
    out.value(s.proxy);
    out.key("render");
    out.value(s.render);
    out.endObject();
}

void write(JsonWriter& out, const MediaIssue& issue) {
    out.beginObject();
    out.key("eventName");
    out.value(issue.eventName);
    out.key("expectedPath");
    out.value(issue.expectedPath);
    out.key("fileName");
    out.value(issue.fileName);
    out.key("kind");
    out.value(rawValue(issue.kind));
    out.key("linkPath");
    out.value(issue.linkPath);
    out.endObject();
}

void write(JsonWriter& out, const MediaSummary& media) {
    out.beginObject();
    out.key("externalCount");
    out.value(media.externalCount);
    out.key("externalDisks");
    out.beginArray();
    for (const QString& disk : media.externalDisks) {
        out.value(disk);
    }
    out.endArray();
    out.key("internalCount");
    out.value(media.internalCount);
    out.key("issues");
    out.beginArray();
    for (const MediaIssue& issue : media.issues) {
        write(out, issue);
    }
    out.endArray();
    out.key("missingCount");
    out.value(media.missingCount);
    out.key("offlineCount");
    out.value(media.offlineCount);
    out.endObject();
}

void write(JsonWriter& out, const LibraryRecord& r) {
    out.beginObject();
    optional(out, "archiveCopyCount", r.archiveCopyCount);
    optional(out, "archiveMediaCount", r.archiveMediaCount);
    optional(out, "archivedLinkCount", r.archivedLinkCount);
    optional(out, "cachePath", r.cachePath);
    out.key("eventCount");
    out.value(r.eventCount);
    out.key("generated");
    write(out, r.generated);
    out.key("lastKnownPath");
    out.value(r.lastKnownPath);
    out.key("lastScanned");
    out.value(RecordFile::isoDate(r.lastScanned));
    optional(out, "linkedMediaSize", r.linkedMediaSize);
    out.key("media");
    write(out, r.media);
    optionalDate(out, "modified", r.modified);
    out.key("name");
    out.value(r.name);
    out.key("originalMediaSize");
    out.value(r.originalMediaSize);
    optional(out, "otherDiskCopies", r.otherDiskCopies);
    optional(out, "photosCount", r.photosCount);
    out.key("relativePath");
    out.value(r.relativePath);
    out.key("totalSize");
    out.value(r.totalSize);
    optionalDate(out, "verifiedAt", r.verifiedAt);
    out.key("volumeID");
    out.value(r.volumeID);
    out.endObject();
}

void write(JsonWriter& out, const VolumeRecord& v) {
    out.beginObject();
    optional(out, "available", v.available);
    optional(out, "capacity", v.capacity);
    out.key("id");
    out.value(v.id);
    out.key("isInternal");
    out.value(v.isInternal);
    out.key("lastMountPath");
    out.value(v.lastMountPath);
    optionalDate(out, "lastScanned", v.lastScanned);
    optionalDate(out, "lastSeen", v.lastSeen);
    out.key("name");
    out.value(v.name);
    out.endObject();
}

}  // namespace

QByteArray encode(const Catalog& catalog) {
    JsonWriter out(RecordFile::Layout::Pretty, true);
    out.beginObject();
    out.key("libraries");
    out.beginArray();
    for (const LibraryRecord& library : catalog.libraries) {
        write(out, library);
    }
    out.endArray();
    out.key("version");
    out.value(catalog.version);
    out.key("volumes");
    out.beginArray();
    for (const VolumeRecord& volume : catalog.volumes) {
        write(out, volume);
    }
    out.endArray();
    out.endObject();
    return out.take();
}

}  // namespace moravela::CatalogFile
