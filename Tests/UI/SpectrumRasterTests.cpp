/*
 * Checks the drawing of bars and their glow by comparing canvases channel by channel, or by
 * summing and mirroring a mask. GlowFixture blurs one small mask and prepares a colour for each
 * canvas column; under() then draws on a fresh canvas at every call, so two results share no
 * pixels. One test rebuilds the same picture by blending separate layers, one moves the scale
 * factor by a hair, and the last looks at the blur alone, without the fixture.
 */
#include "UI/Spectrum/SpectrumRaster.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace vessik {
namespace {

using namespace vessik::SpectrumRaster;

int channel(std::uint32_t px, int shift) {
    return static_cast<int>((px >> shift) & 0xffu);
}

// The largest difference of any channel of any pixel.
int difference(const Canvas& a, const Canvas& b) {
    // Both canvases must have the same size, as the loop bounds come from `a` alone.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16, 24})
                worst = std::max(worst, std::abs(channel(a.row(y)[x], shift) - channel(b.row(y)[x], shift)));
    return worst;
}

// A glow of a few blurred bars, at a quarter of the canvas's resolution; the canvas's width
// is no multiple of the vector steps, so the tails are covered.
struct GlowFixture {
    static constexpr int kWidth = 149, kHeight = 37;
    GlowMask mask;
    std::vector<std::uint32_t> colours;
    GlowFixture() {
        // At factor 4 the canvas needs 149 / 4 = 37.25 by 37 / 4 = 9.25 cells; both are rounded
        // up, so its last columns and rows still have mask behind them.
        mask.reset(QSize(38, 10));
        mask.fillBar(QRectF(3.3, 2.5, 2.4, 6.0), 1, {1, 1, 1, 0.9f}, {1, 1, 1, 0.5f}, 2.5, 8.5);
        mask.fillBar(QRectF(20.1, 4.2, 2.4, 4.3), 1, {1, 1, 1, 0.9f}, {1, 1, 1, 0.5f}, 4.2, 8.5);
        mask.fillBar(QRectF(35.5, 1.0, 2.5, 7.5), 1, {1, 1, 1, 0.9f}, {1, 1, 1, 0.5f}, 1.0, 8.5);
        mask.blur(1.75);
        for (int x = 0; x < kWidth; ++x)
            colours.push_back(pack(RGBA{x / float(kWidth), 0.4f, 1 - x / float(kWidth), 1}));
    }
    Canvas under(double factor, const std::vector<QRectF>& bands) const {
        Canvas canvas;
        canvas.reset(QSize(kWidth, kHeight));
        for (const QRectF& band : bands)
            canvas.fillBar(band, 2, {0.2f, 0.9f, 0.6f, 1.0f}, {0.2f, 0.9f, 0.6f, 0.45f}, band.top(), 36);
        mask.drawUnder(canvas, factor, colours);
        return canvas;
    }
};

TEST(SpectrumRaster, TheGlowLaidUnderTheBandsIsTheBandsDrawnOverIt) {
    const GlowFixture glow;
    const std::vector<QRectF> bands{QRectF(10.5, 6.2, 9.4, 30.8), QRectF(80, 20, 9.4, 17)};
    const Canvas alone = glow.under(4, {});
    const Canvas laidUnder = glow.under(4, bands);

    Canvas bandsOnly;
    bandsOnly.reset(QSize(GlowFixture::kWidth, GlowFixture::kHeight));
    for (const QRectF& band : bands)
        bandsOnly.fillBar(band, 2, {0.2f, 0.9f, 0.6f, 1.0f}, {0.2f, 0.9f, 0.6f, 0.45f}, band.top(), 36);
    Canvas over;
    over.reset(QSize(GlowFixture::kWidth, GlowFixture::kHeight));
    for (int y = 0; y < over.height(); ++y)
        for (int x = 0; x < over.width(); ++x) {
            const std::uint32_t b = bandsOnly.row(y)[x], g = alone.row(y)[x];
            std::uint32_t px = 0;
            for (int shift : {0, 8, 16, 24}) {
                // The band goes over the glow with premultiplied colours, so its own channel is
                // added unscaled; adding 127 rounds to the nearest level. A glow of 100 under a
                // band of alpha 115 adds (100 * 140 + 127) / 255 = 55.
                const int v = channel(b, shift) + (channel(g, shift) * (255 - channel(b, 24)) + 127) / 255;
                px |= static_cast<std::uint32_t>(v) << shift;
            }
            over.row(y)[x] = px;
        }
    EXPECT_LE(difference(laidUnder, over), 2);
    // The glow does show: beside the bands and through their translucent lower part.
    EXPECT_GT(channel(alone.row(30)[14], 24), 20);
    EXPECT_NE(laidUnder.row(34)[14], bandsOnly.row(34)[14]);
}

TEST(SpectrumRaster, ScalingByFourMatchesTheGeneralScaling) {
    const GlowFixture glow;
    // The second factor is not equal to 4, yet it shifts the sampling far too little to show, so
    // both pictures should agree but for rounding.
    EXPECT_LE(difference(glow.under(4, {}), glow.under(4.0000001, {})), 2);
}

TEST(SpectrumRaster, ABlurredPointSpreadsEvenlyAndKeepsItsLight) {
    GlowMask mask;
    mask.reset(QSize(41, 41));
    mask.fillRect(QRectF(18, 18, 5, 5), {1, 1, 1, 1});
    mask.blur(3);
    int total = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) total += mask.row(y)[x];
    // The square holds 25 full cells, 6375 in all; rounding in the blur may gain or lose 2% of
    // that, 127.
    EXPECT_NEAR(total, 25 * 255, 25 * 255 / 50);
    EXPECT_EQ(mask.row(20)[10], mask.row(20)[30]);
    EXPECT_EQ(mask.row(10)[20], mask.row(30)[20]);
    EXPECT_EQ(mask.row(10)[20], mask.row(20)[10]);
    EXPECT_GT(mask.row(20)[20], mask.row(20)[15]);
    EXPECT_GT(mask.row(20)[15], 0);
}

} // namespace
} // namespace vessik
