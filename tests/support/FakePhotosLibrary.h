#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/PhotosLibrary.h"

namespace moravela::test {

// One resource of a seeded item: what the library says of it and the data it delivers.
struct FakeResource {
    enum class Fault {
        none,
        writeError,  // writing fails and leaves nothing
        shortWrite,  // writing and streaming stop half-way and say nothing
    };
    PhotosResource resource;
    QByteArray data;
    bool local = true;  // else writing and streaming fail as for an original kept in iCloud
    Fault fault = Fault::none;
};

// A Photos library of seeded items, for tests. Access is scripted, the full enumeration comes
// in one of three orders, everything asked is counted, stream callbacks come from another
// thread when asked, and deletions are recorded (and the items removed).
class FakePhotosLibrary final : public PhotosLibrary {
  public:
    enum class Order { given, reversed, shuffled };

    // An item of the given kind made from a UUID, with one resource per (name, data) given.
    static PhotosAsset asset(const QString& uuid, int mediaType,
                             const std::optional<QDateTime>& created = std::nullopt,
                             bool hidden = false);
    static FakeResource resource(const QString& name, const QByteArray& data, int type = 1);

    void add(const PhotosAsset& asset, const QList<FakeResource>& resources);

    void setStatus(int status);
    void setRequestAnswer(int answer);  // also becomes the status
    void setOrder(Order order);
    void setCallbacksOnOtherThread(bool other);
    // Called before each delivered chunk (on the thread that delivers it).
    void setOnChunk(std::function<void()> hook);
    // Called each time the resources of an item are asked for by identifier.
    void setOnResources(std::function<void()> hook);
    // Called each time the access is read (on the thread that reads it), before the answer.
    void setOnStatus(std::function<void()> hook);
    // Deleting fails with that text; otherwise the known items are deleted.
    void setDeleteFailure(const std::optional<QString>& text);

    int enumerations() const { return enumerations_; }
    int fullFetches() const { return fullFetches_; }
    int identifierFetches() const { return identifierFetches_; }
    int streams() const { return streams_; }
    int requests() const { return requests_; }
    QList<QStringList> deletions() const;
    QList<std::optional<QString>> shown() const;

    int authorizationStatus() override;
    int requestAuthorization() override;
    std::shared_ptr<const PhotosFetch> fetchAll(bool includeHidden) override;
    QList<PhotosAsset> fetch(const QStringList& localIdentifiers, bool includeHidden) override;
    QList<PhotosResource> resources(const QString& localIdentifier) override;
    Result<Done> writeResource(const QString& localIdentifier, int index,
                               const QString& destination, bool networkAllowed) override;
    Result<Done> streamResource(const QString& localIdentifier, int index,
                                const std::function<void(QByteArrayView)>& chunk,
                                bool networkAllowed) override;
    Result<int> deleteAssets(const QStringList& localIdentifiers) override;
    void show(const std::optional<QString>& localIdentifier) override;

  private:
    struct Item {
        PhotosAsset asset;
        QList<FakeResource> resources;
    };
    std::optional<Item> item(const QString& id) const;

    mutable QMutex lock_;
    QList<Item> items_;
    int status_ = static_cast<int>(PhotosAuthorization::authorized);
    std::optional<int> answer_;
    Order order_ = Order::given;
    bool otherThread_ = false;
    std::function<void()> onChunk_;
    std::function<void()> onResources_;
    std::function<void()> onStatus_;
    std::optional<QString> deleteFailure_;
    QList<QStringList> deletions_;
    QList<std::optional<QString>> shown_;
    std::shared_ptr<std::atomic<int>> enumerationCount_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<int>& enumerations_ = *enumerationCount_;
    std::atomic<int> fullFetches_{0};
    std::atomic<int> identifierFetches_{0};
    std::atomic<int> streams_{0};
    std::atomic<int> requests_{0};
};

}  // namespace moravela::test
