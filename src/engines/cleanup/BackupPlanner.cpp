/*
 * Splits automatic backups into those to delete, those kept as their owner's newest and those
 * Final Cut Pro holds open. plan() works purely on the values it is given, so the open set must be
 * ready before it runs. openInFinalCut() reads that set from the running processes, and
 * openItems() translates it into the paths the items carry, the form plan() compares. perDisk()
 * totals what a finished plan would delete.
 */
#include "engines/cleanup/BackupPlanner.h"

#include <QHash>
#include <QLocale>
#include <algorithm>

#include "model/Localization.h"
#include "model/NameForm.h"
#include "platform/OpenFiles.h"
#include "platform/RunningApplications.h"
#include "platform/Volumes.h"

namespace moravela {

namespace {

const QString kBundleExtension = QStringLiteral(".fcpbundle");

// Plain character order of the canonical composed forms, not the language's collation.
bool plainLess(const QString& a, const QString& b) {
    // UTF-32 compares whole code points. Comparing the QStrings themselves goes by UTF-16 units,
    // which puts a surrogate pair (from 0xD800) before characters such as U+FF01.
    return NameForm::canonical(a).toStdU32String() < NameForm::canonical(b).toStdU32String();
}

}  // namespace

QList<BackupPlan::Disk> BackupPlan::perDisk() const {
    QList<Disk> out;
    for (const BackupItem& item : toDelete) {
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const Disk& d) { return d.disk == item.disk; });
        if (it == out.end()) {
            out.push_back({item.disk, 0, 0});
            // push_back may move the list's storage, so the old iterator cannot be used; the new
            // entry is the last one.
            it = out.end() - 1;
        }
        it->count += 1;
        it->bytes += item.size;
    }
    std::sort(out.begin(), out.end(),
              [](const Disk& a, const Disk& b) { return plainLess(a.disk, b.disk); });
    return out;
}

namespace BackupInventoryRules {

QString owner(const QString& relativePath) {
    QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "Final Cut Backups/Trip/a.fcpbundle" gives three parts and index 1, "Trip"; a lone package
    // name has no folder above it and gives an empty owner.
    if (parts.size() < 2) {
        return QString();
    }
    return parts[parts.size() - 2];
}

QDateTime date(const QString& name, const std::optional<QDateTime>& modified,
               const QDateTime& lastScanned) {
    // The name's date is read in this computer's time zone, as Final Cut Pro wrote it; the
    // offset it names after "_GMT" is not used.
    const QDateTime fromName =
        QLocale::c().toDateTime(name.left(13), QStringLiteral("yyyyMMdd_HHmm"));
    // "20240305_1412_GMT" is cut to "20240305_1412" and parses; a shorter name or a month 13 does
    // not, and the next source is tried.
    if (fromName.isValid()) {
        return fromName;
    }
    if (modified && modified->isValid()) {
        return *modified;
    }
    return lastScanned;
}

}  // namespace BackupInventoryRules

namespace BackupPlanner {

BackupPlan plan(const QSet<QString>& selected, const QList<BackupItem>& all,
                const QSet<QString>& owners, int ignoredNormal, bool keepNewestOfGone,
                const QSet<QString>& open) {
    BackupPlan out;
    out.ignoredNormal = ignoredNormal;
    // Owners are one owner whatever Unicode form their folder name or the library's name
    // came in: a library named with decomposed accents still owns the folder of composed ones.
    QHash<QString, QList<BackupItem>> groups;
    QHash<QString, QString> shownName;  // the form of the first backup of each owner
    QSet<QString> chosenOwners;
    // Backups are grouped whether chosen or not: an owner's newest may be one that was not chosen,
    // and it must still be found below.
    for (const BackupItem& item : all) {
        const QString key = NameForm::canonical(item.owner);
        groups[key].push_back(item);
        if (!shownName.contains(key)) {
            shownName.insert(key, item.owner);
        }
        if (selected.contains(item.libraryID)) {
            chosenOwners.insert(key);
        }
    }
    QSet<QString> present;
    for (const QString& owner : owners) {
        present.insert(NameForm::canonical(owner));
    }
    QStringList ordered(chosenOwners.begin(), chosenOwners.end());
    std::sort(ordered.begin(), ordered.end(), plainLess);
    for (const QString& key : ordered) {
        const QString owner = shownName.value(key);
        QList<BackupItem> group = groups.value(key);
        std::stable_sort(group.begin(), group.end(),
                         [](const BackupItem& a, const BackupItem& b) { return a.date > b.date; });
        bool protect = true;
        if (!present.contains(key)) {
            out.gone.insert(owner);
            protect = keepNewestOfGone;
        }
        for (qsizetype i = 0; i < group.size(); ++i) {
            BackupItem item = group[i];
            // The newest is kept before the other tests, even when chosen or open. With backups of
            // days 3, 2 and 1, and 3 and 1 chosen, 3 is kept, 2 is passed over and 1 goes to
            // toDelete unless it is open.
            if (i == 0 && protect) {
                item.keep = true;
                item.reason = trf("most recent backup of “%@”", owner);
                out.kept.push_back(item);
            } else if (!selected.contains(item.libraryID)) {
                continue;
            } else if (open.contains(item.path)) {
                out.openInFinalCut.push_back(item.name);
            } else {
                out.toDelete.push_back(item);
            }
        }
    }
    return out;
}

QSet<QString> openInFinalCut() {
    QSet<QString> out;
    const QList<qint64> processes =
        RunningApplications::current().running(QString::fromLatin1(kFinalCutBundleID));
    for (const qint64 pid : processes) {
        for (const QString& file : OpenFiles::current().openBy(pid)) {
            // "/M/Trip.fcpbundle/x" matches at 7 and is cut to 7 + 10 characters,
            // "/M/Trip.fcpbundle". The set folds a package's many open files into one entry.
            const qsizetype at = file.indexOf(kBundleExtension);
            if (at >= 0) {
                out.insert(file.left(at + kBundleExtension.size()));
            }
        }
    }
    return out;
}

QSet<QString> openItems(const QList<BackupItem>& items, const QSet<QString>& open) {
    QSet<QString> out;
    if (open.isEmpty()) {
        return out;
    }
    for (const BackupItem& item : items) {
        // The path as written is tried first, which spares resolving it. The written path is also
        // what goes out, since plan() looks up item.path.
        if (open.contains(item.path) || open.contains(VolumeOps::resolvedPath(item.path))) {
            out.insert(item.path);
        }
    }
    return out;
}

}  // namespace BackupPlanner
}  // namespace moravela
