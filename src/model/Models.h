#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace moravela {

// The four kinds of generated files, in this order everywhere they are listed.
enum class GeneratedKind { render, cache, optimized, proxy };

QString rawValue(GeneratedKind kind);
// Built only from an exact (case-sensitive) raw value.
std::optional<GeneratedKind> generatedKindFromRaw(const QString& text);
const QList<GeneratedKind>& allGeneratedKinds();

inline size_t qHash(GeneratedKind kind, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(kind), seed);
}

struct GeneratedSizes {
    qint64 render = 0;
    qint64 cache = 0;
    qint64 optimized = 0;
    qint64 proxy = 0;

    qint64 total(const QSet<GeneratedKind>& kinds) const;
    qint64 size(GeneratedKind kind) const;
    bool operator==(const GeneratedSizes&) const = default;
};

struct MediaIssue {
    enum class Kind { offline, missing };

    Kind kind = Kind::missing;
    QString fileName;
    QString linkPath;
    QString expectedPath;
    QString eventName;

    const QString& id() const { return linkPath; }
    bool operator==(const MediaIssue&) const = default;
};

QString rawValue(MediaIssue::Kind kind);
std::optional<MediaIssue::Kind> mediaIssueKindFromRaw(const QString& text);

struct MediaSummary {
    int internalCount = 0;
    int externalCount = 0;
    int offlineCount = 0;
    int missingCount = 0;
    QStringList externalDisks;
    QList<MediaIssue> issues;

    bool operator==(const MediaSummary&) const = default;
};

struct LibraryRecord {
    // How far the library's media are archived.
    struct ArchiveState {
        enum class Kind { unknown, noMedia, notArchived, archived, partial };
        Kind kind = Kind::unknown;
        int copies = 0;  // partial only
        int total = 0;   // partial only

        static ArchiveState partialOf(int copies, int total) {
            return {Kind::partial, copies, total};
        }
        bool operator==(const ArchiveState&) const = default;
    };

    QString volumeID;
    QString relativePath;
    QString name;
    QString lastKnownPath;
    qint64 totalSize = 0;
    std::optional<qint64> linkedMediaSize;
    std::optional<int> archivedLinkCount;
    std::optional<int> archiveCopyCount;
    std::optional<int> archiveMediaCount;
    std::optional<int> photosCount;
    std::optional<int> otherDiskCopies;
    std::optional<QDateTime> verifiedAt;
    qint64 originalMediaSize = 0;
    GeneratedSizes generated;
    MediaSummary media;
    int eventCount = 0;
    std::optional<QString> cachePath;
    std::optional<QDateTime> modified;
    QDateTime lastScanned;

    QString id() const { return volumeID + QLatin1Char('|') + relativePath; }
    bool inBackupFolder() const;
    QString displayName() const;
    // Missing media the user verified as missing; the marks are kept by the missing-media
    // tools and read here under their own lock.
    int verifiedMissingCount() const;
    ArchiveState archiveState() const;
    // The same rule with the verified-missing count given.
    ArchiveState archiveState(int verifiedMissing) const;

    bool operator==(const LibraryRecord&) const = default;
};

size_t qHash(const LibraryRecord& record, size_t seed = 0);

// Supplies the verified-missing count of a record. Unset, every record counts 0.
using VerifiedMissingProvider = int (*)(const LibraryRecord&);
void setVerifiedMissingProvider(VerifiedMissingProvider provider);

struct VolumeRecord {
    QString id;
    QString name;
    QString lastMountPath;
    bool isInternal = false;
    std::optional<qint64> capacity;
    std::optional<qint64> available;
    std::optional<QDateTime> lastSeen;
    std::optional<QDateTime> lastScanned;

    bool operator==(const VolumeRecord&) const = default;
};

struct Catalog {
    int version = 1;
    QList<VolumeRecord> volumes;
    QList<LibraryRecord> libraries;
};

enum class LibraryStatus { online = 0, notFound = 1, diskOffline = 2 };
std::optional<LibraryStatus> libraryStatusFromRaw(int raw);

// JSON forms. Decoders are strict: a missing required key, a wrong type or an unknown
// enumeration text fails; unknown keys are ignored; absent optionals are left out.
QJsonObject toJson(const GeneratedSizes& sizes);
QJsonObject toJson(const MediaIssue& issue);
QJsonObject toJson(const MediaSummary& summary);
QJsonObject toJson(const LibraryRecord& record);
QJsonObject toJson(const VolumeRecord& record);
QJsonObject toJson(const Catalog& catalog);

std::optional<GeneratedSizes> generatedSizesFromJson(const QJsonValue& value);
std::optional<MediaIssue> mediaIssueFromJson(const QJsonValue& value);
std::optional<MediaSummary> mediaSummaryFromJson(const QJsonValue& value);
std::optional<LibraryRecord> libraryRecordFromJson(const QJsonValue& value);
std::optional<VolumeRecord> volumeRecordFromJson(const QJsonValue& value);
std::optional<Catalog> catalogFromJson(const QJsonValue& value);

// The kinds of generated files the user chose to clean by default ("defaultCleanKinds").
namespace CleanDefaults {
QSet<GeneratedKind> kinds();
// The rule applied to a stored value; nullopt means nothing stored.
QSet<GeneratedKind> parse(const std::optional<QString>& stored);
}  // namespace CleanDefaults

// Cooperative cancel flag of one long operation, shared by the caller and the worker. Once
// set it is never cleared: every new run gets a fresh token.
class CancelToken final {
  public:
    void cancel() {
        QMutexLocker locker(&lock_);
        cancelled_ = true;
    }
    bool isCancelled() const {
        QMutexLocker locker(&lock_);
        return cancelled_;
    }

  private:
    mutable QMutex lock_;
    bool cancelled_ = false;
};
using CancelTokenPtr = std::shared_ptr<CancelToken>;

// A date in the application's language (not the system's), with or without the time.
QString formatDate(const QDateTime& date, bool time);
// How far a date lies from now, in words, in the application's language.
QString formatRelative(const QDateTime& date);
// The same relative to a given moment (for tests and for stable redraws).
QString formatRelative(const QDateTime& date, const QDateTime& now);

}  // namespace moravela
