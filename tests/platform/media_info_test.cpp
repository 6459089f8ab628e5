#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "platform/MediaInfo.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/MediaFiles.h"

namespace moravela {
namespace {
using test::writeFile;
using namespace std::chrono_literals;
using test::MediaSample;

std::optional<MediaFacts> probe(const QString& path,
                                std::chrono::milliseconds limit = MediaInfo::kWaitLimit) {
    return MediaInfo::current().probe(path, limit);
}

int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

double seconds(const MediaFacts& facts) {
    return facts.duration ? static_cast<double>(facts.duration->value) /
                                static_cast<double>(facts.duration->timescale)
                          : -1.0;
}

TEST(MediaInfo, ReadsDurationAndTrackKindsOfRealFiles) {
    MORAVELA_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    struct Case {
        MediaSample sample;
        const char* name;
        bool video, audio;
    };
    const QList<Case> cases = {
        {MediaSample::movieWithSound, "movie.mov", true, true},
        {MediaSample::silentMovie, "silent.mp4", true, false},
        {MediaSample::sound, "sound.wav", false, true},
        // The cover picture of a song is not a picture track.
        {MediaSample::soundWithCover, "song.mp3", false, true},
        // The extension only helps: a sound file named like a movie is still a sound file.
        {MediaSample::sound, "sound named.mov", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        QString error;
        ASSERT_TRUE(test::makeMedia(c.sample, path, &error)) << error.toStdString();
        const std::optional<MediaFacts> facts = probe(path);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->hasVideo, c.video);
        EXPECT_EQ(facts->hasAudio, c.audio);
        ASSERT_TRUE(facts->duration);
        EXPECT_GT(facts->duration->timescale, 0);
        EXPECT_NEAR(seconds(*facts), 1.0, 0.1);
    }
    // The track's own time base, not reduced: 48 000 samples at 48 kHz.
    const std::optional<MediaFacts> wav = probe(dir.filePath("sound.wav"));
    ASSERT_TRUE(wav && wav->duration);
    EXPECT_EQ(*wav->duration, (MediaFacts::Duration{48000, 48000}));
}

// What ffprobe's full stream analysis says of a file, in the form probe() answers: the
// longest picture or sound track's length in its own time base, and the kinds of its tracks
// (cover pictures left out).
std::optional<MediaFacts> analysedByFfprobe(const QString& path) {
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    QProcess process;
    process.start(ffprobe,
                  {"-v", "error", "-show_entries",
                   "stream=codec_type,duration_ts,time_base:stream_disposition=attached_pic", "-of",
                   "csv=p=0", path});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return std::nullopt;
    }
    MediaFacts facts;
    double longest = -1;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        const QStringList fields = line.trimmed().split(QLatin1Char(','));
        if (fields.size() < 4 || fields[3] == QLatin1String("1")) {
            continue;  // not a track, or a cover picture
        }
        const bool video = fields[0] == QLatin1String("video");
        const bool audio = fields[0] == QLatin1String("audio");
        facts.hasVideo = facts.hasVideo || video;
        facts.hasAudio = facts.hasAudio || audio;
        const QStringList base = fields[1].split(QLatin1Char('/'));
        bool known = false;
        const qint64 length = fields[2].toLongLong(&known);
        if ((!video && !audio) || !known || base.size() != 2) {
            continue;
        }
        const qint64 num = base[0].toLongLong(), den = base[1].toLongLong();
        const double seconds = static_cast<double>(length) * num / den;
        if (seconds > longest) {
            longest = seconds;
            facts.duration = MediaFacts::Duration{length * num, den};
        }
    }
    return facts;
}

// QuickTime and MPEG-4 files are answered from their header alone, without reading packets;
// what that gives must be what the full analysis of the streams gives.
TEST(MediaInfo, MoviesAnsweredFromTheirHeaderMatchTheFullStreamAnalysis) {
    MORAVELA_REQUIRE_FFMPEG();
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        GTEST_SKIP() << "ffprobe is not installed (package ffmpeg, scripts/setup.sh)";
    }
    QTemporaryDir dir;
    struct Case {
        MediaSample sample;
        const char* name;
    };
    const QList<Case> cases = {
        {MediaSample::movieWithSound, "movie.mov"}, {MediaSample::movieWithSound, "movie.mp4"},
        {MediaSample::silentMovie, "silent.mp4"},   {MediaSample::silentMovie, "silent.mov"},
        {MediaSample::sound, "sound.wav"},          {MediaSample::soundWithCover, "song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        QString error;
        ASSERT_TRUE(test::makeMedia(c.sample, path, &error)) << error.toStdString();
        const std::optional<MediaFacts> analysed = analysedByFfprobe(path);
        ASSERT_TRUE(analysed && analysed->duration);
        const std::optional<MediaFacts> facts = probe(path);
        ASSERT_TRUE(facts && facts->duration);
        EXPECT_EQ(*facts->duration, *analysed->duration);
        EXPECT_EQ(facts->hasVideo, analysed->hasVideo);
        EXPECT_EQ(facts->hasAudio, analysed->hasAudio);
    }
}

TEST(MediaInfo, AnswersNothingForWhatIsNotReadableMedia) {
    MORAVELA_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("whole.mov"));
    ASSERT_TRUE(test::makeMedia(MediaSample::movieWithSound, movie));
    QFile whole(movie);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();

    struct Case {
        const char* name;
        QByteArray content;  // written as a file unless the case makes something else
    };
    const QList<Case> cases = {
        {"text.mov", "this is not a movie\n"},
        {"empty.mp4", ""},
        {"cut.mov", bytes.left(300)},  // its index is at the end, which is missing
        {"zeros.wav", QByteArray(4096, '\0')},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(writeFile(path, c.content));
        EXPECT_EQ(probe(path), std::nullopt) << c.name;
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.mov")));
    EXPECT_EQ(probe(dir.filePath("folder.mov")), std::nullopt);
    EXPECT_EQ(probe(dir.filePath("missing.mov")), std::nullopt);
    EXPECT_EQ(probe(QString()), std::nullopt);
    const QString unreadable = dir.filePath(QStringLiteral("locked.mov"));
    ASSERT_TRUE(QFile::copy(movie, unreadable));
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    if (::geteuid() != 0) {  // root reads whatever the mode says
        EXPECT_EQ(probe(unreadable), std::nullopt);
    }
}

// A pipe stands for a file that does not deliver its bytes: nobody writes to the first one;
// the second one trickles a real movie in, far too slowly to be read within the limit.
TEST(MediaInfo, GivesUpAtTheLimitOnTheCallersThread) {
    MORAVELA_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("movie.mov"));
    ASSERT_TRUE(test::makeMedia(MediaSample::movieWithSound, movie));
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    const QString silent = dir.filePath(QStringLiteral("silent.mov"));
    const QString trickle = dir.filePath(QStringLiteral("trickle.mov"));
    for (const QString& fifo : {silent, trickle}) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    }
    // Opened for reading and writing, the pipe never blocks here and never ends for the reader.
    const int feed = ::open(QFile::encodeName(trickle).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (qsizetype i = 0; i < bytes.size() && !stop; ++i) {
            if (::write(feed, bytes.constData() + i, 1) != 1) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const int threadsBefore = threadCount();

    const auto limit = 400ms;
    for (const QString& path : {silent, trickle}) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(probe(path, limit), std::nullopt) << path.toStdString();
        // Generous: what matters is that the wait ends near the limit instead of never.
        EXPECT_LT(timer.elapsed(), 5000) << path.toStdString();
        EXPECT_EQ(threadCount(), threadsBefore) << "the probe starts no thread";
    }
    stop = true;
    writer.join();
    ::close(feed);
}

TEST(MediaInfo, AnInstalledImplementationStandsInForTheLinuxOneUntilRemoved) {
    test::FakeMediaInfo fake;
    fake.set(QStringLiteral("/fake.mov"), test::mediaFacts(3, 2, true, false));
    {
        test::Installed<MediaInfo> installed(&fake);
        EXPECT_EQ(MediaInfo::current().probe(QStringLiteral("/fake.mov"), 123ms),
                  test::mediaFacts(3, 2, true, false));
    }
    EXPECT_EQ(MediaInfo::current().probe(QStringLiteral("/fake.mov"), 123ms), std::nullopt)
        << "the Linux probe finds no such file";
    EXPECT_EQ(fake.asked(), QStringList{QStringLiteral("/fake.mov")});
}

}  // namespace
}  // namespace moravela
