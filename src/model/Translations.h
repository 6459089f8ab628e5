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

}  // namespace moravela::Translations
