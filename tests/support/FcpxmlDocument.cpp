/*
 * Reads an FCPXML file into flat lists of assets and clips for tests to compare, and turns file
 * URLs into paths. Elements are taken in document order by name alone, wherever they are nested,
 * and attributes stay text, empty if absent.
 */
#include "support/FcpxmlDocument.h"

#include <QByteArray>
#include <QFile>
#include <QXmlStreamReader>

namespace moravela::test::fcpxml {

Document parse(const QString& path) {
    Document doc;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        doc.error = QStringLiteral("unreadable");
        return doc;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QXmlStreamAttributes a = xml.attributes();
        const auto v = [&a](const char* name) { return a.value(QLatin1String(name)).toString(); };
        if (xml.name() == QLatin1String("fcpxml")) {
            doc.version = v("version");
        } else if (xml.name() == QLatin1String("asset")) {
            // The last two fields, kind and src, stay empty until a media-rep element follows.
            doc.assets.push_back({v("id"),
                                  v("name"),
                                  v("start"),
                                  v("duration"),
                                  v("hasVideo"),
                                  v("hasAudio"),
                                  {},
                                  {}});
        } else if (xml.name() == QLatin1String("media-rep") && !doc.assets.isEmpty()) {
            // Goes to the latest asset read; with several media-rep elements, the last one wins.
            doc.assets.back().kind = v("kind");
            doc.assets.back().src = v("src");
        } else if (xml.name() == QLatin1String("event")) {
            doc.eventName = v("name");
        } else if (xml.name() == QLatin1String("asset-clip")) {
            doc.clips.push_back({v("ref"), v("name"), v("duration")});
        }
    }
    // Malformed XML ends the loop, so whatever was read before it stays in doc beside the error.
    if (xml.hasError()) {
        doc.error = xml.errorString();
    }
    return doc;
}

QString pathOfURL(const QString& url) {
    if (!url.startsWith(QLatin1String("file://"))) {
        return QStringLiteral("<not a file URL: %1>").arg(url);
    }
    return QFile::decodeName(QByteArray::fromPercentEncoding(url.mid(7).toLatin1()));
}

}  // namespace moravela::test::fcpxml
