#include "engines/scanning/MediaFinder.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engines/scanning/VolumeIndex.h"
#include "platform/FileLocator.h"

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

void walkFolder(const QString& folder, const QSet<QString>& names,
                QHash<QString, QStringList>& result) {
    // Without QDir::Hidden, names beginning with a dot are left out; unsorted is the order
    // the folder lists them.
    const QFileInfoList items = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& item : items) {
        const QString name = item.fileName();
        const QString path = item.filePath();
        const QString key = name.toLower();
        if (names.contains(key) && !isExcluded(path) && isRegularFile(path)) {
            result[key].append(path);
        }
        if (item.isDir() && !item.isSymLink() && !isPackage(name)) {
            walkFolder(path, names, result);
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
    return path.contains(QLatin1String(".fcpbundle/")) ||
           path.contains(QLatin1String(".fcpcache/")) || path.contains(QLatin1String("/.Trash"));
}

QStringList mdfind(const QStringList& names) {
    QStringList paths;
    for (const QString& path : FileLocator::current().find(names)) {
        if (!isExcluded(path)) {
            paths.append(path);
        }
    }
    return paths;
}

QStringList search(const QString& fileName) {
    QStringList result = mdfind({fileName});
    for (const VolumeIndex::Entry& entry : VolumeIndexes::shared().lookup(fileName)) {
        if (!isExcluded(entry.path)) {
            appendOnce(result, entry.path);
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

    for (const QString& name : distinct) {
        const QString key = name.toLower();
        for (const VolumeIndex::Entry& entry : VolumeIndexes::shared().lookup(name)) {
            if (!isExcluded(entry.path)) {
                appendOnce(result[key], entry.path);
            }
        }
    }
    return result;
}

QHash<QString, QStringList> searchFolder(const QString& folder, const QSet<QString>& names) {
    QHash<QString, QStringList> result;
    walkFolder(folder, names, result);
    return result;
}

}  // namespace moravela::MediaFinder
