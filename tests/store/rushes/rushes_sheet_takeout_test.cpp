// A take-out through the rushes sheet on one ext4 disk that holds the libraries and the
// archive, with real media: the disk cannot clone, so with "Move instead of copying" the rushes
// only it holds are moved into the archive folder. What the result screen says, the FCPXML
// file, the inventory's fingerprints and the archive check, after the take-out and after its
// undo, with the move and the FCPXML file on and off.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "engines/checks/ArchiveVerifier.h"
#include "engines/trash/MoraTrash.h"
#include "formats/FCPXMLWriter.h"
#include "model/Formatting.h"
#include "platform/Volumes.h"
#include "support/FcpxmlDocument.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/MediaFiles.h"
#include "support/RushExportFixture.h"
#include "support/RushesHarness.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::MediaSample;
using test::rushes::Harness;
using test::rushes::Scene;
using test::rushes::snapshot;
using State = VerifyResult::State;

// One sample per content of the scene, made once.
class Samples {
  public:
    static const Samples& get() {
        static const Samples samples;
        return samples;
    }
    QByteArray of(MediaSample sample) const { return bytes_.value(int(sample)); }
    bool ok() const { return bytes_.size() == 5; }

  private:
    Samples() {
        const struct {
            MediaSample sample;
            const char* name;
        } made[] = {
            {MediaSample::movieWithSound, "movie.mov"}, {MediaSample::silentMovie, "silent.mov"},
            {MediaSample::sound, "sound.wav"},          {MediaSample::soundWithCover, "cover.mp3"},
            {MediaSample::still, "still.png"},
        };
        for (const auto& m : made) {
            const QString path = dir_.filePath(QString::fromLatin1(m.name));
            if (test::makeMedia(m.sample, path)) {
                bytes_.insert(int(m.sample), test::readFile(path));
            }
        }
    }
    QTemporaryDir dir_;
    QHash<int, QByteArray> bytes_;
};

// The scene with real media in place of its seeded bytes, each content its own sample, so that
// the FCPXML writer reads every video and sound file. The contents stay apart as before: the
// interview (three names in Alpha, one in Beta), the B-roll, the drone shot, the shared shot.
Scene mediaScene(const QString& disk) {
    Scene scene = test::rushes::makeScene(disk, 4096);
    const Samples& samples = Samples::get();
    const struct {
        MediaSample sample;
        QStringList paths;
    } contents[] = {
        {MediaSample::movieWithSound,
         {scene.interview(), scene.interviewCopy(), scene.interview2(), scene.betaTake()}},
        {MediaSample::silentMovie, {scene.broll()}},
        {MediaSample::sound, {scene.droneSource()}},
        {MediaSample::soundWithCover, {scene.sharedSource()}},
        {MediaSample::still, {scene.still()}},
    };
    for (const auto& content : contents) {
        for (const QString& path : content.paths) {
            EXPECT_TRUE(test::writeFile(path, samples.of(content.sample))) << path.toStdString();
        }
    }
    return scene;
}

qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

QStringList lineTexts(const RushesSheet& sheet) {
    QStringList texts;
    if (const std::optional<RushesSheet::Outcome> outcome = sheet.outcome()) {
        for (const RushesSheet::Line& line : outcome->lines) {
            texts.append(line.text);
        }
    }
    return texts;
}

// The files the archive folder's FCPXML names, as local paths; none without the file.
std::optional<QStringList> fcpxmlFiles(const QString& folder) {
    const QString path = folder + QLatin1Char('/') + FCPXMLWriter::fileName("Alpha");
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    const test::fcpxml::Document doc = test::fcpxml::parse(path);
    EXPECT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
    EXPECT_EQ(doc.eventName, "Alpha");
    EXPECT_EQ(doc.clips.size(), doc.assets.size());
    QStringList files;
    for (const test::fcpxml::Asset& asset : doc.assets) {
        const QString stored = test::fcpxml::pathOfURL(asset.src);
        files.append(DiskPaths::toLocal(stored).value_or(stored));
    }
    files.sort();
    return files;
}

QList<VerifyResult> verify(const QString& folder) {
    CancelToken token;
    RushProgress progress;
    return ArchiveVerifier::verify(folder, token, progress);
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Mend: with "Move instead of copying" the result screen said every rush taken out was in the
// Moravela trash and that its space would be freed, the ticked FCPXML option wrote no file,
// the inventory listed no fingerprint for the moved files, and after the undo the archive
// check found them all damaged or missing.
TEST(RushesTakeOut, OnTheArchivesOwnDiskTheResultTheFcpxmlTheInventoryAndTheCheckAgree) {
    MORAVELA_REQUIRE_FFMPEG();
    ASSERT_TRUE(Samples::get().ok()) << "ffmpeg could not make the samples";
    struct Case {
        const char* name;
        bool move;
        bool fcpxml;
    };
    const Case cases[] = {
        {"moved, with FCPXML", true, true},
        {"moved, without FCPXML", true, false},
        {"copied, with FCPXML", false, true},
        {"copied, without FCPXML", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 800, test::uniqueLabel("rsmove"));
        const Scene scene = mediaScene(disk->mountPoint());
        h.catalogue(scene);
        const QMap<QString, QString> before = snapshot(scene);
        const QString archive = disk->path("Moravela Archive/Alpha");
        const QString interview = archive + "/Interview.mov";
        const QString broll = archive + "/Broll.mov";
        const QString still = archive + "/Still.jpg";
        const QString drone = archive + "/Drone.mov";
        const QString shared = archive + "/Shared.mov";
        const qint64 i = sizeOf(scene.interview());
        const qint64 b = sizeOf(scene.broll());
        const qint64 s = sizeOf(scene.still());
        const qint64 d = sizeOf(scene.droneSource());
        const qint64 sh = sizeOf(scene.sharedSource());

        std::unique_ptr<RushesSheet> sheet = h.open({h.alpha.id()});
        ASSERT_TRUE(Harness::loaded(*sheet));
        sheet->setMode(RushMode::moveOut);
        sheet->setMoveInstead(c.move);
        sheet->setWriteFCPXML(c.fcpxml);
        ASSERT_TRUE(Harness::settled(*sheet));
        ASSERT_TRUE(sheet->state().sameDiskNoClone) << "ext4 makes no clones";
        ASSERT_TRUE(sheet->canStart()) << sheet->state().spaceIssues.join('\n').toStdString();
        ASSERT_TRUE(h.ran(*sheet));
        const RushesSheet::State& st = sheet->state();
        ASSERT_TRUE(st.result && st.linkReport);
        EXPECT_TRUE(st.result->errors.isEmpty()) << st.result->errors.join('\n').toStdString();
        EXPECT_TRUE(st.linkReport->errors.isEmpty())
            << st.linkReport->errors.join('\n').toStdString();

        // What the result screen says is what happened. The interview's two other names are
        // replaced by links and go to the trash either way; moved files go only into the
        // archive folder, so only the trash's files free space once it is emptied.
        const std::optional<RushesSheet::Outcome> outcome = sheet->outcome();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->ok);
        EXPECT_EQ(outcome->title, "7 rushes taken out of the library");
        QStringList expected;
        int trashed = 0;
        if (c.move) {
            // Beta links the shared shot too: it is copied, never moved away from Beta.
            expected = {
                trf("%d moved (same disk, instant) · %@", 4, byteCountText(i + b + s + d)),
                trf("%d rushes copied into the archive and checked one by one (%@).", 1,
                    byteCountText(sh)),
                trf("%d duplicates were not copied: the archive keeps one copy of each.", 2),
                trf("%d rushes were removed from the library: they are now in the Moravela "
                    "trash, and the library points to their copy in the archive. %@ will be "
                    "freed when you empty the Moravela trash.",
                    2, byteCountText(2 * i)),
                trf("%d rushes were moved from the library into the archive folder on the same "
                    "disk, and the library points to them there. None of them went to the "
                    "Moravela trash: the library is %@ lighter, and the disk's free space stays "
                    "the same.",
                    3, byteCountText(i + b + s)),
                trf("%d rushes that were already outside the library now point to the archive.", 2),
                tr("Changed your mind? “Undo” puts everything back in the library as before."),
            };
            trashed = 2;
        } else {
            expected = {
                trf("%d rushes copied into the archive and checked one by one (%@).", 5,
                    byteCountText(i + b + s + d + sh)),
                trf("%d duplicates were not copied: the archive keeps one copy of each.", 2),
                trf("%d rushes were removed from the library: they are now in the Moravela "
                    "trash, and the library points to their copy in the archive. %@ will be "
                    "freed when you empty the Moravela trash.",
                    5, byteCountText(3 * i + b + s)),
                trf("%d rushes that were already outside the library now point to the archive.", 2),
                tr("Changed your mind? “Undo” puts everything back in the library as before."),
            };
            trashed = 5;
        }
        EXPECT_EQ(lineTexts(*sheet), expected);
        EXPECT_EQ(MoraTrash::read().size(), trashed);
        EXPECT_EQ(QFileInfo::exists(scene.droneSource()), !c.move);

        // The inventory lists every file with its fingerprint.
        const QHash<QString, QStringList> rows = test::exportrun::inventoryRows(archive);
        EXPECT_EQ(sorted(rows.keys()),
                  sorted({"Interview.mov", "Broll.mov", "Still.jpg", "Drone.mov", "Shared.mov"}));
        for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
            SCOPED_TRACE(row.key().toStdString());
            EXPECT_EQ(row.value().value(3), test::sha256sum(archive + "/" + row.key()));
        }

        // The FCPXML names each video and sound file where the library links it from now.
        if (c.fcpxml) {
            EXPECT_EQ(fcpxmlFiles(archive), sorted({interview, broll, drone, shared}));
        } else {
            EXPECT_TRUE(QDir(archive).entryList({"*.fcpxml"}, QDir::Files).isEmpty());
        }

        const QList<VerifyResult> checked = verify(archive);
        EXPECT_EQ(checked.size(), 5);
        for (const VerifyResult& r : checked) {
            EXPECT_EQ(r.state, State::ok) << r.name.toStdString();
        }

        sheet->undo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return st.undoReport.has_value(); }, 60000));
        EXPECT_TRUE(st.undoReport->errors.isEmpty())
            << st.undoReport->errors.join('\n').toStdString();
        EXPECT_EQ(snapshot(scene), before);

        // After the undo the moved files are back where they came from, whole: the check says
        // so, and nothing is damaged or missing.
        QHash<QString, VerifyResult> after;
        for (const VerifyResult& r : verify(archive)) {
            after.insert(r.name, r);
        }
        EXPECT_EQ(after.size(), 5);
        const struct {
            const char* name;
            State state;
            bool inLibrary;
        } states[] = {
            {"Interview.mov", c.move ? State::movedBack : State::ok, c.move},
            {"Broll.mov", c.move ? State::movedBack : State::ok, c.move},
            {"Still.jpg", c.move ? State::movedBack : State::ok, c.move},
            {"Drone.mov", c.move ? State::movedBack : State::ok, false},
            {"Shared.mov", State::ok, false},
        };
        for (const auto& expect : states) {
            SCOPED_TRACE(expect.name);
            const VerifyResult r = after.value(QString::fromLatin1(expect.name));
            EXPECT_EQ(r.state, expect.state);
            EXPECT_EQ(r.inLibrary, expect.inLibrary);
        }
        if (c.fcpxml) {
            const QStringList back =
                c.move ? QStringList{scene.interview(), scene.broll(), scene.droneSource(), shared}
                       : QStringList{interview, broll, drone, shared};
            EXPECT_EQ(fcpxmlFiles(archive), sorted(back));
        }
    }
}

// Stopped before the take-out, the files recorded to be moved are still in place: the result
// says so, and the FCPXML names them where they are.
TEST(RushesTakeOut, FilesNotMovedBecauseTheTakeOutStoppedAreSaidToBeStillInPlace) {
    MORAVELA_REQUIRE_FFMPEG();
    ASSERT_TRUE(Samples::get().ok()) << "ffmpeg could not make the samples";
    Harness h;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 800, test::uniqueLabel("rsnomove"));
    const Scene scene = mediaScene(disk->mountPoint());
    h.catalogue(scene);
    const QMap<QString, QString> before = snapshot(scene);
    const QString archive = disk->path("Moravela Archive/Alpha");
    std::unique_ptr<RushesSheet> sheet = h.open({h.alpha.id()});
    ASSERT_TRUE(Harness::loaded(*sheet));
    sheet->setMode(RushMode::moveOut);
    ASSERT_TRUE(Harness::settled(*sheet));
    // The start's check passes; the one after the copy finds the editor.
    h.running.startFinalCutAtQuery(h.running.queries() + 2);
    ASSERT_TRUE(h.ran(*sheet));
    const RushesSheet::State& st = sheet->state();
    ASSERT_TRUE(st.result);
    EXPECT_FALSE(st.linkReport);
    ASSERT_EQ(st.result->moved, 4);
    EXPECT_EQ(snapshot(scene), before);
    const QStringList texts = lineTexts(*sheet);
    EXPECT_TRUE(
        texts.contains(trf("%d rushes on the archive's disk were not moved into the "
                           "archive yet (%@): they are still where they were.",
                           4, byteCountText(st.result->movedBytes))))
        << texts.join('\n').toStdString();
    EXPECT_FALSE(texts.join('\n').contains("moved (same disk, instant)"));
    EXPECT_EQ(fcpxmlFiles(archive), sorted({scene.interview(), scene.broll(), scene.droneSource(),
                                            archive + "/Shared.mov"}));
    h.running.setFinalCutRunning(false);
}

}  // namespace
}  // namespace moravela
