#pragma once

// What a reader of an FCPXML file finds in it: the assets with their media, the event and its
// clips. For tests of what writes the file.

#include <QList>
#include <QString>

namespace moravela::test::fcpxml {

struct Asset {
    QString id, name, start, duration, hasVideo, hasAudio, kind, src;
    bool operator==(const Asset&) const = default;
};
struct Clip {
    QString ref, name, duration;
    bool operator==(const Clip&) const = default;
};
struct Document {
    QString version;
    QList<Asset> assets;
    QString eventName;
    QList<Clip> clips;
    QString error;  // set when the file cannot be read or is not well-formed XML
};

Document parse(const QString& path);

// The path a file URL names, its escapes undone.
QString pathOfURL(const QString& url);

}  // namespace moravela::test::fcpxml
