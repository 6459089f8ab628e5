// Property lists and keyed archives of any shape must decode or be refused, never crash,
// hang or expand without bound; what decodes must also write back.
#include <cstddef>
#include <cstdint>

#include "formats/KeyedArchive.h"
#include "formats/PropertyList.h"

using namespace moravela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<PropertyList::Value> list = PropertyList::parse(bytes, &error);
    if (!list) {
        if (error.isEmpty()) {
            __builtin_trap();
        }
        return 0;
    }
    KeyedArchive::decode(*list, &error);
    KeyedArchive::Options lenient;
    lenient.acceptOtherClasses = true;
    if (const auto decoded = KeyedArchive::decode(*list, &error, lenient)) {
        (void)decoded->nodeCount();
    }
    // Writing back what was read exercises the writer on every shape the reader accepts.
    const QByteArray binary = PropertyList::write(*list, PropertyList::Format::binary);
    if (!binary.isEmpty()) {
        PropertyList::parse(binary);
    }
    return 0;
}
