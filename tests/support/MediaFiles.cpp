#include "support/MediaFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace moravela::test {

std::optional<QString> ffmpegProgram() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    return program;
}

bool makeMedia(MediaSample sample, const QString& path, QString* error) {
    const std::optional<QString> program = ffmpegProgram();
    if (!program) {
        if (error) {
            *error = QStringLiteral("ffmpeg is not installed");
        }
        return false;
    }
    const QStringList picture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1"};
    const QStringList tone = {"-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=1"};
    // Finite, or ffmpeg would wait for the end of an endless picture source.
    const QStringList cover = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1"};
    // -nostdin keeps ffmpeg from waiting for keys, -y replaces an existing file without asking,
    // and the log level leaves only real errors for *error.
    QStringList arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    switch (sample) {
        case MediaSample::movieWithSound:
            arguments << picture << tone
                      << QStringList{"-c:v", "mpeg4", "-c:a", "aac", "-shortest"};
            break;
        case MediaSample::silentMovie:
            arguments << picture << QStringList{"-c:v", "mpeg4"};
            break;
        // This sample and the two below name their container with -f, so the extension of the path
        // matters only for the movies.
        case MediaSample::sound:
            arguments << tone << QStringList{"-c:a", "pcm_s16le", "-f", "wav"};
            break;
        // Both inputs are mapped explicitly, sound first, and attached_pic marks the single PNG
        // frame as a cover instead of a video track.
        case MediaSample::soundWithCover:
            arguments
                << tone << cover
                << QStringList{
                       "-map",           "0",   "-map",      "1",  "-c:a",           "libmp3lame",
                       "-c:v",           "png", "-frames:v", "1",  "-disposition:v", "attached_pic",
                       "-id3v2_version", "3",   "-f",        "mp3"};
            break;
        case MediaSample::still:
            arguments << cover << QStringList{"-frames:v", "1", "-c:v", "png", "-f", "image2"};
            break;
    }
    arguments << path;
    // ffmpeg does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess process;
    process.start(*program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    // A clean exit is not enough: a missing or empty file has size 0 and counts as failure.
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0 && QFileInfo(path).size() > 0;
    if (!ok && error) {
        *error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    }
    return ok;
}

std::optional<MediaFacts> FakeMediaInfo::probe(const QString& path, std::chrono::milliseconds) {
    QMutexLocker locker(&lock_);
    // Recorded before the lookup, so unknown paths and repeated questions are listed too. The time
    // limit is ignored.
    asked_.push_back(path);
    return table_.value(path, std::nullopt);
}

void FakeMediaInfo::set(const QString& path, std::optional<MediaFacts> facts) {
    QMutexLocker locker(&lock_);
    // Replaces earlier facts for the path. Storing nullopt makes it answer just like a path that
    // is not in the table.
    table_.insert(path, facts);
}

QStringList FakeMediaInfo::asked() const {
    QMutexLocker locker(&lock_);
    return asked_;
}

MediaFacts mediaFacts(qint64 value, qint64 timescale, bool hasVideo, bool hasAudio) {
    MediaFacts facts;
    // The fraction is stored as given: 3003 and 1000 mean 3.003 seconds.
    facts.duration = MediaFacts::Duration{value, timescale};
    facts.hasVideo = hasVideo;
    facts.hasAudio = hasAudio;
    return facts;
}

}  // namespace moravela::test
