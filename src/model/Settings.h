#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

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

// Where the suites are kept (tests point this at a temporary folder).
void setFolder(const QString& folder);
QString folder();

}  // namespace Settings
}  // namespace moravela
