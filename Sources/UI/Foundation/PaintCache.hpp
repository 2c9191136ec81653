#pragma once

#include <QByteArray>
#include <QRectF>
#include <functional>

class QPainter;

namespace vessik::PaintCache {

// Draws what `paint` draws into `rect`, from a picture rendered once per key, size and pixel
// ratio and kept. Large translucent fills cost far more than blitting their result, so every
// layer that does not move is drawn through here. `margin` is room around the rectangle for
// shadows and glows. `paint` draws in coordinates where the rectangle's top-left is its own.
void draw(QPainter& painter, const QByteArray& key, const QRectF& rect,
          const std::function<void(QPainter&, const QRectF&)>& paint, double margin = 0);

// Pixels per point of what the painter really draws into, a painter that scales up included.
// While a widget renders into an image of another ratio (snapshots, tests), its own device
// still reports its screen's.
double pixelRatio(const QPainter& painter);

// How many pictures are kept; for tests.
int size();

} // namespace vessik::PaintCache
