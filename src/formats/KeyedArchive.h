#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "formats/PropertyList.h"

namespace moravela::KeyedArchive {

struct Options {
    // Nesting of decoded objects; an archive nested deeper is refused.
    int maxDepth = 64;
    // Objects decoded in all, an object reached twice counted twice.
    qint64 maxObjects = 100'000;
    // Off: only the property-list classes and NSNull and NSSet decode, anything else
    // refuses the whole archive. On: an object of any other class decodes as a dictionary of
    // its fields with its class name under "$classname".
    bool acceptOtherClasses = false;
};

// Decodes an NSKeyedArchiver archive ("$archiver", "$version" 100000, "$top", "$objects")
// and returns the object under the root key ("root" of "$top"):
//   NSDictionary, NSMutableDictionary (NS.keys, NS.objects) -> dictionary;
//   NSArray, NSMutableArray, NSSet, NSMutableSet, NSOrderedSet (NS.objects) -> array;
//   NSString, NSMutableString (a plain string, or NS.string) -> string;
//   NSNumber (a plain boolean, integer or real) -> that value;
//   NSDate (NS.time, seconds since 2001-01-01) -> date;
//   NSData, NSMutableData (plain data, or NS.data) -> data;
//   "$null", NSNull -> null.
// Malformed archives, unknown classes (unless accepted), references out of range, cycles
// and nesting beyond the limit give nullopt with the reason in error.
std::optional<PropertyList::Value> decode(const PropertyList::Value& archive,
                                          QString* error = nullptr, const Options& options = {});
// Reads the property list first (binary or XML).
std::optional<PropertyList::Value> decode(const QByteArray& bytes, QString* error = nullptr,
                                          const Options& options = {});

}  // namespace moravela::KeyedArchive
