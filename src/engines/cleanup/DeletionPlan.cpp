#include "engines/cleanup/DeletionPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

#include "engines/archive/ArchiveManifest.h"
#include "engines/fileops/MoraTrash.h"
#include "engines/scanning/RushInventory.h"
#include "engines/scanning/TreeWalk.h"
#include "formats/PropertyList.h"
#include "model/Localization.h"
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
                item.kind = DeletionItem::Kind::backup;
                item.size = MoraTrash::diskSize(item.path);
                item.checked = true;
                item.volumeID = disks.of(item.path);
                items.append(item);
            }
        }
    }
}

void addArchive(const QString& libraryID, const QList<LibraryReference>& others,
                const ArchivePlaces::Inventory& inventory, DiskIDs& disks, DeletionPlan& plan) {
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
    const QSet<QString> shared = ArchivePlaces::referencedElsewhere(
        paths, others, {libraryID}, inventory ? inventory : &RushExporter::collect);
    plan.sharedArchiveFiles = QStringList(shared.cbegin(), shared.cend());
    std::sort(plan.sharedArchiveFiles.begin(), plan.sharedArchiveFiles.end());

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
    addArchive(libraryID, others, inventory, disks, plan);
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
