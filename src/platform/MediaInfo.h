#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <chrono>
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
    // The moment the file says it was recorded (the container's "creation_time"); absent when
    // it says nothing readable.
    std::optional<QDateTime> created;

    bool operator==(const MediaFacts&) const = default;
};

// Reads what the platform's media framework knows of a media file.
class MediaInfo {
  public:
    // How long a caller waits for a file's answer.
    static constexpr std::chrono::milliseconds kWaitLimit{10000};

    virtual ~MediaInfo() = default;

    // The duration and track kinds of the file at path (a local path), read on the calling
    // thread and given up once the answer has not come within limit. Nothing when the file is
    // missing, unreadable, not a media file or did not answer in time.
    virtual std::optional<MediaFacts> probe(const QString& path,
                                            std::chrono::milliseconds limit) = 0;

    // The implementation in use: the Linux one unless a test installed another.
    static MediaInfo& current();
    // Installs an implementation (tests); null restores the Linux one. The caller keeps it
    // alive while installed and installs it only while no operation runs.
    static void install(MediaInfo* implementation);
};

// libavformat, reading the file through descriptors of our own: every read waits only until
// the deadline and the demuxer is interrupted there, so a file that never delivers its bytes
// (a pipe, a network disk that stopped answering) cannot keep the caller, or any thread,
// beyond the limit. No thread is started. Only a read the kernel itself cannot interrupt (a
// dead local disk) lasts as long as the kernel makes it. A QuickTime or MPEG-4 file whose header
// gives every track's kind and length is answered from its header; other files are analysed
// from their first packets. Probes of several files may run at once on different threads.
class LinuxMediaInfo final : public MediaInfo {
  public:
    std::optional<MediaFacts> probe(const QString& path, std::chrono::milliseconds limit) override;
};

}  // namespace moravela
