/*
 * Turns a palette and a position along an axis into an RGBA colour, and converts between RGBA and
 * QColor. color() blends the stops held by paletteStops(), while gradientStops() samples color()
 * at nine positions. Both tables are built once, on first use, and shared afterwards, with the
 * meter colours as they were at that moment.
 */
#include "UI/Spectrum/SpectrumPaletteColors.hpp"

#include "UI/Foundation/Theme.hpp"

#include <span>
#include <vector>

namespace vessik {
namespace {

double unitClamp(double x) noexcept {
    // The negated test also sends NaN to 0, which x <= 0.0 would let through.
    if (!(x > 0.0)) return 0.0;
    return x > 1.0 ? 1.0 : x;
}

// The stops of every palette but mono, in palette order. The meter palette takes the window's
// meter colours so it always matches the strips.
const std::array<std::vector<RGBA>, 6>& paletteStops() {
    static const std::array<std::vector<RGBA>, 6> stops{{
        {{0.2f, 0.95f, 0.75f}, {0.29f, 0.75f, 1.0f}, {0.62f, 0.45f, 1.0f}},
        {{1.0f, 0.86f, 0.42f}, {1.0f, 0.56f, 0.2f}, {0.94f, 0.24f, 0.3f}},
        {toRGBA(Theme::meterGreen()), toRGBA(Theme::meterLime()), toRGBA(Theme::meterAmber()),
         toRGBA(Theme::meterRed())},
        {{0.88f, 0.96f, 1.0f}, {0.45f, 0.78f, 1.0f}, {0.2f, 0.42f, 0.92f}},
        {},
        {{1.0f, 0.42f, 0.62f}, {0.98f, 0.62f, 0.35f}, {0.55f, 0.4f, 0.98f}},
    }};
    return stops;
}

} // namespace

RGBA color(SpectrumPalette palette, double position) noexcept {
    const double p = unitClamp(position);
    // Mono returns before the table lookup, which has no stops for it: 0.5 gives the grey 0.76.
    if (palette == SpectrumPalette::mono) {
        const auto grey = static_cast<float>(0.6 + 0.32 * p);
        return {grey, grey, grey, 1.0f};
    }
    const auto& stops = paletteStops()[static_cast<std::size_t>(palette)];
    return blend(std::span<const RGBA>(stops), p);
}

const std::array<RGBA, 9>& gradientStops(SpectrumPalette palette) {
    static const auto all = [] {
        // Sized for palettes numbered 0 to 5, like paletteStops(); a new palette needs a place in
        // both.
        std::array<std::array<RGBA, 9>, 6> lists{};
        for (std::size_t p = 0; p < lists.size(); ++p)
            for (std::size_t k = 0; k < 9; ++k)
                lists[p][k] = color(static_cast<SpectrumPalette>(p), static_cast<double>(k) * 0.125);
        return lists;
    }();
    return all[static_cast<std::size_t>(palette)];
}

QColor toQColor(const RGBA& c, double opacity) {
    return QColor::fromRgbF(c.r, c.g, c.b, static_cast<float>(c.a * opacity));
}

RGBA toRGBA(const QColor& colour) {
    if (!colour.isValid()) return {1.0f, 1.0f, 1.0f, 1.0f}; // no sRGB reading: white
    const QColor c = colour.toRgb();
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

} // namespace vessik
