#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace vessik::Shapes {

// A rounded rectangle whose corners ease into the straight edges (continuous curvature)
// instead of meeting them as quarter circles. A radius of 0 gives square corners.
QPainterPath roundedRect(const QRectF& rect, double radius);
// A capsule: the rounded rectangle whose radius is half its shorter side.
QPainterPath capsule(const QRectF& rect);

// A stroke that lies wholly inside the shape's edge: the shape inset by half the width,
// stroked with a miter limit of 10.
void innerBorder(QPainter& painter, const QRectF& rect, double radius, const QColor& color,
                 double width = 1.0);
void capsuleInnerBorder(QPainter& painter, const QRectF& rect, const QColor& color,
                        double width = 1.0);

} // namespace vessik::Shapes
