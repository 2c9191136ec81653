/*
 * Keeps rendered pictures in one process-wide hash and copies them to the painter instead of
 * painting them again. draw() extends the caller's key with size, pixel ratio and margin; a miss
 * runs the paint callback into a transparent image, a hit skips it, and both stamp the entry and
 * end in blit(). The hash and the use clock are plain statics without a lock, so calls must not
 * overlap across threads.
 */
#include "UI/Foundation/PaintCache.hpp"

#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vessik::PaintCache {
namespace {

struct Picture {
    QImage image;
    double margin = 0;
    quint64 used = 0; // when last drawn
};

QHash<QByteArray, Picture>& pictures() {
    static QHash<QByteArray, Picture> cache;
    return cache;
}

constexpr qsizetype kCapacity = 1024;

} // namespace

quint64 useClock() {
    static quint64 clock = 0;
    return ++clock;
}

double pixelRatio(const QPainter& painter) {
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* target =
        engine && engine->paintDevice() ? engine->paintDevice() : painter.device();
    const QTransform t = painter.deviceTransform();
    // The length of the transformed x unit vector, which a rotation leaves alone: an image of
    // ratio 1 gives 2 under a painter scaled by 2, and still 1 under one scaled by 0.5.
    return std::max(target->devicePixelRatioF(), std::hypot(t.m11(), t.m12()));
}

void draw(QPainter& painter, const QByteArray& key, const QRectF& rect,
          const std::function<void(QPainter&, const QRectF&)>& paint, double margin) {
    if (rect.isEmpty()) return;
    const double dpr = pixelRatio(painter);
    // A hit never calls `paint`, so whatever else changes its result, a colour for instance, must
    // already be in `key`.
    QByteArray fullKey = key;
    fullKey += '|' + QByteArray::number(rect.width(), 'f', 2) + 'x' +
               QByteArray::number(rect.height(), 'f', 2) + '@' + QByteArray::number(dpr, 'f', 2) +
               '+' + QByteArray::number(margin, 'f', 1);
    auto& cache = pictures();
    auto found = cache.find(fullKey);
    if (found == cache.end()) {
        makeRoom(cache, kCapacity);
        const QSizeF area = rect.size() + QSizeF(2 * margin, 2 * margin);
        QImage image(QSize(static_cast<int>(std::ceil(area.width() * dpr)),
                           static_cast<int>(std::ceil(area.height() * dpr))),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // Kept at a ratio of 1, so that blit() can hand it to the painter as it is.
            image.setDevicePixelRatio(dpr);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(margin, margin);
            paint(p, QRectF(QPointF(0, 0), rect.size()));
        }
        image.setDevicePixelRatio(1);
        // Inserted only after `paint` has run, since a draw() nested in it may rearrange the hash.
        found = cache.insert(fullKey, {std::move(image), margin, 0});
    }
    found->used = useClock();
    blit(painter, rect.topLeft() - QPointF(found->margin, found->margin), found->image, dpr);
}

void blit(QPainter& painter, QPointF topLeft, const QImage& image, double ratio) {
    const QTransform full = painter.deviceTransform();
    if (full.type() <= QTransform::TxScale && std::abs(full.m11() - ratio) < 1e-9 &&
        std::abs(full.m22() - ratio) < 1e-9) {
        // Drawn in device pixels the painter copies the picture row by row; drawn through a
        // scale, even one that comes out at 1:1, it resamples every pixel.
        const QTransform base = painter.worldTransform().inverted() * full; // ratio and offset
        // Under the transform set below the painter still adds base's offset, so it is taken off
        // here: at ratio 2 without an offset, a top-left of (10.3, 5) maps to (20.6, 10) and is
        // drawn at (21, 10).
        const QPointF at = full.map(topLeft) - base.map(QPointF(0, 0));
        painter.save();
        painter.setWorldTransform(QTransform::fromScale(1 / base.m11(), 1 / base.m22()));
        painter.drawImage(QPointF(std::round(at.x()), std::round(at.y())), image);
        painter.restore();
        return;
    }
    painter.drawImage(QRectF(topLeft, QSizeF(image.size()) / ratio), image, QRectF(image.rect()));
}

int size() {
    return static_cast<int>(pictures().size());
}

} // namespace vessik::PaintCache
