#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "layers/ViewSources.h"

namespace moravela::test {
namespace {

// A view includes no platform header that looks at the system, but an engine or Qt itself can
// still read the disk from a view: a QFileInfo asked whether a folder exists, a disk's name
// looked up in the mount table. Such calls belong behind the store, which answers from its
// state or on a worker. These are the calls that read the disk, found by their text; a view
// may make one only where it is listed below, each with why it does not run on the window's
// thread. QFileInfo's path-only questions (fileName, path, completeBaseName) read nothing and
// are not looked for.
struct Call {
    const char* name;
    const char* pattern;
};

const Call kDiskCalls[] = {
    {"a file's existence or kind",
     R"(\b(QFileInfo|QFile|QDir)::exists\b|\.(exists|isDir|isFile|isSymLink|isReadable|isWritable)\s*\()"},
    {"a file's attributes or a folder's entries",
     R"(\.(lastModified|birthTime|canonicalFilePath|entryList|entryInfoList)\s*\(|\bQDirIterator\b|\bQStorageInfo\b|\bstd::filesystem\b)"},
    {"a file read", R"(\.open\s*\(\s*QIODevice::|\bQFile::(copy|rename|remove)\s*\()"},
    {"a system call", R"(::(stat|lstat|statx|statvfs|statfs|open|opendir|access|readlink)\s*\()"},
    {"the platform's file and disk primitives", R"(\b(SafeFs|VolumeOps|MountTable)::\w+\s*\()"},
    {"the mount table through the archive rules",
     R"(\bArchivePlaces::(existing|volumeURL|volumeName|sameVolume|supportsCloning|defaultParent|spaceProblem|pinFolder)\s*\()"},
    {"the application trash's disks", R"(\bMoraTrash::(disk|diskSize|adoptUnlisted)\s*\()"},
    {"the store's own looks at paths", R"(\bCatalogStore::(lookAtItems|readFileAttributes)\s*\()"},
};

struct Allowed {
    const char* file;  // below src/
    const char* call;  // a name of kDiskCalls
    const char* why;
};

const Allowed kAllowed[] = {
    {"views/relink/FindMediaSheet.cpp", "the store's own looks at paths",
     "the files found are read with the search, on its worker"},
    {"views/relink/RelinkParts.cpp", "the mount table through the archive rules",
     "only a candidate row built without the relink sheet's state (the previews) names its disk "
     "itself; the sheet hands every row the place it read on a worker"},
    {"views/deletelibrary/DeleteLibrarySheet.cpp", "the store's own looks at paths",
     "what is left after the move, looked at in the move's background work"},
    {"views/trash/OrphansSheet.cpp", "the store's own looks at paths",
     "what is left after the move, looked at in the move's background work"},
    {"views/copies/DuplicatesSheet.cpp", "the store's own looks at paths",
     "what is left after the move, looked at in the move's background work"},
    {"views/inspector/RushPlacesRows.cpp", "the store's own looks at paths",
     "whether the archive folder is a folder, asked in the work that opens it"},
    {"views/inspector/RushPlacesRows.cpp", "a file's existence or kind",
     "the archive folder measured in the background work of a move"},
    {"views/inspector/RushPlacesRows.cpp", "a file's attributes or a folder's entries",
     "the archive folder counted in the background work of a move"},
    {"views/inspector/RushPlacesRows.cpp", "the application trash's disks",
     "the archive folder measured in the background work of a move"},
    {"views/archive/MoveLibrarySheet.cpp", "the mount table through the archive rules",
     "the destination's disk and room, checked in the background work of checkDestination"},
    {"views/archive/MoveLibrarySheet.cpp", "the application trash's disks",
     "the library measured in background work"},
    {"views/trash/TrashSheet.cpp", "the mount table through the archive rules",
     "not yet behind the store: the trash sheet names each item's disk on the window's thread"},
    {"views/trash/TrashSheet.cpp", "the application trash's disks",
     "not yet behind the store: the trash sheet groups its items by disk on the window's "
     "thread; the unlisted files are adopted while the window waits"},
    {"views/common/Appearance.cpp", "a file read",
     "the desktop's own appearance settings in the home folder, read when the appearance is "
     "applied (at start and when the setting changes), never a user's disk"},
    {"views/shell/QuitPrompt.cpp", "the application trash's disks",
     "not yet behind the store: the prompt at quit groups the trash by disk"},
};

struct Found {
    QString file;
    QString call;
    int line = 0;
};

// The text of a source file without its comments, lines kept, so that a comment that names a
// call is not taken for one.
QString withoutComments(const QString& text) {
    static const QRegularExpression comments(QStringLiteral(R"(//[^\n]*|/\*.*?\*/)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    QString out = text;
    for (auto match = comments.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        for (qsizetype at = m.capturedStart(); at < m.capturedEnd(); ++at) {
            if (out[at] != QLatin1Char('\n')) {
                out[at] = QLatin1Char(' ');
            }
        }
    }
    return out;
}

QList<Found> diskCallsOf(const QString& relative, const QString& text) {
    QList<Found> out;
    const QString code = withoutComments(text);
    for (const Call& call : kDiskCalls) {
        const QRegularExpression pattern(QString::fromUtf8(call.pattern));
        for (auto match = pattern.globalMatch(code); match.hasNext();) {
            const qsizetype at = match.next().capturedStart();
            out.push_back({relative, QString::fromUtf8(call.name),
                           int(code.left(at).count(QLatin1Char('\n'))) + 1});
        }
    }
    return out;
}

QList<Found> diskCallsOfViews(const QString& root) {
    QList<Found> out;
    forEachViewSource(root, [&out](const QString& relative, const QString& text) {
        out += diskCallsOf(relative, text);
    });
    return out;
}

bool isAllowed(const Found& f) {
    for (const Allowed& a : kAllowed) {
        if (f.file == QLatin1String(a.file) && f.call == QString::fromUtf8(a.call)) {
            return true;
        }
    }
    return false;
}

TEST(ViewDiskCalls, ViewsReadTheDiskOnlyWhereListed) {
    const QString root = QStringLiteral(MORAVELA_SOURCE_DIR "/src");
    ASSERT_TRUE(QFileInfo(root + QStringLiteral("/views")).isDir());
    const QList<Found> found = diskCallsOfViews(root);
    QStringList broken;
    QSet<QString> seen;
    for (const Found& f : found) {
        seen.insert(f.file + QLatin1Char('\n') + f.call);
        if (!isAllowed(f)) {
            broken << QStringLiteral("%1:%2 reads the disk (%3): ask the store instead")
                          .arg(f.file)
                          .arg(f.line)
                          .arg(f.call);
        }
    }
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
    // An entry whose call is gone is struck off, so that the list stays true.
    QStringList stale;
    for (const Allowed& a : kAllowed) {
        if (!seen.contains(QLatin1String(a.file) + QLatin1Char('\n') + QString::fromUtf8(a.call))) {
            stale << QLatin1String(a.file) + QStringLiteral(" no longer makes ") +
                         QString::fromUtf8(a.call);
        }
    }
    EXPECT_TRUE(stale.isEmpty()) << stale.join(QLatin1Char('\n')).toStdString();
}

// The patterns find what they are meant to and leave path arithmetic and comments alone.
TEST(ViewDiskCalls, ThePatternsTellADiskReadFromPathArithmetic) {
    struct Case {
        const char* code;
        const char* call;  // none: nothing found
    };
    const Case cases[] = {
        {"if (QFileInfo(folder).isDir()) {", "a file's existence or kind"},
        {"return QFileInfo::exists(path);", "a file's existence or kind"},
        {"if (dir.exists() && ready) {", "a file's existence or kind"},
        {"::stat(QFile::encodeName(path).constData(), &st);", "a system call"},
        {"ArchivePlaces::sameVolume(a, b)", "the mount table through the archive rules"},
        {"const auto name = ArchivePlaces::volumeName(path);",
         "the mount table through the archive rules"},
        {"SafeFs::lexists(path)", "the platform's file and disk primitives"},
        {"for (const QFileInfo& i : QDir(p).entryInfoList()) {",
         "a file's attributes or a folder's entries"},
        {"MoraTrash::disk(item).connected", "the application trash's disks"},
        {"QFileInfo(path).fileName()", nullptr},
        {"QFileInfo(relative).completeBaseName()", nullptr},
        {"QDir::cleanPath(root + QLatin1Char('/') + folder)", nullptr},
        {"ArchivePlaces::parentForArchive(*chosen)", nullptr},
        {"if (!ini.open(QIODevice::ReadOnly)) {", "a file read"},
        {"// QFileInfo(folder).isDir() would read the disk here", nullptr},
        {"/* ::stat(path) */ int x = 0;", nullptr},
        {"store_.lookAtItemsInBackground(paths, done);", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QList<Found> found =
            diskCallsOf(QStringLiteral("views/x.cpp"), QString::fromUtf8(c.code));
        if (c.call == nullptr) {
            EXPECT_TRUE(found.isEmpty()) << found.value(0).call.toStdString();
        } else {
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].call, QString::fromUtf8(c.call));
        }
    }
}

// Every allowed entry names a call that is looked for and says why.
TEST(ViewDiskCalls, EveryAllowedCallIsKnownAndSaysWhy) {
    for (const Allowed& a : kAllowed) {
        bool known = false;
        for (const Call& call : kDiskCalls) {
            known = known || qstrcmp(call.name, a.call) == 0;
        }
        EXPECT_TRUE(known) << a.file << ": " << a.call;
        EXPECT_GT(qstrlen(a.why), 20u) << a.file << " " << a.call;
    }
}

}  // namespace
}  // namespace moravela::test
