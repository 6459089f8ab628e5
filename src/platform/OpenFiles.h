#pragma once

#include <QSet>
#include <QString>

namespace moravela {

// The files a running process holds open, as the kernel names them.
class OpenFiles {
  public:
    virtual ~OpenFiles() = default;

    // The paths of the files, folders and devices the process holds open, resolved by the
    // kernel; empty when the process is gone or its descriptors cannot be read. Entries that
    // vanish while they are read and files deleted since they were opened are left out.
    // Safe to call from any thread.
    virtual QSet<QString> openBy(qint64 pid) = 0;

    static OpenFiles& current();
    // Installs an implementation (tests); null restores the Linux one.
    static void install(OpenFiles* implementation);
};

// Reads the links in /proc/<pid>/fd.
class LinuxOpenFiles final : public OpenFiles {
  public:
    QSet<QString> openBy(qint64 pid) override;
};

}  // namespace moravela
