#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace moravela {

// The long operations that warn the user before they start, in this order.
enum class HeavyTaskKind {
    relink,
    archiveAll,
    verifyAll,
    moveLibrary,
    moveArchive,
    deleteBackups,
    rushes
};

QString rawValue(HeavyTaskKind kind);
// Only an exact (case-sensitive) raw value gives a kind.
std::optional<HeavyTaskKind> heavyTaskKindFromRaw(const QString& text);
const QList<HeavyTaskKind>& allHeavyTaskKinds();

// The setting that silences the warning of a kind: "heavyTaskSilenced." and the raw value.
QString defaultsKey(HeavyTaskKind kind);
// True only when a Boolean true is stored under the kind's key (absent reads as false).
bool isHeavyTaskSilenced(HeavyTaskKind kind);
void setHeavyTaskSilenced(HeavyTaskKind kind, bool silenced);

// Rough estimates of how long copying or moving bytes between two places takes, and their
// wording. Everything may be called from any thread.
namespace HeavyTaskEstimate {

// Below this many seconds no warning is shown.
inline constexpr double noticeThreshold = 30;

// Rates in bytes per second.
inline constexpr double solidStateRate = 300'000'000;
inline constexpr double sameRotatingDiskRate = 30'000'000;
inline constexpr double otherRate = 60'000'000;

// What the estimate needs to know about the two places.
struct PlaceFacts {
    bool sameVolume = false;         // both places given and on one volume
    bool destinationClones = false;  // the destination's volume can clone files
    bool allSolidState = true;       // every given place is on a solid-state disk
};

// Whether the disk holding path is solid-state. The answer is cached per volume for the
// life of the process; an unknown disk counts as solid-state.
bool isSSD(const QString& path);

// Estimated seconds to copy or move bytes from one place to another (either may be absent).
double seconds(qint64 bytes, const std::optional<QString>& from, const std::optional<QString>& to);
// The same rule with the facts about the places already known.
double seconds(qint64 bytes, const PlaceFacts& facts);

// "instant", "about %d seconds", "about %d minutes" or "about %@ hours".
QString durationText(double seconds);
// Files, bytes and duration joined with " · "; files also when 0, bytes only when above 0.
QString summary(std::optional<int> files, std::optional<qint64> bytes, double seconds);

// Whether an operation of this kind estimated at seconds warns the user: at least the
// threshold (not a number never warns) and not silenced.
bool shouldWarn(HeavyTaskKind kind, double seconds);

// Replaces the solid-state test of a volume root and empties the cache (tests).
void setSolidStateProbe(std::function<bool(const QString& volumeRoot)> probe);
void resetSolidStateCache();

}  // namespace HeavyTaskEstimate
}  // namespace moravela
