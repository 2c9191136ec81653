#pragma once

#include <QByteArray>
#include <QRectF>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <vector>

class QImage;
class QPainter;

namespace vessik::PaintCache {

// Draws what `paint` draws into `rect`, from a picture rendered once per key, size and pixel
// ratio and kept. Large translucent fills cost far more than blitting their result, so every
// layer that does not move is drawn through here. `margin` is room around the rectangle for
// shadows and glows. `paint` draws in coordinates where the rectangle's top-left is its own.
void draw(QPainter& painter, const QByteArray& key, const QRectF& rect,
          const std::function<void(QPainter&, const QRectF&)>& paint, double margin = 0);

// Draws `image`, made at `ratio` pixels per point but marked as 1, with its top-left at
// `topLeft`; pixel for pixel whenever the painter's scale is that ratio.
void blit(QPainter& painter, QPointF topLeft, const QImage& image, double ratio);

// Pixels per point of what the painter really draws into, a painter that scales up included.
// While a widget renders into an image of another ratio (snapshots, tests), its own device
// still reports its screen's.
double pixelRatio(const QPainter& painter);

// How many pictures are kept; for tests.
int size();

// A count that rises at every call: when a cached picture was last drawn.
quint64 useClock();

// Bounds a cache of entries that record `used` from `useClock()`. Sizes come from layouts, but
// texts such as readouts and animated sizes bring new keys all the time: past `capacity`, the
// quarter drawn longest ago goes, and what every repaint uses stays.
template <class Map>
void makeRoom(Map& cache, qsizetype capacity) {
    if (cache.size() < capacity) return;
    std::vector<quint64> uses;
    uses.reserve(static_cast<std::size_t>(cache.size()));
    for (const auto& entry : cache) uses.push_back(entry.used);
    const auto cut = uses.begin() + static_cast<std::ptrdiff_t>(uses.size() / 4);
    std::nth_element(uses.begin(), cut, uses.end());
    const quint64 oldest = *cut;
    cache.removeIf([oldest](const typename Map::iterator& it) { return it->used <= oldest; });
}

} // namespace vessik::PaintCache
