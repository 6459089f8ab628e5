/*
 * Keeps made-up assets in memory and answers photo library calls from them, with access, order,
 * failures and threads chosen through setters. fetchAll hands out a ListFetch holding its own copy
 * of the assets, while the other calls look at the current items. writeResource delivers its data
 * through streamResource, so both share the lookup, the network check and the chunking. One
 * non-recursive mutex guards the scripted state, and hooks run with it released so that they can
 * call back into the library.
 */
#include "support/FakePhotosLibrary.h"

#include <QFile>
#include <algorithm>
#include <random>
#include <thread>

namespace moravela::test {

namespace {

// A snapshot of one full fetch: it owns its lists, so later additions or deletions in the library
// don't change it. The counter is shared with the library, which keeps it valid even if the fetch
// outlives the library.
class ListFetch final : public PhotosFetch {
  public:
    ListFetch(QList<PhotosAsset> assets, QHash<QString, QList<PhotosResource>> resources,
              std::shared_ptr<std::atomic<int>> enumerations)
        : assets_(std::move(assets)),
          resources_(std::move(resources)),
          enumerations_(std::move(enumerations)) {}
    qint64 count() const override { return assets_.size(); }
    void enumerate(const std::function<bool(const PhotosAsset&)>& visit) const override {
        // Counted once per pass, before the first visit, so a pass that the visitor stops early or
        // that finds no assets counts too.
        ++*enumerations_;
        for (const PhotosAsset& asset : assets_) {
            if (!visit(asset)) {
                return;
            }
        }
    }
    QList<PhotosResource> resources(const PhotosAsset& asset) const override {
        return resources_.value(asset.localIdentifier);
    }

  private:
    QList<PhotosAsset> assets_;
    QHash<QString, QList<PhotosResource>> resources_;
    std::shared_ptr<std::atomic<int>> enumerations_;
};

}  // namespace

PhotosAsset FakePhotosLibrary::asset(const QString& uuid, int mediaType,
                                     const std::optional<QDateTime>& created, bool hidden) {
    // "ABC" becomes "ABC/L0/001". Lookups compare this whole identifier, so the bare UUID finds
    // nothing.
    return PhotosAsset{uuid + QStringLiteral("/L0/001"), mediaType, created, hidden};
}

FakeResource FakePhotosLibrary::resource(const QString& name, const QByteArray& data, int type) {
    FakeResource made;
    // The stated size is that of the full data, so a resource later given the shortWrite fault
    // delivers fewer bytes than it declares.
    made.resource = PhotosResource{type, name, data.size()};
    made.data = data;
    return made;
}

void FakePhotosLibrary::add(const PhotosAsset& asset, const QList<FakeResource>& resources) {
    QMutexLocker locker(&lock_);
    // Duplicates aren't rejected: with two items of one identifier, item() finds the first, while
    // deleteAssets removes both.
    items_.push_back(Item{asset, resources});
}

void FakePhotosLibrary::setStatus(int status) {
    QMutexLocker locker(&lock_);
    status_ = status;
}

void FakePhotosLibrary::setRequestAnswer(int answer) {
    QMutexLocker locker(&lock_);
    answer_ = answer;
}

void FakePhotosLibrary::setOrder(Order order) {
    QMutexLocker locker(&lock_);
    order_ = order;
}

void FakePhotosLibrary::setCallbacksOnOtherThread(bool other) {
    QMutexLocker locker(&lock_);
    otherThread_ = other;
}

void FakePhotosLibrary::setOnChunk(std::function<void()> hook) {
    QMutexLocker locker(&lock_);
    onChunk_ = std::move(hook);
}

void FakePhotosLibrary::setOnResources(std::function<void()> hook) {
    QMutexLocker locker(&lock_);
    onResources_ = std::move(hook);
}

void FakePhotosLibrary::setDeleteFailure(const std::optional<QString>& text) {
    QMutexLocker locker(&lock_);
    deleteFailure_ = text;
}

QList<QStringList> FakePhotosLibrary::deletions() const {
    QMutexLocker locker(&lock_);
    return deletions_;
}

QList<std::optional<QString>> FakePhotosLibrary::shown() const {
    QMutexLocker locker(&lock_);
    return shown_;
}

void FakePhotosLibrary::setOnStatus(std::function<void()> hook) {
    QMutexLocker locker(&lock_);
    onStatus_ = std::move(hook);
}

int FakePhotosLibrary::authorizationStatus() {
    std::function<void()> hook;
    {
        QMutexLocker locker(&lock_);
        hook = onStatus_;
    }
    if (hook) {
        hook();
    }
    // The status is read after the hook, so a hook that calls setStatus changes this very answer.
    QMutexLocker locker(&lock_);
    return status_;
}

int FakePhotosLibrary::requestAuthorization() {
    ++requests_;
    QMutexLocker locker(&lock_);
    // With no scripted answer, the request leaves the status as it was.
    if (answer_) {
        status_ = *answer_;
    }
    return status_;
}

std::shared_ptr<const PhotosFetch> FakePhotosLibrary::fetchAll(bool includeHidden) {
    ++fullFetches_;
    QMutexLocker locker(&lock_);
    QList<PhotosAsset> assets;
    QHash<QString, QList<PhotosResource>> resources;
    for (const Item& item : items_) {
        if (includeHidden || !item.asset.hidden) {
            assets.push_back(item.asset);
            // The reference creates the entry even for an item without resources.
            QList<PhotosResource>& list = resources[item.asset.localIdentifier];
            for (const FakeResource& resource : item.resources) {
                list.push_back(resource.resource);
            }
        }
    }
    if (order_ == Order::reversed) {
        std::reverse(assets.begin(), assets.end());
    } else if (order_ == Order::shuffled) {
        // The fixed seed gives the same shuffle on every call for a list of the same length, so a
        // failing test can be repeated.
        std::mt19937 random(17);
        std::shuffle(assets.begin(), assets.end(), random);
    }
    return std::make_shared<ListFetch>(assets, resources, enumerationCount_);
}

QList<PhotosAsset> FakePhotosLibrary::fetch(const QStringList& localIdentifiers,
                                            bool includeHidden) {
    ++identifierFetches_;
    QMutexLocker locker(&lock_);
    QList<PhotosAsset> found;
    for (const Item& item : items_) {
        // The result follows the order of the library, not that of the identifiers asked for.
        // Unknown identifiers are skipped, and one given twice doesn't repeat its asset.
        if (localIdentifiers.contains(item.asset.localIdentifier) &&
            (includeHidden || !item.asset.hidden)) {
            found.push_back(item.asset);
        }
    }
    return found;
}

// Returns a copy, so callers can go on using the item after the lock is released, even if it is
// deleted meanwhile. It takes the lock itself and must not be called with the lock held.
std::optional<FakePhotosLibrary::Item> FakePhotosLibrary::item(const QString& id) const {
    QMutexLocker locker(&lock_);
    for (const Item& item : items_) {
        if (item.asset.localIdentifier == id) {
            return item;
        }
    }
    return std::nullopt;
}

QList<PhotosResource> FakePhotosLibrary::resources(const QString& localIdentifier) {
    std::function<void()> hook;
    {
        QMutexLocker locker(&lock_);
        hook = onResources_;
    }
    if (hook) {
        hook();
    }
    // The lookup comes after the hook, so an item the hook deletes gives an empty list here.
    QList<PhotosResource> list;
    if (const std::optional<Item> found = item(localIdentifier)) {
        for (const FakeResource& resource : found->resources) {
            list.push_back(resource.resource);
        }
    }
    return list;
}

Result<Done> FakePhotosLibrary::streamResource(const QString& localIdentifier, int index,
                                               const std::function<void(QByteArrayView)>& chunk,
                                               bool networkAllowed) {
    // Counted before the checks, so refused streams count as well, and so do writes that get as
    // far as streaming.
    ++streams_;
    const std::optional<Item> found = item(localIdentifier);
    if (!found || index < 0 || index >= found->resources.size()) {
        return PhotosError::noSuchResource;
    }
    const FakeResource& resource = found->resources[index];
    if (!resource.local && !networkAllowed) {
        return PhotosError::notLocal;
    }
    // Half is rounded down: 5 bytes deliver 2, and the call still ends in Done.
    const QByteArray data = resource.fault == FakeResource::Fault::shortWrite
                                ? resource.data.left(resource.data.size() / 2)
                                : resource.data;
    std::function<void()> hook;
    bool otherThread = false;
    {
        QMutexLocker locker(&lock_);
        hook = onChunk_;
        otherThread = otherThread_;
    }
    auto deliver = [&] {
        constexpr qsizetype kPiece = 4096;
        // 10000 bytes arrive as pieces of 4096, 4096 and 1808. Empty data gives no piece, and then
        // the hook isn't called either.
        for (qsizetype at = 0; at < data.size(); at += kPiece) {
            if (hook) {
                hook();
            }
            chunk(QByteArrayView(data.constData() + at, std::min(kPiece, data.size() - at)));
        }
    };
    if (otherThread) {
        std::thread worker(deliver);
        // The join keeps the call synchronous: the worker uses local variables by reference, and
        // the caller may rely on having all the data on return.
        worker.join();
    } else {
        deliver();
    }
    return Done{};
}

Result<Done> FakePhotosLibrary::writeResource(const QString& localIdentifier, int index,
                                              const QString& destination, bool networkAllowed) {
    const std::optional<Item> found = item(localIdentifier);
    // This fault is checked before the file is opened, so nothing is created and no stream is
    // counted. A bad identifier or index passes on to streamResource, which refuses it.
    if (found && index >= 0 && index < found->resources.size() &&
        found->resources[index].fault == FakeResource::Fault::writeError) {
        return PhotosError::writeFailed;
    }
    QFile target(destination);
    // NewOnly refuses a path that already exists, so the removal below can only hit a file created
    // here.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return Failure::text(target.errorString());
    }
    const Result<Done> streamed = streamResource(
        localIdentifier, index,
        [&](QByteArrayView piece) { target.write(piece.data(), piece.size()); }, networkAllowed);
    target.close();
    // A refused stream would otherwise leave an empty file behind. A shortWrite counts as success,
    // so its half-length file stays.
    if (!streamed) {
        target.remove();
    }
    return streamed;
}

Result<int> FakePhotosLibrary::deleteAssets(const QStringList& localIdentifiers) {
    QMutexLocker locker(&lock_);
    // Recorded before the scripted failure, so deletions() also lists the requests that were
    // refused.
    deletions_.push_back(localIdentifiers);
    if (deleteFailure_) {
        return Failure::text(*deleteFailure_);
    }
    const qsizetype before = items_.size();
    items_.removeIf(
        [&](const Item& item) { return localIdentifiers.contains(item.asset.localIdentifier); });
    // Counts the items removed, not the identifiers given: with three items, two known identifiers
    // and an unknown one leave one item and return 3 - 1 = 2.
    return static_cast<int>(before - items_.size());
}

void FakePhotosLibrary::show(const std::optional<QString>& localIdentifier) {
    QMutexLocker locker(&lock_);
    shown_.push_back(localIdentifier);
}

}  // namespace moravela::test
