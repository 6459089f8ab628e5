/*
 * Builds folder trees shaped like Final Cut Pro packages, backups and archive folders. The
 * fixture's methods mostly put a path together and pass it to writeFile, writeBytes or makeLink,
 * which make the parent folders themselves, so an area can be filled before its event exists.
 * generateLibrary drives the fixture from a shape. generateTree goes around it with direct system
 * calls: it makes every folder and package on the calling thread first, and only then lets several
 * threads add files, because those threads open folders that must already be there.
 */
#include "support/LibraryFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "model/RecordFile.h"

namespace moravela::test::fcp {

namespace {

QByteArray local(const QString& path) {
    return QFile::encodeName(path);
}

// "/a/b" gives "/a". A path whose only slash is the first character, or that has no slash, gives
// "/".
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Advances the caller's state and returns a scrambled form of it, so the sequence depends on
// nothing but the starting state.
quint64 splitmix(quint64& state) {
    quint64 z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

bool fillFile(int fd, qint64 size, Fill fill, quint64 seed) {
    switch (fill) {
        case Fill::sparse:
            // Growing an empty file this way leaves one hole, which reads as zeros and takes up no
            // blocks.
            return ::ftruncate(fd, size) == 0;
        case Fill::allocated:
            // posix_fallocate refuses a length of zero, and an empty file has nothing to reserve.
            if (size == 0) {
                return true;
            }
            if (::posix_fallocate(fd, 0, size) == 0) {
                return true;
            }
            // A file system without reservation: write zeros instead.
            [[fallthrough]];
        case Fill::data: {
            std::vector<quint64> block(1 << 14);  // 128 KiB
            // The multiplication moves neighbouring seeds far apart, so their sequences do not
            // start at nearby states. The added 1 lets seed 0 start from 1.
            quint64 state = seed * 0x2545F4914F6CDD1DULL + 1;
            qint64 left = size;
            while (left > 0) {
                for (quint64& word : block) {
                    // After the fallthrough, fill is still Fill::allocated, and the block is then
                    // filled with zeros.
                    word = fill == Fill::data ? splitmix(state) : 0;
                }
                // The last chunk is cut to the remaining size: 300,000 bytes go out as 131,072,
                // 131,072 and 37,856.
                const qint64 chunk = std::min<qint64>(left, block.size() * sizeof(quint64));
                const char* p = reinterpret_cast<const char*>(block.data());
                qint64 written = 0;
                // write may take fewer bytes than it was given, so the loop goes on from where the
                // last call stopped.
                while (written < chunk) {
                    const ssize_t n = ::write(fd, p + written, chunk - written);
                    if (n <= 0) {
                        return false;
                    }
                    written += n;
                }
                left -= chunk;
            }
            return true;
        }
    }
    return false;
}

// The body is inserted unchanged: callers pass complete key and value lines, each ending in a
// newline, with any XML escapes already made.
QString plist(const QString& body) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
               "\"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
               "version=\"1.0\">\n<dict>\n") +
           body + QStringLiteral("</dict>\n</plist>\n");
}

}  // namespace

// Also true when the folder already exists, so the writers can call it every time.
bool makeFolders(const QString& path) {
    return QDir().mkpath(path);
}

QString writeFile(const QString& path, qint64 size, Fill fill, quint64 seed) {
    makeFolders(parentOf(path));
    // An existing file is emptied first. Without O_TRUNC, a sparse file written over an older one
    // would keep the old blocks and content.
    const int fd = ::open(local(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return QString();
    }
    const bool ok = fillFile(fd, size, fill, seed);
    ::close(fd);
    return ok ? path : QString();
}

QString writeBytes(const QString& path, const QByteArray& bytes) {
    makeFolders(parentOf(path));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

QString makeLink(const QString& linkPath, const QString& target) {
    makeFolders(parentOf(linkPath));
    ::unlink(local(linkPath).constData());
    // symlink fails when the name is taken, which is why the old entry is unlinked first. A real
    // folder in that place is not removed by unlink, and the result is then empty.
    if (::symlink(local(target).constData(), local(linkPath).constData()) != 0) {
        return QString();
    }
    return linkPath;
}

const QByteArray& minimalEventDatabase() {
    // Built on the first call and kept for the whole process, so later events cost only a file
    // write. The temporary folder lasts until the lambda returns, after the bytes have been read.
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("CurrentVersion.fcpevent"));
        sqlite3* db = nullptr;
        if (sqlite3_open(local(path).constData(), &db) == SQLITE_OK) {
            sqlite3_exec(db,
                         "CREATE TABLE ZCOLLECTION (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, "
                         "ZMETADATA INTEGER, ZIDENTIFIER VARCHAR);"
                         "CREATE TABLE ZCOLLECTIONMD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, "
                         "ZDICTIONARYDATA BLOB);",
                         nullptr, nullptr, nullptr);
        }
        // Closed before the file is read back, so that SQLite is done with it. A handle from a
        // failed open must be closed too, and closing null does nothing.
        sqlite3_close(db);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// cleanPath drops a trailing slash. Without that, name() would find an empty last section, and the
// joined paths would hold double slashes. A cache package gets its folder and nothing else.
LibraryFixture::LibraryFixture(const QString& packagePath, Kind kind)
    : path_(QDir::cleanPath(packagePath)) {
    makeFolders(path_);
    if (kind == Kind::library) {
        writeBytes(path_ + QStringLiteral("/CurrentVersion.flexolibrary"), minimalEventDatabase());
        writeBytes(path_ + QStringLiteral("/Settings.plist"),
                   plist(QStringLiteral("\t<key>FFLibrarySettingsMediaLocation</key>\n"
                                        "\t<string>Original Media</string>\n"))
                       .toUtf8());
        writeBytes(path_ + QStringLiteral("/CurrentVersion.plist"),
                   plist(QStringLiteral("\t<key>catalogVersion</key>\n"
                                        "\t<string>10.6.5; 10.6.5 (1)</string>\n"))
                       .toUtf8());
    }
}

QString LibraryFixture::name() const {
    const QString last = path_.section(QLatin1Char('/'), -1);
    // Only the last extension goes: "Trip 1.2.fcpbundle" becomes "Trip 1.2". A name whose only dot
    // comes first, such as ".fcpbundle", stays whole.
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? last : last.left(dot);
}

// Writes the database anew on each call, so calling this again for the same event drops whatever
// original() recorded there. Make the event first, then record.
QString LibraryFixture::event(const QString& name, bool emptyDatabase) {
    const QString folder = path_ + QLatin1Char('/') + name;
    makeFolders(folder);
    const QString database = folder + QStringLiteral("/CurrentVersion.fcpevent");
    if (emptyDatabase) {
        writeBytes(database, QByteArray());
    } else {
        writeBytes(database, minimalEventDatabase());
    }
    return folder;
}

bool LibraryFixture::original(const QString& event, const QString& relative,
                              const RecordedOriginal& facts) {
    const QString database =
        path_ + QLatin1Char('/') + event + QStringLiteral("/CurrentVersion.fcpevent");
    // An existing database is kept, so records from several calls gather in it. The method is
    // called through this because the parameter event hides its name.
    if (!QFileInfo::exists(database)) {
        this->event(event);
    }
    return recordOriginal(database, relative, facts);
}

QString LibraryFixture::folder(const QString& relative) {
    const QString folder = path_ + QLatin1Char('/') + relative;
    return makeFolders(folder) ? folder : QString();
}

QString LibraryFixture::in(const QString& event, const QString& area,
                           const QString& relative) const {
    // With an event the result is "<package>/Day 1/Original Media/A.mov"; with an empty event the
    // area sits directly in the package. An empty relative path names the area folder itself.
    QString p = path_;
    if (!event.isEmpty()) {
        p += QLatin1Char('/') + event;
    }
    p += QLatin1Char('/') + area;
    if (!relative.isEmpty()) {
        p += QLatin1Char('/') + relative;
    }
    return p;
}

QString LibraryFixture::storedMedia(const QString& event, const QString& relative, qint64 size,
                                    Fill fill, quint64 seed) {
    return writeFile(in(event, QStringLiteral("Original Media"), relative), size, fill, seed);
}

QString LibraryFixture::mediaLink(const QString& event, const QString& relative,
                                  const QString& target) {
    return makeLink(in(event, QStringLiteral("Original Media"), relative), target);
}

// No seed is passed on, so with Fill::data every render file starts from seed 0 and files of the
// same size are identical. The peaks, analysis, optimized and proxy writers behave the same way.
QString LibraryFixture::renderFile(const QString& event, const QString& relative, qint64 size,
                                   Fill fill) {
    return writeFile(in(event, QStringLiteral("Render Files"), relative), size, fill);
}

QString LibraryFixture::peaksFile(const QString& event, const QString& relative, qint64 size,
                                  Fill fill) {
    // Peaks lie inside "Render Files", so a size taken over that whole folder includes them.
    return writeFile(in(event, QStringLiteral("Render Files/Peaks Data"), relative), size, fill);
}

QString LibraryFixture::analysisFile(const QString& event, const QString& relative, qint64 size,
                                     Fill fill) {
    return writeFile(in(event, QStringLiteral("Analysis Files"), relative), size, fill);
}

QString LibraryFixture::optimizedFile(const QString& event, const QString& relative, qint64 size,
                                      Fill fill) {
    return writeFile(in(event, QStringLiteral("Transcoded Media/High Quality Media"), relative),
                     size, fill);
}

QString LibraryFixture::proxyFile(const QString& event, const QString& relative, qint64 size,
                                  Fill fill) {
    return writeFile(in(event, QStringLiteral("Transcoded Media/Proxy Media"), relative), size,
                     fill);
}

QString LibraryFixture::file(const QString& relative, qint64 size, Fill fill, quint64 seed) {
    return writeFile(path_ + QLatin1Char('/') + relative, size, fill, seed);
}

LibraryFixture makeBackup(const QString& backupsFolder, const QString& libraryName,
                          const QDateTime& when) {
    // The time is converted to UTC because the name states GMT+0: 14:30 in a zone two hours ahead
    // becomes "1230". Names go down to the minute, so two backups of one library within the same
    // minute share a folder.
    const QString name =
        when.toUTC().toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("_GMT+0.fcpbundle");
    return LibraryFixture(backupsFolder + QLatin1Char('/') + libraryName + QLatin1Char('/') + name);
}

QByteArray manifestJson(const QString& libraryID, const QString& libraryName,
                        const QString& libraryPath, const QString& archiveFolder,
                        const QList<ArchivedRush>& rushes, const QDateTime& date) {
    QJsonArray entries;
    for (const ArchivedRush& r : rushes) {
        QJsonObject e;
        // Must name the same place that makeArchiveFolder copies to, which is the archive folder
        // followed by fileName.
        e.insert(QStringLiteral("archivePath"), archiveFolder + QLatin1Char('/') + r.fileName);
        e.insert(QStringLiteral("hash"), r.hash);
        e.insert(QStringLiteral("inside"), r.inside);
        e.insert(QStringLiteral("linkPath"), r.linkPath);
        e.insert(QStringLiteral("size"), r.size);
        e.insert(QStringLiteral("sourcePath"), r.sourcePath);
        entries.append(e);
    }
    // QJsonObject keeps its keys sorted, so the order of these insertions does not affect the
    // text.
    QJsonObject manifest;
    manifest.insert(QStringLiteral("date"), RecordFile::isoDate(date));
    manifest.insert(QStringLiteral("entries"), entries);
    manifest.insert(QStringLiteral("libraryID"), libraryID);
    manifest.insert(QStringLiteral("libraryName"), libraryName);
    manifest.insert(QStringLiteral("libraryPath"), libraryPath);
    return RecordFile::encode(QJsonDocument(manifest), RecordFile::Layout::Pretty);
}

QString makeArchiveFolder(const QString& parent, const QString& folderName,
                          const QString& libraryID, const QString& libraryName,
                          const QString& libraryPath, const QList<ArchivedRush>& rushes,
                          bool writeCopies, const QDateTime& date) {
    const QString folder = parent + QStringLiteral("/Moravela Archive/") + folderName;
    if (!makeFolders(folder)) {
        return QString();
    }
    if (writeCopies) {
        // Seeds count from 1 by position: the third rush is written with seed 3, and a test can
        // make the same bytes again with writeFile. The manifest's hash is the text the caller put
        // in the rush and is not computed from these copies.
        quint64 seed = 1;
        for (const ArchivedRush& r : rushes) {
            writeFile(folder + QLatin1Char('/') + r.fileName, r.size, Fill::data, seed++);
        }
    }
    writeBytes(folder + QStringLiteral("/.moravela-manifest.json"),
               manifestJson(libraryID, libraryName, libraryPath, folder, rushes, date));
    return folder;
}

QString generateLibrary(const QString& packagePath, const LibraryShape& shape,
                        const QString& mediaFolder) {
    LibraryFixture library(packagePath);
    const QString name = library.name();
    for (int e = 0; e < shape.events; ++e) {
        const QString event = QStringLiteral("Day %1").arg(e + 1);
        library.event(event);
        // The seed is the position within the event, so with Fill::data "Clip 1.mov" has the same
        // content in every event.
        for (int i = 0; i < shape.storedMedia; ++i) {
            library.storedMedia(event, QStringLiteral("Clip %1.mov").arg(i + 1), shape.mediaSize,
                                shape.fill, i);
        }
        for (int i = 0; i < shape.links; ++i) {
            // The library name and event number in the file name keep targets apart when events or
            // libraries share one mediaFolder. The event number counts from 0 here: the fourth
            // link of "Day 1" in "Trip" points to "Trip 0 A003.mov".
            const QString target =
                mediaFolder +
                QStringLiteral("/%1 %2 A%3.mov").arg(name).arg(e).arg(i, 3, 10, QLatin1Char('0'));
            writeFile(target, shape.mediaSize, shape.fill, i);
            library.mediaLink(event, QStringLiteral("A%1.mov").arg(i, 3, 10, QLatin1Char('0')),
                              target);
        }
        // These targets are never created. They carry no event number, so the links at the same
        // position in different events name the same missing file.
        for (int i = 0; i < shape.missingLinks; ++i) {
            library.mediaLink(event, QStringLiteral("Gone %1.mov").arg(i),
                              mediaFolder + QStringLiteral("/gone/%1 %2.mov").arg(name).arg(i));
        }
        for (int i = 0; i < shape.offlineLinks; ++i) {
            library.mediaLink(
                event, QStringLiteral("Away %1.mov").arg(i),
                QStringLiteral("/Volumes/Offline Disk/Footage/%1 %2.mov").arg(name).arg(i));
        }
        for (int i = 0; i < shape.renderFiles; ++i) {
            library.renderFile(event, QStringLiteral("FFRender %1/Frame %2").arg(e).arg(i),
                               64 << 10, shape.fill);
            library.peaksFile(event, QStringLiteral("peaks %1.dat").arg(i), 16 << 10, shape.fill);
        }
        for (int i = 0; i < shape.analysisFiles; ++i) {
            library.analysisFile(event, QStringLiteral("Optical Flow/flow %1.dat").arg(i), 32 << 10,
                                 shape.fill);
        }
        // The names repeat those of the stored clips, so each transcode has an original as long as
        // transcodedFiles is not above storedMedia. A mediaSize of 4 MiB gives 2 MiB optimized and
        // 512 KiB proxy files.
        for (int i = 0; i < shape.transcodedFiles; ++i) {
            library.optimizedFile(event, QStringLiteral("Clip %1.mov").arg(i + 1),
                                  shape.mediaSize / 2, shape.fill);
            library.proxyFile(event, QStringLiteral("Clip %1.mov").arg(i + 1), shape.mediaSize / 8,
                              shape.fill);
        }
    }
    return library.path();
}

namespace {

// Creates an empty file or a folder below an open folder without any other call.
bool touchAt(int dirFd, const char* name) {
    // The name is looked up from the open folder, so the system does not walk the whole path again
    // for each file.
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// mkdir makes one level at a time, so the order runs from the package inwards. An existing folder
// is no obstacle, since the results are not checked. The twelve clips are not part of the file
// count in TreeStats.
void writePackage(const std::string& path, int index) {
    ::mkdir(path.c_str(), 0755);
    const std::string event = path + "/Event";
    ::mkdir(event.c_str(), 0755);
    const std::string media = event + "/Original Media";
    ::mkdir(media.c_str(), 0755);
    const int fd = ::open(media.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        for (int i = 0; i < 12; ++i) {
            touchAt(fd,
                    ("clip" + std::to_string(index) + "_" + std::to_string(i) + ".mov").c_str());
        }
        ::close(fd);
    }
}

}  // namespace

TreeStats generateTree(const QString& root, const TreePlan& plan) {
    TreeStats stats;
    makeFolders(root);
    const std::string base = local(QDir::cleanPath(root)).toStdString();
    const qint64 folders = std::max<qint64>(1, plan.folders);
    const int fanout = std::max(2, plan.fanout);

    // Folder i (1-based) hangs below folder (i - 1) / fanout; folder 0 is the root.
    std::vector<std::string> paths(folders + 1);
    paths[0] = base;
    // A parent always has a lower number than its children, so its path and folder are there when
    // needed. With a fan-out of 8, folders 1 to 8 lie in the root and 9 to 16 in folder 1.
    for (qint64 i = 1; i <= folders; ++i) {
        paths[i] = paths[(i - 1) / fanout] + "/d" + std::to_string(i);
        ::mkdir(paths[i].c_str(), 0755);
    }
    stats.folders = folders;

    // Packages at evenly spread folders, extensions in several letter cases.
    static const char* libraryExtensions[] = {".fcpbundle", ".FCPBundle", ".FcpBundle",
                                              ".fcpBUNDLE"};
    static const char* cacheExtensions[] = {".fcpcache", ".FCPCache", ".FcpCache"};
    for (int i = 0; i < plan.libraries; ++i) {
        // The large step scatters neighbouring packages, and the remainder keeps them in range:
        // with 200,000 folders the first three go to folders 1, 7920 and 15839. The cast keeps the
        // product from overflowing an int.
        const qint64 at = 1 + (static_cast<qint64>(i) * 7919) % folders;
        const std::string p =
            paths[at] + "/Library " + std::to_string(i) + libraryExtensions[i % 4];
        writePackage(p, i);
        stats.libraries.push_back(QFile::decodeName(p.c_str()));
    }
    for (int i = 0; i < plan.caches; ++i) {
        // The same formula as for libraries, so cache i lands in the same folder as library i; the
        // extension keeps their names apart.
        const qint64 at = 1 + (static_cast<qint64>(i) * 7919) % folders;
        const std::string p = paths[at] + "/Library " + std::to_string(i) + cacheExtensions[i % 3];
        writePackage(p, i);
        stats.caches.push_back(QFile::decodeName(p.c_str()));
    }

    // Files, spread evenly over all folders, written by several threads.
    const int threads = std::max(1, plan.threads);
    std::atomic<qint64> written{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it while workers are
        // already running.
        workers.emplace_back([&, t] {
            // Each folder belongs to exactly one thread: with 8 threads, thread 2 takes 2, 10, 18
            // and so on. Folder 0 is included, so the root gets files too. The workers only read
            // paths.
            for (qint64 i = t; i <= folders; i += threads) {
                // Each range ends where the next begins, so no file is skipped or made twice. Ten
                // files over three folders and the root split at 0, 2, 5, 7 and 10, which gives 2,
                // 3, 2 and 3 files.
                const qint64 first = plan.files * i / (folders + 1);
                const qint64 last = plan.files * (i + 1) / (folders + 1);
                if (first == last) {
                    continue;
                }
                const int fd = ::open(paths[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0) {
                    continue;
                }
                qint64 made = 0;
                for (qint64 f = first; f < last; ++f) {
                    // The number makes the name unique in the whole tree, while the two remainders
                    // vary its start and extension: 6 gives "notes 6.jpg" and 7 gives "file7.txt".
                    const std::string name = (f % 5 == 0   ? "IMG_"
                                              : f % 5 == 1 ? "notes "
                                                           : "file") +
                                             std::to_string(f) +
                                             (f % 3 == 0   ? ".jpg"
                                              : f % 3 == 1 ? ".txt"
                                                           : ".mov");
                    made += touchAt(fd, name.c_str()) ? 1 : 0;
                }
                ::close(fd);
                // Added once per folder rather than once per file, so the threads seldom compete
                // for the counter.
                written += made;
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    // Read after all workers have joined. It counts the files that were really created, which can
    // be fewer than the plan asks for.
    stats.files = written.load();
    return stats;
}

bool removeTree(const QString& root) {
    namespace fs = std::filesystem;
    const fs::path top(local(root).toStdString());
    // The first-level entries are removed by several threads: a benchmark tree holds millions.
    std::vector<fs::path> children;
    std::error_code error;
    // A root that is itself a link is not entered. The list then stays empty, and the last
    // remove_all deletes the link but not its target.
    if (!fs::is_symlink(top, error) && fs::is_directory(top, error)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(top, error)) {
            children.push_back(entry.path());
        }
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            // Each next++ hands out a different index, so no two threads take the same entry, and
            // a thread with a small one moves on at once. The list no longer changes by then.
            for (size_t i = next++; i < children.size(); i = next++) {
                std::error_code ignored;
                fs::remove_all(children[i], ignored);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    // Removes the emptied root and tries again whatever a worker could not delete.
    fs::remove_all(top, error);
    // exists() follows links and is false for a dangling one, so the link itself is checked as
    // well. A root that was never there also gives true.
    return !QFileInfo::exists(root) && !QFileInfo(root).isSymLink();
}

}  // namespace moravela::test::fcp
