#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace moravela::Migration {

// Registers one font file for this process; false when it could not be registered.
using FontRegistrar = std::function<bool(const QString& path)>;

// Runs at every launch before the catalog store exists: registers the shipped fonts, then
// takes over the catalog, the relink log and three settings of an installation of the
// product under its former name, Tessary. Every step is skipped when its target exists;
// failures are silent; nothing of the former installation is changed.
void run(const FontRegistrar& registrar = {});

// Registers every ".ttf" (any letter case) of the resource folder's "Fonts".
void registerFonts(const FontRegistrar& registrar);
// The font files registerFonts would register, in listing order.
QStringList fontFiles();

}  // namespace moravela::Migration
