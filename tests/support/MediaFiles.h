#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "platform/MediaInfo.h"

namespace moravela::test {

// Small real media files made by the ffmpeg tool, for tests of what reads media.
enum class MediaSample {
    movieWithSound,  // 1 s of 64×48 picture at 25 frames per second and 1 s of 48 kHz sound
    silentMovie,     // the same picture, no sound track
    sound,           // 1 s of 48 kHz sound (WAVE)
    soundWithCover,  // 1 s of MP3 sound carrying a cover picture
    still,           // one PNG picture
};

// The ffmpeg program, or nothing when it is not installed.
std::optional<QString> ffmpegProgram();
// Makes the sample at path (its extension chooses the container); false with the reason in
// error when ffmpeg failed.
bool makeMedia(MediaSample sample, const QString& path, QString* error = nullptr);

// Answers from a table instead of reading files: a path in the table answers its facts, any
// other path answers nothing. Every path asked is recorded, in order.
class FakeMediaInfo final : public MediaInfo {
  public:
    std::optional<MediaFacts> probe(const QString& path, std::chrono::milliseconds limit) override;

    void set(const QString& path, std::optional<MediaFacts> facts);
    QStringList asked() const;

  private:
    mutable QMutex lock_;
    QHash<QString, std::optional<MediaFacts>> table_;
    QStringList asked_;
};

// Facts of a file with a duration of value/timescale seconds.
MediaFacts mediaFacts(qint64 value, qint64 timescale, bool hasVideo, bool hasAudio);

}  // namespace moravela::test

// Skips the test when ffmpeg is not installed.
#define MORAVELA_REQUIRE_FFMPEG()                                                           \
    if (!::moravela::test::ffmpegProgram()) {                                               \
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it): no media " \
                        "files can be made";                                                \
    }
