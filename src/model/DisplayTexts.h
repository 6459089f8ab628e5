#pragma once

#include <QString>
#include <optional>

#include "model/Localization.h"

namespace moravela::DisplayTexts {

// What Linux users read for an interface text whose key names the original desktop (its file
// manager, "this Mac", its system settings): the key stays the English text of the
// translation table, the text shown names this desktop, in every interface language. None
// when the key names nothing of the kind; a language the row lacks reads the English text.
std::optional<QString> lookup(const QString& key, AppLanguage language);

}  // namespace moravela::DisplayTexts
