#include "UI/Foundation/PopupPlacement.hpp"

#include "UI/Foundation/WaylandSession.hpp"

#include <QWidget>
#include <QWindow>

namespace vessik {

void placeAsChildPopup(QWidget& popup) {
    if (!onWayland()) return;
    popup.winId(); // the window exists from here on
    QWindow* window = popup.windowHandle();
    if (!window) return;
    // Qt's Wayland plugin places a tooltip-typed window as an ungrabbed popup of its parent.
    window->setFlags((window->flags() & ~Qt::WindowType_Mask) | Qt::ToolTip);
}

} // namespace vessik
