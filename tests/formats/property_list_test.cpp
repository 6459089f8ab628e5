/*
 * Tests for reading and writing property lists in binary and XML form. Stored sample files show
 * that ordinary values come out right, while the helpers at the top build lists byte by byte to
 * reach shapes such as cycles, shared references and false counts. be() supplies the numbers,
 * arrayObject() and nestedBinary() the objects, and binaryList() adds the offset table and
 * trailer, so all of them must agree on 4-byte references. Later tests lower the parser's limits
 * to find the edge between accepted and refused input.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <limits>

#include "formats/PropertyList.h"
#include "support/ArchiveFixtures.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using PropertyList::Array;
using PropertyList::Format;
using PropertyList::Kind;
using PropertyList::Value;

QString archivesDir() {
    return test::testDataDir() + QStringLiteral("/keyed-archives");
}

std::optional<Value> readArchive(const char* name, QString* error = nullptr) {
    return PropertyList::readFile(archivesDir() + QLatin1Char('/') + QLatin1String(name), error);
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Fills from the last byte backwards: be(300, 4) gives 00 00 01 2C. Bits that do not fit in `size`
// bytes are dropped without notice.
QByteArray be(quint64 value, int size) {
    QByteArray out(size, '\0');
    for (int i = size - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// A binary property list from raw objects (each a marker and its contents), with 4-byte
// offsets and references; object 0 is the top.
QByteArray binaryList(const QList<QByteArray>& objects) {
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        // Taken before the append, so it marks the object's first byte; the 8-byte header puts
        // object 0 at 8.
        offsets.push_back(out.size());
        out.append(object);
    }
    const quint64 table = out.size();
    for (quint64 offset : offsets) {
        out.append(be(offset, 4));
    }
    // The trailer is the last 32 bytes: six zeros, two widths, then the object count, the top
    // object and the start of the offset table. The malformed cases patch it by distance from the
    // end, so its layout must not move.
    out.append(QByteArray(6, '\0'));
    // The width of an offset, then that of a reference. They must match be(offset, 4) above and
    // be(ref, 4) in arrayObject(), or the parser would cut the numbers in the wrong places.
    out.append(char(4));
    out.append(char(4));
    out.append(be(objects.size(), 8));
    out.append(be(0, 8));
    out.append(be(table, 8));
    return out;
}

// An array object referring to the given objects.
QByteArray arrayObject(const QList<quint32>& refs) {
    QByteArray out;
    // The marker's low four bits hold a count up to 14, so two references give 0xA2. The value 15
    // says that the count follows as an integer, here 0x12 for four bytes: 15 references start AF
    // 12 00 00 00 0F.
    if (refs.size() < 15) {
        out.append(static_cast<char>(0xA0 | refs.size()));
    } else {
        out.append(char(0xAF));
        out.append(char(0x12));
        out.append(be(refs.size(), 4));
    }
    for (quint32 ref : refs) {
        out.append(be(ref, 4));
    }
    return out;
}

// A chain of arrays n deep: object i holds object i+1 (`fanOut` times), the last is empty.
QByteArray nestedBinary(int n, int fanOut = 1) {
    QList<QByteArray> objects;
    for (int i = 0; i < n; ++i) {
        // nestedBinary(3, 2) gives [1, 1], [2, 2] and []: three stored objects that stand for 1 +
        // 2 + 4 = 7 values once each reference is followed.
        objects.push_back(i + 1 < n ? arrayObject(QList<quint32>(fanOut, quint32(i + 1)))
                                    : arrayObject({}));
    }
    return binaryList(objects);
}

// The innermost array is empty, so n means the same depth as in nestedBinary(). Each level costs
// 15 bytes on top of 50 fixed ones: nestedXml(20) is 350 bytes long.
QByteArray nestedXml(int n) {
    QByteArray out("<?xml version=\"1.0\"?><plist version=\"1.0\">");
    out.append(QByteArray("<array>").repeated(n));
    out.append(QByteArray("</array>").repeated(n));
    out.append("</plist>");
    return out;
}

struct RealFileCase {
    const char* file;
    std::function<void(const Value&)> check;
};

// A failed ASSERT inside a check leaves only that lambda, so the remaining files are still tried.
// The ASSERT in the loop below ends the whole test, as there is no value to hand on.
TEST(PropertyListTest, ReadsTheValuesOfRealBinaryLists) {
    const std::vector<RealFileCase> cases = {
        {"int8.plist", [](const Value& v) { EXPECT_EQ(v.toInt64(), 42); }},
        {"int16.plist", [](const Value& v) { EXPECT_EQ(v.toInt64(), 9001); }},
        {"int32.plist", [](const Value& v) { EXPECT_EQ(v.toInt64(), 80000); }},
        {"int64.plist", [](const Value& v) { EXPECT_EQ(v.toInt64(), Q_INT64_C(5000000000)); }},
        {"int64_max.plist",
         [](const Value& v) {
             EXPECT_EQ(v.toInt64(), std::numeric_limits<qint64>::max());
             EXPECT_FALSE(v.isUnsignedBeyondInt64());
         }},
        {"negative1.plist",
         [](const Value& v) {
             // A negative number has no unsigned reading; toUInt64() gives nothing rather than
             // wrapping to 2^64 - 1.
             EXPECT_EQ(v.toInt64(), -1);
             EXPECT_EQ(v.toUInt64(), std::nullopt);
         }},
        {"negative26.plist", [](const Value& v) { EXPECT_EQ(v.toInt64(), -26); }},
        {"negative_int_max.plist",
         [](const Value& v) { EXPECT_EQ(v.toInt64(), -std::numeric_limits<qint64>::max()); }},
        {"float32.plist", [](const Value& v) { EXPECT_FLOAT_EQ(*v.toDouble(), 3.141592f); }},
        {"float64.plist",
         [](const Value& v) { EXPECT_DOUBLE_EQ(*v.toDouble(), 2.71828182845904); }},
        {"true.plist", [](const Value& v) { EXPECT_EQ(v.toBool(), true); }},
        {"false.plist", [](const Value& v) { EXPECT_EQ(v.toBool(), false); }},
        {"ascii_string_empty.plist", [](const Value& v) { EXPECT_EQ(*v.string(), QString()); }},
        {"ascii_string_long.plist",
         [](const Value& v) {
             EXPECT_EQ(*v.string(),
                       QStringLiteral("a relatively long string with ascii characters in it"));
         }},
        {"utf16_string_short.plist", [](const Value& v) { EXPECT_EQ(*v.string(), u"☃"); }},
        {"utf16_string_long.plist",
         [](const Value& v) {
             EXPECT_EQ(*v.string(), QStringLiteral("☃❤✓☀★☂♞☯☢☎❄♫").repeated(4));
         }},
        {"data_short.plist", [](const Value& v) { EXPECT_EQ(*v.data(), QByteArray("hi")); }},
        {"date_past.plist",
         [](const Value& v) {
             // Dates count seconds from the start of 2001 in UTC, so -100 lies 1 minute 40 seconds
             // before that midnight.
             EXPECT_EQ(v.dateSeconds(), -100.0);
             EXPECT_EQ(v.toDateTime(), utc(2000, 12, 31, 23, 58, 20));
         }},
        {"date_recent.plist",
         [](const Value& v) { EXPECT_EQ(v.toDateTime(), utc(2017, 2, 11, 3, 36, 35, 382)); }},
        {"date_future.plist",
         [](const Value& v) { EXPECT_EQ(v.toDateTime(), utc(2047, 2, 4, 3, 37, 35, 101)); }},
        {"dict_nested.plist",
         [](const Value& v) {
             // A missing "outer" becomes a null pointer for the ASSERT below instead of being
             // dereferenced.
             const Value* inner = v.value(u"outer") ? v.value(u"outer")->value(u"middle") : nullptr;
             ASSERT_NE(inner, nullptr);
             ASSERT_NE(inner->value(u"inner"), nullptr);
             EXPECT_EQ(*inner->value(u"inner")->string(), QStringLiteral("value"));
         }},
        {"dict_big.plist",
         [](const Value& v) {
             ASSERT_NE(v.dictionary(), nullptr);
             EXPECT_EQ(v.dictionary()->size(), 36u);
             EXPECT_EQ(v.value(u"z")->toInt64(), 26);
             EXPECT_EQ(v.value(u"9")->toInt64(), 36);
         }},
        {"array_short.plist",
         [](const Value& v) {
             const Array expected{Value::fromInt(1), Value::fromBool(true), Value::fromReal(3.14),
                                  Value::fromString(QStringLiteral("four"))};
             EXPECT_EQ(v, Value::fromArray(expected));
         }},
        {"array_long.plist",
         [](const Value& v) {
             ASSERT_NE(v.array(), nullptr);
             ASSERT_EQ(v.array()->size(), 37u);
             EXPECT_EQ((*v.array())[20], Value::fromArray({Value::fromArray({Value::fromInt(9)})}));
             EXPECT_EQ((*v.array())[14].toDouble(), -3.14);
         }},
        {"AccessibilityDefinitions.plist",
         [](const Value& v) {
             for (const char16_t* key : {u"role_notifications", u"roles", u"types"}) {
                 EXPECT_NE(v.value(key), nullptr);
             }
         }},
        {"nsmutabledata_archive.plist",
         [](const Value& v) {
             const Value* objects = v.value(u"$objects");
             ASSERT_NE(objects, nullptr);
             // A uid is an index into $objects: entry 1 names its bytes by uid 3, and entry 3 is
             // the data holding "hello".
             EXPECT_EQ(*(*objects->array())[3].data(), QByteArray("hello"));
             EXPECT_EQ((*objects->array())[1].value(u"NS.data")->uid(), 3u);
         }},
    };
    for (const RealFileCase& c : cases) {
        SCOPED_TRACE(c.file);
        QString error;
        const std::optional<Value> value = readArchive(c.file, &error);
        ASSERT_TRUE(value.has_value()) << error.toStdString();
        c.check(*value);
    }
}

TEST(PropertyListTest, ReadsEveryRealFile) {
    const QStringList files =
        QDir(archivesDir()).entryList({QStringLiteral("*.plist")}, QDir::Files);
    // Without a lower bound, a wrong or empty folder would leave the loop nothing to do and the
    // test would pass.
    ASSERT_GE(files.size(), 40);
    for (const QString& file : files) {
        QString error;
        EXPECT_TRUE(PropertyList::readFile(archivesDir() + QLatin1Char('/') + file, &error))
            << file.toStdString() << ": " << error.toStdString();
    }
}

// Gathers edge values: both ends of the signed range, a number only the unsigned range holds, text
// beyond ASCII, and empty data, text, array and dictionary. The caller adds the date, which
// depends on the format.
Value sampleTree() {
    Value dict = Value::fromDictionary({});
    dict.insert(QStringLiteral("text"), Value::fromString(QStringLiteral("Rushes «été» ☃")));
    dict.insert(QStringLiteral("int64 max"), Value::fromInt(std::numeric_limits<qint64>::max()));
    dict.insert(QStringLiteral("int64 min"), Value::fromInt(std::numeric_limits<qint64>::min()));
    dict.insert(QStringLiteral("negative"), Value::fromInt(-26));
    dict.insert(QStringLiteral("uint64 max"), Value::fromUInt(std::numeric_limits<quint64>::max()));
    dict.insert(QStringLiteral("real"), Value::fromReal(-3.5e-7));
    dict.insert(QStringLiteral("yes"), Value::fromBool(true));
    // The length is given because the first byte is zero, where a plain C string would end. Three
    // bytes, a space and five letters make 9.
    dict.insert(QStringLiteral("data"), Value::fromData(QByteArray("\x00\x01\xff bytes", 9)));
    dict.insert(QStringLiteral("empty data"), Value::fromData(QByteArray()));
    dict.insert(QStringLiteral("nested"),
                Value::fromArray({Value::fromArray({}), Value::fromDictionary({}),
                                  Value::fromString(QString())}));
    return dict;
}

TEST(PropertyListTest, WritesAndReadsBackBothFormats) {
    for (Format format : {Format::binary, Format::xml}) {
        SCOPED_TRACE(format == Format::binary ? "binary" : "xml");
        Value tree = sampleTree();
        // XML keeps whole seconds only; binary keeps the exact double, far outside the
        // 32-bit second range too.
        tree.insert(QStringLiteral("date"), format == Format::binary
                                                ? Value::fromDate(-3187296000.25)
                                                : Value::fromDate(utc(2047, 2, 4, 3, 37, 35)));
        tree.insert(QStringLiteral("uid"), Value::fromUid(7));
        const QByteArray bytes = PropertyList::write(tree, format);
        ASSERT_FALSE(bytes.isEmpty());
        QString error;
        const std::optional<Value> back = PropertyList::parse(bytes, &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        // Exact equality can hold for the binary date because a double stores the .25 without
        // rounding.
        EXPECT_EQ(*back, tree);
        EXPECT_TRUE(back->value(u"uint64 max")->isUnsignedBeyondInt64());
        EXPECT_EQ(back->value(u"int64 min")->toInt64(), std::numeric_limits<qint64>::min());
    }
}

TEST(PropertyListTest, NullCannotBeWritten) {
    // The null sits inside an array, yet nothing at all is written: an empty result is how write()
    // reports failure.
    EXPECT_TRUE(PropertyList::write(Value::fromArray({Value()}), Format::binary).isEmpty());
    EXPECT_TRUE(PropertyList::write(Value(), Format::xml).isEmpty());
}

struct MalformedCase {
    const char* name;
    QByteArray bytes;
};

TEST(PropertyListTest, RefusesMalformedInputCleanly) {
    // Object 0 fills bytes 8 to 16 as A2 and two references, object 1 takes 17 and 18, the offset
    // table starts at 19 and the whole is 59 bytes. The literal is split after \x51 because the
    // letter a is a hex digit and would join the escape.
    const QByteArray good = binaryList({arrayObject({1, 1}), QByteArray("\x51"
                                                                        "a",
                                                                        2)});
    // The unpatched bytes must parse, or the refusals below would say nothing about the patches.
    ASSERT_TRUE(PropertyList::parse(good).has_value());
    QByteArray badRef = good;
    badRef[10] = 9;  // second reference names object 9 of 2
    QByteArray badOffset = good;
    // Stepping back over the trailer and two 4-byte offsets reaches the table. The low byte of its
    // first entry goes from 8 to 127, past the end of the 59 bytes.
    badOffset[badOffset.size() - 32 - 8 + 3] = char(0x7f);  // first object beyond the table
    QByteArray badTrailer = good;
    badTrailer[badTrailer.size() - 26] = 0;  // reference size 0
    QByteArray hugeCount = good;
    // The object count starts eight bytes into the trailer. Multiplied by the 4-byte offset width,
    // this number wraps round 64 bits, so a bounds check must not rely on the plain product.
    hugeCount.replace(hugeCount.size() - 24, 8, be(Q_UINT64_C(0xFFFFFFFFFFFFFFF0), 8));
    // In the dictionary cases 0xD1 means one pair, with the key's reference before the value's.
    // The overlong array claims 2^60 entries and the overlong string 127 characters, with just the
    // table and trailer behind them. Lists that refer back to themselves must end in a refusal,
    // not a loop.
    const std::vector<MalformedCase> cases = {
        {"empty", QByteArray()},
        {"text", QByteArray("hello, not a plist")},
        {"header only", QByteArray("bplist00")},
        {"other binary version", QByteArray("bplist15") + good.mid(8)},
        {"reference out of range", badRef},
        {"object beyond the table", badOffset},
        {"reference size zero", badTrailer},
        {"object count overflowing", hugeCount},
        {"array longer than the data", binaryList({QByteArray("\xAF\x13", 2) + be(1ull << 60, 8)})},
        {"string longer than the data", binaryList({QByteArray("\x5F\x10\x7F", 3)})},
        {"unknown marker", binaryList({QByteArray("\x70", 1)})},
        {"array holding itself", binaryList({arrayObject({0})})},
        {"two arrays holding each other", binaryList({arrayObject({1}), arrayObject({0})})},
        // Found by fuzzing: libplist asserts on keys whose text holds a NUL.
        {"dictionary key holding a NUL", binaryList({QByteArray("\xD1", 1) + be(1, 4) + be(2, 4),
                                                     QByteArray("\x53"
                                                                "a\0b",
                                                                4),
                                                     QByteArray("\x51"
                                                                "x",
                                                                2)})},
        {"dictionary key holding a UTF-16 NUL",
         binaryList({QByteArray("\xD1", 1) + be(1, 4) + be(2, 4),
                     QByteArray("\x62\x00\x61\x00\x00", 5),
                     QByteArray("\x51"
                                "x",
                                2)})},
        {"dictionary key that is no text",
         binaryList({QByteArray("\xD1", 1) + be(1, 4) + be(1, 4), QByteArray("\x10\x01", 2)})},
        {"dictionary key that holds its dictionary",
         binaryList({QByteArray("\xD1", 1) + be(0, 4) + be(0, 4)})},
        {"unclosed xml", QByteArray("<plist><array><string>a</string>")},
        {"mismatched xml", QByteArray("<plist><array></dict></plist>")},
        {"xml integer without end", QByteArray("<plist><integer>12")},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so an earlier message cannot stand in for a missing one.
        QString error;
        EXPECT_FALSE(PropertyList::parse(c.bytes, &error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}

// Only keys holding a NUL are refused; a text value holding one still reads (libplist ends
// a one-byte text at its first NUL).
TEST(PropertyListTest, TextValuesHoldingANulStillRead) {
    const std::optional<Value> value =
        PropertyList::parse(binaryList({QByteArray("\xD1", 1) + be(1, 4) + be(2, 4),
                                        QByteArray("\x51"
                                                   "k",
                                                   2),
                                        QByteArray("\x53"
                                                   "a\0b",
                                                   4)}));
    ASSERT_TRUE(value.has_value());
    ASSERT_NE(value->value(u"k"), nullptr);
    // Checking just the start leaves room for a reader that keeps the text after the NUL.
    EXPECT_TRUE(value->value(u"k")->string()->startsWith(QLatin1Char('a')));
}

TEST(PropertyListTest, EveryTruncationOfARealFileFailsCleanly) {
    for (const char* name : {"complex_archive.plist", "dict_nested.plist", "date_archive.plist"}) {
        QFile file(archivesDir() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Runs from no bytes to one short of the whole file, so counts and offsets that pointed
        // inside the file come to point past its end.
        for (qsizetype length = 0; length < bytes.size(); ++length) {
            EXPECT_FALSE(PropertyList::parse(bytes.left(length)).has_value())
                << name << " cut at " << length;
        }
    }
}

TEST(PropertyListTest, BoundsNestingOfBothFormats) {
    PropertyList::Limits limits;
    limits.maxDepth = 40;
    struct DepthCase {
        int depth;
        bool accepted;
    };
    // The limit is inclusive and counts the innermost empty array: 40 levels pass under a limit of
    // 40, 41 do not. Both formats must draw the line in the same place.
    for (const DepthCase& c : {DepthCase{1, true}, DepthCase{40, true}, DepthCase{41, false}}) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(PropertyList::parse(nestedBinary(c.depth), nullptr, limits).has_value(),
                  c.accepted);
        EXPECT_EQ(PropertyList::parse(nestedXml(c.depth), nullptr, limits).has_value(), c.accepted);
    }
}

TEST(PropertyListTest, DeepInputNeverReachesTheStack) {
    // Far deeper than any thread's stack could follow recursively.
    QString error;
    // The message is checked too: these 2.7 million bytes must be turned away for depth, so the
    // default byte limit has to let them through.
    EXPECT_FALSE(PropertyList::parse(nestedBinary(300000), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("deep"))) << error.toStdString();
    EXPECT_FALSE(PropertyList::parse(nestedXml(400000), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("deep"))) << error.toStdString();
}

TEST(PropertyListTest, SharedObjectsCannotExpandWithoutBound) {
    // 60 arrays each holding the next twice: 2^60 values once expanded.
    QString error;
    // The list takes just 812 bytes, so its size gives no warning; the values have to be counted
    // while references are being expanded.
    EXPECT_FALSE(PropertyList::parse(nestedBinary(60, 2), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("too many"))) << error.toStdString();
    // Moderate sharing stays readable, each reference expanded.
    const std::optional<Value> small = PropertyList::parse(nestedBinary(10, 2));
    ASSERT_TRUE(small.has_value());
    // Ten levels, each twice as wide as the one before, hold 1 + 2 + ... + 512 values.
    EXPECT_EQ(small->nodeCount(), 1023);
}

TEST(PropertyListTest, BoundsSizeAndValueCount) {
    PropertyList::Limits limits;
    limits.maxBytes = 100;
    EXPECT_FALSE(PropertyList::parse(nestedXml(20), nullptr, limits).has_value());
    // Back to the defaults: the flat list is 10530 bytes, and the 100-byte limit would refuse it
    // whatever its value count.
    limits = {};
    limits.maxNodes = 1000;
    const QByteArray flat =
        "<plist><array>" + QByteArray("<true/>").repeated(1500) + "</array></plist>";
    // The array counts as a value too, which makes 1501, between the two limits tried.
    EXPECT_FALSE(PropertyList::parse(flat, nullptr, limits).has_value());
    limits.maxNodes = 2000;
    EXPECT_TRUE(PropertyList::parse(flat, nullptr, limits).has_value());
}

TEST(PropertyListTest, ReadFileReportsMissingAndOversizedFiles) {
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(PropertyList::readFile(dir.filePath(QStringLiteral("none.plist")), &error));
    EXPECT_FALSE(error.isEmpty());
    QFile big(dir.filePath(QStringLiteral("big.plist")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(nestedXml(100));
    // Closing flushes the buffered bytes; the reads below open the file anew by name.
    big.close();
    PropertyList::Limits limits;
    limits.maxBytes = 64;
    // The same 1550 bytes are refused under a limit of 64 and read under the defaults, so size
    // alone is the cause.
    EXPECT_FALSE(PropertyList::readFile(big.fileName(), &error, limits));
    EXPECT_TRUE(PropertyList::readFile(big.fileName(), &error));
}

TEST(PropertyListTest, DatesOutsideAnyCalendarAreAbsent) {
    // 1e300 is finite but far beyond what a calendar date can hold, so it must give nothing, like
    // infinity and NaN. Zero is a real date, the reference itself, and must not be taken for
    // absent.
    EXPECT_EQ(Value::fromDate(std::numeric_limits<double>::infinity()).toDateTime(), std::nullopt);
    EXPECT_EQ(Value::fromDate(std::nan("")).toDateTime(), std::nullopt);
    EXPECT_EQ(Value::fromDate(1e300).toDateTime(), std::nullopt);
    EXPECT_EQ(Value::fromDate(0).toDateTime(), PropertyList::referenceDate());
    EXPECT_EQ(Value::fromString(QStringLiteral("2020")).toDateTime(), std::nullopt);
}

}  // namespace
}  // namespace moravela
