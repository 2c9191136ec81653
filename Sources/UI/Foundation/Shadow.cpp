/*
 * Draws soft shadows and glows by painting a shape or a line of text as a coverage mask, blurring
 * it with three box passes and colouring it. draw() and drawText() differ in what they paint and
 * in how they key it; both go through render() on a miss and keep the finished image in a hash of
 * their own. Both hashes are bounded by PaintCache::makeRoom(), which relies on each entry being
 * stamped from the shared use clock whenever it is drawn.
 */
#include "UI/Foundation/Shadow.hpp"

#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace vessik::Shadow {
namespace {

struct Key {
    int width, height, corner, radius, dpr;
    QRgb color;
    bool operator==(const Key&) const = default;
};

// Must read the same fields as the comparison or fewer, so that equal keys hash alike. A field
// added to Key joins operator== by itself but has to be named here to spread the buckets.
size_t qHash(const Key& k, size_t seed = 0) {
    return qHashMulti(seed, k.width, k.height, k.corner, k.radius, k.dpr, k.color);
}

// Quarter-point steps are finer than anything the eye tells apart in a blur.
int quantize(double v) {
    // Sizes that round to the same step share a mask: 10.1 and 10.12 both give 40, and the mask
    // keeps the exact size of whichever was drawn first.
    return static_cast<int>(std::lround(v * 4));
}

// One horizontal then one vertical box pass; three of them approximate a Gaussian.
void boxBlur(std::vector<float>& data, int w, int h, int r) {
    if (r <= 0) return;
    std::vector<float> line(static_cast<size_t>(std::max(w, h)));
    const float scale = 1.0f / static_cast<float>(2 * r + 1);
    // Blurs `count` lines of `length` samples; `stride` leads from one line to the next and `step`
    // from one sample to the next, so rows and columns share the code.
    auto pass = [&](int count, int length, int stride, int step) {
        for (int i = 0; i < count; ++i) {
            float* base = data.data() + static_cast<ptrdiff_t>(i) * stride;
            // The line is copied first because the results overwrite samples that the moving
            // window still has to subtract.
            for (int j = 0; j < length; ++j)
                line[static_cast<size_t>(j)] = base[j * step];
            float sum = 0;
            for (int j = -r; j <= r; ++j)
                if (j >= 0 && j < length) sum += line[static_cast<size_t>(j)];
            for (int j = 0; j < length; ++j) {
                base[j * step] = sum * scale;
                const int in = j + r + 1, out = j - r;
                if (in < length) sum += line[static_cast<size_t>(in)];
                if (out >= 0) sum -= line[static_cast<size_t>(out)];
            }
        }
    };
    pass(h, w, w, 1);
    pass(w, h, 1, w);
}

struct Mask {
    QImage image;
    double margin = 0;
    quint64 used = 0; // when last drawn
};

constexpr qsizetype kMaskCapacity = 512;

// Rounded up to whole points, which at a whole-number dpr are whole pixels, so the margin does not
// shift the shape's edges within the pixel grid. A radius of 2.5 reaches 8.5 and gets 9.
double marginFor(double radius) {
    return std::ceil(reach(radius));
}

// The mask `fill` paints (in points, the shape's top-left at `margin`), blurred and coloured.
Mask render(QSizeF shapeSize, const QColor& color, double radius, int dpr,
            const std::function<void(QPainter&, double margin)>& fill) {
    const double margin = marginFor(radius);
    // A shape of 40 by 20 points with radius 4 at dpr 2 has a margin of 13 and so a mask of 132 by
    // 92 pixels.
    const int w = static_cast<int>(std::ceil((shapeSize.width() + 2 * margin) * dpr));
    const int h = static_cast<int>(std::ceil((shapeSize.height() + 2 * margin) * dpr));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        fill(p, margin);
    }
    std::vector<float> data(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Read row by row, since QImage pads its scan lines to four bytes while `data` is packed.
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            data[static_cast<size_t>(y) * w + x] = row[x] / 255.0f;
    }
    // Three box passes of two odd widths around the ideal one, mixed so that their variances
    // add up to this deviation's (one width alone is off by up to half a pixel).
    const double sigma = radius * dpr;
    constexpr int passes = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // A box needs an odd width to stay centred on its pixel; an even one would shift the shadow.
    if (lower % 2 == 0) --lower;
    lower = std::max(lower, 1);
    const double narrowPasses = (12 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower -
                                 3.0 * passes) / (-4.0 * lower - 4);
    // For a deviation of 4 the ideal width is about 8.06, so `lower` is 7 and narrowPasses is 1.5,
    // rounded to 2: the widths are 7, 7 and 9, the box radii 3, 3 and 4. A deviation of 0 gives
    // three passes of width 1, which leave the mask sharp.
    const int narrow = std::clamp(static_cast<int>(std::lround(narrowPasses)), 0, passes);
    for (int i = 0; i < passes; ++i)
        boxBlur(data, w, h, ((i < narrow ? lower : lower + 2) - 1) / 2);

    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const float alpha = static_cast<float>(color.alphaF());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The clamp catches the small rounding errors the running sums gather, which could
            // take a value just outside 0 to 1.
            const float a = std::clamp(data[static_cast<size_t>(y) * w + x] * alpha, 0.0f, 1.0f);
            row[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(),
                                        static_cast<int>(std::lround(a * 255))));
        }
    }
    // Makes drawImage() at a point take the image's size in points, so the callers place it
    // without scaling.
    out.setDevicePixelRatio(dpr);
    return {out, margin};
}

QHash<Key, Mask>& cache() {
    static QHash<Key, Mask> masks;
    return masks;
}

} // namespace

void draw(QPainter& painter, const Shape& shape, const QColor& color, double radius,
          QPointF offset) {
    if (color.alpha() == 0 || shape.rect.isEmpty()) return;
    // Masks are made at whole-number ratios, so 1.5 uses one of 2, drawn scaled down. The small
    // subtraction keeps a ratio a rounding error above 2 from asking for 3.
    const int dpr =
        std::max(1, static_cast<int>(std::ceil(PaintCache::pixelRatio(painter) - 1e-9)));
    // Neither position nor offset is part of the key, so a shape that only moves keeps its mask;
    // the colour is, because it is baked into the image.
    const Key key{quantize(shape.rect.width()),
                  quantize(shape.rect.height()),
                  quantize(shape.cornerRadius),
                  quantize(radius),
                  dpr,
                  color.rgba()};
    auto& masks = cache();
    auto found = masks.find(key);
    if (found == masks.end()) {
        // Comes before the insertion, as removing entries afterwards could invalidate `found`.
        PaintCache::makeRoom(masks, kMaskCapacity);
        found = masks.insert(
            key, render(shape.rect.size(), color, radius, dpr, [&](QPainter& p, double margin) {
                p.fillPath(Shapes::roundedRect(QRectF(QPointF(margin, margin), shape.rect.size()),
                                               shape.cornerRadius),
                           Qt::black);
            }));
    }
    found->used = PaintCache::useClock();
    const double margin = found->margin;
    painter.drawImage(shape.rect.topLeft() + offset - QPointF(margin, margin), found->image);
}

void drawText(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
              const TextStyle& style, const QColor& color, double radius, double minimumScale) {
    if (color.alpha() == 0 || rect.isEmpty() || text.isEmpty()) return;
    const int dpr =
        std::max(1, static_cast<int>(std::ceil(PaintCache::pixelRatio(painter) - 1e-9)));
    // Everything that shapes the laid-out letters or their blur goes into the key, since a hit
    // does not lay the text out again.
    const QByteArray key = text.toUtf8() + '|' + Typography::styleKey(style) + '|' +
                           QByteArray::number(quantize(rect.width())) + 'x' +
                           QByteArray::number(quantize(rect.height())) + '|' +
                           QByteArray::number(static_cast<int>(alignment)) + '|' +
                           QByteArray::number(quantize(radius)) + '|' +
                           QByteArray::number(quantize(minimumScale)) + '|' +
                           QByteArray::number(dpr) + '|' + QByteArray::number(color.rgba());
    // Apart from the shapes' masks and with a capacity of its own, so changing texts do not push
    // shadows out.
    static QHash<QByteArray, Mask> glows;
    auto found = glows.find(key);
    if (found == glows.end()) {
        PaintCache::makeRoom(glows, kMaskCapacity);
        found = glows.insert(
            key, render(rect.size(), color, radius, dpr, [&](QPainter& p, double margin) {
                Typography::draw(p, QRectF(QPointF(margin, margin), rect.size()), alignment, text,
                                 style, Qt::black, minimumScale);
            }));
    }
    found->used = PaintCache::useClock();
    painter.drawImage(rect.topLeft() - QPointF(found->margin, found->margin), found->image);
}

// Counts the masks of draw() alone; the glows are held inside drawText().
int cachedMaskCount() {
    return static_cast<int>(cache().size());
}

} // namespace vessik::Shadow
