/*
 * Exports one Photos resource to a file and checks the result by size. The path runs from the
 * candidate to its asset, then to one resource by index, then to a free file name, and only then
 * to the write. The size read from the chosen resource serves twice: to recognise an earlier
 * export under a taken name, and to judge the file just written.
 */
#include "engines/photos/PhotoExporter.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>

#include "engines/photos/PhotosMatcher.h"
#include "engines/photos/PhotosMissing.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "platform/SafeFs.h"

namespace moravela {

QString message(PhotoExportError error) {
    switch (error) {
        case PhotoExportError::assetGone:
            return tr("This item is no longer in Photos.");
    }
    return {};
}

namespace PhotoExporter {

namespace {

// A dot at position 0 does not count, so ".clip" has no extension, while "a.tar.gz" gives "gz".
// The case is kept; callers that compare must fold it.
QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

QString stemOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// The name Photos gives is the library's data, not ours: only its last component is used,
// and a name that would leave the folder is no name at all.
std::optional<QString> plainName(const QString& name) {
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name; "a/b.mov" gives
    // "b.mov" and "a/" gives nothing.
    const QString last = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) {
        return std::nullopt;
    }
    return last;
}

// The size of the regular file at path; none for anything else or when it cannot be read.
std::optional<qint64> regularFileSize(const QString& path) {
    struct stat st {};
    // lstat judges a link itself, not its target, so a link never passes for an earlier export.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.st_size);
}

// The resource the candidate was matched by: its name, and its size when the library
// records one (a candidate without a size agrees only with a resource without one).
std::optional<int> matchedResource(const QList<PhotosResource>& resources,
                                   const PhotoCandidate& candidate) {
    // Returns a position rather than the resource because the library is later asked to write by
    // index.
    for (int i = 0; i < resources.size(); ++i) {
        if (resources[i].originalFileName != candidate.originalName) {
            continue;
        }
        const std::optional<qint64> size = PhotosMatcher::resourceSizeValue(resources[i]);
        if (size ? (candidate.size && *candidate.size == *size) : !candidate.size) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

Failure sizeMismatch(qint64 found, qint64 expected) {
    return Failure::text(trf("The exported file has the wrong size (%@ instead of %@).",
                             byteCountText(found), byteCountText(expected)));
}

Result<QString> exportOriginal(const PhotoCandidate& candidate, const QString& wantedName,
                               std::optional<qint64> size, const QString& folder) {
    if (const int rc = SafeFs::makePath(folder); rc != 0) {
        return Failure::system(rc);
    }
    PhotosLibrary& library = PhotosLibrary::current();
    const QList<PhotosAsset> found = library.fetch({candidate.assetID}, true);
    if (found.isEmpty()) {
        return PhotoExportError::assetGone;
    }
    const QString id = found.first().localIdentifier;
    const QList<PhotosResource> resources = library.resources(id);
    std::optional<int> index = matchedResource(resources, candidate);
    // The size parameter matters only in this fallback; the checks further down use the chosen
    // resource's own size.
    if (!index) {
        index = PhotosMatcher::bestResource(resources,
                                            MissingQuery{{}, wantedName, {}, size, std::nullopt});
    }
    if (!index) {
        return PhotoExportError::assetGone;
    }
    const PhotosResource& resource = resources[*index];
    const std::optional<qint64> resourceSize = PhotosMatcher::resourceSizeValue(resource);

    const std::optional<QString> own = plainName(resource.originalFileName);
    // For a wanted "A001.MOV", a resource "IMG_1.mov" is saved as "A001.MOV", but "IMG_1.heic"
    // keeps its own name, so the extension fits the content. An unusable own name also leaves the
    // wanted one.
    const QString name = !own || extensionOf(*own).toLower() == extensionOf(wantedName).toLower()
                             ? wantedName
                             : *own;
    // Split once, before the loop, so each try appends to the original stem: "A001 2.MOV", then
    // "A001 3.MOV", not "A001 2 3.MOV".
    const QString stem = stemOf(name);
    const QString extension = extensionOf(name);
    QString destination = folder + QLatin1Char('/') + name;
    for (int counter = 2; SafeFs::lexists(destination); ++counter) {
        // The test on resourceSize is needed because two absent optionals compare equal: without
        // it, a folder with this name would be returned as the export of a resource of unknown
        // size.
        if (resourceSize && regularFileSize(destination) == resourceSize) {
            return destination;
        }
        destination = folder + QLatin1Char('/') + stem + QLatin1Char(' ') +
                      QString::number(counter) +
                      (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
    }

    if (const Result<Done> written = library.writeResource(id, *index, destination, true);
        !written) {
        return written.failure();
    }
    // A file that is missing or not regular counts as 0 bytes and so fails the next test like an
    // empty one.
    const qint64 written = regularFileSize(destination).value_or(0);
    // With a recorded 5000 bytes, a file of 4096 is removed and reported. Without a recorded size
    // only an empty result is refused, and the message then names 0 as the expected size.
    if ((resourceSize && *resourceSize != written) || written == 0) {
        ::unlink(QFile::encodeName(destination).constData());
        return sizeMismatch(written, resourceSize.value_or(0));
    }
    return destination;
}

}  // namespace PhotoExporter

}  // namespace moravela
