#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace vessik::Shadow {

// Shapes that cast shadows and glows: rounded rectangles (a capsule or a circle at the
// limit of the radius).
struct Shape {
    QRectF rect;
    double cornerRadius = 0;
};

// Draws the blurred shadow of `shape` in `color`, displaced by `offset`, as a shadow of
// the given blur radius would fall. The blurred masks are rendered once per size, radius,
// colour and scale and kept, so a repaint only blits them.
void draw(QPainter& painter, const Shape& shape, const QColor& color, double radius,
          QPointF offset = {});

// How many masks are cached; for tests.
int cachedMaskCount();

} // namespace vessik::Shadow
