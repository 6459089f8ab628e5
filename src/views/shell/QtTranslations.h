#pragma once

namespace moravela {

// Qt's own texts (the standard buttons, the file dialogs) in the interface language, from
// Qt's translation files (Debian's qt6-translations-l10n). Our own texts go through our table.
namespace QtTranslations {

// Loads Qt's translations for the interface language now and again at each change of it.
// Without the files Qt's texts stay English. Idempotent.
void follow();

// Whether Qt's translation file of the interface language was loaded (false for English).
bool loaded();

}  // namespace QtTranslations
}  // namespace moravela
