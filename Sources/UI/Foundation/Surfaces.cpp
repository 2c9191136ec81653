/*
 * Paints the window's layered backgrounds from a few mostly translucent colours. The plain washes
 * are filled straight onto the painter, while the well and the panel, with their rounded outlines
 * and rims, go through PaintCache under a key of kind and corner radius. Their colours are fixed,
 * so the radius is the one style value the key has to carry.
 */
#include "UI/Foundation/Surfaces.hpp"

#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QLinearGradient>
#include <QPainter>

namespace vessik {
namespace {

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

constexpr double kShadowReach = PanelBackground::shadowReach;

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
    const double radius = cornerRadius;
    PaintCache::draw(painter, "well:" + QByteArray::number(radius), rect,
                     [radius](QPainter& p, const QRectF& r) {
                         p.fillPath(Shapes::roundedRect(r, radius), Theme::well());
                         Shapes::innerBorder(p, r, radius, QColor(0, 0, 0, 140)); // black at 0.55
                         // Plus adds the hairline's light to the dark fill instead of blending
                         // over it, so this line can only brighten.
                         p.setCompositionMode(QPainter::CompositionMode_Plus);
                         // One unit further in, the radius shrinks by one as well, which keeps the
                         // two rims parallel: 6 becomes 5, and 0 stays 0 instead of going
                         // negative.
                         Shapes::innerBorder(p, r.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1),
                                             Theme::hairline());
                     });
}

void PanelBackground::paint(QPainter& painter, const QRectF& rect) const {
    const double radius = cornerRadius;
    PaintCache::draw(
        painter, "panel:" + QByteArray::number(radius), rect,
        [radius](QPainter& p, const QRectF& r) {
            // Blur 8 and offset 3 are the figures PanelBackground::shadowReach is worked out from;
            // change them together, or the margin given to the cache no longer fits the shadow.
            Shadow::draw(p, {r, radius}, QColor(0, 0, 0, 89), 8, QPointF(0, 3));
            const QPainterPath shape = Shapes::roundedRect(r, radius);
            // The opaque base goes first, since the layers after it are translucent and would let
            // the shadow show through.
            p.fillPath(shape, Surfaces::materialBase());
            p.fillPath(shape, materialTint());
            p.fillPath(shape, vertical(r, withOpacity(Theme::panelRaised(), 0.52),
                                       withOpacity(Theme::panel(), 0.62)));
            Shapes::innerBorder(p, r, radius, Theme::hairline());
        },
        kShadowReach);
}

} // namespace vessik
