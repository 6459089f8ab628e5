#pragma once

#include <QPalette>
#include <QString>
#include <optional>

namespace moravela::Appearance {

// The appearance the application asks for.
enum class Mode { system, light, dark };

// The Fusion palettes built from the brand: the light one keeps the style's standard colours
// with the brand accent; the dark one is made of the brand's dark colours.
QPalette lightPalette();
QPalette darkPalette();

// The desktop's colour-scheme preference where it can be read: the desktop portal's
// "color-scheme" first, then GTK_THEME, then the GTK settings files. None when no source
// states a preference.
std::optional<bool> desktopPrefersDark();
// The readers of the two text sources, for a GTK_THEME value and a GTK settings.ini text.
std::optional<bool> gtkThemePrefersDark(const QString& themeName);
std::optional<bool> gtkSettingsPreferDark(const QString& settingsText);

// Whether mode gives the dark appearance. For system: the desktop's preference where it can
// be read, else the lightness of the palette the application started with.
bool resolvesToDark(Mode mode);

// Sets the Fusion style and the palette of mode for the whole application; every window
// follows at once. With system, a later change of the desktop's preference (announced by the
// portal) is followed too.
void apply(Mode mode);
// The mode last applied (system before any call).
Mode current();

}  // namespace moravela::Appearance
