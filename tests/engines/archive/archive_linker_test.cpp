// Taking rushes out into the archive, bringing them back and undoing either, on real loop
// volumes (the archive on the library's disk and on another), with the refusals and the
// faults that must lose nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <iostream>
#include <thread>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinkScene.h"
#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/RushBringIn.h"
#include "engines/copy/RushExporter.h"
#include "model/Localization.h"
#include "support/DiskFaults.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::links::lostOriginals;
using test::links::makeLinkedScene;
using test::links::makeScene;
using test::links::Scene;
using test::links::snapshot;

constexpr qint64 MiB = 1024 * 1024;
const QSet<RushKind> kAllKinds = {RushKind::video, RushKind::photo, RushKind::audio,
                                  RushKind::other};

// Disks are told apart by name in the paths written into libraries: test processes that run
// at the same time must not give two disks one name.
QString label(const char* name) {
    return QString::fromLatin1(name) + QString::number(::getpid() % 100000);
}

QString nameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

BringInReport bringIn(const Scene& s) {
    RushProgress progress;
    CancelToken token;
    return RushBringIn::run(s.rushes(), kAllKinds, progress, token);
}

// Fills the disk holding folder until nothing more can be written, even by root.
struct Disks {
    const char* name;
    test::LoopFs library;
    bool sameDisk;
    test::LoopFs archive;
};

class LinkRoundTrip : public ::testing::TestWithParam<Disks> {
  protected:
    test::TempHome home;
};

// take-out -> second take-out -> undo -> bring-in -> undo, checking each step's counts and, at
// the end, every SHA-256 and every link text against the start.
TEST_P(LinkRoundTrip, EveryStepCanBeTakenBackExactly) {
    const Disks d = GetParam();
    MORAVELA_REQUIRE_LOOP_VOLUME(libraryDisk, d.library, 160, label("Rushes"));
    std::unique_ptr<test::LoopVolume> otherDisk;
    if (!d.sameDisk) {
        MORAVELA_REQUIRE_LOOP_VOLUME(archiveDisk, d.archive, 160, label("Vault"));
        otherDisk = std::move(archiveDisk);
    }
    const QString archiveRoot = d.sameDisk ? libraryDisk->mountPoint() : otherDisk->mountPoint();
    const Scene s = makeScene(libraryDisk->mountPoint(), archiveRoot, d.sameDisk);
    const QMap<QString, QString> before = snapshot(s);

    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_TRUE(out.errors.isEmpty()) << out.errors.join('\n').toStdString();
    const int moves = d.sameDisk ? 2 : 0;
    EXPECT_EQ(out.takenOut, 2 + moves / 2);
    EXPECT_EQ(out.repointed, 1 + moves / 2);
    EXPECT_EQ(out.linked, out.takenOut + out.repointed);
    EXPECT_EQ(out.moved, moves);
    qint64 freed = s.sizes[s.item("A.mov")] + s.sizes[s.item("E.wav")];
    if (d.sameDisk) {
        freed += s.sizes[s.item("C.mov")];
    }
    EXPECT_EQ(out.freed, freed);
    // What went to the trash; a file moved into the archive on its own disk did not.
    EXPECT_EQ(out.trashed, 2);
    EXPECT_EQ(out.trashedBytes, s.sizes[s.item("A.mov")] + s.sizes[s.item("E.wav")]);
    for (const QString& linkPath : s.linkPaths) {
        ASSERT_TRUE(SafeFs::isSymlink(linkPath)) << linkPath.toStdString();
        // Written as the other platform reads it, and leading to the copy here.
        EXPECT_EQ(QFile::decodeName(*SafeFs::readLink(linkPath)),
                  DiskPaths::toStored(s.copy(nameOf(linkPath))).value());
        EXPECT_EQ(test::sha256sum(s.copy(nameOf(linkPath))),
                  s.originalSha.value(linkPath, s.originalSha.value(s.footage(nameOf(linkPath)))));
    }
    EXPECT_EQ(MoraTrash::read().size(), 2);
    EXPECT_TRUE(ArchiveLinker::canUndo());
    const QList<ArchiveLinkBatch> logAfterTakeOut = ArchiveLinker::loadLog();
    ASSERT_EQ(logAfterTakeOut.size(), 1);
    EXPECT_EQ(logAfterTakeOut[0].entries.size(), out.linked);

    const ArchiveLinkReport again = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_EQ(again.linked, 0);
    EXPECT_EQ(again.alreadyLinked, s.linkPaths.size());
    EXPECT_TRUE(again.errors.isEmpty()) << again.errors.join('\n').toStdString();
    EXPECT_EQ(ArchiveLinker::loadLog(), logAfterTakeOut) << "no batch for a run that did nothing";

    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(undone.report.linked, out.linked);
    EXPECT_EQ(undone.libraries, QSet<QString>{s.libraryID});
    EXPECT_EQ(snapshot(s), before);
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    EXPECT_FALSE(ArchiveLinker::canUndo());
    EXPECT_EQ(ArchiveLinker::undoLast().report, ArchiveLinkReport{}) << "undone once only";

    const BringInReport in = bringIn(s);
    EXPECT_TRUE(in.errors.isEmpty()) << in.errors.join('\n').toStdString();
    EXPECT_EQ(in.broughtIn, s.outside.size());
    EXPECT_EQ(in.alreadyInside, s.linkPaths.size() - s.outside.size());
    for (const QString& footage : s.outside) {
        const QString linkPath = s.item(nameOf(footage));
        EXPECT_FALSE(SafeFs::isSymlink(linkPath));
        EXPECT_EQ(test::sha256sum(linkPath), s.originalSha[footage]);
    }
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty());
    EXPECT_EQ(snapshot(s).value(s.outside.first()), before.value(s.outside.first()));

    const ArchiveLinker::UndoResult undoneIn = ArchiveLinker::undoLast();
    EXPECT_TRUE(undoneIn.report.errors.isEmpty())
        << undoneIn.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
    // The brought-in copies went to the trash, not away.
    EXPECT_EQ(MoraTrash::read().size(), s.outside.size());
    for (const TrashItem& item : MoraTrash::read()) {
        EXPECT_EQ(item.reason, tr("Bring-in undone"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, LinkRoundTrip,
    ::testing::Values(Disks{"ext4", test::LoopFs::ext4, true, test::LoopFs::ext4},
                      Disks{"btrfs", test::LoopFs::btrfs, true, test::LoopFs::btrfs},
                      Disks{"ext4ToBtrfs", test::LoopFs::ext4, false, test::LoopFs::btrfs},
                      Disks{"btrfsToExt4", test::LoopFs::btrfs, false, test::LoopFs::ext4}),
    [](const ::testing::TestParamInfo<Disks>& info) { return std::string(info.param.name); });

class ArchiveLinkerTest : public ::testing::Test {
  protected:
    test::TempHome home;
    QTemporaryDir work;
    QString at(const QString& relative) const { return work.path() + QLatin1Char('/') + relative; }
};

TEST_F(ArchiveLinkerTest, AMovedPackageIsRebased) {
    const Scene s = makeScene(at("old"), at("vault"), true);
    const QString moved = at("new/Film.fcpbundle");
    QDir().mkpath(at("new"));
    ASSERT_TRUE(QDir().rename(s.library, moved));
    // The footage the relative link led to moves along with the package's folder, so the
    // link no longer leads to the file the manifest recorded as to be moved.
    ASSERT_TRUE(QDir().rename(at("old/Footage"), at("new/Footage")));

    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, {{s.libraryID, moved}});
    EXPECT_EQ(out.linked, 4) << out.errors.join('\n').toStdString();
    EXPECT_EQ(out.errors,
              QStringList{QStringLiteral("D.mov: ") + message(ArchiveLinkError::changed)});
    const QString media = moved + QStringLiteral("/Day 1/Original Media/");
    for (const char* name : {"A.mov", "B.mov", "C.mov", "E.wav"}) {
        EXPECT_TRUE(SafeFs::isSymlink(media + QLatin1String(name))) << name;
    }
    EXPECT_EQ(QFile::decodeName(*SafeFs::readLink(media + "D.mov")),
              QStringLiteral("../../../Footage/D.mov"));
    EXPECT_FALSE(QFileInfo::exists(s.library));
}

// The refusals of the take-out, the undo and the bring-in: the item is left as it was and the
// error line names it.
TEST_F(ArchiveLinkerTest, RefusalsLeaveTheItemUntouched) {
    enum class Run { takeOut, undo, bringIn };
    struct Case {
        const char* name;
        Run run;
        QString file;
        ArchiveLinkError error;
        std::function<void(const Scene&)> setUp;
    };
    const auto rewrite = [](const QString& path, const QByteArray& data) {
        QFile::remove(path);
        test::links::put(path, data);
    };
    const Case cases[] = {
        {"archive copy of another size", Run::takeOut, "A.mov", ArchiveLinkError::archiveMissing,
         [&](const Scene& s) { rewrite(s.copy("A.mov"), "short"); }},
        {"archive copy gone", Run::takeOut, "B.mov", ArchiveLinkError::archiveMissing,
         [](const Scene& s) { QFile::remove(s.copy("B.mov")); }},
        {"item of another size", Run::takeOut, "A.mov", ArchiveLinkError::changed,
         [&](const Scene& s) { rewrite(s.item("A.mov"), "edited"); }},
        {"same size, other content", Run::takeOut, "A.mov", ArchiveLinkError::changed,
         [&](const Scene& s) {
             QByteArray data = test::readFile(s.item("A.mov"));
             data[static_cast<qsizetype>(data.size() / 2)] ^= 0x5a;
             rewrite(s.item("A.mov"), data);
         }},
        {"same size, last byte differs", Run::takeOut, "A.mov", ArchiveLinkError::changed,
         [&](const Scene& s) {
             QByteArray data = test::readFile(s.item("A.mov"));
             data[data.size() - 1] ^= 0x01;
             rewrite(s.item("A.mov"), data);
         }},
        {"same size, small file's first byte differs", Run::takeOut, "E.wav",
         ArchiveLinkError::changed,
         [&](const Scene& s) {
             QByteArray data = test::readFile(s.item("E.wav"));
             data[0] ^= 0x01;
             rewrite(s.item("E.wav"), data);
         }},
        {"item gone", Run::takeOut, "E.wav", ArchiveLinkError::changed,
         [](const Scene& s) { QFile::remove(s.item("E.wav")); }},
        {"link now leads to another file than the one to move", Run::takeOut, "D.mov",
         ArchiveLinkError::changed,
         [&](const Scene& s) {
             test::links::put(s.footage("Other.mov"), test::readFile(s.footage("D.mov")));
             QFile::remove(s.item("D.mov"));
             test::symlinkTo(s.footage("Other.mov"), s.item("D.mov"));
         }},
        {"link changed since the take-out", Run::undo, "B.mov", ArchiveLinkError::notLink,
         [](const Scene& s) {
             ArchiveLinker::link({s.source()}, s.paths());
             SafeFs::replaceSymlink(s.item("B.mov"), "/elsewhere/B.mov");
         }},
        {"former place of a moved file taken", Run::undo, "D.mov", ArchiveLinkError::archiveMissing,
         [](const Scene& s) {
             ArchiveLinker::link({s.source()}, s.paths());
             test::links::put(s.footage("D.mov"), "a new file");
         }},
        {"no longer a link", Run::bringIn, "B.mov", ArchiveLinkError::notLink,
         [](const Scene& s) {
             QFile::remove(s.item("B.mov"));
             test::links::put(s.item("B.mov"), "replaced by hand");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const Scene s = makeScene(folder.path() + "/lib", folder.path() + "/vault", true);
        ArchiveLinker::saveLog({});
        c.setUp(s);
        const QString linkPath = s.item(c.file);
        QList<RushItem> items;
        QList<LibraryRushes> rushes = s.rushes();
        const QMap<QString, QString> before = snapshot(s);
        QStringList errors;
        switch (c.run) {
            case Run::takeOut:
                errors = ArchiveLinker::link({s.source()}, s.paths()).errors;
                break;
            case Run::undo:
                errors = ArchiveLinker::undoLast().report.errors;
                break;
            case Run::bringIn: {
                // The inventory was taken before the item changed.
                RushItem item;
                item.libraryID = s.libraryID;
                item.linkPath = linkPath;
                item.fileName = c.file;
                item.sourcePath = s.footage(c.file);
                item.size = s.sizes[linkPath];
                item.kind = RushKind::video;
                item.available = true;
                RushProgress progress;
                CancelToken token;
                errors = RushBringIn::run({{s.libraryID, "Film", s.library, {item}}}, kAllKinds,
                                          progress, token)
                             .errors;
                break;
            }
        }
        EXPECT_TRUE(errors.contains(c.file + QStringLiteral(": ") + message(c.error)))
            << errors.join('\n').toStdString();
        EXPECT_EQ(snapshot(s).value(linkPath), before.value(linkPath));
        EXPECT_TRUE(test::links::leftovers(s.media).isEmpty());
    }
}

// A take-out limited to some link paths leaves the other items of the manifest inside; its
// batch is named in the report, and an undo of another batch changes nothing.
TEST_F(ArchiveLinkerTest, OnlyTheChosenItemsAndOnlyTheChosenBatch) {
    const Scene s = makeScene(at("lib"), at("vault"), false);
    const QString chosen = s.item("A.mov");
    const ArchiveLinkReport out =
        ArchiveLinker::link({s.source()}, s.paths(), QSet<QString>{chosen});
    EXPECT_EQ(out.linked, 1) << out.errors.join('\n').toStdString();
    ASSERT_TRUE(out.batch);
    EXPECT_TRUE(SafeFs::isSymlink(chosen));
    EXPECT_FALSE(SafeFs::isSymlink(s.item("E.wav"))) << "archived, but not chosen";

    const ArchiveLinker::UndoResult other = ArchiveLinker::undoLast(QUuid::createUuid());
    EXPECT_TRUE(other.otherBatchLast);
    EXPECT_EQ(other.report, ArchiveLinkReport{});
    EXPECT_TRUE(SafeFs::isSymlink(chosen));

    const ArchiveLinker::UndoResult own = ArchiveLinker::undoLast(*out.batch);
    EXPECT_FALSE(own.otherBatchLast);
    EXPECT_EQ(own.report.linked, 1);
    EXPECT_FALSE(SafeFs::isSymlink(chosen));
}

TEST_F(ArchiveLinkerTest, BringInFollowsOnlyALinkThatStillLeadsToItsSource) {
    const Scene s = makeScene(at("lib"), at("vault"), false);
    QList<LibraryRushes> rushes = s.rushes();
    // Re-pointed by someone else after the inventory was taken.
    test::links::put(at("elsewhere/B.mov"), "not the rush");
    ASSERT_EQ(SafeFs::replaceSymlink(s.item("B.mov"), QFile::encodeName(at("elsewhere/B.mov"))), 0);
    RushProgress progress;
    CancelToken token;
    const BringInReport report = RushBringIn::run(rushes, kAllKinds, progress, token);
    EXPECT_EQ(report.broughtIn, 0);
    EXPECT_EQ(report.errors,
              QStringList{QStringLiteral("B.mov: ") + message(ArchiveLinkError::notLink)});
    EXPECT_TRUE(SafeFs::isSymlink(s.item("B.mov")));
    EXPECT_TRUE(ArchiveLinker::loadLog().isEmpty()) << "a run that changed nothing leaves none";
}

// In this process: a child process per file would take longer than the run itself.
QString contentHash(const QString& path) {
    const Result<QString> hash = RushExporter::fingerprint(path, nullptr, CancelToken());
    return hash ? *hash : QStringLiteral("unreadable");
}

// Copies are flushed and read back in groups of many files: a run longer than one group
// brings every rush in, a failure inside a group concerns that rush alone and the errors come
// in the order of the rushes.
TEST_F(ArchiveLinkerTest, ManyRushesComeInGroupByGroup) {
    const Scene s = makeScene(at("lib"), at("vault"), false);
    constexpr int kCount = 150;
    for (int i = 0; i < kCount; ++i) {
        const QString name = QStringLiteral("S%1.mov").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(test::links::put(s.footage(name), test::randomBytes(8192 + i, 700 + i)));
        test::symlinkTo(s.footage(name), s.item(name));
    }
    QMap<QString, QByteArray> texts;
    for (int i = 0; i < kCount; ++i) {
        const QString name = QStringLiteral("S%1.mov").arg(i, 3, 10, QLatin1Char('0'));
        texts.insert(name, SafeFs::readLink(s.item(name)).value_or(QByteArray()));
    }
    const QList<LibraryRushes> rushes = s.rushes();
    // Two rushes of different groups can no longer be read when their turn comes.
    ASSERT_TRUE(QFile::remove(s.footage("S010.mov")));
    ASSERT_TRUE(QFile::remove(s.footage("S100.mov")));
    RushProgress progress;
    CancelToken token;
    const BringInReport in = RushBringIn::run(rushes, kAllKinds, progress, token);
    const QString unreadable = Failure(RushExportError::unreadable).message();
    EXPECT_EQ(in.errors, (QStringList{QStringLiteral("S010.mov: ") + unreadable,
                                      QStringLiteral("S100.mov: ") + unreadable}));
    EXPECT_EQ(in.broughtIn, kCount - 2 + 1);
    EXPECT_EQ(progress.done(), progress.total() - 2 * (8192 + 10) - 2 * (8192 + 100));
    for (int i = 0; i < kCount; ++i) {
        const QString name = QStringLiteral("S%1.mov").arg(i, 3, 10, QLatin1Char('0'));
        if (i == 10 || i == 100) {
            EXPECT_TRUE(SafeFs::isSymlink(s.item(name))) << name.toStdString();
        } else {
            EXPECT_EQ(contentHash(s.item(name)), contentHash(s.footage(name)))
                << name.toStdString();
        }
    }
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
    EXPECT_EQ(ArchiveLinker::loadLog().last().entries.size(), kCount - 2 + 1);
    ArchiveLinker::undoLast();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        EXPECT_EQ(SafeFs::readLink(s.item(it.key())), it.value()) << it.key().toStdString();
    }
}

TEST_F(ArchiveLinkerTest, BothFingerprintsMissingIsNoEvidence) {
    Scene s = makeScene(at("lib"), at("vault"), false);
    // A folder of the manifest's size where the file was: it cannot be fingerprinted, and
    // neither can the archive copy made the same.
    ArchiveManifest manifest = *ArchiveManifest::read(s.archive);
    QFile::remove(s.item("E.wav"));
    QFile::remove(s.copy("E.wav"));
    QDir().mkpath(s.item("E.wav"));
    QDir().mkpath(s.copy("E.wav"));
    const qint64 folderSize = QFileInfo(s.item("E.wav")).size();
    for (ManifestEntry& e : manifest.entries) {
        if (e.linkPath == s.item("E.wav")) {
            e.size = folderSize;
        }
    }
    manifest.write(s.archive);
    const ArchiveLinkReport report = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_TRUE(SafeFs::isDirectory(s.item("E.wav")));
    EXPECT_FALSE(SafeFs::isSymlink(s.item("E.wav")));
    EXPECT_EQ(report.linked, 2);
}

TEST_F(ArchiveLinkerTest, ALinkThatCannotBeMadePutsTheFileBack) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    const QMap<QString, QString> before = snapshot(s);
    ArchiveLinker::testing::ScopedHooks hooks(
        {[&](const QString& linkPath) {
             return linkPath == s.item("A.mov") || linkPath == s.item("C.mov") ? EIO : 0;
         },
         {}});
    const ArchiveLinkReport report = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_TRUE(report.errors.contains(QStringLiteral("A.mov: ") + systemErrorText(EIO)));
    EXPECT_TRUE(report.errors.contains(QStringLiteral("C.mov: ") + systemErrorText(EIO)));
    EXPECT_EQ(snapshot(s).value(s.item("A.mov")), before.value(s.item("A.mov")));
    EXPECT_EQ(snapshot(s).value(s.item("C.mov")), before.value(s.item("C.mov")));
    EXPECT_FALSE(QFileInfo::exists(s.copy("C.mov"))) << "the moved file came back";
    for (const TrashItem& item : MoraTrash::read()) {
        EXPECT_NE(item.originalPath, s.item("A.mov"));
    }
    EXPECT_EQ(report.linked, 3);
    EXPECT_TRUE(lostOriginals(s).isEmpty());
}

// The log cannot be written when the run starts: nothing is changed, one line says why.
TEST_F(ArchiveLinkerTest, ASupportFolderThatCannotBeWrittenStopsBeforeAnyChange) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    const Scene other = makeScene(at("lib2"), at("vault2"), false, "Short");
    const QMap<QString, QString> before = snapshot(s);
    QList<LibraryRushes> rushes = other.rushes();
    {
        test::ImmutableFolder locked(QFileInfo(ArchiveLinkLog::path()).absolutePath());
        if (!locked.ok()) {
            GTEST_SKIP() << "needs root and chattr";
        }
        const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
        ASSERT_EQ(out.errors.size(), 1) << out.errors.join('\n').toStdString();
        EXPECT_TRUE(out.errors[0].startsWith(QStringLiteral("archive-link-log.json: ")));
        EXPECT_EQ(out.linked, 0);
        RushProgress progress;
        CancelToken token;
        const BringInReport in = RushBringIn::run(rushes, kAllKinds, progress, token);
        EXPECT_EQ(in.errors.size(), 1);
        EXPECT_EQ(in.broughtIn, 0);
        EXPECT_EQ(snapshot(s), before);
    }
    EXPECT_TRUE(SafeFs::isSymlink(other.item("B.mov")));
    EXPECT_TRUE(test::links::leftovers(other.media).isEmpty());
}

// The log becomes unwritable during the run: the change being made when that happened stays
// (its file is in the trash with its record), nothing more is changed, one line says so.
TEST_F(ArchiveLinkerTest, ALogThatFailsMidRunStopsBeforeTheNextChange) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    std::unique_ptr<test::ImmutableFolder> locked;
    int links = 0;
    ArchiveLinker::testing::ScopedHooks hooks(
        {[&](const QString&) {
             if (++links == 2) {
                 locked = std::make_unique<test::ImmutableFolder>(
                     QFileInfo(ArchiveLinkLog::path()).absolutePath());
             }
             return 0;
         },
         {}});
    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    if (!locked || !locked->ok()) {
        GTEST_SKIP() << "needs root and chattr";
    }
    const QStringList logLines = out.errors.filter(QStringLiteral("archive-link-log.json: "));
    EXPECT_EQ(logLines.size(), 1) << out.errors.join('\n').toStdString();
    locked.reset();
    // A.mov (recorded), B.mov (re-pointed and recorded), E.wav (made, not recorded); C and D
    // were never touched.
    EXPECT_FALSE(SafeFs::isSymlink(s.item("C.mov")));
    EXPECT_EQ(ArchiveLinker::loadLog().last().entries.size(), 2);
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    // The undo first records E.wav from the intents the run wrote before changing it, so it
    // puts back all three.
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_EQ(undone.report.linked, 3) << undone.report.errors.join('\n').toStdString();
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    for (const char* name : {"A.mov", "B.mov", "E.wav"}) {
        EXPECT_EQ(SafeFs::isSymlink(s.item(name)), QByteArray(name) == "B.mov") << name;
    }
    EXPECT_EQ(SafeFs::readLink(s.item("B.mov")),
              QFile::encodeName(DiskPaths::toStored(s.footage("B.mov")).value()));
}

// The take-out's disk is full, so its trash folder cannot be made: the files stay.
TEST_F(ArchiveLinkerTest, AFullArchiveDiskKeepsEveryFile) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, label("Full"));
    const Scene s = makeScene(disk->mountPoint(), disk->mountPoint(), true);
    const test::DiskFiller full(disk->path(QStringLiteral(".fill")));
    ASSERT_TRUE(full.ok());
    ASSERT_FALSE(QDir().mkdir(disk->path(QStringLiteral("probe")))) << "the disk is full";
    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_FALSE(out.errors.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(disk->path(QStringLiteral(".Moravela Trash"))));
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    for (const QString& linkPath : s.linkPaths) {
        EXPECT_TRUE(SafeFs::lexists(linkPath)) << linkPath.toStdString();
    }
    // Whatever was done can be undone.
    ArchiveLinker::undoLast();
    EXPECT_TRUE(lostOriginals(s).isEmpty());
}

TEST_F(ArchiveLinkerTest, AFullLibraryDiskDuringABringInKeepsTheLink) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 32, label("Small"));
    const Scene s = makeScene(disk->mountPoint(), at("vault"), false);
    // The rush lives elsewhere and is larger than the room left.
    const QString big = at("Footage/Big.mov");
    test::links::put(big, test::randomBytes(40 * MiB, 9));
    test::symlinkTo(big, s.item("Big.mov"));
    const QByteArray text = *SafeFs::readLink(s.item("Big.mov"));
    const BringInReport in = bringIn(s);
    EXPECT_TRUE(in.errors.contains(QStringLiteral("Big.mov: ") + systemErrorText(ENOSPC)))
        << in.errors.join('\n').toStdString();
    EXPECT_EQ(SafeFs::readLink(s.item("Big.mov")), text);
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty());
}

TEST_F(ArchiveLinkerTest, ASourceDiskCutMidCopyKeepsTheLink) {
    MORAVELA_REQUIRE_LOOP_VOLUME(sourceDisk, test::LoopFs::ext4, 64, QString());
    const Scene s = makeScene(at("lib"), at("vault"), false);
    ASSERT_TRUE(test::links::put(sourceDisk->path("pad"), QByteArray(4 * MiB, 'p')));
    const QString source = sourceDisk->path("Cut.mov");
    ASSERT_TRUE(test::links::put(source, test::randomBytes(20 * MiB, 41)));
    ::sync();
    const std::optional<qint64> cut = test::physicalOffset(source, 9 * MiB);
    if (!cut) {
        GTEST_SKIP() << "the file system does not tell where the file lies";
    }
    {
        const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    test::symlinkTo(source, s.item("Cut.mov"));
    const QList<LibraryRushes> rushes = s.rushes();
    ASSERT_TRUE(sourceDisk->cutDeviceAt(*cut));
    RushProgress progress;
    CancelToken token;
    const BringInReport in = RushBringIn::run(rushes, kAllKinds, progress, token);
    EXPECT_EQ(in.errors.filter(QStringLiteral("Cut.mov: ")).size(), 1)
        << in.errors.join('\n').toStdString();
    EXPECT_TRUE(SafeFs::isSymlink(s.item("Cut.mov")));
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty());
    EXPECT_EQ(in.broughtIn, 1) << "the other rush still came in";
}

TEST_F(ArchiveLinkerTest, AStopDuringACopyKeepsTheLinkAndWhatCameBefore) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    const QList<LibraryRushes> rushes = s.rushes();
    RushProgress progress;
    CancelToken token;
    // The second candidate is stopped during its copy.
    RushExporter::testing::ScopedHooks hooks({[&](const QString&, qint64) {
                                                  if (progress.current() == "D.mov") {
                                                      token.cancel();
                                                  }
                                              },
                                              {},
                                              {}});
    const BringInReport in = RushBringIn::run(rushes, kAllKinds, progress, token);
    EXPECT_TRUE(in.cancelled);
    EXPECT_TRUE(in.errors.isEmpty()) << in.errors.join('\n').toStdString();
    EXPECT_EQ(in.broughtIn, 1);
    EXPECT_FALSE(SafeFs::isSymlink(s.item("B.mov")));
    EXPECT_TRUE(SafeFs::isSymlink(s.item("D.mov")));
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty());
    EXPECT_EQ(ArchiveLinker::loadLog().last().entries.size(), 1);
}

TEST_F(ArchiveLinkerTest, AnUnpluggedArchiveDiskBeforeAnUndoLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(libraryDisk, test::LoopFs::ext4, 64, label("Lib"));
    MORAVELA_REQUIRE_LOOP_VOLUME(archiveDisk, test::LoopFs::ext4, 64, label("Arch"));
    const Scene s = makeScene(libraryDisk->mountPoint(), archiveDisk->mountPoint(), false);
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_EQ(ArchiveLinker::link({s.source()}, s.paths()).linked, 3);
    ASSERT_TRUE(archiveDisk->unmount());
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_EQ(undone.report.linked, 3) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
    ASSERT_TRUE(archiveDisk->remount());
}

// Two take-outs on two libraries at the same moment: both batches are in the log, whole.
TEST_F(ArchiveLinkerTest, TwoTakeOutsAtOnceKeepBothBatches) {
    const Scene one = makeScene(at("one"), at("vault1"), true, "One", 10);
    const Scene two = makeScene(at("two"), at("vault2"), true, "Two", 20);
    ArchiveLinkReport first;
    ArchiveLinkReport second;
    std::thread a([&] { first = ArchiveLinker::link({one.source()}, one.paths()); });
    std::thread b([&] { second = ArchiveLinker::link({two.source()}, two.paths()); });
    a.join();
    b.join();
    EXPECT_EQ(first.linked, 5) << first.errors.join('\n').toStdString();
    EXPECT_EQ(second.linked, 5) << second.errors.join('\n').toStdString();
    const QList<ArchiveLinkBatch> log = ArchiveLinker::loadLog();
    ASSERT_EQ(log.size(), 2);
    QSet<QString> libraries;
    for (const ArchiveLinkBatch& batch : log) {
        ASSERT_EQ(batch.entries.size(), 5);
        libraries.insert(batch.entries.first().library);
    }
    EXPECT_EQ(libraries, (QSet<QString>{one.libraryID, two.libraryID}));
}

// The disk does not confirm what an undo put back: the batch stays to be undone, and the undo
// asked again counts every item already back (each kind of entry) as undone, without a line.
TEST_F(ArchiveLinkerTest, AnUndoTheDiskDidNotConfirmCanBeAskedAgain) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_EQ(ArchiveLinker::link({s.source()}, s.paths()).linked, 5);
    {
        ArchiveLinker::testing::ScopedHooks hooks({{}, [] { return EIO; }});
        const ArchiveLinker::UndoResult failed = ArchiveLinker::undoLast();
        ASSERT_EQ(failed.report.errors.size(), 1) << failed.report.errors.join('\n').toStdString();
        EXPECT_TRUE(failed.report.errors.first().contains(systemErrorText(EIO)));
    }
    EXPECT_TRUE(ArchiveLinker::canUndo()) << "not marked undone";
    EXPECT_EQ(snapshot(s), before);

    const ArchiveLinker::UndoResult again = ArchiveLinker::undoLast();
    EXPECT_TRUE(again.report.errors.isEmpty()) << again.report.errors.join('\n').toStdString();
    EXPECT_EQ(again.report.linked, 5);
    EXPECT_FALSE(ArchiveLinker::canUndo());
    EXPECT_EQ(snapshot(s), before);
    EXPECT_TRUE(lostOriginals(s).isEmpty());
}

// The undo gives back many replaced items a group at a time: an item whose trashed file is gone
// keeps its link to the archive copy and is told, in its own place among the lines (newest
// first), while every other item of its group comes back.
TEST_F(ArchiveLinkerTest, ManyReplacementsComeBackGroupByGroup) {
    const Scene s = makeScene(at("lib"), at("vault"), false, QStringLiteral("Film"), 1, 150);
    const QMap<QString, QString> before = snapshot(s);
    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    ASSERT_EQ(out.linked, 153) << out.errors.join('\n').toStdString();
    ASSERT_EQ(out.trashed, 152);
    const QStringList gone = {QStringLiteral("M010.mov"), QStringLiteral("M120.mov")};
    for (const TrashItem& item : MoraTrash::read()) {
        if (gone.contains(nameOf(item.originalPath))) {
            ASSERT_TRUE(QFile::remove(item.trashedPath));
        }
    }

    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_EQ(undone.report.linked, 151);
    ASSERT_EQ(undone.report.errors.size(), 2) << undone.report.errors.join('\n').toStdString();
    EXPECT_TRUE(undone.report.errors.at(0).startsWith(QStringLiteral("M120.mov: ")));
    EXPECT_TRUE(undone.report.errors.at(1).startsWith(QStringLiteral("M010.mov: ")));
    for (const QString& name : gone) {
        EXPECT_EQ(ArchiveLinker::localTarget(s.item(name),
                                             ArchiveLinker::linkText(s.item(name)).value_or("")),
                  s.copy(name))
            << name.toStdString();
    }
    QMap<QString, QString> after = snapshot(s);
    QMap<QString, QString> expected = before;
    for (const QString& name : gone) {
        after.remove(s.item(name));
        expected.remove(s.item(name));
    }
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(lostOriginals(s).isEmpty()) << lostOriginals(s).join(',').toStdString();
    EXPECT_FALSE(ArchiveLinker::canUndo());
}

// The copies brought in go back to the trash a group at a time; one the user replaced by a link
// meanwhile is left alone and told, the others get their former links back.
TEST_F(ArchiveLinkerTest, ManyBringInsGoBackGroupByGroup) {
    const Scene s = makeLinkedScene(at("lib"), at("vault"), 150);
    QMap<QString, QByteArray> texts;
    for (const QString& linkPath : s.linkPaths) {
        texts.insert(linkPath, SafeFs::readLink(linkPath).value_or(QByteArray()));
    }
    ASSERT_EQ(bringIn(s).broughtIn, 150);
    const QString changed = s.item(QStringLiteral("L050.mov"));
    ASSERT_TRUE(QFile::remove(changed));
    test::symlinkTo(s.copy(QStringLiteral("L050.mov")), changed);

    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_EQ(undone.report.linked, 149);
    EXPECT_EQ(undone.report.errors,
              QStringList{QStringLiteral("L050.mov: ") + message(ArchiveLinkError::notLink)});
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (it.key() != changed) {
            EXPECT_EQ(SafeFs::readLink(it.key()), it.value()) << it.key().toStdString();
        }
    }
    int trashed = 0;
    for (const TrashItem& item : MoraTrash::read()) {
        if (item.reason == tr("Bring-in undone")) {
            trashed += 1;
            EXPECT_TRUE(SafeFs::lexists(item.trashedPath)) << item.trashedPath.toStdString();
        }
    }
    EXPECT_EQ(trashed, 149);
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
}

// ---- A disk pulled out at the flush of a group --------------------------------------------

// The disk as it stood at one moment: what it holds then is all that is left of it after it is
// pulled out there and plugged in again (the changes that only reached the cache are gone).
class PulledDisk {
  public:
    explicit PulledDisk(test::LoopVolume& disk) : disk_(disk) {}
    // The image the loop device writes to, as it is now.
    void pull() {
        QFile image(disk_.imagePath());
        if (image.open(QIODevice::ReadOnly)) {
            held_ = image.readAll();
        }
    }
    bool pulled() const { return !held_.isEmpty(); }
    // Unmounts (writing whatever the cache still held), puts the disk back as it was when it
    // was pulled, and mounts it again.
    bool plugBackIn() {
        if (!disk_.unmount()) {
            return false;
        }
        QFile image(disk_.imagePath());
        if (!image.open(QIODevice::WriteOnly) || image.write(held_) != held_.size()) {
            return false;
        }
        image.close();
        return disk_.remount();
    }

  private:
    test::LoopVolume& disk_;
    QByteArray held_;
};

// Changes reach the disk only when a flush asks for them, so that the pull loses them.
bool holdChangesInCache(const test::LoopVolume& disk) {
    return QProcess::execute(QStringLiteral("mount"),
                             {QStringLiteral("-o"), QStringLiteral("remount,commit=600"),
                              disk.mountPoint()}) == 0;
}

// The link paths of the scene whose link now leads to their archive copy.
QSet<QString> linkedToArchive(const Scene& s) {
    QSet<QString> out;
    for (const QString& linkPath : s.linkPaths) {
        const std::optional<QString> text = ArchiveLinker::linkText(linkPath);
        if (text && ArchiveLinker::localTarget(linkPath, *text) == s.copy(nameOf(linkPath))) {
            out.insert(linkPath);
        }
    }
    return out;
}

// The link paths of the scene that hold a file now (brought in).
QSet<QString> broughtInOnDisk(const Scene& s) {
    QSet<QString> out;
    for (const QString& linkPath : s.linkPaths) {
        if (SafeFs::lexists(linkPath) && !SafeFs::isSymlink(linkPath)) {
            out.insert(linkPath);
        }
    }
    return out;
}

QSet<QString> loggedLinkPaths(const std::optional<QUuid>& batch) {
    QSet<QString> out;
    for (const ArchiveLinkBatch& b : ArchiveLinker::loadLog()) {
        if (batch && b.id == batch) {
            for (const ArchiveLinkEntry& entry : b.entries) {
                out.insert(entry.linkPath);
            }
        }
    }
    return out;
}

// Every link path holds a link that resolves, or a file byte for byte its footage.
QStringList brokenItems(const Scene& s) {
    QStringList broken;
    for (const QString& linkPath : s.linkPaths) {
        const QString footage = s.footage(nameOf(linkPath));
        // A link to another disk holds that disk's "/Volumes/…" path.
        const std::optional<QString> text = ArchiveLinker::linkText(linkPath);
        const QString item =
            text ? ArchiveLinker::localTarget(linkPath, *text).value_or(QString()) : linkPath;
        const bool ok =
            SafeFs::exists(item) && test::sha256sum(item) == s.originalSha.value(footage);
        if (!ok) {
            broken.append(linkPath);
        }
    }
    return broken;
}

class PulledDiskTest : public ArchiveLinkerTest {};

TEST_F(PulledDiskTest, ATakeOutRecordsNothingTheDiskDidNotConfirm) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 64, label("Pull"));
    const Scene s = makeLinkedScene(disk->mountPoint(), disk->mountPoint(), 40);
    const QMap<QString, QString> before = snapshot(s);
    ::sync();
    ASSERT_TRUE(holdChangesInCache(*disk));
    PulledDisk pulled(*disk);
    int flushes = 0;
    // Pulled out at a flush of a group of several re-points.
    ArchiveLinker::testing::ScopedHooks hooks({{}, [&] {
                                                   if (++flushes == 17) {
                                                       pulled.pull();
                                                       return EIO;
                                                   }
                                                   return 0;
                                               }});
    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    ASSERT_TRUE(pulled.pulled());
    const QSet<QString> logged = loggedLinkPaths(out.batch);
    ASSERT_TRUE(pulled.plugBackIn());

    const QSet<QString> onDisk = linkedToArchive(s);
    ASSERT_LT(onDisk.size(), 40) << "the pull lost the group it cut";
    // The report and the log hold only what the disk kept, and the run says which disk failed.
    EXPECT_EQ(out.linked, logged.size());
    EXPECT_EQ(out.repointed, logged.size());
    EXPECT_TRUE(onDisk.contains(logged))
        << out.linked << " reported, " << onDisk.size() << " on disk";
    EXPECT_TRUE(out.errors.join('\n').contains(disk->label()))
        << out.errors.join('\n').toStdString();
    // Whatever else reached the disk is recorded once it is back, so the undo covers it all.
    ArchiveLinker::finishInterruptedRuns();
    EXPECT_EQ(loggedLinkPaths(out.batch), onDisk);
    EXPECT_TRUE(brokenItems(s).isEmpty()) << brokenItems(s).join(',').toStdString();
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
}

TEST_F(PulledDiskTest, ABringInRecordsNothingTheDiskDidNotConfirm) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 64, label("Pull"));
    // Two groups of copies: the first is confirmed, the pull cuts the second.
    const Scene s = makeLinkedScene(disk->mountPoint(), disk->mountPoint(), 70);
    const QMap<QString, QString> before = snapshot(s);
    ::sync();
    ASSERT_TRUE(holdChangesInCache(*disk));
    PulledDisk pulled(*disk);
    int flushes = 0;
    ArchiveLinker::testing::ScopedHooks hooks({{}, [&] {
                                                   if (++flushes == 2) {
                                                       pulled.pull();
                                                       return EIO;
                                                   }
                                                   return 0;
                                               }});
    const BringInReport in = bringIn(s);
    ASSERT_TRUE(pulled.pulled());
    const QSet<QString> logged = loggedLinkPaths(in.batch);
    ASSERT_TRUE(pulled.plugBackIn());

    const QSet<QString> onDisk = broughtInOnDisk(s);
    ASSERT_LT(onDisk.size(), 70) << "the pull lost the group it cut";
    EXPECT_EQ(in.broughtIn, logged.size());
    EXPECT_TRUE(onDisk.contains(logged))
        << in.broughtIn << " reported, " << onDisk.size() << " on disk";
    EXPECT_TRUE(in.errors.join('\n').contains(disk->label())) << in.errors.join('\n').toStdString();
    ArchiveLinker::finishInterruptedRuns();
    EXPECT_EQ(loggedLinkPaths(in.batch), broughtInOnDisk(s));
    EXPECT_TRUE(brokenItems(s).isEmpty()) << brokenItems(s).join(',').toStdString();
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
}

// The archive disk is pulled out while a group is being made: the group is not recorded, the
// run stops naming the disk and changes nothing more; once the disk is back, what the group
// made is recorded, so the undo puts every item back.
TEST_F(PulledDiskTest, AnArchiveDiskPulledMidGroupStopsTheRunAndLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archiveDisk, test::LoopFs::ext4, 64, label("Gone"));
    const Scene s = makeScene(at("lib"), archiveDisk->mountPoint(), false);
    const QMap<QString, QString> before = snapshot(s);
    bool pulled = false;
    ArchiveLinker::testing::ScopedHooks hooks({[&](const QString&) {
                                                   if (!pulled) {
                                                       pulled = archiveDisk->unmount();
                                                   }
                                                   return 0;
                                               },
                                               {}});
    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    ASSERT_TRUE(pulled);
    EXPECT_EQ(out.linked, 0);
    EXPECT_TRUE(out.errors.join('\n').contains(archiveDisk->label()))
        << out.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s).value(s.item("B.mov")), before.value(s.item("B.mov")))
        << "nothing more was changed";
    EXPECT_FALSE(QFileInfo::exists(s.archive)) << "nothing was written to the empty mount folder";

    ASSERT_TRUE(archiveDisk->remount());
    EXPECT_EQ(ArchiveLinker::finishInterruptedRuns(), 1);
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
}

// ---- Names up to the file system's limit ----------------------------------------------------

// A name of exactly `bytes` bytes in UTF-8 ending in ".mov": `fill` repeated, padded with "x".
QString nameOfBytes(int bytes, const QString& fill, QChar tag) {
    QString name = QString(tag);
    while (QFile::encodeName(name + fill).size() + 4 <= bytes) {
        name += fill;
    }
    while (QFile::encodeName(name).size() + 4 < bytes) {
        name += QLatin1Char('x');
    }
    return name + QStringLiteral(".mov");
}

struct LongName {
    const char* what;
    int bytes;
    const char* fill;
};

class LongNames : public ArchiveLinkerTest, public ::testing::WithParamInterface<LongName> {};

// Whether the application's trash takes an item of that name (its own names are not the
// take-out's): probed on a file of the same folder, put back at once.
bool trashTakes(const QString& folder, const QString& name) {
    const QString probe = folder + QLatin1Char('/') + name;
    if (!test::links::put(probe, QByteArray("probe"))) {
        return false;
    }
    const Result<TrashItem> trashed = MoraTrash::move(probe, QStringLiteral("probe"));
    if (trashed) {
        MoraTrash::restore({trashed->id});
    }
    QFile::remove(probe);
    return trashed.ok();
}

TEST_P(LongNames, TakeOutBringInAndUndoWorkUpToTheLimit) {
    const LongName c = GetParam();
    const QString fill = QString::fromUtf8(c.fill);
    // Two names that share their long beginning: the shortened names must stay apart.
    const QStringList names = {nameOfBytes(c.bytes, fill, QLatin1Char('a')),
                               nameOfBytes(c.bytes, fill, QLatin1Char('b'))};
    ASSERT_EQ(QFile::encodeName(names.first()).size(), c.bytes);
    const Scene s = makeLinkedScene(at("lib"), at("vault"), 0, names);
    const bool trashOk = trashTakes(s.media, nameOfBytes(c.bytes, fill, QLatin1Char('p')));
    if (!trashOk) {
        std::cout << "note: the application's trash refuses names of " << c.bytes << " bytes\n";
    }

    // A file stored inside beside the links, replaced by a link (it goes to the trash).
    const QString inside = s.item(nameOfBytes(c.bytes, fill, QLatin1Char('c')));
    ASSERT_TRUE(test::links::put(inside, test::randomBytes(5000, 7)));
    ASSERT_TRUE(test::links::put(s.copy(nameOf(inside)), test::randomBytes(5000, 7)));
    ArchiveManifest manifest = *ArchiveManifest::read(s.archive);
    ManifestEntry e;
    e.linkPath = inside;
    e.sourcePath = inside;
    e.archivePath = s.copy(nameOf(inside));
    e.hash = test::sha256Of(test::randomBytes(5000, 7));
    e.size = 5000;
    e.inside = true;
    manifest.entries.append(e);
    manifest.write(s.archive);
    Scene withInside = s;
    withInside.linkPaths.append(inside);
    const QMap<QString, QString> before = snapshot(withInside);

    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_EQ(out.repointed, 2) << out.errors.join('\n').toStdString();
    EXPECT_EQ(out.takenOut, trashOk ? 1 : 0) << out.errors.join('\n').toStdString();
    EXPECT_EQ(out.errors.size(), trashOk ? 0 : 1) << out.errors.join('\n').toStdString();
    ArchiveLinker::undoLast();
    EXPECT_EQ(snapshot(withInside), before);
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty());

    // A staged copy a killed bring-in left for the first link: found again from the name.
    const QString staged = RushBringIn::stagingPath(s.item(names.first()));
    EXPECT_LE(QFile::encodeName(nameOf(staged)).size(), 255);
    ASSERT_TRUE(test::links::put(staged, QByteArray("stale")));
    const BringInReport in = bringIn(s);
    EXPECT_TRUE(in.errors.isEmpty()) << in.errors.join('\n').toStdString();
    EXPECT_EQ(in.broughtIn, 2);
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
    EXPECT_TRUE(brokenItems(s).isEmpty());
    // The undo of a bring-in sends the copies to the trash: with a trash that refuses the name
    // they stay, byte for byte.
    ArchiveLinker::undoLast();
    if (trashOk) {
        EXPECT_EQ(snapshot(withInside), before);
    }
    EXPECT_TRUE(brokenItems(s).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LongNames,
    ::testing::Values(LongName{"ascii200", 200, "n"}, LongName{"ascii232", 232, "n"},
                      LongName{"ascii234", 234, "n"}, LongName{"ascii247", 247, "n"},
                      LongName{"ascii255", 255, "n"}, LongName{"accents254", 254, "é"},
                      LongName{"emoji255", 255, "🎬"}),
    [](const ::testing::TestParamInfo<LongName>& info) { return std::string(info.param.what); });

// ---- The archive's own disk ---------------------------------------------------------------

// A folder of another disk mounted over a folder of the archive for as long as it lives.
class BindMount {
  public:
    BindMount(const QString& from, const QString& onto) : onto_(onto) {
        ok_ =
            QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), from, onto}) == 0;
    }
    ~BindMount() {
        if (ok_) {
            QProcess::execute(QStringLiteral("umount"), {onto_});
        }
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool ok() const { return ok_; }

  private:
    QString onto_;
    bool ok_ = false;
};

TEST_F(ArchiveLinkerTest, ACopyOnAnotherDiskThanTheArchiveIsRefused) {
    MORAVELA_REQUIRE_LOOP_VOLUME(other, test::LoopFs::ext4, 32, label("Other"));
    const Scene s = makeScene(at("lib"), at("vault"), false);
    // A folder of the archive is another disk's: A.mov's copy lies there.
    const QString copy = s.copy(QStringLiteral("A.mov"));
    const QString elsewhere = s.archive + QStringLiteral("/Day 1");
    ASSERT_TRUE(test::links::put(other->path("Day 1/A.mov"), test::readFile(copy)));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const BindMount mounted(other->path("Day 1"), elsewhere);
    if (!mounted.ok()) {
        GTEST_SKIP() << "needs root to bind-mount a folder";
    }
    ArchiveManifest manifest = *ArchiveManifest::read(s.archive);
    for (ManifestEntry& e : manifest.entries) {
        if (nameOf(e.linkPath) == QLatin1String("A.mov")) {
            e.archivePath = elsewhere + QStringLiteral("/A.mov");
        }
    }
    manifest.write(s.archive);
    const QMap<QString, QString> before = snapshot(s);

    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_EQ(snapshot(s).value(s.item("A.mov")), before.value(s.item("A.mov")));
    const QStringList refusal = out.errors.filter(QStringLiteral("A.mov: "));
    ASSERT_EQ(refusal.size(), 1) << out.errors.join('\n').toStdString();
    EXPECT_TRUE(refusal.first().contains(QStringLiteral("archive's disk")))
        << refusal.first().toStdString();
    EXPECT_EQ(out.linked, 2) << out.errors.join('\n').toStdString();
}

TEST_F(ArchiveLinkerTest, AnArchiveCopyThatCannotBeReadIsReportedAsSuch) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archiveDisk, test::LoopFs::ext4, 64, label("Bad"));
    const Scene s = makeScene(at("lib"), archiveDisk->mountPoint(), false);
    const QString copy = s.copy(QStringLiteral("A.mov"));
    ::sync();
    const std::optional<qint64> cut = test::physicalOffset(copy, 0);
    if (!cut) {
        GTEST_SKIP() << "the file system does not tell where the file lies";
    }
    {
        const int fd = ::open(QFile::encodeName(copy).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_TRUE(archiveDisk->cutDeviceAt(*cut));
    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    const QStringList lines = out.errors.filter(QStringLiteral("A.mov: "));
    ASSERT_EQ(lines.size(), 1) << out.errors.join('\n').toStdString();
    // What failed (reading), on which file and why, never "differs".
    EXPECT_FALSE(lines.first().contains(message(ArchiveLinkError::changed)));
    EXPECT_TRUE(lines.first().contains(copy)) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(systemErrorText(EIO))) << lines.first().toStdString();
    EXPECT_EQ(snapshot(s).value(s.item("A.mov")), before.value(s.item("A.mov")));
}

}  // namespace
}  // namespace moravela
