/*
 * Turns the flat object table of a keyed archive into one nested Value. decode() checks the
 * archive's envelope, caps the nesting limit and hands the table to a Decoder, starting at the
 * root reference. object() resolves an index under the limits and passes dictionaries to
 * instance(), which chooses by class name and comes back to object() through references() or
 * plain(). The marks of open objects, the count of decoded ones and the error text are shared
 * along this recursion, so one Decoder serves one decode.
 */
#include "formats/KeyedArchive.h"

#include <QSet>
#include <algorithm>
#include <vector>

namespace moravela::KeyedArchive {

using PropertyList::Array;
using PropertyList::Dictionary;
using PropertyList::Entry;
using PropertyList::Kind;
using PropertyList::Value;

namespace {

const QSet<QString>& dictionaryClasses() {
    static const QSet<QString> names{QStringLiteral("NSDictionary"),
                                     QStringLiteral("NSMutableDictionary")};
    return names;
}

// Sets share the arrays' branch because their members are read from the same "NS.objects" list.
// Members keep the order of that list, and duplicates are not removed.
const QSet<QString>& arrayClasses() {
    static const QSet<QString> names{
        QStringLiteral("NSArray"),      QStringLiteral("NSMutableArray"),
        QStringLiteral("NSSet"),        QStringLiteral("NSMutableSet"),
        QStringLiteral("NSOrderedSet"), QStringLiteral("NSMutableOrderedSet")};
    return names;
}

// Holds the object table and the options by reference, so both must outlive it; decode() keeps its
// adjusted options in a local for that reason.
class Decoder final {
  public:
    Decoder(const Array& objects, const Options& options, QString* error)
        : objects_(objects), options_(options), error_(error), open_(objects.size(), false) {}

    // Decodes the table entry at index. A null Value is a successful result (an archived nil),
    // while nullopt means failure and ends the whole decode.
    std::optional<Value> object(quint64 index, int depth) {
        // The index comes from the file and is used for both objects_ and open_, which have the
        // same size, so this one test must come before either is touched.
        if (index >= objects_.size()) {
            return fail(QStringLiteral("reference %1 beyond the %2 archived objects")
                            .arg(index)
                            .arg(objects_.size()));
        }
        // The root arrives with depth 1: with a limit of 64 the 64th nested object still decodes
        // and the 65th is refused.
        if (depth > options_.maxDepth) {
            return fail(
                QStringLiteral("archive nested more than %1 objects deep").arg(options_.maxDepth));
        }
        // Counts visits, not distinct entries, because a shared object is copied wherever it is
        // referenced. Twenty levels of arrays, each naming the next one twice, would make over a
        // million values from about twenty entries without coming near the depth limit.
        if (++decoded_ > options_.maxObjects) {
            return fail(
                QStringLiteral("archive expands to more than %1 objects").arg(options_.maxObjects));
        }
        // The mark covers only the path from the root to here. Two siblings may name the same
        // object, since its mark is cleared in between; meeting a marked one means a cycle that
        // would never end.
        if (open_[index]) {
            return fail(QStringLiteral("archived object %1 contains itself").arg(index));
        }
        const Value& stored = objects_[index];
        switch (stored.kind()) {
            case Kind::string:
                // The archiver writes nil as this plain string. It is recognised by its text, at
                // whatever index it stands.
                if (*stored.string() == QLatin1String("$null")) {
                    return Value();
                }
                return stored;
            case Kind::boolean:
            case Kind::integer:
            case Kind::real:
            case Kind::data:
                return stored;
            case Kind::dictionary: {
                // Only dictionaries can lead on to further objects, so only they are marked, for
                // just as long as instance() works on them.
                open_[index] = true;
                std::optional<Value> decoded = instance(stored, depth);
                open_[index] = false;
                return decoded;
            }
            default:
                return fail(QStringLiteral("archived object %1 is neither a value nor an instance")
                                .arg(index));
        }
    }

  private:
    // Keeps the first reason given. The innermost failure reports first, so an outer message such
    // as "without readable keys" does not hide it; this needs an error text that was empty at the
    // start.
    std::optional<Value> fail(const QString& text) {
        if (error_ && error_->isEmpty()) {
            *error_ = text;
        }
        return std::nullopt;
    }

    // Follows the instance's "$class" reference to its class description and reads "$classname"
    // there. The lookup bypasses object(), so it counts towards neither the depth nor the object
    // limit.
    std::optional<QString> className(const Value& instance) {
        const Value* classRef = instance.value(u"$class");
        if (!classRef || !classRef->uid()) {
            return std::nullopt;
        }
        const quint64 index = *classRef->uid();
        if (index >= objects_.size()) {
            return std::nullopt;
        }
        const Value* name = objects_[index].value(u"$classname");
        if (!name || !name->string()) {
            return std::nullopt;
        }
        return *name->string();
    }

    // The objects a list of references names, in order.
    std::optional<Array> references(const Value* list, int depth) {
        // A missing list is a failure, not an empty collection; an empty list gives an empty
        // array.
        if (!list || !list->array()) {
            return std::nullopt;
        }
        Array items;
        items.reserve(list->array()->size());
        for (const Value& ref : *list->array()) {
            if (!ref.uid()) {
                fail(QStringLiteral("a collection holds something else than references"));
                return std::nullopt;
            }
            std::optional<Value> item = object(*ref.uid(), depth + 1);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
        }
        return items;
    }

    // Chooses the decoding by class name. The depth is that of the instance itself; what it refers
    // to is decoded one level deeper.
    std::optional<Value> instance(const Value& stored, int depth) {
        const std::optional<QString> name = className(stored);
        if (!name) {
            return fail(QStringLiteral("an archived instance has no class name"));
        }
        if (dictionaryClasses().contains(*name)) {
            std::optional<Array> keys = references(stored.value(u"NS.keys"), depth);
            if (!keys) {
                return fail(QStringLiteral("%1 without readable keys").arg(*name));
            }
            std::optional<Array> values = references(stored.value(u"NS.objects"), depth);
            if (!values) {
                return fail(QStringLiteral("%1 without readable values").arg(*name));
            }
            // The two lists are parallel: key i belongs to value i. The loop below indexes both by
            // the number of keys, so unequal lengths must stop here.
            if (keys->size() != values->size()) {
                return fail(QStringLiteral("%1 with %2 keys for %3 values")
                                .arg(*name)
                                .arg(keys->size())
                                .arg(values->size()));
            }
            Dictionary entries;
            entries.reserve(keys->size());
            for (size_t i = 0; i < keys->size(); ++i) {
                // Keys may be Values of other kinds than strings, and equal keys are all kept in
                // their order.
                entries.push_back({std::move((*keys)[i]), std::move((*values)[i])});
            }
            return Value::fromDictionary(std::move(entries));
        }
        if (arrayClasses().contains(*name)) {
            std::optional<Array> items = references(stored.value(u"NS.objects"), depth);
            if (!items) {
                return fail(QStringLiteral("%1 without readable objects").arg(*name));
            }
            return Value::fromArray(std::move(*items));
        }
        if (*name == QLatin1String("NSString") || *name == QLatin1String("NSMutableString")) {
            if (const Value* text = stored.value(u"NS.string"); text && text->string()) {
                return *text;
            }
            // Text may also be stored as raw bytes, which are read as UTF-8; invalid sequences
            // become replacement characters instead of failing.
            if (const Value* bytes = stored.value(u"NS.bytes"); bytes && bytes->data()) {
                return Value::fromString(QString::fromUtf8(*bytes->data()));
            }
            return fail(QStringLiteral("%1 without text").arg(*name));
        }
        if (*name == QLatin1String("NSDate")) {
            const Value* time = stored.value(u"NS.time");
            const std::optional<double> seconds = time ? time->toDouble() : std::nullopt;
            if (!seconds) {
                return fail(QStringLiteral("NSDate without a time"));
            }
            return Value::fromDate(*seconds);
        }
        if (*name == QLatin1String("NSData") || *name == QLatin1String("NSMutableData")) {
            const Value* bytes = stored.value(u"NS.data");
            if (bytes && bytes->data()) {
                return *bytes;
            }
            // The bytes may sit in a table entry of their own. Going through object() applies the
            // limits and catches an NSData that names itself; if that fails, its reason is the one
            // kept.
            if (bytes && bytes->uid()) {
                std::optional<Value> referenced = object(*bytes->uid(), depth + 1);
                if (referenced && referenced->data()) {
                    return referenced;
                }
            }
            return fail(QStringLiteral("%1 without bytes").arg(*name));
        }
        if (*name == QLatin1String("NSNull")) {
            return Value();
        }
        if (!options_.acceptOtherClasses) {
            return fail(QStringLiteral("class %1 is not accepted").arg(*name));
        }
        // The class name goes in first, so that Value::value(), which returns the first match,
        // finds it even if the instance has a field called "$classname".
        Dictionary fields;
        fields.push_back(
            {Value::fromString(QStringLiteral("$classname")), Value::fromString(*name)});
        for (const Entry& entry : *stored.dictionary()) {
            // Following this reference would hand the class description to instance(), which
            // refuses a dictionary without a "$class" of its own.
            if (const QString* key = entry.key.string(); key && *key == QLatin1String("$class")) {
                continue;
            }
            std::optional<Value> field = plain(entry.value, depth);
            if (!field) {
                return std::nullopt;
            }
            fields.push_back({entry.key, std::move(*field)});
        }
        return Value::fromDictionary(std::move(fields));
    }

    // A field of an instance of another class: references are followed, everything else is
    // kept as written.
    std::optional<Value> plain(const Value& value, int depth) {
        if (value.uid()) {
            return object(*value.uid(), depth + 1);
        }
        if (value.array() || value.dictionary()) {
            // Containers written inline do not pass through object(), so the limit is tested here
            // as well. With a limit of 64, an array written directly in a field of an object at
            // depth 64 is refused.
            if (depth + 1 > options_.maxDepth) {
                return fail(QStringLiteral("archive nested more than %1 objects deep")
                                .arg(options_.maxDepth));
            }
        }
        if (const Array* items = value.array()) {
            Array out;
            out.reserve(items->size());
            for (const Value& item : *items) {
                std::optional<Value> decoded = plain(item, depth + 1);
                if (!decoded) {
                    return std::nullopt;
                }
                out.push_back(std::move(*decoded));
            }
            return Value::fromArray(std::move(out));
        }
        if (const Dictionary* entries = value.dictionary()) {
            Dictionary out;
            out.reserve(entries->size());
            for (const Entry& entry : *entries) {
                std::optional<Value> decoded = plain(entry.value, depth + 1);
                if (!decoded) {
                    return std::nullopt;
                }
                out.push_back({entry.key, std::move(*decoded)});
            }
            return Value::fromDictionary(std::move(out));
        }
        return value;
    }

    const Array& objects_;
    const Options& options_;
    QString* error_;
    std::vector<bool> open_;  // objects being decoded on the current path
    qint64 decoded_ = 0;
};

}  // namespace

std::optional<Value> decode(const Value& archive, QString* error, const Options& options) {
    // The error must start empty, because Decoder::fail() writes only into an empty text.
    if (error) {
        error->clear();
    }
    auto fail = [&](const QString& text) -> std::optional<Value> {
        if (error) {
            *error = text;
        }
        return std::nullopt;
    };
    if (!archive.dictionary()) {
        return fail(QStringLiteral("an archive is a dictionary"));
    }
    const Value* archiver = archive.value(u"$archiver");
    if (!archiver || !archiver->string() ||
        *archiver->string() != QLatin1String("NSKeyedArchiver")) {
        return fail(QStringLiteral("not written by NSKeyedArchiver"));
    }
    const Value* version = archive.value(u"$version");
    // A version that is missing, or is not a signed integer, is refused as well: an empty optional
    // compares unequal to 100000.
    if (!version || version->toInt64() != 100000) {
        return fail(QStringLiteral("archive version is not 100000"));
    }
    const Value* top = archive.value(u"$top");
    if (!top || !top->dictionary()) {
        return fail(QStringLiteral("archive without $top"));
    }
    // Only the key "root" is looked up; an archive whose top objects have other names is refused.
    const Value* root = top->value(u"root");
    if (!root || !root->uid()) {
        return fail(QStringLiteral("archive without a root object"));
    }
    const Value* objects = archive.value(u"$objects");
    if (!objects || !objects->array()) {
        return fail(QStringLiteral("archive without $objects"));
    }
    // Decoding recurses once per nesting level; keep that within any thread's stack.
    Options bounded = options;
    // A negative limit becomes 0, which refuses even the root since that starts at depth 1.
    bounded.maxDepth = std::clamp(options.maxDepth, 0, 1024);
    Decoder decoder(*objects->array(), bounded, error);
    return decoder.object(*root->uid(), 1);
}

// The options bound the decoding only; the property list itself is parsed under the default limits
// of parse(). On failure the parser's reason stays in error.
std::optional<Value> decode(const QByteArray& bytes, QString* error, const Options& options) {
    std::optional<Value> archive = PropertyList::parse(bytes, error);
    if (!archive) {
        return std::nullopt;
    }
    return decode(*archive, error, options);
}

}  // namespace moravela::KeyedArchive
