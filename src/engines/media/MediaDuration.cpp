/*
 * Turns the duration a media probe reports as a fraction into seconds, with unusable values
 * becoming none.
 */
#include "engines/media/MediaDuration.h"

#include <cmath>

#include "platform/MediaInfo.h"

namespace moravela::MediaDuration {

std::optional<double> seconds(const QString& path) {
    const std::optional<MediaFacts> facts = MediaInfo::current().probe(path, MediaInfo::kWaitLimit);
    if (!facts || !facts->duration || facts->duration->timescale <= 0) {
        return std::nullopt;
    }
    // Converted before dividing to keep the fraction: 1500 at timescale 600 gives 2.5.
    const double value = double(facts->duration->value) / double(facts->duration->timescale);
    // Zero passes as a valid duration.
    if (!std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace moravela::MediaDuration
