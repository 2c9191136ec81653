#include "UI/Foundation/Shapes.hpp"

#include <QPainter>
#include <QPen>
#include <algorithm>

namespace vessik::Shapes {
namespace {

// The curve of a continuous corner starts this many radii from the corner along each edge.
constexpr double kCornerExtent = 1.28195;
// Its control points sit this fraction of the extent away from the corner.
constexpr double kControl = 0.36;

} // namespace

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const double shorter = std::min(rect.width(), rect.height());
    const double r = std::clamp(radius, 0.0, std::max(0.0, shorter / 2));
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const double e = r * kCornerExtent;
    if (e > shorter / 2) {
        // No room for the eased corner: a plain rounded rectangle (a capsule at the limit).
        path.addRoundedRect(rect, r, r);
        return path;
    }
    const double c = e * kControl;
    const double l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + e, t);
    path.lineTo(rt - e, t);
    path.cubicTo(rt - c, t, rt, t + c, rt, t + e);
    path.lineTo(rt, b - e);
    path.cubicTo(rt, b - c, rt - c, b, rt - e, b);
    path.lineTo(l + e, b);
    path.cubicTo(l + c, b, l, b - c, l, b - e);
    path.lineTo(l, t + e);
    path.cubicTo(l, t + c, l + c, t, l + e, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

void innerBorder(QPainter& painter, const QRectF& rect, double radius, const QColor& color,
                 double width) {
    const double h = width / 2;
    const QRectF inset = rect.adjusted(h, h, -h, -h);
    if (inset.width() <= 0 || inset.height() <= 0) return;
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(inset, std::max(0.0, radius - h)));
    painter.restore();
}

void capsuleInnerBorder(QPainter& painter, const QRectF& rect, const QColor& color, double width) {
    const double h = width / 2;
    const QRectF inset = rect.adjusted(h, h, -h, -h);
    if (inset.width() <= 0 || inset.height() <= 0) return;
    painter.save();
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(capsule(inset));
    painter.restore();
}

} // namespace vessik::Shapes
