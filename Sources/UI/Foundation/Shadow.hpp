#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;
class QString;

namespace vessik {
struct TextStyle;
}

namespace vessik::Shadow {

// Shapes that cast shadows and glows: rounded rectangles (a capsule or a circle at the
// limit of the radius).
struct Shape {
    QRectF rect;
    double cornerRadius = 0;
};

// A shadow of blur radius r is a Gaussian blur of standard deviation r (as a CSS blur of 2r
// looks). How far beyond its shape it still shows, displaced by `offset`: three deviations,
// where what is left rounds to nothing, and a point for the edge's antialiasing.
constexpr double reach(double radius, double offset = 0) {
    return 3 * radius + (offset < 0 ? -offset : offset) + 1;
}

// Draws the blurred shadow of `shape` in `color`, displaced by `offset`, as a shadow of
// the given blur radius would fall. The blurred masks are rendered once per size, radius,
// colour and scale and kept, so a repaint only blits them.
void draw(QPainter& painter, const Shape& shape, const QColor& color, double radius,
          QPointF offset = {});

// The glow of a line of text as Typography::draw lays it out in `rect`: the letters' own
// shapes, blurred. Cached like the shapes' masks.
void drawText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
              const TextStyle& style, const QColor& color, double radius,
              double minimumScale = 1.0);

// How many masks are cached; for tests.
int cachedMaskCount();

} // namespace vessik::Shadow
