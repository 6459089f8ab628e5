#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "layers/ViewSources.h"

namespace moravela::test {
namespace {

// The views read the store and start operations; whatever looks at the disks or the system
// (mount table, free space, file existence, file reads, processes) goes through the store,
// which answers from its state or runs it on a worker. A view may include a platform header
// only for what is listed here, each with why it is no look at the system.
struct Allowed {
    const char* file;  // below src/, or "*" for every view
    const char* header;
    const char* why;
};

const Allowed kAllowed[] = {
    {"*", "platform/FileViewer.h",
     "reveals or opens files in the file manager when the person asks for it: an outside "
     "program started on demand, nothing read"},
    {"views/inspector/RushPlacesRows.cpp", "platform/Workspace.h",
     "opens Photos on the item the person clicked: an outside program started on demand"},
    {"views/shell/AppRoot.cpp", "platform/MountWatcher.h",
     "connects the mount notifications the application's main creates to the store's slots; "
     "it reads nothing itself"},
    {"views/common/Brand.cpp", "platform/Paths.h",
     "the folder of the application's own fonts, registered once at start, never a user's disk"},
    {"views/archive/MoveLibrarySheet.cpp", "platform/Paths.h",
     "the home folder's Movies as the desktop names it, a path the panel opens at"},
};

bool listed(const Allowed* begin, const Allowed* end, const QString& file, const QString& header) {
    for (const Allowed* a = begin; a != end; ++a) {
        if ((QLatin1String(a->file) == QLatin1String("*") || file == QLatin1String(a->file)) &&
            header == QLatin1String(a->header)) {
            return true;
        }
    }
    return false;
}

struct Found {
    QString file;
    QString header;
};

QList<Found> platformIncludesOfViews(const QString& root) {
    static const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s*\"(platform/[^\"]+)\""),
        QRegularExpression::MultilineOption);
    QList<Found> out;
    forEachViewSource(root, [&out](const QString& relative, const QString& text) {
        for (auto match = include.globalMatch(text); match.hasNext();) {
            out.push_back({relative, match.next().captured(1)});
        }
    });
    return out;
}

TEST(ViewPlatformIncludes, ViewsIncludeNoPlatformHeaderThatLooksAtTheSystem) {
    const QString root = QStringLiteral(MORAVELA_SOURCE_DIR "/src");
    ASSERT_TRUE(QFileInfo(root + QStringLiteral("/views")).isDir());
    const QList<Found> found = platformIncludesOfViews(root);
    ASSERT_FALSE(found.isEmpty()) << "the views include no platform header at all: a wrong path?";
    QStringList broken;
    QSet<QString> seen;
    for (const Found& f : found) {
        seen.insert(f.file + QLatin1Char('\n') + f.header);
        if (!listed(std::begin(kAllowed), std::end(kAllowed), f.file, f.header)) {
            broken << f.file + QStringLiteral(" includes \"") + f.header +
                          QStringLiteral("\": ask the store instead");
        }
    }
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
    // An allowed include of one file that is gone is struck off, so the list stays true.
    QStringList stale;
    for (const Allowed& a : kAllowed) {
        if (QLatin1String(a.file) != QLatin1String("*") &&
            !seen.contains(QLatin1String(a.file) + QLatin1Char('\n') + QLatin1String(a.header))) {
            stale << QLatin1String(a.file) + QStringLiteral(" no longer includes ") +
                         QLatin1String(a.header);
        }
    }
    EXPECT_TRUE(stale.isEmpty()) << stale.join(QLatin1Char('\n')).toStdString();
}

// Every allowed entry says why.
TEST(ViewPlatformIncludes, EveryAllowedIncludeSaysWhy) {
    for (const Allowed& a : kAllowed) {
        EXPECT_GT(qstrlen(a.why), 20u) << a.file << " " << a.header;
    }
}

}  // namespace
}  // namespace moravela::test
