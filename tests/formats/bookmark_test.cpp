/*
 * Tests Bookmark::decode in three ways: against stored bookmark files and their expected.json,
 * against bookmarks built in memory by the test writers, and against damaged bytes. Decoding
 * answers with an optional Info and fills an error text on request, so the failure tests look at
 * both. The malformed cases mostly start from one good bookmark and overwrite single 32-bit words,
 * at positions reckoned from the header size and from the first table of contents. The last test
 * takes real data and cuts or flips it at every position.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "formats/Bookmark.h"
#include "support/ArchiveFixtures.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::BookmarkWriter;

QString bookmarksDir() {
    return test::testDataDir() + QStringLiteral("/bookmarks");
}

QByteArray bookmarkFile(const QString& name) {
    return test::readFile(bookmarksDir() + QLatin1Char('/') + name);
}

// Fixed to UTC, so the expected dates do not depend on the time zone of the machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A JSON null, a missing key and a value of another type all give nullopt, so the result compares
// directly with the optional fields of Info.
std::optional<QString> textOrNull(const QJsonValue& value) {
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

TEST(BookmarkTest, RealBookmarksDecodeToTheirExpectedFacts) {
    QFile expectedFile(bookmarksDir() + QStringLiteral("/expected.json"));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    const QJsonArray expected = QJsonDocument::fromJson(expectedFile.readAll()).array();
    // A file that does not parse gives an empty array, and the loop would then pass without
    // checking anything. The count has to follow when entries are added to expected.json.
    ASSERT_EQ(expected.size(), 9);
    for (const QJsonValue& entry : expected) {
        const QJsonObject c = entry.toObject();
        const QString file = c.value(QStringLiteral("file")).toString();
        SCOPED_TRACE(file.toStdString());
        const QByteArray data = bookmarkFile(file);
        // Empty data fails to decode as well, so an entry that expects a failure would otherwise
        // pass for the wrong reason.
        ASSERT_FALSE(data.isEmpty());
        QString error;
        const std::optional<Bookmark::Info> info = Bookmark::decode(data, &error);
        const std::optional<QString> path = textOrNull(c.value(QStringLiteral("target_path")));
        // An entry without a target path stands for a bookmark that must not decode at all, which
        // differs from one that decodes with its path absent.
        if (!path) {
            EXPECT_FALSE(info.has_value());
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(info.has_value()) << error.toStdString();
        EXPECT_EQ(info->path, path);
        EXPECT_EQ(info->volumePath, textOrNull(c.value(QStringLiteral("volume_path"))));
        EXPECT_EQ(info->volumeName, textOrNull(c.value(QStringLiteral("volume_name"))));
        EXPECT_EQ(info->volumeUUID, textOrNull(c.value(QStringLiteral("volume_uuid"))));
    }
}

TEST(BookmarkTest, RealBookmarksCarryCreationDatesAndVolumeFacts) {
    const std::optional<Bookmark::Info> fcp = Bookmark::decode(bookmarkFile("fcp-made-1.book"));
    ASSERT_TRUE(fcp.has_value());
    EXPECT_EQ(fcp->created, utc(2022, 8, 3, 15, 17, 56));
    EXPECT_EQ(fcp->volumeURL, QStringLiteral("file:///Volumes/Workspace/"));
    ASSERT_TRUE(fcp->volumeSize.has_value());
    EXPECT_GT(*fcp->volumeSize, 0);

    const std::optional<Bookmark::Info> sample = Bookmark::decode(bookmarkFile("sample2.book"));
    ASSERT_TRUE(sample.has_value());
    // The 609 milliseconds show that the fraction of a second survives decoding.
    EXPECT_EQ(sample->created, QDateTime(QDate(2022, 11, 3), QTime(17, 16, 54, 609), Qt::UTC));
    EXPECT_EQ(sample->volumeIsRoot, true);
}

TEST(BookmarkTest, LoopingBookmarkFailsWithItsReason) {
    QString error;
    EXPECT_FALSE(Bookmark::decode(bookmarkFile("loop.book"), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("contains itself"))) << error.toStdString();
}

TEST(BookmarkTest, WrittenBookmarksDecodeWithAndWithoutCreationDate) {
    test::BookmarkFacts facts;
    // Spaces, accents and guillemets check that text beyond ASCII comes back unchanged.
    facts.path = QStringLiteral("/Volumes/Rushes A/Day 1/A001 «été».mov");
    facts.volumePath = QStringLiteral("/Volumes/Rushes A");
    facts.volumeName = QStringLiteral("Rushes A");
    facts.volumeUUID = QStringLiteral("4A13BE95-F7F6-4AEF-B53D-EB7C81FDD58D");
    facts.created = utc(2021, 5, 6, 7, 8, 9);
    std::optional<Bookmark::Info> info = Bookmark::decode(test::bookmarkData(facts));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, facts.path);
    EXPECT_EQ(info->created, facts.created);
    EXPECT_EQ(info->volumePath, facts.volumePath);
    EXPECT_EQ(info->volumeName, facts.volumeName);
    EXPECT_EQ(info->volumeUUID, facts.volumeUUID);

    // The same facts without the date: the missing item must give nullopt and leave the path as it
    // was.
    facts.created.reset();
    info = Bookmark::decode(test::bookmarkData(facts));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->created, std::nullopt);
    EXPECT_EQ(info->path, facts.path);
}

TEST(BookmarkTest, ReadsTheTableNumberedOneAndVolumePathsGivenAsComponents) {
    BookmarkWriter writer;
    // Each writer call returns the item's offset, counted from the end of the header. Arrays and
    // tables refer to items by that offset, so an item has to be written before whatever holds it.
    const quint32 other = writer.string(QStringLiteral("Macintosh HD"));
    const quint32 path = writer.array({writer.string(QStringLiteral("clip.mov"))});
    const quint32 volume = writer.array(
        {writer.string(QStringLiteral("Volumes")), writer.string(QStringLiteral("Rushes"))});
    // This table comes first in the data but is not numbered 1. Its text must not turn up as the
    // volume name, and a decoder that simply took the first table would find no path.
    writer.table(0xf000, {{0x2010, other}});
    // Components are joined with a leading slash: "Volumes" and "Rushes" become "/Volumes/Rushes",
    // and the single "clip.mov" becomes "/clip.mov".
    writer.table(1, {{0x1004, path}, {0x2002, volume}});
    const std::optional<Bookmark::Info> info = Bookmark::decode(writer.finish());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, QStringLiteral("/clip.mov"));
    EXPECT_EQ(info->volumePath, QStringLiteral("/Volumes/Rushes"));
    EXPECT_EQ(info->volumeName, std::nullopt);
}

TEST(BookmarkTest, PathWithAComponentThatIsNoTextIsAbsent) {
    BookmarkWriter writer;
    // One number among the components drops the whole path instead of shortening it to "/a", while
    // the bookmark as such still decodes.
    writer.table(1,
                 {{0x1004, writer.array({writer.string(QStringLiteral("a")), writer.int32(7)})}});
    const std::optional<Bookmark::Info> info = Bookmark::decode(writer.finish());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, std::nullopt);
}

// Stores the low byte first: 0x12345678 becomes 78 56 34 12. Four bytes must exist from the given
// position on. Writing detaches the array, so a variant copied from the good bookmark leaves the
// good one alone.
void putU32(QByteArray& data, int at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        data[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

quint32 getU32(const QByteArray& data, int at) {
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) {
        // Going from the last byte down rebuilds the little-endian value. Without the cast to
        // uchar, a byte such as 0x80 could be sign-extended and set all the higher bits.
        value = (value << 8) | static_cast<uchar>(data[at + i]);
    }
    return value;
}

// The absolute position of the first table of contents.
int firstTocOf(const QByteArray& data) {
    // The word right after the header is an offset from the header's end, so the header size is
    // added to make it absolute.
    return BookmarkWriter::kHeaderSize +
           static_cast<int>(getU32(data, BookmarkWriter::kHeaderSize));
}

struct MalformedCase {
    const char* name;
    QByteArray data;
    const char* reason;  // a word the error must hold
};

TEST(BookmarkTest, RefusesMalformedDataCleanly) {
    constexpr int H = BookmarkWriter::kHeaderSize;
    test::BookmarkFacts facts;
    facts.path = QStringLiteral("/a/b.mov");
    const QByteArray good = test::bookmarkData(facts);
    // The untouched bookmark has to decode, or the cases below could fail for reasons other than
    // their own change.
    ASSERT_TRUE(Bookmark::decode(good).has_value());
    const int firstToc = firstTocOf(good);

    QByteArray alias = good;
    alias.replace(0, 4, "alis");
    QByteArray longer = good;
    // The word at 4 now claims one byte more than the data holds.
    putU32(longer, 4, static_cast<quint32>(good.size() + 1));
    QByteArray bigHeader = good;
    putU32(bigHeader, 12, static_cast<quint32>(good.size()));
    QByteArray tocBeyond = good;
    // Close to the top of a signed 32-bit int: adding 16 or more would overflow one, so a bounds
    // check done in that type could be fooled.
    putU32(tocBeyond, H, 0x7ffffff0);
    QByteArray tocMark = good;
    putU32(tocMark, firstToc + 4, 0x12345678);
    QByteArray tocCount = good;
    // A table has 20 bytes in front and 12 for each entry. This count would need 0xC0000000 bytes,
    // which no longer fits a signed 32-bit int either.
    putU32(tocCount, firstToc + 16, 0x10000000);
    QByteArray tocSelf = good;
    // The word at 12 of a table leads to the next table. It is relative to the header's end, hence
    // the subtraction.
    putU32(tocSelf, firstToc + 12, static_cast<quint32>(firstToc - H));
    QByteArray entryBeyond = good;
    // Entries start 20 bytes into the table, and the second word of an entry is the offset of its
    // item.
    putU32(entryBeyond, firstToc + 20 + 4, 0xfffffff0);

    // Two tables of contents pointing at each other.
    BookmarkWriter pair;
    const quint32 name = pair.string(QStringLiteral("x"));
    pair.table(1, {{0x2010, name}});
    pair.table(2, {{0x2010, name}});
    QByteArray tocCycle = pair.finish();
    // The second table was written last and has one entry, so it begins 32 bytes before the end of
    // the data.
    const int secondToc = static_cast<int>(tocCycle.size()) - (20 + 12);
    putU32(tocCycle, secondToc + 12, static_cast<quint32>(firstTocOf(tocCycle) - H));

    BookmarkWriter items;
    const quint32 tooLong = items.raw(0x0101, "abc");
    items.table(1, {{0x1020, tooLong}});
    QByteArray itemTooLong = items.finish();
    // An item starts with its length. Three bytes are there, and the word now claims 0x7fffffff.
    putU32(itemTooLong, H + static_cast<int>(tooLong), 0x7fffffff);

    BookmarkWriter nest;
    quint32 level = nest.string(QStringLiteral("leaf"));
    // Twelve arrays, each holding the one before. The number has to stay above the depth the
    // decoder accepts.
    for (int i = 0; i < 12; ++i) {
        level = nest.array({level});
    }
    nest.table(1, {{0x1004, level}});

    BookmarkWriter odd;
    // Six bytes do not divide into the four-byte offsets that an array is made of.
    odd.table(1, {{0x1004, odd.raw(0x0601, QByteArray(6, '\0'))}});
    BookmarkWriter shortDate;
    shortDate.table(1, {{0x1040, shortDate.raw(0x0400, QByteArray(4, '\0'))}});
    BookmarkWriter shortNumber;
    shortNumber.table(1, {{0x2012, shortNumber.raw(0x0304, QByteArray(3, '\0'))}});
    BookmarkWriter empty;

    const std::vector<MalformedCase> cases = {
        {"nothing", QByteArray(), "not bookmark"},
        {"alias record", alias, "not bookmark"},
        {"size beyond the data", longer, "truncated"},
        {"header beyond the data", bigHeader, "header"},
        {"table beyond the data", tocBeyond, "out of bounds"},
        {"table without its mark", tocMark, "mark"},
        {"more entries than fit", tocCount, "out of bounds"},
        {"table following itself", tocSelf, "loop"},
        {"two tables following each other", tocCycle, "loop"},
        {"entry beyond the data", entryBeyond, "out of bounds"},
        {"item longer than the data", itemTooLong, "longer"},
        {"items nested too deeply", nest.finish(), "deep"},
        {"array of an odd length", odd.finish(), "odd"},
        {"date of the wrong length", shortDate.finish(), "date"},
        {"number shorter than its kind", shortNumber.finish(), "number"},
        {"no table at all", empty.finish(), "table"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(Bookmark::decode(c.data, &error).has_value());
        // Matching one word ties each case to its own reason and leaves the rest of the message
        // free to change.
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

TEST(BookmarkTest, EveryTruncationAndByteFlipOfRealDataIsHandled) {
    for (const char* name : {"fcp-made-1.book", "sample3.book"}) {
        const QByteArray data = bookmarkFile(QString::fromUtf8(name));
        ASSERT_FALSE(data.isEmpty());
        for (qsizetype length = 0; length < data.size(); ++length) {
            // Even one missing byte must be noticed, as the size stated in the header no longer
            // fits the data.
            EXPECT_FALSE(Bookmark::decode(data.left(length)).has_value()) << name << " " << length;
        }
        // Whatever a flipped byte does, decoding ends with facts or a reason.
        for (qsizetype at = 0; at < data.size(); ++at) {
            // The lowest bit, the highest bit and all bits of the byte, so small changes, sign
            // changes and large jumps are each tried.
            for (uchar mask : {uchar(0x01), uchar(0x80), uchar(0xFF)}) {
                QByteArray flipped = data;
                flipped[at] = static_cast<char>(flipped[at] ^ mask);
                QString error;
                const std::optional<Bookmark::Info> info = Bookmark::decode(flipped, &error);
                EXPECT_TRUE(info.has_value() || !error.isEmpty()) << name << " " << at;
            }
        }
    }
}

}  // namespace
}  // namespace moravela
