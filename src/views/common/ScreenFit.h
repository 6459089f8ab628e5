#pragma once

#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

namespace moravela {

// Windows and sheets open wholly on the screen that holds the main window: at most as large
// as its available area, centred over the main window, and moved back inside whenever they
// grow (a sheet that fills in after it opened must not push its buttons off the screen).
namespace ScreenFit {

// Where a window of size goes: its size bounded by available, centred over anchor, then moved
// inside available. An empty anchor centres it in available.
QRect placement(const QSize& size, const QRect& anchor, const QRect& available);

// Keeps window on the screen of anchor (its own screen without one) from now on: its maximum
// size is set to the available area and it is placed when shown and each time it resizes. A
// window whose content cannot shrink to that height scrolls inside (scrollInside).
void keep(QWidget* window, QWidget* anchor);

// Puts everything of window's top box layout above its last row of buttons into a scroll area,
// so that the buttons stay in view however tall the rest is. Once per window; the scroll area
// (named kScrollName) is returned, also when it was made before. Null when the layout is not
// a box layout, or its last row holds no button (nothing worth keeping in view).
QScrollArea* scrollInside(QWidget* window);
inline constexpr const char* kScrollName = "moravelaScreenFitScroll";

}  // namespace ScreenFit
}  // namespace moravela
