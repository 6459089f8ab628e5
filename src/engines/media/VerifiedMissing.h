#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QString>
#include <optional>

#include "model/Models.h"

namespace moravela {

// The user's word that a missing media file is lost: it changes nothing in the library, but the
// file no longer counts as media still to archive.
struct VerifiedMissingMark {
    QString linkPath;  // the link inside the library; the mark's key in its library's map
    QString fileName;
    QString expectedPath;
    std::optional<qint64> size;        // as the editor recorded it
    std::optional<QDateTime> created;  // as the editor recorded it
    QDateTime markedAt;

    bool operator==(const VerifiedMissingMark&) const = default;
};

size_t qHash(const VerifiedMissingMark& mark, size_t seed = 0);

// Library id to link path to mark.
using VerifiedMissingMarks = QHash<QString, QHash<QString, VerifiedMissingMark>>;

// Every mark of every library, one instance per process behind one lock, kept in
// "verified-missing.json" of the support folder. The file is read once, all or nothing: a file
// that cannot be read or decoded leaves no marks and is set aside under another name, so that
// the next save cannot wipe it. Every change writes the whole map atomically; a failed write
// keeps the marks in memory and the next save writes them all. A library's entry is never
// removed, only emptied.
class VerifiedMissing final {
  public:
    static VerifiedMissing& shared();

    // A copy of the library's marks; empty when it has none. Any thread.
    QHash<QString, VerifiedMissingMark> marks(const QString& libraryID) const;
    // Stores each mark under its link path (a later one replaces an earlier one), then saves,
    // also for an empty list. False when the file could not be written.
    bool mark(const QList<VerifiedMissingMark>& marks, const QString& libraryID);
    // Removes the marks of those link paths, keeping the library's (maybe empty) entry, then
    // saves in every case. False when the file could not be written.
    bool unmark(const QSet<QString>& linkPaths, const QString& libraryID);

    // The marks that count for a record: those of its listed missing issues.
    int count(const LibraryRecord& record) const;
    // Makes the marks the source of every record's verified-missing count.
    static void install();

    // "<support folder>/verified-missing.json".
    static QString filePath();
    // The file's text for a map, and the map of a text (nullopt when anything is wrong).
    static QByteArray encode(const VerifiedMissingMarks& marks);
    static std::optional<VerifiedMissingMarks> decode(const QJsonDocument& document);

    // Reads the file again, as a new process would (tests).
    void reload();

    VerifiedMissing(const VerifiedMissing&) = delete;
    VerifiedMissing& operator=(const VerifiedMissing&) = delete;

  private:
    VerifiedMissing();
    bool save();

    mutable QMutex lock_;
    VerifiedMissingMarks marks_;
};

}  // namespace moravela
