#pragma once

#include <QHash>
#include <QString>
#include <optional>

#include <QList>
#include "model/RushModel.h"

namespace moravela {

// The Final Cut Pro interchange file (FCPXML 1.10) an export leaves in an archive folder: the
// archived video and sound files as assets and as the clips of one event named after the
// library, so that Final Cut Pro can import the folder's media with one command.
namespace FCPXMLWriter {

// A media file's duration in FCPXML form ("1001/30000s", never reduced) and its track kinds.
struct Duration {
    QString text;
    bool hasVideo = false;
    bool hasAudio = false;

    bool operator==(const Duration&) const = default;
};

// One archived file the document may name: its path as an archive manifest writes it and,
// when known, its kind.
struct Media {
    QString path;
    std::optional<RushKind> kind;

    bool operator==(const Media&) const = default;
};

// How many files are examined at once by default: reading a file's header mostly waits on its
// disk (and, where the header does not tell the lengths, decoding its first packets keeps a
// processor busy), so a few at a time overlap those waits without flooding a disk with seeks.
inline constexpr int kProbeThreads = 8;

// Writes "<library name>.fcpxml" into folder from the archived files, in their order, each
// file once. A file without a known kind is judged by its name. Files that are neither, whose
// duration cannot be read in time, or whose disk has no name a path can be written with, are
// left out; when none is left no file is written and an
// earlier one stays. The file replaces an earlier one atomically; failures are silent. Only the
// files the document can name are examined, up to probeThreads at once, each for at most
// MediaInfo::kWaitLimit; the calling thread takes part and every thread started has ended when
// this returns. The document is the same whatever the number of threads.
void write(const QString& libraryName, const QList<Media>& media, const QString& folder,
           int probeThreads = kProbeThreads);

// The duration and track kinds of the file at path (a local path); nothing when it cannot be
// read within MediaInfo::kWaitLimit, or its duration is unknown or shorter than one unit.
std::optional<Duration> duration(const QString& path);

// The pieces of the document, for the export and its tests.

// The library's name with every "/" and ":" replaced by "-", followed by ".fcpxml".
QString fileName(const QString& libraryName);
// An absolute path as the file URL Final Cut Pro's platform writes: "file://" followed by the
// path's bytes, every byte but letters, digits and "!$&'()*+,-./:=@_~" as "%XX".
QString fileURL(const QString& path);
// An attribute value: "&", "<", ">" and the double quote as entities; tab, line feed and
// carriage return as character references (so that they survive and each element keeps to
// its line); characters XML 1.0 cannot hold (the other control characters, U+FFFE and U+FFFF)
// left out, and an unpaired surrogate, which no UTF-8 text can hold, as U+FFFD.
QString escaped(const QString& text);

}  // namespace FCPXMLWriter
}  // namespace moravela
