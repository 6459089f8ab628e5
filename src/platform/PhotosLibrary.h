#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "model/PhotosAuthorization.h"
#include "model/Result.h"

namespace moravela {

// The status's name as the diagnostic logs write it ("notDetermined", "authorized"…);
// "unknown" for a number Photos does not give.
QString authorizationName(int status);

// One item of the Photos library. Its local identifier is "<UUID>/L0/001" for an ordinary
// item.
struct PhotosAsset {
    QString localIdentifier;
    int mediaType = 0;  // 1 image, 2 video, 3 audio
    std::optional<QDateTime> creationDate;
    bool hidden = false;

    bool operator==(const PhotosAsset&) const = default;
};

// One file of an item: its original, a paired video, a RAW alternate, a full-size render.
struct PhotosResource {
    // Photos' own numbers: 1 photo, 2 video, 3 audio, 4 alternate photo, 5 full-size photo,
    // 6 full-size video, 7 adjustment data, 9 paired video, 10 full-size paired video.
    int type = 0;
    QString originalFileName;        // in NFC
    std::optional<qint64> fileSize;  // as the library records it; absent when it records none

    bool operator==(const PhotosResource&) const = default;
};

// What a fetch of every item returned: its number at once, and its items one by one. Holds its
// items; enumerating twice gives the same items in the same order.
class PhotosFetch {
  public:
    virtual ~PhotosFetch() = default;
    virtual qint64 count() const = 0;
    // Visits the items in the library's order until visit returns false.
    virtual void enumerate(const std::function<bool(const PhotosAsset&)>& visit) const = 0;
    // The resources of one of its items, as PhotosLibrary::resources gives them.
    virtual QList<PhotosResource> resources(const PhotosAsset& asset) const = 0;
};

enum class PhotosError {
    notLocal,        // the resource's data is not on this computer
    noSuchResource,  // no such item or resource
    deleteUnavailable,
    writeFailed,
};
QString message(PhotosError error);

// The user's Photos library. Every call may be made from any thread at the same time; calls
// that read data block their caller (callbacks may come from another thread).
class PhotosLibrary {
  public:
    virtual ~PhotosLibrary() = default;

    // The read-write access status (a PhotosAuthorization number; an unknown one may come).
    virtual int authorizationStatus() = 0;
    // Asks for access and returns the answer (a status number).
    virtual int requestAuthorization() = 0;

    // Every item, hidden ones too when asked; items in Recently Deleted and shared items never.
    virtual std::shared_ptr<const PhotosFetch> fetchAll(bool includeHidden) = 0;
    // The items with these local identifiers, in the library's order; unknown ones are left out.
    virtual QList<PhotosAsset> fetch(const QStringList& localIdentifiers, bool includeHidden) = 0;
    // The resources of an item, in Photos' order; empty for an unknown item.
    virtual QList<PhotosResource> resources(const QString& localIdentifier) = 0;

    // Writes the resource at index of the item's resources to destination, a new file under its
    // final name; nothing is left there on failure. With network access not allowed, data that
    // is not on this computer fails with notLocal.
    virtual Result<Done> writeResource(const QString& localIdentifier, int index,
                                       const QString& destination, bool networkAllowed) = 0;
    // Hands the resource's data to chunk piece by piece, in order (chunk may be called on another
    // thread), and returns once all was delivered or it failed.
    virtual Result<Done> streamResource(const QString& localIdentifier, int index,
                                        const std::function<void(QByteArrayView)>& chunk,
                                        bool networkAllowed) = 0;

    // Moves the items to Recently Deleted; returns how many were deleted.
    virtual Result<int> deleteAssets(const QStringList& localIdentifiers) = 0;

    // Shows the item (or, without one, the library) to the person. Blocks; call it off the
    // main thread.
    virtual void show(const std::optional<QString>& localIdentifier) = 0;

    static PhotosLibrary& current();
    // Installs an implementation (tests); null restores the Linux one.
    static void install(PhotosLibrary* implementation);
};

// Linux: a read-only reader of a macOS Photos library package copied onto a disk, the one
// chosen in the settings ("photosLibraryPath"), else "~/Pictures/Photos Library.photoslibrary"
// when that exists. Its database is read from a private copy, kept in memory while the database
// files keep their sizes and dates. Access is authorised when that library can be read,
// restricted (1) when none is chosen, denied (2) when the chosen one cannot be read. Nothing is
// ever written into the package: deleting is unavailable, and showing an item reveals its
// original file in the file manager (the package when it has none here).
class LinuxPhotosLibrary final : public PhotosLibrary {
  public:
    // The library at path, or the one the settings name when path is empty.
    explicit LinuxPhotosLibrary(QString path = {});
    ~LinuxPhotosLibrary() override;

    static constexpr char kSettingKey[] = "photosLibraryPath";
    // The library the settings name, or the default one when it exists; empty otherwise.
    static QString chosenLibrary();
    // Whether id reads "<UUID>/L0/001" (any case of hexadecimal digits).
    static bool isLocalIdentifier(const QString& id);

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

    // Where the resource's file lies on this computer; none when it is not here.
    std::optional<QString> localFile(const QString& localIdentifier, int index);

    struct Snapshot;

  private:
    std::shared_ptr<const Snapshot> snapshot(QString* library = nullptr);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace moravela
