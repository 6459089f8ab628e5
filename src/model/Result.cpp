#include "model/Result.h"

#include <cstring>

namespace moravela {

QString systemErrorText(int code) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    return QString::fromLocal8Bit(::strerror_r(code, buffer, sizeof buffer));
}

Failure Failure::system(int code) {
    Failure f;
    f.systemError_ = code;
    f.text_ = systemErrorText(code);
    return f;
}

Failure Failure::text(const QString& message) {
    Failure f;
    f.text_ = message;
    return f;
}

}  // namespace moravela
