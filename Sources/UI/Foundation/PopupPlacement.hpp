#pragma once

class QWidget;

namespace vessik {

// Makes a popup widget (a menu, a popover) with a parent open as a popup of its parent's
// window at the place it is moved to, whatever opened it. Call it before it is first shown.
//
// On Wayland, Qt makes a popup a surface placed at its parent only with the serial of a
// recent input event; with none (a screen reader's action before any pointer or key input)
// it makes a separate window that the compositor places where it likes. There it is shown
// as a popup that takes no compositor grab: Qt's own popup handling still closes it on a
// press elsewhere in the application and sends it the keys.
void placeAsChildPopup(QWidget& popup);

} // namespace vessik
