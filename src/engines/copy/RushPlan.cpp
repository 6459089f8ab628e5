/*
 * Builds the copy plan from library inventories and answers questions about it. plan() filters
 * each library's items, finds each item's group by source path and lets keptFor() pick the file
 * and name that stand for it, so several records can share one copyKey(). alreadyArchived() and
 * toCopy() walk the plan in planOrder() and judge each key by its first record, so the keys
 * returned by one can be passed as the exclusions of the other. No state is held between calls.
 */
#include "engines/copy/RushPlan.h"

#include <sys/stat.h>
#include <QFile>
#include <algorithm>

namespace moravela::RushExporter {

namespace {

// A folder as the plan records it: its path without a trailing slash.
QString plainFolder(const QString& path) {
    // "/a/b//" becomes "/a/b", while "/" stays as it is. The folder is part of copyKey(), so two
    // spellings of one folder would otherwise count as two copies.
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    return p;
}

// A group with what the plan asks of it worked out once.
struct IndexedGroup {
    // Borrowed from the caller's list, which must outlive this index.
    const RushGroup* group = nullptr;
    QStringList names;
};

struct Kept {
    QString source;
    QString name;
};

// The wanted name is the one in keep, else the group's first name, else the item's own. Without a
// member of that name in the item's library, the simplest name there wins.
Kept keptFor(const RushItem& item, const IndexedGroup* indexed,
             const QHash<QString, QString>& keep) {
    if (indexed == nullptr) {
        return {item.sourcePath, item.fileName};
    }
    const RushGroup& group = *indexed->group;
    QString wanted = keep.value(group.id);
    if (wanted.isEmpty()) {
        wanted = indexed->names.isEmpty() ? item.fileName : indexed->names.first();
    }
    const RushItem* simplest = nullptr;
    for (const RushItem& member : group.members) {
        // Content is taken from the item's own library, even when another library holds the wanted
        // name.
        if (member.libraryID != item.libraryID) {
            continue;
        }
        if (member.fileName == wanted) {
            return {member.sourcePath, wanted};
        }
        if (simplest == nullptr || RushNames::isSimpler(member.fileName, simplest->fileName)) {
            simplest = &member;
        }
    }
    if (simplest != nullptr) {
        return {simplest->sourcePath, simplest->fileName};
    }
    return {item.sourcePath, item.fileName};
}

bool regularFileOfSize(const QString& path, qint64 size) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link never matches, nor does a missing path.
    // Content is not compared.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<qint64>(st.st_size) == size;
}

}  // namespace

QList<RushItem> selected(const QList<RushItem>& items, const QSet<RushKind>& kinds) {
    QList<RushItem> out;
    for (const RushItem& item : items) {
        if (item.available && kinds.contains(item.kind)) {
            out.append(item);
        }
    }
    return out;
}

Plan plan(const QList<LibraryRushes>& libraries, const QSet<RushKind>& kinds,
          const QList<RushGroup>& groups, const QHash<QString, QString>& keep,
          const QHash<QString, QString>& folders, const QSet<QString>& exclude) {
    QList<IndexedGroup> indexed;
    indexed.reserve(groups.size());
    for (const RushGroup& g : groups) {
        indexed.append(IndexedGroup{&g, g.names()});
    }
    // A source listed by two groups belongs to the later one.
    QHash<QString, const IndexedGroup*> groupOfSource;
    // The map stores pointers into indexed, so the list must be complete before this loop and stay
    // unchanged after it.
    for (const IndexedGroup& g : std::as_const(indexed)) {
        for (const QString& source : g.group->sources()) {
            groupOfSource.insert(source, &g);
        }
    }

    Plan result;
    for (const LibraryRushes& library : libraries) {
        const auto folder = folders.constFind(library.libraryID);
        if (folder == folders.constEnd()) {
            continue;
        }
        const QString folderPath = plainFolder(*folder);
        QList<Planned> records;
        for (const RushItem& item : selected(library.items, kinds)) {
            if (exclude.contains(item.sourcePath)) {
                continue;
            }
            const Kept kept = keptFor(item, groupOfSource.value(item.sourcePath), keep);
            records.append(Planned{item, folderPath, kept.source, kept.name});
        }
        // A library with a folder but no selected item still gets an entry, with an empty list.
        result.insert(library.libraryID, records);
    }
    return result;
}

QStringList planOrder(const Plan& plan) {
    QStringList ids = plan.keys();
    // Hash order can vary between runs; sorting fixes which record comes first for a shared key.
    std::sort(ids.begin(), ids.end());
    return ids;
}

QSet<QString> alreadyArchived(const Plan& plan) {
    QSet<QString> seen;
    QSet<QString> archived;
    for (const QString& id : planOrder(plan)) {
        for (const Planned& p : plan.value(id)) {
            const QString key = p.copyKey();
            if (seen.contains(key)) {
                continue;
            }
            seen.insert(key);
            if (regularFileOfSize(p.folder + QLatin1Char('/') + p.keptName, p.item.size)) {
                archived.insert(key);
            }
        }
    }
    return archived;
}

CopyCount toCopy(const Plan& plan, const QSet<QString>& excluding) {
    QSet<QString> seen;
    CopyCount count;
    for (const QString& id : planOrder(plan)) {
        for (const Planned& p : plan.value(id)) {
            const QString key = p.copyKey();
            if (seen.contains(key)) {
                continue;
            }
            seen.insert(key);
            if (!excluding.contains(key)) {
                ++count.count;
                // Two records of 100 bytes with one key add one copy and 100 bytes, not 200.
                count.bytes += p.item.size;
            }
        }
    }
    return count;
}

}  // namespace moravela::RushExporter
