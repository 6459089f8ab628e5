#include "platform/OpenFiles.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>

namespace moravela {

namespace {

std::atomic<OpenFiles*>& installed() {
    static std::atomic<OpenFiles*> implementation{nullptr};
    return implementation;
}

// What the kernel appends to the target of a descriptor whose file was deleted.
const QByteArray kDeleted = QByteArrayLiteral(" (deleted)");

}  // namespace

OpenFiles& OpenFiles::current() {
    static LinuxOpenFiles standard;
    OpenFiles* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void OpenFiles::install(OpenFiles* implementation) {
    installed().store(implementation);
}

QSet<QString> LinuxOpenFiles::openBy(qint64 pid) {
    QSet<QString> out;
    if (pid <= 0) {
        return out;
    }
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // An unreadable folder (another user's process, or one that ended) lists nothing.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::System);
    for (const QString& entry : entries) {
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + entry);
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
        if (length <= 0 || length >= target.size()) {
            continue;  // closed meanwhile, or a name too long to be a path
        }
        target.truncate(length);
        // Sockets, pipes and anonymous inodes have no path; a deleted file is no longer there.
        if (!target.startsWith('/') || target.endsWith(kDeleted)) {
            continue;
        }
        out.insert(QFile::decodeName(target));
    }
    return out;
}

}  // namespace moravela
