/*
 * Checks how a library's recorded archive folder is turned into a state and a disk name: no
 * archive, on the library's own disk, on another disk, or not reachable. Each case puts its folder
 * into an index under one library id and resolves it against a fixed list of mounted disks and a
 * set of folders that count as existing.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "engines/archive/ArchiveDiskInfo.h"

namespace moravela {
namespace {

using State = ArchiveDiskInfo::State;

// The answer from the disks a store lists, with the folders said to exist: no mount table and
// no disk is read, so every case is a value.
TEST(ArchiveDiskInfoResolve, AnswersFromTheListedDisksAndTheFoldersThere) {
    // Two disks share the name Vault, and one's mount point is the beginning of the other's. The
    // root disk's "/" begins every absolute path, so a more specific mount point has to win over
    // it.
    const QList<MountedVolume> mounted = {
        {QStringLiteral("ROOT"), QStringLiteral("System"), QStringLiteral("/"), true, true, {}, {}},
        {QStringLiteral("LIB"),
         QStringLiteral("Projects"),
         QStringLiteral("/media/ed/Projects"),
         false,
         false,
         {},
         {}},
        {QStringLiteral("V1"),
         QStringLiteral("Vault"),
         QStringLiteral("/media/ed/Vault"),
         false,
         false,
         {},
         {}},
        {QStringLiteral("V2"),
         QStringLiteral("Vault"),
         QStringLiteral("/media/ed/Vault1"),
         false,
         false,
         {},
         {}},
    };
    // Folder C exists only below Vault1, which decides between the two namesakes for a path
    // written as "/Volumes/Vault". The folders ending in E and Gone are absent, so their cases
    // come out as disconnected.
    const QSet<QString> there = {
        QStringLiteral("/media/ed/Projects/Moravela Archive/A"),
        QStringLiteral("/media/ed/Vault/Moravela Archive/B"),
        QStringLiteral("/media/ed/Vault1/Moravela Archive/C"),
        QStringLiteral("/home/ed/Movies/Moravela Archive/D"),
    };
    const auto exists = [&](const QString& path) { return there.contains(path); };
    struct Case {
        const char* name;
        QString folder;  // empty: no entry
        State state;
        QString disk;
    };
    // For a disk that is not listed, the expected name comes from the path itself:
    // "/Volumes/Shuttle/..." and "/run/media/ed/Shuttle/..." both give Shuttle.
    const Case cases[] = {
        {"no entry", QString(), State::none, QString()},
        {"on the library's own disk", QStringLiteral("/media/ed/Projects/Moravela Archive/A"),
         State::sameDisk, QStringLiteral("Projects")},
        {"on another listed disk", QStringLiteral("/media/ed/Vault/Moravela Archive/B"),
         State::otherDisk, QStringLiteral("Vault")},
        {"a mount point that only begins like another",
         QStringLiteral("/media/ed/Vault1/Moravela Archive/C"), State::otherDisk,
         QStringLiteral("Vault")},
        {"written for the editor's machine, the namesake that holds it",
         QStringLiteral("/Volumes/Vault/Moravela Archive/C"), State::otherDisk,
         QStringLiteral("Vault")},
        {"on the root disk", QStringLiteral("/home/ed/Movies/Moravela Archive/D"), State::otherDisk,
         QStringLiteral("System")},
        {"its disk unplugged", QStringLiteral("/Volumes/Shuttle/Moravela Archive/E"),
         State::disconnected, QStringLiteral("Shuttle")},
        {"its mount folder left empty", QStringLiteral("/run/media/ed/Shuttle/Moravela Archive/E"),
         State::disconnected, QStringLiteral("Shuttle")},
        {"gone from a listed disk", QStringLiteral("/media/ed/Vault/Moravela Archive/Gone"),
         State::disconnected, QStringLiteral("Vault")},
        {"gone from the root disk", QStringLiteral("/home/ed/Gone"), State::disconnected,
         QString()},
    };
    const QString id = QStringLiteral("LIB|Film.fcpbundle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QString> index;
        if (!c.folder.isEmpty()) {
            index.insert(id, c.folder);
        }
        // Another library's entry is present in each case, so a lookup that did not go by id would
        // show up, above all where this library has none.
        index.insert(QStringLiteral("LIB|Other.fcpbundle"), QStringLiteral("/elsewhere"));
        const ArchiveDiskInfo info =
            ArchiveDiskInfo::resolve(id, QStringLiteral("LIB"), index, mounted, exists);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.disk, c.disk);
        // The folder comes back exactly as recorded, even when it was found under a different
        // mount point.
        EXPECT_EQ(info.folder, c.folder);
    }
}

}  // namespace
}  // namespace moravela
