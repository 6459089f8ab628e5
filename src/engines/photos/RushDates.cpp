/*
 * Reads the dates that may tell when a rush was made. dates() asks three sources in a fixed order:
 * the capture date inside the media, the file's birth time, its modification time. A source that
 * gives nothing is left out, so a position in the list does not tell which source a date came
 * from. The capture date depends on the kind: videos are probed, photos are read through exiv2,
 * audio and other files have none.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <chrono>
#include <mutex>

#include "engines/photos/PhotosMatcher.h"
#include "platform/MediaInfo.h"

// exiv2 0.27 still names std::auto_ptr in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace moravela::RushDates {

namespace {

constexpr std::chrono::milliseconds kVideoWait{5000};

// Both settings are global to exiv2, so they are made once, before the first image is opened, even
// when several threads read photos.
void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without it HEIC and other ISO media files give no metadata at all.
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

std::optional<QDateTime> exifOriginalDate(const QString& path) {
    // exiv2 opens what it is given: a pipe or a device would keep it waiting for ever.
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    prepareExiv2();
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get()) {
            return std::nullopt;
        }
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto found = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        if (found == exif.end()) {
            return std::nullopt;
        }
        const QString text = QString::fromStdString(found->toString()).trimmed();
        // EXIF writes colons in the date too, as in "2023:07:14 18:05:09". A blank or zeroed date
        // does not parse and counts as none.
        QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        if (!date.isValid()) {
            return std::nullopt;
        }
        // The text carries no zone, so its clock time is taken as this computer's: at UTC+2,
        // 18:05:09 means 16:05:09 UTC.
        date.setTimeZone(QTimeZone::systemTimeZone());
        return date;
    } catch (...) {
        return std::nullopt;  // a damaged or unknown file carries no date we can trust
    }
}

std::optional<QDateTime> birthTime(const QString& path) {
    struct statx info {};
    // Success alone is not enough: a file system that keeps no birth time leaves the STATX_BTIME
    // bit out of stx_mask.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME,
                &info) != 0 ||
        (info.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(
        info.stx_btime.tv_sec * 1000 + info.stx_btime.tv_nsec / 1'000'000, Qt::UTC);
}

}  // namespace

std::optional<QDateTime> captureDate(const QString& path, RushKind kind) {
    switch (kind) {
        case RushKind::video: {
            const std::optional<MediaFacts> facts = MediaInfo::current().probe(path, kVideoWait);
            return facts ? facts->created : std::nullopt;
        }
        case RushKind::photo:
            return exifOriginalDate(path);
        case RushKind::audio:
        case RushKind::other:
            return std::nullopt;
    }
    return std::nullopt;
}

QList<QDateTime> dates(const RushItem& rush) {
    QList<QDateTime> found;
    if (const std::optional<QDateTime> captured = captureDate(rush.sourcePath, rush.kind)) {
        found.push_back(*captured);
    }
    if (const std::optional<QDateTime> born = birthTime(rush.sourcePath)) {
        found.push_back(*born);
    }
    // A missing file adds no date here; equal dates from two sources both stay in the list.
    const QFileInfo info(rush.sourcePath);
    if (info.exists()) {
        const QDateTime modified = info.lastModified().toUTC();
        if (modified.isValid()) {
            found.push_back(modified);
        }
    }
    return found;
}

}  // namespace moravela::RushDates

#pragma GCC diagnostic pop
