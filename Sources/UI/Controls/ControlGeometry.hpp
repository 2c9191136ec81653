#pragma once

#include "UI/Foundation/Shadow.hpp"

#include <QRect>
#include <QRectF>
#include <QWidget>

namespace vessik::ControlGeometry {

// Controls cast shadows and glows beyond their laid-out rectangle; each control widget is
// that rectangle grown by this margin on every side, and takes input only inside it. The
// fader cap's shadow (blur 4, 2 down) reaches farthest of any control's.
inline constexpr int kOverhang = static_cast<int>(Shadow::reach(4, 2));

// A control's value clamped to 0...1, with anything that is not a number at the bottom.
template <class T> T unit(T v) {
    return v > 0 ? (v < 1 ? v : T(1)) : T(0);
}

// Lays a control out so that its content fills `content` (in the parent's coordinates).
inline void place(QWidget* control, const QRect& content) {
    control->setGeometry(content.adjusted(-kOverhang, -kOverhang, kOverhang, kOverhang));
}

// The laid-out rectangle inside a control widget.
inline QRectF contentRect(const QWidget* control) {
    return QRectF(control->rect()).adjusted(kOverhang, kOverhang, -kOverhang, -kOverhang);
}

} // namespace vessik::ControlGeometry
