/*
 * Ties a path to the disk it was on when work was planned, and refuses to go on once that disk has
 * been replaced or has gone. pin() records the device number and volume id of the nearest existing
 * folder; check() looks that folder up afresh and compares both. makeFolders() starts with check()
 * and then tests each level it makes. No state is kept here: everything travels in the PinnedPath.
 */
#include "platform/VolumePin.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "model/Localization.h"
#include "platform/Volumes.h"

namespace moravela {
namespace {

std::optional<quint64> deviceOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<quint64>(st.st_dev);
}

Failure gone(const PinnedPath& pinned) {
    const QString name = pinned.volumeName.isEmpty() ? pinned.mountPoint : pinned.volumeName;
    return Failure::text(
        trf("The disk “%@” is no longer connected where it was, so nothing more was written to it.",
            name));
}

}  // namespace

namespace VolumePin {

Result<PinnedPath> pin(const QString& path) {
    PinnedPath pinned;
    pinned.path = QDir::cleanPath(path);
    const QString ancestor = VolumeOps::existingAncestor(pinned.path);
    const auto device = deviceOf(ancestor);
    if (!device) {
        return Failure::system(errno);
    }
    pinned.device = *device;
    if (const auto volume = VolumeOps::volumeContaining(ancestor)) {
        pinned.volumeId = volume->id;
        pinned.volumeName = volume->name;
        pinned.mountPoint = volume->url;
    } else {
        // With no listed volume the id stays empty, which makes check() rely on the device number
        // alone.
        pinned.mountPoint = VolumeOps::volumeURL(ancestor).value_or(QStringLiteral("/"));
        pinned.volumeName = pinned.mountPoint;
    }
    return pinned;
}

Result<Done> check(const PinnedPath& pinned) {
    const QString ancestor = VolumeOps::existingAncestor(pinned.path);
    const auto device = deviceOf(ancestor);
    if (!device || *device != pinned.device) {
        return gone(pinned);
    }
    // A device number can be given to another disk later, so a matching number is not enough when
    // an id is known.
    if (!pinned.volumeId.isEmpty()) {
        const auto volume = VolumeOps::volumeContaining(ancestor);
        if (!volume || volume->id != pinned.volumeId) {
            return gone(pinned);
        }
    }
    return Done{};
}

Result<Done> makeFolders(const PinnedPath& pinned) {
    if (auto checked = check(pinned); !checked) {
        return checked;
    }
    const QString ancestor = VolumeOps::existingAncestor(pinned.path);
    if (ancestor == pinned.path) {
        return Done{};
    }
    // Only what lies between the nearest existing folder (on the pinned volume, checked above)
    // and the path is made, one level at a time, each new folder checked before the next.
    const QString rest = pinned.path.mid(ancestor == QLatin1String("/") ? 1 : ancestor.size() + 1);
    // For "/a/b/c" with "/a" existing, rest is "b/c" and current grows to "/a/b", then "/a/b/c".
    // From "/" it starts empty, so the first level is "/a" and not "//a".
    QString current = ancestor == QLatin1String("/") ? QString() : ancestor;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        // EEXIST is accepted because something else may have made the folder meanwhile; the device
        // test below still applies to it.
        if (::mkdir(QFile::encodeName(current).constData(), 0777) != 0 && errno != EEXIST) {
            return Failure::system(errno);
        }
        const auto device = deviceOf(current);
        if (!device || *device != pinned.device) {
            return gone(pinned);
        }
    }
    return Done{};
}

// The device and id are copied unchanged, so check() on the result still compares against the
// original pin.
PinnedPath below(const PinnedPath& pinned, const QString& relative) {
    PinnedPath result = pinned;
    result.path = QDir::cleanPath(pinned.path + QLatin1Char('/') + relative);
    return result;
}

}  // namespace VolumePin
}  // namespace moravela
