#include "platform/MediaInfo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace moravela {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<MediaInfo*>& installed() {
    static std::atomic<MediaInfo*> implementation{nullptr};
    return implementation;
}

// The file, opened by us rather than by libavformat's file protocol, so that no read can wait
// past the deadline: the descriptor is non-blocking and every read first polls for data.
struct Source {
    int fd = -1;
    bool regular = false;
    Clock::time_point deadline;
};

bool expired(const Source& source) {
    return Clock::now() >= source.deadline;
}

int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(opaque);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(source->deadline - Clock::now());
        if (left.count() <= 0) {
            return AVERROR_EXIT;
        }
        pollfd ready{source->fd, POLLIN, 0};
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::min<qint64>(left.count(), INT_MAX)));
        if (polled < 0 && errno != EINTR) {
            return AVERROR(errno);
        }
        if (polled <= 0) {
            continue;  // woken early or nothing yet: the deadline is tested again
        }
        const ssize_t got = ::read(source->fd, buffer, static_cast<size_t>(size));
        if (got > 0) {
            return static_cast<int>(got);
        }
        if (got == 0) {
            return AVERROR_EOF;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return AVERROR(errno);
        }
    }
}

int64_t seekPacket(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    if (!source->regular) {
        return AVERROR(ESPIPE);
    }
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(source->fd, &info) == 0 ? static_cast<int64_t>(info.st_size)
                                               : AVERROR(errno);
    }
    const off_t at = ::lseek(source->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// libavformat asks this between packets and while it analyses the streams.
int interrupted(void* opaque) {
    return expired(*static_cast<const Source*>(opaque)) ? 1 : 0;
}

// A media file is read by itself: playlists and reference movies that name other files or
// network addresses are not followed.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Frees in the right order whatever was made, however far the probe came.
struct Probe {
    Source source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    ~Probe() {
        if (format) {
            avformat_close_input(&format);
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (source.fd >= 0) {
            ::close(source.fd);
        }
    }
};

bool isCoverArt(const AVStream* stream) {
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// The longest picture or sound track gives the duration, in that track's own time base; a
// file whose tracks say nothing falls back on the container's duration in microseconds.
std::optional<MediaFacts::Duration> durationOf(const AVFormatContext* format) {
    const AVStream* longest = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || isCoverArt(stream) ||
            stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 ||
            stream->time_base.num <= 0 || stream->time_base.den <= 0) {
            continue;
        }
        if (!longest || av_compare_ts(stream->duration, stream->time_base, longest->duration,
                                      longest->time_base) > 0) {
            longest = stream;
        }
    }
    if (longest) {
        qint64 value = 0;
        if (!__builtin_mul_overflow(static_cast<qint64>(longest->duration),
                                    static_cast<qint64>(longest->time_base.num), &value)) {
            return MediaFacts::Duration{value, longest->time_base.den};
        }
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        return MediaFacts::Duration{format->duration, AV_TIME_BASE};
    }
    return std::nullopt;
}

// The container's "creation_time" tag, an ISO 8601 date in UTC as the demuxer writes it.
std::optional<QDateTime> creationTimeOf(const AVFormatContext* format) {
    const AVDictionaryEntry* entry =
        av_dict_get(format->metadata, "creation_time", nullptr, AV_DICT_MATCH_CASE);
    if (!entry || !entry->value) {
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(entry->value);
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid()) {
        date = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

// Whether the container's header alone gives what is read below, so that no packet needs to be
// read and decoded: a QuickTime or MPEG-4 file (its movie box lists every track with its kind,
// time base and length, and the stream analysis keeps those) whose every track has a known kind
// and, for picture and sound tracks, a length in a valid time base. Other containers, and
// such files whose header leaves anything open, get the full stream analysis.
bool headerTellsAll(const AVFormatContext* format) {
    if (!format->iformat || std::strncmp(format->iformat->name, "mov,", 4) != 0 ||
        format->nb_streams == 0) {
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_UNKNOWN) {
            return false;
        }
        if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !isCoverArt(stream) &&
            (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 ||
             stream->time_base.num <= 0 || stream->time_base.den <= 0)) {
            return false;
        }
    }
    return true;
}

std::optional<MediaFacts> probeWithLibav(const QString& path, std::chrono::milliseconds limit) {
    Probe probe;
    probe.source.deadline = Clock::now() + limit;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that opening a pipe nobody writes to does not wait for a writer.
    probe.source.fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (probe.source.fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(probe.source.fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    probe.source.regular = S_ISREG(info.st_mode);

    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) {
        return std::nullopt;
    }
    probe.io =
        avio_alloc_context(buffer, kBufferSize, 0, &probe.source, readPacket, nullptr, seekPacket);
    if (!probe.io) {
        av_free(buffer);
        return std::nullopt;
    }
    probe.io->seekable = probe.source.regular ? AVIO_SEEKABLE_NORMAL : 0;

    probe.format = avformat_alloc_context();
    if (!probe.format) {
        return std::nullopt;
    }
    probe.format->pb = probe.io;
    probe.format->interrupt_callback = AVIOInterruptCB{interrupted, &probe.source};
    probe.format->io_open = refuseNestedOpen;
    // The name only helps to recognise the format by its extension; the bytes come from io.
    if (avformat_open_input(&probe.format, native.constData(), nullptr, nullptr) < 0) {
        probe.format = nullptr;  // freed by libavformat on failure
        return std::nullopt;
    }
    if (expired(probe.source) ||
        (!headerTellsAll(probe.format) &&
         (avformat_find_stream_info(probe.format, nullptr) < 0 || expired(probe.source)))) {
        return std::nullopt;
    }

    MediaFacts facts;
    for (unsigned i = 0; i < probe.format->nb_streams; ++i) {
        const AVStream* stream = probe.format->streams[i];
        if (isCoverArt(stream)) {
            continue;
        }
        facts.hasVideo = facts.hasVideo || stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        facts.hasAudio = facts.hasAudio || stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    }
    facts.duration = durationOf(probe.format);
    facts.created = creationTimeOf(probe.format);
    return facts;
}

}  // namespace

MediaInfo& MediaInfo::current() {
    static LinuxMediaInfo standard;
    MediaInfo* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void MediaInfo::install(MediaInfo* implementation) {
    installed().store(implementation);
}

std::optional<MediaFacts> LinuxMediaInfo::probe(const QString& path,
                                                std::chrono::milliseconds limit) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return probeWithLibav(path, limit);
}

}  // namespace moravela
