/*
 * Lists the rushes of a library package and chooses folder names for a set of libraries. A walker
 * goes through the package and asks a visitor about each entry; the visitor keeps the path below
 * the package as a list of names, which decides whether an entry is an original, a generated file
 * or a folder on the way. Stored files and links become items at once, and sorting waits until the
 * walk is over.
 */
#include "engines/scanning/RushInventory.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "engines/scanning/FCPLayout.h"
#include "engines/scanning/LinkTargets.h"
#include "engines/scanning/TreeWalk.h"
#include "model/Localization.h"

namespace moravela::RushExporter {

namespace {

// The visitor for walk::Walker. components_ holds the folder names from the package root down to
// the folder being walked; enter adds one and leave takes it off, so the two must stay paired for
// classify to see the right path.
class Inventory final {
  public:
    Inventory(const QString& libraryID) : libraryID_(libraryID) {}

    walk::Step entry(const walk::Entry& e) {
        const QString name = QFile::decodeName(QByteArray(e.name.data(), e.name.size()));
        // The entry's own name is added just for the classification and taken off again; for a
        // folder, enter adds it once more when the walk goes in.
        components_.push_back(name);
        const std::optional<FileCategory> category = FCPLayout::classify(components_);
        components_.pop_back();
        if (category && *category != FileCategory::original) {
            return walk::Step::skip;  // generated files: never rushes, never entered
        }
        const unsigned char type = e.resolvedType();
        if (type == DT_DIR) {
            return walk::Step::descend;
        }
        // Folders have been dealt with by now, so an entry without a category is a file or link
        // outside the areas of originals.
        if (!category || type == DT_UNKNOWN || name.startsWith(QLatin1Char('.'))) {
            return walk::Step::skip;
        }
        if (type == DT_LNK) {
            link(e, name);
        } else if (type == DT_REG) {
            struct stat st;
            // Asked relative to the open folder, which needs no full path. If it fails, the file
            // is still listed, with size 0.
            const qint64 size = ::fstatat(e.folderFd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                    ? static_cast<qint64>(st.st_size)
                                    : 0;
            const QString path = QFile::decodeName(QByteArray::fromStdString(e.path()));
            // A stored file is its own source, so one path fills both places.
            items_.push_back({libraryID_, path, name, path, size, rushKindOf(name), true, true});
        }
        // Skip moves on to the next entry; stop would end the whole walk.
        return walk::Step::skip;
    }

    bool enter(int, const walk::Entry& e, const std::string&) {
        components_.push_back(QFile::decodeName(QByteArray(e.name.data(), e.name.size())));
        return true;
    }
    void leave() { components_.pop_back(); }

    QList<RushItem>& items() { return items_; }

  private:
    void link(const walk::Entry& e, const QString&) {
        QByteArray buffer(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(e.folderFd, e.name.data(), buffer.data(), buffer.size());
        // readlinkat cuts a long target short without an error and adds no closing NUL. A
        // completely filled buffer may therefore hold only part of the target, and such a link is
        // left out.
        if (n < 0 || n >= buffer.size()) {
            return;
        }
        buffer.truncate(n);
        QString target = QFile::decodeName(buffer);
        // A relative target counts from the folder that holds the link: "../x.mov" in "/lib/A/B"
        // becomes "/lib/A/x.mov".
        if (!target.startsWith(QLatin1Char('/'))) {
            target = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(e.folder)) +
                                     QLatin1Char('/') + target);
        }
        const std::optional<QString> local = LinkTargets::localPath(target);
        const QString source = local.value_or(target);
        struct stat st;
        // stat follows further links, so a target that is itself a link is judged by where it
        // ends.
        const bool exists = local && ::stat(QFile::encodeName(*local).constData(), &st) == 0;
        // A link to a folder is listed but not available, and its size stays 0.
        const bool available = exists && !S_ISDIR(st.st_mode);
        const qint64 size = available ? static_cast<qint64>(st.st_size) : 0;
        // The name comes from the target, not the link: a link "a.mov" to "/x/IMG_1.mov" is
        // listed, and later sorted, as "IMG_1.mov".
        const QString fileName = source.section(QLatin1Char('/'), -1);
        items_.push_back({libraryID_, QFile::decodeName(QByteArray::fromStdString(e.path())),
                          fileName, source, size, rushKindOf(fileName), false, available});
    }

    const QString libraryID_;
    QStringList components_;
    QList<RushItem> items_;
};

}  // namespace

QList<RushItem> collect(const QString& libraryPath, const QString& libraryID) {
    Inventory inventory(libraryID);
    // The package as the folder it is, never through a link at its place, and never into
    // another disk mounted inside it.
    walk::Walker<Inventory> walker(inventory, walk::Limits{false, true});
    // cleanPath also takes off a closing slash, which would make the system follow a link at the
    // package's place despite the limit.
    walker.run(QFile::encodeName(QDir::cleanPath(libraryPath)).toStdString());
    QList<RushItem>& items = inventory.items();

    // The Finder's order: by the interface language, ignoring case, digit runs by value.
    QCollator collator(Lang::shared().locale());
    // With this "clip 2" comes before "clip 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Each name's sort key is worked out once and paired with the item's position, so the sort
    // moves small pairs instead of whole items.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keys;
    keys.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        keys.emplace_back(collator.sortKey(items[i].fileName), i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    QList<RushItem> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys) {
        // Each position occurs once in keys, so no item is moved from twice.
        sorted.push_back(std::move(items[key.second]));
    }
    return sorted;
}

QHash<QString, QString> folderNames(const QList<LibraryRushes>& libraries) {
    QHash<QString, QString> names;
    QSet<QString> taken;
    for (const LibraryRushes& library : libraries) {
        QString base = library.libraryName;
        base.replace(QLatin1Char('/'), QLatin1Char('-'));
        base.replace(QLatin1Char(':'), QLatin1Char('-'));
        base = base.trimmed();
        // Tested after the trimming, so a name of spaces alone counts as empty, and " .x" as
        // hidden.
        if (base.isEmpty() || base.startsWith(QLatin1Char('.'))) {
            base = QStringLiteral("Library");
        }
        QString chosen = base;
        // Earlier libraries keep their names, so order matters: "Film", "film", "Film (2)" become
        // "Film", "film (2)", "Film (2) (2)". The lower-case copies in taken serve only the
        // comparison.
        for (int n = 2; taken.contains(chosen.toLower()); ++n) {
            chosen = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        }
        taken.insert(chosen.toLower());
        names.insert(library.libraryID, chosen);
    }
    return names;
}

}  // namespace moravela::RushExporter
