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
    return std::max(target->devicePixelRatioF(), std::hypot(t.m11(), t.m12()));
}

void draw(QPainter& painter, const QByteArray& key, const QRectF& rect,
          const std::function<void(QPainter&, const QRectF&)>& paint, double margin) {
    if (rect.isEmpty()) return;
    const double dpr = pixelRatio(painter);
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
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(margin, margin);
            paint(p, QRectF(QPointF(0, 0), rect.size()));
        }
        found = cache.insert(fullKey, {std::move(image), margin, 0});
    }
    found->used = useClock();
    painter.drawImage(rect.topLeft() - QPointF(found->margin, found->margin), found->image);
}

int size() {
    return static_cast<int>(pictures().size());
}

} // namespace vessik::PaintCache
