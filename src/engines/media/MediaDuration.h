#pragma once

#include <QString>
#include <optional>

namespace moravela {

// How long a media file plays, as the media layer reads it from the file's header.
namespace MediaDuration {

// The duration of the file at path in seconds; none when it reports none, cannot be read or
// does not answer within the media layer's wait limit. Blocks its caller up to that limit:
// call it on a worker. May run on any thread.
std::optional<double> seconds(const QString& path);

}  // namespace MediaDuration
}  // namespace moravela
