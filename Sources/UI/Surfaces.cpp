/*
 * Paints the window, bar, well and panel backgrounds as stacks of fills over a rectangle the
 * caller gives. Translucent layers let the ones beneath show through, so the order of the calls
 * decides the final colour. The well and the panel change the painter's hints or blending and
 * restore them afterwards; the other two only fill.
 */
#include "UI/Surfaces.hpp"

#include "UI/Shadow.hpp"
#include "UI/Shapes.hpp"
#include "UI/Theme.hpp"

#include <QLinearGradient>
#include <QPainter>

namespace vessik {
namespace {

// The gradient runs between the rectangle's own edges, so it fits only the rectangle it was built
// from: from y 10 to 110, the colours are mixed evenly at 60.
QLinearGradient vertical(const QRectF& rect, const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

// The thin material over a dark window: a little lighter than the window, a little cooler.
const QColor& materialTint() {
    static const QColor color = srgb(0.16, 0.17, 0.19, 0.55);
    return color;
}

} // namespace

namespace Surfaces {
const QColor& materialBase() {
    static const QColor color = srgb(0.075, 0.082, 0.098);
    return color;
}
} // namespace Surfaces

void GlassBackground::paint(QPainter& painter, const QRectF& rect) const {
    painter.fillRect(rect, vertical(rect, withOpacity(Theme::windowTop(), 0.16),
                                    withOpacity(Theme::windowBottom(), 0.3)));
}

void BarBackground::paint(QPainter& painter, const QRectF& rect) const {
    painter.fillRect(rect, materialTint());
    painter.fillRect(rect, QColor(0, 0, 0, 115)); // black at 0.45
}

void WellBackground::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Shapes::roundedRect(rect, cornerRadius), Theme::well());
    Shapes::innerBorder(painter, rect, cornerRadius, QColor(0, 0, 0, 140)); // black at 0.55
    // Additive blending makes the second border lighten what is under it. It stays on until
    // restore(), so later drawing here would add too.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    // One unit in, the radius shrinks by one to keep both borders concentric: 7 becomes 6, and 0.5
    // stops at 0.
    Shapes::innerBorder(painter, rect.adjusted(1, 1, -1, -1), std::max(0.0, cornerRadius - 1),
                        Theme::hairline());
    painter.restore();
}

void PanelBackground::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shadow comes first so that the fills cover the part of it lying under the panel.
    Shadow::draw(painter, {rect, cornerRadius}, QColor(0, 0, 0, 89), 8, QPointF(0, 3));
    const QPainterPath shape = Shapes::roundedRect(rect, cornerRadius);
    painter.fillPath(shape, Surfaces::materialBase());
    painter.fillPath(shape, materialTint());
    painter.fillPath(shape, vertical(rect, withOpacity(Theme::panelRaised(), 0.52),
                                     withOpacity(Theme::panel(), 0.62)));
    Shapes::innerBorder(painter, rect, cornerRadius, Theme::hairline());
    painter.restore();
}

} // namespace vessik
