#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace moravela {

// The user's settings: a JSON file per suite, so a stored value keeps its type (a Boolean
// false stays false across restarts). The standard suite is Moravela's own; the former
// suite is that of the product's former name, read once at start-up by the migration.
namespace Settings {

QSettings::Format jsonFormat();

std::unique_ptr<QSettings> standard();
// Null when the former suite has never been written on this machine.
std::unique_ptr<QSettings> former();

// An invalid QVariant when nothing is stored under key.
QVariant value(const QString& key);
bool contains(const QString& key);
void setValue(const QString& key, const QVariant& value);
void remove(const QString& key);

// Typed reads with the stored type checked; the fallback when absent or of another type.
bool boolValue(const QString& key, bool fallback);
QString textValue(const QString& key, const QString& fallback = QString());

// The standard suite's file.
QString standardPath();
// Called once at start, before anything reads or writes the settings: a settings file that
// cannot be read (not JSON, not an object, cut short, empty) would be replaced by the defaults
// at the first write, so it is renamed aside ("<name>.unreadable-<UTC date>") byte for byte.
// Returns the path it was kept under; none when the file is readable or missing. A file that
// cannot be renamed is left where it is.
std::optional<QString> setAsideUnreadable();
// What the window says, once, about a settings file kept aside.
QString unreadableNotice(const QString& keptAs);

// Where the suites are kept (tests point this at a temporary folder).
void setFolder(const QString& folder);
QString folder();

// Announces every write and removal made through setValue and remove, so the settings that
// apply at once ("appMode", "appearance", "defaultCleanKinds") reach every view.
class Notifier final : public QObject {
    Q_OBJECT
  Q_SIGNALS:
    void changed(const QString& key);
};
// The one notifier of the process; signals are sent on the thread that wrote.
Notifier& notifier();

}  // namespace Settings

// The shell's mode, stored under "appMode": an unknown or absent value reads as the check-up.
enum class AppMode { checkup, advanced };
QString rawValue(AppMode mode);
std::optional<AppMode> appModeFromRaw(const QString& text);
AppMode storedAppMode();
void storeAppMode(AppMode mode);

// The appearance the user chose, stored under "appearance": unknown or absent reads as system.
enum class AppAppearance { system, light, dark };
QString rawValue(AppAppearance appearance);
std::optional<AppAppearance> appAppearanceFromRaw(const QString& text);
AppAppearance storedAppearance();

// The stored "defaultCleanKinds" text with one kind's raw value switched on or off: the
// pieces (empty ones dropped, repeats merged) sorted and joined by ",". Pieces that name no
// kind are kept.
QString withCleanKind(const QString& stored, const QString& kindRaw, bool on);
// Whether a kind's raw value is among the pieces of the stored text.
bool hasCleanKind(const QString& stored, const QString& kindRaw);
}  // namespace moravela
