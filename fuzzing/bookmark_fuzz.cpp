// Bookmark data of any shape must decode to facts or to a reason, never crash or hang.
#include <cstddef>
#include <cstdint>

#include "formats/Bookmark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<moravela::Bookmark::Info> info = moravela::Bookmark::decode(bytes, &error);
    if (!info && error.isEmpty()) {
        __builtin_trap();  // a refusal always says why
    }
    if (info && info->path) {
        (void)info->path->size();
    }
    return 0;
}
