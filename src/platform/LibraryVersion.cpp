/*
 * Pulls two dotted version texts out of property-list files, the library's and the editor's, and
 * turns them into lists of ints that can be compared. marketing and finalCut each locate their
 * file, read one key through stringValue and pass the text to numbers; needsUpdate then compares
 * the two lists. A file or key that cannot be read travels up as nullopt, which needsUpdate
 * answers with false.
 */
#include "platform/LibraryVersion.h"

#include <plist/plist.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/RunningApplications.h"
#include "platform/Workspace.h"

namespace moravela::LibraryVersion {

namespace {

// Property lists of a library are a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxPlistBytes = 16 * 1024 * 1024;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

}  // namespace

std::optional<QString> stringValue(const QString& plistPath, const char* key) {
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPlistBytes) {
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    if (data.isEmpty()) {
        return std::nullopt;
    }
    plist_t raw = nullptr;
    // raw stays null when the bytes do not parse, and the check on root catches that. The size cap
    // above keeps the length well within 32 bits.
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &raw);
    const PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }
    // The item still belongs to root's tree, so it must not be freed by itself.
    plist_t item = plist_dict_get_item(root.get(), key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) {
        return std::nullopt;
    }
    char* text = nullptr;
    plist_get_string_val(item, &text);
    if (!text) {
        return std::nullopt;
    }
    // libplist allocates the text for the caller: it is copied into the QString first, then freed.
    QString value = QString::fromUtf8(text);
    std::free(text);
    return value;
}

// A dropped piece closes the gap: "10.x.3" gives [10, 3], so 3 becomes the second number. A piece
// above the int maximum, such as "2147483648", is dropped too.
QList<int> numbers(const QString& dotted) {
    QList<int> out;
    const QStringList pieces = dotted.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        // Decimal digits only: no sign, no blank, no other numeral system.
        bool digits = !piece.isEmpty();
        for (const QChar c : piece) {
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }
        bool ok = false;
        const qlonglong value = piece.toLongLong(&ok);
        if (digits && ok && value <= std::numeric_limits<int>::max()) {
            out.push_back(static_cast<int>(value));
        }
    }
    return out;
}

std::optional<QList<int>> marketing(const QString& libraryPath) {
    const std::optional<QString> catalogVersion =
        stringValue(libraryPath + QStringLiteral("/CurrentVersion.plist"), "catalogVersion");
    if (!catalogVersion) {
        return std::nullopt;
    }
    // "a; 10.6.1 (b)" gives the field " 10.6.1 (b)", then the word "10.6.1", then [10, 6, 1].
    // Empty fields are skipped before counting, so "a;;10.6" also has its version second.
    const QStringList fields = catalogVersion->split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (fields.size() < 2) {
        return std::nullopt;
    }
    // Blanks and tabs around the field; the version is its first blank-separated word.
    static const QRegularExpression edges(QStringLiteral("^[ \\t]+|[ \\t]+$"));
    QString field = fields[1];
    field.remove(edges);
    const qsizetype blank = field.indexOf(QLatin1Char(' '));
    const QString word = blank < 0 ? field : field.left(blank);
    return numbers(word);
}

std::optional<QList<int>> finalCut() {
    const std::optional<QString> app =
        Workspace::current().applicationPath(QString::fromLatin1(kFinalCutBundleID));
    if (!app) {
        return std::nullopt;
    }
    const std::optional<QString> version =
        stringValue(*app + QStringLiteral("/Contents/Info.plist"), "CFBundleShortVersionString");
    if (!version) {
        return std::nullopt;
    }
    return numbers(*version);
}

bool needsUpdate(const std::optional<QList<int>>& library,
                 const std::optional<QList<int>>& editor) {
    if (!library || !editor) {
        return false;
    }
    const auto at = [](const QList<int>& v, qsizetype i) { return i < v.size() ? v[i] : 0; };
    const int libMajor = at(*library, 0);
    const int appMajor = at(*editor, 0);
    // Library [10, 4, 9] against editor [10, 5] is true; [10, 5] against [10, 5, 3] is false, as
    // the third number is not compared.
    return libMajor < appMajor || (libMajor == appMajor && at(*library, 1) < at(*editor, 1));
}

}  // namespace moravela::LibraryVersion
