#include "engines/scanning/MediaFinder.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engines/scanning/VolumeIndex.h"
#include "platform/FileLocator.h"
#include "platform/Paths.h"

namespace moravela::MediaFinder {

namespace {

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Folders the editor's system shows as single files; a folder walk does not look inside.
bool isPackage(const QString& name) {
    static const QSet<QString> extensions = {
        QStringLiteral("fcpbundle"),     QStringLiteral("fcpcache"),
        QStringLiteral("photoslibrary"), QStringLiteral("imovielibrary"),
        QStringLiteral("app"),           QStringLiteral("bundle"),
        QStringLiteral("framework"),     QStringLiteral("plugin"),
        QStringLiteral("rtfd"),          QStringLiteral("logicx"),
        QStringLiteral("band"),          QStringLiteral("theater"),
    };
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && extensions.contains(name.mid(dot + 1).toLower());
}

bool isRegularFile(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The application's own trash in the support folder, "<support>/Trash/".
QString supportTrashPrefix() {
    return Paths::applicationSupport() + QStringLiteral("/Moravela/Trash/");
}

bool isExcludedUnder(const QString& path, const QString& supportTrash) {
    return path.contains(QLatin1String(".fcpbundle/")) ||
           path.contains(QLatin1String(".fcpcache/")) || path.contains(QLatin1String("/.Trash")) ||
           path.contains(QLatin1String("/.Moravela Trash/")) || path.startsWith(supportTrash);
}

// Indexes may be a week old and the file search also answers folders and links: only what is
// a regular file now, outside packages and trash folders, is a candidate.
bool isCandidate(const QString& path, const QString& supportTrash) {
    return !isExcludedUnder(path, supportTrash) && isRegularFile(path);
}

void walkFolder(const QString& folder, const QSet<QString>& names, const QString& supportTrash,
                QHash<QString, QStringList>& result) {
    // Without QDir::Hidden, names beginning with a dot are left out; unsorted is the order
    // the folder lists them.
    const QFileInfoList items = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& item : items) {
        const QString name = item.fileName();
        const QString path = item.filePath();
        const QString key = name.toLower();
        if (names.contains(key) && isCandidate(path, supportTrash)) {
            result[key].append(path);
        }
        if (item.isDir() && !item.isSymLink() && !isPackage(name)) {
            walkFolder(path, names, supportTrash, result);
        }
    }
}

void appendOnce(QStringList& list, const QString& path) {
    if (!list.contains(path)) {
        list.append(path);
    }
}

}  // namespace

bool isExcluded(const QString& path) {
    return isExcludedUnder(path, supportTrashPrefix());
}

QStringList mdfind(const QStringList& names) {
    const QString supportTrash = supportTrashPrefix();
    QStringList paths;
    for (const QString& path : FileLocator::current().find(names)) {
        if (isCandidate(path, supportTrash)) {
            paths.append(path);
        }
    }
    return paths;
}

QStringList search(const QString& fileName) {
    const QString supportTrash = supportTrashPrefix();
    QStringList result = mdfind({fileName});
    for (const VolumeIndex::Entry& entry : VolumeIndexes::shared().lookup(fileName)) {
        if (!result.contains(entry.path) && isCandidate(entry.path, supportTrash)) {
            result.append(entry.path);
        }
    }
    return result;
}

QHash<QString, QStringList> search(const QStringList& names) {
    const QSet<QString> distinctSet(names.cbegin(), names.cend());
    const QStringList distinct(distinctSet.cbegin(), distinctSet.cend());
    QHash<QString, QStringList> result;
    if (distinct.isEmpty()) {
        return result;
    }

    for (qsizetype start = 0; start < distinct.size(); start += kGroupSize) {
        for (const QString& path : mdfind(distinct.mid(start, kGroupSize))) {
            appendOnce(result[lastComponent(path).toLower()], path);
        }
    }

    const QString supportTrash = supportTrashPrefix();
    for (const QString& name : distinct) {
        const QString key = name.toLower();
        for (const VolumeIndex::Entry& entry : VolumeIndexes::shared().lookup(name)) {
            QStringList& list = result[key];
            if (!list.contains(entry.path) && isCandidate(entry.path, supportTrash)) {
                list.append(entry.path);
            }
        }
        if (result.value(key).isEmpty()) {
            result.remove(key);
        }
    }
    return result;
}

QHash<QString, QStringList> searchFolder(const QString& folder, const QSet<QString>& names) {
    QHash<QString, QStringList> result;
    walkFolder(folder, names, supportTrashPrefix(), result);
    return result;
}

}  // namespace moravela::MediaFinder
