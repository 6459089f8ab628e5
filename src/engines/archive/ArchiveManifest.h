#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace moravela {

// One archived rush: where it sits in the library, where it came from, where its copy lies.
struct ManifestEntry {
    QString linkPath;
    QString sourcePath;
    QString archivePath;
    // SHA-256 of the copy in lower-case hex; empty when the file was moved instead of copied.
    QString hash;
    qint64 size = 0;
    bool inside = false;
    // Set when the file is to be moved into the archive at take-out; the copy does not exist
    // until then.
    std::optional<QString> moveFrom;

    bool operator==(const ManifestEntry&) const = default;
};
size_t qHash(const ManifestEntry& entry, size_t seed = 0);

// The hidden file at the top of an archive folder that says whose archive it is and what it
// holds. Archive folders live on disks other people may have written, so nothing in a
// manifest is trusted: callers act only on trustedEntries().
struct ArchiveManifest {
    static const QString fileName;  // ".moravela-manifest.json"

    QString libraryID;
    QString libraryName;
    QString libraryPath;
    QDateTime date;
    QList<ManifestEntry> entries;

    bool operator==(const ArchiveManifest&) const = default;

    QJsonObject toJson() const;
    // Strict: every key but moveFrom is required, and the date must be written exactly as
    // "yyyy-MM-ddTHH:mm:ssZ". Unknown keys are ignored.
    static std::optional<ArchiveManifest> fromJson(const QJsonDocument& document);

    // Writes the folder's manifest atomically (pretty, sorted keys). An earlier manifest that
    // cannot be read is set aside first rather than replaced, so whatever it recorded can
    // still be recovered. Failures are silent: the previous file stays as it was.
    void write(const QString& folder) const;
    // The folder's manifest; none when it is missing or cannot be decoded. Reading never
    // changes the disk (archive disks are searched, and may be read-only or someone else's).
    static std::optional<ArchiveManifest> read(const QString& folder);

    // Puts new entries in: an old entry with the link path of a new one goes, the new ones
    // follow the remaining old ones, and the date becomes now.
    void addEntries(const QList<ManifestEntry>& added,
                    const QDateTime& now = QDateTime::currentDateTimeUtc());
    // The library was re-registered at a new place under a new id: link paths under the old
    // package path move under the new one; the name and the date stay.
    void moveLibrary(const QString& newLibraryID, const QString& newLibraryPath);

    // A link path under the recorded package path, put under the library's current path; any
    // other link path as it stands.
    static QString rebasedLinkPath(const QString& linkPath, const QString& recordedLibraryPath,
                                   const QString& currentLibraryPath);
    // Where a copy is looked for when its archive folder was found somewhere else.
    static QString archivePathIn(const QString& archivePath, const QString& archiveFolder);

    // The two checks every caller makes before touching anything a manifest names. Both
    // resolve ".", ".." and symbolic links (also of paths that do not exist yet) and ask for
    // a place strictly below the folder. A link path is the item inside the package, which
    // may itself be a link, so its last component is not followed; an archive path is a
    // copy, so it is followed to wherever it really lies. A "/Volumes/<name>/..." path is
    // looked at on the disk mounted here under that name (not inside while it is offline).
    static bool linkPathIsInside(const QString& linkPath, const QString& libraryPath);
    static bool archivePathIsInside(const QString& archivePath, const QString& archiveFolder);

    enum class ArchivePlace {
        recorded,  // the archive folder is where the entries say
        found,     // the folder was found elsewhere: copies are looked for there by name
    };
    // The entries safe to act upon, with their link paths put under libraryPath (and, for a
    // found folder, their archive paths put in archiveFolder), both as local paths of this
    // machine. An entry whose link path is not inside the library package or whose archive
    // path is not inside the archive folder is left out.
    QList<ManifestEntry> trustedEntries(const QString& libraryPath, const QString& archiveFolder,
                                        ArchivePlace place = ArchivePlace::recorded) const;
};

// "archives.json" in the support folder: library id to the path of its archive folder. Every
// access takes one process-wide lock, so overlapping updates from several threads lose
// nothing, and an unreadable index is set aside, never silently replaced.
namespace ArchiveIndex {

QString path();
// The whole index; empty when it is missing or unreadable (an unreadable one is set aside).
QMap<QString, QString> entries();
// The recorded folder of a library; none without an entry or when the recorded value is not
// an absolute path.
std::optional<QString> folder(const QString& libraryID);
// The manifest of the library's recorded folder; none without an entry or a readable
// manifest. Whether the manifest names the same library is not checked.
std::optional<ArchiveManifest> manifest(const QString& libraryID);
// Records the folder for the library, replacing an earlier value and keeping the others.
// Failures are silent.
void set(const QString& manifestFolder, const QString& libraryID);

}  // namespace ArchiveIndex

}  // namespace moravela
