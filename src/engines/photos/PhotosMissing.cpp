// What one lookup of missing files in Photos does, in this order:
//   1. no access, or nothing to look for: only the log is written;
//   2. the files named after an item are grouped by that identifier, the others by base name;
//   3. one fetch by identifier ("<UUID>/L0/001") places the first group;
//   4. one enumeration of every item (hidden ones too), when an identifier is still pending or
//      a name is looked for: each pending identifier is matched by the first item carrying it,
//      each name by the resources of the items, an exact match kept for good and a probable
//      one replaced by a later one;
//   5. the log is rewritten.

#include "engines/photos/PhotosMissing.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstdlib>

#include "engines/photos/PhotosMatcher.h"
#include "model/NameForm.h"
#include "model/RecordFile.h"
#include "platform/Paths.h"

namespace moravela::PhotosMatcher {

namespace {

constexpr qint64 kDayMsecs = 86'400'000;
constexpr int kFoundListed = 40;

// The name without its last extension; a name that is only an extension stays whole.
QString stemOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

// One lookup's state.
struct Lookup {
    const QList<MissingQuery>& queries;
    PhotoCandidates out;
    int byID = 0;
    int byScan = 0;
    int byName = 0;
    qint64 assetCount = 0;

    // Gives the queries of one identifier the item that carries it; found counts them.
    void placeByIdentifier(const QList<int>& list, const PhotosAsset& asset,
                           const QList<PhotosResource>& resources, bool onlyOpen, int& found) {
        for (const int index : list) {
            const MissingQuery& query = queries[index];
            if (onlyOpen && out.contains(query.key)) {
                continue;
            }
            const std::optional<int> chosen = bestResource(resources, query);
            if (!chosen) {
                continue;
            }
            const PhotosResource& resource = resources[*chosen];
            const std::optional<qint64> size = resourceSizeValue(resource);
            out.insert(query.key, PhotoCandidate{asset.localIdentifier, resource.originalFileName,
                                                 asset.creationDate, size,
                                                 !query.size || (size && *size == *query.size)});
            ++found;
        }
    }

    // Gives the queries of one base name the item's resource of that base that stands for
    // each: the first of the recorded size, else the first with the query's extension (a Live
    // Photo's still and its paired video share the base), else the first of the base.
    void placeByName(const QList<int>& list, const PhotosAsset& asset,
                     const QList<const PhotosResource*>& ofBase) {
        for (const int index : list) {
            const MissingQuery& query = queries[index];
            const auto earlier = out.constFind(query.key);
            const bool had = earlier != out.cend();
            if (had && earlier->exact) {
                continue;
            }
            const QString extension = NameForm::folded(extensionOf(query.fileName));
            const PhotosResource* chosen = nullptr;
            for (const PhotosResource* resource : ofBase) {
                const std::optional<qint64> size = resourceSizeValue(*resource);
                if (query.size && size && *size == *query.size) {
                    chosen = resource;
                    break;
                }
                if (!chosen &&
                    NameForm::folded(extensionOf(resource->originalFileName)) == extension) {
                    chosen = resource;
                }
            }
            if (!chosen) {
                chosen = ofBase.first();
            }
            const PhotosResource& resource = *chosen;
            const std::optional<qint64> size = resourceSizeValue(resource);
            const bool sameSize = size && query.size && *size == *query.size;
            const bool sameDay =
                asset.creationDate && query.created &&
                std::llabs(asset.creationDate->msecsTo(*query.created)) < kDayMsecs;
            if (!sameSize && !sameDay) {
                continue;
            }
            if (!had) {
                ++byName;
            }
            out.insert(query.key, PhotoCandidate{asset.localIdentifier, resource.originalFileName,
                                                 asset.creationDate, size, sameSize});
        }
    }
};

QString uuidOf(const PhotosAsset& asset) {
    return asset.localIdentifier.left(36).toUpper();
}

void writeLog(const Lookup& lookup, const QString& context) {
    MissingLogFacts facts;
    facts.context = context;
    // Read again now: the log says what the status was when the lookup ended.
    facts.status = PhotosLibrary::current().authorizationStatus();
    facts.queries = lookup.queries;
    facts.found = lookup.out;
    facts.byID = lookup.byID;
    facts.byScan = lookup.byScan;
    facts.byName = lookup.byName;
    facts.assetCount = lookup.assetCount;
    // A log that cannot be written leaves the lookup's result as it is.
    (void)RecordFile::writeAtomically(missingLogPath(), missingLogText(facts, logTime()).toUtf8());
}

}  // namespace

std::optional<QString> photosUUIDInMissingName(const QString& fileName) {
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    const QString stem = stemOf(fileName);
    if (stem.size() < 36 || !uuid.match(stem.left(36)).hasMatch()) {
        return std::nullopt;
    }
    if (stem.size() > 36) {
        const QChar next = stem[36];
        if (next != QLatin1Char(';') && next != QLatin1Char('_') && next != QLatin1Char('.')) {
            return std::nullopt;
        }
    }
    return stem.left(36).toUpper();
}

std::optional<int> bestResource(const QList<PhotosResource>& resources, const MissingQuery& query) {
    if (query.size) {
        for (int i = 0; i < resources.size(); ++i) {
            const std::optional<qint64> size = resourceSizeValue(resources[i]);
            if (size && *size == *query.size) {
                return i;
            }
        }
    }
    const QString extension = extensionOf(query.fileName).toLower();
    static const int preferred[] = {2, 1, 3, 6, 5, 9};
    for (const int type : preferred) {
        std::optional<int> first;
        for (int i = 0; i < resources.size(); ++i) {
            if (resources[i].type != type) {
                continue;
            }
            if (!first) {
                first = i;
            }
            if (extensionOf(resources[i].originalFileName).toLower() == extension) {
                return i;
            }
        }
        if (first) {
            return first;
        }
    }
    if (resources.isEmpty()) {
        return std::nullopt;
    }
    return 0;
}

PhotoCandidates findMissing(const QList<MissingQuery>& queries, const CancelToken& token,
                            const QString& context) {
    PhotosLibrary& library = PhotosLibrary::current();
    Lookup lookup{queries, {}};
    if (!grantsAccess(library.authorizationStatus()) || queries.isEmpty()) {
        writeLog(lookup, context);
        return lookup.out;
    }

    // Identifiers keep the order of their first query, so the fetch asks in input order.
    QStringList identifiers;
    QHash<QString, QList<int>> byIdentifier;
    QHash<QString, QList<int>> byBase;
    for (int i = 0; i < queries.size(); ++i) {
        if (const std::optional<QString> uuid = photosUUIDInMissingName(queries[i].fileName)) {
            if (!byIdentifier.contains(*uuid)) {
                identifiers.push_back(*uuid);
            }
            byIdentifier[*uuid].push_back(i);
        } else {
            byBase[base(queries[i].fileName)].push_back(i);
        }
    }

    if (!identifiers.isEmpty()) {
        QStringList ids;
        for (const QString& uuid : std::as_const(identifiers)) {
            ids.push_back(uuid + QStringLiteral("/L0/001"));
        }
        for (const PhotosAsset& asset : library.fetch(ids, true)) {
            if (token.isCancelled()) {
                break;
            }
            const auto list = byIdentifier.constFind(uuidOf(asset));
            if (list != byIdentifier.cend()) {
                lookup.placeByIdentifier(*list, asset, library.resources(asset.localIdentifier),
                                         false, lookup.byID);
            }
        }
    }

    QHash<QString, QList<int>> pending;
    for (auto it = byIdentifier.cbegin(); it != byIdentifier.cend(); ++it) {
        const bool open = std::any_of(it->begin(), it->end(), [&](int index) {
            return !lookup.out.contains(queries[index].key);
        });
        if (open) {
            pending.insert(it.key(), *it);
        }
    }

    if ((!pending.isEmpty() || !byBase.isEmpty()) && !token.isCancelled()) {
        const std::shared_ptr<const PhotosFetch> all = library.fetchAll(true);
        if (all) {
            lookup.assetCount = all->count();
            all->enumerate([&](const PhotosAsset& asset) {
                if (token.isCancelled()) {
                    return false;
                }
                std::optional<QList<PhotosResource>> resources;
                const auto resourcesOf = [&]() -> const QList<PhotosResource>& {
                    if (!resources) {
                        resources = all->resources(asset);
                    }
                    return *resources;
                };
                if (!pending.isEmpty()) {
                    const auto list = pending.find(uuidOf(asset));
                    if (list != pending.end()) {
                        const QList<int> matched = *list;
                        pending.erase(list);
                        lookup.placeByIdentifier(matched, asset, resourcesOf(), true,
                                                 lookup.byScan);
                    }
                }
                if (!byBase.isEmpty()) {
                    // Each base name once per item, with all its resources in their order.
                    QStringList bases;
                    QHash<QString, QList<const PhotosResource*>> ofBase;
                    for (const PhotosResource& resource : resourcesOf()) {
                        const QString name = base(resource.originalFileName);
                        if (!byBase.contains(name)) {
                            continue;
                        }
                        QList<const PhotosResource*>& list = ofBase[name];
                        if (list.isEmpty()) {
                            bases.push_back(name);
                        }
                        list.push_back(&resource);
                    }
                    for (const QString& name : std::as_const(bases)) {
                        lookup.placeByName(byBase.value(name), asset, ofBase.value(name));
                    }
                }
                return true;
            });
        }
    }

    writeLog(lookup, context);
    return lookup.out;
}

QString missingLogText(const MissingLogFacts& facts, const QDateTime& now) {
    int namedAfterItem = 0;
    int insidePhotos = 0;
    for (const MissingQuery& query : facts.queries) {
        namedAfterItem += photosUUIDInMissingName(query.fileName) ? 1 : 0;
        insidePhotos += query.expectedPath.contains(QLatin1String(".photoslibrary/")) ? 1 : 0;
    }
    int exact = 0;
    for (const PhotoCandidate& candidate : facts.found) {
        exact += candidate.exact ? 1 : 0;
    }
    const QString dash = QStringLiteral(" \u2014 ");
    QStringList lines;
    lines << QStringLiteral("Moravela missing media in Photos") + dash +
                 now.toUTC().toString(Qt::ISODate) + dash + facts.context;
    lines << QStringLiteral("Authorization status: %1 (%2)")
                 .arg(facts.status)
                 .arg(authorizationName(facts.status));
    lines << QStringLiteral(
                 "Missing files checked: %1 (named after a Photos item: %2, expected inside a "
                 ".photoslibrary: %3)")
                 .arg(facts.queries.size())
                 .arg(namedAfterItem)
                 .arg(insidePhotos);
    lines << QStringLiteral("PHAssets scanned: %1").arg(facts.assetCount);
    lines << QStringLiteral("Found: %1 (by ID %2, by scanning IDs %3, by name %4)")
                     .arg(facts.found.size())
                     .arg(facts.byID)
                     .arg(facts.byScan)
                     .arg(facts.byName) +
                 dash +
                 QStringLiteral("exact %1, probable %2").arg(exact).arg(facts.found.size() - exact);
    lines << QStringLiteral("Found files:");
    int listed = 0;
    for (const MissingQuery& query : facts.queries) {
        if (listed == kFoundListed) {
            break;
        }
        const auto candidate = facts.found.constFind(query.key);
        if (candidate == facts.found.cend()) {
            continue;
        }
        lines << QStringLiteral("  %1 \u2192 %2 [%3] %4")
                     .arg(query.fileName, candidate->originalName, candidate->assetID,
                          candidate->exact ? QStringLiteral("exact") : QStringLiteral("probable"));
        ++listed;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString missingLogPath() {
    return Paths::supportFolder() + QStringLiteral("/photos-missing.log");
}

}  // namespace moravela::PhotosMatcher
