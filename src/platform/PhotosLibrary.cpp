/*
 * Serves the items of a Photos package, their resources and their files, from a copy of the
 * package's SQLite database. snapshot() loads the whole catalogue into memory through load() and
 * readItems() and keeps it until the database files change; callers share it read-only. A resource
 * is addressed by its item's identifier and its position in the item's list, which localFile()
 * turns into a path that streamResource(), writeResource() and show() use. Paths are built from
 * database text, so names and folders are checked while reading, before a path can be made of
 * them.
 */
#include "platform/PhotosLibrary.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUuid>
#include <QVarLengthArray>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <vector>

#include "model/Localization.h"
#include "model/NameForm.h"
#include "model/Settings.h"
#include "platform/DatabaseCopy.h"
#include "platform/FileClone.h"
#include "platform/FileDescriptor.h"
#include "platform/FileViewer.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "platform/Sha256.h"
#include "platform/Volumes.h"

namespace moravela {

QString authorizationName(int status) {
    switch (status) {
        case int(PhotosAuthorization::notDetermined):
            return QStringLiteral("notDetermined");
        case int(PhotosAuthorization::restricted):
            return QStringLiteral("restricted");
        case int(PhotosAuthorization::denied):
            return QStringLiteral("denied");
        case int(PhotosAuthorization::authorized):
            return QStringLiteral("authorized");
        case int(PhotosAuthorization::limited):
            return QStringLiteral("limited");
        default:
            return QStringLiteral("unknown");
    }
}

QString message(PhotosError error) {
    switch (error) {
        case PhotosError::notLocal:
            return tr("The Photos original is not on this computer.");
        case PhotosError::noSuchResource:
            return tr("The item is no longer in Photos.");
        case PhotosError::deleteUnavailable:
            return tr(
                "Photos can't be changed on this computer: Moravela only reads a copy of "
                "the Photos library. Delete these items in Photos itself.");
        case PhotosError::writeFailed:
            return tr("The Photos original could not be written.");
    }
    return {};
}

namespace {

// Null means that current() uses its own Linux library. The pointer is not owned: whoever installs
// an implementation keeps it alive while it can still be reached.
std::atomic<PhotosLibrary*>& installed() {
    static std::atomic<PhotosLibrary*> implementation{nullptr};
    return implementation;
}

// Seven characters after the 36 of the UUID, so a full identifier has 43; isLocalIdentifier() and
// identifierOf() both rely on this form.
const QString kIdentifierSuffix = QStringLiteral("/L0/001");
// Blobs are not read; the longest text we read is a file name.
constexpr int kMaxBlobBytes = 1 << 20;
// Seconds from 2001-01-01 to the first and the last day of years 1 and 9999: the dates a
// person's photo can carry. Anything beyond is a damaged value and reads as no date.
constexpr double kEarliestSeconds = -63113904000.0;
constexpr double kLatestSeconds = 252423993599.0;
// Files are read in pieces of at most 1 MiB, so that a long video takes no more memory than a
// small photo.
constexpr qint64 kStreamPiece = 1 << 20;

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in hexadecimal digits of any case, nothing around it.
// Checked by hand: it runs for every item of libraries of a hundred thousand.
template <typename Char>
bool isUUIDText(const Char* text, qsizetype size) {
    // The template serves both SQLite's bytes and UTF-16 text, which saves making a QString just
    // to check it. A byte above 0x7F widens to a value that is neither a dash nor a hexadecimal
    // digit, so it is refused whether char is signed or not.
    if (size != 36) {
        return false;
    }
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<char16_t>(text[i]);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

bool isUUID(QStringView text) {
    return isUUIDText(text.utf16(), text.size());
}

// A name that stays one entry of its folder.
bool isPlainName(QStringView name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

// Calls part for each '/'-separated part of path, empty ones too, until it returns false.
template <typename Visit>
bool allParts(QStringView path, Visit part) {
    // "A//B" gives the parts "A", "" and "B", and a trailing slash gives one more empty part at
    // the end. isInnerFolder() refuses those through isPlainName(), while isOuterFolder() has to
    // accept them, since a leading slash already makes the first part empty.
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), start);
        if (!part(path.mid(start, slash < 0 ? path.size() - start : slash - start))) {
            return false;
        }
        if (slash < 0) {
            return true;
        }
        start = slash + 1;
    }
}

// A folder inside the package: relative, no component leaving it.
bool isInnerFolder(QStringView folder) {
    // This folder is later appended to the package's path, so an absolute one, or one with "..",
    // could name a file outside the package.
    if (folder.isEmpty() || folder.startsWith(QLatin1Char('/'))) {
        return false;
    }
    return allParts(folder, isPlainName);
}

// An absolute folder (a referenced original's) with no step back up.
bool isOuterFolder(QStringView folder) {
    return folder.startsWith(QLatin1Char('/')) &&
           allParts(folder, [](QStringView part) { return part != QLatin1String(".."); });
}

QString textColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return {};
    }
    // The text is asked for before its length, because the first call may convert the value to
    // UTF-8 and the byte count must be that of the converted text. SQLite owns the pointer only
    // until the next step, so the text is copied into the QString here.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    return text ? QString::fromUtf8(text, length) : QString();
}

// Keeps NULL apart from 0, which sqlite3_column_int64 alone would return for both. Callers choose
// what a missing value means, for instance -1 in kindOf()'s arguments.
std::optional<qint64> integerColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_int64(statement, column);
}

std::optional<QDateTime> dateOf(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    const double seconds = sqlite3_column_double(statement, column);
    // The range is checked before the conversion to milliseconds, as an infinite or huge value
    // would not fit in a qint64. Within it, 0.5 becomes half a second after midnight UTC on
    // 2001-01-01.
    if (!std::isfinite(seconds) || seconds < kEarliestSeconds || seconds > kLatestSeconds) {
        return std::nullopt;
    }
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

QSet<QString> columnsOf(sqlite3* db, const char* table) {
    QSet<QString> columns;
    const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ")";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            columns.insert(textColumn(statement, 1));
        }
    }
    sqlite3_finalize(statement);
    return columns;
}

bool hasAll(const QSet<QString>& columns, std::initializer_list<const char*> names) {
    return std::all_of(names.begin(), names.end(),
                       [&](const char* name) { return columns.contains(QLatin1String(name)); });
}

// Unknown numbers give an empty text, and each caller falls back in its own way: renderExtension()
// takes "jpeg", nameOf() writes "RAW", and pathOf() gives no path for an alternate rather than a
// guessed one.
QString extensionOfUTI(quint8 uti) {
    switch (uti) {
        case 1:
            return QStringLiteral("jpeg");
        case 3:
            return QStringLiteral("heic");
        case 6:
            return QStringLiteral("png");
        case 8:
            return QStringLiteral("tiff");
        case 9:
            return QStringLiteral("dng");
        case 11:
            return QStringLiteral("cr2");
        case 23:
            return QStringLiteral("mov");
        case 37:
            return QStringLiteral("aae");
        default:
            return {};
    }
}

// Where a resource's data lies beside the item's original or among Photos' renders; its path is
// made only when asked for, not for every resource of a large library.
enum class Place : quint8 {
    original,
    pairedVideo,
    alternate,
    adjustments,
    fullSizeRender,
    fullSizePairedVideo,
    fullSizeVideo,
};

struct ResourcePlace {
    Place place = Place::original;
    quint8 uti = 0;          // the compact type number when it may name an extension, else 0
    bool available = false;  // the library says the data is on the disk
};

// One item of the library. resources[i] is what callers see and places[i] is how its file is
// found, so the two lists must grow and be reordered together.
struct Item {
    PhotosAsset asset;
    QString originalName;  // the name the item was imported with (NFC)
    // "<folder>/<file name>" of the original: the folder lies inside the package's originals,
    // or is absolute when the original is referenced; empty when nowhere we may read.
    QString original;
    // Length of the folder part of original, without the slash after it: for "A/A1.heic" it is 1.
    // pathOf() cuts the folder out with it, which saves storing the folder a second time.
    qsizetype folderLength = 0;
    QList<PhotosResource> resources;
    QVarLengthArray<ResourcePlace, 4> places;  // one per resource

    // A view into asset.localIdentifier, valid only while the item stays where it is and its
    // identifier is unchanged.
    QStringView uuid() const { return QStringView(asset.localIdentifier).left(36); }
};

}  // namespace

// The library as read at one moment. items are in the order of the database's keys and
// byIdentifier gives positions in items, so neither may change without the other. load() hands it
// out as const, so threads can read it without a lock and holders keep it alive after a newer one
// replaces it.
struct LinuxPhotosLibrary::Snapshot {
    QString package;
    std::vector<Item> items;
    QHash<QString, int> byIdentifier;
};

namespace {

using Snapshot = LinuxPhotosLibrary::Snapshot;

// Values outside 1 to 255 become 0, "no known type". A plain cast would wrap them instead: 257
// would turn into 1 and be taken for a jpeg.
quint8 utiCode(std::optional<qint64> uti) {
    return uti && *uti > 0 && *uti < 256 ? static_cast<quint8>(*uti) : 0;
}

// Unlike extensionOfUTI(), this always gives an extension: heic stays heic, while png, an unknown
// type or 0 becomes jpeg. nameOf() and pathOf() both use it, so a render's shown name and its file
// agree on the extension.
QString renderExtension(quint8 uti) {
    const QString extension = extensionOfUTI(uti);
    return extension == QLatin1String("heic") ? extension : QStringLiteral("jpeg");
}

// The resource's kind and place by Photos' numbers; none for derivatives and unknown kinds.
struct Kind {
    // The number callers see as PhotosResource::type; 1 and 2 are the originals, which show()
    // looks for.
    int type;
    Place place;
};
// All four numbers must match together, so (0, 0, 1, 0) is an original while the same row with
// another recipe is left out. readItems() passes -1 for a NULL column, which matches no entry.
std::optional<Kind> kindOf(qint64 resourceType, qint64 version, qint64 subtype, qint64 recipe) {
    const auto key = std::make_tuple(resourceType, version, subtype, recipe);
    if (key == std::make_tuple(0LL, 0LL, 1LL, 0LL)) {
        return Kind{1, Place::original};
    }
    if (key == std::make_tuple(1LL, 0LL, 1LL, 0LL)) {
        return Kind{2, Place::original};
    }
    if (key == std::make_tuple(3LL, 0LL, 18LL, 0LL)) {
        return Kind{9, Place::pairedVideo};
    }
    if (key == std::make_tuple(4LL, 0LL, 17LL, 0LL)) {
        return Kind{4, Place::alternate};
    }
    if (key == std::make_tuple(5LL, 0LL, 22LL, 0LL)) {
        return Kind{7, Place::adjustments};
    }
    if (key == std::make_tuple(0LL, 2LL, 2LL, 65938LL)) {
        return Kind{5, Place::fullSizeRender};
    }
    if (key == std::make_tuple(3LL, 2LL, 19LL, 131272LL)) {
        return Kind{10, Place::fullSizePairedVideo};
    }
    if (key == std::make_tuple(1LL, 2LL, 16LL, 131072LL)) {
        return Kind{6, Place::fullSizeVideo};
    }
    return std::nullopt;
}

// The name Photos gives the resource's file (NFC).
QString nameOf(const Item& item, const ResourcePlace& at) {
    // Drops only the last extension: "IMG.1.HEIC" gives "IMG.1", and so "IMG.1.MOV" for its paired
    // video.
    const auto base = [&] { return QFileInfo(item.originalName).completeBaseName(); };
    QString name;
    switch (at.place) {
        case Place::original:
            return item.originalName;  // already NFC
        case Place::pairedVideo:
            name = base() + QStringLiteral(".MOV");
            break;
        case Place::alternate: {
            // Type 11 gives the extension ".CR2" and an unknown type ".RAW"; this is only the name
            // shown to callers, as the file on disk is found by pathOf().
            const QString extension = extensionOfUTI(at.uti);
            name = base() + QLatin1Char('.') +
                   (extension.isEmpty() ? QStringLiteral("RAW") : extension.toUpper());
            break;
        }
        case Place::adjustments:
            name = base() + QStringLiteral(".AAE");
            break;
        case Place::fullSizeRender:
            name = QStringLiteral("FullSizeRender.") + renderExtension(at.uti);
            break;
        case Place::fullSizePairedVideo:
        case Place::fullSizeVideo:
            name = QStringLiteral("FullSizeRender.mov");
            break;
    }
    return NameForm::canonical(name);
}

// Where the resource's data lies; empty when nowhere we may read.
QString pathOf(const QString& package, const Item& item, const ResourcePlace& at) {
    // Without an accepted original, none of the item's other resources gets a path either, because
    // their folder is derived from it.
    if (item.original.isEmpty()) {
        return {};
    }
    // readItems() stores an absolute folder only for an original outside the package, so the
    // leading slash is enough to tell the two kinds apart.
    const bool referenced = item.original.startsWith(QLatin1Char('/'));
    if (at.place == Place::original) {
        // A referenced original was recorded on the Mac: "/Volumes/<disk>/…" is that disk
        // wherever it is mounted here, and nowhere while it is not.
        return referenced ? DiskPaths::toLocal(item.original).value_or(QString())
                          : package + QStringLiteral("/originals/") + item.original;
    }
    // A referenced item keeps only its original outside; what Photos made lies in the package,
    // under the folder named by the identifier's first character.
    const QString folder =
        referenced ? item.uuid().left(1).toString() : item.original.left(item.folderLength);
    // For an original "3/3F….heic" the folder is "3", which gives "<package>/originals/3/" and
    // "<package>/resources/renders/3/". The files in both are named by the item's UUID and a
    // suffix for their kind, not by the name the item was imported with.
    const QString originals = package + QStringLiteral("/originals/") + folder + '/';
    const QString renders = package + QStringLiteral("/resources/renders/") + folder + '/';
    const QString uuid = item.uuid().toString();
    switch (at.place) {
        // Answered above already; the case stays so that the switch names every Place.
        case Place::original:
            break;
        case Place::pairedVideo:
            return originals + uuid + QStringLiteral("_3.mov");
        case Place::alternate: {
            const QString extension = extensionOfUTI(at.uti);
            return extension.isEmpty() ? QString() : originals + uuid + "_4." + extension;
        }
        case Place::adjustments:
            return originals + uuid + QStringLiteral("_5.aae");
        case Place::fullSizeRender:
            return renders + uuid + "_1_201_a." + renderExtension(at.uti);
        case Place::fullSizePairedVideo:
            return renders + uuid + QStringLiteral("_2_100_a.mov");
        case Place::fullSizeVideo:
            return renders + uuid + QStringLiteral("_2_0_a.mov");
    }
    return {};
}

// Finalizes its statement on every way out of a scope; finalizing null does nothing, so a failed
// prepare needs no special case. It has to be gone before the connection is closed, since
// sqlite3_close refuses while statements are open.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// "<UUID>/L0/001" in capitals from the column's text, or empty when it holds no UUID.
QString identifierOf(sqlite3_stmt* statement, int column) {
    // The identifier becomes a hash key and part of file paths, so anything but a whole UUID is
    // refused here. Capitals give each item a single spelling, which is why fetch() and show()
    // raise what they are asked for to capitals before looking it up.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text || !isUUIDText(text, sqlite3_column_bytes(statement, column))) {
        return {};
    }
    // Made without filling it first: the loop writes the 36 characters of the UUID and the copy
    // after it writes the suffix, so no character stays unset.
    QString id(36 + kIdentifierSuffix.size(), Qt::Uninitialized);
    QChar* out = id.data();
    for (int i = 0; i < 36; ++i) {
        const char c = text[i];
        out[i] = QLatin1Char(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    std::copy(kIdentifierSuffix.cbegin(), kIdentifierSuffix.cend(), out + 36);
    return id;
}

// Rows of a table, counted once so that a large library's items are placed without moving.
qint64 rowCount(sqlite3* db, const QByteArray& table) {
    // The count only sizes containers, so a failure can return 0: the items are still read, with
    // more reallocation on the way.
    Statement query;
    const QByteArray sql = "SELECT count(*) FROM " + table;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &query.handle, nullptr) != SQLITE_OK ||
        sqlite3_step(query.handle) != SQLITE_ROW) {
        return 0;
    }
    return sqlite3_column_int64(query.handle, 0);
}

// Item indexes by the database's row keys: a plain array while the keys are small numbers, as
// Photos gives them, else a hash. Looked up for every item and every resource.
class KeyIndex {
  public:
    // The limit keeps one odd key from growing the array without bound. With 1000 rows expected it
    // is 5024, so keys 0 to 5023 go to the array, and a negative key or one in the billions goes
    // to the hash.
    explicit KeyIndex(qint64 expected) : limit_(std::max<qint64>(expected, 0) * 4 + 1024) {}

    // -1 when the key has no item.
    int find(qint64 key) const {
        if (key >= 0 && key < limit_) {
            // A key below the limit but past the array's end was never inserted.
            return key < static_cast<qint64>(dense_.size()) ? dense_[static_cast<size_t>(key)] : -1;
        }
        return sparse_.value(key, -1);
    }
    void insert(qint64 key, int index) {
        if (key >= 0 && key < limit_) {
            if (key >= static_cast<qint64>(dense_.size())) {
                // The gap up to the key is filled with -1, which find() returns as "no item":
                // inserting key 10 first makes 11 entries, ten of them -1.
                dense_.resize(static_cast<size_t>(key) + 1, -1);
            }
            dense_[static_cast<size_t>(key)] = index;
        } else {
            sparse_.insert(key, index);
        }
    }

  private:
    qint64 limit_;
    std::vector<int> dense_;
    QHash<qint64, int> sparse_;
};

// Photos lists an item's original before the files made from it or paired with it; the
// database's rows may hold a Live Photo's paired video first. Resource numbers (the index
// writeResource takes) follow this order.
void originalsFirst(Item& item) {
    const auto isOriginal = [&](qsizetype i) { return item.places[i].place == Place::original; };
    bool ordered = true;
    for (qsizetype i = 1; i < item.places.size() && ordered; ++i) {
        // The order is broken where an original follows something else, as in a paired video
        // followed by its photo. Most items should pass this test and return without copying their
        // lists.
        ordered = !isOriginal(i) || isOriginal(i - 1);
    }
    if (ordered) {
        return;
    }
    QList<PhotosResource> resources;
    QVarLengthArray<ResourcePlace, 4> places;
    // Two passes keep the order within each group: video, photo, alternate becomes photo, video,
    // alternate. Both lists are rebuilt in the same pass, so an index still means the same
    // resource in each.
    for (const bool original : {true, false}) {
        for (qsizetype i = 0; i < item.places.size(); ++i) {
            if (isOriginal(i) == original) {
                resources.push_back(item.resources[i]);
                places.push_back(item.places[i]);
            }
        }
    }
    item.resources = std::move(resources);
    item.places = std::move(places);
}

// Fills the snapshot in two passes, first the items and then their resources, matched in memory
// through the database's row keys. Returns false when a needed column is missing or a query breaks
// off, and load() then drops the snapshot, so a half-read library is not shown as a whole one.
bool readItems(sqlite3* db, Snapshot& snapshot) {
    const char* assetTable = nullptr;
    // The items lie in one of two tables, depending on the library. When neither exists the column
    // set is empty and the check below refuses the library.
    QSet<QString> assetColumns = columnsOf(db, "ZASSET");
    if (!assetColumns.isEmpty()) {
        assetTable = "ZASSET";
    } else {
        assetColumns = columnsOf(db, "ZGENERICASSET");
        assetTable = "ZGENERICASSET";
    }
    if (!hasAll(assetColumns, {"Z_PK", "ZUUID", "ZKIND", "ZDATECREATED", "ZHIDDEN", "ZTRASHEDSTATE",
                               "ZDIRECTORY", "ZFILENAME"}) ||
        !hasAll(columnsOf(db, "ZADDITIONALASSETATTRIBUTES"), {"ZASSET", "ZORIGINALFILENAME"})) {
        return false;
    }
    const QSet<QString> resourceColumns = columnsOf(db, "ZINTERNALRESOURCE");
    if (!hasAll(resourceColumns, {"ZASSET", "ZRESOURCETYPE", "ZVERSION", "ZDATASTORESUBTYPE",
                                  "ZRECIPEID", "ZDATALENGTH", "ZLOCALAVAILABILITY"})) {
        return false;
    }
    // Only names of our own go into the queries; nothing read from the library does.
    QByteArray sql = QByteArray(
                         "SELECT a.Z_PK, a.ZUUID, a.ZKIND, a.ZDATECREATED, a.ZHIDDEN, "
                         "a.ZDIRECTORY, a.ZFILENAME, aa.ZORIGINALFILENAME FROM ") +
                     assetTable +
                     " a LEFT JOIN ZADDITIONALASSETATTRIBUTES aa ON aa.ZASSET = a.Z_PK "
                     "WHERE COALESCE(a.ZTRASHEDSTATE, 0) = 0";
    // The column is not required, so it is named only where it exists; naming an unknown column
    // would make the whole query fail.
    if (assetColumns.contains(QStringLiteral("ZCLOUDBATCHPUBLISHDATE"))) {
        sql += " AND a.ZCLOUDBATCHPUBLISHDATE IS NULL";
    }
    sql += " ORDER BY a.Z_PK";
    // A bound for the rows to come (the join may repeat an item; the rest are skipped anyway).
    const qint64 expected = std::clamp<qint64>(rowCount(db, assetTable), 0, 1 << 24);
    // With the room reserved, adding items need not move the earlier ones. The clamp to 1 << 24,
    // about 16.8 million, keeps a false count from asking for absurd amounts of memory.
    snapshot.items.reserve(static_cast<size_t>(expected));
    snapshot.byIdentifier.reserve(expected);
    KeyIndex byKey(expected);
    {
        Statement query;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &query.handle, nullptr) != SQLITE_OK) {
            return false;
        }
        int step = 0;
        while ((step = sqlite3_step(query.handle)) == SQLITE_ROW) {
            const qint64 key = sqlite3_column_int64(query.handle, 0);
            Item item;
            item.asset.localIdentifier = identifierOf(query.handle, 1);
            // The second test drops rows the join repeats for an item already stored: the first
            // row of a key wins.
            if (item.asset.localIdentifier.isEmpty() || byKey.find(key) >= 0) {
                continue;  // no identifier we could make a path or a request from
            }
            const std::optional<qint64> kind = integerColumn(query.handle, 2);
            // Kind 0 becomes media type 1 and kind 1 becomes 2. A NULL kind equals neither and
            // becomes 0, where reading it as a plain integer would have made it kind 0.
            item.asset.mediaType = kind == 0 ? 1 : kind == 1 ? 2 : 0;
            item.asset.creationDate = dateOf(query.handle, 3);
            item.asset.hidden = integerColumn(query.handle, 4).value_or(0) != 0;
            const QString folder = textColumn(query.handle, 5);
            const QString fileName = textColumn(query.handle, 6);
            // An item whose folder or file name is refused is still listed, but original stays
            // empty, so pathOf() finds no file for it.
            if (isPlainName(fileName) && (isInnerFolder(folder) || isOuterFolder(folder))) {
                item.original = folder + QLatin1Char('/') + fileName;
                item.folderLength = folder.size();
            }
            item.originalName = NameForm::canonical(textColumn(query.handle, 7));
            // Without a recorded import name, the name of the file in the library stands in. This
            // must be settled before the second pass, which builds the resources' names from it.
            if (item.originalName.isEmpty()) {
                item.originalName = NameForm::canonical(fileName);
            }
            // One look-up: a new identifier grows the table, a known one leaves it as it was.
            const qsizetype known = snapshot.byIdentifier.size();
            int& slot = snapshot.byIdentifier[item.asset.localIdentifier];
            // The size did not grow, so another row already has this identifier. The first one
            // stays, and since this row's key is not put in byKey, its resources are skipped in
            // the second pass.
            if (snapshot.byIdentifier.size() == known) {
                continue;
            }
            // The position is taken before the item is added, so it is the index the item is about
            // to get. The move comes last because it empties the identifier used above.
            slot = static_cast<int>(snapshot.items.size());
            byKey.insert(key, slot);
            snapshot.items.push_back(std::move(item));
        }
        // Anything but SQLITE_DONE means the rows stopped because of an error and not because they
        // ran out.
        if (step != SQLITE_DONE) {
            return false;
        }
    }
    QByteArray resourceSql =
        "SELECT ZASSET, ZRESOURCETYPE, ZVERSION, ZDATASTORESUBTYPE, ZRECIPEID, ZDATALENGTH, "
        "ZLOCALAVAILABILITY, ";
    // NULL holds the place of a missing column, so column 7 can be read below in both cases.
    resourceSql += resourceColumns.contains(QStringLiteral("ZCOMPACTUTI")) ? "ZCOMPACTUTI" : "NULL";
    resourceSql += " FROM ZINTERNALRESOURCE ORDER BY ZASSET, Z_PK";
    Statement query;
    if (sqlite3_prepare_v2(db, resourceSql.constData(), -1, &query.handle, nullptr) != SQLITE_OK) {
        return false;
    }
    int step = 0;
    while ((step = sqlite3_step(query.handle)) == SQLITE_ROW) {
        const int found = byKey.find(sqlite3_column_int64(query.handle, 0));
        // The query reads the resources of the whole table, including those of items in the trash
        // or skipped above; such rows have no index.
        if (found < 0) {
            continue;
        }
        Item& item = snapshot.items[static_cast<size_t>(found)];
        const std::optional<Kind> kind = kindOf(integerColumn(query.handle, 1).value_or(-1),
                                                integerColumn(query.handle, 2).value_or(-1),
                                                integerColumn(query.handle, 3).value_or(-1),
                                                integerColumn(query.handle, 4).value_or(-1));
        if (!kind) {
            continue;  // a derivative: thumbnails, previews, older renders
        }
        // Only the value 1 counts as being on the disk; NULL or any other number makes localFile()
        // answer that there is no file.
        const ResourcePlace at{kind->place, utiCode(integerColumn(query.handle, 7)),
                               integerColumn(query.handle, 6).value_or(0) == 1};
        PhotosResource resource;
        resource.type = kind->type;
        resource.originalFileName = nameOf(item, at);
        resource.fileSize = integerColumn(query.handle, 5);
        item.resources.push_back(std::move(resource));
        item.places.push_back(at);
    }
    if (step != SQLITE_DONE) {
        return false;
    }
    // Done once all rows are in and before the snapshot is shared, since callers keep resource
    // numbers that must not shift under them.
    for (Item& item : snapshot.items) {
        originalsFirst(item);
    }
    return true;
}

// Gives null when the copy, its opening or the reading fails. The statements made in readItems()
// are finalized by the time it returns, so the connection can be closed, and the copy is released
// only after that, when the function ends.
std::shared_ptr<const Snapshot> load(const QString& package) {
    const std::unique_ptr<DatabaseCopy> copy =
        DatabaseCopy::make(package + QStringLiteral("/database/Photos.sqlite"));
    if (!copy) {
        return nullptr;
    }
    sqlite3* db = copy->open(kMaxBlobBytes);
    if (!db) {
        return nullptr;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->package = package;
    const bool ok = readItems(db, *snapshot);
    sqlite3_close(db);
    return ok ? snapshot : nullptr;
}

// The sizes and dates of the three database files: the snapshot stays while they stay.
QList<QPair<qint64, QDateTime>> stampOf(const QString& package) {
    // There are always three entries, in a fixed order. A missing file is recorded with size -1,
    // so that an empty "-wal" file appearing, with size 0, also changes the stamp.
    QList<QPair<qint64, QDateTime>> stamp;
    const QString database = package + QStringLiteral("/database/Photos.sqlite");
    for (const QString& path : {database, database + "-wal", database + "-shm"}) {
        const QFileInfo info(path);
        stamp.push_back(info.exists() ? qMakePair(info.size(), info.lastModified())
                                      : qMakePair(qint64(-1), QDateTime()));
    }
    return stamp;
}

// A listing of one snapshot. It holds that snapshot itself, so the count, the items and their
// resources agree with each other even when the library is loaded anew meanwhile. Without a
// snapshot it behaves as an empty library.
class SnapshotFetch final : public PhotosFetch {
  public:
    SnapshotFetch(std::shared_ptr<const Snapshot> snapshot, bool includeHidden)
        : snapshot_(std::move(snapshot)), includeHidden_(includeHidden) {
        if (snapshot_) {
            for (const Item& item : snapshot_->items) {
                count_ += (includeHidden_ || !item.asset.hidden) ? 1 : 0;
            }
        }
    }
    qint64 count() const override { return count_; }
    void enumerate(const std::function<bool(const PhotosAsset&)>& visit) const override {
        if (!snapshot_) {
            return;
        }
        for (const Item& item : snapshot_->items) {
            // A hidden item is passed over without calling visit and without ending the listing;
            // only visit returning false ends it.
            if ((includeHidden_ || !item.asset.hidden) && !visit(item.asset)) {
                return;
            }
        }
    }

    QList<PhotosResource> resources(const PhotosAsset& asset) const override {
        if (!snapshot_) {
            return {};
        }
        // Found by the exact identifier, as enumerate() hands it out. includeHidden_ plays no part
        // here.
        const auto at = snapshot_->byIdentifier.constFind(asset.localIdentifier);
        return at == snapshot_->byIdentifier.cend() ? QList<PhotosResource>{}
                                                    : snapshot_->items[*at].resources;
    }

  private:
    std::shared_ptr<const Snapshot> snapshot_;
    bool includeHidden_;
    qint64 count_ = 0;
};

}  // namespace

// The lock guards the last three fields, which change together in snapshot(). fixedPath is set in
// the constructor and only read after that, so it is read without the lock.
struct LinuxPhotosLibrary::State {
    QMutex lock;
    QString fixedPath;
    QString loadedPackage;
    QList<QPair<qint64, QDateTime>> stamp;
    std::shared_ptr<const Snapshot> snapshot;
};

PhotosLibrary& PhotosLibrary::current() {
    static LinuxPhotosLibrary standard;
    PhotosLibrary* implementation = installed().load();
    return implementation ? *implementation : standard;
}

void PhotosLibrary::install(PhotosLibrary* implementation) {
    installed().store(implementation);
}

LinuxPhotosLibrary::LinuxPhotosLibrary(QString path) : state_(std::make_unique<State>()) {
    // An empty path means that the library chosen in the settings is looked up again at each use.
    state_->fixedPath = std::move(path);
}

// Defined here because deleting state_ needs the complete State, which only this file has.
LinuxPhotosLibrary::~LinuxPhotosLibrary() = default;

// A path from the settings is returned even when nothing is there, while the default is returned
// only when it is a folder. authorizationStatus() builds on that: a chosen library that cannot be
// read is denied, no library at all is restricted.
QString LinuxPhotosLibrary::chosenLibrary() {
    const QString chosen = Settings::textValue(QString::fromLatin1(kSettingKey));
    if (!chosen.isEmpty()) {
        return chosen;
    }
    const QString fallback =
        QDir::homePath() + QStringLiteral("/Pictures/Photos Library.photoslibrary");
    return QFileInfo(fallback).isDir() ? fallback : QString();
}

// Accepts hexadecimal digits of either case, but the lookups compare exactly, so an accepted
// identifier still has to be put in capitals before it is looked up.
bool LinuxPhotosLibrary::isLocalIdentifier(const QString& id) {
    return id.size() == 36 + kIdentifierSuffix.size() && id.endsWith(kIdentifierSuffix) &&
           isUUID(id.left(36));
}

std::shared_ptr<const LinuxPhotosLibrary::Snapshot> LinuxPhotosLibrary::snapshot(QString* library) {
    QString package = state_->fixedPath.isEmpty() ? chosenLibrary() : state_->fixedPath;
    // Makes "/a/b//" and "/a/b" the same package, so that a spelling alone does not cause a new
    // load; "/" itself is kept.
    while (package.size() > 1 && package.endsWith(QLatin1Char('/'))) {
        package.chop(1);
    }
    if (library) {
        *library = package;
    }
    if (package.isEmpty()) {
        return nullptr;
    }
    // Taken before the load, not after it: if the database changes while it is being read, the
    // older stamp is stored, no longer matches at the next call, and the library is read again.
    const QList<QPair<qint64, QDateTime>> stamp = stampOf(package);
    QMutexLocker locker(&state_->lock);
    // A failed load stores null, which this test does not accept as a cached result, so the next
    // call tries again. The lock is held through the load, so threads arriving together wait for
    // one load and then share it.
    if (state_->snapshot && state_->loadedPackage == package && state_->stamp == stamp) {
        return state_->snapshot;
    }
    std::shared_ptr<const Snapshot> loaded = load(package);
    state_->loadedPackage = package;
    state_->stamp = stamp;
    state_->snapshot = loaded;
    return loaded;
}

int LinuxPhotosLibrary::authorizationStatus() {
    QString package;
    // Answers by actually loading the library, so the first call, or one after a change, takes as
    // long as reading the whole database.
    if (snapshot(&package)) {
        return static_cast<int>(PhotosAuthorization::authorized);
    }
    return static_cast<int>(package.isEmpty() ? PhotosAuthorization::restricted
                                              : PhotosAuthorization::denied);
}

int LinuxPhotosLibrary::requestAuthorization() {
    return authorizationStatus();  // nothing to ask: the library chosen in the settings decides
}

std::shared_ptr<const PhotosFetch> LinuxPhotosLibrary::fetchAll(bool includeHidden) {
    return std::make_shared<SnapshotFetch>(snapshot(), includeHidden);
}

// Finds identifiers written in any case, gives each item once, and returns them in the library's
// order, not the order asked for: positions 7, 2, 7 come back as 2, 7. Unknown identifiers are
// left out without an error.
QList<PhotosAsset> LinuxPhotosLibrary::fetch(const QStringList& localIdentifiers,
                                             bool includeHidden) {
    QList<PhotosAsset> found;
    const std::shared_ptr<const Snapshot> current = snapshot();
    if (!current) {
        return found;
    }
    QList<int> indexes;
    for (const QString& id : localIdentifiers) {
        const auto at = current->byIdentifier.constFind(id.toUpper());
        if (at != current->byIdentifier.cend() && !indexes.contains(*at)) {
            indexes.push_back(*at);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    for (const int index : indexes) {
        const PhotosAsset& asset = current->items[index].asset;
        if (includeHidden || !asset.hidden) {
            found.push_back(asset);
        }
    }
    return found;
}

QList<PhotosResource> LinuxPhotosLibrary::resources(const QString& localIdentifier) {
    const std::shared_ptr<const Snapshot> current = snapshot();
    if (!current) {
        return {};
    }
    // Unlike fetch(), this compares the identifier as given, so one in small letters finds
    // nothing.
    const auto at = current->byIdentifier.constFind(localIdentifier);
    return at == current->byIdentifier.cend() ? QList<PhotosResource>{}
                                              : current->items[*at].resources;
}

std::optional<QString> LinuxPhotosLibrary::localFile(const QString& localIdentifier, int index) {
    const std::shared_ptr<const Snapshot> current = snapshot();
    if (!current) {
        return std::nullopt;
    }
    const auto at = current->byIdentifier.constFind(localIdentifier);
    if (at == current->byIdentifier.cend()) {
        return std::nullopt;
    }
    const Item& item = current->items[static_cast<size_t>(*at)];
    // The index comes from the caller and is checked against this snapshot, which may be newer
    // than the one the caller took the index from.
    if (index < 0 || index >= item.places.size() || !item.places[index].available) {
        return std::nullopt;
    }
    const QString path = pathOf(current->package, item, item.places[index]);
    // The database's word that the data is here is not enough: the file may have been moved since,
    // or the disk of a referenced original may not be mounted.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return path;
}

Result<Done> LinuxPhotosLibrary::streamResource(const QString& localIdentifier, int index,
                                                const std::function<void(QByteArrayView)>& chunk,
                                                bool /*networkAllowed: nothing to download*/) {
    // Tells an unknown resource from one that merely has no file here. localFile() looks at the
    // snapshot anew and checks the index again, so a library changing in between ends as notLocal.
    if (resources(localIdentifier).size() <= index || index < 0) {
        return PhotosError::noSuchResource;
    }
    const std::optional<QString> path = localFile(localIdentifier, index);
    if (!path) {
        return PhotosError::notLocal;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure::text(file.errorString());
    }
    QByteArray buffer(kStreamPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        // Earlier pieces have already gone to chunk by now, so the caller must discard what it
        // received when the result is a failure.
        if (got < 0) {
            return Failure::text(file.errorString());
        }
        if (got == 0) {
            return Done{};
        }
        // The buffer is reused for the next piece, so the view holds its bytes only during this
        // call; a receiver that needs them longer has to copy them.
        chunk(QByteArrayView(buffer.constData(), got));
    }
}

// The original is copied from the package under a hidden temporary name beside the
// destination, hashed as it is read, flushed, read back from the disk and compared, and only
// then given its final name, never replacing anything: an export never carries its final name
// half-written, and a failed one leaves nothing behind.
Result<Done> LinuxPhotosLibrary::writeResource(const QString& localIdentifier, int index,
                                               const QString& destination,
                                               bool /*networkAllowed: nothing to download*/) {
    if (index < 0 || resources(localIdentifier).size() <= index) {
        return PhotosError::noSuchResource;
    }
    const std::optional<QString> original = localFile(localIdentifier, index);
    if (!original) {
        return PhotosError::notLocal;
    }
    // Saves copying a large file for nothing. It does not settle the matter, as something may
    // appear there during the copy; the rename at the end decides.
    if (SafeFs::lexists(destination)) {
        return Failure::system(EEXIST);
    }
    const FileDescriptor in = FileDescriptor::open(*original, O_RDONLY);
    if (!in.valid()) {
        return Failure::system(errno);
    }
    // Locked from its creation, so that a sweep of leftovers never takes it while it is written.
    Result<PartialItems::CreatedFile> created =
        PartialItems::createFile(QFileInfo(destination).absolutePath());
    if (!created) {
        return created.failure();
    }
    const QString temporary = created.value().path;
    FileDescriptor out = std::move(created.value().fd);
    // The lock has its own descriptor, so it outlasts the closing of out below and covers the
    // reading back and the rename, or the removal in fail().
    const PartialLock lock = std::move(created.value().lock);
    // Every failure from here on must go through this, or the partial file would stay behind. The
    // Failure is built before the call, so errno is read before closing and unlinking can change
    // it.
    const auto fail = [&](Failure failure) -> Result<Done> {
        out.reset();
        ::unlink(QFile::encodeName(temporary).constData());
        return failure;
    };
    QByteArray buffer(kStreamPiece, Qt::Uninitialized);
    Sha256 written;
    for (;;) {
        const ssize_t got = in.readFull(buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0) {
            return fail(Failure::system(errno));
        }
        if (got == 0) {
            break;
        }
        // Hashed from the bytes read from the original, so the later comparison covers the write
        // and the storage alike.
        written.update(buffer.constData(), static_cast<size_t>(got));
        if (const int rc = out.writeAll(buffer.constData(), static_cast<size_t>(got)); rc != 0) {
            return fail(Failure::system(rc));
        }
    }
    // Has to come before the reading back: otherwise the bytes could come from the system's cache
    // and say nothing about what reached the disk.
    if (const int rc = FileClone::flushAndEvict(out.get()); rc != 0) {
        return fail(Failure::system(rc));
    }
    // Closed explicitly, because close can report a write error that the destructor would have no
    // way to return.
    if (const int rc = out.close(); rc != 0) {
        return fail(Failure::system(rc));
    }
    // A second descriptor is needed, since createFile() opens its own for writing only.
    const FileDescriptor back = FileDescriptor::open(temporary, O_RDONLY);
    if (!back.valid()) {
        return fail(Failure::system(errno));
    }
    Sha256 readBack;
    for (;;) {
        const ssize_t got = back.readFull(buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0) {
            return fail(Failure::system(errno));
        }
        if (got == 0) {
            break;
        }
        readBack.update(buffer.constData(), static_cast<size_t>(got));
    }
    // Comparing digests avoids reading the original a second time or keeping it in memory.
    if (readBack.hex() != written.hex()) {
        return fail(PhotosError::writeFailed);
    }
    // The partial file lies in the destination's own folder, so this is a rename within one file
    // system and not another copy. If the name was taken since the first check, it fails and the
    // partial file is removed.
    if (const int rc = SafeFs::renameNoReplace(temporary, destination); rc != 0) {
        return fail(Failure::system(rc));
    }
    return Done{};
}

Result<int> LinuxPhotosLibrary::deleteAssets(const QStringList&) {
    // Photos keeps its library consistent only through its own application: a database
    // changed behind its back is a damaged library.
    return PhotosError::deleteUnavailable;
}

void LinuxPhotosLibrary::show(const std::optional<QString>& localIdentifier) {
    QString package;
    const std::shared_ptr<const Snapshot> current = snapshot(&package);
    if (package.isEmpty()) {
        return;
    }
    // The package itself is what gets shown when there is no identifier, it is malformed or
    // unknown, or its original has no file here.
    QString target = package;
    // The identifier is checked before anything is looked up or made from it.
    if (localIdentifier && isLocalIdentifier(*localIdentifier) && current) {
        const QString id = localIdentifier->toUpper();
        const QList<PhotosResource> list = resources(id);
        for (int i = 0; i < list.size(); ++i) {
            if (list[i].type == 1 || list[i].type == 2) {
                if (const std::optional<QString> file = localFile(id, i)) {
                    target = *file;
                }
                // Only the first original is tried, whether or not its file is here; renders and
                // paired videos are not shown in its place.
                break;
            }
        }
    }
    FileViewer::current().reveal({target});
}

}  // namespace moravela
