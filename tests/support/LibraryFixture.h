#pragma once

// Synthetic Final Cut Pro library packages, cache packages, automatic backups and archive
// folders, written on any folder or loop volume. Fast enough for benchmarks: no fsync, file
// sizes sparse or merely reserved unless content is asked for. Every writer creates missing
// parent folders and returns the path it wrote (empty on failure).

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

#include "support/EventDatabase.h"

// Everything here lives in its own namespace, apart from the other helpers of the tests.
namespace moravela::test::fcp {

// How a file's bytes are made.
enum class Fill {
    sparse,     // the size without any allocated block (allocated size 0)
    allocated,  // blocks reserved (fallocate) so the allocated size matches, content zero
    data,       // a content of its own, from the file's seed (distinct seeds, distinct content)
};

// Low-level writers.
bool makeFolders(const QString& path);
QString writeFile(const QString& path, qint64 size, Fill fill = Fill::sparse, quint64 seed = 0);
QString writeBytes(const QString& path, const QByteArray& bytes);
// A symbolic link whose target is written exactly as given (absolute or relative).
QString makeLink(const QString& linkPath, const QString& target);

// The bytes of a small, valid event database: the two tables of collection metadata, empty.
const QByteArray& minimalEventDatabase();

// One package being built. The event and area writers take paths relative to their area.
class LibraryFixture final {
  public:
    enum class Kind { library, cache };

    // Creates the package folder; a library also gets "CurrentVersion.flexolibrary",
    // "Settings.plist" and "CurrentVersion.plist".
    explicit LibraryFixture(const QString& packagePath, Kind kind = Kind::library);
    static LibraryFixture cache(const QString& packagePath) {
        return LibraryFixture(packagePath, Kind::cache);
    }

    const QString& path() const { return path_; }
    // The package name without extension.
    QString name() const;

    // An event folder with its "CurrentVersion.fcpevent" (a minimal SQLite database, or an
    // empty file when emptyDatabase).
    QString event(const QString& name, bool emptyDatabase = false);
    // Records in the event's database (the event is made when missing) what the editor knows
    // of the original at "Original Media/<relative>": its size, dates and duration.
    bool original(const QString& event, const QString& relative, const RecordedOriginal& facts);
    // A first-level folder that is not an event (no database).
    QString folder(const QString& relative);

    // A file stored in an event's "Original Media".
    QString storedMedia(const QString& event, const QString& relative, qint64 size,
                        Fill fill = Fill::allocated, quint64 seed = 0);
    // A link in an event's "Original Media" to target, written as given.
    QString mediaLink(const QString& event, const QString& relative, const QString& target);

    QString renderFile(const QString& event, const QString& relative, qint64 size,
                       Fill fill = Fill::allocated);
    QString peaksFile(const QString& event, const QString& relative, qint64 size,
                      Fill fill = Fill::allocated);
    QString analysisFile(const QString& event, const QString& relative, qint64 size,
                         Fill fill = Fill::allocated);
    QString optimizedFile(const QString& event, const QString& relative, qint64 size,
                          Fill fill = Fill::allocated);
    QString proxyFile(const QString& event, const QString& relative, qint64 size,
                      Fill fill = Fill::allocated);
    // Any file, relative to the package.
    QString file(const QString& relative, qint64 size, Fill fill = Fill::allocated,
                 quint64 seed = 0);

  private:
    QString in(const QString& event, const QString& area, const QString& relative) const;

    QString path_;
};

// An automatic backup of a library: "<backupsFolder>/<library
// name>/<yyyyMMdd_hhmm>_GMT+0.fcpbundle", as Final Cut Pro names them; backupsFolder is normally a
// "Final Cut Backups" folder.
LibraryFixture makeBackup(const QString& backupsFolder, const QString& libraryName,
                          const QDateTime& when);

// One archived rush, as the manifest records it.
struct ArchivedRush {
    QString linkPath;    // the item inside the library
    QString sourcePath;  // where the copy came from
    QString fileName;    // the copy's name in the archive folder
    qint64 size = 0;
    bool inside = false;
    QString hash;  // lower-case SHA-256, or empty
};

// An archive folder "<parent>/Moravela Archive/<folderName>" holding a copy of every rush
// (Fill::data, seeded by position unless copies are not wanted) and ".moravela-manifest.json".
QString makeArchiveFolder(const QString& parent, const QString& folderName,
                          const QString& libraryID, const QString& libraryName,
                          const QString& libraryPath, const QList<ArchivedRush>& rushes,
                          bool writeCopies = true,
                          const QDateTime& date = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5),
                                                            Qt::UTC));
// The manifest text alone (pretty-printed, keys sorted, ISO 8601 UTC date without fractions).
QByteArray manifestJson(const QString& libraryID, const QString& libraryName,
                        const QString& libraryPath, const QString& archiveFolder,
                        const QList<ArchivedRush>& rushes, const QDateTime& date);

// ---- Bulk generation for benchmarks ---------------------------------------------------------

// The make-up of one generated library (per event).
struct LibraryShape {
    int events = 2;
    int storedMedia = 4;   // files in "Original Media"
    int links = 4;         // links to existing files in mediaFolder
    int missingLinks = 1;  // links to files that do not exist
    int offlineLinks = 1;  // links to "/Volumes/Offline Disk/..."
    int renderFiles = 6;   // in "Render Files" (and as many peaks files)
    int analysisFiles = 2;
    int transcodedFiles = 2;  // optimised and as many proxy
    qint64 mediaSize = 4 << 20;
    Fill fill = Fill::sparse;
};

// A library package built to a shape; links point to files it creates in mediaFolder.
QString generateLibrary(const QString& packagePath, const LibraryShape& shape,
                        const QString& mediaFolder);

// A folder tree for the library search: `folders` folders and `files` empty files in a tree
// of the given fan-out, with `libraries` library packages and `caches` cache packages spread
// through it (extensions in mixed letter case, each package holding a few files). No hidden or
// skipped folders, so a plain find walks exactly what the search walks. Several threads write.
struct TreePlan {
    qint64 folders = 200000;
    qint64 files = 2000000;
    int libraries = 100;
    int caches = 40;
    int fanout = 8;
    int threads = 8;
};
struct TreeStats {
    qint64 folders = 0;
    qint64 files = 0;
    QStringList libraries;
    QStringList caches;
};
TreeStats generateTree(const QString& root, const TreePlan& plan);

// Removes a tree quickly (no following of links); true when nothing is left.
bool removeTree(const QString& root);

}  // namespace moravela::test::fcp
