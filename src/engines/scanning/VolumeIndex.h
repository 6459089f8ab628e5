#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/Models.h"
#include "model/RushProgress.h"

namespace moravela {

// One disk's files by name and size, so that media can be found by name on a disk the
// system's file search does not cover. A plain value, saved as one JSON file per disk in
// "Volume Index" of the support folder.
struct VolumeIndex {
    struct Entry {
        QString path;     // absolute, under volumePath
        qint64 size = 0;  // 0 when the file system gave none

        bool operator==(const Entry&) const = default;
    };

    QString volumeID;
    QString volumePath;  // the mount point when the index was built
    QDateTime built;     // when the build started
    qint64 files = 0;
    // File name in its composed form, lower-cased (NameForm::folded), to the files of that
    // name, in the order the walk met them.
    QHash<QString, QList<Entry>> byName;

    bool operator==(const VolumeIndex&) const = default;

    // The folder names the walk never enters, compared exactly.
    static const QStringList& skipped();

    // Whether the walk may enter the folder at that path: not a skipped name, not a library,
    // cache or Photos package.
    static bool walkable(const QString& folderPath);

    // Walks the disk from root and lists its regular files, staying on root's file system.
    // Stops at once, with what was listed so far, when the token is cancelled. Blocking.
    static VolumeIndex build(const QString& volumeID, const QString& root, RushProgress* progress,
                             const CancelToken& token);

    // Whether the system's file search covers the disk mounted at that path. Blocking: it may
    // run a child process.
    static bool spotlightAnswers(const QString& mountPath);

    // "<support folder>/Volume Index".
    static QString folder();
    // The index file of a disk: its id with every "/" made "_", then ".json".
    static QString fileName(const QString& volumeID);
    static QString filePath(const QString& volumeID);

    // Writes the index file atomically as compact JSON; false (and nothing written) on failure.
    bool save() const;
    // Reads a disk's index file; nullopt when it is missing, unreadable or undecodable.
    static std::optional<VolumeIndex> load(const QString& volumeID);

    QJsonDocument toJson() const;
    static std::optional<VolumeIndex> fromJson(const QJsonDocument& document);
};

// A disk's index as the registry holds it: compact, since a disk of a million files would
// otherwise take a third of a gigabyte. Each name's entries lie together in one block of UTF-8
// (the lower-cased name, then per file its size, its folder's number and its own name), the
// blocks in one arena, the folders once each. Immutable once made.
class PackedIndex final {
  public:
    QString volumeID;
    QString volumePath;
    QDateTime built;
    qint64 files = 0;

    static PackedIndex pack(const VolumeIndex& index);
    // Decodes an index file's text straight into the packed form; nullopt when the text is not
    // an index file this reader takes (the caller then reads it the general way).
    static std::optional<PackedIndex> decode(const QByteArray& json);
    // Reads a disk's index file: quickly when it is well formed, else as VolumeIndex::load
    // does (an undecodable file is set aside); nullopt when missing or undecodable.
    static std::optional<PackedIndex> load(const QString& volumeID);

    // The files of that lower-cased name, in the order of the index.
    QList<VolumeIndex::Entry> find(const QString& key) const;
    // Distinct names held.
    qsizetype names() const { return names_; }
    // The folders that hold the listed files, as paths under volumePath.
    QStringList folders() const;
    // Bytes held by the packed form.
    qint64 memory() const;

  private:
    friend class PackedBuilder;
    std::vector<char> arena_;
    std::vector<std::uint64_t> slots_;  // arena offset + 1 of a name's block, 0 when empty
    QStringList folders_;               // folder number to its path
    qsizetype names_ = 0;
};

// The one registry of the loaded file indexes, shared by the main thread (which loads, builds
// and drops them) and the background searches (which look names up). Every access holds the
// registry's lock; no file is read or written while it is held.
class VolumeIndexes final {
  public:
    static VolumeIndexes& shared();

    // Every listed file of that name (any case, accents composed or not) on every loaded disk,
    // with its path moved from the disk's mount point at build time to the one it had when
    // loaded.
    QList<VolumeIndex::Entry> lookup(const QString& fileName) const;

    // Puts a disk's index with the disk's current mount path, replacing an earlier one.
    void put(const VolumeIndex& index, const QString& root);
    void put(std::shared_ptr<const PackedIndex> index, const QString& root);
    void remove(const QString& volumeID);
    bool contains(const QString& volumeID) const;
    // The build date of the loaded index of that disk.
    std::optional<QDateTime> built(const QString& volumeID) const;
    // Whether the disk may hold files its loaded index does not list: no index of it is
    // loaded, or a folder that holds listed files, or one above it, was changed since the
    // build (an entry added, removed or renamed) or is gone. A file moved after the build
    // leaves its old folder changed. Reads the folders' status, one after the other; a
    // cancelled token ends the look and counts as changed. Blocking; no lock held meanwhile.
    bool changedSinceBuilt(const QString& volumeID, const CancelToken& token) const;
    QSet<QString> volumeIDs() const;
    // Drops every index (tests).
    void clear();

    VolumeIndexes(const VolumeIndexes&) = delete;
    VolumeIndexes& operator=(const VolumeIndexes&) = delete;

  private:
    VolumeIndexes() = default;

    struct Loaded {
        std::shared_ptr<const PackedIndex> index;
        QString root;
    };

    mutable QMutex lock_;
    QHash<QString, Loaded> byVolume_;
};

}  // namespace moravela
