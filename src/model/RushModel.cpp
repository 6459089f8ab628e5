/*
 * Sorts media files into kinds by the extension of their name, without opening them, and turns
 * kinds and export errors into text. The raw texts are the form that rushKindFromRaw can read
 * back, while message gives the translated wording. The hash of a RushItem follows its operator==.
 */
#include "model/RushModel.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include "model/Localization.h"

namespace moravela {

// A new kind must be listed here too, or rushKindFromRaw cannot read back the text rawValue gives
// for it.
const QList<RushKind>& allRushKinds() {
    static const QList<RushKind> all = {RushKind::video, RushKind::photo, RushKind::audio,
                                        RushKind::other};
    return all;
}

QString rawValue(RushKind kind) {
    switch (kind) {
        case RushKind::video:
            return QStringLiteral("video");
        case RushKind::photo:
            return QStringLiteral("photo");
        case RushKind::audio:
            return QStringLiteral("audio");
        case RushKind::other:
            return QStringLiteral("other");
    }
    return QString();
}

std::optional<RushKind> rushKindFromRaw(const QString& text) {
    for (RushKind k : allRushKinds()) {
        if (rawValue(k) == text) {
            return k;
        }
    }
    return std::nullopt;
}

RushKind rushKindOf(const QString& fileName) {
    static const QSet<QString> video = {"mxf",  "mts", "m2ts", "braw", "r3d",  "crm", "avi", "mkv",
                                        "insv", "lrv", "dv",   "mpg",  "mpeg", "3gp", "webm"};
    static const QSet<QString> photo = {"cr2", "cr3", "nef", "arw", "dng",
                                        "raf", "orf", "rw2", "heic"};
    // Accepts a path as well: "A001/Clip.MXF" becomes "Clip.MXF" and then "mxf". A name without a
    // dot, or ending in one, has an empty extension and is other.
    const QString name = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (video.contains(ext)) {
        return RushKind::video;
    }
    if (photo.contains(ext)) {
        return RushKind::photo;
    }
    if (ext.isEmpty()) {
        return RushKind::other;
    }
    // The MIME database stands in for the system's type registry: a type known for the
    // extension decides, movies before images before audio.
    static const QMimeDatabase db;
    // Only a made-up name is passed, so the lookup rests on the extension and touches no file.
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x.") + ext);
    // The family is the outer loop, so an extension shared by a video type and an audio type is
    // video whatever order the database lists them in.
    for (const char* family : {"video/", "image/", "audio/"}) {
        for (const QMimeType& t : types) {
            bool matches = t.name().startsWith(QLatin1String(family));
            // Ancestors count too, for a type whose own name starts with another family but which
            // derives from a media type.
            for (const QString& parent : t.allAncestors()) {
                matches = matches || parent.startsWith(QLatin1String(family));
            }
            if (matches) {
                return family[0] == 'v'   ? RushKind::video
                       : family[0] == 'i' ? RushKind::photo
                                          : RushKind::audio;
            }
        }
    }
    return RushKind::other;
}

// Covers the same fields as operator==, so an item whose availability changes is no longer found
// in a hash under its old value.
size_t qHash(const RushItem& i, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, i.libraryID);
    seed = combine(seed, i.linkPath);
    seed = combine(seed, i.fileName);
    seed = combine(seed, i.sourcePath);
    seed = combine(seed, i.size);
    seed = combine(seed, static_cast<int>(i.kind));
    seed = combine(seed, i.inside);
    seed = combine(seed, i.available);
    return seed;
}

// Failure stores only the error's number and calls this overload whenever its message is asked
// for.
QString message(RushExportError error) {
    switch (error) {
        case RushExportError::cancelled:
            return tr("Cancelled.");
        case RushExportError::mismatch:
            return tr("The copy is not identical to the original, so it was removed.");
        case RushExportError::unreadable:
            return tr("The file could not be read.");
    }
    return QString();
}

}  // namespace moravela
