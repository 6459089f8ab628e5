#pragma once

#include <QString>

namespace moravela::Paths {

// The user's application-support folder (the XDG data home).
QString applicationSupport();
// "Moravela" in the application-support folder, created with its parents at every access;
// a failure to create it is ignored.
QString supportFolder();
// The application's resource folder ("Resources" beside the executable); empty when absent.
QString resourceFolder();
// Replaces the resource folder (tests).
void setResourceFolder(const QString& folder);
// The home folder's "Movies" (the XDG videos folder).
QString moviesFolder();

}  // namespace moravela::Paths
