#pragma once

#include "UI/Foundation/Shadow.hpp"

#include <QColor>
#include <QRectF>

class QPainter;

namespace vessik {

// The backgrounds laid behind the window, its bars, its recessed readouts and its raised
// panels. Each fills the rectangle it is given.

// A faint vertical wash; what lies behind the window's content shows through it.
struct GlassBackground {
    void paint(QPainter& painter, const QRectF& rect) const;
};

// The material of the bars, darkened.
struct BarBackground {
    void paint(QPainter& painter, const QRectF& rect) const;
};

// A recessed well: dark fill, dark rim, and a faint light line just inside it.
struct WellBackground {
    double cornerRadius = 0;
    void paint(QPainter& painter, const QRectF& rect) const;
};

// A raised panel with a soft shadow below it. The shadow falls outside `rect`, so the
// caller leaves room for it.
struct PanelBackground {
    double cornerRadius = 0;
    void paint(QPainter& painter, const QRectF& rect) const;

    // How far beyond the panel its shadow (blur 8, 3 down) still shows: the room a view
    // needs around a panel so that nothing of the shadow is cut.
    static constexpr int shadowReach = static_cast<int>(Shadow::reach(8, 3));
};

namespace Surfaces {

// Without a compositor there is no blurred material; this opaque base under the palette's
// translucent layers gives the same look. The window fills itself with it first.
const QColor& materialBase();

} // namespace Surfaces
} // namespace vessik
