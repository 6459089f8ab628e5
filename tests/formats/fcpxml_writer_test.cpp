/*
 * Checks the Final Cut Pro XML document that the writer makes from an archive manifest: which
 * files are listed, in what order, under which ids, names, durations and URLs, and what happens
 * when a file or disk fails. Most tests build a manifest with manifestNamed, linkIn and entry, run
 * writeDocument into a folder, then compare raw bytes, read the result back with parse, or let
 * xmllint judge it. The fixture makes real media samples once per suite and copies them into a
 * fresh folder for each test. Tests of pure rules put a fake probe or a fake table of disks in
 * place of the real one, so the answers are exact.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/RushExportRun.h"
#include "formats/FCPXMLWriter.h"
#include "platform/MediaInfo.h"
#include "platform/MountedVolumes.h"
#include "platform/Volumes.h"
#include "support/DiskFaults.h"
#include "support/FakePlatform.h"
#include "support/FcpxmlDocument.h"
#include "support/FileOpsFixtures.h"
#include "support/LoopVolume.h"
#include "support/MediaFiles.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::uniqueLabel;

// The document of a manifest's entries, through the same writer the export run uses.
void writeDocument(const ArchiveManifest& manifest, const QHash<QString, RushKind>& kinds,
                   const QString& folder) {
    // The first call hands back a callable, which the second pair of parentheses runs at once.
    // Nothing comes back to the test, so success or failure has to be read from the folder
    // afterwards.
    RushExporter::standardFcpxmlWriter()(manifest, kinds, folder);
}

using test::MediaSample;

// What a reader of the written file finds in it.
using test::fcpxml::Asset;
using test::fcpxml::Clip;
using test::fcpxml::Document;
using test::fcpxml::parse;
using test::fcpxml::pathOfURL;

QString dtdPath() {
    return test::testDataDir() + QStringLiteral("/fcpxml/FCPXMLv1_10.dtd");
}

// xmllint's verdict on the file against the FCPXML 1.10 document type; empty when valid.
QString dtdErrors(const QString& path) {
    // The tool's exit result decides whether the file is valid, and its printed text serves as the
    // explanation.
    QString output;
    if (test::runTool(QStringLiteral("xmllint"),
                      {QStringLiteral("--noout"), QStringLiteral("--dtdvalid"), dtdPath(), path},
                      &output)) {
        return QString();
    }
    // A run that fails without printing anything still has to give a non-empty text, because
    // callers compare with an empty string and would otherwise take the failure for a valid file.
    return output.isEmpty() ? QStringLiteral("xmllint failed") : output;
}

// This is a macro because GTEST_SKIP returns from the function it stands in. Inside a helper
// function it would leave the helper alone and the test body would carry on.
#define REQUIRE_XMLLINT()                                                                     \
    if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {                \
        GTEST_SKIP() << "xmllint is not installed (package libxml2-utils, scripts/setup.sh)"; \
    }

// Linux keeps one directory per live thread of the process under /proc/self/task, so the number of
// entries is the number of threads at this moment.
int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

// Hash and size are the same for every entry and do not describe the file on disk. The
// expectations in these tests must therefore not depend on them; the two paths are what matter.
ManifestEntry entry(const QString& linkPath, const QString& archivePath) {
    ManifestEntry e;
    e.linkPath = linkPath;
    e.sourcePath = QStringLiteral("/cards") + linkPath.section(QLatin1Char('/'), -1);
    e.archivePath = archivePath;
    e.hash = QString(64, QLatin1Char('a'));
    e.size = 1;
    return e;
}

// The library name ends up both as the event name and, through FCPXMLWriter::fileName, as the name
// of the document. The date is a fixed UTC time, so two manifests of the same name are equal on
// every machine.
ArchiveManifest manifestNamed(const QString& libraryName) {
    ArchiveManifest m;
    m.libraryID = QStringLiteral("Disk|") + libraryName;
    m.libraryName = libraryName;
    m.libraryPath = QStringLiteral("/media/u/Disk/") + libraryName + QStringLiteral(".fcpbundle");
    m.date = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return m;
}

// The same string serves as an entry's link path and as the key of the kinds map. Build both with
// this function, or the map will not match the entry.
QString linkIn(const ArchiveManifest& m, const QString& name) {
    return m.libraryPath + QStringLiteral("/Event/Original Media/") + name;
}

// The samples are made once for the whole suite and copied under the names each test needs.
class FCPXMLWriterTest : public ::testing::Test {
  protected:
    // Without ffmpeg this leaves paths_ and failure_ empty, so SetUp still passes. Each test of
    // this fixture must then skip through REQUIRE_MEDIA_TOOLS before it calls place, whose
    // paths_.at throws for a sample that was not made.
    static void SetUpTestSuite() {
        if (!test::ffmpegProgram()) {
            return;
        }
        samples_ = new QTemporaryDir;
        const std::map<MediaSample, QString> names = {
            {MediaSample::movieWithSound, "av.mov"},
            {MediaSample::silentMovie, "silent.mp4"},
            {MediaSample::sound, "sound.wav"},
            {MediaSample::still, "still.png"},
        };
        for (const auto& [sample, name] : names) {
            const QString path = samples_->filePath(name);
            QString error;
            // The first sample that fails ends the loop. Its message is kept in failure_, and
            // SetUp reports it as a failure of every test that follows, which is clearer than a
            // later copy error.
            if (!test::makeMedia(sample, path, &error)) {
                failure_ = QStringLiteral("%1: %2").arg(name, error);
                return;
            }
            paths_[sample] = path;
        }
    }
    // Deleting the QTemporaryDir also removes the samples from disk, so the paths into it are
    // dropped at the same time.
    static void TearDownTestSuite() {
        delete samples_;
        samples_ = nullptr;
        paths_.clear();
    }

    void SetUp() override {
        ASSERT_TRUE(failure_.isEmpty())
            << "ffmpeg could not make the samples: " << failure_.toStdString();
        ASSERT_TRUE(folder_.isValid());
    }

    // Copies a sample into the archive folder (or to an absolute path) under name.
    QString place(MediaSample sample, const QString& name) {
        // A leading slash means the caller chose the full path, as the tests on loop volumes do.
        // Any other name lands in this test's own folder_.
        const QString to = name.startsWith(QLatin1Char('/')) ? name : folder_.filePath(name);
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::copy refuses to replace an existing file, so an earlier copy under the same name
        // has to go first.
        QFile::remove(to);
        // EXPECT is used because the fatal ASSERT form needs a function that returns void, and
        // this one returns the path.
        EXPECT_TRUE(QFile::copy(paths_.at(sample), to)) << to.toStdString();
        return to;
    }
    QString written(const QString& libraryName) const {
        return folder_.filePath(FCPXMLWriter::fileName(libraryName));
    }

    // GoogleTest builds a new fixture object for each test, so this folder starts empty every
    // time. The static members below are shared by the whole suite.
    QTemporaryDir folder_;
    static inline QTemporaryDir* samples_ = nullptr;
    static inline std::map<MediaSample, QString> paths_;
    static inline QString failure_;
};

#define REQUIRE_MEDIA_TOOLS()  \
    MORAVELA_REQUIRE_FFMPEG(); \
    REQUIRE_XMLLINT()

// Eight entries go in and three assets come out. Left out are the second link to the same archived
// file, the still picture, the text file named like a movie, the file that does not exist and the
// empty file.
TEST_F(FCPXMLWriterTest, ListsEachArchivedVideoAndSoundFileOnceInManifestOrder) {
    REQUIRE_MEDIA_TOOLS();
    ArchiveManifest m = manifestNamed(QStringLiteral("Wedding"));
    const QString interview = place(MediaSample::movieWithSound, "Interview A.mov");
    const QString broll = place(MediaSample::silentMovie, "B roll.mp4");
    const QString ambience = place(MediaSample::sound, "Ambience.wav");
    const QString poster = place(MediaSample::still, "Poster.png");
    const QString notes = folder_.filePath(QStringLiteral("notes.mov"));
    test::writeFile(notes, "these are notes, not a movie");
    const QString emptyFile = folder_.filePath(QStringLiteral("empty.mp4"));
    test::writeFile(emptyFile, "");
    // The order here differs from the order in which the files were created: B roll was made
    // second but is listed last. The expected ids r1, r2 and r3 therefore prove that the manifest
    // decides the order.
    m.entries = {
        entry(linkIn(m, "Interview A.mov"), interview),
        entry(linkIn(m, "Interview A copy.mov"), interview),  // same archived file
        entry(linkIn(m, "Poster.png"), poster),
        entry(linkIn(m, "Ambience.wav"), ambience),
        entry(linkIn(m, "notes.mov"), notes),
        entry(linkIn(m, "Gone.mp4"), folder_.filePath(QStringLiteral("Gone.mp4"))),
        entry(linkIn(m, "empty.mp4"), emptyFile),
        entry(linkIn(m, "B roll.mp4"), broll),
    };

    writeDocument(m, {}, folder_.path());

    // A probe without an answer becomes a marker text, so the comparison below fails with a
    // readable difference and an empty optional is never dereferenced.
    const auto d = [](const QString& path) {
        const std::optional<FCPXMLWriter::Duration> found = FCPXMLWriter::duration(path);
        return found ? *found : FCPXMLWriter::Duration{QStringLiteral("<none>"), false, false};
    };
    const FCPXMLWriter::Duration di = d(interview), da = d(ambience), db = d(broll);
    EXPECT_TRUE(di.hasVideo && di.hasAudio);
    EXPECT_TRUE(!da.hasVideo && da.hasAudio);
    EXPECT_TRUE(db.hasVideo && !db.hasAudio);
    const auto src = [](const QString& path) {
        return FCPXMLWriter::fileURL(DiskPaths::toStored(path).value());
    };
    // All six values go into one arg call, which fills the place markers in a single pass. With
    // chained calls the %20 inside an already inserted URL would be taken for another marker.
    // Markers %1, %3 and %5 occur twice because an asset and its clip carry the same duration.
    const QString expected =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE fcpxml>\n"
            "<fcpxml version=\"1.10\">\n"
            "    <resources>\n"
            "        <asset id=\"r1\" name=\"Interview A\" start=\"0s\" duration=\"%1\" "
            "hasVideo=\"1\" hasAudio=\"1\">\n"
            "            <media-rep kind=\"original-media\" src=\"%2\"/>\n"
            "        </asset>\n"
            "        <asset id=\"r2\" name=\"Ambience\" start=\"0s\" duration=\"%3\" "
            "hasVideo=\"0\" hasAudio=\"1\">\n"
            "            <media-rep kind=\"original-media\" src=\"%4\"/>\n"
            "        </asset>\n"
            "        <asset id=\"r3\" name=\"B roll\" start=\"0s\" duration=\"%5\" "
            "hasVideo=\"1\" hasAudio=\"0\">\n"
            "            <media-rep kind=\"original-media\" src=\"%6\"/>\n"
            "        </asset>\n"
            "    </resources>\n"
            "    <event name=\"Wedding\">\n"
            "            <asset-clip ref=\"r1\" name=\"Interview A\" duration=\"%1\"/>\n"
            "            <asset-clip ref=\"r2\" name=\"Ambience\" duration=\"%3\"/>\n"
            "            <asset-clip ref=\"r3\" name=\"B roll\" duration=\"%5\"/>\n"
            "    </event>\n"
            "</fcpxml>\n")
            .arg(di.text, src(interview), da.text, src(ambience), db.text, src(broll));
    EXPECT_EQ(QString::fromUtf8(test::readFile(written("Wedding"))), expected);
    EXPECT_EQ(dtdErrors(written("Wedding")), QString());
    EXPECT_TRUE(src(interview).endsWith(QLatin1String("/Interview%20A.mov")));
}

// Expects text of the form value/timescale followed by s, and checks it as a number as well as by
// its form.
TEST_F(FCPXMLWriterTest, DurationsAreTheDemuxersOwnFractionsOfAboutOneSecond) {
    REQUIRE_MEDIA_TOOLS();
    struct Case {
        MediaSample sample;
        const char* name;
        bool video, audio;
    };
    const QList<Case> cases = {
        {MediaSample::movieWithSound, "a.mov", true, true},
        {MediaSample::silentMovie, "b.mp4", true, false},
        {MediaSample::sound, "c.wav", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FCPXMLWriter::Duration> d =
            FCPXMLWriter::duration(place(c.sample, QLatin1String(c.name)));
        ASSERT_TRUE(d);
        // The last character is cut off before the check that it is an s. For 48000/48000s this
        // leaves the two parts 48000 and 48000, and the assertion that follows guards parts[1]
        // against text without a slash.
        const QStringList parts = d->text.chopped(1).split(QLatin1Char('/'));
        ASSERT_TRUE(d->text.endsWith(QLatin1Char('s')) && parts.size() == 2)
            << d->text.toStdString();
        const double seconds = parts[0].toDouble() / parts[1].toDouble();
        // Encoded media is cut into whole frames and blocks, so its length may miss a full second
        // slightly. A tenth of a second is allowed either way.
        EXPECT_NEAR(seconds, 1.0, 0.1) << d->text.toStdString();
        EXPECT_EQ(d->hasVideo, c.video);
        EXPECT_EQ(d->hasAudio, c.audio);
    }
    // A 48 kHz sound counts in samples: one second is 48000/48000, never reduced to 1/1.
    EXPECT_EQ(FCPXMLWriter::duration(folder_.filePath(QStringLiteral("c.wav")))->text,
              QStringLiteral("48000/48000s"));
}

// Each case follows one pair of names through three forms: the file name on disk, the text a
// reader finds in the document, and the name of the document itself. These differ on purpose, and
// the rows show where.
TEST_F(FCPXMLWriterTest, SpecialCharactersInNamesKeepTheFileValid) {
    REQUIRE_MEDIA_TOOLS();
    struct Case {
        QString fileName;     // of the archived sound file
        QString libraryName;  // the event's name
        QString assetName;    // what a reader of the FCPXML finds
        QString eventName;
        QString documentName;  // of the FCPXML file
    };
    const QString accents = QStringLiteral("Caf\u00e9 D\u00e9j\u00e0 vu \u00fcber \u65e5\u672c");
    // Control characters such as \x01 vanish from the names in the document but stay in file
    // names, while \x7f stays in both. A slash or colon in the library name turns into a hyphen in
    // the document's file name, so Paris/2024: Day 1 gives Paris-2024- Day 1.fcpxml, yet the event
    // keeps the original text. The asset name loses its last suffix alone, so
    // many.dots.in.name.wav keeps its inner dots.
    const QList<Case> cases = {
        {"Tom & Jerry.wav", "A & B", "Tom & Jerry", "A & B", "A & B.fcpxml"},
        {"<tag> x>y.wav", "<Lib>", "<tag> x>y", "<Lib>", "<Lib>.fcpxml"},
        {"say \"hi\".wav", "\"Quoted\"", "say \"hi\"", "\"Quoted\"", "\"Quoted\".fcpxml"},
        {"it's mine.wav", "Tom's", "it's mine", "Tom's", "Tom's.fcpxml"},
        {accents + ".wav", accents, accents, accents, accents + ".fcpxml"},
        {"bell\x01here\x1f.wav", "ctl\x02lib\x7f", "bellhere", "ctllib\x7f",
         "ctl\x02lib\x7f.fcpxml"},
        {"tab\there.wav", "line\nbreak", "tab\there", "line\nbreak", "line\nbreak.fcpxml"},
        {"semi;colon #1 ?q %20 [x].wav", "Paris/2024: Day 1", "semi;colon #1 ?q %20 [x]",
         "Paris/2024: Day 1", "Paris-2024- Day 1.fcpxml"},
        {"many.dots.in.name.wav", "v1.2", "many.dots.in.name", "v1.2", "v1.2.fcpxml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        // A folder for each case keeps the listing printed on failure down to that case's own
        // files. The absolute path given to place sends the sample here and not into folder_.
        QTemporaryDir folder;
        const QString sound = place(MediaSample::sound, folder.filePath(c.fileName));
        ArchiveManifest m = manifestNamed(c.libraryName);
        m.entries = {entry(linkIn(m, c.fileName), sound)};
        writeDocument(m, {}, folder.path());

        const QString path = folder.filePath(c.documentName);
        ASSERT_TRUE(QFileInfo::exists(path))
            << QDir(folder.path()).entryList().join(", ").toStdString();
        EXPECT_EQ(FCPXMLWriter::fileName(c.libraryName), c.documentName);
        EXPECT_EQ(dtdErrors(path), QString());
        const Document doc = parse(path);
        ASSERT_EQ(doc.error, QString());
        ASSERT_EQ(doc.assets.size(), 1);
        EXPECT_EQ(doc.assets[0].name, c.assetName);
        EXPECT_EQ(doc.eventName, c.eventName);
        ASSERT_EQ(doc.clips.size(), 1);
        EXPECT_EQ(doc.clips[0].name, c.assetName);
        // Decoding the URL must give back the stored path in full, including the characters that
        // were dropped from the asset's name.
        EXPECT_EQ(pathOfURL(doc.assets[0].src), DiskPaths::toStored(sound).value());

        const QByteArray raw = test::readFile(path);
        EXPECT_FALSE(raw.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
        // With one asset the document has twelve lines: declaration, document type, fcpxml,
        // resources, asset, media-rep, the ends of asset and resources, event, clip, and the ends
        // of event and fcpxml. The library name line\nbreak would raise the count if its line
        // break were written raw and not as a character reference.
        EXPECT_EQ(raw.count('\n'), 12) << "one element per line, whatever the names hold";
    }
}

// The ampersand has to be replaced before the other characters. Done last, it would turn a fresh
// &lt; into &amp;lt;. An apostrophe needs no escape because the attributes are enclosed in double
// quotes.
TEST_F(FCPXMLWriterTest, EscapingFollowsTheDocumentedOrderAndKeepsApostrophes) {
    REQUIRE_MEDIA_TOOLS();
    const QString sound = place(MediaSample::sound, "R&D <1> \"it's\".wav");
    ArchiveManifest m = manifestNamed(QStringLiteral("Lib"));
    // The link is called x.wav, but the expected asset name comes from the archived file, which
    // shows that the name is taken from the archive path.
    m.entries = {entry(linkIn(m, "x.wav"), sound)};
    writeDocument(m, {}, folder_.path());
    const QString text = QString::fromUtf8(test::readFile(written("Lib")));
    EXPECT_TRUE(
        text.contains(QLatin1String("name=\"R&amp;D &lt;1&gt; &quot;it's&quot;\" start=\"0s\"")))
        << text.toStdString();
    // The URL passes through two encodings. Percent encoding handles the space, the angle brackets
    // and the quotation marks but leaves the ampersand, which XML escaping then turns into &amp;.
    EXPECT_TRUE(text.contains(QLatin1String("/R&amp;D%20%3C1%3E%20%22it's%22.wav\"/>")))
        << text.toStdString();
}

// Characters outside ASCII are encoded byte by byte from their UTF-8 form, so é becomes %C3%A9.
// The percent sign itself becomes %25; without that, a file name holding %20 would read back with
// a space.
TEST(FCPXMLWriterParts, FileURLsAreEncodedTheWayFinalCutWritesThem) {
    struct Case {
        QString path;
        QString url;
    };
    const QList<Case> cases = {
        // As in an FCPXML file Final Cut Pro exported.
        {"/Users/user/Desktop/Marker_Interlaced.fcpbundle/11-9-22/Original Media/"
         "Test Video (29.97 fps).mp4",
         "file:///Users/user/Desktop/Marker_Interlaced.fcpbundle/11-9-22/Original%20Media/"
         "Test%20Video%20(29.97%20fps).mp4"},
        {"/Volumes/Rush Disk/Moravela Archive/clip.mov",
         "file:///Volumes/Rush%20Disk/Moravela%20Archive/clip.mov"},
        {QStringLiteral("/a/Caf\u00e9/\u65e5.mov"), "file:///a/Caf%C3%A9/%E6%97%A5.mov"},
        {"/k/!$&'()*+,-.:=@_~.mov", "file:///k/!$&'()*+,-.:=@_~.mov"},
        {"/k/a;b#c?d%e[f]g{h}i|j^k`l\\m\"n<o>p.mov",
         "file:///k/a%3Bb%23c%3Fd%25e%5Bf%5Dg%7Bh%7Di%7Cj%5Ek%60l%5Cm%22n%3Co%3Ep.mov"},
        {"/k/tab\tnl\nbell\x01.mov", "file:///k/tab%09nl%0Abell%01.mov"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FCPXMLWriter::fileURL(c.path), c.url);
        EXPECT_EQ(pathOfURL(c.url), c.path) << "the URL must name the same file";
    }
}

TEST(FCPXMLWriterParts, EscapedLeavesOutWhatXmlCannotHold) {
    // Half of a surrogate pair is not a character and has no valid UTF-8 form. The cases expect
    // U+FFFD in its place, while the complete pair of the emoji passes unchanged.
    const QChar lone = QChar(0xD800);
    struct Case {
        QString text;
        QString escaped;
    };
    // Tab, line feed and carriage return become numeric references because an XML parser turns the
    // raw characters into spaces inside an attribute. Other control characters below the space, as
    // well as U+FFFE and U+FFFF, are not allowed in XML 1.0 and are dropped.
    const QList<Case> cases = {
        {"&<>\"'", "&amp;&lt;&gt;&quot;'"},
        {"&amp;", "&amp;amp;"},  // already escaped text is text like any other
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {QStringLiteral("x\x01y\x1f\x7fz"), QStringLiteral("xy\x7fz")},
        {QStringLiteral("bad") + lone + QStringLiteral("end"), QStringLiteral("bad\uFFFDend")},
        {QStringLiteral("nc\uFFFE\uFFFFok"), "ncok"},
        {QStringLiteral("emoji \U0001F3AC kept"), QStringLiteral("emoji \U0001F3AC kept")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FCPXMLWriter::escaped(c.text), c.escaped) << c.text.toStdString();
    }
}

TEST_F(FCPXMLWriterTest, APhotosOnlyManifestWritesNothingAndKeepsAnEarlierFile) {
    REQUIRE_MEDIA_TOOLS();
    test::FakeMediaInfo fake;  // records whether anything was opened
    test::Installed<MediaInfo> installed(&fake);
    ArchiveManifest m = manifestNamed(QStringLiteral("Stills"));
    const QString a = place(MediaSample::still, "a.png");
    const QString b = place(MediaSample::still, "b.jpg");
    const QString movieAsPhoto = place(MediaSample::movieWithSound, "c.mov");
    const QString text = folder_.filePath(QStringLiteral("read me.txt"));
    test::writeFile(text, "text");
    // The four entries reach the same result by different ways: a.png and c.mov are photos by the
    // map, while b.jpg and the text file are absent from it and are judged by their names. The map
    // must win for c.mov, whose bytes are a real movie.
    m.entries = {entry(linkIn(m, "a.png"), a), entry(linkIn(m, "b.jpg"), b),
                 entry(linkIn(m, "c.mov"), movieAsPhoto), entry(linkIn(m, "read me.txt"), text)};
    const QHash<QString, RushKind> kinds = {{linkIn(m, "a.png"), RushKind::photo},
                                            {linkIn(m, "c.mov"), RushKind::photo}};
    // The earlier file holds text that the writer could not have produced, so any rewrite or
    // truncation shows up in the comparison below.
    test::writeFile(written("Stills"), "earlier");

    writeDocument(m, kinds, folder_.path());
    writeDocument(m, kinds, QStringLiteral("/nonexistent"));  // nothing to write anyway

    EXPECT_EQ(test::readFile(written("Stills")), "earlier");
    EXPECT_EQ(fake.asked(), QStringList()) << "photos and other files are never opened";
    // The five files are the three samples, the text file and the earlier document. A sixth would
    // be something the writer left behind.
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 5);
}

TEST_F(FCPXMLWriterTest, ASecondRunWritesTheSameBytes) {
    REQUIRE_MEDIA_TOOLS();
    ArchiveManifest m = manifestNamed(QStringLiteral("Trip"));
    // The name z.mov comes before a.mov on purpose, so that a writer sorting by name would be
    // caught.
    for (const QString& name : {QStringLiteral("z.mov"), QStringLiteral("a.mov")}) {
        m.entries.push_back(entry(linkIn(m, name), place(MediaSample::movieWithSound, name)));
    }
    m.entries.push_back(entry(linkIn(m, "m.wav"), place(MediaSample::sound, "m.wav")));
    writeDocument(m, {}, folder_.path());
    const QByteArray first = test::readFile(written("Trip"));
    ASSERT_TRUE(first.startsWith("<?xml"));

    m.date = m.date.addDays(3);  // the manifest's date is not part of the document
    writeDocument(m, {}, folder_.path());
    EXPECT_EQ(test::readFile(written("Trip")), first);
    EXPECT_EQ(parse(written("Trip")).assets.value(0).name, QStringLiteral("z"))
        << "manifest order, not name order";
    // The trailing star in the pattern also matches names that carry something after .fcpxml, as a
    // temporary file may.
    EXPECT_EQ(QDir(folder_.path()).entryList({QStringLiteral("*.fcpxml*")}),
              QStringList{QStringLiteral("Trip.fcpxml")})
        << "no temporary file stays behind";
}

// Of six entries five are probed, since shown.mov is a photo by the map, and four are listed,
// since two.mov gives no answer. Ids are given to listed files alone, so raw.dat, third in the
// manifest, becomes r2 and no gap remains.
TEST(FCPXMLWriterRules, KindsMapDecidesAndUnreadableFilesTakeNoId) {
    test::FakeMediaInfo fake;
    test::Installed<MediaInfo> installed(&fake);
    QTemporaryDir folder;
    ArchiveManifest m = manifestNamed(QStringLiteral("Lib"));
    // None of these files is ever created. The fake supplies the facts for each path, so the
    // outcome rests on the map, the names and those facts.
    const auto at = [&folder](const char* name) { return folder.filePath(QLatin1String(name)); };
    m.entries = {
        entry(linkIn(m, "one.mov"), at("one.mov")),
        entry(linkIn(m, "two.mov"), at("two.mov")),      // cannot be read
        entry(linkIn(m, "raw.dat"), at("raw.dat")),      // video by the map
        entry(linkIn(m, "shown.mov"), at("shown.mov")),  // photo by the map
        entry(linkIn(m, "voice.m4a"), at("voice.m4a")),  // not in the map: by its name
        entry(linkIn(m, "three.mov"), at("three.mov")),
    };
    fake.set(at("one.mov"), test::mediaFacts(1001, 30000, true, true));
    fake.set(at("two.mov"), std::nullopt);
    fake.set(at("raw.dat"), test::mediaFacts(90000, 90000, true, false));
    fake.set(at("shown.mov"), test::mediaFacts(5, 1, true, false));
    fake.set(at("voice.m4a"), test::mediaFacts(441000, 44100, false, true));
    fake.set(at("three.mov"), test::mediaFacts(600, 600, true, false));
    const QHash<QString, RushKind> kinds = {{linkIn(m, "raw.dat"), RushKind::video},
                                            {linkIn(m, "shown.mov"), RushKind::photo},
                                            {linkIn(m, "one.mov"), RushKind::video}};

    writeDocument(m, kinds, folder.path());

    // Files are examined several at a time, so they are asked in no set order; each once.
    QStringList asked = fake.asked();
    // Sorting removes the order but not repeats: a file probed twice would appear twice in the
    // list and break the equality.
    asked.sort();
    QStringList expectedAsked = {at("one.mov"), at("two.mov"), at("raw.dat"), at("voice.m4a"),
                                 at("three.mov")};
    expectedAsked.sort();
    EXPECT_EQ(asked, expectedAsked);
    const Document doc = parse(folder.filePath(QStringLiteral("Lib.fcpxml")));
    ASSERT_EQ(doc.error, QString());
    EXPECT_EQ(doc.version, QStringLiteral("1.10"));
    const QList<Clip> clips = {{"r1", "one", "1001/30000s"},
                               {"r2", "raw", "90000/90000s"},
                               {"r3", "voice", "441000/44100s"},
                               {"r4", "three", "600/600s"}};
    EXPECT_EQ(doc.clips, clips);
    ASSERT_EQ(doc.assets.size(), 4);
    EXPECT_EQ(doc.assets[1],
              (Asset{"r2", "raw", "0s", "90000/90000s", "1", "0", "original-media",
                     FCPXMLWriter::fileURL(DiskPaths::toStored(at("raw.dat")).value())}));
    // The two attributes are strings, so the plus joins them: hasVideo 0 and hasAudio 1 give 01,
    // which checks both in one comparison.
    EXPECT_EQ(doc.assets[2].hasVideo + doc.assets[2].hasAudio, QStringLiteral("01"));
    if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
        EXPECT_EQ(dtdErrors(folder.filePath(QStringLiteral("Lib.fcpxml"))), QString());
    }
}

// A duration is accepted when both the length and the time scale are at least one. 1 over 600 is
// therefore the shortest length at that scale, while 0, -5 and a scale of 0 give no value. The
// absence of both track kinds does not reject a file at this level.
TEST(FCPXMLWriterRules, DurationNeedsANumericLengthOfAtLeastOneUnit) {
    test::FakeMediaInfo fake;
    test::Installed<MediaInfo> installed(&fake);
    struct Case {
        const char* label;
        std::optional<MediaFacts> facts;
        std::optional<FCPXMLWriter::Duration> expected;
    };
    // Only the video flag is set, so this case stands for a file that was opened but whose length
    // is not known.
    MediaFacts unknown;
    unknown.hasVideo = true;
    const QList<Case> cases = {
        {"NTSC frames", test::mediaFacts(1001, 30000, true, true),
         FCPXMLWriter::Duration{"1001/30000s", true, true}},
        {"not reduced", test::mediaFacts(48000, 48000, false, true),
         FCPXMLWriter::Duration{"48000/48000s", false, true}},
        {"one unit", test::mediaFacts(1, 600, true, false),
         FCPXMLWriter::Duration{"1/600s", true, false}},
        {"no track kind", test::mediaFacts(10, 1, false, false),
         FCPXMLWriter::Duration{"10/1s", false, false}},
        {"zero", test::mediaFacts(0, 600, true, true), std::nullopt},
        {"negative", test::mediaFacts(-5, 600, true, true), std::nullopt},
        {"no time scale", test::mediaFacts(5, 0, true, true), std::nullopt},
        {"unknown duration", unknown, std::nullopt},
        {"no answer", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString path = QStringLiteral("/m/") + QLatin1String(c.label) + ".mov";
        fake.set(path, c.facts);
        EXPECT_EQ(FCPXMLWriter::duration(path), c.expected) << c.label;
    }
}

// Answers after a delay that changes from file to file, so that files examined at once answer
// out of their order; one path answers nothing. Counts the probes under way at once.
class ShuffledMediaInfo final : public MediaInfo {
  public:
    explicit ShuffledMediaInfo(QStringList paths, QString failing)
        : paths_(std::move(paths)), failing_(std::move(failing)) {}

    std::optional<MediaFacts> probe(const QString& path, std::chrono::milliseconds) override {
        // The value returned by the increment is this call's own count of running probes. Reading
        // running_ again later could give a number changed by another thread.
        const int running = ++running_;
        // Raises peak_ to the highest count seen without a lock. When another thread changes peak_
        // first, the failed exchange loads the new value into seen, and the loop ends as soon as
        // that value is no smaller than running.
        for (int seen = peak_.load();
             running > seen && !peak_.compare_exchange_weak(seen, running);) {
        }
        const qsizetype index = paths_.indexOf(path);
        // With 60 paths, indexes 0 to 5 wait 0, 4, 3, 2, 1 and 0 milliseconds, so neighbours
        // started together finish in a different order. The sleep lies outside the lock, or the
        // probes would run one after another.
        std::this_thread::sleep_for(std::chrono::milliseconds((paths_.size() - index) % 5));
        {
            QMutexLocker locker(&lock_);
            asked_.push_back(path);
        }
        --running_;
        // A path that is not in the list has index -1 and gets no answer either, so an unexpected
        // request cannot add an asset to the document.
        if (index < 0 || path == failing_) {
            return std::nullopt;
        }
        // Each file its own duration and kinds, so a mix-up shows in the document.
        return test::mediaFacts(1000 + index, 600, index % 3 != 2, index % 3 != 1);
    }

    QStringList asked() const {
        QMutexLocker locker(&lock_);
        return asked_;
    }
    int peak() const { return peak_.load(); }

  private:
    const QStringList paths_;
    const QString failing_;
    std::atomic<int> running_{0};
    std::atomic<int> peak_{0};
    mutable QMutex lock_;
    QStringList asked_;
};

// Calls FCPXMLWriter::write directly because the number of threads is a parameter there. Six of
// the 60 files are given twice, at 4, 14 and so on to 54, which makes 66 items for 60 expected
// probes.
TEST(FCPXMLWriterRules, ProbingSeveralFilesAtOnceWritesTheSameDocumentAsOneAtATime) {
    QTemporaryDir folder;
    ArchiveManifest m = manifestNamed(QStringLiteral("Shoot"));
    QList<FCPXMLWriter::Media> media;
    QStringList paths;
    for (int i = 0; i < 60; ++i) {
        const QString path = folder.filePath(QStringLiteral("clip %1.mov").arg(i));
        paths.push_back(path);
        media.push_back({path, std::nullopt});
        if (i % 10 == 4) {
            media.push_back({path, std::nullopt});  // a second link to the same file
        }
    }
    const QString failing = paths[17];
    const QString file = folder.filePath(FCPXMLWriter::fileName(m.libraryName));
    struct Case {
        const char* label;
        int threads;
    };
    // The single-thread case must stay first: it fills sequential, with which the later cases
    // compare their bytes, and it alone examines the content in detail.
    const Case cases[] = {
        {"one at a time", 1}, {"two", 2}, {"default", FCPXMLWriter::kProbeThreads}};
    QByteArray sequential;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ShuffledMediaInfo probe(paths, failing);
        test::Installed<MediaInfo> installed(&probe);
        // Without this, a write that did nothing would leave the previous case's document in place
        // and the comparison would still pass.
        QFile::remove(file);

        FCPXMLWriter::write(m.libraryName, media, folder.path(), c.threads);

        QStringList asked = probe.asked();
        asked.sort();
        QStringList expected = paths;
        expected.sort();
        EXPECT_EQ(asked, expected) << "each listed file is examined once";
        EXPECT_LE(probe.peak(), c.threads) << "never more files at once than allowed";
        const QByteArray bytes = test::readFile(file);
        if (c.threads == 1) {
            sequential = bytes;
            const Document doc = parse(file);
            ASSERT_EQ(doc.error, QString());
            ASSERT_EQ(doc.assets.size(), 59) << "the file that gave no answer is left out";
            EXPECT_EQ(doc.assets[16].name, QStringLiteral("clip 16"));
            // File 17 gives no answer, so position 17 in the list goes to clip 18. Its id is r18
            // because ids count from 1, and its duration still has to be its own, not its
            // neighbour's.
            EXPECT_EQ(doc.assets[17].name, QStringLiteral("clip 18"));
            EXPECT_EQ(doc.assets[17].id, QStringLiteral("r18")) << "ids stay consecutive";
            EXPECT_EQ(doc.assets[17].duration, QStringLiteral("1018/600s"));
            if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
                EXPECT_EQ(dtdErrors(file), QString());
            }
        } else {
            // Guards the test itself: if the probes never overlapped, equal bytes would say
            // nothing about working in parallel.
            EXPECT_GT(probe.peak(), 1) << "the files are examined at once";
            EXPECT_EQ(bytes, sequential);
        }
    }
}

TEST_F(FCPXMLWriterTest, RealFilesProbedAtOnceGiveTheDocumentOfOneAtATime) {
    REQUIRE_MEDIA_TOOLS();
    const MediaSample kinds[] = {MediaSample::movieWithSound, MediaSample::silentMovie,
                                 MediaSample::sound};
    const char* extensions[] = {".mov", ".mp4", ".wav"};
    QList<FCPXMLWriter::Media> media;
    // The remainder by 3 picks sample and extension together, which gives eight files of each
    // kind.
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("take %1").arg(i) + QLatin1String(extensions[i % 3]);
        media.push_back({place(kinds[i % 3], name), std::nullopt});
    }
    // One file whose probe fails: a movie by its name whose bytes are not one.
    const QString broken = folder_.filePath(QStringLiteral("broken.mov"));
    test::writeFile(broken, QByteArray(64 * 1024, 'x'));
    // The broken file goes between take 6 and take 7, so a failure in the middle must not shift
    // the results of the files after it.
    media.insert(7, {broken, std::nullopt});
    const QString file = written("Real");

    FCPXMLWriter::write(QStringLiteral("Real"), media, folder_.path(), 1);
    const QByteArray sequential = test::readFile(file);
    // The removal is asserted because a file left from the first run would make the second
    // comparison meaningless.
    ASSERT_TRUE(QFile::remove(file));
    FCPXMLWriter::write(QStringLiteral("Real"), media, folder_.path(), FCPXMLWriter::kProbeThreads);

    EXPECT_EQ(test::readFile(file), sequential);
    const Document doc = parse(file);
    ASSERT_EQ(doc.error, QString());
    EXPECT_EQ(doc.assets.size(), 24) << "the broken file alone is left out";
    EXPECT_EQ(dtdErrors(file), QString());
}

TEST_F(FCPXMLWriterTest, AFileThatNeverAnswersIsLeftOutWithinTheWaitLimit) {
    REQUIRE_MEDIA_TOOLS();
    // A pipe nobody ever writes to stands for a file on a disk that stopped answering.
    const QString stuck = folder_.filePath(QStringLiteral("Stuck.mov"));
    // Opening a pipe for reading blocks until some process opens it for writing, which never
    // happens here. The probe can therefore end by its time limit and not by an error.
    ASSERT_EQ(::mkfifo(QFile::encodeName(stuck).constData(), 0600), 0);
    ArchiveManifest m = manifestNamed(QStringLiteral("Slow"));
    m.entries = {entry(linkIn(m, "Stuck.mov"), stuck),
                 entry(linkIn(m, "Fine.mov"), place(MediaSample::movieWithSound, "Fine.mov"))};
    // Counted after the files are in place and just before the write, so any difference afterwards
    // comes from the writer and its probes.
    const int threadsBefore = threadCount();

    QElapsedTimer timer;
    timer.start();
    writeDocument(m, {}, folder_.path());
    const qint64 elapsed = timer.elapsed();

    // The extra five seconds leave room for probing the good file and writing the document on a
    // slow machine.
    EXPECT_LT(elapsed, MediaInfo::kWaitLimit.count() + 5000) << "the wait must end at the limit";
    EXPECT_EQ(threadCount(), threadsBefore) << "no thread is left behind";
    const Document doc = parse(written("Slow"));
    ASSERT_EQ(doc.assets.size(), 1);
    // The stuck file comes first in the manifest, yet the good one gets r1: a timeout is treated
    // like any other probe without an answer.
    EXPECT_EQ(doc.assets[0].id, QStringLiteral("r1"));
    EXPECT_EQ(doc.assets[0].name, QStringLiteral("Fine"));
    EXPECT_EQ(dtdErrors(written("Slow")), QString());
}

TEST_F(FCPXMLWriterTest, FilesOnAnotherDiskAreNamedUnderVolumes) {
    REQUIRE_MEDIA_TOOLS();
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 16, uniqueLabel("Rush Disk"));
    const QString archive = disk->path(QStringLiteral("Moravela Archive/Caf\u00e9"));
    const QString local = place(MediaSample::sound, archive + QStringLiteral("/take one.wav"));
    const QString stored = QStringLiteral("/Volumes/") + disk->label() +
                           QStringLiteral("/Moravela Archive/Caf\u00e9/take two.wav");
    place(MediaSample::sound, archive + QStringLiteral("/take two.wav"));
    ArchiveManifest m = manifestNamed(QStringLiteral("Caf\u00e9"));
    // One path as this machine sees it, one as a manifest written on the other platform has it.
    m.entries = {entry(linkIn(m, "take one.wav"), local), entry(linkIn(m, "take two.wav"), stored)};

    writeDocument(m, {}, archive);

    const QString path = archive + QStringLiteral("/Caf\u00e9.fcpxml");
    EXPECT_EQ(dtdErrors(path), QString());
    const Document doc = parse(path);
    ASSERT_EQ(doc.assets.size(), 2);
    // Only spaces are encoded here, so the label given to the volume must not contain other
    // characters that fileURL would encode.
    QString encodedLabel = disk->label();
    encodedLabel.replace(QLatin1Char(' '), QLatin1String("%20"));
    const QString prefix = QStringLiteral("file:///Volumes/") + encodedLabel +
                           QStringLiteral("/Moravela%20Archive/Caf%C3%A9/");
    // Both entries must give the same prefix. The first is translated from the local mount point,
    // and the second already has its /Volumes form and must not be changed a second time.
    EXPECT_EQ(doc.assets[0].src, prefix + QStringLiteral("take%20one.wav"));
    EXPECT_EQ(doc.assets[1].src, prefix + QStringLiteral("take%20two.wav"));

    // With the disk unplugged its files cannot be read: nothing is written, the file stays.
    const QString offline = folder_.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(offline);
    // The target folder of the next write lies on the local disk and stays writable, so the
    // absence of a document shows that no entry could be read and not that the write failed.
    ASSERT_TRUE(disk->unmount());
    ArchiveManifest gone = manifestNamed(QStringLiteral("Gone"));
    gone.entries = {entry(linkIn(gone, "take two.wav"), stored)};
    writeDocument(gone, {}, offline);
    EXPECT_FALSE(QFileInfo::exists(offline + QStringLiteral("/Gone.fcpxml")));
}

// The home folder on a volume of its own and "/" without a label: a file on "/" is written as it
// is, like one on the start-up disk, one on another disk under "/Volumes", and every path
// written reads back to its file.
TEST_F(FCPXMLWriterTest, PathsOnTheSystemDisksAndOtherDisksReadBackToTheirFiles) {
    REQUIRE_MEDIA_TOOLS();
    MORAVELA_REQUIRE_LOOP_VOLUME(home, test::LoopFs::ext4, 16, uniqueLabel("Home"));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, test::LoopFs::ext4, 16, uniqueLabel("Other"));
    const auto listed = [](const QString& name, const QString& url, bool isRoot) {
        MountedVolume v;
        v.id = QStringLiteral("name:") + name;
        v.name = name;
        v.url = url;
        v.isRoot = isRoot;
        return v;
    };
    // The start-up disk is marked by isRoot and not by its path, so here the home volume carries
    // the mark while the entry for / does not. The test files in folder_ belong to the / entry,
    // the other two to their loop volumes.
    const QList<MountedVolume> table = {listed(QStringLiteral("/"), QStringLiteral("/"), false),
                                        listed(home->label(), home->mountPoint(), true),
                                        listed(other->label(), other->mountPoint(), false)};
    test::FakeMountedVolumes disks(table);
    test::Installed<MountedVolumes> installed(&disks);

    const QStringList files = {
        place(MediaSample::sound, folder_.filePath(QStringLiteral("root take.wav"))),
        place(MediaSample::sound, home->path(QStringLiteral("anna/home take.wav"))),
        place(MediaSample::sound, other->path(QStringLiteral("Rushes/other take.wav")))};
    ArchiveManifest m = manifestNamed(QStringLiteral("Round"));
    for (const QString& file : files) {
        m.entries.append(entry(linkIn(m, QFileInfo(file).fileName()), file));
    }
    writeDocument(m, {}, folder_.path());

    const Document doc = parse(written(QStringLiteral("Round")));
    ASSERT_EQ(doc.error, QString());
    ASSERT_EQ(doc.assets.size(), 3);
    // From here on this list hides the fixture's method of the same name, so the document has to
    // be located before this line.
    const QStringList written = {pathOfURL(doc.assets[0].src), pathOfURL(doc.assets[1].src),
                                 pathOfURL(doc.assets[2].src)};
    // The first two paths stay as they are on this machine. The third has its mount point replaced
    // by /Volumes and the label of the disk.
    EXPECT_EQ(written, (QStringList{files[0], files[1],
                                    QStringLiteral("/Volumes/") + other->label() +
                                        QStringLiteral("/Rushes/other take.wav")}));
    for (int i = 0; i < 3; ++i) {
        // The way back must undo that replacement: the third path turns from its /Volumes form
        // into the actual mount point again.
        EXPECT_EQ(DiskPaths::toLocal(written[i]), files[i]);
    }
}

TEST_F(FCPXMLWriterTest, AWriteThatFailsKeepsTheEarlierFileWhole) {
    REQUIRE_MEDIA_TOOLS();
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 16, uniqueLabel("Full"));
    const QString archive = disk->path(QStringLiteral("Moravela Archive/Lib"));
    ArchiveManifest m = manifestNamed(QStringLiteral("Lib"));
    m.entries = {entry(linkIn(m, "a.wav"), place(MediaSample::sound, archive + "/a.wav"))};
    writeDocument(m, {}, archive);
    const QString path = archive + QStringLiteral("/Lib.fcpxml");
    // This first document is the reference for both failures below. The assertion makes sure it
    // really lists the sound file, since two empty reads would also compare equal.
    const QByteArray before = test::readFile(path);
    ASSERT_TRUE(before.contains("a.wav"));

    // A longer document on a full disk.
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("take %1.wav").arg(i);
        m.entries.push_back(
            entry(linkIn(m, name), place(MediaSample::sound, archive + "/" + name)));
    }
    // The filler comes after all samples are copied, because they need room on the same small
    // volume. What no longer fits is the longer document with its 41 entries.
    test::DiskFiller filler(disk->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());
    writeDocument(m, {}, archive);
    // The old bytes can survive only if the writer does not truncate the existing file before the
    // new content is complete.
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(QDir(archive).entryList({QStringLiteral("*.fcpxml*")}),
              QStringList{QStringLiteral("Lib.fcpxml")});

    // A folder nothing can be written in.
    test::ImmutableFolder locked(archive);
    if (!locked.ok()) {
        // By this point the full-disk checks have already run, so the skip gives up the
        // locked-folder part alone.
        GTEST_SKIP() << "chattr +i is not available here";
    }
    // Room is made again so that the locked folder is the one reason left for the write to fail.
    // The filler lies outside that folder and can still be emptied while it is locked.
    filler.empty();
    writeDocument(m, {}, archive);
    EXPECT_EQ(test::readFile(path), before);
}

}  // namespace
}  // namespace moravela
