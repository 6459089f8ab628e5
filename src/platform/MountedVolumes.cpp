/*
 * Builds the list of disks shown to the user from the rows of the mount table.
 * LinuxMountedVolumes::list feeds the live table, facts reader and start-up folder into
 * VolumeScanner::mountedVolumes, which filters the rows, finds the start-up disk and has
 * makeVolume build each entry. Callers reach it through current, which prefers an installed
 * implementation held in one atomic pointer.
 */
#include "platform/MountedVolumes.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <atomic>

namespace moravela {

namespace {

std::atomic<MountedVolumes*>& installed() {
    static std::atomic<MountedVolumes*> implementation{nullptr};
    return implementation;
}

// The root is kept whole because the text after its last slash is empty.
QString lastComponent(const QString& path) {
    if (path == QLatin1String("/")) {
        return path;
    }
    return path.section(QLatin1Char('/'), -1);
}

}  // namespace

MountedVolumes& MountedVolumes::current() {
    static LinuxMountedVolumes standard;
    MountedVolumes* implementation = installed().load();
    return implementation ? *implementation : standard;
}

// Only the pointer is stored; the caller keeps ownership.
void MountedVolumes::install(MountedVolumes* implementation) {
    installed().store(implementation);
}

QList<MountedVolume> LinuxMountedVolumes::list() {
    return VolumeScanner::mountedVolumes(MountTable::read(), &MountTable::readFacts,
                                         MountTable::startupFolder());
}

namespace VolumeScanner {

MountedVolume makeVolume(const MountEntry& entry, const VolumeFacts& facts, bool isRoot) {
    MountedVolume volume;
    volume.url = entry.mountPoint;
    volume.name =
        facts.label && !facts.label->isEmpty() ? *facts.label : lastComponent(entry.mountPoint);
    // Without label and UUID, a mount at /mnt/data gets the name "data" and the id "name:data".
    volume.id =
        facts.uuid && !facts.uuid->isEmpty() ? *facts.uuid : QStringLiteral("name:") + volume.name;
    volume.isRoot = isRoot;
    // When the facts leave it open, only the start-up disk counts as internal.
    volume.isInternal = facts.isInternal.value_or(isRoot);
    volume.capacity = facts.capacity;
    volume.available = facts.available;
    return volume;
}

QList<MountedVolume> mountedVolumes(const QList<MountEntry>& table, const FactsReader& facts,
                                    const QString& startupFolder) {
    // A mount point mounted over shows only its last (visible) entry.
    QList<MountEntry> listed;
    QSet<QString> seen;
    // Walking backwards meets the visible entry of a mount point first; prepending restores table
    // order.
    for (auto it = table.crbegin(); it != table.crend(); ++it) {
        if (!MountTable::isUserVolume(*it) || seen.contains(it->mountPoint)) {
            continue;
        }
        seen.insert(it->mountPoint);
        listed.prepend(*it);
    }

    // Links are resolved so that the path can be matched to mount points. The result is empty when
    // the folder does not exist, and then the path is only tidied as text.
    QString home = QFileInfo(startupFolder).canonicalFilePath();
    if (home.isEmpty()) {
        home = QDir::cleanPath(startupFolder);
    }
    const MountEntry* startup = MountTable::entryHolding(listed, home);
    const QString startupPoint = startup ? startup->mountPoint : QStringLiteral("/");

    QList<MountedVolume> volumes;
    for (const MountEntry& entry : listed) {
        // An empty reader yields no facts, so every volume is left out.
        const std::optional<VolumeFacts> read = facts ? facts(entry) : std::nullopt;
        if (!read) {
            continue;
        }
        volumes.append(makeVolume(entry, *read, entry.mountPoint == startupPoint));
    }
    return volumes;
}

QList<MountedVolume> mountedVolumes() {
    return MountedVolumes::current().list();
}

}  // namespace VolumeScanner

}  // namespace moravela
