#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engines/media/VerifiedMissing.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

using namespace moravela;
using namespace moravela::test;

namespace {

const QString kLibrary = QStringLiteral("UUID-A|Films/My Film.fcpbundle");
const QString kLink = QStringLiteral("/media/A/Films/My Film.fcpbundle/Day 1/Original Media/a.mov");

QDateTime utc(int h, int m, int s, int ms = 0) {
    return QDateTime(QDate(2024, 5, 1), QTime(h, m, s, ms), Qt::UTC);
}

VerifiedMissingMark markOf(const QString& link, std::optional<qint64> size = 1234,
                           std::optional<QDateTime> created = utc(10, 0, 0),
                           QDateTime markedAt = utc(10, 0, 0)) {
    VerifiedMissingMark mark;
    mark.linkPath = link;
    mark.fileName = link.section(QLatin1Char('/'), -1);
    mark.expectedPath = QStringLiteral("/Volumes/Old/") + mark.fileName;
    mark.size = size;
    mark.created = created;
    mark.markedAt = markedAt;
    return mark;
}

// Each test starts as a fresh process would, in a home of its own.
class VerifiedMissingTest : public ::testing::Test {
  protected:
    void SetUp() override { marks().reload(); }
    void TearDown() override { setVerifiedMissingProvider(nullptr); }
    static VerifiedMissing& marks() { return VerifiedMissing::shared(); }
    static QString file() { return VerifiedMissing::filePath(); }
    static QStringList setAside() {
        return QDir(QFileInfo(file()).path())
            .entryList({QStringLiteral("verified-missing.json.unreadable-*")}, QDir::Files);
    }

    TempHome home;
};

TEST_F(VerifiedMissingTest, TheFileHasSortedKeysAndWholeSecondDates) {
    EXPECT_FALSE(QFile::exists(file())) << "no file before the first change";
    EXPECT_TRUE(marks().marks(kLibrary).isEmpty());

    VerifiedMissingMark withFraction = markOf(kLink, 1234, utc(10, 0, 0), utc(10, 0, 0, 750));
    ASSERT_TRUE(marks().mark({withFraction}, kLibrary));
    const QByteArray golden =
        "{\n"
        "    \"UUID-A|Films/My Film.fcpbundle\": {\n"
        "        \"/media/A/Films/My Film.fcpbundle/Day 1/Original Media/a.mov\": {\n"
        "            \"created\": \"2024-05-01T10:00:00Z\",\n"
        "            \"expectedPath\": \"/Volumes/Old/a.mov\",\n"
        "            \"fileName\": \"a.mov\",\n"
        "            \"linkPath\": \"/media/A/Films/My Film.fcpbundle/Day 1/Original "
        "Media/a.mov\",\n"
        "            \"markedAt\": \"2024-05-01T10:00:00Z\",\n"
        "            \"size\": 1234\n"
        "        }\n"
        "    }\n"
        "}\n";
    EXPECT_EQ(readFile(file()), golden);

    // The next launch reads the mark back without the fraction.
    marks().reload();
    const QHash<QString, VerifiedMissingMark> read = marks().marks(kLibrary);
    ASSERT_EQ(read.size(), 1);
    VerifiedMissingMark expected = withFraction;
    expected.markedAt = utc(10, 0, 0);
    EXPECT_EQ(read.value(kLink), expected);
}

TEST_F(VerifiedMissingTest, AbsentSizeAndDateAreLeftOutAndReadBackAbsent) {
    ASSERT_TRUE(marks().mark({markOf(kLink, std::nullopt, std::nullopt)}, kLibrary));
    const QByteArray text = readFile(file());
    EXPECT_FALSE(text.contains("size"));
    EXPECT_FALSE(text.contains("created"));
    marks().reload();
    EXPECT_EQ(marks().marks(kLibrary).value(kLink), markOf(kLink, std::nullopt, std::nullopt));
}

TEST_F(VerifiedMissingTest, TheLaterMarkOfOneLinkWins) {
    const VerifiedMissingMark first = markOf(kLink, 1);
    const VerifiedMissingMark second = markOf(kLink, 2);
    ASSERT_TRUE(marks().mark({first, second}, kLibrary));
    EXPECT_EQ(marks().marks(kLibrary).value(kLink), second);
    const VerifiedMissingMark third = markOf(kLink, 3);
    ASSERT_TRUE(marks().mark({third}, kLibrary));
    EXPECT_EQ(marks().marks(kLibrary).value(kLink), third);
    EXPECT_EQ(marks().marks(kLibrary).size(), 1);
}

TEST_F(VerifiedMissingTest, AnEmptiedLibraryStaysAsAnEmptyObject) {
    ASSERT_TRUE(marks().mark({markOf(kLink)}, kLibrary));
    ASSERT_TRUE(marks().unmark({kLink, QStringLiteral("/not/marked.mov")}, kLibrary));
    EXPECT_EQ(readFile(file()),
              QByteArray("{\n    \"UUID-A|Films/My Film.fcpbundle\": {\n    }\n}\n"));
    marks().reload();
    EXPECT_TRUE(marks().marks(kLibrary).isEmpty());
}

TEST_F(VerifiedMissingTest, EveryChangeWritesTheFileEvenWhenNothingChanged) {
    ASSERT_TRUE(marks().unmark({kLink}, QStringLiteral("unknown")));
    EXPECT_EQ(readFile(file()), QByteArray("{\n}\n"));
    ASSERT_TRUE(QFile::remove(file()));
    ASSERT_TRUE(marks().mark({}, kLibrary));
    EXPECT_TRUE(QFile::exists(file()));
}

TEST_F(VerifiedMissingTest, OneBadMarkLeavesNoMarksAndTheFileIsKeptAside) {
    const QByteArray bad =
        "{\"L1\": {\"/a.mov\": {\"linkPath\": \"/a.mov\", \"fileName\": \"a.mov\", "
        "\"expectedPath\": \"/x/a.mov\", \"markedAt\": \"2024-05-01T10:00:00Z\"}},"
        " \"L2\": {\"/b.mov\": {\"linkPath\": \"/b.mov\", \"fileName\": \"b.mov\", "
        "\"expectedPath\": \"/x/b.mov\"}}}";
    struct Case {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"a mark without markedAt", bad},
        {"a date with a fraction",
         QByteArray(bad).replace("\"expectedPath\": \"/x/b.mov\"}",
                                 "\"expectedPath\": \"/x/b.mov\", \"markedAt\": "
                                 "\"2024-05-01T10:00:00.5Z\"}")},
        {"a size that is text",
         QByteArray(bad).replace("\"expectedPath\": \"/x/b.mov\"}",
                                 "\"expectedPath\": \"/x/b.mov\", \"size\": \"12\", "
                                 "\"markedAt\": \"2024-05-01T10:00:00Z\"}")},
        {"not JSON", QByteArray("{\"L1\": ")},
        {"a list", QByteArray("[]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& old : setAside()) {
            QFile::remove(QFileInfo(file()).path() + QLatin1Char('/') + old);
        }
        ASSERT_TRUE(writeFile(file(), c.text));
        marks().reload();
        EXPECT_TRUE(marks().marks(QStringLiteral("L1")).isEmpty());
        EXPECT_TRUE(marks().marks(QStringLiteral("L2")).isEmpty());
        ASSERT_EQ(setAside().size(), 1) << "the unreadable file is kept under another name";
        EXPECT_EQ(readFile(QFileInfo(file()).path() + QLatin1Char('/') + setAside().first()),
                  c.text);

        // The marks made afterwards are saved as usual.
        ASSERT_TRUE(marks().mark({markOf(kLink)}, kLibrary));
        marks().reload();
        EXPECT_EQ(marks().marks(kLibrary).size(), 1);
        ASSERT_TRUE(QFile::remove(file()));
        marks().reload();
    }
}

TEST_F(VerifiedMissingTest, ExtraMembersAreIgnored) {
    ASSERT_TRUE(writeFile(file(),
                          "{\"L1\": {\"/a.mov\": {\"linkPath\": \"/a.mov\", \"fileName\": "
                          "\"a.mov\", \"expectedPath\": \"/x/a.mov\", \"markedAt\": "
                          "\"2024-05-01T10:00:00Z\", \"note\": 5}}}"));
    marks().reload();
    EXPECT_EQ(marks().marks(QStringLiteral("L1")).size(), 1);
    EXPECT_TRUE(setAside().isEmpty());
}

TEST_F(VerifiedMissingTest, AFailedWriteIsToldAndTheNextSaveWritesEveryMark) {
    ASSERT_TRUE(QDir().mkpath(file()));  // a folder where the file should be
    const QString other = kLink + QStringLiteral(".other");
    EXPECT_FALSE(marks().mark({markOf(kLink)}, kLibrary));
    EXPECT_FALSE(marks().mark({markOf(other)}, kLibrary));
    EXPECT_EQ(marks().marks(kLibrary).size(), 2) << "kept in memory";

    ASSERT_TRUE(QDir(file()).removeRecursively());
    EXPECT_TRUE(marks().unmark({}, kLibrary));
    marks().reload();
    EXPECT_EQ(marks().marks(kLibrary).size(), 2);
}

LibraryRecord recordWith(const QList<MediaIssue>& issues, int missingCount) {
    LibraryRecord record;
    record.volumeID = QStringLiteral("UUID-A");
    record.relativePath = QStringLiteral("Films/My Film.fcpbundle");
    record.media.issues = issues;
    record.media.missingCount = missingCount;
    record.archiveCopyCount = 3;
    record.archiveMediaCount = 3;
    return record;
}

MediaIssue issueAt(int i, MediaIssue::Kind kind = MediaIssue::Kind::missing) {
    MediaIssue issue;
    issue.kind = kind;
    issue.fileName = QStringLiteral("c%1.mov").arg(i);
    issue.linkPath = QStringLiteral("/lib/Original Media/") + issue.fileName;
    issue.expectedPath = QStringLiteral("/Volumes/Old/") + issue.fileName;
    return issue;
}

TEST_F(VerifiedMissingTest, OnlyMarksOfListedMissingIssuesCount) {
    QList<MediaIssue> issues;
    for (int i = 0; i < 2001; ++i) {
        issues.push_back(issueAt(i));
    }
    issues[1].kind = MediaIssue::Kind::offline;
    const LibraryRecord record = recordWith(issues, 2001);
    ASSERT_EQ(record.id(), kLibrary);
    EXPECT_EQ(marks().count(record), 0);

    VerifiedMissingMark beyond = markOf(issues[2000].linkPath);
    ASSERT_TRUE(marks().mark({markOf(issues[0].linkPath), markOf(issues[1].linkPath),
                              markOf(QStringLiteral("/relinked/since.mov")), beyond},
                             kLibrary));
    EXPECT_EQ(marks().count(record), 1)
        << "an offline issue, a link no longer missing and an issue past the 2,000 listed "
           "do not count";
}

TEST_F(VerifiedMissingTest, TheArchiveStateFollowsTheMarks) {
    VerifiedMissing::install();
    const LibraryRecord record = recordWith({issueAt(0), issueAt(1)}, 2);
    EXPECT_EQ(record.archiveState(), LibraryRecord::ArchiveState::partialOf(3, 5));
    ASSERT_TRUE(marks().mark({markOf(issueAt(0).linkPath)}, kLibrary));
    EXPECT_EQ(record.verifiedMissingCount(), 1);
    EXPECT_EQ(record.archiveState(), LibraryRecord::ArchiveState::partialOf(3, 4));
    ASSERT_TRUE(marks().mark({markOf(issueAt(1).linkPath)}, kLibrary));
    EXPECT_EQ(record.archiveState().kind, LibraryRecord::ArchiveState::Kind::archived);

    // Marks survive a restart.
    marks().reload();
    EXPECT_EQ(record.archiveState().kind, LibraryRecord::ArchiveState::Kind::archived);
    ASSERT_TRUE(marks().unmark({issueAt(1).linkPath}, kLibrary));
    EXPECT_EQ(record.archiveState(), LibraryRecord::ArchiveState::partialOf(3, 4));
}

}  // namespace
