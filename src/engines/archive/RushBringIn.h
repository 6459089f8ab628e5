#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

#include "model/Models.h"
#include "model/RushModel.h"
#include "model/RushProgress.h"

namespace moravela {

// What a bring-in did.
struct BringInReport {
    int broughtIn = 0;       // links replaced by a verified copy
    qint64 bytes = 0;        // sizes of the items brought in
    int alreadyInside = 0;   // items of a chosen kind stored inside already
    int skipped = 0;         // items of a chosen kind whose file is not reachable
    bool cancelled = false;  // stopped by the user
    QStringList errors;      // one line per failed item: its file name, ": ", why
    // The link-log batch the run wrote; none when it changed nothing.
    std::optional<QUuid> batch;

    bool operator==(const BringInReport&) const = default;
};

// Brings linked rushes back into their library: each link is replaced by a verified copy of
// what it leads to. The copy is staged next to the link under ".moravela-in-…" and takes the
// link's place in one swap, so the link path always holds the link or the verified copy; the
// outside file is never touched. Every replacement is logged in the archive link log.
namespace RushBringIn {

// The linked, reachable items of the chosen kinds, libraries and items in the given order.
QList<RushItem> candidates(const QList<LibraryRushes>& libraries, const QSet<RushKind>& kinds);

// Progress counts every byte twice (copied, then verified); the stop flag is read before each
// item and during each copy. After a stop or a failure the item is still a link and no
// staging file is left. Never fails as a whole.
BringInReport run(const QList<LibraryRushes>& libraries, const QSet<RushKind>& kinds,
                  RushProgress& progress, const CancelToken& token);

// ".moravela-in-", the first 8 characters of a fresh UUID, "-" and the link's name, in the
// link's folder; a name too long for the 255 bytes of a file name is shortened as
// ArchiveLinker::fittedName does, so the next run still finds the copy from the link's name.
QString stagingPath(const QString& linkPath);

bool isLink(const QString& path);

}  // namespace RushBringIn
}  // namespace moravela
