/*
 * Keeps the settings as one JSON object in a file that QSettings reads and writes through a format
 * registered here. Each access opens a fresh QSettings on the path built from folder(), and the
 * two writers sync before they announce the key through the notifier. The typed getters check the
 * stored type and otherwise give the caller's fallback. App mode, appearance and the
 * comma-separated kinds are kept as plain texts on top of that.
 */
#include "model/Settings.h"
#include "model/Localization.h"
#include "model/RecordFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>

namespace moravela::Settings {

namespace {

const QString kOrganisation = QStringLiteral("Moravela");
const QString kApplication = QStringLiteral("Moravela");
const QString kFormerOrganisation = QStringLiteral("Tessary");
const QString kFormerApplication = QStringLiteral("Tessary");

QVariant fromJson(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            return v.toBool();
        case QJsonValue::Double: {
            const qint64 n = v.toInteger(std::numeric_limits<qint64>::min());
            if (n != std::numeric_limits<qint64>::min()) {
                return n;
            }
            return v.toDouble();
        }
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Array: {
            QVariantList list;
            for (const QJsonValue& e : v.toArray()) {
                list.push_back(fromJson(e));
            }
            return list;
        }
        case QJsonValue::Object: {
            QVariantMap map;
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                map.insert(it.key(), fromJson(it.value()));
            }
            return map;
        }
        default:
            // Null ends here as an invalid QVariant.
            return QVariant();
    }
}

QJsonValue toJson(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
            // Integers go in as 64-bit values, since a double would lose digits above 2^53.
            return QJsonValue(v.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        case QMetaType::QString:
            return v.toString();
        case QMetaType::QStringList:
        // toList turns a QStringList into a list of variants, so both share this branch. Either
        // one is read back as a QVariantList.
        case QMetaType::QVariantList: {
            QJsonArray a;
            for (const QVariant& e : v.toList()) {
                a.append(toJson(e));
            }
            return a;
        }
        case QMetaType::QVariantMap: {
            QJsonObject o;
            const QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it) {
                o.insert(it.key(), toJson(it.value()));
            }
            return o;
        }
        default:
            return QJsonValue::fromVariant(v);
    }
}

// The settings of a file's bytes; none when they are not a JSON object. Every write gives an
// object ("{}" when nothing is stored), so an empty file is one cut short.
std::optional<QJsonObject> parseSettings(const QByteArray& data) {
    if (data.trimmed().isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Valid JSON with an array at the top is refused as well, because settings need keys.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

// Zero bytes are accepted here as no settings, whereas setAsideUnreadable, which asks
// parseSettings directly, counts them as unreadable.
bool readJsonSettings(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray data = device.readAll();
    if (data.isEmpty()) {
        // A file made just now, before its first write.
        return true;
    }
    const std::optional<QJsonObject> parsed = parseSettings(data);
    if (!parsed) {
        return false;
    }
    const QJsonObject o = *parsed;
    for (auto it = o.begin(); it != o.end(); ++it) {
        // Only top-level keys become settings. A nested object is stored whole as a map under its
        // key and is not spread into QSettings groups.
        map.insert(it.key(), fromJson(it.value()));
    }
    return true;
}

bool writeJsonSettings(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it) {
        o.insert(it.key(), toJson(it.value()));
    }
    const QByteArray data = QJsonDocument(o).toJson(QJsonDocument::Indented);
    // A short write returns false, which tells QSettings that the file was not written in full.
    return device.write(data) == data.size();
}

// Guards gFolder. While that is empty, folder() answers with the platform's configuration
// directory.
QMutex gFolderLock;
QString gFolder;

}  // namespace

QSettings::Format jsonFormat() {
    // Registered once and remembered, because every registerFormat call takes another of the few
    // custom formats Qt allows.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJsonSettings, writeJsonSettings);
    return format;
}

// Affects settings opened from now on; a QSettings already open keeps its path. An empty text goes
// back to the platform's directory.
void setFolder(const QString& dir) {
    QMutexLocker locker(&gFolderLock);
    gFolder = dir;
}

QString folder() {
    QMutexLocker locker(&gFolderLock);
    if (!gFolder.isEmpty()) {
        return gFolder;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

namespace {
// Opening one per access works because QSettings objects on the same file within a process share
// their data.
std::unique_ptr<QSettings> openSuite(const QString& organisation, const QString& application) {
    const QString path = folder() + QLatin1Char('/') + organisation + QLatin1Char('/') +
                         application + QStringLiteral(".json");
    return std::make_unique<QSettings>(path, jsonFormat());
}
}  // namespace

QString standardPath() {
    return folder() + QLatin1Char('/') + kOrganisation + QLatin1Char('/') + kApplication +
           QStringLiteral(".json");
}

// Gives the new path only when a damaged file was really moved. A missing file, one that cannot be
// opened, a readable one and a failed rename all give none. After a move the standard path is
// free, so the next open finds no file.
std::optional<QString> setAsideUnreadable() {
    const QString path = standardPath();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    file.close();
    if (parseSettings(data)) {
        return std::nullopt;
    }
    const QString kept = RecordFile::setAside(path);
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    return kept;
}

QString unreadableNotice(const QString& keptAs) {
    return trf(
        "Your settings could not be read, so Moravela started with its default settings. The "
        "unreadable file was kept as “%@”.",
        keptAs);
}

std::unique_ptr<QSettings> standard() {
    return openSuite(kOrganisation, kApplication);
}

std::unique_ptr<QSettings> former() {
    const QString path = folder() + QLatin1Char('/') + kFormerOrganisation + QLatin1Char('/') +
                         kFormerApplication + QStringLiteral(".json");
    // Checked first so that null tells the caller there are no such settings, instead of handing
    // out an empty store.
    if (!QFileInfo::exists(path)) {
        return nullptr;
    }
    return openSuite(kFormerOrganisation, kFormerApplication);
}

// A missing key gives an invalid QVariant, whose type matches neither Bool nor QString, so the
// typed getters use their fallback.
QVariant value(const QString& key) {
    auto s = standard();
    return s->contains(key) ? s->value(key) : QVariant();
}

bool contains(const QString& key) {
    return standard()->contains(key);
}

void setValue(const QString& key, const QVariant& v) {
    auto s = standard();
    s->setValue(key, v);
    // Synced before the signal, so that a slot reading the file already finds the new value. The
    // signal is sent even when the value did not change.
    s->sync();
    Q_EMIT notifier().changed(key);
}

void remove(const QString& key) {
    auto s = standard();
    // QSettings also removes the keys below this one, such as "a/b" for "a", but the signal names
    // only the key given.
    s->remove(key);
    s->sync();
    Q_EMIT notifier().changed(key);
}

Notifier& notifier() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static Notifier* instance = new Notifier;
    return *instance;
}

bool boolValue(const QString& key, bool fallback) {
    const QVariant v = value(key);
    // No conversion: a stored text "true" or a number 1 gives the fallback.
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

QString textValue(const QString& key, const QString& fallback) {
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

}  // namespace moravela::Settings

namespace moravela {

QString rawValue(AppMode mode) {
    return mode == AppMode::advanced ? QStringLiteral("advanced") : QStringLiteral("checkup");
}

std::optional<AppMode> appModeFromRaw(const QString& text) {
    if (text == QLatin1String("checkup")) {
        return AppMode::checkup;
    }
    if (text == QLatin1String("advanced")) {
        return AppMode::advanced;
    }
    return std::nullopt;
}

AppMode storedAppMode() {
    // A stored text that names no mode, including one in other letter case, ends as checkup.
    return appModeFromRaw(Settings::textValue(QStringLiteral("appMode")))
        .value_or(AppMode::checkup);
}

void storeAppMode(AppMode mode) {
    Settings::setValue(QStringLiteral("appMode"), rawValue(mode));
}

QString rawValue(AppAppearance appearance) {
    switch (appearance) {
        case AppAppearance::light:
            return QStringLiteral("light");
        case AppAppearance::dark:
            return QStringLiteral("dark");
        case AppAppearance::system:
            break;
    }
    return QStringLiteral("system");
}

std::optional<AppAppearance> appAppearanceFromRaw(const QString& text) {
    // Compares against rawValue, so the texts are spelled in one place. A new appearance must join
    // this list to be read back.
    for (AppAppearance a : {AppAppearance::system, AppAppearance::light, AppAppearance::dark}) {
        if (rawValue(a) == text) {
            return a;
        }
    }
    return std::nullopt;
}

AppAppearance storedAppearance() {
    return appAppearanceFromRaw(Settings::textValue(QStringLiteral("appearance")))
        .value_or(AppAppearance::system);
}

bool hasCleanKind(const QString& stored, const QString& kindRaw) {
    // Whole pieces are compared, so "photo" is not found in "photos" as a substring search would.
    return stored.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(kindRaw);
}

QString withCleanKind(const QString& stored, const QString& kindRaw, bool on) {
    QStringList pieces = stored.split(QLatin1Char(','), Qt::SkipEmptyParts);
    pieces.removeDuplicates();
    // Removed even when switching on, so that the append below cannot make a duplicate.
    pieces.removeAll(kindRaw);
    if (on) {
        pieces.append(kindRaw);
    }
    // Sorting makes the same set give the same text: "video,audio,audio" with "photo" switched on
    // becomes "audio,photo,video". Switching off the last kind leaves an empty text.
    pieces.sort();
    return pieces.join(QLatin1Char(','));
}

}  // namespace moravela
