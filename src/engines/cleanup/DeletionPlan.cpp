#include "engines/cleanup/DeletionPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>
#include <algorithm>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/scanning/RushInventory.h"
#include "engines/scanning/TreeWalk.h"
#include "engines/trash/MoraTrash.h"
#include "formats/PropertyList.h"
#include "model/Localization.h"
#include "model/NameForm.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

// Building a plan, in order: the library item; the backup folder name; the backup roots (the
// home folder's "Movies", then the library's disk unless it is the start-up disk); the
// backups in "Final Cut Backups.localized" then "Final Cut Backups" of each root; the
// recorded archive folder, listed one level deep; its entries other libraries use set
// apart; the rest offered as one item for the folder or one item per entry.

namespace moravela {

namespace {

const QLatin1String kBundleSuffix(".fcpbundle");
const char* const kBackupFolders[] = {"Final Cut Backups.localized", "Final Cut Backups"};

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// One folder's names, hidden ones included. nullopt when it cannot be listed; a link at the
// folder's place is refused unless followLink (the backup folder must be a real folder).
struct Listing {
    std::vector<std::string> names;
    walk::Step entry(const walk::Entry& e) {
        names.emplace_back(e.name);
        return walk::Step::skip;
    }
    bool enter(int, const walk::Entry&, const std::string&) { return false; }
    void leave() {}
};

std::optional<QStringList> listFolder(const QString& folder, bool followLink) {
    Listing listing;
    walk::Limits limits;
    limits.followRootLink = followLink;
    walk::Walker<Listing> walker(listing, limits);
    const walk::Outcome outcome = walker.run(QFile::encodeName(folder).toStdString());
    if (outcome.rootError != 0) {
        return std::nullopt;
    }
    QStringList names;
    names.reserve(static_cast<qsizetype>(listing.names.size()));
    for (const std::string& name : listing.names) {
        names.append(QFile::decodeName(QByteArray::fromStdString(name)));
    }
    return names;
}

// The id of the listed disk that holds the folder an item lies in: the folder decides, as the
// trash decides, since the item itself may be a link to another disk.
class DiskIDs {
  public:
    QString of(const QString& path) {
        const QString folder = parentOf(path);
        const auto known = ids_.constFind(folder);
        if (known != ids_.constEnd()) {
            return *known;
        }
        const std::optional<MountedVolume> volume = VolumeOps::volumeContaining(folder);
        const QString id = volume ? volume->id : QString();
        ids_.insert(folder, id);
        return id;
    }

  private:
    QHash<QString, QString> ids_;
};

// Whether a name written into the library by whoever made it names one folder and nothing
// else: "../../Projects" would otherwise send every library of a projects folder to the trash.
bool isPlainFolderName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QStringList backupRoots(const QString& libraryPath, bool diskConnected) {
    QStringList roots{QDir::cleanPath(Paths::moviesFolder())};
    if (!diskConnected) {
        return roots;
    }
    const std::optional<QString> disk = VolumeOps::volumeURL(libraryPath);
    if (!disk || disk->isEmpty() || *disk == QLatin1String("/") ||
        *disk == VolumeOps::startupRoot()) {
        return roots;
    }
    roots.append(QDir::cleanPath(*disk));
    return roots;
}

QString under(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? QLatin1Char('/') + name
                                        : folder + QLatin1Char('/') + name;
}

void addBackups(const QString& libraryPath, bool diskConnected, DiskIDs& disks,
                QList<DeletionItem>& items) {
    const QString name = diskConnected ? DeletionPlan::backupFolderName(libraryPath)
                                       : QFileInfo(libraryPath).completeBaseName();
    if (!isPlainFolderName(name)) {
        return;
    }
    // Libraries of the same name share one backup folder (the one in "Movies" above all): the
    // identity each backup records tells whose it is.
    const std::optional<QString> own =
        diskConnected ? DeletionPlan::recordedIdentity(libraryPath) : std::nullopt;
    for (const QString& root : backupRoots(libraryPath, diskConnected)) {
        for (const char* folderName : kBackupFolders) {
            const QString folder = under(under(root, QLatin1String(folderName)), name);
            const std::optional<QStringList> entries = listFolder(folder, false);
            if (!entries) {
                continue;
            }
            for (const QString& entry : *entries) {
                if (!entry.endsWith(kBundleSuffix, Qt::CaseSensitive)) {
                    continue;
                }
                DeletionItem item;
                item.path = folder + QLatin1Char('/') + entry;
                const std::optional<QString> recorded = DeletionPlan::recordedIdentity(item.path);
                if (own && recorded && *own != *recorded) {
                    continue;  // another library's backup
                }
                item.kind = DeletionItem::Kind::backup;
                item.size = MoraTrash::diskSize(item.path);
                item.unassigned = !own || !recorded;
                item.checked = !item.unassigned;
                item.volumeID = disks.of(item.path);
                items.append(item);
            }
        }
    }
}

// A path as compared here: clean, on this machine, in composed form.
QString comparable(const QString& path) {
    const QString local = DiskPaths::toLocal(path).value_or(path);
    return NameForm::canonical(QDir::cleanPath(local));
}

// What was recorded of the library whose package cannot be read now: the copies its archive
// manifest lists (less those recorded for links inside the package being deleted, when the two
// share a folder) and the targets its take-outs wrote into the link log and did not undo.
QSet<QString> recordedUses(const QString& otherID, const QString& deletedPath,
                           const QList<ArchiveLinkBatch>& log) {
    QSet<QString> used;
    const QString deletedPrefix = comparable(deletedPath) + QLatin1Char('/');
    if (const std::optional<QString> folder = ArchiveIndex::folder(otherID)) {
        if (const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(*folder)) {
            for (const ManifestEntry& entry : manifest->entries) {
                if (comparable(entry.linkPath).startsWith(deletedPrefix)) {
                    continue;
                }
                used.insert(comparable(entry.archivePath));
                used.insert(comparable(ArchiveManifest::archivePathIn(entry.archivePath, *folder)));
            }
        }
    }
    for (const ArchiveLinkBatch& batch : log) {
        if (batch.undone) {
            continue;
        }
        for (const ArchiveLinkEntry& entry : batch.entries) {
            if (entry.library != otherID || entry.newTarget.isEmpty()) {
                continue;
            }
            const QString target =
                entry.newTarget.startsWith(QLatin1Char('/'))
                    ? entry.newTarget
                    : parentOf(entry.linkPath) + QLatin1Char('/') + entry.newTarget;
            used.insert(comparable(target));
        }
    }
    return used;
}

// For each path, the ids of the other libraries that use it or something below it.
QMap<QString, QStringList> usersOf(const QSet<QString>& paths, const QString& libraryID,
                                   const QString& libraryPath,
                                   const QList<LibraryReference>& others,
                                   const ArchivePlaces::Inventory& inventory) {
    QMap<QString, QStringList> users;
    if (paths.isEmpty()) {
        return users;
    }
    QHash<QString, QString> byForm;  // comparable form to the path as listed
    for (const QString& path : paths) {
        byForm.insert(comparable(path), path);
    }
    std::optional<QList<ArchiveLinkBatch>> log;
    for (const LibraryReference& other : others) {
        if (other.id == libraryID) {
            continue;
        }
        QSet<QString> used;
        for (const QString& issue : other.issues) {
            used.insert(comparable(issue));
        }
        if (other.path && QFileInfo::exists(*other.path)) {
            for (const RushItem& item : inventory(*other.path, other.id)) {
                if (!item.inside) {
                    used.insert(comparable(item.sourcePath));
                }
            }
        } else {
            if (!log) {
                log = ArchiveLinkLog::load();
            }
            used.unite(recordedUses(other.id, libraryPath, *log));
        }
        for (const QString& use : std::as_const(used)) {
            // The entry itself, or a folder of the archive that holds it.
            for (QString at = use; at.size() > 1; at = parentOf(at)) {
                const auto listed = byForm.constFind(at);
                if (listed != byForm.constEnd()) {
                    QStringList& ids = users[*listed];
                    if (!ids.contains(other.id)) {
                        ids.append(other.id);
                    }
                    break;
                }
            }
        }
    }
    for (QStringList& ids : users) {
        std::sort(ids.begin(), ids.end());
    }
    return users;
}

void addArchive(const QString& libraryID, const QString& libraryPath,
                const QList<LibraryReference>& others, const ArchivePlaces::Inventory& inventory,
                DiskIDs& disks, DeletionPlan& plan) {
    const std::optional<QString> recorded = ArchiveIndex::folder(libraryID);
    if (!recorded) {
        return;
    }
    const QString folder = QDir::cleanPath(*recorded);
    if (!SafeFs::lexists(folder)) {
        return;
    }
    // Without its listing nothing tells which of its files other libraries use: a folder that
    // cannot be listed is not offered at all.
    const std::optional<QStringList> entries = listFolder(folder, true);
    if (!entries) {
        return;
    }
    QSet<QString> paths;
    for (const QString& entry : *entries) {
        paths.insert(folder + QLatin1Char('/') + entry);
    }
    plan.sharedUsers = usersOf(paths, libraryID, libraryPath, others,
                               inventory ? inventory : &RushExporter::collect);
    plan.sharedArchiveFiles = plan.sharedUsers.keys();
    const QSet<QString> shared(plan.sharedArchiveFiles.cbegin(), plan.sharedArchiveFiles.cend());

    QStringList offered;
    if (shared.isEmpty()) {
        offered.append(folder);
    } else {
        for (const QString& path : std::as_const(paths)) {
            if (!shared.contains(path)) {
                offered.append(path);
            }
        }
        std::sort(offered.begin(), offered.end());
    }
    for (const QString& path : std::as_const(offered)) {
        DeletionItem item;
        item.path = path;
        item.kind = DeletionItem::Kind::archive;
        item.size = MoraTrash::diskSize(path);
        item.checked = false;
        item.volumeID = disks.of(path);
        plan.items.append(item);
    }
}

}  // namespace

QString DeletionPlan::backupFolderName(const QString& libraryPath) {
    const std::optional<PropertyList::Value> settings =
        PropertyList::readFile(libraryPath + QStringLiteral("/Settings.plist"));
    if (settings) {
        if (const PropertyList::Value* value = settings->value(u"backupFolderName")) {
            if (const QString* name = value->string(); name && isPlainFolderName(*name)) {
                return *name;
            }
        }
    }
    return QFileInfo(libraryPath).completeBaseName();
}

std::optional<QString> DeletionPlan::recordedIdentity(const QString& packagePath) {
    const std::optional<PropertyList::Value> settings =
        PropertyList::readFile(packagePath + QStringLiteral("/Settings.plist"));
    if (!settings) {
        return std::nullopt;
    }
    const PropertyList::Value* value = settings->value(u"libraryID");
    const QString* text = value ? value->string() : nullptr;
    if (!text) {
        return std::nullopt;
    }
    const QUuid id(text->trimmed());
    if (id.isNull()) {
        return std::nullopt;
    }
    return id.toString(QUuid::WithoutBraces);
}

DeletionPlan DeletionPlan::build(const QString& libraryID, const QString& libraryPath,
                                 const QList<LibraryReference>& others, bool diskConnected,
                                 const ArchivePlaces::Inventory& inventory) {
    DeletionPlan plan;
    DiskIDs disks;
    DeletionItem library;
    library.path = libraryPath;
    library.kind = DeletionItem::Kind::library;
    if (diskConnected) {
        library.size = MoraTrash::diskSize(libraryPath);
        library.checked = true;
        library.volumeID = disks.of(libraryPath);
    } else {
        library.available = false;
    }
    plan.items.append(library);
    addBackups(libraryPath, diskConnected, disks, plan.items);
    addArchive(libraryID, libraryPath, others, inventory, disks, plan);
    return plan;
}

QStringList DeletionPlan::execute(const QList<DeletionItem>& items, const QString& libraryName) {
    QStringList lines;
    const QString reason = trf("Library deleted: %@", libraryName);
    DiskIDs disks;
    for (const DeletionItem& item : items) {
        if (!item.checked || !item.available || !SafeFs::lexists(item.path)) {
            continue;
        }
        if (disks.of(item.path) != item.volumeID) {
            lines.append(lastComponent(item.path) + QStringLiteral(": ") +
                         tr("It is no longer on the disk it was found on: it stays where it is."));
            continue;
        }
        const Result<TrashItem> moved = MoraTrash::move(item.path, reason);
        if (!moved) {
            lines.append(lastComponent(item.path) + QStringLiteral(": ") +
                         moved.failure().message());
        }
    }
    return lines;
}

}  // namespace moravela
