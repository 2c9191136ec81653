#pragma once

#include "App/SpectrumSettings.hpp"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <span>
#include <vector>

namespace vessik::SpectrumRaster {

// The bands are drawn by hand into a premultiplied image and blitted once: a raster engine
// fill per bar costs far more than the few pixels it touches (it sets up spans, and splits
// tall ones over threads). Coordinates are the image's pixels; every fill blends source-over
// with its edges antialiased by area coverage.

struct Colour {
    float r = 0, g = 0, b = 0, a = 0; // straight, 0...1
};
inline Colour colour(const RGBA& c, double opacity) {
    return {c.r, c.g, c.b, static_cast<float>(c.a * opacity)};
}

class Canvas {
public:
    // Clears the image to transparent, sized to `size`.
    void reset(QSize size);
    QImage& image() { return image_; }
    // The rows touched since reset(), for blitting only those.
    int firstRow() const { return top_; }
    int lastRow() const { return bottom_; }

    // A rectangle with rounded corners, shaded from `top` at y = gradientTop to `bottom` at
    // y = gradientBottom (held beyond both ends), at `opacity`.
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

    // Blurs the image with a Gaussian of `sigma` pixels (three box passes each way).
    void blur(double sigma);
    // Writes this image scaled up by `factor` into `target`'s rows [first, last] under
    // anything drawn later, by bilinear interpolation.
    void upscaleInto(Canvas& target, double factor) const;
    // Cuts the image's corners round to `radius` pixels.
    void clipCorners(double radius);

private:
    void touch(int y0, int y1);
    void curveHeights(std::span<const QPointF> points, double left, double right);

    QImage image_, scratch_;
    int top_ = 0, bottom_ = -1;
    std::vector<double> heights_; // the curve's y at each pixel column's left edge
    std::vector<std::uint32_t> row_, columns_, sums_;
};

} // namespace vessik::SpectrumRaster
