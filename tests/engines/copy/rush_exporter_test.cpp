/*
 * Runs the copy engine's calls for one file at a time against real temporary files: hashing,
 * copying with a read-back before the final name is given, falling back from a clone, recognising
 * a copy already in place, measuring room and adding up a plan's bytes. Results are checked from
 * outside, with sha256sum, byte comparison and folder listings that would show a leftover
 * temporary file. The progress counter serves as evidence too: it tells how many bytes were
 * processed before a refusal or a stop. Hooks let a test step in between two stages of a copy, and
 * a fake set of clone and link calls plays file systems that refuse them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>

#include "engines/copy/RushExporter.h"
#include "platform/Volumes.h"
#include "support/FakeFileClone.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/RushExportFixture.h"

using namespace moravela;
using namespace moravela::test;

namespace {

// Typed qint64 so that products are computed in 64 bits, and so that the braced size lists below
// hold a single type, which a range-for over such a list needs.
constexpr qint64 MiB = 1024 * 1024;
// The hash expected for a file with no bytes, written out so that the empty case does not rest on
// the sha256sum helper alone.
const QString emptySha =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// A folder deleted with its contents when the object goes out of scope. path() only joins strings
// and creates nothing, so it can also name files and subfolders that must not exist.
struct Folder {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
};

// --- fingerprint ---

TEST(RushExportFingerprint, EqualsSha256sumAndCountsEveryByteOnce) {
    // Sizes around the 8 MiB piece: empty, tiny, one byte short, exactly one piece (a full read
    // followed by an empty one), one byte over, several pieces.
    for (qint64 size : {qint64(0), qint64(1), 8 * MiB - 1, 8 * MiB, 8 * MiB + 1, 20 * MiB + 3}) {
        SCOPED_TRACE(size);
        Folder f;
        const QString file = f.path("clip.mov");
        ASSERT_TRUE(writeFile(file, randomBytes(size, 7)));
        RushProgress progress;
        CancelToken token;
        const Result<QString> hash = RushExporter::fingerprint(file, &progress, token);
        ASSERT_TRUE(hash.ok()) << hash.failure().message().toStdString();
        EXPECT_EQ(*hash, sha256sum(file));
        // For exactly 8 MiB the last, empty read must add nothing: the count ends at 8388608.
        EXPECT_EQ(progress.done(), size);
        if (size == 0) {
            EXPECT_EQ(*hash, emptySha);
        }
    }
}

// Progress is null in these calls, so the failures are also met without a counter. One token
// serves them all, which is why the cancelled case has to come last.
TEST(RushExportFingerprint, Failures) {
    Folder f;
    CancelToken token;
    const Result<QString> missing =
        RushExporter::fingerprint(f.path("missing.mov"), nullptr, token);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.failure() == RushExportError::unreadable);
    EXPECT_EQ(missing.failure().message(), "The file could not be read.");

    // A folder opens but cannot be read: the system's error, as it is.
    const Result<QString> folder = RushExporter::fingerprint(f.dir.path(), nullptr, token);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.failure().systemError(), EISDIR);
    EXPECT_FALSE(folder.failure().message().isEmpty());

    // A FIFO (say, listed in a hand-made inventory) fails at once, never waiting for a writer.
    const QString fifo = f.path("pipe.mov");
    // Nobody opens the other end of this pipe, so an ordinary blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const Result<QString> pipe = RushExporter::fingerprint(fifo, nullptr, token);
    ASSERT_FALSE(pipe.ok());
    EXPECT_TRUE(pipe.failure() == RushExportError::unreadable);

    const QString file = f.path("a.mov");
    ASSERT_TRUE(writeFile(file, "abc"));
    // The file exists and is readable, so the stop is the only possible reason for the failure
    // that follows.
    token.cancel();
    const Result<QString> stopped = RushExporter::fingerprint(file, nullptr, token);
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(stopped.failure() == RushExportError::cancelled);
    EXPECT_EQ(stopped.failure().message(), "Cancelled.");
}

// --- copyVerified ---

TEST(RushExportCopy, CopiesVerifiesAndNamesTheCopy) {
    for (qint64 size : {qint64(0), qint64(10), 8 * MiB, 20 * MiB + 3}) {
        SCOPED_TRACE(size);
        // Source and destination have folders of their own, so the listing of the destination can
        // be compared with the single expected name.
        Folder from, to;
        const QString source = from.path("A001.mov");
        const QByteArray data = randomBytes(size, 11);
        ASSERT_TRUE(writeFile(source, data));
        const QString destination = to.path("A001.mov");
        RushProgress progress;
        CancelToken token;
        const Result<QString> hash =
            RushExporter::copyVerified(source, destination, &progress, token);
        ASSERT_TRUE(hash.ok()) << hash.failure().message().toStdString();
        EXPECT_EQ(*hash, sha256sum(source));
        EXPECT_EQ(sha256sum(destination), *hash);
        EXPECT_EQ(readFile(destination), data);
        // Written once and read back once.
        EXPECT_EQ(progress.done(), 2 * size);
        // An exact listing, not a mere existence check: a temporary file left beside the copy
        // would fail it.
        EXPECT_EQ(entries(to.dir.path()), QStringList{"A001.mov"});
        EXPECT_EQ(readFile(source), data);
    }
}

TEST(RushExportCopy, KeepsTheSourceDates) {
    Folder f;
    const QString source = f.path("old.mov");
    ASSERT_TRUE(writeFile(source, randomBytes(1000, 3)));
    // The 250 milliseconds matter: a copy that kept the date only to the whole second would not
    // compare equal.
    const QDateTime past = QDateTime(QDate(2019, 5, 17), QTime(8, 30, 12, 250), Qt::UTC);
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // QFile can set a time only while the file is open. It is done after the content has been
    // written, because a later write would move the date to the present.
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    file.close();
    CancelToken token;
    ASSERT_TRUE(RushExporter::copyVerified(source, f.path("copy.mov"), nullptr, token).ok());
    EXPECT_EQ(QFileInfo(f.path("copy.mov")).lastModified().toUTC(), past);
}

TEST(RushExportCopy, NeverReplacesAnExistingDestination) {
    Folder f;
    const QString source = f.path("new.mov");
    ASSERT_TRUE(writeFile(source, randomBytes(3 * MiB, 1)));
    const QString destination = f.path("kept.mov");
    // Shorter than the 3 MiB source and with different content, so even a partial overwrite of the
    // destination would show in the final comparison.
    const QByteArray precious = randomBytes(1000, 2);
    ASSERT_TRUE(writeFile(destination, precious));
    RushProgress progress;
    CancelToken token;
    const Result<QString> result =
        RushExporter::copyVerified(source, destination, &progress, token);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().systemError(), EEXIST);
    // The refusal comes at the final name, after the whole copy and verification.
    EXPECT_EQ(progress.done(), 6 * MiB);
    // The 6 MiB counted above are 3 MiB written and 3 MiB read back. The existing file is compared
    // byte for byte, since the error alone would not prove it was left untouched.
    EXPECT_EQ(readFile(destination), precious);
    // The source and the kept file share this folder with the copy, so the test looks for
    // temporary files by themselves.
    EXPECT_TRUE(test::exportrun::partialsIn(f.dir.path()).isEmpty());
}

TEST(RushExportCopy, ADestinationThatAppearsDuringTheCopyIsNeverOverwritten) {
    // Someone else writes the final name while our copy is under way (after its first piece,
    // and just before the final name is given).
    for (const bool atRename : {false, true}) {
        SCOPED_TRACE(atRename);
        Folder f;
        const QString source = f.path("a.mov");
        ASSERT_TRUE(writeFile(source, randomBytes(20 * MiB, 5)));
        const QString destination = f.path("b.mov");
        const QByteArray theirs = "their file";
        RushExporter::testing::Hooks hooks;
        const auto appear = [&](const QString&) {
            // The piece hook can run several times in one copy. The check makes the file appear
            // once, and later calls leave it as it is.
            if (!QFileInfo::exists(destination)) {
                writeFile(destination, theirs);
            }
        };
        // The two moments test different things: after a piece, the name is taken long before it
        // is needed; just before the rename, any earlier check that the name was free is already
        // out of date. Only a final step that itself refuses an existing name passes both.
        if (atRename) {
            hooks.beforeRename = appear;
        } else {
            hooks.afterPiece = [&](const QString& t, qint64) { appear(t); };
        }
        RushExporter::testing::ScopedHooks scoped(hooks);
        CancelToken token;
        const Result<QString> result =
            RushExporter::copyVerified(source, destination, nullptr, token);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure().systemError(), EEXIST);
        EXPECT_EQ(readFile(destination), theirs);
        EXPECT_TRUE(test::exportrun::partialsIn(f.dir.path()).isEmpty());
    }
}

TEST(RushExportCopy, SourceThatCannotBeOpenedCreatesNothing) {
    Folder f;
    CancelToken token;
    const Result<QString> result =
        RushExporter::copyVerified(f.path("gone.mov"), f.path("copy.mov"), nullptr, token);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure() == RushExportError::unreadable);
    // The copy would have been made in this same folder, so an empty listing rules out both a
    // destination and a temporary file.
    EXPECT_TRUE(entries(f.dir.path()).isEmpty());
}

TEST(RushExportCopy, MissingDestinationFolderIsASystemError) {
    Folder f;
    ASSERT_TRUE(writeFile(f.path("a.mov"), "abc"));
    CancelToken token;
    // Missing parent folders are not created by the copy: a caller has to make the destination
    // folder first or gets ENOENT.
    const Result<QString> result =
        RushExporter::copyVerified(f.path("a.mov"), f.path("no/such/b.mov"), nullptr, token);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().systemError(), ENOENT);
    EXPECT_EQ(entries(f.dir.path()), QStringList{"a.mov"});
}

TEST(RushExportCopy, StopIsHonouredWithinOnePiece) {
    // Stops asked before the first piece, at half the file, and during the verification pass.
    constexpr qint64 size = 40 * MiB;
    struct Case {
        const char* name;
        qint64 stopAfter;  // bytes counted in the progress when the stop is asked; -1: at once
    };
    for (const Case& c : {Case{"before", -1}, Case{"half", size / 2}, Case{"verifying", size}}) {
        SCOPED_TRACE(c.name);
        Folder from, to;
        const QString source = from.path("big.mov");
        const QByteArray data = randomBytes(size, 9);
        ASSERT_TRUE(writeFile(source, data));
        RushProgress progress;
        CancelToken token;
        // Holds the progress at the moment of the stop; -1 means that no stop has been asked yet,
        // which also keeps later pieces from replacing the first reading.
        qint64 doneAtStop = -1;
        if (c.stopAfter < 0) {
            token.cancel();
            doneAtStop = 0;
        }
        RushExporter::testing::Hooks hooks;
        hooks.afterPiece = [&](const QString&, qint64 written) {
            // For "half" the stop comes with the first piece that brings the written bytes to 20
            // MiB or more. The test against size keeps "verifying" out: its limit of 40 MiB is
            // reached by the last piece written, and stopping there would come before the
            // read-back that case is about.
            if (c.stopAfter >= 0 && c.stopAfter < size && written >= c.stopAfter &&
                doneAtStop < 0) {
                token.cancel();
                doneAtStop = progress.done();
            }
        };
        hooks.beforeReadBack = [&](const QString&) {
            // Only "verifying" has a limit equal to the size, so it alone stops here, once writing
            // is over and before a byte has been read back.
            if (c.stopAfter == size) {
                token.cancel();
                doneAtStop = progress.done();
            }
        };
        RushExporter::testing::ScopedHooks scoped(hooks);
        const Result<QString> result =
            RushExporter::copyVerified(source, to.path("big.mov"), &progress, token);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.failure() == RushExportError::cancelled);
        // Any piece processed after the stop would raise the counter above the value noted when it
        // was asked.
        EXPECT_EQ(progress.done(), doneAtStop) << "no piece may be read after the stop";
        EXPECT_TRUE(entries(to.dir.path()).isEmpty());
        EXPECT_EQ(readFile(source), data);
    }
}

TEST(RushExportCopy, ACopyThatDiffersFromTheOriginalIsRemoved) {
    Folder f;
    const QString source = f.path("a.mov");
    const QByteArray data = randomBytes(9 * MiB, 4);
    ASSERT_TRUE(writeFile(source, data));
    RushExporter::testing::Hooks hooks;
    // The hook runs between writing and verification, and the changed file keeps its length, so
    // only a comparison of content can notice. A failed ASSERT in here leaves the lambda alone,
    // not the test, and requires it to return nothing.
    hooks.beforeReadBack = [](const QString& temporary) {
        // The disk returns one wrong byte: the read-back must notice.
        QFile t(temporary);
        ASSERT_TRUE(t.open(QIODevice::ReadWrite));
        ASSERT_TRUE(t.seek(5 * MiB));
        char byte = 0;
        ASSERT_TRUE(t.getChar(&byte));
        // Reading the byte moved the position on by one, so it has to be set back or the next byte
        // would be overwritten.
        ASSERT_TRUE(t.seek(5 * MiB));
        // Flipping one bit changes the byte whatever its value: 0x40 becomes 0x41, and 0x41
        // becomes 0x40.
        ASSERT_TRUE(t.putChar(static_cast<char>(byte ^ 0x01)));
    };
    RushExporter::testing::ScopedHooks scoped(hooks);
    CancelToken token;
    const Result<QString> result =
        RushExporter::copyVerified(source, f.path("b.mov"), nullptr, token);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure() == RushExportError::mismatch);
    EXPECT_EQ(result.failure().message(),
              "The copy is not identical to the original, so it was removed.");
    EXPECT_EQ(entries(f.dir.path()), QStringList{"a.mov"});
    EXPECT_EQ(readFile(source), data);
}

// --- the final name where file systems refuse the no-replace flag ---

TEST(RushExportCopy, FinalNameFallbacksNeverReplace) {
    // Each case takes away one more way of giving the final name. In all three a free name must be
    // given and a taken one refused with EEXIST.
    struct Case {
        const char* name;
        bool refuseFlag;
        bool refuseLinks;
    };
    for (const Case& c : {Case{"no-replace flag", false, false},
                          Case{"hard link when the flag is refused", true, false},
                          Case{"placeholder when links are refused too", true, true}}) {
        SCOPED_TRACE(c.name);
        // A new fake for each case starts with its own call counts. It is declared before the
        // object that installs it, so it is destroyed after it.
        FakeFileClone fake;
        const Installed<FileCloneOps> installed(&fake);
        fake.refuseNoReplaceFlag = c.refuseFlag;
        fake.refuseHardLinks = c.refuseLinks;
        Folder f;
        const QString source = f.path("a.mov");
        ASSERT_TRUE(writeFile(source, randomBytes(100000, 8)));
        CancelToken token;

        ASSERT_TRUE(RushExporter::copyVerified(source, f.path("b.mov"), nullptr, token).ok());
        EXPECT_EQ(readFile(f.path("b.mov")), readFile(source));
        EXPECT_EQ(entries(f.dir.path()), (QStringList{"a.mov", "b.mov"}));

        // The second copy goes to a name already taken, in the same folder and under the same
        // refusals. This matters most for the placeholder, which must not be put over a file that
        // is already there.
        ASSERT_TRUE(writeFile(f.path("c.mov"), "theirs"));
        const Result<QString> clash =
            RushExporter::copyVerified(source, f.path("c.mov"), nullptr, token);
        ASSERT_FALSE(clash.ok());
        EXPECT_EQ(clash.failure().systemError(), EEXIST);
        EXPECT_EQ(readFile(f.path("c.mov")), "theirs");
        EXPECT_EQ(entries(f.dir.path()), (QStringList{"a.mov", "b.mov", "c.mov"}));
        // Hard links are a fallback only: none is tried while the no-replace flag works. In the
        // last case the attempt is counted although it is refused.
        EXPECT_EQ(fake.linkCalls > 0, c.refuseFlag);
    }
}

// --- copyOrClone where no clone is possible ---

TEST(RushExportCopyOrClone, FallsBackToTheVerifiedCopy) {
    // Told the volumes cannot clone; a clone refused by the file system; two folders of one
    // disk whose file system refuses.
    struct Case {
        const char* name;
        // What the caller knows about cloning: false forbids the attempt, true asks for it, and an
        // empty value leaves copyOrClone to find out for itself.
        std::optional<bool> cloneable;
        bool refuse;
        int cloneCalls;
    };
    for (const Case& c : {Case{"caller says no", false, false, 0}, Case{"refused", true, true, 1},
                          Case{"same device, refused", std::nullopt, true, 1}}) {
        SCOPED_TRACE(c.name);
        FakeFileClone fake;
        const Installed<FileCloneOps> installed(&fake);
        fake.refuseClones = c.refuse;
        Folder f;
        const QString source = f.path("a.mov");
        ASSERT_TRUE(writeFile(source, randomBytes(3 * MiB + 1, 12)));
        RushProgress progress;
        CancelToken token;
        const Result<RushExporter::CopyOutcome> result =
            RushExporter::copyOrClone(source, f.path("b.mov"), &progress, token, c.cloneable);
        ASSERT_TRUE(result.ok()) << result.failure().message().toStdString();
        EXPECT_FALSE(result->cloned);
        EXPECT_EQ(result->hash, sha256sum(source));
        // Written once and read back once, 2 * 3145729 = 6291458 bytes. A refused clone must add
        // nothing, or the progress would run past its total.
        EXPECT_EQ(progress.done(), 2 * (3 * MiB + 1));
        EXPECT_EQ(fake.cloneCalls, c.cloneCalls);
        EXPECT_EQ(entries(f.dir.path()), (QStringList{"a.mov", "b.mov"}));
    }
}

TEST(RushExportCopyOrClone, UnreadableSourceIsReportedAsSuch) {
    Folder f;
    CancelToken token;
    const auto result =
        RushExporter::copyOrClone(f.path("gone.mov"), f.path("b.mov"), nullptr, token);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure() == RushExportError::unreadable);
    EXPECT_TRUE(entries(f.dir.path()).isEmpty());
}

// --- a copy found in place ---

TEST(RushExportIdenticalCopy, CountsTheSourceOnce) {
    Folder f;
    const QByteArray data = randomBytes(5 * MiB, 21);
    ASSERT_TRUE(writeFile(f.path("a.mov"), data));
    ASSERT_TRUE(writeFile(f.path("same.mov"), data));
    QByteArray other = data;
    // One bit differs and the lengths are equal, so comparing sizes is not enough to tell the
    // files apart.
    other[100] = static_cast<char>(other[100] ^ 1);
    ASSERT_TRUE(writeFile(f.path("other.mov"), other));
    RushProgress progress;
    CancelToken token;
    const auto same =
        RushExporter::identicalCopy(f.path("a.mov"), f.path("same.mov"), &progress, token);
    ASSERT_TRUE(same.ok());
    // The answer has two layers: the result fails when a file cannot be read, while an empty
    // optional inside a successful result means the files differ. Hence the two stars below, one
    // for each layer.
    ASSERT_TRUE(same->has_value());
    EXPECT_EQ(**same, sha256sum(f.path("a.mov")));
    // Two files of 5 MiB are compared, yet the counter moves by 5 MiB, not 10.
    EXPECT_EQ(progress.done(), 5 * MiB);

    const auto differs =
        RushExporter::identicalCopy(f.path("a.mov"), f.path("other.mov"), nullptr, token);
    ASSERT_TRUE(differs.ok());
    EXPECT_FALSE(differs->has_value());

    const auto missing =
        RushExporter::identicalCopy(f.path("gone.mov"), f.path("same.mov"), nullptr, token);
    // An unreadable source must be a failure and not "different", or a caller could not tell a
    // lost original from a changed one.
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.failure() == RushExportError::unreadable);
}

// --- room ---

TEST(RushExportSpace, AnswersForTheNearestExistingFolder) {
    Folder f;
    struct statvfs st {};
    ASSERT_EQ(::statvfs(QFile::encodeName(f.dir.path()).constData(), &st), 0);
    const std::optional<qint64> free = VolumeOps::availableSpace(f.path("not/yet/made"));
    ASSERT_TRUE(free.has_value());
    // f_bavail leaves out the blocks reserved for root, and it is counted in units of f_frsize:
    // 1000 blocks of 4096 bytes are 4096000 bytes.
    const qint64 expected = static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
    // Other work on this disk may move its free space a little between the two readings.
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(expected), 64.0 * MiB);
    // Not even the first folder of this path is expected to exist, so the search has to climb up
    // to the root.
    EXPECT_TRUE(VolumeOps::availableSpace("/no/such/place/at/all").has_value());
    EXPECT_TRUE(RushExporter::hasRoom(0, f.dir.path()));
    // A request for exactly the free space is turned down; an answer of yes needs more room than
    // the bytes asked for.
    EXPECT_FALSE(RushExporter::hasRoom(*free, f.dir.path()));
}

// --- bytes of a plan ---

TEST(RushExportBytes, CountsEachFolderAndKeptSourceOnce) {
    // Builds one planned record, taking the names from the last part of the paths: "/d/a copy.mov"
    // gives "a copy.mov". The kept source may differ from the record's own source, which is how
    // several records come to share one copy.
    const auto planned = [](const QString& library, const QString& source, qint64 size,
                            const QString& folder, const QString& kept) {
        RushItem item{library, source, source.section('/', -1), source, size, RushKind::video,
                      false,   true};
        return RushExporter::Planned{item, folder, kept, kept.section('/', -1)};
    };
    struct Case {
        const char* name;
        RushExporter::Plan plan;
        qint64 bytes;
    };
    const QList<Case> cases = {
        {"empty", {}, 0},
        {"three items of one library share one kept source",
         {{"L1",
           {planned("L1", "/d/a.mov", 100, "/arch/L1", "/d/a.mov"),
            planned("L1", "/d/a copy.mov", 100, "/arch/L1", "/d/a.mov"),
            planned("L1", "/d/a (1).mov", 100, "/arch/L1", "/d/a.mov")}}},
         100},
        {"two libraries, one folder, one source",
         {{"L1", {planned("L1", "/d/a.mov", 100, "/arch/X", "/d/a.mov")}},
          {"L2", {planned("L2", "/d/a.mov", 100, "/arch/X", "/d/a.mov")}}},
         100},
        {"one source into two folders",
         {{"L1", {planned("L1", "/d/a.mov", 100, "/arch/L1", "/d/a.mov")}},
          {"L2", {planned("L2", "/d/a.mov", 100, "/arch/L2", "/d/a.mov")}}},
         200},
        {"different sources",
         {{"L1",
           {planned("L1", "/d/a.mov", 100, "/arch/L1", "/d/a.mov"),
            planned("L1", "/d/b.mov", 7, "/arch/L1", "/d/b.mov")}}},
         107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A size counts the first time its pair of folder and kept source is met. With both
        // libraries in /arch/X the pair is the same and gives 100; with /arch/L1 and /arch/L2
        // there are two pairs, so 200. The figure is the size of the copies, not the work: copying
        // 100 bytes moves the progress by 200.
        EXPECT_EQ(RushExporter::bytes(c.plan), c.bytes);
    }
}

}  // namespace
