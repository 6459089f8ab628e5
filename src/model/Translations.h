#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <span>

namespace moravela::Translations {

// Column codes of a row: English key, then French, Spanish, German, Italian.
const QStringList& languages();
// The rows of the table, in order; each row holds exactly five texts.
std::span<const std::array<const char*, 5>> rows();
// English key to (language code to text); built once, on first use.
const QHash<QString, QHash<QString, QString>>& table();
// Whether table() has been built yet.
bool tableBuilt();

// The rows whose English key names the original platform's desktop (its file manager, "this
// Mac", its Trash, its settings), with the texts Linux users read instead: the key as in
// rows(), then English, French, Spanish, German and Italian. tr answers these in every
// language, English included; each key is also a row of the translation table, so the two
// never drift apart.
std::span<const std::array<const char*, 6>> displayRows();
// Key to (language code to display text), English included; built once, on first use.
const QHash<QString, QHash<QString, QString>>& displayTable();

// The singular forms of the counted texts: the plural key as in rows(), then the singular in
// English, French, Spanish, German and Italian, worded for this desktop like displayRows().
std::span<const std::array<const char*, 6>> countedRows();
// Plural key to (language code to singular text), English included; built once.
const QHash<QString, QHash<QString, QString>>& countedTable();

}  // namespace moravela::Translations
