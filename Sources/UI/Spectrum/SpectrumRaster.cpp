#include "UI/Spectrum/SpectrumRaster.hpp"

#include <algorithm>
#include <cmath>

namespace vessik::SpectrumRaster {
namespace {

inline std::uint32_t pack(float r, float g, float b, float a) {
    // Premultiplied, rounded to the nearest step.
    const float k = 255.0f * a;
    auto c = [k](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * k + 0.5f); };
    const auto alpha = static_cast<std::uint32_t>(std::clamp(a, 0.0f, 1.0f) * 255.0f + 0.5f);
    return (alpha << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// x with every channel scaled by a / 255.
inline std::uint32_t scale(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

inline void blend(std::uint32_t& dst, std::uint32_t src) {
    const std::uint32_t a = src >> 24;
    if (a == 255)
        dst = src;
    else if (a != 0)
        dst = src + scale(dst, 255 - a);
}

inline std::uint32_t coverage8(double c) {
    return static_cast<std::uint32_t>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5);
}

// How much of the pixel [i, i + 1] lies inside [lo, hi].
inline double overlap(int i, double lo, double hi) {
    return std::max(0.0, std::min<double>(i + 1, hi) - std::max<double>(i, lo));
}

Colour lerp(const Colour& a, const Colour& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// One box pass along a line; dividing by the width is a multiply by its 16-bit reciprocal
// (rounded down, so a full sum never passes 255).
void boxBlurLine(const std::uint32_t* src, std::uint32_t* dst, int count, int step, int radius) {
    const std::uint32_t inverse = (1u << 16) / static_cast<std::uint32_t>(2 * radius + 1);
    std::uint32_t a = 0, r = 0, g = 0, b = 0;
    auto add = [&](std::uint32_t px) {
        b += px & 0xffu;
        g += (px >> 8) & 0xffu;
        r += (px >> 16) & 0xffu;
        a += px >> 24;
    };
    auto remove = [&](std::uint32_t px) {
        b -= px & 0xffu;
        g -= (px >> 8) & 0xffu;
        r -= (px >> 16) & 0xffu;
        a -= px >> 24;
    };
    for (int i = 0; i < std::min(radius, count); ++i) add(src[i * step]);
    for (int i = 0; i < count; ++i) {
        if (i + radius < count) add(src[(i + radius) * step]);
        dst[i * step] = ((a * inverse + 0x8000u) >> 16) << 24 | ((r * inverse + 0x8000u) >> 16) << 16 |
                        ((g * inverse + 0x8000u) >> 16) << 8 | ((b * inverse + 0x8000u) >> 16);
        if (i - radius >= 0) remove(src[(i - radius) * step]);
    }
}

// One box pass down every column of rows [first, last] at once, row by row, so the image is
// read in order; the channel sums of each column are kept apart.
void boxBlurColumns(const std::uint32_t* src, std::uint32_t* dst, int width, int stride, int first,
                    int last, int radius, std::vector<std::uint32_t>& sums) {
    const std::uint32_t inverse = (1u << 16) / static_cast<std::uint32_t>(2 * radius + 1);
    sums.assign(4 * static_cast<std::size_t>(width), 0);
    std::uint32_t* sa = sums.data();
    std::uint32_t* sr = sa + width;
    std::uint32_t* sg = sr + width;
    std::uint32_t* sb = sg + width;
    auto add = [&](const std::uint32_t* row) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t px = row[x];
            sb[x] += px & 0xffu;
            sg[x] += (px >> 8) & 0xffu;
            sr[x] += (px >> 16) & 0xffu;
            sa[x] += px >> 24;
        }
    };
    auto remove = [&](const std::uint32_t* row) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t px = row[x];
            sb[x] -= px & 0xffu;
            sg[x] -= (px >> 8) & 0xffu;
            sr[x] -= (px >> 16) & 0xffu;
            sa[x] -= px >> 24;
        }
    };
    for (int y = first; y < std::min(first + radius, last + 1); ++y) add(src + y * stride);
    for (int y = first; y <= last; ++y) {
        if (y + radius <= last) add(src + (y + radius) * stride);
        std::uint32_t* out = dst + y * stride;
        for (int x = 0; x < width; ++x)
            out[x] = ((sa[x] * inverse + 0x8000u) >> 16) << 24 | ((sr[x] * inverse + 0x8000u) >> 16) << 16 |
                     ((sg[x] * inverse + 0x8000u) >> 16) << 8 | ((sb[x] * inverse + 0x8000u) >> 16);
        if (y - radius >= first) remove(src + (y - radius) * stride);
    }
}

} // namespace

void Canvas::reset(QSize size) {
    if (image_.size() != size) {
        image_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
    } else if (bottom_ >= top_) {
        // Only the rows the last frame touched hold anything.
        const auto stride = static_cast<std::size_t>(image_.bytesPerLine() / 4);
        auto* bits = reinterpret_cast<std::uint32_t*>(image_.bits());
        std::fill(bits + static_cast<std::size_t>(top_) * stride,
                  bits + static_cast<std::size_t>(bottom_ + 1) * stride, 0u);
    }
    top_ = image_.height();
    bottom_ = -1;
}

void Canvas::touch(int y0, int y1) {
    top_ = std::min(top_, y0);
    bottom_ = std::max(bottom_, y1);
}

void Canvas::fillBar(const QRectF& rect, double radius, Colour top, Colour bottom,
                     double gradientTop, double gradientBottom) {
    const double x0 = rect.left(), x1 = rect.right(), y0 = rect.top(), y1 = rect.bottom();
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int ix1 = std::min(image_.width() - 1, static_cast<int>(std::ceil(x1)) - 1);
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int iy1 = std::min(image_.height() - 1, static_cast<int>(std::ceil(y1)) - 1);
    if (ix0 > ix1 || iy0 > iy1) return;
    touch(iy0, iy1);
    const double r = std::clamp(radius, 0.0, std::min(x1 - x0, y1 - y0) / 2);
    const double span = gradientBottom - gradientTop;
    const auto stride = static_cast<int>(image_.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<std::uint32_t*>(image_.bits());
    // Away from the corner rows, columns wholly inside the bar take the row's colour as it is.
    const int inner0 = static_cast<int>(std::ceil(x0));
    const int inner1 = static_cast<int>(std::floor(x1)) - 1;
    const double coverLeft = overlap(ix0, x0, x1), coverRight = overlap(ix1, x0, x1);
    for (int y = iy0; y <= iy1; ++y) {
        const double cy = y + 0.5;
        const float t = span > 0 ? static_cast<float>(std::clamp((cy - gradientTop) / span, 0.0, 1.0)) : 0.0f;
        const Colour c = lerp(top, bottom, t);
        const std::uint32_t solid = pack(c.r, c.g, c.b, c.a);
        const double coverY = overlap(y, y0, y1);
        const bool cornerRow = r > 0 && (cy < y0 + r || cy > y1 - r);
        const double cornerY = cy < y0 + r ? y0 + r : y1 - r;
        std::uint32_t* line = bits + y * stride;
        if (cornerRow) {
            for (int x = ix0; x <= ix1; ++x) {
                double cover = overlap(x, x0, x1) * coverY;
                const double cx = x + 0.5;
                if (cx < x0 + r || cx > x1 - r) {
                    const double dx = cx - (cx < x0 + r ? x0 + r : x1 - r), dy = cy - cornerY;
                    cover = std::min(cover, r + 0.5 - std::sqrt(dx * dx + dy * dy));
                }
                const std::uint32_t k = coverage8(cover);
                if (k) blend(line[x], k == 255 ? solid : scale(solid, k));
            }
            continue;
        }
        const std::uint32_t k = coverage8(coverY);
        const std::uint32_t colour = k == 255 ? solid : scale(solid, k);
        int a = ix0, b = ix1;
        if (ix0 < inner0) {
            blend(line[ix0], scale(colour, coverage8(coverLeft)));
            a = ix0 + 1;
        }
        if (ix1 > inner1 && ix1 >= a) {
            blend(line[ix1], scale(colour, coverage8(coverRight)));
            b = ix1 - 1;
        }
        if (colour >> 24 == 255) {
            if (a <= b) std::fill(line + a, line + b + 1, colour);
        } else {
            const std::uint32_t keep = 255 - (colour >> 24);
            for (int x = a; x <= b; ++x) line[x] = colour + scale(line[x], keep);
        }
    }
}

void Canvas::fillRect(const QRectF& rect, Colour colour) {
    fillBar(rect, 0, colour, colour, rect.top(), rect.bottom());
}

void Canvas::curveHeights(std::span<const QPointF> p, double left, double right) {
    const int width = image_.width();
    heights_.assign(static_cast<std::size_t>(width) + 1, p.front().y());
    const std::size_t n = p.size();
    auto mid = [&](std::size_t i) { return (p[i] + p[i + 1]) / 2; };
    // Walks the path's pieces left to right; x is linear in each piece's parameter (the
    // control points sit halfway between the ends), so y follows from x directly.
    std::size_t piece = 0; // 0: flat lead-in, 1: to the first midpoint, 2..n-1: quads, n: tail
    for (int X = 0; X <= width; ++X) {
        const double x = std::clamp<double>(X, left, right);
        double y = p.front().y();
        for (;;) {
            if (piece == 0) {
                if (x <= p[0].x()) { y = p[0].y(); break; }
                piece = 1;
            } else if (piece == 1) {
                const QPointF b = n > 1 ? mid(0) : p[0];
                if (x <= b.x() || n < 2) {
                    const double t = b.x() > p[0].x() ? (x - p[0].x()) / (b.x() - p[0].x()) : 1.0;
                    y = p[0].y() + (b.y() - p[0].y()) * std::clamp(t, 0.0, 1.0);
                    break;
                }
                piece = 2;
            } else if (piece < n) {
                const QPointF a = mid(piece - 2), c = p[piece - 1], b = mid(piece - 1);
                if (x <= b.x()) {
                    const double t = std::clamp((x - a.x()) / (b.x() - a.x()), 0.0, 1.0);
                    const double u = 1 - t;
                    y = u * u * a.y() + 2 * t * u * c.y() + t * t * b.y();
                    break;
                }
                ++piece;
            } else {
                const QPointF a = mid(n - 2);
                const double t = right > a.x() ? std::clamp((x - a.x()) / (right - a.x()), 0.0, 1.0) : 1.0;
                y = a.y() + (p[n - 1].y() - a.y()) * t;
                break;
            }
        }
        heights_[static_cast<std::size_t>(X)] = y;
    }
}

void Canvas::drawCurve(std::span<const QPointF> points, double left, double right, double floor,
                       std::span<const RGBA> stops, double fillOpacity, double strokeOpacity,
                       double width) {
    if (points.size() < 2 || stops.size() < 2) return;
    curveHeights(points, left, right);
    const int height = image_.height();
    const auto stride = static_cast<int>(image_.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<std::uint32_t*>(image_.bits());
    const int x0 = std::max(0, static_cast<int>(std::floor(left)));
    const int x1 = std::min(image_.width() - 1, static_cast<int>(std::ceil(right)) - 1);
    const double half = width / 2;
    const double bottom = std::min<double>(floor, height);
    int touchedTop = height, touchedBottom = -1;
    for (int x = x0; x <= x1; ++x) {
        const double cover = overlap(x, left, right);
        if (cover <= 0) continue;
        // The colour at the column's centre along the axis.
        const double u = std::clamp((x + 0.5 - left) / std::max(right - left, 1e-9), 0.0, 1.0);
        const double s = u * static_cast<double>(stops.size() - 1);
        const auto i = std::min(stops.size() - 2, static_cast<std::size_t>(s));
        const RGBA c = stops[i].mixed(stops[i + 1], s - static_cast<double>(i));

        const double yl = heights_[static_cast<std::size_t>(x)], yr = heights_[static_cast<std::size_t>(x) + 1];
        if (fillOpacity > 0) {
            const double top = (yl + yr) / 2;
            const std::uint32_t solid = pack(c.r, c.g, c.b, static_cast<float>(fillOpacity * cover));
            const int y0 = std::max(0, static_cast<int>(std::floor(top)));
            const int y1 = static_cast<int>(std::ceil(bottom)) - 1;
            for (int y = y0; y <= y1; ++y) {
                const std::uint32_t k = coverage8(overlap(y, top, bottom));
                if (k) blend(bits[y * stride + x], k == 255 ? solid : scale(solid, k));
            }
            touchedTop = std::min(touchedTop, y0);
            touchedBottom = std::max(touchedBottom, y1);
        }
        // The stroke: its vertical extent in this column, spread evenly over that extent.
        const double slope = yr - yl;
        const double thickness = 2 * half * std::sqrt(1 + slope * slope);
        const double lo = std::min(yl, yr) - thickness / 2, hi = std::max(yl, yr) + thickness / 2;
        const double density = thickness / (hi - lo);
        const std::uint32_t solid = pack(c.r, c.g, c.b, static_cast<float>(strokeOpacity * cover * density));
        const int y0 = std::max(0, static_cast<int>(std::floor(lo)));
        const int y1 = std::min(height - 1, static_cast<int>(std::ceil(hi)) - 1);
        for (int y = y0; y <= y1; ++y) {
            const std::uint32_t k = coverage8(overlap(y, lo, hi));
            if (k) blend(bits[y * stride + x], k == 255 ? solid : scale(solid, k));
        }
        touchedTop = std::min(touchedTop, y0);
        touchedBottom = std::max(touchedBottom, y1);
    }
    if (touchedBottom >= 0) touch(touchedTop, std::min(touchedBottom, height - 1));
}

void Canvas::blur(double sigma) {
    if (sigma <= 0 || image_.isNull() || bottom_ < top_) return;
    // Box widths whose three passes give the wanted deviation.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const int lowerPasses = static_cast<int>(std::lround(m));
    if (scratch_.size() != image_.size()) scratch_ = QImage(image_.size(), image_.format());
    const int w = image_.width(), h = image_.height();
    auto* a = reinterpret_cast<std::uint32_t*>(image_.bits());
    auto* b = reinterpret_cast<std::uint32_t*>(scratch_.bits());
    const auto stride = static_cast<int>(image_.bytesPerLine() / 4);
    // The blur spreads what was drawn by at most this many rows.
    const int reach = 3 * (upper / 2);
    const int first = std::max(0, top_ - reach), last = std::min(h - 1, bottom_ + reach);
    for (int pass = 0; pass < 3; ++pass) {
        const int radius = ((pass < lowerPasses ? lower : upper) - 1) / 2;
        if (radius <= 0) continue;
        for (int y = first; y <= last; ++y) boxBlurLine(a + y * stride, b + y * stride, w, 1, radius);
        boxBlurColumns(b, a, w, stride, first, last, radius, sums_);
    }
    touch(first, last);
}

void Canvas::upscaleInto(Canvas& target, double factor) const {
    if (bottom_ < top_ || factor <= 0) return;
    const int sw = image_.width(), sh = image_.height();
    const int tw = target.image_.width(), th = target.image_.height();
    const auto sstride = static_cast<int>(image_.bytesPerLine() / 4);
    const auto tstride = static_cast<int>(target.image_.bytesPerLine() / 4);
    const auto* src = reinterpret_cast<const std::uint32_t*>(image_.constBits());
    auto* dst = reinterpret_cast<std::uint32_t*>(target.image_.bits());
    auto& row = const_cast<std::vector<std::uint32_t>&>(row_);
    row.resize(static_cast<std::size_t>(sw));

    const int ty0 = std::max(0, static_cast<int>(std::floor((top_ - 0.5) * factor)));
    const int ty1 = std::min(th - 1, static_cast<int>(std::ceil((bottom_ + 1.5) * factor)));
    auto lerp = [](std::uint32_t a, std::uint32_t b, std::uint32_t w) { // w of 256 towards b
        const std::uint32_t rb = (((a & 0xff00ffu) * (256 - w) + (b & 0xff00ffu) * w) >> 8) & 0xff00ffu;
        const std::uint32_t ag = ((((a >> 8) & 0xff00ffu) * (256 - w) + ((b >> 8) & 0xff00ffu) * w)) & 0xff00ff00u;
        return rb | ag;
    };
    // Each target column's two source columns and the weight of the second, once per call.
    auto& columns = const_cast<std::vector<std::uint32_t>&>(columns_);
    columns.resize(static_cast<std::size_t>(tw));
    for (int x = 0; x < tw; ++x) {
        const double sx = std::clamp((x + 0.5) / factor - 0.5, 0.0, sw - 1.0);
        const auto c0 = static_cast<std::uint32_t>(sx);
        columns[static_cast<std::size_t>(x)] = (c0 << 9) | static_cast<std::uint32_t>((sx - c0) * 256);
    }
    for (int y = ty0; y <= ty1; ++y) {
        const double sy = std::clamp((y + 0.5) / factor - 0.5, 0.0, sh - 1.0);
        const int r0 = static_cast<int>(sy), r1 = std::min(r0 + 1, sh - 1);
        if ((r0 < top_ || r0 > bottom_) && (r1 < top_ || r1 > bottom_)) continue;
        const auto wy = static_cast<std::uint32_t>((sy - r0) * 256);
        const std::uint32_t* a = src + r0 * sstride;
        const std::uint32_t* b = src + r1 * sstride;
        for (int x = 0; x < sw; ++x) row[static_cast<std::size_t>(x)] = lerp(a[x], b[x], wy);
        std::uint32_t* out = dst + y * tstride;
        const std::uint32_t lastColumn = static_cast<std::uint32_t>(sw - 1);
        // The target is clear here (the glow goes down first): clear pairs are skipped.
        if (factor == 4) {
            // The common 2x screen: each source pixel covers four targets, reached 5/8 and 7/8
            // of the way from the pixel before it, then 1/8 and 3/8 towards the one after.
            for (int i = 0; i < sw; ++i) {
                const std::uint32_t prev = row[static_cast<std::size_t>(std::max(i - 1, 0))];
                const std::uint32_t here = row[static_cast<std::size_t>(i)];
                const std::uint32_t next = row[static_cast<std::size_t>(std::min(i + 1, sw - 1))];
                if ((prev | here | next) == 0) continue;
                std::uint32_t* o = out + 4 * i;
                const int n = std::min(4, tw - 4 * i);
                if (n > 0) o[0] = i == 0 ? here : lerp(prev, here, 160);
                if (n > 1) o[1] = i == 0 ? here : lerp(prev, here, 224);
                if (n > 2) o[2] = i == sw - 1 ? here : lerp(here, next, 32);
                if (n > 3) o[3] = i == sw - 1 ? here : lerp(here, next, 96);
            }
            continue;
        }
        for (int x = 0; x < tw; ++x) {
            const std::uint32_t entry = columns[static_cast<std::size_t>(x)];
            const std::uint32_t c0 = entry >> 9, c1 = std::min(c0 + 1, lastColumn);
            const std::uint32_t p0 = row[c0], p1 = row[c1];
            if ((p0 | p1) == 0) continue;
            out[x] = lerp(p0, p1, entry & 0x1ffu);
        }
    }
    target.touch(ty0, ty1);
}

void Canvas::clipCorners(double radius) {
    const int w = image_.width(), h = image_.height();
    const int reach = static_cast<int>(std::ceil(radius));
    if (reach <= 0) return;
    const auto stride = static_cast<int>(image_.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<std::uint32_t*>(image_.bits());
    for (int y = 0; y < h; ++y) {
        const bool topRow = y < reach, bottomRow = y >= h - reach;
        if (!topRow && !bottomRow) continue;
        const double cy = (topRow ? radius : h - radius) - (y + 0.5);
        for (int x = 0; x < w; ++x) {
            const bool leftColumn = x < reach, rightColumn = x >= w - reach;
            if (!leftColumn && !rightColumn) {
                x = w - reach - 1;
                continue;
            }
            const double cx = (leftColumn ? radius : w - radius) - (x + 0.5);
            if ((topRow ? cy < 0 : cy > 0) || (leftColumn ? cx < 0 : cx > 0)) continue;
            const std::uint32_t k = coverage8(radius + 0.5 - std::sqrt(cx * cx + cy * cy));
            std::uint32_t& px = bits[y * stride + x];
            if (k < 255) px = k == 0 ? 0 : scale(px, k);
        }
    }
}

} // namespace vessik::SpectrumRaster
