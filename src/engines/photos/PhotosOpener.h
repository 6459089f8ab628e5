#pragma once

#include <QString>
#include <optional>

namespace moravela::PhotosOpener {

// Shows the Photos item (or, without one, the Photos library) to the person, on a worker
// thread: returns at once and reports nothing.
void show(const std::optional<QString>& assetID);

}  // namespace moravela::PhotosOpener
