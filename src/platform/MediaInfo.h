#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <optional>

namespace moravela {

// What the media demuxer says of one file: its duration as a rational number of seconds,
// exactly as reported (never reduced), and which kinds of tracks it holds.
struct MediaFacts {
    // value / timescale seconds; absent when the file reports no duration.
    struct Duration {
        qint64 value = 0;
        qint64 timescale = 0;
        bool operator==(const Duration&) const = default;
    };
    std::optional<Duration> duration;
    bool hasVideo = false;  // a picture track; cover art of a sound file does not count
    bool hasAudio = false;

    bool operator==(const MediaFacts&) const = default;
};

namespace MediaInfo {

// How long a caller waits for a file's answer.
inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// Reads the duration and track kinds of the file at path (a local path) with libavformat, on
// the calling thread. Gives up once the answer has not come within limit: every read of the
// file waits only until that deadline and the demuxer is interrupted there, so a file that
// never delivers its bytes (a pipe, a disk that stopped answering on the network) cannot
// keep the caller or any thread beyond it. Nothing when the file is missing, unreadable, not
// a media file or did not answer in time. Only one exception: a read that the kernel itself
// cannot interrupt (a dead local disk) lasts as long as the kernel makes it.
std::optional<MediaFacts> probe(const QString& path, std::chrono::milliseconds limit = kWaitLimit);

// Stand-in for the real probe, for tests. The function receives the path and the limit.
using ProbeFunction =
    std::function<std::optional<MediaFacts>(const QString&, std::chrono::milliseconds)>;
// Makes every probe() of the process call function instead of libavformat; an empty function
// puts the real probe back. Returns the function installed before.
ProbeFunction setProbeFunction(ProbeFunction function);

}  // namespace MediaInfo
}  // namespace moravela
