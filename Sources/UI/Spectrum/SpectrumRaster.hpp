#pragma once

#include "App/SpectrumSettings.hpp"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <span>
#include <vector>

namespace vessik::SpectrumRaster {

// The bands are drawn by hand into a premultiplied buffer and blitted once: a raster engine
// fill per bar costs far more than the few pixels it touches (it sets up spans, and splits
// tall ones over threads). Coordinates are the buffer's pixels; every fill blends source-over
// with its edges antialiased by area coverage.

struct Colour {
    float r = 0, g = 0, b = 0, a = 0; // straight, 0...1
};
inline Colour colour(const RGBA& c, double opacity) {
    return {c.r, c.g, c.b, static_cast<float>(c.a * opacity)};
}

// A buffer of `Pixel`s: premultiplied ARGB (std::uint32_t) or a bare coverage (std::uint8_t,
// which keeps only the colours' opacity).
template <class Pixel>
class Surface {
public:
    // Clears the surface to transparent, sized to `size`.
    void reset(QSize size);
    int width() const { return width_; }
    int height() const { return height_; }
    Pixel* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
    const Pixel* row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }
    // The rows touched since reset(), for blitting only those.
    int firstRow() const { return top_; }
    int lastRow() const { return bottom_; }
    // Counts rows [y0, y1] as drawn.
    void touch(int y0, int y1);

    // A rectangle with rounded corners, shaded from `top` at y = gradientTop to `bottom` at
    // y = gradientBottom (held beyond both ends).
    void fillBar(const QRectF& rect, double radius, Colour top, Colour bottom, double gradientTop,
                 double gradientBottom);
    void fillRect(const QRectF& rect, Colour colour);
    // The curve through `points` as the curve styles lay it out: flat from `left` to the first
    // point, straight to the midpoint of the first two, quadratic through the midpoints with
    // each point as control, straight from the last midpoint to `right` at the last level.
    // Fills below it down to `floor` (when `fill` opacity is above 0) and strokes it `width`
    // wide; colours follow the x axis through `stops` spread from `left` to `right`.
    void drawCurve(std::span<const QPointF> points, double left, double right, double floor,
                   std::span<const RGBA> stops, double fillOpacity, double strokeOpacity,
                   double width);

protected:
    std::vector<Pixel> pixels_;
    int width_ = 0, height_ = 0;
    int top_ = 0, bottom_ = -1;

private:
    void curveHeights(std::span<const QPointF> points, double left, double right);
    std::vector<double> heights_; // the curve's y at each pixel column's left edge
};

class Canvas : public Surface<std::uint32_t> {
public:
    void reset(QSize size);
    // The pixels as an image; valid until the next reset() of another size.
    const QImage& image() const { return image_; }
    // Cuts the corners round to `radius` pixels.
    void clipCorners(double radius);

private:
    QImage image_;
};

// A glow's shape: coverage only, since its colour depends on nothing but x, and one channel
// blurs and scales up a quarter of what four do.
class GlowMask : public Surface<std::uint8_t> {
public:
    // Blurs the mask with a Gaussian of `sigma` pixels (three box passes each way).
    void blur(double sigma);
    // Lays the mask, scaled up by `factor` by bilinear interpolation and coloured per target
    // column by `colours` (premultiplied, one per column of `target`), under what `target`
    // already holds.
    void drawUnder(Canvas& target, double factor, std::span<const std::uint32_t> colours) const;

private:
    std::vector<std::uint8_t> scratch_, padded_;
    std::vector<std::uint16_t> sums_;
    mutable std::vector<std::uint8_t> widened_, coverage_;
    mutable std::vector<char> lit_;
    mutable std::vector<std::uint32_t> columns_;
};

// `c` packed premultiplied, rounded to the nearest step.
std::uint32_t pack(const RGBA& c);

} // namespace vessik::SpectrumRaster
