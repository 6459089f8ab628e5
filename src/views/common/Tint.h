#pragma once

#include <QPalette>
#include <functional>

class QWidget;

namespace moravela {

// Colours a widget takes from the appearance in force: a painter sets roles of the palette
// the widget inherits (a text tone, a panel's background), and runs again after every
// appearance change, so views built before a switch between light and dark follow it at once
// instead of keeping the colours of the old appearance.
namespace Tint {

// Sets roles of the palette that widget inherits (its parent's, or the application's for a
// window). The widget's palette is then the inherited one with the painted roles; painting a
// widget again replaces its painter.
using Painter = std::function<void(QPalette&)>;
void paint(QWidget* widget, Painter painter);

// Paints every painted widget again from the current palettes, parents before children.
// Appearance::apply calls it once the application's palette is set.
void repaintAll();

// How many widgets hold a painter now (tests).
int paintedCount();

}  // namespace Tint
}  // namespace moravela
