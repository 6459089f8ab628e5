#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace moravela::test {

// One item of a generated Photos library, written as a Mac writes it (see the reader).
struct GeneratedPhoto {
    QString uuid;
    int kind = 0;                                 // 0 image, 1 video
    std::optional<double> created = 600000000.0;  // seconds since 2001
    bool hidden = false;
    bool trashed = false;
    bool shared = false;
    QString directory;  // empty: the UUID's first character
    QString fileName;   // empty: "<UUID>.jpeg"
    QString originalName = QStringLiteral("IMG_0001.JPG");
    qint64 size = 1000;              // the recorded size of the original
    std::optional<QByteArray> data;  // the original's file in the package, when given
    // A Live Photo's paired video of that recorded size, when given; its row comes before
    // the original's when pairedVideoFirst, as the database often holds it.
    std::optional<qint64> pairedVideoSize;
    bool pairedVideoFirst = true;
};

// An image item with that UUID and the defaults above.
GeneratedPhoto generatedPhoto(const QString& uuid);

// Writes "<package>/database/Photos.sqlite" holding the items, and their originals' files;
// false when something could not be written.
bool writePhotosLibrary(const QString& package, const QList<GeneratedPhoto>& photos);

// The files of a folder tree with their sizes and modification times, to tell that nothing
// in it changed.
QStringList treeStamp(const QString& root);

}  // namespace moravela::test
