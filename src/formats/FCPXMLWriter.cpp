#include "formats/FCPXMLWriter.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "model/RecordFile.h"
#include "platform/MediaInfo.h"
#include "platform/Volumes.h"

namespace moravela::FCPXMLWriter {
namespace {

// The last path component without its extension; a leading dot is part of the name.
QString baseName(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1 ? name.left(dot) : name;
}

bool xmlCanHold(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

QString attribute(const char* name, const QString& value) {
    return QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + value +
           QLatin1Char('"');
}

}  // namespace

QString fileName(const QString& libraryName) {
    QString name = libraryName;
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    return name + QStringLiteral(".fcpxml");
}

QString fileURL(const QString& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = QFile::encodeName(path);
    QByteArray out("file://");
    out.reserve(out.size() + bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("!$&'()*+,-./:=@_~", c) != nullptr;
        if (plain && c != 0) {
            out.append(static_cast<char>(c));
        } else {
            out.append('%').append(kHex[c >> 4]).append(kHex[c & 0xF]);
        }
    }
    return QString::fromLatin1(out);
}

QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
            case U'&':
                out += QStringLiteral("&amp;");
                break;
            case U'<':
                out += QStringLiteral("&lt;");
                break;
            case U'>':
                out += QStringLiteral("&gt;");
                break;
            case U'"':
                out += QStringLiteral("&quot;");
                break;
            case U'\t':
                out += QStringLiteral("&#9;");
                break;
            case U'\n':
                out += QStringLiteral("&#10;");
                break;
            case U'\r':
                out += QStringLiteral("&#13;");
                break;
            default:
                if (xmlCanHold(c)) {
                    out += QString::fromUcs4(&c, 1);
                }
                break;
        }
    }
    return out;
}

std::optional<Duration> duration(const QString& path) {
    const std::optional<MediaFacts> facts = MediaInfo::current().probe(path, MediaInfo::kWaitLimit);
    if (!facts || !facts->duration || facts->duration->timescale <= 0 ||
        facts->duration->value < 1) {
        return std::nullopt;
    }
    return Duration{QString::number(facts->duration->value) + QLatin1Char('/') +
                        QString::number(facts->duration->timescale) + QLatin1Char('s'),
                    facts->hasVideo, facts->hasAudio};
}

namespace {

// Calls work(i) for every i below count, on up to threads threads at once (the calling thread
// among them); each thread takes the next index not yet taken. Returns once every call ended
// and every thread started has been joined.
template <typename Work>
void atOnce(qsizetype count, int threads, const Work& work) {
    const int workers = static_cast<int>(std::min<qsizetype>(std::max(threads, 1), count));
    std::atomic<qsizetype> next{0};
    const auto take = [&] {
        for (qsizetype i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::vector<std::thread> started;
    for (int i = 1; i < workers; ++i) {
        try {
            started.emplace_back(take);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those started and this one share the files
        }
    }
    take();
    for (std::thread& thread : started) {
        thread.join();
    }
}

}  // namespace

void write(const QString& libraryName, const QList<Media>& media, const QString& folder,
           int probeThreads) {
    // The files the document may name, in order: video and sound files, each once. Only these
    // are looked at further.
    QStringList listed;
    QSet<QString> seen;
    for (const Media& entry : media) {
        if (seen.contains(entry.path)) {
            continue;  // several link paths of a library can share one archived file
        }
        seen.insert(entry.path);
        const RushKind kind = entry.kind.value_or(rushKindOf(entry.path));
        if (kind == RushKind::video || kind == RushKind::audio) {
            listed.push_back(entry.path);
        }
    }
    // Where each file is written from and what it holds; reading the mount table for its disk
    // and its headers for its duration, it is done on the threads that examine the files.
    struct Named {
        QString src;
        Duration facts;
    };
    std::vector<std::optional<Named>> named(static_cast<size_t>(listed.size()));
    atOnce(listed.size(), probeThreads, [&](qsizetype i) {
        // A manifest written where other disks sit under "/Volumes" names them that way: the
        // file is read on the disk mounted here, and its URL names it as Final Cut Pro will.
        const std::optional<QString> local = DiskPaths::toLocal(listed[i]);
        if (!local) {
            return;  // its disk is not connected
        }
        // A disk without a name Final Cut Pro could mount it under gives no path to write.
        const Result<QString> stored = DiskPaths::toStored(*local);
        if (!stored) {
            return;
        }
        std::optional<Duration> facts = duration(*local);
        if (facts) {
            named[static_cast<size_t>(i)] = Named{escaped(fileURL(*stored)), std::move(*facts)};
        }
    });

    QStringList assets;
    QStringList clips;
    int counter = 0;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const std::optional<Named>& file = named[static_cast<size_t>(i)];
        if (!file) {
            continue;
        }
        ++counter;
        const QString id = QLatin1Char('r') + QString::number(counter);
        const QString name = escaped(baseName(listed[i]));
        const Duration& facts = file->facts;
        assets.push_back(
            QStringLiteral("        <asset") + attribute("id", id) + attribute("name", name) +
            attribute("start", QStringLiteral("0s")) + attribute("duration", facts.text) +
            attribute("hasVideo", facts.hasVideo ? QStringLiteral("1") : QStringLiteral("0")) +
            attribute("hasAudio", facts.hasAudio ? QStringLiteral("1") : QStringLiteral("0")) +
            QStringLiteral(">\n            <media-rep") +
            attribute("kind", QStringLiteral("original-media")) + attribute("src", file->src) +
            QStringLiteral("/>\n        </asset>"));
        clips.push_back(QStringLiteral("            <asset-clip") + attribute("ref", id) +
                        attribute("name", name) + attribute("duration", facts.text) +
                        QStringLiteral("/>"));
    }
    if (assets.isEmpty()) {
        return;
    }
    const QString text =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE fcpxml>\n"
            "<fcpxml version=\"1.10\">\n"
            "    <resources>\n") +
        assets.join(QLatin1Char('\n')) + QStringLiteral("\n    </resources>\n    <event") +
        attribute("name", escaped(libraryName)) + QStringLiteral(">\n") +
        clips.join(QLatin1Char('\n')) + QStringLiteral("\n    </event>\n</fcpxml>\n");
    RecordFile::writeAtomically(folder + QLatin1Char('/') + fileName(libraryName), text.toUtf8());
}

}  // namespace moravela::FCPXMLWriter
