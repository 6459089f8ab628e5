#include "model/StoreTypes.h"

namespace moravela {

namespace {
QString requestText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}
}  // namespace

QString ActiveSheet::id() const {
    switch (kind) {
        case Kind::clean:
            return QStringLiteral("clean-") + requestText(requestID);
        case Kind::relink:
            return QStringLiteral("relink-") + requestText(requestID);
        case Kind::find:
            return QStringLiteral("find-") + libraryID + QLatin1Char('|') + linkPath;
        case Kind::rushes:
            return QStringLiteral("rushes-") + requestText(requestID);
        case Kind::duplicates:
            return QStringLiteral("duplicates-") + requestText(requestID);
        case Kind::photosDelete:
            return QStringLiteral("photos-delete-") + requestText(requestID);
        case Kind::deleteLibrary:
            return QStringLiteral("delete-library-") + requestText(requestID);
        case Kind::deleteInFinalCut:
            return QStringLiteral("delete-in-fcp-") + requestText(requestID);
        case Kind::backupCleanup:
            return QStringLiteral("backup-cleanup-") + requestText(requestID);
        case Kind::moveLibrary:
            return QStringLiteral("move-library-") + requestText(requestID);
        case Kind::verify:
            return QStringLiteral("verify-") + requestText(requestID);
        case Kind::trash:
            return QStringLiteral("trash");
        case Kind::orphans:
            return QStringLiteral("orphans");
        case Kind::archiveAll:
            return QStringLiteral("archive-all");
    }
    return QString();
}

}  // namespace moravela
