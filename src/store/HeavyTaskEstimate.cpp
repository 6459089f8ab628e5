#include "store/HeavyTaskEstimate.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <cmath>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/Volumes.h"

namespace moravela {

QString rawValue(HeavyTaskKind kind) {
    switch (kind) {
        case HeavyTaskKind::relink:
            return QStringLiteral("relink");
        case HeavyTaskKind::archiveAll:
            return QStringLiteral("archiveAll");
        case HeavyTaskKind::verifyAll:
            return QStringLiteral("verifyAll");
        case HeavyTaskKind::moveLibrary:
            return QStringLiteral("moveLibrary");
        case HeavyTaskKind::moveArchive:
            return QStringLiteral("moveArchive");
        case HeavyTaskKind::deleteBackups:
            return QStringLiteral("deleteBackups");
        case HeavyTaskKind::rushes:
            return QStringLiteral("rushes");
    }
    return QString();
}

const QList<HeavyTaskKind>& allHeavyTaskKinds() {
    static const QList<HeavyTaskKind> all = {
        HeavyTaskKind::relink,      HeavyTaskKind::archiveAll,  HeavyTaskKind::verifyAll,
        HeavyTaskKind::moveLibrary, HeavyTaskKind::moveArchive, HeavyTaskKind::deleteBackups,
        HeavyTaskKind::rushes};
    return all;
}

std::optional<HeavyTaskKind> heavyTaskKindFromRaw(const QString& text) {
    for (HeavyTaskKind kind : allHeavyTaskKinds()) {
        if (rawValue(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

QString defaultsKey(HeavyTaskKind kind) {
    return QStringLiteral("heavyTaskSilenced.") + rawValue(kind);
}

bool isHeavyTaskSilenced(HeavyTaskKind kind) {
    return Settings::boolValue(defaultsKey(kind), false);
}

void setHeavyTaskSilenced(HeavyTaskKind kind, bool silenced) {
    Settings::setValue(defaultsKey(kind), silenced);
}

namespace HeavyTaskEstimate {

namespace {

// The solid-state answers per volume root, kept for the life of the process, and the test
// that fills them. Every read and write happens under the one lock; the test itself runs
// outside it, so two callers may test the same new volume at once and the later answer stays.
struct SolidStateCache {
    QMutex lock;
    QHash<QString, bool> answers;
    std::function<bool(const QString&)> probe;
};

SolidStateCache& cache() {
    static SolidStateCache* instance = new SolidStateCache();  // lives until the process ends
    return *instance;
}

}  // namespace

void setSolidStateProbe(std::function<bool(const QString& volumeRoot)> probe) {
    SolidStateCache& c = cache();
    QMutexLocker locker(&c.lock);
    c.probe = std::move(probe);
    c.answers.clear();
}

void resetSolidStateCache() {
    SolidStateCache& c = cache();
    QMutexLocker locker(&c.lock);
    c.answers.clear();
}

bool isSSD(const QString& path) {
    const QString root = VolumeOps::volumeURL(path).value_or(QStringLiteral("/"));
    SolidStateCache& c = cache();
    std::function<bool(const QString&)> probe;
    {
        QMutexLocker locker(&c.lock);
        if (auto it = c.answers.constFind(root); it != c.answers.constEnd()) {
            return *it;
        }
        probe = c.probe;
    }
    // An unknown disk counts as solid-state, which gives the shortest estimate.
    const bool answer = probe ? probe(root) : VolumeOps::isSolidState(root);
    QMutexLocker locker(&c.lock);
    c.answers.insert(root, answer);
    return answer;
}

double seconds(qint64 bytes, const std::optional<QString>& from, const std::optional<QString>& to) {
    if (bytes < 1) {
        return 0;
    }
    PlaceFacts facts;
    facts.sameVolume = from && to && VolumeOps::sameVolume(*from, *to);
    if (facts.sameVolume) {
        facts.destinationClones = VolumeOps::supportsCloning(*to);
        if (facts.destinationClones) {
            return seconds(bytes, facts);  // a clone costs no copy: the disk kind is irrelevant
        }
    }
    // Source first, stopping at the first rotating disk; no place at all counts as solid-state.
    facts.allSolidState = (!from || isSSD(*from)) && (!to || isSSD(*to));
    return seconds(bytes, facts);
}

double seconds(qint64 bytes, const PlaceFacts& facts) {
    if (bytes < 1) {
        return 0;
    }
    if (facts.sameVolume && facts.destinationClones) {
        return 1;
    }
    double rate = otherRate;
    if (facts.allSolidState) {
        rate = solidStateRate;
    } else if (facts.sameVolume) {
        rate = sameRotatingDiskRate;
    }
    return static_cast<double>(bytes) / rate;
}

QString durationText(double s) {
    // Not a number reads as no time at all rather than "about nan hours".
    if (std::isnan(s) || s < 5) {
        return moravela::tr("instant");
    }
    if (s < 90) {
        return trf("about %d seconds", static_cast<qint64>(std::round(s)));
    }
    if (s < 5400) {
        return trf("about %d minutes", static_cast<qint64>(std::round(s / 60)));
    }
    // One decimal with a full stop whatever the language.
    return trf("about %@ hours", QString::asprintf("%.1f", s / 3600));
}

QString summary(std::optional<int> files, std::optional<qint64> bytes, double s) {
    QStringList parts;
    if (files) {
        parts << trf("about %d files", *files);
    }
    if (bytes && *bytes > 0) {
        parts << byteCountText(*bytes);
    }
    parts << durationText(s);
    return parts.join(QStringLiteral(" · "));
}

bool shouldWarn(HeavyTaskKind kind, double s) {
    return s >= noticeThreshold && !isHeavyTaskSilenced(kind);
}

}  // namespace HeavyTaskEstimate
}  // namespace moravela
