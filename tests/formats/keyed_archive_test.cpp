/*
 * Checks how keyed archives are turned into property-list values and which ones are refused. The
 * archives come from three sources: files in a test data directory, values encoded by
 * KeyedArchiveWriter, and object tables put together by hand from UID references. All of them go
 * through KeyedArchive::decode, either as bytes or as an already built value tree, and the tests
 * look at the returned optional and often at the error text. The last tests build deep and heavily
 * shared structures to pin the limits on nesting and growth.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <limits>

#include "formats/KeyedArchive.h"
#include "support/ArchiveFixtures.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using PropertyList::Array;
using PropertyList::Value;
using test::KeyedArchiveWriter;

QString archivesDir() {
    return test::testDataDir() + QStringLiteral("/keyed-archives");
}

QByteArray archiveFile(const QString& name) {
    return test::readFile(archivesDir() + QLatin1Char('/') + name);
}

Value text(const char* s) {
    return Value::fromString(QString::fromUtf8(s));
}

// Starts from an explicit empty dictionary, so an empty list gives an empty dictionary and not a
// null value. Entries are inserted in the order they are listed.
Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value out = Value::fromDictionary({});
    for (const auto& [key, value] : entries) {
        out.insert(QString::fromUtf8(key), value);
    }
    return out;
}

// Changes one option and leaves the rest at their defaults, so a different result from the strict
// decode comes from class acceptance alone.
KeyedArchive::Options lenient() {
    KeyedArchive::Options options;
    options.acceptOtherClasses = true;
    return options;
}

struct FileCase {
    const char* file;
    bool strict;   // decodes with the property-list classes only
    bool lenient;  // decodes when other classes are accepted
    // Receives the value from the lenient decode. It is nullptr in rows where that decode is
    // refused, as there is nothing to inspect.
    std::function<void(const Value&)> check;
};

// Decodes each listed file twice, strictly and leniently, then sweeps the directory for files
// without a row and expects those to be refused. A new archive that decodes therefore needs its
// own row, or the sweep fails on it.
TEST(KeyedArchiveTest, EveryRealArchiveDecodesOrIsRefusedCleanly) {
    const std::vector<FileCase> cases = {
        {"circular_archive.plist", false, false, nullptr},
        {"complex_archive.plist", false, true,
         [](const Value& v) {
             // An object of an unlisted class comes back as a dictionary of its fields, with the
             // class name stored under $classname.
             EXPECT_EQ(*v.value(u"$classname")->string(), QStringLiteral("crap.Foo"));
             EXPECT_EQ(*v.value(u"categories"), Value::fromArray({text("banana"), text("apple")}));
             EXPECT_EQ(*v.value(u"metadata"),
                       dict({{"fruit", text("kiwi")}, {"veg", text("asparagus")}}));
             EXPECT_EQ(v.value(u"count")->toInt64(), 42);
             EXPECT_EQ(v.value(u"active")->toBool(), true);
         }},
        {"data_archive.plist", false, true,
         [](const Value& v) { EXPECT_EQ(*v.value(u"stamp")->data(), QByteArray()); }},
        {"dataclass_archive.plist", false, true,
         [](const Value& v) {
             EXPECT_EQ(v.value(u"int_field")->toInt64(), 5);
             EXPECT_EQ(*v.value(u"list_field"),
                       Value::fromArray({text("foo"), text("bar"), text("baz")}));
         }},
        {"date_archive.plist", false, true,
         [](const Value& v) {
             // The comparison is in UTC and goes down to the millisecond, so the fraction of the
             // stored time has to survive decoding.
             EXPECT_EQ(v.value(u"stamp")->toDateTime(),
                       QDateTime(QDate(2017, 2, 23), QTime(6, 15, 58, 684), Qt::UTC));
         }},
        {"empty_archive.plist", false, true,
         [](const Value& v) {
             // An instance without fields still yields its $classname entry, not an empty
             // dictionary.
             EXPECT_EQ(v, dict({{"$classname", text("crap.Foo")}}));
         }},
        {"invalid_type_archive.plist", false, false, nullptr},
        {"invalid_uid_archive.plist", false, false, nullptr},
        {"invalid_version_archive.plist", false, false, nullptr},
        {"missing_uid_archive.plist", false, false, nullptr},
        {"no_class_meta_archive.plist", false, false, nullptr},
        {"no_class_name_archive.plist", false, false, nullptr},
        {"no_objects_archive.plist", false, false, nullptr},
        {"no_root_archive.plist", false, false, nullptr},
        {"no_top_archive.plist", false, false, nullptr},
        {"nsmutabledata_archive.plist", true, true,
         [](const Value& v) { EXPECT_EQ(v, Value::fromData("hello")); }},
        {"null_archive.plist", false, true,
         [](const Value& v) {
             // Tells a key that is present with a null value from an absent key, for which the
             // lookup gives nullptr. The assertion also guards the dereference that follows; in a
             // lambda it leaves just the lambda, not the whole test.
             ASSERT_NE(v.value(u"empty"), nullptr);
             EXPECT_TRUE(v.value(u"empty")->isNull());
         }},
        {"recursive_archive.plist", false, true,
         [](const Value& v) {
             const Value* inner = v.value(u"recursive");
             ASSERT_NE(inner, nullptr);
             EXPECT_EQ(*inner->value(u"title")->string(), QStringLiteral("yo"));
             // The nesting ends here: the inner object's own reference is null, so the archive
             // repeats a class without forming a cycle.
             EXPECT_TRUE(inner->value(u"recursive")->isNull());
         }},
        {"simple_archive.plist", false, true,
         [](const Value& v) {
             EXPECT_EQ(v, dict({{"$classname", text("crap.Foo")},
                                {"title", text("yo")},
                                {"count", Value::fromInt(42)},
                                {"active", Value::fromBool(true)}}));
         }},
    };
    QStringList covered;
    for (const FileCase& c : cases) {
        // Adds the file name to failures in this iteration, including those raised inside the
        // check lambda, which would otherwise not say which row they belong to.
        SCOPED_TRACE(c.file);
        covered.push_back(QString::fromUtf8(c.file));
        const QByteArray bytes = archiveFile(QString::fromUtf8(c.file));
        // Without this, a row that expects refusal could pass on empty input and prove nothing
        // about the file.
        ASSERT_FALSE(bytes.isEmpty());
        QString error;
        // Uses the default options. The mutable data archive is the one row expected to pass here,
        // because the other files hold different classes or are malformed.
        EXPECT_EQ(KeyedArchive::decode(bytes, &error).has_value(), c.strict) << error.toStdString();
        if (!c.strict) {
            EXPECT_FALSE(error.isEmpty());
        }
        const std::optional<Value> value = KeyedArchive::decode(bytes, &error, lenient());
        ASSERT_EQ(value.has_value(), c.lenient) << error.toStdString();
        // An empty std::function converts to false; calling it would throw std::bad_function_call.
        if (value && c.check) {
            c.check(*value);
        }
    }
    // The remaining files are plain property lists, not archives: refused either way.
    for (const QString& file :
         QDir(archivesDir()).entryList({QStringLiteral("*.plist")}, QDir::Files)) {
        if (covered.contains(file)) {
            continue;
        }
        SCOPED_TRACE(file.toStdString());
        QString error;
        // The lenient options are used so that an unaccepted class cannot be the reason for the
        // refusal.
        EXPECT_FALSE(KeyedArchive::decode(archiveFile(file), &error, lenient()).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(KeyedArchiveTest, CircularArchiveNamesTheCycle) {
    // Decoded leniently so that the cycle itself, and not the class of the objects, has to be what
    // stops the decode.
    QString error;
    EXPECT_FALSE(KeyedArchive::decode(archiveFile(QStringLiteral("circular_archive.plist")), &error,
                                      lenient()));
    EXPECT_TRUE(error.contains(QStringLiteral("contains itself"))) << error.toStdString();
}

Value recordLike() {
    // The byte count for the bookmark is given explicitly: four letters and two zero bytes make 6.
    // Without it QByteArray would stop at the first zero and keep 4 bytes, and the round trip
    // would no longer cover embedded zeros.
    Value metadata = dict({
        {"kMDItemFSSize", Value::fromInt(1617234)},
        {"kMDItemFSCreationDate", Value::fromDate(567210378.9739616)},
        {"kMDItemDurationSeconds", Value::fromReal(1.0)},
        {"FFMediaRep", dict({{"bookmark", Value::fromData(QByteArray("book\0\0", 6))}})},
        {"kMDItemCodecs", Value::fromArray({text("'avc1'")})},
    });
    // The integers sit at the edges of the 64-bit ranges. The unsigned one, 18446744073709551615,
    // does not fit a signed 64-bit integer, so a decoder that passed all integers through qint64
    // would fail the comparison.
    return dict({
        {"projectRelativePath", text("Original Media/test_1080p.mov")},
        {"downloadURL", Value()},
        {"metadata", metadata},
        {"largest", Value::fromInt(std::numeric_limits<qint64>::max())},
        {"smallest", Value::fromInt(std::numeric_limits<qint64>::min())},
        {"unsigned", Value::fromUInt(std::numeric_limits<quint64>::max())},
        {"empty", dict({})},
        {"nothing", Value::fromArray({})},
    });
}

// Encodes a record, decodes it with the default options and compares it whole with the input, so
// the classes the writer emits must all be accepted without the lenient option.
TEST(KeyedArchiveTest, PropertyListClassesRoundTrip) {
    const Value record = recordLike();
    QString error;
    const std::optional<Value> decoded =
        KeyedArchive::decode(KeyedArchiveWriter::binary(record), &error);
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    EXPECT_EQ(*decoded, record);
    // The same archive written as XML (CF$UID references) decodes alike.
    const QByteArray xml =
        PropertyList::write(KeyedArchiveWriter::tree(record), PropertyList::Format::xml);
    const std::optional<Value> fromXml = KeyedArchive::decode(xml, &error);
    ASSERT_TRUE(fromXml.has_value()) << error.toStdString();
    // Reaching this number means following references through two dictionaries, so it shows that
    // UIDs written in XML form were resolved and not left as plain dictionaries.
    EXPECT_EQ(fromXml->value(u"metadata")->value(u"kMDItemFSSize")->toInt64(), 1617234);
}

// Instances written by hand, as the editors' platform writes some of them.
Array objectsWith(std::initializer_list<Value> extra) {
    // $null takes index 0, so the first extra object gets index 1 and the second index 2. The
    // hand-written cases count on this: the root instance comes first and usually names its class
    // with index 2.
    Array objects{text("$null")};
    objects.insert(objects.end(), extra);
    return objects;
}

// Adds the class as a UID reference after the given fields. The index is not checked, which lets a
// case point at an object that does not exist.
Value instance(quint64 classIndex, std::initializer_list<std::pair<const char*, Value>> fields) {
    Value out = dict(fields);
    out.insert(QStringLiteral("$class"), Value::fromUid(classIndex));
    return out;
}

// Builds an array of references, not of integers; repeated indexes are kept, as the shared-object
// case needs.
Value uids(std::initializer_list<quint64> indexes) {
    Array out;
    for (quint64 i : indexes) {
        out.push_back(Value::fromUid(i));
    }
    return Value::fromArray(out);
}

Value cls(const char* name) {
    return KeyedArchiveWriter::classEntry(QString::fromUtf8(name), {});
}

struct HandCase {
    const char* name;
    Value archive;
    // A null Value is a real expectation and differs from nullopt: the NSNull case must decode
    // successfully and yield null.
    std::optional<Value> expected;  // nullopt: refused
};

// Each row is a small object table. In the shared-object row, index 1 is an array listing 3 twice,
// index 2 its class and index 3 the text x, so the result is x, x: repetition is allowed. In the
// row with two arrays, 1 refers to 3 and 3 back to 1, which is a cycle and is refused.
TEST(KeyedArchiveTest, DecodesAndRefusesHandWrittenInstances) {
    const Value nsDictionary = cls("NSMutableDictionary");
    const std::vector<HandCase> cases = {
        {"NSNull instance, as event databases hold it",
         KeyedArchiveWriter::archive(objectsWith({instance(2, {}), cls("NSNull")})), Value()},
        {"NSString with NS.string",
         KeyedArchiveWriter::archive(
             objectsWith({instance(2, {{"NS.string", text("clip")}}), cls("NSMutableString")})),
         text("clip")},
        {"NSData with a reference to its bytes",
         KeyedArchiveWriter::archive(objectsWith(
             {instance(2, {{"NS.data", Value::fromUid(3)}}), cls("NSData"), Value::fromData("ab")})),
         Value::fromData("ab")},
        {"NSSet", KeyedArchiveWriter::archive(objectsWith({instance(2, {{"NS.objects", uids({3})}}),
                                                           cls("NSMutableSet"), text("k")})),
         Value::fromArray({text("k")})},
        {"NSDate with an integer time",
         KeyedArchiveWriter::archive(
             objectsWith({instance(2, {{"NS.time", Value::fromInt(-100)}}), cls("NSDate")})),
         Value::fromDate(-100)},
        {"a shared object used twice",
         KeyedArchiveWriter::archive(
             objectsWith({instance(2, {{"NS.objects", uids({3, 3})}}), cls("NSArray"), text("x")})),
         Value::fromArray({text("x"), text("x")})},
        {"dictionary with a number key",
         KeyedArchiveWriter::archive(objectsWith({instance(2, {{"NS.keys", uids({3})},
                                                              {"NS.objects", uids({4})}}),
                                                  nsDictionary, Value::fromInt(1), text("one")})),
         Value::fromDictionary({{Value::fromInt(1), text("one")}})},
        {"dictionary holding itself",
         KeyedArchiveWriter::archive(objectsWith(
             {instance(2, {{"NS.keys", uids({3})}, {"NS.objects", uids({1})}}), nsDictionary,
              text("self")})),
         std::nullopt},
        {"two arrays holding each other",
         KeyedArchiveWriter::archive(
             objectsWith({instance(2, {{"NS.objects", uids({3})}}), cls("NSArray"),
                          instance(2, {{"NS.objects", uids({1})}})})),
         std::nullopt},
        {"keys and values of different counts",
         KeyedArchiveWriter::archive(objectsWith({instance(2, {{"NS.keys", uids({3, 3})},
                                                              {"NS.objects", uids({3})}}),
                                                  nsDictionary, text("k")})),
         std::nullopt},
        {"a collection holding a value instead of a reference",
         KeyedArchiveWriter::archive(objectsWith(
             {instance(2, {{"NS.objects", Value::fromArray({text("inline")})}}), cls("NSArray")})),
         std::nullopt},
        {"a reference beyond the objects",
         KeyedArchiveWriter::archive(
             objectsWith({instance(2, {{"NS.objects", uids({99})}}), cls("NSArray")})),
         std::nullopt},
        {"a class reference beyond the objects",
         KeyedArchiveWriter::archive(objectsWith({instance(77, {})})), std::nullopt},
        {"a date stored bare among the objects",
         KeyedArchiveWriter::archive(objectsWith({Value::fromDate(3)})), std::nullopt},
        {"NSDate without its time",
         KeyedArchiveWriter::archive(objectsWith({instance(2, {}), cls("NSDate")})), std::nullopt},
        {"NSData without bytes",
         KeyedArchiveWriter::archive(
             objectsWith({instance(2, {{"NS.data", text("no")}}), cls("NSData")})),
         std::nullopt},
        {"NSString without text",
         KeyedArchiveWriter::archive(objectsWith({instance(2, {}), cls("NSString")})),
         std::nullopt},
        {"another class", KeyedArchiveWriter::archive(objectsWith({instance(2, {}), cls("NSURL")})),
         std::nullopt},
        {"a root that is no reference",
         [] {
             // The next statement replaces the archive dictionary's entry at position 2, which
             // must be the one holding root, so this case depends on the order in which the writer
             // lays out its entries. Root then becomes the plain integer 1 where a UID is
             // required.
             Value archive = KeyedArchiveWriter::archive(objectsWith({text("x")}));
             (*archive.dictionary())[2].value = dict({{"root", Value::fromInt(1)}});
             return archive;
         }(),
         std::nullopt},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // Takes the value tree directly, without serializing it, and uses the default options;
        // that is why the NSURL row is refused.
        const std::optional<Value> decoded = KeyedArchive::decode(c.archive, &error);
        if (c.expected) {
            ASSERT_TRUE(decoded.has_value()) << error.toStdString();
            EXPECT_EQ(*decoded, *c.expected);
        } else {
            EXPECT_FALSE(decoded.has_value());
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

// Dictionaries nested n deep, the innermost empty.
Value nestedDictionaries(int n) {
    // The innermost dictionary counts as one level, so the loop starts at 1. For n = 3 it wraps
    // twice and gives next, next, then an empty dictionary: three in all.
    Value inner = dict({});
    for (int i = 1; i < n; ++i) {
        inner = dict({{"next", inner}});
    }
    return inner;
}

TEST(KeyedArchiveTest, BoundsNesting) {
    struct DepthCase {
        int depth;
        bool accepted;
    };
    // 64 and 65 sit on either side of the default limit, so a change of one level in either the
    // limit or the way depth is counted shows up here.
    for (const DepthCase& c :
         {DepthCase{2, true}, DepthCase{64, true}, DepthCase{65, false}, DepthCase{200, false}}) {
        SCOPED_TRACE(c.depth);
        QString error;
        const auto decoded =
            KeyedArchive::decode(KeyedArchiveWriter::tree(nestedDictionaries(c.depth)), &error);
        EXPECT_EQ(decoded.has_value(), c.accepted) << error.toStdString();
    }
    KeyedArchive::Options options;
    // Eleven levels would pass under the default limit, so this refusal shows that the option
    // takes effect. The call also covers decoding with a null error pointer.
    options.maxDepth = 10;
    EXPECT_FALSE(
        KeyedArchive::decode(KeyedArchiveWriter::tree(nestedDictionaries(11)), nullptr, options));
}

TEST(KeyedArchiveTest, SharedObjectsCannotExpandWithoutBound) {
    // Array i holds array i+1 twice, 50 levels: 2^50 objects once expanded.
    Array objects{text("$null"), cls("NSArray")};
    // Indexes 0 and 1 are taken by $null and the class, so the first array is at 2. It is also
    // passed as the root below, since index 1 is not an instance here.
    const quint64 first = objects.size();
    for (int i = 0; i < 50; ++i) {
        // Array i sits at first + i and refers to the one after it: for i = 0, index 2 lists 3
        // twice. The last array, at index 51, is left empty so that no reference runs past the
        // table.
        const quint64 next = first + i + 1;
        objects.push_back(
            instance(1, {{"NS.objects", i + 1 < 50 ? uids({next, next}) : uids({})}}));
    }
    KeyedArchive::Options options;
    // Fifty levels fit within this depth, so the refusal has to come from the number of expanded
    // objects and not from nesting. There is no cycle either, as references only point forward.
    options.maxDepth = 64;
    QString error;
    EXPECT_FALSE(
        KeyedArchive::decode(KeyedArchiveWriter::archive(objects, first), &error, options));
    EXPECT_TRUE(error.contains(QStringLiteral("more than"))) << error.toStdString();
}

}  // namespace
}  // namespace moravela
