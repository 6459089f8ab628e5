#pragma once

namespace moravela {

// The answers Photos gives when asked for access, by their numbers. A plain value: the views
// show the store's last answer with it, and never ask Photos themselves.
enum class PhotosAuthorization : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3,
    limited = 4,
};

// Authorised or limited: the library may be read.
inline bool grantsAccess(int status) {
    return status == static_cast<int>(PhotosAuthorization::authorized) ||
           status == static_cast<int>(PhotosAuthorization::limited);
}

}  // namespace moravela
