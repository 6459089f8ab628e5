#pragma once

#include <QString>

namespace moravela {

// Whether something exists at a path on a mounted disk. The store asks it for every
// catalogued library after the disks or the catalog changed, always off the main thread: a
// disk that sleeps or a network mount that hangs must never freeze the window.
class PathProbe {
  public:
    virtual ~PathProbe() = default;

    // True when a file, folder or link to one exists at path. Safe to call from any thread.
    virtual bool exists(const QString& path) = 0;

    static PathProbe& current();
    // Installs an implementation (tests); null restores the Linux one.
    static void install(PathProbe* implementation);
};

// stat(2) through QFileInfo: a link counts when what it points to exists.
class LinuxPathProbe final : public PathProbe {
  public:
    bool exists(const QString& path) override;
};

}  // namespace moravela
